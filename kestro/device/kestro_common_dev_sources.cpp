// Sources of a device's die grid: the options message, the design image's
// tile records, the device database and the device parameter list.
#include "kestro_common_dev.h"
#include "kestro_info.h"
#include "kestro_sof_reader.h"
#include "mek_dev.h"
#include "rux_cfg_ini.h"
#include "zav_common.h"
#include "zav_options.h"

namespace {

// Leaves out the invalid and generic parts and any value from DEV_PART_MAX up.
bool is_real_part(DEV_PART_ENUM part) {
  return part != DEV_PART_INVALID && part != DEV_PART_GENERIC && part < DEV_PART_MAX;
}

// Fills a tile record from its catalogue row.
void fill_from_row(KESTRO_PALMO_DIE_INFO& die, const KESTRO_PALMO_INFO& row) {
  die.type = row.type;
  die.voren_type = row.voren_type;
  die.variant = row.variant;
  // The revision is the last decimal digit of the variant: variant 23 gives revision 3.
  die.revision = row.variant % 10;
  die.mask = row.get_compat_mask();
  // State and compatibility take 1, one of the two values that get_die_info_from_option allows for
  // a tile read from the options.
  die.state = 1;
  die.compatibility = 1;
}

// The part's HBM code sets density and maker of an HBM die.
void read_hbm_code(const std::string& part_name, DEV_PART_ENUM part, const DEV_PART_MANAGER& mgr,
                   KESTRO_UIB_DIE_INFO& die) {
  struct HBM_CODE {
    const char* code;
    uint32_t density;
    uint32_t mfg_id;
  };
  // Each HBM code letter gives a density and a maker id: "C" gives density 1 and maker 1, and "L"
  // gives density 1 and maker 0.
  static const HBM_CODE codes[] = {{"A", 0, 1}, {"B", 0, 1}, {"C", 1, 1}, {"J", 0, 0}, {"K", 0, 0}, {"L", 1, 0}};
  std::string hbm = mgr.get_hbm_code_of(part);
  // An empty code only warns, so the die's density and maker id stay as they were.
  if (hbm.empty()) {
    KESTRO_INFO::warning(
        stl_sprintf("Part %s has HBM die of UIB_HBM_REVA, but its HBM code is empty", part_name.c_str()));
    return;
  }
  for (const HBM_CODE& code : codes) {
    if (ZAV_COMMON::compare_string(hbm, code.code, false)) {
      die.density = code.density;
      die.mfg_id = code.mfg_id;
      return;
    }
  }
  // Any code outside the table is an error.
  KESTRO_ERROR("Part %s has HBM die of UIB_HBM_REVA, expects HBM code to be empty, A, B, C, J, K, L but found \"%s\"",
               part_name.c_str(), hbm.c_str());
}

void check_palmo_pcf_info(const std::vector<uint32_t>& palmo_pcf_info) {
  // Needs at least the column count, the row count and one tile code.
  KESTRO_CHECK(palmo_pcf_info.size() > 2);
  // In 64 bits, so that a large column or row count cannot wrap to a match.
  uint64_t expected = 2 + uint64_t(palmo_pcf_info.at(0)) * uint64_t(palmo_pcf_info.at(1));
  KESTRO_CHECK_MSG(uint64_t(palmo_pcf_info.size()) == expected, "%s",
                   "DWORD(palmo_pcf_info.size()) == (2 + (palmo_pcf_info.at(0) * palmo_pcf_info.at(1)))");
}

std::string design_part_name(KESTRO_SOF_READER* sof_reader) {
  return sof_reader->get_device_info()->metadata_info.device_name;
}

}  // namespace

// Looks the name up, uppercased, in the tile catalogue. An unknown name is an error that names the
// part when one is given. Type and voren_type must each fit in 16 bits.
void KESTRO_COMMON_DEV::get_die_info(const std::string& name, uint32_t& type, uint32_t& voren_type, uint32_t& variant,
                                     uint32_t& mask, const std::string& part_name) {
  std::string key = name;
  stl_toupper(key);
  auto row = M_KESTRO_PALMO_INFO_MAP.find(key);
  if (row == M_KESTRO_PALMO_INFO_MAP.end()) {
    if (part_name.empty()) KESTRO_ERROR("Palmo type %s is not supported", name.c_str());
    KESTRO_ERROR("Part %s has unsupported palmo type %s", part_name.c_str(), name.c_str());
  }
  type = row->second.type;
  voren_type = row->second.voren_type;
  variant = row->second.variant;
  mask = row->second.get_compat_mask();
  KESTRO_CHECK(type <= 0xFFFF);
  KESTRO_CHECK(voren_type <= 0xFFFF);
}

