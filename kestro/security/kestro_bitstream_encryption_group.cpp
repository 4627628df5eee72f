// Data-group encryption: each channel of a sector-group, set-up or HPS group
// is encrypted as one stream under a key of its own, the key's IV goes into
// the announcing action at the slot it reserves for that channel, and the
// encrypted blocks of the two channels are interleaved (for a sector group
// under a rewritten channel map). Also the reader of the encryption data
// information records that key rolling needs.
#include <openssl/crypto.h>

#include <cstring>

#include "kestro_bitstream_encryption.h"
#include "kestro_common_encryption.h"
#include "kestro_crypto.h"
#include "kestro_data_info_record.h"
#include "zav_common.h"

namespace {
// AES-256 key bits, and the 16-byte IV that each channel's slot receives.
constexpr DWORD KEY_BITS = 256;
constexpr DWORD IV_SIZE = 16;

// Fields of an announcing action.
constexpr uint64_t ACTION_CODE_OFFSET = 0;
// Offsets inside an announcing action: its size word, the block count of its group, and the
// encrypted flag that tracks which channel holds ciphertext.
constexpr uint64_t ACTION_SIZE_OFFSET = 4;
constexpr uint64_t BLOCK_COUNT_OFFSET = 8;
constexpr uint64_t ENCRYPTED_FLAG_OFFSET = 20;
// An action is at least its code and size words.
constexpr DWORD MIN_ACTION_SIZE = 8;
// The channel map: one bit per block of the group, in 32-bit words.
constexpr DWORD MAP_BITS_PER_WORD = 32;

// The encryption data information record fills one block.
static_assert(KESTRO_DATA_INFO_RECORD_SIZE == _4K_SIZE_, "a record is one block");

// The action codes of the three group kinds, plus that of the comment action holding encryption
// data information records.
struct GROUP_ACTION_CODES {
  DWORD sector_group;
  DWORD setup_decomp;
  DWORD hps_download;
  DWORD comment;
};
// The codes are resolved once, on the first call, and shared by every caller.
const GROUP_ACTION_CODES& group_action_codes() {
  static const GROUP_ACTION_CODES codes = {
      get_enum_from_string("ACTION", "SECTOR_GROUP_ACTION"), get_enum_from_string("ACTION", "SETUP_DECOMP_ACTION"),
      get_enum_from_string("ACTION", "HPS_DOWNLOAD_ACTION"), get_enum_from_string("ACTION", "COMMENT_ACTION")};
  return codes;
}

// For example, round_up(5000, 4096) is 8192. Likewise, map_bytes(33) is two words, 8 bytes.
uint64_t round_up(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }
// Bytes of a channel map of `blocks` bits.
uint64_t map_bytes(uint64_t blocks) { return (blocks + MAP_BITS_PER_WORD - 1) / MAP_BITS_PER_WORD * 4; }

// The three data types an announced group can carry: config (sector group), setup and HPS.
bool is_group_data_type(DWORD data_type) {
  return data_type == KESTRO_BITSTREAM_CONFIG_DATA || data_type == KESTRO_BITSTREAM_SETUP_DATA ||
         data_type == KESTRO_BITSTREAM_HPS_DATA;
}

// The encryption data information type of a group's channel.
KESTRO_BISTREAM_BLOCK_TYPE expected_info_type(DWORD data_type, bool is_dc0) {
  // HPS data has only a DC0 channel, so its DC1 entry is an invalid type that no information entry
  // matches.
  switch (data_type) {
    case KESTRO_BITSTREAM_CONFIG_DATA:
      return is_dc0 ? KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK : KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK;
    case KESTRO_BITSTREAM_SETUP_DATA:
      return is_dc0 ? KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK : KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK;
    default:
      return is_dc0 ? KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK : KESTRO_INVALID_BITSTREAM_BLOCK;
  }
}

// The checks a channel's blocks pass before they are taken as one stream:
// the first block's kind fits the group, and every block is a whole block of
// that type. Returns the type.
KESTRO_BISTREAM_BLOCK_TYPE check_channel_blocks(const std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, DWORD data_type) {
  // The list must not be empty, since its front block sets what the others are checked against.
  const KESTRO_BITSTREAM_BLOCK& first = blocks.front();
  KESTRO_CHECK_MSG(first.data_type == data_type && first.hashable &&
                       (first.routing == VOREN_BLOCK_ROUTING_FIFO0 || first.routing == VOREN_BLOCK_ROUTING_FIFO1),
                   "Block of type %08X cannot be data of a group of data type %u", static_cast<unsigned>(first.type),
                   static_cast<unsigned>(data_type));
  // Every later block must have the first block's type and non-null data filling a whole 4K block.
  const KESTRO_BISTREAM_BLOCK_TYPE type = first.type;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const KESTRO_BITSTREAM_BLOCK& block = blocks[i];
    KESTRO_CHECK_MSG(block.type == type && block.size == _4K_SIZE_ && block.data != NULL,
                     "Block %u of type %08X joins a channel of type %08X", static_cast<unsigned>(i),
                     static_cast<unsigned>(block.type), static_cast<unsigned>(type));
  }
  return type;
}

