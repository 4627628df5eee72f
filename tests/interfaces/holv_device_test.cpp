// The parameter server over the shipped device set: device and family
// information, type names, and the write-back layout record.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestro_test_fixtures.h"
#include "standin_device_set.h"
#include "zav_holv.h"

namespace {

// A null parameter gives an empty vector, so a failed search shows up as a mismatch instead of a
// crash.
std::vector<DWORD> values_of(const HOLV_PARAMETER* p) {
  std::vector<DWORD> out;
  for (DWORD i = 0; p != nullptr && i < p->get_length(); ++i) out.push_back(p->get_const_value(i));
  return out;
}
std::vector<DWORD> offsets_of(const HOLV_PARAMETER* p) {
  std::vector<DWORD> out;
  for (DWORD i = 0; p != nullptr && i < p->get_length(); ++i) out.push_back(p->get_const_offset(i));
  return out;
}

}  // namespace

TEST(HolvDevice, Tk5TileAndSectorGrids) {
  // The third flag asks for device information and the fourth for family information, as the later
  // tests show. The caller owns the result.
  std::unique_ptr<HOLV_INFO> info(HOLV_DATA_SERVER::taviron_get_holv_info("tk5", false, true, true));
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->get_device_info(), nullptr);
  ASSERT_NE(info->get_family_info(), nullptr);
  const auto* params = info->get_device_info()->get_parameter_list();
  const auto* args = info->get_device_info()->get_argument_list();

  // Data index 54: the tile grid.
  const HOLV_PARAMETER* tiles = HOLV_MANAGER::search_parameter_from_list(55, params, HOLV_DATA_INDEX_TILE_GRID);
  // Value i sits at offset i.
  EXPECT_EQ(values_of(tiles), (std::vector<DWORD>{2, 3}));
  EXPECT_EQ(offsets_of(tiles), (std::vector<DWORD>{0, 1}));
  const HOLV_PARAMETER* codes = HOLV_MANAGER::search_parameter_from_list(56, params, HOLV_DATA_INDEX_TILE_GRID);
  // Six codes, one per cell of the 2 by 3 tile grid.
  EXPECT_EQ(values_of(codes), (std::vector<DWORD>{0, 0, 3, 3, 1, 1}));
  EXPECT_EQ(offsets_of(codes), (std::vector<DWORD>{0, 1, 2, 3, 4, 5}));

  // Data index 0 (the default): the sector grid; f1 = 2, ir = 5, pr = 12, lr = 9.
  EXPECT_EQ(values_of(HOLV_MANAGER::search_parameter_from_list(55, params)), (std::vector<DWORD>{4, 2}));
  EXPECT_EQ(values_of(HOLV_MANAGER::search_parameter_from_list(56, params)),
            (std::vector<DWORD>{2, 5, 5, 2, 12, 9, 12, 2}));
  const HOLV_ARG* cnoc = HOLV_MANAGER::search_argument_from_list(HOLV_ARG_CNOC_PLACES, args);
  ASSERT_NE(cnoc, nullptr);
  DWORD width = 0;
  // get_uint_arg_list returns one pointer per row and sets the width through its reference. Row 5
  // here equals CNOC_ADDRESSES values 20..23 in the loader test.
  std::vector<const DWORD*> rows = HOLV_MANAGER::get_uint_arg_list(cnoc, width);
  ASSERT_EQ(width, 4u);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(std::vector<DWORD>(rows[5], rows[5] + 4), (std::vector<DWORD>{6, 2, 0, 0}));
  EXPECT_EQ(std::vector<DWORD>(rows[3], rows[3] + 4), (std::vector<DWORD>{44, 1, 0, 1}));

  // The same id under another data index is another entry.
  EXPECT_EQ(HOLV_MANAGER::search_parameter_from_list(55, params, 7), nullptr);
  EXPECT_EQ(HOLV_MANAGER::search_argument_from_list(HOLV_ARG_CNOC_PLACES, args, HOLV_DATA_INDEX_TILE_GRID), nullptr);
}

