// Sector grouping of the second family: the grouping styles over a 4 x 3
// sector grid, the CNOC order of a DATA element's INFO children, and the IO
// sectors of the HPS-first phases over a 4 x 2 IO grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "family_var1_setup.h"
#include "kestro_sof_reader.h"
#include "kestro_test_access.h"
#include "kestro_test_fixtures.h"
#include "kestro_test_support.h"
#include "wiralunde_probe.h"
#include "zav_options.h"

namespace {

// A position is one packed DWORD from groups_pos; a group is the list of positions the assembler
// puts together.
typedef std::vector<DWORD> POSITIONS;
typedef std::vector<POSITIONS> GROUPS;

// Packs y into the upper 16 bits and x into the lower 16, so groups_pos(2, 1) is 0x10002.
// data_description undoes this with & 0xFFFF and >> 16, which holds only while x stays below
// 65536.
constexpr DWORD groups_pos(DWORD x, DWORD y) { return y << 16 | x; }

const DWORD CRAM = ZAV_COMMON_XML_ENUM_CRAM;
const DWORD IO_CSR = ZAV_COMMON_XML_ENUM_IO_CSR;

// Lists the 4 x 3 grid row by row. Because y sits in the upper bits, this order is also ascending
// numeric order, so a sorted_union result can be compared with it directly.
POSITIONS whole_grid() {
  POSITIONS all;
  for (DWORD y = 0; y < 3; ++y) {
    for (DWORD x = 0; x < 4; ++x) all.push_back(groups_pos(x, y));
  }
  return all;
}

// Flattens every group and sorts the result, so comparing it with the whole grid shows each sector
// placed exactly once, whatever the split or order of the groups.
POSITIONS sorted_union(const GROUPS& groups) {
  POSITIONS all;
  for (const POSITIONS& group : groups) all.insert(all.end(), group.begin(), group.end());
  std::sort(all.begin(), all.end());
  return all;
}

class WiralundeGroups : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    // Every test runs on the wiralunde_grid.xml device set under the fxwlgrid and wiralunde names;
    // lend_layout is called only once the assembler exists.
    fixture.reset(new STANDIN_DEVICE_SET_OVERRIDE(device_set_fixture("wiralunde_grid.xml")));
    argument.device_pcf = "fxwlgrid";
    argument.family_pcf = "wiralunde";
    assembler.reset(new WIRALUNDE_PROBE(&argument));
    assembler->lend_layout("wiralunde", "fxwlgrid");
  }
  void TearDown() override {
    // The lent SOF reader is a member of the derived fixture, so the assembler's pointer to it is
    // cleared before the assembler is reset.
    assembler->set_sof_reader(nullptr);
    assembler.reset();
    fixture.reset();
    KestroTest::TearDown();
  }
  // Only data type, style and filter vary; the other get_sector_groups arguments stay fixed, and
  // the one call that sets the second argument to true is written out in full.
  GROUPS groups(DWORD data_type, DWORD style, POSITIONS filter = {}) {
    return assembler->get_sector_groups(data_type, false, true, false, false, style, filter, 2, false);
  }
  std::unique_ptr<STANDIN_DEVICE_SET_OVERRIDE> fixture;
  KESTRO_TUSKAR_ARG argument;
  std::unique_ptr<WIRALUNDE_PROBE> assembler;
};

TEST_F(WiralundeGroups, OneGroupPerSectorAndAllInOne) {
  GROUPS singles = groups(CRAM, 1);
  GROUPS expected;
  for (DWORD position : whole_grid()) expected.push_back({position});
  EXPECT_EQ(singles, expected);  // row by row
  // The filter is given out of order, (2,1) before (1,0), yet the groups come back in row order,
  // so the filter selects sectors but does not set their order.
  EXPECT_EQ(groups(CRAM, 1, {groups_pos(2, 1), groups_pos(1, 0)}), (GROUPS{{groups_pos(1, 0)}, {groups_pos(2, 1)}}));

  GROUPS all = groups(CRAM, 2);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(sorted_union(all), whole_grid());
  // A filter naming only a position off the grid leaves no sector, and style 2 then returns no
  // group at all rather than one empty group.
  EXPECT_TRUE(groups(CRAM, 2, {groups_pos(9, 9)}).empty());  // nothing passes the filter: no group

  // Style 3 is refused for CRAM auto-creation and must raise exactly this text.
  EXPECT_EQ(error_text([&] { groups(CRAM, 3); }), "Unsupported CRAM data grouping style 3 for auto-creation");
}

