// The embedded bitstream blob reader over arbitrary bytes: every item it
// hands out is a whole record of the input (known type, 4 KB multiple, the
// very payload bytes), the records cover the input exactly, and a refusal
// hands out nothing.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "kestro_mgr_handles_access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size > UINT32_MAX) return 0;
  std::vector<KESTRO_DATA> items;
  bool read = false;
  kestro_fuzz_guard([&] {
    KESTRO_MGR_HANDLES_TEST_ACCESS::from_data(data, static_cast<uint32_t>(size), items);
    read = true;
  });
  if (!read && !items.empty()) __builtin_trap();
  uint64_t at = 0;
  for (const KESTRO_DATA& item : items) {
    if (item.type == 0 || item.type > 11 || item.size == 0 || item.size % 4096 != 0) __builtin_trap();
    if (at + 6 + item.size > size || get_word(data + at) != item.type || get_dword(data + at + 2) != item.size)
      __builtin_trap();
    if (std::memcmp(data + at + 6, item.data, item.size) != 0) __builtin_trap();
    at += 6 + uint64_t{item.size};
  }
  if (read && at != size) __builtin_trap();
  for (KESTRO_DATA& item : items) delete[] item.data;
  return 0;
}
