// Section encryption: the section key in the main descriptor, the key blocks
// (a keys action and a key data block, closed by encrypting the filed keys
// under the key its action announces) and the key challenge.
#include <openssl/crypto.h>

#include <cstring>

#include "kestro_bitstream_encryption.h"
#include "kestro_common_encryption.h"
#include "kestro_crypto.h"
#include "zav_common.h"

namespace {
// Every key this file writes is 32 bytes, which KEY_BITS gives in bits for key derivation, and
// every IV is 16 bytes, one AES block.
constexpr DWORD KEY_SIZE = 32;
constexpr DWORD IV_SIZE = 16;
constexpr DWORD KEY_BITS = 256;

// Keys action and key-challenge action: one 32-byte action, then zero.
constexpr uint64_t ACTION_CODE_OFFSET = 0;
// The size field of both action kinds is set to KEY_ACTION_SIZE, and the static_asserts below keep
// each trailing IV inside those 32 bytes.
constexpr uint64_t ACTION_SIZE_OFFSET = 4;
constexpr DWORD KEY_ACTION_SIZE = 32;
// Keys action: where the encrypted keys start in the key data block, how many
// 32-byte slots are used, the IV of the key that encrypts them.
constexpr uint64_t KEYS_PADDING_OFFSET = 8;
// fill_key_block fills the padding and count fields when it closes the block. Both must still read
// zero at that point, so a keys action can be closed only once.
constexpr uint64_t KEYS_COUNT_OFFSET = 12;
constexpr uint64_t KEYS_IV_OFFSET = 16;
// Key-challenge action: the challenge size and the IV of its key.
constexpr uint64_t CHALLENGE_SIZE_OFFSET = 12;
// The challenge size shares offset 12 with the keys count. The two actions never share a buffer.
constexpr uint64_t CHALLENGE_IV_OFFSET = 16;
static_assert(KEYS_IV_OFFSET + IV_SIZE == KEY_ACTION_SIZE, "the IV ends the keys action");
static_assert(CHALLENGE_IV_OFFSET + IV_SIZE == KEY_ACTION_SIZE, "the IV ends the key-challenge action");

// AES fields of the main descriptor.
constexpr uint64_t UPDATE_RATIO_OFFSET = 0x114;
constexpr uint64_t CNOC_SCRAMBLING_OFFSET = 0x11C;
// The last ladder record starts at LADDER_IV_OFFSET. Its 32-byte key slot is the section key
// itself, which is why SECTION_KEY_OFFSET follows the IV directly.
constexpr uint64_t LADDER_IV_OFFSET = 0xFC0;
constexpr uint64_t SECTION_KEY_OFFSET = 0xFD0;
constexpr uint64_t KEY_SELECT_OFFSET = 0xFF0;
constexpr uint64_t INTERMEDIATE_KEY_OFFSET_OFFSET = 0xFF4;
constexpr uint64_t INTERMEDIATE_KEY_COUNT_OFFSET = 0xFF6;
// One intermediate-key record: an IV, then a 32-byte encrypted key.
constexpr uint64_t LADDER_RECORD_SIZE = IV_SIZE + KEY_SIZE;
// 0xFC0 + 48 = 0xFF0, so the record sequence always ends exactly at the key select field, however
// many ladder keys there are.
static_assert(LADDER_IV_OFFSET + LADDER_RECORD_SIZE == KEY_SELECT_OFFSET, "the last record ends at the key select");
static_assert(SECTION_KEY_OFFSET == LADDER_IV_OFFSET + IV_SIZE, "the section key follows its IV");
// This bit is ORed into the key select only when the section key is stored in plain, with no
// ladder.
constexpr DWORD KEY_SELECT_PLAIN_KEY = 0x80000000;
// With n ladder keys the descriptor holds n records but announces n - 1 intermediate keys. The
// last record carries the section key.
constexpr size_t MIN_LADDER_KEYS = 3;
constexpr size_t MAX_LADDER_KEYS = 21;
// 21 records of 48 bytes take 0x3F0 bytes, so 0xFF0 - 0x3F0 = 0xC00 is the lowest offset a ladder
// can reach.
static_assert(KEY_SELECT_OFFSET - LADDER_RECORD_SIZE * MAX_LADDER_KEYS == 0xC00, "the longest ladder starts at 0xC00");

// The key challenge ends in the complement of the CRC-32 of what precedes it.
constexpr DWORD CHALLENGE_CRC_SIZE = 4;

// Numeric action codes for the keys and key-challenge actions, resolved by name from the ACTION
// enumeration.
struct KEY_ACTION_CODES {
  DWORD keys;
  DWORD key_challenge;
};
// The function-local static resolves both names on the first call and reuses the result
// afterwards.
const KEY_ACTION_CODES& key_action_codes() {
  static const KEY_ACTION_CODES codes = {get_enum_from_string("ACTION", "KEYS_ACTION"),
                                         get_enum_from_string("ACTION", "KEY_CHALLENGE_ACTION")};
  return codes;
}

// A zero-filled tracked 4096-byte block buffer.
BYTE* new_block_buffer() {
  // The trailing () value-initialises the array to zeros. fill_key_block relies on this when it
  // requires the padding and count fields of a keys action to be zero.
  BYTE* buffer = new BYTE[_4K_SIZE_]();
  KESTRO_TRACK_ARRAY(buffer);
  return buffer;
}

// Accepts zero, each power of two from 1 to 64, or all ones.
bool valid_cnoc_scrambling(DWORD value) {
  return value == 0 || value == 1 || value == 2 || value == 4 || value == 8 || value == 16 || value == 32 ||
         value == 64 || value == 0xFFFFFFFF;
}

// The plaintext challenge: random words (in unit-test mode a 16-bit
// little-endian counter), then the complement of their CRC-32.
void fill_challenge(BYTE* challenge, DWORD size) {
  // Only the first data_size bytes are filled. The last CHALLENGE_CRC_SIZE bytes receive the check
  // word.
  const DWORD data_size = size - CHALLENGE_CRC_SIZE;
  if (KESTRO_SETTING_MGR::is_unit_test()) {
    // Writes word i/2 at each even offset. For data_size 12 this gives words 0 to 5 at offsets 0,
    // 2, ..., 10. An odd final byte stays zero from the allocation.
    for (DWORD i = 0; i + 1 < data_size; i += 2) put_word(challenge + i, static_cast<uint16_t>(i / 2));
  } else {
    for (DWORD i = 0; i < data_size; i += 4) put_dword(challenge + i, ZAV_COMMON::get_random_dword());
  }
  // The length argument is a bit count, so data_size is multiplied by 8. For example, 4092 data
  // bytes give 32736 bits, with the CRC register starting at all ones.
  const uint32_t crc =
      ZAV_COMMON::msb_calculate_crc32(challenge, 0, uint64_t{data_size} * 8, 0xFFFFFFFF, 0x04C11DB7, true);
  // The complemented CRC is stored directly after the data it covers.
  put_dword(challenge + data_size, ~crc);
}
}  // namespace

