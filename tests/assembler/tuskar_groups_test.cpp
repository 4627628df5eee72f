// The first family's sector grouping (the four styles over the direction
// lists, the restriction rules of tk5) and the generator arrays of one data
// element with their channels and per-direction limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "family_var1_setup.h"
#include "kestro_database.h"
#include "kestro_test_fixtures.h"
#include "kestro_test_support.h"
#include "kestro_tuskar.h"
#include "scripted_generator.h"
#include "standin_device_set.h"
#include "zav_voren.h"

namespace {

typedef std::vector<std::vector<DWORD>> GROUPS;

constexpr DWORD pos(DWORD x, DWORD y) { return y << 16 | x; }

// A first-family assembler whose run members the tests set.
class TUSKAR_PROBE : public KESTRO_TUSKAR {
 public:
  explicit TUSKAR_PROBE(KESTRO_TUSKAR_ARG* argument) : KESTRO_TUSKAR(argument, false, false) {}
  using KESTRO_FAMILY_VAR1::m_cnt_name;
  using KESTRO_FAMILY_VAR1::m_database;
  using KESTRO_FAMILY_VAR1::m_generator;
  using KESTRO_FAMILY_VAR1::m_lowercase_data_name;
  using KESTRO_FAMILY_VAR1::m_sector_type_name;
  using KESTRO_FAMILY_VAR1::m_tracker;
  using KESTRO_FAMILY_VAR1::m_uppercase_data_name;
};

class TuskarGroups : public KestroTest {
 protected:
  void TearDown() override {
    assembler.reset();
    root.reset();
    device_set.reset();
    KestroTest::TearDown();
  }

  // An assembler set up for `device` as a run does before its sections.
  void set_up(const std::string& device) {
    argument.device_pcf = device;
    argument.thread_count = 1;
    assembler.reset(new TUSKAR_PROBE(&argument));
    root = parse_family_var1_description(minimal_bitstream_description());
    ASSERT_NE(root, nullptr);
    setup_shipped_device(*assembler, root.get(), &factory);
    ASSERT_NE(assembler->m_database, nullptr);
  }
  void set_up_fixture() {
    device_set.reset(new STANDIN_DEVICE_SET_OVERRIDE(device_set_fixture("tuskar_directions.xml")));
    set_up("fxtkdirs");
  }

  GROUPS groups(DWORD style, DWORD count, bool test_mode, const std::vector<DWORD>& filter = {},
                DWORD data_type = ZAV_COMMON_XML_ENUM_CRAM, bool need_cnoc_flag = false) {
    return assembler->get_sector_groups(data_type, false, need_cnoc_flag, false, test_mode, style, filter, count,
                                        false);
  }

