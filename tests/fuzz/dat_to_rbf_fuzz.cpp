// Debug dump text to bytes: an accepted text gives 4 bytes a line in whole
// 4 KB blocks and equals its own words written back as a plain dump; a
// refused one gives nothing and a reason.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  kestro_fuzz_guard([&] {
    DWORD out_size = 7;
    std::string error;
    std::unique_ptr<BYTE[]> bytes(
        ZAV_COMMON::convert_dat_to_rbf(reinterpret_cast<const char*>(data), size, out_size, &error));
    if (!bytes) {
      if (out_size != 0 || error.empty()) __builtin_trap();
      return;
    }
    if (out_size == 0 || out_size % 4096 != 0 || !error.empty()) __builtin_trap();
    // The words again as bare lines read back to the same bytes.
    std::string plain;
    for (DWORD at = 0; at < out_size; at += 4) {
      char line[10];
      std::snprintf(line, sizeof(line), "%08X\n", get_dword(bytes.get() + at));
      plain += line;
    }
    DWORD again_size = 0;
    std::unique_ptr<BYTE[]> again(ZAV_COMMON::convert_dat_to_rbf(plain.data(), plain.size(), again_size));
    if (!again || again_size != out_size || std::memcmp(again.get(), bytes.get(), out_size) != 0) __builtin_trap();
  });
  return 0;
}
