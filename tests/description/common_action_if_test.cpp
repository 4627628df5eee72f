// IF conditions: the byte code of condition text, the IF piece and its
// closing at IF_ACTION_END.
#include "kestro_test_access.h"
#include "kestro_test_support.h"

namespace {

using BYTES = std::vector<BYTE>;

class IfAction : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    KESTRO_SETTING_MGR::set_memory_track(true);
    // Exception mode: a refusal leaves the test's own blocks alive.
    KESTRO_SETTING_MGR::set_assertion(false);
  }
  void TearDown() override {
    // The blocks own their data arrays, so they are released here before the count check;
    // otherwise the record count could not fall to zero.
    for (KESTRO_BITSTREAM_BLOCK& block : blocks) KESTRO_RELEASE_ARRAY(block.data);
    blocks.clear();
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
    KestroTest::TearDown();
  }
  // Builds an IF action element that holds only the condition text and appends its compiled piece
  // to `blocks`. A refused condition appends nothing.
  void add_if(const std::string& condition) {
    ZAV_COMMON_XML_VOREN_ASSEMBLER_IF_ACTION action;
    action.attribute.condition = condition;
    KESTRO_COMMON_ACTION::create_if_action(&action, blocks);
  }
  // A covered action piece or a 4096-byte data block of `type`.
  void add_block(KESTRO_BISTREAM_BLOCK_TYPE type, DWORD size = 12) {
    // Action pieces come from the test access helper so they carry a real action piece layout.
    // Every other type gets a zeroed array of `size` bytes.
    if (type == KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK || type == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK) {
      KESTRO_COMMON_ACTION_TEST_ACCESS::create(blocks, 15, size, type);
      return;
    }
    BYTE* data = new BYTE[size]();
    // Registered with the tracker so TearDown's zero-count check also covers this array.
    KESTRO_TRACK_ARRAY(data);
    blocks.emplace_back(type, size, data, false, "");
  }
  // Copies the bytes of one block so that a whole piece can be compared with an expected byte
  // list.
  BYTES piece(size_t index) const { return BYTES(blocks[index].data, blocks[index].data + blocks[index].size); }
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
};

TEST_F(IfAction, ConditionsCompileLeftToRightIntoPrefixCode) {
  const struct {
    const char* condition;
    BYTES code;
  } cases[] = {
      {"HPS_PRESENT & ~(DDR | 5)", {0x03, 0x01, 0x01, 0x01, 0x02, 0x04, 0x01, 0x00, 0x01, 0x00, 0x05, 0x00}},
      // No precedence: (DDR|CVP)&COND.
      {"DDR|CVP&COND", {0x03, 0x04, 0x01, 0x00, 0x01, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00}},
      {"COND=5", {0x05, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00}},
      {"~DDR", {0x02, 0x01, 0x00, 0x01}},
      {"~ DDR", {0x02, 0x01, 0x00, 0x01}},
      {"HPS_PRESENT", {0x01, 0x01, 0x01}},
      {"((DDR))", {0x01, 0x00, 0x01}},
      {" \tDDR\t=\t0xFFFF ", {0x05, 0x01, 0x00, 0x01, 0x00, 0xFF, 0xFF}},
      // A negated group is its code behind NOT; groups nest.
      {"~((CVP|PROTECT_HPS)&HPS_FIRST)", {0x02, 0x03, 0x04, 0x01, 0x01, 0x00, 0x01, 0x04, 0x00, 0x01, 0x03, 0x01}},
      {"(COND)=0x1a", {0x05, 0x01, 0x00, 0x00, 0x00, 0x1A, 0x00}},
  };
  // Each condition is compiled on its own. The condition text is attached to a failure so the
  // broken case can be found.
  for (const auto& c : cases) {
    EXPECT_EQ(KESTRO_COMMON_ACTION_TEST_ACCESS::condition(c.condition), c.code) << c.condition;
  }
  // COND is variable 0 and a constant is no missing name: nothing is printed
  // and no notification goes out.
  ZAV_COMMON::clear_sent_emails();
  // On a stand-alone host a warning would be printed and so would show up in `printed`.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  EXPECT_EQ(KESTRO_COMMON_ACTION_TEST_ACCESS::condition("COND=7"), (BYTES{0x05, 0x01, 0x00, 0x00, 0x00, 0x07, 0x00}));
  for (const auto& m : printed) EXPECT_NE(m.type, ZAV_COMMON_MSG_WARNING) << m.text;
  EXPECT_TRUE(ZAV_COMMON::get_sent_emails().empty());
}

