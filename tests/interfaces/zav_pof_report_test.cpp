// The report parser of the design-image stand-in: one line per checking
// step, the failure line with read_sof's text, and lines that stop there.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "zav_pof.h"

namespace {

// A fixed container image that read_sof rejects: it passes the container checks but has no header
// extension. Its last two bytes hold the CRC-16, low byte first, which the failure cases below
// swap or recompute.
const std::vector<BYTE> kGolden = {0x53, 0x4F, 0x46, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
                                   0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x41, 0x42,
                                   0x43, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x73, 0x1E};

// What one parse gives back: the pass flag from parse, the text from get_report, and what the
// parser wrote to its output stream. The last two are compared so the stream and the stored report
// are shown to agree.
struct REPORT {
  bool passed;
  std::string text;
  std::string stream;
};

REPORT report(const std::vector<BYTE>& bytes) {
  std::ostringstream stream;
  POF_IPARSER_FACTORY* factory = pof_get_parser_factory();
  // The parser keeps a reference to the stream, so the stream must outlive it; both are locals,
  // and the parser is destroyed first.
  std::unique_ptr<POF_REPORT_PARSER> parser(factory->create_report_parser(stream));
  POF_TRANSPORT in(bytes);
  REPORT r;
  // parse drives the whole read and returns false on the first failing check; get_report still
  // returns the lines written up to that point.
  r.passed = factory->parse(&in, parser.get());
  r.text = parser->get_report();
  r.stream = stream.str();
  return r;
}

std::vector<BYTE> encode(POF_SECTORS& s) {
  std::vector<BYTE> out;
  POF_TRANSPORT_WRITER writer(&out);
  EXPECT_TRUE(pof_get_io_factory()->write_sof(&writer, &s, 0, 0, 0)) << pof_get_io_factory()->get_last_error();
  return out;
}

TEST(ZavPofReport, PassingImage) {
  POF_SECTORS s;
  s.set_device_name("SYN\x01");
  s.set_creator("kestro test");
  s.set_jtag_user_code(1);
  s.set_swizzler_kind(1);
  DWORD core = s.add_sector("core", "f1", 0, 0, {{0, "cram", 1, 16, 2}, {1, "eram", 1, 8, 1}}, true);
  s.get_sector(core)->add_section(0);
  s.get_sector(core)->add_section(1);
  s.add_sector("hssi", "N/A", 0, 1, {{5, "cff", 1, 32, 4}}, false);
  s.add_vsection(POF_IVSECTION("OPTIONS", 1, 10, {1, 2, 3}));
  for (WORD ptag : {60, 61, 62, 70}) s.add_extra_record({ptag, {0}});
  const std::vector<BYTE> bytes = encode(s);
  // The CRC-16 depends on every encoded byte, so it is read back from the image, low byte first,
  // rather than written into the expected text. For example, trailing bytes 0x73 0x1E read as
  // 0x1E73.
  const WORD crc = static_cast<WORD>(bytes[bytes.size() - 2] | bytes[bytes.size() - 1] << 8);
  char crc_line[64];
  std::snprintf(crc_line, sizeof crc_line, "CRC-16: 0x%04X, matches\n", crc);
  // One line per record in file order, then the CRC, header-extension, sector and vsection lines.
  // The four one-byte extra records come before the terminator, ptag 8, which is always counted
  // last. Section bytes are 3 because cram holds 2 bytes and eram holds 1. The device name's 0x01
  // byte appears escaped as \x01.
  const std::string expected =
      "Design image report\n"
      "Container: type SOF, version 0, 14 records, " +
      std::to_string(bytes.size()) +
      " bytes\n"
      "Record 1: ptag 1 (creator), 11 bytes\n"
      "Record 2: ptag 2 (device name), 4 bytes\n"
      "Record 3: ptag 19 (JTAG user code), 4 bytes\n"
      "Record 4: ptag 23 (POF id), 4 bytes\n"
      "Record 5: ptag 52 (programming mode), 4 bytes\n"
      "Record 6: ptag 54 (header extension), 18 bytes\n"
      "Record 7: ptag 55 (vsection), 18 bytes\n"
      "Record 8: ptag 58 (sector), 63 bytes\n"
      "Record 9: ptag 58 (sector), 32 bytes\n"
      "Record 10: ptag 60 (embedded version), 1 bytes\n"
      "Record 11: ptag 61 (embedded bitstream), 1 bytes\n"
      "Record 12: ptag 62 (boot loaders), 1 bytes\n"
      "Record 13: ptag 70 (other), 1 bytes\n"
      "Record 14: ptag 8 (terminator), 2 bytes\n" +
      crc_line +
      "Header extension: device SYN\\x01, 2 sector records, 1 vsection records, swizzler 1\n"
      "Sectors: 2, sections: 2, section bytes: 3, CRC-32: 0xFF41D912\n"
      "Vsection 1: OPTIONS, type 1, subtype 10, 3 bytes\n"
      "Result: PASS\n";
  // The same image must pass, and the full report must match character for character, so any
  // change in wording or order fails here.
  REPORT r = report(bytes);
  EXPECT_TRUE(r.passed);
  EXPECT_EQ(r.text, expected);
  // The report parser writes the same text to the stream as it keeps for get_report.
  EXPECT_EQ(r.stream, r.text);
}

// After the first failure the lines stop with read_sof's text.
TEST(ZavPofReport, FailureEndsTheReport) {
  // Swapping the two CRC bytes leaves every record intact but fails the container CRC check, so
  // the report stops after its first line.
  std::vector<BYTE> swapped = kGolden;
  std::swap(swapped[27], swapped[28]);
  std::vector<BYTE> repeated = kGolden;  // a second device-name record: a record error after the container checks
  // Copies the 9 bytes starting at offset 12, the device-name record, and inserts them just before
  // the terminator at offset 21.
  repeated.insert(repeated.begin() + 21, kGolden.begin() + 12, kGolden.begin() + 21);
  // Changes the header byte at offset 8 from 2 to 3 along with the inserted record, so that the
  // failure comes from the record rule and not from the container.
  repeated[8] = 3;
  // Recomputes the CRC-16 over everything but the last two bytes, with the final complement, and
  // stores it low byte first. The container checks then pass on the edited image.
  const WORD crc = pof_crc16(repeated.data(), repeated.size() - 2, 0xFFFF, true);
  repeated[repeated.size() - 2] = static_cast<BYTE>(crc);
  repeated[repeated.size() - 1] = static_cast<BYTE>(crc >> 8);
  // Each case gives the expected number of report lines and the exact last line. An empty or
  // bad-CRC image gives only the title and the Result line. kGolden also gets the container, two
  // record and CRC lines before failing on the header extension.
  struct CASE {
    std::vector<BYTE> bytes;
    size_t lines;
    std::string last;
  } cases[] = {
      {{}, 2, "Result: FAIL - Invalid container (file of 0 bytes is too short) POF_IO_FACTORY::read_sof"},
      {swapped, 2, "Result: FAIL - Invalid container (CRC-16 0x1E73, file has 0x731E) POF_IO_FACTORY::read_sof"},
      {kGolden, 6, "Result: FAIL - Invalid header extension POF_IO_FACTORY::read_sof"},
      {repeated, 7, "Result: FAIL - Invalid record 2 (ptag 2): repeated POF_IO_FACTORY::read_sof"},
  };
  for (const CASE& c : cases) {
    REPORT r = report(c.bytes);
    EXPECT_FALSE(r.passed);
    ASSERT_FALSE(r.text.empty());
    // Each line ends in a newline, so counting newlines counts lines.
    EXPECT_EQ(static_cast<size_t>(std::count(r.text.begin(), r.text.end(), '\n')), c.lines) << r.text;
    // Starting at size-2 skips the final newline, so this finds the newline that ends the
    // second-to-last line. If there were none, rfind would return npos, and npos+1 wraps to 0, so
    // the whole text would be compared.
    const size_t last = r.text.rfind('\n', r.text.size() - 2);
    EXPECT_EQ(r.text.substr(last + 1), c.last + "\n");
  }
}

TEST(ZavPofReport, ArgumentsAndLastError) {
  POF_IIO_FACTORY* io = pof_get_io_factory();
  POF_TRANSPORT in(kGolden);
  std::unique_ptr<POF_SECTORS> sectors(io->new_sectors());
  // kGolden fails read_sof on the header extension, which leaves a non-empty last error to compare
  // against later.
  ASSERT_FALSE(io->read_sof(&in, sectors.get()));
  const std::string before = io->get_last_error();

  std::ostringstream stream;
  POF_IPARSER_FACTORY* factory = pof_get_parser_factory();
  std::unique_ptr<POF_REPORT_PARSER> parser(factory->create_report_parser(stream));
  // A null transport fails before any container line is written. The Result line still carries
  // read_sof's text for invalid arguments.
  EXPECT_FALSE(factory->parse(nullptr, parser.get()));
  EXPECT_EQ(parser->get_report(), "Design image report\nResult: FAIL - Invalid arguments POF_IO_FACTORY::read_sof\n");
  // A null parser is refused as well; no report object exists for it to write into.
  EXPECT_FALSE(factory->parse(&in, nullptr));
  // The report leaves the I/O factory's last error as it was.
  EXPECT_EQ(io->get_last_error(), before);

  // The seam swaps the factory and restores the stand-in's.
  POF_IPARSER_FACTORY* standin = pof_override_parser_factory(nullptr);
  EXPECT_EQ(standin, factory);
  EXPECT_EQ(pof_get_parser_factory(), factory);
}

}  // namespace
