// CMF section loading: the image from a plain file or an official zip, the
// five fields the main descriptors carry, the compatibility check and its
// bypass, the firmware-list entry of the design image and the image that
// serves only the check.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_bitstream_builders.h"
#include "kestro_sof_reader.h"
#include "rux_cfg_ini.h"
#include "sofgen.h"
#include "zav_common_zip.h"
#include "zip_fixture.h"

namespace {

// The data-structure hash of the device's compatibility list, and one the
// list does not hold.
constexpr DWORD CURRENT_HASH = 0x5A175001;
// The mismatch test expects both values printed in hex inside its error text, so changing either
// constant means updating that expected message too.
constexpr DWORD UNKNOWN_HASH = 0x5A170001;

// A CMF image of `blocks` blocks from the builder, with the five fields the
// loader reads: version 0x00170100 at 0x420, the hash at 0x424, build 0x4D2 at
// 0x42C, file hash 0xF11EF11E at 0x430 and bytes 1..32 at 0x560.
std::string cmf_image(DWORD hash = CURRENT_HASH, DWORD blocks = 2) {
  // With the default of two blocks the builder's image is the 8192 bytes the first test expects,
  // so each block here is 4096 bytes.
  SOFGEN_CMF_IMAGE plan;
  plan.blocks = blocks;
  std::vector<BYTE> bytes = sofgen_cmf_image(plan);
  // The builder's image is edited in place at the offsets the loader reads; the version at 0x420
  // is left as the builder wrote it.
  put_dword(&bytes[0x424], hash);
  put_dword(&bytes[0x42C], 0x4D2);
  put_dword(&bytes[0x430], 0xF11EF11E);
  // Byte 0x560 + i holds i + 1, so a check can tell each of the 32 positions apart and spot a
  // shifted or truncated copy.
  for (DWORD i = 0; i < 32; ++i) bytes[0x560 + i] = static_cast<BYTE>(i + 1);
  // Sealing runs after every field write, so whatever it computes covers the edited bytes rather
  // than the builder's originals.
  sofgen_seal_cmf(bytes.data());
  // Returned as a string so it can be written to a file and compared byte for byte with a loaded
  // block.
  return std::string(bytes.begin(), bytes.end());
}

// Each test loads through load_cmf, which appends blocks to `section`, reports bypass warnings
// into `messages` and registers the image with any attached SOF reader.
class FamilyVar1Cmf : public FamilyVar1Fixture<> {
 protected:
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    new_assembler("tk5");
    // The SHA-256 hash kind matches the "SHA_256" folder of the shipped archive that the
    // official-image test reads.
    tracker.hash = ZAV_COMMON_XML_ENUM_SHA_256;
    // The assembler keeps raw pointers to these fixture members, so they must stay alive until
    // TearDown resets the assembler.
    assembler->m_tracker = &tracker;
    assembler->m_section_bitstream = &section;
    assembler->set_messages(&messages);
  }
  void TearDown() override {
    // The vector holds raw arrays, so each block's data is released here; clearing the vector
    // alone would free nothing.
    for (KESTRO_BITSTREAM_BLOCK& block : section) KESTRO_RELEASE_ARRAY(block.data);
    // Readers are locals of the tests and are already gone by TearDown, so the assembler must not
    // keep pointing at one.
    assembler->set_sof_reader(nullptr);
    assembler.reset();
    // The bypass test turns this INI switch on; removing it keeps later tests from silently
    // accepting an unknown hash.
    cfg_remove_value("kestro_allow_mismatch_hash");
    FamilyVar1Fixture::TearDown();
  }

  // Loads the cmf_section with these attributes.
  bool load(const std::string& attributes) {
    // The description has one bitstream holding the cmf_section and an IO section; the last test
    // shows load_cmf asserts exactly one bitstream with one cmf_section.
    description = parse_family_var1_description("<voren><bitstream><cmf_section " + attributes +
                                                "/><io_main_section/></bitstream></voren>");
    // The parsed description stays in a member so the elements load_cmf saw outlive this call.
    return assembler->load_cmf(description.get());
  }
  // A user file of these bytes in the scratch folder.
  std::string user_file(const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    write_whole_file(path, bytes);
    return path;
  }
  std::string sha256_text(const std::string& bytes) {
    // Text form of the image's SHA-256, in the form the firmware list's second field is expected
    // to hold.
    return KESTRO_COMMON::get_block_sha256_string(reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()),
                                                  true);
  }

  KESTRO_TRACKER tracker;
  std::vector<KESTRO_BITSTREAM_BLOCK> section;
  std::vector<KESTRO_MSG> messages;
  FAMILY_VAR1_DESCRIPTION description;
  ScratchDir dir;
};

