// CRAM start-up sends of a pass, active-frame ranges of PR data with their
// overlap check, generated frame ranges, and the one-send action writer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_common_action.h"
#include "kestro_family_var1.h"
#include "kestro_test_bytes.h"
#include "zav_voren.h"

namespace {

// Byte vectors compare with == and, through the test byte helpers, join with +, which the expected
// item lists rely on.
typedef std::vector<BYTE> BYTES;

// Copies an action block's bytes out and releases the block.
BYTES take_bytes(BYTE*& data, DWORD size) {
  // The pointer is taken by reference so the release macro acts on the caller's own field after
  // the copy is made.
  BYTES bytes(data, data + size);
  KESTRO_RELEASE_ARRAY(data);
  return bytes;
}

// An array whose generator is a given one.
class FIXED_ARRAY : public VOREN_IARRAY {
 public:
  // Gives set_generated_frame_range the assembler's own generator through an array; the array does
  // not own the generator.
  explicit FIXED_ARRAY(VOREN_IGENERATOR* generator) : m_generator(generator) {}
  VOREN_IGENERATOR* get_generator() override { return m_generator; }

 private:
  VOREN_IGENERATOR* m_generator;
};

class FamilyVar1Cram : public FamilyVar1Fixture<> {
 protected:
  void TearDown() override {
    // Items are released before the description they were built from, then the base fixture tears
    // down the assembler.
    release_items();
    section.reset();
    FamilyVar1Fixture::TearDown();
  }

  // The children of an IO section holding `children`.
  const std::vector<ZAV_COMMON_XML_ELEMENT*>& section_children(const std::string& children) {
    // The children are wrapped in one io_main_section of one bitstream, and the returned reference
    // points into `section`, so it stays valid only until the next call replaces it.
    section = parse_family_var1_description("<voren><bitstream><io_main_section>" + children +
                                            "</io_main_section></bitstream></voren>");
    EXPECT_NE(section, nullptr);
    return section->bitstream.at(0)->get_childs().at(0)->get_childs();
  }

  void run_startup(const std::string& children, bool group_descriptor = true) {
    const std::vector<ZAV_COMMON_XML_ELEMENT*>& childs = section_children(children);
    // Each call is one pass: it fills `items` from the given children, and the assembler's stored
    // start-up mode carries over to the next pass.
    assembler->create_cram_startup(items, childs.begin(), childs.end(), group_descriptor);
  }

  std::vector<BYTES> item_bytes() {
    std::vector<BYTES> bytes;
    for (KESTRO_DATA& item : items) {
      // Every start-up item is expected to carry type 1; its bytes are taken and the list is
      // emptied, since ownership has moved out.
      EXPECT_EQ(item.type, 1u);
      bytes.push_back(take_bytes(item.data, item.size));
    }
    items.clear();
    return bytes;
  }
  void release_items() {
    for (KESTRO_DATA& item : items) KESTRO_RELEASE_ARRAY(item.data);
    items.clear();
  }

