/*
 * Checks how KESTRO_COMMON_DEV packs a die grid into the 12-byte compatible_id_value and
 * compatible_id_mask arrays of a KESTRO_TUSKAR_DIE_INFO. Each palmo position at column x, row y
 * takes a 10-bit code at bit 32x + 10y. The UIB positions take 9-bit codes from bit 64 on, and the
 * last one is split over the two spare bits after each palmo column. The tests also cover the row
 * remap of some devices and its printed warnings, the range checks on every code field, and the
 * shape and name checks on the info. They also cover copying, resetting and memory tracking of the
 * info, reading errors through error_text and messages through printed.
 */
#include <utility>

#include "kestro_common_dev.h"
#include "kestro_test_support.h"

namespace {

using DieModel = KestroTest;

// Bits are numbered least significant first within each byte, so bit 10 is bit 2 of byte 1.
bool bit(const uint8_t* bytes, uint32_t n) { return ((bytes[n / 8] >> (n % 8)) & 1u) != 0; }

uint32_t bits(const uint8_t* bytes, uint32_t first, uint32_t size) {
  uint32_t v = 0;
  // Bit first + i lands at bit i of the result, so a field that crosses a byte boundary reads back
  // as one number.
  for (uint32_t i = 0; i < size; ++i) v |= static_cast<uint32_t>(bit(bytes, first + i)) << i;
  return v;
}

TEST_F(DieModel, ResetInfoPacksToZeroAndOverwritesOldBytes) {
  KESTRO_TUSKAR_DIE_INFO info;
  // Stale bytes from before must not survive a packing.
  for (uint32_t i = 0; i < 12; ++i) {
    info.compatible_id_value[i] = 0xA5;
    info.compatible_id_mask[i] = 0x5A;
  }
  // All 12 bytes of both arrays read zero afterwards, so packing clears them before it sets any
  // bit rather than OR-ing into what was there.
  KESTRO_COMMON_DEV::assign_die_info("tk5", info, false);
  for (uint32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(info.compatible_id_value[i], 0) << i;
    EXPECT_EQ(info.compatible_id_mask[i], 0) << i;
  }
}

TEST_F(DieModel, TileCodeAndMaskAtFirstSlot) {
  KESTRO_TUSKAR_DIE_INFO info;
  info.palmo_die[0][0].type = 1;
  info.palmo_die[0][0].revision = 2;
  info.palmo_die[0][0].mask = 0x3CF;
  KESTRO_COMMON_DEV::assign_die_info("tk5", info, false);
  // Type 1 in the low four bits and revision 2 shifted to bit 6 give 1 + 128 = 0x81, which fits in
  // byte 0.
  EXPECT_EQ(info.compatible_id_value[0], 0x81);
  EXPECT_EQ(bits(info.compatible_id_value, 0, 10), 0x081u);
  // The 10-bit mask 0x3CF spans two bytes: the low eight bits 0xCF go to byte 0 and the top two
  // bits 0x03 go to byte 1.
  EXPECT_EQ(info.compatible_id_mask[0], 0xCF);
  EXPECT_EQ(info.compatible_id_mask[1], 0x03);
  for (uint32_t i = 2; i < 12; ++i) EXPECT_EQ(info.compatible_id_mask[i], 0) << i;
}

TEST_F(DieModel, EverySlotLandsAtItsBits) {
  KESTRO_TUSKAR_DIE_INFO info;
  // Distinct type per slot: slot (x, y) gets type 1 + 3x + y.
  for (uint32_t x = 0; x < 2; ++x)
    for (uint32_t y = 0; y < 3; ++y) info.palmo_die[x][y].type = 1 + 3 * x + y;
  KESTRO_COMMON_DEV::assign_die_info("tk5", info, false);
  // Slot (1, 2) is read at bit 32 + 20 = 52, so each column holds 30 bits of codes and leaves two
  // bits unused before the next column.
  for (uint32_t x = 0; x < 2; ++x)
    for (uint32_t y = 0; y < 3; ++y) EXPECT_EQ(bits(info.compatible_id_value, 32 * x + 10 * y, 10), 1 + 3 * x + y);
}

TEST_F(DieModel, RemappedDeviceSwapsRowsAndWarnsInStandaloneVerbose) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_TUSKAR_DIE_INFO info;
  for (uint32_t x = 0; x < 2; ++x)
    for (uint32_t y = 0; y < 3; ++y) info.palmo_die[x][y].type = 1 + 3 * x + y;
  // The remap applies to tk2 and not to tk5, so one grid packs differently by device name.
  KESTRO_COMMON_DEV::assign_die_info("tk2", info, true);
  // Slot x0y1 holds the record of x0y2 and the other way round; row 0 stays.
  EXPECT_EQ(bits(info.compatible_id_value, 0, 10), 1u);
  EXPECT_EQ(bits(info.compatible_id_value, 10, 10), 3u);
  EXPECT_EQ(bits(info.compatible_id_value, 20, 10), 2u);
  EXPECT_EQ(bits(info.compatible_id_value, 32, 10), 4u);
  EXPECT_EQ(bits(info.compatible_id_value, 42, 10), 6u);
  EXPECT_EQ(bits(info.compatible_id_value, 52, 10), 5u);
  std::vector<std::string> expected = {"Remap palmo DEV location x0y1 to x0y2", "Remap palmo DEV location x0y2 to x0y1",
                                       "Remap palmo DEV location x1y1 to x1y2",
                                       "Remap palmo DEV location x1y2 to x1y1"};
  // One message is printed per moved slot, in slot order, and rows y0 of both columns print
  // nothing.
  EXPECT_EQ(printed_texts(), expected);
  // Message type 1 is the plain warning level; compare the unit-test case below.
  for (const auto& m : printed) EXPECT_EQ(m.type, 1u);

