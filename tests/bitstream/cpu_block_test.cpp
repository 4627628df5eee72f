// Classification of CPU blocks read back from a bitstream.
#include "action_codes.h"
#include "bitstream_test_util.h"
#include "kestro_test_support.h"

using namespace bitstream_test;

namespace {

// A 4096-byte block whose first action has `code` and `size`.
struct CPU_BLOCK {
  // The buffer is zero-filled, so every byte past the action reads as 0, with the action code at
  // byte 0 and its size at byte 4.
  CPU_BLOCK(DWORD code, DWORD size) : bytes(4096, 0) {
    put_dword(bytes.data(), code);
    put_dword(bytes.data() + 4, size);
  }
  // Puts a 32-bit little-endian value at a byte offset, for the fields that follow the code and
  // size.
  void word(DWORD offset, DWORD value) { put_dword(bytes.data() + offset, value); }
  std::vector<BYTE> bytes;
};

// The outputs of one classification, as the analyser passes them in.
struct RESULT {
  KESTRO_BISTREAM_BLOCK_TYPE type = KESTRO_INVALID_BITSTREAM_BLOCK;
  std::vector<const BYTE*> pointers;
  DWORD firmware_blocks = 0, upgrade_blocks = 0, key_blocks = 0, key_challenge_blocks = 0;
  std::vector<KESTRO_BITSTREAM_AES_INFO> aes_info;
  // HASH_BYTE is the digest length, 32 or 48; the counts and aes_info must come in empty, but
  // pointers may already hold entries, which the call keeps.
  void classify(const CPU_BLOCK& block, DWORD HASH_BYTE = 48) {
    type = KESTRO_BITSTREAM_FORMAT::retrieve_next_block_info(block.bytes.data(), DWORD(block.bytes.size()), pointers,
                                                             HASH_BYTE, firmware_blocks, upgrade_blocks, key_blocks,
                                                             key_challenge_blocks, aes_info);
  }
};
}  // namespace

class CpuBlock : public KestroTest {};

TEST_F(CpuBlock, FixedActionListsItsDigestsBeforeTheKnownOnes) {
  // 24 + 3 × 48 = 168 bytes: a 24-byte head and then three 48-byte digests, with their count of 3
  // put at byte 12.
  CPU_BLOCK block(FIXED, 24 + 3 * 48);
  block.word(12, 3);
  RESULT r;
  const BYTE earlier = 0;
  r.pointers.push_back(&earlier);
  r.classify(block);
  EXPECT_EQ(r.type, KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK);
  // 0x20103 checks the numeric value of the enum, not just its name.
  EXPECT_EQ(r.type, 0x20103);
  EXPECT_EQ(r.firmware_blocks, 3u);
  const BYTE* base = block.bytes.data();
  // Digests begin at byte 24 and step by 48, giving 24, 72 and 120, all placed in front of the
  // pointer that was already listed.
  EXPECT_EQ(r.pointers, (std::vector<const BYTE*>{base + 24, base + 72, base + 120, &earlier}));
  EXPECT_EQ(r.upgrade_blocks + r.key_blocks + r.key_challenge_blocks, 0u);

  // A count of 0 makes no pointer; the packed actions behind are not read.
  CPU_BLOCK empty(FIXED, 24);
  empty.bytes[4000] = 0x5A;
  RESULT r0;
  // Digest length 32 with a count of 0 gives the same type and no pointers.
  r0.classify(empty, 32);
  EXPECT_EQ(r0.type, KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK);
  EXPECT_TRUE(r0.pointers.empty());
}

TEST_F(CpuBlock, AnnouncingActions) {
  CPU_BLOCK upgrade(UPGRADE, 64);
  // The upgrade count at byte 8 gives the 5 upgrade blocks announced.
  upgrade.word(8, 5);
  RESULT r;
  r.classify(upgrade);
  EXPECT_EQ(r.type, KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK);
  EXPECT_EQ(r.upgrade_blocks, 5u);

  RESULT keys;
  // A 32-byte keys action, and likewise a key challenge action, each announce exactly one block.
  keys.classify(CPU_BLOCK(KEYS, 32));
  EXPECT_EQ(keys.type, KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK);
  EXPECT_EQ(keys.key_blocks, 1u);

  RESULT challenge;
  challenge.classify(CPU_BLOCK(KEY_CHALLENGE, 32));
  EXPECT_EQ(challenge.type, KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK);
  EXPECT_EQ(challenge.key_challenge_blocks, 1u);
}

