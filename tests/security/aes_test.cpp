// Key-rolling AES: standard vectors, the counter layout, rolled keys, sizes
// and refusals.
#include <cstring>

#include "kestro_crypto.h"
#include "security_test_util.h"

namespace {
const char* PLAIN =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
// KEY_256_REVERSED holds the same bytes as KEY_256 in reverse order, which is why transform 2
// gives the same ciphertext.
const char* KEY_256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* KEY_256_REVERSED = "f4df1409a310982dd708613b072c351f81777d85f0ae732bbe71ca1510eb3d60";
const char* KEY_128 = "2b7e151628aed2a6abf7158809cf4f3c";
// The counter block f0f1...feff of the standard CTR vectors, as the record's
// IV under the reverse flag.
const char* IV_REVERSED = "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0";
// IV_REVERSED with its bytes in reverse order, used as the counter block when the reverse flag is
// off.
const char* IV_PLAIN = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
const char* CTR_256 =
    "601ec313775789a5b7a7f504bbf3d228 f443e3ca4d62b59aca84e990cacaf5c5"
    "2b0930daa23de94ce87017ba2d84988d dfc9c58db67aada613c2dd08457941a6";

using ENC = KESTRO_COMMON_ENCRYPTION;

// Helpers that wrap the library's raw output arrays into vectors and release them. decrypt passes
// the key size in bits and a null IV when none is given.
class AesTest : public SecurityTest {
 protected:
  // encrypt through a fresh record; the output is copied and released.
  std::vector<uint8_t> encrypt(KESTRO_COMMON_AES_MODE mode, const std::vector<uint8_t>& in, KESTRO_KEY* key,
                               uint32_t ratio, bool reverse, uint8_t t1, uint8_t t2, const uint8_t* base = nullptr,
                               uint32_t base_size = 0) {
    unsigned long out_size = 0;
    // encrypt works through the key record, which may change its kdf as keys roll. The output
    // array belongs to the caller and is released after copying.
    uint8_t* out = ENC::encrypt(mode, in.data(), in.size(), key, out_size, ratio, reverse, t1, t2, base, base_size);
    std::vector<uint8_t> result(out, out + out_size);
    KESTRO_RELEASE_ARRAY(out);
    return result;
  }
  std::vector<uint8_t> decrypt(KESTRO_COMMON_AES_MODE mode, const std::vector<uint8_t>& in,
                               const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv, uint32_t ratio,
                               bool reverse, uint8_t t1, uint8_t t2) {
    unsigned long out_size = 0;
    uint8_t* out = ENC::decrypt(mode, in.data(), in.size(), key.data(), static_cast<uint32_t>(key.size() * 8),
                                iv.empty() ? nullptr : iv.data(), static_cast<uint32_t>(iv.size()), out_size, ratio,
                                reverse, t1, t2);
    std::vector<uint8_t> result(out, out + out_size);
    // The plaintext goes through the secret release, which is given its size.
    KESTRO_RELEASE_SECRET_ARRAY(out, static_cast<uint32_t>(out_size));
    return result;
  }
  // One AES block under `key` (ECB), the reference for counter blocks.
  std::vector<uint8_t> aes_block(const std::vector<uint8_t>& key, const std::vector<uint8_t>& block) {
    // Ratio 0, no reverse flag and no transforms make this a plain single ECB block. The result is
    // the reference for one counter block under key.
    KESTRO_KEY* record = make_key(key, {});
    std::vector<uint8_t> out = encrypt(KESTRO_COMMON_AES_ECB_MODE, block, record, 0, false, 0, 0);
    delete record;
    return out;
  }
  // Bytes [at, at+n) of v; the caller keeps the range inside v.
  static std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
    return std::vector<uint8_t>(v.begin() + at, v.begin() + at + n);
  }
  // XOR of equal-length vectors; the length is taken from a.
  static std::vector<uint8_t> xor_of(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> r(a.size());
    for (size_t i = 0; i < a.size(); ++i) r[i] = a[i] ^ b[i];
    return r;
  }
};

