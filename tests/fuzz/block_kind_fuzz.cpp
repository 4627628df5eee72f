// The kind of a 4 KB block that the host's flash patches check before they
// change anything (tools/kestro/block_kind), over arbitrary bytes: the input
// is the block, padded with zeros or cut to 4096 bytes. Each kind answers
// with words, and the kinds exclude each other as their marks say.
#include <cstring>
#include <string>
#include <vector>

#include "block_kind.h"
#include "fuzz_support.h"
#include "kestro_mgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  std::vector<uint8_t> block(_4K_SIZE_, 0);
  std::memcpy(block.data(), data, size < block.size() ? size : block.size());
  const kestro_host::BLOCK_KIND kind = kestro_host::block_kind(block.data());
  const std::string words = kestro_host::block_kind_words(block.data());
  if (words.empty()) __builtin_trap();
  const uint32_t first = get_dword(block.data());
  const bool descriptor = first == KESTRO_CMF_MAGIC || first == KESTRO_DESCRIPTOR_MAGIC;
  if (descriptor !=
      (kind == kestro_host::BLOCK_KIND::CMF_DESCRIPTOR || kind == kestro_host::BLOCK_KIND::MAIN_DESCRIPTOR))
    __builtin_trap();
  // A signature block holds its CRC, or a blank digest.
  if (kind == kestro_host::BLOCK_KIND::SIGNATURE_BLOCK &&
      get_dword(block.data() + KESTRO_DESCRIPTOR_CRC_OFFSET) !=
          KESTRO_COMMON::get_descriptor_crc(block.data(), KESTRO_DESCRIPTOR_CRC_OFFSET) &&
      std::vector<uint8_t>(block.begin(), block.begin() + 48) != std::vector<uint8_t>(48, 0))
    __builtin_trap();
  return 0;
}
