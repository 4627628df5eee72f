// The first family's sector grouping (the four styles over the direction
// lists, the restriction rules of tk5) and the generator arrays of one data
// element with their channels and per-direction limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_database.h"
#include "kestro_test_fixtures.h"
#include "kestro_tuskar.h"
#include "standin_device_set.h"
#include "zav_voren.h"

namespace {

typedef std::vector<std::vector<DWORD>> GROUPS;

constexpr DWORD tuskar_pos(DWORD x, DWORD y) { return y << 16 | x; }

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

class TuskarGroups : public FamilyVar1Fixture<TUSKAR_PROBE> {
 protected:
  void TearDown() override {
    assembler.reset();
    root.reset();
    device_set.reset();
    FamilyVar1Fixture::TearDown();
  }

  // An assembler set up for `device` as a run does before its sections;
  // `elements` go into the description's one main section.
  void set_up(const std::string& device, const std::string& elements = "") {
    argument.thread_count = 1;
    set_up_shipped(
        device, "<voren><settings/><bitstream><io_main_section>" + elements + "</io_main_section></bitstream></voren>");
    if (HasFatalFailure()) return;
    ASSERT_NE(assembler->m_database, nullptr);
  }
  void set_up_fixture(const std::string& elements = "") {
    device_set.reset(new STANDIN_DEVICE_SET_OVERRIDE(device_set_fixture("tuskar_directions.xml")));
    set_up("fxtkdirs", elements);
  }

  GROUPS groups(DWORD style, DWORD count, bool test_mode, const std::vector<DWORD>& filter = {},
                DWORD data_type = ZAV_COMMON_XML_ENUM_CRAM, bool need_cnoc_flag = false) {
    return assembler->get_sector_groups(data_type, false, need_cnoc_flag, false, test_mode, style, filter, count,
                                        false);
  }

  std::unique_ptr<STANDIN_DEVICE_SET_OVERRIDE> device_set;
};

// ---------------------------------------------------------------------------
// Grouping styles

TEST_F(TuskarGroups, StylesOverTheDirectionLists) {
  set_up_fixture();
  // fxtkdirs: f1 at x0..x3 y0 (west, west, east, east), f1 at x0, x1 y1
  // (test west), ir at x2, x3 y1 (test east). Outside test mode the test
  // sectors count by their column.
  const std::vector<DWORD> three_west_one_east = {tuskar_pos(0, 0), tuskar_pos(1, 0), tuskar_pos(0, 1),
                                                  tuskar_pos(2, 0)};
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
       {{tuskar_pos(0, 0)}, {tuskar_pos(2, 0)}, {tuskar_pos(0, 1)}, {tuskar_pos(1, 0)}}},
      {"per type, count 2",
       3,
       2,
       false,
       three_west_one_east,
       {{tuskar_pos(0, 0), tuskar_pos(0, 1), tuskar_pos(2, 0)}, {tuskar_pos(1, 0)}}},
      {"per type: type f1 done before type ir",
       3,
       2,
       false,
       {},
       {{tuskar_pos(0, 0), tuskar_pos(0, 1), tuskar_pos(2, 0), tuskar_pos(3, 0)},
        {tuskar_pos(1, 0), tuskar_pos(1, 1)},
        {tuskar_pos(2, 1), tuskar_pos(3, 1)}}},
      {"restricted without rules: types mix",
       4,
       2,
       false,
       {},
       {{tuskar_pos(0, 0), tuskar_pos(0, 1), tuskar_pos(2, 0), tuskar_pos(3, 0)},
        {tuskar_pos(1, 0), tuskar_pos(1, 1), tuskar_pos(2, 1), tuskar_pos(3, 1)}}},
      {"restricted without rules, count 1",
       4,
       1,
       false,
       three_west_one_east,
       {{tuskar_pos(0, 0), tuskar_pos(2, 0)}, {tuskar_pos(0, 1)}, {tuskar_pos(1, 0)}}},
      {"all in one: west, east, test west, test east",
       2,
       2,
       true,
       {},
       {{tuskar_pos(0, 0), tuskar_pos(1, 0), tuskar_pos(2, 0), tuskar_pos(3, 0), tuskar_pos(0, 1), tuskar_pos(1, 1),
         tuskar_pos(2, 1), tuskar_pos(3, 1)}}},
      {"one per sector leaves the test sectors out",
       1,
       2,
       true,
       {},
       {{tuskar_pos(0, 0)}, {tuskar_pos(2, 0)}, {tuskar_pos(1, 0)}, {tuskar_pos(3, 0)}}},
      {"per type leaves the test sectors out",
       3,
       2,
       true,
       {},
       {{tuskar_pos(0, 0), tuskar_pos(1, 0), tuskar_pos(2, 0), tuskar_pos(3, 0)}}},
      {"restricted leaves the test sectors out",
       4,
       1,
       true,
       {},
       {{tuskar_pos(0, 0), tuskar_pos(2, 0)}, {tuskar_pos(1, 0), tuskar_pos(3, 0)}}},
      {"no sector passes the filter: no group", 3, 2, false, {tuskar_pos(7, 7)}, {}},
      {"no sector passes the filter: no empty group", 2, 2, false, {tuskar_pos(7, 7)}, {}},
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
            (GROUPS{{tuskar_pos(1, 2)}}));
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