  // What the action writer makes of the start-up send to sector (x, y).
  BYTES expected_send(DWORD x, DWORD y) {
    // Builds by hand the send the start-up code should emit for one sector: a sector send with a
    // WRINCINT unicast header at (x, y) and empty IPC data, rendered by the common writer with the
    // assembler's database, CNT kind and one-CNOC mode.
    auto* send = new ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION;
    send->write_attribute_enum("type", ZAV_COMMON_XML_ENUM_SECTOR);
    auto* header = new ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMAND_HEADER;
    header->write_attribute_enum("format", ZAV_COMMON_XML_ENUM_WRINCINT);
    header->write_attribute_enum("message", ZAV_COMMON_XML_ENUM_UNICAST);
    header->write_attribute_value("x", x);
    header->write_attribute_value("y", y);
    send->add_child(header);
    send->add_child(new ZAV_COMMON_XML_VOREN_ASSEMBLER_IPC_DATA);
    std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
    KESTRO_COMMON_ACTION::create_cnoc_send_action(send, blocks, assembler->m_database, assembler->m_fw_cnt_type,
                                                  assembler->m_one_cnoc_mode, false);
    ZAV_COMMON_XML_ELEMENT::release(send);
    // The writer is expected to produce one block for a single send; its bytes are taken and the
    // block is released.
    EXPECT_EQ(blocks.size(), 1u);
    return take_bytes(blocks.at(0).data, blocks.at(0).size);
  }
  // The start-up delay: a CNOC delay of 16384 cycles.
  static BYTES expected_delay() {
    // The delay action holds only a cycle count; the start-up test checks it renders to 12 bytes
    // with 16384 at offset 8.
    auto* delay = new ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_DELAY_ACTION;
    auto* cycles = new ZAV_COMMON_XML_VOREN_ASSEMBLER_DELAY_CYCLES;
    cycles->write_value(16384);
    delay->add_child(cycles);
    std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
    KESTRO_COMMON_ACTION::create_cnoc_delay_action(delay, blocks);
    ZAV_COMMON_XML_ELEMENT::release(delay);
    return take_bytes(blocks.at(0).data, blocks.at(0).size);
  }

