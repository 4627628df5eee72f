// Arbitrary bytes as a design-image file read whole by the reader's file
// constructor (kestro_sof_reader_read): container, device information,
// vsections, boot loaders and records, strict and lenient, with and without
// swizzling. A refusal leaves nothing on the tracker.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "kestro_sof_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size < 1) return 0;
  // The first byte picks the mode, swizzling and the extension; the rest is the file.
  const uint8_t knobs = data[0];
  static const char* const extensions[] = {".sof", ".pmsf", ".dmsf", ".sof"};
  const std::string file =
      kestro_fuzz_write_file(std::string("fuzz_reader") + extensions[knobs & 3], data + 1, size - 1);
  const uint32_t mode = (knobs & 4) ? 1 : 2;
  const bool swizzle = (knobs & 8) != 0;
  const size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
  KESTRO_SOF_READER* reader = nullptr;
  kestro_fuzz_guard([&] { reader = new KESTRO_SOF_READER(file, "", "", swizzle, false, mode, nullptr); });
  delete reader;
  if (KESTRO_SETTING_MGR::get_mem_record_count() != before) __builtin_trap();
  return 0;
}