TEST(HolvDevice, SdmCellAndFlagsOnTk2) {
  // The name is given in upper case, and since family information is not asked for, it stays null.
  std::unique_ptr<HOLV_INFO> info(HOLV_DATA_SERVER::taviron_get_holv_info("TK2", false, true, false));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->get_family_info(), nullptr);
  const HOLV_ARG* cnoc =
      HOLV_MANAGER::search_argument_from_list(HOLV_ARG_CNOC_PLACES, info->get_device_info()->get_argument_list());
  DWORD width = 0;
  std::vector<const DWORD*> rows = HOLV_MANAGER::get_uint_arg_list(cnoc, width);
  ASSERT_EQ(rows.size(), 6u);
  // (1, 0) is the SDM cell: "no sector" at (63, 63).
  EXPECT_EQ(rows[1][0], 63u);
  EXPECT_EQ(rows[1][1], 63u);
}

TEST(HolvDevice, UnknownNamesAndFamilyOnlyQueries) {
  struct REFUSAL {
    const char* name;
    const char* error;
  };
  const REFUSAL refusals[] = {
      {"tk9", "unknown device or family: tk9"},         {"", "unknown device or family: "},
      {"tuskar", "unknown device or family: tuskar"},   {"no_such_family", "unknown device or family: no_such_family"},
      {"_family", "unknown device or family: _family"},
  };
  for (const REFUSAL& r : refusals) {
    // The last error is cleared first, so the compared text comes only from this call.
    standin_set_last_error("");
    EXPECT_EQ(HOLV_DATA_SERVER::taviron_get_holv_info(r.name, false, true, true), nullptr) << r.name;
    EXPECT_EQ(standin_last_error(), r.error) << r.name;
  }
  // Family-only queries need the "_family" suffix, matched without regard to case.
  for (const char* name : {"tuskar_family", "TUSKAR_FAMILY", "wiralunde_family"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<HOLV_INFO> info(HOLV_DATA_SERVER::taviron_get_holv_info(name, false, false, true));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->get_device_info(), nullptr);
    const auto* blocks = info->get_family_info()->get_block_list();
    ASSERT_EQ(blocks->size(), 1u);
    const HOLV_BLOCK* block = blocks->front();
    EXPECT_EQ(block->get_kind(), HOLV_BLOCK_KIND_MAIN_DESCR);
    EXPECT_EQ(block->get_length(), 1024u);
    ASSERT_EQ(block->get_dyn_list()->size(), 1u);
    const HOLV_DYN_ITEM* item = block->get_dyn_list()->front();
    EXPECT_EQ(item->get_kind(), HOLV_DYN_KIND_OPTION_BITS);
    EXPECT_EQ(item->get_length(), 32768u);
    const auto* bits = item->get_ob_list();
    // The loop checks that bit indices never decrease, that every bit offset is 0, and that id 393
    // sits at bit 480.
    ASSERT_EQ(bits->size(), 80u);
    DWORD previous = 0;
    bool found = false;
    for (const HOLV_OPTION_BIT* bit : *bits) {
      EXPECT_GE(bit->get_bit_index(), previous);
      previous = bit->get_bit_index();
      EXPECT_EQ(bit->get_bit_offset(), 0u);
      if (bit->get_id() == 393) {
        EXPECT_EQ(bit->get_bit_index(), 480u);
        found = true;
      }
    }
    EXPECT_TRUE(found);
  }
  // Neither kind asked for: an empty answer, not a failure.
  std::unique_ptr<HOLV_INFO> empty(HOLV_DATA_SERVER::taviron_get_holv_info("tk5", false, false, false));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->get_device_info(), nullptr);
  EXPECT_EQ(empty->get_family_info(), nullptr);
}

