// The design-image stand-in: container and record checks with their texts,
// the header extension, and byte-exact round trips of composed images.
#include "zav_pof.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

const std::vector<BYTE> kPofGolden = {0x53, 0x4F, 0x46, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
                                      0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x41, 0x42,
                                      0x43, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x73, 0x1E};

POF_IIO_FACTORY* pof_io() { return pof_get_io_factory(); }

// Reads bytes into a fresh sectors object; the result and the last error.
struct READ_RESULT {
  bool ok;
  std::string error;
  std::unique_ptr<POF_SECTORS> sectors;
};
// Creates a fresh sectors object owned by the result before reading, then captures the last error
// right after the call. A later call on the shared I/O factory would overwrite that error.
READ_RESULT read_sof(const std::vector<BYTE>& bytes) {
  POF_TRANSPORT in(bytes);
  READ_RESULT r{false, "", std::unique_ptr<POF_SECTORS>(pof_io()->new_sectors())};
  r.ok = pof_io()->read_sof(&in, r.sectors.get());
  r.error = pof_io()->get_last_error();
  return r;
}

// Writes into an empty vector and reports a refusal as a test failure with the factory's last
// error. Callers pass the version, and the kind defaults to -1.
std::vector<BYTE> write_sof(POF_SECTORS& sectors, DWORD version = 0, int kind = -1) {
  std::vector<BYTE> out;
  POF_TRANSPORT_WRITER writer(&out);
  EXPECT_TRUE(pof_io()->write_sof(&writer, &sectors, version, 0, kind)) << pof_io()->get_last_error();
  return out;
}

// Two sectors (one without data), one vsection and an extra record.
void compose(POF_SECTORS& s) {
  // The device name must be non-empty, or write_sof refuses the sectors.
  s.set_device_name("TK5-SYN-A1");
  s.set_creator("kestro test");
  s.set_comment("Untitled");
  s.set_text3("three");
  s.set_jtag_user_code(0x12345678);
  s.set_pofid(7);
  s.set_legacy_prog_mode(13);
  s.set_design_hash(std::string(16, '\x5A'));
  s.set_swizzler_kind(1);
  // The add_sector arguments are the name, tile type, x, y, the section types as {id, name, ?,
  // col, byte size}, and whether the sector has data. The x and y, 3 and 5, appear in the
  // duplicate-sector error. The section types are listed out of id order on purpose.
  DWORD core = s.add_sector("core", "lab", 3, 5, {{1, "eram", 2, 8, 2}, {0, "cram", 4, 16, 8}}, true);
  // add_section creates the section with the byte size its type declares, 8 for cram, and returns
  // it so its data can be filled.
  BYTE* cram = s.get_sector(core)->add_section(0)->get_data();
  for (int i = 0; i < 8; ++i) cram[i] = static_cast<BYTE>(i + 1);
  s.get_sector(core)->add_section(1)->get_data()[1] = 0x80;
  // A sector created without data. Reading it back gives has_data false, and write_sof still emits
  // a record for it.
  s.add_sector("hssi", "N/A", 0, 1, {{5, "cff", 1, 32, 4}}, false);
  s.add_vsection(POF_IVSECTION("OPTIONS", POF_IVSECTION::T_OPTIONS, POF_IVSECTION::OPTIONS_GENERIC, {1, 2, 3}));
  // Any ptag other than 8 is written as an extra record; 8 is refused by write_sof.
  s.add_extra_record({60, {1, 0, 0, 0}});
}

// The last argument applies a final complement: 0x906E and 0x6F91 differ in every bit. Feeding one
// byte at a time without the complement, then complementing once at the end, gives the same CRC as
// a single call.
TEST(ZavPof, Crc16) {
  const BYTE* check = reinterpret_cast<const BYTE*>("123456789");
  EXPECT_EQ(pof_crc16(check, 9, 0xFFFF, true), 0x906E);
  EXPECT_EQ(pof_crc16(check, 9, 0xFFFF, false), 0x6F91);
  WORD running = 0xFFFF;
  for (int i = 0; i < 9; ++i) running = pof_crc16(check + i, 1, running, false);
  EXPECT_EQ(static_cast<WORD>(~running), 0x906E);
}

