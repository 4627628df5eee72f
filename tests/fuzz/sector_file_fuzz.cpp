// Sector-file reader: XML of parameters and arguments, some derived from the
// device set.
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "zav_holv.h"

// The input is the sector file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  const std::string path = kestro_fuzz_write_file("sector.xml", data, size);
  if (path.empty()) return 0;
  kestro_fuzz_guard([&] { std::unique_ptr<HOLV_INFO> info(HOLV_DATA_SERVER::get_holv_info(path, false)); });
  return 0;
}
