// Section data set-up: the walk of one pass over a section's children (data
// elements become block groups, FLUSH and clashes end the pass, ESRAM_BBUS
// data becomes an action with its golden image), the 2-D compression targets
// and the 4 KB blocks of a group's two channel outputs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_bitstream_format.h"
#include "kestro_database.h"
#include "kestro_family_var1.h"
#include "kestro_scratch_dir.h"
#include "zav_common_xml_voren_assembler_auto_export.h"
#include "zav_voren.h"

namespace {

// Iterator into a section's child list. setup_data takes it by reference and leaves it where the
// pass stopped, so the next pass resumes from there.
typedef std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator CHILD;

// A device set up as a run does, with one description whose io section holds
// the children under test.
class FamilyVar1DataSetup : public FamilyVar1Fixture<> {
 protected:
  // Groups made by setup_data are deleted here. The assembler's pointer to this fixture's tracker
  // is cleared before the base tear-down runs.
  void TearDown() override {
    for (VOREN_IBLOCK_GROUP* group : groups) delete group;
    groups.clear();
    if (assembler) assembler->m_tracker = nullptr;
    FamilyVar1Fixture::TearDown();
  }

  // `settings` are attributes of the settings element, `children` those of
  // the section; `section_kind` is the tracker's section name.
  void set_up(const std::string& device, const std::string& children, const std::string& settings = "",
              const std::string& section_kind = "IO") {
    // The children go inside io_main_section, which section() later finds as the first child of
    // the first bitstream element.
    set_up_shipped(device, "<voren><settings " + settings + "/><bitstream><io_main_section>" + children +
                               "</io_main_section></bitstream></voren>");
    // After a fatal failure in the shipped set-up the assembler is not wired any further.
    if (HasFatalFailure()) return;
    // The family short name is the device's first two characters, so "tk5" gives "tk" and "wl6"
    // gives "wl".
    assembler->set_family_short_name(device.substr(0, 2));
    // The repeated-sector test turns on this name. The kinds IO, CORE, HPIO, DCIO, HPS and TEST
    // make a second element on a sector an internal error. PR makes it a warning that ends the
    // pass early.
    tracker.bitstream_type_name = section_kind;
    assembler->m_tracker = &tracker;
    // The family's grouping is not under test: record which element it got.
    assembler->on_create_data_groups = [this](KESTRO_CNT_SECTOR_INFO*, ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data,
                                              VOREN_IBLOCK*, ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS*,
                                              VOREN_IBLOCK_GROUP* group, CHILD position) {
      // The element handed over is the one under the iterator, so the hook runs before setup_data
      // moves past it.
      EXPECT_EQ(*position, data);
      EXPECT_NE(group, nullptr);
      grouped.push_back(data);
    };
    // Each pass starts at the current position; the first starts at the first child.
    position = childs().begin();
    // Leaves warnings() only the messages printed by passes.
    printed.clear();  // the set-up's own messages
  }
  ZAV_COMMON_XML_ELEMENT* section() { return root->bitstream.at(0)->get_childs().at(0); }
  const std::vector<ZAV_COMMON_XML_ELEMENT*>& childs() { return section()->get_childs(); }
  ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings() { return root->settings.at(0); }

  // One pass from the current position.
  void pass() {
    // Groups of the previous pass are deleted and both lists emptied, so after each pass they hold
    // only what that pass made. Position and restart carry over as the pass left them.
    for (VOREN_IBLOCK_GROUP* group : groups) delete group;
    groups.clear();
    grouped.clear();
    assembler->setup_data(groups, position, childs().end(), root.get(), settings(), restart);
  }
  size_t index() { return static_cast<size_t>(position - childs().begin()); }

  // Both warning types count, in the order they were printed; other messages are left out.
  std::vector<std::string> warnings() const {
    std::vector<std::string> texts;
    for (const auto& m : printed) {
      if (m.type == ZAV_COMMON_MSG_UT_WARNING || m.type == ZAV_COMMON_MSG_WARNING) texts.push_back(m.text);
    }
    return texts;
  }

