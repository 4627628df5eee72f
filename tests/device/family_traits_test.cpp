#include <gtest/gtest.h>

#include "kestro_family_traits.h"

namespace {

// One look-up for every spelling of a family name; anything else is no family.
TEST(FamilyTraits, FindNormalisesOnceAndTheNormalSpellingIsExact) {
  struct Case {
    const char* name;
    const char* found;  // by find; nullptr: none
    const char* exact;  // by the normal spelling only; nullptr: none
  };
  const Case cases[] = {{"tuskar", "tuskar", "tuskar"},
                        {"TUSKAR", "tuskar", nullptr},
                        {"Tuskar_Family", "tuskar", nullptr},
                        {"wiralunde_family", "wiralunde", nullptr},
                        {"wiralunde", "wiralunde", "wiralunde"},
                        {"_family", nullptr, nullptr},
                        {"none", nullptr, nullptr},
                        {"tk5", nullptr, nullptr},
                        {"", nullptr, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KESTRO_FAMILY_TRAITS* found = KESTRO_FAMILY_TRAITS::find(c.name);
    EXPECT_EQ(found == nullptr ? std::string("<none>") : found->name, c.found ? c.found : "<none>");
    const KESTRO_FAMILY_TRAITS* exact = KESTRO_FAMILY_TRAITS::find(c.name, KESTRO_FAMILY_SPELLING::NORMAL);
    EXPECT_EQ(exact == nullptr ? std::string("<none>") : exact->name, c.exact ? c.exact : "<none>");
  }
}

// The facts that differ between the two families.
TEST(FamilyTraits, FactsPerFamily) {
  const KESTRO_FAMILY_TRAITS* tuskar = KESTRO_FAMILY_TRAITS::find("tuskar");
  const KESTRO_FAMILY_TRAITS* wiralunde = KESTRO_FAMILY_TRAITS::find("wiralunde");
  ASSERT_NE(tuskar, nullptr);
  ASSERT_NE(wiralunde, nullptr);
  ASSERT_EQ(KESTRO_FAMILY_TRAITS::all().size(), 2u);
  EXPECT_EQ(&KESTRO_FAMILY_TRAITS::all().front(), tuskar);

  EXPECT_TRUE(tuskar->runs_tuskar_base_flow());
  EXPECT_TRUE(wiralunde->runs_tuskar_base_flow());
  EXPECT_EQ(tuskar->voren_family, 0u);
  EXPECT_EQ(wiralunde->voren_family, 1u);
  EXPECT_EQ(tuskar->root_chain_kind, KESTRO_ROOT_CHAIN_KIND::SINGLE_ROOT);
  EXPECT_EQ(wiralunde->root_chain_kind, KESTRO_ROOT_CHAIN_KIND::MULTI_ROOT);
  EXPECT_EQ(tuskar->sector_file_prefix, "tk");
  EXPECT_EQ(wiralunde->sector_file_prefix, "wl");
  EXPECT_EQ(tuskar->sector_grouping, KESTRO_SECTOR_GROUPING::DIRECTION_LISTS);
  EXPECT_EQ(wiralunde->sector_grouping, KESTRO_SECTOR_GROUPING::CNOC_CHAINS);
  EXPECT_EQ(tuskar->pcf(), "tuskar_family");
  EXPECT_EQ(wiralunde->pcf(), "wiralunde_family");

  // The first family's SDM sits between CNOC columns 31 and 32; the second
  // family has no east side.
  EXPECT_TRUE(tuskar->is_west_cnoc_x(31));
  EXPECT_FALSE(tuskar->is_west_cnoc_x(32));
  EXPECT_TRUE(wiralunde->is_west_cnoc_x(62));
  EXPECT_TRUE(wiralunde->is_west_cnoc_x(0xFFFFFFFF));

  // Devices belong to one family each and are found by their exact name.
  ASSERT_NE(tuskar->find_device("tk6_4"), nullptr);
  EXPECT_EQ(tuskar->find_device("tk6_4")->jtagmask, 0x8FF8FFFFu);
  EXPECT_EQ(tuskar->find_device("wl6"), nullptr);
  EXPECT_EQ(tuskar->find_device("TK5"), nullptr);
  EXPECT_EQ(wiralunde->devices.size(), 1u);

  EXPECT_EQ(wiralunde->find_sof_data_name("io+io_csr")->cnt, "pio");
  EXPECT_EQ(tuskar->find_sof_data_name("io+io_csr"), nullptr);

  EXPECT_TRUE(tuskar->groups_pr_sectors);
  EXPECT_FALSE(wiralunde->groups_pr_sectors);
  EXPECT_FALSE(tuskar->io_param_tables_by_position);
  EXPECT_TRUE(wiralunde->io_param_tables_by_position);
  EXPECT_TRUE(tuskar->engineering_root_key);
  EXPECT_FALSE(wiralunde->engineering_root_key);
  EXPECT_EQ(tuskar->full_sdm_cmf_format, 16u);
  EXPECT_EQ(wiralunde->full_sdm_cmf_format, 32u);
  EXPECT_FALSE(tuskar->eram_frames_from_zero);
  EXPECT_TRUE(wiralunde->eram_frames_from_zero);
}

// Meta folders: a listed device has its own folder, shared by several
// devices; any other device uses its PCF under the family's node.
TEST(FamilyTraits, MetaFolder) {
  const KESTRO_FAMILY_TRAITS* tuskar = KESTRO_FAMILY_TRAITS::find("tuskar");
  const KESTRO_FAMILY_TRAITS* wiralunde = KESTRO_FAMILY_TRAITS::find("wiralunde");
  ASSERT_NE(tuskar, nullptr);
  ASSERT_NE(wiralunde, nullptr);
  EXPECT_EQ(tuskar->meta_folder("tk4"), "14nm/tk4h");
  EXPECT_EQ(tuskar->meta_folder("tk6_4"), "14nm/tk4h");
  EXPECT_EQ(tuskar->meta_folder("tk_minichip"), "14nm/tk_minidev_45");
  EXPECT_EQ(tuskar->meta_folder("tk2"), "14nm/tk2");
  EXPECT_EQ(tuskar->meta_folder("TK4"), "14nm/TK4");
  EXPECT_EQ(wiralunde->meta_folder("wl6"), "10nm/wl6");
  // The first family's device names mean nothing to the second family.
  EXPECT_EQ(wiralunde->meta_folder("tk4"), "10nm/tk4");
}

// The family a descriptor format names, per list: the part-number look-up
// also takes CMF format 48, which the analysis refuses.
TEST(FamilyTraits, FindByFormat) {
  struct Case {
    std::vector<uint32_t> KESTRO_FAMILY_TRAITS::*list;
    uint32_t format;
    const char* family;  // nullptr: none
  };
  const Case cases[] = {{&KESTRO_FAMILY_TRAITS::cmf_formats, 0, "tuskar"},
                        {&KESTRO_FAMILY_TRAITS::cmf_formats, 16, "tuskar"},
                        {&KESTRO_FAMILY_TRAITS::cmf_formats, 32, "wiralunde"},
                        {&KESTRO_FAMILY_TRAITS::cmf_formats, 48, nullptr},
                        {&KESTRO_FAMILY_TRAITS::cmf_formats, 1, nullptr},
                        {&KESTRO_FAMILY_TRAITS::main_formats, 0, "tuskar"},
                        {&KESTRO_FAMILY_TRAITS::main_formats, 1, "tuskar"},
                        {&KESTRO_FAMILY_TRAITS::main_formats, 2, "wiralunde"},
                        {&KESTRO_FAMILY_TRAITS::main_formats, 16, nullptr},
                        {&KESTRO_FAMILY_TRAITS::part_number_cmf_formats, 0, "tuskar"},
                        {&KESTRO_FAMILY_TRAITS::part_number_cmf_formats, 16, "tuskar"},
                        {&KESTRO_FAMILY_TRAITS::part_number_cmf_formats, 32, "wiralunde"},
                        {&KESTRO_FAMILY_TRAITS::part_number_cmf_formats, 48, "wiralunde"},
                        {&KESTRO_FAMILY_TRAITS::part_number_cmf_formats, 2, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const KESTRO_FAMILY_TRAITS* found = KESTRO_FAMILY_TRAITS::find_by_format(c.list, c.format);
    EXPECT_EQ(found == nullptr ? std::string("<none>") : found->name, c.family ? c.family : "<none>");
  }
}

}  // namespace