// Rebuilds the section block by block into new_section. The main descriptor receives the section
// key. The first keys action, key data block and key challenge are inserted after the signature
// descriptor. Each hashable action announcing AES groups may first open a new key block. Data
// blocks are then collected per group until its count runs out, the group is encrypted, and its
// keys are filed into the current key data block. The last key block is closed at the end.
void KESTRO_BITSTREAM_ENCRYPTION::encrypt_section(KESTRO_OWNED_BLOCKS& section, DWORD hash, KESTRO_KEY*& key_block_key,
                                                  int32_t& section_key_count,
                                                  const std::vector<KESTRO_KEY*>& zpk_keys) {
  // The section must start with a main descriptor followed by a signature descriptor, so the first
  // key block is created before any group needs a slot.
  KESTRO_CHECK(section.list.size() >= 2 && section.list[0].type == KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK &&
               section.list[1].type == KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK);
  KESTRO_CHECK(hash == ZAV_COMMON_XML_ENUM_SHA_256 || hash == ZAV_COMMON_XML_ENUM_SHA_384);
  // key_block_key is owned here. fill_key_block releases it, and create_key_block replaces it.
  // section_key_count is the number of group keys still to be filed in this section.
  KESTRO_CHECK(key_block_key != NULL && section_key_count >= 0);

  KESTRO_OWNED_BLOCKS new_section(holds_plain_keys);
  KESTRO_OWNED_BLOCKS dc0_block(holds_plain_keys);
  KESTRO_OWNED_BLOCKS dc1_block(holds_plain_keys);
  std::vector<KESTRO_BITSTREAM_AES_INFO> aes_info;
  BYTE* block_pointer = nullptr;
  // key_block points at the next free 32-byte slot of the current key data block.
  // key_block_remaining_keys counts the free slots left in that block.
  BYTE* key_block = nullptr;
  DWORD key_block_remaining_keys = 0;
  for (size_t index = 0; index < section.list.size(); ++index) {
    KESTRO_CHECK(section_key_count >= 0);
    KESTRO_BITSTREAM_BLOCK& block = section.list[index];
    // A block that is not group data may appear only while no group is in progress and no action
    // awaits its IVs.
    const bool clean = aes_info.empty() && dc0_block.list.empty() && dc1_block.list.empty() && block_pointer == nullptr;
    auto check_clean = [&] {
      KESTRO_CHECK_MSG(clean, "type: %08X, aes info: %d, dc0 block: %d, dc1 block: %d, block pointer: %p",
                       static_cast<unsigned>(block.type), static_cast<int>(aes_info.size()),
                       static_cast<int>(dc0_block.list.size()), static_cast<int>(dc1_block.list.size()),
                       static_cast<void*>(block_pointer));
    };
    if (kestro_block_type_has(block.type, KESTRO_BLOCK_TYPE_SET::PASSED_THROUGH)) {
      check_clean();
      new_section.adopt(block);
      continue;
    }
    switch (block.type) {
      case KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK:
        check_clean();
        write_section_key(block, key_block_key, zpk_keys);
        new_section.adopt(block);
        break;
      case KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK:
        check_clean();
        new_section.adopt(block);
        add_message(nullptr, 0, 3, "%s", "First Key Block ...");
        // The challenge takes the first free slot, so with m_max_key_per_block slots,
        // m_max_key_per_block - 2 remain for group keys.
        key_block = create_keys_action(new_section, key_block_remaining_keys, key_block_key);
        create_key_challenge(new_section, key_block, key_block_remaining_keys);
        break;
      case KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK: {
        check_clean();
        // iv_count is a byte count of IVs, one 16-byte IV per group key. For example, 48 means
        // three keys.
        const DWORD iv_count = KESTRO_BITSTREAM_FORMAT::analyze_aes_info(block, false, &aes_info);
        if (aes_info.empty()) {
          KESTRO_CHECK(iv_count == 0);
        } else {
          KESTRO_CHECK(iv_count > 0 && (iv_count % 16) == 0);
          // Any new keys action and key data block are appended before this action is adopted, so
          // in the output they precede the action whose keys they carry.
          key_block = create_key_block(new_section, iv_count / 16, key_block, key_block_key, key_block_remaining_keys,
                                       section_key_count);
          // The action buffer is kept so encrypt_sector_group can write the group IVs into it.
          block_pointer = block.data;
        }
        // Its actions receive their IVs later, in place.
        new_section.adopt(block);
        break;
      }
      default: {
        // Data of the first announced group.
        KESTRO_CHECK_MSG(!aes_info.empty(), "Block %d: Unknown encryption flow, type %08X", static_cast<int>(index),
                         static_cast<unsigned>(block.type));
        // Only the front group collects data blocks. Its block_count is decremented once per
        // block, and the group is encrypted when the count reaches zero.
        KESTRO_BITSTREAM_AES_INFO& group = aes_info.front();
        KESTRO_CHECK(group.block_count > 0 && block_pointer != NULL);
        collect_group_block(block, index, group.data_type, dc0_block, dc1_block);
        if (--group.block_count > 0) break;
        KESTRO_OWNED_KEYS keys;
        encrypt_sector_group(new_section, dc0_block, dc1_block, aes_info, group.action_code, block_pointer, keys);
        KESTRO_CHECK_MSG(dc0_block.list.size() == 0 && dc1_block.list.size() == 0, "%s",
                         "dc0_block.size() == 0 && dc1_block.size() == 0");
        KESTRO_CHECK_MSG(keys.list.size() > 0, "%s", "keys.size() > 0");
        // Each key of the encrypted group is copied into the next slot and released, which also
        // decrements section_key_count.
        for (KESTRO_KEY*& key : keys.list)
          update_key_block_count(key_block, key_block_remaining_keys, section_key_count, key);
        // Once no group is left, clearing block_pointer lets the next non-data block pass
        // check_clean.
        if (aes_info.empty()) block_pointer = nullptr;
        break;
      }
    }
  }
  // Passing no next key closes the last key block with a random dummy key in its first slot.
  fill_key_block(new_section, key_block, key_block_remaining_keys, key_block_key, nullptr);
  // The section's buffers all moved on; the new section takes its place.
  section.list.clear();
  section.list.swap(new_section.list);
}

