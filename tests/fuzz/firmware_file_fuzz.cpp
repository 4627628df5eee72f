// The generator's firmware-file readers: hex records (".hex", ".ihex") and
// raw images (".rom") placed into an image of the run record's size.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zav_voren_standin.h"

namespace {
const char* const EXTENSIONS[] = {".hex", ".ihex", ".rom", ".HEX"};
const DWORD IMAGE_SIZES[] = {4096 + 8, 0, 16, 65536};
}  // namespace

// Byte 0: bits 0-1 the file extension, bits 2-3 the image size of the run
// record. The rest: the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size == 0) return 0;
  const std::string path =
      kestro_fuzz_write_file(std::string("firmware") + EXTENSIONS[data[0] & 3], data + 1, size - 1);
  if (path.empty()) return 0;
  kestro_fuzz_guard([&] {
    VOREN_MGR_PARAM record;
    record.tk_fw_size = IMAGE_SIZES[(data[0] >> 2) & 3];
    STANDIN_VOREN_FIRMWARE_BLOCK block("CNT_FW", &record);
    block.set_file(VOREN_TK_DATA_FIRMWARE, path);
    if (!block.process(false)) return;
    std::vector<BYTE> image(block.get_data_size());
    if (image.size() != record.tk_fw_size) __builtin_trap();
    block.copy_data(image.data());
  });
  return 0;
}
