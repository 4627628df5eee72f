// Derived design images of the manager: one kind of "core" data moved out
// of a partial-reconfiguration image or of the write-back entry, a base image
// with another image's data of one kind, full-chip DR0/DR1 masks from the
// per-type sector files, and the write-back entry itself.
#include <cstring>
#include <memory>

#include "kestro.h"
#include "kestro_common.h"
#include "kestro_common_dev.h"
#include "kestro_database.h"
#include "kestro_owned.h"
#include "kestro_sof_manager.h"
#include "kestro_sof_reader.h"
#include "kestro_writeback_mgr.h"
#include "rux_gen.h"
#include "zav_common.h"
#include "zav_holv.h"

namespace {

// The container name every record handled here must carry; move_core_records and evaluate_base
// refuse any matching record whose cnt_name differs.
const char CORE_CNT[] = "core";
// The two bare values evaluate_dr_masks accepts as they stand, each giving one mask of the kind
// "cram"; any other value must start with one of them followed by a colon list of kinds.
const char DR0_SET[] = "FULLCHIP_CRAM_DR0_SET";
const char DR1_SET[] = "FULLCHIP_CRAM_DR1_SET";
// Device name of a mask image: it is made for the run's device, not read.
const char DR_MASK_DEVICE_NAME[] = "I_AM_AUTO_GEN_FOR_DR_MASK";
// A CNOC place of (63, 63) is the SDM cell, which holds no sector.
constexpr DWORD NO_SECTOR_CNOC = 63;

// Splits a derived form at its colons; evaluate_pmsf_extraction and evaluate_dr_masks read the
// parts by position.
std::vector<std::string> split_at_colons(const std::string& value) {
  return ZAV_COMMON::split_string(value, ":", true, false, 0xFFFFFFFF, {}, "", true);
}

// rfind from position 0 only tests a match that starts at the first character, so the text is not
// scanned; an empty prefix gives true.
bool begins_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The one value of a frame-count or frame-bits parameter of a sector file.
DWORD single_value(const std::vector<HOLV_PARAMETER*>* list, DWORD id) {
  // A missing parameter, or one with more or fewer than one value, is refused.
  const HOLV_PARAMETER* parameter = HOLV_MANAGER::search_parameter_from_list(id, list);
  KESTRO_CHECK(parameter != NULL);
  KESTRO_CHECK(parameter->get_length() == 1);
  return parameter->get_const_value(0);
}

// Moves every record of `source_data_name` from `source` to `target` under
// the data name `data_string`. Every such record must be sector data; that
// is checked before the first one moves, so a refusal leaves the source
// whole.
void move_core_records(KESTRO_SOF_READER* source, const std::string& source_data_name, const std::string& data_string,
                       KESTRO_SOF_READER* target) {
  // First pass only checks; records that are null or carry another data name are not touched by
  // either pass.
  for (const KESTRO_SOF_DATA* data : *source->get_data_list()) {
    if (data != NULL && data->data_name == source_data_name)
      KESTRO_CHECK_MSG(data->cnt_name == CORE_CNT, "%s", "data->cnt_name == \"core\"");
  }
  // take_data is called until it gives null, so every record of the name leaves the source. The
  // source image is changed: a later extraction of the same name from it finds nothing.
  for (KESTRO_SOF_DATA* data = source->take_data(source_data_name); data != NULL;
       data = source->take_data(source_data_name)) {
    // Both the kind and the composed record name are rebuilt from cnt_name, the new kind and the
    // sector's x and y, so lookups by the new kind find the record.
    data->data_name = data_string;
    data->name = KESTRO_DATABASE::make_sof_data_name(data->cnt_name, data_string, static_cast<int32_t>(data->x),
                                                     static_cast<int32_t>(data->y));
    target->append_data(data);
  }
}

// The first record of the image whose sector type is `tile_type`.
const KESTRO_SOF_DATA* find_by_tile_type(KESTRO_SOF_READER* reader, const std::string& tile_type) {
  // Returns the first match only, or null when no record has the type; evaluate_dr_masks then
  // builds that type's pattern itself.
  for (const KESTRO_SOF_DATA* data : *reader->get_data_list()) {
    if (data != NULL && data->tile_type == tile_type) return data;
  }
  return nullptr;
}

// The mask bytes of one sector type: bit map[j] of every frame is set for
// the places j of the DR0 part (dr0_set) or of the DR1 part.
void fill_dr_mask(KESTRO_BYTE& buffer, const uint32_t* map, DWORD frame_count, DWORD frame_bit, DWORD dr0,
                  bool dr0_set) {
  // Bits available in the buffer, e.g. 12 bytes give 96 bits. Widened to 64 bits so the product
  // does not wrap.
  const uint64_t data_bits = uint64_t{buffer.size} * 8;
  // Example with frame_bit 64 and dr0 32: frame f = 1, place j = 3 and map[3] = 10 give sof_bit
  // 74, that is byte 9, bit 2. That bit is set only for a DR0 mask, since 3 < 32.
  for (uint64_t f = 0; f < frame_count; ++f) {
    for (DWORD j = 0; j < frame_bit; ++j) {
      KESTRO_CHECK_MSG(map[j] < frame_bit, "%s", "map[j] < frame_bit");
      const uint64_t sof_bit = f * frame_bit + map[j];
      // The buffer's size is in bytes; the bit must lie inside its bits.
      KESTRO_CHECK_MSG(sof_bit < data_bits, "%s", "sof_bit < data_size");
      // The DR0/DR1 choice goes by the frame place j, not by map[j]. Bits are only ORed in, never
      // cleared.
      if ((j < dr0) == dr0_set) buffer.data[sof_bit / 8] |= static_cast<uint8_t>(1u << (sof_bit % 8));
    }
  }
}
}  // namespace