// ---------------------------------------------------------------------------
// Data groups of one element

// Runs the family's data groups over the DATA elements of the description,
// one at a time, as the data set-up of a section does.
class TuskarDataGroups : public TuskarGroups {
 protected:
  void TearDown() override {
    // Groups go before their generator.
    delete group;
    group = nullptr;
    if (assembler) assembler->m_tracker = nullptr;
    TuskarGroups::TearDown();
  }

  // The index-th child of the main section, built as data of `section`.
  void run(size_t index, const std::string& section) {
    const std::vector<ZAV_COMMON_XML_ELEMENT*>& children = root->bitstream.at(0)->get_childs().at(0)->get_childs();
    ASSERT_LT(index, children.size());
    auto cursor = children.begin() + static_cast<std::ptrdiff_t>(index);
    auto* data = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*>(*cursor);
    ASSERT_NE(data, nullptr);
    tracker.bitstream_type_name = section;
    assembler->m_tracker = &tracker;
    std::string name = ZAV_COMMON_XML::get_enum_name(data->get_sub_class_type());
    assembler->m_uppercase_data_name = name;
    stl_tolower(name);
    assembler->m_lowercase_data_name = name;
    KESTRO_CNT_SECTOR_INFO* cnt = assembler->m_database->find_cnt_by_data_name(assembler->m_uppercase_data_name);
    ASSERT_NE(cnt, nullptr);
    assembler->m_cnt_name = cnt->cnt_info->key;
    delete group;
    group = assembler->m_generator->create_block_group();
    log.clear();
    assembler->create_data_groups(cnt, data, assembler->m_generator->get_block(assembler->m_cnt_name + "_ARRAY", 0),
                                  root->settings.at(0), group, cursor);
  }
  // The channels of the arrays added to the group, in order.
  std::vector<std::string> channels() const { return log.calls("group.add_array"); }

  KESTRO_TRACKER tracker;
  VOREN_IBLOCK_GROUP* group = nullptr;
};

// Every sector of fxtkdirs in INFO order: west x0 x1, east x2 x3 (y 0), test
// west x0 x1 and test east x2 x3 (y 1).
std::string all_directions(const std::string& tag) {
  std::string text = "<" + tag + ">";
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x)
      text += "<info x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" data_pattern=\"FIX\"/>";
  }
  return text + "</" + tag + ">";
}

TEST_F(TuskarDataGroups, FourDirectionsInCnocTestMode) {
  set_up_fixture(all_directions("cram") + all_directions("eram"));
  VOREN_MGR_PARAM* param = assembler->m_generator->get_mgr_param();
  param->tk_cnoc_test_mode = 1;
  run(0, "CORE");
  // Test west rides DC0 and test east DC1, whatever the column.
  const std::string west = "group.add_array 0", east = "group.add_array 1";
  EXPECT_EQ(channels(), (std::vector<std::string>{west, west, east, east, west, west, east, east}));
  EXPECT_EQ(assembler->m_sector_type_name, "ir");
  run(1, "CORE");
  param->tk_2d_compression = 2;
  expect_internal_error([&] { run(1, "CORE"); },
                        "Invalid grouping of ERAM(2d) sectors in CNOC test mode, each direction can only have maximum "
                        "of 1 sectors,\n but detected 2 (WEST), 2 (EAST), 2 (TEST_WEST) and 2 (TEST_EAST)");
  // Outside CNOC test mode the test sectors count by their column.
  param->tk_cnoc_test_mode = 0;
  expect_internal_error([&] { run(0, "CORE"); },
                        "Invalid grouping of CRAM/ERAM/CRAM_HIPI sectors, each direction can only have maximum of 2 "
                        "sectors, but detected 4 (WEST) sectors + 4 (EAST) sectors");
}

