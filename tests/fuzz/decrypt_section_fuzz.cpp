// The engine's section decryption over builder sections encrypted once per
// variant and then mutated in the AES fields of the main descriptor, the key
// blocks and the key challenge. The blocks go straight to the decryption (no
// digests or CRCs stand in the way), so the bytes reach its own checks.
// Input: byte 0 picks the variant (bit 0: ratio 1, else 0; bit 1: a setup
// group beside the sector group); then patches of 3 bytes each: a 16-bit
// little-endian position in the mutable area and a byte XORed in there. The
// area is the descriptor's bytes 0x100 to 0x11F and 0xC00 to 0xFF7, then the
// keys action, the key data, the key-challenge action and the challenge data.
#include <vector>

#include "fuzz_support.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_bitstream_encryption.h"
#include "kestro_encryption_builders.h"
#include "kestro_encryption_test_access.h"

namespace {
using BLOCKS = std::vector<std::pair<KESTRO_BISTREAM_BLOCK_TYPE, std::vector<BYTE>>>;
using namespace kestro_encryption_builders;

BLOCKS encrypted_section(bool ratio_1, bool setup) {
  SECTION_PLAN s;
  if (setup) {
    s.action({sector_group_action(3, true, true), setup_action(1, 0)});
    s.data(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 2, 10);
    s.data(KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, 1, 20);
    s.data(KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK, 1, 30);
  } else {
    s.action({sector_group_action(3, true, true)});
    s.data(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 2, 10);
    s.data(KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, 1, 20);
  }
  const std::vector<BYTE> plain = kestro_builders::build(s.plan);
  std::vector<KESTRO_ENCRYPTION_DATA_INFO> info = {{KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK, 0},
                                                   {KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 8192},
                                                   {KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, 4000}};
  if (setup) info.push_back({KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK, 4096});
  std::vector<KESTRO_BITSTREAM_BLOCK> out;
  KESTRO_BITSTREAM_ENCRYPTION engine(plain.data(), DWORD(plain.size()), out, "tuskar", "RANDOM", 1, ratio_1 ? 1 : 0, 1,
                                     0, 1, ratio_1 ? &info : nullptr);
  std::vector<BYTE> bytes;
  for (KESTRO_BITSTREAM_BLOCK& b : out) {
    bytes.insert(bytes.end(), b.data, b.data + b.size);
    KESTRO_RELEASE_ARRAY(b.data);
  }
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  KESTRO_BITSTREAM_INFO result;
  DWORD hash = 0;
  KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(bytes.data(), DWORD(bytes.size()), "tuskar", 2, blocks, result, hash,
                                               false, true);
  BLOCKS section;
  for (KESTRO_BITSTREAM_BLOCK& b : blocks) {
    section.push_back({b.type, {b.data, b.data + b.size}});
    KESTRO_RELEASE_ARRAY(b.data);
  }
  return section;
}

// Where a position of the mutable area lands: block index and byte.
bool locate(uint32_t position, size_t& block, size_t& byte) {
  struct RANGE {
    size_t block, first, size;
  };
  static const RANGE ranges[] = {{0, 0x100, 0x20}, {0, 0xC00, 0x3F8}, {2, 0, 32},
                                 {3, 0, 4096},     {4, 0, 32},        {5, 0, 4096}};
  for (const RANGE& r : ranges) {
    if (position < r.size) {
      block = r.block;
      byte = r.first + position;
      return true;
    }
    position -= static_cast<uint32_t>(r.size);
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size < 1 || size > 1 + 3 * 64) return 0;
  static std::vector<BLOCKS> variants;
  if (variants.empty()) {
    kestro_fuzz_guard([&] {
      for (int v = 0; v < 4; ++v) variants.push_back(encrypted_section(v & 1, v & 2));
    });
    if (variants.size() != 4) abort();
  }
  BLOCKS section = variants[data[0] & 3];
  for (size_t i = 1; i + 3 <= size; i += 3) {
    size_t block = 0, byte = 0;
    if (locate(uint32_t(data[i]) | uint32_t(data[i + 1]) << 8, block, byte) && block < section.size())
      section[block].second[byte] ^= data[i + 2];
  }
  kestro_fuzz_guard([&] { KESTRO_BITSTREAM_ENCRYPTION_TEST_ACCESS::decrypt_section(section, "", ""); });
  return 0;
}
