// Shared constant tables of the library: option-bit field names, the generic
// design-image value enumeration and the name of the encryption data
// information records.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Field names of the device parameter data by option-bit id (0 to 440). Id 0
// names no field. The frame generator finds a field under this exact text.
const std::vector<std::string>& get_option_bit_names();
#define KESTRO_OPTION_BIT_NAMES (get_option_bit_names())
constexpr uint32_t KESTRO_OPTION_BIT_NAME_COUNT = 441;

// Generic values of design images: HPS configuration order, design-image error
// types and HPS DAP split mode. INVALID (0, the empty name) and UNKNOWN (21)
// are never valid error types. One list gives the enumeration and its name
// table (index = value).
#define ZAV_KESTRO_GENERIC_ENUM_LIST(X)                                                       \
  X(INVALID, "")                                                                              \
  X(HPS_CONFIG_ORDER_HPS_FIRST, "HPS_CONFIG_ORDER_HPS_FIRST")                                 \
  X(HPS_CONFIG_ORDER_HPS_AFTER_INIT_DONE, "HPS_CONFIG_ORDER_HPS_AFTER_INIT_DONE")             \
  X(HPS_CONFIG_ORDER_HPS_BY_FPGA, "HPS_CONFIG_ORDER_HPS_BY_FPGA")                             \
  X(SOF_FILE_ERROR_POF_ERROR, "SOF_FILE_ERROR_POF_ERROR")                                     \
  X(SOF_FILE_ERROR_INCOMPLETE_POWER_MANAGEMENT, "SOF_FILE_ERROR_INCOMPLETE_POWER_MANAGEMENT") \
  X(SOF_FILE_ERROR_INCOMPLETE_HPS_HANDOFF, "SOF_FILE_ERROR_INCOMPLETE_HPS_HANDOFF")           \
  X(SOF_FILE_ERROR_INCOMPLETE_HPS_BOOTLOADER, "SOF_FILE_ERROR_INCOMPLETE_HPS_BOOTLOADER")     \
  X(SOF_FILE_ERROR_NOT_SUPPORTED, "SOF_FILE_ERROR_NOT_SUPPORTED")                             \
  X(SOF_FILE_ERROR_NOT_ENABLED, "SOF_FILE_ERROR_NOT_ENABLED")                                 \
  X(SOF_FILE_ERROR_PRSEC_ERROR, "SOF_FILE_ERROR_PRSEC_ERROR")                                 \
  X(SOF_FILE_ERROR_REV4, "SOF_FILE_ERROR_REV4")                                               \
  X(SOF_FILE_ERROR_REV5, "SOF_FILE_ERROR_REV5")                                               \
  X(SOF_FILE_ERROR_REV6, "SOF_FILE_ERROR_REV6")                                               \
  X(SOF_FILE_ERROR_REV7, "SOF_FILE_ERROR_REV7")                                               \
  X(SOF_FILE_ERROR_REV8, "SOF_FILE_ERROR_REV8")                                               \
  X(SOF_FILE_ERROR_REV9, "SOF_FILE_ERROR_REV9")                                               \
  X(SOF_FILE_ERROR_REV10, "SOF_FILE_ERROR_REV10")                                             \
  X(HPS_DAP_SPLIT_MODE_DISABLED, "HPS_DAP_SPLIT_MODE_DISABLED")                               \
  X(HPS_DAP_SPLIT_MODE_USE_SDM_PINS, "HPS_DAP_SPLIT_MODE_USE_SDM_PINS")                       \
  X(HPS_DAP_SPLIT_MODE_USE_HPS_PINS, "HPS_DAP_SPLIT_MODE_USE_HPS_PINS")                       \
  X(UNKNOWN, "UNKNOWN")