bool KESTRO_COMMON_DEV::get_die_info_from_option(const PB::OPTIONS* option, const std::string& part_name,
                                                 KESTRO_DIE_INFO* info) {
  KESTRO_CHECK(!part_name.empty());
  // The grid is reset first, so a false return leaves only reset cells.
  info->reset();
  if (option == nullptr || option->sectors_size() == 0) {
    KESTRO_INFO::warning("SOF Option is not available or there is no sectors to get the die information");
    return false;
  }
  uint32_t hssi_sector_size = 0;
  for (const PB::OPTIONS_SECTOR& sector : option->sectors()) {
    // Every sector must carry its type, x0 and x1, including sectors of other types.
    KESTRO_CHECK(sector.has_type() && sector.has_x0() && sector.has_x1());
    if (sector.type() != 1) continue;
    // A tile sector: x0 is the row, x1 the column.
    KESTRO_CHECK(sector.x1() < info->MAX_PALMO_X);
    KESTRO_CHECK(sector.x0() < info->MAX_PALMO_Y);
    uint32_t x = sector.x1();
    uint32_t y = sector.x0();
    KESTRO_PALMO_DIE_INFO& die = info->palmo_die[x][y];
    // A type-1 sector that is not a tile keeps this mask and its reset fields. A tile overwrites
    // the mask from the catalogue.
    die.mask = 0x3FF;
    if (sector.is_tile()) {
      get_die_info(sector.palmo_type(), die.type, die.voren_type, die.variant, die.mask, part_name);
      die.revision = die.variant % 10;
      die.state = sector.state();
      die.compatibility = sector.compatibility();
      KESTRO_CHECK(info->palmo_die[x][y].state == 0 || info->palmo_die[x][y].state == 1);
      KESTRO_CHECK(info->palmo_die[x][y].compatibility == 0 || info->palmo_die[x][y].compatibility == 1);
    }
    // Non-tile sectors of type 1 are counted too.
    ++hssi_sector_size;
  }
  // The caller's refusal adds the image's name.
  refuse_bad_input(
      "",
      stl_sprintf("describes %u transceiver-tile sectors in its options, where 1, 3, 4 or 6 are taken",
                  hssi_sector_size),
      [&] {
        // For example, options with two type-1 sectors fail here.
        KESTRO_CHECK(hssi_sector_size == 1 || hssi_sector_size == 3 || hssi_sector_size == 4 || hssi_sector_size == 6);
      });
  return true;
}

// Fills each grid cell that the image names a tile for, and leaves unnamed cells reset. Returns
// true only when at least one cell was named.
bool KESTRO_COMMON_DEV::get_die_info_from_sof_data(KESTRO_SOF_READER* sof_reader, KESTRO_DIE_INFO* info) {
  KESTRO_CHECK(sof_reader != NULL);
  info->reset();
  bool named = false;
  for (uint32_t x = 0; x < info->MAX_PALMO_X; ++x) {
    for (uint32_t y = 0; y < info->MAX_PALMO_Y; ++y) {
      std::string name = sof_reader->get_palmo_die_info(x, y);
      if (name.empty()) continue;
      KESTRO_PALMO_DIE_INFO& die = info->palmo_die[x][y];
      // The image's part name is used only in the error for an unknown tile name.
      get_die_info(name, die.type, die.voren_type, die.variant, die.mask, design_part_name(sof_reader));
      die.revision = die.variant % 10;
      die.state = 1;
      die.compatibility = 1;
      named = true;
    }
  }
  return named;
}