struct VECTOR_CASE {
  const char* name;
  KESTRO_COMMON_AES_MODE mode;
  const char* key;
  uint8_t transform;
  const char* iv;
  const char* cipher;
};

// Every case uses ratio 0, so no key is inserted and output size equals input size. The reverse
// flag is set, so IV_REVERSED produces the standard counter blocks.
TEST_F(AesTest, StandardVectorsEncryptAndDecryptWithoutRolling) {
  const char* ecb_256 =
      "f3eed1bdb5d2a03c064b5a7e3db181f8 591ccb10d410ed26dc5ba74a31362870"
      "b6ed21b99ca6f4f9f153e7b1beafed1d 23304b7a39f9f3ff067d8d8f9e24ecc7";
  const char* ecb_128 =
      "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
      "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4";
  const char* ctr_128 =
      "874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff"
      "5ae4df3edbd5d35e5b4f09020db03eab 1e031dda2fbe03d1792170a0f3009cee";
  const VECTOR_CASE cases[] = {
      {"ECB-256", KESTRO_COMMON_AES_ECB_MODE, KEY_256, 0, "", ecb_256},
      {"CTR-256", KESTRO_COMMON_AES_CTR_MODE, KEY_256, 0, IV_REVERSED, CTR_256},
      {"ECB-128", KESTRO_COMMON_AES_ECB_MODE, KEY_128, 0, "", ecb_128},
      {"CTR-128", KESTRO_COMMON_AES_CTR_MODE, KEY_128, 0, IV_REVERSED, ctr_128},
      // Transform 2 reverses the key before the schedule.
      {"ECB-256 reversed key", KESTRO_COMMON_AES_ECB_MODE, KEY_256_REVERSED, 2, "", ecb_256},
      {"CTR-256 reversed key", KESTRO_COMMON_AES_CTR_MODE, KEY_256_REVERSED, 2, IV_REVERSED, CTR_256},
  };
  for (const VECTOR_CASE& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> key = hex(c.key);
    // ECB takes no IV, but the record is still given 16 zero bytes.
    std::vector<uint8_t> iv = c.iv[0] ? hex(c.iv) : std::vector<uint8_t>(16, 0);
    KESTRO_KEY* record = make_key(key, iv);
    EXPECT_EQ(to_hex(hex(c.cipher).data(), 64),
              to_hex(encrypt(c.mode, hex(PLAIN), record, 0, true, c.transform, 0).data(), 64));
    // decrypt rebuilds its state from the raw key and IV, not from the record used to encrypt.
    std::vector<uint8_t> plain = decrypt(c.mode, hex(c.cipher), key, iv, 0, true, c.transform, 0);
    EXPECT_EQ(hex(PLAIN), plain);
    // The caller's IV is a start value, never a working copy.
    EXPECT_EQ(to_hex(iv.data(), 16), to_hex(record->iv, 16));
    delete record;
  }
}

