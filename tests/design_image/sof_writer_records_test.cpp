// The version record ("KBVR") and the embedded bitstream set ("KBST"): exact
// byte forms, read-back, and refusal of every cut and changed field.
#include <gtest/gtest.h>

#include "kestro_test_support.h"
#include "zav_holv.h"

namespace {

using SofWriterRecords = KestroTest;

TEST_F(SofWriterRecords, VersionRecord) {
  ZAV_KESTRO_BITSTEAM_VERSION version;
  version.version = 1;
  version.full_version = 0x135A0000;
  version.text = "ab";
  version.list = {7, 0x01020304};
  std::vector<BYTE> bytes;
  HOLV_DATA_SERVER::write_kestro_bitstream_version(version, bytes);
  const std::vector<BYTE> expected = {'K', 'B', 'V',  'R',  1,   0,    // tag, format version
                                      1,   0,   0,    0,               // version
                                      0,   0,   0x5A, 0x13,            // full version
                                      2,   0,   0,    0,    'a', 'b',  // text
                                      2,   0,   0,    0,               // list count
                                      7,   0,   0,    0,    4,   3,   2, 1};
  EXPECT_EQ(bytes, expected);
  ZAV_KESTRO_BITSTEAM_VERSION read;
  ASSERT_TRUE(HOLV_DATA_SERVER::read_kestro_bitstream_version(read, bytes.data(), static_cast<DWORD>(bytes.size())));
  EXPECT_EQ(read.version, 1u);
  EXPECT_EQ(read.full_version, 0x135A0000u);
  EXPECT_EQ(read.text, "ab");
  EXPECT_EQ(read.list, version.list);

  // Cuts, trailing bytes, another tag and a list count that the bytes cannot
  // hold (one more value than there is room for) are refused untouched.
  std::vector<std::vector<BYTE>> bad;
  for (size_t cut = 0; cut < bytes.size(); ++cut) bad.emplace_back(bytes.begin(), bytes.begin() + cut);
  bad.push_back(bytes);
  bad.back().push_back(0);
  bad.push_back(bytes);
  bad.back()[3] = 'X';
  bad.push_back(bytes);
  bad.back()[20] = 3;
  for (const std::vector<BYTE>& b : bad) {
    ZAV_KESTRO_BITSTEAM_VERSION target;
    target.text = "kept";
    EXPECT_FALSE(HOLV_DATA_SERVER::read_kestro_bitstream_version(target, b.data(), static_cast<DWORD>(b.size())));
    EXPECT_EQ(target.text, "kept");
    EXPECT_TRUE(target.list.empty());
  }
}

TEST_F(SofWriterRecords, BitstreamSet) {
  BYTE info[2] = {0xAA, 0xBB};
  BYTE full[3] = {1, 2, 3};
  ZAV_KESTRO_BITSTEAM set;
  set.blobs[0] = {2, info};
  set.blobs[1] = {3, full};
  std::vector<BYTE> bytes;
  HOLV_DATA_SERVER::write_kestro_bitstream(set, bytes);
  const std::vector<BYTE> expected = {'K', 'B', 'S', 'T', 1,    0,        // tag, format version
                                      2,   0,   0,   0,   0xAA, 0xBB,     // device information
                                      3,   0,   0,   0,   1,    2,    3,  // full bitstream
                                      0,   0,   0,   0,                   // IO bitstream
                                      0,   0,   0,   0,   0,    0,    0, 0, 0, 0, 0, 0};
  EXPECT_EQ(bytes, expected);
  ZAV_KESTRO_BITSTEAM read;
  ASSERT_TRUE(HOLV_DATA_SERVER::read_kestro_bitstream(read, bytes.data(), static_cast<DWORD>(bytes.size())));
  EXPECT_EQ(std::vector<BYTE>(read.blobs[1].data, read.blobs[1].data + read.blobs[1].size),
            std::vector<BYTE>(full, full + 3));
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(read.blobs[i].size == 0 && read.blobs[i].data == nullptr) << i;
  for (ZAV_KESTRO_BLOB& blob : read.blobs) delete[] blob.data;

  std::vector<std::vector<BYTE>> bad;
  for (size_t cut = 0; cut < bytes.size(); ++cut) bad.emplace_back(bytes.begin(), bytes.begin() + cut);
  bad.push_back(bytes);
  bad.back().push_back(0);
  bad.push_back(bytes);
  bad.back()[4] = 2;  // format version
  bad.push_back(bytes);
  bad.back()[12] = 0xFF;  // full blob size beyond the bytes
  bad.back()[15] = 0xFF;
  for (const std::vector<BYTE>& b : bad) {
    ZAV_KESTRO_BITSTEAM target;
    EXPECT_FALSE(HOLV_DATA_SERVER::read_kestro_bitstream(target, b.data(), static_cast<DWORD>(b.size())));
    for (const ZAV_KESTRO_BLOB& blob : target.blobs) EXPECT_TRUE(blob.size == 0 && blob.data == nullptr);
  }

  // A pair that says it has bytes but has none is a fault of the caller.
  ZAV_KESTRO_BITSTEAM broken;
  broken.blobs[2].size = 4;
  std::vector<BYTE> out;
  expect_internal_error([&] { HOLV_DATA_SERVER::write_kestro_bitstream(broken, out); },
                        "blob.size == 0 || blob.data != NULL");
}

}  // namespace