void KESTRO_BITSTREAM_ENCRYPTION::write_section_key(KESTRO_BITSTREAM_BLOCK& block, const KESTRO_KEY* key,
                                                    const std::vector<KESTRO_KEY*>& zpk_keys) {
  // The descriptor must be a full 4096-byte block, because the AES fields reach up to offset
  // 0xFF8.
  KESTRO_CHECK(block.type == KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK && block.size == _4K_SIZE_ &&
               block.data != NULL);
  KESTRO_CHECK(key != NULL && key->key_size == KEY_SIZE);
  KESTRO_CHECK(m_update_ratio < (1u << 16));
  KESTRO_CHECK_MSG(valid_cnoc_scrambling(m_cnoc_scrambling),
                   "CNOC scrambling value 0x%08X is not one of 0, 1, 2, 4, 8, 16, 32, 64 or 0xFFFFFFFF",
                   m_cnoc_scrambling);
  BYTE* descriptor = block.data;
  put_dword(descriptor + UPDATE_RATIO_OFFSET, m_update_ratio);
  put_dword(descriptor + CNOC_SCRAMBLING_OFFSET, m_cnoc_scrambling);
  // Plain mode: the key select has the top bit set, the intermediate offset points at
  // LADDER_IV_OFFSET, the count is zero, and the raw section key is written at SECTION_KEY_OFFSET.
  if (zpk_keys.empty()) {
    // Stored in plain: the bitstream carries its own key.
    put_dword(descriptor + KEY_SELECT_OFFSET, m_key_select | KEY_SELECT_PLAIN_KEY);
    put_word(descriptor + INTERMEDIATE_KEY_OFFSET_OFFSET, static_cast<uint16_t>(LADDER_IV_OFFSET));
    put_word(descriptor + INTERMEDIATE_KEY_COUNT_OFFSET, 0);
    std::memcpy(descriptor + SECTION_KEY_OFFSET, key->key, KEY_SIZE);
    return;
  }
  const size_t n = zpk_keys.size();
  KESTRO_CHECK(zpk_keys.size() >= MIN_LADDER_KEYS && zpk_keys.size() <= MAX_LADDER_KEYS);
  KESTRO_CHECK(m_key_select > 0);
  // For n = 3, first_record = 0xFF0 - 0x90 = 0xF60, which puts records at 0xF60, 0xF90 and 0xFC0.
  const uint64_t first_record = KEY_SELECT_OFFSET - LADDER_RECORD_SIZE * n;
  put_dword(descriptor + KEY_SELECT_OFFSET, m_key_select);
  put_word(descriptor + INTERMEDIATE_KEY_OFFSET_OFFSET, static_cast<uint16_t>(first_record));
  // The last record holds the section key rather than an intermediate key, so only n - 1 are
  // announced.
  put_word(descriptor + INTERMEDIATE_KEY_COUNT_OFFSET, static_cast<uint16_t>(n - 1));
  // Record i: ladder key i's IV, then the next ladder key encrypted under it
  // (the first 32 bytes of its derivation data).
  for (size_t i = 0; i + 1 < n; ++i) {
    const KESTRO_KEY* ladder_key = zpk_keys[i];
    // kdf must hold at least 32 bytes, because only its first 32 bytes are copied as the record's
    // key field.
    KESTRO_CHECK(ladder_key != NULL && ladder_key->iv_size == IV_SIZE && ladder_key->kdf_size >= KEY_SIZE);
    BYTE* record = descriptor + first_record + LADDER_RECORD_SIZE * i;
    std::memcpy(record, ladder_key->iv, IV_SIZE);
    std::memcpy(record + IV_SIZE, ladder_key->kdf, KEY_SIZE);
  }
  // The last record: the section key under the last ladder key.
  const KESTRO_KEY* last = zpk_keys.back();
  KESTRO_CHECK(last != NULL && last->key_size == KEY_SIZE);
  // With iv_address at LADDER_IV_OFFSET, encrypt_data also writes the last ladder key's IV, which
  // completes the last record ahead of the ciphertext copied below.
  KESTRO_OWNED_BUFFER ciphertext = encrypt_data(key->key, KEY_SIZE, last, nullptr, descriptor + LADDER_IV_OFFSET,
                                                m_swizzle_format, m_swizzle_format);
  // encrypt_data allows output longer than its input when m_update_ratio is nonzero. This slot,
  // however, holds exactly 32 bytes.
  KESTRO_CHECK(ciphertext.size() == KEY_SIZE);
  std::memcpy(descriptor + SECTION_KEY_OFFSET, ciphertext.get(), KEY_SIZE);
}

