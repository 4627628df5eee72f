// The design-image builder: default images of the device set at the
// container and read_sof level, its rules, fault knobs and bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>

#include "pof_wire.pb.h"
#include "sofgen.h"
#include "zav_pof.h"

namespace {

// Shorthand for the library's io factory, which every read and write below goes through.
POF_IIO_FACTORY* io() { return pof_get_io_factory(); }

// Builds the default image of a device or part with pattern fill and serializes it. Failures are
// EXPECTs, not ASSERTs, so the caller still receives a vector, empty or partial, and its own
// checks report the damage.
std::vector<BYTE> image_bytes(const std::string& device, const std::string& kind = ".sof") {
  SOFGEN_IMAGE image;
  EXPECT_EQ(sofgen_from_device(device, kind, SOFGEN_FILL_PATTERN, image), "");
  std::vector<BYTE> bytes;
  EXPECT_EQ(image.to_bytes(bytes), "");
  return bytes;
}

// Outcome of one read_sof. The sectors object stays owned here even when the read fails, so tests
// can inspect what was read before the failure, such as the sector count in FaultKnobs.
struct READ_RESULT {
  bool ok;
  std::string error;
  std::unique_ptr<POF_SECTORS> sectors;
};
// Each call gets fresh sectors. The factory's last error is taken right after the read, so the
// text stored belongs to this read and not to a later call.
READ_RESULT read_sof_result(const std::vector<BYTE>& bytes) {
  POF_TRANSPORT in(bytes);
  READ_RESULT r{false, "", std::unique_ptr<POF_SECTORS>(io()->new_sectors())};
  r.ok = io()->read_sof(&in, r.sectors.get());
  r.error = io()->get_last_error();
  return r;
}

// The ptags of a container in file order, terminator included.
std::vector<WORD> ptags_of(const std::vector<BYTE>& bytes) {
  std::vector<WORD> ptags;
  size_t at = 12;
  // Stops once fewer than 6 bytes remain for a record header, so a truncated tail adds no ptag.
  while (at + 6 <= bytes.size()) {
    ptags.push_back(static_cast<WORD>(bytes[at] | bytes[at + 1] << 8));
    // Bytes promote to int, so the top byte is widened to uint64_t first: shifting a byte of 0x80
    // or more by 24 would overflow a signed int.
    const uint64_t size = static_cast<uint64_t>(bytes[at + 2]) | bytes[at + 3] << 8 | bytes[at + 4] << 16 |
                          static_cast<uint64_t>(bytes[at + 5]) << 24;
    // Example: a record at offset 12 with size 30 puts the next one at 48. A size that passes the
    // end leaves at beyond bytes.size(), and the loop ends.
    at += 6 + size;
  }
  return ptags;
}

// Linear search by container name and x, y, then by data name within the matching sector; the
// first match wins. type_out is set for every sector whose coordinates match, even one without the
// section, so it may be set when nullptr is returned.
const POF_SECTION* find_section(POF_SECTORS& s, const std::string& cnt, const std::string& data, DWORD x, DWORD y,
                                const POF_TYPE_SECTOR** type_out = nullptr) {
  for (DWORD i = 0; i < s.get_sector_count(); ++i) {
    const POF_TYPE_SECTOR* type = s.get_type_sector(i);
    if (type->get_cnt_name() != cnt || type->get_x() != x || type->get_y() != y) continue;
    if (type_out != nullptr) *type_out = type;
    for (DWORD id : s.get_sector(i)->get_section_set()) {
      const POF_SECTION* section = s.get_sector(i)->get_section(id);
      if (section->get_section_type().get_data_name() == data) return section;
    }
  }
  return nullptr;
}

TEST(Sofgen, DefaultImageOfTk5) {
  const std::vector<BYTE> bytes = image_bytes("TK5-SYN-A1");
  // Nine leading records, then 21 sector records of ptag 58, then the terminator ptag 8. insert
  // takes the count before the value.
  std::vector<WORD> expected = {1, 2, 3, 19, 23, 52, 59, 54, 55};
  expected.insert(expected.end(), 21, 58);
  expected.push_back(8);
  EXPECT_EQ(ptags_of(bytes), expected);
  // 31 equals the number of ptags expected above: 9 + 21 + 1, terminator included.
  EXPECT_EQ(bytes[8], 31);

  READ_RESULT r = read_sof_result(bytes);
  ASSERT_TRUE(r.ok) << r.error;
  POF_SECTORS& s = *r.sectors;
  EXPECT_EQ(s.get_device_name(), "TK5-SYN-A1");
  EXPECT_EQ(s.get_jtag_user_code(), 0x12345678u);
  std::string hash;
  // The expected design hash is the 32 bytes 0, 1, …, 31.
  for (int i = 0; i < 32; ++i) hash += static_cast<char>(i);
  EXPECT_EQ(s.get_design_hash(), hash);
  ASSERT_EQ(s.get_vsections().size(), 1u);
  EXPECT_EQ(s.get_vsections()[0].get_name(), "OPTIONS");
  EXPECT_EQ(s.get_vsections()[0].get_type(), 1u);
  EXPECT_EQ(s.get_vsections()[0].get_subtype(), 10u);
  ASSERT_NE(s.get_swizzler(), nullptr);
  EXPECT_EQ(s.get_swizzler()->get_kind(), 1u);

  const POF_TYPE_SECTOR* type = nullptr;
  const POF_SECTION* cram = find_section(s, "core", "cram", 0, 0, &type);
  ASSERT_NE(cram, nullptr);
  EXPECT_EQ(type->get_tile_type(), "f1");
  EXPECT_EQ(cram->get_section_type().get_col(), 64u);
  EXPECT_EQ(cram->get_section_type().get_row(), 8u);
  ASSERT_EQ(cram->get_size(), 64u);
  // 64 columns × 8 rows is 512 bits, or 64 bytes. Pattern fill gives the first cram bytes 1 to 64.
  for (DWORD i = 0; i < 64; ++i) ASSERT_EQ(cram->get_data()[i], i + 1);
  // The fill differs by sector: the cram at (3, 1) starts at 0x32, not 1.
  EXPECT_EQ(find_section(s, "core", "cram", 3, 1)->get_data()[0], 0x32);
  const POF_SECTION* eram = find_section(s, "core", "eram", 0, 0);
  EXPECT_EQ(eram->get_section_type().get_col(), 80u);
  EXPECT_EQ(eram->get_section_type().get_row(), 512u);
  // 80 × 512 bits / 8 = 5120 bytes.
  EXPECT_EQ(eram->get_size(), 5120u);
  const POF_SECTION* beadbus = find_section(s, "core", "beadbus", 0, 1);
  EXPECT_EQ(beadbus->get_section_type().get_col(), 16u);
  // Two bytes are 16 bits, so the 16 columns make a single row.
  EXPECT_EQ(beadbus->get_size(), 2u);
  EXPECT_EQ(find_section(s, "io", "cff", 0, 0)->get_section_type().get_col(), 96u);
  // 96 bits fill 12 bytes, again one row.
  EXPECT_EQ(find_section(s, "io", "cff", 0, 0)->get_size(), 12u);
  EXPECT_EQ(find_section(s, "io", "cff", 1, 0), nullptr);  // no aux master, one offset: no record
  const POF_SECTION* klmm2 = find_section(s, "hssi", "klmm2", 0, 1, &type);
  ASSERT_NE(klmm2, nullptr);
  EXPECT_EQ(type->get_tile_type(), "q4386a");
  // Register-kind sections are 32 bytes, as the device-set test requires of every klmm section.
  EXPECT_EQ(klmm2->get_size(), 32u);
  EXPECT_EQ(klmm2->get_data()[0], 0xE2);

  // Swizzling works in place, so the cram pointer taken before it now reads the swizzled bytes.
  s.get_swizzler()->swizzle();
  const std::vector<BYTE> swizzled(cram->get_data(), cram->get_data() + 4);
  // 1, 2, 3, 4 become 2, 4, 6, 8. This fits the one-bit-left-rotation-per-byte figures of the
  // Swizzler test.
  EXPECT_EQ(swizzled, (std::vector<BYTE>{0x02, 0x04, 0x06, 0x08}));
}

// Sector records, sections, section bytes and the CRC object of default images.
TEST(Sofgen, DefaultImageFigures) {
  // records is checked against both the type-sector and the sector counts. crc pins the exact CRC
  // object of each default image.
  struct CASE {
    const char* device;
    DWORD records, sections, bytes, crc;
  } cases[] = {{"TK5-SYN-A1", 21, 58, 27046, 0xAA435EE0},
               {"WL6-SYN-E1", 16, 43, 19121, 0xAA7C0CB0},
               {"TK64-SYN-C1", 11, 23, 10740, 0x56BC4686}};
  for (const CASE& c : cases) {
    READ_RESULT r = read_sof_result(image_bytes(c.device));
    ASSERT_TRUE(r.ok) << c.device << ": " << r.error;
    POF_SECTORS& s = *r.sectors;
    // Totals over every sector of the image. A section's size is its byte count.
    DWORD sections = 0, bytes = 0;
    for (DWORD i = 0; i < s.get_sector_count(); ++i) {
      for (DWORD id : s.get_sector(i)->get_section_set()) {
        ++sections;
        bytes += s.get_sector(i)->get_section(id)->get_size();
      }
    }
    EXPECT_EQ(s.get_type_sector_count(), c.records) << c.device;
    // Each sector record yields one type sector and one sector, so the two counts agree.
    EXPECT_EQ(s.get_sector_count(), c.records) << c.device;
    EXPECT_EQ(sections, c.sections) << c.device;
    EXPECT_EQ(bytes, c.bytes) << c.device;
    EXPECT_EQ(s.get_crc().get_value(), c.crc) << c.device;
  }
  READ_RESULT wl6 = read_sof_result(image_bytes("WL6-SYN-E1"));
  // WL6 names its containers pio and esram where TK5 uses io and core.
  EXPECT_EQ(find_section(*wl6.sectors, "pio", "cff", 0, 0)->get_size(), 12u);
  const POF_SECTION* esram = find_section(*wl6.sectors, "esram", "beadbus", 0, 0);
  EXPECT_EQ(esram->get_section_type().get_col(), 104u);
  // 104 columns in 13 bytes is a single row.
  EXPECT_EQ(esram->get_size(), 13u);
}

// Devices and parts of each image kind give images that read back, with the
// device name of its kind.
TEST(Sofgen, EveryKindReadsBack) {
  // name may be a device or a lowercase part. device_name is what the read reports: the
  // upper-cased part name for tk5 and tk2, but tk6_4 for the .dmsf part. The .pmsf kind carries
  // two vsections.
  struct CASE {
    const char* name;
    const char* kind;
    const char* device_name;
    size_t vsections;
  } cases[] = {{"TK5-SYN-A1", ".sof", "TK5-SYN-A1", 1},
               {"tk5", ".sof", "TK5", 1},
               {"tk2", ".pmsf", "TK2", 2},
               {"TK64SYNC1", ".dmsf", "tk6_4", 1},
               {"tk_minichip", ".sof", "TK_MINICHIP", 1}};
  for (const CASE& c : cases) {
    std::vector<BYTE> bytes = image_bytes(c.name, c.kind);
    READ_RESULT r = read_sof_result(bytes);
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
    EXPECT_EQ(r.sectors->get_device_name(), c.device_name);
    EXPECT_EQ(r.sectors->get_vsections().size(), c.vsections);
    // Without fault knobs the builder's bytes are what the writer writes.
    std::vector<BYTE> written;
    // Round trip: writing the read-back sectors with the container kind they report must reproduce
    // the builder's bytes exactly. This only holds while no fault knob is set.
    POF_TRANSPORT_WRITER out(&written);
    ASSERT_TRUE(io()->write_sof(&out, r.sectors.get(), 0, 0, static_cast<int>(r.sectors->get_container_kind())));
    EXPECT_EQ(written, bytes) << c.name;
  }
  SOFGEN_IMAGE image;
  // Unknown names and unknown kinds are refused with these exact messages.
  EXPECT_EQ(sofgen_from_device("TK9-SYN-Z9", ".sof", SOFGEN_FILL_PATTERN, image),
            "Unknown device or part \"TK9-SYN-Z9\"");
  EXPECT_EQ(sofgen_from_device("tk5", ".rbf", SOFGEN_FILL_PATTERN, image), "Unknown image kind \".rbf\"");
}

TEST(Sofgen, TileRules) {
  // q4386b keeps no klmm2 section, so its hssi record holds only cff.
  READ_RESULT revb = read_sof_result(image_bytes("TK5R-SYN-B1"));
  ASSERT_TRUE(revb.ok) << revb.error;
  const POF_TYPE_SECTOR* type = nullptr;
  ASSERT_NE(find_section(*revb.sectors, "hssi", "cff", 0, 1, &type), nullptr);
  EXPECT_EQ(type->get_tile_type(), "q4386b");
  EXPECT_EQ(find_section(*revb.sectors, "hssi", "klmm2", 0, 1), nullptr);

  // TK64-SYN-M1 has an empty slot at (1, 1): its hssi record exists with tile type N/A, next to a
  // real q6620a tile at (1, 0).
  READ_RESULT m1 = read_sof_result(image_bytes("TK64-SYN-M1"));
  ASSERT_TRUE(m1.ok) << m1.error;
  ASSERT_NE(find_section(*m1.sectors, "hssi", "cff", 1, 1, &type), nullptr);
  EXPECT_EQ(type->get_tile_type(), "N/A");
  ASSERT_NE(find_section(*m1.sectors, "hssi", "cff", 1, 0, &type), nullptr);
  EXPECT_EQ(type->get_tile_type(), "q6620a");

  PB::OPTIONS options;
  ASSERT_EQ(sofgen_default_options("TK64-SYN-M1", options), "");
  ASSERT_EQ(options.sectors_size(), 4);
  // Every default sector has type 1. Only the slot with x0 and x1 both 1 is not a tile and carries
  // no palmo type. Going by the note below, x0 is y and x1 is x, so this is the N/A sector at (1,
  // 1).
  for (const PB::OPTIONS::SECTOR& sector : options.sectors()) {
    EXPECT_EQ(sector.type(), 1u);
    const bool empty_slot = sector.x0() == 1 && sector.x1() == 1;
    EXPECT_EQ(sector.is_tile(), !empty_slot);
    EXPECT_EQ(sector.has_palmo_type(), !empty_slot);
  }
  // Palmo types are the tile names upper-cased: q6620a at x 1, y 0 appears as Q6620A.
  EXPECT_EQ(options.sectors(1).palmo_type(), "Q6620A");  // x0 0 (y), x1 1 (x)
  EXPECT_EQ(options.sectors(1).state(), 1u);
  // A device takes its tile codes: tk5's row y 1 holds code 3.
  ASSERT_EQ(sofgen_default_options("tk5", options), "");
  ASSERT_EQ(options.sectors_size(), 6);
  // Q4386A matches the q4386a tile that the default TK5 image puts in its hssi record at (0, 1).
  EXPECT_EQ(options.sectors(2).palmo_type(), "Q4386A");
}

TEST(Sofgen, DefaultOptionFiles) {
  PB::OPTIONS options;
  ASSERT_EQ(sofgen_default_options("TK5-SYN-A1", options), "");
  ASSERT_EQ(options.features_size(), 1);
  EXPECT_EQ(options.features(0).name(), "base");
  EXPECT_TRUE(options.device().has_cvp_capable());
  EXPECT_EQ(options.device().active_serial_clock_hz(), 100000000u);
  EXPECT_EQ(options.device().sdm().pinmux_size(), 17);
  EXPECT_EQ(options.device().sdm().power_management().slave_address_size(), 8);
  EXPECT_NE(options.device().sdm().power_management().vid_mode(), 2);
  EXPECT_FALSE(options.device().has_hps());

  PB::OPTIONS pr;
  ASSERT_EQ(sofgen_default_pr_options(pr), "");
  ASSERT_EQ(pr.prpof_id_size(), 1);
  // The PR options carry one prpof id, rid 0x100000 with a hash of 32 bytes of 0x11, and no device
  // block.
  EXPECT_EQ(pr.prpof_id(0).rid(), 0x100000u);
  EXPECT_EQ(pr.prpof_id(0).hash(), std::string(32, '\x11'));
  EXPECT_FALSE(pr.has_device());

  // A missing data folder and an unwritable output are errors, never half images.
  setenv("KESTRO_SOFGEN_DATA_DIR", "/nonexistent-sofgen-data", 1);
  SOFGEN_IMAGE image;
  const std::string error = sofgen_from_device("tk5", ".sof", SOFGEN_FILL_ZERO, image);
  unsetenv("KESTRO_SOFGEN_DATA_DIR");
  EXPECT_EQ(error, "Cannot read /nonexistent-sofgen-data/default_options.txt: No such file or directory");
  // On failure the image is left with no sectors, and the same object builds normally on the next
  // call.
  EXPECT_TRUE(image.sectors.empty());
  ASSERT_EQ(sofgen_from_device("tk5", ".sof", SOFGEN_FILL_ZERO, image), "");
  // /dev/null is not a directory, so the file cannot be created. Only the message prefix is
  // checked, since the reason text that follows comes from the system. rfind(…, 0) == 0 is a
  // prefix test.
  EXPECT_EQ(image.write("/dev/null/a.sof").rfind("Cannot write /dev/null/a.sof: ", 0), 0u);
}

TEST(Sofgen, HpsHandoff) {
  SOFGEN_IMAGE image;
  ASSERT_EQ(sofgen_from_device("TK2-SYN-U1", ".sof", SOFGEN_FILL_ZERO, image), "");
  ASSERT_EQ(sofgen_set_hps(image, {1, 2, 3}), "");
  image.bootloaders.push_back({0x1000, {9, 9}});
  image.extra_records.push_back({70, {5}});
  std::vector<BYTE> bytes;
  ASSERT_EQ(image.to_bytes(bytes), "");
  READ_RESULT r = read_sof_result(bytes);
  ASSERT_TRUE(r.ok) << r.error;
  const std::vector<POF_IVSECTION>& v = r.sectors->get_vsections();
  // The HANDOFF vsection follows OPTIONS, and the OPTIONS payload now records an HPS with a config
  // order.
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1].get_name(), "HANDOFF");
  PB::HANDOFF_HPS handoff;
  ASSERT_TRUE(handoff.ParseFromArray(v[1].get_data(), static_cast<int>(v[1].get_size())));
  EXPECT_EQ(handoff.device().handoff_binary(), std::string("\x01\x02\x03"));
  PB::OPTIONS options;
  ASSERT_TRUE(options.ParseFromArray(v[0].get_data(), static_cast<int>(v[0].get_size())));
  EXPECT_TRUE(options.device().hps().hps_present());
  EXPECT_TRUE(options.device().hps().has_config_order());
  const std::vector<POF_RECORD>& extra = r.sectors->get_extra_records();
  // Two extra records read back in order: ptag 62 first, then the hand-added ptag 70.
  ASSERT_EQ(extra.size(), 2u);
  EXPECT_EQ(extra[0].ptag, 62);
  EXPECT_EQ(extra[1].ptag, 70);
}

