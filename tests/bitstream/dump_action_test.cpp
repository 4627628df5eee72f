// Action-block comments: the walk over the actions, the action header, the
// checks of sizes and places, and the cursor the field decoders read through.
#include "action_codes.h"
#include "dump_test_support.h"
#include "kestro_bitstream_format_dump.h"

namespace {
using dump_test::BLOCK_BYTES;
using dump_test::comment_of;
using dump_test::dump_block;

class DumpAction : public KestroTest {
 protected:
  // Puts an action (code, size in bytes) at word `word`; returns the next word.
  uint32_t action(uint32_t word, uint32_t code, uint32_t size) {
    b.put(4 * word, code);
    b.put(4 * word + 4, size);
    for (uint32_t i = 8; i < size && 4 * word + i < _4K_SIZE_; i += 4) b.put(4 * word + i, 0xA5A50000 + i);
    return word + size / 4;
  }
  // The walk's comments, or the error text in `error`.
  std::vector<std::string> walk(std::string* error = nullptr, uint32_t hash_length = 12) {
    std::vector<std::string> out;
    std::string text = error_text([&] {
      std::string* comments = KESTRO_COMMON::get_action_debug_bitstream(b.data(), hash_length, nullptr, nullptr, true);
      out.assign(comments, comments + _4K_SIZE_);
      KESTRO_RELEASE_ARRAY(comments);
    });
    if (error != nullptr)
      *error = text;
    else
      EXPECT_EQ(text, "<no error>");
    return out;
  }
  std::string walk_error() {
    std::string error;
    walk(&error);
    return error;
  }
  BLOCK_BYTES b;
};

TEST_F(DumpAction, EmptyBlock) {
  auto comments = walk();
  for (const std::string& c : comments) ASSERT_EQ(c, "");
  b.bytes[4000] = 0x07;
  EXPECT_EQ(walk_error(), "Expect data at index 4000 is 0, but found 0x07");
}

TEST_F(DumpAction, HeadersOfASequence) {
  uint32_t w = action(0, CNOC_DELAY, 12);
  w = action(w, TIMING_SYNC, 8);
  w = action(w, INDEXSIZE, 24);
  // A code the map lacks: named with its value, content skipped.
  w = action(w, 12, 20);
  ASSERT_EQ(w, 16u);
  auto comments = walk();
  for (uint32_t i = 0; i < _4K_SIZE_; ++i) {
    const char* expected = i == 0    ? "CNOC_DELAY_ACTION"
                           : i == 12 ? "TIMING_SYNC_ACTION"
                           : i == 20 ? "INDEXSIZE_ACTION"
                           : i == 44 ? "UNKNOWN_ACTION { 12 or 0xC }"
                                     : "";
    ASSERT_EQ(comments[i], expected) << i;
  }
  // In the dump of a bitstream action block.
  unsigned long counter = 0;
  auto lines = dump_block(b.block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK), counter);
  EXPECT_EQ(lines[0], "00000018 // CNOC_DELAY_ACTION { Block #0 (Bitstream Action) - Routing: CPU }");
  EXPECT_EQ(lines[1], "0000000C");
  EXPECT_EQ(lines[11], "0000000C // UNKNOWN_ACTION { 12 or 0xC }");
}

TEST_F(DumpAction, SizeAndContentErrors) {
  struct CASE {
    uint32_t code, size;
    const char* error;
  };
  const CASE cases[] = {
      {CNOC_DELAY, 10, "(size >= 8) && ((size % 4) == 0)"},
      {CNOC_DELAY, 4, "(size >= 8) && ((size % 4) == 0)"},
      {CNOC_DELAY, 16, "content_size == 1"},
      {TIMING_SYNC, 12, "content_size == 0"},
      {INDEXSIZE, 20, "content_size == 4"},
      // Content beyond the block, also with a size near 2^32.
      {12, 8192, "index <= block_size"},
      {HASHES, 0xFFFFFFFC, "index <= block_size"},
  };
  for (const CASE& c : cases) {
    b = BLOCK_BYTES();
    action(0, c.code, c.size);
    EXPECT_EQ(walk_error(), c.error) << c.code << " " << c.size;
  }
  // A code on the last word has no size word.
  b = BLOCK_BYTES();
  b.put(4092, CNOC_DELAY);
  action(0, 12, 4092);
  EXPECT_EQ(walk_error(), "index < block_size");
}

TEST_F(DumpAction, ActionsThatOwnTheBlock) {
  for (uint32_t code : {FIXED, KEYS, KEY_CHALLENGE}) {
    b = BLOCK_BYTES();
    action(action(0, CNOC_DELAY, 12), code, 8);
    EXPECT_EQ(walk_error(), "dw == 0") << code;
  }
  // Nothing after keys is read as an action: it fails the zero check.
  for (uint32_t code : {KEYS, KEY_CHALLENGE}) {
    b = BLOCK_BYTES();
    uint32_t w = action(0, code, 32);
    b.put(8, 0);  // a key challenge's reserved word
    action(w, CNOC_DELAY, 12);
    EXPECT_EQ(walk_error(), "Expect data at index 32 is 0, but found 0x18") << code;
  }
}

