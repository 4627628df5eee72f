// Block data of a sector array: the array of one INFO sector with its own
// generator settings, the input data of its block (fixed pattern, random
// words, user data file or design image) and the progress lines of the run.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kestro_bitstream_format.h"
#include "kestro_common.h"
#include "kestro_database.h"
#include "kestro_family_var1.h"
#include "kestro_info.h"
#include "kestro_sof_reader.h"
#include "zav_common.h"
#include "zav_common_xml_export.h"
#include "zav_voren.h"

namespace {

// ERAM frame data is counted in frames of this many bits.
constexpr uint64_t ERAM_FRAME_BITS = 20480;
// Swizzle parameters of the sector database for CRAM and CRAM_HIPI data.
constexpr DWORD CRAM_SWIZZLE_PARAMETER = 37;
constexpr DWORD CRAM_HIPI_SWIZZLE_PARAMETER = 65;
// A design-image record may fall short of the DWORD-aligned buffer by at
// most this many bytes (the last DWORD partly filled).
constexpr uint64_t MAX_RECORD_SHORTFALL = 3;

// Debug lines of the data sources: stand-alone runs at debug level 2 only.
bool debug_lines_on() { return KESTRO_SETTING_MGR::is_standalone_exe() && KESTRO_SETTING_MGR::is_debug_enable(2); }

// Information lines of the register kinds sit one level deeper at debug
// level 2.
uint32_t register_line_indent(uint32_t steps) {
  return KESTRO_SETTING_MGR::get_info_offset() + steps + (KESTRO_SETTING_MGR::is_debug_enable(2) ? 1 : 0);
}

// Register kinds take their data whole, not as frames.
bool is_register_data_name(const std::string& name) {
  return name == "HIP_KLMM" || name == "EHIP_KLMM" || name == "KLMM2" || name == "AIBAUX_REFCLK" || name == "REGSCAN";
}

bool is_generated_pattern(ZAV_COMMON_XML_ENUM pattern) {
  return pattern == ZAV_COMMON_XML_ENUM_DAT || pattern == ZAV_COMMON_XML_ENUM_FIX ||
         pattern == ZAV_COMMON_XML_ENUM_RANDOM;
}

// 2-D compression bits of an array for its data kind and the settings value;
// a SEMI form counts here.
DWORD two_d_compression_bits(const std::string& data_name, ZAV_COMMON_XML_ENUM value) {
  DWORD mode = 0;
  return KESTRO_FAMILY_VAR1::is_2d_compression_target(true, data_name, value, true, &mode) ? mode : 0;
}

// A block takes its bit size as a 32-bit count.
void check_bit_size(uint64_t bit_size) {
  KESTRO_CHECK_MSG(bit_size <= 0xFFFFFFFFull, "Block data of %llu bits does not fit 32 bits",
                   static_cast<unsigned long long>(bit_size));
}

// A zero-filled tracked buffer of `byte_size` bytes; sizes come from the
// generator's geometry and must fit the 32-bit counts of a block.
BYTE* new_data_buffer(uint64_t byte_size) {
  KESTRO_CHECK_MSG(byte_size > 0, "%s", "Block data of 0 bytes: the block has no geometry");
  KESTRO_CHECK_MSG(byte_size <= 0xFFFFFFFFull, "Block data of %llu bytes does not fit 32 bits",
                   static_cast<unsigned long long>(byte_size));
  BYTE* buffer = new BYTE[byte_size]();
  KESTRO_TRACK_ARRAY(buffer);
  return buffer;
}

// A tracked buffer for the frame data of a block. A design image fills all
// but at most its record's shortfall of the last word, so only that word
// starts as zeros; a pattern or user file starts from an all-zero buffer.
BYTE* new_frame_buffer(uint64_t byte_size, ZAV_COMMON_XML_ENUM pattern) {
  if (is_generated_pattern(pattern) || byte_size < 4) return new_data_buffer(byte_size);
  KESTRO_CHECK_MSG(byte_size <= 0xFFFFFFFFull, "Block data of %llu bytes does not fit 32 bits",
                   static_cast<unsigned long long>(byte_size));
  BYTE* buffer = new BYTE[byte_size];
  KESTRO_TRACK_ARRAY(buffer);
  std::memset(buffer + byte_size - 4, 0, 4);
  return buffer;
}

std::string trim_white_space(const std::string& text) {
  const char* white = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(white);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(white) - first + 1);
}