TEST(Sofgen, Swizzler) {
  SOFGEN_IMAGE image;
  image.device_name = "TK5-SYN-A1";
  // A hand-built image: one core sector of tile f1 at (0, 0) holding a single 2-byte cram section.
  image.sectors.push_back({"core", "f1", 0, 0, true, {{0, "cram", 1, 16, {0x01, 0x80}, true}}});
  std::vector<BYTE> bytes;
  ASSERT_EQ(image.to_bytes(bytes), "");
  READ_RESULT r = read_sof_result(bytes);
  ASSERT_TRUE(r.ok) << r.error;
  const BYTE* data = r.sectors->get_sector(0)->get_section(0)->get_data();
  // Re-reads through the same pointer each time, so it sees each in-place change.
  auto two = [&] { return std::vector<BYTE>(data, data + 2); };
  r.sectors->get_swizzler()->swizzle();
  // Each byte rotates left one bit: 0x01 → 0x02 and 0x80 → 0x01. unswizzle restores the original,
  // and two swizzles rotate by two: 0x04, 0x02.
  EXPECT_EQ(two(), (std::vector<BYTE>{0x02, 0x01}));
  r.sectors->get_swizzler()->unswizzle();
  EXPECT_EQ(two(), (std::vector<BYTE>{0x01, 0x80}));
  r.sectors->get_swizzler()->swizzle();
  r.sectors->get_swizzler()->swizzle();
  EXPECT_EQ(two(), (std::vector<BYTE>{0x04, 0x02}));
}

