// The integrity check over arbitrary bytes (kestro_bitstream_analyzer_integrity):
// the family scan and the two analysis passes whose failures become the
// result. With bit 0 of the first byte clear the rest is zero-padded to
// whole blocks, so the passes see it; set, the bytes are taken as they are.
#include <vector>

#include "fuzz_support.h"
#include "kestro_bitstream_analyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size < 1 || size > (1u << 22)) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if ((data[0] & 1) == 0) bytes.resize((bytes.size() + _4K_SIZE_ - 1) / _4K_SIZE_ * _4K_SIZE_);
  // The check reports every problem in its text; nothing may escape it, and
  // the switches it changes are back afterwards.
  try {
    KESTRO_BITSTREAM_ANALYZER::check_bitstream_integrity(bytes.data(), DWORD(bytes.size()));
  } catch (...) {
    __builtin_trap();
  }
  if (KESTRO_SETTING_MGR::get_assertion() || KESTRO_SETTING_MGR::is_print_enabled(0)) __builtin_trap();
  kestro_fuzz_messages().clear();
  return 0;
}
