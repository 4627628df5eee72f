// Firmware name search over the actions of a 4 KB firmware action block:
// action sizes and comment texts come from the block.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"

// The input is the block, zero-filled (or cut) to 4 KB.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  std::vector<uint8_t> block(_4K_SIZE_, 0);
  std::memcpy(block.data(), data, std::min<size_t>(size, block.size()));
  kestro_fuzz_guard([&] { KESTRO_COMMON::search_firmware_name(block.data(), block.size()); });
  return 0;
}