// Appends a keys action carrying the IV of the key that will encrypt this block, then a fresh key
// data block. Returns the address of slot 1.
BYTE* KESTRO_BITSTREAM_ENCRYPTION::create_keys_action(KESTRO_OWNED_BLOCKS& new_section, DWORD& key_block_remaining_keys,
                                                      const KESTRO_KEY* key) {
  KESTRO_CHECK(key != NULL && key->iv != NULL);
  BYTE* action = new_block_buffer();
  new_section.list.push_back(
      KESTRO_BITSTREAM_BLOCK(KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK, _4K_SIZE_, action, false, ""));
  put_dword(action + ACTION_CODE_OFFSET, key_action_codes().keys);
  put_dword(action + ACTION_SIZE_OFFSET, KEY_ACTION_SIZE);
  KESTRO_CHECK_MSG(key->iv_size == IV_SIZE, "%s", "memcpy_s(action + 16, 16, key->iv, 16) == 0");
  std::memcpy(action + KEYS_IV_OFFSET, key->iv, IV_SIZE);

  // The key data block holds plain keys until it is closed: registered as
  // key material, so any release wipes it.
  BYTE* key_data = new BYTE[_4K_SIZE_]();
  // The block is registered as secret because it holds plain keys until fill_key_block encrypts
  // it.
  KESTRO_TRACK_SECRET_ARRAY(key_data, _4K_SIZE_);
  new_section.list.push_back(
      KESTRO_BITSTREAM_BLOCK(KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK, _4K_SIZE_, key_data, false, ""));
  // Slot 0 is reserved for the key of the next key block, or for the dummy key.
  key_block_remaining_keys = m_max_key_per_block - 1;
  // Slot 0 stays for the next key block's key.
  return key_data + KEY_SIZE;
}