  // Not verbose, or not stand-alone: the same packing, nothing printed.
  printed.clear();
  // Upper-case TK4 and mixed-case Tk6_4 also remap, and bits 10 to 19 still hold 3, the type of
  // x0y2.
  KESTRO_COMMON_DEV::assign_die_info("TK4", info, false);
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  KESTRO_COMMON_DEV::assign_die_info("Tk6_4", info, true);
  EXPECT_TRUE(printed.empty());
  EXPECT_EQ(bits(info.compatible_id_value, 10, 10), 3u);
}

TEST_F(DieModel, UnitTestModeRaisesWarningType) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_unit_test(true);
  uint32_t dx = 9, dy = 9;
  // With tk2, row 2 maps to row 1 and x is kept, so (1, 2) becomes (1, 1).
  KESTRO_COMMON_DEV::get_palmo_dev_location("tk2", 1, 2, dx, dy, true);
  EXPECT_EQ(dx, 1u);
  EXPECT_EQ(dy, 1u);
  ASSERT_EQ(printed.size(), 1u);
  // In unit-test mode the same remap warning is printed with type 5 instead of 1.
  EXPECT_EQ(printed[0].type, 5u);
  EXPECT_EQ(printed[0].indent, 0u);
  // For tk5 the location passes through unchanged, and the message count stays at one.
  KESTRO_COMMON_DEV::get_palmo_dev_location("tk5", 1, 2, dx, dy, true);
  EXPECT_EQ(dx, 1u);
  EXPECT_EQ(dy, 2u);
  EXPECT_EQ(printed.size(), 1u);
}

TEST_F(DieModel, UibLastPositionIsSplitOverTheGaps) {
  KESTRO_TUSKAR_DIE_INFO info;
  // Type, density, maker and revision are all 1 in this record, with the full 9-bit mask and id
  // 11.
  info.uib_die[1][1] = {1, 1, 1, 1, 0x1FF, 11};
  // The UIB code is type | density << 2 | mfg_id << 4 | revision << 7, so 1 + 4 + 16 + 128 =
  // 0x095.
  EXPECT_EQ(info.uib_die[1][1].get_code(), 0x095u);
  KESTRO_COMMON_DEV::assign_die_info("tk5", info, false);
  // Type 01 at bit 91, density 01 at 62, maker 001 at 93, revision 01 at 30.
  const std::pair<uint32_t, bool> value_bits[] = {{91, true},  {92, false}, {62, true}, {63, false}, {93, true},
                                                  {94, false}, {95, false}, {30, true}, {31, false}};
  for (const auto& expected : value_bits)
    EXPECT_EQ(bit(info.compatible_id_value, expected.first), expected.second) << expected.first;
  // Mask 0x1FF fills exactly the nine bits of the position.
  const uint8_t* m = info.compatible_id_mask;
  // The nine mask bits are spread the same way as the value bits: 91 to 95, then 62 to 63, then 30
  // to 31.
  for (uint32_t n : {30u, 31u, 62u, 63u, 91u, 92u, 93u, 94u, 95u}) EXPECT_TRUE(bit(m, n)) << n;
  // The palmo fields of column 0, bits 0 to 29, get no mask bits from a UIB position.
  EXPECT_EQ(bits(m, 0, 30), 0u);
  EXPECT_EQ(bits(m, 64, 27), 0u);
}