// Under one key (no key rolling) a channel's stream is a single AES-CTR run
// that a block boundary does not interrupt, so each block is encrypted where
// it lies: the same bytes as KESTRO_COMMON_ENCRYPTION::encrypt over the
// joined blocks with the reverse flag (the key transformed by `transform`,
// the byte-reversed IV as the big-endian counter block), without joining,
// a ciphertext buffer and cutting up again.
void encrypt_blocks_in_place(std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, const KESTRO_KEY* key, BYTE transform) {
  // The key must be 32 bytes and carry a 16-byte IV.
  KESTRO_CHECK(key != NULL && key->key != NULL && key->key_size == KEY_BITS / 8);
  KESTRO_CHECK_MSG(key->iv != NULL && key->iv_size == IV_SIZE, "%s",
                   "key->iv != NULL && key->iv_size == AES_BLOCK_SIZE");
  // The key is copied into its own zeroed buffer, so swizzle_key works on the copy and key->key is
  // left as it was.
  kestro_crypto::KEY_BUFFER schedule_key(new uint8_t[KEY_BITS / 8](), KEY_BITS / 8, false);
  std::memcpy(schedule_key.get(), key->key, KEY_BITS / 8);
  bool swizzled = false;
  KESTRO_COMMON_ENCRYPTION::swizzle_key(schedule_key.get(), KEY_BITS / 8, transform, swizzled);
  kestro_crypto::AES_CONTEXT aes;
  KESTRO_CHECK_MSG(aes.set_key(kestro_crypto::AES_KIND::CTR, schedule_key.get(), KEY_BITS), "%s",
                   "AES key schedule refused by OpenSSL");
  uint8_t counter[IV_SIZE];
  // The counter block is the IV reversed: counter[0] is iv[15] and counter[15] is iv[0].
  for (DWORD i = 0; i < IV_SIZE; ++i) counter[i] = key->iv[IV_SIZE - 1 - i];
  const bool counter_set = aes.set_counter(counter);
  // The counter copy is wiped right after the context takes it, before the result is checked.
  OPENSSL_cleanse(counter, sizeof(counter));
  KESTRO_CHECK_MSG(counter_set, "%s", "AES counter block refused by OpenSSL");
  for (KESTRO_BITSTREAM_BLOCK& block : blocks) {
    KESTRO_CHECK_MSG(aes.process(block.data, block.data, _4K_SIZE_), "%s", "AES operation of OpenSSL failed");
    // A new block of the same kind, as cutting the ciphertext up makes it.
    block = KESTRO_BITSTREAM_BLOCK(block.type, _4K_SIZE_, block.data, false, "");
  }
}

}  // namespace

// Encrypts one announced group once all its blocks are gathered. Each channel present gets a fresh
// key named after the section, the action and a running DC0 or DC1 count.
// encrypt_sector_group_data encrypts the channel and puts the key's IV into the action, and the
// channels are then interleaved into new_section. keys must be empty on entry and holds the new
// keys afterwards.
void KESTRO_BITSTREAM_ENCRYPTION::encrypt_sector_group(KESTRO_OWNED_BLOCKS& new_section, KESTRO_OWNED_BLOCKS& dc0_block,
                                                       KESTRO_OWNED_BLOCKS& dc1_block,
                                                       std::vector<KESTRO_BITSTREAM_AES_INFO>& aes_info,
                                                       DWORD action_code, BYTE* block_pointer,
                                                       KESTRO_OWNED_KEYS& keys) {
  KESTRO_CHECK(block_pointer != NULL && keys.list.empty());
  KESTRO_CHECK(aes_info.size() > 0 && aes_info.front().block_count == 0);
  KESTRO_CHECK(dc0_block.list.size() > 0 || dc1_block.list.size() > 0);
  DWORD dc0_offset = 0;
  DWORD dc1_offset = 0;
  // Slot offsets inside the action for each channel; a channel the group has no slot for gets
  // zero.
  get_dc_aes_offsets(aes_info, dc0_offset, dc1_offset, dc0_block, dc1_block);
  const size_t original_block_size = new_section.list.size();
  const DWORD data_type = aes_info.front().data_type;
  const bool has_dc0 = !dc0_block.list.empty();
  const bool has_dc1 = !dc1_block.list.empty();

  if (has_dc0) {
    KESTRO_CHECK(is_group_data_type(data_type));
    KESTRO_CHECK(dc0_offset != 0);
    // The entry is pushed first and then filled with the fetched key.
    keys.list.push_back(nullptr);
    keys.list.back() = KESTRO_COMMON_ENCRYPTION::get_kestro_key("ACTION", m_section_name, action_code, "",
                                                                "DC0 #" + std::to_string(m_dc0_key_count), KEY_BITS,
                                                                m_base_key, m_base_key_size);
    KESTRO_CHECK_MSG(keys.list.back() != NULL, "%s", "key");
    // DC0 goes first and expects a clear encrypted flag; inserting its IV moves dc1_offset 16
    // bytes on.
    encrypt_sector_group_data(dc0_block, keys.list.back(), dc0_offset, dc1_offset, block_pointer, aes_info, false,
                              true);
    // The counters keep key names distinct across the groups of the section.
    ++m_dc0_key_count;
  } else {
    KESTRO_CHECK(dc0_offset == 0);
  }
  if (has_dc1) {
    KESTRO_CHECK(data_type == KESTRO_BITSTREAM_CONFIG_DATA || data_type == KESTRO_BITSTREAM_SETUP_DATA);
    KESTRO_CHECK(dc1_offset != 0);
    keys.list.push_back(nullptr);
    keys.list.back() = KESTRO_COMMON_ENCRYPTION::get_kestro_key("ACTION", m_section_name, action_code, "",
                                                                "DC1 #" + std::to_string(m_dc1_key_count), KEY_BITS,
                                                                m_base_key, m_base_key_size);
    KESTRO_CHECK_MSG(keys.list.back() != NULL, "%s", "key");
    // DC1 expects the flag set only when DC0 was encrypted first in this group.
    encrypt_sector_group_data(dc1_block, keys.list.back(), dc1_offset, dc0_offset, block_pointer, aes_info, has_dc0,
                              false);
    ++m_dc1_key_count;
  } else {
    KESTRO_CHECK(dc1_offset == 0);
  }

  // The map tail is left as it is when encrypting.
  interleave_group(new_section, dc0_block, dc1_block, aes_info.front(), block_pointer, false);
  KESTRO_CHECK_MSG(new_section.list.size() > original_block_size, "%s", "section.size() > original_block_size");
  // The action's block count becomes the number of blocks this group added; for example, 3 DC0 and
  // 2 DC1 blocks give 5.
  put_dword(aes_info.front().pointer + BLOCK_COUNT_OFFSET,
            static_cast<DWORD>(new_section.list.size() - original_block_size));
  // The front group is done, and the next announced group moves to the front.
  aes_info.erase(aes_info.begin());
}