// The CNOC styles place every candidate, each group within its channel limit.
TEST_F(WiralundeGroups, CnocStylesPlaceEverySector) {
  struct Case {
    DWORD style;
    size_t group_limit;
    bool one_pr_group;
  };
  // The limit is two sectors per channel: styles 5 and 6 allow eight (four channels), 7 and 8
  // allow two (one channel). Styles 6 and 8 must also keep PR groups apart.
  for (const Case& c : {Case{5, 8, false}, Case{6, 8, true}, Case{7, 2, false}, Case{8, 2, true}}) {
    GROUPS result = groups(CRAM, c.style);
    EXPECT_EQ(sorted_union(result), whole_grid()) << c.style;
    for (const POSITIONS& group : result) {
      EXPECT_GE(group.size(), 1u) << c.style;
      EXPECT_LE(group.size(), c.group_limit) << c.style;
      if (!c.one_pr_group) continue;
      // Types of the fixture: apls at x 1 y 0 and x 1 y 1, afs at x 2 y 0.
      std::set<bool> shared;
      // Each member is marked by whether it is one of the three PR-typed sectors; a set of size
      // one means the group lies wholly inside or wholly outside them.
      for (DWORD position : group) {
        shared.insert(position == groups_pos(1, 0) || position == groups_pos(1, 1) || position == groups_pos(2, 0));
      }
      EXPECT_EQ(shared.size(), 1u) << "style " << c.style << " mixes PR groups";
    }
  }
  // Style 5: four channels of two.
  EXPECT_EQ(groups(CRAM, 5).front().size(), 8u);
  // Without a style the family chooses: CRAM gives 5, its PR form 6, BBUS 2.
  EXPECT_EQ(groups(CRAM, 0), groups(CRAM, 5));
  // Setting the second argument to true with no style must give the same groups as style 6.
  EXPECT_EQ(assembler->get_sector_groups(CRAM, true, true, false, false, 0, {}, 2, false), groups(CRAM, 6));
  // Style 2 puts all twelve sectors into one group, hence a size of one.
  EXPECT_EQ(groups(ZAV_COMMON_XML_ENUM_BBUS, 0).size(), 1u);
}

// The description of one DATA element with INFO children at `sectors`.
FAMILY_VAR1_DESCRIPTION data_description(const std::string& tag, const POSITIONS& sectors) {
  // Each INFO carries only x and y, decoded from the packed position, so only the order of the
  // children is under test.
  std::string text = "<voren><bitstream><io_main_section><" + tag + ">";
  for (DWORD position : sectors) {
    text += "<info x=\"" + std::to_string(position & 0xFFFF) + "\" y=\"" + std::to_string(position >> 16) + "\"/>";
  }
  text += "</" + tag + "></io_main_section></bitstream></voren>";
  return parse_family_var1_description(text);
}

// Takes the first child of the first section of the first bitstream. The cast gives null when that
// element is not DATA, which the callers assert against.
ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* first_data(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root) {
  ZAV_COMMON_XML_ELEMENT* section = root->bitstream.at(0)->get_childs().at(0);
  return dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*>(section->get_childs().at(0));
}

// Reads the element's child list rather than its info vector, so it shows the order the children
// were left in; each child is taken to be an INFO.
POSITIONS info_order(const ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data) {
  POSITIONS order;
  for (const ZAV_COMMON_XML_ELEMENT* child : data->get_childs()) {
    const auto* info = dynamic_cast<const ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO*>(child);
    order.push_back(groups_pos(info->attribute.xy_address.x, info->attribute.xy_address.y));
  }
  return order;
}

TEST_F(WiralundeGroups, PrepareDataElementPutsInfoInCnocOrder) {
  struct Case {
    const char* tag;
    POSITIONS sectors;
    POSITIONS expected;
  };
  const std::vector<Case> cases = {
      // Column x 0 is longest: its pair takes channel 0, x 1 y 0 channel 1.
      {"cram",
       {groups_pos(1, 0), groups_pos(0, 0), groups_pos(0, 1)},
       {groups_pos(0, 0), groups_pos(0, 1), groups_pos(1, 0)}},
      // Four in a row: the cross pairs are split, the last first.
      {"eram",
       {groups_pos(0, 2), groups_pos(1, 2), groups_pos(2, 2), groups_pos(3, 2)},
       {groups_pos(2, 2), groups_pos(3, 2), groups_pos(0, 2), groups_pos(1, 2)}},
      // Other data and elements without children are left alone.
      {"bbus",
       {groups_pos(1, 0), groups_pos(0, 0), groups_pos(0, 1)},
       {groups_pos(1, 0), groups_pos(0, 0), groups_pos(0, 1)}},
      {"cram", {}, {}},
  };
  // Each case parses its own description, so a reorder in one case cannot carry into the next.
  for (const Case& c : cases) {
    FAMILY_VAR1_DESCRIPTION root = data_description(c.tag, c.sectors);
    ASSERT_NE(root, nullptr);
    ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data = first_data(root.get());
    ASSERT_NE(data, nullptr);
    // Reorders the children in place; the size check that follows shows the info vector kept every
    // INFO.
    assembler->prepare_data_element(data, false);
    EXPECT_EQ(info_order(data), c.expected) << c.tag;
    EXPECT_EQ(data->info.size(), c.expected.size()) << c.tag;
  }
}

