// Key services: HMAC and derived keys, derivation input, PBKDF2, IVs and
// machine information, transforms.
#include <openssl/crypto.h>

#include <cstring>

#include "kestro_crypto.h"
#include "rux_cfg_ini.h"
#include "security_test_util.h"
#include "zav_common_ini.h"

namespace {
using ENC = KESTRO_COMMON_ENCRYPTION;

class KeyServicesTest : public SecurityTest {
 protected:
  void TearDown() override {
    cfg_remove_value("");
    SecurityTest::TearDown();
  }
  // Copies and releases a registered 32-byte result.
  static std::string take_hex(uint8_t* key, uint32_t size = 32) {
    std::string text = to_hex(key, size);
    KESTRO_RELEASE_SECRET_ARRAY(key, size);
    return text;
  }
};

// With a base key the result is deterministic and must match known-answer vectors for a 20-byte
// and a 4-byte key.
TEST_F(KeyServicesTest, HmacVectorsAndBaseKeyRules) {
  std::vector<uint8_t> key1(20, 0x0b);
  const char* data1 = "Hi There";
  EXPECT_EQ("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
            take_hex(ENC::get_hmac256_key(reinterpret_cast<const uint8_t*>(data1), 8, false, key1.data(), 20)));
  const char* key2 = "Jefe";
  const char* data2 = "what do ya want for nothing?";
  EXPECT_EQ("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
            take_hex(ENC::get_hmac256_key(reinterpret_cast<const uint8_t*>(data2), 28, false,
                                          reinterpret_cast<const uint8_t*>(key2), 4)));
  // Without a base key each call draws its own.
  std::string a = take_hex(ENC::get_hmac256_key(reinterpret_cast<const uint8_t*>(data1), 8, false, nullptr, 0));
  std::string b = take_hex(ENC::get_hmac256_key(reinterpret_cast<const uint8_t*>(data1), 8, false, nullptr, 0));
  EXPECT_NE(a, b);
  // Base key pointer and size must agree: a null key needs size 0, and a non-null key needs a
  // positive size.
  expect_internal_error([&] { ENC::get_hmac256_key(reinterpret_cast<const uint8_t*>(data1), 8, false, nullptr, 16); },
                        "base_key_size == 0");
  expect_internal_error(
      [&] { ENC::get_hmac256_key(reinterpret_cast<const uint8_t*>(data1), 8, false, key1.data(), 0); },
      "base_key_size > 0");
}

TEST_F(KeyServicesTest, DerivationInputLayoutAndDerivedKey) {
  // The 116-byte input has a 32-byte zero counter at 0, the type padded to 32 bytes at 32, the
  // section context at 64, the index at 68, 40 bytes for type and extra contexts from 72, and a
  // final dword at 112.
  KESTRO_BYTE* kd = ENC::get_kd_input("SECTION", "CORE", 0xFFFFFFFF, "", "", 256, false);
  std::string expected = std::string(64, '0') + "53454354494f4e" + std::string(50, '0') + "434f5245" + "ffffffff" +
                         std::string(80, '0') + "01000000";
  EXPECT_EQ(expected, to_hex(kd->data, kd->size));
  KESTRO_RELEASE_OBJECT(kd);

  // With contexts given, the type context starts at 72 and the 32-byte extra context at 80.
  kd = ENC::get_kd_input("T", "IO", 0x01020304, "1234567", std::string(32, 'x'), 256, true);
  EXPECT_EQ("1234567", std::string(reinterpret_cast<char*>(kd->data + 72), 7));
  EXPECT_EQ(std::string(32, 'x'), std::string(reinterpret_cast<char*>(kd->data + 80), 32));
  EXPECT_EQ(0x01020304u, get_dword(kd->data + 68));
  KESTRO_RELEASE_OBJECT(kd);

  std::vector<uint8_t> seed(64);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i);
  uint8_t* base = ZAV_COMMON::get_block_sha512(seed.data(), seed.size());
  // The key is derived from a 64-byte SHA-512 base. Its kdf must equal the derivation input built
  // from the same arguments, and its first 8 IV bytes must equal the machine's unique info.
  KESTRO_KEY* key = ENC::get_kestro_key("SECTION", "CORE", 0xFFFFFFFF, "", "", 256, base, 64);
  delete[] base;
  EXPECT_EQ("dec9ad8a9e735c4ff9fbfc8b2617eeeac1ca8628c0e1448901059b3fe3e5a6a6", to_hex(key->key, 32));
  EXPECT_EQ(expected, to_hex(key->kdf, 116));
  uint32_t info_size = 0;
  uint8_t* info = ZAV_COMMON::get_unique_info(false, info_size);
  EXPECT_EQ(to_hex(info, 8), to_hex(key->iv, 8));
  delete[] info;
  KESTRO_RELEASE_OBJECT(key);
}

