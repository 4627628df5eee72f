// Actions of a small fixed layout (comments, pins, waits, single words, JTAG
// test commands, DXR eSRAM data) and the padding blocks of the section loop.
#include <cstring>

#include "kestro_common.h"
#include "kestro_common_action.h"

namespace {

// Every field offset below counts from the start of the piece.
constexpr DWORD HEADER_SIZE = 8;

// CONFIG_DXR_ESRAM_ACTION: reserved and bit size, the CNoC word, then data.
constexpr DWORD DXR_RESERVED_OFFSET = 8;
// The bit size is a 16-bit word, next to the reserved word.
constexpr DWORD DXR_BITSIZE_OFFSET = 10;
// The CNoC word is a full dword.
constexpr DWORD DXR_CNOC_OFFSET = 12;
// The data follows, its length a multiple of 4.
constexpr DWORD DXR_DATA_OFFSET = 16;
// A CNoC place is six bits per axis; the word holds (y << 6 | x) << 20.
constexpr DWORD CNOC_AXIS_LIMIT = 64;
// For x 3 and y 2: (2 << 6 | 3) is 0x83, and shifted by 20 gives 0x08300000.
constexpr unsigned CNOC_Y_SHIFT = 6;
constexpr unsigned CNOC_WORD_SHIFT = 20;

// TEST_JTAG_ACTION: the command in bits 0 to 10, the argument count from
// bit 12.
constexpr DWORD JTAG_FIELD_LIMIT = 0x800;
// For command 0x5 with 2 arguments, the word is 0x2005.
constexpr unsigned JTAG_COUNT_SHIFT = 12;

// INTERRUPT_WAIT_ACTION's older child gives milliseconds; the factor turns
// them into the action's wait unit.
constexpr uint64_t WAIT_MS_FACTOR = 1000;

// Rounds up to a multiple of 4: 5 becomes 8 and 8 stays 8.
uint64_t round_up_to_word(uint64_t bytes) { return (bytes + 3) / 4 * 4; }

// A comment piece: the text, then zeros up to a whole word.
DWORD comment_size(size_t length) {
  // For the text "hello", the size is 8 + 8 = 16.
  const uint64_t size = HEADER_SIZE + round_up_to_word(length);
  // 0xFFFFFFFC is the largest multiple of 4 that fits a DWORD.
  KESTRO_CHECK_MSG(size <= 0xFFFFFFFC, "Comment of %llu bytes passes the 32-bit action size",
                   static_cast<unsigned long long>(length));
  return DWORD(size);
}

}  // namespace

void KESTRO_COMMON_ACTION::create_comment_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMENT_ACTION* action,
                                                 std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
  KESTRO_CHECK(action != NULL && !action->value.empty());
  const DWORD size = comment_size(action->value.size());
  BYTE* content = create_bitstream_action_block(blocks, get_action_code(action), size);
  std::memcpy(content, action->value.data(), action->value.size());
}

// Writes the role and then the state as two 16-bit words.
void KESTRO_COMMON_ACTION::create_config_pin_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_CONFIG_PIN_ACTION* action,
                                                    std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
  KESTRO_CHECK(action != NULL);
  KESTRO_CHECK(!action->pin_role.empty() && action->pin_role[0] != NULL);
  KESTRO_CHECK(!action->pin_state.empty() && action->pin_state[0] != NULL);
  // Both tables hold codes below 0x10000.
  const DWORD role = get_xml_enum_map_value("PIN_ROLE", action->pin_role[0]->value, false);
  const DWORD state = get_xml_enum_map_value("PIN_STATE", action->pin_state[0]->value, false);
  BYTE* content = create_bitstream_action_block(blocks, get_action_code(action), HEADER_SIZE + 4);
  put_word(content, static_cast<WORD>(role));
  put_word(content + 2, static_cast<WORD>(state));
}