// add_writeback_sof walks the groups and their arrays in this order, so the records of the
// write-back entry appear in this order.
const std::vector<std::pair<std::string, std::vector<std::string>>> KESTRO_SOF_MANAGER::M_WRITEBACK_GROUPS = {
    {"cram", {"cram", "cram_clear", "region_mask_lutram"}},
    {"eram", {"eram", "region_mask_eram"}},
    {"regscan", {"regscan"}}};

void KESTRO_SOF_MANAGER::add_writeback_sof(const std::string& device_pcf, const std::string& writeback_file,
                                           ZAV_DEV_INFO* device_layout) {
  // Reads the write-back message; its sector grid bounds the loops below.
  const KESTRO_WRITEBACK_MGR writeback(device_pcf, writeback_file, device_layout);
  const std::string family_pcf = KESTRO_COMMON_DEV::get_pcf_family_pcf(device_pcf, true);
  // The sector database only turns each sector's type index into its type name.
  KESTRO_DATABASE database(family_pcf, device_pcf, "sector");

  // The entry is complete when added: it gets its reader now.
  KESTRO_OWNED_OBJECT<KESTRO_SOF_INFO> info =
      kestro_own_new(new KESTRO_SOF_INFO(WRITEBACK_LABEL, writeback_file, false, false, nullptr, "", nullptr));
  // Built here rather than by evaluate, so get_writeback_sof finds a reader as soon as the entry
  // is added.
  info->reader = new KESTRO_SOF_READER();
  KESTRO_TRACK_OBJECT(info->reader);
  info->reader->set_device_name(writeback.get_device());

  for (const auto& group : M_WRITEBACK_GROUPS) {
    for (const std::string& array_name : group.second) {
      for (uint32_t x = 0; x < writeback.get_sector_x_count(); ++x) {
        for (uint32_t y = 0; y < writeback.get_sector_y_count(); ++y) {
          uint32_t size = 0, type = 0, columns = 0, rows = 0;
          // Each sector's array is owned for this iteration only and released before the next
          // sector.
          const KESTRO_OWNED_ARRAY<uint8_t> data(writeback.get_data(array_name, x, y, size, type, columns, rows));
          // A sector with neither data nor size has no such array and is skipped; having only one
          // of the two is refused.
          if (data.get() == nullptr && size == 0) continue;
          KESTRO_CHECK_MSG(data.get() != nullptr && size != 0, "%s", "data == NULL && size == 0");
          // The arrays of one group and sector share the group's record name.
          info->reader->add_data(CORE_CNT, array_name,
                                 KESTRO_DATABASE::make_sof_data_name(CORE_CNT, group.first, static_cast<int32_t>(x),
                                                                     static_cast<int32_t>(y)),
                                 database.get_sector_type_name("", type), x, y, columns, rows, size, data.get());
        }
      }
    }
  }

  // The duplicate check runs after every record is built; on refusal the owned entry is freed
  // together with its reader.
  for (const KESTRO_SOF_INFO* existing : m_info)
    KESTRO_CHECK_MSG(existing->label != WRITEBACK_LABEL, "Found duplicated SOF label \"%s\"", WRITEBACK_LABEL);
  // Reserving first means push_back cannot throw after take(), so the entry can never be left
  // without an owner.
  m_info.reserve(m_info.size() + 1);
  m_info.push_back(info.take());
}

