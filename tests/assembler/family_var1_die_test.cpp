// The die models of a run: the design image's view against the part
// number's, and the tiles a description names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "family_var1_probe.h"
#include "family_var1_setup.h"
#include "kestro_common_dev.h"
#include "kestro_sof_reader.h"
#include "kestro_test_access.h"
#include "kestro_test_support.h"
#include "zav_options.h"

namespace {

// Fixture whose `messages` vector is handed to each assembler through set_messages, so warnings
// land here and message_texts can compare them as plain strings.
class FamilyVar1Die : public KestroTest {
 protected:
  // Only the device name is set; every other field of the argument keeps its default.
  KESTRO_TUSKAR_ARG tk5() {
    KESTRO_TUSKAR_ARG argument;
    argument.device_pcf = "tk5";
    return argument;
  }
  std::vector<std::string> message_texts() const {
    std::vector<std::string> texts;
    for (const KESTRO_MSG& m : messages) texts.push_back(m.text);
    return texts;
  }
  std::vector<KESTRO_MSG> messages;
};

// The tile rows of the part TK5-SYN-A1 as its options message names them;
// `changes` replaces the die of single positions {x, y, die}.
struct TILE_CHANGE {
  uint32_t x;
  uint32_t y;
  const char* die;
};
// Builds six tile sectors, rows y 0 to 2 outer and columns x 0 to 1 inner, with y written to x0
// and x to x1. A change matching a position replaces the row's die, and a later matching change
// overrides an earlier one. For example, {1, 2, "Q4394A"} turns the sixth sector from Q4372A into
// Q4394A.
PB::OPTIONS tk5_tiles(std::initializer_list<TILE_CHANGE> changes = {}) {
  const char* rows[3] = {"Q4370A", "Q4386A", "Q4372A"};
  PB::OPTIONS options;
  // An internal oscillator clock and ASIC prototyping.
  options.mutable_device()->set_device_init_clock_hz(125000000);
  options.mutable_device()->set_asic_prototyping(true);
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 2; ++x) {
      const char* die = rows[y];
      for (const TILE_CHANGE& change : changes)
        if (change.x == x && change.y == y) die = change.die;
      PB::OPTIONS_SECTOR* sector = options.add_sectors();
      sector->set_type(1);
      sector->set_x0(y);
      sector->set_x1(x);
      sector->set_is_tile(true);
      sector->set_palmo_type(die);
      sector->set_state(1);
      sector->set_compatibility(1);
    }
  }
  return options;
}

// The reader carries the part's unchanged tiles, so both die models agree and no message is
// raised. A die info source of 0 is what this SOF-reader path is expected to report.
TEST_F(FamilyVar1Die, DesignImageAndPartNumberAgree) {
  KESTRO_SOF_READER reader;
  reader.set_device_name("TK5-SYN-A1");
  KESTRO_SOF_READER_TEST_ACCESS::set_option_data(reader, tk5_tiles());
  KESTRO_TUSKAR_ARG argument = tk5();
  FAMILY_VAR1_PROBE assembler(&argument);
  assembler.set_messages(&messages);
  // Both the pointer and the flag are set; the assembler is given both.
  assembler.m_sof_reader = &reader;
  assembler.m_has_sof_reader = true;
  FAMILY_VAR1_DESCRIPTION root = parse_family_var1_description(minimal_bitstream_description());
  ASSERT_NE(root, nullptr);
  // false here; FirmwareRunHasNoDieModels shows that true with a null description leaves both die
  // models null.
  assembler.setup_die_info(root.get(), false);
  EXPECT_EQ(assembler.m_device_name, "TK5-SYN-A1");
  EXPECT_EQ(assembler.m_die_info_source, 0u);
  ASSERT_NE(assembler.m_die_info_for_compatiable_id, nullptr);
  // gtest evaluates the streamed text only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(messages.empty()) << message_texts().front();
  EXPECT_EQ(assembler.m_intosc, KESTRO_BYTE_BOOLEAN_TRUE);
  EXPECT_EQ(assembler.m_asic_state, KESTRO_BYTE_BOOLEAN_TRUE);
  // Once per assembler.
  expect_internal_error([&] { assembler.setup_die_info(root.get(), false); },
                        "m_die_info == NULL && m_die_info_for_compatiable_id == NULL && m_device_name.empty()");
}

