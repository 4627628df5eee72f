// Main-descriptor comments: field names from the family's option-bit list,
// decoded values, slot-table places and the bound checks on both.
#include "dump_test_support.h"
#include "kestro_test_fixtures.h"
#include "standin_device_set.h"

namespace {
using dump_test::BLOCK_BYTES;
using dump_test::comment_of;
using dump_test::dump_block;

using DumpDescriptor = KestroTest;

// Byte offsets of the shipped layout.
constexpr uint32_t SECTION_TYPE = 0x0C, TOOL_VERSION = 0x34, TOOL_BUILD = 0x38, COMPAT_ID0 = 0x48, COMPAT_ID1 = 0x50,
                   OPN = 0x70, PAUSE_OFFSET = 0xA6, PROVIDED_OFFSET = 0xA8, USED_OFFSET = 0xAC;

std::vector<std::string> dump_main(BLOCK_BYTES& b, const std::string& family = "tuskar") {
  unsigned long counter = 4;
  auto lines = dump_block(b.block(KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK), counter, family);
  EXPECT_EQ(counter, 5u);
  return lines;
}

TEST_F(DumpDescriptor, NamesAndDecodedValues) {
  BLOCK_BYTES b;
  b.put(0, 0x97566593);
  b.bytes[SECTION_TYPE] = 'I';
  b.bytes[SECTION_TYPE + 1] = 'O';
  // Bytes 07 0A 05 13: the version word with bytes 00 00 5A 13.
  b.put(TOOL_VERSION, 0x13050A07);
  b.put(TOOL_BUILD, 0x80000001);
  b.put(COMPAT_ID0, 0x081 | (0x035 << 10));
  b.put(COMPAT_ID1 + 4, 0x3FF);
  auto lines = dump_main(b);
  ASSERT_EQ(lines.size(), 1024u);
  EXPECT_EQ(lines[0], "97566593 // MAGIC_NUMBER { Block #4 (Main Descriptor) - Routing: CPU }");
  EXPECT_EQ(lines[SECTION_TYPE / 4], "00004F49 // SECTION_TYPE (IO)");
  EXPECT_EQ(comment_of(lines[TOOL_VERSION / 4]), "TOOL_VERSION (19.5.10)");
  EXPECT_EQ(comment_of(lines[TOOL_BUILD / 4]), "TOOL_BUILD_NUMBER (Build 2147483649)");
  EXPECT_EQ(comment_of(lines[COMPAT_ID0 / 4]),
            "COMPATIBLE_ID0_VALUE ([PALMO x0y0 type: Q4370C/PALMO1_REVC, pof id: 0, rev id: 2], "
            "[PALMO x0y1 type: Q4386A/PALMO3_REVA, pof id: 3, rev id: 0], "
            "[PALMO x0y2 type: NULL, pof id: 0, rev id: 0])");
  EXPECT_EQ(comment_of(lines[COMPAT_ID1 / 4 + 1]),
            "COMPATIBLE_ID1_MASK ([PALMO x1y0 mask: 0x3FF (4bits-type: F, 2bits-pof-id: 3, 4bits-rev-id: F)], "
            "[PALMO x1y1 mask: 0x000 (4bits-type: 0, 2bits-pof-id: 0, 4bits-rev-id: 0)], "
            "[PALMO x1y2 mask: 0x000 (4bits-type: 0, 2bits-pof-id: 0, 4bits-rev-id: 0)])");
  // A zero part-number enum is Unknown without a look-up; the revision bits
  // and the high hash word lose their names.
  EXPECT_EQ(comment_of(lines[OPN / 4]), "OPN_ENUM (Enum: 0, Part: Unknown)");
  EXPECT_EQ(comment_of(lines[OPN / 4 + 1]), "SKIP_CONF_DONE_CHECK");
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("OPN_ENUM0"), std::string::npos);
    EXPECT_EQ(line.find("OPN_ENUM_REVISION"), std::string::npos);
  }
  // Offsets stay plain names; the slot tables take their default places.
  EXPECT_EQ(comment_of(lines[PAUSE_OFFSET / 4]), "POWER_TABLE_OFFSET + PAUSE_POINT_TABLE_OFFSET");
  EXPECT_EQ(comment_of(lines[816 / 4]), "PAUSE_POINT_TABLE");
  EXPECT_EQ(comment_of(lines[1024 / 4]), "PROVIDED_SLOT_TABLE");
  EXPECT_EQ(comment_of(lines[2048 / 4]), "USED_SLOT_TABLE");
}

TEST_F(DumpDescriptor, PartNumberForms) {
  struct CASE {
    uint32_t v, w;
    const char* comment;
  };
  const CASE cases[] = {
      {1, 0, "OPN_ENUM (Enum: 1, Part: TK0-SYN-X1)"},
      {0x3FFFFFFF, 0, "OPN_ENUM (Enum: 1073741823, Part: Unknown)"},
      // Hash 0x5E0000000001: bits 0-29 in the word, bits 30-47 in the next.
      {0x40000001, 0x5E000000, "OPN_HASH (Hash: 0x5E0000000001, Part: TK0-SYN-X1)"},
      {0x40000999, 0x5E000000, "OPN_HASH (Hash: 0x5E0000000999, Part: Unknown)"},
      {0x80000000, 0, "Do not know how to interpret OPN ID"},
      {0xC0000000, 0, "Do not know how to interpret OPN ID"},
  };
  for (const CASE& c : cases) {
    BLOCK_BYTES b;
    b.put(OPN, c.v);
    b.put(OPN + 4, c.w);
    auto lines = dump_main(b);
    EXPECT_EQ(comment_of(lines[OPN / 4]), c.comment);
  }
}

