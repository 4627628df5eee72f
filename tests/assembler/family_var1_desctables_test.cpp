// The tables of a main descriptor: pause points, SDM pins, power, QSPI and
// the provided and used slot tables, each checked whole before a byte of it
// is written.
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "family_var1_maindesc_fixture.h"
#include "kestro_common_action.h"
#include "kestro_enum_map.h"

namespace {

using kestro_builders::BLOCK;

// The main-descriptor fixture. byte_of gives a named area's offset in the descriptor, and field
// gives a named field's value after update.
typedef MainDescriptorTest FamilyVar1DescriptorTables;

// The little-endian DWORDs of the descriptor from byte `at`.
std::vector<DWORD> dwords(const BYTE* d, DWORD at, DWORD count) {
  // Reads count DWORDs starting at byte at, 4 bytes apart.
  std::vector<DWORD> words;
  for (DWORD i = 0; i < count; ++i) words.push_back(get_dword(d + at + 4 * i));
  return words;
}

// True when every byte from from up to, but not including, to is zero.
bool all_zero(const BYTE* d, DWORD from, DWORD to) {
  for (DWORD i = from; i < to; ++i) {
    if (d[i] != 0) return false;
  }
  return true;
}

// 64 hex digits, upper case in the second half. hash_bytes gives the 32 bytes they stand for:
// 0x00, 0x11 up to 0xFF, twice.
const std::string HASH_TEXT = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
std::vector<BYTE> hash_bytes() {
  std::vector<BYTE> hash;
  for (int i = 0; i < 32; ++i) hash.push_back(static_cast<BYTE>((i % 16) * 0x11));
  return hash;
}

TEST_F(FamilyVar1DescriptorTables, PausePoints) {
  const DWORD table = byte_of("PAUSE_POINT_TABLE");
  // 816 is also where slot tables too large for their own area are moved.
  ASSERT_EQ(table, 816u);
  // Block positions 3 and 7 of 10: their ends, then the section's end.
  make_section("IO", 10, false);
  // Indexes 2 and 6 are the 3rd and 7th blocks. Their ends are 3 × 4096 = 12288 and 7 × 4096 =
  // 28672, followed by the section end 10 × 4096 = 40960 and a zero.
  blocks[2].pause_point = blocks[6].pause_point = true;
  update();
  EXPECT_EQ(field("PAUSE_POINT_TABLE_OFFSET"), table);
  EXPECT_EQ(dwords(descriptor(), table, 4), (std::vector<DWORD>{12288, 28672, 40960, 0}));
  // A pause point on the last block closes the table itself.
  make_section("IO", 10, false);
  blocks[9].pause_point = true;
  update();
  // There is no separate section-end word here, because the pause point already ends at 40960.
  EXPECT_EQ(dwords(descriptor(), table, 2), (std::vector<DWORD>{40960, 0}));
  // Without pause points there is no table.
  make_section("IO", 10, false);
  update();
  // Without pause points the offset field stays 0.
  EXPECT_EQ(field("PAUSE_POINT_TABLE_OFFSET"), 0u);

  // 52 words end exactly at 1024; a 53rd is refused before any is written.
  make_section("IO", 54, false);
  // Pause points fall on the 3rd to 54th blocks. Their 52 words run from 816 up to 1024, and the
  // last word, at 1020, is the section end 54 × BLOCK.
  for (size_t i = 2; i < 54; ++i) blocks[i].pause_point = true;
  update();
  EXPECT_EQ(get_dword(descriptor() + 1020), 54u * BLOCK);
  // With 55 blocks, the section end adds a 53rd word at 1024, which the limit refuses.
  make_section("IO", 55, false);
  for (size_t i = 2; i < 54; ++i) blocks[i].pause_point = true;
  EXPECT_EQ(error_text([&] { update(); }), "vary_address <= 1024");
  // Nothing was written from 816 on, and the offset stays 0.
  EXPECT_TRUE(all_zero(descriptor(), table, 1024 + 44));
  EXPECT_EQ(field("PAUSE_POINT_TABLE_OFFSET"), 0u);
}

TEST_F(FamilyVar1DescriptorTables, PinTable) {
  PB::OPTIONS options = default_options();
  PB::OPTIONS_SDM* sdm = options.mutable_device()->mutable_sdm();
  // The options give pins 0, 1, 3 and 4 a usage; pin 2 has none.
  sdm->mutable_pinmux(0)->set_usage("AS_DATA0");
  sdm->mutable_pinmux(1)->set_usage("KLST_CLK");
  sdm->mutable_pinmux(3)->set_usage("CONF_DONE");
  sdm->mutable_pinmux(4)->set_usage("INIT_DONE");
  set_image(&options);
  // Pin 4 here overrides the options' INIT_DONE, and pin 31 has no usage in the options at all.
  set_descriptor_element(
      "<pin_table><pin index=\"4\" role=\"SDMMC\"/><pin index=\"31\" role=\"CVP_DONE\"/></pin_table>");
  make_section("IO", 3, true);
  const DWORD table = byte_of("PIN_FUNCTIONS");
  // A marker that survives because no source sets pin 2.
  descriptor()[table + 2] = 0xEE;
  update();
  EXPECT_EQ(field("PIN_TABLE_OFFSET"), table);
  const BYTE* pins = descriptor() + table;
  EXPECT_EQ(pins[0], get_enum_from_string("PIN_ROLE", "QSPI"));
  EXPECT_EQ(pins[1], get_enum_from_string("PIN_ROLE", "KLST"));
  EXPECT_EQ(pins[2], 0xEE);  // "NA": nobody sets it
  EXPECT_EQ(pins[3], get_enum_from_string("PIN_ROLE", "CONF_DONE"));
  EXPECT_EQ(pins[4], get_enum_from_string("PIN_ROLE", "SDMMC"));  // the description wins
  EXPECT_EQ(pins[31], get_enum_from_string("PIN_ROLE", "CVP_DONE"));

  struct CASE {
    std::string pins, error;
  };
  // Index 32 is past the 32 pins. A pin named twice trips the bit set of pins already seen.
  for (const CASE& c : {CASE{"<pin index=\"32\" role=\"SDMMC\"/>", "pin_index < 32"},
                        CASE{"<pin index=\"5\" role=\"SDMMC\"/><pin index=\"5\" role=\"KLST\"/>",
                             "(pin_set[pin_index >> 3] & (1 << (pin_index & 7))) == 0"}}) {
    set_descriptor_element("<pin_table>" + c.pins + "</pin_table>");
    make_section("IO", 3, true);
    EXPECT_EQ(error_text([&] { update(); }), c.error);
    // Refused before the options' pins were written.
    EXPECT_EQ(descriptor()[table], 0);
  }
  set_descriptor_element("");
  // Leaves one pinmux entry fewer than the 17 required.
  sdm->mutable_pinmux()->RemoveLast();
  set_image(&options);
  EXPECT_EQ(error_text([&] { update(); }), "sdm.pinmux_size() == 17");
  // Only the IO kinds carry the tables.
  set_descriptor_element("<pin_table/>");
  // A CORE section with a pin table is refused.
  make_section("CORE", 3, true);
  EXPECT_EQ(error_text([&] { update(); }), "m_tracker->main_descriptor->pin_table.size() == 0");
}

TEST_F(FamilyVar1DescriptorTables, PowerTable) {
  PB::OPTIONS options = default_options();
  PB::OPTIONS_POWER_MANAGEMENT* power = options.mutable_device()->mutable_sdm()->mutable_power_management();
  power->set_vid_enable(true);
  power->set_version(3);
  set_image(&options);
  make_section("IO", 3, true);
  update();
  const DWORD table = byte_of("POWER_TABLE");
  EXPECT_EQ(field("POWER_TABLE_OFFSET"), table);
  // Every regulator address is 63: the SDM will skip it, the table is written.
  EXPECT_EQ(message_texts(), std::vector<std::string>{"Skip Power Management"});
  // Byte 0 holds the version and byte 8 the first regulator address.
  EXPECT_EQ(descriptor()[table], 3);
  EXPECT_EQ(descriptor()[table + 8], 63);

  // The description's own attributes win.
  set_descriptor_element("<power_table version=\"5\"/>");
  // The description's version 5 replaces the options' 3.
  update();
  EXPECT_EQ(descriptor()[table], 5);

  struct CASE {
    std::function<void(PB::OPTIONS_POWER_MANAGEMENT&)> set;
    std::string error;
  };
  // Each case breaks one field of otherwise default options, and the update is refused with that
  // check's text.
  for (const CASE& c : std::vector<CASE>{
           {[](PB::OPTIONS_POWER_MANAGEMENT& p) { p.set_mode(3); }, "Unsupported Power Management Mode"},
           {[](PB::OPTIONS_POWER_MANAGEMENT& p) { p.set_bus_speed_mode_khz(2); },
            "Unsupported Power Management Bus Speed Mode"},
           {[](PB::OPTIONS_POWER_MANAGEMENT& p) { p.clear_version(); }, "power_management.has_version()"},
           {[](PB::OPTIONS_POWER_MANAGEMENT& p) { p.mutable_slave_address()->RemoveLast(); },
            "power_management.slave_address_size() == 8"},
           {[](PB::OPTIONS_POWER_MANAGEMENT& p) { p.set_vid_mode(PB::OPTIONS_POWER_MANAGEMENT::DISABLE_ON_VID_PART); },
            "power_management.has_vid_mode() && power_management.vid_mode() != "
            "::PB::OPTIONS_POWER_MANAGEMENT_VID_MODE_DISABLE_ON_VID_PART"}}) {
    PB::OPTIONS broken = default_options();
    c.set(*broken.mutable_device()->mutable_sdm()->mutable_power_management());
    set_image(&broken);
    set_descriptor_element("");
    EXPECT_EQ(error_text([&] { update(); }), c.error);
  }
}

// Each option code lands in its own byte of the table: the list codes as the
// kinds they name (a regulator code without a kind is OTHER, 0xFF), numbers
// as they are, little-endian.
TEST_F(FamilyVar1DescriptorTables, PowerTableFieldsFromOptionCodes) {
  using POWER = PB::OPTIONS_POWER_MANAGEMENT;
  struct CASE {
    const char* what;
    std::function<void(POWER&)> set;
    std::vector<std::pair<DWORD, BYTE>> bytes;  // {table byte, value}
  };
  // The bytes used are: 1 mode, 2 to 4 delays, 5 bus speed, 6 regulator kind, 7 VID, 8 on the
  // slave addresses at two bytes each, 24 to 28 coefficients, 29 to 31 vout format, and 40 to 41
  // page command and margin.
  const std::vector<CASE> cases = {
      {"mode PMBUS_SLAVE", [](POWER& p) { p.set_mode(1); }, {{1, 1}}},
      {"mode PWM_MASTER", [](POWER& p) { p.set_mode(2); }, {{1, 2}}},
      {"delays",
       [](POWER& p) {
         // Each delay fits in a single byte.
         p.set_voltage_stable_delay_millis(200);
         p.set_fpga_release_delay_millis(3);
         p.set_initial_delay_millis(4);
       },
       {{2, 200}, {3, 3}, {4, 4}}},
      {"bus speed 400 kHz", [](POWER& p) { p.set_bus_speed_mode_khz(1); }, {{5, 1}}},
      {"regulator LTM4677", [](POWER& p) { p.set_slave_device_type(0); }, {{6, 0}}},
      {"regulator ISL82XX", [](POWER& p) { p.set_slave_device_type(1); }, {{6, 1}}},
      {"regulator code 2", [](POWER& p) { p.set_slave_device_type(2); }, {{6, 0xFF}}},
      {"regulator RV5512", [](POWER& p) { p.set_slave_device_type(3); }, {{6, 3}}},
      {"regulator code 5", [](POWER& p) { p.set_slave_device_type(5); }, {{6, 0xFF}}},
      {"regulator RQ77XX", [](POWER& p) { p.set_slave_device_type(6); }, {{6, 6}}},
      {"regulator RQ78XX", [](POWER& p) { p.set_slave_device_type(7); }, {{6, 7}}},
      {"VID on", [](POWER& p) { p.set_vid_enable(true); }, {{7, 1}}},
      {"second address",
       [](POWER& p) { p.mutable_slave_address(1)->set_slave_address(0x2221); },
       {{8, 63}, {10, 0x21}, {11, 0x22}}},
      {"coefficients",
       [](POWER& p) {
         // m and b take two bytes each, low byte first, so 0xABCD gives CD AB; r takes one byte.
         p.mutable_direct_format()->set_m(0xABCD);
         p.mutable_direct_format()->set_b(0x1234);
         p.mutable_direct_format()->set_r(0x56);
       },
       {{24, 0xCD}, {25, 0xAB}, {26, 0x34}, {27, 0x12}, {28, 0x56}}},
      {"vout LINEAR in millivolts",
       [](POWER& p) {
         p.set_vout_format(2);
         p.set_linear_format_n(0x19);
         p.set_voltage_unit(1);
       },
       {{29, 2}, {30, 0x19}, {31, 1}}},
      {"page command and margin",
       [](POWER& p) {
         p.set_page_command_enable(true);
         p.set_vout_reading_err_margin(7);
       },
       {{40, 1}, {41, 7}}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    PB::OPTIONS options = default_options();
    c.set(*options.mutable_device()->mutable_sdm()->mutable_power_management());
    set_image(&options);
    set_descriptor_element("");
    make_section("IO", 3, true);
    update();
    const DWORD table = byte_of("POWER_TABLE");
    // Bytes not listed in a case are not checked.
    for (const auto& b : c.bytes) EXPECT_EQ(descriptor()[table + b.first], b.second) << "byte " << b.first;
  }
}

TEST_F(FamilyVar1DescriptorTables, QspiTable) {
  const std::string qspi =
      "<qspi_table flash_count_minus_one=\"1\" flash0_map=\"0\" flash1_map=\"1\">"
      "<device_settings word0=\"0x11111111\"/><device_settings word5=\"5\"/></qspi_table>";
  set_descriptor_element(qspi);
  make_section("IO", 3, true);
  update();
  const DWORD table = byte_of("QSPI_TABLE");
  // The configuration table offset field points at the QSPI table.
  EXPECT_EQ(field("CONFIGURATION_TABLE_OFFSET"), table);
  // The packer's bytes, as it makes them into a zero-filled area.
  std::vector<BYTE> packed(BLOCK);
  BYTE* cursor = packed.data();
  DWORD size = 0;
  // Packs the same description table into a zeroed buffer of BLOCK bytes; the descriptor must
  // match it over size bytes.
  KESTRO_COMMON_ACTION::get_qspi_table(cursor, tracker.main_descriptor->qspi_table[0], size);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(0, std::memcmp(descriptor() + table, packed.data(), size));

  // Without a table nothing is written, but options need a configuration
  // scheme.
  std::vector<BYTE> area(BLOCK, 0x5A);
  PB::OPTIONS options = default_options();
  options.mutable_device()->clear_configuration_scheme();
  set_descriptor_element("");
  // When options are given, a missing configuration scheme is refused even though the description
  // has no QSPI table.
  EXPECT_EQ(error_text([&] { assembler->create_qspi_table(&options, area.data()); }),
            "option->device().has_configuration_scheme()");
  // With neither options nor a table, the area keeps its 0x5A fill.
  assembler->create_qspi_table(nullptr, area.data());
  EXPECT_EQ(area, std::vector<BYTE>(BLOCK, 0x5A));
}

TEST_F(FamilyVar1DescriptorTables, SlotEntry) {
  std::vector<BYTE> table;
  DWORD number = 0;
  const std::vector<BYTE> hash = hash_bytes();
  // One 44-byte entry: two 0x2C bytes, the byte passed as 4, the slot kind (PR gives 1), the id
  // 0x123450 low byte first, the 32 hash bytes and 4 zero bytes.
  KESTRO_FAMILY_VAR1::create_slot_tables(number, table, 4, 0x123450, hash.data(), "PR");
  std::vector<BYTE> want = {0x2C, 0x2C, 4, 1, 0x50, 0x34, 0x12, 0x00};
  want.insert(want.end(), hash.begin(), hash.end());
  want.insert(want.end(), 4, 0);
  EXPECT_EQ(table, want);
  // Each call appends one entry and adds one to the count.
  EXPECT_EQ(number, 1u);
  KESTRO_FAMILY_VAR1::create_slot_tables(number, table, 0, 0, hash.data(), "HPIO");
  // HPIO sets the kind byte of the second entry, at 44 + 3, to 3.
  EXPECT_EQ(table[44 + 3], 3);
  EXPECT_EQ(number, 2u);
  // Any slot name other than IO, PR, CVP or HPIO is refused.
  EXPECT_EQ(error_text([&] { KESTRO_FAMILY_VAR1::create_slot_tables(number, table, 0, 0, hash.data(), "ASIC"); }),
            "slot == \"IO\" || slot == \"PR\" || slot == \"CVP\" || slot == \"HPIO\"");
}

// Three PR ids of a PR section: the first is used, the others provided.
TEST_F(FamilyVar1DescriptorTables, PrIds) {
  const std::vector<BYTE> hash = hash_bytes();
  // Builds PR options with each id and the same hash, drops the image options, and hands the PR
  // options to the reader.
  auto pr_options = [&](const std::vector<DWORD>& ids) {
    PB::OPTIONS pr;
    for (DWORD id : ids) {
      PB::OPTIONS_PRPOF_ID* entry = pr.add_prpof_id();
      entry->set_rid(id);
      entry->set_hash(std::string(hash.begin(), hash.end()));
    }
    set_image(nullptr);
    KESTRO_SOF_READER_TEST_ACCESS::set_pr_option_data(*reader, pr);
  };
  pr_options({0x123450, 0x100000, 0xABCDEF});
  make_section("PR", 3, true);
  update();
  const DWORD provided = byte_of("PROVIDED_SLOT_TABLE"), used = byte_of("USED_SLOT_TABLE");
  EXPECT_EQ(field("PROVIDED_SLOT_TABLE_OFFSET"), provided);
  // The first id is the used one; the other two are provided.
  EXPECT_EQ(field("PROVIDED_SLOT_NUMBER"), 2u);
  EXPECT_EQ(field("USED_SLOT_TABLE_OFFSET"), used);
  EXPECT_EQ(field("USED_SLOT_NUMBER"), 1u);
  const BYTE* d = descriptor();
  // The third byte is 4 for 0x123450, 20 for 0x100000 and 0 for 0xABCDEF. In these ids it grows by
  // 4 per trailing zero hex digit.
  EXPECT_EQ(std::vector<BYTE>(d + used, d + used + 8), (std::vector<BYTE>{0x2C, 0x2C, 4, 1, 0x50, 0x34, 0x12, 0}));
  EXPECT_EQ(0, std::memcmp(d + used + 8, hash.data(), 32));
  EXPECT_EQ(std::vector<BYTE>(d + provided, d + provided + 8),
            (std::vector<BYTE>{0x2C, 0x2C, 20, 1, 0x00, 0x00, 0x10, 0}));
  EXPECT_EQ(d[provided + 44 + 2], 0);  // 0xABCDEF: no zero nibble
  // There is one used entry, so the used table's second 44-byte slot stays zero.
  EXPECT_TRUE(all_zero(d, used + 44, used + 88));

  pr_options({0x000120});
  // The id 0x000120 is refused by the update.
  EXPECT_EQ(error_text([&] { update(); }), "Invalid PRPOF ID");
  pr_options({0x5});
  reader->get_pr_option_data();
  PB::OPTIONS short_hash;
  // A 31-byte hash is one short of the 32 required.
  short_hash.add_prpof_id()->set_hash(std::string(31, 'h'));
  KESTRO_SOF_READER_TEST_ACCESS::set_pr_option_data(*reader, short_hash);
  EXPECT_EQ(error_text([&] { update(); }), "prpof_id.hash().size() == 32");

  // Switched off: a placeholder, in the used table of a PR section.
  PB::OPTIONS off;
  // With PR POF ids switched off, the used entry's id field reads 0xFFFFFFFF and nothing is
  // provided.
  off.set_enable_pr_pof_id(false);
  off.add_prpof_id()->set_rid(0x10);
  KESTRO_SOF_READER_TEST_ACCESS::set_pr_option_data(*reader, off);
  make_section("PR", 3, true);
  update();
  EXPECT_EQ(field("USED_SLOT_NUMBER"), 1u);
  EXPECT_EQ(field("PROVIDED_SLOT_NUMBER"), 0u);
  EXPECT_EQ(get_dword(descriptor() + used + 4), 0xFFFFFFFFu);
}

// A CORE section without PR options provides a placeholder and uses the IO
// hash.
TEST_F(FamilyVar1DescriptorTables, CorePlaceholderAndIoHash) {
  PB::OPTIONS options = default_options();
  options.mutable_device()->set_io_hash(HASH_TEXT);
  set_image(&options);
  make_section("CORE", 3, true);
  update();
  const DWORD provided = byte_of("PROVIDED_SLOT_TABLE"), used = byte_of("USED_SLOT_TABLE");
  const BYTE* d = descriptor();
  EXPECT_EQ(field("PROVIDED_SLOT_NUMBER"), 1u);
  // The placeholder is a PR-kind entry (fourth byte 1) with id 0xFFFFFFFF and no hash.
  EXPECT_EQ(std::vector<BYTE>(d + provided, d + provided + 8),
            (std::vector<BYTE>{0x2C, 0x2C, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(all_zero(d, provided + 8, provided + 44));
  EXPECT_EQ(field("USED_SLOT_NUMBER"), 1u);
  // The used entry is IO kind, zero through byte 7, followed by the IO hash taken from HASH_TEXT.
  EXPECT_EQ(std::vector<BYTE>(d + used, d + used + 8), (std::vector<BYTE>{0x2C, 0x2C, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(0, std::memcmp(d + used + 8, hash_bytes().data(), 32));
  // The message gives the hash in upper case, whatever the case of the option text.
  EXPECT_EQ(message_texts(),
            std::vector<std::string>{"IO hash is " +
                                     std::string("00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF")});

  // 62 digits fail the length check. 64 non-hex digits pass it but fail the conversion to 32
  // bytes.
  options.mutable_device()->set_io_hash(HASH_TEXT.substr(2));
  set_image(&options);
  EXPECT_EQ(error_text([&] { update(); }), "io_hash.size() == 64");
  options.mutable_device()->set_io_hash(std::string(64, 'g'));
  set_image(&options);
  EXPECT_EQ(error_text([&] { update(); }), "hash != NULL && byte_size == 32");
}

// An IO section of a phase-2 CvP-capable image: IO hash and CvP provided,
// CvP used.
TEST_F(FamilyVar1DescriptorTables, CvpSlots) {
  PB::OPTIONS options = default_options();
  options.mutable_device()->set_io_hash(HASH_TEXT);
  options.mutable_device()->set_cvp_capable(true);
  options.mutable_device()->set_cvp_hash(std::string(64, 'c'));
  set_image(&options);
  // Phase 2 of a CvP-capable image.
  assembler->m_bitstream_condition = BITSTREAM_IS_PHASE2 | BITSTREAM_IS_CVP_CAPABLE;
  make_section("IO", 3, true);
  update();
  const DWORD provided = byte_of("PROVIDED_SLOT_TABLE"), used = byte_of("USED_SLOT_TABLE");
  const BYTE* d = descriptor();
  EXPECT_EQ(field("PROVIDED_SLOT_NUMBER"), 2u);
  EXPECT_EQ(field("USED_SLOT_NUMBER"), 1u);
  // The kind byte is 0 for IO and 2 for CvP. The used CvP entry carries the cvp hash, whose "cc"
  // digits give 0xCC.
  EXPECT_EQ(d[provided + 3], 0);       // IO
  EXPECT_EQ(d[provided + 44 + 3], 2);  // CVP
  EXPECT_EQ(d[used + 3], 2);
  EXPECT_EQ(d[used + 8], 0xCC);
  EXPECT_EQ(0, std::memcmp(d + provided + 8, hash_bytes().data(), 32));

  // The first phase provides CvP only; a phase-less one is refused.
  assembler->m_bitstream_condition = BITSTREAM_IS_PHASE1 | BITSTREAM_IS_CVP_CAPABLE;
  make_section("IO", 3, true);
  update();
  // Phase 1 provides only the CvP slot and uses none.
  EXPECT_EQ(field("PROVIDED_SLOT_NUMBER"), 1u);
  EXPECT_EQ(field("USED_SLOT_NUMBER"), 0u);
  assembler->m_bitstream_condition = BITSTREAM_IS_CVP_CAPABLE;
  // Without a phase bit the update is refused.
  EXPECT_EQ(error_text([&] { update(); }), "m_bitstream_condition & BITSTREAM_IS_PHASE2");
  options.mutable_device()->set_cvp_capable(false);
  set_image(&options);
  EXPECT_EQ(error_text([&] { update(); }), "SOF must be CvP capabled");

  // Options that lack what the CvP condition reads: the run's setting does
  // not fit the image, said by kind with the check's text.
  using KIND = KESTRO_SETTING_REFUSAL::KIND;
  // update must throw a KESTRO_SETTING_REFUSAL with this kind and text. Finishing normally counts
  // as a failure, and any other exception leaves the test.
  const auto expect_refused = [&](KIND kind, const std::string& text) {
    try {
      update();
      ADD_FAILURE() << "not refused: " << text;
    } catch (const KESTRO_SETTING_REFUSAL& refusal) {
      EXPECT_EQ(refusal.kind(), kind);
      EXPECT_EQ(refusal.what(), text);
    }
  };
  options.mutable_device()->clear_cvp_hash();
  set_image(&options);
  expect_refused(KIND::CVP_HASH, "option->device().has_cvp_hash()");
  options.mutable_device()->clear_cvp_capable();
  set_image(&options);
  expect_refused(KIND::CVP_CAPABLE, "option->device().has_cvp_capable()");
}

// Tables over 1024 bytes go one after the other behind the pause points;
// more than the space left is refused before a byte is written.
TEST_F(FamilyVar1DescriptorTables, LargeSlotTables) {
  auto pr_ids = [&](DWORD count) {
    PB::OPTIONS pr;
    for (DWORD i = 0; i < count; ++i) {
      PB::OPTIONS_PRPOF_ID* entry = pr.add_prpof_id();
      // Distinct ids whose six low nibbles are valid: shift 20.
      entry->set_rid(((i % 15 + 1) << 20) | (i << 24));
      entry->set_hash(std::string(32, 'h'));
    }
    set_image(nullptr);
    KESTRO_SOF_READER_TEST_ACCESS::set_pr_option_data(*reader, pr);
  };
  // 24 entries × 44 bytes = 1056 bytes, over the 1024 limit.
  pr_ids(24);  // 1056 bytes
  make_section("CORE", 10, false);
  blocks[4].pause_point = true;
  update();
  // Behind the two pause-point words at 816.
  EXPECT_EQ(field("PROVIDED_SLOT_TABLE_OFFSET"), 824u);
  EXPECT_EQ(field("PROVIDED_SLOT_NUMBER"), 24u);
  EXPECT_EQ(descriptor()[824], 0x2C);
  // Reads the id of the last entry, entry 23, at its offset.
  EXPECT_EQ(get_dword(descriptor() + 824 + 23 * 44 + 4), 0x17900000u);

  // 52 × 44 = 2288 bytes, against 3072 − 816 = 2256 free.
  pr_ids(52);  // 2288 bytes, 2256 left
  make_section("CORE", 3, true);
  EXPECT_EQ(error_text([&] { update(); }),
            "Total data size reserved for provided and used table is 2256 Bytes, but found 2288 Bytes of provided "
            "table and 0 Bytes of used table");
  // The refusal came before any pause point or table byte was written.
  EXPECT_TRUE(all_zero(descriptor(), 816, 3072));
}

}  // namespace