  KESTRO_TRACKER tracker;
  std::vector<VOREN_IBLOCK_GROUP*> groups;
  std::vector<ZAV_COMMON_XML_ELEMENT*> grouped;
  CHILD position;
  // Out-value of setup_data. The tests read true after a pass ended by a FLUSH or a setting
  // change. They read false after a pass that reached the end, or that met a repeated sector in a
  // PR section.
  bool restart = true;
};

// Two elements on different sectors, X0Y0 and X1Y0, so together they cause no repeated-sector
// clash.
const char* const CRAM_00 = "<cram><info x=\"0\" y=\"0\"/></cram>";
const char* const CRAM_10 = "<cram><info x=\"1\" y=\"0\"/></cram>";

// ---------------------------------------------------------------------------
// The walk

TEST_F(FamilyVar1DataSetup, FlushEndsThePassAndProducesNothing) {
  // Children are cram, flush, nop, cram at indexes 0 to 3. The first pass groups index 0 and stops
  // just past the flush, at index 2.
  set_up("tk5", std::string(CRAM_00) + "<flush/><nop/>" + CRAM_10);
  pass();
  EXPECT_EQ(groups.size(), 1u);
  EXPECT_EQ(grouped, std::vector<ZAV_COMMON_XML_ELEMENT*>{childs()[0]});
  EXPECT_TRUE(restart);
  EXPECT_EQ(index(), 2u);  // past the FLUSH
  // The names come from the grouped cram element, in upper and lower case.
  EXPECT_EQ(assembler->m_cnt_name, "SECTOR");
  EXPECT_EQ(assembler->m_uppercase_data_name, "CRAM");
  EXPECT_EQ(assembler->m_lowercase_data_name, "cram");

  // The next pass passes the action over and ends at the end.
  pass();
  // The second pass starts at the nop at index 2, skips it, groups the cram at index 3 and reaches
  // the end, so restart turns false.
  EXPECT_EQ(groups.size(), 1u);
  EXPECT_EQ(grouped, std::vector<ZAV_COMMON_XML_ELEMENT*>{childs()[3]});
  EXPECT_FALSE(restart);
  EXPECT_EQ(position, childs().end());
  // Each group carries the data name and the element's multicast flag.
  EXPECT_EQ(log.calls("group.set_names"), (std::vector<std::string>{"group.set_names CRAM ", "group.set_names CRAM "}));
}

TEST_F(FamilyVar1DataSetup, GroupTakesTheMulticastFlag) {
  set_up("tk5", "<cram mcast=\"ON\"><info x=\"0\" y=\"0\"/></cram>");
  pass();
  ASSERT_EQ(groups.size(), 1u);
  // mcast="ON" on the element becomes flag 1 on its group.
  EXPECT_EQ(groups[0]->multicast_flag(), 1);
}

TEST_F(FamilyVar1DataSetup, RepeatedSectorByKindOfSection) {
  const std::string text = "Duplication definition of sector SECTOR X0Y0 (CNOC X2Y1) for CRAM data";
  for (const char* kind : {"IO", "CORE", "HPIO", "DCIO", "HPS", "TEST"}) {
    SCOPED_TRACE(kind);
    set_up("tk5", std::string(CRAM_00) + CRAM_00, "", kind);
    // In each of these kinds the second element on sector X0Y0 is refused with an internal error.
    expect_internal_error([&] { pass(); }, text);
  }

  // Elsewhere the second element starts the next pass, after the marks are
  // cleared.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  // The same two elements, now in a PR section.
  set_up("tk5", std::string(CRAM_00) + CRAM_00, "", "PR");
  pass();
  EXPECT_EQ(groups.size(), 1u);
  // Unlike a FLUSH, this early end leaves restart false, and the second element stays unconsumed
  // at index 1.
  EXPECT_FALSE(restart);
  EXPECT_EQ(index(), 1u);
  EXPECT_EQ(warnings(),
            std::vector<std::string>{"SECTOR X0Y0 (CNOC X2Y1) had been duplicated, flushing out existing CRAM data"});
  // Without clearing the marks the sector would still count as taken, and the second element would
  // clash again.
  assembler->m_database->clear_sector_data_marks();
  pass();
  EXPECT_EQ(groups.size(), 1u);
  EXPECT_EQ(position, childs().end());
}

TEST_F(FamilyVar1DataSetup, SettingChangeEndsThePassOnceGroupsExist) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  // The elements are a plain cram on X0Y0, enable_s4 FULL on X1Y0, and enable_s4 ON on X0Y0. Index
  // 1 asks for a different setting while index 0's group exists.
  set_up("tk5", std::string(CRAM_00) + "<cram enable_s4=\"FULL\"><info x=\"1\" y=\"0\"/></cram>" +
                    "<cram enable_s4=\"ON\"><info x=\"0\" y=\"0\"/></cram>");
  VOREN_MGR_PARAM* param = assembler->m_generator->get_mgr_param();
  // Saved because the next pass changes tk_s4_mode, and both warning texts quote the old value.
  const int s4_before = param->tk_s4_mode;
  pass();
  EXPECT_EQ(groups.size(), 1u);
  EXPECT_TRUE(restart);
  // The pass ends before the FULL element. Its value, shown as "S4: 2" in the warning, is
  // announced but not yet applied.
  EXPECT_EQ(index(), 1u);
  const std::string before =
      "CRAM 2D Compression: " + std::to_string(param->tk_2d_compression) + ", S4: " + std::to_string(s4_before);
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0], "Setting will be changed from \"" + before + ", PR Mode: 0\" to \"" +
                               "CRAM 2D Compression: " + std::to_string(param->tk_2d_compression) +
                               ", S4: 2, PR Mode: 0\" onwards, flush out existing data");
  EXPECT_EQ(param->tk_s4_mode, s4_before);

  // As the first group of the next pass the change is taken.
  printed.clear();
  pass();
  // FULL now applies because its element is the first group of this pass.
  EXPECT_EQ(param->tk_s4_mode, 2);
  ASSERT_GE(warnings().size(), 1u);
  // rfind with position 0 tests that the warning starts with this text.
  EXPECT_EQ(warnings()[0].rfind("Overwrite had been changed setting from \"" + before, 0), 0u) << warnings()[0];
  // The third element asks for the old value back, so it ends this pass too.
  EXPECT_EQ(groups.size(), 1u);
  EXPECT_TRUE(restart);
  // The ON element at index 2 differs from the now-applied 2, so it ends this pass just as FULL
  // ended the last one.
  EXPECT_EQ(index(), 2u);
}

