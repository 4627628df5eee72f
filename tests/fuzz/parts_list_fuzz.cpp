// Parts-list reader: the line scan and the field parsing of the PCF, listed
// part and JTAG look-ups.
#include <cstdlib>
#include <string>

#include "../support/kestro_test_access.h"
#include "fuzz_support.h"
#include "rux_gen.h"

// Line 1: the name to look up (empty: look up by the device number that
// begins line 2). The rest: the parts list.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t end = input.find('\n');
  const std::string name = input.substr(0, end);
  const std::string list = end == std::string::npos ? std::string() : input.substr(end + 1);
  const std::string path =
      kestro_fuzz_write_file("zav_parts.txt", reinterpret_cast<const uint8_t*>(list.data()), list.size());
  if (path.empty()) return 0;
  // Both look-ups read the parts list of the module folder.
  gen_set_module_path(path.substr(0, path.rfind('/')));
  kestro_fuzz_guard([&] {
    std::string device_pcf, family_pcf;
    KESTRO_COMMON_DEV::read_pcf_from_zav_parts(name, device_pcf, family_pcf);
  });
  kestro_fuzz_guard([&] {
    std::string device_pcf, family_pcf;
    KESTRO_COMMON_DEV::find_listed_part(name, device_pcf, family_pcf);
  });
  kestro_fuzz_guard([&] { KESTRO_COMMON_DEV::get_listed_parts(name); });
  kestro_fuzz_guard([&] {
    uint32_t id = 0, mask = 0;
    KESTRO_COMMON_DEV_TEST_ACCESS::read_jtag_by_part(name, id, mask);
  });
  kestro_fuzz_guard([&] {
    uint32_t id = 0, mask = 0;
    DEV_DEVICE_ENUM device = DEV_DEVICE_ENUM(name.empty() ? std::strtoul(list.c_str(), nullptr, 10) : 0);
    KESTRO_COMMON_DEV_TEST_ACCESS::read_jtag_by_name(device, name, id, mask);
  });
  return 0;
}
