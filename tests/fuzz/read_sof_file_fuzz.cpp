// The design-image container reader's file form (read_sof_file) over
// arbitrary bytes written to a file. First byte: the extension (none, ".sof",
// ".pmsf", ".dmsf") and whether the terminator is kept; the rest is the file.
// The file form must give what the memory form gives for the same bytes: the
// same records, or the same refusal; the read of a few ptags
// (read_sof_records) the same refusal, or those of the records (and the
// terminator when kept). A refusal leaves nothing on the tracker.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "fuzz_support.h"
#include "kestro_sof_helper.h"

namespace {

// The container read by `read`, or the refusal's text in `error`.
struct OUTCOME {
  KESTRO_SOF_CONTAINER container;
  std::string error;
};

template <class READ>
void run(OUTCOME& outcome, READ read) {
  try {
    read(outcome.container);
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  kestro_fuzz_messages().clear();
}

// The ptags the looking read takes.
const std::vector<uint16_t> LOOKED_AT = {1, 3, 62};

bool looked_at(uint16_t ptag) {
  return ptag == 8 || std::find(LOOKED_AT.begin(), LOOKED_AT.end(), ptag) != LOOKED_AT.end();
}

// The same containers; `a` may hold only the records of `b` that were looked
// at.
bool same_records(const KESTRO_SOF_CONTAINER& a, const KESTRO_SOF_CONTAINER& b, bool looked = false) {
  if (std::memcmp(a.type, b.type, sizeof(a.type)) != 0 || a.version != b.version || a.ptag_count != b.ptag_count)
    return false;
  auto x = a.datas.begin();
  for (const KESTRO_POF_PTAG_DATA* y : b.datas) {
    if (looked && !looked_at(y->ptag)) continue;
    if (x == a.datas.end() || (*x)->ptag != y->ptag || (*x)->size != y->size ||
        std::memcmp((*x)->data, y->data, y->size) != 0)
      return false;
    ++x;
  }
  return x == a.datas.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size < 1) return 0;
  static const char* const extensions[] = {".bin", ".sof", ".pmsf", ".dmsf"};
  const uint32_t extension_index = data[0] & 3u;
  const bool keep_terminator = (data[0] & 4u) != 0;
  const std::string file =
      kestro_fuzz_write_file(std::string("fuzz_container") + extensions[extension_index], data + 1, size - 1);
  if (file.empty()) return 0;
  const size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
  {
    OUTCOME from_file;
    run(from_file, [&](KESTRO_SOF_CONTAINER& c) { KESTRO_SOF_HELPER::read_sof_file(file, c, keep_terminator); });
    OUTCOME looking;
    run(looking,
        [&](KESTRO_SOF_CONTAINER& c) { KESTRO_SOF_HELPER::read_sof_records(file, c, keep_terminator, LOOKED_AT); });
    if (looking.error != from_file.error) __builtin_trap();
    if (looking.error.empty() && !same_records(looking.container, from_file.container, true)) __builtin_trap();
    // Without an extension the file form wants the terminator kept; the
    // memory form takes any container then.
    if (extension_index != 0 || keep_terminator) {
      OUTCOME from_memory;
      run(from_memory, [&](KESTRO_SOF_CONTAINER& c) {
        KESTRO_SOF_HELPER::read_sof_data(file, extension_index, data + 1, static_cast<uint32_t>(size - 1), c,
                                         keep_terminator);
      });
      if (from_file.error != from_memory.error) __builtin_trap();
      if (from_file.error.empty() && !same_records(from_file.container, from_memory.container)) __builtin_trap();
    }
  }
  if (KESTRO_SETTING_MGR::get_mem_record_count() != before) __builtin_trap();
  return 0;
}
