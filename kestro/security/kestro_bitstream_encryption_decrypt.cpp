// Section decryption: the section key from the main descriptor (in plain or
// under a key ladder), the key blocks and key challenge, and every encrypted
// data group, giving back a plain section without key blocks.
#include <openssl/crypto.h>

#include <array>
#include <cstring>

#include "kestro_bitstream_encryption.h"
#include "kestro_common_encryption.h"
#include "zav_common.h"

namespace {
// Sizes for AES-256: a 32-byte key and a 16-byte IV. KDF_SIZE is only handed to the KESTRO_KEY
// constructor.
constexpr DWORD KEY_SIZE = 32;
constexpr DWORD IV_SIZE = 16;
constexpr DWORD KEY_BITS = 256;
constexpr DWORD KDF_SIZE = 116;

// AES fields of the main descriptor.
constexpr uint64_t UPDATE_RATIO_OFFSET = 0x114;
// Byte offsets inside the 4K main descriptor. The update ratio and CNOC scrambling words are
// zeroed once the section key has been taken.
constexpr uint64_t CNOC_SCRAMBLING_OFFSET = 0x11C;
// The last ladder record always starts here, so the record for index ik_count ends at 0xFF0, just
// before the key select word.
constexpr uint64_t LADDER_IV_OFFSET = 0xFC0;
constexpr uint64_t KEY_SELECT_OFFSET = 0xFF0;
constexpr uint64_t INTERMEDIATE_KEY_OFFSET_OFFSET = 0xFF4;
constexpr uint64_t INTERMEDIATE_KEY_COUNT_OFFSET = 0xFF6;
// Exclusive end of the span wiped after the key is taken: the ladder records plus the key select,
// intermediate key offset and count fields.
constexpr uint64_t AES_FIELDS_END = 0xFF8;
// Each ladder record is a 16-byte IV followed by a 32-byte key, 48 bytes in all.
constexpr uint64_t LADDER_RECORD_SIZE = IV_SIZE + KEY_SIZE;
// With the maximum of 20, the ladder starts at 0xFC0 - 48 * 20 = 0xC00.
constexpr DWORD MAX_INTERMEDIATE_KEYS = 20;
// With this bit set, record 0 holds the section key in plain rather than under a root key.
constexpr DWORD KEY_SELECT_PLAIN_KEY = 0x80000000;
// A low key-select byte of 5 makes the root-key path start at record 1 instead of record 0.
constexpr DWORD KEY_SELECT_SKIP_ROOT_RECORD = 5;

// Keys action and key-challenge action.
constexpr uint64_t ACTION_CODE_OFFSET = 0;
// Code and size of an action sit in its first two words. Keys and key-challenge actions must both
// be exactly 32 bytes, and their last 16 bytes are the IV.
constexpr uint64_t ACTION_SIZE_OFFSET = 4;
constexpr DWORD KEY_ACTION_SIZE = 32;
constexpr uint64_t KEYS_PADDING_OFFSET = 8;
constexpr uint64_t KEYS_COUNT_OFFSET = 12;
constexpr uint64_t ACTION_IV_OFFSET = 16;
constexpr uint64_t CHALLENGE_RESERVED_OFFSET = 8;
constexpr uint64_t CHALLENGE_SIZE_OFFSET = 12;
// The challenge data ends in a 4-byte CRC over the bytes before it.
constexpr DWORD CHALLENGE_CRC_SIZE = 4;

// A registered 32-byte key record holding `key`.
KESTRO_KEY* new_key_record(const BYTE* key) {
  // The record is registered for tracking and handed to the caller, which stores it in a
  // KESTRO_OWNED_KEYS list.
  KESTRO_KEY* record = new KESTRO_KEY(KEY_SIZE, IV_SIZE, KDF_SIZE);
  KESTRO_TRACK_OBJECT(record);
  record->set_key(key, KEY_SIZE, 0);
  return record;
}

// The IV between the action that announces it and the block that uses it.
struct HELD_IV {
  std::array<BYTE, IV_SIZE> bytes{};
  // set tells whether bytes holds an IV that an action announced and its data block has not yet
  // used; the state checks of decrypt_section rely on it.
  bool set = false;
  // Wiping on destruction means an IV that was loaded but never consumed does not stay in memory
  // once decrypt_section's loop state goes away.
  ~HELD_IV() { clear(); }
  void load(const BYTE* from) {
    std::memcpy(bytes.data(), from, IV_SIZE);
    set = true;
  }
  void clear() {
    // OPENSSL_cleanse is used so the wipe of the IV is not optimized away as a dead store.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    set = false;
  }
  // Gives null when no IV is held, so the diagnostic messages show whether one is pending.
  const void* pointer() const { return set ? bytes.data() : nullptr; }
};
}  // namespace