TEST(ZavPof, LegacyContainer) {
  std::vector<BYTE> bytes;
  // Encoding kind 0, version 0 and a single ptag-2 record holding ABC yields exactly kPofGolden.
  pof_encode_container(0, 0, {{2, {'A', 'B', 'C'}}}, bytes);
  EXPECT_EQ(bytes, kPofGolden);

  // read_sof needs a header extension, so it fails and leaves the object with no device name and
  // no sectors.
  READ_RESULT r = read_sof(kPofGolden);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Invalid header extension POF_IO_FACTORY::read_sof");
  EXPECT_EQ(r.sectors->get_device_name(), "");
  EXPECT_EQ(r.sectors->get_sector_count(), 0u);

  POF_TRANSPORT in(kPofGolden);
  std::unique_ptr<POF_METADATA> meta(pof_io()->new_metadata());
  // read_metadata accepts the same image, takes the device name from the ptag-2 record, and clears
  // the last error.
  EXPECT_TRUE(pof_io()->read_metadata(&in, meta.get()));
  EXPECT_EQ(meta->get_device_name(), "ABC");
  EXPECT_EQ(pof_io()->get_last_error(), "");

  std::vector<BYTE> swapped = kPofGolden;
  std::swap(swapped[27], swapped[28]);
  POF_TRANSPORT bad(swapped);
  // On a CRC failure read_metadata resets the device name it had filled in by the earlier call.
  // The error shows the computed value and the stored pair read low byte first.
  EXPECT_FALSE(pof_io()->read_metadata(&bad, meta.get()));
  EXPECT_EQ(pof_io()->get_last_error(),
            "Invalid container (CRC-16 0x1E73, file has 0x731E) POF_IO_FACTORY::read_metadata");
  EXPECT_EQ(meta->get_device_name(), "");
}

TEST(ZavPof, RoundTrip) {
  POF_SECTORS source;
  compose(source);
  // Version 3 is stored in the container and read back through get_container_version.
  const std::vector<BYTE> bytes = write_sof(source, 3);
  READ_RESULT r = read_sof(bytes);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.error, "");
  POF_SECTORS& s = *r.sectors;
  EXPECT_EQ(s.get_device_name(), "TK5-SYN-A1");
  EXPECT_EQ(s.get_creator(), "kestro test");
  EXPECT_EQ(s.get_comment(), "Untitled");
  EXPECT_EQ(s.get_text3(), "three");
  EXPECT_EQ(s.get_jtag_user_code(), 0x12345678u);
  EXPECT_EQ(s.get_pofid(), 7u);
  EXPECT_EQ(s.get_legacy_prog_mode(), 13u);
  EXPECT_EQ(s.get_design_hash(), std::string(16, '\x5A'));
  EXPECT_EQ(s.get_container_version(), 3);
  ASSERT_EQ(s.get_sector_count(), 2u);
  ASSERT_EQ(s.get_type_sector_count(), 2u);
  const POF_TYPE_SECTOR* core = s.get_type_sector(0);
  EXPECT_EQ(core->get_cnt_name(), "core");
  EXPECT_EQ(core->get_n_blocks(), 2u);
  // After the read, section type 0 is cram, id 0, even though compose listed eram first. The col
  // of 8 belongs to eram.
  EXPECT_EQ(core->get_section_type(0)->get_data_name(), "cram");
  EXPECT_EQ(core->get_section_type(1)->get_col(), 8u);
  EXPECT_EQ(s.get_sector(0)->get_section(0)->get_data()[7], 8);
  EXPECT_FALSE(s.get_sector(1)->has_data());
  EXPECT_EQ(s.get_type_sector(1)->get_tile_type(), "N/A");
  ASSERT_EQ(s.get_vsections().size(), 1u);
  EXPECT_EQ(s.get_vsections()[0].get_subtype(), POF_IVSECTION::OPTIONS_GENERIC);
  ASSERT_EQ(s.get_extra_records().size(), 1u);
  EXPECT_EQ(s.get_extra_records()[0].ptag, 60);
  // The CRC object covers the section bytes as stored, in id order.
  std::vector<BYTE> stored = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0x80};
  // zlib crc32 started from 0 over cram's 8 bytes and then eram's 2, with 0x80 in eram's second
  // byte.
  EXPECT_EQ(s.get_crc().get_value(), crc32(0, stored.data(), static_cast<uInt>(stored.size())));
  // Writing what was read gives the same bytes.
  EXPECT_EQ(write_sof(s, s.get_container_version(), static_cast<int>(s.get_container_kind())), bytes);
  // A memory output keeps what it held; the image goes after it, the same
  // bytes as the records framed by the container encoder.
  std::vector<BYTE> appended = {0xAA, 0xBB};
  POF_TRANSPORT_WRITER writer(&appended);
  // Kind 0 here gives the same bytes as the default kind used to produce bytes.
  ASSERT_TRUE(pof_io()->write_sof(&writer, &source, 3, 0, 0)) << pof_io()->get_last_error();
  EXPECT_EQ(std::vector<BYTE>(appended.begin() + 2, appended.end()), bytes);
  std::vector<POF_RECORD> records;
  std::string error;
  // pof_encode_records produces the records without the framing; pof_encode_container frames them
  // and appends to the vector it is given.
  ASSERT_TRUE(pof_encode_records(source, records, error)) << error;
  std::vector<BYTE> framed = {0xAA, 0xBB};
  pof_encode_container(0, 3, records, framed);
  EXPECT_EQ(framed, appended);

  // A swizzler exists only because the header extension was read and declared swizzler kind 1;
  // compare the HeaderExtension test.
  ASSERT_NE(s.get_swizzler(), nullptr);
  s.get_swizzler()->swizzle();
  // Swizzling changes the bytes in place, here cram's first byte from 0x01 and eram's second from
  // 0x80. unswizzle restores them.
  EXPECT_EQ(s.get_sector(0)->get_section(0)->get_data()[0], 0x02);
  EXPECT_EQ(s.get_sector(0)->get_section(1)->get_data()[1], 0x01);
  s.get_swizzler()->unswizzle();
  EXPECT_EQ(s.get_sector(0)->get_section(1)->get_data()[1], 0x80);
}

