// The main descriptor of a main section: fixed fields, part number and JTAG,
// device and security options, HPS fields, the description's manual
// overrides, CRC, section hash and the signature descriptor's digest; and
// sections filled here read back by the analyser.
#include <cstring>
#include <string>
#include <vector>

#include "family_var1_maindesc_fixture.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_family_var1_maindesc.h"
#include "zav_common_ini.h"
#include "zav_dev.h"

namespace {

using kestro_builders::BLOCK;
using kestro_builders::descriptor_crc;
using kestro_builders::sha;

// The bytes of the section, in order.
std::vector<BYTE> section_bytes(const std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
  // Concatenates each block's `size` bytes in block order, so a block's index times BLOCK is its
  // byte offset in the result; the digest and analyser checks below depend on that layout.
  std::vector<BYTE> bytes;
  for (const KESTRO_BITSTREAM_BLOCK& b : blocks) bytes.insert(bytes.end(), b.data, b.data + b.size);
  return bytes;
}

// Gives the tests their suite name while the fixture keeps its own class name.
typedef MainDescriptorTest FamilyVar1MainDescriptor;

// Type, size, CRC, section hash and digest of a 7-block section, with and
// without a signature descriptor.
TEST_F(FamilyVar1MainDescriptor, FixedFieldsCrcSectionHashAndDigest) {
  // Runs the same checks once with a signature descriptor in block 1 and once with action blocks
  // starting right after the main descriptor.
  for (bool signature : {true, false}) {
    make_section("IO", 7, signature);
    set_image(nullptr);
    // Copies block 1 before the update, so the run without a signature descriptor can show that
    // this first action block is left untouched.
    const std::vector<BYTE> second_before(blocks[1].data, blocks[1].data + BLOCK);
    // One start offset is passed; in the signature run it makes the signature descriptor's count
    // word at 0xF00 equal 1, as checked below.
    update(ZAV_COMMON_XML_ENUM_SHA_256, {32768});
    const BYTE* d = descriptor();
    // The type word follows the section name given to make_section; the CORE section further down
    // gets a different value.
    EXPECT_EQ(get_dword(d + 0x0C), 0x00004F49u) << signature;
    // The size word is the whole section in bytes: 7 blocks of 4096 give 28672, with or without
    // the signature descriptor.
    EXPECT_EQ(get_dword(d + 0x08), 28672u);
    EXPECT_EQ(get_dword(d + 0x00), 0x97566593u);  // the generator's default stays
    EXPECT_EQ(get_dword(d + 0x78), 0x00C0FFEEu);  // the image's checksum
    EXPECT_EQ(get_dword(d + 0x90), 0x0BADC0DEu);  // its user code
    // The last dword of the main descriptor holds a CRC over its first 0xFFC bytes, so it has to
    // be written after every other field.
    EXPECT_EQ(get_dword(d + 0xFFC), descriptor_crc(d, 0xFFC));
    const std::vector<BYTE> bytes = section_bytes(blocks);
    const size_t first = signature ? 2 : 1;
    // The section hash covers only what follows the descriptors: it skips two blocks when a
    // signature descriptor is present and one when it is not.
    const std::vector<BYTE> digest = sha(bytes.data() + first * BLOCK, bytes.size() - first * BLOCK, 256);
    EXPECT_EQ(get_dword(d + 0x3C), get_dword(digest.data()));
    if (signature) {
      // The signature descriptor begins with the SHA-384 of the finished main descriptor, CRC
      // included, so it can only be filled after the main descriptor's CRC is in place.
      const std::vector<BYTE> main_digest = sha(d, BLOCK, 384);
      EXPECT_EQ(0, std::memcmp(blocks[1].data, main_digest.data(), 48));
      EXPECT_EQ(get_dword(blocks[1].data + 0xF00), 1u);
      EXPECT_EQ(get_dword(blocks[1].data + 0xFFC), descriptor_crc(blocks[1].data, 0xFFC));
    } else {
      EXPECT_EQ(std::vector<BYTE>(blocks[1].data, blocks[1].data + BLOCK), second_before);
    }
  }
  // A 3-block CORE section: block 0 is the descriptor, block 1 the signature descriptor, and block
  // 2 a single comment action block.
  make_section("CORE", 3, true);
  update();
  EXPECT_EQ(get_dword(descriptor() + 0x0C), 0x45524F43u);
  // The last section has no start offsets: the count word stays as it was.
  put_dword(blocks[1].data + 0xF00, 7);
  update();
  EXPECT_EQ(get_dword(blocks[1].data + 0xF00), 7u);
}

// The CMF image's values, at the places the analyser reads the version.
TEST_F(FamilyVar1MainDescriptor, CmfValues) {
  make_section("IO", 3, true);
  update();
  // The CMF version word at 0x20 stays zero until the assembler's CMF members are set.
  EXPECT_EQ(get_dword(descriptor() + 0x20), 0u);  // no CMF loaded
  assembler->m_cmf_version = 0x00050002;
  assembler->m_cmf_datastructure_hash = 0x11223344;
  assembler->m_cmf_build_number = 77;
  assembler->m_cmf_firmware_file_hash = 0xCAFEF00D;
  // Uses the distinct bytes 1 to 32, so a shifted or truncated copy of the 32-byte hash fails the
  // memcmp.
  for (BYTE i = 0; i < 32; ++i) assembler->m_cmf_internal_datastructure_hash[i] = static_cast<BYTE>(i + 1);
  update();
  EXPECT_EQ(get_dword(descriptor() + 0x20), 0x00050002u);
  EXPECT_EQ(field("DATA_STRUCTURE_HASH"), 0x11223344u);
  EXPECT_EQ(field("CMF_BUILD_NUMBER"), 77u);
  EXPECT_EQ(field("FIRMWARE_FILE_HASH"), 0xCAFEF00Du);
  EXPECT_EQ(0, std::memcmp(descriptor() + byte_of("INTERNAL_DATASTRUCTURE_HASH"),
                           assembler->m_cmf_internal_datastructure_hash, 32));
}

TEST_F(FamilyVar1MainDescriptor, ModeFlagsAndToolVersion) {
  // Worked example: 0x12345678 keeps its top byte 0x12, moves the nibbles 3 and 4 into the low
  // nibbles of the next two bytes, and gives the low 12 bits, 0x678, as the build number.
  static_assert(kestro_main_descriptor_tool_version(0x12345678) == 0x12030400, "");
  static_assert(kestro_main_descriptor_tool_build_number(0x12345678) == 0x678, "");
  make_section("IO", 3, true);
  // In unit-test mode the tool fields are fixed and no longer follow the real tool version, and
  // the hash-mode flag reads 1 when SHA-384 is passed.
  KESTRO_SETTING_MGR::set_unit_test(true);
  update(ZAV_COMMON_XML_ENUM_SHA_384);
  EXPECT_EQ(field("TOOL_VERSION"), 0xFF0F0F00u);
  EXPECT_EQ(field("TOOL_BUILD_NUMBER"), 0xFFFu);
  EXPECT_EQ(field("SECTION_MODE_FLAGS_HASH_MODE"), 1u);
  EXPECT_EQ(field("SECTION_MODE_FLAGS_TEST_MODE"), 0u);
  // For this family byte 0x2B is 1 only when the SDM feature is FULL; the next few updates flip
  // the feature to show both values.
  EXPECT_EQ(descriptor()[0x2B], assembler->m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL ? 1 : 0);
  KESTRO_SETTING_MGR::set_unit_test(false);
  update();
  const DWORD v = ZAV_COMMON::get_taviron_full_version();
  EXPECT_EQ(field("TOOL_VERSION"), kestro_main_descriptor_tool_version(v));
  EXPECT_EQ(field("TOOL_BUILD_NUMBER"), v & 0xFFF);
  EXPECT_EQ(field("SECTION_MODE_FLAGS_HASH_MODE"), 0u);
  assembler->m_sdm_feature = ZAV_COMMON_XML_ENUM_LITE;
  update();
  EXPECT_EQ(descriptor()[0x2B], 0);
  assembler->m_sdm_feature = ZAV_COMMON_XML_ENUM_FULL;
  update();
  EXPECT_EQ(descriptor()[0x2B], 1);

  // Second family: format 2 and test mode, whatever the generator's CNOC mode.
  start("wl6");
  make_section("IO", 3, true);
  update();
  EXPECT_EQ(descriptor()[0x2B], 2);
  EXPECT_EQ(field("SECTION_MODE_FLAGS_TEST_MODE"), 1u);
}

// Not an active-serial part unless the image says so; the developer setting
// overrides both ways.
TEST_F(FamilyVar1MainDescriptor, NonAsDevice) {
  make_section("IO", 3, true);
  update();
  // With no design image loaded the part counts as non active-serial.
  EXPECT_EQ(field("NON_AS_DEVICE"), 1u);  // no image
  set_image(nullptr);
  values().set_bool("is_as_opn", true, true);
  update();
  EXPECT_EQ(field("NON_AS_DEVICE"), 0u);
  // The developer setting forces 1 even though the image marks the part active-serial; the last
  // step clears both so the override is shown to work in the other direction too.
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_BOOLEAN_4_KEY, "ON");
  update();
  EXPECT_EQ(field("NON_AS_DEVICE"), 1u);
  values().set_bool("is_as_opn", false, true);
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_BOOLEAN_4_KEY, "OFF");
  update();
  EXPECT_EQ(field("NON_AS_DEVICE"), 0u);
}

