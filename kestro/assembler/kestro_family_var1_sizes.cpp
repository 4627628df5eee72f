// The size of a generator block's input: its geometry from the generator's
// parameter blocks, where a tile's memory-mapped data lies inside a design
// image record, the register data of a sector, and the user data files that
// can stand in for design-image data.
#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_common_dev.h"
#include "kestro_database.h"
#include "kestro_family_var1.h"
#include "kestro_info.h"
#include "kestro_sof_reader.h"
#include "rux_fio.h"
#include "rux_mem.h"
#include "zav_common.h"
#include "zav_voren.h"

namespace {

constexpr uint64_t DWORD_LIMIT = 0xFFFFFFFFull;

// The kinds whose data is a tile's memory-mapped register image.
bool is_klmm_related_data_name(const std::string& name) {
  return ZAV_COMMON::compare_strings(name, {"HIP_KLMM", "EHIP_KLMM", "KLMM2", "AIBAUX_REFCLK"}, true);
}

// The block of the current data kind in the array's own generator.
VOREN_IBLOCK* get_array_block(VOREN_IARRAY* array, const std::string& data_name) {
  VOREN_IGENERATOR* generator = array->get_generator();
  KESTRO_CHECK(generator != NULL);
  return generator->get_block(data_name, 0);
}

// Adds `count` sizes of a parameter to `bits` and their padding to whole bytes
// to `pad`, all in 64 bits; `value(i)` reads size i.
template <class VALUE>
void sum_sizes(DWORD count, VALUE value, uint64_t& bits, uint64_t& pad) {
  for (DWORD i = 0; i < count; ++i) {
    const DWORD size = value(i);
    bits += size;
    if (size % 8 != 0) pad += 8 - (size % 8);
  }
}

// The position of a sector in a parameter row indexed max_x * y + x; one
// beyond 32 bits would read another sector's value.
DWORD sector_row(DWORD max_x, const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address) {
  const uint64_t row = static_cast<uint64_t>(max_x) * address.y + address.x;
  KESTRO_CHECK_MSG(row <= DWORD_LIMIT, "Sector x=%u, y=%u with %u columns is outside the parameter rows", address.x,
                   address.y, max_x);
  return static_cast<DWORD>(row);
}

}  // namespace

// Frames (rows), bits per frame (columns) and pad bits of the array's block
// of the current data kind; max_x is the layout's column count.
void KESTRO_FAMILY_VAR1::get_block_parameter(VOREN_IARRAY* array, VOREN_IBLOCK* top_param_block,
                                             const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address, DWORD max_x,
                                             DWORD& rows, DWORD& columns, DWORD& pad) {
  KESTRO_CHECK_MSG(array != NULL && top_param_block != NULL, "%s", "block != NULL && top_param_block != NULL");
  VOREN_IBLOCK* iblock = get_array_block(array, m_uppercase_data_name);
  KESTRO_CHECK(iblock != NULL);
  uint64_t frames = 0;
  uint64_t bits = 0;
  uint64_t pad_bits = 0;
  const std::string& name = m_uppercase_data_name;
  if (name == "CRAM" || name == "CRAM_HIPI") {
    frames = iblock->get_arg_value("CRAM_FRAME_COUNT", 0);
    bits = iblock->get_arg_value("CRAM_BIT_COUNT", 0);
  } else if (name == "ERAM") {
    frames = iblock->get_arg_value("ERAM_ROW_COUNT", 0);
    bits = iblock->get_arg_value("ERAM_COL_COUNT", 0);
  } else if (name == "BBUS") {
    const DWORD count = iblock->get_arg_value("BBUS_BIT_COUNT", 0);
    const DWORD row = sector_row(max_x, address);
    sum_sizes(
        count, [&](DWORD i) { return top_param_block->get_arg_value2("BBUS_CHAIN_SIZES", row, i); }, bits, pad_bits);
    frames = 1;
  } else if (ZAV_COMMON::compare_strings(
                 name, {"IO_CSR", "AIB_CSR", "PALMO_CSR", "UIB_CSR", "UIB_BBUS", "DIB_BBUS", "ESRAM_BBUS"}, true)) {
    DWORD count = iblock->get_arg_count("CSR_OFFSETS");
    // A sector whose I/O manager is not an auxiliary master has no last offset.
    if (top_param_block->get_arg_count("IOSSM_AUX_MASTER") > 0 && count > 0 &&
        top_param_block->get_arg_value("IOSSM_AUX_MASTER", sector_row(max_x, address)) == 0)
      --count;
    sum_sizes(
        count, [&](DWORD i) { return iblock->get_arg_value("CSR_OFFSETS", i); }, bits, pad_bits);
    frames = 1;
  } else {
    KESTRO_ERROR("Unsupported data type %s", name.c_str());
  }
  // The buffer of a block is sized from these; a sum beyond 32 bits would give
  // a short buffer.
  KESTRO_CHECK_MSG(bits + pad_bits <= DWORD_LIMIT,
                   "%s block of %" PRIu64 " bits and %" PRIu64 " pad bits does not fit a 32-bit size", name.c_str(),
                   bits, pad_bits);
  rows = static_cast<DWORD>(frames);
  columns = static_cast<DWORD>(bits);
  pad = static_cast<DWORD>(pad_bits);
}

