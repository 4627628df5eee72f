// What one archive may yield: the entry count and the declared bytes are
// bounded from the directory before any entry is read.
#include <gtest/gtest.h>
#include <zip.h>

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

// Rewrites the stored and the uncompressed size of every entry in the
// central directory (one to one, so that no ratio bound is met).
void patch_every_central_size(const std::string& path, uint32_t size) {
  std::string bytes = read_whole_file(path);
  const std::string signature("PK\x01\x02", 4);
  for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4))
    for (size_t field : {20, 24})
      for (int i = 0; i < 4; ++i) bytes[at + field + i] = static_cast<char>(size >> (8 * i));
  write_whole_file(path, bytes);
}

// Bytes that deflate hardly shrinks.
std::string noise(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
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

// An entry above 1 MiB that inflates to more than 200 times its stored size
// is refused from the directory by every reader, before anything is
// inflated; at the floor, or with a real ratio, it is read.
TEST(ZavCommonZipBounds, EntriesBeyondAnyRealCompressionRatioAreRefused) {
  ScratchDir dir;
  const std::string floor = std::string(1u << 20, '\0');
  const std::string bomb = std::string((1u << 20) + 1, '\0');
  struct CASE {
    const char* name;
    std::string bytes;
    bool refused;
  };
  const CASE cases[] = {
      {"zeros at the floor", floor, false},
      {"zeros one byte past the floor", bomb, true},
      {"noise of 2 MiB", noise(2u << 20), false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string zip = dir.file("ratio.zip");
    ASSERT_TRUE(write_test_zip(zip, {{"small.fw", "fw"}, {"dev/SHA_256/big.cmf", c.bytes}}));
    zip_stat_t st;
    {
      int code = 0;
      zip_t* archive = zip_open(zip.c_str(), ZIP_RDONLY, &code);
      ASSERT_NE(archive, nullptr);
      ASSERT_EQ(zip_stat_index(archive, 1, 0, &st), 0);
      zip_discard(archive);
    }
    const std::string error = !c.refused ? std::string()
                                         : "Zip entry dev/SHA_256/big.cmf of " + zip + " inflates from " +
                                               std::to_string(st.comp_size) + " to 1048577 bytes, more than 200 " +
                                               "times its stored size";
    std::vector<ZAV_COMMON_ZIP_FILE*> files;
    EXPECT_EQ(ZAV_COMMON_ZIP::get_files(zip, files), error);
    EXPECT_EQ(files.size(), c.refused ? 0u : 2u);
    ZAV_COMMON_ZIP::delete_files(files);
    ZAV_COMMON_ZIP_FILE one;
    one.name = "dev/SHA_256/big.cmf";
    EXPECT_EQ(ZAV_COMMON_ZIP::get_file(zip, one), error);
    delete[] one.data;
    std::vector<std::string> names;
    EXPECT_EQ(ZAV_COMMON_ZIP::get_file_names(zip, names), error);
    EXPECT_EQ(names.size(), c.refused ? 0u : 2u);
  }
}

// The names come from the directory alone: an archive whose data is
// damaged, so that reading any entry fails, still lists them, in order and
// without its folders; a bound of the directory still refuses.
TEST(ZavCommonZipBounds, NamesAreListedWithoutInflatingAnything) {
  BoundsScope scope;
  ScratchDir dir;
  const std::string zip = dir.file("names.zip");
  ASSERT_TRUE(write_test_zip(zip, {{"a/", ""}, {"a/SHA_256/one.cmf", std::string(5000, 'x')}, {"two.fw", "abc"}}));
  damage_zip_data(zip);

  std::vector<ZAV_COMMON_ZIP_FILE*> files;
  EXPECT_NE(ZAV_COMMON_ZIP::get_files(zip, files), "");
  EXPECT_TRUE(files.empty());
  std::vector<std::string> names{"kept"};
  EXPECT_EQ(ZAV_COMMON_ZIP::get_file_names(zip, names), "");
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "a/SHA_256/one.cmf", "two.fw"}));

  ZAV_COMMON_ZIP::set_max_archive_entries(2);
  names.clear();
  EXPECT_EQ(ZAV_COMMON_ZIP::get_file_names(zip, names),
            "Zip file " + zip + " has 3 entries, more than the limit of 2 entries");
  EXPECT_TRUE(names.empty());
}

}  // namespace
