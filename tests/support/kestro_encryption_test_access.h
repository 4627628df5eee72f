// Test seam of the encryption engine: its record reader, the section-key
// writer and the decryption of a data group, reached without a whole run.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "kestro_bitstream_encryption.h"

class KESTRO_BITSTREAM_ENCRYPTION_TEST_ACCESS {
 public:
  static void get_encryption_data_info(const std::vector<KESTRO_BITSTREAM_BLOCK>& section,
                                       std::vector<KESTRO_ENCRYPTION_DATA_INFO>& info) {
    KESTRO_BITSTREAM_ENCRYPTION::get_encryption_data_info(section, info);
  }
  // Writes the section key into `descriptor` (4096 bytes) as an engine with
  // these fields would, under the key ladder (empty: stored in plain).
  static void write_section_key(BYTE* descriptor, const KESTRO_KEY* key, const std::vector<KESTRO_KEY*>& ladder,
                                DWORD key_select, DWORD update_ratio, DWORD cnoc_scrambling) {
    KESTRO_BITSTREAM_ENCRYPTION engine("tuskar", key_select, update_ratio, cnoc_scrambling);
    KESTRO_BITSTREAM_BLOCK block(KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, 4096, descriptor, false, "");
    engine.write_section_key(block, key, ladder);
  }
  // Decrypts the group of the first announcing action of `action_block`
  // (rewritten in place) from its encrypted channel blocks, with one 32-byte
  // key per channel used, DC0 first. Gives the group's blocks as they come
  // out.
  static std::vector<std::pair<KESTRO_BISTREAM_BLOCK_TYPE, std::vector<BYTE>>> decrypt_group(
      std::vector<BYTE>& action_block, const std::vector<std::pair<KESTRO_BISTREAM_BLOCK_TYPE, std::vector<BYTE>>>& dc0,
      const std::vector<std::pair<KESTRO_BISTREAM_BLOCK_TYPE, std::vector<BYTE>>>& dc1,
      const std::vector<std::vector<BYTE>>& keys, DWORD update_ratio) {
    using ENGINE = KESTRO_BITSTREAM_ENCRYPTION;
    ENGINE engine("tuskar", 1, update_ratio, 0);
    KESTRO_BITSTREAM_BLOCK block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 4096, action_block.data(), false, "");
    std::vector<KESTRO_BITSTREAM_AES_INFO> aes_info;
    KESTRO_BITSTREAM_FORMAT::analyze_aes_info(block, false, &aes_info);
    aes_info.front().block_count = 0;
    KESTRO_OWNED_BLOCKS dc0_blocks(ENGINE::holds_plain_keys), dc1_blocks(ENGINE::holds_plain_keys),
        group(ENGINE::holds_plain_keys);
    for (const auto& b : dc0) dc0_blocks.list.push_back(KESTRO_BITSTREAM_BLOCK(b.first, b.second.data(), 4096));
    for (const auto& b : dc1) dc1_blocks.list.push_back(KESTRO_BITSTREAM_BLOCK(b.first, b.second.data(), 4096));
    KESTRO_OWNED_KEYS records;
    for (const auto& k : keys) {
      KESTRO_KEY* record = new KESTRO_KEY(32, 16, 116);
      KESTRO_TRACK_OBJECT(record);
      records.list.push_back(record);
      record->set_key(k.data(), 32, 0);
    }
    engine.decrypt_sector_group(group, dc0_blocks, dc1_blocks, aes_info, records, action_block.data());
    std::vector<std::pair<KESTRO_BISTREAM_BLOCK_TYPE, std::vector<BYTE>>> out;
    for (const KESTRO_BITSTREAM_BLOCK& b : group.list) out.push_back({b.type, {b.data, b.data + b.size}});
    return out;
  }
  // Decrypts one section given as its blocks (no hash blocks), straight from
  // the status check to the section walk, without the analyser's digests in
  // the way; gives the plain blocks (the section as given when it is skipped).
  static std::vector<std::pair<KESTRO_BISTREAM_BLOCK_TYPE, std::vector<BYTE>>> decrypt_section(
      const std::vector<std::pair<KESTRO_BISTREAM_BLOCK_TYPE, std::vector<BYTE>>>& blocks, const std::string& key_spec,
      const std::string& password) {
    using ENGINE = KESTRO_BITSTREAM_ENCRYPTION;
    ENGINE engine("tuskar", 1, 0, 0);
    KESTRO_OWNED_BLOCKS section(ENGINE::holds_plain_keys);
    for (const auto& b : blocks) {
      if (b.second.size() != 4096) throw std::runtime_error("a block is 4096 bytes");
      section.list.push_back(KESTRO_BITSTREAM_BLOCK(b.first, b.second.data(), 4096));
    }
    int32_t section_key_count = 0;
    engine.check_encryption_status(section.list, section_key_count, 2);
    KESTRO_OWNED_KEYS keys;
    engine.get_section_key(section, keys, key_spec, password);
    if (keys.list.size() == 1) engine.decrypt_section(section, ZAV_COMMON_XML_ENUM_SHA_256, keys);
    std::vector<std::pair<KESTRO_BISTREAM_BLOCK_TYPE, std::vector<BYTE>>> out;
    for (const KESTRO_BITSTREAM_BLOCK& b : section.list) out.push_back({b.type, {b.data, b.data + b.size}});
    return out;
  }
};
