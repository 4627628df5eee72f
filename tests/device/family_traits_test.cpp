#include <gtest/gtest.h>

#include "kestro_family_traits.h"

namespace {

// One look-up for every spelling of a family name; anything else is no family.
TEST(FamilyTraits, FindNormalisesOnceAndFindNormalIsExact) {
  struct Case {
    const char* name;
    const char* found;  // by find; nullptr: none
    const char* exact;  // by find_normal; nullptr: none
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
    const KESTRO_FAMILY_TRAITS* exact = KESTRO_FAMILY_TRAITS::find_normal(c.name);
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
}

}  // namespace
