// GPO set-up sends from the options, AIB ignore sends and the burn-in test.
#include <functional>

#include "expansion_test_support.h"

namespace {

using ExpansionGpo = ExpansionTest;
using SEND = ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION;

// The IPC data words of a send as the element holds them: texts as given.
std::vector<std::string> data_texts(const ZAV_COMMON_XML_ELEMENT* element) {
  // If the element is not a send, a test failure is recorded and an empty list is returned.
  auto* send = dynamic_cast<const SEND*>(element);
  EXPECT_NE(send, nullptr);
  std::vector<std::string> texts;
  if (send != nullptr)
    for (const auto* word : send->ipc_data) texts.push_back(word->get_value_info().value);
  return texts;
}

// One sector (x 1, y 0) whose outputs are given as "usage:enabled:timingseq".
std::string sector_with(const std::vector<std::string>& outs) {
  std::string text = "sectors { type: 0 x0: 0 x1: 1 lsm {";
  // Each given text becomes one outs entry in order, so its place in the list is the output's
  // index.
  for (const std::string& out : outs) text += " outs { " + out + " }";
  return text + " } }";
}

std::string postuser(const char* timingseq) {
  // An enabled output with lowercase "postuser" usage and the given list of times.
  return std::string("enabled: true usage: \"postuser\" timingseq: \"") + timingseq + "\"";
}

class GpoRecords : public ExpansionGpo {
 protected:
  // Parses the options text and keeps the records in `gpos` so that TearDown can release them.
  std::vector<KESTRO_SECTOR_GPO*> setup(const std::string& options, uint32_t frequency) {
    const PB::OPTIONS option = options_from_text(options);
    gpos = KESTRO_COMMON_EXPANSION::get_gpo_setup(&option, frequency);
    return gpos;
  }
  void TearDown() override {
    for (KESTRO_SECTOR_GPO*& gpo : gpos) KESTRO_RELEASE_OBJECT(gpo);
    ExpansionGpo::TearDown();
  }
  std::vector<KESTRO_SECTOR_GPO*> gpos;
};

TEST_F(GpoRecords, OnePostuserOutputGivesOneSendDelayAndWait) {
  // Only output 3 is a postuser output. Its times " 10; 20 " are trimmed and multiplied by the 100
  // MHz frequency into cycles 1000 and 2000.
  setup(sector_with({"", "", "", postuser(" 10; 20 ")}), 100);
  ASSERT_EQ(gpos.size(), 1u);
  EXPECT_EQ(gpos[0]->x, 1u);
  EXPECT_EQ(gpos[0]->y, 0u);
  ASSERT_EQ(gpos[0]->transitions.size(), 2u);
  EXPECT_EQ(gpos[0]->transitions[0]->cycle, 1000u);
  EXPECT_EQ(gpos[0]->transitions[1]->cycle, 2000u);

  // One record gives three elements: a send, a delay and an interrupt wait.
  std::vector<ZAV_COMMON_XML_ELEMENT*> made = own(KESTRO_COMMON_EXPANSION::create_gpo_cnoc_send_action(gpos));
  ASSERT_EQ(made.size(), 3u);
  // The words are kept as the texts written, with only the first one in hex.
  EXPECT_EQ(data_texts(made[0]), (std::vector<std::string>{"0x00001028", "2", "1000", "0", "8", "1000", "8", "8"}));
  const auto* send = dynamic_cast<const SEND*>(made[0]);
  EXPECT_EQ(send->attribute.type, ZAV_COMMON_XML_ENUM_SECTOR);
  ASSERT_EQ(send->command_header.size(), 1u);
  EXPECT_EQ(send->command_header[0]->attribute.message, ZAV_COMMON_XML_ENUM_UNICAST);
  EXPECT_EQ(send->command_header[0]->attribute.format, ZAV_COMMON_XML_ENUM_WRINCINT);
  EXPECT_EQ(send->command_header[0]->attribute.xy_address.x, 1u);
  const auto* delay = dynamic_cast<const ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_DELAY_ACTION*>(made[1]);
  ASSERT_NE(delay, nullptr);
  EXPECT_EQ(delay->delay_cycles.at(0)->value, 1024u);
  const auto* wait = dynamic_cast<const ZAV_COMMON_XML_VOREN_ASSEMBLER_INTERRUPT_WAIT_ACTION*>(made[2]);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->attribute.max_wait_time, 4096u);

