// The bitstream encryption engine: turns a finished, hashed and routed
// bitstream into its AES-256 encrypted form section by section. Each section
// gets a section key, key blocks (a keys action and a key data block holding
// the keys of the section's data groups), a key challenge, and one key per
// channel of every sector-group, set-up and HPS data group; the IVs go into
// the announcing actions. The section is then hashed, routed and sealed again.
// The engine does all its work in its constructor; its only creator is the
// family assembler.
//
// NOT PROTECTED: with the key text "RANDOM", a ".key" entry or a literal key
// the section key is stored IN PLAIN in the main descriptor (0xFD0, with
// bit 31 of the key select at 0xFF0 set). Such a bitstream carries its own key
// and its encryption protects nothing. Only a ".zpk" key ladder stores the
// section key encrypted, under the ladder's last key.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kestro_bitstream_format.h"
#include "kestro_common.h"
#include "kestro_encryption_key.h"

class KESTRO_BITSTREAM_ENCRYPTION {
 public:
  // Encrypts (`operation` 1), decrypts (2) or follows the bitstream (any
  // other value) `data`; the result goes to the empty `new_bitstream`, whose
  // block data then belongs to the caller. `encryption_data_info` (may be
  // null) lists the real data-group sizes for key rolling and is consumed
  // from the front. `password` opens a ".zpk" key ladder; the assembler
  // passes none.
  KESTRO_BITSTREAM_ENCRYPTION(const BYTE* data, DWORD data_size, std::vector<KESTRO_BITSTREAM_BLOCK>& new_bitstream,
                              std::string family, std::string key_spec, DWORD key_select, DWORD update_ratio,
                              DWORD thread_count, DWORD cnoc_scrambling, BYTE operation,
                              std::vector<KESTRO_ENCRYPTION_DATA_INFO>* encryption_data_info,
                              const std::string& password = "");
  // Wipes and frees the base key.
  ~KESTRO_BITSTREAM_ENCRYPTION();
  KESTRO_BITSTREAM_ENCRYPTION(const KESTRO_BITSTREAM_ENCRYPTION&) = delete;
  KESTRO_BITSTREAM_ENCRYPTION& operator=(const KESTRO_BITSTREAM_ENCRYPTION&) = delete;

  // Code to block type of the encryption data information records.
  static const std::map<BYTE, KESTRO_BISTREAM_BLOCK_TYPE> M_KESTRO_ENCRYPTION_BYTE_TO_ENUM_MAP;

  // The engine's rules for the fields of an encrypted section's main
  // descriptor, each failing with the engine's text; the checks behind
  // `verify` apply them without running the engine. A key ratio: 0 to 255
  // and 2^n - 1.
  static void check_ratio(DWORD ratio, const std::string& name);
  // An AES root key select: 1 to 0xFFFF under a key ladder, 0 to 0xFFFF
  // with bit 31 set (the section key stored in plain).
  static void check_root_key_select(DWORD key_select);
  // A CNOC scrambling value of section `section`: 0, 1, 2, 4 ... 64 or
  // 0xFFFFFFFF.
  static void check_cnoc_scrambling(DWORD value, const std::string& section);

  // What the sector-group, set-up decompression and HPS-download actions of
  // one section say of its encryption, added action block by action block:
  // whether it has any, the AES-present flag of the first, and whether a
  // later one differs from it.
  struct SECTION_AES_FLAGS {
    bool any = false;
    bool first = false;
    bool mixed = false;
    void add(const std::vector<KESTRO_BITSTREAM_AES_INFO>& entries);
  };
  // A section's own state: encrypted when its first AES entry says so, or,
  // without AES entries, when its key select is not 0.
  static bool section_encrypted(const SECTION_AES_FLAGS& flags, DWORD key_select);
  // The engine's rules within section `section`, with its texts: every AES
  // entry agrees with the section's state, and key select 0 goes with a
  // plain state, any other with an encrypted one.
  static void check_section_alignment(const std::string& section, const SECTION_AES_FLAGS& flags, DWORD key_select);
  // What goes with the key select: under 0 no UPDATE ratio, no CNOC value
  // and no key block (`key_blocks`: a keys action, key challenge or key data
  // block); under any other a CNOC value and an UPDATE ratio the engine
  // takes.
  static void check_section_fields(const std::string& section, DWORD key_select, DWORD update_ratio,
                                   DWORD cnoc_scrambling, bool key_blocks);
  // The rule across sections, with the engine's text: section `section`,
  // whose state is `encrypted`, has the state of the sections before it
  // (`previous_encrypted`).
  static void check_status_between_sections(bool previous_encrypted, const std::string& section, bool encrypted);

 private:
  friend class KESTRO_BITSTREAM_ENCRYPTION_TEST_ACCESS;

  // The secret test of the engine's block lists: a key data block may still
  // hold its keys in plain, so it is wiped before release.
  static bool holds_plain_keys(const KESTRO_BITSTREAM_BLOCK& block);

