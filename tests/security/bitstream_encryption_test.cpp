// The encryption engine's whole run: plain re-hashing, the section key, the
// key blocks and key challenge, and what it refuses. Every output is read
// back by the analyser, and every encrypted one decrypted back.
#include <algorithm>
#include <memory>

#include "encryption_test_util.h"
#include "kestro_encryption_test_access.h"
#include "sofgen.h"

namespace {
using namespace encryption_test;
using kestro_builders::MAIN_SECTION;

// A section of two comment action blocks: no AES slots.
SECTION_PLAN comment_section(const std::string& name = "IO") {
  // Named IO by default; the engine's messages name the section, as in "Section IO had not been
  // encrypted".
  SECTION_PLAN s;
  s.plan.name = name;
  s.add(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, kestro_builders::comment_block(1));
  s.add(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, kestro_builders::comment_block(2));
  return s;
}

TEST_F(EncryptionTest, NoKeyLeavesSectionsPlainAndRehashesThem) {
  // A sector group and a comment block; the input has no section hash.
  SECTION_PLAN s;
  s.action({sector_group_action(3, true, true)});
  s.data(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 2, 10);
  s.data(KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, 1, 20);
  s.add(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, kestro_builders::comment_block(3));
  // Building one plan without and with the section hash gives the input and the expected output of
  // a keyless run.
  s.plan.section_hash = false;
  const std::vector<BYTE> input = build(s.plan);
  s.plan.section_hash = true;
  const std::vector<BYTE> sealed = build(s.plan);
  ASSERT_NE(input, sealed);

  // The standalone flag is on only around the engine run and is cleared before the checks.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  RUN_OPTIONS plain;
  // An empty key spec leaves the section plain, but the engine still rebuilds its hash data.
  plain.key_spec = "";
  const std::vector<BYTE> out = run_engine(input, plain);
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  // Same hash blocks, section hash, size, CRC and signature digest as the
  // section writer makes.
  EXPECT_EQ(out, sealed);
  analyse(out);
  const std::vector<std::string> texts = printed_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Skip section IO as the key is not specified"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Section IO had not been encrypted"), texts.end());
}

TEST_F(EncryptionTest, SectionKeyFromBaseKeyFileStoredInPlain) {
  std::vector<BYTE> base(64);
  // 64 bytes, 0 to 63: the smallest base key file the engine accepts.
  for (int i = 0; i < 64; ++i) base[i] = BYTE(i);
  set_base_key_file(base);
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  const std::vector<BYTE> out = encrypt(build(comment_section("CORE").plan));
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  const std::vector<std::string> texts = printed_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Encrypt section CORE (0)"), texts.end());
  analyse(out);
  const BYTE* d = out.data();
  // Top bit plus key select 1 marks the key as stored in the section; 0xFF4 reads 0xFC0 because
  // there are no ladder records below it, and the ratio at 0x114 is 0.
  EXPECT_EQ(get_dword(d + 0xFF0), 0x80000001u);
  EXPECT_EQ(get_word(d + 0xFF4), 0x0FC0);
  EXPECT_EQ(get_word(d + 0xFF6), 0);
  EXPECT_EQ(get_dword(d + 0x114), 0u);
  // HMAC-SHA256 under the SHA-512 of the file.
  EXPECT_EQ(to_hex(d + 0xFD0, 32), "dec9ad8a9e735c4ff9fbfc8b2617eeeac1ca8628c0e1448901059b3fe3e5a6a6");

  // One byte short of 64 draws the refusal, whose text carries the file path.
  base.resize(63);
  set_base_key_file(base);
  const std::string file = folder + "/base.key";
  EXPECT_EQ(refusal(build(comment_section().plan)),
            "INI defined base key file " + file + " must have binary content of at least 64 Bytes size, but found 63");
}

