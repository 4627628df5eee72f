// Small readers that several subsystems share: whole binary files, extension
// indexes, exact text compare and INI switches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "rux_cfg_ini.h"
#include "rux_fio.h"
#include "rux_gen.h"
#include "zav_common.h"

namespace {

// Each path carries the process id so that parallel runs in the same temporary folder do not
// collide; the handle from the wrapper is written and closed with the plain C calls, so it must be
// an ordinary FILE stream, and an empty name, a null name and a path that runs through a regular
// file each give null.
TEST(FileSystem, OpensAsTheCLibraryDoes) {
  const std::string file =
      (std::filesystem::path(::testing::TempDir()) / ("fio_open_" + std::to_string(::getpid()))).string();
  std::FILE* out = FIO_FILE_SYSTEM::fopen(file.c_str(), "w");
  ASSERT_NE(out, nullptr);
  EXPECT_GE(std::fputs("text", out), 0);
  EXPECT_EQ(std::fclose(out), 0);
  EXPECT_TRUE(FIO_FILE_SYSTEM::exists(file.c_str()));
  EXPECT_TRUE(FIO_FILE_SYSTEM::remove(file.c_str()));
  EXPECT_EQ(FIO_FILE_SYSTEM::fopen("", "r"), nullptr);
  EXPECT_EQ(FIO_FILE_SYSTEM::fopen(nullptr, "r"), nullptr);
  EXPECT_EQ(FIO_FILE_SYSTEM::fopen((file + "/missing/x").c_str(), "r"), nullptr);
}

TEST(BinaryFile, ReadsTheExactBytes) {
  const std::string file =
      (std::filesystem::path(::testing::TempDir()) / ("bin_file_" + std::to_string(::getpid()))).string();
  const std::string bytes("\x00\x01\xFF\r\n\x00z", 7);
  std::ofstream(file, std::ios::binary) << bytes;
  // Both outputs start as non-null and non-zero placeholders, so the checks below show that the
  // reader overwrites them and does not just leave them alone.
  BYTE* data = reinterpret_cast<BYTE*>(1);
  DWORD size = 99;
  // The embedded zero bytes, 0xFF and the carriage return and line feed would be cut off or
  // changed by a C-string or text-mode read, so an exact match shows the file is read as raw
  // bytes.
  ASSERT_TRUE(ZAV_COMMON::zav_open_input_bin_file(file, data, size));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), bytes);
  delete[] data;

  // An empty file reads as no bytes, which is not a failure.
  std::ofstream(file, std::ios::binary | std::ios::trunc).close();
  // The placeholders are set again so that the empty-file case must also reset data to null and
  // size to 0 itself.
  data = reinterpret_cast<BYTE*>(1);
  size = 99;
  EXPECT_TRUE(ZAV_COMMON::zav_open_input_bin_file(file, data, size));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  std::filesystem::remove(file);
}

TEST(BinaryFile, UnreadableGivesFalseNullAndZero) {
  // A FIFO is refused, not waited on for a writer that never comes.
  const std::string fifo =
      (std::filesystem::path(::testing::TempDir()) / ("bin_fifo_" + std::to_string(::getpid()))).string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A missing file, a directory, an empty path and the FIFO must all fail the same way: false,
  // null data and a zero size, even though the outputs start out non-null and non-zero.
  for (const std::string& path : {std::string("/nonexistent/file.bin"), std::string("/tmp"), std::string(), fifo}) {
    BYTE* data = reinterpret_cast<BYTE*>(1);
    DWORD size = 7;
    EXPECT_FALSE(ZAV_COMMON::zav_open_input_bin_file(path, data, size)) << path;
    EXPECT_EQ(data, nullptr) << path;
    EXPECT_EQ(size, 0u) << path;
  }
  std::filesystem::remove(fifo);
}

// A sparse file of exactly 4 GiB takes no disk space but does not fit the
// 32-bit count.
TEST(BinaryFile, FourGibibytesIsRefused) {
  const std::string file =
      (std::filesystem::path(::testing::TempDir()) / ("bin_big_" + std::to_string(::getpid()))).string();
  std::ofstream(file, std::ios::binary).close();
  std::error_code ec;
  // 1 << 32 is 4294967296 bytes, one more than the largest 32-bit count of 4294967295.
  std::filesystem::resize_file(file, uint64_t{1} << 32, ec);
  // A file system that cannot make the sparse file skips the test instead of failing it.
  if (ec) GTEST_SKIP() << "no sparse 4 GiB file here: " << ec.message();
  BYTE* data = nullptr;
  DWORD size = 7;
  EXPECT_FALSE(ZAV_COMMON::zav_open_input_bin_file(file, data, size));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  std::filesystem::remove(file);
}