  FAMILY_VAR1_DESCRIPTION section;
  std::vector<KESTRO_DATA> items;
};

// The two elements differ only in the sector's x, so their sends differ and their order in an item
// can be checked.
const char CRAM_A[] = "<cram startup=\"%s\"><info x=\"0\" y=\"0\"/></cram>";
const char CRAM_B[] = "<cram startup=\"%s\"><info x=\"1\" y=\"0\"/></cram>";

std::string cram(const char* form, const std::string& mode) {
  std::string text = form;
  // Only the first "%s" is replaced, which is the startup attribute.
  text.replace(text.find("%s"), 2, mode);
  return text;
}

// ---------------------------------------------------------------------------
// The one-send writer

TEST_F(FamilyVar1Cram, SendActionDataIsTheWritersPiece) {
  set_up_shipped("tk5");
  BYTES send = expected_send(1, 0);
  // The piece: action header, route, sync, three header words and the data.
  ASSERT_EQ(send.size(), 32u);
  EXPECT_EQ(get_dword(send.data() + 4), 32u);

  auto* action = new ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION;
  auto* header = new ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMAND_HEADER;
  header->write_attribute_enum("format", ZAV_COMMON_XML_ENUM_WRINCINT);
  header->write_attribute_enum("message", ZAV_COMMON_XML_ENUM_UNICAST);
  header->write_attribute_value("x", 1);
  header->write_attribute_value("y", 0);
  action->add_child(header);
  action->add_child(new ZAV_COMMON_XML_VOREN_ASSEMBLER_IPC_DATA);
  // Without a type of its own the send takes the assembler's CNT kind.
  assembler->m_fw_cnt_type = ZAV_COMMON_XML_ENUM_SECTOR;
  DWORD size = 0;
  // The size comes back through the reference argument; a null return would mean no data was
  // written.
  BYTE* data = assembler->create_cnoc_send_action_data(action, size);
  ZAV_COMMON_XML_ELEMENT::release(action);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(take_bytes(data, size), send);
}

// ---------------------------------------------------------------------------
// CRAM start-up

// Each mode over two CRAM elements of sectors (0,0) and (1,0).
TEST_F(FamilyVar1Cram, StartupItemsByMode) {
  set_up_shipped("tk5");
  const BYTES a = expected_send(0, 0);
  const BYTES b = expected_send(1, 0);
  const BYTES delay = expected_delay();
  ASSERT_EQ(delay.size(), 12u);
  EXPECT_EQ(get_dword(delay.data() + 8), 16384u);
  ASSERT_NE(a, b);

  struct CASE {
    const char* mode;
    std::vector<BYTES> items;
  };
  // AGGRESSIVE_ON waits only after the first item, PER_GROUP_ON after each element's sends,
  // ALL_GROUP_ON joins every send and delay into one item, and OFF makes none.
  const CASE cases[] = {
      // Only the first item waits.
      {"AGGRESSIVE_ON", {a + delay, b}},
      {"PER_GROUP_ON", {a + delay, b + delay}},
      {"ALL_GROUP_ON", {a + delay + b + delay}},
      {"OFF", {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.mode);
    // The mode survives between passes, so it is reopened before each case or the second case
    // would fail the one-mode-per-run check.
    assembler->m_cram_startup = ZAV_COMMON_XML_ENUM__INVALID__;
    run_startup(cram(CRAM_A, c.mode) + cram(CRAM_B, c.mode));
    EXPECT_EQ(item_bytes(), c.items);
    // The pass records the mode it met, which is what later passes are checked against.
    EXPECT_EQ(assembler->m_cram_startup, KESTRO_COMMON::get_string_xml_enum(c.mode));
  }
}

TEST_F(FamilyVar1Cram, StartupSendsOfOneElementFollowItsInfos) {
  set_up_shipped("tk5");
  // Other data kinds, CRAM_HIPI included, take no start-up.
  run_startup(
      "<eram startup=\"OFF\"><info x=\"0\" y=\"0\"/></eram>"
      "<cram_hipi startup=\"OFF\"><info x=\"0\" y=\"0\"/></cram_hipi>"
      "<cram startup=\"PER_GROUP_ON\"><info x=\"1\" y=\"0\"/><info x=\"0\" y=\"0\"/></cram>");
  // Per group, one CRAM element with two infos gives a single item: both sends in info order, then
  // one delay.
  EXPECT_EQ(item_bytes(), std::vector<BYTES>{expected_send(1, 0) + expected_send(0, 0) + expected_delay()});
  // Each pass starts its own list: its first AGGRESSIVE item waits.
  assembler->m_cram_startup = ZAV_COMMON_XML_ENUM__INVALID__;
  run_startup(cram(CRAM_A, "AGGRESSIVE_ON"));
  EXPECT_EQ(item_bytes(), std::vector<BYTES>{expected_send(0, 0) + expected_delay()});
  run_startup(cram(CRAM_B, "AGGRESSIVE_ON"));
  EXPECT_EQ(item_bytes(), std::vector<BYTES>{expected_send(1, 0) + expected_delay()});
}

// Once a pass has recorded a mode, any other mode fails the check, whether met in the same section
// or in a later pass.
TEST_F(FamilyVar1Cram, StartupModeIsOneForTheRun) {
  set_up_shipped("tk5");
  const std::string mixed =
      "m_cram_startup == data->attribute.startup || m_cram_startup == ZAV_COMMON_XML_ENUM__INVALID__";
  expect_internal_error([&] { run_startup(cram(CRAM_A, "AGGRESSIVE_ON") + cram(CRAM_B, "PER_GROUP_ON")); }, mixed);
  release_items();
  // Different sections of one run: the mode outlives the pass.
  assembler->m_cram_startup = ZAV_COMMON_XML_ENUM__INVALID__;
  run_startup(cram(CRAM_A, "AGGRESSIVE_ON"));
  release_items();
  expect_internal_error([&] { run_startup(cram(CRAM_B, "PER_GROUP_ON")); }, mixed);
  release_items();
  expect_internal_error([&] { run_startup(cram(CRAM_B, "OFF")); }, mixed);
  release_items();
  // Another value set by hand is no start-up mode.
  assembler->m_cram_startup = ZAV_COMMON_XML_ENUM_ON;
  section_children(cram(CRAM_A, "AGGRESSIVE_ON"));
  auto* data = static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*>(
      section->bitstream.at(0)->get_childs().at(0)->get_childs().at(0));
  data->attribute.startup = ZAV_COMMON_XML_ENUM_ON;
  const std::vector<ZAV_COMMON_XML_ELEMENT*>& childs = section->bitstream.at(0)->get_childs().at(0)->get_childs();
  expect_internal_error([&] { assembler->create_cram_startup(items, childs.begin(), childs.end(), true); },
                        "m_cram_startup == ZAV_COMMON_XML_ENUM_OFF");
}

TEST_F(FamilyVar1Cram, NoStartupForPrModeOrWithoutGroupDescriptor) {
  set_up_shipped("tk5");
  // Without the group descriptor nothing is made, and a dense PR mode likewise makes nothing even
  // with it.
  run_startup(cram(CRAM_A, "PER_GROUP_ON"), false);
  EXPECT_TRUE(items.empty());
  assembler->m_generator->get_mgr_param()->pr_mode = VOREN_TK_PR_DENSE;
  run_startup(cram(CRAM_A, "PER_GROUP_ON"));
  EXPECT_TRUE(items.empty());
  // Nothing was looked at, so the mode is still open.
  EXPECT_EQ(assembler->m_cram_startup, ZAV_COMMON_XML_ENUM__INVALID__);
}

// The shared buffer exists only in a pass that met CRAM data: a later pass
// without any must not fail on an empty one.
TEST_F(FamilyVar1Cram, AllGroupPassWithoutCram) {
  // The all-group pass yields its one joined item; the following ERAM-only pass makes no item and
  // does not fail.
  set_up_shipped("tk5");
  run_startup(cram(CRAM_A, "ALL_GROUP_ON"));
  EXPECT_EQ(item_bytes().size(), 1u);
  run_startup("<eram><info x=\"0\" y=\"0\"/></eram>");
  EXPECT_TRUE(items.empty());
}

// ---------------------------------------------------------------------------
// Active frames

class FamilyVar1ActiveFrames : public FamilyVar1Cram {
 protected:
  // Returns the first INFO of the first data element; it is owned by `section` and lives until the
  // next parse.
  ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info_of(const std::string& data) {
    section_children(data);
    auto* element = static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*>(
        section->bitstream.at(0)->get_childs().at(0)->get_childs().at(0));
    return element->info.at(0);
  }
  // Defaults to thread 0 and 100 frames, so a range must end below 100, with opcode LUT2_A and
  // data label "DATA_LABEL".
  void create(ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info, DWORD dc_thread = 0, DWORD frame_count = 100,
              const std::string& info_label = "") {
    assembler->create_pr_frame_data(group.get(), info, ZAV_COMMON_XML_ENUM_LUT2_A, dc_thread, counts, frame_count,
                                    "DATA_LABEL", info_label);
  }
  // The group receives the add_active_frames calls that the tests read back from the log.
  void make_group() { group.reset(assembler->m_generator->create_block_group()); }
  void TearDown() override {
    group.reset();
    FamilyVar1Cram::TearDown();
  }

  std::unique_ptr<VOREN_IBLOCK_GROUP> group;
  // Per-thread sector counts indexed by dc_thread; each INFO takes the current count as its index
  // and then increments it.
  DWORD counts[2] = {0, 0};
};

TEST_F(FamilyVar1ActiveFrames, RangesGoToTheGroupAndCountTheSector) {
  set_up_shipped("tk5");
  make_group();
  std::vector<DWORD> checked;
  // The hook records the counts passed to the sector-count check after the INFO is handled.
  assembler->on_check_pr_sector_count = [&](const DWORD(&c)[2]) { checked = {c[0], c[1]}; };
  assembler->m_uppercase_data_name = "CRAM";
  counts[1] = 3;
  log.clear();
  create(info_of("<cram><info x=\"1\" y=\"0\"><active start_frame=\"0\" end_frame=\"9\"/>"
                 "<active start_frame=\"10\" end_frame=\"19\"/></info></cram>"),
         1);
  // LUT2_A is truth table 12; the index is the sector's count before it.
  EXPECT_EQ(log.calls("group.add_active_frames"),
            (std::vector<std::string>{"group.add_active_frames 0 9 1 3 12 CRAM 1",
                                      "group.add_active_frames 10 19 1 3 12 CRAM 1"}));
  // Two ranges in one INFO raise the count once, from 3 to 4, so the count follows INFOs rather
  // than ranges.
  EXPECT_EQ(counts[1], 4u);
  EXPECT_EQ(checked, (std::vector<DWORD>{0, 4}));

  // The INFO's own opcode wins; ERAM of the first family takes flag 0.
  assembler->m_uppercase_data_name = "ERAM";
  log.clear();
  create(
      info_of("<eram><info x=\"1\" y=\"0\" bitline_opcode=\"LUT2_ONE\">"
              "<active start_frame=\"0\" end_frame=\"9\"/></info></eram>"));
  EXPECT_EQ(log.calls("group.add_active_frames"),
            (std::vector<std::string>{"group.add_active_frames 0 9 0 0 15 ERAM 0"}));
}

TEST_F(FamilyVar1ActiveFrames, EramOfTheSecondFamilyTakesTheFlag) {
  // In this family ERAM gets flag 1 and the default LUT2_A table 12, unlike tk5 above.
  set_up_shipped("wl6");
  make_group();
  assembler->m_uppercase_data_name = "ERAM";
  log.clear();
  create(info_of("<eram><info x=\"0\" y=\"0\"><active start_frame=\"2\" end_frame=\"3\"/></info></eram>"));
  EXPECT_EQ(log.calls("group.add_active_frames"),
            (std::vector<std::string>{"group.add_active_frames 2 3 0 0 12 ERAM 1"}));
}

TEST_F(FamilyVar1ActiveFrames, OverlapWithinOneInfo) {
  set_up_shipped("tk5");
  make_group();
  assembler->m_uppercase_data_name = "CRAM";
  ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info = info_of(
      "<cram><info x=\"1\" y=\"0\" sof_label=\"L1\"><active start_frame=\"0\" end_frame=\"10\"/>"
      "<active start_frame=\"10\" end_frame=\"19\"/></info></cram>");
  const auto& xy = info->attribute.xy_address;
  // The message gives the logical X1Y0 and the CNOC coordinates, then the later range followed by
  // the earlier one it hits; a shared frame 10 is enough to overlap.
  expect_internal_error([&] { create(info, 0, 100, "L1"); },
                        "PR CRAM data (label: L1) has active frame overlapping at X1Y0 (CNOC X" +
                            std::to_string(xy.cnoc_x) + "Y" + std::to_string(xy.cnoc_y) +
                            ") - (10 - 19) overlap with (0 - 10)");

  // A new INFO starts afresh; a range inside, around or touching a stored
  // one overlaps it.
  struct CASE {
    DWORD start, end;
    bool overlaps;
  };
  const CASE cases[] = {{0, 19, false}, {30, 30, false}, {20, 29, true}, {22, 25, true},
                        {10, 40, true}, {29, 35, true},  {10, 20, true}};
  // A true third argument starts a new INFO, storing only 20-29.
  assembler->check_pr_frame_overlap(20, 29, true, 0, 0, 0, 0, "L");
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end));
    bool refused = false;
    try {
      // With false the range is checked against those stored so far and an overlap throws
      // std::runtime_error; 0-19 and 30-30 only touch the edges of 20-29 and pass.
      assembler->check_pr_frame_overlap(c.start, c.end, false, 0, 0, 0, 0, "L");
    } catch (const std::runtime_error&) {
      refused = true;
    }
    EXPECT_EQ(refused, c.overlaps);
    // Back to the one stored range 20-29.
    assembler->check_pr_frame_overlap(20, 29, true, 0, 0, 0, 0, "L");
  }
  // A reversed range is refused by its own assertion before any overlap is looked at.
  expect_internal_error([&] { assembler->check_pr_frame_overlap(5, 4, true, 0, 0, 0, 0, "L"); }, "start <= end");
}