// Appends the two channels to new_section alternately, DC0 first, until both are used up; a
// channel that runs out early leaves the other's blocks in a row. For a sector group, each
// appended block sets bit i of the channel map (byte i / 8, bit i % 8) to 1 for DC1 and 0 for DC0.
// For example, 3 DC0 and 1 DC1 blocks go DC0, DC1, DC0, DC0, and bits 0 to 3 become 0, 1, 0, 0.
void KESTRO_BITSTREAM_ENCRYPTION::interleave_group(KESTRO_OWNED_BLOCKS& new_section, KESTRO_OWNED_BLOCKS& dc0_block,
                                                   KESTRO_OWNED_BLOCKS& dc1_block,
                                                   const KESTRO_BITSTREAM_AES_INFO& group, BYTE* block_pointer,
                                                   bool clear_map_tail) {
  // A sector group's channel map says which channel each block takes, one
  // bit per block at the end of the action.
  BYTE* action = group.pointer;
  const KESTRO_BLOCK_READER block(block_pointer, _4K_SIZE_);
  const uint64_t action_offset = static_cast<uint64_t>(action - block_pointer);
  const DWORD action_size = block.dword(action_offset + ACTION_SIZE_OFFSET, "action size");
  const bool sector_group = group.action_code == group_action_codes().sector_group;
  const uint64_t total = uint64_t{dc0_block.list.size()} + dc1_block.list.size();
  BYTE* map = nullptr;
  // The map fills the last map_bytes(total) bytes of the action.
  if (sector_group) {
    KESTRO_CHECK(map_bytes(total) <= action_size);
    map = action + action_size - map_bytes(total);
  }
  size_t dc0_next = 0;
  size_t dc1_next = 0;
  uint64_t bit = 0;
  auto move = [&](KESTRO_BITSTREAM_BLOCK& moved, bool dc1) {
    new_section.adopt(moved);
    if (map != nullptr) {
      BYTE& entry = map[bit / 8];
      const BYTE mask = static_cast<BYTE>(1u << (bit % 8));
      entry = static_cast<BYTE>(dc1 ? (entry | mask) : (entry & ~mask));
    }
    ++bit;
  };
  while (dc0_next < dc0_block.list.size() || dc1_next < dc1_block.list.size()) {
    if (dc0_next < dc0_block.list.size()) move(dc0_block.list[dc0_next++], false);
    if (dc1_next < dc1_block.list.size()) move(dc1_block.list[dc1_next++], true);
  }
  dc0_block.list.clear();
  dc1_block.list.clear();
  // After decryption, the bits past the last block up to the end of its word are zeroed; for 5
  // blocks, bits 5 to 31.
  if (map != nullptr && clear_map_tail) {
    KESTRO_CHECK_MSG(bit > 0, "%s", "index");
    for (; bit % MAP_BITS_PER_WORD != 0; ++bit) map[bit / 8] = static_cast<BYTE>(map[bit / 8] & ~(1u << (bit % 8)));
  }
}

// The AES slot of the first announced group's action in `block_addr`, with
// the action's place in the block. The group's encrypted flag tells which of
// its two channels is done: both passes refuse a flag other than the one
// their order expects.
KESTRO_BITSTREAM_ENCRYPTION::GROUP_SLOT KESTRO_BITSTREAM_ENCRYPTION::locate_group_slot(
    const std::vector<KESTRO_BITSTREAM_AES_INFO>& aes_info, BYTE* block_addr, DWORD current_aes_offset,
    DWORD expected_flag) {
  // get_aes_offset gives the action and its size, its place in the block, and the byte counts from
  // the slot and from the action's end to the block end.
  GROUP_SLOT slot;
  slot.action = get_aes_offset(aes_info, block_addr, current_aes_offset, slot.action_size, slot.prev_size,
                               slot.remaining_size, slot.remaining_action_size);
  const KESTRO_BLOCK_READER block(block_addr, _4K_SIZE_);
  // The flag is read from the action's header through prev_size.
  const DWORD encrypted = block.dword(slot.prev_size + ENCRYPTED_FLAG_OFFSET, "encrypted flag");
  KESTRO_CHECK_MSG(encrypted == expected_flag, "Encrypted flag %u of action 0x%08X at offset %u: expected %u",
                   encrypted, aes_info.front().action_code, slot.prev_size, expected_flag);
  // There must be room behind the slot to move at least the IV's 16 bytes.
  KESTRO_CHECK(slot.remaining_size >= IV_SIZE);
  return slot;
}