TEST_F(FamilyVar1Cmf, UserFileBecomesOneBlockAndKeepsItsFields) {
  const std::string image = cmf_image();
  const std::string path = user_file("main.cmf", image);
  KESTRO_SOF_READER reader;
  // A deliberately small starting width, so the check below shows it growing to fit the new entry.
  reader.get_device_info()->firmware_name_width = 3;
  assembler->set_sof_reader(&reader);
  // Standalone mode is on only around the load, and during it the loader prints exactly one "User
  // CMF" line.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  EXPECT_TRUE(load("filepath=\"" + path + "\""));
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  EXPECT_EQ(printed_texts(), std::vector<std::string>{"User CMF: " + path});

  ASSERT_EQ(section.size(), 1u);
  EXPECT_EQ(section[0].type, KESTRO_CPU_BISTREAM_CMF_BLOCK);
  // A user file becomes a single block of the whole image: two builder blocks of 4096 bytes give
  // 8192.
  EXPECT_EQ(section[0].size, 8192u);
  EXPECT_FALSE(section[0].pause_point);
  EXPECT_EQ(section[0].name, "");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(section[0].data), 8192), image);

  // 0x00170100 comes from the builder, not from cmf_image, and is read back from offset 0x420.
  EXPECT_EQ(assembler->m_cmf_version, 0x00170100u);
  EXPECT_EQ(assembler->m_cmf_datastructure_hash, CURRENT_HASH);
  EXPECT_EQ(assembler->m_cmf_build_number, 0x4D2u);
  EXPECT_EQ(assembler->m_cmf_firmware_file_hash, 0xF11EF11Eu);
  for (DWORD i = 0; i < 32; ++i) EXPECT_EQ(assembler->m_cmf_internal_datastructure_hash[i], i + 1) << i;
  EXPECT_TRUE(messages.empty());

  // The design image's firmware list names the file and its source.
  const KESTRO_SOF_DEVICE_INFO* info = reader.get_device_info();
  ASSERT_EQ(info->firmware_list.size(), 1u);
  EXPECT_EQ(info->firmware_list[0].first, "main.cmf (USER)");
  EXPECT_EQ(info->firmware_list[0].second, sha256_text(image));
  // 15 is the length of "main.cmf (USER)": 8 for the file name, 1 for the space and 6 for
  // "(USER)", grown from the 3 set above.
  EXPECT_EQ(info->firmware_name_width, 15u);
}

// The device's image "main" of the shipped production archive, of the
// newest data-structure hash the device accepts.
TEST_F(FamilyVar1Cmf, OfficialKindReadsTheImageFromItsZip) {
  ZAV_COMMON_ZIP_FILE entry;
  entry.name = "tk5/SHA_256/main.cmf";
  // An empty string from get_file means the entry was found; its data is copied into `image` and
  // the array is then freed with delete[].
  ASSERT_EQ(ZAV_COMMON_ZIP::get_file(ZAV_COMMON::zav_get_common_programmer() + "firmware/tuskar.zip", entry), "");
  const std::string image(reinterpret_cast<const char*>(entry.data), entry.size);
  delete[] entry.data;
  KESTRO_SOF_READER reader;
  assembler->set_sof_reader(&reader);
  // The official kind names the image without an extension; the list entry then reads "main
  // (PROD)" instead of a file name.
  EXPECT_TRUE(load("source=\"PROD\" filepath=\"main\""));
  ASSERT_EQ(section.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(section[0].data), section[0].size), image);
  EXPECT_EQ(assembler->m_cmf_datastructure_hash, CURRENT_HASH);
  EXPECT_TRUE(messages.empty());
  ASSERT_EQ(reader.get_device_info()->firmware_list.size(), 1u);
  EXPECT_EQ(reader.get_device_info()->firmware_list[0].first, "main (PROD)");
}

TEST_F(FamilyVar1Cmf, CompatibilityOnlyImageIsFreedYetItsValuesStay) {
  // With memory tracking on, an equal record count before and after shows that the image read only
  // for the check was released.
  KESTRO_SETTING_MGR::set_memory_track(true);
  const std::string path = user_file("main.cmf", cmf_image());
  description =
      parse_family_var1_description("<voren><bitstream><cmf_section include_in_bitstream=\"OFF\" filepath=\"" + path +
                                    "\"/><io_main_section/></bitstream></voren>");
  const size_t records = KESTRO_SETTING_MGR::get_mem_record_count();
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  // The load returns false when the image stays out of the bitstream, yet its header fields are
  // still read and kept.
  EXPECT_FALSE(assembler->load_cmf(description.get()));
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  EXPECT_TRUE(section.empty());
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), records);
  EXPECT_EQ(assembler->m_cmf_version, 0x00170100u);
  EXPECT_EQ(assembler->m_cmf_datastructure_hash, CURRENT_HASH);
  // Two texts are printed under standalone mode; the second is the compatibility-only warning.
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[1].type, ZAV_COMMON_MSG_WARNING);
  EXPECT_EQ(printed[1].text, "Do not include CMF in bitstream, just for compatibility hash checking");
}

