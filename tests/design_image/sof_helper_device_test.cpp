// Device information from design images: metadata, PCFs, support, the
// library's errors in both modes, the header-extension fallback, the
// hard-coded device table and the design values.
#include <memory>

#include "kestro_common_dev.h"
#include "kestro_sof_helper.h"
#include "rux_cfg_ini.h"
#include "sof_image_support.h"

namespace {

using SofDevice = SofImageTest;

// These are the mode values passed as the last two arguments of read_device_info. STRICT raises an
// internal error on a failure, while LENIENT records the failure in error_info.
constexpr uint32_t STRICT = 1;
constexpr uint32_t LENIENT = 2;

// Reads an image from memory with both modes set to `mode`.
std::unique_ptr<POF_SECTORS> read_memory(const std::vector<BYTE>& bytes, KESTRO_SOF_DEVICE_INFO& info, uint32_t mode,
                                         const std::string& override_pcf = "", const std::string& file = "d.sof") {
  // The `file` name is passed along only for its extension and for the text of messages. The bytes
  // themselves always come from memory.
  POF_TRANSPORT in(bytes);
  return std::unique_ptr<POF_SECTORS>(KESTRO_SOF_HELPER::read_device_info(file, &in, info, override_pcf, mode, mode));
}

// Memory tracking is switched on before the inner block so that, once the block has ended, the
// record count can show that everything the reads allocated was returned.
TEST_F(SofDevice, ReadsMetadataPcfsAndDesignValues) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  {
    TEST_IMAGE image;
    // The name is given in lower case, and the device information is expected to report it as
    // TK5-SYN-A1.
    image.device_name = "tk5-syn-a1";  // stored in upper case
    const std::string path = write_file("d.sof", make_image(image));
    KESTRO_SOF_DEVICE_INFO info;
    std::unique_ptr<POF_SECTORS> sectors(KESTRO_SOF_HELPER::read_device_info(path, info, "", STRICT, STRICT));
    ASSERT_NE(sectors, nullptr);
    EXPECT_EQ(info.error_info.msg, "");
    EXPECT_EQ(info.metadata_info.device_name, "TK5-SYN-A1");
    EXPECT_EQ(info.metadata_info.creator, "Synthetic design-image builder");
    EXPECT_EQ(info.metadata_info.comment, "Synthetic design image");
    EXPECT_EQ(info.basic_info.device_pcf, "tk5");
    EXPECT_EQ(info.basic_info.family_pcf, "tuskar");
    EXPECT_TRUE(info.basic_info.support_kestro);
    EXPECT_EQ(info.value_info.dword_values.at("pofid"), 3u);
    EXPECT_EQ(info.value_info.dword_values.at("legacy_prog_mode"), 4u);
    EXPECT_TRUE(info.value_info.bool_values.at("is_as_opn"));

    // A 16-byte design hash is kept zero-padded to 32 bytes.
    KESTRO_SOF_HELPER::read_design_values(sectors.get(), info);
    // The "crc" value read_design_values stores is the container CRC that the sectors themselves
    // report, and it is checked to be nonzero.
    EXPECT_EQ(info.value_info.dword_values.at("crc"), sectors->get_crc().get_value());
    EXPECT_NE(sectors->get_crc().get_value(), 0u);
    EXPECT_EQ(info.value_info.dword_values.at("jtag_user_code"), 0x12345678u);
    std::vector<uint8_t> hash(32, 0);
    // Bytes 0..15 count up and bytes 16..31 stay zero, which is the padded form of the 16-byte
    // hash.
    for (uint8_t i = 0; i < 16; ++i) hash[i] = i;
    EXPECT_EQ(info.value_info.byte_values.at("design_hash"), hash);

    // The memory form reads the same.
    KESTRO_SOF_DEVICE_INFO from_memory;
    // The real file path is passed as the name, so the memory read gets the same extension and
    // messages as the file read it is compared with.
    auto again = read_memory(make_image(image), from_memory, STRICT, "", path);
    EXPECT_EQ(from_memory.metadata_info.device_name, info.metadata_info.device_name);
    EXPECT_EQ(from_memory.basic_info.device_pcf, "tk5");
    EXPECT_EQ(again->get_crc().get_value(), sectors->get_crc().get_value());
  }
  // The input stream went back to the tracker.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

TEST_F(SofDevice, DesignHashOfOtherLengthIsRefused) {
  TEST_IMAGE image;
  // A 20-byte hash fails the length rule, which accepts only 16 or 32 bytes.
  image.design_hash = std::string(20, '\x01');
  KESTRO_SOF_DEVICE_INFO info;
  auto sectors = read_memory(make_image(image), info, STRICT);
  expect_internal_error([&] { KESTRO_SOF_HELPER::read_design_values(sectors.get(), info); },
                        "design_hash.size() == 16 || design_hash.size() == 32");
  // Nothing of the refused call was stored.
  EXPECT_EQ(info.value_info.dword_values.count("crc"), 0u);
  // The design values are refused as a whole: neither crc nor design_hash is stored once the hash
  // length check fails.
  EXPECT_EQ(info.value_info.byte_values.count("design_hash"), 0u);
}

TEST_F(SofDevice, HeaderExtensionFallsBackToTheMetadataReader) {
  TEST_IMAGE image;
  image.drop_header_extension = true;
  KESTRO_SOF_DEVICE_INFO info;
  // With no header extension, the sectors give an empty device name, and the device name, creator
  // and PCF come from the metadata reader instead. The image still has 2 sectors.
  auto sectors = read_memory(make_image(image), info, STRICT);
  ASSERT_NE(sectors, nullptr);
  EXPECT_EQ(info.error_info.msg, "");
  EXPECT_EQ(sectors->get_device_name(), "");
  EXPECT_EQ(info.metadata_info.device_name, "TK5-SYN-A1");
  EXPECT_EQ(info.metadata_info.creator, "Synthetic design-image builder");
  EXPECT_EQ(info.basic_info.device_pcf, "tk5");
  EXPECT_EQ(sectors->get_sector_count(), 2u);

  // The same from a file: the file is opened a second time.
  const std::string path = write_file("d.sof", make_image(image));
  KESTRO_SOF_DEVICE_INFO from_file;
  // The file-path overload takes the same fallback and still reaches the pofid value.
  std::unique_ptr<POF_SECTORS> again(KESTRO_SOF_HELPER::read_device_info(path, from_file, "", STRICT, STRICT));
  EXPECT_EQ(from_file.metadata_info.device_name, "TK5-SYN-A1");
  EXPECT_EQ(from_file.value_info.dword_values.at("pofid"), 3u);
}

TEST_F(SofDevice, LibraryErrorsAreRecordedAndEndAStrictRun) {
  struct CASE {
    const char* what;
    TEST_IMAGE image;
    const char* msg_start;
  };
  // Three default TEST_IMAGEs, each edited below with one kind of damage and the prefix of the
  // message it must produce.
  std::vector<CASE> cases(3);
  cases[0].what = "header extension disagrees with the file, device name known";
  cases[0].image.header_sector_count_delta = 1;
  cases[0].msg_start = "Invalid header extension POF_IO_FACTORY::read_sof";
  cases[1].what = "no header extension and no device name record";
  cases[1].image.drop_header_extension = true;
  cases[1].image.drop_device_name_record = true;
  cases[1].msg_start = "Missing device name POF_IO_FACTORY::read_metadata";
  cases[2].what = "container CRC";
  cases[2].image.flip_crc = true;
  cases[2].msg_start = "Invalid container (CRC-16 0x";
  // No bulk release: whatever the refusals made goes back by itself.
  KESTRO_SETTING_MGR::set_memory_track(true);
  // Test assertion mode together with memory tracking checks that refused strict reads return what
  // they allocated. The count is compared with zero after the loop.
  KESTRO_SETTING_MGR::set_test_assertion(true);
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write_file("bad.sof", make_image(c.image));
    KESTRO_SOF_DEVICE_INFO lenient;
    // The lenient read still returns sectors and records the POF error with reason "corrupted".
    std::unique_ptr<POF_SECTORS> sectors(KESTRO_SOF_HELPER::read_device_info(path, lenient, "", LENIENT, LENIENT));
    ASSERT_NE(sectors, nullptr);
    EXPECT_EQ(lenient.error_info.type, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_POF_ERROR);
    EXPECT_EQ(lenient.error_info.reason, "corrupted");
    // rfind(prefix, 0) == 0 is a starts-with test. Only a prefix is compared because the CRC
    // message goes on with a hex value.
    EXPECT_EQ(lenient.error_info.msg.rfind(c.msg_start, 0), 0u) << lenient.error_info.msg;

    KESTRO_SOF_DEVICE_INFO strict;
    // The strict message is rebuilt from the lenient one, so both modes must produce identical
    // text for the same file.
    expect_internal_error([&] { KESTRO_SOF_HELPER::read_device_info(path, strict, "", STRICT, STRICT); },
                          "File " + path + " is corrupted - " + lenient.error_info.msg);
    // The recorded error stays with the caller's record.
    EXPECT_EQ(strict.error_info.msg, lenient.error_info.msg);
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// ZZ9-SYN-NONE resolves neither through the device queries nor through the hard-coded table.
TEST_F(SofDevice, UnknownDeviceNeedsAnOverride) {
  TEST_IMAGE image;
  image.device_name = "ZZ9-SYN-NONE";
  const std::vector<BYTE> bytes = make_image(image);
  KESTRO_SOF_DEVICE_INFO strict;
  expect_internal_error([&] { read_memory(bytes, strict, STRICT); },
                        "Device ZZ9-SYN-NONE from SOF d.sof is not supported by KESTRO");

  KESTRO_SOF_DEVICE_INFO lenient;
  // In lenient mode an unsupported device is not an error: support_kestro is false, the device PCF
  // stays empty and no message is recorded.
  auto sectors = read_memory(bytes, lenient, LENIENT);
  ASSERT_NE(sectors, nullptr);
  EXPECT_FALSE(lenient.basic_info.support_kestro);
  EXPECT_EQ(lenient.basic_info.device_pcf, "");
  EXPECT_EQ(lenient.error_info.msg, "");

  // An override in any case becomes the lower-case device PCF.
  KESTRO_SOF_DEVICE_INFO overridden;
  // The override "TK5" is lower-cased to "tk5", and its family resolves to tuskar.
  sectors = read_memory(bytes, overridden, STRICT, "TK5");
  EXPECT_EQ(overridden.basic_info.device_pcf, "tk5");
  EXPECT_EQ(overridden.basic_info.family_pcf, "tuskar");
  EXPECT_TRUE(overridden.basic_info.support_kestro);
  // Not a part of the device database: no part trait.
  EXPECT_EQ(overridden.value_info.bool_values.count("is_as_opn"), 0u);

  // An override without a family is refused and the record stays as it was.
  KESTRO_SOF_DEVICE_INFO refused;
  // An override whose family cannot be found raises an error even in lenient mode, and the refused
  // record keeps an empty device name and no dword values.
  EXPECT_NE(error_text([&] { read_memory(bytes, refused, LENIENT, "ZZ9"); }), "<no error>");
  EXPECT_EQ(refused.metadata_info.device_name, "");
  EXPECT_TRUE(refused.value_info.dword_values.empty());
}

// Each name maps to a fixed device PCF, and every one of them is in the tuskar family.
TEST_F(SofDevice, HardcodedNamesGetTheirGroupsPcfs) {
  const std::vector<std::pair<const char*, const char*>> names = {
      {"TKMC-SYN-PROTO", "tk_minichip"}, {"TK5-SYN-ES", "tk5"},          {"TK5-SYN-ESX", "tk5"},
      {"TK5-SYN-ES-PKG", "tk5"},         {"TK5-SYN-ESX-PKG", "tk5"},     {"TK5-SYN-ESR", "tk5"},
      {"TK5R-SYN-ES", "tk5revb"},        {"TK5R-SYN-ES-PKG", "tk5revb"}, {"TK4-SYN-ES", "tk4"},
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name.first);
    // No device query knows the name: only the table does.
    std::string device_pcf, family_pcf;
    // The device query returns nothing for these names, so the PCFs below can only come from the
    // hard-coded table.
    KESTRO_COMMON_DEV::get_device_pcfs(name.first, device_pcf, family_pcf);
    EXPECT_EQ(device_pcf, "");
    EXPECT_EQ(family_pcf, "");
    KESTRO_SOF_BASIC_INFO info;
    // The "wl6" override is ignored for table names: the table's device PCF wins.
    KESTRO_SOF_HELPER::set_device_pcfs(name.first, info, "wl6");  // the table wins over an override
    EXPECT_EQ(info.device_pcf, name.second);
    EXPECT_EQ(info.family_pcf, "tuskar");
  }
  // A name that the device queries resolve never reaches the table.
  KESTRO_SOF_BASIC_INFO known;
  // TK64-SYN-C1 resolves through the device query to tk6_4 without consulting the table.
  KESTRO_SOF_HELPER::set_device_pcfs("TK64-SYN-C1", known, "");
  EXPECT_EQ(known.device_pcf, "tk6_4");
  expect_internal_error([&] { KESTRO_SOF_HELPER::set_device_pcfs("", known, ""); }, "device_name.size() > 0");
}

TEST_F(SofDevice, HardcodedTableWarnsInStandAloneMode) {
  // Only in stand-alone mode does apply_hardcoded_device print these three notices for a table
  // name.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SOF_BASIC_INFO info;
  KESTRO_SOF_HELPER::apply_hardcoded_device("tk4-syn-es", info, "");
  EXPECT_EQ(printed_texts(),
            (std::vector<std::string>{"tk4-syn-es is not an official supported device in Taviron. KESTRO allows that "
                                      "for now if it is in hardcoded database, but you should start changing your SOF "
                                      "using the correct device name",
                                      "KESTRO suggests you to use \"TK4\" instead",
                                      "Hardcode the device and family PCFs to be tk4 and tuskar"}));
  EXPECT_EQ(printed[0].type, 1u);

  printed.clear();
  KESTRO_SOF_BASIC_INFO unknown;
  // A name that is not in the table but comes with an override gets the override as its device
  // PCF, and that PCF's family, wiralunde, as its family.
  KESTRO_SOF_HELPER::apply_hardcoded_device("ZZ9", unknown, "wl6");
  EXPECT_EQ(printed_texts().back(), "Auto hardcode device ZZ9 PCFs to be wl6 (device) and wiralunde (family)");
  EXPECT_EQ(unknown.family_pcf, "wiralunde");
  // A device PCF without its family is refused.
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  KESTRO_SOF_BASIC_INFO half;
  // A record that already has a device PCF but no family PCF breaks the precondition
  // "!info.family_pcf.empty()".
  half.device_pcf = "tk5";
  expect_internal_error([&] { KESTRO_SOF_HELPER::apply_hardcoded_device("X", half, ""); }, "!info.family_pcf.empty()");
}

TEST_F(SofDevice, OldCreatorIsIncompatibleAndSkipsThePartTrait) {
  TEST_IMAGE image;
  // Build 100 of 17.1.0 is below the required build, so the version check marks the image
  // incompatible. The is_as_opn part trait is then never stored.
  image.creator = "Taviron Prime Version 17.1.0 Build 100 05/01/2017 QX Edition";
  KESTRO_SOF_DEVICE_INFO info;
  auto sectors = read_memory(make_image(image), info, LENIENT);
  EXPECT_EQ(info.error_info.reason, "incompatible");
  EXPECT_EQ(info.error_info.type, ZAV_KESTRO_GENERIC_ENUM_INVALID);
  EXPECT_EQ(info.value_info.bool_values.count("is_as_opn"), 0u);
  // Strict mode raises the same message with the "File d.sof is incompatible - " prefix.
  KESTRO_SOF_DEVICE_INFO strict;
  expect_internal_error([&] { read_memory(make_image(image), strict, STRICT); },
                        "File d.sof is incompatible - " + info.error_info.msg);
}

TEST_F(SofDevice, BadArguments) {
  const std::string path = write_file("d.bin", make_image(TEST_IMAGE()));
  KESTRO_SOF_DEVICE_INFO info;
  // The preconditions are checked in this order: the file exists, the extension is .sof, .pmsf or
  // .dmsf, and no message was recorded before the call. read_metadata also refuses null sectors.
  expect_internal_error([&] { KESTRO_SOF_HELPER::read_device_info(folder + "/none.sof", info, "", STRICT, STRICT); },
                        "FIO_FILE_SYSTEM::exists(file.c_str())");
  expect_internal_error([&] { KESTRO_SOF_HELPER::read_device_info(path, info, "", STRICT, STRICT); },
                        "ZAV_COMMON::compare_string(extension, \".sof\") || ZAV_COMMON::compare_string(extension, "
                        "\".pmsf\") || ZAV_COMMON::compare_string(extension, \".dmsf\")");
  // A record that already holds a message is refused before any reading takes place.
  info.error_info.msg = "earlier";
  expect_internal_error([&] { read_memory(make_image(TEST_IMAGE()), info, STRICT); }, "info.error_info.msg.empty()");
  KESTRO_SOF_DEVICE_INFO fresh;
  expect_internal_error([&] { KESTRO_SOF_HELPER::read_metadata(nullptr, fresh, "d.sof", ""); }, "sectors != NULL");
}

}  // namespace