TEST(ZavPof, EveryTruncationIsRefused) {
  POF_SECTORS source;
  compose(source);
  const std::vector<BYTE> bytes = write_sof(source);
  // Every prefix, from empty to one byte short, fails at the container level before any sector is
  // added.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    READ_RESULT r = read_sof(std::vector<BYTE>(bytes.begin(), bytes.begin() + cut));
    ASSERT_FALSE(r.ok) << cut;
    EXPECT_EQ(r.error.rfind("Invalid container (", 0), 0u) << r.error;
    EXPECT_EQ(r.sectors->get_sector_count(), 0u);
  }
}

// A record that parses but breaks a rule, with the container otherwise good.
TEST(ZavPof, RecordErrors) {
  POF_SECTORS source;
  compose(source);
  std::vector<POF_RECORD> records;
  std::string error;
  ASSERT_TRUE(pof_encode_records(source, records, error)) << error;
  // Frames the changed records as kind 0, version 0, so the container and its CRC are valid and
  // only the record rule can fail.
  auto image_with = [&](const std::vector<POF_RECORD>& changed) {
    std::vector<BYTE> bytes;
    pof_encode_container(0, 0, changed, bytes);
    return read_sof(bytes);
  };
  // The sector record of 60 bytes for a type of 64.
  POF_SECTORS short_section;
  short_section.set_device_name("D");
  // One sector with one section type of 64 bytes, giving a small record whose tail is the section
  // data.
  short_section.add_sector("core", "lab", 0, 0, {{3, "cram", 1, 1, 64}}, true);
  short_section.get_sector(0)->add_section(3);
  std::vector<POF_RECORD> bad;
  ASSERT_TRUE(pof_encode_records(short_section, bad, error));
  for (POF_RECORD& r : bad) {
    if (r.ptag != 58) continue;
    // The section's bytes field is last: drop 4 bytes and fix its length.
    r.data.resize(r.data.size() - 4);
    ASSERT_EQ(r.data[r.data.size() - 61], 64);  // length of the 64-byte data field
    r.data[r.data.size() - 61] = 60;
    ASSERT_EQ(r.data[r.data.size() - 65], 68);  // length of the SECTION message
    r.data[r.data.size() - 65] = 64;
  }
  READ_RESULT r = image_with(bad);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Invalid record 6 (ptag 58): section 3 has 60 bytes, its type says 64 POF_IO_FACTORY::read_sof");
  // A record error leaves the sectors object fully empty, unlike a header-extension error.
  EXPECT_EQ(r.sectors->get_sector_count(), 0u);
  EXPECT_EQ(r.sectors->get_device_name(), "");

  std::vector<POF_RECORD> doubled = records;
  // records[1] is the device-name record. Record numbers in errors are 1-based positions, so the
  // appended 13th entry is record 13.
  doubled.push_back(records[1]);  // a second device name
  EXPECT_EQ(image_with(doubled).error, "Invalid record 13 (ptag 2): repeated POF_IO_FACTORY::read_sof");
  std::vector<POF_RECORD> short_value = records;
  short_value[3].data.pop_back();  // ptag 19
  EXPECT_EQ(image_with(short_value).error, "Invalid record 4 (ptag 19): size 3, expected 4 POF_IO_FACTORY::read_sof");
  std::vector<POF_RECORD> garbage = records;
  garbage[8].data = {0xFF};  // the vsection
  EXPECT_EQ(image_with(garbage).error, "Invalid record 9 (ptag 55): does not parse POF_IO_FACTORY::read_sof");
  std::vector<POF_RECORD> twice = records;
  // The copy goes in at index 9, and the original moves to index 10. The second occurrence, record
  // 11, is the one reported.
  twice.insert(twice.begin() + 9, records[9]);  // the core sector again
  EXPECT_EQ(image_with(twice).error,
            "Invalid record 11 (ptag 58): duplicate sector core x3 y5 POF_IO_FACTORY::read_sof");
}

