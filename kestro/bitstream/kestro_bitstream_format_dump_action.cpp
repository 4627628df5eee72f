// Comments of an action block: the walk over its actions, each action's
// header (name and size), the dispatch to the field decoder of the action,
// and the check that the decoder consumed exactly the action's content. The
// walk is also a strict checker: a malformed block is an internal error.
#include <cstring>

#include "kestro_bitstream_format_dump.h"
#include "kestro_info.h"
#include "kestro_tables.h"
#include "zav_common.h"

namespace {
using kestro_dump::ACTION_CURSOR;
using kestro_dump::ACTION_FIELD_DECODER;
using kestro_dump::BLOCK_WORD_COUNT;
using kestro_dump::BYTE_COMMENT_COUNT;
using kestro_dump::COMMENT_ARRAY;

constexpr uint32_t ACTION_HEADER_WORDS = 2;  // code and size
const char UNKNOWN_ACTION[] = "UNKNOWN_ACTION";

// Actions whose content is a fixed number of words without field comments.
void one_word(ACTION_CURSOR& action) {
  KESTRO_CHECK_MSG(action.content_size == 1, "%s", "content_size == 1");
  action.skip_words(1);
}
void no_word(ACTION_CURSOR& action) { KESTRO_CHECK_MSG(action.content_size == 0, "%s", "content_size == 0"); }
void four_words(ACTION_CURSOR& action) {
  KESTRO_CHECK_MSG(action.content_size == 4, "%s", "content_size == 4");
  action.skip_words(4);
}

// Dispatch by action name, first match wins. A null decoder marks an
// action without field comments whose content is passed over whole; the end
// check still holds it to its size.
struct ACTION_DECODER_ROW {
  const char* name;
  ACTION_FIELD_DECODER decoder;
};
const ACTION_DECODER_ROW ACTION_DECODERS[] = {
    {"CNOC_SEND_ACTION", kestro_dump::decode_cnoc_send},
    {"MCAST_FILTER_ACTION", kestro_dump::decode_node_list},
    {"MULTICAST_ACTION", kestro_dump::decode_node_list},
    {"SECTOR_LIST_ACTION", kestro_dump::decode_node_list},
    {"FIXED_ACTION", kestro_dump::decode_fixed},
    {"SECTOR_GROUP_ACTION", kestro_dump::decode_sector_group},
    {"CONFIG_PIN_ACTION", kestro_dump::decode_config_pin},
    {"CNOC_DELAY_ACTION", one_word},
    {"INTERRUPT_WAIT_ACTION", one_word},
    {"SEND_REDUNDANCY_ACTION", one_word},
    {"OPERATION_ACTION", one_word},
    {"TIMING_SYNC_ACTION", no_word},
    {"CHECK_CNT_STATUS_ACTION", no_word},
    {"KEYS_ACTION", kestro_dump::decode_keys},
    {"KEY_CHALLENGE_ACTION", kestro_dump::decode_key_challenge},
    {"INDEXSIZE_ACTION", four_words},
    {"SETUP_LIBRARIES_ACTION", kestro_dump::decode_setup_libraries},
    {"SETUP_DECOMP_ACTION", kestro_dump::decode_setup_decomp},
    {"SETUP_S4_ACTION", kestro_dump::decode_setup_s4},
    {"COMMENT_ACTION", kestro_dump::decode_comment},
    {"FUSE_FILTER_ACTION", kestro_dump::decode_fuse_filter},
    {"IF_ACTION", kestro_dump::decode_if},
    {"UPGRADE_ACTION", kestro_dump::decode_upgrade},
    {"HPS_DOWNLOAD_ACTION", kestro_dump::decode_hps_download},
    {"TEST_JTAG_ACTION", kestro_dump::decode_test_jtag},
    {"CONFIG_DXR_ESRAM_ACTION", kestro_dump::decode_config_dxr_esram},
};

const ACTION_DECODER_ROW* find_decoder(const std::string& name) {
  for (const ACTION_DECODER_ROW& row : ACTION_DECODERS)
    if (name == row.name) return &row;
  return nullptr;
}

// Trace messages of the walk: only for a stand-alone host at debug level 1.
bool tracing(bool trace) {
  return trace && KESTRO_SETTING_MGR::is_standalone_exe() && KESTRO_SETTING_MGR::is_debug_enable(1);
}

// These actions stand only at the start of a block.
bool first_only(const std::string& name) {
  return name == "FIXED_ACTION" || name == "KEYS_ACTION" || name == "KEY_CHALLENGE_ACTION";
}
// Nothing may follow these in their block.
bool ends_block(const std::string& name) { return name == "KEYS_ACTION" || name == "KEY_CHALLENGE_ACTION"; }
}  // namespace