// With no reverse flag, the IV is used as the counter block and byte 0 is the low end. The first
// block matches the standard vector, but the second does not, because the increment lands in the
// other end from the standard.
TEST_F(AesTest, CounterBlocksWithAndWithoutReverseFlag) {
  std::vector<uint8_t> key = hex(KEY_256);
  // Without the flag the counter block is the IV itself and byte 0 counts.
  KESTRO_KEY* record = make_key(key, hex(IV_PLAIN));
  std::vector<uint8_t> out = encrypt(KESTRO_COMMON_AES_CTR_MODE, hex(PLAIN), record, 0, false, 0, 0);
  EXPECT_EQ("601ec313775789a5b7a7f504bbf3d228", to_hex(out.data(), 16));
  EXPECT_NE("f443e3ca4d62b59aca84e990cacaf5c5", to_hex(out.data() + 16, 16));
  delete record;

  // Carries over bytes 0 and 1, checked block by block against ECB of the
  // counter block: as stored without the flag, end for end with it.
  std::vector<uint8_t> iv = hex("ffff0000000000000000000000000012");
  std::vector<uint8_t> plain = hex(PLAIN);
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reverse" : "plain");
    record = make_key(key, iv);
    out = encrypt(KESTRO_COMMON_AES_CTR_MODE, plain, record, 0, reverse, 0, 0);
    std::vector<uint8_t> counter = iv;
    for (size_t block = 0; block < 4; ++block) {
      std::vector<uint8_t> counter_block = counter;
      if (reverse) std::reverse(counter_block.begin(), counter_block.end());
      EXPECT_EQ(xor_of(slice(plain, 16 * block, 16), aes_block(key, counter_block)), slice(out, 16 * block, 16))
          << "block " << block;
      unsigned char* c = counter.data();
      // The local counter advances the same way as the library's own counter.
      ENC::update_iv(c, 16);
    }
    EXPECT_EQ(plain, decrypt(KESTRO_COMMON_AES_CTR_MODE, out, key, iv, 0, reverse, 0, 0));
    delete record;
  }
}