TEST_F(FamilyVar1MainDescriptor, PartNumberFields) {
  argument.use_opn_option_bits = 1;
  const QWORD hash = ZAVDEV_MGR::get_opn_hash("TK4-SYN-H2");
  // This part has no enum value, so its number has to be encoded through its hash; the next assert
  // makes sure a hash exists.
  ASSERT_EQ(ZAVDEV_MGR::get_opn_enum("TK4-SYN-H2"), 0xFFFFFFFFu);
  ASSERT_NE(hash, ~QWORD{0});
  struct CASE {
    std::string part;
    uint64_t word;  // the 64-bit part-number word at 0x70
  };
  // Worked layout: the low 30 hash bits go to bits 0 to 29, bit 30 is set as a marker, and the
  // remaining hash bits start at bit 46, so bits 31 to 45 stay zero.
  const uint64_t hash_word = (hash & 0x3FFFFFFF) | (uint64_t{1} << 30) | ((hash >> 30) << 46);
  // A part with an enum value is stored as enum plus one, and an unknown part gives 0.
  for (const CASE& c : {CASE{"TK5-SYN-A1", uint64_t{ZAVDEV_MGR::get_opn_enum("TK5-SYN-A1")} + 1},
                        CASE{"TK4-SYN-H2", hash_word}, CASE{"NO-SUCH-PART", 0}}) {
    make_section("IO", 3, true);
    assembler->m_device_name = c.part;
    update();
    // Bit 0 of the word at 0x74 (the CONF_DONE bit) lies inside; it stays 0.
    EXPECT_EQ(get_qword(descriptor() + 0x70), c.word) << c.part;
  }
  // Switched off, nothing is written.
  argument.use_opn_option_bits = 0;
  make_section("IO", 3, true);
  assembler->m_device_name = "TK5-SYN-A1";
  update();
  EXPECT_EQ(get_qword(descriptor() + 0x70), 0u);
}