// A section that takes over bytes holds them as given; bytes of another
// size, an undeclared or present id and a sector without data are refused
// and the bytes stay with the caller.
TEST(ZavPof, SectionTakesOverBytes) {
  POF_SECTORS s;
  s.add_sector("core", "lab", 0, 0, {{2, "cram", 1, 32, 4}}, true);
  s.add_sector("hssi", "N/A", 0, 1, {{2, "cff", 1, 32, 4}}, false);
  POF_SECTOR* core = s.get_sector(0);
  std::string wrong_size("\x01\x02\x03", 3);
  // 3 bytes for a 4-byte type is refused. Since the string is not consumed, its contents stay with
  // the caller.
  EXPECT_EQ(core->add_section(2, std::move(wrong_size)), nullptr);
  EXPECT_EQ(wrong_size.size(), 3u);
  std::string undeclared("\x01\x02\x03\x04", 4);
  // Id 7 is not declared in this sector's types.
  EXPECT_EQ(core->add_section(7, std::move(undeclared)), nullptr);
  EXPECT_EQ(undeclared.size(), 4u);
  std::string no_data("\x01\x02\x03\x04", 4);
  // A sector added without data takes no sections, even with a declared id and the right size.
  EXPECT_EQ(s.get_sector(1)->add_section(2, std::move(no_data)), nullptr);
  EXPECT_EQ(no_data.size(), 4u);
  // The bytes are kept exactly, including 0x00 and 0xFF.
  POF_SECTION* section = core->add_section(2, std::string("\x01\x80\x00\xFF", 4));
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(std::vector<BYTE>(section->get_data(), section->get_data() + section->get_size()),
            (std::vector<BYTE>{0x01, 0x80, 0x00, 0xFF}));
  std::string again("\x01\x02\x03\x04", 4);
  // Id 2 is already present, so a second section with that id is refused.
  EXPECT_EQ(core->add_section(2, std::move(again)), nullptr);
  EXPECT_EQ(again.size(), 4u);
  EXPECT_EQ(core->get_section_set(), (std::set<DWORD>{2}));
}