TEST_F(AesTest, RolledKeyIsInsertedAfterTheGroupAndDecrypts) {
  std::vector<uint8_t> key = hex(KEY_256);
  // The 64-byte base key for the HMAC that derives rolled keys.
  std::vector<uint8_t> base(64);
  for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<uint8_t>(0xA0 + i);
  KESTRO_KEY* record = make_key(key, hex(IV_REVERSED));
  // Fills the record's 116-byte kdf with a known pattern so the derivation can be recomputed here.
  for (uint32_t i = 0; i < 116; ++i) record->kdf[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> kdf_before(record->kdf, record->kdf + 116);

  // Ratio 2 over 4 blocks puts one 32-byte key after block 2. No key follows the last block, so
  // the output is 64 + 32 = 96 bytes.
  std::vector<uint8_t> out = encrypt(KESTRO_COMMON_AES_CTR_MODE, hex(PLAIN), record, 2, true, 0, 0, base.data(), 64);
  ASSERT_EQ(96u, out.size());
  // Blocks 1 and 2 as in the standard vector; then the key under the key
  // stream of blocks 3 and 4.
  std::vector<uint8_t> standard = hex(CTR_256);
  EXPECT_EQ(slice(standard, 0, 32), slice(out, 0, 32));
  // The key stream the standard vector uses for blocks 3 and 4, the two counter units the inserted
  // key takes.
  std::vector<uint8_t> key_stream = xor_of(slice(standard, 32, 32), slice(hex(PLAIN), 32, 32));
  std::vector<uint8_t> advanced = kdf_before;
  unsigned char* counter = advanced.data();
  // The first 32 bytes of kdf are advanced as a counter, and then the HMAC of the base over all
  // 116 bytes gives the new key.
  ENC::update_iv(counter, 32);
  uint8_t expected_key[32];
  ASSERT_EQ(32u, kestro_crypto::hmac_sha256(base.data(), 64, advanced.data(), 116, expected_key));
  EXPECT_EQ(to_hex(expected_key, 32), to_hex(xor_of(slice(out, 32, 32), key_stream).data(), 32));
  // The record remembers the roll.
  EXPECT_EQ(advanced, std::vector<uint8_t>(record->kdf, record->kdf + 116));

  // Decrypting with the original key, IV and ratio strips the inserted key and recovers all 64
  // bytes.
  EXPECT_EQ(hex(PLAIN), decrypt(KESTRO_COMMON_AES_CTR_MODE, out, key, hex(IV_REVERSED), 2, true, 0, 0));
  delete record;
}

TEST_F(AesTest, InsertedKeysTakeCounterValues) {
  // 3 blocks, ratio 1, 16-byte key: units data, key 1, data, key 2, data use
  // the counters IV to IV+4.
  std::vector<uint8_t> key0 = hex(KEY_128);
  std::vector<uint8_t> iv = hex("000102030405060708090a0b0c0d0e0f");
  std::vector<uint8_t> base(64, 0x5C);
  std::vector<uint8_t> plain = slice(hex(PLAIN), 0, 48);
  KESTRO_KEY* record = make_key(key0, iv);
  // A copy of the starting kdf, so each roll can be recomputed independently of the record.
  std::vector<uint8_t> kdf(record->kdf, record->kdf + 116);
  std::vector<uint8_t> out = encrypt(KESTRO_COMMON_AES_CTR_MODE, plain, record, 1, false, 0, 0, base.data(), 64);
  ASSERT_EQ(80u, out.size());

  std::vector<std::vector<uint8_t>> keys = {key0};
  for (int k = 0; k < 2; ++k) {
    unsigned char* counter = kdf.data();
    ENC::update_iv(counter, 32);
    uint8_t next[32];
    kestro_crypto::hmac_sha256(base.data(), 64, kdf.data(), 116, next);
    // With a 16-byte key, only the first 16 bytes of each 32-byte HMAC are used.
    keys.emplace_back(next, next + 16);
  }
  std::vector<uint8_t> counter = iv;
  const std::vector<uint8_t> units[] = {slice(plain, 0, 16), keys[1], slice(plain, 16, 16), keys[2],
                                        slice(plain, 32, 16)};
  // The key each unit is encrypted under: an inserted key goes under the key before it, and the
  // data after it under the new key.
  const int under[] = {0, 0, 1, 1, 2};
  for (int u = 0; u < 5; ++u) {
    EXPECT_EQ(xor_of(units[u], aes_block(keys[under[u]], counter)), slice(out, 16 * u, 16)) << "unit " << u;
    unsigned char* c = counter.data();
    ENC::update_iv(c, 16);
  }
  EXPECT_EQ(plain, decrypt(KESTRO_COMMON_AES_CTR_MODE, out, key0, iv, 1, false, 0, 0));
  delete record;
}

// The key after a group is scheduled through the rolling transform, while
// the key written into the stream stays as the HMAC gave it. Checked against
// ECB blocks under the transformed key, not against decrypt (which shares the
// schedule and would agree with a wrong one).
TEST_F(AesTest, RolledKeyIsScheduledThroughTheSecondTransform) {
  std::vector<uint8_t> key0(32);
  for (size_t i = 0; i < key0.size(); ++i) key0[i] = static_cast<uint8_t>(0x11 * i + 5);
  std::vector<uint8_t> iv = hex("000102030405060708090a0b0c0d0e0f");
  std::vector<uint8_t> base(64, 0x36);
  std::vector<uint8_t> plain = slice(hex(PLAIN), 0, 48);
  for (uint8_t transform : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
    SCOPED_TRACE(testing::Message() << "transform " << int(transform));
    KESTRO_KEY* record = make_key(key0, iv);
    std::vector<uint8_t> kdf(record->kdf, record->kdf + 116);
    // t1 is 0, so the first group uses key0 as given. t2 is applied only to keys rolled in after a
    // group.
    std::vector<uint8_t> out =
        encrypt(KESTRO_COMMON_AES_CTR_MODE, plain, record, 1, false, 0, transform, base.data(), 64);
    // Three blocks of data and two inserted 32-byte keys, each key taking two counter units.
    ASSERT_EQ(48u + 2 * 32u, out.size());
    std::vector<uint8_t> counter = iv;
    auto next_counter = [&counter] {
      unsigned char* c = counter.data();
      ENC::update_iv(c, 16);
    };
    std::vector<uint8_t> scheduled = key0;
    size_t at = 0;
    for (int group = 0; group < 3; ++group) {
      EXPECT_EQ(xor_of(slice(plain, 16 * group, 16), aes_block(scheduled, counter)), slice(out, at, 16))
          << "data of group " << group;
      next_counter();
      at += 16;
      // No key follows the last group.
      if (group == 2) break;
      unsigned char* c = kdf.data();
      ENC::update_iv(c, 32);
      std::vector<uint8_t> rolled(32);
      ASSERT_EQ(32u, kestro_crypto::hmac_sha256(base.data(), 64, kdf.data(), 116, rolled.data()));
      for (int half = 0; half < 2; ++half) {
        EXPECT_EQ(xor_of(slice(rolled, 16 * half, 16), aes_block(scheduled, counter)), slice(out, at, 16))
            << "key after group " << group;
        next_counter();
        at += 16;
      }
      bool swizzled = true;
      // The transform is applied only to the key used for the next group; the ciphertext was
      // checked against the raw HMAC output above.
      ENC::swizzle_key(rolled.data(), 32, transform, swizzled);
      scheduled = rolled;
    }
    delete record;
  }
}

// One keyed context digests message after message as one-off HMACs do, the
// RFC 4231 vector included; a new key replaces the old one, and no key gives
// no digest.
TEST(HmacContextTest, DigestsUnderOneKeyMatchOneOffHmacs) {
  const std::string jefe = "Jefe";
  const std::string message = "what do ya want for nothing?";
  kestro_crypto::HMAC_SHA256_CONTEXT context;
  uint8_t out[32];
  // Without a key, digest returns false and produces nothing.
  EXPECT_FALSE(context.digest(reinterpret_cast<const uint8_t*>(message.data()), message.size(), out));
  ASSERT_TRUE(context.set_key(reinterpret_cast<const uint8_t*>(jefe.data()), jefe.size()));
  // Two rounds show that a digest does not consume or alter the keyed state.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(context.digest(reinterpret_cast<const uint8_t*>(message.data()), message.size(), out));
    EXPECT_EQ("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", to_hex(out, 32)) << round;
  }
  std::vector<uint8_t> key(64), data(116);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 3);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ 0x5A);
  ASSERT_TRUE(context.set_key(key.data(), key.size()));
  uint8_t expected[32];
  // Sizes 116, 1 and 0 must match one-off HMACs, the empty message included.
  for (size_t size : {size_t{116}, size_t{1}, size_t{0}}) {
    ASSERT_EQ(32u, kestro_crypto::hmac_sha256(key.data(), key.size(), data.data(), size, expected));
    ASSERT_TRUE(context.digest(data.data(), size, out));
    EXPECT_EQ(to_hex(expected, 32), to_hex(out, 32)) << size << " bytes";
  }
  // A null key is refused, and afterwards the context has no usable key, so digest fails.
  EXPECT_FALSE(context.set_key(nullptr, 0));
  EXPECT_FALSE(context.digest(data.data(), data.size(), out));
}

