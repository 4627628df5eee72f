// Pieces shared by the sources of the debug dump: the owner of a comment
// array, the descriptor field maps and the cursor through which every field
// decoder of an action block reads words and places comments.
#pragma once
#include <cstdint>
#include <string>

#include "kestro_bitstream_format.h"

namespace kestro_dump {

// Comment arrays: one entry per byte of a 4 KB block, or per bit in bit mode.
constexpr uint32_t BYTE_COMMENT_COUNT = _4K_SIZE_;
constexpr uint32_t BIT_COMMENT_COUNT = _4K_SIZE_ * 8;
constexpr uint32_t BLOCK_WORD_COUNT = _4K_SIZE_ / 4;

// Holds a tracked comment array until it is handed on (`take`), and
// releases it when an internal error unwinds past it (in exception mode
// nobody else would).
using COMMENT_ARRAY = KESTRO_OWNED_ARRAY<std::string>;

// Main descriptor: turns the names of the value fields into name and value,
// and places the slot tables. `comments` has BIT_COMMENT_COUNT entries.
void decode_main_descriptor_values(std::string* comments, const BYTE* data);
// Block 0 of a CMF section and of a certificate: new tracked arrays of
// BYTE_COMMENT_COUNT entries with the fixed field names.
std::string* create_cmf_descriptor_comments();
std::string* create_cert_descriptor_comments();

// One action under decoding. A field decoder reads the action's content
// through it and leaves `index` one past the last word it consumed; every
// read and every comment is checked against the block and the array.
struct ACTION_CURSOR {
  const std::string& name;
  uint32_t& index;  // word index
  const BYTE* data;
  std::string* comments;  // BYTE_COMMENT_COUNT entries
  uint32_t block_size;    // words
  uint32_t content_size;  // words after the code and size words
  uint32_t hash_length;   // words of one block digest
  KESTRO_CNOC_NAME_CALLBACK callback;
  void* context;

  // The block's bytes, for reads that are not single words.
  KESTRO_BLOCK_READER block() const;
  // The word at `index`, which then advances.
  DWORD read_word();
  // The word `ahead` words behind `index`, which stays.
  DWORD peek_word(uint32_t ahead = 0) const;
  // Passes over `words` words without comments.
  void skip_words(uint64_t words);
  // Places `text` at byte `extra` behind byte 0 of the word at `index`, in
  // an empty slot only.
  void comment(const std::string& text, uint32_t extra = 0);
};

// Decodes the fields of one named action; null where the action's fields are
// not decoded (its content is passed over).
typedef void (*ACTION_FIELD_DECODER)(ACTION_CURSOR& action);

// A count read from an action needs `words` words from `index` on; refuses it
// unless they fit in the block. Words past the action's end word `end` (one
// past its last word) are left to the action's end check; the refusal text
// names the words left before `end`.
void need_action_words(const ACTION_CURSOR& action, uint64_t end, uint64_t words, const char* field, uint64_t count);

// Every byte of the block from byte `from` to its end is zero.
void check_zero_tail(const BYTE* data, uint64_t from);

// The encryption data information block is one comment action whose content
// begins with the record marker; the one comparison sits beside the marker.
inline bool begins_with_data_info_marker(const BYTE* content, uint64_t content_bytes) {
  return kestro_begins_with_data_info_marker(content, content_bytes);
}
// A comment text that names a firmware file by its SHA-256 digest
// ("NameHash:" and 64 hex digits); gives the digest text.
bool is_name_hash_record(const std::string& text, std::string& digest);

// Field decoders, one per action or group of actions alike in layout.
void decode_cnoc_send(ACTION_CURSOR& action);
void decode_node_list(ACTION_CURSOR& action);
void decode_config_dxr_esram(ACTION_CURSOR& action);
void decode_sector_group(ACTION_CURSOR& action);
void decode_setup_libraries(ACTION_CURSOR& action);
void decode_setup_decomp(ACTION_CURSOR& action);
void decode_setup_s4(ACTION_CURSOR& action);
void decode_fixed(ACTION_CURSOR& action);
void decode_keys(ACTION_CURSOR& action);
void decode_key_challenge(ACTION_CURSOR& action);
void decode_upgrade(ACTION_CURSOR& action);
void decode_hps_download(ACTION_CURSOR& action);
void decode_comment(ACTION_CURSOR& action);
void decode_fuse_filter(ACTION_CURSOR& action);
void decode_if(ACTION_CURSOR& action);
void decode_test_jtag(ACTION_CURSOR& action);
void decode_config_pin(ACTION_CURSOR& action);

}  // namespace kestro_dump
