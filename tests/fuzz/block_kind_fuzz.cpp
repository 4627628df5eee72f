// The kind of a 4 KB block that the host's flash patches check before they
// change anything (tools/kestro/block_kind), over arbitrary bytes: the input
// is the block, padded with zeros or cut to 4096 bytes, and then a main
// descriptor for it to sign, likewise. Each kind answers with words, the
// kinds exclude each other as their marks say, and a signature block signs
// the descriptor once its digest is the descriptor's or blank.
#include <algorithm>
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
  std::vector<uint8_t> signed_one(_4K_SIZE_, 0);
  if (size > _4K_SIZE_) std::memcpy(signed_one.data(), data + _4K_SIZE_, std::min<size_t>(size - _4K_SIZE_, _4K_SIZE_));
  const bool signs = kestro_host::signature_block_signs(block.data(), signed_one.data());
  if (std::vector<uint8_t>(block.begin(), block.begin() + 48) == std::vector<uint8_t>(48, 0) && !signs)
    __builtin_trap();
  std::vector<uint8_t> signed_block = block;
  KESTRO_MGR::update_cmf_hash_in_signature_block(signed_block.data(), signed_one.data(), true);
  if (!kestro_host::signature_block_signs(signed_block.data(), signed_one.data())) __builtin_trap();
  return 0;
}
