// DATA elements per sector group and the network order of addresses.
#include "expansion_test_support.h"

namespace {

using ExpansionData = ExpansionTest;
using DATA = ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA;
using INFO = ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO;
using ADDRESS = ZAV_COMMON_XML_VOREN_ASSEMBLER_ADDRESS;

// Builds a detached address with a CNoC key and its linear index. y is set to x + 100 so a test
// can tell whether x and y travelled together.
ADDRESS* at_cnoc(uint32_t cnoc_x, uint32_t cnoc_y, uint32_t x, uint32_t linear_index) {
  auto* address = new ADDRESS;
  address->attribute.xy_address.cnoc_x = cnoc_x;
  address->attribute.xy_address.cnoc_y = cnoc_y;
  address->attribute.xy_address.x = x;
  address->attribute.xy_address.y = x + 100;
  address->attribute.xy_address.linear_index = linear_index;
  // The caller takes ownership; the tests pass the result to own().
  return address;
}

TEST_F(ExpansionData, ReorderIsByRowThenColumnAndStable) {
  std::vector<ADDRESS*> addresses =
      own(std::vector<ADDRESS*>{at_cnoc(1, 0, 10, 0), at_cnoc(0, 1, 11, 1), at_cnoc(0, 0, 12, 2)});
  addresses[1]->attribute.cnoc = ZAV_COMMON_XML_ENUM_EAST;
  // The keys (1,0), (0,1) and (0,0) sort by cnoc_y first and then by cnoc_x into (0,0), (1,0),
  // (0,1). The linear indexes therefore become 2, 0, 1, and the cnoc enum moves with its key.
  KESTRO_COMMON_EXPANSION::reorder_cnoc_address(addresses, false);
  struct {
    uint32_t cnoc_x, cnoc_y, linear_index;
    ZAV_COMMON_XML_ENUM cnoc;
  } expected[] = {{0, 0, 2, ZAV_COMMON_XML_ENUM__INVALID__},
                  {1, 0, 0, ZAV_COMMON_XML_ENUM__INVALID__},
                  {0, 1, 1, ZAV_COMMON_XML_ENUM_EAST}};
  // The key fields move between the three objects, but x stays in place, so slot i still holds x =
  // 10 + i.
  for (size_t i = 0; i < 3; ++i) {
    const auto& xy = addresses[i]->attribute.xy_address;
    EXPECT_EQ(xy.cnoc_x, expected[i].cnoc_x) << i;
    EXPECT_EQ(xy.cnoc_y, expected[i].cnoc_y) << i;
    EXPECT_EQ(xy.linear_index, expected[i].linear_index) << i;
    EXPECT_EQ(addresses[i]->attribute.cnoc, expected[i].cnoc) << i;
    // Without write_xy, x and y stay with their elements and stay not given.
    EXPECT_EQ(xy.x, 10 + i) << i;
    EXPECT_TRUE(addresses[i]->is_attribute_empty("x"));
  }

  // Equal keys keep their order; write_xy moves x and y and gives them.
  std::vector<ADDRESS*> equal =
      own(std::vector<ADDRESS*>{at_cnoc(5, 2, 1, 7), at_cnoc(4, 2, 2, 8), at_cnoc(5, 2, 3, 9)});
  // (4,2) sorts before the two (5,2) keys, which keep their input order, giving linear indexes 8,
  // 7, 9. With write_xy, the x = 2 and y = 102 of the (4,2) element move into slot 0 and are
  // marked as given.
  KESTRO_COMMON_EXPANSION::reorder_cnoc_address(equal, true);
  EXPECT_EQ(equal[0]->attribute.xy_address.linear_index, 8u);
  EXPECT_EQ(equal[1]->attribute.xy_address.linear_index, 7u);
  EXPECT_EQ(equal[2]->attribute.xy_address.linear_index, 9u);
  EXPECT_EQ(equal[0]->attribute.xy_address.x, 2u);
  EXPECT_EQ(equal[0]->attribute.xy_address.y, 102u);
  EXPECT_FALSE(equal[0]->is_attribute_empty("y"));
}

TEST_F(ExpansionData, ReorderRefusals) {
  std::vector<ADDRESS*> none;
  // An empty list is refused.
  expect_internal_error([&] { KESTRO_COMMON_EXPANSION::reorder_cnoc_address(none, false); }, "addresses.size()");
  // A key of all ones can never be picked.
  std::vector<ADDRESS*> unpickable =
      own(std::vector<ADDRESS*>{at_cnoc(0, 0, 0, 0), at_cnoc(0xFFFFFFFF, 0xFFFFFF, 0, 1)});
  expect_internal_error([&] { KESTRO_COMMON_EXPANSION::reorder_cnoc_address(unpickable, false); },
                        "smallest_index < DWORD(addresses.size()) && smallest != DWORD(-1)");
}

TEST_F(ExpansionData, OneDataPerGroupAndOneInfoPerPosition) {
  DATA* data = own(with(new DATA(ZAV_COMMON_XML_ENUM_ERAM), {{"sof_label", "main"},
                                                             {"data_pattern", "FIX"},
                                                             {"value", "0x55"},
                                                             {"incr", "1"},
                                                             {"compression", "OFF"},
                                                             {"cnoc4", "tristate"},
                                                             {"mcast", "ON"},
                                                             {"interleave", "ON"}}));
  // There are three groups. The middle one is a raw position, 0x00030002, which splits into x =
  // 0x0002 (low 16 bits) and y = 0x0003 (high 16 bits).
  const KESTRO_SECTOR_GROUP_LIST groups = {
      {pos(0, 0), pos(1, 0)}, {0x00030002}, {pos(0, 1), pos(1, 1), pos(2, 1), pos(3, 1)}};
  // One DATA is made per group, in group order, and each keeps the template's subclass type.
  std::vector<DATA*> datas = own(KESTRO_COMMON_EXPANSION::create_datas(groups, data));
  ASSERT_EQ(datas.size(), 3u);
  for (size_t g = 0; g < 3; ++g) {
    DATA* made = datas[g];
    EXPECT_EQ(made->get_sub_class_type(), ZAV_COMMON_XML_ENUM_ERAM);
    EXPECT_EQ(made->attribute.sof_label, "main");
    // "OFF" is copied and marked as given, so compression reads false.
    EXPECT_FALSE(made->is_attribute_empty("compression"));
    EXPECT_FALSE(made->attribute.compression);
    EXPECT_EQ(made->attribute.cnoc4, ZAV_XML_BOOL_TRISTATE);
    // Copied but not given; not copied at all.
    EXPECT_EQ(made->attribute.interleave, ZAV_XML_BOOL_TRUE);
    EXPECT_TRUE(made->is_attribute_empty("interleave"));
    EXPECT_FALSE(made->attribute.mcast);
    // The pattern is not kept on the DATA. It lands instead in the data source of every INFO.
    EXPECT_TRUE(made->is_attribute_empty("data_pattern"));
    // There is one INFO per position, in the group's order, with x taken from the low 16 bits and
    // y from the high 16 bits.
    ASSERT_EQ(made->info.size(), groups[g].size());
    for (size_t i = 0; i < groups[g].size(); ++i) {
      const INFO* info = made->info[i];
      EXPECT_EQ(info->attribute.xy_address.x, groups[g][i] & 0xFFFF);
      EXPECT_EQ(info->attribute.xy_address.y, groups[g][i] >> 16);
      EXPECT_EQ(info->attribute.data_source.data_pattern, ZAV_COMMON_XML_ENUM_FIX);
      EXPECT_EQ(info->attribute.data_source.value, 0x55u);
      EXPECT_EQ(info->attribute.data_source.incr, 1u);
    }
  }
  EXPECT_EQ(datas[1]->info[0]->attribute.xy_address.x, 2u);
  EXPECT_EQ(datas[1]->info[0]->attribute.xy_address.y, 3u);

  // DAT writes the pattern only; a template without compression leaves the
  // default, not given.
  DATA* dat = own(with(new DATA(ZAV_COMMON_XML_ENUM_CRAM), {{"data_pattern", "DAT"}, {"value", "7"}}));
  DATA* made = own(KESTRO_COMMON_EXPANSION::create_datas({{pos(1, 0)}}, dat)).at(0);
  // The CRAM template gave no compression, so the made DATA reads true and the field is not marked
  // as given.
  EXPECT_TRUE(made->attribute.compression);
  EXPECT_TRUE(made->is_attribute_empty("compression"));
  EXPECT_EQ(made->info[0]->attribute.data_source.data_pattern, ZAV_COMMON_XML_ENUM_DAT);
  // The template's value of 7 is not carried over for DAT.
  EXPECT_EQ(made->info[0]->attribute.data_source.value, 0u);
  EXPECT_TRUE(made->info[0]->is_attribute_empty("value"));
  // Both labels are written, also when empty, and so given.
  EXPECT_FALSE(made->is_attribute_empty("sof_label"));
  EXPECT_FALSE(made->is_attribute_empty("second_sof_label"));
  EXPECT_EQ(made->attribute.second_sof_label, "");

  // An empty group list is refused.
  expect_internal_error([&] { KESTRO_COMMON_EXPANSION::create_datas({}, dat); }, "list_list.size()");
}

TEST_F(ExpansionData, TotalSectorCount) {
  // Sizes are summed over the groups: 2 + 1 = 3, and no groups give 0.
  EXPECT_EQ(KESTRO_COMMON_EXPANSION::get_total_sector_count({{1, 2}, {3}}), 3u);
  EXPECT_EQ(KESTRO_COMMON_EXPANSION::get_total_sector_count({}), 0u);
}

}  // namespace
