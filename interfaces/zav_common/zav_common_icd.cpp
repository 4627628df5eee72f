// User data files: a block's input bytes as a binary file or as hexadecimal
// text (the format is described at parse_icd_file in zav_common.h).
#include <cinttypes>
#include <cstring>
#include <memory>
#include <vector>

#include "rux_mem.h"
#include "zav_common.h"

namespace {

// A word holds at most 8 hex digits, which is 32 bits, and each word is stored as WORD_BYTES
// bytes.
constexpr uint64_t MAX_WORD_DIGITS = 8;
constexpr uint64_t WORD_BYTES = 4;

// Gives 0 to 15 for a hexadecimal digit in either case, and -1 for any other character, which also
// marks the end of a word.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

// Each word of up to 8 digits becomes 4 bytes, least significant first, and bit_count is 8 per
// byte. The result is a new[] buffer that the caller owns. On failure it is null, bit_count stays
// 0 and error holds a reason that names the line.
BYTE* ZAV_COMMON::parse_icd_text(const char* text, uint64_t text_size, uint64_t& bit_count, std::string* error) {
  bit_count = 0;
  if (text == nullptr && text_size > 0) {
    set_error(error, "no text");
    return nullptr;
  }
  std::vector<BYTE> bytes;
  uint64_t line = 1;
  for (uint64_t at = 0; at < text_size;) {
    const char c = text[at];
    if (c == '\n') {
      ++line;
      ++at;
    } else if (c == ' ' || c == '\t' || (c == '\r' && at + 1 < text_size && text[at + 1] == '\n')) {
      ++at;
    } else if (c == '/' && at + 1 < text_size && text[at + 1] == '/') {
      // The newline is left in place for the newline branch, so line numbers stay right after a
      // comment.
      const void* end = std::memchr(text + at, '\n', text_size - at);
      at = end ? static_cast<uint64_t>(static_cast<const char*>(end) - text) : text_size;
    } else if (hex_value(c) >= 0) {
      uint32_t word = 0;
      uint64_t digits = 0;
      for (; at < text_size && hex_value(text[at]) >= 0; ++at, ++digits) {
        // This check runs before the shift, so a ninth digit fails instead of pushing the top
        // digit out of the word.
        if (digits == MAX_WORD_DIGITS) {
          set_error(error, stl_sprintf("line %" PRIu64 ": a word has more than %" PRIu64 " hexadecimal digits", line,
                                       MAX_WORD_DIGITS));
          return nullptr;
        }
        word = (word << 4) | static_cast<uint32_t>(hex_value(text[at]));
      }
      // A word ends at a separator, a comment or the line end.
      if (at < text_size && text[at] != ' ' && text[at] != '\t' && text[at] != '\r' && text[at] != '\n' &&
          text[at] != '/') {
        set_error(error, stl_sprintf("line %" PRIu64 ": a word of hexadecimal digits is followed by '%c'", line,
                                     static_cast<int>(static_cast<unsigned char>(text[at]))));
        return nullptr;
      }
      // Bytes go little-endian and short words are zero-extended: "1A" gives 1A 00 00 00, and
      // "12345678" gives 78 56 34 12.
      for (uint64_t b = 0; b < WORD_BYTES; ++b) bytes.push_back(static_cast<BYTE>(word >> (8 * b)));
    } else {
      set_error(error, stl_sprintf("line %" PRIu64 ": 0x%02X is neither a hexadecimal digit, a blank nor \"//\"", line,
                                   static_cast<unsigned>(static_cast<unsigned char>(c))));
      return nullptr;
    }
  }
  // Text made only of blanks and comments, or no text at all, fails instead of giving a
  // zero-length result.
  if (bytes.empty()) {
    set_error(error, "the text holds no data words");
    return nullptr;
  }
  BYTE* data = new BYTE[bytes.size()];
  std::memcpy(data, bytes.data(), bytes.size());
  bit_count = static_cast<uint64_t>(bytes.size()) * 8;
  set_error(error, std::string());
  return data;
}

BYTE* ZAV_COMMON::parse_icd_file(const std::string& file, bool binary, uint64_t& bit_count, std::string* error) {
  bit_count = 0;
  BYTE* content = nullptr;
  DWORD size = 0;
  if (!zav_open_input_bin_file(file, content, size)) {
    set_error(error, "Cannot read user data file " + file);
    return nullptr;
  }
  // This frees the file buffer on every exit except the binary one, which hands that buffer to the
  // caller.
  std::unique_ptr<BYTE[]> owned(content);
  // An empty file fails in binary mode too, so every success has at least 8 bits.
  if (size == 0) {
    set_error(error, "User data file " + file + " is empty");
    return nullptr;
  }
  if (binary) {
    bit_count = static_cast<uint64_t>(size) * 8;
    set_error(error, std::string());
    return owned.release();
  }
  std::string reason;
  BYTE* data = parse_icd_text(reinterpret_cast<const char*>(content), size, bit_count, &reason);
  // The parser's reason gets the file name in front; success clears error.
  set_error(error, data ? std::string() : "User data file " + file + ": " + reason);
  return data;
}
