// The QSPI table document of `kestro io-flash` over arbitrary bytes: the
// host's reading (tools/kestro/qspi_table: parse, root check, packing) and
// then the patch of an IO descriptor block and its signature block. A
// refused table or patch leaves both blocks as they were.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "kestro_mgr.h"
#include "qspi_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size > (1u << 20)) return 0;
  // An IO main descriptor with its table area at 0x200, and a signature
  // block of zeros.
  std::vector<uint8_t> descriptor(_4K_SIZE_, 0);
  put_dword(descriptor.data(), 0x97566593);
  std::memcpy(descriptor.data() + 12, "IO", 2);
  descriptor[161] = 0x02;
  std::vector<uint8_t> signature(_4K_SIZE_, 0);
  const std::vector<uint8_t> old_descriptor = descriptor, old_signature = signature;
  bool patched = false;
  kestro_fuzz_guard([&] {
    const kestro_host::QSPI_TABLE table =
        kestro_host::read_qspi_table_bytes(reinterpret_cast<const char*>(data), size, "table.xml");
    KESTRO_MGR::update_io_main_descriptor_flash_info(descriptor.data(), signature.data(), table.get());
    patched = true;
  });
  if (!patched && (descriptor != old_descriptor || signature != old_signature)) __builtin_trap();
  return 0;
}
