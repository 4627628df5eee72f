// Default images of the synthetic device set: one sector record per CNT
// name and position, sections with the generator's geometry, the tile die
// names of the part or device, and the default options.
#include <algorithm>
#include <map>
#include <memory>

#include "sofgen.h"
#include "sofgen_internal.h"
#include "sofgen_tables.h"
#include "standin_device_set.h"

const std::vector<SOFGEN_DATA_NAME>& sofgen_data_name_table() {
  // Rows give the CNT kind and data kind of a block, then the CNT name, data name and section id
  // written to the image. Several kinds share a name and id, such as HIP_KLMM and EHIP_KLMM with
  // hssi/klmm id 6, and those end up in one section.
  static const std::vector<SOFGEN_DATA_NAME> table = {
      {"SECTOR", "CRAM", "core", "cram", 0},        {"SECTOR", "ERAM", "core", "eram", 1},
      {"SECTOR", "BBUS", "core", "beadbus", 2},     {"SECTOR", "CRAM_HIPI", "core", "hipi", 3},
      {"SECTOR", "REGSCAN", "core", "regscan", 4},  {"AIB", "AIB_CSR", "aib", "cff", 5},
      {"AIB", "PALMO_CSR", "hssi", "cff", 5},       {"AIB", "HIP_KLMM", "hssi", "klmm", 6},
      {"AIB", "EHIP_KLMM", "hssi", "klmm", 6},      {"AIB", "KLMM2", "hssi", "klmm2", 7},
      {"AIB", "AIBAUX_REFCLK", "hssi", "klmm2", 7}, {"IO", "IO_CSR", "io", "cff", 5},
      {"UIB", "UIB_CSR", "uib", "cff", 5},          {"UIB", "UIB_BBUS", "uib", "beadbus", 2},
      {"DIB", "DIB_BBUS", "dib", "beadbus", 2},     {"ESRAM", "ESRAM_BBUS", "esram", "beadbus", 2}};
  return table;
}

const std::vector<SOFGEN_DATA_NAME_VARIANT>& sofgen_data_name_variants() {
  // Per-family replacements for the CNT and data names of a row; the id still comes from the main
  // table.
  static const std::vector<SOFGEN_DATA_NAME_VARIANT> table = {{"wiralunde", "IO", "IO_CSR", "pio", "cff"}};
  return table;
}

const std::vector<SOFGEN_DIE>& sofgen_die_catalogue() {
  static const std::vector<SOFGEN_DIE> table = {
      {"Q4370A", 29, 1}, {"Q4370B", 30, 1}, {"Q4370C", 31, 1}, {"Q4372A", 32, 2}, {"Q4372B", 33, 2},
      {"Q4372C", 34, 2}, {"Q4371A", 35, 3}, {"Q4371B", 36, 3}, {"Q4371C", 37, 3}, {"Q4386A", 38, 4},
      {"Q4386B", 39, 4}, {"Q4386C", 40, 4}, {"Q6620A", 41, 0}, {"Q4394A", 46, 5}};
  return table;
}

// Linear search of the catalogue; null for an unknown die type.
const SOFGEN_DIE* sofgen_die_of_type(DWORD die_type) {
  for (const SOFGEN_DIE& die : sofgen_die_catalogue()) {
    if (die.die_type == die_type) return &die;
  }
  return nullptr;
}

const SOFGEN_DIE* sofgen_die_of_tile_code(DWORD code) {
  // A device's tile codes name the first revision of each kind.
  static const DWORD TYPES[] = {29, 32, 35, 38, 46};
  return code < 5 ? sofgen_die_of_type(TYPES[code]) : nullptr;
}