// Any other first action: an ordinary action block with its AES entries.
TEST_F(CpuBlock, OtherActionsGiveAnActionBlockWithItsAesEntries) {
  CPU_BLOCK block(SETUP_DECOMP, 40);
  block.word(8, 7);   // block count
  block.word(20, 1);  // AES slot present
  RESULT r;
  r.classify(block);
  // SETUP_DECOMP is not one of the codes with a type of its own, so the block is an ordinary
  // hashable action block.
  EXPECT_EQ(r.type, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  ASSERT_EQ(r.aes_info.size(), 1u);
  EXPECT_EQ(r.aes_info[0].data_type, 14u);
  EXPECT_TRUE(r.aes_info[0].aes);
  // The single AES entry carries the count 7 from byte 8, points at the block start and records
  // offset 24.
  EXPECT_EQ(r.aes_info[0].block_count, 7u);
  EXPECT_EQ(r.aes_info[0].pointer, block.bytes.data());
  EXPECT_EQ(r.aes_info[0].offset, (std::vector<DWORD>{24}));
  EXPECT_EQ(r.aes_info[0].action_code, SETUP_DECOMP);
}

TEST_F(CpuBlock, RefusedBlocks) {
  struct CASE {
    const char* name;
    CPU_BLOCK block;
    DWORD hash_byte;
    const char* error;
  };
  // 64 is neither allowed digest length, so it is refused even though the action could hold the
  // digests.
  CPU_BLOCK fixed_64(FIXED, 24 + 3 * 64);
  fixed_64.word(12, 3);
  // A count whose table passes the action's end, and one that would wrap
  // 32-bit arithmetic.
  CPU_BLOCK fixed_long(FIXED, 24 + 3 * 48);
  // Four digests need 24 + 4 × 48 = 216 bytes, more than the 168-byte action.
  fixed_long.word(12, 4);
  CPU_BLOCK fixed_huge(FIXED, 4096);
  // 0x5555556 = 89478486 digests need 24 + 89478486 × 48 = 4294967352 bytes; 32-bit arithmetic
  // would wrap that to 56, which would seem to fit the action.
  fixed_huge.word(12, 0x5555556);
  CPU_BLOCK upgrade_zero(UPGRADE, 64);
  CPU_BLOCK keys_tail(KEYS, 32);
  // A non-zero byte behind a keys or key challenge action is refused, whether it sits at the last
  // byte 4095 or just behind the action at byte 32.
  keys_tail.bytes[4095] = 1;
  CPU_BLOCK challenge_tail(KEY_CHALLENGE, 32);
  challenge_tail.bytes[32] = 1;
  // Keys actions must be exactly 32 bytes, so 36 is refused.
  CPU_BLOCK keys_size(KEYS, 36);
  // An action size of 4100 exceeds the 4096-byte block.
  CPU_BLOCK oversized(UPGRADE, 4100);
  const CASE cases[] = {
      {"hash of 64 bytes", fixed_64, 64, "HASH_BYTE == 32 || HASH_BYTE == 48"},
      {"table past the action", fixed_long, 48,
       "FIXED action of 168 bytes cannot hold 4 firmware block digests of 48 bytes (216 bytes)"},
      {"table past the block", fixed_huge, 48,
       "FIXED action of 4096 bytes cannot hold 89478486 firmware block digests of 48 bytes (4294967352 bytes)"},
      {"upgrade count 0", upgrade_zero, 48, "upgrade_blocks > 0"},
      {"keys action tail", keys_tail, 48, "data[size] == 0"},
      {"key challenge tail", challenge_tail, 48, "data[size] == 0"},
      {"keys action size", keys_size, 48, "size == 32"},
      {"action larger than the block", oversized, 48, "size <= BLOCK_SIZE"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    RESULT r;
    expect_internal_error([&] { r.classify(c.block, c.hash_byte); }, c.error);
    // After a refusal the pointer list must still be empty.
    EXPECT_TRUE(r.pointers.empty());
  }
}

TEST_F(CpuBlock, OutputsMustComeInEmpty) {
  const CPU_BLOCK block(KEYS, 32);
  RESULT r;
  // Leftover AES entries or a non-zero key count are refused rather than added to.
  r.aes_info.push_back(KESTRO_BITSTREAM_AES_INFO());
  expect_internal_error([&] { r.classify(block); }, "aes_info.size() == 0");
  RESULT counted;
  counted.key_blocks = 1;
  expect_internal_error([&] { counted.classify(block); }, "key_blocks == 0");
  std::vector<const BYTE*> pointers;
  DWORD a = 0, b = 0, c = 0, d = 0;
  std::vector<KESTRO_BITSTREAM_AES_INFO> aes;
  // A null block and a 4094-byte block, which is not a multiple of 4, fail the same check.
  expect_internal_error(
      [&] { KESTRO_BITSTREAM_FORMAT::retrieve_next_block_info(nullptr, 4096, pointers, 48, a, b, c, d, aes); },
      "data != NULL && BLOCK_SIZE >= 0 && (BLOCK_SIZE % 4) == 0");
  expect_internal_error(
      [&] {
        KESTRO_BITSTREAM_FORMAT::retrieve_next_block_info(block.bytes.data(), 4094, pointers, 48, a, b, c, d, aes);
      },
      "data != NULL && BLOCK_SIZE >= 0 && (BLOCK_SIZE % 4) == 0");
}
