/*
 * Checks the power-table and QSPI-table writers byte by byte. Each test parses a small element,
 * lets the writer fill a zeroed or marked buffer, and compares the result with a hand-built image.
 * The power writer fills a fixed 48-byte area whose bytes 32 to 39 carry 0xEE, so any stray write
 * there shows, and it must leave its pointer where it was. The QSPI writer instead advances its
 * pointer and reports the table size. Refusal cases go through expect_internal_error and then
 * confirm the buffer and position are untouched.
 */
#include "action_writer_test_util.h"

namespace {

using BYTES = std::vector<BYTE>;

// Adds the two helpers the power-table tests share; the QSPI tests build their own 208-byte areas.
class TableWriter : public ActionWriterTest {
 protected:
  // A power table area: zeros, with bytes 32 to 39 marked as someone else's.
  BYTES power_area() {
    // 48 bytes spans the whole table: the full-field image below ends with six bytes at 42 to 47
    // that stay zero.
    BYTES area(48, 0);
    // Bytes 32 to 39 lie inside the table span but are not the writer's, so finding 0xEE there
    // after a write shows the writer skipped them.
    std::fill(area.begin() + 32, area.begin() + 40, 0xEE);
    return area;
  }
  void write_power(const std::string& element, BYTES& area) {
    BYTE* at = area.data();
    // `at` is a named pointer so the check after the call can hold the power writer to leaving the
    // position unmoved, unlike the QSPI writer, which advances it.
    KESTRO_COMMON_ACTION::get_power_table(at, parse<VOREN(POWER_TABLE)>(element));
    EXPECT_EQ(at, area.data());
  }
};

TEST_F(TableWriter, PowerTableOfDefaults) {
  BYTES area = power_area();
  write_power("<power_table/>", area);
  // The expected image starts from the same marked area, so only the bytes the defaults set differ
  // from it.
  BYTES want = power_area();
  want[0] = 1;             // version
  want[2] = want[3] = 10;  // volt_stable_delay, fpga_release_delay
  want[6] = 0xFF;          // slave_device_type OTHER
  EXPECT_EQ(area, want);
}

TEST_F(TableWriter, PowerTableFields) {
  BYTES area = power_area();
  write_power(
      "<power_table version=\"2\" mode=\"PWM_MASTER\" volt_stable_delay=\"255\" fpga_release_delay=\"3\" "
      "initial_delay=\"4\" bus_speed_mode=\"400KHZ\" slave_device_type=\"RV5512\" vid_enable=\"ENABLE\" "
      "slave_addr0=\"0x1110\" slave_addr1=\"0x2221\" slave_addr2=\"0x3332\" slave_addr3=\"0x4443\" "
      "slave_addr4=\"0x5554\" slave_addr5=\"0x6665\" slave_addr6=\"0x7776\" slave_addr7=\"0xFFFF\" "
      "coefficient_m=\"0xABCD\" coefficient_b=\"0x1234\" coefficient_r=\"0x56\" vout_format=\"LINEAR\" "
      "linear_format=\"0x19\" vout_unit=\"MILIVOLT\" page_command_support=\"ENABLE\" "
      "feedback_read_error_margin=\"7\"/>",
      area);
  // Traced: byte 1 is PWM_MASTER as 2, byte 5 is 400KHZ as 1, byte 6 is RV5512 as 3 and byte 7 is
  // vid_enable as 1. The eight 16-bit slave addresses follow little-endian from byte 8 (0x1110 as
  // 0x10, 0x11), then coefficient_m and coefficient_b the same way, then coefficient_r, LINEAR as
  // 2, linear_format and MILIVOLT as 1 at byte 31. page_command_support and the margin sit at 40
  // and 41, past the 0xEE gap.
  const BYTES want = {2,    2,    255,  3,    4,    1,    3,    1,    0x10, 0x11, 0x21, 0x22, 0x32, 0x33, 0x43, 0x44,
                      0x54, 0x55, 0x65, 0x66, 0x76, 0x77, 0xFF, 0xFF, 0xCD, 0xAB, 0x34, 0x12, 0x56, 2,    0x19, 1,
                      0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 1,    7,    0,    0,    0,    0,    0,    0};
  EXPECT_EQ(area, want);

  // Every named device type has its own code; there are no codes 2, 4, 5.
  const struct {
    const char* type;
    BYTE code;
  } types[] = {{"LTM4677", 0}, {"ISL82XX", 1}, {"RV5512", 3}, {"RQ77XX", 6}, {"RQ78XX", 7}, {"OTHER", 0xFF}};
  // Each type gets a fresh marked area and an element with no other attribute, so byte 6 is the
  // only byte compared.
  for (const auto& t : types) {
    BYTES table = power_area();
    write_power(std::string("<power_table slave_device_type=\"") + t.type + "\"/>", table);
    EXPECT_EQ(table[6], t.code) << t.type;
  }
}

// A number wider than its field is refused by name, not cut to its low bits.
TEST_F(TableWriter, PowerTableNumbersMustFitTheirFields) {
  const struct {
    const char* element;
    const char* error;
  } cases[] = {
      {"<power_table volt_stable_delay=\"300\"/>",
       "POWER_TABLE attribute volt_stable_delay value 300 does not fit in 8 bits"},
      {"<power_table slave_addr3=\"0x10000\"/>",
       "POWER_TABLE attribute slave_addr3 value 65536 does not fit in 16 bits"},
      {"<power_table feedback_read_error_margin=\"256\"/>",
       "POWER_TABLE attribute feedback_read_error_margin value 256 does not fit in 8 bits"},
  };
  // The writer must refuse before any byte reaches the area, which the comparison with a fresh
  // marked area checks.
  for (const auto& c : cases) {
    BYTES area = power_area();
    BYTE* at = area.data();
    auto* table = parse<VOREN(POWER_TABLE)>(c.element);
    expect_internal_error([&] { KESTRO_COMMON_ACTION::get_power_table(at, table); }, c.error);
    EXPECT_EQ(area, power_area()) << "nothing is written: " << c.element;
  }
  // A null output pointer and a null table are each refused with the text of the failed condition.
  BYTE* none = nullptr;
  auto* table = parse<VOREN(POWER_TABLE)>("<power_table/>");
  expect_internal_error([&] { KESTRO_COMMON_ACTION::get_power_table(none, table); }, "power_data != NULL");
  BYTES area = power_area();
  BYTE* at = area.data();
  expect_internal_error([&] { KESTRO_COMMON_ACTION::get_power_table(at, nullptr); }, "power_table != NULL");
}

// One device settings element makes a 56-byte table: an 8-byte header of two words plus 48 bytes
// (twelve words) per device, which the two-device layout confirms as 8 + 2 × 48 = 104.
TEST_F(TableWriter, QspiTableOfOneDevice) {
  BYTES area(208, 0);
  BYTE* at = area.data();
  // size starts at 99, so the expected 56 shows the writer sets it rather than adding to it.
  DWORD size = 99;
  KESTRO_COMMON_ACTION::get_qspi_table(
      at, parse<VOREN(QSPI_TABLE)>("<qspi_table flash0_map=\"0\"><device_settings/></qspi_table>"), size);
  EXPECT_EQ(size, 56u);
  // Unlike the power writer, the QSPI writer moves `at` past the bytes it wrote.
  EXPECT_EQ(at, area.data() + 56);
  EXPECT_EQ(get_dword(&area[0]), 0u);  // ACTIVE, LOW, INDIVIDUAL, one flash
  EXPECT_EQ(get_dword(&area[4]), 0u);
  // Device settings of defaults: single bus widths (0) and zeros.
  EXPECT_TRUE(KESTRO_COMMON::is_all_zero(area.data() + 8, 200));
}

TEST_F(TableWriter, QspiTableLayout) {
  BYTES area(208, 0);
  // Writing from offset 4 shows the table lands where `at` points: bytes 0 to 3 must stay zero,
  // and the end position is 4 + 104.
  BYTE* at = area.data() + 4;
  DWORD size = 0;
  KESTRO_COMMON_ACTION::get_qspi_table(
      at,
      parse<VOREN(QSPI_TABLE)>(
          "<qspi_table flash_count_minus_one=\"2\" flash0_map=\"1\" flash1_map=\"0\" flash2_map=\"1\" "
          "chip_select=\"INACTIVE\" polarity=\"LOW\" decode=\"EXTERNALLY_DECODE\">"
          "<device_settings word0=\"0xFFFFFFFF\"/>"
          "<device_settings word0=\"0x11111111\" word1_byte0=\"1\" word1_byte1=\"2\" word1_byte2=\"3\" "
          "word1_byte3=\"0xFF\" word2_byte0=\"0xAA\" word2_width0=\"DUAL\" word2_width1=\"QUAD\" "
          "word2_width2=\"SINGLE\" word2_byte3=\"0xBB\" word3_bits0_11=\"0xFFF\" word3_width0=\"QUAD\" "
          "word3_width1=\"DUAL\" word3_byte3=\"0xCC\" word4_bits0_3=\"0xF\" word4_bits4_31=\"0xFFFFFFF\" "
          "word5=\"5\" word6_bits0_30=\"0x7FFFFFFF\" word6_flag=\"ON\" word7_byte0=\"7\" word7_byte1=\"8\" "
          "word7_byte2=\"9\" word7_byte3=\"10\" word8=\"8\" word9=\"9\" word10=\"10\" word11=\"0x80000000\"/>"
          "</qspi_table>"),
      size);
  ASSERT_EQ(size, 104u);
  EXPECT_EQ(at, area.data() + 4 + 104);
  std::vector<DWORD> words;
  for (DWORD i = 0; i < 26; ++i) words.push_back(get_dword(&area[4 + 4 * i]));
  // Word 1 holds the maps at two bits each: 1 | 0 << 2 | 1 << 4 = 0x11. In the second device, bus
  // widths are nibbles with SINGLE 0, DUAL 1 and QUAD 2: byte 1 of word 2 is 0x21, and word 3
  // holds 2 then 1 in bits 12 to 19. Split fields join into full words: 0xF | 0xFFFFFFF << 4, and
  // 0x7FFFFFFF with word6_flag ON at bit 31, both give 0xFFFFFFFF. Bytes 7, 8, 9 and 10 pack as
  // 0x0A090807.
  const std::vector<DWORD> want = {// chip select and decode bits set, polarity clear, count less one at 16
                                   0x00020005, 0x11,
                                   // first device: word 0 only
                                   0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   // second device
                                   0x11111111, 0xFF030201, 0xBB0021AA, 0xCC012FFF, 0xFFFFFFFF, 5, 0xFFFFFFFF,
                                   0x0A090807, 8, 9, 10, 0x80000000};
  EXPECT_EQ(words, want);
  EXPECT_EQ(get_dword(&area[0]), 0u);
  // Bytes from 108 on, just past the second device's 48 bytes, are untouched.
  EXPECT_TRUE(KESTRO_COMMON::is_all_zero(area.data() + 108, 100));
}

// Each refusal names its failed condition: a map pointing past the given settings, a map set
// beyond the flash count, a map value missing or outside 0 to 3, more settings than flashes, a
// count above 15, and device fields wider than their bits.
TEST_F(TableWriter, QspiTableRefusals) {
  const std::string one = "<device_settings/>";
  const struct {
    std::string element;
    std::string error;
  } cases[] = {
      {"<qspi_table flash_count_minus_one=\"1\" flash0_map=\"0\" flash1_map=\"1\">" + one + "</qspi_table>",
       "map < DWORD(qspi_table->device_settings.size())"},
      {"<qspi_table flash_count_minus_one=\"1\" flash0_map=\"0\" flash1_map=\"0\" flash2_map=\"0\">" + one +
           "</qspi_table>",
       "map_name == \"\""},
      {"<qspi_table flash0_map=\"4\">" + one + "</qspi_table>",
       "map_name == \"0\" || map_name == \"1\" || map_name == \"2\" || map_name == \"3\""},
      {"<qspi_table>" + one + "</qspi_table>",
       "map_name == \"0\" || map_name == \"1\" || map_name == \"2\" || map_name == \"3\""},
      {"<qspi_table flash0_map=\"0\">" + one + one + "</qspi_table>",
       "DWORD(qspi_table->device_settings.size()) <= (qspi_table->attribute.flash_count_minus_one + 1)"},
      {"<qspi_table flash_count_minus_one=\"16\" flash0_map=\"0\">" + one + "</qspi_table>",
       "qspi_table->attribute.flash_count_minus_one < 16"},
      {"<qspi_table flash0_map=\"0\"><device_settings word1_byte2=\"256\"/></qspi_table>",
       "DEVICE_SETTINGS attribute word1_byte2 value 256 does not fit in 8 bits"},
      {"<qspi_table flash0_map=\"0\"><device_settings word3_bits0_11=\"0x1000\"/></qspi_table>",
       "DEVICE_SETTINGS attribute word3_bits0_11 value 4096 does not fit in 12 bits"},
      {"<qspi_table flash0_map=\"0\"><device_settings word6_bits0_30=\"0x80000000\"/></qspi_table>",
       "DEVICE_SETTINGS attribute word6_bits0_30 value 2147483648 does not fit in 31 bits"},
  };
  for (const auto& c : cases) {
    BYTES area(208, 0);
    BYTE* at = area.data();
    DWORD size = 7;
    auto* table = parse<VOREN(QSPI_TABLE)>(c.element);
    expect_internal_error([&] { KESTRO_COMMON_ACTION::get_qspi_table(at, table, size); }, c.error);
    // Nothing is written and the position stays.
    EXPECT_EQ(at, area.data()) << c.element;
    EXPECT_TRUE(KESTRO_COMMON::is_all_zero(area.data(), 208)) << c.element;
  }

  // Five device settings pass no document's count rule; a table built by
  // hand is refused all the same.
  VOREN(QSPI_TABLE) five;
  // A count of 15 allows sixteen flashes, so only the writer's own limit of four settings refuses
  // the five.
  five.write_attribute_value("flash_count_minus_one", 15);
  VOREN(DEVICE_SETTINGS) settings[5];
  for (auto& s : settings) five.device_settings.push_back(&s);
  BYTES area(208, 0);
  BYTE* at = area.data();
  DWORD size = 0;
  expect_internal_error([&] { KESTRO_COMMON_ACTION::get_qspi_table(at, &five, size); },
                        "qspi_table->device_settings.size() > 0 && qspi_table->device_settings.size() <= 4");
  // An empty settings list fails the same condition from its other side.
  five.device_settings.clear();
  expect_internal_error([&] { KESTRO_COMMON_ACTION::get_qspi_table(at, &five, size); },
                        "qspi_table->device_settings.size() > 0 && qspi_table->device_settings.size() <= 4");
  // Neither refusal moves the position.
  EXPECT_EQ(at, area.data());
}

}  // namespace