// Two tiles of the design image differ from the part number's. Each gives a conflict line, and a
// closing line recommends recompiling. The conflict lines come in position order, x0y0 before
// x1y2, even though the change list gives (1,2) first.
TEST_F(FamilyVar1Die, TileConflictsAreWarnings) {
  KESTRO_SOF_READER reader;
  reader.set_device_name("TK5-SYN-A1");
  KESTRO_SOF_READER_TEST_ACCESS::set_option_data(reader, tk5_tiles({{1, 2, "Q4394A"}, {0, 0, "Q4371A"}}));
  KESTRO_TUSKAR_ARG argument = tk5();
  FAMILY_VAR1_PROBE assembler(&argument);
  assembler.set_messages(&messages);
  assembler.m_sof_reader = &reader;
  assembler.m_has_sof_reader = true;
  FAMILY_VAR1_DESCRIPTION root = parse_family_var1_description(minimal_bitstream_description());
  ASSERT_NE(root, nullptr);
  assembler.setup_die_info(root.get(), false);

  // palmo_die is indexed [x][y]. m_die_info holds the design image's view and
  // m_die_info_for_compatiable_id holds the part number's view.
  const KESTRO_PALMO_DIE_INFO& sof_00 = assembler.m_die_info->palmo_die[0][0];
  const KESTRO_PALMO_DIE_INFO& opn_00 = assembler.m_die_info_for_compatiable_id->palmo_die[0][0];
  const KESTRO_PALMO_DIE_INFO& sof_12 = assembler.m_die_info->palmo_die[1][2];
  const KESTRO_PALMO_DIE_INFO& opn_12 = assembler.m_die_info_for_compatiable_id->palmo_die[1][2];
  // Builds each expected description with the same common helpers, so the test follows whatever
  // names and mask text they produce.
  auto text = [](const KESTRO_PALMO_DIE_INFO& die) {
    return KESTRO_COMMON_DEV::get_palmo_name_info(die, true) + ", " + KESTRO_COMMON_DEV::get_palmo_mask_info(die.mask);
  };
  const std::vector<std::string> expected = {
      "Palmo x0y0 conflicts: SOF has " + text(sof_00) + " and OPN has " + text(opn_00),
      "Palmo x1y2 conflicts: SOF has " + text(sof_12) + " and OPN has " + text(opn_12),
      "Palmo info of the OPN might be updated, and does not match with information in the SOF, you are recommended "
      "to recompile SOF"};
  EXPECT_EQ(message_texts(), expected);
  // Type 1 for all three lines, so the conflicts stay warnings and the run goes on.
  for (const KESTRO_MSG& m : messages) EXPECT_EQ(m.type, 1);
  // The run keeps the design image's tiles.
  const KESTRO_PALMO_INFO& q4394a = M_KESTRO_PALMO_INFO_MAP.at("Q4394A");
  EXPECT_EQ(sof_12.variant, q4394a.variant);
  EXPECT_NE(opn_12.variant, q4394a.variant);
  EXPECT_EQ(sof_00.variant, M_KESTRO_PALMO_INFO_MAP.at("Q4371A").variant);
  // An unchanged tile, x=1 y=1, keeps row 1's die, Q4386A.
  EXPECT_EQ(assembler.m_die_info->palmo_die[1][1].variant, M_KESTRO_PALMO_INFO_MAP.at("Q4386A").variant);
}

// With a null description and the second argument true, no die model is built and nothing is
// printed.
TEST_F(FamilyVar1Die, FirmwareRunHasNoDieModels) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_TUSKAR_ARG argument = tk5();
  FAMILY_VAR1_PROBE assembler(&argument);
  assembler.setup_die_info(nullptr, true);
  EXPECT_EQ(assembler.m_die_info, nullptr);
  EXPECT_EQ(assembler.m_die_info_for_compatiable_id, nullptr);
  EXPECT_TRUE(printed_texts().empty());
}

// Without a SOF reader, the die info source is 4, no device name is set and the oscillator state
// stays uninitialized.
TEST_F(FamilyVar1Die, WithoutADesignImage) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_TUSKAR_ARG argument = tk5();
  FAMILY_VAR1_PROBE assembler(&argument);
  FAMILY_VAR1_DESCRIPTION root = parse_family_var1_description(minimal_bitstream_description());
  ASSERT_NE(root, nullptr);
  assembler.setup_die_info(root.get(), false);
  EXPECT_TRUE(assembler.m_device_name.empty());
  EXPECT_EQ(assembler.m_die_info_source, 4u);
  EXPECT_EQ(assembler.m_intosc, KESTRO_BYTE_HAS_NOT_INITIALIZE);
  // The final tile list, x outer, y inner.
  std::vector<std::string> texts = printed_texts();
  auto final_list = std::find(texts.begin(), texts.end(), "Final PALMO info ...");
  ASSERT_NE(final_list, texts.end());
  // The title plus six tile lines, one per tile of the 2 by 3 grid. With x outer, the order is
  // x0y0, x0y1, x0y2 and so on, so the line two after the title is x=0 y=1.
  ASSERT_EQ(texts.end() - final_list, 7);
  const KESTRO_PALMO_DIE_INFO& die = assembler.m_die_info->palmo_die[0][1];
  EXPECT_EQ(*(final_list + 2),
            "x=0 y=1 voren_type=" + std::to_string(die.voren_type) + " variant=" + std::to_string(die.variant));

  KESTRO_TUSKAR_ARG second = tk5();
  FAMILY_VAR1_PROBE no_bitstream(&second);
  // A root with no bitstream child fails the check that exactly one bitstream exists.
  FAMILY_VAR1_DESCRIPTION empty = parse_family_var1_description("<voren/>");
  ASSERT_NE(empty, nullptr);
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  expect_internal_error([&] { no_bitstream.setup_die_info(empty.get(), false); }, "voren->bitstream.size() == 1");
}