TEST(Sofgen, FaultKnobs) {
  SOFGEN_IMAGE image;
  ASSERT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_PATTERN, image), "");
  // The same message is expected for all three header faults below.
  const std::string fixed = "Invalid header extension POF_IO_FACTORY::read_sof";
  std::vector<BYTE> bytes;

  image.faults.omit_header_extension = true;
  ASSERT_EQ(image.to_bytes(bytes), "");
  READ_RESULT r = read_sof_result(bytes);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, fixed);
  // The read fails, yet the 21 sectors already read remain, while the device name stays empty.
  EXPECT_EQ(r.sectors->get_device_name(), "");
  EXPECT_EQ(r.sectors->get_sector_count(), 21u);

  // Faults are reset before each case so knobs never combine unintentionally.
  image.faults = SOFGEN_FAULTS();
  image.faults.header_sector_count_delta = 1;
  ASSERT_EQ(image.to_bytes(bytes), "");
  r = read_sof_result(bytes);
  EXPECT_EQ(r.error, fixed);
  // With a wrong sector count, the device name is read before the failure.
  EXPECT_EQ(r.sectors->get_device_name(), "TK5-SYN-A1");

  image.faults = SOFGEN_FAULTS();
  image.faults.garbage_header_extension = true;
  ASSERT_EQ(image.to_bytes(bytes), "");
  EXPECT_EQ(read_sof_result(bytes).error, fixed);

  image.faults = SOFGEN_FAULTS();
  image.faults.omit_header_extension = true;
  image.faults.drop_device_name_record = true;
  ASSERT_EQ(image.to_bytes(bytes), "");
  POF_TRANSPORT in(bytes);
  std::unique_ptr<POF_METADATA> metadata(io()->new_metadata());
  // With both the extension and the device name record gone, read_metadata fails with its own
  // message.
  EXPECT_FALSE(io()->read_metadata(&in, metadata.get()));
  EXPECT_EQ(io()->get_last_error(), "Missing device name POF_IO_FACTORY::read_metadata");

  image.faults = SOFGEN_FAULTS();
  image.faults.flip_crc = true;
  ASSERT_EQ(image.to_bytes(bytes), "");
  // A flipped CRC is a container error naming CRC-16. Recomputing it makes the same bytes read
  // fine, so flip_crc touched nothing else.
  EXPECT_EQ(read_sof_result(bytes).error.rfind("Invalid container (CRC-16 0x", 0), 0u);
  sofgen_fix_crc(bytes);
  EXPECT_TRUE(read_sof_result(bytes).ok);
}