TEST_F(IfAction, RefusedConditions) {
  // The names of the IF_VARIABLE enum map appear inside the message for a label that is neither a
  // known variable nor a number in range.
  const std::string names = get_enum_map_name_list("IF_VARIABLE");
  auto invalid = [&](const char* label) {
    return stl_sprintf(
        "Invalid CONDITION string \"%s\", supported CONDITION are \n    (a) variable of %s \n    (b) integer of range "
        "from 0 - 0xFFFF",
        label, names.c_str());
  };
  const struct {
    const char* condition;
    std::string error;
  } cases[] = {
      {"", "ERROR: String is empty!"},
      // Blanks only pass the checks and leave nothing to resolve.
      {"  \t ", "ERROR: String is empty!"},
      {"DDR CVP", "ERROR: Missing operator between labels"},
      // Two numbers next to each other never merge into one.
      {"DDR=0x1a 2", "ERROR: Missing operator between labels"},
      {"DDR=1 a", "ERROR: Missing operator between labels"},
      {"~ 5", "ERROR: Not operator '~' must be followed by open bracket '(' or variable"},
      {"DDRg", "ERROR: Character 'g' is not a supported character"},
      {"A_1", "ERROR: Character '_' is not a supported character"},
      {"_DDR", "ERROR: Character '_' is not a supported character"},
      {"DDR#0", "ERROR: Character '#' is not a supported character"},
      {"(DDR", "ERROR: Incomplete close bracket ')'"},
      {"DDR)", "ERROR: Invalid ')' level"},
      {"~~DDR", "ERROR: Invalid '~' operator in a label"},
      {"DDR~CVP", "ERROR: Invalid '~' operator in a label"},
      {"DDR & ~", "ERROR: Invalid last char of label"},
      {"5=COND", "ERROR: Invalid first char of label"},
      {"DDR|&CVP", "ERROR: Invalid double operation"},
      {"(DDR)(CVP)", "ERROR: Missing operator between label"},
      {"COND=0x10000", invalid("0x10000")},
      {"COND=65536", invalid("65536")},
      {"DDRx|CVP", invalid("DDRx")},
  };
  // Each refusal must raise an internal error with exactly this text. Assertions are off, so the
  // error is thrown instead of aborting the run.
  for (const auto& c : cases) {
    expect_internal_error([&] { KESTRO_COMMON_ACTION_TEST_ACCESS::condition(c.condition); }, c.error);
  }
  // A refused condition leaves no piece.
  expect_internal_error([&] { add_if("DDR CVP"); }, "ERROR: Missing operator between labels");
  EXPECT_TRUE(blocks.empty());
  // A null action is refused with the text of the assertion on that argument.
  expect_internal_error([&] { KESTRO_COMMON_ACTION::create_if_action(nullptr, blocks); }, "action != NULL");
}

// A stand-alone host at debug level 1 sees the condition with operation names
// and every compiled group.
TEST_F(IfAction, TracesOfTheCompiler) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_debug_level(1);
  // Only the three trace lines are checked here, not the returned code. The bracketed group is
  // compiled first and named #0, and the root condition then refers to it as ~#0.
  KESTRO_COMMON_ACTION_TEST_ACCESS::condition("HPS_PRESENT & ~(DDR | 5=COND)");
  EXPECT_EQ(printed_texts(), (std::vector<std::string>{"IF Condition => HPS_PRESENT AND ~(DDR OR 5 EQ COND)",
                                                       "Temp IF Condition #0 : DDR|5=COND",
                                                       "Temp IF Condition #root : HPS_PRESENT&~#0"}));
}

TEST_F(IfAction, NormalisedTextHasNoBlanksAndAFailureLeavesItAlone) {
  // normalise returns an empty string on success and rewrites the text in place. All blanks go,
  // and brackets around a whole plain condition go too, as "( DDR )" shows, while brackets behind
  // ~ stay.
  std::string text = "\t~ ( DDR  |\t5 ) ";
  EXPECT_EQ(KESTRO_COMMON_ACTION_TEST_ACCESS::normalise(text), "");
  EXPECT_EQ(text, "~(DDR|5)");
  text = "( DDR )";
  EXPECT_EQ(KESTRO_COMMON_ACTION_TEST_ACCESS::normalise(text), "");
  EXPECT_EQ(text, "DDR");
  // On failure an error text is returned and the input is left as it was, blanks included.
  text = "DDR CVP";
  EXPECT_NE(KESTRO_COMMON_ACTION_TEST_ACCESS::normalise(text), "");
  EXPECT_EQ(text, "DDR CVP");
}

