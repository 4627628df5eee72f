// The manifest text of a firmware file over a section of arbitrary blocks.
// Byte 0: bit 0 leaves the JTAG id out, bit 1 asks for a pause point, bits
// 2-3 are the fixed-action count, bits 4-7 the firmware id. Byte 1: the
// number of hex-firmware sizes (low 3 bits), which follow as little-endian
// words. Each byte after them is one block: its low 4 bits pick a block type
// a firmware or bitstream section may hold; with bit 7 set, bits 4-5 replace
// the routing the type gives.
#include <vector>

#include "fuzz_support.h"
#include "kestro_family_var1.h"

namespace {

// The argument record lives before the assembler that keeps a pointer to it.
KESTRO_TUSKAR_ARG* mfest_target_argument() {
  static KESTRO_TUSKAR_ARG argument;
  argument.device_pcf = "tk5";
  argument.family_pcf = "tuskar";
  argument.output = "fuzz.fw";
  return &argument;
}

class MFEST_TARGET : public KESTRO_FAMILY_VAR1 {
 public:
  MFEST_TARGET() : KESTRO_FAMILY_VAR1(mfest_target_argument(), false, false) { m_section_bitstream = &m_blocks; }

  void load(const uint8_t* data, size_t size) {
    m_blocks.clear();
    m_hex_firmware_sizes.clear();
    m_argument->cmd_args.set_arg("fw_no_jtagid", (data[0] & 1) != 0 ? "ON" : "OFF");
    m_firmware_pause_point = (data[0] & 2) != 0;
    m_fixed_action_count = (data[0] >> 2) & 3;
    m_firmware_id = data[0] >> 4;
    size_t at = 2;
    for (DWORD n = data[1] & 7; n > 0 && at + 4 <= size; --n, at += 4) {
      m_hex_firmware_sizes.push_back(DWORD(data[at]) | DWORD(data[at + 1]) << 8 | DWORD(data[at + 2]) << 16 |
                                     DWORD(data[at + 3]) << 24);
    }
    for (; at < size; ++at) {
      m_blocks.emplace_back(TYPES[data[at] & 15], DWORD(0), static_cast<BYTE*>(nullptr), false, "");
      if ((data[at] & 0x80) != 0) m_blocks.back().routing = VOREN_TK_BLOCK_ROUTING((data[at] >> 4) & 3);
    }
  }

 private:
  static constexpr KESTRO_BISTREAM_BLOCK_TYPE TYPES[16] = {KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK,
                                                           KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK,
                                                           KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK,
                                                           KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK,
                                                           KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK,
                                                           KESTRO_CPU_BISTREAM_UPGRADE_DATA_BLOCK,
                                                           KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK,
                                                           KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK,
                                                           KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK,
                                                           KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK,
                                                           KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK,
                                                           KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK,
                                                           KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK,
                                                           KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK,
                                                           KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK,
                                                           KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK};

  std::vector<KESTRO_BITSTREAM_BLOCK> m_blocks;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size < 2 || size > 2 * _4K_SIZE_) return 0;
  static MFEST_TARGET* target = new MFEST_TARGET();
  target->load(data, size);
  kestro_fuzz_guard([&] {
    std::string text;
    target->create_mfest_text(text);
  });
  return 0;
}
