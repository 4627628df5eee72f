// ROM-extension analysis over CMF-like images (kestro_bitstream_analyzer_rom_ext):
// the input, zero-padded to whole blocks, is the image. A ROM extension that
// passes must lie wholly inside the image: its bytes are read, so a record
// that points outside is seen.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "kestro_bitstream_analyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> image(data, data + size);
  image.resize((image.size() + _4K_SIZE_ - 1) / _4K_SIZE_ * _4K_SIZE_);
  kestro_fuzz_guard([&] {
    KESTRO_ROM_EXT_INFO info;
    KESTRO_BITSTREAM_ANALYZER::analyze_rom_extension(image.data(), DWORD(image.size()), info);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(image.data());
    const uintptr_t at = reinterpret_cast<uintptr_t>(info.rom_ext);
    if (at < begin || at - begin + uint64_t{info.rom_ext_length} > image.size()) __builtin_trap();
    if (at != begin + uint64_t{info.ssbl_offset} + info.rom_ext_offset) __builtin_trap();
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < info.rom_ext_length; ++i) sum = static_cast<uint8_t>(sum + info.rom_ext[i]);
    (void)sum;
  });
  return 0;
}
