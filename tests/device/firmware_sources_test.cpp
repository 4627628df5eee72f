/*
 * Tests how firmware is located and read: get_cmf_firmware_source turns a source word, a zip path
 * or a release descriptor (site, type, version, build) into a zip path;
 * get_official_firmware_zip_path maps a kind to a zip under the common or unshipped programmer
 * folder; get_firmware and get_zip_firmware hand one file of a zip to the caller through a
 * callback. The fixture points both programmer folders at a scratch directory with empty firmware
 * folders, and TearDown clears them and the release share root so no test sees another's settings.
 * KESTRO_FIRMWARE_CONTEXT holds one file list per kind, filled on the first read of an official
 * zip and kept after; a customer zip is read per call and kept nowhere.
 */
#include <filesystem>

#include "kestro_common_firmware.h"
#include "kestro_test_support.h"
#include "zip_fixture.h"

namespace {

class FirmwareSources : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    common = dir.path() + "/common/";
    unshipped = dir.path() + "/unshipped/";
    std::filesystem::create_directories(common + "firmware");
    std::filesystem::create_directories(unshipped + "firmware");
    // Production zips are looked for under the common folder and the test, secure and debug kinds
    // under the unshipped one, as OfficialZipPaths shows.
    ZAV_COMMON::zav_set_common_programmer(common);
    ZAV_COMMON::zav_set_unshipped_programmer(unshipped);
  }
  void TearDown() override {
    ZAV_COMMON::zav_set_common_programmer("");
    ZAV_COMMON::zav_set_unshipped_programmer("");
    KESTRO_COMMON_FIRMWARE::set_release_share_root("");
    KestroTest::TearDown();
  }
  // Returns the path so a test can create a file and use its path as the expected answer in one
  // step.
  std::string touch(const std::string& path) {
    write_whole_file(path, "x");
    return path;
  }

  ScratchDir dir;
  std::string common;
  std::string unshipped;
};

TEST_F(FirmwareSources, CmfSourceEmptyZipAndUnrecognised) {
  struct Case {
    std::string source;
    std::string result;
  };
  // An empty source, the word USER and descriptors missing a build or with an empty site or build
  // all give an empty result and print nothing; a zip path is passed through even when it does not
  // exist, and printed.
  const Case cases[] = {
      {"", ""},
      {"/no/such/customer.zip", "/no/such/customer.zip"},
      {"site=nhv,type=romb,version=1.0", ""},
      {"site=,type=romb,version=1.0,build=7", ""},
      {"site=nhv,type=romb,version=1.0,build=", ""},
      {"USER", ""},
  };
  for (const Case& c : cases) {
    // stdout_of captures what the call prints, so the printed line can be checked with the result.
    std::string out = stdout_of(
        [&] { EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_cmf_firmware_source(c.source, "tk5", "tuskar", true), c.result); });
    EXPECT_EQ(out, c.result.empty() ? "" : "CMF Firmware source: " + c.result + "\n") << c.source;
  }
  // With the last argument false nothing is printed, and an empty device is accepted for a zip
  // path.
  EXPECT_EQ(stdout_of([] {
              EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_cmf_firmware_source("a.zip", "", "tuskar", false), "a.zip");
            }),
            "");
}

TEST_F(FirmwareSources, CmfSourceOfficialKindResolvesToTheZip) {
  std::string zip = touch(common + "firmware/tuskar_tk5.zip");
  // Family and device are lower-cased for an official kind, so "TK5" and "Tuskar" resolve to
  // tuskar_tk5.zip.
  EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_cmf_firmware_source("prod", "TK5", "Tuskar", false), zip);
}