// Walks the key ladder in the main descriptor to get one 32-byte section key and pushes it as the
// only entry of keys. It then zeroes the descriptor's update ratio, CNOC scrambling and ladder
// fields so the kept descriptor reads as unencrypted. keys must be empty on entry, and
// decrypt_section expects the one key this leaves.
void KESTRO_BITSTREAM_ENCRYPTION::get_section_key(KESTRO_OWNED_BLOCKS& section, KESTRO_OWNED_KEYS& keys,
                                                  const std::string& key_spec, const std::string& password) {
  KESTRO_CHECK(section.list.size() > 2 && section.list[0].type == KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK);
  KESTRO_CHECK(keys.list.empty());
  KESTRO_BITSTREAM_BLOCK& main = section.list[0];
  KESTRO_CHECK(main.data != NULL && main.size == _4K_SIZE_);
  BYTE* data = main.data;
  const DWORD key_select = get_dword(data + KEY_SELECT_OFFSET);
  check_root_key_select(key_select);
  // ik_count is the number of intermediate keys; there are ik_count + 1 records, indexed 0 to
  // ik_count.
  const DWORD ik_count = get_word(data + INTERMEDIATE_KEY_COUNT_OFFSET);
  KESTRO_CHECK_MSG(ik_count <= MAX_INTERMEDIATE_KEYS, "%s", "ik_count <= 20");
  // The records are packed so the last one ends at the key select word. For ik_count 2, address =
  // 0xFC0 - 96 = 0xF60, with records at 0xF60, 0xF90 and 0xFC0.
  const uint64_t address = LADDER_IV_OFFSET - LADDER_RECORD_SIZE * ik_count;
  // The offset stored at 0xFF4 must agree with the one derived from the count, so a corrupted
  // count or offset is refused before any record is read.
  KESTRO_CHECK_MSG(address == DWORD(get_word(data + INTERMEDIATE_KEY_OFFSET_OFFSET)), "%s",
                   "address == DWORD(get_word(data + TK_MAIN_DESCRIPTOR_AES_INTERMEDIATE_KEY_OFFSET))");

  // Each step opens the next record's key under the current key.
  KESTRO_OWNED_BUFFER current(nullptr, 0, true);
  // Record j lies at address + 48 * j. Its first 16 bytes are the CTR IV and the next 32 the
  // encrypted key, which is opened with the key in current. The opened key then replaces current,
  // so each call climbs one rung of the ladder.
  auto open_record = [&](DWORD j) {
    const BYTE* record = data + address + LADDER_RECORD_SIZE * j;
    unsigned long size = 0;
    BYTE* opened = KESTRO_COMMON_ENCRYPTION::decrypt(KESTRO_COMMON_AES_CTR_MODE, record + IV_SIZE, KEY_SIZE,
                                                     current.get(), KEY_BITS, record, IV_SIZE, size, 2 * m_update_ratio,
                                                     true, m_swizzle_format, m_swizzle_format);
    // The decrypted buffer is owned before the size check, and anything but exactly 32 bytes is
    // refused.
    KESTRO_OWNED_BUFFER next(opened, size, true);
    KESTRO_CHECK_MSG(next.size() == KEY_SIZE, "%s", "decryption_data_size == 32");
    current = std::move(next);
  };
  // Plain path: the key field of record 0 is copied in clear, then records 1 to ik_count are
  // opened in turn. With ik_count 0, the plain key is the section key itself.
  if ((key_select & KEY_SELECT_PLAIN_KEY) != 0) {
    add_message(nullptr, 0, 3, "%s", "Use section key directly");
    current.track(new BYTE[KEY_SIZE], KEY_SIZE);
    std::memcpy(current.get(), data + address + IV_SIZE, KEY_SIZE);
    for (DWORD j = 1; j <= ik_count; ++j) open_record(j);
    KESTRO_CHECK_MSG(current.get() != NULL, "%s", "section_key != NULL");
  } else {
    // Without a key spec, an encrypted-key section is left as it is and keys stays empty;
    // decrypt_section would then refuse it at its main descriptor, which needs exactly one key.
    if (key_spec.empty()) return;
    add_message(nullptr, 0, 3, "%s", "Decrypt section key with root key");
    // The root key comes from the key spec and password; the buffer takes ownership of it as 32
    // bytes.
    current.reset(KESTRO_COMMON_ENCRYPTION::get_key_for_decryption(key_spec, password, m_section_count), KEY_SIZE);
    // For example, key_select 0x05 with ik_count 2 opens records 1 and 2, while 0x01 opens records
    // 0, 1 and 2.
    const DWORD first = (key_select & 0xFF) == KEY_SELECT_SKIP_ROOT_RECORD ? 1 : 0;
    for (DWORD j = first; j <= ik_count; ++j) open_record(j);
    KESTRO_CHECK_MSG(current.get() != NULL, "%s", "root_key != NULL");
  }
  // The key is copied into a new record; current's buffer is dropped when current goes out of
  // scope.
  keys.list.push_back(new_key_record(current.get()));
  put_dword(data + UPDATE_RATIO_OFFSET, 0);
  put_dword(data + CNOC_SCRAMBLING_OFFSET, 0);
  // For ik_count 2 this wipes 0xFF8 - 0xF60 = 152 bytes: three 48-byte records plus the key
  // select, offset and count words.
  std::memset(data + address, 0, AES_FIELDS_END - address);
}