TEST_F(FamilyVar1ActiveFrames, RefusedInputs) {
  set_up_shipped("tk5");
  make_group();
  assembler->m_uppercase_data_name = "CRAM";
  // With 100 frames an end_frame of 100 is out of range; start and end must both stay below the
  // frame count.
  expect_internal_error(
      [&] { create(info_of("<cram><info><active start_frame=\"0\" end_frame=\"100\"/></info></cram>")); },
      "(* active)->attribute.start_frame < frame && (* active)->attribute.end_frame < frame");
  // An INFO needs at least one active range, and one with active ranges may carry neither
  // gen_start_frame nor gen_end_frame.
  expect_internal_error([&] { create(info_of("<cram><info/></cram>")); }, "info->active.size() > 0");
  expect_internal_error(
      [&] {
        create(info_of("<cram><info gen_start_frame=\"0\"><active start_frame=\"0\" end_frame=\"1\"/></info></cram>"));
      },
      "info->is_attribute_empty(\"gen_start_frame\")");
  expect_internal_error(
      [&] {
        create(info_of("<cram><info gen_end_frame=\"1\"><active start_frame=\"0\" end_frame=\"1\"/></info></cram>"));
      },
      "info->is_attribute_empty(\"gen_end_frame\")");
  // Only CRAM, CRAM_HIPI and ERAM may carry active frames.
  assembler->m_uppercase_data_name = "BBUS";
  expect_internal_error(
      [&] { create(info_of("<bbus><info><active start_frame=\"0\" end_frame=\"1\"/></info></bbus>")); },
      "m_uppercase_data_name == \"CRAM\" || m_uppercase_data_name == \"CRAM_HIPI\" || "
      "m_uppercase_data_name == \"ERAM\"");
}

