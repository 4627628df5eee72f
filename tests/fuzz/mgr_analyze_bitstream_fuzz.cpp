// The public analysis entry point over a file of arbitrary bytes: the file
// checks, the part-number look-up, the analysis in exception mode and the
// hand-over of blocks as typed items (kestro_mgr_analysis), then the
// part-number entry point on the same file.
#include <vector>

#include "fuzz_support.h"
#include "kestro_mgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size > (1u << 22)) return 0;
  const std::string file = kestro_fuzz_write_file("input.rbf", data, size);
  if (file.empty()) return 0;
  std::vector<KESTRO_DATA> items;
  kestro_fuzz_guard([&] {
    KESTRO_BITSTREAM_INFO info;
    KESTRO_MGR::analyze_bitstream(file, items, info);
  });
  for (KESTRO_DATA& item : items) delete[] item.data;
  kestro_fuzz_guard([&] { KESTRO_MGR::get_rbf_opn_info(file); });
  return 0;
}
