// Debug dump text (".dat") back to the bytes it shows.
#include <cinttypes>
#include <cstring>
#include <memory>

#include "rux_mem.h"
#include "zav_common.h"

namespace {

// The dumper writes whole 4 KB blocks: 1024 one-word lines each.
constexpr uint64_t LINES_PER_BLOCK = 1024;
constexpr uint64_t WORD_DIGITS = 8;
constexpr uint64_t WORD_BYTES = 4;
// The largest byte count that the 32-bit size can carry in whole blocks.
constexpr uint64_t MAX_WORDS = 0xFFFFF000ull / WORD_BYTES;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One line without its end: eight hex digits, then nothing or " //" and a
// comment. False for anything else, the summary lines ("????????") too.
bool parse_line(const char* line, uint64_t length, uint32_t& word) {
  if (length < WORD_DIGITS) return false;
  word = 0;
  for (uint64_t i = 0; i < WORD_DIGITS; ++i) {
    const int digit = hex_value(line[i]);
    if (digit < 0) return false;
    word = (word << 4) | static_cast<uint32_t>(digit);
  }
  return length == WORD_DIGITS || (length >= WORD_DIGITS + 3 && std::memcmp(line + WORD_DIGITS, " //", 3) == 0);
}

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

BYTE* ZAV_COMMON::convert_dat_to_rbf(const char* text, uint64_t text_size, DWORD& size, std::string* error) {
  size = 0;
  if (text == nullptr && text_size > 0) {
    set_error(error, "no text");
    return nullptr;
  }
  // Lines end in "\n" (or "\r\n"); a last line without its end still counts.
  uint64_t lines = 0;
  for (uint64_t at = 0; at < text_size;) {
    const void* end = std::memchr(text + at, '\n', text_size - at);
    at = end ? static_cast<uint64_t>(static_cast<const char*>(end) - text) + 1 : text_size;
    ++lines;
  }
  if (lines == 0) {
    set_error(error, "the dump holds no lines");
    return nullptr;
  }
  if (lines % LINES_PER_BLOCK != 0) {
    set_error(error,
              stl_sprintf("line %" PRIu64 " is the last line, but a dump holds whole blocks of %" PRIu64 " lines",
                          lines, LINES_PER_BLOCK));
    return nullptr;
  }
  if (lines > MAX_WORDS) {
    set_error(error, stl_sprintf("%" PRIu64 " lines are more than a 32-bit byte count can hold", lines));
    return nullptr;
  }
  std::unique_ptr<BYTE[]> data(new BYTE[lines * WORD_BYTES]);
  uint64_t at = 0;
  for (uint64_t line = 0; line < lines; ++line) {
    const void* found = std::memchr(text + at, '\n', text_size - at);
    const uint64_t end = found ? static_cast<uint64_t>(static_cast<const char*>(found) - text) : text_size;
    uint64_t length = end - at;
    if (length > 0 && text[at + length - 1] == '\r') --length;
    uint32_t word = 0;
    if (!parse_line(text + at, length, word)) {
      set_error(error, stl_sprintf("line %" PRIu64 " does not begin with eight hexadecimal digits followed by the "
                                   "line end or \" //\"",
                                   line + 1));
      return nullptr;
    }
    // Each word as the little-endian bytes it was dumped from.
    for (uint64_t b = 0; b < WORD_BYTES; ++b) data[line * WORD_BYTES + b] = static_cast<BYTE>(word >> (8 * b));
    at = end + 1;
  }
  size = static_cast<DWORD>(lines * WORD_BYTES);
  set_error(error, std::string());
  return data.release();
}

BYTE* ZAV_COMMON::convert_dat_to_rbf(const std::string& file, DWORD& size, std::string* error) {
  size = 0;
  BYTE* text = nullptr;
  DWORD text_size = 0;
  if (!zav_open_input_bin_file(file, text, text_size)) {
    set_error(error, "Cannot read debug dump " + file);
    return nullptr;
  }
  std::unique_ptr<BYTE[]> owned(text);
  std::string reason;
  BYTE* data = convert_dat_to_rbf(reinterpret_cast<const char*>(text), text_size, size, &reason);
  set_error(error, data ? std::string() : "Debug dump " + file + ": " + reason);
  return data;
}