TEST_F(FamilyVar1MainDescriptor, JtagFromPartOrArguments) {
  make_section("IO", 3, true);
  uint32_t id = 0, mask = 0;
  // The expected JTAG ID and mask come from the same part lookup, using the fixture's default
  // device name.
  KESTRO_COMMON_DEV::get_part_jtag_info(assembler->m_device_name, "tk5", id, mask);
  update();
  EXPECT_EQ(field("JTAGID_VALUE"), id);
  EXPECT_EQ(field("JTAGID_MASK"), mask);
  // The die model's compatibility ID, word by word.
  EXPECT_EQ(field("COMPATIBLE_ID1_VALUE"), get_dword(assembler->m_die_info->compatible_id_value + 4));
  EXPECT_EQ(field("COMPATIBLE_ID2_MASK"), get_dword(assembler->m_die_info->compatible_id_mask + 8));

  // A JTAG ID given on the command line without a mask gets an all-ones mask.
  argument.cmd_args.set_arg("jtagid", "0x0000ABCD");
  update();
  EXPECT_EQ(field("JTAGID_VALUE"), 0xABCDu);
  EXPECT_EQ(field("JTAGID_MASK"), 0xFFFFFFFFu);
  // The mask is read as hex even without a 0x prefix.
  argument.cmd_args.set_arg("jtagmask", "0FFFFFFF");
  update();
  EXPECT_EQ(field("JTAGID_MASK"), 0x0FFFFFFFu);
  argument.cmd_args.set_arg("jtagmask", "mask");
  EXPECT_EQ(error_text([&] { update(); }), "valid_jtag");
  // The mask is emptied so that only the malformed ID can trigger the second error.
  argument.cmd_args.set_arg("jtagmask", "");
  argument.cmd_args.set_arg("jtagid", "0xABCDG");
  EXPECT_EQ(error_text([&] { update(); }), "valid_jtag");
}

