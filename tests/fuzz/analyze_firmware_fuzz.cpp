// The firmware-image analysis over arbitrary bytes, zero-padded to whole
// blocks: the split into typed blocks, the manifest and the FIXED and
// UPGRADE action checks (kestro_bitstream_analyzer_firmware). Bit 0 of the
// first byte asks for a strict manifest.
#include <vector>

#include "fuzz_support.h"
#include "kestro_bitstream_analyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size < 1 || size > (1u << 22)) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  bytes.resize((bytes.size() + _4K_SIZE_ - 1) / _4K_SIZE_ * _4K_SIZE_);
  if (bytes.empty()) return 0;
  const bool strict = (data[0] & 1) != 0;
  kestro_fuzz_guard([&] {
    std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
    KESTRO_FIRMWARE_MFEST_INFO info;
    try {
      KESTRO_BITSTREAM_ANALYZER::analyze_firmware(bytes.data(), bytes.size(), "tuskar", blocks, info, strict, true);
    } catch (...) {
      for (KESTRO_BITSTREAM_BLOCK& b : blocks) KESTRO_RELEASE_ARRAY(b.data);
      throw;
    }
    for (KESTRO_BITSTREAM_BLOCK& b : blocks) KESTRO_RELEASE_ARRAY(b.data);
  });
  return 0;
}