TEST_F(FirmwareSources, ReleaseDescriptorFolders) {
  const std::string root = dir.path() + "/shares";
  // The trailing slash is given on purpose here; the expected folders below show it does not
  // double.
  KESTRO_COMMON_FIRMWARE::set_release_share_root(root + "/");
  const std::string below = "/windows64/taviron/common/devinfo/programmer/firmware/";
  struct Case {
    std::string source;
    std::string folder;
  };
  // Build "current" gains a suffix by type: ".windows" for romb, ".windows64.release" for rombkit
  // and tavironkit; another build name, b77 here, is used as given.
  const Case cases[] = {
      {"site=nhv,type=romb,version=24.1,build=current", root + "/nhv/romb/24.1/current.windows" + below},
      {"site=ctr,type=rombkit,version=24.1,build=current",
       root + "/ctr/rombkit/24.1/current.windows64.release" + below},
      {"site=sbr,type=tavironkit,version=24.1,build=current",
       root + "/sbr/tavironkit/24.1/current.windows64.release" + below},
      {"site=wmr,type=romb,version=24.1,build=b77", root + "/wmr/romb/24.1/b77" + below},
  };
  for (const Case& c : cases) {
    // Family and device keep their letter case; the family zip is the answer
    // whether or not it exists.
    EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_cmf_firmware_source(c.source, "TK5", "Tuskar", false),
              c.folder + "Tuskar.zip");
    // Without a device the family zip is the answer too.
    EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_cmf_firmware_source(c.source, "", "Tuskar", false), c.folder + "Tuskar.zip");
  }
  // When a device zip, family_device.zip, exists it is chosen over the family zip; dir.file
  // supplies the path under the share root, below which the folders are created.
  std::string device_zip = dir.file("shares/etl/romb/2/b1" + below + "Tuskar_TK5.zip");
  touch(device_zip);
  EXPECT_EQ(
      KESTRO_COMMON_FIRMWARE::get_cmf_firmware_source("site=etl,type=romb,version=2,build=b1", "TK5", "Tuskar", false),
      device_zip);
}

TEST_F(FirmwareSources, ReleaseDescriptorRefusals) {
  KESTRO_COMMON_FIRMWARE::set_release_share_root(dir.path());
  struct Case {
    std::string source;
    std::string device;
    std::string error;
  };
  // Site and type must be one of the listed names in lower case exactly; version, build and device
  // are refused when they hold '/', '\\' or "..", each with a message of its own.
  const Case cases[] = {
      {"site=xyz,type=romb,version=1,build=2", "tk5", "ZAV_COMMON::compare_strings(site, RELEASE_SHARE_SITES, true)"},
      {"site=NHV,type=romb,version=1,build=2", "tk5", "ZAV_COMMON::compare_strings(site, RELEASE_SHARE_SITES, true)"},
      {"site=nhv,type=ROMB,version=1,build=2", "tk5", "ZAV_COMMON::compare_strings(type, RELEASE_TYPES, true)"},
      {"site=nhv,type=romb,version=../../etc,build=2", "tk5",
       "Firmware version \"../../etc\" must not contain '/', '\\' or \"..\""},
      {"site=nhv,type=romb,version=1,build=a/b", "tk5", "Firmware build \"a/b\" must not contain '/', '\\' or \"..\""},
      {"site=nhv,type=romb,version=1,build=a\\b", "tk5",
       "Firmware build \"a\\b\" must not contain '/', '\\' or \"..\""},
      {"site=nhv,type=romb,version=1,build=2", "../x", "Firmware device \"../x\" must not contain '/', '\\' or \"..\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text([&] { KESTRO_COMMON_FIRMWARE::get_cmf_firmware_source(c.source, c.device, "tuskar", true); }),
              c.error)
        << c.source;
  }
  KESTRO_COMMON_FIRMWARE::set_release_share_root("");
  // The environment variable is cleared as well, so neither the setting nor the environment gives
  // a root, and a valid descriptor fails naming its site.
  unsetenv("KESTRO_RELEASE_SHARE_ROOT");
  EXPECT_EQ(error_text([] {
              KESTRO_COMMON_FIRMWARE::get_cmf_firmware_source("site=nhv,type=romb,version=1,build=2", "", "tuskar",
                                                              false);
            }),
            "No release share root is set for site nhv");
}

TEST_F(FirmwareSources, OfficialZipPaths) {
  touch(common + "firmware/tuskar.zip");
  // The family zip name is lower-cased whatever case the family is given in.
  EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_official_firmware_zip_path("prod", "", "TusKar"),
            common + "firmware/tuskar.zip");
  // Only the family zip exists: it is the answer for a device too.
  std::string family_test = touch(unshipped + "firmware/tuskar_test.zip");
  EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_official_firmware_zip_path("TEST", "tk5", "tuskar"), family_test);
  std::string device_test = touch(unshipped + "firmware/tuskar_tk5_test.zip");
  // Once the device zip exists it wins, found by the lower-cased device name.
  EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_official_firmware_zip_path("TEST", "TK5", "tuskar"), device_test);
  std::string secure = touch(unshipped + "firmware/tuskar_tk5_secure_test.zip");
  // The secure kind uses the "_secure_test" suffix on the device zip.
  EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_official_firmware_zip_path("Secure", "tk5", "tuskar"), secure);
  std::string debug = touch(unshipped + "firmware/wiralunde_production_debug.zip");
  // The debug kind uses "_production_debug"; here only the family zip exists, so it is the answer
  // for wl6.
  EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_official_firmware_zip_path("DEBUG", "wl6", "wiralunde"), debug);

  std::filesystem::remove(family_test);
  std::filesystem::remove(device_test);
  // With neither test zip present the error names the family zip, the last one tried.
  EXPECT_EQ(error_text([] { KESTRO_COMMON_FIRMWARE::get_official_firmware_zip_path("TEST", "tk5", "tuskar"); }),
            "Firmware zip " + unshipped + "firmware/tuskar_test.zip does not exist");
  // An unknown kind is refused with a fixed message.
  EXPECT_EQ(error_text([] { KESTRO_COMMON_FIRMWARE::get_official_firmware_zip_path("OTHER", "tk5", "tuskar"); }),
            "Unsupported official firware zip type");
}