TEST_F(EncryptionTest, SectionWithoutSlotsGetsOneKeyBlockAndChallenge) {
  const std::vector<BYTE> cmf = sofgen_cmf_image(SOFGEN_CMF_IMAGE());
  SECTION_PLAN s = comment_section();
  // Set so the section's hashing matches the CMF image's SHA-384.
  s.plan.sha384 = true;  // as the CMF image
  const std::vector<BYTE> section = build(s.plan);
  const std::vector<BYTE> out = encrypt(kestro_builders::join({cmf, section}));
  // The CMF image leads unchanged.
  ASSERT_GT(out.size(), cmf.size());
  EXPECT_TRUE(std::equal(cmf.begin(), cmf.end(), out.begin()));
  const std::vector<BLOCK_COPY> blocks = analyse(out);
  // After the two descriptors the engine inserts keys action, key data, challenge action and
  // challenge data, ahead of the section's two comment blocks.
  EXPECT_EQ(types(blocks), (std::vector<KESTRO_BISTREAM_BLOCK_TYPE>{
                               KESTRO_CPU_BISTREAM_CMF_BLOCK, KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK,
                               KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK,
                               KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK, KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK,
                               KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK,
                               KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK}));

  const BYTE* descriptor = find(blocks, KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK).bytes.data();
  const BLOCK_COPY& keys = find(blocks, KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK);
  EXPECT_EQ(get_dword(&keys.bytes[0]), KEYS_ACTION);
  EXPECT_EQ(get_dword(&keys.bytes[4]), 32u);
  // 4096 - 2 × 32 = 4032 bytes of padding for two slots.
  EXPECT_EQ(get_dword(&keys.bytes[8]), 4032u);  // padding: two slots
  EXPECT_EQ(get_dword(&keys.bytes[12]), 2u);
  const BLOCK_COPY& challenge_action = find(blocks, KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK);
  EXPECT_EQ(get_dword(&challenge_action.bytes[0]), KEY_CHALLENGE_ACTION);
  EXPECT_EQ(get_dword(&challenge_action.bytes[4]), 32u);
  EXPECT_EQ(get_dword(&challenge_action.bytes[8]), 0u);
  // The challenge covers one whole 4096-byte block.
  EXPECT_EQ(get_dword(&challenge_action.bytes[12]), 4096u);

  // Slot 0: the dummy key; slot 1: the key-challenge key.
  const BLOCK_COPY& key_data = find(blocks, KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK);
  // The padding comes first; the two slots fill the block's last 64 bytes.
  EXPECT_TRUE(KESTRO_COMMON::is_all_zero(key_data.bytes.data(), 4032));
  // The key block opens under the section key at descriptor offset 0xFD0.
  const std::vector<BYTE> slots = open_key_block(descriptor + 0xFD0, keys, key_data);
  ASSERT_EQ(slots.size(), 64u);
  EXPECT_FALSE(KESTRO_COMMON::is_all_zero(slots.data(), 32));
  const BLOCK_COPY& challenge = find(blocks, KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK);
  // Slot 1's key with the IV at byte 16 of the challenge action decrypts the challenge data.
  const std::vector<BYTE> plain = reversed_ctr(&slots[32], &challenge_action.bytes[16], challenge.bytes.data(), 4096);
  // In unit-test mode the challenge is a counter of 16-bit words 0, 1, 2 and on up to byte 4092,
  // followed by the CRC of those bytes.
  for (DWORD i = 0; i < 4092; i += 2) ASSERT_EQ(get_word(&plain[i]), i / 2) << i;
  EXPECT_EQ(get_dword(&plain[4092]), kestro_builders::descriptor_crc(plain.data(), 4092));
}

TEST_F(EncryptionTest, RandomChallengeEndsInItsCrc) {
  // With unit-test mode off the challenge is random but still ends with the CRC of its first 4092
  // bytes.
  KESTRO_SETTING_MGR::set_unit_test(false);
  const std::vector<BYTE> out = encrypt(build(comment_section().plan));
  const std::vector<BLOCK_COPY> blocks = analyse(out);
  const std::vector<BYTE> slots =
      open_key_block(out.data() + 0xFD0, find(blocks, KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK),
                     find(blocks, KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK));
  const BLOCK_COPY& action = find(blocks, KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK);
  const std::vector<BYTE> plain = reversed_ctr(
      &slots[32], &action.bytes[16], find(blocks, KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK).bytes.data(), 4096);
  // 0x00010000 is how the counter's first two words, 0 and 1, read as one dword.
  EXPECT_NE(get_dword(&plain[0]), 0x00010000u);  // not the test counter
  EXPECT_EQ(get_dword(&plain[4092]), kestro_builders::descriptor_crc(plain.data(), 4092));
}