// Encrypts a generated challenge under a derived key and files that key into the current slot. The
// key's IV goes into the challenge action, and the ciphertext goes into a new data block.
void KESTRO_BITSTREAM_ENCRYPTION::create_key_challenge(KESTRO_OWNED_BLOCKS& new_section, BYTE*& key_block,
                                                       DWORD& key_block_remaining_keys) {
  KESTRO_CHECK(key_block != NULL);
  // At least one free slot must remain, because the challenge key consumes one.
  KESTRO_CHECK(key_block_remaining_keys >= 1 && key_block_remaining_keys <= m_max_key_per_block);
  add_message(nullptr, 0, 3, "%s", "Key Challenge ...");
  // The challenge is one update-mode block long and must fit a single 4096-byte data block.
  const DWORD decryption_size = update_mode_block_size();
  KESTRO_CHECK(decryption_size <= _4K_SIZE_);

  BYTE* action = new_block_buffer();
  new_section.list.push_back(
      KESTRO_BITSTREAM_BLOCK(KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK, _4K_SIZE_, action, false, ""));
  put_dword(action + ACTION_CODE_OFFSET, key_action_codes().key_challenge);
  put_dword(action + ACTION_SIZE_OFFSET, KEY_ACTION_SIZE);
  put_dword(action + CHALLENGE_SIZE_OFFSET, decryption_size);

  KESTRO_OWNED_KEY key(KESTRO_COMMON_ENCRYPTION::get_kestro_key("ACTION", m_section_name,
                                                                key_action_codes().key_challenge, "", "KEY_CHALLENGE",
                                                                KEY_BITS, m_base_key, m_base_key_size));
  KESTRO_CHECK(key.get() != NULL);
  BYTE* challenge_data = new BYTE[decryption_size]();
  KESTRO_TRACK_SECRET_ARRAY(challenge_data, decryption_size);
  KESTRO_OWNED_BUFFER challenge(challenge_data, decryption_size, true);
  fill_challenge(challenge.get(), decryption_size);

  // key_address makes encrypt_data copy the challenge key into the current key slot. iv_address
  // places its IV at the end of the action.
  KESTRO_OWNED_BUFFER ciphertext =
      encrypt_data(challenge.get(), decryption_size, key.get(), key_block, action + CHALLENGE_IV_OFFSET,
                   m_swizzle_format, m_update_swizzle_format);
  const uint64_t outdata_size = ciphertext.size();
  challenge.release();
  key.release();
  KESTRO_CHECK(outdata_size <= _4K_SIZE_);
  KESTRO_CHECK(ciphertext.get() != NULL);
  BYTE* data = new_block_buffer();
  new_section.list.push_back(
      KESTRO_BITSTREAM_BLOCK(KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK, _4K_SIZE_, data, false, ""));
  std::memcpy(data, ciphertext.get(), outdata_size);
  // Advances past the slot the challenge key now occupies, in step with the count.
  --key_block_remaining_keys;
  key_block += KEY_SIZE;
}

