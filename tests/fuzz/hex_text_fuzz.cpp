// Hex text readers: bytes from hex text and a number from decimal or hex
// text. What reads as valid must survive the round trip through the writers.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"

namespace {

void check_bytes(const std::string& text, uint32_t want, bool reverse) {
  uint32_t size = 0;
  std::string error;
  std::unique_ptr<uint8_t[]> bytes(
      ZAV_COMMON::convert_standard_hex_string_to_byte_array(text, want, &size, reverse, &error));
  if (!bytes) {
    if (size != 0 || error.empty()) __builtin_trap();
    return;
  }
  if (want != 0 && size != want) __builtin_trap();
  std::string again = ZAV_COMMON::convert_byte_array_to_standard_hex_string(bytes.get(), size, size % 2 == 0, reverse);
  uint32_t again_size = 0;
  std::unique_ptr<uint8_t[]> round(
      ZAV_COMMON::convert_standard_hex_string_to_byte_array(again, 0, &again_size, reverse, nullptr));
  if (!round || again_size != size || std::memcmp(round.get(), bytes.get(), size) != 0) __builtin_trap();
}

void check_number(const std::string& text, bool allow_hex, bool allow_negative) {
  bool valid = false;
  std::string error;
  uint32_t value = ZAV_COMMON::convert_string_to_dword(text, allow_hex, &valid, &error, allow_negative);
  if (!valid) {
    if (value != 0) __builtin_trap();
    return;
  }
  bool again_valid = false;
  std::string hex = ZAV_COMMON::convert_dword_to_hex_string(value, text.size() % 9, true);
  if (ZAV_COMMON::convert_string_to_dword(hex, true, &again_valid, nullptr, false) != value || !again_valid)
    __builtin_trap();
}

}  // namespace

// First byte: the wanted byte count (0: any) and the flags; the rest is text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  kestro_fuzz_guard([&] {
    check_bytes(text, mode >> 3, (mode & 1) != 0);
    check_number(text, (mode & 2) != 0, (mode & 4) != 0);
  });
  return 0;
}
