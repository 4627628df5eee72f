// The analyser over arbitrary bytes, zero-padded to whole blocks, for both
// families. With the first byte odd, digests, CRCs and the section hash of
// every main section are renewed after the input is taken, so changes reach
// the checks behind them. With bit 3 of the first byte set the analyser
// runs in repair mode, so the walk (kestro_bitstream_analyzer_walk), the CMF
// and main-section checks (kestro_bitstream_analyzer_cmf,
// kestro_bitstream_analyzer_main) and the repair
// (kestro_bitstream_analyzer_repair) all see the bytes.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_bitstream_builders.h"
#include "kestro_test_access.h"

namespace {
// Renews what guards each main section's descriptor; stops at the first
// section whose size does not fit. A section whose block 1 has the digest
// its descriptor holds at 0xC0 has no signature descriptor: its section hash
// starts at block 1.
void reseal_sections(std::vector<uint8_t>& bytes) {
  uint64_t index = 0;
  while (index + 2 * _4K_SIZE_ <= bytes.size()) {
    uint8_t* s = bytes.data() + index;
    const uint64_t size = get_dword(s + 8);
    if (get_dword(s) != 0x97566593 || size < 2 * _4K_SIZE_ || size % _4K_SIZE_ || size > bytes.size() - index) return;
    const unsigned bits = (get_dword(s + 0x28) & 3) == 1 ? 384 : 256;
    const std::vector<uint8_t> first = kestro_builders::sha(s + _4K_SIZE_, _4K_SIZE_, bits);
    const bool signature = std::memcmp(first.data(), s + 0xC0, first.size()) != 0;
    const uint64_t hashed = signature ? 2 * _4K_SIZE_ : _4K_SIZE_;
    if (size > hashed && get_dword(s + 0x3C) != 0) {
      const std::vector<uint8_t> h = kestro_builders::sha(s + hashed, size - hashed, 256);
      std::memcpy(s + 0x3C, h.data(), 4);
    }
    kestro_builders::seal_block(s);
    if (signature) kestro_builders::seal_signature(s, s + _4K_SIZE_);
    index += size;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size < 1 || size > (1u << 22)) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  bytes.resize((bytes.size() + _4K_SIZE_ - 1) / _4K_SIZE_ * _4K_SIZE_);
  if (bytes.empty()) return 0;
  if (data[0] & 1) reseal_sections(bytes);
  const char* family = (data[0] & 2) ? "wiralunde" : "tuskar";
  if (data[0] & 8) {
    kestro_fuzz_guard([&] {
      KESTRO_BITSTREAM_ANALYZER_TEST_ACCESS::analyze_memory_with_repair(bytes.data(), DWORD(bytes.size()), family);
    });
    return 0;
  }
  kestro_fuzz_guard([&] {
    std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
    KESTRO_BITSTREAM_INFO info;
    DWORD hash = 0;
    KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(bytes.data(), DWORD(bytes.size()), family, 1, blocks, info, hash,
                                                 (data[0] & 4) != 0, true);
    for (KESTRO_BITSTREAM_BLOCK& b : blocks) KESTRO_RELEASE_ARRAY(b.data);
  });
  return 0;
}