KESTRO_BLOCK_READER kestro_dump::ACTION_CURSOR::block() const {
  return KESTRO_BLOCK_READER(data, static_cast<uint64_t>(block_size) * 4);
}

DWORD kestro_dump::ACTION_CURSOR::read_word() {
  KESTRO_CHECK(index < block_size);
  const DWORD word = block().dword(static_cast<uint64_t>(index) * 4, name.c_str());
  ++index;
  return word;
}

DWORD kestro_dump::ACTION_CURSOR::peek_word(uint32_t ahead) const {
  const uint64_t word_index = static_cast<uint64_t>(index) + ahead;
  KESTRO_CHECK_MSG(word_index < block_size, "%s", "index < block_size");
  return block().dword(word_index * 4, name.c_str());
}

void kestro_dump::ACTION_CURSOR::skip_words(uint64_t words) {
  KESTRO_CHECK_MSG(index <= block_size && words <= uint64_t{block_size} - index, "%s", "index <= block_size");
  index = static_cast<uint32_t>(block().skip(static_cast<uint64_t>(index) * 4, words * 4, name.c_str()) / 4);
}

void kestro_dump::ACTION_CURSOR::comment(const std::string& text, uint32_t extra) {
  KESTRO_CHECK(index < block_size);
  const uint64_t byte_index = static_cast<uint64_t>(index) * 4;
  KESTRO_CHECK_MSG(byte_index + extra < BYTE_COMMENT_COUNT, "Comment at byte %llu is outside the block",
                   static_cast<unsigned long long>(byte_index + extra));
  if (extra == 0) {
    KESTRO_CHECK_MSG(comments[byte_index].empty(), "%s", "(*comments)[byte_index].empty()");
  } else {
    KESTRO_CHECK_MSG(comments[byte_index + extra].empty(), "(*comments)[byte_index + %u].empty()", extra);
  }
  comments[byte_index + extra] = text;
}

void kestro_dump::need_action_words(const ACTION_CURSOR& action, uint64_t end, uint64_t words, const char* field,
                                    uint64_t count) {
  // Words past the action but inside the block are read, and the action's
  // end check then names the overrun; only a count that would leave the
  // block (or wrap) is refused here, before any of its words is touched.
  const uint64_t in_block = action.block_size > action.index ? action.block_size - action.index : 0;
  const uint64_t left = end > action.index ? end - action.index : 0;
  KESTRO_CHECK_MSG(words <= in_block, "%s: %s %llu needs %llu words, but the action has %llu left at word %u",
                   action.name.c_str(), field, static_cast<unsigned long long>(count),
                   static_cast<unsigned long long>(words), static_cast<unsigned long long>(left), action.index);
}

void kestro_dump::check_zero_tail(const BYTE* data, uint64_t from) {
  // A start past the block wraps the count and is refused.
  const BYTE* tail = KESTRO_BLOCK_READER(data, _4K_SIZE_).bytes(from, _4K_SIZE_ - from, "block tail");
  for (uint64_t i = from; i < _4K_SIZE_; ++i) {
    KESTRO_CHECK_MSG(tail[i - from] == 0, "Expect data at index %d is 0, but found 0x%02X", static_cast<int>(i),
                     tail[i - from]);
  }
}

