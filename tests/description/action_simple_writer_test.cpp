/*
 * Tests the writers for the actions with fixed layouts. Each appends a block made of an
 * action-code word, a total-size word in bytes and a payload, all little-endian and all of
 * hashable block type. Elements are built from XML with `parse` and read back through `piece` and
 * `get_dword`/`get_word`. The refusal tables check the exact internal-error text, then check that
 * the block count did not change.
 */
#include "action_writer_test_util.h"

namespace {

using BYTES = std::vector<BYTE>;

class SimpleWriter : public ActionWriterTest {};

// Comment text is padded with zeros to a whole word. "abc" takes 4 bytes (size 12), "abcd" also
// takes 4 (size 12), and "abcde" takes 8 (size 16). The header is always 8 bytes, and the comment
// action code is 0x0F.
TEST_F(SimpleWriter, CommentIsPaddedToAWholeWord) {
  KESTRO_COMMON_ACTION::create_comment_action(parse<VOREN(COMMENT_ACTION)>("<comment_action>abc</comment_action>"),
                                              blocks);
  KESTRO_COMMON_ACTION::create_comment_action(parse<VOREN(COMMENT_ACTION)>("<comment_action>abcd</comment_action>"),
                                              blocks);
  KESTRO_COMMON_ACTION::create_comment_action(parse<VOREN(COMMENT_ACTION)>("<comment_action>abcde</comment_action>"),
                                              blocks);
  EXPECT_EQ(piece(0), (BYTES{0x0F, 0, 0, 0, 0x0C, 0, 0, 0, 'a', 'b', 'c', 0}));
  // A text of whole words has no terminating zero.
  EXPECT_EQ(piece(1), (BYTES{0x0F, 0, 0, 0, 0x0C, 0, 0, 0, 'a', 'b', 'c', 'd'}));
  EXPECT_EQ(piece(2), (BYTES{0x0F, 0, 0, 0, 0x10, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0}));
  EXPECT_EQ(blocks[0].type, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);

  // A default-built comment element has an empty value and is refused, so only the three earlier
  // blocks remain.
  VOREN(COMMENT_ACTION) empty;
  expect_internal_error([&] { KESTRO_COMMON_ACTION::create_comment_action(&empty, blocks); },
                        "action != NULL && !action->value.empty()");
  EXPECT_EQ(blocks.size(), 3u);
}

TEST_F(SimpleWriter, FixedLayouts) {
  KESTRO_COMMON_ACTION::create_config_pin_action(
      parse<VOREN(CONFIG_PIN_ACTION)>(
          "<config_pin_action><pin_role>nCONF_DONE</pin_role><pin_state>ASSERT</pin_state></config_pin_action>"),
      blocks);
  KESTRO_COMMON_ACTION::create_config_pin_action(
      parse<VOREN(CONFIG_PIN_ACTION)>(
          "<config_pin_action><pin_role>nLOADFACTORY</pin_role><pin_state>DEASSERT</pin_state></config_pin_action>"),
      blocks);
  // The fuse filter payload is the filter type word followed by the filter value; 0xA1B2C3D4 shows
  // up as D4 C3 B2 A1.
  KESTRO_COMMON_ACTION::create_fuse_filter_action(
      parse<VOREN(FUSE_FILTER_ACTION)>("<fuse_filter_action filter_type=\"3\" filter_value=\"0xA1B2C3D4\"/>"), blocks);
  KESTRO_COMMON_ACTION::create_operation_action(
      parse<VOREN(OPERATION_ACTION)>("<operation_action><operation>0x1234</operation></operation_action>"), blocks);
  KESTRO_COMMON_ACTION::create_send_redundancy_action(
      parse<VOREN(SEND_REDUNDANCY_ACTION)>("<send_redundancy_action><info_type>9</info_type></send_redundancy_action>"),
      blocks);
  // The two header-only kinds write just the code and the size 8, with no payload.
  KESTRO_COMMON_ACTION::create_no_child_no_attribute_action(parse<VOREN(TIMING_SYNC_ACTION)>("<timing_sync_action/>"),
                                                            blocks);
  KESTRO_COMMON_ACTION::create_no_child_no_attribute_action(
      parse<VOREN(CHECK_CNT_STATUS_ACTION)>("<check_cnt_status_action/>"), blocks);
  // Worked case: command 0x614 with two arguments gives 0x614 | (2 << 12) = 0x2614. The two
  // argument words follow, so the size is 8 + 4 + 8 = 20 (0x14).
  KESTRO_COMMON_ACTION::create_test_jtag_action(
      parse<VOREN(TEST_JTAG_ACTION)>(
          "<test_jtag_action "
          "command=\"0x614\"><argument>5</argument><argument>0xFFFFFFFF</argument></test_jtag_action>"),
      blocks);

  const BYTES expected[] = {
      {0x1E, 0, 0, 0, 0x0C, 0, 0, 0, 0x81, 0x00, 0x01, 0x00},
      {0x1E, 0, 0, 0, 0x0C, 0, 0, 0, 0xC5, 0x00, 0x00, 0x00},
      {0x24, 0, 0, 0, 0x10, 0, 0, 0, 3, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1},
      {0x21, 0, 0, 0, 0x0C, 0, 0, 0, 0x34, 0x12, 0, 0},
      {0x1A, 0, 0, 0, 0x0C, 0, 0, 0, 9, 0, 0, 0},
      {0x1B, 0, 0, 0, 0x08, 0, 0, 0},
      {0x22, 0, 0, 0, 0x08, 0, 0, 0},
      // command OR argument count << 12
      {0x2C, 0, 0, 0, 0x14, 0, 0, 0, 0x14, 0x26, 0, 0, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
  };
  // The blocks must come out in call order, one per call, so each index matches its expected
  // layout.
  ASSERT_EQ(blocks.size(), sizeof(expected) / sizeof(expected[0]));
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(piece(i), expected[i]) << i;
    EXPECT_EQ(blocks[i].type, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) << i;
  }
}

TEST_F(SimpleWriter, FixedLayoutRefusals) {
  // An internal error releases what the request tracked: each element is
  // read just before its call.
  auto* command = parse<VOREN(TEST_JTAG_ACTION)>("<test_jtag_action command=\"0x800\"/>");
  // Both the command and the argument count are refused at 0x800.
  expect_internal_error([&] { KESTRO_COMMON_ACTION::create_test_jtag_action(command, blocks); },
                        "action->attribute.command < 0x800");
  std::string many = "<test_jtag_action command=\"1\">";
  for (int i = 0; i < 0x800; ++i) many += "<argument>1</argument>";
  auto* arguments = parse<VOREN(TEST_JTAG_ACTION)>(many + "</test_jtag_action>");
  expect_internal_error([&] { KESTRO_COMMON_ACTION::create_test_jtag_action(arguments, blocks); },
                        "action->argument.size() < 0x800");
  // Only the two header-only kinds.
  auto* comment = parse<VOREN(COMMENT_ACTION)>("<comment_action>x</comment_action>");
  expect_internal_error([&] { KESTRO_COMMON_ACTION::create_no_child_no_attribute_action(comment, blocks); },
                        "action->info.sub_class_type == ZAV_COMMON_XML_ENUM_TIMING_SYNC_ACTION || "
                        "action->info.sub_class_type == ZAV_COMMON_XML_ENUM_CHECK_CNT_STATUS_ACTION");
  // A tag that has no action code at all fails in the code look-up first.
  auto* nop = parse<ZAV_COMMON_XML_ELEMENT>("<nop/>");
  // For a tag with no action code, the error names the missing category and name instead of the
  // sub-class check.
  expect_internal_error([&] { KESTRO_COMMON_ACTION::create_no_child_no_attribute_action(nop, blocks); },
                        "Category ACTION, Name NOP");
  expect_internal_error([&] { KESTRO_COMMON_ACTION::create_fuse_filter_action(nullptr, blocks); }, "action != NULL");
  EXPECT_TRUE(blocks.empty());
}

// Builds a DXR eSRAM element with `reserved` fixed at 0xBEEF, hex `data`, and cnoc coordinates
// that default to 1 and 2.
std::string dxr(DWORD bitsize, const char* data, DWORD x = 1, DWORD y = 2) {
  return "<config_dxr_esram_action bitsize=\"" + std::to_string(bitsize) + "\" reserved=\"0xBEEF\" data=\"" + data +
         "\" cnoc_x=\"" + std::to_string(x) + "\" cnoc_y=\"" + std::to_string(y) + "\"/>";
}

// Layout: code 47, size 24, then the 16-bit reserved word, the 16-bit bit size, and the cnoc word
// ((x << 6) | y) << 20. With 63 and 63 that word is 4095 << 20 = 0xFFF00000; the 8 data bytes
// follow.
TEST_F(SimpleWriter, DxrEsramDataMatchesItsBitSize) {
  // 33 bits need 5 bytes; 8 is the next whole word.
  KESTRO_COMMON_ACTION::create_config_dxr_esram_action(
      parse<VOREN(CONFIG_DXR_ESRAM_ACTION)>(dxr(33, "0102030405060708", 63, 63)), blocks);
  const BYTES bytes = piece(0);
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(get_dword(&bytes[0]), 47u);
  EXPECT_EQ(get_dword(&bytes[4]), 24u);
  EXPECT_EQ(get_word(&bytes[8]), 0xBEEFu);
  EXPECT_EQ(get_word(&bytes[10]), 33u);
  EXPECT_EQ(get_dword(&bytes[12]), ((63u << 6) | 63u) << 20);
  EXPECT_EQ(BYTES(bytes.begin() + 16, bytes.end()), (BYTES{1, 2, 3, 4, 5, 6, 7, 8}));

  // The data may exceed the bytes the bit size needs by at most 3. Thirty bits need 4 bytes, and 8
  // bytes leave 4 over, so that case is refused. Thirty-three bits need 5 bytes, more than the 4
  // given. A cnoc coordinate of 64 is refused on either axis, a bit size of 0x10000 is refused,
  // and data that is not a whole number of words is refused.
  const struct {
    std::string element;
    std::string error;
  } cases[] = {
      {dxr(30, "0102030405060708"), "(action->attribute.data.length - bytesize) < 4"},
      {dxr(33, "01020304"), "bytesize <= action->attribute.data.length"},
      {dxr(33, "0102030405060708", 64, 0), "action->attribute.cnoc_x < 64 && action->attribute.cnoc_y < 64"},
      {dxr(33, "0102030405060708", 0, 64), "action->attribute.cnoc_x < 64 && action->attribute.cnoc_y < 64"},
      {dxr(0x10000, "01020304"), "action->attribute.bitsize < 0x10000"},
      {dxr(8, "010203"),
       "config_dxr_esram_action must define data (currently Not NULL) with length of multiple of 4 Bytes (currently 3 "
       "Bytes)"},
  };
  for (const auto& c : cases) {
    auto* element = parse<VOREN(CONFIG_DXR_ESRAM_ACTION)>(c.element);
    expect_internal_error([&] { KESTRO_COMMON_ACTION::create_config_dxr_esram_action(element, blocks); }, c.error);
  }
  VOREN(CONFIG_DXR_ESRAM_ACTION) no_data;
  expect_internal_error(
      [&] { KESTRO_COMMON_ACTION::create_config_dxr_esram_action(&no_data, blocks); },
      "config_dxr_esram_action must define data (currently NULL) with length of multiple of 4 Bytes (currently 0 "
      "Bytes)");
  // Only the first, valid element produced a block.
  EXPECT_EQ(blocks.size(), 1u);
}

TEST_F(SimpleWriter, InterruptWaitTakesOneOfTwoForms) {
  // In stand-alone mode the attribute form writes `max_wait_time` unchanged and prints nothing.
  // The child form multiplies the milliseconds by 1000, so 5 becomes 5000, and prints both
  // messages checked below.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_COMMON_ACTION::create_interrupt_wait_action(
      parse<VOREN(INTERRUPT_WAIT_ACTION)>("<interrupt_wait_action max_wait_time=\"100\"/>"), blocks);
  EXPECT_TRUE(printed.empty());
  KESTRO_COMMON_ACTION::create_interrupt_wait_action(
      parse<VOREN(INTERRUPT_WAIT_ACTION)>(
          "<interrupt_wait_action><max_wait_time_ms>5</max_wait_time_ms></interrupt_wait_action>"),
      blocks);
  EXPECT_EQ(piece(0), (BYTES{0x1D, 0, 0, 0, 0x0C, 0, 0, 0, 100, 0, 0, 0}));
  EXPECT_EQ(get_dword(blocks[1].data + 8), 5000u);
  EXPECT_EQ(printed_texts(),
            (std::vector<std::string>{"You should change the usage of interrupt wait to be <interrupt_wait_action "
                                      "max_wait_time=\"??\"> where max_wait_time is unit of (cycles/256)",
                                      "The final max_wait_time is 5000"}));
  // A stand-alone process ends on an internal error; the refusals below run
  // as a library.
  KESTRO_SETTING_MGR::set_standalone_exe(false);

