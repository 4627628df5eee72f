// Official firmware look-up: one file of a device out of an archive chosen
// like a run's CMF firmware source.
#include <memory>

#include "kestro_mgr.h"
#include "kestro_scratch_dir.h"
#include "kestro_test_support.h"
#include "rux_cfg_ini.h"
#include "zav_common_ini.h"
#include "zip_fixture.h"

namespace {
namespace fs = std::filesystem;

class OfficialFirmware : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    fs::create_directories(folder + "firmware");
    ZAV_COMMON::zav_set_common_programmer(folder);
    // The official archive of the device, and one elsewhere.
    ASSERT_TRUE(write_test_zip(folder + "firmware/tuskar_tk5.zip",
                               {{"tk5/SHA_384/main.cmf", "official cmf"}, {"tk5/SHA_256/main.fw", "official fw"}}));
    other = folder + "other.zip";
    ASSERT_TRUE(write_test_zip(other, {{"tk5/SHA_384/main.cmf", "other cmf"}}));
    developer = folder + "developer.zip";
    ASSERT_TRUE(write_test_zip(developer, {{"tk5/SHA_384/main.cmf", "developer cmf"}}));
  }
  void TearDown() override {
    cfg_remove_value("KESTRO_CMF_FIRMWARE_SOURCE");
    cfg_remove_value(ZAV_COMMON_INI_DEVELOPER_STRING_5_KEY);
    ZAV_COMMON::zav_set_common_programmer("");
    KestroTest::TearDown();
  }
  // The file's text, or "<null>"; `size` and `message` as the call left them.
  std::string fetch(const std::string& filename, const std::string& sha = "SHA_384") {
    size = 7;
    message = "old";
    std::unique_ptr<uint8_t[]> bytes(
        KESTRO_MGR::get_official_firmware("tuskar", "tk5", filename, sha, size, message, "PROD"));
    if (bytes == nullptr) return "<null>";
    return std::string(reinterpret_cast<const char*>(bytes.get()), size);
  }

  ScratchDir scratch{"kestro_api_firmware_"};
  const std::string folder = scratch.path() + "/";
  std::string other, developer;
  uint32_t size = 0;
  std::string message;
};

TEST_F(OfficialFirmware, EntryByDeviceHashAndName) {
  EXPECT_EQ(fetch("main.cmf"), "official cmf");
  EXPECT_EQ(message, "");
  EXPECT_EQ(fetch("main.fw", "SHA_256"), "official fw");
  // A missing entry is no internal error.
  for (const char* name : {"main.fw", "missing.cmf"}) {
    EXPECT_EQ(fetch(name), "<null>");
    EXPECT_EQ(size, 0u);
    EXPECT_NE(message, "");
    EXPECT_NE(message, "old");
  }
}

TEST_F(OfficialFirmware, ConfiguredSourceWins) {
  cfg_set_value("KESTRO_CMF_FIRMWARE_SOURCE", other);
  EXPECT_EQ(fetch("main.cmf"), "other cmf");
  // The developer's source comes before the INI key.
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_STRING_5_KEY, developer);
  EXPECT_EQ(fetch("main.cmf"), "developer cmf");
  // A source that names no archive falls back on the official one.
  cfg_remove_value(ZAV_COMMON_INI_DEVELOPER_STRING_5_KEY);
  cfg_set_value("KESTRO_CMF_FIRMWARE_SOURCE", "");
  EXPECT_EQ(fetch("main.cmf"), "official cmf");
}

TEST_F(OfficialFirmware, ArgumentsAreChecked) {
  struct CASE {
    const char* family;
    const char* filename;
    const char* sha;
    const char* type;
    const char* error;
  };
  const CASE cases[] = {
      {"nofamily", "main.cmf", "SHA_384", "PROD", "KESTRO_COMMON_DEV::natural_supported_family(family)"},
      {"", "main.cmf", "SHA_384", "PROD", "KESTRO_COMMON_DEV::natural_supported_family(family)"},
      {"tuskar", "main.cmf", "SHA_384", "BETA",
       "ZAV_COMMON::compare_strings(type, {\"PROD\", \"TEST\", \"SECURE\", \"DEBUG\"})"},
      {"tuskar", "main.bin", "SHA_384", "PROD", "ZAV_COMMON::match_extension(filename.c_str(), { \".fw\", \".cmf\" })"},
      {"tuskar", "main.cmf", "SHA_512", "PROD", "sha == \"SHA_256\" || sha == \"SHA_384\""},
      {"tuskar", "main.cmf", "sha_384", "PROD", "sha == \"SHA_256\" || sha == \"SHA_384\""},
  };
  for (const CASE& c : cases) {
    size = 7;
    message = "old";
    expect_internal_error(
        [&] { KESTRO_MGR::get_official_firmware(c.family, "tk5", c.filename, c.sha, size, message, c.type); }, c.error);
    EXPECT_EQ(size, 0u) << c.error;
    EXPECT_EQ(message, "") << c.error;
  }
}

// Names are checked before any archive is read: a broken official archive
// is never reached by a refused name, while a good name meets its failure.
TEST_F(OfficialFirmware, NamesAreCheckedBeforeTheArchiveIsRead) {
  write_whole_file(folder + "firmware/tuskar_tk5.zip", "not an archive");
  expect_internal_error(
      [&] { KESTRO_MGR::get_official_firmware("tuskar", "tk5", "main.bin", "SHA_384", size, message, "PROD"); },
      "ZAV_COMMON::match_extension(filename.c_str(), { \".fw\", \".cmf\" })");
  EXPECT_EQ(message, "");
  EXPECT_EQ(fetch("main.cmf"), "<null>");
  EXPECT_NE(message, "");
}

}  // namespace