void KESTRO_FAMILY_VAR1::get_klmm_data_offset_and_size(VOREN_IARRAY* array,
                                                       const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address,
                                                       DWORD data_size, DWORD& offset, DWORD& size) {
  KESTRO_CHECK(array != NULL && m_die_info != NULL);
  KESTRO_CHECK_MSG(address.x < m_die_info->MAX_PALMO_X && address.y < m_die_info->MAX_PALMO_Y,
                   "Tile x=%u, y=%u is outside the %ux%u tile grid", address.x, address.y, m_die_info->MAX_PALMO_X,
                   m_die_info->MAX_PALMO_Y);
  const DWORD type = m_die_info->palmo_die[address.x][address.y].voren_type;
  if (type == 5) {
    KESTRO_CHECK_MSG(m_uppercase_data_name == "KLMM2", "%s", "m_uppercase_data_name == \"KLMM2\"");
  } else if (type == 1 || type == 2) {
    KESTRO_CHECK_MSG(m_uppercase_data_name == "HIP_KLMM", "%s", "m_uppercase_data_name == \"HIP_KLMM\"");
  } else if (type != 3 && type != 4) {
    KESTRO_ERROR("%s",
                 "m_die_info->palmo_die[xy_address.x][xy_address.y].voren_type == 1 || "
                 "m_die_info->palmo_die[xy_address.x][xy_address.y].voren_type == 2");
  }
  if (type != 3 && type != 4) {
    offset = 0;
    size = data_size;
    return;
  }
  if (type == 3) {
    KESTRO_CHECK_MSG(ZAV_COMMON::compare_strings(m_uppercase_data_name, {"HIP_KLMM", "EHIP_KLMM"}, true), "%s",
                     "ZAV_COMMON::compare_strings(m_uppercase_data_name, { \"HIP_KLMM\", \"EHIP_KLMM\" })");
  } else {
    KESTRO_CHECK_MSG(ZAV_COMMON::compare_strings(m_uppercase_data_name, {"KLMM2", "AIBAUX_REFCLK"}, true), "%s",
                     "ZAV_COMMON::compare_strings(m_uppercase_data_name, { \"KLMM2\", \"AIBAUX_REFCLK\" })");
  }
  VOREN_IBLOCK* iblock = get_array_block(array, m_uppercase_data_name);
  KESTRO_CHECK_MSG(iblock != NULL, "Fail to get iblock of %s when determine get_klmm_data_offset_and_size()",
                   m_uppercase_data_name.c_str());
  KESTRO_CHECK_MSG(iblock->get_arg_width("SOF_OFFSETS") >= 3 && iblock->get_arg_size("SOF_OFFSETS") >= 3, "%s",
                   "iblock->get_arg_width(\"SOF_OFFSETS\") >= 3 && iblock->get_arg_size(\"SOF_OFFSETS\") >= 3");
  // Word indices: the tile's first and last word and the record's base.
  const DWORD start = iblock->get_arg_value2("SOF_OFFSETS", 0, 0);
  const DWORD end = iblock->get_arg_value2("SOF_OFFSETS", 0, 1);
  const DWORD base = iblock->get_arg_value2("SOF_OFFSETS", 0, 2);
  const std::string prefix = stl_sprintf(
      "Invalid SOF_OFFSETS for data %s in AIB PALMO X%uY%u (type 3) => Start %u, End %u, Offset %u (DWORD)\n    ",
      m_uppercase_data_name.c_str(), address.x, address.y, start, end, base);
  KESTRO_CHECK_MSG(end >= start, "%s[End must be equal or great than start]", prefix.c_str());
  const uint64_t byte_size = (static_cast<uint64_t>(end) - start + 1) * 4;
  const uint64_t byte_offset = (static_cast<uint64_t>(start) + base) * 4;
  KESTRO_CHECK_MSG(byte_offset < data_size, "%s[Start address %" PRIu64 " must be less than data size %u (BYTE)]",
                   prefix.c_str(), byte_offset, data_size);
  KESTRO_CHECK_MSG(byte_offset + byte_size <= data_size,
                   "%s[End address %" PRIu64 " must be less than data size %u (BYTE)", prefix.c_str(),
                   byte_offset + byte_size - 1, data_size);
  offset = static_cast<DWORD>(byte_offset);
  size = static_cast<DWORD>(byte_size);
}

