/*
 * Implements the shared helpers of design-image records: the named-value store of
 * KESTRO_SOF_VALUE_INFO, the owned byte buffers of the data records, first-error recording, deep
 * copies of device and error information, the ptag name table and the conversion of an options
 * message into a ZAV_PROTOBUF tree. All setters and getters go through one pair of templates that
 * check the name length and then insert, overwrite or look up. Copies write the source into its
 * HOLV_DATA_SERVER byte form and read that back into the target, so the target is assigned only
 * once the whole record reads back.
 */
#include "kestro_sof_helper.h"

#include <google/protobuf/text_format.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kestro_common.h"
#include "kestro_info.h"
#include "zav_common.h"
#include "zav_holv.h"
#include "zav_options.h"

namespace {

// A name must have 1 to 255 characters; an empty name or a 256-character one fails the check.
void check_value_name(const std::string& name) { KESTRO_CHECK(name.size() > 0 && name.size() < 256); }

// Inserts or, when allowed, overwrites one named value.
template <typename MAP, typename VALUE>
void set_value(MAP& values, const std::string& name, VALUE&& value, bool allow_duplication) {
  check_value_name(name);
  auto it = values.find(name);
  if (it == values.end()) {
    // The value is forwarded, so the vector that set_bytes moves in is moved into the map rather
    // than copied again.
    values.emplace(name, std::forward<VALUE>(value));
    return;
  }
  // Overwriting an existing name is a checked fault unless allow_duplication is set; the
  // assignment below is reached only when it is.
  KESTRO_CHECK(allow_duplication);
  it->second = std::forward<VALUE>(value);
}

// The stored value of a name; `found` (may be null) is cleared first and set
// when the name exists.
template <typename MAP>
typename MAP::mapped_type get_value(const MAP& values, const std::string& name, bool* found, bool allow_missing,
                                    typename MAP::mapped_type default_value) {
  check_value_name(name);
  // Cleared before the lookup, so a missing name leaves it false even when the default is
  // returned.
  if (found != nullptr) *found = false;
  auto it = values.find(name);
  if (it == values.end()) {
    // Without allow_missing a missing name fails with the name in the message; with it the default
    // comes back, e.g. get_dword("x", &f, true, 7) gives 7 with f false.
    KESTRO_CHECK_MSG(allow_missing, "Cannot locate name %s", name.c_str());
    return default_value;
  }
  if (found != nullptr) *found = true;
  return it->second;
}

}  // namespace

void KESTRO_SOF_VALUE_INFO::set_bool(const std::string& name, bool value, bool allow_duplication) {
  set_value(bool_values, name, value, allow_duplication);
}

void KESTRO_SOF_VALUE_INFO::set_dword(const std::string& name, uint32_t value, bool allow_duplication) {
  set_value(dword_values, name, value, allow_duplication);
}

void KESTRO_SOF_VALUE_INFO::set_enum(const std::string& name, ZAV_KESTRO_GENERIC_ENUM value, bool allow_duplication) {
  set_value(enum_values, name, value, allow_duplication);
}

void KESTRO_SOF_VALUE_INFO::set_bytes(const std::string& name, std::vector<uint8_t> value, bool allow_duplication) {
  set_value(byte_values, name, std::move(value), allow_duplication);
}

bool KESTRO_SOF_VALUE_INFO::get_bool(const std::string& name, bool* found, bool allow_missing,
                                     bool default_value) const {
  return get_value(bool_values, name, found, allow_missing, default_value);
}

uint32_t KESTRO_SOF_VALUE_INFO::get_dword(const std::string& name, bool* found, bool allow_missing,
                                          uint32_t default_value) const {
  return get_value(dword_values, name, found, allow_missing, default_value);
}

std::vector<uint8_t> KESTRO_SOF_VALUE_INFO::get_bytes(const std::string& name, bool* found, bool allow_missing) const {
  // A missing name gives an empty vector when allowed; a found one is returned by value, leaving
  // the stored bytes untouched.
  return get_value(byte_values, name, found, allow_missing, std::vector<uint8_t>());
}

KESTRO_SOF_DATA::KESTRO_SOF_DATA(const std::string& cnt_name_, const std::string& data_name_, const std::string& name_,
                                 const std::string& tile_type_, uint32_t x_, uint32_t y_, uint32_t col_, uint32_t row_,
                                 uint32_t size_, const uint8_t* data_)
    : cnt_name(cnt_name_),
      data_name(data_name_),
      name(name_),
      tile_type(tile_type_),
      x(x_),
      y(y_),
      col(col_),
      row(row_) {
  // The bytes are copied into a tracked array the record owns; a size of 0 or null data fails the
  // check, so a record never holds an empty buffer.
  set_data(size_, data_);
}

