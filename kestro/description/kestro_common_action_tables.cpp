// The power and QSPI tables of a main descriptor, written into the caller's
// zero-filled area. A number wider than its field is refused by name: cut
// or ORed into place it would silently change the field or its neighbours.
#include <cstring>
#include <string>

#include "kestro_common.h"
#include "kestro_common_action.h"

namespace {

// `value` shifted into a field of `bits` bits at `shift`.
DWORD field(const char* kind, const char* name, DWORD value, unsigned bits, unsigned shift) {
  // The `bits >= 32` test comes first because shifting a 32-bit one by 32 is undefined, so
  // full-width fields skip the range test. For an 8-bit field, 255 passes and 256 is refused with
  // the kind and the attribute name in the message.
  KESTRO_CHECK_MSG(bits >= 32 || value < (DWORD{1} << bits), "%s attribute %s value %u does not fit in %u bits", kind,
                   name, value, bits);
  // The value is shifted only after the check, so it cannot reach bits above `shift + bits` as
  // long as that sum stays within 32. For example, 0x0FFFFFFF in the 28-bit field at shift 4 fills
  // bits 4 to 31.
  return value << shift;
}

// ---- Power table

// Byte offsets of the power table; bytes 32 to 39 belong to someone else.
constexpr DWORD POWER_VERSION = 0;
// Offsets 1 to 7 each hold a single byte. Offsets 8 to 23 hold the slave addresses, two bytes
// each.
constexpr DWORD POWER_MODE = 1;
constexpr DWORD POWER_VOLT_STABLE_DELAY = 2;
constexpr DWORD POWER_FPGA_RELEASE_DELAY = 3;
constexpr DWORD POWER_INITIAL_DELAY = 4;
constexpr DWORD POWER_BUS_SPEED_MODE = 5;
constexpr DWORD POWER_SLAVE_DEVICE_TYPE = 6;
constexpr DWORD POWER_VID_ENABLE = 7;
constexpr DWORD POWER_SLAVE_ADDR0 = 8;  // eight 16-bit addresses
constexpr DWORD POWER_COEFFICIENT_M = 24;
constexpr DWORD POWER_COEFFICIENT_B = 26;
constexpr DWORD POWER_COEFFICIENT_R = 28;
constexpr DWORD POWER_VOUT_FORMAT = 29;
constexpr DWORD POWER_LINEAR_FORMAT = 30;
constexpr DWORD POWER_VOUT_UNIT = 31;
constexpr DWORD POWER_PAGE_COMMAND_SUPPORT = 40;
constexpr DWORD POWER_FEEDBACK_READ_ERROR_MARGIN = 41;
// This is one past the last offset, 41. It includes the foreign bytes 32 to 39, even though those
// are never copied out.
constexpr DWORD POWER_TABLE_SIZE = 42;
// Bytes from POWER_FOREIGN_BEGIN up to, but not including, POWER_FOREIGN_END are built as zero
// locally and skipped when the table is copied out.
constexpr DWORD POWER_FOREIGN_BEGIN = 32;
constexpr DWORD POWER_FOREIGN_END = 40;
// If an offset moves, this assert fails the build rather than letting the two copies at the end of
// get_power_table cut through one of this table's own fields.
static_assert(POWER_VOUT_UNIT + 1 == POWER_FOREIGN_BEGIN && POWER_FOREIGN_END == POWER_PAGE_COMMAND_SUPPORT,
              "the table's own bytes surround the foreign ones");
// Eight addresses of two bytes from offset 8 end exactly at 24, where coefficient_m begins.
static_assert(POWER_SLAVE_ADDR0 + 8 * 2 == POWER_COEFFICIENT_M, "the addresses end at the coefficients");

// The whole value must fit in one byte: 0 to 255 are accepted and anything larger is refused by
// name.
void power_byte(BYTE* table, DWORD offset, const char* name, DWORD value) {
  table[offset] = static_cast<BYTE>(field("POWER_TABLE", name, value, 8, 0));
}
// The value must fit in 16 bits. put_word then places the two bytes at `offset` and `offset + 1`.
void power_word(BYTE* table, DWORD offset, const char* name, DWORD value) {
  put_word(table + offset, static_cast<WORD>(field("POWER_TABLE", name, value, 16, 0)));
}

// Enumerated bytes: the values named first test for their own codes; every
// other value gives the row's last code.
BYTE mode_code(ZAV_COMMON_XML_ENUM mode) {
  // Any value other than the first two, including an invalid one, gives code 2.
  if (mode == ZAV_COMMON_XML_ENUM_PMBUS_MASTER) return 0;
  if (mode == ZAV_COMMON_XML_ENUM_PMBUS_SLAVE) return 1;
  return 2;  // PWM_MASTER
}
// No value maps to codes 2, 4 or 5. Unlisted types give 0xFF.
BYTE slave_device_type_code(ZAV_COMMON_XML_ENUM type) {
  switch (type) {
    case ZAV_COMMON_XML_ENUM_LTM4677:
      return 0;
    case ZAV_COMMON_XML_ENUM_ISL82XX:
      return 1;
    case ZAV_COMMON_XML_ENUM_RV5512:
      return 3;
    case ZAV_COMMON_XML_ENUM_RQ77XX:
      return 6;
    case ZAV_COMMON_XML_ENUM_RQ78XX:
      return 7;
    default:
      return 0xFF;  // OTHER
  }
}
// AUTO gives 0 and DIRECT gives 1. Every other format gives 2.
BYTE vout_format_code(ZAV_COMMON_XML_ENUM format) {
  if (format == ZAV_COMMON_XML_ENUM_AUTO) return 0;
  if (format == ZAV_COMMON_XML_ENUM_DIRECT) return 1;
  return 2;  // LINEAR
}
// For example, bus_speed_mode equal to 100KHZ gives 0, and any other speed gives 1.
BYTE first_or_one(ZAV_COMMON_XML_ENUM value, ZAV_COMMON_XML_ENUM first) { return value == first ? 0 : 1; }

// ---- QSPI table

constexpr DWORD QSPI_FLASH_LIMIT = 16;
// Four devices is also the most that a two-bit map entry can index.
constexpr DWORD QSPI_MAX_DEVICES = 4;
constexpr DWORD QSPI_HEADER_WORDS = 2;
constexpr DWORD QSPI_DEVICE_WORDS = 12;
// A full table holds 2 header words plus 4 × 12 device words, which is 50 words or 200 bytes.
static_assert(4 * (QSPI_HEADER_WORDS + QSPI_DEVICE_WORDS * QSPI_MAX_DEVICES) == 200, "at most 200 bytes");
// Word 0: three interface bits, the flash count less one from bit 16.
constexpr DWORD QSPI_CHIP_SELECT_BIT = 1u << 0;
constexpr DWORD QSPI_POLARITY_BIT = 1u << 1;
constexpr DWORD QSPI_DECODE_BIT = 1u << 2;
// The count minus one can be at most 15, so it takes bits 16 to 19.
constexpr unsigned QSPI_FLASH_COUNT_SHIFT = 16;
// Word 1: two bits per flash, the index of its device settings.
constexpr unsigned QSPI_MAP_BITS = 2;

// Bus widths: SINGLE 0, DUAL 1, anything else 2.
DWORD width_code(ZAV_COMMON_XML_ENUM width) {
  // The code is at most 2, so it fits the four-bit gaps at shifts 8, 12 and 16 that device_words
  // leaves for it.
  if (width == ZAV_COMMON_XML_ENUM_SINGLE) return 0;
  if (width == ZAV_COMMON_XML_ENUM_DUAL) return 1;
  return 2;
}

// `#NAME` turns the attribute name into the error text. The macro reads the local `a` of
// device_words.
#define DEVICE_FIELD(NAME, BITS, SHIFT) field("DEVICE_SETTINGS", #NAME, a.NAME, BITS, SHIFT)

// The twelve words of one flash device, each value checked against its
// field before it is placed.
void device_words(const ZAV_COMMON_XML_VOREN_ASSEMBLER_DEVICE_SETTINGS& settings, DWORD words[QSPI_DEVICE_WORDS]) {
  const auto& a = settings.attribute;
  // Words 0, 5 and 8 to 11 are taken as they are, without a field check.
  words[0] = a.word0;
  words[1] = DEVICE_FIELD(word1_byte0, 8, 0) | DEVICE_FIELD(word1_byte1, 8, 8) | DEVICE_FIELD(word1_byte2, 8, 16) |
             DEVICE_FIELD(word1_byte3, 8, 24);
  // Byte 0 occupies bits 0 to 7 and the widths start at bits 8, 12 and 16. Bits 18 to 23 stay
  // zero, and byte 3 occupies bits 24 to 31.
  words[2] = DEVICE_FIELD(word2_byte0, 8, 0) | width_code(a.word2_width0) << 8 | width_code(a.word2_width1) << 12 |
             width_code(a.word2_width2) << 16 | DEVICE_FIELD(word2_byte3, 8, 24);
  // A 12-bit field takes bits 0 to 11, followed by two widths at bits 12 and 16 and byte 3 at bit
  // 24.
  words[3] = DEVICE_FIELD(word3_bits0_11, 12, 0) | width_code(a.word3_width0) << 12 | width_code(a.word3_width1) << 16 |
             DEVICE_FIELD(word3_byte3, 8, 24);
  // Fields of 4 and 28 bits together cover the whole word.
  words[4] = DEVICE_FIELD(word4_bits0_3, 4, 0) | DEVICE_FIELD(word4_bits4_31, 28, 4);
  words[5] = a.word5;
  // The 31-bit field ends at bit 30. The flag alone sets bit 31.
  words[6] = DEVICE_FIELD(word6_bits0_30, 31, 0) | (a.word6_flag ? 1u << 31 : 0);
  words[7] = DEVICE_FIELD(word7_byte0, 8, 0) | DEVICE_FIELD(word7_byte1, 8, 8) | DEVICE_FIELD(word7_byte2, 8, 16) |
             DEVICE_FIELD(word7_byte3, 8, 24);
  words[8] = a.word8;
  words[9] = a.word9;
  words[10] = a.word10;
  words[11] = a.word11;
}

#undef DEVICE_FIELD

// Word 1: the device index of every flash; flashes past the count must have
// no map, which counts as device 0.
DWORD flash_map_word(const ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE* qspi_table) {
  // All 16 entries are visited, whatever the flash count is.
  DWORD word = 0;
  for (DWORD i = 0; i < QSPI_FLASH_LIMIT; ++i) {
    // The names run from flash0_map to flash15_map.
    const std::string map_attribute = stl_sprintf("flash%d_map", static_cast<int>(i));
    const uint32_t map = qspi_table->get_attribute_index(map_attribute);
    // This confirms that the index found really belongs to this name before its storage is read as
    // text.
    KESTRO_CHECK_MSG(qspi_table->attribute_info.at(map).name == map_attribute, "%s",
                     "qspi_table->attribute_info.at(map).name == map_name");
    // The attribute's text is read through its stored pointer, as a std::string.
    const std::string& map_name = *static_cast<const std::string*>(qspi_table->attribute_info.at(map).ptr);
    DWORD device = 0;
    // Flashes 0 to flash_count_minus_one must name a device with one digit from 0 to 3. For
    // example, with flash_count_minus_one 1, flash0_map "0", flash1_map "1" and the rest "", the
    // word is 1 << 2, which is 4.
    if (i <= qspi_table->attribute.flash_count_minus_one) {
      KESTRO_CHECK_MSG(map_name == "0" || map_name == "1" || map_name == "2" || map_name == "3", "%s",
                       "map_name == \"0\" || map_name == \"1\" || map_name == \"2\" || map_name == \"3\"");
      // Subtracting '0' turns the single digit into its number, 0 to 3.
      device = DWORD(map_name[0] - '0');
    } else {
      // Entries past the count must be empty. Their device stays 0.
      KESTRO_CHECK_MSG(map_name == "", "%s", "map_name == \"\"");
    }
    // This check applies to device 0 too, so at least one device setting must exist.
    KESTRO_CHECK_MSG(device < DWORD(qspi_table->device_settings.size()), "%s",
                     "map < DWORD(qspi_table->device_settings.size())");
    word |= device << (QSPI_MAP_BITS * i);
  }
  return word;
}

}  // namespace