// ---------------------------------------------------------------------------
// Generated frame range

TEST_F(FamilyVar1ActiveFrames, GeneratedFrameRange) {
  set_up_shipped("tk5");
  FIXED_ARRAY array(assembler->m_generator);
  VOREN_MGR_PARAM* param = assembler->m_generator->get_mgr_param();
  struct CASE {
    const char* kind;
    const char* attributes;
    DWORD frame_count;
    DWORD cram_start, cram_end, eram_start, eram_end;
  };
  // The defaults of a fresh VOREN_MGR_PARAM are a start of 0 and an end of VOREN_GEN_FRAME_ALL,
  // which the rejected cases keep.
  const DWORD ALL = VOREN_GEN_FRAME_ALL;
  const CASE cases[] = {
      {"CRAM", "gen_start_frame=\"0\" gen_end_frame=\"9\"", 10, 0, 9, 0, ALL},
      {"CRAM_HIPI", "gen_start_frame=\"2\" gen_end_frame=\"3\"", 10, 2, 3, 0, ALL},
      {"ERAM", "gen_start_frame=\"1\" gen_end_frame=\"1\"", 10, 0, ALL, 1, 1},
      // Reversed, past the data, a single frame, or not given: nothing.
      {"CRAM", "gen_start_frame=\"5\" gen_end_frame=\"4\"", 10, 0, ALL, 0, ALL},
      {"CRAM", "gen_start_frame=\"0\" gen_end_frame=\"10\"", 10, 0, ALL, 0, ALL},
      {"CRAM", "gen_start_frame=\"0\" gen_end_frame=\"0\"", 1, 0, ALL, 0, ALL},
      {"CRAM", "gen_end_frame=\"4\"", 10, 0, ALL, 0, ALL},
      {"CRAM", "gen_start_frame=\"4\"", 10, 0, ALL, 0, ALL},
      // Other kinds take no range.
      {"BBUS", "gen_start_frame=\"0\" gen_end_frame=\"9\"", 10, 0, ALL, 0, ALL},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.attributes);
    *param = VOREN_MGR_PARAM();
    assembler->m_uppercase_data_name = c.kind;
    // The INFO is always parsed inside a cram element; the kind that chooses the CRAM or ERAM
    // fields is m_uppercase_data_name.
    assembler->set_generated_frame_range(info_of("<cram><info " + std::string(c.attributes) + "/></cram>"), &array,
                                         c.frame_count);
    EXPECT_EQ(param->cram_gen_start_frame, c.cram_start);
    EXPECT_EQ(param->cram_gen_end_frame, c.cram_end);
    EXPECT_EQ(param->eram_gen_start_frame, c.eram_start);
    EXPECT_EQ(param->eram_gen_end_frame, c.eram_end);
  }
}

}  // namespace
