// Device-set loader: XML checked against the schema, then the builder that
// resolves names, grids and derived parameters.
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "standin_device_set.h"

// The input is the device-set file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  const std::string path = kestro_fuzz_write_file("device_set.xml", data, size);
  if (path.empty()) return 0;
  kestro_fuzz_guard([&] {
    std::string error;
    std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::read(path, error);
    if (!set) return;
    // Every look-up of what was loaded answers from the loaded records.
    for (const STANDIN_PART& part : set->parts()) set->find_part(part.name);
    for (const STANDIN_DEVICE& device : set->devices()) set->find_device_by_enum(device.enumeration);
  });
  return 0;
}
