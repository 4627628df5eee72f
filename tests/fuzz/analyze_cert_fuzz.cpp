// Certificate analysis over arbitrary bytes (kestro_bitstream_analyzer_cert,
// and the signature check behind it): the input after its first byte is
// taken as 8192 bytes, zero-padded or cut. Bits of the first byte: 1 renews
// both CRCs and the descriptor digest after the input is taken, so changes
// reach the kind rules and the chains; 2 analyses for the second family; 4
// hands over only the first block, which must be refused without reading
// past it.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_bitstream_builders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  constexpr size_t CERT_SIZE = 2 * _4K_SIZE_;
  if (size < 1 || size > CERT_SIZE + 1) return 0;
  std::vector<uint8_t> cert(data + 1, data + size);
  cert.resize(CERT_SIZE);
  if (data[0] & 1) {
    kestro_builders::seal_block(cert.data());
    kestro_builders::seal_signature(cert.data(), cert.data() + _4K_SIZE_);
  }
  const char* family = (data[0] & 2) ? "wiralunde" : "tuskar";
  // Exactly the bytes handed over, so a read past them is seen.
  const std::vector<uint8_t> bytes(cert.begin(), cert.begin() + ((data[0] & 4) ? _4K_SIZE_ : CERT_SIZE));
  kestro_fuzz_guard([&] {
    KESTRO_CERT_INFO info;
    KESTRO_BITSTREAM_ANALYZER::analyze_cert(bytes.data(), DWORD(bytes.size()), family, info, true);
    // A certificate that passes names its kind and at most eight devices.
    if (info.name.empty() || info.uid.size() != 16 || info.device_identities.size() > 8) __builtin_trap();
  });
  return 0;
}