void KESTRO_SOF_MANAGER::get_sector_cnoc_map(std::vector<uint32_t>& map, uint32_t& xcount, uint32_t& ycount) {
  // The device's parameter data, freed when the call returns.
  const std::unique_ptr<HOLV_INFO> pcf_info(HOLV_DATA_SERVER::taviron_get_holv_info(m_device_pcf, false, true, true));
  KESTRO_CHECK(pcf_info != NULL && pcf_info->get_device_info() != NULL);
  const HOLV_DEVICE_INFO* device_info = pcf_info->get_device_info();

  // Parameter 55: the sector grid's column and row counts.
  const HOLV_PARAMETER* count_parameter =
      HOLV_MANAGER::search_parameter_from_list(HOLV_PARAM_GRID_COUNT, device_info->get_parameter_list());
  KESTRO_CHECK(count_parameter != NULL);
  KESTRO_CHECK(count_parameter->get_length() == 2);
  KESTRO_CHECK(count_parameter->get_const_offset(0) == 0);
  KESTRO_CHECK(count_parameter->get_const_offset(1) == 1);
  KESTRO_CHECK(count_parameter->get_const_value(0) > 0);
  KESTRO_CHECK(count_parameter->get_const_value(1) > 0);
  xcount = count_parameter->get_const_value(0);
  ycount = count_parameter->get_const_value(1);
  // Both counts below 256 keep xcount * ycount below 65536, so the products below cannot wrap.
  KESTRO_CHECK(xcount > 0 && xcount < 256 && ycount > 0 && ycount < 256);
  const DWORD positions = xcount * ycount;  // below 2^16

  // Parameter 56: the sector type index of each position, in row order.
  const HOLV_PARAMETER* type_parameter =
      HOLV_MANAGER::search_parameter_from_list(HOLV_PARAM_GRID_TYPES, device_info->get_parameter_list());
  KESTRO_CHECK(type_parameter != NULL);
  KESTRO_CHECK(type_parameter->get_length() == (xcount * ycount));

  // Argument 30: the CNOC place of each position in the first two values of
  // its row.
  const HOLV_ARG* cnoc_arg =
      HOLV_MANAGER::search_argument_from_list(HOLV_ARG_CNOC_PLACES, device_info->get_argument_list());
  KESTRO_CHECK(cnoc_arg != NULL);
  DWORD temp = 0;
  const std::vector<const DWORD*> list = HOLV_MANAGER::get_uint_arg_list(cnoc_arg, temp);
  // temp is the width of each row, and at least 4 values are required. There must be exactly one
  // row per grid position.
  KESTRO_CHECK(temp >= 4 && DWORD(list.size()) == (xcount * ycount));

  // Cleared first so that a reused vector keeps nothing from an earlier call.
  map.clear();
  map.reserve(positions);
  for (DWORD y = 0; y < ycount; ++y) {
    for (DWORD x = 0; x < xcount; ++x) {
      // Row order: with xcount 4, position x = 1, y = 2 is linear index 9, which matches the type
      // list.
      const DWORD linear = y * xcount + x;
      // CNOC places are six bits.
      KESTRO_CHECK(list.at(linear)[0] < 64 && list.at(linear)[1] < 64);
      // Only a place of 63 in both coordinates marks the empty cell; a single 63 still yields the
      // position's sector type.
      if (list.at(linear)[0] == NO_SECTOR_CNOC && list.at(linear)[1] == NO_SECTOR_CNOC)
        map.push_back(NO_SECTOR);
      else
        map.push_back(type_parameter->get_const_value(linear));
    }
  }
}

