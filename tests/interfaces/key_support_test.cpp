// The common library's services behind the key code: settings by index,
// number groups, line reading, machine information.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kestro_scratch_dir.h"
#include "rux_cfg_ini.h"
#include "zav_common.h"
#include "zav_common_ini.h"

namespace {

class KeySupport : public ::testing::Test {
 protected:
  // TearDown runs after each test, including failed ones. It undoes the changes these tests make
  // to the shared settings and to the machine-id file.
  void TearDown() override {
    cfg_remove_value("");
    ZAV_COMMON::zav_set_machine_id_file("");
  }
  // Binary mode keeps the "\r\n" that TextLines writes exactly as written.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  ScratchDir scratch{"kestro_key_support_"};
  // folder is declared after scratch, so the scratch folder exists when folder reads its path.
  const std::string folder = scratch.path();
};

TEST_F(KeySupport, SettingsByIndex) {
  // With nothing set, indexes 0 and 1 return their own values (2 and 3) and ignore the 9 passed
  // in. Index 2 returns the value passed in.
  EXPECT_EQ(2, ZAV_COMMON_INI::get_integer(0, 9));
  EXPECT_EQ(3, ZAV_COMMON_INI::get_integer(1, 9));
  EXPECT_EQ(2000000, ZAV_COMMON_INI::get_integer(2, 2000000));
  EXPECT_EQ("", ZAV_COMMON_INI::get_string(1));
  EXPECT_EQ("", ZAV_COMMON_INI::get_string(2));
  cfg_set_value("zav_common_integer_0", "4");
  // "0x10" is read as hexadecimal, so index 2 gives 16.
  cfg_set_value("zav_common_integer_2", "0x10");
  cfg_set_value("zav_common_string_2", "0,31;1,30");
  EXPECT_EQ(4, ZAV_COMMON_INI::get_integer(0, 9));
  EXPECT_EQ(16, ZAV_COMMON_INI::get_integer(2, 2000000));
  EXPECT_EQ("0,31;1,30", ZAV_COMMON_INI::get_string(2));
  // "three" is not a number, so index 1 falls back to 3 rather than to the 9 passed in.
  cfg_set_value("zav_common_integer_1", "three");
  EXPECT_EQ(3, ZAV_COMMON_INI::get_integer(1, 9));
}

TEST_F(KeySupport, DwordGroups) {
  using GROUPS = std::vector<std::vector<uint32_t>>;
  // Groups are split on ';' and numbers on ','. Spaces are ignored, hexadecimal is accepted, and
  // empty groups such as ";;" or a trailing ';' are dropped.
  EXPECT_EQ((GROUPS{{0, 31}, {1, 30}}), ZAV_COMMON::get_dword_groups("0,31;1,30", 2));
  EXPECT_EQ((GROUPS{{0, 16}, {2}}), ZAV_COMMON::get_dword_groups(" 0 , 0x10 ;; 2 ;", 2));
  // A group with something that is not a number comes back empty.
  EXPECT_EQ((GROUPS{{1, 2}, {}}), ZAV_COMMON::get_dword_groups("1,2;3,x", 2));
  // An empty number between two commas empties its group, just as a word does.
  EXPECT_EQ((GROUPS{{}}), ZAV_COMMON::get_dword_groups("1,,2", 2));
  EXPECT_TRUE(ZAV_COMMON::get_dword_groups("", 2).empty());
}

TEST_F(KeySupport, TextLines) {
  std::string path = write("lines.txt", "one\r\n  two\t\n\nthree");
  std::vector<std::string> lines;
  // The arguments after the vector are a line limit (0 means no limit), a trim flag and a flag
  // that drops empty lines. Each call refills lines rather than adding to them, and the "\r" of
  // "\r\n" is removed.
  ASSERT_TRUE(ZAV_COMMON::zav_open_input_file(path, lines, 0, false, false));
  EXPECT_EQ((std::vector<std::string>{"one", "  two\t", "", "three"}), lines);
  ASSERT_TRUE(ZAV_COMMON::zav_open_input_file(path, lines, 0, true, true));
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), lines);
  // A limit of 2 stops after "one" and "  two\t", which keeps its spaces because trimming is off.
  ASSERT_TRUE(ZAV_COMMON::zav_open_input_file(path, lines, 2, false, true));
  EXPECT_EQ((std::vector<std::string>{"one", "  two\t"}), lines);
  ASSERT_TRUE(ZAV_COMMON::zav_open_input_file(write("empty.txt", ""), lines, 0, false, false));
  EXPECT_TRUE(lines.empty());
  // A missing file gives false.
  EXPECT_FALSE(ZAV_COMMON::zav_open_input_file(folder + "/none.txt", lines, 0, false, false));
}