// A number text of a REGSCAN header or INFO attribute.
DWORD read_dword_text(const std::string& text, const char* what) {
  bool valid = false;
  DWORD value = ZAV_COMMON::convert_string_to_dword(text, false, &valid, nullptr, false);
  KESTRO_CHECK_MSG(valid, "Invalid REGSCAN %s \"%s\"", what, text.c_str());
  return value;
}

// The input data of one block and what its source said of the REGSCAN
// layout.
struct BLOCK_INPUT {
  BYTE* data = nullptr;
  BYTE* second_data = nullptr;
  uint64_t bit_size = 0;
  std::string frame_size_text;
  std::string delay_text;
};

// A register kind's data, whole, in DWORDs; the buffer joins `tracked_arrays`.
void read_register_input(KESTRO_FAMILY_VAR1& assembler, VOREN_IARRAY* array, ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info,
                         const std::string& data_label, bool from_image_ok, std::vector<BYTE*>& tracked_arrays,
                         BLOCK_INPUT& input) {
  auto& info_attribute = info->attribute;
  input.data = assembler.get_sof_register_data(array, info_attribute.data_source, info_attribute.xy_address, data_label,
                                               info_attribute.sof_label, info_attribute.data_size, from_image_ok,
                                               &input.frame_size_text, &input.delay_text);
  if (input.data != NULL) tracked_arrays.push_back(input.data);
  if (KESTRO_SETTING_MGR::is_standalone_exe()) {
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, register_line_indent(3), "Data size: %d DWORD",
                              info_attribute.data_size);
  }
  KESTRO_CHECK_MSG(input.data != NULL && info_attribute.data_size > 0, "%s",
                   "user_data != NULL && info_attribute.data_size > 0");
  input.bit_size = static_cast<uint64_t>(info_attribute.data_size) * 32;
  check_bit_size(input.bit_size);
}

// The labels and geometry of a frame kind's block.
struct FRAME_REQUEST {
  VOREN_IBLOCK* top_param_block;
  DWORD max_x;
  const std::string& data_name;
  const std::string& data_label;
  const std::string& data_second_label;
  bool full_frames;
};

// A frame kind's data (and a CRAM block's second image) as rows x (columns +
// pad) bits; the buffers join `tracked_arrays`. frame_count receives the
// frames of the data.
void read_frame_input(KESTRO_FAMILY_VAR1& assembler, VOREN_IARRAY* array, ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info,
                      const FRAME_REQUEST& request, std::vector<BYTE*>& tracked_arrays, DWORD& frame_count,
                      BLOCK_INPUT& input) {
  auto& info_attribute = info->attribute;
  const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address = info_attribute.xy_address;
  DWORD rows = 0;
  DWORD columns = 0;
  DWORD pad = 0;
  assembler.get_block_parameter(array, request.top_param_block, address, request.max_x, rows, columns, pad);
  frame_count = rows;
  assembler.print_data_progress("Create", address.x, address.y, rows, columns, pad);
  // In 64 bits: a large geometry must not wrap into a short buffer.
  input.bit_size = (static_cast<uint64_t>(pad) + columns) * rows;
  check_bit_size(input.bit_size);
  const uint64_t byte_size = (input.bit_size + 31) / 32 * 4;
  input.data = new_frame_buffer(byte_size, info_attribute.data_source.data_pattern);
  tracked_arrays.push_back(input.data);
  assembler.get_frame_data(info_attribute.data_source, &input.data, static_cast<DWORD>(byte_size), rows, columns, pad,
                           address, request.data_label, info_attribute.sof_label);
  if (request.data_name == "ERAM") {
    frame_count = static_cast<DWORD>(static_cast<uint64_t>(rows) * columns / ERAM_FRAME_BITS);
  }
  // Whole CRAM frames from a design image may carry a second image.
  if (request.full_frames && request.data_name == "CRAM" &&
      (!request.data_second_label.empty() || !info_attribute.second_sof_label.empty()) &&
      !is_generated_pattern(info_attribute.data_source.data_pattern)) {
    assembler.print_data_progress("Create secondary", address.x, address.y, rows, columns, pad);
    input.second_data = new_frame_buffer(byte_size, info_attribute.data_source.data_pattern);
    tracked_arrays.push_back(input.second_data);
    assembler.get_frame_data(info_attribute.data_source, &input.second_data, static_cast<DWORD>(byte_size), rows,
                             columns, pad, address, request.data_second_label, info_attribute.second_sof_label);
  }
}