// Encrypts one channel's blocks under key and writes the key's IV into the action at
// current_aes_offset, moving the rest of the block back. The action grows by 16 bytes, or by 20
// when a sector group's larger block count needs one more channel map word. The other channel's
// slot offset and the pointers of later announced groups move with it, and the encrypted flag is
// set to 1.
void KESTRO_BITSTREAM_ENCRYPTION::encrypt_sector_group_data(KESTRO_OWNED_BLOCKS& blocks, const KESTRO_KEY* key,
                                                            DWORD current_aes_offset, DWORD& possible_aes_offset_update,
                                                            BYTE* block_addr,
                                                            std::vector<KESTRO_BITSTREAM_AES_INFO>& aes_info,
                                                            bool other_channel_done, bool is_dc0) {
  KESTRO_CHECK(key != NULL && key->iv != NULL && key->iv_size == IV_SIZE);
  KESTRO_CHECK(current_aes_offset != 0 && block_addr != NULL);
  KESTRO_CHECK(blocks.list.size() > 0 && aes_info.size() > 0);
  const size_t original_total_block = blocks.list.size();
  // The expected flag is 0 for the first channel of a group and 1 for the second, since the first
  // channel's pass sets it.
  auto [action, action_size, prev_size, remaining_size, remaining_action_size] =
      locate_group_slot(aes_info, block_addr, current_aes_offset, other_channel_done ? 1u : 0u);
  const KESTRO_BLOCK_READER block(block_addr, _4K_SIZE_);

  // Without key rolling the ciphertext is as long as the plaintext, so the blocks keep their
  // number.
  if (m_update_ratio == 0) {
    // One key: the blocks keep their number and are encrypted in place.
    KESTRO_CHECK(is_group_data_type(aes_info.front().data_type));
    // Keeps the channel's byte count, plus one block, within 32 bits.
    KESTRO_CHECK_MSG(uint64_t{blocks.list.size()} * _4K_SIZE_ <= 0xFFFFFFFFull - _4K_SIZE_,
                     "A data group of %llu blocks is too large to encrypt",
                     static_cast<unsigned long long>(blocks.list.size()));
    check_channel_blocks(blocks.list, aes_info.front().data_type);
    encrypt_blocks_in_place(blocks.list, key, m_swizzle_format);
  } else {
    // The channel's data as one stream, encrypted and cut into blocks again.
    DWORD size = 0;
    KESTRO_BISTREAM_BLOCK_TYPE type = KESTRO_INVALID_BITSTREAM_BLOCK;
    KESTRO_OWNED_BLOCKS spent(holds_plain_keys);
    // Joins the blocks into one buffer sized for the padded plaintext and moves their buffers into
    // spent, which cut_into_blocks reuses.
    BYTE* joined = get_update_mode_block_size(blocks, aes_info.front().data_type, size, type, true, is_dc0, spent);
    KESTRO_OWNED_BUFFER plaintext(joined, round_up(size, _4K_SIZE_));  // a data group's payload: no key material
    KESTRO_CHECK(size > 0);
    KESTRO_OWNED_BUFFER ciphertext =
        encrypt_data(plaintext.get(), size, key, nullptr, nullptr, m_swizzle_format, m_update_swizzle_format);
    // Group payloads are not key material, so the ciphertext is not marked secret.
    ciphertext.set_secret(false);
    plaintext.release();
    // The block count can grow here; the sector-group count and the map below account for that.
    cut_into_blocks(blocks, spent, type, ciphertext.get(), ciphertext.size());
  }
  put_dword(action + ENCRYPTED_FLAG_OFFSET, 1);

  // A sector group counts the blocks of both channels; a grown count may
  // need another word of the channel map.
  DWORD extra_routing = 0;
  if (aes_info.front().action_code == group_action_codes().sector_group) {
    // The count covers both channels, so this channel's growth is added to it. Example: a total of
    // 32, with a channel growing by 1 block, gives 33; map_bytes goes from 4 to 8, and one map
    // word is added.
    const uint64_t total = block.dword(prev_size + BLOCK_COUNT_OFFSET, "block count");
    const uint64_t new_total_block = blocks.list.size() + total - original_total_block;
    KESTRO_CHECK(new_total_block >= total && new_total_block <= 0xFFFFFFFFull);
    const uint64_t extra = map_bytes(new_total_block) - map_bytes(total);
    // One channel's growth may add at most one map word.
    KESTRO_CHECK(extra == 0 || extra == 4);
    extra_routing = static_cast<DWORD>(extra);
    put_dword(action + BLOCK_COUNT_OFFSET, static_cast<DWORD>(new_total_block));
  }
  const DWORD growth = IV_SIZE + extra_routing;
  // The block's last bytes must be zero, since shifting the actions pushes that many bytes off the
  // end of the block.
  for (DWORD i = 0; i < growth; ++i)
    KESTRO_CHECK_MSG(block_addr[_4K_SIZE_ - i - 1] == 0, "%s", "block_addr[_4K_SIZE_ - i - 1] == 0");
  // The grown action must still fit in the block.
  KESTRO_CHECK(uint64_t{prev_size} + action_size + growth <= _4K_SIZE_);

  // Insert the IV at the slot; with a new map word, the actions behind move
  // 20 bytes and the word closes the grown action.
  BYTE* slot = action + current_aes_offset;
  if (extra_routing == 0) {
    // Everything from the slot to the block's end moves 16 bytes back; the last 16 bytes, checked
    // zero above, fall off.
    std::memmove(slot + IV_SIZE, slot, remaining_size - IV_SIZE);
  } else {
    // The later actions are moved first, 20 bytes back. The move of the action's own tail writes
    // into the 16 bytes just past its old end, where those actions started.
    KESTRO_CHECK(current_aes_offset < action_size);
    BYTE* action_end = action + action_size;
    std::memmove(action_end + growth, action_end, remaining_action_size - growth);
    std::memmove(slot + IV_SIZE, slot, action_size - current_aes_offset);
    // The new map word at the end of the grown action starts zeroed; interleave_group writes its
    // bits.
    std::memset(action_end + IV_SIZE, 0, extra_routing);
  }
  std::memcpy(slot, key->iv, IV_SIZE);
  put_dword(action + ACTION_SIZE_OFFSET, action_size + growth);

  // The other channel's slot offset is moved on by the IV's 16 bytes; zero means that channel has
  // no slot.
  if (possible_aes_offset_update != 0) {
    KESTRO_CHECK((possible_aes_offset_update % 4) == 0);
    possible_aes_offset_update += IV_SIZE;
  }
  // Only the groups after the front one lie behind the insertion.
  for (size_t i = 1; i < aes_info.size(); ++i) aes_info[i].pointer += growth;
  // Checks that the edited action list still walks to a zero tail.
  check_action_list(block_addr + prev_size, _4K_SIZE_ - prev_size);
}

// Decrypts both channels of the front group, DC0 first, each with the next key in keys, and
// interleaves them into new_section. It then rewrites the action's block count to the number of
// blocks appended and erases the group from aes_info.
void KESTRO_BITSTREAM_ENCRYPTION::decrypt_sector_group(KESTRO_OWNED_BLOCKS& new_section, KESTRO_OWNED_BLOCKS& dc0_block,
                                                       KESTRO_OWNED_BLOCKS& dc1_block,
                                                       std::vector<KESTRO_BITSTREAM_AES_INFO>& aes_info,
                                                       KESTRO_OWNED_KEYS& keys, BYTE* block_pointer) {
  KESTRO_CHECK(aes_info.size() > 0 && aes_info.front().block_count == 0);
  KESTRO_CHECK(keys.list.size() > 0 && block_pointer != NULL);
  DWORD dc0_offset = 0;
  DWORD dc1_offset = 0;
  get_dc_aes_offsets(aes_info, dc0_offset, dc1_offset, dc0_block, dc1_block);
  const size_t original_block_size = new_section.list.size();
  const bool has_dc0 = !dc0_block.list.empty();
  if (has_dc0) {
    KESTRO_CHECK(dc0_offset != 0 && keys.list.size() > 0);
    // DC0 expects the flag still set; removing its IV moves dc1_offset 16 bytes forward.
    decrypt_sector_group_data(dc0_block, dc0_offset, dc1_offset, aes_info, keys, block_pointer, false, true);
  } else {
    KESTRO_CHECK(dc0_offset == 0);
  }
  if (!dc1_block.list.empty()) {
    KESTRO_CHECK(dc1_offset != 0 && keys.list.size() > 0);
    // DC1 expects the flag set, unless DC0 was decrypted first and cleared it.
    decrypt_sector_group_data(dc1_block, dc1_offset, dc0_offset, aes_info, keys, block_pointer, has_dc0, false);
  } else {
    KESTRO_CHECK(dc1_offset == 0);
  }
  // Clears the channel map bits past the last block, up to the end of the word.
  interleave_group(new_section, dc0_block, dc1_block, aes_info.front(), block_pointer, true);
  KESTRO_CHECK_MSG(new_section.list.size() > original_block_size, "%s", "section.size() > original_block_size");
  put_dword(aes_info.front().pointer + BLOCK_COUNT_OFFSET,
            static_cast<DWORD>(new_section.list.size() - original_block_size));
  aes_info.erase(aes_info.begin());
}