TEST_F(DumpAction, ActionEndingOnTheLastWord) {
  // One action over the whole block: no end word, no zero check.
  action(0, 12, _4K_SIZE_);
  auto comments = walk();
  EXPECT_EQ(comments[0], "UNKNOWN_ACTION { 12 or 0xC }");
  // The last action takes words 1022 and 1023.
  b = BLOCK_BYTES();
  action(action(0, 12, 4088), TIMING_SYNC, 8);
  comments = walk();
  EXPECT_EQ(comments[4088], "TIMING_SYNC_ACTION");
}

TEST_F(DumpAction, MessagesOfAStandAloneHost) {
  action(action(0, HASHES, 12), CNOC_DELAY, 12);
  // Not stand-alone: no messages.
  walk();
  EXPECT_TRUE(printed.empty());

  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_unit_test(true);
  walk();
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].type, 5u);
  EXPECT_EQ(printed[0].indent, 0u);
  EXPECT_EQ(printed[0].text, "Unknown action: HASHES_ACTION");

  // Traces at debug level 1, indented by the info offset.
  printed.clear();
  KESTRO_SETTING_MGR::set_unit_test(false);
  KESTRO_SETTING_MGR::set_debug_level(1);
  KESTRO_SETTING_MGR::set_info_offset(2);
  walk();
  ASSERT_EQ(printed.size(), 4u);
  EXPECT_EQ(printed[0].type, 2u);
  EXPECT_EQ(printed[0].indent, 2u);
  EXPECT_EQ(printed[0].text, "New action block");
  EXPECT_EQ(printed[1].indent, 3u);
  EXPECT_EQ(printed[1].text, "HASHES_ACTION");
  EXPECT_EQ(printed[2].type, 1u);
  EXPECT_EQ(printed[3].text, "CNOC_DELAY_ACTION");

  // Without the trace flag only the warning remains.
  printed.clear();
  std::string* comments = KESTRO_COMMON::get_action_debug_bitstream(b.data(), 12, nullptr, nullptr, false);
  KESTRO_RELEASE_ARRAY(comments);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].text, "Unknown action: HASHES_ACTION");
}

TEST_F(DumpAction, OneActionArguments) {
  std::string* comments = KESTRO_COMMON::create_comment_array(_4K_SIZE_);
  uint32_t index = 0;
  action(0, CNOC_DELAY, 12);
  expect_internal_error(
      [&] { KESTRO_COMMON::get_action_debug_bitstream("", index, b.data(), &comments, 1024, 12, nullptr, nullptr); },
      "action_string.size() && *comments != NULL");
  std::string* none = nullptr;
  expect_internal_error(
      [&] {
        KESTRO_COMMON::get_action_debug_bitstream("CNOC_DELAY_ACTION", index, b.data(), &none, 1024, 12, nullptr,
                                                  nullptr);
      },
      "action_string.size() && *comments != NULL");
  // On return the index names the action's last word.
  KESTRO_COMMON::get_action_debug_bitstream("CNOC_DELAY_ACTION", index, b.data(), &comments, 1024, 12, nullptr,
                                            nullptr);
  EXPECT_EQ(index, 2u);
  KESTRO_RELEASE_ARRAY(comments);
}

TEST_F(DumpAction, CursorOfTheFieldDecoders) {
  std::string* comments = KESTRO_COMMON::create_comment_array(_4K_SIZE_);
  const std::string name = "X";
  uint32_t index = 1022;
  b.put(4 * 1022, 0x1234);
  kestro_dump::ACTION_CURSOR cursor{name, index, b.data(), comments, 1024, 2, 12, nullptr, nullptr};
  cursor.comment("--> first");
  cursor.comment("--> third byte", 2);
  expect_internal_error([&] { cursor.comment("again"); }, "(*comments)[byte_index].empty()");
  expect_internal_error([&] { cursor.comment("again", 2); }, "(*comments)[byte_index + 2].empty()");
  EXPECT_EQ(cursor.read_word(), 0x1234u);
  cursor.comment("--> last", 4 - 1);
  // The next word would be the second of a field reaching past the block.
  expect_internal_error([&] { cursor.comment("past", 4); }, "Comment at byte 4096 is outside the block");
  cursor.skip_words(1);
  EXPECT_EQ(index, 1024u);
  expect_internal_error([&] { cursor.read_word(); }, "index < block_size");
  expect_internal_error([&] { cursor.skip_words(1); }, "index <= block_size");
  expect_internal_error([&] { cursor.comment("end"); }, "index < block_size");
  EXPECT_EQ(comments[4088], "--> first");
  EXPECT_EQ(comments[4090], "--> third byte");
  EXPECT_EQ(comments[4095], "--> last");
  KESTRO_RELEASE_ARRAY(comments);
}

}  // namespace