struct ROUND_TRIP_CASE {
  KESTRO_COMMON_AES_MODE mode;
  uint32_t key_size;
  uint32_t blocks;
  uint32_t ratio;
  bool reverse;
  uint8_t t1;
  uint8_t t2;
  bool base_key;
};

TEST_F(AesTest, RollingRoundTrips) {
  // The cases cover both modes, key sizes 16, 24 and 32, ratios from 0 to 255, and the transforms.
  // The 24-byte keys only appear with ratio 0, since rolling refuses them.
  const ROUND_TRIP_CASE cases[] = {
      {KESTRO_COMMON_AES_ECB_MODE, 32, 7, 2, false, 2, 3, true},
      {KESTRO_COMMON_AES_ECB_MODE, 16, 9, 1, false, 1, 3, false},
      {KESTRO_COMMON_AES_CTR_MODE, 32, 10, 3, true, 2, 3, true},
      {KESTRO_COMMON_AES_CTR_MODE, 16, 5, 2, false, 0, 1, false},
      {KESTRO_COMMON_AES_CTR_MODE, 32, 2000, 255, true, 2, 3, true},
      {KESTRO_COMMON_AES_CTR_MODE, 24, 3, 0, true, 3, 0, false},
      {KESTRO_COMMON_AES_ECB_MODE, 24, 3, 0, false, 0, 0, false},
  };
  for (const ROUND_TRIP_CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " key " << c.key_size << " blocks " << c.blocks << " ratio "
                                    << c.ratio);
    std::vector<uint8_t> key(c.key_size), iv(16), base(64), plain(16 * c.blocks);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(3 * i + 1);
    for (size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<uint8_t>(0xF0 + i);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13);
    KESTRO_KEY* record = make_key(key, iv);
    std::vector<uint8_t> out = encrypt(c.mode, plain, record, c.ratio, c.reverse, c.t1, c.t2,
                                       c.base_key ? base.data() : nullptr, c.base_key ? 64 : 0);
    unsigned long keys = 0;
    // The size function, given the same ratio and key bits, must predict exactly what encrypt
    // produced.
    EXPECT_EQ(ENC::get_update_mode_encryption_size(plain.size(), c.ratio, c.key_size * 8, keys), out.size());
    EXPECT_EQ(plain, decrypt(c.mode, out, key, iv, c.ratio, c.reverse, c.t1, c.t2));
    delete record;
  }
}

