// Data groups under the encryption engine: channel keys and IVs in the
// announcing actions, interleaving and the channel map, key rolling with the
// encryption data information, and the reader of its records.
#include "encryption_test_util.h"
#include "kestro_encryption_test_access.h"

namespace {
using namespace encryption_test;

// The payloads of `count` data blocks from `seed` on, joined.
std::vector<BYTE> payloads(DWORD count, DWORD seed) {
  // Block i is data_block(seed + i), the same numbering SECTION_PLAN::data uses, so this is the
  // plain text a channel should decrypt to.
  std::vector<BYTE> all;
  for (DWORD i = 0; i < count; ++i) {
    const std::vector<BYTE> b = data_block(seed + i);
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

TEST_F(EncryptionTest, SectorGroupChannelsInterleavedAndDecryptable) {
  SECTION_PLAN s;
  s.action({sector_group_action(14, true, true), comment_action(64, 1)});
  s.data(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 10, 100);
  s.data(KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, 4, 200);
  const std::vector<BYTE> out = encrypt(build(s.plan));
  const std::vector<BLOCK_COPY> blocks = analyse(out);

  std::vector<KESTRO_BISTREAM_BLOCK_TYPE> channels;
  for (const BLOCK_COPY& b : blocks)
    if (b.type == KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK || b.type == KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK)
      channels.push_back(b.type);
  const auto D0 = KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK;
  const auto D1 = KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK;
  // While both channels have blocks they alternate from DC0; once DC1's 4 blocks run out, the
  // remaining 6 DC0 blocks follow, 14 in all.
  EXPECT_EQ(channels,
            (std::vector<KESTRO_BISTREAM_BLOCK_TYPE>{D0, D1, D0, D1, D0, D1, D0, D1, D0, D0, D0, D0, D0, D0}));

  // Both IVs inserted: the action is 32 bytes longer, flagged, counts 14
  // blocks, and its map marks blocks 1, 3, 5 and 7 as DC1.
  const BYTE* action = find(blocks, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK).bytes.data();
  EXPECT_EQ(get_dword(action + 4), 100u + 32);
  EXPECT_EQ(get_dword(action + 8), 14u);
  EXPECT_EQ(get_dword(action + 20), 1u);
  EXPECT_EQ(get_dword(action + 128), 0xAAu);
  // In the plain action the comment action sits at byte 100; the two inserted 16-byte IVs push it
  // to 132.
  EXPECT_EQ(get_dword(action + 132), COMMENT_ACTION);  // the next action moved behind

  // Slots 2 and 3 of the key data: the DC0 and DC1 keys.
  const std::vector<BYTE> slots =
      open_key_block(out.data() + 0xFD0, find(blocks, KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK),
                     find(blocks, KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK));
  // Four slots of 32 bytes each; the channel keys begin at byte 64.
  ASSERT_EQ(slots.size(), 4u * 32);
  const std::vector<BYTE> dc0 = joined(blocks, D0);
  const std::vector<BYTE> dc1 = joined(blocks, D1);
  // The DC0 IV sits at byte 60 of the action and the DC1 IV at byte 112; each channel's joined
  // blocks form one counter stream.
  EXPECT_EQ(reversed_ctr(&slots[64], action + 60, dc0.data(), dc0.size()), payloads(10, 100));
  EXPECT_EQ(reversed_ctr(&slots[96], action + 112, dc1.data(), dc1.size()), payloads(4, 200));

  // Decrypting the group gives back the payloads and the plain action.
  std::vector<std::pair<KESTRO_BISTREAM_BLOCK_TYPE, std::vector<BYTE>>> dc0_blocks, dc1_blocks;
  for (const BLOCK_COPY& b : blocks) {
    if (b.type == D0) dc0_blocks.push_back({b.type, b.bytes});
    if (b.type == D1) dc1_blocks.push_back({b.type, b.bytes});
  }
  std::vector<BYTE> action_block = find(blocks, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK).bytes;
  // Each pointer pair bounds one 32-byte key: DC0's slot at 64..96 and DC1's at 96..128.
  const auto group = KESTRO_BITSTREAM_ENCRYPTION_TEST_ACCESS::decrypt_group(
      action_block, dc0_blocks, dc1_blocks, {{&slots[64], &slots[96]}, {&slots[96], &slots[128]}}, 0);
  std::vector<BYTE> plain0, plain1;
  // Appends each decrypted block to the buffer of its own channel.
  for (const auto& b : group)
    (b.first == D0 ? plain0 : plain1).insert((b.first == D0 ? plain0 : plain1).end(), b.second.begin(), b.second.end());
  EXPECT_EQ(plain0, payloads(10, 100));
  EXPECT_EQ(plain1, payloads(4, 200));
  // The decrypted list keeps the interleaved order, so its second entry is DC1.
  EXPECT_EQ(group[1].first, D1);
  EXPECT_EQ(get_dword(&action_block[4]), 100u);
  EXPECT_EQ(get_dword(&action_block[8]), 14u);
  EXPECT_EQ(get_dword(&action_block[20]), 0u);
  EXPECT_EQ(get_dword(&action_block[96]), 0xAAu);
  EXPECT_EQ(get_dword(&action_block[100]), COMMENT_ACTION);
  // The 64-byte comment action runs from 100 to 164; the 32 bytes freed by removing the IVs must
  // come back as zero.
  EXPECT_TRUE(KESTRO_COMMON::is_all_zero(&action_block[164], 4096 - 164));
}

TEST_F(EncryptionTest, SetupAndHpsGroups) {
  SECTION_PLAN s;
  s.action({setup_action(2, 1), hps_action(1, 2)});
  s.data(KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK, 2, 300);
  s.data(KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK, 1, 400);
  const std::vector<BYTE> out = encrypt(build(s.plan));
  const std::vector<BLOCK_COPY> blocks = analyse(out);
  const BYTE* action = find(blocks, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK).bytes.data();
  // The setup action grows to 40 bytes with its AES flag at 20 and IV at 24, so the HPS action
  // follows at byte 40.
  EXPECT_EQ(get_dword(action + 4), 40u);
  EXPECT_EQ(get_dword(action + 20), 1u);
  const BYTE* hps = action + 40;
  EXPECT_EQ(get_dword(hps), HPS_DOWNLOAD_ACTION);
  EXPECT_EQ(get_dword(hps + 4), 56u);
  EXPECT_EQ(hps[40], 0xA0);  // the address records moved behind the slot
  const std::vector<BYTE> slots =
      open_key_block(out.data() + 0xFD0, find(blocks, KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK),
                     find(blocks, KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK));
  ASSERT_EQ(slots.size(), 4u * 32);
  const std::vector<BYTE> setup = joined(blocks, KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK);
  const std::vector<BYTE> hps_data = joined(blocks, KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK);
  // Setup data on DC1 takes slot 2 and HPS data on DC0 takes slot 3: slots follow the order of the
  // actions, not the channel.
  EXPECT_EQ(reversed_ctr(&slots[64], action + 24, setup.data(), setup.size()), payloads(2, 300));
  EXPECT_EQ(reversed_ctr(&slots[96], hps + 24, hps_data.data(), hps_data.size()), payloads(1, 400));
}

TEST_F(EncryptionTest, KeyRollingGrowthAddsAMapWord) {
  // 31 DC0 blocks of real data grow to 32 under ratio 255; the group's 33
  // blocks need a second map word.
  SECTION_PLAN s;
  s.action({sector_group_action(32, true, true)});
  s.data(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 31, 500);
  s.data(KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, 1, 600);
  std::vector<KESTRO_ENCRYPTION_DATA_INFO> info = {{KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK, 0},
                                                   {KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 31 * 4096},
                                                   {KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, 4096}};
  RUN_OPTIONS options;
  options.ratio = 255;
  options.info = &info;
  const std::vector<BYTE> out = encrypt(build(s.plan), options);
  // The engine consumes the list as it works through the groups, so the list is empty after the
  // run.
  EXPECT_TRUE(info.empty());
  const std::vector<BLOCK_COPY> blocks = analyse(out);
  const BYTE* action = find(blocks, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK).bytes.data();
  EXPECT_EQ(get_dword(action + 4), 100u + 16 + 20);
  // 32 DC0 blocks after growth plus 1 DC1 block.
  EXPECT_EQ(get_dword(action + 8), 33u);
  // Under ratio 255, DC0's 31 blocks of data take 32 blocks.
  EXPECT_EQ(joined(blocks, KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK).size(), 32u * 4096);
}

// A group of 2 DC0 and 1 DC1 blocks, with the section's own records when
// asked.
SECTION_PLAN update_mode_section(const std::vector<BYTE>* record) {
  SECTION_PLAN s;
  // When given, the record block is placed ahead of the group's action block.
  if (record != nullptr) s.add(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, *record);
  s.action({sector_group_action(3, true, true)});
  s.data(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 2, 700);
  s.data(KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, 1, 800);
  return s;
}

TEST_F(EncryptionTest, UpdateModeTakesSizesFromTheListOrTheRecords) {
  RUN_OPTIONS options;
  options.ratio = 1;
  // DC1's 4000 bytes are less than one block.
  std::vector<KESTRO_ENCRYPTION_DATA_INFO> info = {{KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK, 0},
                                                   {KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 8192},
                                                   {KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, 4000}};
  options.info = &info;
  const std::vector<BYTE> listed = encrypt(build(update_mode_section(nullptr).plan), options);
  EXPECT_TRUE(info.empty());
  const std::vector<BLOCK_COPY> blocks = analyse(listed);
  // Half of each block carries data under ratio 1: the challenge is 2048
  // bytes, and each channel's blocks double.
  EXPECT_EQ(get_dword(&find(blocks, KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK).bytes[12]), 2048u);
  // At 2048 data bytes per block, DC0's 8192 bytes fill 4 blocks, and DC1's 4000 bytes, though
  // under 4096, still take 2.
  EXPECT_EQ(joined(blocks, KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK).size(), 4u * 4096);
  EXPECT_EQ(joined(blocks, KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK).size(), 2u * 4096);

  // The same sizes from the section's own record.
  options.info = nullptr;
  // Entry types 1 and 2 carry the same sizes as the list above, in a record of sequence 0.
  const std::vector<BYTE> record = data_info_record(0, {data_info_entry(1, 8192), data_info_entry(2, 4000)});
  const std::vector<BYTE> recorded = encrypt(build(update_mode_section(&record).plan), options);
  const std::vector<BLOCK_COPY> from_records = analyse(recorded);
  // One block more than from the list: the record's own action block stays in the section.
  EXPECT_EQ(types(from_records).size(), types(blocks).size() + 1);

  std::vector<BYTE> damaged = record;
  // One flipped byte makes the engine reject the record, and a rejected record draws the same
  // refusal as no record at all.
  damaged[100] ^= 1;
  EXPECT_EQ(refusal(build(update_mode_section(&damaged).plan), options),
            "The bitstream is missing important information to support update mode");
  EXPECT_EQ(refusal(build(update_mode_section(nullptr).plan), options),
            "The bitstream is missing important information to support update mode");
}

TEST_F(EncryptionTest, RefusedGroups) {
  SECTION_PLAN both_setup;
  both_setup.action({setup_action(2, 0)});
  both_setup.data(KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK, 1, 1);
  both_setup.data(KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK, 1, 2);
  // Setup data on both channels of one setup action is refused; the text is the engine's check on
  // its first AES entry.
  EXPECT_EQ(refusal(build(both_setup.plan)), "get_dword(aes_info.front().pointer + 12) == 1");

  // No room behind the actions for the IV.
  SECTION_PLAN full;
  // The comment action takes 4096 - 76 bytes, leaving the block no zero tail for the IV the engine
  // would insert.
  full.action({sector_group_action(1, true, false), comment_action(4096 - 76, 3)});
  full.data(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 1, 3);
  EXPECT_EQ(refusal(build(full.plan)), "block_addr[_4K_SIZE_ - i - 1] == 0");
}

TEST_F(EncryptionTest, DataInfoRecords) {
  auto read = [](const std::vector<std::vector<BYTE>>& records) {
    std::vector<KESTRO_BITSTREAM_BLOCK> section;
    // Each record is wrapped as a 4096-byte hashable action block; const_cast is needed because
    // the constructor takes a non-const pointer.
    for (const auto& r : records)
      section.push_back(KESTRO_BITSTREAM_BLOCK(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 4096,
                                               const_cast<BYTE*>(r.data()), false, ""));
    std::vector<KESTRO_ENCRYPTION_DATA_INFO> info;
    KESTRO_BITSTREAM_ENCRYPTION_TEST_ACCESS::get_encryption_data_info(section, info);
    std::vector<DWORD> words;
    // Type and size packed into one word, built the same way for the expected list.
    for (const auto& e : info) words.push_back(DWORD(e.type) << 8 ^ e.size);
    return words;
  };
  const auto r0 = data_info_record(0, {data_info_entry(1, 0x20), data_info_entry(3, 0x10000)});
  const auto r1 = data_info_record(1, {data_info_entry(5, 7)});
  // Entry types 1, 3 and 5 read as DC0 config, setup and HPS data; the same list is expected when
  // r1 comes first, since the leading r1 is passed over, the comment block is no record and the
  // trailing r1 is taken as sequence 1.
  const std::vector<DWORD> both = {DWORD(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK) << 8 ^ 0x20,
                                   DWORD(KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK) << 8 ^ 0x10000,
                                   DWORD(KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK) << 8 ^ 7};
  EXPECT_EQ(read({r0, r1}), both);
  // A record out of sequence is passed over.
  EXPECT_EQ(read({r1, r0, kestro_builders::comment_block(1), r1}), both);
  std::vector<BYTE> bad_crc = r1;
  bad_crc[4092] ^= 1;
  // A CRC failure in any record drops every entry, including those already read from r0.
  EXPECT_TRUE(read({r0, bad_crc}).empty());
  // An entry of type 9 likewise leaves the result empty.
  EXPECT_TRUE(read({r0, data_info_record(1, {data_info_entry(9, 4)})}).empty());
  // A full record: entries up to byte 4092.
  std::vector<DWORD> many(1004, data_info_entry(1, 1));
  // 1004 entries of 4 bytes run from byte 76 to 4092, right before the record's CRC.
  EXPECT_EQ(read({data_info_record(0, many)}).size(), 1004u);
}

}  // namespace