// The register data of the current data kind (memory-mapped kinds and
// REGSCAN) from the pattern, a user data file or the design image; a tracked
// array the caller releases. data_size: DWORDs, in (FIX, RANDOM) and out.
// The texts (both or neither) receive a user file's frame-size and delay.
BYTE* KESTRO_FAMILY_VAR1::get_sof_register_data(VOREN_IARRAY* array,
                                                const ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA_SOURCE& pattern,
                                                const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address,
                                                const std::string& data_label, const std::string& info_label,
                                                DWORD& data_size, bool from_image_ok, std::string* frame_size_text,
                                                std::string* delay_text) {
  KESTRO_CHECK_MSG(is_klmm_related_data_name(m_uppercase_data_name) || m_uppercase_data_name == "REGSCAN", "%s",
                   "is_klmm_related_data_name(m_uppercase_data_name) || m_uppercase_data_name == \"REGSCAN\"");
  std::unique_ptr<BYTE[]> data;
  if (pattern.data_pattern == ZAV_COMMON_XML_ENUM_FIX || pattern.data_pattern == ZAV_COMMON_XML_ENUM_RANDOM) {
    const DWORD auto_gen_data_size = data_size;
    KESTRO_CHECK(auto_gen_data_size > 0);
    // The block takes a 32-bit bit count.
    KESTRO_CHECK_MSG(static_cast<uint64_t>(auto_gen_data_size) * 32 <= DWORD_LIMIT,
                     "data_size %u DWORD is more than a 32-bit bit count can hold", auto_gen_data_size);
    const DWORD byte_size = auto_gen_data_size * 4;
    data.reset(new BYTE[byte_size]());
    BYTE* buffer = data.get();
    get_frame_data(pattern, &buffer, byte_size, 1, auto_gen_data_size * 32, 0, address, data_label, info_label);
  } else if (pattern.data_pattern == ZAV_COMMON_XML_ENUM_DAT) {
    // Only a register scan takes the frame sizes and delay of its file.
    const bool regscan = m_uppercase_data_name == "REGSCAN";
    DWORD bit_count = 0;
    BYTE* temp = read_user_data_file(address, bit_count, regscan ? frame_size_text : NULL, regscan ? delay_text : NULL);
    KESTRO_CHECK_MSG(temp != NULL && bit_count > 0, "%s", "temp != NULL && bit_count > 0");
    const uint64_t dwords = (static_cast<uint64_t>(bit_count) + 31) / 32;
    data.reset(new BYTE[dwords * 4]());
    std::memcpy(data.get(), temp, (static_cast<uint64_t>(bit_count) + 7) / 8);
    KESTRO_RELEASE_ARRAY(temp);
    data_size = static_cast<DWORD>(dwords);
  } else {
    if (m_uppercase_data_name == "REGSCAN")
      KESTRO_CHECK_MSG(from_image_ok, "%s",
                       "REGSCAN info does not exist in SOF file, you need to use FIX, RANDOM or DAT data pattern for "
                       "now");
    const std::string sof_data_name = KESTRO_DATABASE::convert_cnt_data_name_to_sof_data_name(
        m_argument->family_pcf, m_cnt_name, m_lowercase_data_name, &address);
    KESTRO_SOF_READER* sof = get_sof_reader(data_label, info_label, false, false);
    KESTRO_CHECK(sof != NULL);
    KESTRO_INFO::trace_at(2, 3, "Get data from SOF: " + sof_data_name);
    KESTRO_SOF_DATA* sof_data = sof->get_data(sof_data_name, "");
    // A sector the image lacks is the image's fault.
    refuse_bad_input(sof->get_sof_input(), [&] {
      KESTRO_CHECK_MSG(sof_data != NULL, "Could not locate %s data from %s SSM X%dY%d (CNOC X%dY%d)",
                       m_uppercase_data_name.c_str(), m_cnt_name.c_str(), address.x, address.y, address.cnoc_x,
                       address.cnoc_y);
      KESTRO_CHECK(sof_data->size > 0 && (sof_data->size % sizeof(DWORD)) == 0);
      KESTRO_CHECK(sof_data->data != NULL);
    });
    DWORD offset = 0;
    DWORD size = sof_data->size;
    if (m_uppercase_data_name != "REGSCAN") get_klmm_data_offset_and_size(array, address, sof_data->size, offset, size);
    KESTRO_CHECK(size <= sof_data->size);
    KESTRO_CHECK(offset < sof_data->size);
    KESTRO_CHECK((offset % 4) == 0);
    KESTRO_CHECK(size > 0 && (size % 4) == 0);
    // Each alone passes with a window that runs past the record's end.
    KESTRO_CHECK(static_cast<uint64_t>(offset) + size <= sof_data->size);
    data.reset(new BYTE[size]);
    std::memcpy(data.get(), sof_data->data + offset, size);
    data_size = size / 4;
  }
  BYTE* result = data.release();
  KESTRO_TRACK_ARRAY(result);
  return result;
}