// Decrypts one channel with the front key and the IV from the action's slot, then takes the IV out
// of the action. The action shrinks by 16 bytes, or by 20 when the smaller block count needs one
// map word less. Later actions, the other channel's slot offset and later group pointers move
// forward to match, and the freed block tail is zeroed. Finally the flag is cleared and the front
// key is released and erased.
void KESTRO_BITSTREAM_ENCRYPTION::decrypt_sector_group_data(KESTRO_OWNED_BLOCKS& blocks, DWORD current_aes_offset,
                                                            DWORD& possible_aes_offset_update,
                                                            std::vector<KESTRO_BITSTREAM_AES_INFO>& aes_info,
                                                            KESTRO_OWNED_KEYS& keys, BYTE* block_addr,
                                                            bool other_channel_done, bool is_dc0) {
  KESTRO_CHECK(keys.list.size() > 0 && keys.list.front() != NULL && keys.list.front()->key_size == 32);
  KESTRO_CHECK(current_aes_offset != 0 && block_addr != NULL);
  KESTRO_CHECK(blocks.list.size() > 0 && aes_info.size() > 0);
  const size_t original_total_block = blocks.list.size();
  auto [action, action_size, prev_size, remaining_size, remaining_action_size] =
      locate_group_slot(aes_info, block_addr, current_aes_offset, other_channel_done ? 0u : 1u);
  const KESTRO_BLOCK_READER block(block_addr, _4K_SIZE_);

  DWORD size = 0;
  KESTRO_BISTREAM_BLOCK_TYPE type = KESTRO_INVALID_BITSTREAM_BLOCK;
  KESTRO_OWNED_BLOCKS spent(holds_plain_keys);
  // For decryption, the whole joined length of the blocks is the ciphertext.
  BYTE* joined = get_update_mode_block_size(blocks, aes_info.front().data_type, size, type, false, is_dc0, spent);
  KESTRO_OWNED_BUFFER ciphertext(joined, size);  // a data group's payload: no key material
  {
    unsigned long plaintext_size = 0;
    // The IV is read straight from the channel's slot in the action, before it is removed below.
    BYTE* decrypted = KESTRO_COMMON_ENCRYPTION::decrypt(
        KESTRO_COMMON_AES_CTR_MODE, ciphertext.get(), get_update_mode_sizes(size), keys.list.front()->key, KEY_BITS,
        action + current_aes_offset, IV_SIZE, plaintext_size, 2 * m_update_ratio, true, m_swizzle_format,
        m_update_swizzle_format);
    KESTRO_OWNED_BUFFER plaintext(decrypted, plaintext_size);  // a data group's payload: no key material
    ciphertext.release();
    // Without key rolling, the plaintext must be whole blocks again.
    if (m_update_ratio == 0) KESTRO_CHECK(plaintext_size > 0 && (plaintext_size % _4K_SIZE_) == 0);
    KESTRO_CHECK(plaintext_size > 0);
    cut_into_blocks(blocks, spent, type, plaintext.get(), plaintext_size);
  }
  put_dword(action + ENCRYPTED_FLAG_OFFSET, 0);

  DWORD extra_routing = 0;
  if (aes_info.front().action_code == group_action_codes().sector_group) {
    const uint64_t total = block.dword(prev_size + BLOCK_COUNT_OFFSET, "block count");
    // The count must not underflow when the channel's shrink is taken off it.
    KESTRO_CHECK(total + blocks.list.size() >= original_total_block);
    const uint64_t new_total_block = total + blocks.list.size() - original_total_block;
    KESTRO_CHECK(new_total_block <= total);
    // Example: a total of 33 shrinking to 32 drops map_bytes from 8 to 4, so one map word goes.
    const uint64_t extra = map_bytes(total) - map_bytes(new_total_block);
    KESTRO_CHECK(extra == 0 || extra == 4);
    extra_routing = static_cast<DWORD>(extra);
    put_dword(action + BLOCK_COUNT_OFFSET, static_cast<DWORD>(new_total_block));
  }
  const DWORD shrink = IV_SIZE + extra_routing;
  // The action must be long enough behind the slot to give up the IV and any dropped map word.
  KESTRO_CHECK(action_size >= current_aes_offset + shrink);

  // Take the IV out; with a map word less, the actions behind move 20 bytes.
  BYTE* slot = action + current_aes_offset;
  if (extra_routing == 0) {
    // The IV's bytes are overwritten by everything after it, up to the block end.
    std::memmove(slot, slot + IV_SIZE, remaining_size - IV_SIZE);
  } else {
    KESTRO_CHECK(current_aes_offset < action_size);
    BYTE* action_end = action + action_size;
    // First the action's tail closes the 16-byte gap. Then the later actions move 20 bytes
    // forward, over the action's last 4 bytes, its last map word.
    std::memmove(slot, slot + IV_SIZE, action_size - current_aes_offset - IV_SIZE);
    std::memmove(action_end - shrink, action_end, remaining_action_size);
  }
  // The freed bytes at the block end are zeroed; check_action_list needs a zero tail, and a later
  // insertion needs zero bytes there to push off.
  std::memset(block_addr + _4K_SIZE_ - shrink, 0, shrink);
  put_dword(action + ACTION_SIZE_OFFSET, action_size - shrink);

  if (possible_aes_offset_update != 0) {
    // The other channel's slot offset moves forward by the IV's 16 bytes.
    KESTRO_CHECK(possible_aes_offset_update > IV_SIZE && (possible_aes_offset_update % 4) == 0);
    possible_aes_offset_update -= IV_SIZE;
  }
  for (size_t i = 1; i < aes_info.size(); ++i) aes_info[i].pointer -= shrink;
  // action equals block_addr + prev_size, so this checks the same span as the encryption pass.
  check_action_list(action, _4K_SIZE_ - prev_size);
  // Each decrypted channel consumes one key.
  KESTRO_RELEASE_OBJECT(keys.list.front());
  keys.list.erase(keys.list.begin());
}

