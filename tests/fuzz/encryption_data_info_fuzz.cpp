// The encryption engine's reader of encryption data information records over
// one 4096-byte action block (the input, zero-padded). With byte 4096 of the
// input odd the record's CRC is renewed first, so its entries are read.
#include <vector>

#include "fuzz_support.h"
#include "kestro_bitstream_builders.h"
#include "kestro_encryption_test_access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size > _4K_SIZE_ + 1) return 0;
  std::vector<uint8_t> block(data, data + (size < _4K_SIZE_ ? size : _4K_SIZE_));
  block.resize(_4K_SIZE_);
  if (size > _4K_SIZE_ && (data[_4K_SIZE_] & 1))
    put_dword(block.data() + 4092, ~kestro_builders::descriptor_crc(block.data(), 4092));
  kestro_fuzz_guard([&] {
    std::vector<KESTRO_BITSTREAM_BLOCK> section = {
        KESTRO_BITSTREAM_BLOCK(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, _4K_SIZE_, block.data(), false, "")};
    std::vector<KESTRO_ENCRYPTION_DATA_INFO> info;
    KESTRO_BITSTREAM_ENCRYPTION_TEST_ACCESS::get_encryption_data_info(section, info);
  });
  return 0;
}