// A REGSCAN block's frame sizes and delay: the INFO's own texts win over the
// user file's. The size list goes to `sof_buffers`, which keeps it for the
// run.
void apply_regscan_layout(VOREN_IBLOCK* block, const ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info, BLOCK_INPUT& input,
                          std::vector<BYTE*>& sof_buffers) {
  const auto& info_attribute = info->attribute;
  if (!info_attribute.frame_size.empty()) input.frame_size_text = info_attribute.frame_size;
  if (!info_attribute.delay.empty()) input.delay_text = info_attribute.delay;
  if (!input.frame_size_text.empty()) {
    std::vector<std::string> items =
        ZAV_COMMON::split_string(input.frame_size_text, ",", true, true, 0xFFFFFFFF, {}, "", true);
    std::vector<DWORD> sizes;
    // In 64 bits: frame sizes from a text must not wrap into a matching sum.
    uint64_t total_size = 0;
    for (const std::string& item : items) {
      sizes.push_back(read_dword_text(item, "frame size"));
      total_size += sizes.back();
    }
    KESTRO_CHECK_MSG(!sizes.empty() && input.bit_size == total_size * 32, "%s",
                     "user_data_bit_size == (total_size * 32)");
    BYTE* list = new_data_buffer(static_cast<uint64_t>(sizes.size()) * sizeof(DWORD));
    sof_buffers.push_back(list);
    memcpy(list, sizes.data(), sizes.size() * sizeof(DWORD));
    block->set_frame_sizes(reinterpret_cast<const DWORD*>(list), static_cast<DWORD>(sizes.size()));
  }
  if (!input.delay_text.empty()) {
    block->set_delay(read_dword_text(trim_white_space(input.delay_text), "delay"));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The array and its settings

VOREN_IARRAY* KESTRO_FAMILY_VAR1::apply_block_settings(ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* setting,
                                                       const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address) {
  KESTRO_CHECK_MSG(m_sdm_feature == ZAV_COMMON_XML_ENUM_LITE || m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL, "%s",
                   "m_sdm_feature == ZAV_COMMON_XML_ENUM_LITE || m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL");
  KESTRO_CHECK_MSG(m_generator != NULL && setting != NULL, "%s", "m_generator != NULL && setting != NULL");
  VOREN_IARRAY* array = m_generator->create_array(m_cnt_name + "_ARRAY", address.x, address.y);
  KESTRO_CHECK_MSG(array != NULL, "%s", "block != NULL");
  VOREN_IGENERATOR* array_generator = array->get_generator();
  KESTRO_CHECK(array_generator != NULL);
  VOREN_MGR_PARAM* param = array_generator->get_mgr_param();
  const VOREN_MGR_PARAM* run_param = m_generator->get_mgr_param();
  KESTRO_CHECK(param != NULL && run_param != NULL);

  const auto& attribute = setting->attribute;
  const bool compression = attribute.compression;
  param->tk_sdm_format = attribute.bitstream_format == ZAV_COMMON_XML_ENUM_SDM ? 1 : 0;
  param->tk_s4_mode = static_cast<BYTE>(KESTRO_COMMON::convert_string_to_linear_index(
      true, __FILE__, __LINE__, ZAV_COMMON_XML::get_enum_name(attribute.enable_s4),
      {"OFF", "ON", "FULL", "FRAGMENTED"}));
  param->tk_dummy_s4 = (attribute.enable_s4 != ZAV_COMMON_XML_ENUM_OFF && attribute.dummy_s4) ? 1 : 0;
  if (compression)
    param->tk_2d_compression |= two_d_compression_bits(m_uppercase_data_name, attribute.two_d_compression);
  param->tk_gzip_store = (compression && attribute.gzip_store_mode) ? 1 : 0;
  bool gzip_morvex = param->tk_gzip_morvex != 0;
  resolve_gzip_morvex_mode(gzip_morvex, compression, static_cast<uint8_t>(attribute.gzip_morvex_mode));
  param->tk_gzip_morvex = gzip_morvex ? 1 : 0;
  param->tk_cnoc_test_mode = run_param->tk_cnoc_test_mode;
  param->pr_mode = run_param->pr_mode;
  param->family_format = run_param->family_format;
  param->tk_one_cnoc = attribute.one_cnoc_mode ? 1 : 0;
  param->tk_asic = (m_tracker != nullptr && m_tracker->bitstream_type_name == "ASIC") ? 1 : 0;
  param->tk_sdm_full = m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL ? 1 : 0;
  param->tk_cram_high_voltage = attribute.cram_high_voltage ? 1 : 0;
  return array;
}

// ---------------------------------------------------------------------------
// Block data

VOREN_IARRAY* KESTRO_FAMILY_VAR1::create_block_data(VOREN_IBLOCK* top_param_block,
                                                    ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* setting,
                                                    ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info,
                                                    const std::string& data_label, const std::string& data_second_label,
                                                    DWORD& frame_count, bool from_image_ok, bool full_frames) {
  KESTRO_CHECK_MSG(top_param_block != NULL && setting != NULL, "%s", "top_param_block != NULL && setting != NULL");
  KESTRO_CHECK(info != NULL);
  KESTRO_CHECK_MSG(data_second_label.empty() || m_uppercase_data_name == "CRAM", "%s",
                   "data_second_sof_label.empty() || m_uppercase_data_name == \"CRAM\"");
  const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address = info->attribute.xy_address;
  VOREN_IARRAY* array = apply_block_settings(setting, address);
  KESTRO_CHECK_MSG(array != NULL, "%s", "block != NULL");

  BLOCK_INPUT input;
  if (is_register_data_name(m_uppercase_data_name)) {
    if (KESTRO_SETTING_MGR::is_standalone_exe()) {
      ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, register_line_indent(2),
                                "Create %s data for %s_%s_%s, x=%d, y=%d%s", m_uppercase_data_name.c_str(),
                                m_family_short_name.c_str(), m_lowercase_data_name.c_str(), m_sector_type_name.c_str(),
                                address.x, address.y, m_data_message_suffix.c_str());
    }
    read_register_input(*this, array, info, data_label, from_image_ok, m_tracked_arrays, input);
  } else {
    KESTRO_CHECK(m_database != NULL && m_database->get_cnt_sector_info() != NULL);
    const FRAME_REQUEST request{top_param_block,       m_database->get_cnt_sector_info()->max_x,
                                m_uppercase_data_name, data_label,
                                data_second_label,     full_frames};
    read_frame_input(*this, array, info, request, m_tracked_arrays, frame_count, input);
  }

  VOREN_IBLOCK* block = array->get_generator()->get_block(m_uppercase_data_name, 0);
  KESTRO_CHECK_MSG(block != NULL, "%s block is not supported by VOREN yet", m_uppercase_data_name.c_str());
  const DWORD data_type = convert_data_name_to_type(m_uppercase_data_name);
  block->set_data(data_type, input.data, static_cast<DWORD>(input.bit_size), input.second_data);
  if (m_argument->thread_count > 1) {
    m_voren_thread_mgr.add_block(stl_sprintf("%s_%s", m_cnt_name.c_str(), m_sector_type_name.c_str()), block);
  }
  if (m_uppercase_data_name == "REGSCAN") apply_regscan_layout(block, info, input, m_sof_buffers);

  M_KESTRO_GOLDEN_DUMP_LIST().push_back({this, array, m_uppercase_data_name, data_type});
  return array;
}

// ---------------------------------------------------------------------------
// Frame data

void KESTRO_FAMILY_VAR1::get_frame_data(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA_SOURCE pattern, BYTE** data,
                                        DWORD byte_size, DWORD rows, DWORD columns, DWORD pad,
                                        const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address,
                                        const std::string& data_label, const std::string& info_label) {
  KESTRO_CHECK_MSG(data != NULL && (*data) != NULL, "%s", "data != NULL && (* data) != NULL");
  const uint64_t bits = static_cast<uint64_t>(rows) * (static_cast<uint64_t>(columns) + pad);
  const uint64_t count = (bits + 31) / 32;
  KESTRO_CHECK_MSG(count * 4 <= byte_size, "Frame data of %llu bits does not fit a buffer of %u bytes",
                   static_cast<unsigned long long>(bits), byte_size);
  BYTE* buffer = *data;

  switch (pattern.data_pattern) {
    case ZAV_COMMON_XML_ENUM_FIX:
      if (debug_lines_on()) {
        KESTRO_INFO::trace(4, "Fix data ...");
      }
      for (uint64_t i = 0; i < count; ++i) {
        put_dword(buffer + i * 4, pattern.value);
        pattern.value += pattern.incr;
      }
      return;
    case ZAV_COMMON_XML_ENUM_RANDOM:
      if (debug_lines_on()) {
        KESTRO_INFO::trace(4, "Random data ...");
      }
      for (uint64_t i = 0; i < count; ++i) put_dword(buffer + i * 4, ZAV_COMMON::get_random_dword());
      return;
    case ZAV_COMMON_XML_ENUM_DAT: {
      DWORD file_bits = 0;
      BYTE* temp = read_user_data_file(address, file_bits, nullptr, nullptr);
      KESTRO_CHECK_MSG(temp != NULL, "%s", "temp != NULL");
      const uint64_t copy_size = std::min((static_cast<uint64_t>(file_bits) + 7) / 8, (bits + 7) / 8);
      memcpy(buffer, temp, copy_size);
      KESTRO_RELEASE_ARRAY(temp);
      return;
    }
    default:
      break;
  }

  // No pattern: the sector's record of the design image of the labels.
  const std::string sof_data_name = KESTRO_DATABASE::convert_cnt_data_name_to_sof_data_name(
      m_argument->family_pcf, m_cnt_name, m_lowercase_data_name, &address);
  KESTRO_SOF_READER* sof = get_sof_reader(data_label, info_label, false, false);
  KESTRO_CHECK_MSG(sof != NULL, "%s", "sof != NULL");
  if (debug_lines_on()) {
    KESTRO_INFO::trace(3, "Get data from SOF: " + sof_data_name);
  }
  const KESTRO_SOF_DATA* sof_data = sof->get_data(sof_data_name, "");
  // A sector the image lacks, or a record of another shape than the
  // device's sector, is the image's fault.
  refuse_bad_input(sof->get_sof_input(), [&] {
    KESTRO_CHECK_MSG(sof_data != NULL,
                     "Could not locate %s data from %s SSM X%dY%d (CNOC X%dY%d) - expect %s exist in SOF",
                     m_uppercase_data_name.c_str(), m_cnt_name.c_str(), address.x, address.y, address.cnoc_x,
                     address.cnoc_y, sof_data_name.c_str());
    KESTRO_CHECK_MSG(sof_data->x == address.x, "SOF x index and HOLV x index mismatch: %d vs %d", sof_data->x,
                     address.x);
    KESTRO_CHECK_MSG(sof_data->y == address.y, "SOF y index and HOLV y index mismatch: %d vs %d", sof_data->y,
                     address.y);
    KESTRO_CHECK_MSG(static_cast<uint64_t>(sof_data->col) == static_cast<uint64_t>(columns) + pad,
                     "SOF col data and HOLV col data mismatch: %d vs (%d + %d)", sof_data->col, columns, pad);
    KESTRO_CHECK_MSG(sof_data->row == rows, "SOF row data and HOLV row data mismatch: %d vs %d", sof_data->row, rows);
    const uint64_t data_dword_aligned_size = byte_size;
    KESTRO_CHECK_MSG(
        data_dword_aligned_size >= sof_data->size && (data_dword_aligned_size - sof_data->size) <= MAX_RECORD_SHORTFALL,
        "%s", "data_dword_aligned_size >= sof_data->size && (data_dword_aligned_size - sof_data->size) <= 3");
    KESTRO_CHECK(sof_data->size == 0 || sof_data->data != NULL);
  });
  const bool swizzled = m_swizzle_sof == ZAV_COMMON_XML_ENUM_BA_ON &&
                        (m_uppercase_data_name == "CRAM" || m_uppercase_data_name == "CRAM_HIPI");
  // A record that fills the buffer exactly and needs no swizzle is lent to
  // the generator in place (it only reads its input, and the reader keeps the
  // record for the whole run): the buffer made for it goes back unused.
  if (!swizzled && sof_data->size == byte_size && !m_tracked_arrays.empty() && m_tracked_arrays.back() == buffer) {
    m_tracked_arrays.pop_back();
    KESTRO_RELEASE_ARRAY(buffer);
    *data = sof_data->data;
    return;
  }
  if (sof_data->size > 0) memcpy(buffer, sof_data->data, sof_data->size);
  if (swizzled) {
    const DWORD parameter = m_uppercase_data_name == "CRAM" ? CRAM_SWIZZLE_PARAMETER : CRAM_HIPI_SWIZZLE_PARAMETER;
    KESTRO_CHECK_MSG(static_cast<uint64_t>(sof_data->size) * 8 <= 0xFFFFFFFFull,
                     "Design-image record of %u bytes is too large to swizzle", sof_data->size);
    KESTRO_BITSTREAM_FORMAT::apply_swizzle_data(data, sof_data->size * 8, true, parameter, m_sector_type_name,
                                                m_argument->family_pcf, m_argument->device_pcf);
  }
}

// ---------------------------------------------------------------------------
// Progress

void KESTRO_FAMILY_VAR1::print_data_progress(const std::string& verb, DWORD x, DWORD y, DWORD row, DWORD col,
                                             DWORD pad) {
  if (!KESTRO_SETTING_MGR::is_standalone_exe()) return;
  const uint32_t indent = KESTRO_SETTING_MGR::get_info_offset() + 1 + (KESTRO_SETTING_MGR::is_debug_enable(1) ? 1 : 0);
  ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, indent,
                            "%s %s data for %s_%s_%s, x=%d, y=%d, row=%d, col=%d, pad=%d%s", verb.c_str(),
                            m_uppercase_data_name.c_str(), m_family_short_name.c_str(), m_lowercase_data_name.c_str(),
                            m_sector_type_name.c_str(), x, y, row, col, pad, m_data_message_suffix.c_str());
}