// Turns a ciphertext length into its plaintext length under the key-rolling ratio and back;
// decrypt is given the result of this round trip.
unsigned long KESTRO_BITSTREAM_ENCRYPTION::get_update_mode_sizes(unsigned long size) const {
  unsigned long extra_key = 0;
  const unsigned long decryption_size =
      KESTRO_COMMON_ENCRYPTION::get_update_mode_decryption_size(size, 2 * m_update_ratio, KEY_BITS, extra_key, true);
  return KESTRO_COMMON_ENCRYPTION::get_update_mode_encryption_size(decryption_size, 2 * m_update_ratio, KEY_BITS,
                                                                   extra_key);
}

// Takes the slot offsets from the front group. A config group has two, for DC0 and DC1. A setup
// group has one, given to whichever channel holds blocks (DC1 when neither does). An HPS group has
// one, for DC0 only. Any offset not set stays zero.
void KESTRO_BITSTREAM_ENCRYPTION::get_dc_aes_offsets(const std::vector<KESTRO_BITSTREAM_AES_INFO>& aes_info,
                                                     DWORD& dc0_offset, DWORD& dc1_offset,
                                                     const KESTRO_OWNED_BLOCKS& dc0_block,
                                                     const KESTRO_OWNED_BLOCKS& dc1_block) {
  KESTRO_CHECK(aes_info.size() > 0);
  const KESTRO_BITSTREAM_AES_INFO& group = aes_info.front();
  const bool has_dc0 = !dc0_block.list.empty();
  const bool has_dc1 = !dc1_block.list.empty();
  dc0_offset = 0;
  dc1_offset = 0;
  switch (group.data_type) {
    case KESTRO_BITSTREAM_CONFIG_DATA:
      KESTRO_CHECK(group.offset.size() == 2);
      dc0_offset = group.offset[0];
      dc1_offset = group.offset[1];
      break;
    case KESTRO_BITSTREAM_SETUP_DATA:
      KESTRO_CHECK(group.offset.size() == 1);
      KESTRO_CHECK_MSG(!(has_dc0 && has_dc1), "A setup group has blocks on both channels: %d on DC0, %d on DC1",
                       static_cast<int>(dc0_block.list.size()), static_cast<int>(dc1_block.list.size()));
      if (has_dc0)
        dc0_offset = group.offset[0];
      else
        dc1_offset = group.offset[0];
      break;
    case KESTRO_BITSTREAM_HPS_DATA:
      KESTRO_CHECK(group.offset.size() == 1);
      KESTRO_CHECK(!has_dc1);
      dc0_offset = group.offset[0];
      break;
    default:
      KESTRO_ERROR("Unsupported data type %d of an announced group", static_cast<int>(group.data_type));
  }
}

// Returns the front group's action after checking that its action code fits its data type.
// prev_size is the action's offset in block_addr, remaining_size the bytes from the slot to the
// block end, and remaining_action_size those from the action's end to the block end. Example: an
// action at 0x100 of size 0x40, with aes_offset 0x20, gives 3808 and 3776.
BYTE* KESTRO_BITSTREAM_ENCRYPTION::get_aes_offset(const std::vector<KESTRO_BITSTREAM_AES_INFO>& aes_info,
                                                  BYTE* block_addr, DWORD aes_offset, DWORD& action_size,
                                                  DWORD& prev_size, DWORD& remaining_size,
                                                  DWORD& remaining_action_size) {
  KESTRO_CHECK(aes_info.size() > 0 && block_addr != NULL);
  const KESTRO_BITSTREAM_AES_INFO& group = aes_info.front();
  const GROUP_ACTION_CODES& codes = group_action_codes();
  DWORD data_type = 0;
  if (group.action_code == codes.sector_group)
    data_type = KESTRO_BITSTREAM_CONFIG_DATA;
  else if (group.action_code == codes.setup_decomp)
    data_type = KESTRO_BITSTREAM_SETUP_DATA;
  else if (group.action_code == codes.hps_download)
    data_type = KESTRO_BITSTREAM_HPS_DATA;
  else
    KESTRO_ERROR("Unsupported action 0x%08X for encryption/decryption", group.action_code);
  KESTRO_CHECK(group.data_type == data_type);

  BYTE* action = group.pointer;
  KESTRO_CHECK(action >= block_addr);
  const uint64_t prev = static_cast<uint64_t>(action - block_addr);
  // The action must start inside the block on a 4-byte boundary.
  KESTRO_CHECK(prev < _4K_SIZE_ && (prev % 4) == 0);
  const KESTRO_BLOCK_READER block(block_addr, _4K_SIZE_);
  const uint64_t size = block.dword(prev + ACTION_SIZE_OFFSET, "action size");
  KESTRO_CHECK((size % 4) == 0 && prev + size <= _4K_SIZE_);
  // A slot equal to the action size, right at its end, is allowed.
  if (aes_offset > size) {
    KESTRO_ERROR("AES offset %d exceeds action (%s) size of %d", static_cast<int>(aes_offset),
                 get_enum_map_name("ACTION", group.action_code, true).c_str(), static_cast<int>(size));
  }
  prev_size = static_cast<DWORD>(prev);
  action_size = static_cast<DWORD>(size);
  remaining_size = static_cast<DWORD>(_4K_SIZE_ - prev - aes_offset);
  remaining_action_size = static_cast<DWORD>(_4K_SIZE_ - prev - size);
  KESTRO_CHECK(remaining_action_size < _4K_SIZE_);
  return action;
}