  // Stores the fields only (the test seam's constructor).
  KESTRO_BITSTREAM_ENCRYPTION(std::string family, DWORD key_select, DWORD update_ratio, DWORD cnoc_scrambling);
  void release_base_key();

  // Engine and status (kestro_bitstream_encryption.cpp).
  void process_bitstream(const BYTE* data, DWORD data_size, std::vector<KESTRO_BITSTREAM_BLOCK>& new_bitstream,
                         const std::string& key_spec, const std::string& password, DWORD thread_count, BYTE operation);
  void read_base_key();
  void process_section(std::vector<KESTRO_BITSTREAM_BLOCK>& new_bitstream, KESTRO_OWNED_BLOCKS& section, DWORD hash,
                       const std::string& key_spec, const std::string& password, DWORD thread_count,
                       bool& is_section_main_descriptor, bool& is_section_signature_descriptor, BYTE operation);
  void encrypt_section_with_key(KESTRO_OWNED_BLOCKS& section, DWORD hash, const std::string& key_spec,
                                const std::string& password, int32_t& section_key_count);
  void rehash_section(std::vector<KESTRO_BITSTREAM_BLOCK>& section, DWORD hash, DWORD thread_count);
  void check_encryption_status(const std::vector<KESTRO_BITSTREAM_BLOCK>& section, int32_t& section_key_count,
                               BYTE operation);
  // Plaintext bytes that one 4096-byte block carries under the current ratio.
  DWORD update_mode_block_size() const;

  // Section encryption and key blocks (kestro_bitstream_encryption_key.cpp).
  void encrypt_section(KESTRO_OWNED_BLOCKS& section, DWORD hash, KESTRO_KEY*& key_block_key, int32_t& section_key_count,
                       const std::vector<KESTRO_KEY*>& zpk_keys);
  void write_section_key(KESTRO_BITSTREAM_BLOCK& block, const KESTRO_KEY* key,
                         const std::vector<KESTRO_KEY*>& zpk_keys);
  BYTE* create_keys_action(KESTRO_OWNED_BLOCKS& new_section, DWORD& key_block_remaining_keys, const KESTRO_KEY* key);
  void create_key_challenge(KESTRO_OWNED_BLOCKS& new_section, BYTE*& key_block, DWORD& key_block_remaining_keys);
  BYTE* create_key_block(KESTRO_OWNED_BLOCKS& new_section, DWORD encryption_count, BYTE*& key_block,
                         KESTRO_KEY*& key_block_key, DWORD& key_block_remaining_keys, int32_t section_key_count);
  void fill_key_block(KESTRO_OWNED_BLOCKS& new_section, BYTE* key_block, DWORD key_block_remaining_keys,
                      KESTRO_KEY*& key_block_key, const KESTRO_KEY* next_key);
  void update_key_block_count(BYTE*& key_block, DWORD& key_block_remaining_keys, int32_t& section_key_count,
                              KESTRO_KEY*& key);
  // AES-CTR (keys rolled under the ratio) of `plaintext_size` bytes; copies
  // the key and its IV where asked (null: not copied). The ciphertext is
  // wiped when its owner goes.
  KESTRO_OWNED_BUFFER encrypt_data(const BYTE* plaintext, DWORD plaintext_size, const KESTRO_KEY* key,
                                   BYTE* key_address, BYTE* iv_address, BYTE first_transform, BYTE second_transform);