TEST_F(WiralundeGroups, PrepareDataElementRefusalsKeepTheChildren) {
  // Nine sectors are more than the eight that four channels of two can take, which trips the size
  // check.
  POSITIONS nine;
  for (DWORD y = 0; y < 3; ++y) {
    for (DWORD x = 0; x < 3; ++x) nine.push_back(groups_pos(x, y));
  }
  struct Case {
    POSITIONS sectors;
    const char* text;
  };
  const std::vector<Case> cases = {
      {nine, "MAX_CNOC >= 1 && MAX_CNOC <= 4 && group.size() > 0 && DWORD(group.size()) <= DWORD(MAX_CNOC * 2)"},
      {{groups_pos(0, 0), groups_pos(0, 1), groups_pos(0, 2)},
       "Not enough CNOC to group sector(s) [x0y2] for data CRAM"},
  };
  // Both refusals must leave the children in the order given, so a failed preparation leaves the
  // element as it was.
  for (const Case& c : cases) {
    FAMILY_VAR1_DESCRIPTION root = data_description("cram", c.sectors);
    ASSERT_NE(root, nullptr);
    ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data = first_data(root.get());
    EXPECT_EQ(error_text([&] { assembler->prepare_data_element(data, false); }), c.text);
    EXPECT_EQ(info_order(data), c.sectors);
  }
  // A null element is refused by its own check.
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* none = nullptr;
  EXPECT_EQ(error_text([&] { assembler->prepare_data_element(none, false); }), "data != NULL");
}

// ---------------------------------------------------------------------------
// IO sectors of the HPS-first phases

class WiralundeFilter : public WiralundeGroups {
 protected:
  // A main reader whose options carry an HPS with the given DDR state.
  void set_hps(bool ddr_present, uint32_t ddr_mode) {
    // Builds options whose device always has an HPS, sets its DDR presence and mode, stores them
    // in the reader through the test access and lends the reader to the assembler.
    PB::OPTIONS options;
    PB::OPTIONS_HPS* hps = options.mutable_device()->mutable_hps();
    hps->set_hps_present(true);
    hps->set_hps_ddr_present(ddr_present);
    hps->set_hps_ddr_mode(ddr_mode);
    KESTRO_SOF_READER_TEST_ACCESS::set_option_data(reader, options);
    assembler->set_sof_reader(&reader);
  }
  KESTRO_SOF_READER reader;
};

// The IO sectors in the order of the all-in-one group: type by type (the
// type is "1" + x % 3), each by column; `left_out` dropped.
POSITIONS every_io_sector_but(const POSITIONS& left_out) {
  // Types follow x % 3, so x 0 and x 3 share a type and come first, then x 1, then x 2, each from
  // y 0 to y 1; dropping keeps the rest in that order.
  const POSITIONS group = {groups_pos(0, 0), groups_pos(0, 1), groups_pos(3, 0), groups_pos(3, 1),
                           groups_pos(1, 0), groups_pos(1, 1), groups_pos(2, 0), groups_pos(2, 1)};
  POSITIONS all;
  for (DWORD position : group) {
    if (std::find(left_out.begin(), left_out.end(), position) == left_out.end()) all.push_back(position);
  }
  return all;
}

