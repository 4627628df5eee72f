// Debug dump of one bitstream block of any kind: the field decoders read
// words whose counts and offsets come from the block itself.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kestro_bitstream_format.h"
#include "kestro_block_types.h"

namespace {

// The single-root family, the other kind, an unknown family and none.
const char* const FAMILIES[] = {"tuskar", "wiralunde", "otherfamily", ""};

std::string name_cnoc(uint16_t x, uint16_t y, void*) { return "CNOC_X" + std::to_string(x) + "_Y" + std::to_string(y); }

FILE* sink() {
  static FILE* out = std::fopen("/dev/null", "w");
  return out;
}

}  // namespace

// Byte 0: the block kind. Byte 1: bit 0 a 32-byte digest (else 48), bits 1-2
// the family, bit 3 a CNOC namer, bits 4-5 the 4 KB parts of a CMF block.
// The rest: the block's bytes, zero-filled to its size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size < 2 || sink() == nullptr) return 0;
  const std::vector<KESTRO_BISTREAM_BLOCK_TYPE>& kinds = kestro_all_block_types();
  const KESTRO_BISTREAM_BLOCK_TYPE type = kinds[data[0] % kinds.size()];
  const uint8_t flags = data[1];
  size_t block_size = _4K_SIZE_;
  if (type == KESTRO_CPU_BISTREAM_CERT_BLOCK) block_size = 2 * _4K_SIZE_;
  if (type == KESTRO_CPU_BISTREAM_CMF_BLOCK) block_size = (1 + (flags >> 4) % 3) * _4K_SIZE_;
  std::vector<BYTE> bytes(block_size, 0);
  std::memcpy(bytes.data(), data + 2, std::min(size - 2, block_size));

  KESTRO_BITSTREAM_BLOCK block(type, static_cast<DWORD>(block_size), bytes.data(), false, "fuzz");
  const unsigned long hash_size = (flags & 1) ? 32 : 48;
  const std::string family = FAMILIES[(flags >> 1) & 3];
  KESTRO_CNOC_NAME_CALLBACK callback = (flags & 8) ? &name_cnoc : nullptr;
  kestro_fuzz_guard([&] {
    unsigned long counter = 0;
    KESTRO_BITSTREAM_FORMAT::debug_bitstream(sink(), block, counter, hash_size, family, callback, nullptr);
  });
  return 0;
}