  SCRIPTED_GENERATOR_SCRIPT script;
  SCRIPTED_GENERATOR_LOG log;
  SCRIPTED_VOREN_FACTORY factory{&script, &log};
  KESTRO_TUSKAR_ARG argument;
  std::unique_ptr<STANDIN_DEVICE_SET_OVERRIDE> device_set;
  FAMILY_VAR1_DESCRIPTION root;
  std::unique_ptr<TUSKAR_PROBE> assembler;
};

// ---------------------------------------------------------------------------
// Grouping styles

TEST_F(TuskarGroups, StylesOverTheDirectionLists) {
  set_up_fixture();
  // fxtkdirs: f1 at x0..x3 y0 (west, west, east, east), f1 at x0, x1 y1
  // (test west), ir at x2, x3 y1 (test east). Outside test mode the test
  // sectors count by their column.
  const std::vector<DWORD> three_west_one_east = {pos(0, 0), pos(1, 0), pos(0, 1), pos(2, 0)};
  struct CASE {
    const char* what;
    DWORD style;
    DWORD count;
    bool test_mode;
    std::vector<DWORD> filter;
    GROUPS expected;
  } cases[] = {
      {"one per sector: west and east alternate, the longer side ends alone",
       1,
       2,
       false,
       three_west_one_east,
       {{pos(0, 0)}, {pos(2, 0)}, {pos(0, 1)}, {pos(1, 0)}}},
      {"per type, count 2", 3, 2, false, three_west_one_east, {{pos(0, 0), pos(0, 1), pos(2, 0)}, {pos(1, 0)}}},
      {"per type: type f1 done before type ir",
       3,
       2,
       false,
       {},
       {{pos(0, 0), pos(0, 1), pos(2, 0), pos(3, 0)}, {pos(1, 0), pos(1, 1)}, {pos(2, 1), pos(3, 1)}}},
      {"restricted without rules: types mix",
       4,
       2,
       false,
       {},
       {{pos(0, 0), pos(0, 1), pos(2, 0), pos(3, 0)}, {pos(1, 0), pos(1, 1), pos(2, 1), pos(3, 1)}}},
      {"restricted without rules, count 1",
       4,
       1,
       false,
       three_west_one_east,
       {{pos(0, 0), pos(2, 0)}, {pos(0, 1)}, {pos(1, 0)}}},
      {"all in one: west, east, test west, test east",
       2,
       2,
       true,
       {},
       {{pos(0, 0), pos(1, 0), pos(2, 0), pos(3, 0), pos(0, 1), pos(1, 1), pos(2, 1), pos(3, 1)}}},
      {"one per sector leaves the test sectors out",
       1,
       2,
       true,
       {},
       {{pos(0, 0)}, {pos(2, 0)}, {pos(1, 0)}, {pos(3, 0)}}},
      {"per type leaves the test sectors out", 3, 2, true, {}, {{pos(0, 0), pos(1, 0), pos(2, 0), pos(3, 0)}}},
      {"restricted leaves the test sectors out", 4, 1, true, {}, {{pos(0, 0), pos(2, 0)}, {pos(1, 0), pos(3, 0)}}},
      {"no sector passes the filter: no group", 3, 2, false, {pos(7, 7)}, {}},
      {"no sector passes the filter: no empty group", 2, 2, false, {pos(7, 7)}, {}},
  };
  for (const CASE& c : cases) {
    EXPECT_EQ(groups(c.style, c.count, c.test_mode, c.filter), c.expected) << c.what;
  }
}

TEST_F(TuskarGroups, RestrictionRulesOfTk5) {
  set_up("tk5");
  // The "ir" sectors first, every "pr" sector alone at the end; f1 fills
  // the groups between (lr at x1 y1 has no CNOC flag).
  EXPECT_EQ(groups(4, 2, false, {}, ZAV_COMMON_XML_ENUM_CRAM, true),
            (GROUPS{{0x1, 0x0, 0x2, 0x3}, {0x10003}, {0x10000}, {0x10002}}));
  // Without the CNOC flag lr joins the ordinary groups after f1.
  EXPECT_EQ(groups(4, 2, false), (GROUPS{{0x1, 0x0, 0x2, 0x3}, {0x10001, 0x10003}, {0x10000}, {0x10002}}));
  // The rules name no IO data: the type order of style 3 across all types.
  EXPECT_EQ(groups(4, 1, false, {}, ZAV_COMMON_XML_ENUM_IO_CSR), (GROUPS{{0x0, 0x1}}));
  // The family picks style 4 when asked to mix sector types.
  EXPECT_EQ(assembler->get_sector_groups(ZAV_COMMON_XML_ENUM_ERAM, false, true, false, false, 0, {}, 1, true),
            (GROUPS{{0x1, 0x2}, {0x0, 0x3}, {0x10003}, {0x10000}, {0x10002}}));
}

TEST_F(TuskarGroups, TileSectorsAreKnownOnlyAfterTheTileLookUp) {
  set_up("tk5");
  // One usable tile, at x1 y2. The AIB sectors learn their tiles only from
  // the tile look-up that the grouping runs first.
  assembler->m_database->get_tuskar_die_info().palmo_die[1][2] = {3, 4, 0, 2, 0, 0, 0, 4372};
  EXPECT_EQ(assembler->get_sector_groups(ZAV_COMMON_XML_ENUM_AIB_CSR, false, false, true, false, 2, {}, 2, false),
            (GROUPS{{pos(1, 2)}}));
  EXPECT_EQ(assembler->get_sector_groups(ZAV_COMMON_XML_ENUM_AIB_CSR, false, false, false, false, 2, {}, 2, false)
                .at(0)
                .size(),
            6u);
}

TEST_F(TuskarGroups, GroupingRefusals) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  // Exception mode: the assembler's own blocks survive the refusals.
  KESTRO_SETTING_MGR::set_assertion(false);
  set_up("tk5");
  const size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
  expect_internal_error([&] { groups(5, 2, false); }, "Unsupported CRAM data grouping style 5 for auto-creation");
  expect_internal_error([&] { groups(3, 0, false); }, "count > 0");
  // tk5 has no UIB array.
  expect_internal_error([&] { groups(3, 2, false, {}, ZAV_COMMON_XML_ENUM_UIB_CSR); },
                        "m_current_cnt_sector_info != NULL");
  // The direction lists are released on every way out.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before);
}