  // Exactly one of the two forms must be present. Giving both is refused, and so is giving
  // neither.
  const struct {
    std::string element;
    std::string error;
  } cases[] = {
      {"<interrupt_wait_action max_wait_time=\"1\"><max_wait_time_ms>5</max_wait_time_ms></interrupt_wait_action>",
       "action->max_wait_time_ms.size() == 0"},
      {"<interrupt_wait_action/>", "action->max_wait_time_ms.size() == 1"},
      // 4294967 ms is the most that the factor 1000 keeps in 32 bits.
      {"<interrupt_wait_action><max_wait_time_ms>4294968</max_wait_time_ms></interrupt_wait_action>",
       "MAX_WAIT_TIME_MS 4294968 times 1000 passes 32 bits"},
  };
  for (const auto& c : cases) {
    auto* element = parse<VOREN(INTERRUPT_WAIT_ACTION)>(c.element);
    expect_internal_error([&] { KESTRO_COMMON_ACTION::create_interrupt_wait_action(element, blocks); }, c.error);
  }
  KESTRO_COMMON_ACTION::create_interrupt_wait_action(
      parse<VOREN(INTERRUPT_WAIT_ACTION)>(
          "<interrupt_wait_action><max_wait_time_ms>4294967</max_wait_time_ms></interrupt_wait_action>"),
      blocks);
  // 4294967000 still fits below 2^32 − 1, so this last block brings the count to three.
  EXPECT_EQ(get_dword(blocks.back().data + 8), 4294967000u);
  EXPECT_EQ(blocks.size(), 3u);
}