// Naming the same tile twice with the same die is accepted, and an info line without palmo_type,
// such as x=0 y=0, is allowed.
TEST_F(FamilyVar1Die, TilesNamedByTheDescription) {
  const KESTRO_PALMO_INFO& q4394a = M_KESTRO_PALMO_INFO_MAP.at("Q4394A");
  const std::string both_same =
      "<voren><bitstream><fpga_main_section>"
      "<palmo_csr><info x=\"1\" y=\"2\" palmo_type=\"Q4394A\"/></palmo_csr>"
      "<hip_klmm><info x=\"1\" y=\"2\" palmo_type=\"Q4394A\"/><info x=\"0\" y=\"0\"/></hip_klmm>"
      "</fpga_main_section>"
      // ASIC sections are not read.
      "<asic_main_section><palmo_csr><info x=\"1\" y=\"2\" palmo_type=\"Q4370A\"/></palmo_csr></asic_main_section>"
      "</bitstream></voren>";
  KESTRO_TUSKAR_ARG argument = tk5();
  FAMILY_VAR1_PROBE assembler(&argument);
  FAMILY_VAR1_DESCRIPTION root = parse_family_var1_description(both_same);
  ASSERT_NE(root, nullptr);
  assembler.setup_die_info(root.get(), false);
  const KESTRO_PALMO_DIE_INFO& die = assembler.m_die_info->palmo_die[1][2];
  EXPECT_EQ(die.type, q4394a.type);
  EXPECT_EQ(die.voren_type, q4394a.voren_type);
  EXPECT_EQ(die.variant, q4394a.variant);
  EXPECT_EQ(die.state, 1u);
  EXPECT_EQ(die.compatibility, 1u);
  // The compatibility ID was packed again with the new tile.
  KESTRO_TUSKAR_DIE_INFO repacked;
  // Copies the final model and packs it again with assign_die_info. An equal compatibility ID
  // shows the assembler repacked after applying Q4394A.
  repacked.copy_from(*assembler.m_die_info);
  KESTRO_COMMON_DEV::assign_die_info("tk5", repacked, false);
  EXPECT_EQ(memcmp(repacked.compatible_id_value, assembler.m_die_info->compatible_id_value, repacked.MAX_BYTE), 0);
  // The part number's model keeps its own tile; only m_die_info takes the description's die.
  EXPECT_NE(assembler.m_die_info->palmo_die[1][2].variant,
            assembler.m_die_info_for_compatiable_id->palmo_die[1][2].variant);

  struct Case {
    const char* infos;
    const char* error;
  };
  // Four refusals: a second, different die at one position, a cnoc_x attribute, a missing y, and
  // an x of 2, which the range check against MAX_PALMO_X rejects.
  const Case refused[] = {
      {"<info x=\"1\" y=\"2\" palmo_type=\"Q4394A\"/><info x=\"1\" y=\"2\" palmo_type=\"Q4370A\"/>",
       "m_die_info->palmo_die[info->attribute.xy_address.x][info->attribute.xy_address.y].type == type"},
      {"<info x=\"1\" y=\"2\" cnoc_x=\"3\" palmo_type=\"Q4394A\"/>",
       "info->is_attribute_empty(\"cnoc_x\") && info->is_attribute_empty(\"cnoc_y\")"},
      {"<info x=\"1\" palmo_type=\"Q4394A\"/>", "!info->is_attribute_empty(\"x\") && !info->is_attribute_empty(\"y\")"},
      {"<info x=\"2\" y=\"0\" palmo_type=\"Q4394A\"/>",
       "info->attribute.xy_address.x < m_die_info->MAX_PALMO_X && info->attribute.xy_address.y < "
       "m_die_info->MAX_PALMO_Y"},
  };
  for (const Case& c : refused) {
    // A fresh assembler per case, so no tile from an earlier case is already set.
    KESTRO_TUSKAR_ARG bad_argument = tk5();
    FAMILY_VAR1_PROBE bad(&bad_argument);
    FAMILY_VAR1_DESCRIPTION bad_root =
        parse_family_var1_description(std::string("<voren><bitstream><io_main_section><klmm2>") + c.infos +
                                      "</klmm2></io_main_section></bitstream></voren>");
    ASSERT_NE(bad_root, nullptr);
    expect_internal_error([&] { bad.setup_die_info(bad_root.get(), false); }, c.error);
  }
}

}  // namespace
