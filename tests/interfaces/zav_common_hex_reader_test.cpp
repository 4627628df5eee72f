// The hex-record reader and zlib compression of the common library.
#include "zav_common_hex_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "kestro_scratch_dir.h"
#include "rux_mem.h"
#include "zav_common.h"

namespace {

using BYTES = std::vector<BYTE>;

// A comparable copy of one reader record; first and last are inclusive addresses, and base is the
// base address in force for the record.
struct RECORD {
  DWORD first, last, base;
  BYTES data;
  bool operator==(const RECORD& o) const {
    return first == o.first && last == o.last && base == o.base && data == o.data;
  }
};
// Prints addresses in hex and only the byte count, so a failed comparison stays readable.
std::ostream& operator<<(std::ostream& out, const RECORD& r) {
  return out << std::hex << "{" << r.first << ", " << r.last << ", " << r.base << ", " << r.data.size() << " bytes}";
}

// The records of `text`, or the reader's error in `error`.
std::vector<RECORD> read(const std::string& text, std::string& error) {
  RODIR_HEX_READER reader;
  reader.set_data(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()));
  std::vector<RECORD> out;
  // Whenever reading fails, the reader must also hand out no record list; this is checked for
  // every refused text.
  if (!reader.read_hex_file(false, false)) {
    error = reader.get_error();
    EXPECT_EQ(reader.get_hex_records(), nullptr);
    return out;
  }
  error.clear();
  for (const RODIR_HEX_RECORD& r : *reader.get_hex_records())
    out.push_back(RECORD{r.first_address, r.last_address, r.address_base,
                         BYTES(r.data, r.data + (r.last_address - r.first_address + 1))});
  return out;
}

TEST(HexReader, RecordsWithTheirBase) {
  const std::string text =
      "\n"
      ":020000040001F9\r\n"        // linear base 0x0001_0000
      "  :04000000DEADBEEFC4  \n"  // blanks around a record
      ":0400000301020304EF\n"      // start address: ignored
      ":0400000501020304ED\n"      // linear start address: ignored
      ":020000021001EB\n"          // segment base 0x10010
      ":02FFFF001122CD\n"          // offset + count passes 0xFFFF
      ":00001000F0\n"              // no bytes: no record
      ":00000001FF\n"              // end
      ":0400000001020304F2\n"      // after the end: not read
      "not a record\n";
  std::string error;
  const std::vector<RECORD> records = read(text, error);
  EXPECT_EQ(error, "");
  // Addresses are kept apart from the base: the second record runs from 0xFFFF to 0x10000, past 16
  // bits rather than wrapping, with the segment base 0x1001 × 16 = 0x10010 stored beside it.
  EXPECT_EQ(records,
            (std::vector<RECORD>{{0, 3, 0x10000, {0xDE, 0xAD, 0xBE, 0xEF}}, {0xFFFF, 0x10000, 0x10010, {0x11, 0x22}}}));
  // No end record: the text ends the records.
  EXPECT_EQ(read(":020000001122CB", error).size(), 1u);
  // Empty text gives no records and no error.
  EXPECT_EQ(read("", error).size(), 0u);
  EXPECT_EQ(error, "");
}

TEST(HexReader, RefusedTextsNameTheLine) {
  const struct {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"bad checksum", ":04000000DEADBEEFC5\n", "line 1 has a bad checksum"},
      {"count passes the line", "\n:05000000DEADBEEFC3\n", "line 2 announces 5 data bytes but holds 4"},
      {"truncated line", ":04000000DEADBE\n", "line 1 announces 4 data bytes but holds 2"},
      {"odd digits", ":04000000DEADBEEFC\n", "line 1 is not a hex record"},
      {"too short", ":000000\n", "line 1 is not a hex record"},
      {"no colon", "04000000DEADBEEFC4\n", "line 1 is not a hex record"},
      {"not hexadecimal", ":04000000DEADBEEG00\n", "line 1 holds a character that is not hexadecimal"},
      {"zero byte", std::string(":0400000\0DEADBEEFC4\n", 20), "line 1 holds a character that is not hexadecimal"},
      {"base of one byte", ":0100000400FB\n", "line 1: a base-address record must hold 2 bytes"},
      {"beyond 32 bits", ":02000004FFFFFC\n:02FFFF001122CD\n",
       "line 2: data up to address 0x100000000 lie beyond 32 bits"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_TRUE(read(c.text, error).empty()) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  // The last byte of the address space is fine.
  std::string error;
  // Offset 0xFFFE with 2 bytes ends at exactly 0xFFFFFFFF, which is accepted.
  EXPECT_EQ(read(":02000004FFFFFC\n:02FFFE001122CE\n", error).size(), 1u);
  EXPECT_EQ(error, "");
}

TEST(HexReader, FilesAreReadWhole) {
  ScratchDir scratch("kestro_hex_reader_");
  const std::filesystem::path folder{scratch.path()};
  const std::string path = (folder / "fw.hex").string();
  std::ofstream(path) << ":020000001122CB\n:00000001FF\n";
  RODIR_HEX_READER reader;
  // set_file only takes in the file; the records appear after read_hex_file.
  ASSERT_TRUE(reader.set_file(path));
  ASSERT_TRUE(reader.read_hex_file(false, false));
  ASSERT_NE(reader.get_hex_records(), nullptr);
  EXPECT_EQ(reader.get_hex_records()->size(), 1u);
  // A failed read drops the list of the one before.
  EXPECT_FALSE(reader.set_file((folder / "missing.hex").string()));
  // The records of the earlier successful read are gone, and the error names the path.
  EXPECT_EQ(reader.get_hex_records(), nullptr);
  EXPECT_EQ(reader.get_error(), "cannot read " + (folder / "missing.hex").string());
}

TEST(ZlibCompress, InflatesBackToTheInput) {
  // 70000 bytes run past any 16-bit length; the (i × 7) mod 13 pattern repeats, so it compresses.
  for (DWORD size : {1u, 100u, 70000u}) {
    BYTES input(size);
    for (DWORD i = 0; i < size; ++i) input[i] = static_cast<BYTE>((i * 7) % 13);
    DWORD out_size = 0;
    std::unique_ptr<BYTE[]> out(ZAV_COMMON::zlib_compress(input.data(), size, out_size, 8));
    ASSERT_NE(out, nullptr);
    ASSERT_GT(out_size, 0u);
    // One byte of spare room, so an output longer than the input would show up in the length that
    // uncompress reports.
    BYTES back(size + 1);
    uLongf length = back.size();
    ASSERT_EQ(uncompress(back.data(), &length, out.get(), out_size), Z_OK);
    back.resize(length);
    EXPECT_EQ(back, input) << size;
  }
  DWORD out_size = 5;
  // Null input with a nonzero size gives null, and the out size is reset to 0 even though it
  // started at 5.
  EXPECT_EQ(ZAV_COMMON::zlib_compress(nullptr, 4, out_size, 8), nullptr);
  EXPECT_EQ(out_size, 0u);
  BYTE one = 1;
  // 12 lies outside zlib's compression levels of 0 to 9, and the call returns null.
  EXPECT_EQ(ZAV_COMMON::zlib_compress(&one, 1, out_size, 12), nullptr);
}

}  // namespace