TEST_F(AesTest, UpdateModeSizes) {
  // keys starts at 99 to show every call overwrites it.
  unsigned long keys = 99;
  // 3 blocks with ratio 1 and a 16-byte key: keys after blocks 1 and 2 give 48 + 2*16 = 80.
  EXPECT_EQ(80u, ENC::get_update_mode_encryption_size(48, 1, 128, keys));
  EXPECT_EQ(2u, keys);
  EXPECT_EQ(48u, ENC::get_update_mode_decryption_size(80, 1, 128, keys, false));
  EXPECT_EQ(2u, keys);
  // One key after block 2, not after block 4.
  EXPECT_EQ(96u, ENC::get_update_mode_encryption_size(64, 2, 256, keys));
  EXPECT_EQ(1u, keys);
  // 2 blocks with ratio 2: a key would fall after the last block, so none is inserted.
  EXPECT_EQ(32u, ENC::get_update_mode_encryption_size(32, 2, 256, keys));
  EXPECT_EQ(0u, keys);
  EXPECT_EQ(16u, ENC::get_update_mode_encryption_size(16, 2, 256, keys));
  EXPECT_EQ(0u, keys);
  // 64 bytes with ratio 1 and a 32-byte key: 16 data, a 32-byte key and 16 data, so 32 bytes of
  // plaintext.
  EXPECT_EQ(32u, ENC::get_update_mode_decryption_size(64, 1, 256, keys, false));
  EXPECT_EQ(1u, keys);
  // 16 data bytes, then 32 left is a key with nothing after it.
  expect_internal_error([&] { ENC::get_update_mode_decryption_size(48, 1, 256, keys, false); },
                        "insize > (key_size/8) || allow_possible_error");
  // With allow_possible_error set, the trailing 32 bytes are not an error, and only the 16 data
  // bytes are counted.
  EXPECT_EQ(16u, ENC::get_update_mode_decryption_size(48, 1, 256, keys, true));
  // 40 is not a multiple of the 16-byte block, so it is refused.
  expect_internal_error([&] { ENC::get_update_mode_encryption_size(40, 1, 128, keys); },
                        "insize > 0 && (insize % AES_BLOCK_SIZE) == 0");
}

