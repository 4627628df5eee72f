// Meta descriptions of the design-image stand-in: strict and lenient parsing
// with their refusal texts, and the sectors object built from a meta.
#include <gtest/gtest.h>

#include <memory>

#include "pof_wire.pb.h"
#include "zav_pof.h"

namespace {

// The shared factory. Its last error is read right after the call it belongs to, since a later
// call may replace it.
POF_IIO_FACTORY* io() { return pof_get_io_factory(); }

// Appends one section type to a record; size is in bytes, and the build checks compare section
// buffers and payloads against it.
void add_type(POF_WIRE::SECTOR_RECORD* r, DWORD id, const char* data_name, DWORD row, DWORD col, DWORD size) {
  POF_WIRE::SECTION_TYPE* t = r->add_types();
  t->set_id(id);
  t->set_data_name(data_name);
  t->set_row(row);
  t->set_col(col);
  t->set_size(size);
}

// Two records: core x0 y0 (cram 8 bytes, eram 4 bytes) carrying a cram
// payload, and hssi x1 y1 (cff, klmm, klmm2) on no tile die.
POF_WIRE::META small_meta() {
  // format 1 and swizzler 1 pass the strict checks, while the refusal cases show that format 0 or
  // 2 and swizzler 2 do not.
  POF_WIRE::META m;
  m.set_format(1);
  m.add_devices("tk4");
  m.add_devices("tk6_4");
  m.set_comment("Untitled");
  m.set_swizzler(1);
  POF_WIRE::SECTOR_RECORD* core = m.add_sectors();
  core->set_cnt_name("core");
  core->set_tile_type("f1");
  add_type(core, 0, "cram", 2, 32, 8);
  add_type(core, 1, "eram", 1, 32, 4);
  // The core record carries a section, and strict parsing refuses sections on a record without
  // has_data.
  core->set_has_data(true);
  POF_WIRE::SECTION* payload = core->add_sections();
  payload->set_id(0);
  // Eight bytes, matching size 8 of type 0, cram; any other length is refused by strict parsing.
  payload->set_data(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  POF_WIRE::SECTOR_RECORD* hssi = m.add_sectors();
  hssi->set_cnt_name("hssi");
  hssi->set_tile_type("N/A");
  hssi->set_x(1);
  hssi->set_y(1);
  // Types 5, 6 and 7 with no payload, so every section built from them is zero-filled.
  add_type(hssi, 5, "cff", 1, 96, 12);
  add_type(hssi, 6, "klmm", 8, 32, 32);
  add_type(hssi, 7, "klmm2", 8, 32, 32);
  return m;
}

// The wire bytes that parse_meta takes, as a byte vector.
std::vector<BYTE> bytes_of(const google::protobuf::MessageLite& m) {
  const std::string s = m.SerializeAsString();
  return std::vector<BYTE>(s.begin(), s.end());
}

std::unique_ptr<POF_META> parse(const std::vector<BYTE>& bytes, bool strict) {
  // Owns the pointer that parse_meta returns; null means refusal, with the reason in the factory's
  // last error.
  return std::unique_ptr<POF_META>(io()->parse_meta(bytes, strict));
}

TEST(ZavPofMeta, BuildsOneSectorPerRecordWithEveryDeclaredSection) {
  std::unique_ptr<POF_META> meta = parse(bytes_of(small_meta()), true);
  ASSERT_NE(meta, nullptr) << io()->get_last_error();
  // A success leaves the last error empty.
  EXPECT_EQ(io()->get_last_error(), "");
  EXPECT_EQ(meta->get_comment(), "Untitled");
  EXPECT_EQ(meta->get_sector_count(), 2u);
  EXPECT_EQ(meta->get_devices(), (std::vector<std::string>{"tk4", "tk6_4"}));

  // A new meta builds as after prepare(false): the payload is not copied.
  std::unique_ptr<POF_SECTORS> s(io()->build_sectors(meta.get()));
  ASSERT_NE(s, nullptr) << io()->get_last_error();
  ASSERT_EQ(s->get_type_sector_count(), 2u);
  ASSERT_EQ(s->get_sector_count(), 2u);
  EXPECT_EQ(s->get_comment(), "Untitled");
  // The meta's device list does not name the sectors' device, and the device name and creator
  // start empty.
  EXPECT_EQ(s->get_device_name(), "");
  EXPECT_EQ(s->get_creator(), "");
  EXPECT_EQ(s->get_container_kind(), 0u);
  ASSERT_NE(s->get_swizzler(), nullptr);
  EXPECT_TRUE(s->get_vsections().empty());
  EXPECT_TRUE(s->get_extra_records().empty());
  // Type sectors follow record order, so index 1 is the hssi record.
  const POF_TYPE_SECTOR* hssi = s->get_type_sector(1);
  EXPECT_EQ(hssi->get_cnt_name(), "hssi");
  EXPECT_EQ(hssi->get_tile_type(), "N/A");
  EXPECT_EQ(hssi->get_x(), 1u);
  EXPECT_EQ(hssi->get_y(), 1u);
  EXPECT_EQ(hssi->get_section_set(), (std::set<DWORD>{5, 6, 7}));
  for (DWORD i = 0; i < 2; ++i) {
    const POF_SECTOR* sector = s->get_sector(i);
    EXPECT_TRUE(sector->has_data());
    // Each sector holds every section its type declares, each made of as many zero bytes as the
    // type's size; this includes cram, because the payload was not copied.
    EXPECT_EQ(sector->get_section_set(), s->get_type_sector(i)->get_section_set());
    for (DWORD id : sector->get_section_set()) {
      const POF_SECTION* section = sector->get_section(id);
      EXPECT_EQ(std::vector<BYTE>(section->get_data(), section->get_data() + section->get_size()),
                std::vector<BYTE>(s->get_type_sector(i)->get_section_type(id)->get_size(), 0))
          << "sector " << i << " section " << id;
    }
  }

  // prepare(true) copies the payload the record carries; the rest stays zero.
  meta->prepare(true);
  std::unique_ptr<POF_SECTORS> kept(io()->build_sectors(meta.get()));
  ASSERT_NE(kept, nullptr) << io()->get_last_error();
  const POF_SECTION* cram = kept->get_sector(0)->get_section(0);
  EXPECT_EQ(std::vector<BYTE>(cram->get_data(), cram->get_data() + 8), (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Section 1, eram, has no payload and stays zero.
  EXPECT_EQ(kept->get_sector(0)->get_section(1)->get_data()[0], 0);
  // Building changes nothing of the meta: a second build sees the same.
  meta->prepare(false);
  std::unique_ptr<POF_SECTORS> again(io()->build_sectors(meta.get()));
  ASSERT_NE(again, nullptr);
  // The first cram byte is 0 again rather than 1, because prepare(false) drops the payload once
  // more.
  EXPECT_EQ(again->get_sector(0)->get_section(0)->get_data()[0], 0);
}

TEST(ZavPofMeta, BuiltSectorsWriteAndReadBack) {
  std::unique_ptr<POF_META> meta = parse(bytes_of(small_meta()), true);
  ASSERT_NE(meta, nullptr);
  std::unique_ptr<POF_SECTORS> s(io()->build_sectors(meta.get()));
  ASSERT_NE(s, nullptr);
  std::vector<BYTE> out;
  // The writer appends to out, which the reader below then parses.
  POF_TRANSPORT_WRITER writer(&out);
  // The device name is the caller's to set.
  EXPECT_FALSE(io()->write_sof(&writer, s.get(), 0, 0, 3));
  EXPECT_EQ(io()->get_last_error(), "Invalid sectors (empty device name) POF_IO_FACTORY::write_sof");
  s->set_device_name("tk6_4");
  ASSERT_TRUE(io()->write_sof(&writer, s.get(), 0, 0, 3)) << io()->get_last_error();
  POF_TRANSPORT in(out);
  // The bytes are read into fresh, empty sectors from new_sectors.
  std::unique_ptr<POF_SECTORS> back(io()->new_sectors());
  ASSERT_TRUE(io()->read_sof(&in, back.get())) << io()->get_last_error();
  EXPECT_EQ(back->get_container_kind(), 3u);
  EXPECT_EQ(back->get_sector_count(), 2u);
  EXPECT_EQ(back->get_comment(), "Untitled");
  EXPECT_EQ(back->get_sector(1)->get_section_set(), (std::set<DWORD>{5, 6, 7}));
}

// One edit of a valid meta, the detail that strict parsing must report for it, and whether lenient
// parsing still accepts it.
struct REFUSAL {
  const char* what;
  void (*edit)(POF_WIRE::META&);
  const char* detail;
  bool lenient_accepts;  // true when only the strict rules refuse it
};

TEST(ZavPofMeta, StrictRulesRefuseWithTheirDetail) {
  // Among these cases, only the two format cases are refused by lenient parsing too; every other
  // rule applies to strict parsing alone.
  const REFUSAL cases[] = {
      {"format 2", [](POF_WIRE::META& m) { m.set_format(2); }, "format 2", false},
      {"no format", [](POF_WIRE::META& m) { m.clear_format(); }, "format 0", false},
      {"no sector records", [](POF_WIRE::META& m) { m.clear_sectors(); }, "0 sector records", true},
      {"duplicate position",
       [](POF_WIRE::META& m) {
         // Renaming record 2 to core at x0 y0 repeats record 1's position; the texts number
         // records from 1.
         m.mutable_sectors(1)->set_cnt_name("core");
         m.mutable_sectors(1)->set_x(0);
         m.mutable_sectors(1)->set_y(0);
       },
       "sector record 2: duplicate sector core x0 y0", true},
      {"CNT name with a slash", [](POF_WIRE::META& m) { m.mutable_sectors(0)->set_cnt_name("../core"); },
       "sector record 1: CNT name is not 1 to 64 characters of a-z, 0-9, _", true},
      {"x past 65535", [](POF_WIRE::META& m) { m.mutable_sectors(1)->set_x(65536); },
       "sector record 2: position x65536 y1 is out of range", true},
      {"no section types", [](POF_WIRE::META& m) { m.mutable_sectors(1)->clear_types(); },
       "sector record 2: 0 section types", true},
      {"section type of size 0", [](POF_WIRE::META& m) { m.mutable_sectors(1)->mutable_types(0)->set_size(0); },
       "sector record 2: section type 5 has size 0", true},
      {"duplicate section type id", [](POF_WIRE::META& m) { m.mutable_sectors(1)->mutable_types(1)->set_id(5); },
       "sector record 2: duplicate section type 5", true},
      {"payload of another size",
       [](POF_WIRE::META& m) { m.mutable_sectors(0)->mutable_sections(0)->set_data(std::string(7, 'x')); },
       "sector record 1: section 0 has 7 bytes, its type says 8", true},
      {"payload without data", [](POF_WIRE::META& m) { m.mutable_sectors(0)->set_has_data(false); },
       "sector record 1: sections without data", true},
      {"swizzler 2", [](POF_WIRE::META& m) { m.set_swizzler(2); }, "swizzler 2", true},
      {"comment over 64 KiB", [](POF_WIRE::META& m) { m.set_comment(std::string(65537, 'c')); },
       "comment of 65537 bytes", true},
      {"device in upper case", [](POF_WIRE::META& m) { m.set_devices(1, "TK6_4"); },
       "device 2 is not 1 to 64 characters of a-z, 0-9, _", true},
      {"device as a path", [](POF_WIRE::META& m) { m.set_devices(0, "../tk4"); },
       "device 1 is not 1 to 64 characters of a-z, 0-9, _", true},
      {"empty device", [](POF_WIRE::META& m) { m.set_devices(0, ""); },
       "device 1 is not 1 to 64 characters of a-z, 0-9, _", true},
  };
  for (const REFUSAL& c : cases) {
    // Each case starts from a fresh valid meta, so that only its own edit is tested.
    POF_WIRE::META m = small_meta();
    c.edit(m);
    const std::vector<BYTE> bytes = bytes_of(m);
    EXPECT_EQ(parse(bytes, true), nullptr) << c.what;
    // The detail is wrapped in a fixed prefix and followed by the method name.
    EXPECT_EQ(io()->get_last_error(),
              std::string("Invalid meta description (") + c.detail + ") POF_IO_FACTORY::parse_meta")
        << c.what;
    // The same bytes are parsed again leniently; on a mismatch the message shows the last error.
    std::unique_ptr<POF_META> lenient = parse(bytes, false);
    EXPECT_EQ(lenient != nullptr, c.lenient_accepts) << c.what << ": " << io()->get_last_error();
  }
}

TEST(ZavPofMeta, RefusesBytesThatAreNoMeta) {
  // A truncated varint and a 64 MiB + 1 byte input.
  EXPECT_EQ(parse({0x08}, false), nullptr);
  EXPECT_EQ(io()->get_last_error(), "Invalid meta description (does not parse) POF_IO_FACTORY::parse_meta");
  // Empty bytes parse as an empty message, so the first strict check to fail is the format, which
  // is 0.
  EXPECT_EQ(parse({}, true), nullptr);
  EXPECT_EQ(io()->get_last_error(), "Invalid meta description (format 0) POF_IO_FACTORY::parse_meta");
  // 67108865 is 64 MiB plus one; the size is checked before parsing and has its own text.
  EXPECT_EQ(parse(std::vector<BYTE>((64u << 20) + 1, 0), true), nullptr);
  EXPECT_EQ(io()->get_last_error(), "File too large (67108865 bytes) POF_IO_FACTORY::parse_meta");
}

TEST(ZavPofMeta, BuildRefusals) {
  EXPECT_EQ(io()->build_sectors(nullptr), nullptr);
  EXPECT_EQ(io()->get_last_error(), "Invalid meta description (no meta) POF_IO_FACTORY::build_sectors");

  // A lenient meta whose payload disagrees with its type builds zero-filled,
  // and is refused once its payloads are to be kept.
  POF_WIRE::META m = small_meta();
  // Three bytes against cram's 8, a mismatch that lenient parsing lets through.
  m.mutable_sectors(0)->mutable_sections(0)->set_data("abc");
  std::unique_ptr<POF_META> lenient = parse(bytes_of(m), false);
  ASSERT_NE(lenient, nullptr);
  // Without prepare(true) the payload is not used, so its length does not matter here.
  std::unique_ptr<POF_SECTORS> zero(io()->build_sectors(lenient.get()));
  EXPECT_NE(zero, nullptr) << io()->get_last_error();
  // After prepare(true) the build compares each payload with its type. This error names the sector
  // by CNT name and position rather than by record number.
  lenient->prepare(true);
  EXPECT_EQ(io()->build_sectors(lenient.get()), nullptr);
  EXPECT_EQ(io()->get_last_error(),
            "Invalid meta description (section 0 of core x0 y0 has 3 bytes, its type says 8) "
            "POF_IO_FACTORY::build_sectors");

  // Five sections of 256 MiB declared in a few bytes: refused before any
  // allocation.
  POF_WIRE::META big = small_meta();
  // Types 8 to 12 on the hssi record are each 256 MiB, so the five make 1.25 GiB, past the 1 GiB
  // bound, while the meta bytes stay small.
  for (int i = 0; i < 5; ++i) add_type(big.mutable_sectors(1), 8 + i, "big", 1, 8, 256u << 20);
  // Strict parsing accepts these sizes; only the build adds them up and refuses.
  std::unique_ptr<POF_META> huge = parse(bytes_of(big), true);
  ASSERT_NE(huge, nullptr) << io()->get_last_error();
  EXPECT_EQ(io()->build_sectors(huge.get()), nullptr);
  EXPECT_EQ(io()->get_last_error(), "Invalid meta description (sections pass 1 GiB) POF_IO_FACTORY::build_sectors");
}

}  // namespace
