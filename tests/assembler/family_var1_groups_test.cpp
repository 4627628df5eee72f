// Sector-group operations shared by both families: DC thread, region name,
// restriction rules and the groups of the sectors a design image holds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_database.h"
#include "kestro_family_traits.h"
#include "kestro_scratch_dir.h"
#include "kestro_sof_reader.h"
#include "kestro_tuskar.h"
#include "sofgen.h"
#include "zav_voren.h"

namespace {

DWORD position(DWORD x, DWORD y) { return y << 16 | x; }

// A tk5 assembler set up as a run does before its sections, and images of
// TK5-SYN-A1 in a temporary folder.
class FamilyVar1Groups : public FamilyVar1Fixture<> {
 protected:
  void TearDown() override {
    reader.reset();
    FamilyVar1Fixture::TearDown();
  }
  FAMILY_VAR1_PROBE& set_up(const std::string& device) {
    set_up_shipped(device);
    return *assembler;
  }
  // West and east positions of one data kind's flagged sectors, all types.
  void flagged_sectors(const std::string& data_name, std::vector<DWORD>& west, std::vector<DWORD>& east) {
    std::vector<uint32_t>* lists[4] = {};
    uint32_t type_count = 0;
    assembler->m_database->get_data_direction_list(data_name, lists[0], lists[1], lists[2], lists[3], type_count, true,
                                                   false, false, {});
    for (uint32_t t = 0; t < type_count; ++t) {
      west.insert(west.end(), lists[0][t].begin(), lists[0][t].end());
      east.insert(east.end(), lists[2][t].begin(), lists[2][t].end());
    }
    for (auto*& list : lists) KESTRO_RELEASE_ARRAY(list);
  }
  // An image whose ERAM data is only at `active` (ones) and `inactive`
  // (zeros), read with its frame ranges found.
  KESTRO_SOF_READER* eram_image(const std::vector<DWORD>& active, const std::vector<DWORD>& inactive) {
    SOFGEN_IMAGE image;
    EXPECT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_PATTERN, image), "");
    for (SOFGEN_SECTOR& sector : image.sectors) {
      const DWORD at = position(sector.x, sector.y);
      const bool keep = std::count(active.begin(), active.end(), at) > 0;
      const bool zero = std::count(inactive.begin(), inactive.end(), at) > 0;
      auto& sections = sector.sections;
      for (auto i = sections.begin(); i != sections.end();) {
        if (sector.cnt_name != "core" || i->data_name != "eram") {
          ++i;
        } else if (zero || keep) {
          // The first family reads no frames from an ERAM block of its own:
          // two blocks make a record with frames.
          i->row *= 2;
          i->data.assign(i->data.size() * 2, zero ? 0 : 0xFF);
          ++i;
        } else {
          i = sections.erase(i);
        }
      }
    }
    const std::string path = folder + "/eram.sof";
    EXPECT_EQ(image.write(path), "");
    reader.reset(new KESTRO_SOF_READER(path, "", "", false, false, 2, nullptr));
    reader->find_data_frame_ranges();
    return reader.get();
  }

  ScratchDir scratch{"family_groups_"};
  const std::string folder = scratch.path();
  std::unique_ptr<KESTRO_SOF_READER> reader;
};

TEST_F(FamilyVar1Groups, DcThread) {
  FAMILY_VAR1_PROBE& run = set_up("tk5");
  BYTE& test_mode = run.m_generator->get_mgr_param()->tk_cnoc_test_mode;
  // {test mode, cnoc_x, test_dir, thread}; columns below 32 are west.
  const struct {
    BYTE test_mode;
    uint16_t cnoc_x;
    DWORD test_dir;
    DWORD thread;
  } cases[] = {
      {0, 10, 3, 0}, {0, 40, 2, 1}, {0, 31, 0, 0}, {0, 32, 0, 1},
      {1, 40, 2, 0}, {1, 10, 3, 1}, {1, 10, 1, 0}, {1, 40, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.test_mode) + " " + std::to_string(c.cnoc_x) + " " + std::to_string(c.test_dir));
    test_mode = c.test_mode;
    EXPECT_EQ(run.get_dc_thread(c.cnoc_x, c.test_dir), c.thread);
  }
}

TEST_F(FamilyVar1Groups, RegionName) {
  FAMILY_VAR1_PROBE& run = set_up("tk5");
  std::vector<DWORD> west, east;
  flagged_sectors("CRAM", west, east);
  ASSERT_FALSE(west.empty());
  ASSERT_FALSE(east.empty());
  const std::string west_name = run.m_database->set_sector(west[0] & 0xFFFF, west[0] >> 16)->sector_type_name;
  const std::string east_name = run.m_database->set_sector(east[0] & 0xFFFF, east[0] >> 16)->sector_type_name;

  EXPECT_EQ(run.get_sector_region_name(ZAV_COMMON_XML_ENUM_CRAM, {}, {east[0]}), "");
  EXPECT_EQ(run.get_sector_region_name(ZAV_COMMON_XML_ENUM_CRAM, {west[0]}, {}), west_name);
  // The east list, when there is one, names the type.
  EXPECT_EQ(run.get_sector_region_name(ZAV_COMMON_XML_ENUM_CRAM, {west[0]}, {east[0]}), east_name);
  expect_internal_error([&] { run.get_sector_region_name(ZAV_COMMON_XML_ENUM_CRAM, {0xFFFFFFFF}, {}); },
                        "current_type != DWORD(-1)");
}