// Records what get_firmware hands to the callback.
struct CallbackLog {
  int calls = 0;
  std::string source;
  std::string path;
  std::string extension;
};

// Records its arguments, reports a size of 3 and returns no data, so only get_firmware's routing
// and printing are observed.
BYTE* recording_callback(std::string source, std::string firmware_path, std::string extension, DWORD& size,
                         void* user_data) {
  CallbackLog* log = static_cast<CallbackLog*>(user_data);
  ++log->calls;
  log->source = source;
  log->path = firmware_path;
  log->extension = extension;
  size = 3;
  return nullptr;
}

TEST_F(FirmwareSources, GetFirmwarePicksExtensionAndSkipsUnknownSources) {
  // The context is only a source of the files map here; the recording callback never reads it.
  KESTRO_FIRMWARE_CONTEXT context("tk5", "tuskar", "SHA_256", nullptr);
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  // The printed indent is the given indent plus the info offset of 2 (1 gives 3, 0 gives 2), while
  // 0xFFFFFFFF gives 0.
  KESTRO_SETTING_MGR::set_info_offset(2);
  struct Case {
    std::string keyword;
    std::string source;
    DWORD indent;
    int calls;
    std::string extension;
    std::string printed;
    uint32_t printed_indent;
  };
  // CMF with PROD or a customer zip asks for ".cmf"; Firmware, and lower-case cmf with DEBUG, ask
  // for ".fw". The printed label is the kind's description, the keyword, and the zip path in
  // parentheses for a customer zip. USER and lower-case "prod" skip the callback and print
  // nothing.
  const Case cases[] = {
      {"CMF", "PROD", 1, 1, ".cmf", "Production CMF ZIP: main", 3},
      {"Firmware", "SECURE", 0xFFFFFFFF, 1, ".fw", "Secure Test Firmware ZIP: main", 0},
      {"cmf", "DEBUG", 0, 1, ".fw", "Production Debug cmf ZIP: main", 2},
      {"CMF", "/x/cust.zip", 0, 1, ".cmf", "Customized CMF ZIP (/x/cust.zip): main", 2},
      {"CMF", "USER", 0, 0, "", "", 0},
      {"CMF", "prod", 0, 0, "", "", 0},
  };
  for (const Case& c : cases) {
    printed.clear();
    CallbackLog log;
    // Seeded with 99 so the check can show a skipped source resets size to 0.
    DWORD size = 99;
    BYTE* data = KESTRO_COMMON_FIRMWARE::get_firmware(context.files_map(), c.keyword, c.source, "main",
                                                      recording_callback, size, c.indent, &log);
    // The callback returns no data, and get_firmware passes that null on.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(log.calls, c.calls) << c.source;
    EXPECT_EQ(size, c.calls ? 3u : 0u);
    EXPECT_EQ(log.extension, c.extension);
    if (c.calls) {
      EXPECT_EQ(log.source, c.source);
      EXPECT_EQ(log.path, "main");
      ASSERT_EQ(printed.size(), 1u);
      EXPECT_EQ(printed[0].text, c.printed);
      EXPECT_EQ(printed[0].indent, c.printed_indent);
    } else {
      EXPECT_TRUE(printed.empty());
    }
  }
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  DWORD size = 0;
  EXPECT_EQ(error_text([&] {
              // HPS is no firmware keyword; "cmf" was accepted above, so the keyword match ignores
              // letter case.
              KESTRO_COMMON_FIRMWARE::get_firmware(context.files_map(), "HPS", "PROD", "main", recording_callback, size,
                                                   0, nullptr);
            }),
            "ZAV_COMMON::compare_strings(keyword, FIRMWARE_KEYWORDS, false)");
  EXPECT_EQ(error_text([&] {
              // A null callback is refused before any source is looked at.
              KESTRO_COMMON_FIRMWARE::get_firmware(context.files_map(), "CMF", "PROD", "main", nullptr, size, 0,
                                                   nullptr);
            }),
            "caller_get_firmware != NULL");
}