// Appends one block of type to blocks for each started 4K of data. Buffers are taken from spent in
// order, with their pointers cleared there so spent no longer holds them, and tracked buffers are
// allocated once spent runs out. The last block is zero-padded: 9000 bytes give three blocks, the
// last holding 808 bytes of data.
void KESTRO_BITSTREAM_ENCRYPTION::cut_into_blocks(KESTRO_OWNED_BLOCKS& blocks, KESTRO_OWNED_BLOCKS& spent,
                                                  KESTRO_BISTREAM_BLOCK_TYPE type, const BYTE* data, uint64_t size) {
  size_t reused = 0;
  for (uint64_t at = 0; at < size; at += _4K_SIZE_) {
    BYTE* buffer = nullptr;
    if (reused < spent.list.size()) {
      buffer = spent.list[reused].data;
      spent.list[reused++].data = nullptr;
    } else {
      buffer = new BYTE[_4K_SIZE_];
      KESTRO_TRACK_ARRAY(buffer);
    }
    blocks.list.push_back(KESTRO_BITSTREAM_BLOCK(type, _4K_SIZE_, buffer, false, ""));
    const uint64_t count = std::min<uint64_t>(_4K_SIZE_, size - at);
    std::memcpy(buffer, data + at, count);
    std::memset(buffer + count, 0, _4K_SIZE_ - count);
  }
}

// Joins a channel's blocks into one zero-padded buffer and returns it, with size set to the
// plaintext length and type to the blocks' type; the blocks' buffers move to spent. For encryption
// under key rolling, the front encryption data information entry gives the channel's real size and
// is consumed.
BYTE* KESTRO_BITSTREAM_ENCRYPTION::get_update_mode_block_size(KESTRO_OWNED_BLOCKS& blocks, DWORD data_type, DWORD& size,
                                                              KESTRO_BISTREAM_BLOCK_TYPE& type, bool for_encryption,
                                                              bool is_dc0, KESTRO_OWNED_BLOCKS& spent) {
  KESTRO_CHECK(blocks.list.size() > 0);
  KESTRO_CHECK(is_group_data_type(data_type));
  const uint64_t whole = uint64_t{blocks.list.size()} * _4K_SIZE_;
  KESTRO_CHECK_MSG(whole <= 0xFFFFFFFFull - _4K_SIZE_, "A data group of %llu blocks is too large to encrypt",
                   static_cast<unsigned long long>(blocks.list.size()));
  uint64_t plain_size = whole;
  if (for_encryption && m_update_ratio != 0) {
    // The real data, zero-padded so that its key-rolled ciphertext still
    // fills whole blocks.
    const char* missing = "The bitstream is missing important information to support update mode";
    // Key rolling needs the real length of each channel, which only these records carry.
    KESTRO_CHECK_MSG(m_encryption_data_info != nullptr && m_encryption_data_info->size() > 0, "%s", missing);
    const KESTRO_ENCRYPTION_DATA_INFO entry = m_encryption_data_info->front();
    KESTRO_CHECK(entry.size > 0);
    const KESTRO_BISTREAM_BLOCK_TYPE expected = expected_info_type(data_type, is_dc0);
    KESTRO_CHECK_MSG(entry.type == expected,
                     "Encryption data information of type %08X does not match the group's %s channel (%08X)",
                     static_cast<unsigned>(entry.type), is_dc0 ? "DC0" : "DC1", static_cast<unsigned>(expected));
    // The entry must take as many blocks as the channel has; a size of 10000 needs 3.
    KESTRO_CHECK_MSG(round_up(entry.size, _4K_SIZE_) / _4K_SIZE_ == blocks.list.size(),
                     "Encryption data information size %u does not fill the group's %u blocks",
                     static_cast<unsigned>(entry.size), static_cast<unsigned>(blocks.list.size()));
    const uint32_t update_ratio = 2 * m_update_ratio;
    // The real size is rounded up to the 16-byte AES block.
    const uint64_t real_size = round_up(entry.size, 16);
    KESTRO_CHECK(real_size <= whole);
    unsigned long extra_key = 0;
    const uint64_t encryption_size =
        KESTRO_COMMON_ENCRYPTION::get_update_mode_encryption_size(real_size, update_ratio, KEY_BITS, extra_key);
    KESTRO_CHECK(encryption_size >= real_size);
    // If the rolled ciphertext of the real data would not fit the blocks, the plaintext becomes
    // the length whose ciphertext fills the rounded-up block count.
    if (whole < encryption_size) {
      const uint64_t rounded = round_up(encryption_size, _4K_SIZE_);
      plain_size =
          KESTRO_COMMON_ENCRYPTION::get_update_mode_decryption_size(rounded, update_ratio, KEY_BITS, extra_key, true);
      KESTRO_CHECK(plain_size >= real_size && plain_size <= rounded);
    } else if (real_size != whole) {
      // If the real data is shorter than the blocks, the plaintext is sized to fill, once
      // encrypted, the blocks the real data takes.
      const uint64_t rounded = round_up(real_size, _4K_SIZE_);
      plain_size =
          KESTRO_COMMON_ENCRYPTION::get_update_mode_decryption_size(rounded, update_ratio, KEY_BITS, extra_key, true);
      KESTRO_CHECK(plain_size >= real_size && plain_size <= rounded);
    }
    // Entries are consumed in order, one per channel encrypted under key rolling.
    m_encryption_data_info->erase(m_encryption_data_info->begin());
  }
  // The buffer must have room for every block's bytes.
  KESTRO_CHECK(round_up(plain_size, _4K_SIZE_) / _4K_SIZE_ >= blocks.list.size());
  KESTRO_CHECK(plain_size <= 0xFFFFFFFFull - _4K_SIZE_);

  type = check_channel_blocks(blocks.list, data_type);
  const uint64_t buffer_size = round_up(plain_size, _4K_SIZE_);
  // A data group's payload: no key material.
  KESTRO_OWNED_BUFFER joined = kestro_new_owned_bytes(buffer_size, false);
  BYTE* buffer = joined.get();
  // Zero behind the blocks' bytes: the padding of the real data.
  const uint64_t copied = uint64_t{blocks.list.size()} * _4K_SIZE_;
  // Bytes beyond the blocks are the padding of the real data.
  std::memset(buffer + copied, 0, buffer_size - copied);
  for (size_t i = 0; i < blocks.list.size(); ++i)
    std::memcpy(buffer + uint64_t{i} * _4K_SIZE_, blocks.list[i].data, _4K_SIZE_);
  // Their buffers stay for the result.
  spent.release();
  spent.list.swap(blocks.list);
  // Fits in a DWORD by the check above.
  size = static_cast<DWORD>(plain_size);
  return joined.take();
}