uint32_t* KESTRO_SOF_MANAGER::get_dr_frame_maps(const std::string& family_pcf, const std::string& sector_type,
                                                uint32_t& frame_count, uint32_t& frame_bit, uint32_t& dr0,
                                                uint32_t& dr1) {
  // A run without a device PCF is refused before the sector file is looked up.
  KESTRO_CHECK(m_device_pcf.size());
  const std::string path = KESTRO_COMMON_DEV::get_sector_file_path(family_pcf, sector_type);
  KESTRO_CHECK_MSG(!path.empty(), "Unsupported family %s", family_pcf.c_str());
  const std::unique_ptr<HOLV_INFO> pcf_info(HOLV_DATA_SERVER::get_holv_info(path, true));
  KESTRO_CHECK(pcf_info != NULL);
  const HOLV_DEVICE_INFO* device_info = pcf_info->get_device_info();
  KESTRO_CHECK(device_info != NULL);

  // The frame count is the sector file's row count; frame_bit is the number of bits per row.
  frame_count = single_value(device_info->get_parameter_list(), HOLV_PARAM_ROWS);
  frame_bit = single_value(device_info->get_parameter_list(), HOLV_PARAM_BITS_PER_ROW);
  // Parameter 20: the bits of the DR0 part of a frame, then of the DR1 part.
  const HOLV_PARAMETER* parameter =
      HOLV_MANAGER::search_parameter_from_list(HOLV_PARAM_DR_SPLIT, device_info->get_parameter_list());
  KESTRO_CHECK(parameter != NULL);
  KESTRO_CHECK(parameter->get_length() >= 2);
  KESTRO_CHECK(parameter->get_const_offset(0) == 0);
  KESTRO_CHECK(parameter->get_const_offset(1) == 1);
  dr0 = parameter->get_const_value(0);
  dr1 = parameter->get_const_value(1);

  // Example: frame_bit 96 with dr0 64 and dr1 32 passes every check below; dr0 48 would fail the
  // multiple-of-32 check even though 48 + 48 = 96.
  KESTRO_CHECK(frame_count != 0 && frame_bit != 0);
  KESTRO_CHECK((frame_bit % 32) == 0);
  KESTRO_CHECK(dr0 != 0 && dr1 != 0);
  // In 64 bits: two large halves must not wrap round to the frame size.
  KESTRO_CHECK_MSG(uint64_t{dr0} + dr1 == frame_bit, "%s", "(dr0 + dr1) == frame_bit");
  KESTRO_CHECK((dr0 % 32) == 0);

  // Argument 8: one row of frame_bit values, the bit of each frame place.
  const HOLV_ARG* arg = HOLV_MANAGER::search_argument_from_list(HOLV_ARG_FRAME_MAP, device_info->get_argument_list());
  KESTRO_CHECK(arg != NULL);
  DWORD temp = 0;
  const std::vector<const DWORD*> list = HOLV_MANAGER::get_uint_arg_list(arg, temp);
  // Exactly one row is accepted, and it must hold exactly frame_bit values, so the memcpy below
  // reads no further than the row.
  KESTRO_CHECK(temp == frame_bit && DWORD(list.size()) == 1);

  // The row holds frame_bit values, so the array's size is bounded by what
  // the file really carries.
  uint32_t* map = new uint32_t[frame_bit];
  KESTRO_TRACK_ARRAY(map);
  std::memcpy(map, list.front(), sizeof(uint32_t) * frame_bit);
  return map;
}

