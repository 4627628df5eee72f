// The design-image stand-in's report parser over arbitrary bytes. It runs
// the checks of read_sof, so it passes exactly when read_sof does, and a
// failing report ends with read_sof's text. Each input also runs with its
// terminator's CRC-16 made right, so that mutations reach the records.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zav_pof.h"

namespace {

void check(const std::vector<BYTE>& bytes) {
  POF_IIO_FACTORY* io = pof_get_io_factory();
  POF_TRANSPORT sof_in(bytes);
  std::unique_ptr<POF_SECTORS> sectors(io->new_sectors());
  const bool read = io->read_sof(&sof_in, sectors.get());
  const std::string error = io->get_last_error();

  std::ostringstream stream;
  POF_IPARSER_FACTORY* factory = pof_get_parser_factory();
  std::unique_ptr<POF_REPORT_PARSER> parser(factory->create_report_parser(stream));
  POF_TRANSPORT in(bytes);
  const bool passed = factory->parse(&in, parser.get());
  const std::string& report = parser->get_report();
  const std::string last = read ? "Result: PASS\n" : "Result: FAIL - " + error + "\n";
  if (passed != read || stream.str() != report || report.size() < last.size() ||
      report.compare(report.size() - last.size(), last.size(), last) != 0 || io->get_last_error() != error)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  std::vector<BYTE> bytes(data, data + size);
  check(bytes);
  if (bytes.size() >= 2) {
    const WORD crc = pof_crc16(bytes.data(), bytes.size() - 2, 0xFFFF, true);
    bytes[bytes.size() - 2] = static_cast<BYTE>(crc);
    bytes[bytes.size() - 1] = static_cast<BYTE>(crc >> 8);
    check(bytes);
  }
  return 0;
}