  // The send is written on the shipped device: the words reach the piece.
  KESTRO_DATABASE* db = layout("tuskar", "tk5");
  KESTRO_COMMON_ACTION::create_cnoc_send_action(const_cast<SEND*>(send), blocks, db, ZAV_COMMON_XML_ENUM_SECTOR, false,
                                                false);
  // From the eighth word on, the written piece holds the send's IPC data words, now stored as
  // numbers.
  const std::vector<uint32_t> piece = words();
  EXPECT_EQ(std::vector<uint32_t>(piece.begin() + 7, piece.end()),
            (std::vector<uint32_t>{0x1028, 2, 1000, 0, 8, 1000, 8, 8}));
}

TEST_F(GpoRecords, OutputsShareTransitionsAndOnlyPostuserCounts) {
  // At frequency 10, outputs 0 and 1 share time 5, so one transition at cycle 50 sets bits 0 and 1
  // to state 0. Output 1's second time of 7 adds the transition at 70. The "Postuser" output with
  // a capital and the disabled output add nothing.
  setup(sector_with({postuser("5"), postuser("5;7"), "enabled: true usage: \"Postuser\" timingseq: \"1\"",
                     "enabled: false usage: \"postuser\" timingseq: \"2\""}),
        10);
  ASSERT_EQ(gpos.size(), 1u);
  ASSERT_EQ(gpos[0]->transitions.size(), 2u);
  const KESTRO_GPO_TIMESTAMP* shared = gpos[0]->transitions[0];
  EXPECT_EQ(shared->cycle, 50u);
  ASSERT_EQ(shared->bit_states.size(), 2u);
  EXPECT_EQ(shared->bit_states[0]->bit_index, 0u);
  EXPECT_EQ(shared->bit_states[0]->state, 0);
  EXPECT_EQ(shared->bit_states[1]->bit_index, 1u);
  EXPECT_EQ(shared->bit_states[1]->state, 0);
  EXPECT_EQ(gpos[0]->transitions[1]->cycle, 70u);
  EXPECT_EQ(gpos[0]->transitions[1]->bit_states[0]->state, 1);

  // A sector without postuser outputs, or not of type 0, gives no record.
  for (KESTRO_SECTOR_GPO*& gpo : gpos) KESTRO_RELEASE_OBJECT(gpo);
  // Both sectors are dropped: the first has only a "Postuser" output, and the second is of type 1.
  EXPECT_TRUE(setup(sector_with({"enabled: true usage: \"Postuser\" timingseq: \"1\""}) +
                        " sectors { type: 1 x0: 1 x1: 1 lsm { outs { " + postuser("1") + " } } }",
                    10)
                  .empty());
}

TEST_F(GpoRecords, Refusals) {
  // 33 outputs, one more than the limit of 32.
  std::vector<std::string> outputs33(33, postuser("1"));
  struct {
    std::string options;
    uint32_t frequency;
    std::string error;
  } cases[] = {
      {sector_with({postuser(";5")}), 100, "index != 0"},
      {sector_with({postuser("7;5")}), 100, "cycles.size() == 0 || cycles.back() < c"},
      {sector_with({postuser("5;;7")}), 100, "!time.empty() && !timingseq.empty()"},
      {sector_with({postuser("  ")}), 100, "!timingseq.empty()"},
      {sector_with({"enabled: true usage: \"postuser\""}), 100, "out.has_timingseq() && out.timingseq() != \"\""},
      {sector_with(outputs33), 100, "sector.lsm().outs_size() <= 32"},
      {"sectors { x0: 0 x1: 1 }", 100, "sector.has_type() && sector.has_x0() && sector.has_x1()"},
      // 250 MHz × 20 s wraps 32 bits.
      {sector_with({postuser("20000000")}), 250,
       "GPO time of 20000000 at 250 MHz is 5000000000 clock cycles, which does not fit 32 bits"},
      {sector_with({postuser("1x")}), 100, "GPO time \"1x\" of output 0 is not a number"},
  };
  // Times must start with a non-empty entry, rise strictly and hold no empty entry, and blanks
  // alone count as empty. A non-number is reported with its output index.
  for (const auto& c : cases) {
    const std::string error = error_text([&] { setup(c.options, c.frequency); });
    // Only the start of the error is compared, so texts followed by more detail still match.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.options;
    gpos.clear();  // released by the error
  }
  // A null options pointer and an empty record list are refused.
  expect_internal_error([] { KESTRO_COMMON_EXPANSION::get_gpo_setup(nullptr, 100); }, "option != NULL");
  expect_internal_error([] { KESTRO_COMMON_EXPANSION::create_gpo_cnoc_send_action({}); }, "gpos.size()");
}