KESTRO_SOF_DATA::KESTRO_SOF_DATA(const KESTRO_SOF_DATA& other)
    : cnt_name(other.cnt_name),
      data_name(other.data_name),
      name(other.name),
      tile_type(other.tile_type),
      x(other.x),
      y(other.y),
      col(other.col),
      row(other.row) {
  // Copying duplicates the buffer, so each record releases only its own array.
  set_data(other.size, other.data);
}

KESTRO_SOF_DATA::~KESTRO_SOF_DATA() { KESTRO_RELEASE_ARRAY(data); }

void KESTRO_SOF_DATA::set_data(uint32_t s, const uint8_t* d) {
  KESTRO_CHECK(s > 0 && d != NULL);
  KESTRO_RELEASE_ARRAY(data);
  // Size is zeroed before the new allocation, so the record never pairs the old size with a
  // released or missing buffer.
  size = 0;
  data = new uint8_t[s];  // filled by the copy below
  KESTRO_TRACK_ARRAY(data);
  size = s;
  KESTRO_CHECK(size == s && data != NULL);
  std::memcpy(data, d, s);
}

KESTRO_SOF_VDATA::KESTRO_SOF_VDATA(const std::string& name_, uint32_t type_, uint32_t subtype_, uint32_t size_,
                                   const uint8_t* data_)
    : name(name_), type(type_), subtype(subtype_) {
  set_data(size_, data_);
}

KESTRO_SOF_VDATA::KESTRO_SOF_VDATA(const KESTRO_SOF_VDATA& other)
    : name(other.name), type(other.type), subtype(other.subtype) {
  set_data(other.size, other.data);
}

KESTRO_SOF_VDATA::~KESTRO_SOF_VDATA() { KESTRO_RELEASE_ARRAY(data); }

void KESTRO_SOF_VDATA::set_data(uint32_t s, const uint8_t* d) {
  KESTRO_CHECK_MSG(s > 0 && d != NULL,
                   "Try to set data for %s KESTRO_SOF_VDATA, but the size is %d and data pointer is%s NULL",
                   name.c_str(), s, d != NULL ? " not" : "");
  KESTRO_RELEASE_ARRAY(data);
  size = 0;
  data = new uint8_t[s]();
  KESTRO_TRACK_ARRAY(data);
  size = s;
  std::memcpy(data, d, s);
}

KESTRO_POF_PTAG_DATA::~KESTRO_POF_PTAG_DATA() { KESTRO_RELEASE_ARRAY(data); }

KESTRO_SOF_CONTAINER::~KESTRO_SOF_CONTAINER() {
  // Records are popped before release, so the vector never holds a pointer that has already been
  // freed.
  while (!datas.empty()) {
    KESTRO_POF_PTAG_DATA* record = datas.back();
    datas.pop_back();
    KESTRO_RELEASE_OBJECT(record);
  }
}

void KESTRO_SOF_HELPER::set_sof_error(KESTRO_SOF_ERROR_INFO& info, ZAV_KESTRO_GENERIC_ENUM reason_type,
                                      const std::string& reason, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string msg = stl_vsprintf(format, args);
  va_end(args);
  // The reason type must be a real value and both texts non-empty, since an empty msg would read
  // as no error at all.
  KESTRO_CHECK(reason_type != ZAV_KESTRO_GENERIC_ENUM_INVALID && reason_type != ZAV_KESTRO_GENERIC_ENUM_UNKNOWN);
  KESTRO_CHECK(reason.size());
  KESTRO_CHECK(msg.size());
  if (!info.msg.empty()) {
    // The first error counts; a later one is only shown, in every mode.
    KESTRO_INFO::print_stdout(
        stl_sprintf("SOF/PMSF/DMSF error already exists. Additional erorr is detected. File is %s - %s", reason.c_str(),
                    msg.c_str()));
    return;
  }
  // flag is not touched here; it keeps whatever the caller set.
  info.type = reason_type;
  info.reason = reason;
  info.msg = msg;
}

// A deep copy by round trip: the source is written to bytes and read back, and any refused read
// fails the check.
void KESTRO_SOF_HELPER::copy_device_info(const KESTRO_SOF_DEVICE_INFO& source, KESTRO_SOF_DEVICE_INFO& target) {
  std::vector<uint8_t> data;
  HOLV_DATA_SERVER::write_kestro_device_info(source, data);
  KESTRO_CHECK(data.size() > 0);
  // The reader takes a 32-bit size, so a larger byte form is refused before the cast could
  // truncate it.
  KESTRO_CHECK_MSG(data.size() <= UINT32_MAX, "Device information of %zu bytes is too large to copy", data.size());
  KESTRO_CHECK_MSG(HOLV_DATA_SERVER::read_kestro_device_info(target, data.data(), static_cast<uint32_t>(data.size())),
                   "%s", "Fail to copy device information");
}