TEST_F(FamilyVar1Cmf, UnitTestModeReadsNoFieldAndChecksNothing) {
  KESTRO_SETTING_MGR::set_unit_test(true);
  // The image carries a hash the device's list lacks, yet in unit-test mode it loads without
  // error.
  const std::string path = user_file("main.cmf", cmf_image(0xDEADBEEF));
  EXPECT_TRUE(load("filepath=\"" + path + "\""));
  EXPECT_EQ(section.size(), 1u);
  // Every header field stays zero, showing that the loader skips reading them in this mode.
  EXPECT_EQ(assembler->m_cmf_version, 0u);
  EXPECT_EQ(assembler->m_cmf_datastructure_hash, 0u);
  EXPECT_EQ(assembler->m_cmf_build_number, 0u);
  EXPECT_EQ(assembler->m_cmf_firmware_file_hash, 0u);
  EXPECT_EQ(assembler->m_cmf_internal_datastructure_hash[0], 0u);
  EXPECT_TRUE(messages.empty());
}

TEST_F(FamilyVar1Cmf, UnknownHashFailsUnlessBypassed) {
  const std::string path = user_file("old.cmf", cmf_image(UNKNOWN_HASH));
  // The error names the found hash, the accepted list and the kit, and nothing is added to the
  // section.
  expect_internal_error([&] { load("filepath=\"" + path + "\""); },
                        "Current CMF data structure hash (0x5A170001) does not match with any database. Expect latest "
                        "CMF data structure hash should be { 0x5A175001 } [synthetic tk5 kit 1.0]");
  EXPECT_TRUE(section.empty());
  // The argument record's switch, then the INI switch: a warning each.
  argument.allow_mismatch = 1;
  EXPECT_TRUE(load("filepath=\"" + path + "\""));
  argument.allow_mismatch = 0;
  cfg_set_value("kestro_allow_mismatch_hash", "on");
  EXPECT_TRUE(load("filepath=\"" + path + "\""));
  // One warning per bypassed load; rfind with position 0 checks that each text begins with the
  // bypass prefix.
  ASSERT_EQ(messages.size(), 2u);
  for (const KESTRO_MSG& message : messages) {
    EXPECT_EQ(message.type, 1);
    EXPECT_EQ(message.text.rfind(
                  "Bypass error. Current CMF data structure hash (0x5A170001) does not match with any database", 0),
              0u);
  }
}

// An upper-case ".CMF" is refused, so the extension check is case-sensitive; a 6000-byte file is
// reported with its size; an empty file fails like a missing one, on the null data check.
TEST_F(FamilyVar1Cmf, RefusedFilesAndDescriptions) {
  const struct {
    std::string name;
    std::string bytes;
    std::string text;  // "%s" stands for the path
  } cases[] = {
      {"upper.CMF", cmf_image(), "Cannot find CMF from folder, expect \"%s\" to be filepath with \".cmf\" extension"},
      {"short.cmf", std::string(6000, 'x'), "CMF source: USER, path: %s, size: 6000"},
      {"empty.cmf", "", "data != NULL"},
  };
  for (const auto& c : cases) {
    const std::string path = user_file(c.name, c.bytes);
    std::string text = c.text;
    // Only the first "%s" is replaced, with the scratch path written for that case.
    if (text.find("%s") != std::string::npos) text.replace(text.find("%s"), 2, path);
    expect_internal_error([&] { load("filepath=\"" + path + "\""); }, text);
  }
  expect_internal_error([&] { load("filepath=\"" + dir.path() + "/missing.cmf\""); }, "data != NULL");
  EXPECT_TRUE(section.empty());

  // Without a cmf_section the description fails the shape assertion before any file is read.
  description = parse_family_var1_description("<voren><bitstream><io_main_section/></bitstream></voren>");
  expect_internal_error([&] { assembler->load_cmf(description.get()); },
                        "voren->bitstream.size() == 1 && voren->bitstream.at(0)->cmf_section.size() == 1");
}

}  // namespace