// Example: "@cram=pmsf:X" has two parts, so the source is PMSF_LABEL and the data name is X.
// "@eram=pmsf:L:X" takes its source from label L. Any other number of parts is refused.
void KESTRO_SOF_MANAGER::evaluate_pmsf_extraction(KESTRO_SOF_INFO* info) {
  const std::vector<std::string> strings = split_at_colons(info->value);
  KESTRO_CHECK(strings.size() == 2 || strings.size() == 3);
  const std::string source_label = strings.size() == 3 ? strings[1] : std::string(PMSF_LABEL);
  const std::string& source_data_name = strings.back();
  // substr(1) drops the first character without checking it.
  std::string data_string = strings.front().substr(1);
  KESTRO_CHECK_MSG(ZAV_COMMON::compare_strings(data_string, {"cram=pmsf", "eram=pmsf", "cram_hipi=pmsf"}, false), "%s",
                   "ZAV_COMMON::compare_strings(data_string, { \"cram=pmsf\", \"eram=pmsf\", \"cram_hipi=pmsf\" })");
  // The suffix is known to be present because the compare above accepted only the three names.
  data_string.resize(data_string.size() - 5);  // "=pmsf"
  if (data_string == "cram_hipi") data_string = "hipi";

  // get_sof_reader evaluates the source when needed, so its image exists before any records are
  // moved.
  KESTRO_SOF_READER* pmsf = get_sof_reader(source_label);
  KESTRO_CHECK(pmsf != NULL);
  // A source with an image error gives no image; the error stays with it.
  if (!pmsf->get_device_info()->error_info.msg.empty()) return;
  KESTRO_CHECK(data_string == "cram" || data_string == "eram" || data_string == "hipi");

  // The new image starts from the source's device info; its records come only from the move below.
  KESTRO_OWNED_OBJECT<KESTRO_SOF_READER> reader = kestro_own_new(new KESTRO_SOF_READER(*pmsf->get_device_info()));
  // The records leave the source's cached image, so later users of the source label no longer see
  // them.
  move_core_records(pmsf, source_data_name, data_string, reader.get());
  info->reader = reader.take();
}

void KESTRO_SOF_MANAGER::evaluate_writeback_extraction(KESTRO_SOF_INFO* info) {
  // The write-back entry gets its reader when it is added, so no evaluation happens here.
  KESTRO_SOF_READER* writeback = get_writeback_sof();
  KESTRO_CHECK(writeback != NULL);
  const std::string t = info->value.substr(1);
  const char regscan_prefix[] = "regscan=writeback:";
  std::string data_string;
  std::string source_data_name;
  // "regscan=writeback:X" gives X. Otherwise the first 4 characters name the kind and the name
  // starts after the 15 characters of "cram=writeback:". A text of 15 characters or fewer gives an
  // empty name.
  if (begins_with(t, regscan_prefix)) {
    data_string = "regscan";
    source_data_name = t.substr(sizeof(regscan_prefix) - 1);
  } else {
    // "cram=writeback:" or "eram=writeback:"
    data_string = t.substr(0, 4);
    source_data_name = t.size() > 15 ? t.substr(15) : std::string();
  }
  KESTRO_CHECK(data_string == "cram" || data_string == "eram" || data_string == "regscan");

  KESTRO_OWNED_OBJECT<KESTRO_SOF_READER> reader = kestro_own_new(new KESTRO_SOF_READER());
  // Only the device name is carried over from the write-back image.
  reader->set_device_name(writeback->get_device_info()->metadata_info.device_name);
  // As with a PMSF extraction, the write-back entry loses the moved records.
  move_core_records(writeback, source_data_name, data_string, reader.get());
  info->reader = reader.take();
}