// A header extension that parses but disagrees keeps its device name and
// everything read; one that is missing leaves the name empty.
TEST(ZavPof, HeaderExtension) {
  POF_SECTORS source;
  compose(source);
  std::vector<POF_RECORD> records;
  std::string error;
  ASSERT_TRUE(pof_encode_records(source, records, error));
  std::vector<POF_RECORD> one_sector_less = records;
  // Drops the hssi sector record. The header extension still declares 2 sectors, so the check
  // fails after one sector has been read.
  one_sector_less.erase(one_sector_less.begin() + 10);  // the second sector record
  std::vector<BYTE> bytes;
  pof_encode_container(0, 0, one_sector_less, bytes);
  READ_RESULT r = read_sof(bytes);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Invalid header extension POF_IO_FACTORY::read_sof");
  // The device name and the sector already read are kept. No swizzler is set up, because the
  // header extension did not check out.
  EXPECT_EQ(r.sectors->get_device_name(), "TK5-SYN-A1");
  EXPECT_EQ(r.sectors->get_sector_count(), 1u);
  EXPECT_EQ(r.sectors->get_swizzler(), nullptr);

  std::vector<POF_RECORD> no_header = records;
  // Index 7 is the header-extension record. Without it the device name stays empty, while the
  // sectors and the container kind, 2, are still read.
  no_header.erase(no_header.begin() + 7);
  bytes.clear();
  pof_encode_container(2, 0, no_header, bytes);
  r = read_sof(bytes);
  EXPECT_EQ(r.error, "Invalid header extension POF_IO_FACTORY::read_sof");
  EXPECT_EQ(r.sectors->get_device_name(), "");
  EXPECT_EQ(r.sectors->get_container_kind(), 2u);
  EXPECT_EQ(r.sectors->get_sector_count(), 2u);
  // A second read into that object is refused.
  POF_TRANSPORT again(bytes);
  // The object already holds sectors from the failed read, so read_sof refuses it as invalid
  // arguments.
  EXPECT_FALSE(pof_io()->read_sof(&again, r.sectors.get()));
  EXPECT_EQ(pof_io()->get_last_error(), "Invalid arguments POF_IO_FACTORY::read_sof");
}

TEST(ZavPof, WriterRefusals) {
  // A refusal leaves a memory output as it was, also after records were
  // already written into it.
  std::vector<BYTE> out = {0xAA};
  // The writer appends to out, which starts with one byte that every refusal below must leave
  // alone.
  POF_TRANSPORT_WRITER writer(&out);
  POF_SECTORS s;
  const struct {
    DWORD flags;
    int kind;
    std::string error;
  } cases[] = {
      {1, -1, "Unsupported flags 0x1 POF_IO_FACTORY::write_sof"},
      {0, 4, "Unsupported kind 4 POF_IO_FACTORY::write_sof"},
      {0, -1, "Invalid sectors (empty device name) POF_IO_FACTORY::write_sof"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(pof_io()->write_sof(&writer, &s, 0, c.flags, c.kind));
    EXPECT_EQ(pof_io()->get_last_error(), c.error);
  }
  s.set_device_name("D");
  // Ptag 8 is the terminator's tag and cannot be supplied as an extra record.
  s.add_extra_record({8, {0, 0}});
  EXPECT_FALSE(pof_io()->write_sof(&writer, &s));
  EXPECT_EQ(pof_io()->get_last_error(), "Invalid sectors (extra record with ptag 8) POF_IO_FACTORY::write_sof");
  POF_SECTORS dup;
  dup.set_device_name("D");
  dup.add_sector("core", "lab", 0, 0, {{0, "cram", 1, 1, 4}}, false);
  // Two sectors with the same name at the same x and y are a duplicate, even without data.
  dup.add_sector("core", "lab", 0, 0, {{0, "cram", 1, 1, 4}}, false);
  EXPECT_FALSE(pof_io()->write_sof(&writer, &dup));
  EXPECT_EQ(pof_io()->get_last_error(), "Invalid sectors (duplicate sector core x0 y0) POF_IO_FACTORY::write_sof");
  // None of the refused writes appended anything.
  EXPECT_EQ(out, std::vector<BYTE>{0xAA});
}

}  // namespace