// Writes the reserved word, the bit size, the CNoC place and the raw data. The data must cover the
// bit size and carry less than one extra word: a bit size of 70 needs 9 bytes, so only a length of
// 12 is accepted.
void KESTRO_COMMON_ACTION::create_config_dxr_esram_action(
    const ZAV_COMMON_XML_VOREN_ASSEMBLER_CONFIG_DXR_ESRAM_ACTION* action, std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
  KESTRO_CHECK(action != NULL);
  const ZAV_XML_BYTES& data = action->attribute.data;
  KESTRO_CHECK_MSG(data.buffer != NULL && data.length > 0 && (data.length % 4) == 0,
                   "config_dxr_esram_action must define data (currently %sNULL) with length of multiple of 4 Bytes "
                   "(currently %d Bytes)",
                   data.buffer != NULL ? "Not " : "", static_cast<int>(data.length));
  KESTRO_CHECK_MSG(action->attribute.cnoc_x < CNOC_AXIS_LIMIT && action->attribute.cnoc_y < CNOC_AXIS_LIMIT, "%s",
                   "action->attribute.cnoc_x < 64 && action->attribute.cnoc_y < 64");
  KESTRO_CHECK(action->attribute.reserved < 0x10000);
  KESTRO_CHECK(action->attribute.bitsize < 0x10000);
  // The data holds the bits, padded to a whole word and no more.
  const uint64_t bytesize = (uint64_t{action->attribute.bitsize} + 7) / 8;
  KESTRO_CHECK(bytesize <= action->attribute.data.length);
  KESTRO_CHECK((action->attribute.data.length - bytesize) < 4);

  // Stepping back over the header lets the DXR offsets count from the piece start.
  BYTE* piece =
      create_bitstream_action_block(blocks, get_action_code(action), DXR_DATA_OFFSET + data.length) - HEADER_SIZE;
  put_word(piece + DXR_RESERVED_OFFSET, static_cast<WORD>(action->attribute.reserved));
  put_word(piece + DXR_BITSIZE_OFFSET, static_cast<WORD>(action->attribute.bitsize));
  put_dword(piece + DXR_CNOC_OFFSET, ((action->attribute.cnoc_y << CNOC_Y_SHIFT) | action->attribute.cnoc_x)
                                         << CNOC_WORD_SHIFT);
  std::memcpy(piece + DXR_DATA_OFFSET, data.buffer, data.length);
}

// Two dwords: the filter type, then the filter value.
void KESTRO_COMMON_ACTION::create_fuse_filter_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_FUSE_FILTER_ACTION* action,
                                                     std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
  KESTRO_CHECK(action != NULL);
  BYTE* content = create_bitstream_action_block(blocks, get_action_code(action), HEADER_SIZE + 8);
  put_dword(content, action->attribute.filter_type);
  put_dword(content + 4, action->attribute.filter_value);
}

// The wait comes either from the max_wait_time attribute or from exactly one older
// MAX_WAIT_TIME_MS child, never both. The child's value is multiplied by 1000 in 64 bits and must
// fit 32 bits, so 5000 becomes 5000000 and the largest accepted value is 4294967. The older form
// also adds two messages.
void KESTRO_COMMON_ACTION::create_interrupt_wait_action(
    const ZAV_COMMON_XML_VOREN_ASSEMBLER_INTERRUPT_WAIT_ACTION* action, std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
  KESTRO_CHECK(action != NULL);
  DWORD wait = 0;
  if (action->is_attribute_empty("max_wait_time")) {
    KESTRO_CHECK(action->max_wait_time_ms.size() == 1);
    KESTRO_CHECK(action->max_wait_time_ms[0] != NULL);
    const uint64_t product = uint64_t{action->max_wait_time_ms[0]->value} * WAIT_MS_FACTOR;
    KESTRO_CHECK_MSG(product <= 0xFFFFFFFF, "MAX_WAIT_TIME_MS %u times %u passes 32 bits",
                     action->max_wait_time_ms[0]->value, static_cast<unsigned>(WAIT_MS_FACTOR));
    wait = DWORD(product);
    add_message(NULL, 1, 0, "%s",
                "You should change the usage of interrupt wait to be <interrupt_wait_action max_wait_time=\"??\"> "
                "where max_wait_time is unit of (cycles/256)");
    add_message(NULL, 1, 0, "The final max_wait_time is %d", static_cast<int>(wait));
  } else {
    // With the attribute given, the older child must be absent.
    KESTRO_CHECK(action->max_wait_time_ms.size() == 0);
    wait = action->attribute.max_wait_time;
  }
  BYTE* content = create_bitstream_action_block(blocks, get_action_code(action), HEADER_SIZE + 4);
  put_dword(content, wait);
}

