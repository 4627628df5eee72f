// User data file text to bytes: an accepted text gives whole 32-bit words,
// a bit count that matches them and no reason, and its words written back as
// plain lines read back to the same bytes; a refused one gives nothing, a
// bit count of 0 and a reason.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  kestro_fuzz_guard([&] {
    uint64_t bits = 7;
    std::string error;
    std::unique_ptr<BYTE[]> bytes(ZAV_COMMON::parse_icd_text(reinterpret_cast<const char*>(data), size, bits, &error));
    if (!bytes) {
      if (bits != 0 || error.empty()) __builtin_trap();
      return;
    }
    if (bits == 0 || bits % 32 != 0 || !error.empty()) __builtin_trap();
    const uint64_t byte_count = bits / 8;
    std::string plain;
    for (uint64_t at = 0; at < byte_count; at += 4) {
      char line[10];
      std::snprintf(line, sizeof(line), "%x\n", get_dword(bytes.get() + at));
      plain += line;
    }
    uint64_t again_bits = 0;
    std::unique_ptr<BYTE[]> again(ZAV_COMMON::parse_icd_text(plain.data(), plain.size(), again_bits));
    if (!again || again_bits != bits || std::memcmp(again.get(), bytes.get(), byte_count) != 0) __builtin_trap();
  });
  return 0;
}
