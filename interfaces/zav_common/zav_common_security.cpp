/*
 * Masks texts so they cannot be read as stored. Short names become hex texts, and longer texts
 * become file images that start with a header. In both forms a CRC check word of the plain text is
 * stored and the bytes are XORed with a byte stream seeded from a keyword. Decoding applies the
 * same XOR and then compares the check word, so a wrong keyword or damaged data shows up as a
 * mismatch. Names use the fixed NAME_KEYWORD; file images use the caller's keyword and leave their
 * header unmasked.
 */
#include "zav_common_security.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "rux_whole_file.h"
#include "zav_common.h"

namespace {

constexpr char FILE_MAGIC[4] = {'Z', 'C', 'O', 'B'};
// The header holds the four magic bytes, the 32-bit text length and the 32-bit check word.
constexpr uint64_t HEADER_SIZE = 12;
// Names in tables are masked under this fixed keyword.
constexpr const char* NAME_KEYWORD = "zav-common-name";
// Encoded files are small lists; anything larger is not one of ours.
constexpr uint64_t MAX_FILE_SIZE = 64u * 1024u * 1024u;

// The mask stream: FNV-1a of the keyword seeds an xorshift64* generator.
class MaskStream {
 public:
  // Every keyword byte changes the seed, and equal keywords always give equal streams; this is
  // what lets decoding undo encoding.
  explicit MaskStream(const std::string& keyword) : m_state(14695981039346656037ull) {
    for (unsigned char c : keyword) {
      m_state ^= c;
      m_state *= 1099511628211ull;
    }
    // An xorshift state of zero would stay zero and produce an all-zero mask, so it is replaced by
    // a fixed non-zero value.
    if (m_state == 0) m_state = 0x9E3779B97F4A7C15ull;
  }
  uint8_t next() {
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    // Each step returns the top 8 bits of the multiplied state.
    return static_cast<uint8_t>((m_state * 2685821657736338717ull) >> 56);
  }