// Runs a state machine over the section's blocks in a fixed order: main descriptor, signature
// descriptor, keys action, key data, key challenge action and challenge data, then hashable
// actions and the data they announce. keys must hold only the section key from get_section_key.
// The key data block swaps that key for the keys it carries, and the challenge and each decrypted
// group channel each take the front key. Key blocks are dropped; the rest, with group data
// decrypted, becomes the new section.
void KESTRO_BITSTREAM_ENCRYPTION::decrypt_section(KESTRO_OWNED_BLOCKS& section, DWORD hash, KESTRO_OWNED_KEYS& keys) {
  (void)hash;
  const std::vector<KESTRO_BITSTREAM_BLOCK>& in = section.list;
  KESTRO_CHECK_MSG(in.size() >= 7 && in[0].type == KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK &&
                       in[1].type == KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK &&
                       in[2].type == KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK &&
                       in[3].type == KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK &&
                       in[4].type == KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK &&
                       in[5].type == KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK,
                   "%s",
                   "For an encrypted section bitstream, the first six block of data should be Main Descriptor, "
                   "Signature Descriptor, Keys Action, Key data, Key Challenge Action, Key Challenge Data");
  // Function-local statics: the action codes are looked up on the first call only.
  static const DWORD keys_action_code = get_enum_from_string("ACTION", "KEYS_ACTION");
  static const DWORD key_challenge_action_code = get_enum_from_string("ACTION", "KEY_CHALLENGE_ACTION");

  // new_section collects the blocks that are kept, and dc0_block and dc1_block gather the current
  // group's blocks by channel. dropped takes ownership of the key blocks, so they are released
  // with it.
  KESTRO_OWNED_BLOCKS new_section(holds_plain_keys);
  KESTRO_OWNED_BLOCKS dc0_block(holds_plain_keys);
  KESTRO_OWNED_BLOCKS dc1_block(holds_plain_keys);
  KESTRO_OWNED_BLOCKS dropped(holds_plain_keys);
  std::vector<KESTRO_BITSTREAM_AES_INFO> aes_info;
  HELD_IV iv;
  // The data of the hashable action block that announces the groups in aes_info.
  // decrypt_sector_group edits the IVs out of it in place, so new_section ends up holding the
  // edited block.
  BYTE* block_pointer = nullptr;
  // Set by the keys action and read by the key data block. retrieve_keys and check_key_challenge
  // reset their counters to zero through reference parameters.
  DWORD padding = 0;
  DWORD number_of_key = 0;
  DWORD number_of_challenge_data = 0;
  for (size_t index = 0; index < section.list.size(); ++index) {
    KESTRO_BITSTREAM_BLOCK& block = section.list[index];
    KESTRO_CHECK(block.data != NULL && block.size == _4K_SIZE_);
    // True when no announced group is in progress.
    const bool lists_clear =
        aes_info.empty() && dc0_block.list.empty() && dc1_block.list.empty() && block_pointer == nullptr;
    // On a failed condition this reports the whole state, which shows where the order broke.
    auto require = [&](bool condition) {
      KESTRO_CHECK_MSG(condition,
                       "type: %08X, aes info: %d, dc0 block: %d, dc1 block: %d, iv: %p, block pointer: %p, key #%d, "
                       "key to read: %d, data to challenge: %d",
                       static_cast<unsigned>(block.type), static_cast<int>(aes_info.size()),
                       static_cast<int>(dc0_block.list.size()), static_cast<int>(dc1_block.list.size()), iv.pointer(),
                       static_cast<void*>(block_pointer), static_cast<int>(keys.list.size()),
                       static_cast<int>(number_of_key), static_cast<int>(number_of_challenge_data));
    };
    // clear further demands that no IV, key count or challenge size is waiting for its data block.
    const bool clear = lists_clear && !iv.set && number_of_key == 0 && number_of_challenge_data == 0;
    // Pass-through blocks are allowed only between groups and key steps, and are kept unchanged.
    if (kestro_block_type_has(block.type, KESTRO_BLOCK_TYPE_SET::PASSED_THROUGH)) {
      require(clear);
      new_section.adopt(block);
      continue;
    }
    const BYTE* data = block.data;
    switch (block.type) {
      case KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK:
      case KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK:
        // Descriptors are accepted only while exactly one key is held.
        require(clear && keys.list.size() == 1);
        new_section.adopt(block);
        break;
      case KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK: {
        require(clear && keys.list.size() == 1);
        KESTRO_CHECK_MSG(get_dword(data + ACTION_CODE_OFFSET) == keys_action_code, "%s",
                         "get_dword(section.front().data) == KEYS_ACTION");
        KESTRO_CHECK(get_dword(data + ACTION_SIZE_OFFSET) == KEY_ACTION_SIZE);
        // Number of zero bytes that lead the key data block before its ciphertext.
        padding = get_dword(data + KEYS_PADDING_OFFSET);
        number_of_key = get_dword(data + KEYS_COUNT_OFFSET);
        KESTRO_CHECK(number_of_key >= 1 && number_of_key <= m_max_key_per_block);
        iv.load(data + ACTION_IV_OFFSET);
        // Key actions are not part of the decrypted section.
        dropped.adopt(block);
        break;
      }
      case KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK:
        // Key data must come straight after a keys action: its IV and count are pending, and no
        // challenge is.
        require(lists_clear && iv.set && number_of_key != 0 && number_of_challenge_data == 0 && keys.list.size() == 1);
        // Consumes number_of_key (setting it to zero) and replaces the section key by the keys the
        // block carries.
        retrieve_keys(data, iv.set ? iv.bytes.data() : nullptr, padding, number_of_key, keys);
        iv.clear();
        dropped.adopt(block);
        break;
      case KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK:
        // Needs nothing pending and at least one key.
        require(clear && keys.list.size() >= 1);
        KESTRO_CHECK_MSG(get_dword(data + ACTION_CODE_OFFSET) == key_challenge_action_code, "%s",
                         "get_dword(section.front().data) == KEY_CHALLENGE_ACTION");
        KESTRO_CHECK(get_dword(data + ACTION_SIZE_OFFSET) == KEY_ACTION_SIZE);
        KESTRO_CHECK(get_dword(data + CHALLENGE_RESERVED_OFFSET) == 0);
        number_of_challenge_data = get_dword(data + CHALLENGE_SIZE_OFFSET);
        KESTRO_CHECK_MSG(number_of_challenge_data >= _2K_SIZE_ && number_of_challenge_data <= _4K_SIZE_, "%s",
                         "number_of_challenge_data >= _2K_SIZE_ && number_of_challenge_data <= _4K_SIZE_");
        iv.load(data + ACTION_IV_OFFSET);
        dropped.adopt(block);
        break;
      case KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK:
        // Challenge data must follow its action, with the keys already retrieved (number_of_key
        // zero).
        require(lists_clear && iv.set && number_of_challenge_data >= _2K_SIZE_ &&
                number_of_challenge_data <= _4K_SIZE_ && keys.list.size() >= 1 && number_of_key == 0);
        // Verifies the CRC and drops the front key; number_of_challenge_data is reset to zero.
        check_key_challenge(data, iv.bytes.data(), number_of_challenge_data, keys);
        iv.clear();
        dropped.adopt(block);
        break;
      case KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK:
        require(clear);
        // Fills aes_info with each group this block announces, in order.
        KESTRO_CHECK(KESTRO_BITSTREAM_FORMAT::analyze_aes_info(block, false, &aes_info) == 0);
        // A block that announces groups is held in block_pointer; the blocks that follow it are
        // the groups' data.
        if (!aes_info.empty()) {
          KESTRO_CHECK_MSG(keys.list.size(), "%s", "keys.size()");
          block_pointer = block.data;
        }
        new_section.adopt(block);
        break;
      // Any other block must belong to the front announced group; with no group announced, it has
      // no place in an encrypted section.
      default: {
        KESTRO_CHECK_MSG(!aes_info.empty(), "Block %d: Unknown encryption flow, type %08X", static_cast<int>(index),
                         static_cast<unsigned>(block.type));
        KESTRO_CHECK_MSG(!iv.set && block_pointer != nullptr && keys.list.size() >= 1 && number_of_key == 0 &&
                             number_of_challenge_data == 0,
                         "type: %08X, aes info: %d, dc0 block: %d, dc1 block: %d, iv: %p, key #%d, key to read: %d, "
                         "data to challenge: %d",
                         static_cast<unsigned>(block.type), static_cast<int>(aes_info.size()),
                         static_cast<int>(dc0_block.list.size()), static_cast<int>(dc1_block.list.size()), iv.pointer(),
                         static_cast<int>(keys.list.size()), static_cast<int>(number_of_key),
                         static_cast<int>(number_of_challenge_data));
        // The front group's block_count counts down the blocks still to come; at zero, both
        // channels are complete.
        KESTRO_BITSTREAM_AES_INFO& group = aes_info.front();
        KESTRO_CHECK(group.block_count > 0);
        collect_group_block(block, index, group.data_type, dc0_block, dc1_block);
        if (--group.block_count > 0) break;
        // Decrypts both channels, appends them to new_section in interleaved order and erases the
        // front group from aes_info.
        decrypt_sector_group(new_section, dc0_block, dc1_block, aes_info, keys, block_pointer);
        KESTRO_CHECK(dc0_block.list.size() == 0 && dc1_block.list.size() == 0);
        // Once the last announced group is done, block_pointer is cleared and the state is clear
        // again.
        if (aes_info.empty()) block_pointer = nullptr;
        break;
      }
    }
  }
  // Every group must be complete and exactly one key must be left. Since retrieve_keys pushed the
  // slot 0 key last and every step takes from the front, that key is the one remaining.
  KESTRO_CHECK_MSG(aes_info.empty() && dc0_block.list.empty() && dc1_block.list.empty() && block_pointer == nullptr &&
                       !iv.set && number_of_key == 0 && number_of_challenge_data == 0 && keys.list.size() == 1,
                   "type: %08X, aes info: %d, dc0 block: %d, dc1 block: %d, iv: %p, block pointer: %p, key #%d, key to "
                   "read: %d, data to challenge: %d",
                   0u, static_cast<int>(aes_info.size()), static_cast<int>(dc0_block.list.size()),
                   static_cast<int>(dc1_block.list.size()), iv.pointer(), static_cast<void*>(block_pointer),
                   static_cast<int>(keys.list.size()), static_cast<int>(number_of_key),
                   static_cast<int>(number_of_challenge_data));
  keys.release();
  // The old list's blocks have all been adopted into new_section or dropped, so the list is
  // cleared before it takes new_section's blocks.
  section.list.clear();
  section.list.swap(new_section.list);
}