// Returns the slot pointer where the next group's encryption_count keys go, opening a new key
// block only when the current one cannot hold them.
BYTE* KESTRO_BITSTREAM_ENCRYPTION::create_key_block(KESTRO_OWNED_BLOCKS& new_section, DWORD encryption_count,
                                                    BYTE*& key_block, KESTRO_KEY*& key_block_key,
                                                    DWORD& key_block_remaining_keys, int32_t section_key_count) {
  KESTRO_CHECK(key_block != NULL);
  KESTRO_CHECK(encryption_count > 0);
  KESTRO_CHECK_MSG(static_cast<int64_t>(encryption_count) <= section_key_count, "%s",
                   "encryption_count <= section_key_count");
  // All remaining keys of the section fit the current block.
  if (static_cast<int64_t>(key_block_remaining_keys) >= section_key_count) return key_block;
  KESTRO_CHECK(encryption_count < 32);
  // Otherwise the current block is kept if it can hold this group's keys. A group of 3 needs at
  // least 3 free slots.
  if (key_block_remaining_keys >= encryption_count) return key_block;

  add_message(nullptr, 0, 3, "%s", "Create Key Block ...");
  add_message(nullptr, 0, 4, "Section remaining %d", static_cast<int>(section_key_count));
  add_message(nullptr, 0, 4, "Key Block remaining %d", static_cast<int>(key_block_remaining_keys));
  add_message(nullptr, 0, 4, "Current needed %d", static_cast<int>(encryption_count));
  // The next block key is derived under a name numbered by m_key_block_count, which fill_key_block
  // increments.
  KESTRO_OWNED_KEY next(KESTRO_COMMON_ENCRYPTION::get_kestro_key("ACTION", m_section_name, key_action_codes().keys,
                                                                 "KEY", "#" + std::to_string(m_key_block_count),
                                                                 KEY_BITS, m_base_key, m_base_key_size));
  KESTRO_CHECK_MSG(next.get() != NULL, "%s", "key");
  // A block is closed only if it already uses a slot beyond slot 0, and only while its key is
  // still held.
  KESTRO_CHECK_MSG(key_block_remaining_keys < m_max_key_per_block && key_block_key != NULL,
                   "Section key: %d, Remaining Key: %d, Current Key: %d, Block Key: %p",
                   static_cast<int>(section_key_count), static_cast<int>(key_block_remaining_keys),
                   static_cast<int>(encryption_count), static_cast<void*>(key_block_key));
  // The new block's key goes into slot 0 of the old block and is encrypted under the old key. Each
  // key block is therefore opened by the one before it.
  fill_key_block(new_section, key_block, key_block_remaining_keys, key_block_key, next.get());
  key_block = create_keys_action(new_section, key_block_remaining_keys, next.get());
  // The section now owns the new key. The old one was released inside fill_key_block.
  key_block_key = next.take();
  return key_block;
}