// Device options: SEU flags and their messages, clocks, image type.
TEST_F(FamilyVar1MainDescriptor, DeviceOptions) {
  PB::OPTIONS options = default_options();
  PB::OPTIONS_SDM* sdm = options.mutable_device()->mutable_sdm();
  options.mutable_device()->set_device_init_clock_hz(25000000);
  options.mutable_device()->set_configuration_scheme(3);
  // With error detection off, the requested scrubbing and fault injection are both forced to 0,
  // and each suppressed option adds one message, in the order shown.
  sdm->set_seu_enable(false);
  sdm->set_seu_auto_correction_enable(true);
  sdm->set_seu_fault_injection(true);
  set_image(&options);
  make_section("IO", 3, true);
  update();
  EXPECT_EQ(field("LSM_FLAGS"), 0u);
  EXPECT_EQ(field("ENABLE_FAULT_INJECTION"), 0u);
  EXPECT_EQ(message_texts(),
            (std::vector<std::string>{"Internal scrubbing will not be enabled when error detection is disabled",
                                      "Fault injection will not be enabled when error detection is disabled"}));
  EXPECT_EQ(field("OSC_CLK_1_FREQ"), 25000000u);
  EXPECT_EQ(field("AS_CLK"), 100000000u);
  // Byte 0x9B follows the configuration scheme: scheme 3 gives 13 here and scheme 4 gives 8 below.
  EXPECT_EQ(descriptor()[0x9B], 13);

  sdm->set_seu_enable(true);
  options.mutable_device()->set_configuration_scheme(4);
  set_image(&options);
  // With the ASIC state set, the full-chip offload firmware flag becomes 1.
  assembler->m_asic_state = KESTRO_BYTE_BOOLEAN_TRUE;
  // Clears the messages from the first update so the check below sees only this run.
  messages.clear();
  update();
  EXPECT_EQ(field("LSM_FLAGS"), 1u);
  EXPECT_EQ(field("ENABLE_FAULT_INJECTION"), 1u);
  EXPECT_EQ(field("ENABLE_FULL_CHIP_OFFLOAD_FIRMWARE"), 1u);
  EXPECT_EQ(descriptor()[0x9B], 8);
  EXPECT_TRUE(messages.empty());

  // Clocks belong to the IO kinds; a CORE section does without them.
  options.mutable_device()->clear_device_init_clock_hz();
  set_image(&options);
  make_section("CORE", 3, true);
  update();
  EXPECT_EQ(field("OSC_CLK_1_FREQ"), 0u);
  make_section("IO", 3, true);
  // An IO section requires the init clock, so the missing value that CORE accepted is now an
  // error.
  EXPECT_EQ(error_text([&] { update(); }), "device.has_device_init_clock_hz()");
  options.mutable_device()->set_device_init_clock_hz(0x10000000);
  set_image(&options);
  // The clock field holds at most 0xFFFFFFF, so 0x10000000 is rejected.
  EXPECT_EQ(error_text([&] { update(); }), "value <= 0xFFFFFFF");
}