// Fills each grid cell from the die the device database places at the matching HSSI location. An
// unknown part warns and returns false with the grid reset.
bool KESTRO_COMMON_DEV::get_die_info_from_dev(const std::string& part_name, KESTRO_DIE_INFO* info) {
  KESTRO_CHECK(!part_name.empty());
  info->reset();
  DEV_PART_ENUM part = dstr_get_dev_part_enum_by_string(part_name);
  if (!is_real_part(part)) {
    KESTRO_INFO::warning(stl_sprintf("Part \"%s\" is not a valid Taviron part", part_name.c_str()));
    return false;
  }
  KESTRO_CHECK(info->MAX_PALMO_X > 0 && info->MAX_PALMO_Y > 0);
  DEV_PART_MANAGER mgr;
  for (uint32_t x = 0; x < info->MAX_PALMO_X; ++x) {
    for (uint32_t y = 0; y < info->MAX_PALMO_Y; ++y) {
      DEV_DIE_LOCATION_ENUM die_location_enum =
          dstr_get_dev_die_location_enum_by_string(stl_sprintf("HSSI_%u_%u", y, x));
      KESTRO_CHECK(die_location_enum == DEV_DIE_LOCATION_HSSI_0_0 || die_location_enum == DEV_DIE_LOCATION_HSSI_1_0 ||
                   die_location_enum == DEV_DIE_LOCATION_HSSI_2_0 || die_location_enum == DEV_DIE_LOCATION_HSSI_0_1 ||
                   die_location_enum == DEV_DIE_LOCATION_HSSI_1_1 || die_location_enum == DEV_DIE_LOCATION_HSSI_2_1);
      DEV_DIE_TYPE_ENUM die = mgr.get_device_die_type_of(part, die_location_enum);
      KESTRO_PALMO_DIE_INFO& record = info->palmo_die[x][y];
      // An empty location keeps the reset cell except for mask 0x3FF.
      if (die == DEV_DIE_TYPE_NULL) {
        record.mask = 0x3FF;
        continue;
      }
      const KESTRO_PALMO_INFO* row = nullptr;
      // Takes the first catalogue row in map order with this die type. If no row has it, the check
      // fails.
      for (const auto& entry : M_KESTRO_PALMO_INFO_MAP) {
        if (entry.second.die_type == die) {
          row = &entry.second;
          break;
        }
      }
      KESTRO_CHECK_MSG(row != nullptr, "%s is unsupported", dstr_get_user_string(die).c_str());
      fill_from_row(record, *row);
    }
  }
  return true;
}

// The list holds the column count, the row count, then one code per cell, row by row. For 2
// columns and 1 row, entries 2 and 3 fill cells (0,0) and (1,0).
void KESTRO_COMMON_DEV::get_die_info_from_pcf(KESTRO_DIE_INFO* info, const std::vector<uint32_t>& palmo_pcf_info) {
  check_palmo_pcf_info(palmo_pcf_info);
  info->reset();
  size_t next = 2;
  for (uint32_t y = 0; y < palmo_pcf_info.at(1); ++y) {
    for (uint32_t x = 0; x < palmo_pcf_info.at(0); ++x) {
      KESTRO_CHECK(y < info->MAX_PALMO_Y);
      KESTRO_CHECK(x < info->MAX_PALMO_X);
      // Code c is the tile of generator type c + 1, in 32-bit arithmetic.
      uint32_t voren_type = palmo_pcf_info.at(next++) + 1;
      auto i = M_KESTRO_PALMO_INFO_MAP.begin();
      while (i != M_KESTRO_PALMO_INFO_MAP.end() && i->second.voren_type != voren_type) ++i;
      KESTRO_CHECK(i != M_KESTRO_PALMO_INFO_MAP.end());
      fill_from_row(info->palmo_die[x][y], i->second);
    }
  }
}

void KESTRO_COMMON_DEV::get_uib_die_info(const std::string& part_name, KESTRO_DIE_INFO* info) {
  // An empty or unknown part leaves the UIB grid as it was; it is not reset here.
  if (part_name.empty()) return;
  DEV_PART_ENUM part = dstr_get_dev_part_enum_by_string(part_name);
  if (!is_real_part(part)) return;
  KESTRO_CHECK(info->MAX_UIB_X > 0 && info->MAX_UIB_Y > 0);
  DEV_PART_MANAGER mgr;
  for (uint32_t x = 0; x < info->MAX_UIB_X; ++x) {
    for (uint32_t y = 0; y < info->MAX_UIB_Y; ++y) {
      // Only a 2 by 2 UIB grid is accepted, which matches the four UIB_xy locations.
      KESTRO_CHECK(x < 2 && y < 2);
      DEV_DIE_LOCATION_ENUM die_location_enum = dstr_get_dev_die_location_enum_by_string(stl_sprintf("UIB_%u%u", x, y));
      KESTRO_CHECK(die_location_enum == DEV_DIE_LOCATION_UIB_00 || die_location_enum == DEV_DIE_LOCATION_UIB_01 ||
                   die_location_enum == DEV_DIE_LOCATION_UIB_10 || die_location_enum == DEV_DIE_LOCATION_UIB_11);
      KESTRO_UIB_DIE_INFO& record = info->uib_die[x][y];
      // Stored as read; the packing refuses a mask of 512 or more.
      record.mask = static_cast<uint32_t>(cfg_get_int_value("KESTRO_COMPAT_ID_UIB_MASK", 511));
      DEV_DIE_TYPE_ENUM die = mgr.get_device_die_type_of(part, die_location_enum);
      switch (die) {
        // Both HBM revisions read density and maker from the part's HBM code. REVA gives revision
        // 0 and id 10; REVB gives revision 1 and id 11.
        case DEV_DIE_TYPE_UIB_HBM_REVA:
        case DEV_DIE_TYPE_UIB_HBM_REVB:
          read_hbm_code(part_name, part, mgr, record);
          record.type = 1;
          record.revision = die == DEV_DIE_TYPE_UIB_HBM_REVA ? 0 : 1;
          record.id = 10 + record.revision;
          break;
        case DEV_DIE_TYPE_UIB_ASIC:
          record.type = 2;
          record.mfg_id = 0;
          record.revision = 0;
          record.id = 20;
          break;
        case DEV_DIE_TYPE_NULL:
          // An empty location gets id 0, and only its mask is set besides.
          record.id = 0;
          break;
        default:
          // Any other die type fails this check.
          KESTRO_CHECK(die == DEV_DIE_TYPE_NULL);
      }
    }
  }
}

