// A row of the certificate database as a store hands it back: the text is
// family, owner and certificate digits separated by tabs. A row that passes
// the checks gives 8192 bytes whose digits are the stored ones; those bytes
// then go through the certificate analysis as a read does.
#include <cctype>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_cert_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  const std::string text(reinterpret_cast<const char*>(data), size);
  KESTRO_CERT_ROW row;
  const size_t first = text.find('\t');
  const size_t second = first == std::string::npos ? first : text.find('\t', first + 1);
  row.family = text.substr(0, first);
  if (first != std::string::npos) row.user = text.substr(first + 1, second - first - 1);
  if (second != std::string::npos) row.cert = text.substr(second + 1);
  kestro_fuzz_guard([&] {
    const std::unique_ptr<uint8_t[]> cert(KESTRO_CERT_DATABASE::check_cert_row(row));
    std::string digits = row.cert;
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (ZAV_COMMON::convert_byte_array_to_standard_hex_string(cert.get(), 8192, false, false) != digits)
      __builtin_trap();
    KESTRO_CERT_INFO info;
    KESTRO_BITSTREAM_ANALYZER::analyze_cert(cert.get(), 8192, "tuskar", info, true);
  });
  return 0;
}