TEST_F(FamilyVar1DataSetup, CnocTestModeSwitchEndsThePassOnceGroupsExist) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  // A TEST section runs in test mode unless an element says cnoc4 OFF; off
  // while a group exists, the pass ends before the element.
  set_up("tk5", std::string(CRAM_00) + "<cram cnoc4=\"OFF\"><info x=\"1\" y=\"0\"/></cram>", "", "TEST");
  VOREN_MGR_PARAM* param = assembler->m_generator->get_mgr_param();
  // Puts the TEST section in test mode, the state the cnoc4 OFF element asks to leave.
  param->tk_cnoc_test_mode = 1;
  pass();
  EXPECT_EQ(groups.size(), 1u);
  EXPECT_TRUE(restart);
  EXPECT_EQ(index(), 1u);
  EXPECT_EQ(warnings(),
            std::vector<std::string>{"CNOC4 setting will be changed from \"ON\" to \"OFF\", flush out existing data"});
  // The switch is only announced here; the mode changes in the next pass.
  EXPECT_EQ(param->tk_cnoc_test_mode, 1);

  // First of the next pass: switched, and said so.
  printed.clear();
  pass();
  EXPECT_EQ(groups.size(), 1u);
  // cnoc4 OFF is applied because its element now comes first in the pass.
  EXPECT_EQ(param->tk_cnoc_test_mode, 0);
  EXPECT_EQ(warnings(), std::vector<std::string>{"CNOC4 setting had been changed from \"ON\" to \"OFF\""});
}

TEST_F(FamilyVar1DataSetup, DataWithoutInfoIsRefused) {
  set_up("tk5", "<cram/>");
  // A data element with no info child is refused when the pass reaches it.
  expect_internal_error([&] { pass(); }, "Data info cannot be empty");
}