// The low nibble of code is how many sources to try, from 1 to 3. Each following nibble names a
// source: 0 for the options, 1 for the image's tile records, 2 for the device database. For
// example, 0x213 tries the tile records, then the database, then the options. Returns the source
// that answered, or 4 when the parameter list filled the grid.
uint32_t KESTRO_COMMON_DEV::retry_to_get_die_info(KESTRO_SOF_READER* sof_reader, const std::string& device_pcf,
                                                  const std::vector<uint32_t>& palmo_pcf_info, KESTRO_DIE_INFO* info,
                                                  uint32_t code, const std::string& part_name) {
  KESTRO_CHECK(info != NULL);
  KESTRO_CHECK(device_pcf.size());
  // The parameter list is checked even when a source answers first.
  check_palmo_pcf_info(palmo_pcf_info);
  uint32_t retry_count = code & 0xF;
  KESTRO_CHECK(retry_count >= 1 && retry_count <= 3);
  static const char* const source_texts[] = {"Get PALMO die information from SOF option",
                                             "Get PALMO die information from SOF data",
                                             "Get PALMO die information from DEV"};
  uint32_t result = 4;
  uint32_t tracking = 0;
  for (uint32_t i = 0; i < retry_count && result == 4; ++i) {
    uint32_t source = (code >> (4 + 4 * i)) & 0xF;
    // A source nibble of 3 or more fails this check.
    KESTRO_CHECK(source < 3);
    if (KESTRO_SETTING_MGR::is_standalone_exe()) {
      ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, KESTRO_SETTING_MGR::get_info_offset() + 1, "%s",
                                source_texts[source]);
    }
    bool found = false;
    switch (source) {
      case 0:
        // One bit per source in tracking lets each source be tried at most once per call.
        KESTRO_CHECK((tracking & 1) == 0);
        if (sof_reader == nullptr) {
          KESTRO_INFO::warning("SOF Reader is not available to get the PALMO die information from SOF option");
        } else {
          // The options' sectors are the image's.
          found = refuse_bad_input(
              sof_reader->get_sof_input(), "holds sectors in its options that no bitstream is built from", [&] {
                return get_die_info_from_option(sof_reader->get_option_data(), design_part_name(sof_reader), info);
              });
        }
        break;
      case 1:
        KESTRO_CHECK((tracking & 2) == 0);
        if (sof_reader == nullptr) {
          KESTRO_INFO::warning("SOF Reader is not available to get the PALMO die information from SOF data");
        } else {
          found = refuse_bad_input(sof_reader->get_sof_input(),
                                   [&] { return get_die_info_from_sof_data(sof_reader, info); });
        }
        break;
      default:
        KESTRO_CHECK((tracking & 4) == 0);
        if (sof_reader != nullptr) {
          // With a reader, the image's part name is used and part_name is ignored.
          found = get_die_info_from_dev(design_part_name(sof_reader), info);
        } else {
          KESTRO_INFO::warning(
              "SOF Reader is not available to get the PALMO die information from DEV (need part name)");
          if (!part_name.empty()) {
            found = get_die_info_from_dev(part_name, info);
          } else {
            KESTRO_INFO::warning("External part name is not available to get the PALMO die information from DEV");
          }
        }
        break;
    }
    // A source is marked as tried whether or not it answered.
    tracking |= 1u << source;
    if (found) result = source;
  }
  // Each source resets the grid, and so does this fallback, so no cells from a failed source are
  // left behind.
  if (result == 4) get_die_info_from_pcf(info, palmo_pcf_info);
  // The UIB grid is filled after the tile grid whichever source answered, with the image's part
  // name taking precedence.
  if (sof_reader != nullptr) {
    get_uib_die_info(design_part_name(sof_reader), info);
  } else {
    KESTRO_INFO::warning("SOF Reader is not available to get the UIB die information from SOF data");
    if (!part_name.empty()) {
      get_uib_die_info(part_name, info);
    } else {
      KESTRO_INFO::warning("External part name is not available to get the UIB die information from DEV");
    }
  }
  assign_die_info(device_pcf, *info, true);
  return result;
}