  // Sector-group data encryption (kestro_bitstream_encryption_group.cpp).
  // Puts block `index`, data of a group of `data_type`, on its channel's
  // list; a block of another kind is refused. Encryption and decryption
  // collect their groups alike.
  struct GROUP_SLOT {
    BYTE* action = nullptr;
    DWORD action_size = 0;
    DWORD prev_size = 0;
    DWORD remaining_size = 0;
    DWORD remaining_action_size = 0;
  };
  static GROUP_SLOT locate_group_slot(const std::vector<KESTRO_BITSTREAM_AES_INFO>& aes_info, BYTE* block_addr,
                                      DWORD current_aes_offset, DWORD expected_flag);
  static void collect_group_block(KESTRO_BITSTREAM_BLOCK& block, size_t index, DWORD data_type,
                                  KESTRO_OWNED_BLOCKS& dc0_block, KESTRO_OWNED_BLOCKS& dc1_block);
  void encrypt_sector_group(KESTRO_OWNED_BLOCKS& new_section, KESTRO_OWNED_BLOCKS& dc0_block,
                            KESTRO_OWNED_BLOCKS& dc1_block, std::vector<KESTRO_BITSTREAM_AES_INFO>& aes_info,
                            DWORD action_code, BYTE* block_pointer, KESTRO_OWNED_KEYS& keys);
  void encrypt_sector_group_data(KESTRO_OWNED_BLOCKS& blocks, const KESTRO_KEY* key, DWORD current_aes_offset,
                                 DWORD& possible_aes_offset_update, BYTE* block_addr,
                                 std::vector<KESTRO_BITSTREAM_AES_INFO>& aes_info, bool other_channel_done,
                                 bool is_dc0);
  // The inverse, for sections that are decrypted: each channel consumes the
  // first key of `keys`.
  void decrypt_sector_group(KESTRO_OWNED_BLOCKS& new_section, KESTRO_OWNED_BLOCKS& dc0_block,
                            KESTRO_OWNED_BLOCKS& dc1_block, std::vector<KESTRO_BITSTREAM_AES_INFO>& aes_info,
                            KESTRO_OWNED_KEYS& keys, BYTE* block_pointer);
  void decrypt_sector_group_data(KESTRO_OWNED_BLOCKS& blocks, DWORD current_aes_offset,
                                 DWORD& possible_aes_offset_update, std::vector<KESTRO_BITSTREAM_AES_INFO>& aes_info,
                                 KESTRO_OWNED_KEYS& keys, BYTE* block_addr, bool other_channel_done, bool is_dc0);
  // Section decryption (kestro_bitstream_encryption_decrypt.cpp). The section
  // key (none when it is under a ladder and no key text is given) goes to
  // `keys`, and the AES fields of the main descriptor are cleared.
  void get_section_key(KESTRO_OWNED_BLOCKS& section, KESTRO_OWNED_KEYS& keys, const std::string& key_spec,
                       const std::string& password);
  // Drops the key blocks and decrypts every data group; `keys` holds the
  // section key on entry.
  void decrypt_section(KESTRO_OWNED_BLOCKS& section, DWORD hash, KESTRO_OWNED_KEYS& keys);
  void retrieve_keys(const BYTE* key_data, const BYTE* iv, DWORD padding, DWORD& number_of_key,
                     KESTRO_OWNED_KEYS& keys);
  void check_key_challenge(const BYTE* challenge_data, const BYTE* iv, DWORD& number_of_challenge_data,
                           KESTRO_OWNED_KEYS& keys);
  // Ciphertext bytes that a whole-block area of `size` bytes carries.
  unsigned long get_update_mode_sizes(unsigned long size) const;
  // Moves the blocks of both channels, alternately, to the new section and
  // rewrites a sector group's channel map and block count.
  static void interleave_group(KESTRO_OWNED_BLOCKS& new_section, KESTRO_OWNED_BLOCKS& dc0_block,
                               KESTRO_OWNED_BLOCKS& dc1_block, const KESTRO_BITSTREAM_AES_INFO& group,
                               BYTE* block_pointer, bool clear_map_tail);
  static void get_dc_aes_offsets(const std::vector<KESTRO_BITSTREAM_AES_INFO>& aes_info, DWORD& dc0_offset,
                                 DWORD& dc1_offset, const KESTRO_OWNED_BLOCKS& dc0_block,
                                 const KESTRO_OWNED_BLOCKS& dc1_block);
  static BYTE* get_aes_offset(const std::vector<KESTRO_BITSTREAM_AES_INFO>& aes_info, BYTE* block_addr,
                              DWORD aes_offset, DWORD& action_size, DWORD& prev_size, DWORD& remaining_size,
                              DWORD& remaining_action_size);
  // Joins the channel's blocks into one tracked buffer; the blocks move to
  // `spent`, whose buffers the cut-up result reuses.
  BYTE* get_update_mode_block_size(KESTRO_OWNED_BLOCKS& blocks, DWORD data_type, DWORD& size,
                                   KESTRO_BISTREAM_BLOCK_TYPE& type, bool for_encryption, bool is_dc0,
                                   KESTRO_OWNED_BLOCKS& spent);
  // Appends `size` bytes to `blocks` as 4096-byte blocks of `type` (the last
  // zero-filled behind the data), in the buffers of `spent` while they last.
  static void cut_into_blocks(KESTRO_OWNED_BLOCKS& blocks, KESTRO_OWNED_BLOCKS& spent, KESTRO_BISTREAM_BLOCK_TYPE type,
                              const BYTE* data, uint64_t size);
  static void get_encryption_data_info(const std::vector<KESTRO_BITSTREAM_BLOCK>& section,
                                       std::vector<KESTRO_ENCRYPTION_DATA_INFO>& encryption_data_info);
  static void check_action_list(const BYTE* data, DWORD data_size);

  std::string m_family;
  std::string m_section_name;
  DWORD m_section_count = 0;
  DWORD m_key_block_count = 0;
  DWORD m_dc0_key_count = 0;
  DWORD m_dc1_key_count = 1;
  DWORD m_key_select = 0;
  DWORD m_update_ratio = 0;
  DWORD m_cnoc_scrambling = 0;
  BYTE m_bitstream_encryption = 0;
  DWORD m_update_mode_size = _4K_SIZE_;
  DWORD m_max_key_per_block = _4K_SIZE_ / 32;
  BYTE m_swizzle_format = 2;
  BYTE m_update_swizzle_format = 3;
  BYTE* m_base_key = nullptr;
  DWORD m_base_key_size = 0;
  std::vector<KESTRO_ENCRYPTION_DATA_INFO>* m_encryption_data_info = nullptr;
};