enum ZAV_KESTRO_GENERIC_ENUM : uint32_t {
#define ZAV_KESTRO_GENERIC_ENUM_VALUE(id, text) ZAV_KESTRO_GENERIC_ENUM_##id,
  ZAV_KESTRO_GENERIC_ENUM_LIST(ZAV_KESTRO_GENERIC_ENUM_VALUE)
#undef ZAV_KESTRO_GENERIC_ENUM_VALUE
};
static_assert(ZAV_KESTRO_GENERIC_ENUM_HPS_DAP_SPLIT_MODE_USE_HPS_PINS == 20, "generic values keep their numbers");
static_assert(ZAV_KESTRO_GENERIC_ENUM_UNKNOWN == 21, "UNKNOWN closes the range");

// Names by value, 0 to 21.
const std::vector<std::string>& get_generic_enum_names();
#define M_ZAV_KESTRO_GENERIC_ENUM_NAMES (get_generic_enum_names())

// Marker text that names the encryption data information records of a
// section; writer and reader compare it byte for byte and never decode it.
inline constexpr char KESTRO_ENCRYPTION_DATA_INFO_NAME[] =
    "KESTRO_ENCRYPTION_DATA_INFO/DC_GROUP_SIZES/RECORD_FORMAT_1.0/END";
static_assert(sizeof(KESTRO_ENCRYPTION_DATA_INFO_NAME) == 64 + 1, "the record name is 64 characters");
// The one comparison of that marker: `content` (of `content_bytes` bytes)
// begins with it, byte for byte as stored. The dump, the firmware-name search
// and the encryption engine all ask here.
inline bool kestro_begins_with_data_info_marker(const uint8_t* content, uint64_t content_bytes) {
  constexpr size_t MARKER_SIZE = sizeof(KESTRO_ENCRYPTION_DATA_INFO_NAME) - 1;
  return content_bytes >= MARKER_SIZE && std::memcmp(content, KESTRO_ENCRYPTION_DATA_INFO_NAME, MARKER_SIZE) == 0;
}

// Layout of one encryption data information record, shared by the assembler
// that writes it and the encryption engine that reads it back: a COMMENT
// action filling a 4 KB block (code, then its size 4096), the marker, the
// record number (0 for a section's first record), entries of code | size << 8
// up to the last slot, then the CRC of the bytes before it.
constexpr uint64_t KESTRO_DATA_INFO_RECORD_SIZE = 4096;
constexpr uint64_t KESTRO_DATA_INFO_RECORD_NAME_OFFSET = 8;
constexpr uint64_t KESTRO_DATA_INFO_RECORD_NAME_SIZE = sizeof(KESTRO_ENCRYPTION_DATA_INFO_NAME) - 1;
constexpr uint64_t KESTRO_DATA_INFO_RECORD_NUMBER_OFFSET = 72;
constexpr uint64_t KESTRO_DATA_INFO_RECORD_ENTRY_OFFSET = 76;
constexpr uint64_t KESTRO_DATA_INFO_RECORD_LAST_ENTRY_OFFSET = 4088;
constexpr uint64_t KESTRO_DATA_INFO_RECORD_CRC_OFFSET = 4092;
static_assert(KESTRO_DATA_INFO_RECORD_NAME_OFFSET + KESTRO_DATA_INFO_RECORD_NAME_SIZE ==
                  KESTRO_DATA_INFO_RECORD_NUMBER_OFFSET,
              "the record number follows the marker");
static_assert(KESTRO_DATA_INFO_RECORD_NUMBER_OFFSET + 4 == KESTRO_DATA_INFO_RECORD_ENTRY_OFFSET,
              "the entries follow the record number");
static_assert(KESTRO_DATA_INFO_RECORD_LAST_ENTRY_OFFSET + 4 == KESTRO_DATA_INFO_RECORD_CRC_OFFSET,
              "the last entry sits right before the CRC");
static_assert(KESTRO_DATA_INFO_RECORD_CRC_OFFSET + 4 == KESTRO_DATA_INFO_RECORD_SIZE, "the CRC closes the record");
// The CRC a record stores at its CRC offset over the bytes before it: the
// CRC-32 register as computed (MSB first, from all ones), not complemented
// like a descriptor's.
uint32_t kestro_data_info_record_crc(const uint8_t* record);