// Sections left out or sectors without data keep their declared types.
TEST(Sofgen, Edits) {
  SOFGEN_IMAGE image;
  ASSERT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_ZERO, image), "");
  // Removal reports true once, then false once the sector is gone.
  EXPECT_TRUE(image.remove_sector("io", 0, 0));
  EXPECT_FALSE(image.remove_sector("io", 0, 0));
  ASSERT_NE(image.find_section("core", "eram", 0, 0), nullptr);
  EXPECT_EQ(image.find_section("core", "eram", 1, 1), nullptr);  // type lr has no ERAM
  image.find_section("core", "eram", 0, 0)->has_payload = false;
  image.find_sector("core", 1, 0)->has_data = false;
  std::vector<BYTE> bytes;
  ASSERT_EQ(image.to_bytes(bytes), "");
  READ_RESULT r = read_sof_result(bytes);
  ASSERT_TRUE(r.ok) << r.error;
  // The 21 default sector records minus the removed io sector leave 20.
  ASSERT_EQ(r.sectors->get_sector_count(), 20u);
  EXPECT_EQ(r.sectors->get_type_sector(0)->get_section_set(), (std::set<DWORD>{0, 1, 2, 3, 4}));
  // The type keeps all five section ids, while the data lacks id 1, the section left without
  // payload.
  EXPECT_EQ(r.sectors->get_sector(0)->get_section_set(), (std::set<DWORD>{0, 2, 3, 4}));
  EXPECT_EQ(r.sectors->get_type_sector(1)->get_n_blocks(), 5u);
  EXPECT_FALSE(r.sectors->get_sector(1)->has_data());
  // A sector without data keeps its five block types but holds no sections.
  EXPECT_TRUE(r.sectors->get_sector(1)->get_section_set().empty());

  image.swizzler = 2;
  // to_bytes refuses swizzler kind 2; these tests build images only with kind 1.
  EXPECT_EQ(image.to_bytes(bytes), "Invalid image (swizzler kind 2)");
}