TEST_F(KeySupport, MachineInformationIsADigestOfTheId) {
  // Spaces and the newline around the id are trimmed, so the digest is SHA-256 of the label
  // followed by "abc123".
  ZAV_COMMON::zav_set_machine_id_file(write("machine-id", "  abc123 \n"));
  uint32_t size = 0;
  uint8_t* info = ZAV_COMMON::get_unique_info(false, size);
  ASSERT_EQ(32u, size);
  std::string labelled = "kestro machine information v1:abc123";
  uint8_t* expected = ZAV_COMMON::get_block_sha256(reinterpret_cast<const uint8_t*>(labelled.data()), labelled.size());
  EXPECT_EQ(ZAV_COMMON::convert_byte_array_to_standard_hex_string(expected, 32, true, false),
            ZAV_COMMON::convert_byte_array_to_standard_hex_string(info, 32, true, false));
  // The caller frees both buffers with delete[].
  delete[] expected;
  delete[] info;
  // A missing id file gives null and sets size to 0.
  ZAV_COMMON::zav_set_machine_id_file(folder + "/none");
  EXPECT_EQ(nullptr, ZAV_COMMON::get_unique_info(false, size));
  EXPECT_EQ(0u, size);
}

// The digest is kept between calls, but setting the file again (even the
// same path) reads the id anew.
TEST_F(KeySupport, MachineInformationIsReadAgainWhenTheFileIsSet) {
  // Returns the digest as hex, or "" when there is none, and frees the buffer each time.
  auto digest = [] {
    uint32_t size = 0;
    uint8_t* info = ZAV_COMMON::get_unique_info(false, size);
    std::string hex =
        info == nullptr ? "" : ZAV_COMMON::convert_byte_array_to_standard_hex_string(info, size, true, false);
    delete[] info;
    return hex;
  };
  const std::string path = write("machine-id", "first\n");
  ZAV_COMMON::zav_set_machine_id_file(path);
  const std::string first = digest();
  ASSERT_FALSE(first.empty());
  // Rewriting the file alone does not change the kept digest. Only setting the path again makes it
  // read the id anew.
  write("machine-id", "second\n");
  EXPECT_EQ(first, digest());
  ZAV_COMMON::zav_set_machine_id_file(path);
  const std::string second = digest();
  EXPECT_FALSE(second.empty());
  EXPECT_NE(first, second);
}

TEST_F(KeySupport, NanoTimeFollowsClockOrFixedValue) {
  uint64_t before = ZAV_COMMON::get_nano_time();
  // A value this large means the clock counts nanoseconds from the Unix epoch, not from boot.
  EXPECT_GT(before, 1600000000ull * 1000000000ull);
  ZAV_COMMON::zav_set_nano_time(42);
  EXPECT_EQ(42u, ZAV_COMMON::get_nano_time());
  // Setting 0 returns to the clock, which must not be earlier than the first reading.
  ZAV_COMMON::zav_set_nano_time(0);
  EXPECT_GE(ZAV_COMMON::get_nano_time(), before);
}

}  // namespace