TEST_F(KeyServicesTest, DerivationInputChecks) {
  struct CASE {
    std::string type, section, type_context, extra;
    uint32_t bits;
    const char* error;
  };
  // Accepted ranges: type 1 to 31 characters, section context 1 to 4, type context under 8, extra
  // context up to 32, and only 256 output bits. The 31-character type is the accepted edge.
  const CASE cases[] = {
      {std::string(31, 't'), "CORE", "", "", 256, nullptr},
      {std::string(32, 't'), "CORE", "", "", 256, "type.size() > 0 && type.size() < 32"},
      {"", "CORE", "", "", 256, "type.size() > 0 && type.size() < 32"},
      {"T", "CORE5", "", "", 256, "section_context.size() > 0 && section_context.size() <= 4"},
      {"T", "IO", "12345678", "", 256, "type_context.size() < 8"},
      {"T", "IO", "", std::string(33, 'e'), 256, "extra_context.size() <= 32"},
      {"T", "IO", "", "", 128, "output_bit_size == 256"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.type + "/" + c.section);
    std::string error = error_text([&] {
      KESTRO_BYTE* kd = ENC::get_kd_input(c.type, c.section, 0, c.type_context, c.extra, c.bits, false);
      KESTRO_RELEASE_OBJECT(kd);
    });
    // A null error means the input must build without any error.
    EXPECT_EQ(c.error ? c.error : "<no error>", error);
  }
}

TEST_F(KeyServicesTest, CounterAdvanceCarries) {
  // The counter fills bytes 0-31 and is incremented from byte 0 with carry, so FF FF 12 becomes 00
  // 00 13.
  KESTRO_BYTE kd(116, 0, false);
  kd.data[0] = 0xFF;
  kd.data[1] = 0xFF;
  kd.data[2] = 0x12;
  ENC::update_kd_input_counter(kd);
  EXPECT_EQ("000013", to_hex(kd.data, 3));
  // When all 32 counter bytes are ones they wrap to zero, and the carry stops at byte 31, so byte
  // 32 keeps 0x77.
  std::memset(kd.data, 0xFF, 32);
  kd.data[32] = 0x77;
  ENC::update_kd_input_counter(kd);
  EXPECT_EQ(std::string(64, '0') + "77", to_hex(kd.data, 33));
  // Only a valid 116-byte input is accepted; 115 bytes is refused.
  KESTRO_BYTE short_input(115, 0, false);
  expect_internal_error([&] { ENC::update_kd_input_counter(short_input); },
                        "kd_input.is_valid() && kd_input.size == 116");
}

TEST_F(KeyServicesTest, Pbkdf2) {
  const std::string password = "Password";
  const std::string salt = "NaCl";
  uint8_t out[32];
  // The raw pbkdf2_sha256 returns 1 on success and accepts the 8-character password that
  // get_pbkdf2_key refuses below.
  ASSERT_EQ(
      1, kestro_crypto::pbkdf2_sha256(password.data(), password.size(), reinterpret_cast<const uint8_t*>(salt.data()),
                                      salt.size(), 80000, out, 32));
  EXPECT_EQ("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56", to_hex(out, 32));
  expect_internal_error(
      [&] { ENC::get_pbkdf2_key(password.data(), 8, 80000, reinterpret_cast<const uint8_t*>(salt.data()), 4, false); },
      "Password size must be at least 13 characters for PKCS5_PBKDF2_HMAC(), but found 8 characters");

  const std::string long_password = "passwordPASSWORDpassword";
  const std::string long_salt = "saltSALTsaltSALTsaltSALTsaltSALTsalt";
  EXPECT_EQ("348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1",
            take_hex(ENC::get_pbkdf2_key(long_password.data(), 24, 4096,
                                         reinterpret_cast<const uint8_t*>(long_salt.data()), 36, false)));
  const uint8_t* s = reinterpret_cast<const uint8_t*>(long_salt.data());
  expect_internal_error([&] { ENC::get_pbkdf2_key(long_password.data(), 12, 1, s, 36, false); },
                        "Password size must be at least 13 characters for PKCS5_PBKDF2_HMAC(), but found 12 "
                        "characters");
  // 13 characters is the accepted edge, and the 32-byte result gives 64 hex characters.
  EXPECT_EQ(64u, take_hex(ENC::get_pbkdf2_key(long_password.data(), 13, 1, s, 36, false)).size());
  // Zero iterations and a missing salt are refused.
  expect_internal_error([&] { ENC::get_pbkdf2_key(long_password.data(), 13, 0, s, 36, false); }, "iteration > 0");
  expect_internal_error([&] { ENC::get_pbkdf2_key(long_password.data(), 13, 1, nullptr, 0, false); },
                        "salt != NULL && salt_size > 0");
}