// Security options of the IO section.
TEST_F(FamilyVar1MainDescriptor, SecurityOptions) {
  struct CASE {
    const char* what;
    std::function<void(PB::OPTIONS_DEVICE&)> set;
    const char* field;
    uint64_t value;
    std::string error;
  };
  // The retry count has to be between 0 and 3; it is stored as count minus one, with 0 and 1 both
  // giving 0 and 4 rejected.
  const std::string rsu_error = "temp >= 0 && temp <= 3";
  // The accepted scrambler ratios are 0, the powers of two up to 64, and all ones.
  const std::string ratio_error =
      "temp == 0 || temp == 1 || temp == 2 || temp == 4 || temp == 8 || temp == 16 || temp == 32 || temp == 64 || "
      "temp == DWORD(-1)";
  // The temperature bounds have to fit in a signed byte; they are stored as eight times the value
  // in 16 bits, so -40 gives -320 (0xFEC0), -128 gives 0xFC00 and 127 gives 1016.
  const std::string temp_error = "int(temp) >= -128 && int(temp) < 128";
  auto rsu = [](DWORD n) { return [n](PB::OPTIONS_DEVICE& d) { d.mutable_sdm()->set_rsu_max_retry_count(n); }; };
  auto ratio = [](DWORD n) { return [n](PB::OPTIONS_DEVICE& d) { d.set_bitstream_scrambler_ratio(n); }; };
  auto lower = [](int t) {
    return [t](PB::OPTIONS_DEVICE& d) { d.mutable_anti_tamper()->set_temperature_detection_lower_value(t); };
  };
  const std::vector<CASE> cases = {
      {"rsu absent", [](PB::OPTIONS_DEVICE&) {}, "RSU_MAX_RETRY", 0, ""},
      {"rsu 0", rsu(0), "RSU_MAX_RETRY", 0, ""},
      {"rsu 1", rsu(1), "RSU_MAX_RETRY", 0, ""},
      {"rsu 2", rsu(2), "RSU_MAX_RETRY", 1, ""},
      {"rsu 3", rsu(3), "RSU_MAX_RETRY", 2, ""},
      {"rsu 4", rsu(4), "", 0, rsu_error},
      {"ratio 64", ratio(64), "SCRAMBLER_RATIO", 64, ""},
      {"ratio all", ratio(0xFFFFFFFF), "SCRAMBLER_RATIO", 0xFFFFFFFF, ""},
      {"ratio 3", ratio(3), "", 0, ratio_error},
      {"ratio 65", ratio(65), "", 0, ratio_error},
      {"lower -40", lower(-40), "ATO_TEMP_LOWER_BOUND_VALUE", 0xFEC0, ""},  // -320 in 16 bits
      {"lower -128", lower(-128), "ATO_TEMP_LOWER_BOUND_VALUE", 0xFC00, ""},
      {"lower 128", lower(128), "", 0, temp_error},
      {"upper 127", [](PB::OPTIONS_DEVICE& d) { d.mutable_anti_tamper()->set_temperature_detection_upper_value(127); },
       "ATO_TEMP_UPPER_BOUND_VALUE", 1016, ""},
      {"response",
       [](PB::OPTIONS_DEVICE& d) { d.mutable_anti_tamper()->set_response(PB::OPTIONS_ANTI_TAMPER::TYPEIII); },
       "ATO_GLOBAL_TAMPER_DETECTION_ENABLE", PB::OPTIONS_ANTI_TAMPER::TYPEIII, ""},
      {"voltage detect",
       [](PB::OPTIONS_DEVICE& d) { d.mutable_anti_tamper()->set_enable_vccl_sdm_voltage_detection(true); },
       "ATO_VCCL_SDM_TAMPER_DETECT_ENABLE", 1, ""},
      {"cancellation", [](PB::OPTIONS_DEVICE& d) { d.set_permitted_owner_cancellation_id(0x55AA); },
       "FUSE_CANCELLATION_PERMIT", 0x55AA, ""},
      {"fuse",
       [](PB::OPTIONS_DEVICE& d) { d.mutable_fuse()->set_disable_encryption_key_in_bbram(PB::OPTIONS_FUSE::ON_CHECK); },
       "SO_BBRAM_KEY_DISABLE", 3, ""},
      {"no sdm", [](PB::OPTIONS_DEVICE& d) { d.clear_sdm(); }, "", 0,
       "device.sdm().has_seu_enable() && device.sdm().has_seu_auto_correction_enable()"},
  };
  // Each case starts from the part's default options and a new image, so the changes made by
  // earlier cases do not carry over.
  for (const CASE& c : cases) {
    PB::OPTIONS options = default_options();
    c.set(*options.mutable_device());
    set_image(&options);
    make_section("IO", 3, true);
    if (!c.error.empty()) {
      EXPECT_EQ(error_text([&] { update(); }), c.error) << c.what;
      continue;
    }
    update();
    EXPECT_EQ(field(c.field), c.value) << c.what;
  }
  // Anti-tamper and cancellation belong to the IO and HPIO sections.
  PB::OPTIONS options = default_options();
  // The value 500 would fail the range check in an IO section; a CORE section skips anti-tamper
  // entirely, so no error is raised and the field stays 0.
  options.mutable_device()->mutable_anti_tamper()->set_temperature_detection_lower_value(500);
  options.mutable_device()->set_permitted_owner_cancellation_id(9);
  set_image(&options);
  make_section("CORE", 3, true);
  update();
  EXPECT_EQ(field("FUSE_CANCELLATION_PERMIT"), 0u);
  EXPECT_EQ(field("ATO_TEMP_LOWER_BOUND_VALUE"), 0u);
}

