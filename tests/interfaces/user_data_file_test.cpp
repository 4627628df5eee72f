// User data files: binary bytes as they are, and our hexadecimal text form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kestro_scratch_dir.h"
#include "zav_common.h"

namespace {

// The caller owns the returned buffer, and bits / 8 bytes of it are copied. A refused text gives
// null and so an empty vector.
std::vector<BYTE> parse_text(const std::string& text, uint64_t& bits, std::string& error) {
  std::unique_ptr<BYTE[]> data(ZAV_COMMON::parse_icd_text(text.data(), text.size(), bits, &error));
  return data ? std::vector<BYTE>(data.get(), data.get() + bits / 8) : std::vector<BYTE>();
}

TEST(UserDataFile, HexText) {
  struct CASE {
    std::string text;
    std::vector<BYTE> bytes;  // empty: refused
    std::string error;
  };
  // Each hexadecimal word becomes four little-endian bytes, so 12345678 gives 78 56 34 12, and a
  // short word such as a is zero-extended to 0A 00 00 00.
  const CASE cases[] = {
      {"12345678\n", {0x78, 0x56, 0x34, 0x12}, ""},
      // Short and mixed-case words, several a line, blanks, tabs, comments,
      // CRLF and a last line without its end.
      {"// Frame Size: 64\r\n// Delay: 3\r\n\r\n  a\tFF  // two\r\n0000000b",
       {0x0A, 0, 0, 0, 0xFF, 0, 0, 0, 0x0B, 0, 0, 0},
       ""},
      {"1//no blank before the comment\n", {1, 0, 0, 0}, ""},
      {"", {}, "the text holds no data words"},
      {"// only a comment\n\n", {}, "the text holds no data words"},
      {"0\n123456789\n", {}, "line 2: a word has more than 8 hexadecimal digits"},
      {"0x10\n", {}, "line 1: a word of hexadecimal digits is followed by 'x'"},
      {"\n\n12 g\n", {}, "line 3: 0x67 is neither a hexadecimal digit, a blank nor \"//\""},
      {"12 / 3\n", {}, "line 1: 0x2F is neither a hexadecimal digit, a blank nor \"//\""},
      {"12\r3\n", {}, "line 1: 0x0D is neither a hexadecimal digit, a blank nor \"//\""},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text);
    // bits and error start with stale values, so each case shows the parser sets both: bits to the
    // byte count times 8 and error to an empty text, or the reason.
    uint64_t bits = 99;
    std::string error = "stale";
    const std::vector<BYTE> bytes = parse_text(c.text, bits, error);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(bits, c.bytes.size() * 8);
    EXPECT_EQ(error, c.error);
  }
}

TEST(UserDataFile, Files) {
  ScratchDir scratch("kestro_icd_");
  const std::string& folder = scratch.path();
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    return folder + "/" + name;
  };
  const std::string binary = write("data.bin", std::string("\x00\x01\xFF", 3));
  const std::string text = write("data.dat", "01 2\n");
  const std::string empty = write("empty.bin", "");
  uint64_t bits = 0;
  std::string error;

  // In binary mode the file's bytes are taken as they are, with 3 bytes giving 24 bits.
  std::unique_ptr<BYTE[]> data(ZAV_COMMON::parse_icd_file(binary, true, bits, &error));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(bits, 24u);
  EXPECT_EQ(std::vector<BYTE>(data.get(), data.get() + 3), (std::vector<BYTE>{0, 1, 0xFF}));
  // The same bytes read as text are refused, and the reason names the file.
  data.reset(ZAV_COMMON::parse_icd_file(binary, false, bits, &error));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(bits, 0u);
  EXPECT_EQ(error.rfind("User data file " + binary + ": line 1: 0x00", 0), 0u) << error;

  data.reset(ZAV_COMMON::parse_icd_file(text, false, bits, &error));
  ASSERT_NE(data, nullptr);
  // The two words 01 and 2 give 8 bytes, 64 bits.
  EXPECT_EQ(bits, 64u);
  EXPECT_EQ(std::vector<BYTE>(data.get(), data.get() + 8), (std::vector<BYTE>{1, 0, 0, 0, 2, 0, 0, 0}));

  // An empty binary file is refused with its own message rather than giving zero bits.
  data.reset(ZAV_COMMON::parse_icd_file(empty, true, bits, &error));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(error, "User data file " + empty + " is empty");
  data.reset(ZAV_COMMON::parse_icd_file(folder + "/missing.bin", true, bits, &error));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(error, "Cannot read user data file " + folder + "/missing.bin");
}

}  // namespace