// Example: "@base=A+@cram=B" gives base label A and combined part "@cram=B", hence kind "cram" and
// label B. The 6 skipped characters are "@base=", and the split is made at the first '+'.
void KESTRO_SOF_MANAGER::evaluate_base(KESTRO_SOF_INFO* info) {
  const std::string& value = info->value;
  const size_t plus = value.find('+');
  KESTRO_CHECK(plus != std::string::npos);
  const std::string base_label = gen_remove_leading_and_trailing_white_spaces(value.substr(6, plus - 6));
  const std::string combined = gen_remove_leading_and_trailing_white_spaces(value.substr(plus + 1));
  KESTRO_CHECK_MSG(!base_label.empty(), "Based SOF cannot be empty, \"%s\"", value.c_str());

  std::string data_string;
  std::string combined_label;
  if (begins_with(combined, "@cram_hipi=")) {
    data_string = "hipi";
    combined_label = combined.substr(11);
  } else if (begins_with(combined, "@cram=")) {
    data_string = "cram";
    combined_label = combined.substr(6);
  } else if (begins_with(combined, "@eram=")) {
    data_string = "eram";
    combined_label = combined.substr(6);
  } else {
    KESTRO_ERROR("Combined SOF must start with \"@cram=\" or \"@eram=\" or \"@cram_hipi=\", but found \"%s\"",
                 value.c_str());
  }
  combined_label = gen_remove_leading_and_trailing_white_spaces(combined_label);
  KESTRO_CHECK_MSG(!combined_label.empty(), "Combined SOF cannot be empty, \"%s\"", value.c_str());

  // Without allow_empty an unknown label is not replaced by the first entry.
  KESTRO_SOF_INFO* base_info = find_info(base_label, false);
  KESTRO_CHECK(base_info != NULL);
  evaluate(base_info);
  KESTRO_CHECK(base_info->reader != NULL);
  // The base image is copied, so the base entry's own image stays unchanged by the overlay.
  KESTRO_OWNED_OBJECT<KESTRO_SOF_READER> reader = kestro_own_new(new KESTRO_SOF_READER(*base_info->reader));

  KESTRO_SOF_INFO* combined_info = find_info(combined_label, false);
  KESTRO_CHECK(combined_info != NULL);
  evaluate(combined_info);
  KESTRO_CHECK(combined_info->reader != NULL);
  const std::vector<KESTRO_SOF_DATA*>* combined_sof_data = combined_info->reader->get_data_list();
  KESTRO_CHECK(combined_sof_data != NULL);

  const std::string& data_name = data_string;
  // Only records of the chosen kind are used. A record the base lacks is added; one it has gets
  // its bytes overwritten and must be the same size. Base records of other kinds are kept.
  for (const KESTRO_SOF_DATA* combined_data : *combined_sof_data) {
    if (combined_data == NULL || combined_data->data_name != data_name) continue;
    KESTRO_CHECK_MSG(combined_data->cnt_name == CORE_CNT, "%s", "combined_data->cnt_name == \"core\"");
    // The lookup is by full record name together with the kind, so a record at the same sector but
    // of another kind does not match.
    KESTRO_SOF_DATA* data = reader->get_data(combined_data->name, data_name);
    if (data == NULL) {
      reader->add_data(combined_data->cnt_name, combined_data->data_name, combined_data->name, combined_data->tile_type,
                       combined_data->x, combined_data->y, combined_data->col, combined_data->row, combined_data->size,
                       combined_data->data);
      continue;
    }
    KESTRO_CHECK_MSG(data->cnt_name == CORE_CNT, "%s", "data->cnt_name == \"core\"");
    KESTRO_CHECK(data->data_name == data_name);
    KESTRO_CHECK(combined_data->size == data->size);
    std::memcpy(data->data, combined_data->data, data->size);
  }
  info->reader = reader.take();
}