// A padding block fills `block_size` bytes. The comment action sits at the start and zeros fill
// the rest. "hello" takes 8 text bytes, so the comment block is 16 bytes and 4080 zero bytes
// follow. An empty comment gives a block that is zero throughout.
TEST_F(SimpleWriter, PaddingBlocks) {
  KESTRO_COMMON_ACTION::create_dummy_padding_block("hello", blocks, 4096);
  KESTRO_COMMON_ACTION::create_dummy_padding_block("", blocks, 4096);
  KESTRO_COMMON_ACTION::create_dummy_padding_block("12345678", blocks, 16);
  ASSERT_EQ(blocks.size(), 3u);

  const BYTES with_comment = piece(0);
  ASSERT_EQ(with_comment.size(), 4096u);
  EXPECT_EQ(BYTES(with_comment.begin(), with_comment.begin() + 16),
            (BYTES{0x0F, 0, 0, 0, 0x10, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0, 0, 0}));
  EXPECT_TRUE(KESTRO_COMMON::is_all_zero(with_comment.data() + 16, 4080));
  EXPECT_EQ(blocks[1].size, 4096u);
  EXPECT_TRUE(KESTRO_COMMON::is_all_zero(blocks[1].data, 4096));
  // A comment may fill the block exactly.
  EXPECT_EQ(piece(2), (BYTES{0x0F, 0, 0, 0, 0x10, 0, 0, 0, '1', '2', '3', '4', '5', '6', '7', '8'}));

  // Nine characters exceed the 16 − 8 = 8 bytes left after the header. A block size of 0, or one
  // that is not a multiple of 4 such as 4094, is refused. A 4-byte block fails the later size
  // check whether or not there is a comment.
  const struct {
    std::string comment;
    DWORD size;
    std::string error;
  } cases[] = {
      {"123456789", 16, "DWORD(comment.size()) <= (block_size - 8)"},
      {"", 0, "block_size > 0 && (block_size % 4) == 0"},
      {"", 4094, "block_size > 0 && (block_size % 4) == 0"},
      {"", 4, "size >= 8 && (size % 4) == 0"},
      {"ab", 4, "size >= 8 && (size % 4) == 0"},
  };
  for (const auto& c : cases)
    expect_internal_error([&] { KESTRO_COMMON_ACTION::create_dummy_padding_block(c.comment, blocks, c.size); },
                          c.error);
  EXPECT_EQ(blocks.size(), 3u);
}

}  // namespace
