// The encryption engine over a builder section whose action block is the
// input: the data blocks its sector-group, set-up and HPS actions announce
// are made to match, and the section is hashed and sealed again, so that the
// bytes reach the engine's own checks rather than the analyser's.
// Input: byte 0 picks the ratio (bits 0-1: 0, 1, 255, 3) and the key text
// (bit 2: a literal key, else "RANDOM"); byte 1 shortens the real data sizes
// of the encryption data information; bytes 2 on are the action block
// (zero-padded to 4096 bytes).
#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "kestro_bitstream_encryption.h"
#include "kestro_encryption_builders.h"

namespace {
// Blocks per announced group at most, so that one input stays quick.
constexpr DWORD MAX_GROUP_BLOCKS = 40;

// Adds one channel's blocks and its information entry.
void add_channel(kestro_encryption_builders::SECTION_PLAN& plan, std::vector<KESTRO_ENCRYPTION_DATA_INFO>& info,
                 KESTRO_BISTREAM_BLOCK_TYPE type, DWORD count, uint8_t shorten) {
  if (count == 0) return;
  plan.data(type, count, count * 7);
  const DWORD cut = std::min<DWORD>(DWORD(shorten) * 16, 4095);
  info.push_back(KESTRO_ENCRYPTION_DATA_INFO(type, count * _4K_SIZE_ - cut));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size < 3 || size > _4K_SIZE_ + 2) return 0;
  const DWORD ratios[] = {0, 1, 255, 3};
  const DWORD ratio = ratios[data[0] & 3];
  const std::string key_spec =
      (data[0] & 4) ? "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF" : "RANDOM";
  std::vector<uint8_t> action(data + 2, data + size);
  action.resize(_4K_SIZE_);

  kestro_encryption_builders::SECTION_PLAN plan;
  plan.add(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, action);
  std::vector<KESTRO_ENCRYPTION_DATA_INFO> info;
  kestro_fuzz_guard([&] {
    info.push_back(KESTRO_ENCRYPTION_DATA_INFO(KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK, 0));
    std::vector<KESTRO_BITSTREAM_AES_INFO> groups;
    const KESTRO_BITSTREAM_BLOCK block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, _4K_SIZE_, action.data(), false, "");
    KESTRO_BITSTREAM_FORMAT::analyze_aes_info(block, false, &groups);
    for (const KESTRO_BITSTREAM_AES_INFO& group : groups) {
      const DWORD count = std::min(group.block_count, MAX_GROUP_BLOCKS);
      if (group.data_type == KESTRO_BITSTREAM_CONFIG_DATA) {
        // Half on each channel that has an AES slot, DC0 first.
        const bool has_dc0 = group.offset.size() == 2 && group.offset[0] != 0;
        const bool has_dc1 = group.offset.size() == 2 && group.offset[1] != 0;
        const DWORD dc0 = !has_dc1 ? count : !has_dc0 ? 0 : (count + 1) / 2;
        add_channel(plan, info, KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, dc0, data[1]);
        add_channel(plan, info, KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, count - dc0, data[1]);
      } else if (group.data_type == KESTRO_BITSTREAM_SETUP_DATA) {
        const bool dc1 = get_dword(group.pointer + 12) == 1;
        add_channel(plan, info, dc1 ? KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK : KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK,
                    count, data[1]);
      } else {
        add_channel(plan, info, KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK, count, data[1]);
      }
    }
  });
  kestro_fuzz_guard([&] {
    const std::vector<uint8_t> bytes = kestro_builders::build(plan.plan);
    std::vector<KESTRO_BITSTREAM_BLOCK> out;
    struct RELEASE {
      std::vector<KESTRO_BITSTREAM_BLOCK>& blocks;
      ~RELEASE() {
        for (KESTRO_BITSTREAM_BLOCK& b : blocks) KESTRO_RELEASE_ARRAY(b.data);
      }
    } release{out};
    KESTRO_BITSTREAM_ENCRYPTION engine(bytes.data(), DWORD(bytes.size()), out, "tuskar", key_spec, 1, ratio, 1, 0, 1,
                                       ratio == 0 ? nullptr : &info);
  });
  return 0;
}
