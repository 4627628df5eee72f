// The split of a long group descriptor into action pieces and the walk of the
// actions it moves behind the data, over a descriptor of arbitrary bytes
// (its length cut to whole words). With the first byte odd the rest of the
// input is walked directly as post-group data of a 4096-byte descriptor.
#include <vector>

#include "fuzz_support.h"
#include "kestro_family_var1.h"

namespace {

// The argument record lives before the assembler that keeps a pointer to it.
KESTRO_TUSKAR_ARG* split_target_argument() {
  static KESTRO_TUSKAR_ARG argument;
  argument.device_pcf = "tk5";
  argument.family_pcf = "tuskar";
  return &argument;
}

class SPLIT_TARGET : public KESTRO_FAMILY_VAR1 {
 public:
  SPLIT_TARGET() : KESTRO_FAMILY_VAR1(split_target_argument(), false, false) { m_section_bitstream = &m_blocks; }
  ~SPLIT_TARGET() override { release_blocks(); }
  void release_blocks() {
    for (KESTRO_BITSTREAM_BLOCK& block : m_blocks) KESTRO_RELEASE_ARRAY(block.data);
    m_blocks.clear();
  }

 private:
  std::vector<KESTRO_BITSTREAM_BLOCK> m_blocks;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size < 1 || size > 3 * _4K_SIZE_) return 0;
  static SPLIT_TARGET* target = new SPLIT_TARGET();
  const bool post_only = (data[0] & 1) != 0;
  const std::vector<BYTE> bytes(data + 1, data + 1 + ((size - 1) & ~size_t{3}));
  kestro_fuzz_guard([&] {
    if (post_only) {
      target->add_post_group_descriptor(bytes, _4K_SIZE_);
      return;
    }
    std::vector<BYTE> post_desc_data;
    target->split_group_descriptor(bytes.data(), static_cast<DWORD>(bytes.size()), post_desc_data);
    target->add_post_group_descriptor(post_desc_data, static_cast<DWORD>(bytes.size()));
  });
  target->release_blocks();
  return 0;
}