TEST_F(EncryptionTest, LiteralKeyAndKeySelect) {
  RUN_OPTIONS literal;
  // A key spec of 64 hex digits is used as the section key itself; to_hex gives it back in lower
  // case from 0xFD0.
  literal.key_spec = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
  literal.key_select = 2;
  const std::vector<BYTE> out = encrypt(build(comment_section().plan), literal);
  analyse(out);
  EXPECT_EQ(get_dword(out.data() + 0xFF0), 0x80000002u);
  EXPECT_EQ(to_hex(out.data() + 0xFD0, 32), "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
}

TEST_F(EncryptionTest, RatiosAndCnocValue) {
  for (DWORD ratio : {0u, 255u}) {
    // Under key rolling the section marker comes first in the list.
    std::vector<KESTRO_ENCRYPTION_DATA_INFO> info = {{KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK, 0}};
    // The list holds only the section marker because the section has no data groups.
    RUN_OPTIONS options;
    options.ratio = ratio;
    options.info = &info;
    options.cnoc = 0xFFFFFFFF;
    const std::vector<BYTE> out = encrypt(build(comment_section().plan), options);
    analyse(out);
    // The ratio lands at 0x114 and the CNOC value at 0x11C, for ratio 0 as well as 255.
    EXPECT_EQ(get_dword(out.data() + 0x114), ratio);
    EXPECT_EQ(get_dword(out.data() + 0x11C), 0xFFFFFFFFu);
  }
}

// A section whose main descriptor is changed before sealing.
std::vector<BYTE> with_descriptor_word(const SECTION_PLAN& s, DWORD offset, DWORD value) {
  std::vector<BYTE> bytes = build(s.plan);
  put_dword(bytes.data() + offset, value);
  // Resealing after the edit keeps the descriptor's seal in line with the changed word.
  kestro_builders::reseal_main(bytes.data());
  return bytes;
}

// A section of two set-up decompression actions of one block each on DC0,
// each with its AES flag and slot when its data is said to be encrypted.
SECTION_PLAN setup_section(bool first_encrypted, bool second_encrypted) {
  auto action = [](bool encrypted) {
    std::vector<BYTE> a = setup_action(1, 0);
    if (encrypted) {
      // The encrypted form has the layout of the setup action in SetupAndHpsGroups: length 40 with
      // AES flag 1 at byte 20.
      a.resize(40);
      put_dword(&a[4], 40);
      put_dword(&a[20], 1);
    }
    return a;
  };
  SECTION_PLAN s;
  s.action({action(first_encrypted), action(second_encrypted)});
  // Each action reads one of the two DC0 setup blocks, from seeds 30 and 31.
  s.data(KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK, 2, 30);
  return s;
}

TEST_F(EncryptionTest, Refusals) {
  const std::vector<BYTE> plain = build(comment_section().plan);
  // A plain section whose descriptor claims key select 3 the way an encrypted one would.
  const std::vector<BYTE> encrypted_select_3 = with_descriptor_word(comment_section(), 0xFF0, 0x80000003);
  std::vector<BYTE> broken = plain;
  // Flips a byte in the fourth 4096-byte block so the analyser rejects the section; the analyser's
  // own text is the expected refusal.
  broken[3 * 4096 + 100] ^= 1;
  const std::string analyser_text = error_text([&] { analyse(broken); });
  const std::vector<BYTE> cmf = sofgen_cmf_image(SOFGEN_CMF_IMAGE());

  struct CASE {
    const char* what;
    std::vector<BYTE> input;
    RUN_OPTIONS options;
    std::string text;
  };
  RUN_OPTIONS ratio_2, ratio_256, follow, wide_select;
  ratio_2.ratio = 2;
  ratio_256.ratio = 256;
  follow.operation = 0;
  wide_select.key_select = 0x10000;
  // Ratio 2 is not of the form 2^n - 1 and 256 is past 255; the section claiming key select 3 is
  // refused as double encryption by default and fails on its missing ladder records under
  // operation 0; the join puts a plain section before one claiming encryption.
  const std::vector<CASE> cases = {
      {"ratio 2", plain, ratio_2, "Encryption key UPDATE ratio must be ((power of 2) - 1), but found 2"},
      {"ratio 256", plain, ratio_256,
       "Encryption key UPDATE ratio must be in range 0 - 255 (inclusive), but found 256"},
      {"key select", plain, wide_select, "m_key_select <= 0xFFFF"},
      {"plain section with a ratio", with_descriptor_word(comment_section(), 0x114, 5), RUN_OPTIONS(),
       "Bitstream is not encrypted, but there is UPDATE ratio of 5"},
      {"plain section with a CNOC value", with_descriptor_word(comment_section(), 0x11C, 8), RUN_OPTIONS(),
       "Bitstream is not encrypted, but there is CNOC scrambling ratio of 8"},
      {"bad key select", with_descriptor_word(comment_section(), 0xFF0, 0x80000004), RUN_OPTIONS(),
       "Invalid AES root key select: 0x80000004"},
      // Key select 3, as the engine writes it, reads back.
      {"encrypted with key select 3", encrypted_select_3, RUN_OPTIONS(),
       "Bitstream had been encrypted, double-encryption is not supported"},
      {"decryption without key records", encrypted_select_3, follow,
       "address == DWORD(get_word(data + TK_MAIN_DESCRIPTOR_AES_INTERMEDIATE_KEY_OFFSET))"},
      {"conflict", kestro_builders::join({plain, encrypted_select_3}), follow,
       "Conflict encryption status between sections. Previous section(s) has not been encrypted, current section IO "
       "has been encrypted"},
      {"analyser refusal", broken, RUN_OPTIONS(), analyser_text},
      // The section's state is its first AES entry's flag.
      {"mixed AES flags", build(setup_section(true, false).plan), follow,
       "Within section IO, the sector group, setup decompression and/or hps download have mix encryption"},
      {"encrypted data under key select 0", build(setup_section(true, true).plan), follow,
       "Within section IO, the sector group, setup decompression and/or hps download does not align with sector "
       "main descriptor"},
      {"plain data under a key select", with_descriptor_word(setup_section(false, false), 0xFF0, 0x80000003), follow,
       "Within section IO, the sector group, setup decompression and/or hps download does not align with sector "
       "main descriptor"},
  };
  for (const CASE& c : cases) EXPECT_EQ(refusal(c.input, c.options), c.text) << c.what;
  // A CMF image after a section is refused with the same text the analyser gives.
  EXPECT_EQ(refusal(kestro_builders::join({cmf, plain, cmf})), error_text([&] {
              analyse(kestro_builders::join({cmf, plain, cmf}));
            }));
}

TEST_F(EncryptionTest, LadderRecordsAndSectionKeyUnderTheLastLadderKey) {
  const std::vector<BYTE> section_key = hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
  struct LADDER {
    // The ladder owns the keys from make_key and deletes them when it goes out of scope.
    std::vector<KESTRO_KEY*> keys;
    ~LADDER() {
      for (KESTRO_KEY* k : keys) delete k;
    }
  };
  auto make_ladder = [](size_t n, LADDER& ladder) {
    for (size_t i = 0; i < n; ++i) {
      std::vector<BYTE> key(32), iv(16), kdf(116);
      // Key, IV and KDF bytes differ per index, so records of different keys can be told apart.
      for (size_t b = 0; b < 32; ++b) key[b] = BYTE(i * 7 + b);
      for (size_t b = 0; b < 16; ++b) iv[b] = BYTE(0x40 + i + b);
      for (size_t b = 0; b < 116; ++b) kdf[b] = BYTE(0x80 + i * 3 + b);
      ladder.keys.push_back(make_key(key, iv));
      ladder.keys.back()->set_kdf(kdf.data(), 116, 0);
    }
  };
  std::unique_ptr<KESTRO_KEY> section(make_key(section_key, hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF")));

  LADDER three;
  make_ladder(3, three);
  std::vector<BYTE> d(4096);
  // Three ladder keys with key select 5, ratio 3 and CNOC value 1.
  KESTRO_BITSTREAM_ENCRYPTION_TEST_ACCESS::write_section_key(d.data(), section.get(), three.keys, 5, 3, 1);
  EXPECT_EQ(get_dword(&d[0xFF0]), 5u);
  // One 48-byte record for each key but the last starts at 0xFC0 - 2 × 48 = 0xF60.
  EXPECT_EQ(get_word(&d[0xFF4]), 0xF60);
  EXPECT_EQ(get_word(&d[0xFF6]), 2);
  EXPECT_EQ(get_dword(&d[0x114]), 3u);
  EXPECT_EQ(get_dword(&d[0x11C]), 1u);
  for (size_t i = 0; i < 2; ++i) {
    // Each record is the key's 16-byte IV followed by the first 32 bytes of its KDF.
    EXPECT_EQ(to_hex(&d[0xF60 + 48 * i], 16), to_hex(three.keys[i]->iv, 16)) << i;
    EXPECT_EQ(to_hex(&d[0xF70 + 48 * i], 32), to_hex(three.keys[i]->kdf, 32)) << i;
  }
  // The last key's IV sits at 0xFC0, and the section key at 0xFD0 is encrypted under that last
  // key.
  EXPECT_EQ(to_hex(&d[0xFC0], 16), to_hex(three.keys[2]->iv, 16));
  EXPECT_EQ(reversed_ctr(three.keys[2]->key, three.keys[2]->iv, &d[0xFD0], 32), section_key);

  LADDER longest;
  make_ladder(21, longest);
  std::vector<BYTE> d21(4096);
  KESTRO_BITSTREAM_ENCRYPTION_TEST_ACCESS::write_section_key(d21.data(), section.get(), longest.keys, 1, 0, 0);
  // 21 keys give 20 records, starting at 0xFC0 - 20 × 48 = 0xC00.
  EXPECT_EQ(get_word(&d21[0xFF4]), 0xC00);
  EXPECT_EQ(get_word(&d21[0xFF6]), 20);
  EXPECT_EQ(to_hex(&d21[0xC00], 16), to_hex(longest.keys[0]->iv, 16));

  // Writing a ladder with key select 0 is an internal error.
  expect_internal_error(
      [&] { KESTRO_BITSTREAM_ENCRYPTION_TEST_ACCESS::write_section_key(d.data(), section.get(), three.keys, 0, 0, 0); },
      "m_key_select > 0");
}

}  // namespace

namespace {
// `groups` action blocks of one small sector group each (one DC0 and one DC1
// block: two keys), then one action block of `wide` such groups.
SECTION_PLAN many_groups(DWORD groups, DWORD wide) {
  SECTION_PLAN s;
  for (DWORD g = 0; g < groups; ++g) {
    s.action({sector_group_action(2, true, true)});
    // Seeds 2g and 2g + 1 give each group distinct data; the wide action block's groups use seeds
    // from 900 and 950.
    s.data(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 1, 2 * g);
    s.data(KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, 1, 2 * g + 1);
  }
  if (wide > 0) {
    // One action block holding `wide` sector group actions.
    s.action(std::vector<std::vector<BYTE>>(wide, sector_group_action(2, true, true)));
    for (DWORD g = 0; g < wide; ++g) {
      s.data(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 1, 900 + g);
      s.data(KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, 1, 950 + g);
    }
  }
  return s;
}

// In the closing refusal, 61 groups use 122 of the first block's 126 data slots, and the wide
// action block's 32 keys trip the check named in the text.
TEST_F(EncryptionTest, KeyBlocksChainWhenTheirSlotsRunOut) {
  // 128 data keys: the first key block takes 126 (after its slot 0 and the
  // challenge key) and fills all 128 slots; the last group's keys open a
  // second key block right before its action block.
  const std::vector<BYTE> out = encrypt(build(many_groups(64, 0).plan));
  const std::vector<BLOCK_COPY> blocks = analyse(out);
  const std::vector<KESTRO_BISTREAM_BLOCK_TYPE> t = types(blocks);
  ASSERT_EQ(std::count(t.begin(), t.end(), KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK), 2);
  const size_t second = std::find(t.begin() + 3, t.end(), KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK) - t.begin();
  // 2 descriptors, then 4 key and challenge blocks, then 63 groups of action, DC0 and DC1 blocks:
  // 2 + 4 + 189 = 195.
  EXPECT_EQ(second, 2 + 4 + 63 * 3u);
  EXPECT_EQ(t[second + 1], KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK);
  EXPECT_EQ(t[second + 2], KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);

  const BLOCK_COPY& keys0 = find(blocks, KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK, 0);
  const BLOCK_COPY& keys1 = find(blocks, KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK, 1);
  EXPECT_EQ(get_dword(&keys0.bytes[8]), 0u);  // all 128 slots: no padding
  EXPECT_EQ(get_dword(&keys0.bytes[12]), 128u);
  // Slot 0 plus the last group's two keys.
  EXPECT_EQ(get_dword(&keys1.bytes[12]), 3u);
  const std::vector<BYTE> slots0 =
      open_key_block(out.data() + 0xFD0, keys0, find(blocks, KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK, 0));
  // Slot 0 of the first block is the key of the second.
  const std::vector<BYTE> slots1 =
      open_key_block(slots0.data(), keys1, find(blocks, KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK, 1));
  ASSERT_EQ(slots1.size(), 3u * 32);
  // The last group's DC0 block decrypts under slot 1 of the second block.
  const BYTE* action = blocks[second + 2].bytes.data();
  const BLOCK_COPY& last_dc0 = blocks[second + 3];
  ASSERT_EQ(last_dc0.type, KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK);
  // The last group is group 63, so its DC0 data comes from seed 2 × 63 = 126.
  EXPECT_EQ(reversed_ctr(&slots1[32], action + 60, last_dc0.bytes.data(), 4096), data_block(126));

  // An action block of 16 groups (32 keys) that does not fit the key block.
  EXPECT_EQ(refusal(build(many_groups(61, 16).plan)), "encryption_count < 32");
}
}  // namespace
