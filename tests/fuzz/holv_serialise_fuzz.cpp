// The device-information, error-information and boot-loader readers over
// arbitrary bytes: a refusal leaves the target as constructed, and what
// reads must write and read back to an equal byte form.
#include <vector>

#include "fuzz_support.h"
#include "kestro_sof_helper.h"
#include "zav_holv.h"

// Runs the three readers in turn inside one guard over the same input, so an exception from an
// earlier reader skips the later ones for that input. Device information is checked for stable
// write-read-write output, error information only for an empty message on refusal, and
// boot-loaders for a written length equal to the input's.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  const DWORD length = static_cast<DWORD>(size);
  kestro_fuzz_guard([&] {
    KESTRO_SOF_DEVICE_INFO info;
    if (HOLV_DATA_SERVER::read_kestro_device_info(info, data, length)) {
      std::vector<BYTE> bytes;
      HOLV_DATA_SERVER::write_kestro_device_info(info, bytes);
      KESTRO_SOF_DEVICE_INFO again;
      std::vector<BYTE> again_bytes;
      // The second write is compared with the first written form, not with the input bytes.
      if (!HOLV_DATA_SERVER::read_kestro_device_info(again, bytes.data(), static_cast<DWORD>(bytes.size())))
        __builtin_trap();
      HOLV_DATA_SERVER::write_kestro_device_info(again, again_bytes);
      if (again_bytes != bytes) __builtin_trap();
    } else if (!info.basic_info.device_pcf.empty() || !info.value_info.bool_values.empty() ||
               !info.error_info.msg.empty() || !info.firmware_list.empty()) {
      __builtin_trap();
    }

    KESTRO_SOF_ERROR_INFO error;
    const std::vector<BYTE> error_bytes(data, data + size);
    // An accepted error read is not checked further.
    if (!HOLV_DATA_SERVER::read_kestro_error_info(error, error_bytes) && !error.msg.empty()) __builtin_trap();

    std::vector<ZAV_KESTRO_BOOTLOADER> loaders;
    if (HOLV_DATA_SERVER::read_kestro_bootloader(loaders, data, length)) {
      std::vector<BYTE> bytes;
      HOLV_DATA_SERVER::write_kestro_bootloader(loaders, bytes);
      // Only the length is compared with the input.
      if (bytes.size() != size) __builtin_trap();
    } else if (!loaders.empty()) {
      __builtin_trap();
    }
    // Freed on both outcomes, since a refusal leaves the list empty.
    for (ZAV_KESTRO_BOOTLOADER& loader : loaders) delete[] loader.data;
  });
  return 0;
}