// ---------------------------------------------------------------------------
// Per-direction limits of one element

TEST_F(TuskarGroups, SectorLimitsPerDirection) {
  set_up("tk5");
  KESTRO_TRACKER tracker;
  assembler->m_tracker = &tracker;
  VOREN_MGR_PARAM* param = assembler->m_generator->get_mgr_param();
  const std::string test_mode_limit =
      "Invalid grouping of CRAM/ERAM(non-2d)/CRAM_HIPI sectors in CNOC test mode, each direction can only have "
      "maximum of 2 sectors,\n but detected ";
  const std::string eram_2d_limit =
      "Invalid grouping of ERAM(2d) sectors in CNOC test mode, each direction can only have maximum of 1 sectors,\n "
      "but detected ";
  const std::string side_limit =
      "Invalid grouping of CRAM/ERAM/CRAM_HIPI sectors, each direction can only have maximum of 2 sectors, but "
      "detected ";
  struct CASE {
    const char* data;
    const char* section;
    BYTE cnoc_test_mode;
    DWORD two_d;
    DWORD counts[4];
    std::string error;  // empty: accepted
  } cases[] = {
      {"CRAM", "CORE", 1, 0, {2, 2, 2, 2}, ""},
      {"CRAM_HIPI",
       "CORE",
       1,
       0,
       {0, 0, 3, 0},
       test_mode_limit + "0 (WEST), 0 (EAST), 3 (TEST_WEST) and 0 (TEST_EAST)"},
      // Only bit 1 of the 2-D compression makes ERAM 2-D.
      {"ERAM", "CORE", 1, 1, {2, 2, 2, 2}, ""},
      {"ERAM", "CORE", 1, 2, {1, 1, 1, 1}, ""},
      {"ERAM", "CORE", 1, 2, {1, 2, 1, 1}, eram_2d_limit + "1 (WEST), 2 (EAST), 1 (TEST_WEST) and 1 (TEST_EAST)"},
      // The 2-D bit means nothing outside CNOC test mode.
      {"ERAM", "CORE", 0, 2, {2, 2, 0, 0}, ""},
      {"ERAM", "PR", 0, 0, {3, 0, 0, 0}, side_limit + "3 (WEST) sectors + 0 (EAST) sectors"},
      {"CRAM", "IO", 0, 0, {0, 3, 0, 0}, side_limit + "0 (WEST) sectors + 3 (EAST) sectors"},
      {"CRAM", "TEST", 0, 0, {3, 3, 0, 0}, ""},
      // Other data kinds have no limit, in CNOC test mode or not.
      {"BBUS", "CORE", 0, 0, {5, 5, 0, 0}, ""},
      {"REGSCAN", "CORE", 1, 2, {5, 5, 5, 5}, ""},
  };
  for (const CASE& c : cases) {
    assembler->m_uppercase_data_name = c.data;
    tracker.bitstream_type_name = c.section;
    param->tk_cnoc_test_mode = c.cnoc_test_mode;
    param->tk_2d_compression = c.two_d;
    std::string text =
        error_text([&] { assembler->check_sector_count(c.counts[0], c.counts[1], c.counts[2], c.counts[3]); });
    EXPECT_EQ(text, c.error.empty() ? "<no error>" : c.error) << c.data << " in " << c.section;
  }
  assembler->m_tracker = nullptr;
}

}  // namespace