TEST_F(AesTest, Refusals) {
  std::vector<uint8_t> plain = hex(PLAIN);
  KESTRO_KEY* key_16 = make_key(hex(KEY_128), hex(IV_REVERSED));
  KESTRO_KEY* key_24 = make_key(std::vector<uint8_t>(24, 1), hex(IV_REVERSED));
  KESTRO_KEY* key_32 = make_key(hex(KEY_256), hex(IV_REVERSED));
  // expect_internal_error runs the call and expects an internal error carrying the given text. CBC
  // encryption is refused outright.
  expect_internal_error([&] { encrypt(KESTRO_COMMON_AES_CBC_MODE, plain, key_32, 0, true, 0, 0); },
                        "CBC encryption is not ready yet!!!");
  // 3 is neither ECB nor CTR, so it is caught by the CTR-mode check.
  expect_internal_error([&] { encrypt(static_cast<KESTRO_COMMON_AES_MODE>(3), plain, key_32, 0, true, 0, 0); },
                        "mode == KESTRO_COMMON_AES_CTR_MODE");
  // Rolling, ratio 1, needs a 128- or 256-bit key.
  expect_internal_error([&] { encrypt(KESTRO_COMMON_AES_CTR_MODE, plain, key_24, 1, true, 0, 0); },
                        "key_size == 128 || key_size == 256");
  // Transform 2 on the starting key needs a 32-byte key.
  expect_internal_error([&] { encrypt(KESTRO_COMMON_AES_CTR_MODE, plain, key_16, 0, true, 2, 0); },
                        "key->key_size == 32");
  // A second transform with a 24-byte key is refused even with ratio 0.
  expect_internal_error([&] { encrypt(KESTRO_COMMON_AES_CTR_MODE, plain, key_24, 0, true, 0, 1); },
                        "key->key_size != 24");
  // On decrypt, transform 2 needs a 256-bit key.
  expect_internal_error([&] { decrypt(KESTRO_COMMON_AES_ECB_MODE, plain, hex(KEY_128), {}, 0, false, 2, 0); },
                        "key_size == 256");
  // CTR decrypt needs a 16-byte IV; the empty vector passes null and size 0.
  expect_internal_error([&] { decrypt(KESTRO_COMMON_AES_CTR_MODE, plain, hex(KEY_256), {}, 0, true, 0, 0); },
                        "iv != NULL && iv_size == AES_BLOCK_SIZE");
  delete key_16;
  delete key_24;
  delete key_32;
}
}  // namespace

namespace {
TEST_F(AesTest, TrackedBuffersSurviveRefusalsAndBulkRelease) {
  // With tracking on, the library keeps a record of each buffer it allocates. The count below
  // shows whether any are left.
  KESTRO_SETTING_MGR::set_memory_track(true);
  KESTRO_KEY* record = make_key(hex(KEY_256), hex(IV_REVERSED));
  std::vector<uint8_t> plain = hex(PLAIN);
  // The refusal comes after the output and the working IV exist: the bulk
  // release frees them, the call's own release must not free them again.
  expect_internal_error([&] { encrypt(static_cast<KESTRO_COMMON_AES_MODE>(3), plain, record, 0, true, 0, 0); },
                        "mode == KESTRO_COMMON_AES_CTR_MODE");
  // The same refusal is repeated with assertions turned off, and it still ends in an internal
  // error.
  KESTRO_SETTING_MGR::set_assertion(false);
  expect_internal_error([&] { encrypt(static_cast<KESTRO_COMMON_AES_MODE>(3), plain, record, 0, true, 0, 0); },
                        "mode == KESTRO_COMMON_AES_CTR_MODE");
  // No tracked buffer is left after either refusal.
  EXPECT_EQ(0u, KESTRO_SETTING_MGR::get_mem_record_count());
  // A full round trip with rolling and both transforms also leaves no tracked buffer behind.
  std::vector<uint8_t> out = encrypt(KESTRO_COMMON_AES_CTR_MODE, plain, record, 1, true, 2, 3);
  EXPECT_EQ(plain, decrypt(KESTRO_COMMON_AES_CTR_MODE, out, hex(KEY_256), hex(IV_REVERSED), 1, true, 2, 3));
  EXPECT_EQ(0u, KESTRO_SETTING_MGR::get_mem_record_count());
  delete record;
}
}  // namespace