class OfficialZip : public FirmwareSources {
 protected:
  void SetUp() override {
    FirmwareSources::SetUp();
    zip = common + "firmware/tuskar_tk5.zip";
    // One official zip with the same name under two hash folders, plus a .fw entry, so the
    // context's hash algorithm decides which bytes come back.
    ASSERT_TRUE(write_test_zip(
        zip,
        {{"tk5/SHA_256/main.cmf", "CMF-256"}, {"tk5/SHA_384/main.cmf", "CMF-384"}, {"tk5/SHA_256/main.fw", "FW-256"}}));
  }
  std::string zip;
};

// Copies size bytes, checks that the buffer carries a zero byte after them, then releases it with
// KESTRO_RELEASE_ARRAY.
std::string take(BYTE*& data, DWORD size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  EXPECT_EQ(data[size], 0);
  KESTRO_RELEASE_ARRAY(data);
  return text;
}

TEST_F(OfficialZip, ArchiveIsReadOnceAndKeptByTheContext) {
  KESTRO_FIRMWARE_CONTEXT context("tk5", "tuskar", "SHA_384", nullptr);
  DWORD size = 0;
  // caller_get_firmware resolves "main" with ".cmf" to the entry under the context's SHA_384
  // folder, so the seven bytes are "CMF-384".
  BYTE* data = KESTRO_COMMON_FIRMWARE::get_firmware(context.files_map(), "CMF", "PROD", "main",
                                                    KESTRO_FIRMWARE_CONTEXT::caller_get_firmware, size, 0, &context);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(take(data, size), "CMF-384");
  // The whole archive, all three entries, is kept under PROD; the other kinds stay empty until
  // used.
  EXPECT_EQ(context.files_map()["PROD"].files->size(), 3u);
  EXPECT_TRUE(context.files_map()["TEST"].files->empty());

  // With the archive gone the kept list still answers: no second read.
  std::filesystem::remove(zip);
  // The zip is gone, yet the entry is read from the list kept under PROD.
  data = KESTRO_COMMON_FIRMWARE::get_zip_firmware(context.files_map(), "tk5", "tuskar", "PROD", "tk5/SHA_256/main.fw",
                                                  size);
  EXPECT_EQ(take(data, size), "FW-256");
  // Entry names match with case, so "MAIN.fw" is a miss: null comes back and size is reset from 5
  // to 0.
  size = 5;
  EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_zip_firmware(context.files_map(), "tk5", "tuskar", "PROD",
                                                     "tk5/SHA_256/MAIN.fw", size),
            nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(OfficialZip, MapDescriptionsAndTrackedBuffers) {
  KESTRO_FIRMWARE_CONTEXT context("tk5", "tuskar", "SHA_256", nullptr);
  std::vector<std::pair<std::string, std::string>> kinds;
  // Map order gives the kinds sorted by key, each with its description.
  for (const auto& entry : context.files_map()) kinds.push_back({entry.first, entry.second.description});
  EXPECT_EQ(kinds,
            (std::vector<std::pair<std::string, std::string>>{
                {"DEBUG", "Production Debug"}, {"PROD", "Production"}, {"SECURE", "Secure Test"}, {"TEST", "Test"}}));
  // With memory tracking on, the returned buffer counts as one record until take releases it.
  KESTRO_SETTING_MGR::set_memory_track(true);
  DWORD size = 0;
  BYTE* data = KESTRO_COMMON_FIRMWARE::get_zip_firmware(context.files_map(), "tk5", "tuskar", "PROD",
                                                        "tk5/SHA_256/main.cmf", size);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 1u);
  EXPECT_EQ(take(data, size), "CMF-256");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

TEST_F(OfficialZip, RunArgumentOverridesTheSource) {
  std::string customer = dir.file("customer.zip");
  ASSERT_TRUE(write_test_zip(customer, {{"tk5/SHA_256/main.cmf", "CUSTOMER"}}));
  KESTRO_CMD_ARG args(KESTRO_FIRMWARE_ARG_NAMES);
  args.set_arg("cmf_firmware_source", customer);
  KESTRO_FIRMWARE_CONTEXT context("tk5", "tuskar", "SHA_256", &args);
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  DWORD size = 0;
  // The run argument replaces the PROD source with the customer zip, which is read for this call
  // only, so PROD's kept list stays empty.
  BYTE* data = KESTRO_FIRMWARE_CONTEXT::caller_get_firmware("PROD", "main", ".cmf", size, &context);
  EXPECT_EQ(take(data, size), "CUSTOMER");
  EXPECT_TRUE(context.files_map()["PROD"].files->empty());
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed[0].text, "Overwrite CMF/Firmware source: " + customer);
  // The override notice is printed with type 1.
  EXPECT_EQ(printed[0].type, 1u);
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  // An empty firmware path is refused even with the override set.
  EXPECT_EQ(error_text([&] { KESTRO_FIRMWARE_CONTEXT::caller_get_firmware("PROD", "", ".cmf", size, &context); }),
            "firmware_path.size() > 0");
}