// Closes the most recent key block. It writes the next key or a dummy into slot 0, encrypts the
// used slots under the block key, wipes the plain keys, and right-aligns the ciphertext in the
// 4096-byte block. It then records the padding and slot count in the keys action.
void KESTRO_BITSTREAM_ENCRYPTION::fill_key_block(KESTRO_OWNED_BLOCKS& new_section, BYTE* key_block,
                                                 DWORD key_block_remaining_keys, KESTRO_KEY*& key_block_key,
                                                 const KESTRO_KEY* next_key) {
  KESTRO_CHECK(key_block_remaining_keys < m_max_key_per_block && key_block_key != NULL);
  // The count includes slot 0. With 10 slots per block and 3 left, 7 slots are used: slot 0 plus 6
  // filed keys.
  const DWORD used_key_count = m_max_key_per_block - key_block_remaining_keys;

  // The last key data block, directly behind its keys action.
  BYTE* key_data = nullptr;
  BYTE* keys_action = nullptr;
  // Scans backwards for the last key data block. The block just before it must be its keys action,
  // as create_keys_action appends them.
  for (size_t i = new_section.list.size(); i-- > 0;) {
    KESTRO_BITSTREAM_BLOCK& block = new_section.list[i];
    if (key_data == nullptr) {
      if (block.type == KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK) key_data = block.data;
      continue;
    }
    KESTRO_CHECK_MSG(block.type == KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK,
                     "Block %u of type %08X stands before the key data block instead of its keys action",
                     static_cast<unsigned>(i), static_cast<unsigned>(block.type));
    keys_action = block.data;
    break;
  }
  KESTRO_CHECK_MSG(keys_action != nullptr, "%s", "found_key_action");
  // The slot pointer must sit exactly behind the used slots, which ties the caller's pointer and
  // count to this block.
  KESTRO_CHECK(key_data + uint64_t{used_key_count} * KEY_SIZE == key_block);

  if (next_key != nullptr) {
    KESTRO_CHECK(next_key->key_size == KEY_SIZE);
    std::memcpy(key_data, next_key->key, KEY_SIZE);
  } else {
    KESTRO_OWNED_KEY random_key(KESTRO_COMMON_ENCRYPTION::get_kestro_key(
        "ACTION", m_section_name, key_action_codes().keys, "KEY", "RANDOM DUMMY #" + std::to_string(m_key_block_count),
        KEY_BITS, m_base_key, m_base_key_size));
    KESTRO_CHECK_MSG(random_key.get() != NULL && random_key.get()->key_size == 32, "%s",
                     "random_key != NULL && random_key->key_size == 32");
    std::memcpy(key_data, random_key.get()->key, KEY_SIZE);
  }

  // Only the used slots are encrypted. The keys action already carries this key's IV, so no key or
  // IV address is given.
  KESTRO_OWNED_BUFFER ciphertext = encrypt_data(key_data, used_key_count * KEY_SIZE, key_block_key, nullptr, nullptr,
                                                m_swizzle_format, m_swizzle_format);
  const uint64_t ciphertext_size = ciphertext.size();
  KESTRO_RELEASE_OBJECT(key_block_key);
  KESTRO_CHECK(ciphertext_size > 0 && ciphertext_size <= _4K_SIZE_ && (ciphertext_size % KEY_SIZE) == 0);
  // The whole block is wiped before the ciphertext is copied in, so unused bytes and plain keys
  // read as zero.
  OPENSSL_cleanse(key_data, _4K_SIZE_);
  // For 7 used slots, 224 bytes of ciphertext give padding 3872. The ciphertext then fills bytes
  // 3872 to 4095, and the padding value tells where it starts.
  const DWORD padding = static_cast<DWORD>(_4K_SIZE_ - ciphertext_size);
  std::memcpy(key_data + padding, ciphertext.get(), ciphertext_size);

  const KESTRO_BLOCK_READER action(keys_action, _4K_SIZE_);
  KESTRO_CHECK(action.dword(KEYS_PADDING_OFFSET, "keys action padding") == 0 &&
               action.dword(KEYS_COUNT_OFFSET, "keys action key count") == 0);
  put_dword(keys_action + KEYS_PADDING_OFFSET, padding);
  put_dword(keys_action + KEYS_COUNT_OFFSET, used_key_count);
  // This advances the number used to name the next block key or dummy key.
  ++m_key_block_count;
}