// Reads encryption data information from comment actions in hashable action blocks. A record
// counts only when its action is 4K long, its name starts with the marker and its number is the
// next expected one (0, 1 and so on); others are skipped. A record with a wrong CRC, or with an
// unknown type byte, empties the result. Each nonzero entry word gives a type from its low byte
// and a size from its upper 24 bits; for example, 0x00300005 gives size 0x3000 for type byte 0x05.
void KESTRO_BITSTREAM_ENCRYPTION::get_encryption_data_info(
    const std::vector<KESTRO_BITSTREAM_BLOCK>& section,
    std::vector<KESTRO_ENCRYPTION_DATA_INFO>& encryption_data_info) {
  KESTRO_CHECK(encryption_data_info.size() == 0);
  const DWORD comment = group_action_codes().comment;
  DWORD record_index = 0;
  for (const KESTRO_BITSTREAM_BLOCK& block : section) {
    if (block.type != KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK || block.size != _4K_SIZE_ || block.data == NULL)
      continue;
    const KESTRO_BLOCK_READER record(block.data, block.size);
    if (record.dword(ACTION_CODE_OFFSET, "action code") != comment ||
        record.dword(ACTION_SIZE_OFFSET, "action size") != _4K_SIZE_ ||
        !kestro_begins_with_data_info_marker(
            record.bytes(KESTRO_DATA_INFO_RECORD_NAME_OFFSET, KESTRO_DATA_INFO_RECORD_NAME_SIZE, "record name"),
            KESTRO_DATA_INFO_RECORD_NAME_SIZE) ||
        record.dword(KESTRO_DATA_INFO_RECORD_NUMBER_OFFSET, "record index") != record_index)
      continue;
    // A damaged record leaves nothing to go by.
    const uint32_t crc = kestro_data_info_record_crc(record.bytes(0, KESTRO_DATA_INFO_RECORD_CRC_OFFSET, "record"));
    // The CRC covers every byte before the CRC field.
    if (crc != record.dword(KESTRO_DATA_INFO_RECORD_CRC_OFFSET, "record CRC")) {
      encryption_data_info.clear();
      return;
    }
    for (uint64_t at = KESTRO_DATA_INFO_RECORD_ENTRY_OFFSET; at < KESTRO_DATA_INFO_RECORD_CRC_OFFSET; at += 4) {
      const DWORD word = record.dword(at, "record entry");
      // A zero word ends the record's entries.
      if (word == 0) break;
      auto found = M_KESTRO_ENCRYPTION_BYTE_TO_ENUM_MAP.find(static_cast<BYTE>(word & 0xFF));
      if (found == M_KESTRO_ENCRYPTION_BYTE_TO_ENUM_MAP.end()) {
        encryption_data_info.clear();
        return;
      }
      encryption_data_info.push_back(KESTRO_ENCRYPTION_DATA_INFO(found->second, word >> 8));
    }
    ++record_index;
  }
}

// Walks the actions in data from its start. A zero code ends the list, each size must be at least
// 8 and fit, and every byte after the list must be zero.
void KESTRO_BITSTREAM_ENCRYPTION::check_action_list(const BYTE* data, DWORD data_size) {
  KESTRO_CHECK(data != NULL && data_size <= _4K_SIZE_);
  const KESTRO_BLOCK_READER actions(data, data_size);
  uint64_t index = 0;
  while (index < data_size) {
    const DWORD code = actions.dword(index, "action code");
    if (code == 0) break;
    const uint64_t size = actions.dword(index + ACTION_SIZE_OFFSET, "action size");
    KESTRO_CHECK_MSG(index + size <= data_size, "Action %d: index %d, size %d, data size %d", static_cast<int>(code),
                     static_cast<int>(index), static_cast<int>(size), static_cast<int>(data_size));
    // The walk needs every action to carry at least its header.
    KESTRO_CHECK_MSG(size >= MIN_ACTION_SIZE, "Action %d: index %d, size %d is below its 8-byte header",
                     static_cast<int>(code), static_cast<int>(index), static_cast<int>(size));
    index += size;
  }
  // Everything between the end of the last action and data_size is the tail that must be zero.
  const BYTE* tail = actions.bytes(index, data_size - index, "action list tail");
  for (uint64_t at = 0; at < data_size - index; ++at) KESTRO_CHECK_MSG(tail[at] == 0, "%s", "*temp == 0");
}

// Puts block into dc0_block or dc1_block by its type and the group's data type. Config blocks go
// to either channel; setup blocks go to one channel only, whichever got the first block; HPS
// blocks go only to DC0. Any other type is an error.
void KESTRO_BITSTREAM_ENCRYPTION::collect_group_block(KESTRO_BITSTREAM_BLOCK& block, size_t index, DWORD data_type,
                                                      KESTRO_OWNED_BLOCKS& dc0_block, KESTRO_OWNED_BLOCKS& dc1_block) {
  switch (data_type) {
    case KESTRO_BITSTREAM_CONFIG_DATA:
      if (block.type == KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK)
        dc0_block.adopt(block);
      else if (block.type == KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK)
        dc1_block.adopt(block);
      else
        KESTRO_ERROR("Block %d of type %08X in a sector group: config data expected", static_cast<int>(index),
                     static_cast<unsigned>(block.type));
      break;
    case KESTRO_BITSTREAM_SETUP_DATA:
      if (block.type == KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK) {
        KESTRO_CHECK(dc1_block.list.size() == 0);
        dc0_block.adopt(block);
      } else if (block.type == KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK) {
        KESTRO_CHECK(dc0_block.list.size() == 0);
        dc1_block.adopt(block);
      } else {
        KESTRO_ERROR("Block %d of type %08X in a setup group: setup data expected", static_cast<int>(index),
                     static_cast<unsigned>(block.type));
      }
      break;
    case KESTRO_BITSTREAM_HPS_DATA:
      KESTRO_CHECK_MSG(block.type == KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK,
                       "Block %d of type %08X in an HPS group: DC0 HPS data expected", static_cast<int>(index),
                       static_cast<unsigned>(block.type));
      KESTRO_CHECK(dc1_block.list.size() == 0);
      dc0_block.adopt(block);
      break;
    default:
      KESTRO_ERROR("Block %d: unsupported data type %d of an announced group", static_cast<int>(index),
                   static_cast<int>(data_type));
  }
}
