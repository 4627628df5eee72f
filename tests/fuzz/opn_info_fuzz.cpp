// The part name of a bitstream over arbitrary bytes, zero-padded to whole
// blocks of at least two (kestro_bitstream_analyzer_part_number). Bit 0 of
// the first byte lets a lone CMF image be named from its JTAG id.
#include <algorithm>
#include <vector>

#include "fuzz_support.h"
#include "kestro_bitstream_analyzer.h"
#include "rux_cfg_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size < 1 || size > (1u << 22)) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  bytes.resize(std::max<size_t>(2 * _4K_SIZE_, (bytes.size() + _4K_SIZE_ - 1) / _4K_SIZE_ * _4K_SIZE_));
  cfg_set_value("KESTRO_ALLOW_CMF_IN_RBF", (data[0] & 1) ? "ON" : "OFF");
  kestro_fuzz_guard([&] { KESTRO_BITSTREAM_ANALYZER::get_opn_info(bytes.data(), DWORD(bytes.size())); });
  return 0;
}