TEST(Extension, IndexOfTheFirstMatch) {
  struct CASE {
    const char* path;
    std::vector<std::string> extensions;
    uint32_t index;
  };
  // The index is the 1-based position of the first extension that ends the path, and 0 means no
  // match: "a/b.dmsf" matches the third entry and gives 3, and ".sof" matches even when it is the
  // whole name.
  const CASE cases[] = {
      {"a/b.sof", {".sof", ".pmsf", ".dmsf"}, 1},
      {"a/b.dmsf", {".sof", ".pmsf", ".dmsf"}, 3},
      {"b.wbfptr", {".wbf", ".wbftxt", ".wbfptr"}, 3},
      {"b_pr.xml", {".xml", "_pr.xml"}, 1},  // the first listed wins
      {"b.SOF", {".sof"}, 0},                // letter case counts
      {"b.sof", {"", ".pmsf"}, 0},           // an empty extension never matches
      {"sof", {".sof"}, 0},
      {".sof", {".sof"}, 1},
      {"b.sof", {}, 0},
  };
  for (const CASE& c : cases) {
    EXPECT_EQ(ZAV_COMMON::match_extension_index(c.path, c.extensions), c.index) << c.path;
    // The yes/no form must agree with the index: a match exactly when the index is not 0.
    EXPECT_EQ(ZAV_COMMON::match_extension(c.path, c.extensions), c.index != 0) << c.path;
  }
}

TEST(ExactCompare, SignOfTheFirstDifference) {
  // Comparison is case-sensitive and by byte: ".XML" sorts before ".xml" because 'X' is 0x58 and
  // 'x' is 0x78, and a prefix sorts before the longer text.
  EXPECT_EQ(gen_strcmp(".xml", ".xml"), 0);
  EXPECT_EQ(gen_strcmp("", ""), 0);
  EXPECT_LT(gen_strcmp(".XML", ".xml"), 0);
  EXPECT_GT(gen_strcmp("CMF", "CM"), 0);
  EXPECT_LT(gen_strcmp("CM", "CMF"), 0);
  // Bytes above 0x7F compare as unsigned.
  EXPECT_GT(gen_strcmp("\xC3", "z"), 0);
}

TEST(IniKeys, SwitchValues) {
  const char* key = "KESTRO_TEST_SWITCH";
  struct CASE {
    const char* text;  // null: the key is not set
    bool when_default_off;
    bool when_default_on;
  };
  // A set key is on for any case of "on" or "true" and for any non-zero integer, decimal, signed
  // or hex. It is off for any case of "off" or "false" and for a zero integer. Any other text,
  // including an empty one, "yes", a trailing space or "2x", falls back to the default, as an
  // unset key does.
  const CASE cases[] = {
      {nullptr, false, true}, {"ON", true, true},   {"on", true, true},    {"True", true, true},    {"1", true, true},
      {"-2", true, true},     {"0x10", true, true}, {"OFF", false, false}, {"false", false, false}, {"0", false, false},
      {"0x0", false, false},  {"", false, true},    {"yes", false, true},  {"ON ", false, true},    {"2x", false, true},
  };
  for (const CASE& c : cases) {
    // Each case sets or removes the key first, so no value carries over from the one before.
    if (c.text)
      cfg_set_value(key, c.text);
    else
      cfg_remove_value(key);
    const std::string shown = c.text ? c.text : "<not set>";
    EXPECT_EQ(cfg_is_on(key, false), c.when_default_off) << shown;
    EXPECT_EQ(cfg_is_on(key, true), c.when_default_on) << shown;
  }
  // The key is removed at the end so that later tests see it unset.
  cfg_remove_value(key);
}

TEST(IniKeys, TextValues) {
  const char* key = "KESTRO_TEST_TEXT";
  // Starts from an unset key, so the first lookup must return the default.
  cfg_remove_value(key);
  EXPECT_EQ(cfg_get_value(key, "fallback"), "fallback");
  // A key set to an empty text is set: its text, not the default.
  cfg_set_value(key, "");
  EXPECT_EQ(cfg_get_value(key, "fallback"), "");
  cfg_set_value(key, " Some Text ");
  EXPECT_EQ(cfg_get_value(key, "fallback"), " Some Text ");
  cfg_remove_value(key);
  EXPECT_EQ(cfg_get_value(key, ""), "");
}

}  // namespace