// Records the encoder refuses reach the file as hand-made extra records.
TEST(Sofgen, HandMadeRecords) {
  SOFGEN_IMAGE image;
  ASSERT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_ZERO, image), "");
  POF_WIRE::SECTOR_RECORD record;
  record.set_cnt_name("core");
  record.set_tile_type("f1");
  record.set_x(9);
  record.set_has_data(true);
  POF_WIRE::SECTION_TYPE* type = record.add_types();
  type->set_id(0);
  type->set_data_name("cram");
  // The type declares 64 bytes but the section holds 60. That mismatch is what this record
  // carries, so it is serialized by hand and pushed as a raw ptag 58 record. The reader names the
  // record, the ptag and both sizes.
  type->set_size(64);
  POF_WIRE::SECTION* section = record.add_sections();
  section->set_id(0);
  section->set_data(std::string(60, '\0'));
  const std::string wire = record.SerializeAsString();
  image.extra_records.push_back({58, std::vector<BYTE>(wire.begin(), wire.end())});
  std::vector<BYTE> bytes;
  ASSERT_EQ(image.to_bytes(bytes), "");
  EXPECT_EQ(read_sof_result(bytes).error,
            "Invalid record 31 (ptag 58): section 0 has 60 bytes, its type says 64 POF_IO_FACTORY::read_sof");

  // Sections of the wrong shape and unknown kinds are the encoder's refusals.
  image.extra_records.clear();
  // An emptied section has the wrong shape, so to_bytes refuses with a message naming the sector.
  image.sectors[0].sections[0].data.clear();
  EXPECT_EQ(image.to_bytes(bytes).rfind("Invalid image (sector 0: ", 0), 0u);
  image.kind = ".rbf";
  // The kind is checked again at serialization, not only by sofgen_from_device.
  EXPECT_EQ(image.to_bytes(bytes), "Unknown image kind \".rbf\"");
}