// Same round trip as copy_device_info; the error record's byte form is its flag, type, reason and
// message.
void KESTRO_SOF_HELPER::copy_error_info(const KESTRO_SOF_ERROR_INFO& source, KESTRO_SOF_ERROR_INFO& target) {
  std::vector<uint8_t> data;
  HOLV_DATA_SERVER::write_kestro_error_info(source, data);
  KESTRO_CHECK(data.size() > 0);
  KESTRO_CHECK_MSG(HOLV_DATA_SERVER::read_kestro_error_info(target, data), "%s", "Fail to copy error information");
}

// Maps each ptag value to its printable name; values not listed, such as 10 to 16, have no entry.
const std::vector<KESTRO_PTAG_NAME> KESTRO_PTAG_NAME_TABLE = {
    {1, "CREATOR_ID"},
    {2, "DEVICE_NAME"},
    {3, "COMMENT_TEXT"},
    {4, "TURBO_BIT"},
    {5, "SECURITY_BIT"},
    {6, "LOGICAL_ADDRESS_DATA"},
    {7, "ADDRESS_AND_DATA"},
    {8, "TERMINATOR"},
    {9, "SYMBOL_TABLE"},
    {17, "CRAM_DATA"},
    {18, "OPTIONS"},
    {19, "JTAG_USER"},
    {20, "MEMORY_IMAGE"},
    {21, "CFF_DATA"},
    {22, "CORE_STRINGS"},
    {23, "POFID"},
    {24, "UNVM_DATA"},
    {25, "CLAMP_STRING"},
    {26, "FLASH_OPTIONS"},
    {27, "FLASH_DEVICE_NAME"},
    {28, "FLASH_LOGICAL_ADDR_DATA"},
    {29, "SLD_DATA"},
    {30, "JIC_SCHEME"},
    {31, "SENSITIVITY_MAP"},
    {32, "PR_MASK"},
    {33, "PR_FREEZE_HIGH"},
    {34, "PR_RAM_POWERDOWN_HIGH"},
    {35, "ASC_MODE_INFO"},
    {36, "DEBUG_FILES"},
    {37, "PR_FREEZE_RAM_HIGH"},
    {38, "PR_INITIALIZED_BLOCK_RAM"},
    {39, "HPS_IOCSR_INFO"},
    {40, "HPS_IOCSR"},
    {41, "ERAM_DATA"},
    {42, "MCU_DATA"},
    {43, "ICD_DEVICE_NAME"},
    {44, "OPTIONS_DATA"},
    {45, "SP_CRAM_MASK"},
    {46, "SP_CFF_MASK"},
    {47, "ICD_DEVICE_NAME2"},
    {48, "PR_ERAM_MASK"},
    {49, "PR_LUTRAM_HIGH"},
    {50, "PR_LUTRAM_PREV_HIGH"},
    {51, "PRPOF_ID"},
    {52, "PROG_MODE"},
    {53, "UNVM_AVAILABLE_SIZE"},
    {54, "PB_META"},
    {55, "PB_DATA "},  // the trailing blank belongs to the name
    {56, "ICB_INFO"},
    {57, "PR_RE_BIDIR_HIGH"},
    {58, "PB_DATAV2"},
    {59, "PROJECT_HASH"},
    {60, "KESTRO_VERSION"},
    {61, "KESTRO"},
    {62, "BOOTLOADER"},
};

// A linear scan returning the first match; any ptag not in the table gives "UNKNOWN".
std::string KESTRO_SOF_HELPER::get_ptag_name(uint16_t ptag) {
  for (const KESTRO_PTAG_NAME& row : KESTRO_PTAG_NAME_TABLE) {
    if (row.ptag == ptag) return row.name;
  }
  return "UNKNOWN";
}

ZAV_PROTOBUF* KESTRO_SOF_HELPER::convert_options_to_zav_protobuf(const PB::OPTIONS* option_data) {
  // No options message gives no tree.
  if (option_data == nullptr) return nullptr;
  std::string text;
  // The message is printed in protobuf text format so it can be reparsed against the OPTIONS
  // descriptor; a failed print fails the check.
  KESTRO_CHECK_MSG(google::protobuf::TextFormat::PrintToString(*option_data, &text), "%s",
                   "google::protobuf::TextFormat::PrintToString(*option_data, &text)");
  // A message whose text does not parse back (unknown fields) gives no tree.
  std::string error;
  // The parser's error text lands in `error` and is not reported from here; the caller sees only a
  // null result.
  return ZAV_COMMON::convert_string_to_zav_protobuf(text, PB::OPTIONS::descriptor(), error);
}