TEST_F(WiralundeFilter, HpsFirstPhases) {
  const uint64_t HPS_PHASE = BITSTREAM_IS_HPS_FIRST_HPS_PHASE;
  const uint64_t FPGA_PHASE = BITSTREAM_IS_HPS_FIRST_FPGA_PHASE;
  struct Case {
    const char* what;
    uint64_t condition;
    bool ddr_present;
    uint32_t ddr_mode;
    bool expected;
    POSITIONS sectors;
  };
  // An empty expected list appears both when every sector stays and when the phase is skipped; the
  // bool tells these apart. The HPS phase keeps (3,1) and (2,1) for modes 32 and 16 and only (3,1)
  // for mode 8; the FPGA phase keeps their complement.
  const std::vector<Case> cases = {
      {"full configuration: all sectors", 0, true, 32, true, {}},
      {"not exactly one phase", HPS_PHASE | BITSTREAM_IS_PHASE1, true, 32, true, {}},
      {"HPS phase, DDR mode 32", HPS_PHASE, true, 32, true, {groups_pos(3, 1), groups_pos(2, 1)}},
      {"HPS phase, DDR mode 16", HPS_PHASE, true, 16, true, {groups_pos(3, 1), groups_pos(2, 1)}},
      {"HPS phase, DDR mode 8", HPS_PHASE, true, 8, true, {groups_pos(3, 1)}},
      {"FPGA phase, DDR mode 32", FPGA_PHASE, true, 32, true,
       every_io_sector_but({groups_pos(3, 1), groups_pos(2, 1)})},
      {"FPGA phase, DDR mode 8", FPGA_PHASE, true, 8, true, every_io_sector_but({groups_pos(3, 1)})},
      {"HPS phase without DDR: skipped", HPS_PHASE, false, 32, false, {}},
      {"FPGA phase without DDR: all sectors", FPGA_PHASE, false, 32, true, {}},
  };
  // Condition and HPS options are set anew for every case, and the output list starts empty each
  // time.
  for (const Case& c : cases) {
    assembler->m_bitstream_condition = c.condition;
    set_hps(c.ddr_present, c.ddr_mode);
    POSITIONS sectors;
    EXPECT_EQ(assembler->filter_sectors(IO_CSR, sectors), c.expected) << c.what;
    EXPECT_EQ(sectors, c.sectors) << c.what;
  }
}

TEST_F(WiralundeFilter, ReasonsAndChecks) {
  // Both settings are on for the calls whose skip messages are then read back from printed_texts.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_unit_test(true);
  POSITIONS sectors;
  // No reader has been lent yet, so the HPS phase returns false with the message that the SOF is
  // not defined.
  assembler->m_bitstream_condition = BITSTREAM_IS_HPS_FIRST_HPS_PHASE;
  EXPECT_FALSE(assembler->filter_sectors(IO_CSR, sectors));
  // Options with a device but no HPS: the FPGA phase then returns true, leaves the list empty and
  // prints the second message.
  PB::OPTIONS no_hps;
  no_hps.mutable_device()->set_cvp_capable(false);
  KESTRO_SOF_READER_TEST_ACCESS::set_option_data(reader, no_hps);
  assembler->set_sof_reader(&reader);
  assembler->m_bitstream_condition = BITSTREAM_IS_HPS_FIRST_FPGA_PHASE;
  EXPECT_TRUE(assembler->filter_sectors(IO_CSR, sectors));
  EXPECT_TRUE(sectors.empty());
  EXPECT_EQ(printed_texts(),
            (std::vector<std::string>{
                "Skip configuring IO_CSR in HPS first HPS phase because SOF is not defined",
                "Skip IO_CSR filtering in HPS first FPGA phase because Option HPS is not found in SOF"}));
  EXPECT_EQ(printed.at(0).type, uint32_t(ZAV_COMMON_MSG_UT_WARNING));
  KESTRO_SETTING_MGR::set_standalone_exe(false);

  // A caller's sector outside the IO grid is refused; a known one is kept
  // and not repeated.
  set_hps(true, 32);
  // The IO grid has only rows y 0 and y 1, so x0y2 is refused with its position named.
  POSITIONS outside = {groups_pos(0, 2)};
  EXPECT_EQ(error_text([&] { assembler->filter_sectors(IO_CSR, outside); }),
            "CNT IO Sector x0y2 for IO_CSR is invalid");
  // In the HPS phase with mode 32, the caller's (2,1) and (0,0) stay in place, (2,1) is not added
  // again, and only the missing (3,1) is appended.
  POSITIONS known = {groups_pos(2, 1), groups_pos(0, 0)};
  assembler->m_bitstream_condition = BITSTREAM_IS_HPS_FIRST_HPS_PHASE;
  EXPECT_TRUE(assembler->filter_sectors(IO_CSR, known));
  EXPECT_EQ(known, (POSITIONS{groups_pos(2, 1), groups_pos(0, 0), groups_pos(3, 1)}));

  // Other data types pass untouched.
  POSITIONS untouched = {groups_pos(7, 7)};
  // For CRAM the list is not checked against any grid: even x7y7 comes back unchanged.
  EXPECT_TRUE(assembler->filter_sectors(CRAM, untouched));
  EXPECT_EQ(untouched, (POSITIONS{groups_pos(7, 7)}));
}

}  // namespace