TEST_F(FamilyVar1Groups, RestrictionsOfTheDevice) {
  argument.device_pcf = "tk5";
  FAMILY_VAR1_PROBE tk5(&argument);
  const std::vector<KESTRO_SECTOR_GROUP_RESTRICTION>* rules = tk5.get_sector_group_restrictions();
  ASSERT_NE(rules, nullptr);
  ASSERT_EQ(rules->size(), 2u);
  const std::vector<std::string> datas = {"CRAM", "ERAM", "BBUS", "CRAM_HIPI", "REGSCAN"};
  EXPECT_EQ(rules->at(0).type, KESTRO_SECTOR_GROUP_RESTRICTION_MUST_GROUP);
  EXPECT_EQ(rules->at(0).datas, datas);
  EXPECT_EQ(rules->at(0).sectors, std::vector<std::string>{"ir"});
  EXPECT_EQ(rules->at(1).type, KESTRO_SECTOR_GROUP_RESTRICTION_STANDALONE);
  EXPECT_EQ(rules->at(1).datas, datas);
  EXPECT_EQ(rules->at(1).sectors, std::vector<std::string>{"pr"});

  KESTRO_TUSKAR_ARG other;
  other.device_pcf = "tk2";
  FAMILY_VAR1_PROBE tk2(&other);
  EXPECT_EQ(tk2.get_sector_group_restrictions(), nullptr);
}

// The family's grouping is scripted: the first call gives the candidates, the
// second records what the operation asks for.
TEST_F(FamilyVar1Groups, SofGroupsKeepTheSectorsWithData) {
  FAMILY_VAR1_PROBE& run = set_up("tk5");
  std::vector<DWORD> west, east;
  flagged_sectors("ERAM", west, east);
  ASSERT_GE(west.size(), 3u);
  const DWORD active_a = west[0], active_b = west[1], inactive = west[2];
  const DWORD missing = west.size() > 3 ? west[3] : east.at(0);
  KESTRO_SOF_READER* image = eram_image({active_a, active_b}, {inactive});

  struct CALL {
    DWORD data_type;
    bool one_per_sector, need_cnoc_flag, need_tile, test_mode;
    DWORD style;
    std::vector<DWORD> filter;
    DWORD count;
    bool restricted;
  };
  std::vector<CALL> calls;
  std::vector<std::vector<DWORD>> candidates = {{missing, inactive, active_b, active_a}};
  run.on_get_sector_groups = [&](DWORD data_type, bool one_per_sector, bool need_cnoc_flag, bool need_tile,
                                 bool test_mode, DWORD style, std::vector<DWORD> filter, DWORD count, bool restricted) {
    calls.push_back(
        {data_type, one_per_sector, need_cnoc_flag, need_tile, test_mode, style, filter, count, restricted});
    return calls.size() == 1 ? candidates : std::vector<std::vector<DWORD>>{{42}};
  };

  // First family with PR grouping: the family chooses, one ERAM sector per
  // direction, only the active sectors (taken from the back).
  EXPECT_EQ(run.create_sof_sector_groups(ZAV_COMMON_XML_ENUM_ERAM, image, true, true, true, false),
            std::vector<std::vector<DWORD>>{{42}});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].data_type, DWORD(ZAV_COMMON_XML_ENUM_ERAM));
  EXPECT_TRUE(calls[0].one_per_sector && calls[0].need_cnoc_flag && !calls[0].need_tile && !calls[0].test_mode);
  EXPECT_EQ(calls[0].style, 2u);
  EXPECT_TRUE(calls[0].filter.empty());
  EXPECT_EQ(calls[0].count, 2u);
  EXPECT_FALSE(calls[0].restricted);
  EXPECT_FALSE(calls[1].one_per_sector);
  EXPECT_TRUE(calls[1].need_cnoc_flag && !calls[1].need_tile && !calls[1].test_mode);
  EXPECT_EQ(calls[1].style, 0u);
  EXPECT_EQ(calls[1].filter, (std::vector<DWORD>{active_a, active_b}));
  EXPECT_EQ(calls[1].count, 1u);
  EXPECT_TRUE(calls[1].restricted);

  // Inactive sectors kept; without PR grouping the family gets one per
  // sector.
  calls.clear();
  run.create_sof_sector_groups(ZAV_COMMON_XML_ENUM_ERAM, image, false, false, true, true);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].one_per_sector);
  EXPECT_EQ(calls[1].filter, (std::vector<DWORD>{active_a, active_b, inactive}));
  EXPECT_FALSE(calls[1].restricted);
  // Other data takes two sectors per direction.
  calls.clear();
  run.create_sof_sector_groups(ZAV_COMMON_XML_ENUM_CRAM, image, true, false, true, false);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].data_type, DWORD(ZAV_COMMON_XML_ENUM_CRAM));
  EXPECT_EQ(calls[1].count, 2u);

  // Only the first family lets its PR grouping choose the style.
  calls.clear();
  argument.family_pcf = "wiralunde";
  argument.family = KESTRO_FAMILY_TRAITS::find("wiralunde");
  run.create_sof_sector_groups(ZAV_COMMON_XML_ENUM_ERAM, image, true, false, true, false);
  argument.family_pcf = "tuskar";
  argument.family = KESTRO_FAMILY_TRAITS::find("tuskar");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].one_per_sector);

  // A sector without data stops the run unless that is allowed.
  calls.clear();
  expect_internal_error(
      [&] { run.create_sof_sector_groups(ZAV_COMMON_XML_ENUM_ERAM, image, true, false, false, false); },
      "allow_sof_data_not_exist");
  candidates = {{inactive}};
  calls.clear();
  EXPECT_TRUE(run.create_sof_sector_groups(ZAV_COMMON_XML_ENUM_ERAM, image, true, false, false, false).empty());
  EXPECT_EQ(calls.size(), 1u);
}