BYTE* KESTRO_FAMILY_VAR1::read_user_data_file(const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address,
                                              DWORD& bit_count, std::string* frame_size, std::string* delay) {
  bit_count = 0;
  const std::string base = KESTRO_DATABASE::convert_cnt_data_name_to_sof_data_name(m_argument->family_pcf, m_cnt_name,
                                                                                   m_lowercase_data_name, &address);
  const char* lower = m_lowercase_data_name.c_str();
  std::string candidates[4] = {base + ".bin", base + ".dat", stl_sprintf("x%d_y%d.%s", address.x, address.y, lower),
                               stl_sprintf("%s_x%d_y%d.dat", lower, address.x, address.y)};
  if (m_input_file != NULL && !m_input_file->dat_directory.empty() &&
      !m_input_file->dat_directory.front()->value.empty()) {
    const std::string& folder = m_input_file->dat_directory.front()->value;
    for (std::string& candidate : candidates) candidate = stl_sprintf("%s/%s", folder.c_str(), candidate.c_str());
  }
  int found = -1;
  for (int i = 0; i < 4 && found < 0; ++i)
    if (FIO_FILE_SYSTEM::exists(candidates[i].c_str())) found = i;
  KESTRO_CHECK_MSG(found >= 0, "%s, %s, %s and %s do not exist", candidates[0].c_str(), candidates[1].c_str(),
                   candidates[2].c_str(), candidates[3].c_str());
  const std::string& file = candidates[found];
  KESTRO_INFO::trace_at(1, 3, "Read " + file + " ...");
  // The ".bin" names are binary; the ".dat" names hexadecimal text. C takes
  // the data name as its extension and is read as binary.
  const bool binary = found == 0 || found == 2;
  uint64_t bits = 0;
  std::unique_ptr<BYTE[]> data(ZAV_COMMON::parse_icd_file(file, binary, bits));
  KESTRO_CHECK_MSG(data != NULL, "%s", "data != NULL");
  KESTRO_CHECK_MSG(bits <= DWORD_LIMIT, "User data file %s holds %" PRIu64 " bits, more than a 32-bit count can hold",
                   file.c_str(), bits);
  read_frame_size_and_delay(file, frame_size, delay);
  bit_count = static_cast<DWORD>(bits);
  BYTE* result = data.release();
  KESTRO_TRACK_ARRAY(result);
  return result;
}

void KESTRO_FAMILY_VAR1::read_frame_size_and_delay(const std::string& filename, std::string* frame_size,
                                                   std::string* delay) {
  if (frame_size == NULL) {
    KESTRO_CHECK(delay == NULL);
    return;
  }
  KESTRO_CHECK(delay != NULL);
  frame_size->clear();
  delay->clear();
  // Only the first two lines can be headers.
  std::vector<std::string> input;
  KESTRO_CHECK_MSG(ZAV_COMMON::zav_open_input_file(filename.c_str(), input, 2, false), "%s",
                   "ZAV_COMMON::zav_open_input_file(filename.c_str(), input, 0, false)");
  static const std::string FRAME_SIZE = "// Frame Size:";
  static const std::string DELAY = "// Delay:";
  for (size_t i = 0; i < input.size() && i < 2; ++i) {
    const std::string& line = input[i];
    if (line.compare(0, FRAME_SIZE.size(), FRAME_SIZE) == 0) {
      KESTRO_CHECK((*frame_size).empty());
      *frame_size = line.substr(FRAME_SIZE.size());
    } else if (line.compare(0, DELAY.size(), DELAY) == 0) {
      KESTRO_CHECK((*delay).empty());
      *delay = line.substr(DELAY.size());
    }
  }
}