TEST_F(FamilyVar1DataSetup, HexFirmwareBecomesAGroupOfTheFirmwareTarget) {
  argument.family_pcf = "tuskar";
  set_up("tk5", "");
  // Firmware is walked from its own description. The iterator runs over the fw_file children
  // instead of the io section, and the firmware root is passed in place of root.
  FAMILY_VAR1_DESCRIPTION firmware = parse_family_var1_description(
      "<voren><fw_file target=\"IO\"><hex_firmware filepath=\"fw/a.hex\"/><hex_firmware filepath=\"fw/b.hex\"/>"
      "</fw_file></voren>");
  ASSERT_NE(firmware, nullptr);
  const std::vector<ZAV_COMMON_XML_ELEMENT*>& list = firmware->fw_file.at(0)->get_childs();
  CHILD at = list.begin();
  // Clears the set-up's calls so the log shows only this walk.
  log.clear();
  assembler->setup_data(groups, at, list.end(), firmware.get(), settings(), restart);
  EXPECT_EQ(groups.size(), 2u);
  EXPECT_FALSE(restart);
  EXPECT_EQ(at, list.end());
  // Both groups are named FW with the fw_file's target IO, and each file path reaches CNT_FW in
  // document order.
  EXPECT_EQ(log.calls("group.set_names"), (std::vector<std::string>{"group.set_names FW IO", "group.set_names FW IO"}));
  EXPECT_EQ(log.calls("CNT_FW.set_file"),
            (std::vector<std::string>{"CNT_FW.set_file 6 fw/a.hex", "CNT_FW.set_file 6 fw/b.hex"}));
}

TEST_F(FamilyVar1DataSetup, HexFirmwareOnlyInFirmwareOutput) {
  set_up("tk5", "");
  // A lone hex firmware element, released by the description's deleter. It is walked under the
  // ordinary root, not a firmware description.
  std::unique_ptr<ZAV_COMMON_XML_ELEMENT, FAMILY_VAR1_DESCRIPTION_RELEASE> hex(
      new ZAV_COMMON_XML_VOREN_ASSEMBLER_HEX_FIRMWARE);
  const std::vector<ZAV_COMMON_XML_ELEMENT*> list{hex.get()};
  CHILD at = list.begin();
  expect_internal_error([&] { assembler->setup_data(groups, at, list.end(), root.get(), settings(), restart); },
                        "HEX_FIRMWARE is only supported in firmware output");
}

// ---------------------------------------------------------------------------
// ESRAM_BBUS

TEST_F(FamilyVar1DataSetup, EsramNeedsExactlyOneInfo) {
  // Two info children on an ESRAM_BBUS element break the one-info rule, and that check's text is
  // the error.
  set_up("wl6", "<esram_bbus><info x=\"0\" y=\"0\"/><info x=\"0\" y=\"0\"/></esram_bbus>");
  expect_internal_error([&] { pass(); }, "data->info.size() == 1");
}

TEST_F(FamilyVar1DataSetup, EsramBecomesAnActionWithItsGoldenImage) {
  ScratchDir scratch("family_datasetup_");
  const std::string& folder = scratch.path();
  // Children are nop, esram_bbus, nop. dump_golden in the settings points the golden image into
  // the scratch folder.
  set_up("wl6",
         "<nop/><esram_bbus><info x=\"0\" y=\"0\" data_pattern=\"FIX\" value=\"1\" incr=\"1\"/></esram_bbus><nop/>",
         "dump_golden=\"" + folder + "/G\"");
  pass();
  // No groups are made. The ESRAM data became an action in place, and the walk went on to the end.
  EXPECT_TRUE(groups.empty());
  EXPECT_FALSE(restart);
  EXPECT_EQ(position, childs().end());
  // The child count stays 3 because the action replaced the data element at index 1.
  ASSERT_EQ(childs().size(), 3u);
  auto* action = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_CONFIG_DXR_ESRAM_ACTION*>(childs()[1]);
  ASSERT_NE(action, nullptr);
  // The typed lists follow: the data element is gone, the action is there.
  auto* typed = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_MAIN_SECTION*>(section());
  ASSERT_NE(typed, nullptr);
  EXPECT_TRUE(typed->data.empty());
  EXPECT_EQ(typed->config_dxr_esram_action.size(), 1u);
  EXPECT_EQ(action->attribute.cnoc_x, 12u);
  EXPECT_EQ(action->attribute.cnoc_y, 12u);
  EXPECT_EQ(action->attribute.bitsize, 100u);
  // ((100 bits + 4 pad + 31) >> 5) words.
  ASSERT_EQ(action->attribute.data.length, 16u);
  const BYTE* data = action->attribute.data.buffer;
  // The FIX pattern starts at value 1 and adds incr 1 per word, giving 1, 2, 3 here and 4 in the
  // image's last bits.
  EXPECT_EQ(get_dword(data), 1u);
  EXPECT_EQ(get_dword(data + 4), 2u);
  EXPECT_EQ(get_dword(data + 8), 3u);
  EXPECT_EQ(assembler->m_sector_type_name, "1");

  // One row of the 100 bits, first bit first.
  std::ifstream image(folder + "/G/ESRAM_ARRAYX0Y0/ESRAM_BBUS.img");
  ASSERT_TRUE(image.good());
  std::stringstream text;
  text << image.rdbuf();
  // Each word is written lowest bit first, 32 characters per word. So 1 gives "1" and 31 zeros, 2
  // gives "01", and 3 gives "11". The fourth word, 4, is cut to its first 4 bits, "0010", to make
  // 100 characters.
  const std::string expected =
      "1" + std::string(31, '0') + "01" + std::string(30, '0') + "11" + std::string(30, '0') + "0010\n";
  EXPECT_EQ(text.str(), expected);
}

