/*
 * Tests for reading zip archives into ZAV_COMMON_ZIP_FILE records: get_files yields every
 * non-folder entry in archive order, and get_file fills one record found by exact name. Both
 * report failure as a text and leave no records behind. Archives are written into a scratch
 * directory by the fixture helpers, and some are then patched byte by byte so that an entry's
 * declared size is false. Records from get_files are released with delete_files, and a single
 * record's data with delete[].
 */
#include "zav_common_zip.h"

#include <gtest/gtest.h>

#include <cstring>

#include "zip_fixture.h"

namespace {

// Gives empty text for a record without data, otherwise exactly size bytes, so embedded zeros are
// kept.
std::string record_text(const ZAV_COMMON_ZIP_FILE& f) {
  return f.data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(f.data), f.size);
}

// Rewrites the uncompressed size of the archive's first entry in both its
// local and its central header, as a hostile or damaged archive would.
void patch_declared_size(const std::string& path, uint32_t size) {
  std::string bytes = read_whole_file(path);
  // Patches the first header that has the given signature, writing the size little-endian, low
  // byte first, over the four bytes at the field offset.
  auto patch = [&](const char* signature, size_t field) {
    size_t at = bytes.find(std::string(signature, 4));
    ASSERT_NE(at, std::string::npos);
    for (int i = 0; i < 4; ++i) bytes[at + field + i] = static_cast<char>(size >> (8 * i));
  };
  // The uncompressed size sits at offset 22 of a local header and at offset 24 of a central
  // header.
  patch("PK\x03\x04", 22);
  patch("PK\x01\x02", 24);
  write_whole_file(path, bytes);
}

TEST(ZavCommonZip, GetFilesReadsEveryFileInOrderAndSkipsFolders) {
  ScratchDir dir;
  std::string zip = dir.file("a.zip");
  ASSERT_TRUE(write_test_zip(
      zip, {{"one.bin", "first"}, {"sub/", ""}, {"sub/Two.fw", std::string("a\0b", 3)}, {"empty.txt", ""}}));
  std::vector<ZAV_COMMON_ZIP_FILE*> files;
  EXPECT_EQ(ZAV_COMMON_ZIP::get_files(zip, files), "");
  // Three, not four: the folder sub/ is skipped, while the empty file is kept.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]->name, "one.bin");
  EXPECT_EQ(record_text(*files[0]), "first");
  EXPECT_EQ(files[1]->name, "sub/Two.fw");
  EXPECT_EQ(record_text(*files[1]), std::string("a\0b", 3));
  EXPECT_EQ(files[2]->size, 0u);
  // An empty entry gets size 0 and no buffer.
  EXPECT_EQ(files[2]->data, nullptr);
  ZAV_COMMON_ZIP::delete_files(files);
  EXPECT_TRUE(files.empty());
}

TEST(ZavCommonZip, GetFileFindsOneEntryByExactName) {
  ScratchDir dir;
  std::string zip = dir.file("a.zip");
  ASSERT_TRUE(write_test_zip(zip, {{"dev/SHA_256/main.cmf", "payload"}}));
  ZAV_COMMON_ZIP_FILE file;
  file.name = "dev/SHA_256/main.cmf";
  EXPECT_EQ(ZAV_COMMON_ZIP::get_file(zip, file), "");
  EXPECT_EQ(record_text(file), "payload");
  delete[] file.data;

  ZAV_COMMON_ZIP_FILE other;
  other.name = "DEV/SHA_256/main.cmf";
  // The name match is case-sensitive, and a failed lookup leaves the record empty.
  EXPECT_EQ(ZAV_COMMON_ZIP::get_file(zip, other), "Zip file " + zip + " has no file DEV/SHA_256/main.cmf");
  EXPECT_EQ(other.size, 0u);
  EXPECT_EQ(other.data, nullptr);
}

TEST(ZavCommonZip, UnreadableArchivesGiveAReasonAndNoRecords) {
  ScratchDir dir;
  std::string not_zip = dir.file("bad.zip");
  write_whole_file(not_zip, "this is no archive");
  for (const std::string& path : {not_zip, dir.file("missing.zip")}) {
    std::vector<ZAV_COMMON_ZIP_FILE*> files;
    std::string error = ZAV_COMMON_ZIP::get_files(path, files);
    EXPECT_EQ(error.rfind("Cannot open zip file " + path + " (", 0), 0u) << error;
    EXPECT_TRUE(files.empty());
  }
}

TEST(ZavCommonZip, EntryAboveTheSizeLimitIsRefusedBeforeReading) {
  ScratchDir dir;
  std::string zip = dir.file("big.zip");
  ASSERT_TRUE(write_test_zip(zip, {{"ok.bin", "fine"}}));
  // 0xFFFFFFF0 is 4294967280, above the 268435456-byte limit, so the entry is refused from its
  // declared size alone.
  patch_declared_size(zip, 0xFFFFFFF0u);
  std::vector<ZAV_COMMON_ZIP_FILE*> files;
  EXPECT_EQ(ZAV_COMMON_ZIP::get_files(zip, files),
            "Zip entry ok.bin of " + zip + " has 4294967280 bytes, more than the limit of 268435456 bytes");
  EXPECT_TRUE(files.empty());
  ZAV_COMMON_ZIP_FILE file;
  file.name = "ok.bin";
  EXPECT_NE(ZAV_COMMON_ZIP::get_file(zip, file), "");
  EXPECT_EQ(file.data, nullptr);
}

TEST(ZavCommonZip, DeclaredSizeThatDiffersFromTheDataIsAReadFailure) {
  ScratchDir dir;
  std::string zip = dir.file("lie.zip");
  ASSERT_TRUE(write_test_zip(zip, {{"ok.bin", std::string(64, 'x')}}));
  // 100 declared bytes against 64 real ones stays under the limit, so the mismatch only shows
  // while reading.
  patch_declared_size(zip, 100);
  std::vector<ZAV_COMMON_ZIP_FILE*> files;
  std::string error = ZAV_COMMON_ZIP::get_files(zip, files);
  EXPECT_EQ(error.rfind("Failed to read zip entry ok.bin of " + zip, 0), 0u) << error;
  EXPECT_TRUE(files.empty());
}

}  // namespace
