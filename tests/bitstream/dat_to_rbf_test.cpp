// Debug dump text back to bytes: the inverse of the block dump, refusing
// anything that is not a whole dump.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "dump_test_support.h"

namespace {
using dump_test::BLOCK_BYTES;

// The whole text that `write(FILE*)` prints.
template <class F>
std::string dump_text(F&& write) {
  std::string text;
  for (const std::string& line : dump_test::dump_lines(write)) text += line + "\n";
  return text;
}

std::string bytes_of(const BYTE* data, DWORD size) {
  // A null result compares as an empty string rather than being read.
  return data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

// 1024 lines of one word each (with the dump's own line end).
std::string plain_block(const std::string& word = "00000000") {
  // Each line is 8 digits and a line end, 9 characters, so offsets 9 and 18 fall on line starts,
  // and the cases below splice the text there.
  std::string text;
  for (int i = 0; i < 1024; ++i) text += word + "\n";
  return text;
}

using DatToRbf = KestroTest;

// Two blocks, one with byte comments and one in bit mode, read back to the
// bytes they were dumped from.
TEST_F(DatToRbf, RoundTripOfTheBlockDump) {
  BLOCK_BYTES first, second;
  for (uint32_t i = 0; i < 1024; ++i) {
    // Every word differs from its neighbours, so a word moved or swapped anywhere shows in the
    // byte comparison.
    first.put(i * 4, 0x97566593u ^ (i * 0x01010101u));
    second.put(i * 4, i * 0x9E3779B9u);
  }
  // Byte comments for a 4096-byte block and bit comments for its 32768 bits; the second print call
  // writes its block in bit mode.
  std::string* comments = KESTRO_COMMON::create_comment_array(_4K_SIZE_);
  comments[0] = "magic";
  comments[4095] = "last";
  std::string* bit_comments = KESTRO_COMMON::create_comment_array(_4K_SIZE_ * 8);
  bit_comments[40] = "FLAG";
  const std::string text = dump_text([&](FILE* out) {
    KESTRO_COMMON::print_debug_bitstream(out, comments, _4K_SIZE_, first.data(), "Block #0 (Data) - Routing: DC0",
                                         false);
    KESTRO_COMMON::print_debug_bitstream(out, bit_comments, _4K_SIZE_ * 8, second.data(), "T", true);
  });
  // size and error start at 7 and "unset", values the call must overwrite.
  DWORD size = 7;
  std::string error = "unset";
  std::unique_ptr<BYTE[]> data(ZAV_COMMON::convert_dat_to_rbf(text.data(), text.size(), size, &error));
  ASSERT_NE(data, nullptr) << error;
  EXPECT_TRUE(error.empty());
  // Both 4096-byte blocks come back in order, 8192 bytes in all.
  EXPECT_EQ(bytes_of(data.get(), size), bytes_of(first.data(), 4096) + bytes_of(second.data(), 4096));

  // The file form reads the same text from disk, with Windows line ends too.
  const std::string file =
      (std::filesystem::path(::testing::TempDir()) / ("dump_" + std::to_string(::getpid()) + ".dat")).string();
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::ofstream(file, std::ios::binary) << crlf;
  std::unique_ptr<BYTE[]> again(ZAV_COMMON::convert_dat_to_rbf(file, size, &error));
  ASSERT_NE(again, nullptr) << error;
  EXPECT_EQ(bytes_of(again.get(), size), bytes_of(data.get(), 8192));
  std::filesystem::remove(file);
}

// Every refusal names the line, and nothing is returned.
TEST_F(DatToRbf, AnythingButWholeBlocksOfWordLinesIsRefused) {
  const std::string bad_line = " does not begin with eight hexadecimal digits followed by the line end or \" //\"";
  const std::string block = plain_block();
  struct CASE {
    const char* what;
    std::string text;
    std::string error;
  };
  const CASE cases[] = {
      {"empty", "", "the dump holds no lines"},
      {"one line short", block.substr(9), "line 1023 is the last line, but a dump holds whole blocks of 1024 lines"},
      {"a line too many", block + "00000000\n",
       "line 1025 is the last line, but a dump holds whole blocks of 1024 lines"},
      {"summary line", "???????? // CMF { Routing: CPU }\n" + block.substr(9), "line 1" + bad_line},
      {"seven digits", block.substr(0, 18) + "0000000\n" + block.substr(27), "line 3" + bad_line},
      {"nine digits", block.substr(0, 9) + "000000000\n" + block.substr(18), "line 2" + bad_line},
      {"blank then comment", block.substr(0, 9) + "00000000 x\n" + block.substr(18), "line 2" + bad_line},
      {"single slash", block.substr(0, 9) + "00000000 /\n" + block.substr(18), "line 2" + bad_line},
      {"prefix", block.substr(0, 9) + "0x000000\n" + block.substr(18), "line 2" + bad_line},
      {"empty line", block.substr(0, 9) + "\n" + block.substr(18), "line 2" + bad_line},
      {"second block", block + "0000000G\n" + block.substr(9), "line 1025" + bad_line},
  };
  for (const CASE& c : cases) {
    DWORD size = 7;
    std::string error;
    EXPECT_EQ(ZAV_COMMON::convert_dat_to_rbf(c.text.data(), c.text.size(), size, &error), nullptr) << c.what;
    // A refusal also resets size from 7 to 0.
    EXPECT_EQ(size, 0u) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST_F(DatToRbf, LineFormsThatAreAccepted) {
  // Lower-case digits, a bare " //", a last line without its end.
  std::string text = plain_block();
  text.replace(0, 9, "0a0B0c0D //\n");
  text.pop_back();
  DWORD size = 0;
  std::unique_ptr<BYTE[]> data(ZAV_COMMON::convert_dat_to_rbf(text.data(), text.size(), size));
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(size, 4096u);
  // The word 0x0A0B0C0D is stored low byte first, as 0D 0C 0B 0A.
  EXPECT_EQ(bytes_of(data.get(), 4), std::string("\x0D\x0C\x0B\x0A", 4));
}

TEST_F(DatToRbf, FileErrorsNameTheFile) {
  DWORD size = 7;
  std::string error;
  // A path that cannot be opened gives the read error with the path in it.
  EXPECT_EQ(ZAV_COMMON::convert_dat_to_rbf(std::string("/nonexistent/x.dat"), size, &error), nullptr);
  EXPECT_EQ(error, "Cannot read debug dump /nonexistent/x.dat");
  const std::string file =
      (std::filesystem::path(::testing::TempDir()) / ("short_" + std::to_string(::getpid()) + ".dat")).string();
  std::ofstream(file, std::ios::binary) << "00000000\n";
  EXPECT_EQ(ZAV_COMMON::convert_dat_to_rbf(file, size, &error), nullptr);
  EXPECT_EQ(size, 0u);
  // A format error in a file carries the same text as for a buffer, prefixed with "Debug dump" and
  // the path.
  EXPECT_EQ(error, "Debug dump " + file + ": line 1 is the last line, but a dump holds whole blocks of 1024 lines");
  std::filesystem::remove(file);
}

}  // namespace