// The same through the first family's own grouping: each group holds at most
// one ERAM sector per direction.
TEST_F(FamilyVar1Groups, FirstFamilyPrGroupsOfTheActiveSectors) {
  set_up("tk5");
  std::vector<DWORD> west, east;
  flagged_sectors("ERAM", west, east);
  // Two active west sectors that mixed grouping may put together: only the
  // limit of one per direction keeps them apart ("pr" sectors stand alone
  // anyway).
  std::vector<DWORD> mixable;
  for (DWORD p : west) {
    if (assembler->m_database->set_sector(p & 0xFFFF, p >> 16)->sector_type_name != "pr") mixable.push_back(p);
  }
  ASSERT_GE(mixable.size(), 2u);
  ASSERT_FALSE(east.empty());
  const DWORD active_a = mixable[0], active_b = mixable[1], inactive = east[0];
  KESTRO_SOF_READER* image = eram_image({active_a, active_b}, {inactive});

  KESTRO_TUSKAR_ARG tk_argument;
  tk_argument.device_pcf = "tk5";
  KESTRO_TUSKAR tk(&tk_argument, false, false);
  setup_shipped_device(tk, root.get(), &factory);
  std::vector<std::vector<DWORD>> groups =
      tk.create_sof_sector_groups(ZAV_COMMON_XML_ENUM_ERAM, image, true, true, true, false);
  std::vector<DWORD> grouped;
  for (const std::vector<DWORD>& group : groups) {
    EXPECT_LE(
        std::count_if(group.begin(), group.end(), [&](DWORD p) { return std::count(west.begin(), west.end(), p) > 0; }),
        1);
    grouped.insert(grouped.end(), group.begin(), group.end());
  }
  std::sort(grouped.begin(), grouped.end());
  std::vector<DWORD> expected = {active_a, active_b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(grouped, expected);
  EXPECT_EQ(groups.size(), 2u);

  // The first candidate without data stops the run.
  expect_internal_error(
      [&] { tk.create_sof_sector_groups(ZAV_COMMON_XML_ENUM_ERAM, image, true, false, false, false); },
      "allow_sof_data_not_exist");
}

TEST_F(FamilyVar1Groups, SofGroupsRefuseOtherDataAndBadCandidates) {
  FAMILY_VAR1_PROBE& run = set_up("tk5");
  KESTRO_SOF_READER* image = eram_image({}, {});
  std::vector<std::vector<DWORD>> candidates;
  run.on_get_sector_groups = [&](DWORD, bool, bool, bool, bool, DWORD, std::vector<DWORD>, DWORD, bool) {
    return candidates;
  };
  expect_internal_error(
      [&] { run.create_sof_sector_groups(ZAV_COMMON_XML_ENUM_BBUS, image, false, false, true, false); },
      "data_type == ZAV_COMMON_XML_ENUM_CRAM || data_type == ZAV_COMMON_XML_ENUM_CRAM_HIPI || data_type == "
      "ZAV_COMMON_XML_ENUM_ERAM || data_type == ZAV_COMMON_XML_ENUM_REGSCAN");
  for (const auto& bad : {std::vector<std::vector<DWORD>>{}, std::vector<std::vector<DWORD>>{{}},
                          std::vector<std::vector<DWORD>>{{1}, {2}}}) {
    candidates = bad;
    expect_internal_error(
        [&] { run.create_sof_sector_groups(ZAV_COMMON_XML_ENUM_CRAM, image, false, false, true, false); },
        "groups.size() == 1 && groups.at(0).size() > 0");
  }
}

}  // namespace
