// Every piece the writers make is packed into action blocks and read back by
// the debug dump's action decoders, which refuse what they cannot walk.
#include "action_writer_test_util.h"
#include "kestro_bitstream_format.h"

namespace {

// Adds a decoder that runs the debug dump over one packed block and keeps only the action names,
// so tests compare sequences of names.
class WritersReadBack : public ActionWriterTest {
 protected:
  // Walks one 4096-byte action block; the names of its actions, in order.
  std::vector<std::string> decode(const BYTE* block) {
    std::vector<std::string> names;
    // error_text returns the text of any internal error the dump raises, or "<no error>"
    // otherwise, so a walk the decoders refuse fails the check below.
    const std::string error = error_text([&] {
      // 32-byte hashes: eight words each.
      std::string* comments = KESTRO_COMMON::get_action_debug_bitstream(block, 8, nullptr, nullptr, false);
      // A 4096-byte block holds 1024 words; the comment for word dw is read at entry 4 * dw.
      for (DWORD dw = 0; dw < 1024; ++dw) {
        const std::string& c = comments[4 * dw];
        // Only lines naming an ACTION count, and those opening with "-->" are skipped, so the list
        // holds one name per decoded action.
        if (c.size() > 0 && c.find("ACTION") != std::string::npos && c.compare(0, 3, "-->") != 0) names.push_back(c);
      }
      KESTRO_RELEASE_ARRAY(comments);
    });
    EXPECT_EQ(error, "<no error>");
    return names;
  }
};

TEST_F(WritersReadBack, HashableActionsDecodeAfterPacking) {
  KESTRO_CMD_ARG options(KESTRO_FIRMWARE_ARG_NAMES);
  // The indexsize writer below is given these options, and its action reads back as
  // INDEXSIZE_ACTION.
  options.set_arg("indexsize_aregs", "-1,5");
  KESTRO_COMMON_ACTION::create_comment_action(parse<VOREN(COMMENT_ACTION)>("<comment_action>abc</comment_action>"),
                                              blocks);
  KESTRO_COMMON_ACTION::create_config_pin_action(
      parse<VOREN(CONFIG_PIN_ACTION)>(
          "<config_pin_action><pin_role>nCONF_DONE</pin_role><pin_state>ASSERT</pin_state></config_pin_action>"),
      blocks);
  KESTRO_COMMON_ACTION::create_config_dxr_esram_action(
      parse<VOREN(CONFIG_DXR_ESRAM_ACTION)>(
          "<config_dxr_esram_action bitsize=\"33\" data=\"0102030405060708\" cnoc_x=\"3\" cnoc_y=\"4\"/>"),
      blocks);
  KESTRO_COMMON_ACTION::create_fuse_filter_action(
      parse<VOREN(FUSE_FILTER_ACTION)>("<fuse_filter_action filter_type=\"1\" filter_value=\"2\"/>"), blocks);
  KESTRO_COMMON_ACTION::create_interrupt_wait_action(
      parse<VOREN(INTERRUPT_WAIT_ACTION)>("<interrupt_wait_action max_wait_time=\"100\"/>"), blocks);
  KESTRO_COMMON_ACTION::create_operation_action(
      parse<VOREN(OPERATION_ACTION)>("<operation_action><operation>1</operation></operation_action>"), blocks);
  KESTRO_COMMON_ACTION::create_send_redundancy_action(
      parse<VOREN(SEND_REDUNDANCY_ACTION)>("<send_redundancy_action><info_type>2</info_type></send_redundancy_action>"),
      blocks);
  KESTRO_COMMON_ACTION::create_no_child_no_attribute_action(parse<VOREN(TIMING_SYNC_ACTION)>("<timing_sync_action/>"),
                                                            blocks);
  KESTRO_COMMON_ACTION::create_no_child_no_attribute_action(
      parse<VOREN(CHECK_CNT_STATUS_ACTION)>("<check_cnt_status_action/>"), blocks);
  KESTRO_COMMON_ACTION::create_test_jtag_action(
      parse<VOREN(TEST_JTAG_ACTION)>(
          "<test_jtag_action command=\"0x614\"><argument>1</argument><argument>2</argument></test_jtag_action>"),
      blocks);
  KESTRO_COMMON_ACTION::create_indexsize_action(parse<VOREN(INDEXSIZE_ACTION)>("<indexsize_action areg1=\"3\"/>"),
                                                blocks, &options);
  // Raw words 33, 12 and 7 read back as an OPERATION_ACTION, the last name expected in the first
  // block.
  KESTRO_COMMON_ACTION::create_generic_action(
      parse<VOREN(GENERIC_ACTION)>(
          "<generic_action><raw_data>33</raw_data><raw_data>12</raw_data><raw_data>7</raw_data></generic_action>"),
      blocks);
  // A padding block with a comment fills a block of its own; one without
  // reads as the end of the action list.
  KESTRO_COMMON_ACTION::create_dummy_padding_block("padding #0", blocks, 4096);
  KESTRO_COMMON_ACTION::create_dummy_padding_block("", blocks, 4096);

  // Repacking into 4096-byte blocks gives three: all the hashable actions together in the first,
  // the commented padding alone in the second, and the empty padding in the third.
  KESTRO_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(blocks, false, 4096, false);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(decode(blocks[0].data),
            (std::vector<std::string>{"COMMENT_ACTION", "CONFIG_PIN_ACTION", "CONFIG_DXR_ESRAM_ACTION",
                                      "FUSE_FILTER_ACTION", "INTERRUPT_WAIT_ACTION", "OPERATION_ACTION",
                                      "SEND_REDUNDANCY_ACTION", "TIMING_SYNC_ACTION", "CHECK_CNT_STATUS_ACTION",
                                      "TEST_JTAG_ACTION", "INDEXSIZE_ACTION", "OPERATION_ACTION"}));
  // The commented padding decodes as one COMMENT_ACTION.
  EXPECT_EQ(decode(blocks[1].data), (std::vector<std::string>{"COMMENT_ACTION"}));
  // The empty padding yields no action name, which is how the end of the list reads.
  EXPECT_TRUE(decode(blocks[2].data).empty());
}

// FIXED actions (written or raw) open a block of their own.
TEST_F(WritersReadBack, FixedActionsDecodeAtTheStartOfABlock) {
  KESTRO_CMD_ARG options(KESTRO_FIRMWARE_ARG_NAMES);
  options.set_arg("firmware_version", "24.1.2");
  // A 32-byte hash, matching the eight-word hash size the decoder is told, with only its first
  // three bytes set; the same buffer is given for all three entries.
  BYTE hash[32] = {1, 2, 3};
  const std::vector<const BYTE*> hashes = {hash, hash, hash};
  DWORD id = 0;
  bool pause = false;
  KESTRO_COMMON_ACTION::create_fixed_action(
      parse<VOREN(FIXED_ACTION)>("<fixed_action><firmware_id>9</firmware_id><flags flag0=\"ON\"/></fixed_action>"),
      blocks, id, pause, &hashes, &options);
  // Raw words starting 17, 24 also decode as a FIXED_ACTION, and this piece takes the FIXED block
  // type too.
  KESTRO_COMMON_ACTION::create_generic_action(
      parse<VOREN(GENERIC_ACTION)>(
          "<generic_action><raw_data>17</raw_data><raw_data>24</raw_data><raw_data>1</raw_data>"
          "<raw_data>0</raw_data><raw_data>0</raw_data><raw_data>0</raw_data></generic_action>"),
      blocks);
  // Each FIXED piece is copied into a zeroed 4096-byte block, since decode walks a whole block,
  // and must read back as exactly one FIXED_ACTION.
  for (const KESTRO_BITSTREAM_BLOCK& piece : blocks) {
    EXPECT_EQ(piece.type, KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK);
    std::vector<BYTE> block(4096, 0);
    std::copy(piece.data, piece.data + piece.size, block.begin());
    EXPECT_EQ(decode(block.data()), (std::vector<std::string>{"FIXED_ACTION"}));
  }
}

}  // namespace
