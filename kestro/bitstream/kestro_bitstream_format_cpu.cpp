// Classification of a CPU block read back from a finished bitstream: its
// first action tells the block's type and what it announces for the blocks
// that follow.
#include "kestro_bitstream_format.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// Every action opens with its code and its size in bytes.
constexpr uint64_t ACTION_CODE_OFFSET = 0;
constexpr uint64_t ACTION_SIZE_OFFSET = 4;
// UPGRADE_ACTION: the number of upgrade data blocks behind it.
constexpr uint64_t UPGRADE_COUNT_OFFSET = 8;
// FIXED_ACTION: the number of firmware blocks, then (at 24) one digest per
// firmware block.
constexpr uint64_t FIXED_COUNT_OFFSET = 12;
constexpr uint64_t FIXED_TABLE_OFFSET = 24;
// Key and key-challenge actions are eight words.
constexpr DWORD KEY_ACTION_SIZE = 32;

struct ACTION_CODES {
  DWORD fixed;
  DWORD upgrade;
  DWORD keys;
  DWORD key_challenge;
};

// Looked up by name once and kept.
const ACTION_CODES& action_codes() {
  static const ACTION_CODES codes = {
      get_enum_from_string("ACTION", "FIXED_ACTION"), get_enum_from_string("ACTION", "UPGRADE_ACTION"),
      get_enum_from_string("ACTION", "KEYS_ACTION"), get_enum_from_string("ACTION", "KEY_CHALLENGE_ACTION")};
  return codes;
}
}  // namespace

KESTRO_BISTREAM_BLOCK_TYPE KESTRO_BITSTREAM_FORMAT::retrieve_next_block_info(
    const BYTE* data, DWORD BLOCK_SIZE, std::vector<const BYTE*>& firmware_hash_pointers, DWORD HASH_BYTE,
    DWORD& firmware_blocks, DWORD& upgrade_blocks, DWORD& key_blocks, DWORD& key_challenge_blocks,
    std::vector<KESTRO_BITSTREAM_AES_INFO>& aes_info) {
  // The block size is unsigned, so only the other two parts can fail.
  KESTRO_CHECK_MSG(data != NULL && (BLOCK_SIZE % 4) == 0, "%s",
                   "data != NULL && BLOCK_SIZE >= 0 && (BLOCK_SIZE % 4) == 0");
  KESTRO_CHECK(firmware_blocks == 0);
  KESTRO_CHECK(upgrade_blocks == 0);
  KESTRO_CHECK(key_blocks == 0);
  KESTRO_CHECK(key_challenge_blocks == 0);
  KESTRO_CHECK(aes_info.size() == 0);

  const KESTRO_BLOCK_READER block(data, BLOCK_SIZE);
  const DWORD code = block.dword(ACTION_CODE_OFFSET, "action code");
  const DWORD size = block.dword(ACTION_SIZE_OFFSET, "action size");
  KESTRO_CHECK(size <= BLOCK_SIZE);
  const ACTION_CODES& codes = action_codes();

  if (code == codes.fixed) {
    const DWORD count = block.dword(FIXED_COUNT_OFFSET, "firmware block count");
    KESTRO_CHECK(HASH_BYTE == 32 || HASH_BYTE == 48);
    // The table must lie inside the action (and so inside the block) before
    // any pointer into it is made.
    const uint64_t table_end = FIXED_TABLE_OFFSET + uint64_t{count} * HASH_BYTE;
    KESTRO_CHECK_MSG(table_end <= size,
                     "FIXED action of %u bytes cannot hold %u firmware block digests of %u bytes (%llu bytes)", size,
                     count, HASH_BYTE, static_cast<unsigned long long>(table_end));
    const BYTE* table = block.bytes(FIXED_TABLE_OFFSET, table_end - FIXED_TABLE_OFFSET, "firmware block digests");
    std::vector<const BYTE*> pointers;
    pointers.reserve(count + firmware_hash_pointers.size());
    for (DWORD i = 0; i < count; ++i) pointers.push_back(table + uint64_t{i} * HASH_BYTE);
    pointers.insert(pointers.end(), firmware_hash_pointers.begin(), firmware_hash_pointers.end());
    firmware_hash_pointers.swap(pointers);
    firmware_blocks = count;
    // The rest of the block holds packed firmware actions.
    return KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK;
  }

  KESTRO_BISTREAM_BLOCK_TYPE type = KESTRO_INVALID_BITSTREAM_BLOCK;
  if (code == codes.upgrade) {
    upgrade_blocks = block.dword(UPGRADE_COUNT_OFFSET, "upgrade block count");
    KESTRO_CHECK(upgrade_blocks > 0);
    type = KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK;
  } else if (code == codes.keys) {
    KESTRO_CHECK_MSG(size == KEY_ACTION_SIZE, "%s", "size == 32");
    key_blocks = 1;
    type = KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK;
  } else if (code == codes.key_challenge) {
    KESTRO_CHECK_MSG(size == KEY_ACTION_SIZE, "%s", "size == 32");
    key_challenge_blocks = 1;
    type = KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK;
  }

  if (type != KESTRO_INVALID_BITSTREAM_BLOCK) {
    // These actions stand alone in their block: the rest is zero.
    const BYTE* tail = block.bytes(size, block.size() - size, "tail behind the action");
    for (uint64_t i = 0; i < block.size() - size; ++i) KESTRO_CHECK_MSG(tail[i] == 0, "%s", "data[size] == 0");
    return type;
  }

  // An ordinary action block: its data-announcing actions are read in
  // place, nothing is copied.
  const KESTRO_BITSTREAM_BLOCK action_block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, BLOCK_SIZE,
                                            const_cast<BYTE*>(data), false, std::string());
  analyze_aes_info(action_block, false, &aes_info);
  return KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK;
}