TEST_F(DieModel, UibPositionsInPlace) {
  KESTRO_TUSKAR_DIE_INFO info;
  info.uib_die[0][0] = {2, 0, 0, 0, 0x001, 20};
  info.uib_die[0][1] = {1, 3, 7, 3, 0x100, 13};
  info.uib_die[1][0] = {1, 0, 1, 0, 0x0F0, 10};
  KESTRO_COMMON_DEV::assign_die_info("tk2", info, false);
  EXPECT_EQ(bits(info.compatible_id_value, 64, 9), 2u);
  // Position [0][1] starts at 64 + 9 = 73 and [1][0] at 64 + 18 = 82, so the index is 2x + y and
  // nothing is split before bit 91.
  EXPECT_EQ(bits(info.compatible_id_value, 73, 9), 1u | 3u << 2 | 7u << 4 | 3u << 7);
  EXPECT_EQ(bits(info.compatible_id_value, 82, 9), 1u | 1u << 4);
  EXPECT_EQ(bits(info.compatible_id_mask, 64, 9), 0x001u);
  EXPECT_EQ(bits(info.compatible_id_mask, 73, 9), 0x100u);
  EXPECT_EQ(bits(info.compatible_id_mask, 82, 9), 0x0F0u);
}

TEST_F(DieModel, CodeRangeChecks) {
  struct Case {
    KESTRO_PALMO_DIE_INFO die;
    const char* text;
  };
  const Case palmo_cases[] = {{{16, 0, 0, 0, 0, 0, 0, 0}, "type < 16"},
                              {{1, 0, 4, 0, 0, 0, 0, 0}, "pof_id < 4"},
                              {{1, 0, 0, 16, 0, 0, 0, 0}, "revision < 16"},
                              {{1, 0, 0, 0, 1024, 0, 0, 0}, "mask < 1024"}};
  // The message is the text of the failed range check, and a value one past each field's width
  // fails it.
  for (const Case& c : palmo_cases) EXPECT_EQ(error_text([&] { c.die.get_code(); }), c.text);
  // An empty position with the full mask packs.
  KESTRO_PALMO_DIE_INFO empty;
  empty.mask = 0x3FF;
  // Only the fields make up the code, so a zero record with mask 0x3FF still passes every range
  // check.
  EXPECT_EQ(empty.get_code(), 0u);

  struct UibCase {
    KESTRO_UIB_DIE_INFO die;
    const char* text;
  };
  const UibCase uib_cases[] = {{{4, 0, 0, 0, 0, 0}, "type < 4"},
                               {{0, 4, 0, 0, 0, 0}, "density < 4"},
                               {{0, 0, 8, 0, 0, 0}, "mfg_id < 8"},
                               {{0, 0, 0, 4, 0, 0}, "revision < 4"},
                               {{0, 0, 0, 0, 512, 0}, "mask < 512"}};
  for (const UibCase& c : uib_cases) EXPECT_EQ(error_text([&] { c.die.get_code(); }), c.text);

  KESTRO_TUSKAR_DIE_INFO info;
  info.palmo_die[1][2].pof_id = 4;
  // assign_die_info runs the same per-record check, so one bad slot stops the whole packing.
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::assign_die_info("tk5", info, false); }), "pof_id < 4");
}

