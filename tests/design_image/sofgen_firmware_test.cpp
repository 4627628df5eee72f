// The builder's official firmware archives: the shipped files equal their
// regeneration (whatever the time zone), each holds for every device of its
// family the entries a run and the firmware look-up read, and those pass the
// library's own checks of the device.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestro_bitstream_analyzer.h"
#include "kestro_common.h"
#include "kestro_common_dev.h"
#include "kestro_common_firmware.h"
#include "kestro_scratch_dir.h"
#include "kestro_test_files.h"
#include "sofgen.h"
#include "standin_device_set.h"
#include "zav_common_zip.h"

namespace {

const std::string kShippedFirmware = std::string(KESTRO_SOURCE_DATA_DIR) + "/programmer/firmware";

// The entries of an archive by name.
std::map<std::string, std::vector<BYTE>> entries_of(const std::string& archive) {
  std::vector<ZAV_COMMON_ZIP_FILE*> files;
  EXPECT_EQ(ZAV_COMMON_ZIP::get_files(archive, files), "") << archive;
  std::map<std::string, std::vector<BYTE>> entries;
  for (const ZAV_COMMON_ZIP_FILE* file : files) entries[file->name].assign(file->data, file->data + file->size);
  ZAV_COMMON_ZIP::delete_files(files);
  return entries;
}

TEST(SofgenFirmware, ShippedArchivesEqualTheirRegeneration) {
  EXPECT_EQ(sofgen_check_firmware_archives(kShippedFirmware), "");
  // Entry times are fixed, not the local time of the run.
  const char* zone = getenv("TZ");
  const std::string saved = zone == nullptr ? "" : zone;
  setenv("TZ", "UTC-14", 1);
  tzset();
  EXPECT_EQ(sofgen_check_firmware_archives(kShippedFirmware), "");
  if (zone == nullptr)
    unsetenv("TZ");
  else
    setenv("TZ", saved.c_str(), 1);
  tzset();
}

// Every device of a family has its CMF image and PR firmware under both hash
// folders of its family's archive, and nothing else is there. The images
// carry the device's JTAG id and the newest data-structure hash it accepts
// (no message); the PR firmware's manifest names the device and the base
// JTAG id that runs compare it with.
TEST(SofgenFirmware, EveryDeviceHasItsEntries) {
  std::map<std::string, std::map<std::string, std::vector<BYTE>>> archives;
  for (const char* family : {"tuskar", "wiralunde"})
    archives[family] = entries_of(kShippedFirmware + "/" + family + ".zip");
  std::map<std::string, size_t> expected_count;
  for (const STANDIN_DEVICE& device : STANDIN_DEVICE_SET::get()->devices()) {
    SCOPED_TRACE(device.pcf);
    const std::string family = KESTRO_COMMON::normalize_family_name(device.family_name);
    ASSERT_EQ(archives.count(family), 1u);
    auto& entries = archives[family];
    expected_count[family] += 4;
    uint32_t id = 0, mask = 0, base_id = 0, base_mask = 0;
    KESTRO_COMMON_DEV::get_jtag_info("", device.pcf, id, mask, base_id, base_mask);
    for (const bool sha384 : {false, true}) {
      const std::string folder = device.pcf + (sha384 ? "/SHA_384/" : "/SHA_256/");
      SCOPED_TRACE(folder);
      ASSERT_EQ(entries.count(folder + "main.cmf"), 1u);
      ASSERT_EQ(entries.count(folder + "lsm_pr.fw"), 1u);

      const std::vector<BYTE>& cmf = entries[folder + "main.cmf"];
      EXPECT_EQ(cmf.size(), 3u * 4096);
      KESTRO_CMF_INFO info;
      KESTRO_BITSTREAM_ANALYZER::analyze_cmf(cmf.data(), DWORD(cmf.size()), family, info, true);
      EXPECT_EQ(info.sha384, sha384);
      EXPECT_EQ(info.jtagid, id);
      EXPECT_EQ(info.jtagid_mask, mask);
      std::vector<KESTRO_MSG> messages;
      KESTRO_COMMON_FIRMWARE::check_firmware_compatible(&messages, get_dword(&cmf[0x424]), false, device.pcf,
                                                        device.family_name);
      EXPECT_TRUE(messages.empty());

      const std::vector<BYTE>& fw = entries[folder + "lsm_pr.fw"];
      KESTRO_FIRMWARE_MFEST_INFO manifest;
      KESTRO_BITSTREAM_ANALYZER::analyze_firmware(fw.data(), fw.size(), family, manifest, true, true);
      EXPECT_EQ(manifest.name, "lsm_pr");
      EXPECT_EQ(manifest.pcf_name, device.pcf);
      EXPECT_EQ(manifest.jtagid, base_id);
      EXPECT_EQ(manifest.sha384, sha384 ? 1u : 0u);
    }
  }
  for (const auto& archive : archives) EXPECT_EQ(archive.second.size(), expected_count[archive.first]);
}

// Written archives pass their check; a changed or missing file is named.
TEST(SofgenFirmware, WriteThenCheck) {
  ScratchDir scratch("sofgen_firmware_");
  const std::filesystem::path folder = std::filesystem::path(scratch.path()) / "archives";
  ASSERT_EQ(sofgen_write_firmware_archives(folder.string()), "");
  EXPECT_EQ(kestro_test_read_bytes((folder / "wiralunde.zip").string()),
            kestro_test_read_bytes(kShippedFirmware + "/wiralunde.zip"));
  EXPECT_EQ(sofgen_check_firmware_archives(folder.string() + "/"), "");

  const std::string changed = (folder / "tuskar.zip").string();
  std::vector<BYTE> bytes = kestro_test_read_bytes(changed);
  bytes[bytes.size() / 2] ^= 1;
  std::ofstream(changed, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::filesystem::remove(folder / "wiralunde.zip");
  EXPECT_EQ(sofgen_check_firmware_archives(folder.string()), changed + " differs from its regeneration\nCannot read " +
                                                                 folder.string() +
                                                                 "/wiralunde.zip: No such file or directory");
}

}  // namespace