// Example: "FULLCHIP_CRAM_DR1_SET:cram:hipi" builds a full-chip DR1 set for "cram" and another for
// "hipi"; the bare name builds only "cram".
void KESTRO_SOF_MANAGER::evaluate_dr_masks(KESTRO_SOF_INFO* info) {
  std::string set_name = info->value;
  std::vector<std::string> data_names;
  if (set_name == DR0_SET || set_name == DR1_SET) {
    data_names = {"cram"};
  } else {
    data_names = split_at_colons(info->value);
    KESTRO_CHECK(data_names.size() >= 2);
    KESTRO_CHECK(data_names.front() == "FULLCHIP_CRAM_DR0_SET" || data_names.front() == "FULLCHIP_CRAM_DR1_SET");
    set_name = data_names.front();
    data_names.erase(data_names.begin());
  }
  // Any value other than the DR0 set name gives a DR1 mask.
  const bool dr0_set = set_name == DR0_SET;

  const std::string family_pcf = KESTRO_COMMON_DEV::get_pcf_family_pcf(m_device_pcf, true);
  KESTRO_DATABASE database(family_pcf, m_device_pcf, "sector");

  KESTRO_OWNED_OBJECT<KESTRO_SOF_READER> reader = kestro_own_new(new KESTRO_SOF_READER());
  KESTRO_SOF_DEVICE_INFO* device_info = reader->get_device_info();
  device_info->metadata_info.device_name = DR_MASK_DEVICE_NAME;
  device_info->basic_info.device_pcf = m_device_pcf;
  device_info->basic_info.family_pcf = family_pcf;

  std::vector<uint32_t> map;
  uint32_t xcount = 0;
  uint32_t ycount = 0;
  // The grid decides which positions get a record: every position except the NO_SECTOR ones.
  get_sector_cnoc_map(map, xcount, ycount);

  for (const std::string& data_name : data_names) {
    for (uint32_t y = 0; y < ycount; ++y) {
      for (uint32_t x = 0; x < xcount; ++x) {
        const uint32_t type = map.at(y * xcount + x);
        if (type == NO_SECTOR) continue;
        const std::string type_name = database.get_sector_type_name("", type);
        const int32_t sx = static_cast<int32_t>(x);
        const int32_t sy = static_cast<int32_t>(y);
        // A type already built shares its pattern.
        if (const KESTRO_SOF_DATA* same = find_by_tile_type(reader.get(), type_name)) {
          // The new record reuses the found record's bytes and shape, only renamed for this kind
          // and position.
          reader->add_data(same->cnt_name, data_name,
                           KESTRO_DATABASE::make_sof_data_name(same->cnt_name, data_name, sx, sy), same->tile_type, x,
                           y, same->col, same->row, same->size, same->data);
          continue;
        }
        uint32_t frame_count = 0;
        uint32_t frame_bit = 0;
        uint32_t dr0 = 0;
        uint32_t dr1 = 0;
        const KESTRO_OWNED_ARRAY<uint32_t> frame_map(
            get_dr_frame_maps(family_pcf, type_name, frame_count, frame_bit, dr0, dr1));
        // The record's size field is 32 bits wide.
        const uint64_t size = uint64_t{frame_bit} * frame_count / 8;
        KESTRO_CHECK_MSG(size <= 0xFFFFFFFFu, "Sector type %s: %u frames of %u bits do not fit one data record",
                         type_name.c_str(), frame_count, frame_bit);
        KESTRO_BYTE buffer(static_cast<uint32_t>(size), 0, true);
        fill_dr_mask(buffer, frame_map.get(), frame_count, frame_bit, dr0, dr0_set);
        // col is frame_bit and row is frame_count, which matches find_data_frame_ranges reading
        // col / 8 bytes per frame for CRAM.
        reader->add_data(CORE_CNT, data_name, KESTRO_DATABASE::make_sof_data_name(CORE_CNT, data_name, sx, sy),
                         type_name, x, y, frame_bit, frame_count, buffer.size, buffer.data);
      }
    }
  }
  // The entry gets its image only after every position is built; a refusal part way frees the
  // partial reader.
  info->reader = reader.take();
}