 private:
  uint64_t m_state;
};

// XOR with the same stream is its own inverse: masking twice with one keyword restores the data,
// so both encoding and decoding call this.
void mask(uint8_t* data, uint64_t size, const std::string& keyword) {
  MaskStream stream(keyword);
  for (uint64_t i = 0; i < size; ++i) data[i] ^= stream.next();
}

uint32_t check_word(const uint8_t* data, uint64_t size) {
  // The check word is the CRC returned by msb_calculate_crc32 over the whole buffer, using the
  // 0x04C11DB7 polynomial and an all-ones start value.
  return ZAV_COMMON::msb_calculate_crc32(data, 0, size * 8, 0xFFFFFFFFu, 0x04C11DB7u, true);
}

// Stores the least significant byte first: 0x11223344 is written as 44 33 22 11.
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// Writes the plain text's check word, then the text, masks all of it (check word included) under
// NAME_KEYWORD, and outputs two hex digits per byte. Example: a 3-byte name gives 7 bytes, or 14
// hex digits.
std::string ZAV_COMMON_SECURITY::encode_string_data_string(const std::string& text) {
  std::vector<uint8_t> bytes(4 + text.size());
  put_le32(bytes.data(), check_word(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  std::copy(text.begin(), text.end(), bytes.begin() + 4);
  mask(bytes.data(), bytes.size(), NAME_KEYWORD);
  return ZAV_COMMON::convert_byte_array_to_standard_hex_string(bytes.data(), static_cast<uint32_t>(bytes.size()), true,
                                                               false);
}

std::string ZAV_COMMON_SECURITY::decode_string_data_string(const std::string& encoded) {
  // At least 8 digits are needed to hold the masked check word. Odd lengths are refused, and so is
  // any non-hex character, including separators that the hex converter would otherwise skip.
  if (encoded.size() < 8 || encoded.size() % 2 != 0) return std::string();
  for (char c : encoded) {
    if (!isxdigit(static_cast<unsigned char>(c))) return std::string();
  }
  uint32_t size = 0;
  uint8_t* raw = ZAV_COMMON::convert_standard_hex_string_to_byte_array(encoded, 0, &size, false, nullptr);
  if (raw == nullptr) return std::string();
  std::vector<uint8_t> bytes(raw, raw + size);
  // The converter returns a new[] array, which is released here once copied.
  delete[] raw;
  if (bytes.size() < 4) return std::string();
  mask(bytes.data(), bytes.size(), NAME_KEYWORD);
  std::string text(bytes.begin() + 4, bytes.end());
  // Both failure and an encoded empty name give an empty result.
  if (check_word(reinterpret_cast<const uint8_t*>(text.data()), text.size()) != get_le32(bytes.data())) {
    return std::string();
  }
  return text;
}

// The header stays plain, so a reader can check the magic and the length without the keyword; only
// the text is masked.
std::vector<uint8_t> ZAV_COMMON_SECURITY::encode_data(const std::string& text, const std::string& keyword) {
  std::vector<uint8_t> image(HEADER_SIZE + text.size());
  std::copy(FILE_MAGIC, FILE_MAGIC + 4, image.begin());
  put_le32(image.data() + 4, static_cast<uint32_t>(text.size()));
  put_le32(image.data() + 8, check_word(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  std::copy(text.begin(), text.end(), image.begin() + HEADER_SIZE);
  mask(image.data() + HEADER_SIZE, text.size(), keyword);
  return image;
}

std::string ZAV_COMMON_SECURITY::decode_data(const uint8_t* data, uint64_t size, const std::string& keyword,
                                             int& fail_reason, int format) {
  fail_reason = FAIL_NONE;
  if (format != FORMAT_BINARY && format != FORMAT_TEXT) {
    fail_reason = FAIL_BAD_FORMAT;
    return std::string();
  }
  // Checks run in this order: format, header, length, check word, text. fail_reason names the
  // first check that fails.
  if (data == nullptr || size < HEADER_SIZE || !std::equal(FILE_MAGIC, FILE_MAGIC + 4, data)) {
    fail_reason = FAIL_BAD_HEADER;
    return std::string();
  }
  const uint64_t length = get_le32(data + 4);
  // The stored length must match the bytes after the header exactly, so any trailing or missing
  // bytes are refused.
  if (HEADER_SIZE + length != size) {
    fail_reason = FAIL_BAD_LENGTH;
    return std::string();
  }
  std::string text(reinterpret_cast<const char*>(data + HEADER_SIZE), static_cast<size_t>(length));
  mask(reinterpret_cast<uint8_t*>(&text[0]), length, keyword);
  // A wrong keyword unmasks to different bytes, so it is reported as FAIL_BAD_CHECK rather than
  // under a code of its own.
  if (check_word(reinterpret_cast<const uint8_t*>(text.data()), length) != get_le32(data + 8)) {
    fail_reason = FAIL_BAD_CHECK;
    return std::string();
  }
  // Zero bytes are refused only in text mode.
  if (format == FORMAT_TEXT && text.find('\0') != std::string::npos) {
    fail_reason = FAIL_NOT_TEXT;
    return std::string();
  }
  return text;
}

bool ZAV_COMMON_SECURITY::encode_data_to_file(const std::string& path, const std::string& text,
                                              const std::string& keyword) {
  std::vector<uint8_t> image = encode_data(text, keyword);
  return rux_write_whole_file(path, image.data(), image.size());
}

std::string ZAV_COMMON_SECURITY::decode_data_from_file(const std::string& path, const std::string& keyword,
                                                       int& fail_reason, int format) {
  fail_reason = FAIL_NONE;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fail_reason = FAIL_UNREADABLE;
    return std::string();
  }
  in.seekg(0, std::ios::end);
  std::streamoff end = in.tellg();
  // Files larger than MAX_FILE_SIZE are refused as FAIL_BAD_LENGTH before any read; a failed tellg
  // gives FAIL_UNREADABLE.
  if (end < 0 || static_cast<uint64_t>(end) > MAX_FILE_SIZE) {
    fail_reason = end < 0 ? FAIL_UNREADABLE : FAIL_BAD_LENGTH;
    return std::string();
  }
  in.seekg(0, std::ios::beg);
  std::vector<uint8_t> image(static_cast<size_t>(end));
  // An empty file reads nothing, and decode_data then refuses it as FAIL_BAD_HEADER.
  if (!image.empty() && !in.read(reinterpret_cast<char*>(image.data()), end)) {
    fail_reason = FAIL_UNREADABLE;
    return std::string();
  }
  return decode_data(image.data(), image.size(), keyword, fail_reason, format);
}