TEST(HolvDevice, OptionBitsAgreeWithTheGeneratorLayout) {
  // One layout, two readers: every option bit's position is the field's first bit.
  std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
  const STANDIN_FAMILY* family = set->find_family("wiralunde");
  ASSERT_NE(family, nullptr);
  ASSERT_NE(family->layout, nullptr);
  std::unique_ptr<HOLV_INFO> info(HOLV_DATA_SERVER::taviron_get_holv_info("wl6", false, false, true));
  ASSERT_NE(info, nullptr);
  const auto* bits = info->get_family_info()->get_block_list()->front()->get_dyn_list()->front()->get_ob_list();
  ASSERT_EQ(bits->size(), family->layout->fields.size());
  for (const HOLV_OPTION_BIT* bit : *bits) {
    const STANDIN_FIELD* field = family->layout->find_field_by_id(bit->get_id());
    ASSERT_NE(field, nullptr) << bit->get_id();
    // first_bit() gives the field's starting bit, which must equal the option bit's index.
    EXPECT_EQ(bit->get_bit_index(), field->first_bit()) << field->name;
  }
}

TEST(HolvDevice, TypeNames) {
  struct CASE {
    DWORD kind;
    const char* name;
    bool ok;
    DWORD value;
  };
  const CASE cases[] = {
      {HOLV_TYPE_KIND_DATA_BLOCK, "CRAM", true, 1},
      {HOLV_TYPE_KIND_DATA_BLOCK, "cram_hipi", true, 4},
      {HOLV_TYPE_KIND_DATA_BLOCK, "REGSCAN", true, 5},
      {HOLV_TYPE_KIND_DATA_BLOCK, "ESRAM_BBUS", true, 16},
      {HOLV_TYPE_KIND_DATA_BLOCK, "AIBAUX_REFCLK", true, 11},
      {HOLV_TYPE_KIND_DATA_BLOCK, "CRAMX", false, 0},
      {HOLV_TYPE_KIND_DATA_BLOCK, "", false, 0},
      {HOLV_TYPE_KIND_OPTION_BIT, "SECTION_HASH", true, 393},
      {HOLV_TYPE_KIND_OPTION_BIT, "OPN_ENUM0", true, 396},
      {HOLV_TYPE_KIND_OPTION_BIT, "USED_SLOT_TABLE", true, 359},
      // Option bits that no layout places are not supported.
      {HOLV_TYPE_KIND_OPTION_BIT, "PREAMBLE", false, 0},
      {HOLV_TYPE_KIND_OPTION_BIT, "CRAM", false, 0},
      {3, "CRAM", false, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD value = 12345;
    // On failure `value` becomes HOLV_BLOCK_INVALID. The 12345 preset shows it is always written.
    // Kind 3 is neither of the two named kinds, and "cram_hipi" shows that names match without
    // case.
    EXPECT_EQ(HOLV_MANAGER::check_type_name_supported(c.kind, c.name, &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : HOLV_BLOCK_INVALID);
  }
  // A null output pointer is accepted.
  EXPECT_TRUE(HOLV_MANAGER::check_type_name_supported(HOLV_TYPE_KIND_DATA_BLOCK, "ERAM", nullptr));
}

TEST(HolvDevice, SearchHelpersTolerateMissingInput) {
  // Null lists give null, and a null argument gives no rows and resets the width to 0.
  EXPECT_EQ(HOLV_MANAGER::search_parameter_from_list(55, nullptr), nullptr);
  EXPECT_EQ(HOLV_MANAGER::search_argument_from_list(30, nullptr), nullptr);
  DWORD width = 99;
  EXPECT_TRUE(HOLV_MANAGER::get_uint_arg_list(nullptr, width).empty());
  EXPECT_EQ(width, 0u);
  // The offset list is empty, yet get_const_offset(1) returns 1, so a missing offset reads as its
  // index.
  HOLV_PARAMETER parameter(5, 0, {7, 8}, {});
  standin_set_last_error("");
  // An index past the end returns 0 and records the index and the entry count as the last error.
  EXPECT_EQ(parameter.get_const_value(2), 0u);
  EXPECT_EQ(standin_last_error(), "parameter value index 2 is out of range (2 entries)");
  standin_set_last_error("");
  EXPECT_EQ(parameter.get_const_offset(2), 0u);
  EXPECT_EQ(standin_last_error(), "parameter offset index 2 is out of range (2 entries)");
  EXPECT_EQ(parameter.get_const_offset(1), 1u);
}

TEST(HolvDevice, WriteBackLayoutOfTk5) {
  ZAV_DEV_INFO info;
  ASSERT_TRUE(HOLV_DATA_SERVER::read_zav_device_info(info, "tk5"));
  EXPECT_EQ(info.sector_x_count, 4u);
  EXPECT_EQ(info.sector_y_count, 2u);
  // Sector keys put x in the high nibble and y in the low nibble: 0x10 is (1, 0).
  EXPECT_EQ(info.get_sector_type(0x10), 5u);  // (1, 0) is ir
  EXPECT_EQ(info.get_sector_type(0x11), 9u);  // (1, 1) is lr
  const ZAV_DEV_UNIQUE_SECTOR& f1 = info.get_unique_sector(2);
  EXPECT_EQ(f1.regscan_dword_size, 4u);
  EXPECT_EQ(f1.cram_col, 64u);
  EXPECT_EQ(f1.cram_row, 8u);
  EXPECT_EQ(f1.eram_col, 80u);
  EXPECT_EQ(f1.eram_row, 512u);
  // Registers: 31 bits to a dword; register 31 opens dword 1.
  EXPECT_EQ(f1.register_places.size(), 4u * 31);
  // A register place holds the dword in the low 16 bits and the bit above them, so register 30 is
  // dword 0, bit 30, and register 31 wraps to dword 1, bit 0. Four dwords give 124 places.
  EXPECT_EQ(info.get_register_place(2, 30), 0u | 30u << 16);
  EXPECT_EQ(info.get_register_place(2, 31), 1u);
  // ERAM block 1 of an 80-column sector: CRAM column 8, ERAM column 40.
  EXPECT_EQ(f1.eram_block_places.size(), 2u);
  // The low 32 bits hold the CRAM column and the high 32 bits the ERAM column.
  EXPECT_EQ(info.get_eram_block_place(2, 1), 8ull | 40ull << 32);
  EXPECT_EQ(f1.lutram_places.size(), 4u);
  EXPECT_EQ(info.get_lutram_place(2, 3), 24u);
  // Each LUTRAM bit packs one number low and another shifted up by 16. The table is 20 × 32 = 640
  // entries, so (20, 0) and (0, 32) are past its ends. The LUTRAM mask entry 9 equals
  // get_lutram_bit(0, 9).
  EXPECT_EQ(info.get_lutram_bit(0, 9), 5u | 1u << 16);
  EXPECT_EQ(info.get_lutram_bit(19, 31), 11u | 3u << 16);
  EXPECT_EQ(info.lutram_bits.size(), 640u);
  ASSERT_EQ(info.masks["LUTRAM"].size(), 32u);
  EXPECT_EQ(info.masks["LUTRAM"][9], 5u | 1u << 16);
  // lr has no ERAM block.
  EXPECT_EQ(info.get_unique_sector(9).eram_col, 0u);
  EXPECT_TRUE(info.get_unique_sector(9).eram_block_places.empty());
  // Missing keys read as zero.
  EXPECT_EQ(info.get_sector_type(0xFF), 0u);
  EXPECT_EQ(info.get_unique_sector(25).cram_col, 0u);
  EXPECT_EQ(info.get_register_place(2, 4 * 31), 0u);
  EXPECT_EQ(info.get_lutram_bit(20, 0), 0u);
  EXPECT_EQ(info.get_lutram_bit(0, 32), 0u);
}

TEST(HolvDevice, WriteBackLayoutRefusals) {
  ZAV_DEV_INFO info;
  // tk2 loads, and its sector type 0 reads as an all-zero unique sector.
  ASSERT_TRUE(HOLV_DATA_SERVER::read_zav_device_info(info, "tk2"));
  // The SDM cell's type has no blocks: a zero unique sector.
  EXPECT_EQ(info.get_unique_sector(0).cram_col, 0u);
  // An unknown device leaves the record empty, even one filled before.
  EXPECT_FALSE(HOLV_DATA_SERVER::read_zav_device_info(info, "tk9"));
  EXPECT_EQ(info.sector_x_count, 0u);
  EXPECT_TRUE(info.sector_types.empty());
  EXPECT_TRUE(info.unique_sectors.empty());
  EXPECT_TRUE(info.lutram_bits.empty());
  EXPECT_TRUE(info.masks.empty());
}

TEST(HolvDevice, OverrideFixtureIsSeenAndRestored) {
  {
    // The override fixture holds fx1 and no tk5. After the scope, the shipped set is seen again.
    STANDIN_DEVICE_SET_OVERRIDE scope(device_set_fixture("array_type_26.xml"));
    std::unique_ptr<HOLV_INFO> info(HOLV_DATA_SERVER::taviron_get_holv_info("fx1", false, true, false));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(values_of(HOLV_MANAGER::search_parameter_from_list(56, info->get_device_info()->get_parameter_list())),
              (std::vector<DWORD>{26}));
    EXPECT_EQ(HOLV_DATA_SERVER::taviron_get_holv_info("tk5", false, true, false), nullptr);
  }
  std::unique_ptr<HOLV_INFO> info(HOLV_DATA_SERVER::taviron_get_holv_info("tk5", false, true, false));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(HOLV_DATA_SERVER::taviron_get_holv_info("fx1", false, true, false), nullptr);
}

TEST(HolvDevice, DeviceEntriesAndOversizedFixtures) {
  STANDIN_DEVICE_SET_OVERRIDE scope(device_set_fixture("holv_entries.xml"));
  std::unique_ptr<HOLV_INFO> info(HOLV_DATA_SERVER::taviron_get_holv_info("fx_entries", false, true, false));
  ASSERT_NE(info, nullptr) << standin_last_error();
  const auto* params = info->get_device_info()->get_parameter_list();
  const auto* args = info->get_device_info()->get_argument_list();
  // Replaced: the tile grid and the CNOC places; added: parameter 77 at 3.
  EXPECT_EQ(values_of(HOLV_MANAGER::search_parameter_from_list(55, params, 54)), (std::vector<DWORD>{9, 8}));
  EXPECT_EQ(offsets_of(HOLV_MANAGER::search_parameter_from_list(77, params, 3)), (std::vector<DWORD>{100, 200}));
  const HOLV_ARG* cnoc = HOLV_MANAGER::search_argument_from_list(30, args);
  ASSERT_NE(cnoc, nullptr);
  EXPECT_EQ(cnoc->get_width(), 2u);
  EXPECT_EQ(cnoc->get_row_count(), 2u);
  size_t count = 0;
  for (const HOLV_PARAMETER* p : *params) count += p->get_id() == 55 && p->get_data_index() == 54;
  EXPECT_EQ(count, 1u);
  // Untouched derived entries remain.
  EXPECT_EQ(values_of(HOLV_MANAGER::search_parameter_from_list(55, params)), (std::vector<DWORD>{1, 1}));

  // Sector ids hold x and y in four bits each: 17 columns are refused.
  ZAV_DEV_INFO wide;
  // 17 columns need x = 16, which does not fit in four bits.
  EXPECT_FALSE(HOLV_DATA_SERVER::read_zav_device_info(wide, "fx_wide"));
  EXPECT_TRUE(wide.sector_types.empty());
  // A sector type far beyond any real size is refused, not allocated.
  ZAV_DEV_INFO huge;
  EXPECT_FALSE(HOLV_DATA_SERVER::read_zav_device_info(huge, "fx_huge"));
  EXPECT_TRUE(huge.unique_sectors.empty());
  ZAV_DEV_INFO plain;
  EXPECT_TRUE(HOLV_DATA_SERVER::read_zav_device_info(plain, "fx_entries"));
  // One register dword gives 31 places.
  EXPECT_EQ(plain.get_unique_sector(1).register_places.size(), 31u);
}
