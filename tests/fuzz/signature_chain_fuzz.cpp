// Signature chains: the chain reader over arbitrary bytes, with and without a
// block 0 for final entries, the chain size of the same bytes, and the
// host's entry-header check walked over a signature block that holds them.
// Final entries of the seeds sign an all-zero block 0.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_signing_key.h"

namespace {
constexpr uint32_t CHAIN_AREA_START = 0x60;
constexpr uint32_t CHAIN_AREA_SIZE = 3744;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  static const std::vector<BYTE> block0(_4K_SIZE_, 0);
  // The reader takes whole granules of at most the chain area.
  const uint32_t chain_size = static_cast<uint32_t>(std::min<size_t>(size, CHAIN_AREA_SIZE) & ~size_t{7});
  const std::vector<BYTE> chain(data, data + chain_size);
  if (chain_size > 0) {
    kestro_fuzz_guard([&] {
      KESTRO_ZSG_READER reader(chain.data(), chain_size, block0.data(), false, 0);
      // A parsed chain ends where its bytes end, complete or with a leaf key.
      if (reader.get_info()->entries == 0) __builtin_trap();
    });
    kestro_fuzz_guard([&] { KESTRO_ZSG_READER reader(chain.data(), chain_size, nullptr, false, 0); });
  }
  const std::vector<BYTE> whole(data, data + size);
  kestro_fuzz_guard([&] {
    const uint32_t total = KESTRO_ZSG_READER::get_chain_size(whole.data(), static_cast<uint32_t>(size), -1);
    if (total == 0 || total > _4K_SIZE_) __builtin_trap();
  });
  kestro_fuzz_guard([&] {
    const int32_t entries = size > 0 ? 1 + data[size - 1] % 6 : 1;
    KESTRO_ZSG_READER::get_chain_size(whole.data(), static_cast<uint32_t>(size), entries);
  });

  // The same bytes in the chain area of a signature block, walked entry by
  // entry from the area's start.
  std::vector<BYTE> block(_4K_SIZE_, 0);
  std::memcpy(block.data() + CHAIN_AREA_START, data, std::min<size_t>(size, _4K_SIZE_ - CHAIN_AREA_START));
  kestro_fuzz_guard([&] {
    std::vector<bool> tracking(_4K_SIZE_ / 8, true);
    DWORD offset = CHAIN_AREA_START;
    bool multiroot = false;
    for (int entry = 0; entry < 64; ++entry) {
      DWORD length = 0, data_length = 0, signature_length = 0, sha_length = 0;
      const bool is_final = offset + 24 <= _4K_SIZE_ && get_dword(block.data() + offset) == 0x15364367;
      const DWORD start = offset;
      KESTRO_BITSTREAM_ANALYZER::get_signature_entry_info(block.data(), offset, length, data_length, signature_length,
                                                          sha_length, tracking, entry == 0, is_final, multiroot);
      if (offset != start + 24 || start + length > 0xF00) __builtin_trap();
      if (is_final) break;
      offset = start + length;
    }
  });
  return 0;
}