// All fields are validated before power_data is written. Unlike get_qspi_table, this function does
// not advance the pointer.
void KESTRO_COMMON_ACTION::get_power_table(BYTE*& power_data,
                                           const ZAV_COMMON_XML_VOREN_ASSEMBLER_POWER_TABLE* power_table) {
  KESTRO_CHECK(power_data != NULL);
  KESTRO_CHECK(power_table != NULL);
  const auto& a = power_table->attribute;
  // Every field is checked in a local copy before the caller's area is
  // touched.
  BYTE table[POWER_TABLE_SIZE] = {};
  power_byte(table, POWER_VERSION, "version", a.version);
  // Enumerated bytes are written without a field check, because their codes are always one byte.
  table[POWER_MODE] = mode_code(a.mode);
  power_byte(table, POWER_VOLT_STABLE_DELAY, "volt_stable_delay", a.volt_stable_delay);
  power_byte(table, POWER_FPGA_RELEASE_DELAY, "fpga_release_delay", a.fpga_release_delay);
  power_byte(table, POWER_INITIAL_DELAY, "initial_delay", a.initial_delay);
  table[POWER_BUS_SPEED_MODE] = first_or_one(a.bus_speed_mode, ZAV_COMMON_XML_ENUM_100KHZ);
  table[POWER_SLAVE_DEVICE_TYPE] = slave_device_type_code(a.slave_device_type);
  table[POWER_VID_ENABLE] = first_or_one(a.vid_enable, ZAV_COMMON_XML_ENUM_DISABLE);
  // Each address is paired with its name, so a refused address names itself.
  const struct {
    const char* name;
    DWORD value;
  } addresses[] = {{"slave_addr0", a.slave_addr0}, {"slave_addr1", a.slave_addr1}, {"slave_addr2", a.slave_addr2},
                   {"slave_addr3", a.slave_addr3}, {"slave_addr4", a.slave_addr4}, {"slave_addr5", a.slave_addr5},
                   {"slave_addr6", a.slave_addr6}, {"slave_addr7", a.slave_addr7}};
  // The addresses land at offsets 8, 10, … 22.
  for (DWORD i = 0; i < 8; ++i) power_word(table, POWER_SLAVE_ADDR0 + 2 * i, addresses[i].name, addresses[i].value);
  power_word(table, POWER_COEFFICIENT_M, "coefficient_m", a.coefficient_m);
  power_word(table, POWER_COEFFICIENT_B, "coefficient_b", a.coefficient_b);
  // coefficient_r is a single byte, unlike M and B.
  power_byte(table, POWER_COEFFICIENT_R, "coefficient_r", a.coefficient_r);
  table[POWER_VOUT_FORMAT] = vout_format_code(a.vout_format);
  power_byte(table, POWER_LINEAR_FORMAT, "linear_format", a.linear_format);
  table[POWER_VOUT_UNIT] = first_or_one(a.vout_unit, ZAV_COMMON_XML_ENUM_VOLT);
  table[POWER_PAGE_COMMAND_SUPPORT] = first_or_one(a.page_command_support, ZAV_COMMON_XML_ENUM_DISABLE);
  power_byte(table, POWER_FEEDBACK_READ_ERROR_MARGIN, "feedback_read_error_margin", a.feedback_read_error_margin);
  // This copies bytes 0 to 31 of the table.
  std::memcpy(power_data, table, POWER_FOREIGN_BEGIN);
  // This copies only bytes 40 and 41, so bytes 32 to 39 of the caller's area keep whatever they
  // held.
  std::memcpy(power_data + POWER_FOREIGN_END, table + POWER_FOREIGN_END, POWER_TABLE_SIZE - POWER_FOREIGN_END);
}

