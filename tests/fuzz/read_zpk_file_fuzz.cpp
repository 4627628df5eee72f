// The key-ladder file reader over the bytes of a file image (read without
// update, one PBKDF2 iteration, the writer's test password).
#include <vector>

#include "fuzz_support.h"
#include "kestro_encryption_key_file.h"
#include "rux_cfg_ini.h"
#include "zav_common_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  static const bool set = [] {
    cfg_set_value(ZAV_COMMON_INI_INTEGER_2_KEY, "1");
    return true;
  }();
  (void)set;
  if (size > 4096) return 0;
  std::vector<uint8_t> image(data, data + size);
  kestro_fuzz_guard([&] {
    std::vector<KESTRO_KEY*> ladder = read_zpk_image("fuzz.zpk", image.data(), static_cast<uint32_t>(image.size()),
                                                     "correct horse battery", false, nullptr, 1);
    for (KESTRO_KEY*& key : ladder) KESTRO_RELEASE_OBJECT(key);
  });
  return 0;
}