bool kestro_dump::is_name_hash_record(const std::string& text, std::string& digest) {
  static const char PREFIX[] = "NameHash:";
  constexpr size_t PREFIX_SIZE = sizeof(PREFIX) - 1;
  constexpr size_t DIGEST_SIZE = 64;  // SHA-256 as hex text
  if (text.size() != PREFIX_SIZE + DIGEST_SIZE || text.compare(0, PREFIX_SIZE, PREFIX) != 0) return false;
  digest = text.substr(PREFIX_SIZE);
  return true;
}

std::string* KESTRO_COMMON::get_action_debug_bitstream(const uint8_t* data, uint32_t hash_length,
                                                       KESTRO_CNOC_NAME_CALLBACK callback, void* context, bool trace) {
  KESTRO_CHECK(data != NULL);
  COMMENT_ARRAY comments(KESTRO_COMMON::create_comment_array(BYTE_COMMENT_COUNT));
  const bool print = tracing(trace);
  if (print) KESTRO_INFO::trace(0, "New action block");

  const KESTRO_BLOCK_READER block(data, _4K_SIZE_);
  uint32_t dw = 0;
  uint32_t code = 0;
  while ((code = block.dword(static_cast<uint64_t>(dw) * 4, "action code")) != 0) {
    const std::string name = get_enum_map_name("ACTION", code, true, UNKNOWN_ACTION);
    if (print) KESTRO_INFO::trace(1, name);
    comments[4 * dw] = name;
    if (first_only(name)) KESTRO_CHECK(dw == 0);
    std::string* array = comments.get();
    KESTRO_COMMON::get_action_debug_bitstream(name, dw, data, &array, BLOCK_WORD_COUNT, hash_length, callback, context);
    KESTRO_CHECK_MSG(dw < BLOCK_WORD_COUNT, "%s", "dw < (_4K_SIZE_/4)");
    ++dw;
    if (ends_block(name)) break;
    if (dw == BLOCK_WORD_COUNT) break;
  }
  // Everything behind the last action is zero.
  kestro_dump::check_zero_tail(data, static_cast<uint64_t>(dw) * 4);
  return comments.take();
}

void KESTRO_COMMON::get_action_debug_bitstream(std::string action_string, uint32_t& index, const uint8_t* data,
                                               std::string** comments, uint32_t block_size, uint32_t hash_length,
                                               KESTRO_CNOC_NAME_CALLBACK callback, void* context) {
  KESTRO_CHECK(action_string.size() && *comments != NULL);
  KESTRO_CHECK(data != NULL && block_size <= BLOCK_WORD_COUNT);
  // The size word.
  ++index;
  KESTRO_CHECK(index < block_size);
  const uint32_t size_index = index;
  const uint32_t size = KESTRO_BLOCK_READER(data, static_cast<uint64_t>(block_size) * 4)
                            .dword(static_cast<uint64_t>(index) * 4, "action size");
  KESTRO_CHECK_MSG(size >= ACTION_HEADER_WORDS * 4 && size % 4 == 0, "%s", "(size >= 8) && ((size % 4) == 0)");
  // The first content word.
  ++index;
  KESTRO_CHECK(index <= block_size);
  const uint32_t content_size = size / 4 - ACTION_HEADER_WORDS;
  const uint64_t expected_end = static_cast<uint64_t>(size_index) + content_size;

  ACTION_CURSOR action{action_string, index, data, *comments, block_size, content_size, hash_length, callback, context};
  if (action_string.compare(0, std::strlen(UNKNOWN_ACTION), UNKNOWN_ACTION) == 0) {
    action.skip_words(content_size);
  } else {
    const ACTION_DECODER_ROW* row = find_decoder(action_string);
    if (row != nullptr && row->decoder != nullptr) {
      row->decoder(action);
    } else {
      action.skip_words(content_size);
      if (row == nullptr && KESTRO_SETTING_MGR::is_standalone_exe()) {
        KESTRO_INFO::warning("Unknown action: " + action_string);
      }
    }
  }
  // `index` now stands one past the action's last word.
  const uint32_t end_found = index;
  --index;
  KESTRO_CHECK_MSG(end_found == expected_end + 1, "get_action_debug_bitstream(%s) - Expect end index %d but found %d",
                   action_string.c_str(), static_cast<int>(expected_end), static_cast<int>(end_found - 1));
}
