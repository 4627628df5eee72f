// Decoder of encoded texts and files: header, stored length, check word and
// the masked text.
#include <string>

#include "fuzz_support.h"
#include "zav_common_security.h"

// Byte 0: 0 binary file image, 1 text file image, 2 encoded name text.
// Byte 1: the keyword length n; the next n bytes: the keyword. The rest: the
// encoded bytes. What decodes must encode back to the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size < 2 || size - 2 < data[1]) return 0;
  const uint8_t mode = data[0] % 3;
  const std::string keyword(reinterpret_cast<const char*>(data + 2), data[1]);
  const uint8_t* encoded = data + 2 + data[1];
  const size_t encoded_size = size - 2 - data[1];
  kestro_fuzz_guard([&] {
    if (mode == 2) {
      const std::string text(reinterpret_cast<const char*>(encoded), encoded_size);
      const std::string decoded = ZAV_COMMON_SECURITY::decode_string_data_string(text);
      if (!decoded.empty() && ZAV_COMMON_SECURITY::decode_string_data_string(
                                  ZAV_COMMON_SECURITY::encode_string_data_string(decoded)) != decoded)
        __builtin_trap();
      return;
    }
    int fail = 0;
    const int format = mode == 1 ? ZAV_COMMON_SECURITY::FORMAT_TEXT : ZAV_COMMON_SECURITY::FORMAT_BINARY;
    const std::string decoded = ZAV_COMMON_SECURITY::decode_data(encoded, encoded_size, keyword, fail, format);
    if (fail != ZAV_COMMON_SECURITY::FAIL_NONE) {
      if (!decoded.empty()) __builtin_trap();
      return;
    }
    if (ZAV_COMMON_SECURITY::encode_data(decoded, keyword) != std::vector<uint8_t>(encoded, encoded + encoded_size))
      __builtin_trap();
  });
  return 0;
}