void KESTRO_COMMON_ACTION::create_operation_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_OPERATION_ACTION* action,
                                                   std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
  KESTRO_CHECK(action != NULL);
  KESTRO_CHECK(!action->operation.empty() && action->operation[0] != NULL);
  BYTE* content = create_bitstream_action_block(blocks, get_action_code(action), HEADER_SIZE + 4);
  // Only the first child's value is written.
  put_dword(content, action->operation[0]->value);
}

void KESTRO_COMMON_ACTION::create_send_redundancy_action(
    const ZAV_COMMON_XML_VOREN_ASSEMBLER_SEND_REDUNDANCY_ACTION* action, std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
  KESTRO_CHECK(action != NULL);
  KESTRO_CHECK(!action->info_type.empty() && action->info_type[0] != NULL);
  BYTE* content = create_bitstream_action_block(blocks, get_action_code(action), HEADER_SIZE + 4);
  // Only the first child's value is written.
  put_dword(content, action->info_type[0]->value);
}

// Writes one word with the command and the argument count, then one dword per argument. Both
// values must be below 0x800, so the command stays in bits 0 to 10 and the count in bits 12 to 22.
void KESTRO_COMMON_ACTION::create_test_jtag_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_TEST_JTAG_ACTION* action,
                                                   std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
  KESTRO_CHECK(action != NULL);
  KESTRO_CHECK_MSG(action->attribute.command < JTAG_FIELD_LIMIT, "%s", "action->attribute.command < 0x800");
  KESTRO_CHECK_MSG(action->argument.size() < JTAG_FIELD_LIMIT, "%s", "action->argument.size() < 0x800");
  const DWORD count = DWORD(action->argument.size());
  // Every argument is checked before the block exists, so a null argument leaves no partial piece.
  for (const ZAV_COMMON_XML_VOREN_ASSEMBLER_ARGUMENT* argument : action->argument) KESTRO_CHECK(argument != NULL);
  BYTE* content = create_bitstream_action_block(blocks, get_action_code(action), HEADER_SIZE + 4 + 4 * count);
  put_dword(content, action->attribute.command | (count << JTAG_COUNT_SHIFT));
  for (DWORD i = 0; i < count; ++i) put_dword(content + 4 + 4 * i, action->argument[i]->value);
}

// Writes a header-only piece, and only for the two action types checked.
void KESTRO_COMMON_ACTION::create_no_child_no_attribute_action(const ZAV_COMMON_XML_ELEMENT* action,
                                                               std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
  KESTRO_CHECK(action != NULL);
  // A tag without any action code ends in the look-up's own text.
  const DWORD code = get_action_code(action);
  KESTRO_CHECK(action->info.sub_class_type == ZAV_COMMON_XML_ENUM_TIMING_SYNC_ACTION ||
               action->info.sub_class_type == ZAV_COMMON_XML_ENUM_CHECK_CNT_STATUS_ACTION);
  create_bitstream_action_block(blocks, code, HEADER_SIZE);
}

// Fills a block of block_size bytes with padding. Without a comment, the block is all zeros. With
// a comment, the block holds a comment action whose own size covers just the text, and the rest is
// left as padding.
void KESTRO_COMMON_ACTION::create_dummy_padding_block(const std::string& comment,
                                                      std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, DWORD block_size) {
  KESTRO_CHECK(block_size > 0 && (block_size % 4) == 0);
  // A block too small for a header is the piece creation's to refuse.
  KESTRO_CHECK_MSG(block_size < HEADER_SIZE || uint64_t{comment.size()} + HEADER_SIZE <= block_size, "%s",
                   "DWORD(comment.size()) <= (block_size - 8)");
  if (comment.empty()) {
    // All zeros: the device reads PADDING_ACTION.
    create_bitstream_action_block(blocks, block_size);
    return;
  }
  // The whole block is created with the comment action's code.
  BYTE* content = create_bitstream_action_block(blocks, get_enum_from_string("ACTION", "COMMENT_ACTION"), block_size);
  std::memcpy(content, comment.data(), comment.size());
  // The comment action ends at its text; the rest of the block is padding.
  put_dword(content - 4, comment_size(comment.size()));
}
