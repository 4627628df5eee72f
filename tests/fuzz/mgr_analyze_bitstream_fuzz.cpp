// The public analysis entry point over a file of arbitrary bytes: the file
// checks, the part-number look-up, the analysis in exception mode and the
// hand-over of blocks as typed items (kestro_mgr_analysis), then the
// part-number entry point on the same file. The layout entry point must
// answer the same file alike: the same text, record and item sizes and
// types, with no bytes; but for what only it refuses (a file cut after a
// section, a descriptor that contradicts its blocks), which it reports as a
// failed check with no items. A failed check always leaves its text as the
// library's last internal error.
#include <vector>

#include "fuzz_support.h"
#include "kestro_mgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size > (1u << 22)) return 0;
  const std::string file = kestro_fuzz_write_file("input.rbf", data, size);
  if (file.empty()) return 0;
  std::vector<KESTRO_DATA> items;
  std::vector<KESTRO_DATA> layout;
  std::string text = "(raised)";
  std::string layout_text = "(raised)";
  KESTRO_BITSTREAM_INFO info;
  KESTRO_BITSTREAM_INFO layout_info;
  kestro_fuzz_guard([&] { text = KESTRO_MGR::analyze_bitstream(file, items, info); });
  KESTRO_SETTING_MGR::set_assertion_error("");
  kestro_fuzz_guard([&] { layout_text = KESTRO_MGR::analyze_bitstream_layout(file, layout, layout_info); });
  const std::string failed = "Fail to check bitstream integrity";
  if (layout_text == failed && KESTRO_SETTING_MGR::get_assertion_error().empty()) __builtin_trap();
  const bool only_layout = text.empty() && layout_text == failed && layout.empty();
  bool same =
      only_layout || (text == layout_text && items.size() == layout.size() && info.opn == layout_info.opn &&
                      info.family == layout_info.family && info.usercode == layout_info.usercode &&
                      info.checksum == layout_info.checksum && info.prog_mode == layout_info.prog_mode &&
                      info.hps_dap_split_mode == layout_info.hps_dap_split_mode &&
                      info.skip_conf_done_check == layout_info.skip_conf_done_check && info.valid == layout_info.valid);
  for (size_t i = 0; same && !only_layout && i < items.size(); ++i)
    same = items[i].size == layout[i].size && items[i].type == layout[i].type && layout[i].data == nullptr;
  for (KESTRO_DATA& item : items) delete[] item.data;
  if (!same) __builtin_trap();
  kestro_fuzz_guard([&] { KESTRO_MGR::get_rbf_opn_info(file); });
  return 0;
}
