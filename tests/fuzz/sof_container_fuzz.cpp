// Design-image container reader over arbitrary bytes. First byte: the
// extension kind (0 to 3) and whether the terminator is kept; the rest is the
// file. A container that reads must write back to the same bytes.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "kestro_sof_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size < 2) return 0;
  const uint32_t extension_index = data[0] & 3u;
  const bool keep_terminator = (data[0] & 4u) != 0;
  const uint8_t* file = data + 1;
  const uint32_t file_size = static_cast<uint32_t>(size - 1);
  kestro_fuzz_guard([&] {
    KESTRO_SOF_CONTAINER sof;
    KESTRO_SOF_HELPER::read_sof_data("fuzz", extension_index, file, file_size, sof, keep_terminator);
    if (keep_terminator) return;
    std::vector<uint8_t> again;
    KESTRO_SOF_HELPER::write_sof_data(sof, again);
    if (again.size() != file_size || std::memcmp(again.data(), file, file_size) != 0) __builtin_trap();
  });
  return 0;
}
