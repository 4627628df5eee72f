// The values and keys of a description document that the host reads for
// `special --replace` (tools/kestro/description_keys), over arbitrary bytes:
// every value comes from the document, a blank text is none, and every key
// is one of the values, written as a key.
#include <algorithm>
#include <string>
#include <vector>

#include "description_keys.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  std::vector<std::string> values;
  if (!kestro_host::document_values(reinterpret_cast<const char*>(data), size, values)) {
    if (!values.empty()) __builtin_trap();
    return 0;
  }
  // References only ever shorten a value, and the blank texts are dropped:
  // no value is longer than the document.
  for (const std::string& value : values) {
    if (value.size() > size) __builtin_trap();
  }
  const std::vector<std::string> keys = kestro_host::description_keys(values);
  for (size_t k = 0; k < keys.size(); ++k) {
    if (std::find(values.begin(), values.end(), keys[k]) == values.end()) __builtin_trap();
    if (keys[k].compare(0, 7, "KESTRO_") != 0 || keys[k].size() == 7) __builtin_trap();
    if (k > 0 && !(keys[k - 1] < keys[k])) __builtin_trap();
  }
  return 0;
}