TEST_F(ExpansionGpo, AibIgnoreSendsEndWithADelay) {
  std::vector<ZAV_COMMON_XML_ELEMENT*> made = own(
      KESTRO_COMMON_EXPANSION::create_aib_ignore_palmo_fwd_data_cnoc_send_action({pos(0, 0), pos(1, 1), pos(0, 2)}));
  // Three positions give three sends followed by one delay.
  ASSERT_EQ(made.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    // Every send carries the same single data word, and its type is AIB.
    EXPECT_EQ(data_texts(made[i]), (std::vector<std::string>{"0x0000202A"}));
    EXPECT_EQ(dynamic_cast<const SEND*>(made[i])->attribute.type, ZAV_COMMON_XML_ENUM_AIB);
  }
  // The command header takes the position, here y 1 from pos(1, 1).
  EXPECT_EQ(dynamic_cast<const SEND*>(made[1])->command_header[0]->attribute.xy_address.y, 1u);
  EXPECT_NE(dynamic_cast<const ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_DELAY_ACTION*>(made[3]), nullptr);

  // Written on the shipped device: AIB (1, 1) sits east at CNoC (48, 5).
  KESTRO_DATABASE* db = layout("tuskar", "tk5");
  KESTRO_COMMON_ACTION::create_cnoc_send_action(dynamic_cast<SEND*>(made[1]), blocks, db, ZAV_COMMON_XML_ENUM_SECTOR,
                                                false, false);
  EXPECT_EQ(words().at(2), 2u);
  expect_internal_error([] { KESTRO_COMMON_EXPANSION::create_aib_ignore_palmo_fwd_data_cnoc_send_action({}); },
                        "ignored_list.size()");
}

TEST_F(ExpansionGpo, BurninCommandAndArguments) {
  using BURNIN = ZAV_COMMON_XML_VOREN_ASSEMBLER_TEST_BURNIN;
  auto* plain = own(new BURNIN);
  // A plain template gives the default command 0x614 and takes both arguments from the call.
  auto* jtag = own(KESTRO_COMMON_EXPANSION::create_burnin_test_jtag(plain, 11, 12));
  EXPECT_EQ(jtag->attribute.command, 0x614u);
  ASSERT_EQ(jtag->argument.size(), 2u);
  EXPECT_EQ(jtag->argument[0]->value, 11u);
  EXPECT_EQ(jtag->argument[1]->value, 12u);

  // A given command is kept, and a given arg1 replaces the second call value 12 with 3, while the
  // first argument still comes from the call.
  auto* given = own(with(new BURNIN, {{"command", "0x7FF"}, {"arg1", "3"}}));
  jtag = own(KESTRO_COMMON_EXPANSION::create_burnin_test_jtag(given, 11, 12));
  EXPECT_EQ(jtag->attribute.command, 0x7FFu);
  EXPECT_EQ(jtag->argument[0]->value, 11u);
  EXPECT_EQ(jtag->argument[1]->value, 3u);

  auto* too_big = own(with(new BURNIN, {{"command", "0x800"}}));
  // Commands must be below 0x800, so 0x800 is refused.
  expect_internal_error([&] { KESTRO_COMMON_EXPANSION::create_burnin_test_jtag(too_big, 0, 0); },
                        "test_burnin->attribute.command < 0x800");
}

}  // namespace