TEST_F(KeyServicesTest, IvsCarryMachineInformationAndUniqueTimes) {
  // Two IVs in the same nanosecond still differ.
  ZAV_COMMON::zav_set_nano_time(ZAV_COMMON::get_nano_time() + 1000000000ull);
  uint8_t* first = ENC::get_iv(false);
  uint8_t* second = ENC::get_iv(false);
  // The upper 8 bytes are the unique time: the second IV's value is the first plus one. The lower
  // 8 bytes, the machine info, are the same in both.
  EXPECT_EQ(get_qword(first + 8) + 1, get_qword(second + 8));
  EXPECT_EQ(to_hex(first, 8), to_hex(second, 8));
  EXPECT_EQ(get_qword(first), ENC::get_machine_info(false));
  KESTRO_RELEASE_SECRET_ARRAY(first, 16);
  KESTRO_RELEASE_SECRET_ARRAY(second, 16);
  // get_unique_nano_time strictly increases between calls.
  uint64_t earlier = ENC::get_unique_nano_time();
  EXPECT_LT(earlier, ENC::get_unique_nano_time());

  // A missing machine id file leaves 0 bytes of machine info, which both get_iv and
  // get_machine_info refuse.
  ZAV_COMMON::zav_set_machine_id_file(folder + "/none");
  expect_internal_error([] { ENC::get_iv(true); },
                        "No machine-unique information for the IV: the common library gave 0 bytes, 8 are needed");
  expect_internal_error([] { ENC::get_machine_info(false); },
                        "No machine-unique information: the common library gave 0 bytes, 8 are needed");
}

TEST_F(KeyServicesTest, RandomKeysDiffer) {
  std::string a = take_hex(ENC::get_random_key(false, 32));
  std::string b = take_hex(ENC::get_random_key(false, 32));
  EXPECT_NE(a, b);
  // get_key without base material also returns a fresh random key; this one is wiped with
  // OPENSSL_cleanse and freed with delete[] directly.
  uint8_t* from_get_key = ENC::get_key(true, nullptr, nullptr, 0);
  EXPECT_NE(a, to_hex(from_get_key, 32));
  OPENSSL_cleanse(from_get_key, 32);
  delete[] from_get_key;
}

// Type 0 and the unknown type 7 leave the key as is. Type 1 reverses each 16-byte half, type 2 all
// 32 bytes, and type 3 swaps the halves of a 24-byte key. Type 4 swaps the byte pairs named in the
// setting, separated by ';', with hex accepted.
TEST_F(KeyServicesTest, Transforms) {
  struct CASE {
    uint8_t type;
    uint32_t size;
    const char* setting;
    const char* expected;  // key bytes after, or the error
    bool fails;
  };
  // Keys are 00 01 02 ... of the given size.
  const CASE cases[] = {
      {0, 32, "", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", false},
      {1, 16, "", "0f0e0d0c0b0a09080706050403020100", false},
      {1, 32, "", "0f0e0d0c0b0a090807060504030201001f1e1d1c1b1a19181716151413121110", false},
      {1, 24, "", "key_size == 16 || key_size == 32", true},
      {2, 32, "", "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100", false},
      {2, 16, "", "key_size == 32", true},
      {3, 24, "", "0c0d0e0f1011121314151617000102030405060708090a0b", false},
      {4, 16, "", "000102030405060708090a0b0c0d0e0f", false},
      {4, 16, "0,15; 1,14", "0f0e02030405060708090a0b0c0d0100", false},
      {4, 16, "0x0,0x1", "010002030405060708090a0b0c0d0e0f", false},
      {4, 16, "0,1,2", "pattern.size() == 2", true},
      {4, 16, "16,1", "pattern[0] < key_size", true},
      {7, 16, "", "000102030405060708090a0b0c0d0e0f", false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " size " << c.size << " '" << c.setting << "'");
    // Type 4 reads its swap pattern from this setting, which is set anew for each case; the other
    // cases leave it empty.
    cfg_set_value(ZAV_COMMON_INI_STRING_2_KEY, c.setting);
    std::vector<uint8_t> key(c.size);
    for (uint32_t i = 0; i < c.size; ++i) key[i] = static_cast<uint8_t>(i);
    // swizzled starts true, so the check below proves that a successful call clears it.
    bool swizzled = true;
    std::string error = error_text([&] { ENC::swizzle_key(key.data(), c.size, c.type, swizzled); });
    if (c.fails) {
      EXPECT_EQ(c.expected, error);
    } else {
      EXPECT_EQ("<no error>", error);
      EXPECT_EQ(c.expected, to_hex(key.data(), key.size()));
      EXPECT_FALSE(swizzled);
    }
  }
  // A bad second pair stops after the first was applied.
  cfg_set_value(ZAV_COMMON_INI_STRING_2_KEY, "0,31;1,40");
  std::vector<uint8_t> key(32, 0);
  key[0] = 0xAA;
  bool swizzled = true;
  expect_internal_error([&] { ENC::swizzle_key(key.data(), 32, 4, swizzled); }, "pattern[1] < key_size");
  EXPECT_EQ(0, key[0]);
  EXPECT_EQ(0xAA, key[31]);
}
}  // namespace