TEST_F(FamilyVar1MainDescriptor, HpsFields) {
  PB::OPTIONS options = default_options();
  PB::OPTIONS_HPS* hps = options.mutable_device()->mutable_hps();
  hps->set_hps_dap_split_mode(PB::OPTIONS_HPS::USE_HPS_PINS);
  hps->set_hps_wachdog_expiration(2);
  hps->set_allow_hps_debug_wo_certificate(false);
  hps->set_hps_ddr_mode(8);
  hps->set_hps_ddr_present(true);
  hps->set_hps_present(true);
  hps->set_config_order(PB::OPTIONS_HPS::HPS_BY_FPGA);
  set_image(&options);
  ZAV_COMMON_XML_VOREN_ASSEMBLER_INPUT_FILE input_file;
  make_section("IO", 3, true);
  // Without an input file the HPS byte at 0x99 is not written.
  update();  // no input files: nothing
  EXPECT_EQ(descriptor()[0x99], 0);
  assembler->m_input_file = &input_file;
  update();
  EXPECT_EQ(descriptor()[0x99], 2 | 8 | 16);
  EXPECT_EQ(field("DDR_WIDTH"), 40u);
  EXPECT_EQ(field("BITSTREAM_VARIABLES"), 1u | 2u | 4u);
  hps->set_config_order(PB::OPTIONS_HPS::HPS_FIRST);
  hps->clear_hps_present();
  set_image(&options);
  // Once the HPS options are used, hps_present is required.
  EXPECT_EQ(error_text([&] { update(); }), "hps->has_hps_present()");
  // A first-phase bitstream leaves the HPS fields alone.
  assembler->m_bitstream_condition = BITSTREAM_IS_PHASE1;
  make_section("IO", 3, true);
  update();
  EXPECT_EQ(descriptor()[0x99], 0);
  // Clears the pointer to the local input file before it goes out of scope.
  assembler->m_input_file = nullptr;
}