// The key data block holds padding zero bytes followed by the ciphertext of number_of_key 32-byte
// keys, which must end exactly at the 4K boundary. It is decrypted with the section key and the
// keys action's IV, and the section key is replaced by the keys it carried.
void KESTRO_BITSTREAM_ENCRYPTION::retrieve_keys(const BYTE* key_data, const BYTE* iv, DWORD padding,
                                                DWORD& number_of_key, KESTRO_OWNED_KEYS& keys) {
  KESTRO_CHECK(iv != NULL && key_data != NULL);
  // More than one key is needed here.
  KESTRO_CHECK(number_of_key > 1 && number_of_key <= m_max_key_per_block);
  KESTRO_CHECK(keys.list.size() == 1 && keys.list.front() != NULL);
  add_message(nullptr, 0, 3, "%s", "Retrieve keys ...");
  unsigned long extra_key = 0;
  // Size of the ciphertext that number_of_key keys take under the key-rolling ratio.
  const unsigned long size = KESTRO_COMMON_ENCRYPTION::get_update_mode_encryption_size(
      uint64_t{number_of_key} * KEY_SIZE, 2 * m_update_ratio, KEY_BITS, extra_key);
  // The ciphertext must fill the block from the end of the padding to its last byte.
  KESTRO_CHECK_MSG(uint64_t{padding} + size == _4K_SIZE_, "Padding size (%d) + Encryption size (%d) == 4K",
                   static_cast<int>(padding), static_cast<int>(size));
  for (DWORD i = 0; i < padding; ++i)
    KESTRO_CHECK_MSG(key_data[i] == 0, "Padding byte %d of the key data block is 0x%02X, expected zero",
                     static_cast<int>(i), key_data[i]);
  unsigned long plain_size = 0;
  BYTE* opened = KESTRO_COMMON_ENCRYPTION::decrypt(KESTRO_COMMON_AES_CTR_MODE, key_data + padding, size,
                                                   keys.list.front()->key, KEY_BITS, iv, IV_SIZE, plain_size,
                                                   2 * m_update_ratio, true, m_swizzle_format, m_swizzle_format);
  const KESTRO_OWNED_BUFFER plain(opened, plain_size, true);
  KESTRO_CHECK_MSG(plain.size() > 0 && plain.size() <= _4K_SIZE_ && (plain.size() % KEY_SIZE) == 0, "%s",
                   "plain.size > 0 && plain.size <= _4K_SIZE_ && (plain.size % KEY_SIZE) == 0");
  KESTRO_CHECK_MSG(plain.size() == uint64_t{number_of_key} * KEY_SIZE, "%s",
                   "plain.size == uint64_t{number_of_key} * KEY_SIZE");
  // The section key has done its work and is released before the new keys go in.
  KESTRO_RELEASE_OBJECT(keys.list.front());
  keys.list.clear();
  // Keys from slot 1 up are pushed first and slot 0 last. For 3 keys the list becomes slot 1, slot
  // 2, slot 0, so the challenge uses slot 1's key.
  for (DWORD slot = 1; slot < number_of_key; ++slot) keys.list.push_back(new_key_record(plain.get() + slot * KEY_SIZE));
  keys.list.push_back(new_key_record(plain.get()));
  // Clears the caller's counter to mark the key data as consumed.
  number_of_key = 0;
}