TEST_F(FamilyVar1DataSetup, EsramGoldenImageThatCannotBeWrittenIsAnError) {
  ScratchDir scratch("family_datasetup_");
  const std::string& folder = scratch.path();
  // The image's place is taken by a folder.
  std::filesystem::create_directories(folder + "/G/ESRAM_ARRAYX0Y0/ESRAM_BBUS.img");
  set_up("wl6", "<esram_bbus><info x=\"0\" y=\"0\" data_pattern=\"FIX\"/></esram_bbus>",
         "dump_golden=\"" + folder + "/G\"");
  const std::string text = error_text([&] { pass(); });
  // Only the start is compared; what follows the colon is the reason the write failed.
  EXPECT_EQ(text.rfind("Cannot write eSRAM golden image " + folder + "/G/ESRAM_ARRAYX0Y0/ESRAM_BBUS.img: ", 0), 0u)
      << text;
}

TEST_F(FamilyVar1DataSetup, EsramWithoutGoldenDumpWritesNothing) {
  // With dump_golden OFF the action is still made, and OFF is not used as a folder name.
  set_up("wl6", "<esram_bbus><info x=\"0\" y=\"0\" data_pattern=\"FIX\"/></esram_bbus>", "dump_golden=\"OFF\"");
  pass();
  EXPECT_EQ(childs().at(0)->get_sub_class_type(), ZAV_COMMON_XML_ENUM_CONFIG_DXR_ESRAM_ACTION);
  EXPECT_FALSE(std::filesystem::exists("OFF"));
}

// ---------------------------------------------------------------------------
// 2-D compression targets

TEST(FamilyVar1TwoD, TargetsAndModes) {
  // The inputs are on, data name, value and semi_allowed. The expectations are target and, when it
  // is one, the mode written.
  struct CASE {
    bool on;
    const char* data;
    ZAV_COMMON_XML_ENUM value;
    bool semi_allowed;
    bool target;
    DWORD mode;
  };
  // In this table, SEMI values count only when semi_allowed is set. CRAM_ONLY and ERAM_ONLY values
  // count only for that data. BBUS never counts, and neither does a false on.
  const std::vector<CASE> cases = {
      {true, "CRAM", ZAV_COMMON_XML_ENUM_ON, false, true, 1},
      {true, "CRAM", ZAV_COMMON_XML_ENUM_TARGET_ON, false, true, 9},
      {true, "CRAM", ZAV_COMMON_XML_ENUM_ADVANCE_ON, false, true, 17},
      {true, "CRAM", ZAV_COMMON_XML_ENUM_CRAM_ONLY_TARGET_ON, false, true, 9},
      {true, "CRAM", ZAV_COMMON_XML_ENUM_ERAM_ONLY_ON, true, false, 0},
      {true, "CRAM", ZAV_COMMON_XML_ENUM_SEMI_ON, false, false, 0},
      {true, "CRAM", ZAV_COMMON_XML_ENUM_SEMI_ON, true, true, 1},
      {true, "CRAM", ZAV_COMMON_XML_ENUM_CRAM_ONLY_SEMI_ADVANCE_ON, true, true, 17},
      {true, "ERAM", ZAV_COMMON_XML_ENUM_TARGET_ON, false, true, 10},
      {true, "ERAM", ZAV_COMMON_XML_ENUM_ADVANCE_ON, false, true, 2},
      {true, "ERAM", ZAV_COMMON_XML_ENUM_ERAM_ONLY_SEMI_TARGET_ON, false, false, 0},
      {true, "ERAM", ZAV_COMMON_XML_ENUM_ERAM_ONLY_SEMI_TARGET_ON, true, true, 10},
      {true, "ERAM", ZAV_COMMON_XML_ENUM_CRAM_ONLY_ON, true, false, 0},
      {true, "ERAM", ZAV_COMMON_XML_ENUM_OFF, true, false, 0},
      {true, "BBUS", ZAV_COMMON_XML_ENUM_ON, true, false, 0},
      {true, "BBUS", ZAV_COMMON_XML_ENUM_TARGET_ON, true, false, 0},
      {false, "CRAM", ZAV_COMMON_XML_ENUM_TARGET_ON, true, false, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " " + ZAV_COMMON_XML::get_enum_name(c.value) + (c.on ? "" : " off") +
                 (c.semi_allowed ? " semi" : ""));
    // A preset that shows mode is left untouched whenever the answer is false.
    DWORD mode = 0xDEAD;
    EXPECT_EQ(KESTRO_FAMILY_VAR1::is_2d_compression_target(c.on, c.data, c.value, c.semi_allowed, &mode), c.target);
    EXPECT_EQ(mode, c.target ? c.mode : 0xDEADu);
    // A null mode pointer gives the same answer without being written through.
    EXPECT_EQ(KESTRO_FAMILY_VAR1::is_2d_compression_target(c.on, c.data, c.value, c.semi_allowed, nullptr), c.target);
  }
}