TEST_F(FamilyVar1MainDescriptor, DesignHashOfCoreAndPrSections) {
  set_image(nullptr);
  std::vector<BYTE> hash(32);
  for (BYTE i = 0; i < 32; ++i) hash[i] = static_cast<BYTE>(0xA0 + i);
  values().set_bytes("design_hash", hash, true);
  make_section("IO", 3, true);
  update();
  EXPECT_EQ(field("DESIGN_HASH"), 0u);
  make_section("PR", 3, true);
  update();
  EXPECT_EQ(0, std::memcmp(descriptor() + byte_of("DESIGN_HASH"), hash.data(), 32));
  EXPECT_EQ(message_texts().back(), "Design hash is A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF");
}

TEST_F(FamilyVar1MainDescriptor, ManualOverrides) {
  // Rebuilds the description with one sblock_info naming `block` and a dyn_val for the main
  // descriptor that holds `ob_values`.
  auto overrides = [&](const std::string& block, const std::string& ob_values) {
    set_descriptor_element("", "<sblock_info block=\"" + block + "\"><dyn_val block=\"TK_MAIN_DESCR\">" + ob_values +
                                   "</dyn_val></sblock_info>");
  };
  // Worked example: the hex "ABCD" is read as bytes AB, CD, little-endian 0xCDAB, and its low 12
  // bits, 0xDAB, are written from bit 100.
  overrides("TK_MAIN_DESCR", "<ob_val name=\"MANUAL_HACK_ADDR_AND_BIT.100.12\" value=\"ABCD\"/>");
  make_section("IO", 3, true);
  update();
  // Bits 100 to 111: the high nibble of byte 12 and all of byte 13 of "IO".
  EXPECT_EQ(descriptor()[12], 0xB9);
  EXPECT_EQ(descriptor()[13], 0xDA);
  EXPECT_EQ(descriptor()[14], 0x00);
  EXPECT_EQ(get_dword(descriptor() + 0xFFC), descriptor_crc(descriptor(), 0xFFC));  // the CRC covers them

  // By name, zero-extended to the field.
  overrides("TK_MAIN_DESCR", "<ob_val name=\"SCRAMBLER_RATIO\" value=\"10\"/>");
  update();
  EXPECT_EQ(field("SCRAMBLER_RATIO"), 0x10u);

  struct CASE {
    std::string block, ob_values, error;
  };
  // The size cases: "AB" gives only 8 bits for 12, bit 32760 plus 9 bits passes the block's 32768
  // bits, and a name with only two dot-separated parts is rejected.
  for (const CASE& c :
       {CASE{"TK_MAIN_DESCR", "<ob_val name=\"MANUAL_HACK_ADDR_AND_BIT.100.12\" value=\"AB\"/>",
             "ob_size <= (hex_data.length * 8)"},
        CASE{"TK_MAIN_DESCR", "<ob_val name=\"MANUAL_HACK_ADDR_AND_BIT.32760.9\" value=\"ABCD\"/>",
             "(ob_index + ob_size) <= (_4K_SIZE_ * 8)"},
        CASE{"TK_MAIN_DESCR", "<ob_val name=\"MANUAL_HACK_ADDR_AND_BIT.100\" value=\"AB\"/>", "hackes.size() == 3"},
        CASE{"TK_MAIN_DESCR", "<ob_val name=\"NO_SUCH_FIELD\" value=\"AB\"/>",
             "0 from sblock:TK_MAIN_DESCR get_option_size of NO_SUCH_FIELD, TK_MAIN_DESCR"},
        CASE{"CNT_FW", "", "XML element sblock_info only suppport \"TK_MAIN_DESCR\", but found \"CNT_FW\""}}) {
    overrides(c.block, c.ob_values);
    EXPECT_EQ(error_text([&] { update(); }), c.error) << c.ob_values;
  }
  set_descriptor_element("", "<sblock_info block=\"TK_MAIN_DESCR\"><dyn_val block=\"FW_PARAMS_WEST\"/></sblock_info>");
  EXPECT_EQ(error_text([&] { update(); }),
            "XML element dyn_val only suppport \"TK_MAIN_DESCR\", but found \"FW_PARAMS_WEST\"");

  // An override for other sections leaves this one alone.
  overrides("TK_MAIN_DESCR", "<ob_val name=\"SCRAMBLER_RATIO\" value=\"20\"/>");
  // The third attribute of the ob_val lists the sections it applies to; setting it to "CORE|PR"
  // keeps the override out of the IO section.
  auto* ob = document->sblock_info.at(0)->dyn_val.at(0)->ob_val.at(0);
  ASSERT_EQ(ob->attribute_info[2].name, "__hidden__");
  ob->attribute_info[2].value = "CORE|PR";
  make_section("IO", 3, true);
  update();
  EXPECT_EQ(field("SCRAMBLER_RATIO"), 0u);
  make_section("CORE", 3, true);
  update();
  EXPECT_EQ(field("SCRAMBLER_RATIO"), 0x20u);
}

