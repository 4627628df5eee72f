// PEM signing keys over arbitrary text: the line check of the key blocks and
// the key read, as a public key and as a private key with a pass phrase.
// The reader takes a file, so the text is written to one first.
#include <string>

#include "fuzz_support.h"
#include "kestro_signing_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  const std::string path = kestro_fuzz_write_file("key.pem", data, size);
  if (path.empty()) return 0;
  kestro_fuzz_guard([&] {
    const KESTRO_PUBLIC_SIGNING_KEY key(path, 0);
    // A key that reads is on a curve of the table.
    if (key.get_byte_size() != 32 && key.get_byte_size() != 48) __builtin_trap();
  });
  kestro_fuzz_guard([&] { const KESTRO_PRIVATE_SIGNING_KEY key(path, "fuzz pass phrase", 0); });
  return 0;
}