TEST_F(OfficialZip, CustomerZipIsReadPerFile) {
  std::string customer = dir.file("customer.zip");
  ASSERT_TRUE(write_test_zip(customer, {{"a.cmf", "ABC"}, {"empty.cmf", ""}}));
  KESTRO_FIRMWARE_CONTEXT context("tk5", "tuskar", "SHA_256", nullptr);
  DWORD size = 0;
  // A customer zip is named by its path in the kind's place; the entry name is taken as given,
  // with no device or hash folder added.
  BYTE* data = KESTRO_COMMON_FIRMWARE::get_zip_firmware(context.files_map(), "tk5", "tuskar", customer, "a.cmf", size);
  EXPECT_EQ(take(data, size), "ABC");
  // Reading a customer zip fills none of the kinds' lists.
  for (const auto& kind : context.files_map()) EXPECT_TRUE(kind.second.files->empty());

  EXPECT_EQ(error_text([&] {
              // A missing entry is refused with the zip and entry named.
              KESTRO_COMMON_FIRMWARE::get_zip_firmware(context.files_map(), "tk5", "tuskar", customer, "b.cmf", size);
            }),
            "Zip file " + customer + " has no file b.cmf");
  EXPECT_EQ(error_text([&] {
              // An entry of zero bytes is refused with its own message.
              KESTRO_COMMON_FIRMWARE::get_zip_firmware(context.files_map(), "tk5", "tuskar", customer, "empty.cmf",
                                                       size);
            }),
            "Firmware empty.cmf in zip " + customer + " is empty");
}

TEST_F(OfficialZip, Refusals) {
  KESTRO_FIRMWARE_CONTEXT context("tk5", "tuskar", "SHA_256", nullptr);
  DWORD size = 0;
  KESTRO_FW_FILES& map = context.files_map();
  // An empty entry name is refused first.
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_FIRMWARE::get_zip_firmware(map, "tk5", "tuskar", "PROD", "", size); }),
            "name.size() > 0");
  // USER has no list in the map, so the look-up itself fails.
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_FIRMWARE::get_zip_firmware(map, "tk5", "tuskar", "USER", "a", size); }),
            "fw_files != NULL && fw_files->files->size() > 0");
  // TEST tries the device zip then the family zip; neither exists, and the error names the family
  // zip.
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_FIRMWARE::get_zip_firmware(map, "tk5", "tuskar", "TEST", "a", size); }),
            "Firmware zip " + unshipped + "firmware/tuskar_test.zip does not exist");
  // An archive without files is an error with a text of its own.
  std::string empty_zip = unshipped + "firmware/tuskar_tk5_test.zip";
  // A valid archive with no entries is refused once opened.
  ASSERT_TRUE(write_test_zip(empty_zip, {}));
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_FIRMWARE::get_zip_firmware(map, "tk5", "tuskar", "TEST", "a", size); }),
            "Firmware zip " + empty_zip + " holds no files");
  // A file that is not a zip fails on opening; only the start of the message is checked.
  write_whole_file(empty_zip, "not a zip");
  EXPECT_EQ(error_text([&] {
              KESTRO_COMMON_FIRMWARE::get_zip_firmware(map, "tk5", "tuskar", "TEST", "a", size);
            }).rfind("Cannot open zip file " + empty_zip, 0),
            0u);
  // An archive whose only entry is empty is refused by the check on the loaded file.
  ASSERT_TRUE(write_test_zip(empty_zip, {{"a", ""}}));
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_FIRMWARE::get_zip_firmware(map, "tk5", "tuskar", "TEST", "a", size); }),
            "file->size != 0 && file->data != NULL");
  // The context accepts only the SHA_256 and SHA_384 hash folders.
  EXPECT_EQ(error_text([] { KESTRO_FIRMWARE_CONTEXT bad("tk5", "tuskar", "SHA_512", nullptr); }),
            "hash_algorithm == \"SHA_256\" || hash_algorithm == \"SHA_384\"");
}

}  // namespace