TEST_F(FamilyVar1MainDescriptor, SectionWithoutMainDescriptor) {
  make_section("CMF", 1, false);
  // A description element that is present without a main descriptor block is an error.
  tracker.found_main_descriptor = false;
  EXPECT_EQ(error_text([&] { update(); }), "m_tracker->main_descriptor == NULL");
  // Once the element is gone as well, the update does nothing and the block keeps its bytes.
  tracker.main_descriptor = nullptr;
  const std::vector<BYTE> before(descriptor(), descriptor() + BLOCK);
  update();
  EXPECT_EQ(std::vector<BYTE>(descriptor(), descriptor() + BLOCK), before);
  make_section("IO", 3, true);
  set_descriptor_element("");
  // The main descriptor has to be the section's first block.
  tracker.main_descriptor_index = 1;
  EXPECT_EQ(error_text([&] { update(); }), "m_tracker->main_descriptor_index == 0");
}

// Sections of both families, hashed and routed as the merge step does and
// filled here, pass the analyser's descriptor and hash-chain checks.
TEST_F(FamilyVar1MainDescriptor, AnalyserReadsFilledSections) {
  struct CASE {
    std::string device, section, family;
    ZAV_COMMON_XML_ENUM hash;
  };
  for (const CASE& c : {CASE{"tk5", "IO", "tuskar", ZAV_COMMON_XML_ENUM_SHA_256},
                        CASE{"wl6", "CORE", "wiralunde", ZAV_COMMON_XML_ENUM_SHA_384}}) {
    start(c.device);
    PB::OPTIONS options = default_options(c.device == "tk5" ? "TK5-SYN-A1" : "WL6-SYN-E1");
    options.mutable_device()->set_device_init_clock_hz(25000000);
    set_image(&options);
    // Forty blocks: the descriptor, the signature descriptor and 38 comment action blocks, hashed
    // and routed before the descriptors are filled.
    make_section(c.section, 40, true);
    hash_and_route(c.hash);
    update(c.hash, {0x10000});
    const std::vector<BYTE> bytes = section_bytes(blocks);
    std::vector<KESTRO_BITSTREAM_BLOCK> read;
    KESTRO_BITSTREAM_INFO info;
    DWORD hash = 0;
    EXPECT_EQ(error_text([&] {
                KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(bytes.data(), DWORD(bytes.size()), c.family, 2, read, info,
                                                             hash, false, true);
              }),
              "<no error>")
        << c.device;
    // The analyser reports the hash kind that was used, together with the image's user code and
    // checksum.
    EXPECT_EQ(hash, DWORD(c.hash));
    EXPECT_EQ(info.usercode, 0x0BADC0DEu);
    EXPECT_EQ(info.checksum, 0x00C0FFEEu);
    EXPECT_EQ(read.size(), 40u);  // the hash blocks are not kept
    // The analyser allocates each block's data for the caller, so it is freed here.
    for (KESTRO_BITSTREAM_BLOCK& b : read) KESTRO_RELEASE_ARRAY(b.data);
  }
}

}  // namespace