TEST(Sofgen, Bounds) {
  const std::vector<BYTE> bytes = image_bytes("TK5-SYN-A1");
  POF_IPARSER_FACTORY* parser_factory = pof_get_parser_factory();
  // Every proper prefix, lengths 0 to size − 1, must fail both read_sof, with a container error,
  // and the report parser. The second pass recomputes the CRC over the cut bytes, so the failure
  // cannot come from the CRC alone.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::vector<BYTE> cut_bytes(bytes.begin(), bytes.begin() + cut);
    for (int fix = 0; fix < 2; ++fix) {
      if (fix == 1) sofgen_fix_crc(cut_bytes);
      READ_RESULT r = read_sof_result(cut_bytes);
      ASSERT_FALSE(r.ok) << cut;
      ASSERT_EQ(r.error.rfind("Invalid container (", 0), 0u) << cut << ": " << r.error;
      std::ostringstream lines;
      std::unique_ptr<POF_REPORT_PARSER> parser(parser_factory->create_report_parser(lines));
      // cut_bytes is moved into the transport, so it is rebuilt before the next pass.
      POF_TRANSPORT in(std::move(cut_bytes));
      ASSERT_FALSE(parser_factory->parse(&in, parser.get())) << cut;
      cut_bytes.assign(bytes.begin(), bytes.begin() + cut);
    }
  }
  // Record 4 is the JTAG user code: its size field is at 12 + creator, device name and comment records.
  std::vector<BYTE> patched = bytes;
  // 12 + 36 + 16 + 28 = 92. The 10-byte record is as long as TK5-SYN-A1. at is record 4's ptag
  // byte, checked to be 19, and its size field follows at at + 2.
  const size_t at = 12 + (6 + 30) + (6 + 10) + (6 + 22);
  ASSERT_EQ(patched[at], 19);
  // All four size bytes set to 0xFF give 4294967295. The CRC is fixed afterwards, so the size
  // overrun is the only error reported.
  for (int i = 0; i < 4; ++i) patched[at + 2 + i] = 0xFF;
  sofgen_fix_crc(patched);
  EXPECT_EQ(read_sof_result(patched).error,
            "Invalid container (record 4 (ptag 19): 4294967295 bytes pass the end) POF_IO_FACTORY::read_sof");
}

}  // namespace
