// The embedded-bitstream version ("KBVR") and bitstream set ("KBST") readers
// over arbitrary bytes: a refusal leaves the target as constructed, and what
// reads writes back to the very same bytes.
#include <vector>

#include "fuzz_support.h"
#include "zav_holv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  const DWORD length = static_cast<DWORD>(size);
  kestro_fuzz_guard([&] {
    ZAV_KESTRO_BITSTEAM_VERSION version;
    if (HOLV_DATA_SERVER::read_kestro_bitstream_version(version, data, length)) {
      std::vector<BYTE> bytes;
      HOLV_DATA_SERVER::write_kestro_bitstream_version(version, bytes);
      if (bytes != std::vector<BYTE>(data, data + size)) __builtin_trap();
    } else if (version.version != 0 || version.full_version != 0 || !version.text.empty() || !version.list.empty()) {
      __builtin_trap();
    }

    ZAV_KESTRO_BITSTEAM set;
    if (HOLV_DATA_SERVER::read_kestro_bitstream(set, data, length)) {
      std::vector<BYTE> bytes;
      HOLV_DATA_SERVER::write_kestro_bitstream(set, bytes);
      for (ZAV_KESTRO_BLOB& blob : set.blobs) delete[] blob.data;
      if (bytes != std::vector<BYTE>(data, data + size)) __builtin_trap();
    } else {
      for (const ZAV_KESTRO_BLOB& blob : set.blobs)
        if (blob.size != 0 || blob.data != nullptr) __builtin_trap();
    }
  });
  return 0;
}
