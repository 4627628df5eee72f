// The consistency checks behind `verify` (kestro_bitstream_analyzer_consistency)
// over arbitrary bytes: the layout the analysis accepts first, then the
// checks on that layout. A refusal must leave its text as the library's last
// internal error; nothing may read past the bytes.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kestro_bitstream_analyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size < 1 || size > (1u << 22)) return 0;
  // The first byte picks the family; the rest is the bitstream.
  const std::string family = (data[0] & 1) ? "wiralunde" : "tuskar";
  std::vector<BYTE> bytes(data + 1, data + size);
  std::vector<KESTRO_BITSTREAM_BLOCK> layout;
  KESTRO_BITSTREAM_INFO info;
  bool accepted = false;
  kestro_fuzz_guard([&] {
    KESTRO_BITSTREAM_ANALYZER::analyze_bitstream_layout(bytes.data(), DWORD(bytes.size()), family, layout, info);
    accepted = true;
  });
  if (!accepted) return 0;
  KESTRO_SETTING_MGR::set_assertion_error("");
  bool refused = true;
  kestro_fuzz_guard([&] {
    KESTRO_BITSTREAM_ANALYZER::check_bitstream_consistency(bytes.data(), DWORD(bytes.size()), layout);
    refused = false;
  });
  if (refused && KESTRO_SETTING_MGR::get_assertion_error().empty()) __builtin_trap();
  return 0;
}