TEST_F(DieModel, ShapeAndNameChecks) {
  // A zero dimension fails the constructor's combined check before any name test.
  EXPECT_EQ(error_text([] { KESTRO_DIE_INFO bad(2, 3, 2, 0, 12, "TUSKAR"); }),
            "MAX_PALMO_X > 0 && MAX_PALMO_Y > 0 && MAX_UIB_X > 0 && MAX_UIB_Y > 0 && MAX_BYTE > 0 && !NAME.empty()");
  EXPECT_EQ(error_text([] { KESTRO_DIE_INFO bad(2, 3, 2, 2, 12, ""); }),
            "MAX_PALMO_X > 0 && MAX_PALMO_Y > 0 && MAX_UIB_X > 0 && MAX_UIB_Y > 0 && MAX_BYTE > 0 && !NAME.empty()");

  KESTRO_DIE_INFO other_name(2, 3, 2, 2, 12, "OTHER");
  // Dispatch is by NAME, and only "TUSKAR" has a packing.
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::assign_die_info("tk5", other_name, false); }),
            "Unsupported KESTRO_DIE_INFO for \"OTHER\"");
  KESTRO_TUSKAR_DIE_INFO tuskar;
  // An empty device name is refused before the grid is read.
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::assign_die_info("", tuskar, false); }), "device_pcf.size()");

  struct Case {
    uint32_t px, py, ux, uy, bytes;
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {3, 3, 2, 2, 12, "TUSKAR", "MAX_PALMO_X: 3 vs 2"}, {2, 2, 2, 2, 12, "TUSKAR", "MAX_PALMO_Y: 2 vs 3"},
      {2, 3, 1, 2, 12, "TUSKAR", "MAX_UIB_X: 1 vs 2"},   {2, 3, 2, 4, 12, "TUSKAR", "MAX_UIB_Y: 4 vs 2"},
      {2, 3, 2, 2, 16, "TUSKAR", "MAX_BYTE: 16 vs 12"},  {2, 3, 2, 2, 12, "TUSKAR2", "NAME: TUSKAR2 vs TUSKAR"}};
  for (const Case& c : cases) {
    KESTRO_DIE_INFO info(c.px, c.py, c.ux, c.uy, c.bytes, c.name);
    // assign_tuskar_die_info compares each dimension with TUSKAR's 2, 3, 2, 2 and 12, and reports
    // the first mismatch as given vs expected.
    EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::assign_tuskar_die_info("tk5", info, false); }), c.text);
  }
}

TEST_F(DieModel, LocationArgumentChecks) {
  uint32_t dx = 0, dy = 0;
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::get_palmo_dev_location("", 0, 0, dx, dy, false); }),
            "!device_pcf.empty()");
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::get_palmo_dev_location("tk2", 256, 0, dx, dy, false); }),
            "x < 256 && y < 256");
  KESTRO_COMMON_DEV::get_palmo_dev_location("tk2", 7, 200, dx, dy, false);
  EXPECT_EQ(dx, 7u);
  EXPECT_EQ(dy, 200u);
}

TEST_F(DieModel, CopyFromTakesRecordsAndBytesAndTracksEverything) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  // Exception mode: the caller survives the shape error with its blocks.
  KESTRO_SETTING_MGR::set_assertion(false);
  {
    KESTRO_TUSKAR_DIE_INFO source;
    // Two tables, their columns and the two byte arrays.
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 1u + 2u + 1u + 2u + 2u);
    source.palmo_die[1][2] = {3, 4, 1, 2, 0x3FF, 1, 1, 4372};
    source.uib_die[1][0] = {1, 2, 3, 1, 0x1FF, 11};
    KESTRO_COMMON_DEV::assign_die_info("tk5", source, false);
    KESTRO_TUSKAR_DIE_INFO target;
    // copy_from takes every record field, including variant and voren_type, and both packed arrays
    // without repacking.
    target.copy_from(source);
    EXPECT_EQ(target.palmo_die[1][2].variant, 4372u);
    EXPECT_EQ(target.palmo_die[1][2].voren_type, 4u);
    EXPECT_EQ(target.uib_die[1][0].id, 11u);
    for (uint32_t i = 0; i < 12; ++i) {
      EXPECT_EQ(target.compatible_id_value[i], source.compatible_id_value[i]);
      EXPECT_EQ(target.compatible_id_mask[i], source.compatible_id_mask[i]);
    }
    KESTRO_DIE_INFO other(2, 3, 2, 2, 12, "OTHER");
    // The name is compared before anything is copied.
    EXPECT_EQ(error_text([&] { target.copy_from(other); }), "NAME: TUSKAR vs OTHER");
    // reset zeroes the records and the packed bytes but keeps the tracked blocks, so the count
    // stays at eight until scope ends.
    target.reset();
    EXPECT_EQ(target.palmo_die[1][2].variant, 0u);
    EXPECT_EQ(target.compatible_id_mask[7], 0);
  }
  // Zero here shows that every tracked block was released, including those of target after its
  // failed copy_from.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

}  // namespace

namespace {

// In assertion mode an internal error frees every tracked block at once; the
// die infos' own releases afterwards must be no-ops, not second frees.
TEST_F(DieModel, DestructorAfterBulkReleaseIsSafe) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  KESTRO_TUSKAR_DIE_INFO info;
  info.palmo_die[0][0].pof_id = 4;
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::assign_die_info("tk5", info, false); }), "pof_id < 4");
  // The count is already zero while info is still in scope, so its destructor later runs against
  // blocks that the failed check has already released.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

}  // namespace