// ---------------------------------------------------------------------------
// Channel outputs as 4 KB blocks

class FamilyVar1ThreadData : public FamilyVar1DataSetup {
 protected:
  void SetUp() override {
    FamilyVar1DataSetup::SetUp();
    set_up("tk5", "");
    // The group comes from the generator and is owned by the fixture. Its two channel outputs come
    // from script.thread_data.
    group.reset(assembler->m_generator->create_block_group());
  }
  void TearDown() override {
    // The blocks are allocated by the assembler and freed here with the matching release.
    for (BYTE* block : blocks) KESTRO_RELEASE_ARRAY(block);
    group.reset();
    FamilyVar1DataSetup::TearDown();
  }
  // `size` bytes counting up from `first`.
  static std::vector<BYTE> counting(size_t size, BYTE first) {
    std::vector<BYTE> bytes(size);
    // Steps of 7 wrap modulo 256, and 7 is odd, so the pattern repeats only every 256 bytes. A
    // chunk copied from the wrong place therefore shows.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(first + i * 7);
    return bytes;
  }
  void collect(bool hex_firmware, bool record) {
    assembler->collect_thread_data(group.get(), blocks, routing, hex_firmware, record);
  }
  // Block `index` holds `chunk` of `source`, zeros after it.
  void expect_block(size_t index, const std::vector<BYTE>& source, size_t chunk) {
    SCOPED_TRACE("block " + std::to_string(index));
    ASSERT_LT(index, blocks.size());
    // For example, chunk 1 of 5000 bytes starts at 4096 and holds 904 bytes, leaving 3192 zero
    // bytes to the end of the block.
    const size_t offset = chunk * 4096;
    const size_t count = std::min<size_t>(4096, source.size() - offset);
    EXPECT_EQ(std::vector<BYTE>(blocks[index], blocks[index] + count),
              std::vector<BYTE>(source.begin() + offset, source.begin() + offset + count));
    EXPECT_EQ(std::vector<BYTE>(blocks[index] + count, blocks[index] + 4096), std::vector<BYTE>(4096 - count, 0));
  }

  std::unique_ptr<VOREN_IBLOCK_GROUP> group;
  std::vector<BYTE*> blocks;
  std::vector<DWORD> routing;
};

// The same cuts whether the group lends its channels in place or the
// assembler copies them first.
class FamilyVar1ThreadDataCut : public FamilyVar1ThreadData, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    FamilyVar1ThreadData::SetUp();
    // True makes the group lend its channels as views; false makes the assembler copy them.
    script.lend_views = GetParam();
  }
  void TearDown() override {
    // A lent view spares the whole copy.
    if (GetParam()) {
      // With views, no get_thread_data copy may appear in the log.
      EXPECT_TRUE(log.calls("group.get_thread_data ").empty());
    }
    FamilyVar1ThreadData::TearDown();
  }
};