namespace {

// Register kinds share one section per data name, sized by their offsets.
bool is_register_kind(const std::string& data_kind) {
  // Used so register kinds are merged into one section instead of getting their own geometry.
  return data_kind == "HIP_KLMM" || data_kind == "EHIP_KLMM" || data_kind == "KLMM2" || data_kind == "AIBAUX_REFCLK";
}

// The only tiles whose sectors keep a "klmm2" section.
bool keeps_klmm2(const std::string& tile_type) {
  // Compared against the lowercased tile die key, so a tile with no die ("N/A") never keeps one.
  return tile_type == "q4371a" || tile_type == "q4371b" || tile_type == "q4386a" || tile_type == "q4394a";
}

// Rounds bits up to a whole byte: 13 gives 16, 16 and 0 stay as they are.
uint64_t pad_to_8(uint64_t bits) { return bits % 8 == 0 ? bits : bits + 8 - bits % 8; }

std::string lower(std::string text) {
  // Only ASCII letters are changed.
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// The device or part a name stands for.
struct TARGET {
  std::shared_ptr<const STANDIN_DEVICE_SET> set;
  const STANDIN_DEVICE* device = nullptr;
  const STANDIN_PART* part = nullptr;
};

// A device name is tried first and a part name only if none matches; a part brings its device
// along. A match whose device has no family is reported as unknown too.
std::string find_target(const std::string& name, TARGET& target) {
  target.set = STANDIN_DEVICE_SET::get();
  target.device = target.set->find_device(name);
  if (target.device == nullptr) {
    target.part = target.set->find_part(name);
    if (target.part != nullptr) target.device = target.part->device;
  }
  if (target.device == nullptr || target.device->family == nullptr) return "Unknown device or part \"" + name + "\"";
  return "";
}

// The die kind at tile position (x, y): the part's die at "HSSI_<y>_<x>",
// else the device's tile code.
const SOFGEN_DIE* die_at(const TARGET& target, DWORD x, DWORD y) {
  if (target.part != nullptr) {
    // A part names its dies by location: x 2, y 1 looks up "HSSI_1_2"; an unknown location gives
    // null.
    const int location = standin_die_location_of(sofgen_format("HSSI_%u_%u", y, x));
    if (location < 0) return nullptr;
    return sofgen_die_of_type(target.part->die_types[location]);
  }
  const STANDIN_DEVICE& device = *target.device;
  if (x >= device.tile_x || y >= device.tile_y) return nullptr;
  // Row-major index: with tile_x 4, x 1 and y 2 give index 9; an index past the tile codes gives
  // null.
  const uint64_t index = static_cast<uint64_t>(y) * device.tile_x + x;
  return index < device.tile_codes.size() ? sofgen_die_of_tile_code(device.tile_codes[index]) : nullptr;
}

// The image words of a data kind, with the family's own words where it has them.
const SOFGEN_DATA_NAME* data_name_of(const std::string& cnt_kind, const std::string& data_kind,
                                     const std::string& family, SOFGEN_DATA_NAME& variant) {
  for (const SOFGEN_DATA_NAME& row : sofgen_data_name_table()) {
    if (row.cnt_kind != cnt_kind || row.data_kind != data_kind) continue;
    for (const SOFGEN_DATA_NAME_VARIANT& own : sofgen_data_name_variants()) {
      if (own.family == family && own.cnt_kind == cnt_kind && own.data_kind == data_kind) {
        // The variant lives in the caller's storage and a pointer to it is returned, so the
        // caller's variant must outlive its use.
        variant = {cnt_kind, data_kind, own.cnt, own.data, row.id};
        return &variant;
      }
    }
    return &row;
  }
  // Null only when no row has that CNT and data kind.
  return nullptr;
}

// Value `column` of row `row` of a parameter; `fallback` when absent.
DWORD param_value(const STANDIN_PARAM* param, DWORD row, DWORD column, DWORD fallback) {
  if (param == nullptr) return fallback;
  // Values are stored row by row with width columns; a column past the width or an index past the
  // values gives the fallback.
  const uint64_t at = static_cast<uint64_t>(row) * param->width + column;
  return column < param->width && at < param->values.size() ? param->values[at] : fallback;
}

struct GEOMETRY {
  uint64_t col = 0, row = 0, size = 0;
};

// Geometry of one non-register data block of the sector at `index` of its array.
std::string block_geometry(const STANDIN_BLOCK& block, const STANDIN_SECTOR_TYPE& type, const STANDIN_ARRAY& array,
                           const STANDIN_SECTOR& sector, DWORD index, GEOMETRY& g) {
  const std::string& kind = block.data;
  if (kind == "CRAM" || kind == "CRAM_HIPI") {
    // CRAM size is bits per frame times frames in bytes: 100 bits and 16 frames give 200 bytes.
    g.col = param_value(block.find_param("CRAM_BIT_COUNT"), 0, 0, 0);
    g.row = param_value(block.find_param("CRAM_FRAME_COUNT"), 0, 0, 0);
    g.size = g.col * g.row / 8;
  } else if (kind == "ERAM") {
    g.col = param_value(block.find_param("ERAM_COL_COUNT"), 0, 0, 0);
    g.row = param_value(block.find_param("ERAM_ROW_COUNT"), 0, 0, 0);
    g.size = g.col * g.row / 8;
  } else if (kind == "BBUS") {
    const DWORD count = param_value(block.find_param("BBUS_BIT_COUNT"), 0, 0, 0);
    const STANDIN_PARAM* chains = array.find_param("BBUS_CHAIN_SIZES");
    for (DWORD i = 0; i < count; ++i) {
      // Each chain length comes from the array's per-sector parameter, with the sector's own chain
      // list as fallback and 0 beyond it.
      const DWORD fallback = i < sector.bbus_chains.size() ? sector.bbus_chains[i] : 0;
      // Each chain is padded to whole bytes: chains of 5 and 12 bits give 8 + 16 = 24 columns, so
      // 3 bytes.
      g.col += pad_to_8(param_value(chains, index, i, fallback));
    }
    g.row = 1;
    g.size = g.col / 8;
  } else if (kind == "REGSCAN") {
    g.col = 32;
    g.row = type.regscan_dwords;
    // One 32-bit word per row, so 4 bytes per row.
    g.size = 4 * g.row;
  } else {
    const STANDIN_PARAM* offsets = block.find_param("CSR_OFFSETS");
    size_t count = offsets != nullptr ? offsets->values.size() : 0;
    // An IO sector without the aux master leaves out its last offset.
    if (kind == "IO_CSR" && count > 0 &&
        param_value(array.find_param("IOSSM_AUX_MASTER"), index, 0, sector.aux_master) == 0)
      --count;
    // CSR blocks add up their offsets, each padded to 8 bits, into one row.
    for (size_t i = 0; i < count; ++i) g.col += pad_to_8(offsets->values[i]);
    g.row = 1;
    g.size = g.col / 8;
  }
  return "";
}

void fill(SOFGEN_SECTION& section, SOFGEN_FILL mode, DWORD x, DWORD y) {
  // Zero fill keeps the zeroed bytes the sections were created with.
  if (mode == SOFGEN_FILL_ZERO) return;
  // No frame is all zero, and sectors and sections differ.
  const uint64_t base = 1 + 16ull * x + y + 32ull * section.id;
  // Worked base: x 1, y 2 and section id 3 give 1 + 16 + 2 + 96 = 115, so bytes run 115, 116, and
  // so on, wrapping at 256.
  for (size_t i = 0; i < section.data.size(); ++i) section.data[i] = static_cast<BYTE>((i + base) & 0xFF);
}

// The sector records of one array position, "aib" before "hssi".
std::string position_records(const TARGET& target, const STANDIN_CNT_KIND& cnt_kind, const STANDIN_ARRAY& array,
                             DWORD x, DWORD y, SOFGEN_FILL mode, std::vector<SOFGEN_SECTOR>& out) {
  const STANDIN_SECTOR* sector = array.sector_at(x, y);
  if (sector == nullptr) return "";
  const STANDIN_SECTOR_TYPE* type = cnt_kind.find_sector_type(sector->type);
  if (type == nullptr) return "";  // a type without blocks, the SDM cell among them
  // Row-major index of the position in the array, used for its per-sector parameters.
  const DWORD index = y * array.max_x + x;
  const std::string family = target.device->family->name;
  const SOFGEN_DIE* die = die_at(target, x, y);
  // Lowercased, so it matches keeps_klmm2 and the tile types of hssi records.
  const std::string tile_die = die != nullptr ? lower(die->key) : "N/A";

  std::vector<SOFGEN_SECTOR> records;
  // Returns the record of the CNT name, creating it on first use; hssi records take the die key as
  // tile type and all others the sector type.
  auto record_of = [&](const std::string& cnt) -> SOFGEN_SECTOR& {
    for (SOFGEN_SECTOR& r : records)
      if (r.cnt_name == cnt) return r;
    SOFGEN_SECTOR r;
    r.cnt_name = cnt;
    r.tile_type = cnt == "hssi" ? tile_die : sector->type;
    r.x = x;
    r.y = y;
    records.push_back(r);
    return records.back();
  };
  // Register kinds merged per data name: the largest end + base + 1 of their offsets.
  std::map<std::pair<std::string, std::string>, uint64_t> registers;
  for (const SOFGEN_DATA_NAME& row : sofgen_data_name_table()) {
    if (row.cnt_kind != cnt_kind.name) continue;
    const STANDIN_BLOCK* block = type->find_block(row.data_kind);
    if (block == nullptr) continue;
    SOFGEN_DATA_NAME variant;
    const SOFGEN_DATA_NAME& words = *data_name_of(row.cnt_kind, row.data_kind, family, variant);
    if (is_register_kind(row.data_kind)) {
      // Tiles other than those in keeps_klmm2 drop their klmm2 sections entirely.
      if (words.data == "klmm2" && !keeps_klmm2(tile_die)) continue;
      uint64_t& words_end = registers[{words.cnt, words.data}];
      const STANDIN_PARAM* offsets = block->find_param("SOF_OFFSETS");
      for (DWORD r = 0; offsets != nullptr && offsets->width >= 3 && r < offsets->row_count(); ++r)
        words_end = std::max<uint64_t>(
            words_end, uint64_t{offsets->values[r * offsets->width + 1]} + offsets->values[r * offsets->width + 2] + 1);
      SOFGEN_SECTOR& record = record_of(words.cnt);
      const bool present = std::any_of(record.sections.begin(), record.sections.end(),
                                       [&](const SOFGEN_SECTION& s) { return s.data_name == words.data; });
      // Only one placeholder section per data name; its size is set after the loop from the merged
      // end.
      if (!present) {
        SOFGEN_SECTION section;
        section.id = words.id;
        section.data_name = words.data;
        record.sections.push_back(section);
      }
      continue;
    }
    GEOMETRY g;
    std::string error = block_geometry(*block, *type, array, *sector, index, g);
    if (!error.empty()) return error;
    // A block of no bytes yields no section.
    if (g.size == 0) continue;
    // Columns and rows must fit a DWORD and a section is capped at 256 MiB.
    if (g.col > UINT32_MAX || g.row > UINT32_MAX || g.size > (256u << 20))
      return sofgen_format("%s x%u y%u: block %s is too large", cnt_kind.name.c_str(), x, y, row.data_kind.c_str());
    SOFGEN_SECTION section;
    section.id = words.id;
    section.data_name = words.data;
    section.col = static_cast<DWORD>(g.col);
    section.row = static_cast<DWORD>(g.row);
    section.data.assign(g.size, 0);
    record_of(words.cnt).sections.push_back(std::move(section));
  }
  for (SOFGEN_SECTOR& record : records) {
    for (SOFGEN_SECTION& section : record.sections) {
      auto merged = registers.find({record.cnt_name, section.data_name});
      if (merged != registers.end()) {
        // The merged end counts words with a floor of 8: an end of 68 gives 272 bytes and 68 rows,
        // an end of 3 gives 32 bytes.
        const uint64_t size = 4 * std::max<uint64_t>(8, merged->second);
        section.col = 32;
        section.row = static_cast<DWORD>(size / 4);
        section.data.assign(size, 0);
      }
      fill(section, mode, x, y);
    }
    // Sections sorted by id, and records that got no sections are left out.
    std::sort(record.sections.begin(), record.sections.end(),
              [](const SOFGEN_SECTION& a, const SOFGEN_SECTION& b) { return a.id < b.id; });
    if (!record.sections.empty()) out.push_back(std::move(record));
  }
  return "";
}

std::string device_sectors(const TARGET& target, SOFGEN_FILL mode, std::vector<SOFGEN_SECTOR>& out) {
  // Records come in the family's CNT-kind order, then row by row, x fastest within each row.
  for (const STANDIN_CNT_KIND& cnt_kind : target.device->family->cnt_kinds) {
    const STANDIN_ARRAY* array = target.device->find_array(cnt_kind.name);
    if (array == nullptr) continue;
    for (DWORD y = 0; y < array->max_y; ++y) {
      for (DWORD x = 0; x < array->max_x; ++x) {
        std::string error = position_records(target, cnt_kind, *array, x, y, mode, out);
        if (!error.empty()) return error;
      }
    }
  }
  return "";
}

std::string default_options(const TARGET& target, PB::OPTIONS& out) {
  PB::OPTIONS options;
  // Starts from the shared default options file, then adds one sector per tile position.
  std::string error = sofgen_read_options_file(sofgen_data_dir() + "/default_options.txt", options);
  if (!error.empty()) return error;
  const STANDIN_DEVICE& device = *target.device;
  for (DWORD y = 0; y < device.tile_y; ++y) {
    for (DWORD x = 0; x < device.tile_x; ++x) {
      PB::OPTIONS_SECTOR* sector = options.add_sectors();
      sector->set_type(1);
      // x0 takes the row and x1 the column.
      sector->set_x0(y);
      sector->set_x1(x);
      const SOFGEN_DIE* die = die_at(target, x, y);
      // A position with no die is marked as not a tile and gets no die key, state or
      // compatibility.
      sector->set_is_tile(die != nullptr);
      if (die == nullptr) continue;
      sector->set_palmo_type(die->key);
      sector->set_state(1);
      sector->set_compatibility(1);
    }
  }
  out.Swap(&options);
  return "";
}

std::string from_device(const std::string& name, const std::string& kind, SOFGEN_FILL mode, SOFGEN_IMAGE& out) {
  DWORD container = 0;
  // The kind and fill are checked before the device set is looked up.
  if (!sofgen_container_kind(kind, container)) return "Unknown image kind \"" + kind + "\"";
  if (mode != SOFGEN_FILL_PATTERN && mode != SOFGEN_FILL_ZERO) return sofgen_format("Unknown fill %u", mode);
  TARGET target;
  std::string error = find_target(name, target);
  if (!error.empty()) return error;
  SOFGEN_IMAGE image;
  image.kind = kind;
  // A .dmsf image names the device by its PCF; other kinds use the part name when a part was
  // given, else the device's user string.
  if (kind == ".dmsf")
    image.device_name = target.device->pcf;
  else
    image.device_name = target.part != nullptr ? target.part->name : target.device->user_string;
  image.creator = "Synthetic design-image builder";
  image.comment = "Synthetic design image";
  image.jtag_user_code = 0x12345678;
  // Design hash of the bytes 0 to 31.
  for (BYTE i = 0; i < 32; ++i) image.design_hash.push_back(i);
  image.swizzler = 1;
  error = device_sectors(target, mode, image.sectors);
  if (!error.empty()) return error;
  image.options.emplace();
  error = default_options(target, *image.options);
  if (!error.empty()) return error;
  // Only a .pmsf image gets the default PR options.
  if (kind == ".pmsf") {
    image.pr_options.emplace();
    error = sofgen_default_pr_options(*image.pr_options);
    if (!error.empty()) return error;
  }
  // out is assigned only after every step succeeded.
  out = std::move(image);
  return "";
}

}  // namespace

std::string sofgen_from_device(const std::string& device_or_part, const std::string& kind, SOFGEN_FILL fill,
                               SOFGEN_IMAGE& out) {
  // Runs the builder through sofgen_guarded with the "Device set: " prefix.
  return sofgen_guarded([&] { return from_device(device_or_part, kind, fill, out); }, "Device set: ");
}

std::string sofgen_default_options(const std::string& device_or_part, PB::OPTIONS& out) {
  return sofgen_guarded(
      [&] {
        TARGET target;
        std::string error = find_target(device_or_part, target);
        if (!error.empty()) return error;
        return default_options(target, out);
      },
      "Device set: ");
}
