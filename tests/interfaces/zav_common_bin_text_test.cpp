// A buffer as rows of '0'/'1' text: bit order, rows, the size check and a
// failed write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro_scratch_dir.h"
#include "zav_common.h"

namespace {

class ZavCommonBinText : public ::testing::Test {
 protected:
  std::string read(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  ScratchDir scratch{"zav_bin_text_"};
  const std::string folder = scratch.path();
};

TEST_F(ZavCommonBinText, RowsOfBitsLowBitFirst) {
  const std::vector<BYTE> data = {0x01, 0x80, 0xF0};
  const std::string file = folder + "/a.img";
  std::string error = "stale";
  // Two rows of 10 bits: bytes 0 and 1, then the rest; the last 4 bits are
  // not written.
  ASSERT_TRUE(ZAV_COMMON::print_bin_text_file(file, data.data(), data.size(), 2, 10, &error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(read(file), "1000000000\n0000010000\n");
  // An empty image is an empty file.
  ASSERT_TRUE(ZAV_COMMON::print_bin_text_file(file, nullptr, 0, 0, 10));
  EXPECT_EQ(read(file), "");
}

TEST_F(ZavCommonBinText, RefusalsLeaveTheOldFile) {
  const std::vector<BYTE> data = {0xFF, 0xFF};
  const std::string file = folder + "/a.img";
  ASSERT_TRUE(ZAV_COMMON::print_bin_text_file(file, data.data(), data.size(), 1, 4));
  std::string error;
  // 17 bits from two bytes.
  EXPECT_FALSE(ZAV_COMMON::print_bin_text_file(file, data.data(), data.size(), 1, 17, &error));
  EXPECT_EQ(error, "1 rows of 17 bits need more than the 2 bytes given");
  // A row count and width whose product passes 32 bits is still checked.
  EXPECT_FALSE(ZAV_COMMON::print_bin_text_file(file, data.data(), data.size(), 0x10000, 0x10000, &error));
  // A folder that does not exist: the write fails.
  EXPECT_FALSE(ZAV_COMMON::print_bin_text_file(folder + "/none/a.img", data.data(), data.size(), 1, 4, &error));
  EXPECT_NE(error, "");
  EXPECT_EQ(read(file), "1111\n");
}

}  // namespace