// Decrypts the whole challenge block with the front key and the action's IV. It then checks that
// the first number_of_challenge_data bytes end in a CRC of the bytes before them, and releases and
// removes that key.
void KESTRO_BITSTREAM_ENCRYPTION::check_key_challenge(const BYTE* challenge_data, const BYTE* iv,
                                                      DWORD& number_of_challenge_data, KESTRO_OWNED_KEYS& keys) {
  KESTRO_CHECK(iv != NULL && challenge_data != NULL);
  KESTRO_CHECK(number_of_challenge_data >= _2K_SIZE_ && number_of_challenge_data <= _4K_SIZE_);
  KESTRO_CHECK(keys.list.size() >= 1 && keys.list.front() != NULL);
  add_message(nullptr, 0, 3, "%s", "Key Challenge ...");
  unsigned long plain_size = 0;
  // The length passed is the round trip of 4K through get_update_mode_sizes. Unlike retrieve_keys,
  // this call passes m_update_swizzle_format as its last swizzle argument.
  BYTE* opened = KESTRO_COMMON_ENCRYPTION::decrypt(
      KESTRO_COMMON_AES_CTR_MODE, challenge_data, get_update_mode_sizes(_4K_SIZE_), keys.list.front()->key, KEY_BITS,
      iv, IV_SIZE, plain_size, 2 * m_update_ratio, true, m_swizzle_format, m_update_swizzle_format);
  const KESTRO_OWNED_BUFFER plain(opened, plain_size, true);
  KESTRO_CHECK_MSG(plain.size() >= number_of_challenge_data,
                   "Expected challenge data size to be at least %d Bytes, but found %d",
                   static_cast<int>(number_of_challenge_data), static_cast<int>(plain.size()));
  // For example, a challenge size of 2048 takes the CRC over bytes 0 to 2043 and reads the stored
  // value at 2044.
  const DWORD data_size = number_of_challenge_data - CHALLENGE_CRC_SIZE;
  // CRC-32 with polynomial 0x04C11DB7 and initial value 0xFFFFFFFF, inverted at the end; the
  // length is given in bits.
  const uint32_t expected =
      ~ZAV_COMMON::msb_calculate_crc32(plain.get(), 0, uint64_t{data_size} * 8, 0xFFFFFFFF, 0x04C11DB7, true);
  const uint32_t stored = get_dword(plain.get() + data_size);
  KESTRO_CHECK_MSG(stored == expected,
                   "Fail to challenge the data because CRC mismatch: 0x%08X (file CRC) vs 0x%08X (expected CRC)",
                   stored, expected);
  // A passed challenge consumes the key it was checked with.
  KESTRO_RELEASE_OBJECT(keys.list.front());
  keys.list.erase(keys.list.begin());
  number_of_challenge_data = 0;
}
