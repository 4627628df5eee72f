// Helpers of the debug-dump tests: capture the text of a dump as lines, read
// the comment of a line, and build 4 KB blocks word by word.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestro_bitstream_format.h"
#include "kestro_test_support.h"
#include "zav_common.h"

namespace dump_test {

// The lines that `write(FILE*)` prints, without their newlines.
template <class F>
std::vector<std::string> dump_lines(F&& write) {
  char* buffer = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&buffer, &length);
  if (out == nullptr) {
    ADD_FAILURE() << "no memory stream";
    return {};
  }
  try {
    write(out);
  } catch (...) {
    std::fclose(out);
    std::free(buffer);
    throw;
  }
  std::fclose(out);
  std::vector<std::string> lines;
  std::string text(buffer, length);
  std::free(buffer);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "last line without newline";
      end = text.size();
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The comment of a line: the text after " // ", without a block title.
inline std::string comment_of(const std::string& line) {
  size_t at = line.find(" //");
  if (at == std::string::npos) return "";
  std::string rest = line.substr(at + 3);
  size_t title = rest.find(" { ");
  if (title != std::string::npos) rest = rest.substr(0, title);
  if (!rest.empty() && rest[0] == ' ') rest = rest.substr(1);
  return rest;
}

// A 4 KB block (or several) held by the test.
struct BLOCK_BYTES {
  explicit BLOCK_BYTES(size_t size = _4K_SIZE_) : bytes(size, 0) {}
  void put(uint32_t offset, uint32_t value) { put_dword(bytes.data() + offset, value); }
  BYTE* data() { return bytes.data(); }
  KESTRO_BITSTREAM_BLOCK block(KESTRO_BISTREAM_BLOCK_TYPE type, const std::string& name = std::string()) {
    return KESTRO_BITSTREAM_BLOCK(type, static_cast<DWORD>(bytes.size()), bytes.data(), false, name);
  }
  std::vector<BYTE> bytes;
};

// Dumps one block with a fresh counter value and returns the lines.
inline std::vector<std::string> dump_block(const KESTRO_BITSTREAM_BLOCK& block, unsigned long& counter,
                                           const std::string& family = "tuskar", unsigned long hash_size = 48) {
  return dump_lines([&](FILE* out) {
    KESTRO_BITSTREAM_FORMAT::debug_bitstream(out, block, counter, hash_size, family, nullptr, nullptr);
  });
}

// The digest, in hex, of the synthetic firmware file number n that the
// firmware-name tables of the tests list.
inline std::string firmware_digest(int n) {
  std::string content = "kestro synthetic firmware " + std::to_string(n) + "\n";
  uint8_t* digest = ZAV_COMMON::get_block_sha256(reinterpret_cast<const uint8_t*>(content.data()), content.size());
  std::string hex = ZAV_COMMON::convert_byte_array_to_standard_hex_string(digest, 32, false, false);
  delete[] digest;
  return hex;
}

}  // namespace dump_test