TEST_P(FamilyVar1ThreadDataCut, BothChannelsAlternateUntilEachEnds) {
  script.thread_data[0] = counting(5000, 1);
  script.thread_data[1] = counting(9000, 2);
  // DC0 needs 2 blocks (4096 + 904) and DC1 needs 3 (4096 + 4096 + 808). They alternate while both
  // have data, then DC1 runs alone, giving routing 0, 1, 0, 1, 1.
  collect(true, true);
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(routing, (std::vector<DWORD>{0, 1, 0, 1, 1}));
  expect_block(0, script.thread_data[0], 0);
  expect_block(1, script.thread_data[1], 0);
  expect_block(2, script.thread_data[0], 1);
  expect_block(3, script.thread_data[1], 1);
  expect_block(4, script.thread_data[1], 2);
  // hex_firmware records each channel's full size; record adds one encryption entry per channel
  // with its block type.
  EXPECT_EQ(assembler->m_hex_firmware_sizes, (std::vector<DWORD>{5000, 9000}));
  ASSERT_EQ(assembler->m_encryption_data_info.size(), 2u);
  EXPECT_EQ(assembler->m_encryption_data_info[0].type, KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK);
  EXPECT_EQ(assembler->m_encryption_data_info[0].size, 5000u);
  EXPECT_EQ(assembler->m_encryption_data_info[1].type, KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK);
  EXPECT_EQ(assembler->m_encryption_data_info[1].size, 9000u);
}

TEST_P(FamilyVar1ThreadDataCut, OneChannelOrShortOutputs) {
  // Only DC1, nothing recorded.
  script.thread_data[1] = counting(8192, 3);
  // 8192 bytes fill exactly two blocks with no padding. With both flags false nothing is recorded.
  collect(false, false);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(routing, (std::vector<DWORD>{1, 1}));
  expect_block(0, script.thread_data[1], 0);
  expect_block(1, script.thread_data[1], 1);
  EXPECT_TRUE(assembler->m_hex_firmware_sizes.empty());
  EXPECT_TRUE(assembler->m_encryption_data_info.empty());

  // Two short outputs: DC0's block, then DC1's.
  for (BYTE* block : blocks) KESTRO_RELEASE_ARRAY(block);
  blocks.clear();
  routing.clear();
  script.thread_data[0] = counting(10, 4);
  script.thread_data[1] = counting(4096, 5);
  // Outputs shorter than a block still take one block each, DC0 first. hex_firmware records 10 and
  // 4096 while record stays false.
  collect(true, false);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(routing, (std::vector<DWORD>{0, 1}));
  expect_block(0, script.thread_data[0], 0);
  expect_block(1, script.thread_data[1], 0);
  EXPECT_EQ(assembler->m_hex_firmware_sizes, (std::vector<DWORD>{10, 4096}));
}

TEST_P(FamilyVar1ThreadDataCut, GroupWithoutOutputIsRefused) {
  script.thread_data[0] = {};
  script.thread_data[1] = {};
  // Two empty outputs fail the check on sizes and data.
  expect_internal_error([&] { collect(false, false); },
                        "data_size.size() > 0 && largest_thread_size > 0 && thread_data != NULL");
}

INSTANTIATE_TEST_SUITE_P(CopiedOrViewed, FamilyVar1ThreadDataCut, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Viewed" : "Copied"; });

TEST_F(FamilyVar1ThreadData, SplitFreesTheBufferAndPadsTheLastBlock) {
  const std::vector<BYTE> source = counting(5000, 6);
  // Allocated and tracked like the assembler's own arrays, since split_thread_data releases it.
  BYTE* data = new BYTE[source.size()];
  KESTRO_TRACK_ARRAY(data);
  std::copy(source.begin(), source.end(), data);
  // The buffer is taken by reference, freed, and the pointer set to null. The 5000 bytes give one
  // full block and one of 904 bytes padded with zeros.
  assembler->split_thread_data(data, 5000, blocks);
  EXPECT_EQ(data, nullptr);
  ASSERT_EQ(blocks.size(), 2u);
  expect_block(0, source, 0);
  expect_block(1, source, 1);
}

}  // namespace
