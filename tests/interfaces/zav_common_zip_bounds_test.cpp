// What one archive may yield: the entry count and the declared bytes are
// bounded from the directory before any entry is read.
#include <gtest/gtest.h>

#include "zav_common_zip.h"
#include "zip_fixture.h"

namespace {

// Restores the default bounds however a test ends.
struct BoundsScope {
  ~BoundsScope() {
    ZAV_COMMON_ZIP::set_max_archive_bytes(0);
    ZAV_COMMON_ZIP::set_max_archive_entries(0);
  }
};

ZipEntries tiny_entries(int count) {
  ZipEntries entries;
  for (int i = 0; i < count; ++i) entries.push_back({"f" + std::to_string(i), "x"});
  return entries;
}

// Rewrites the uncompressed size of every entry in the central directory.
void patch_every_central_size(const std::string& path, uint32_t size) {
  std::string bytes = read_whole_file(path);
  const std::string signature("PK\x01\x02", 4);
  for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4))
    for (int i = 0; i < 4; ++i) bytes[at + 24 + i] = static_cast<char>(size >> (8 * i));
  write_whole_file(path, bytes);
}

TEST(ZavCommonZipBounds, DefaultsAndSetters) {
  BoundsScope scope;
  EXPECT_EQ(ZAV_COMMON_ZIP::get_max_archive_bytes(), uint64_t{1} << 30);
  EXPECT_EQ(ZAV_COMMON_ZIP::get_max_archive_entries(), 65536u);
  ZAV_COMMON_ZIP::set_max_archive_bytes(10);
  ZAV_COMMON_ZIP::set_max_archive_entries(3);
  EXPECT_EQ(ZAV_COMMON_ZIP::get_max_archive_bytes(), 10u);
  EXPECT_EQ(ZAV_COMMON_ZIP::get_max_archive_entries(), 3u);
}

// Exactly at a bound is accepted, one past it is refused with a text that
// names the archive, and nothing is appended.
TEST(ZavCommonZipBounds, CountAndBytesAreBoundedPerArchive) {
  BoundsScope scope;
  ScratchDir dir;
  const std::string zip = dir.file("many.zip");
  ZipEntries entries = tiny_entries(300);
  entries.push_back({"folder/", ""});  // a folder counts as an entry but holds no bytes
  ASSERT_TRUE(write_test_zip(zip, entries));
  struct CASE {
    uint64_t max_entries, max_bytes;
    std::string error;
  };
  const CASE cases[] = {
      {301, 300, ""},
      {300, 300, "Zip file " + zip + " has 301 entries, more than the limit of 300 entries"},
      {301, 299, "Zip file " + zip + " holds more than the limit of 299 bytes (entry f299 reaches 300 bytes)"},
  };
  for (const CASE& c : cases) {
    ZAV_COMMON_ZIP::set_max_archive_entries(c.max_entries);
    ZAV_COMMON_ZIP::set_max_archive_bytes(c.max_bytes);
    std::vector<ZAV_COMMON_ZIP_FILE*> files;
    EXPECT_EQ(ZAV_COMMON_ZIP::get_files(zip, files), c.error);
    EXPECT_EQ(files.size(), c.error.empty() ? 300u : 0u);
    ZAV_COMMON_ZIP::delete_files(files);
  }
}

// Entries that each declare just under the entry bound: with the default
// bounds the archive is refused from its directory, before the first entry
// is allocated or read.
TEST(ZavCommonZipBounds, DeclaredSizesBeyondTheTotalAreRefusedUpFront) {
  ScratchDir dir;
  const std::string zip = dir.file("declared.zip");
  ASSERT_TRUE(write_test_zip(zip, tiny_entries(5)));
  patch_every_central_size(zip, 255u << 20);
  std::vector<ZAV_COMMON_ZIP_FILE*> files;
  EXPECT_EQ(ZAV_COMMON_ZIP::get_files(zip, files),
            "Zip file " + zip + " holds more than the limit of 1073741824 bytes (entry f4 reaches 1336934400 bytes)");
  EXPECT_TRUE(files.empty());
}

}  // namespace