void KESTRO_BITSTREAM_ENCRYPTION::update_key_block_count(BYTE*& key_block, DWORD& key_block_remaining_keys,
                                                         int32_t& section_key_count, KESTRO_KEY*& key) {
  // Every filed key needs a free slot and must be one of the keys the section still expects.
  KESTRO_CHECK(key_block != NULL && key_block_remaining_keys > 0 && section_key_count > 0);
  KESTRO_CHECK(key != NULL && key->key_size == KEY_SIZE);
  std::memcpy(key_block, key->key, KEY_SIZE);
  KESTRO_RELEASE_OBJECT(key);
  key_block += KEY_SIZE;
  --key_block_remaining_keys;
  --section_key_count;
}

KESTRO_OWNED_BUFFER KESTRO_BITSTREAM_ENCRYPTION::encrypt_data(const BYTE* plaintext, DWORD plaintext_size,
                                                              const KESTRO_KEY* key, BYTE* key_address,
                                                              BYTE* iv_address, BYTE first_transform,
                                                              BYTE second_transform) {
  // Input must be a nonzero multiple of 16 bytes.
  KESTRO_CHECK(plaintext != NULL && plaintext_size > 0 && (plaintext_size % 16) == 0);
  KESTRO_CHECK(key != NULL);
  unsigned long ciphertext_size = 0;
  // Encrypts in AES CTR mode, passing twice m_update_ratio and both transform codes through to the
  // common encrypt routine.
  BYTE* ciphertext = KESTRO_COMMON_ENCRYPTION::encrypt(KESTRO_COMMON_AES_CTR_MODE, plaintext, plaintext_size, key,
                                                       ciphertext_size, 2 * m_update_ratio, true, first_transform,
                                                       second_transform, m_base_key, m_base_key_size);
  KESTRO_OWNED_BUFFER owned(ciphertext, ciphertext_size, true);
  KESTRO_CHECK(ciphertext != NULL);
  // With a zero ratio the output size must equal the input size. Otherwise it may grow, but stays
  // a multiple of 16.
  if (m_update_ratio != 0)
    KESTRO_CHECK(ciphertext_size >= plaintext_size && (ciphertext_size % 16) == 0);
  else
    KESTRO_CHECK(ciphertext_size == plaintext_size);
  // Optional side outputs: the plain key and its IV are copied where the caller wants them filed.
  if (key_address != nullptr) {
    KESTRO_CHECK(key->key_size == KEY_SIZE);
    std::memcpy(key_address, key->key, KEY_SIZE);
  }
  if (iv_address != nullptr) {
    KESTRO_CHECK(key->iv != NULL && key->iv_size == IV_SIZE);
    std::memcpy(iv_address, key->iv, IV_SIZE);
  }
  return owned;
}