TEST_F(DumpDescriptor, SlotTablePlaces) {
  struct CASE {
    uint32_t pause, provided, used;
    std::vector<std::pair<uint32_t, std::string>> expected;  // byte, comment
  };
  const std::vector<CASE> cases = {
      {0, 0, 0, {{1024, "PROVIDED_SLOT_TABLE"}, {2048, "USED_SLOT_TABLE"}}},
      {0, 1024, 0, {{1024, "PROVIDED_SLOT_TABLE"}, {2048, "USED_SLOT_TABLE"}}},
      {0, 0, 2048, {{1024, "PROVIDED_SLOT_TABLE"}, {2048, "USED_SLOT_TABLE"}}},
      {0, 0, 3000, {{1024, ""}, {2048, ""}, {3000, "USED_SLOT_TABLE"}}},
      // The absent pause-point table gives way to a slot table.
      {0, 816, 3000, {{816, "PROVIDED_SLOT_TABLE"}, {3000, "USED_SLOT_TABLE"}}},
      {0, 1200, 816, {{816, "USED_SLOT_TABLE"}, {1200, "PROVIDED_SLOT_TABLE"}}},
  };
  for (const CASE& c : cases) {
    BLOCK_BYTES b;
    put_word(b.data() + PAUSE_OFFSET, static_cast<uint16_t>(c.pause));
    put_word(b.data() + PROVIDED_OFFSET, static_cast<uint16_t>(c.provided));
    put_word(b.data() + USED_OFFSET, static_cast<uint16_t>(c.used));
    auto lines = dump_main(b);
    for (const auto& e : c.expected) EXPECT_EQ(comment_of(lines[e.first / 4]), e.second) << c.provided << " " << c.used;
  }
}

TEST_F(DumpDescriptor, ValueAndPlaceErrors) {
  struct CASE {
    uint32_t offset, value;
    bool word;
    const char* error;
  };
  const CASE cases[] = {
      // Bytes 07 1A 05 13: bit 12 set.
      {TOOL_VERSION, 0x13051A07, false, "(version & 0x00F00000) == 0 && (version & 0x0000F000) == 0"},
      {TOOL_VERSION, 0x13F50007, false, "(version & 0x00F00000) == 0 && (version & 0x0000F000) == 0"},
      {PROVIDED_OFFSET, 5000, true, "PROVIDED_SLOT_TABLE offset 5000 is outside the 4096-byte block"},
      {USED_OFFSET, 0xFFFF, true, "USED_SLOT_TABLE offset 65535 is outside the 4096-byte block"},
      // A slot table on a named field.
      {USED_OFFSET, 0x34, true,
       "comments[used_table << 3].empty() || (pause_point_table == 0 && used_table == 816 && "
       "comments[used_table << 3] == \"PAUSE_POINT_TABLE\")"},
  };
  for (const CASE& c : cases) {
    BLOCK_BYTES b;
    if (c.word) {
      put_word(b.data() + c.offset, static_cast<uint16_t>(c.value));
    } else {
      b.put(c.offset, c.value);
    }
    expect_internal_error([&] { dump_main(b); }, c.error);
  }
  // With the pause-point table present its place is not free.
  BLOCK_BYTES b;
  put_word(b.data() + PAUSE_OFFSET, 816);
  put_word(b.data() + PROVIDED_OFFSET, 816);
  expect_internal_error([&] { dump_main(b); },
                        "comments[provided_table << 3].empty() || (pause_point_table == 0 && provided_table == 816 && "
                        "comments[provided_table << 3] == \"PAUSE_POINT_TABLE\")");
}

TEST_F(DumpDescriptor, FamilyErrors) {
  BLOCK_BYTES b;
  expect_internal_error([&] { dump_main(b, ""); }, "family.size() > 0");
  expect_internal_error([&] { dump_main(b, "otherfamily"); }, "Unsupported family otherfamily");
  // The family name is normalised before the parameter data is asked.
  auto lines = dump_main(b, "WIRALUNDE_family");
  EXPECT_EQ(comment_of(lines[SECTION_TYPE / 4]), "SECTION_TYPE ()");
}

TEST_F(DumpDescriptor, LayoutsFromTheParameterData) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  KESTRO_SETTING_MGR::set_assertion(false);
  {
    // Value fields at the end of the block are read only inside it.
    STANDIN_DEVICE_SET_OVERRIDE edges(device_set_fixture("dump_descriptor_edges.xml"));
    BLOCK_BYTES b;
    expect_internal_error([&] { dump_main(b, "tuskar"); },
                          "Field TOOL_VERSION of 4 bytes at byte 4094 runs past the 4096-byte block");
    // The enum form reads one word, the hash form two.
    b.put(4092, 5);
    auto lines = dump_main(b, "wiralunde");
    EXPECT_EQ(comment_of(lines[1023]), "OPN_ENUM (Enum: 5, Part: Unknown)");
    b.put(4092, 0x40000001);
    expect_internal_error([&] { dump_main(b, "wiralunde"); },
                          "Field OPN_ENUM of 8 bytes at byte 4092 runs past the 4096-byte block");
  }
  {
    STANDIN_DEVICE_SET_OVERRIDE taken(device_set_fixture("dump_slot_place_taken.xml"));
    BLOCK_BYTES b;
    expect_internal_error([&] { dump_main(b, "tuskar"); }, "comments[1024 << 3].empty()");
  }
  // Every comment array went back, also from the refused dumps.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

}  // namespace