// The words are written at qspi_data, the total byte count goes into qspi_data_size, and the
// pointer is moved past what was written.
void KESTRO_COMMON_ACTION::get_qspi_table(BYTE*& qspi_data, const ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE* qspi_table,
                                          DWORD& qspi_data_size) {
  KESTRO_CHECK(qspi_data != NULL);
  KESTRO_CHECK(qspi_table != NULL);
  // The size is reset before any check runs.
  qspi_data_size = 0;
  // This limits the table to 16 flashes, matching QSPI_FLASH_LIMIT and the 16 map entries.
  KESTRO_CHECK(qspi_table->attribute.flash_count_minus_one < 16);
  // There can be no more device settings than flashes.
  KESTRO_CHECK(DWORD(qspi_table->device_settings.size()) <= (qspi_table->attribute.flash_count_minus_one + 1));
  // One to four devices are allowed, so every two-bit map entry can index a device.
  KESTRO_CHECK(qspi_table->device_settings.size() > 0 && qspi_table->device_settings.size() <= 4);
  for (const ZAV_COMMON_XML_VOREN_ASSEMBLER_DEVICE_SETTINGS* device_settings : qspi_table->device_settings)
    KESTRO_CHECK(device_settings != NULL);

  // Every word is worked out (and every field checked) before the first
  // byte of the caller's area is touched.
  std::vector<DWORD> words;
  // For example, chip_select ACTIVE, polarity not LOW, decode INDIVIDUAL and flash_count_minus_one
  // 3 give 0x2 | 3 << 16, which is 0x00030002.
  words.push_back((qspi_table->attribute.chip_select == ZAV_COMMON_XML_ENUM_ACTIVE ? 0 : QSPI_CHIP_SELECT_BIT) |
                  (qspi_table->attribute.polarity == ZAV_COMMON_XML_ENUM_LOW ? 0 : QSPI_POLARITY_BIT) |
                  (qspi_table->attribute.decode == ZAV_COMMON_XML_ENUM_INDIVIDUAL ? 0 : QSPI_DECODE_BIT) |
                  qspi_table->attribute.flash_count_minus_one << QSPI_FLASH_COUNT_SHIFT);
  // The map and its checks run before any device words are built.
  words.push_back(flash_map_word(qspi_table));
  // Device blocks follow the order of device_settings, so map value n refers to the nth block.
  for (const ZAV_COMMON_XML_VOREN_ASSEMBLER_DEVICE_SETTINGS* device_settings : qspi_table->device_settings) {
    DWORD device[QSPI_DEVICE_WORDS];
    device_words(*device_settings, device);
    words.insert(words.end(), device, device + QSPI_DEVICE_WORDS);
  }

  // Each word takes four bytes, written by put_dword at offset 4 × i.
  for (size_t i = 0; i < words.size(); ++i) put_dword(qspi_data + 4 * i, words[i]);
  // The size is 4 × (2 + 12 × devices). For example, two devices give 104 bytes.
  qspi_data_size = DWORD(4 * words.size());
  // The pointer is moved past the table, so the next writer starts right after it.
  qspi_data += qspi_data_size;
}
