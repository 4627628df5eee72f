// The analyser's file path behind `kestro dump` over arbitrary bytes
// (kestro_bitstream_analyzer_file): the file read by its extension (".dat"
// text included), the analysis, and then the ".dat" dump in each mode or
// the repair with the dump of the repaired file. The first byte picks: bits
// 0-2 the extension (".rbf", ".dat", ".cmf", ".fw", ".cert"; higher values
// ".rbf"), bit 3 the second family, bit 4 repair, bits 5-6 the dump mode.
// However it ends, nothing is left on the tracker.
#include <string>

#include "fuzz_support.h"
#include "kestro_bitstream_analyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size < 1 || size > (1u << 22)) return 0;
  const uint8_t knobs = data[0];
  static const char* const extensions[] = {".rbf", ".dat", ".cmf", ".fw", ".cert", ".rbf", ".rbf", ".rbf"};
  const std::string extension = extensions[knobs & 7];
  const std::string input = kestro_fuzz_write_file("fuzz_input" + extension, data + 1, size - 1);
  if (input.empty()) return 0;
  const std::string folder = input.substr(0, input.rfind('/') + 1);
  const bool repair = (knobs & 16) != 0;
  const std::string output =
      folder + (repair ? (extension == ".fw" ? "fuzz_repaired.fw" : "fuzz_repaired.rbf") : "fuzz_dump.dat");
  const char* family = (knobs & 8) ? "wiralunde" : "tuskar";
  const size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
  kestro_fuzz_guard(
      [&] { KESTRO_BITSTREAM_ANALYZER::analyze_file(input, output, family, 1, repair, true, BYTE((knobs >> 5) & 3)); });
  if (KESTRO_SETTING_MGR::get_mem_record_count() != before) __builtin_trap();
  return 0;
}