TEST_F(IfAction, PieceHoldsTheCodePaddedToWholeWords) {
  // Each call appends its own piece, so two calls give two blocks.
  add_if("HPS_PRESENT & ~(DDR | 5)");
  add_if("HPS_PRESENT");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].type, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  // A 12-byte header comes before the code. With 12 code bytes the piece is 24 = 0x18 bytes. The 3
  // code bytes of HPS_PRESENT make 15 bytes, which are padded with one zero to 16 = 0x10, the
  // value at offset 4 in each piece. Bytes 8 to 11 stay zero until IF_ACTION_END writes the counts
  // there.
  EXPECT_EQ(piece(0), (BYTES{0x25, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x03, 0x01, 0x01, 0x01, 0x02, 0x04, 0x01, 0x00, 0x01, 0x00, 0x05, 0x00}));
  EXPECT_EQ(piece(1), (BYTES{0x25, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x01, 0x01, 0x00}));
}

TEST_F(IfAction, EndWritesTheCountsOfTheNearestIf) {
  add_if("DDR");
  add_block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  add_block(KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK, _4K_SIZE_);
  add_block(KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK, _4K_SIZE_);
  add_block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  add_block(KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK, _4K_SIZE_);
  // The IF covers two action pieces and three _4K_SIZE_ data blocks. The end therefore writes 2 as
  // the word at offset 8 and 3 as the word at offset 10.
  KESTRO_COMMON_ACTION::update_if_action(blocks);
  EXPECT_EQ(get_word(blocks[0].data + 8), 2u);
  EXPECT_EQ(get_word(blocks[0].data + 10), 3u);

  // The next IF is closed by the next end, the first stays as it was.
  add_if("CVP");
  add_block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  // blocks[6] is the CVP IF and covers one action and no data block, so its dword at offset 8 is
  // 1. The first IF keeps 2 and 3, packed as 0x00030002.
  KESTRO_COMMON_ACTION::update_if_action(blocks);
  EXPECT_EQ(get_dword(blocks[6].data + 8), 1u);
  EXPECT_EQ(get_dword(blocks[0].data + 8), 0x00030002u);

  // A stray second end would widen the closed IF: refused, counts kept.
  add_block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  // The nearest IF is found already closed, and the error text reports the counts it holds.
  expect_internal_error([&] { KESTRO_COMMON_ACTION::update_if_action(blocks); },
                        "IF action is closed already (1 actions, 0 data blocks); a second IF_ACTION_END has no IF");
  EXPECT_EQ(get_dword(blocks[6].data + 8), 1u);
}

TEST_F(IfAction, EndRefusals) {
  const struct {
    const char* what;
    std::vector<KESTRO_BISTREAM_BLOCK_TYPE> after_if;
    DWORD data_size;
    bool with_if;
    const char* error;
  } cases[] = {
      {"nothing covered", {}, _4K_SIZE_, true, "(action_count + data_count) > 0"},
      {"fixed action inside",
       {KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK},
       _4K_SIZE_,
       true,
       "(* iter).type != KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK"},
      {"short data block", {KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK}, 2048, true, "(* iter).size == _4K_SIZE_"},
      {"other block type",
       {KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK},
       _4K_SIZE_,
       true,
       "(* iter).type == KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK || (* iter).type == "
       "KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK"},
      {"no IF",
       {KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK},
       _4K_SIZE_,
       false,
       "Not able to find IF action for END_IF termination"},
  };
  // Each case builds its own block list from scratch.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.with_if) add_if("DDR");
    // Action pieces keep the default 12 bytes, while data blocks take the case size. This is how
    // the 2048-byte case trips the 4K size check.
    for (KESTRO_BISTREAM_BLOCK_TYPE type : c.after_if)
      add_block(type,
                type == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK || type == KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK
                    ? 12
                    : c.data_size);
    // Without an IF in the list the end finds nothing to close. Otherwise the case's named check
    // fails: nothing covered, a fixed action, a data block not of 4K size, or a data type other
    // than the DC0 and DC1 fixed ones.
    expect_internal_error([&] { KESTRO_COMMON_ACTION::update_if_action(blocks); }, c.error);
    // The list is released and emptied after each case, so the next case starts with no IF and
    // TearDown's memory count can reach zero.
    for (KESTRO_BITSTREAM_BLOCK& block : blocks) KESTRO_RELEASE_ARRAY(block.data);
    blocks.clear();
  }
}

}  // namespace