TEST_F(TuskarDataGroups, ThreeWestSectorsOnlyInATestSection) {
  set_up("tk5",
         "<cram><info x=\"0\" y=\"0\" data_pattern=\"FIX\"/><info x=\"1\" y=\"0\" data_pattern=\"FIX\"/>"
         "<info x=\"0\" y=\"1\" data_pattern=\"FIX\"/></cram>");
  run(0, "TEST");
  EXPECT_EQ(channels().size(), 3u);
  expect_internal_error([&] { run(0, "IO"); },
                        "Invalid grouping of CRAM/ERAM/CRAM_HIPI sectors, each direction can only have maximum of 2 "
                        "sectors, but detected 3 (WEST) sectors + 0 (EAST) sectors");
}

TEST_F(TuskarDataGroups, SectorsOfAnotherTypeAreWarnedAboutExceptInBbus) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  // An internal error must reach the test, not end the process.
  KESTRO_SETTING_MGR::set_assertion(false);
  // tk5: x0 y0 is f1, x1 y0 ir; east x3 y0 is f1 again.
  const std::string infos =
      "<info x=\"0\" y=\"0\" data_pattern=\"FIX\"/><info x=\"1\" y=\"0\" data_pattern=\"FIX\"/>"
      "<info x=\"3\" y=\"0\" data_pattern=\"FIX\"/>";
  set_up("tk5", "<cram>" + infos + "</cram><bbus>" + infos + "</bbus>");
  auto warnings = [&] {
    std::vector<std::string> texts;
    for (const auto& m : printed)
      if (m.type == ZAV_COMMON_MSG_WARNING) texts.push_back(m.text);
    return texts;
  };
  printed.clear();
  run(0, "CORE");
  EXPECT_EQ(
      warnings(),
      (std::vector<std::string>{"SECTOR {x, y, type} => {1, 0, ir} is grouped with SECTOR (f1) of different type"}));
  EXPECT_EQ(channels(), (std::vector<std::string>{"group.add_array 0", "group.add_array 0", "group.add_array 1"}));
  printed.clear();
  run(1, "CORE");
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(channels().size(), 3u);
}

TEST_F(TuskarDataGroups, WholeAndActiveFrames) {
  const std::string active =
      "<info x=\"0\" y=\"0\" data_pattern=\"FIX\"><active start_frame=\"0\" end_frame=\"1\"/></info>";
  const std::string whole = "<info x=\"0\" y=\"0\" data_pattern=\"FIX\"/>";
  set_up("tk5", "<cram pr_mode=\"DENSE\" bitline_opcode=\"LUT2_B\">" + active + "</cram>" +
                    "<eram pr_mode=\"DENSE\" bitline_opcode=\"LUT2_B\">" + active + "</eram>" +
                    "<bbus pr_mode=\"DENSE\">" + active + "</bbus>" + "<cram pr_mode=\"NONE\">" + whole + "</cram>" +
                    "<regscan><info x=\"0\" y=\"0\" data_pattern=\"FIX\" data_size=\"4\"/></regscan>");
  auto opcode = [](ZAV_COMMON_XML_ENUM name) {
    return std::to_string(get_xml_enum_map_value("BITLINE_OPCODE", name, false));
  };
  // Whole frames take no bit-line opcode.
  expect_internal_error([&] { run(0, "CORE"); }, "data->attribute.bitline_opcode == ZAV_COMMON_XML_ENUM__INVALID__");
  // PR with a PR mode and ASIC take active frames: the element's opcode for
  // CRAM, LUT2_A for ERAM.
  run(0, "PR");
  EXPECT_EQ(
      log.calls("group.add_active_frames"),
      (std::vector<std::string>{"group.add_active_frames 0 1 0 0 " + opcode(ZAV_COMMON_XML_ENUM_LUT2_B) + " CRAM 1"}));
  run(1, "ASIC");
  EXPECT_EQ(
      log.calls("group.add_active_frames"),
      (std::vector<std::string>{"group.add_active_frames 0 1 0 0 " + opcode(ZAV_COMMON_XML_ENUM_LUT2_A) + " ERAM 0"}));
  expect_internal_error([&] { run(2, "PR"); }, "Unknown main section type PR + data type BBUS");
  // PR with PR mode NONE, and REGSCAN in ASIC: whole frames.
  run(3, "PR");
  EXPECT_TRUE(log.calls("group.add_active_frames").empty());
  EXPECT_EQ(channels().size(), 1u);
  run(4, "ASIC");
  EXPECT_TRUE(log.calls("group.add_active_frames").empty());
  EXPECT_EQ(channels().size(), 1u);
}

}  // namespace
