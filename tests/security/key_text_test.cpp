// Keys named by key specifications: key files, literal keys, decryption keys,
// and the key record's own checks.
#include <cstring>

#include "security_test_util.h"

namespace {
using ENC = KESTRO_COMMON_ENCRYPTION;

const char* KEY_A = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char* KEY_B = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";

class KeySpecTest : public SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    key_file = folder + "/keys.key";
    write_file(key_file, std::string("name\t") + KEY_A + "\r\nname#3\t" + KEY_B + "\n\nshort\t0011\n");
  }
  // The key of a key specification, or the error text.
  std::string key_of(const std::string& spec, const std::string& extra = "caller", uint32_t index = 0) {
    std::string key;
    std::string error = error_text([&] {
      KESTRO_KEY* record = ENC::get_kestro_key(spec, extra, index);
      key = to_hex(record->key, 32);
      KESTRO_RELEASE_OBJECT(record);
    });
    return error == "<no error>" ? key : error;
  }
  std::string key_file;
};

TEST_F(KeySpecTest, KeyFileEntriesAndLiteralKeys) {
  EXPECT_EQ(KEY_A, key_of(key_file + ":name"));
  // "auto" appends "#" and the index; names compare without letter case.
  EXPECT_EQ(KEY_B, key_of(key_file + ":NAME:auto", "caller", 3));
  // A third part other than "auto" makes the whole text a key.
  std::string parts;
  for (int i = 0; i < 32; ++i) parts += (i ? ":" : "") + to_hex(reinterpret_cast<uint8_t*>(&i), 1);
  EXPECT_EQ(KEY_A, key_of(parts));
  EXPECT_EQ(KEY_A, key_of(std::string("0x") + KEY_A));
  EXPECT_EQ("k != NULL && size > 0", key_of(key_file + ":name:other"));
  EXPECT_EQ("k != NULL && size > 0", key_of("not a key"));
  EXPECT_EQ("extra_info.size()", key_of(key_file + ":name", ""));
}

TEST_F(KeySpecTest, DerivationDataHoldsExtraInformationAndKey) {
  KESTRO_KEY* record = ENC::get_kestro_key(key_file + ":name", "caller", 0);
  const char* extra = "caller: Key is retrieved from key file";
  EXPECT_EQ(0, std::memcmp(record->kdf + 32, extra, std::strlen(extra)));
  EXPECT_EQ(0, record->kdf[32 + std::strlen(extra)]);
  EXPECT_EQ(KEY_A, to_hex(record->kdf + 84, 32));
  EXPECT_EQ(std::string(64, '0'), to_hex(record->kdf, 32));
  KESTRO_RELEASE_OBJECT(record);

  record = ENC::get_kestro_key(KEY_B, "dec", 7);
  extra = "dec #7: Key is directly from input string";
  EXPECT_EQ(0, std::memcmp(record->kdf + 32, extra, std::strlen(extra)));
  KESTRO_RELEASE_OBJECT(record);

  // 52 characters of extra information fit, 53 do not.
  EXPECT_EQ(KEY_A, key_of(key_file + ":name", std::string(20, 'c')));
  EXPECT_EQ("extra_info.size() <= 52", key_of(key_file + ":name", std::string(21, 'c')));
}

TEST_F(KeySpecTest, KeyFileRefusalsKeepKeyTextOut) {
  const std::string mask = "<key text withheld>";
  // The second part of a two-part text may be a key: it stays out.
  std::string secret = "00112233445566778899aabbccddeeff";
  std::string error = key_of("keys.txt:" + secret);
  EXPECT_EQ("In key string, first info must be file with \".key\" extension and second info is key name - " + mask,
            error);

  // A bad first line stops the search, even though a later line matches;
  // its key field is not in the text.
  std::string bad_file = folder + "/bad.key";
  write_file(bad_file, std::string("first\t") + KEY_B + "\textra\nname\t" + KEY_A + "\n");
  error = key_of(bad_file + ":name");
  EXPECT_EQ("Invalid key format (\"key name<tab>key string\" in key file (" + bad_file + ") - first", error);
  EXPECT_EQ(std::string::npos, error.find("a0a1"));
  // A line without a tab may be a key itself.
  write_file(bad_file, std::string(KEY_B) + "\n");
  EXPECT_EQ("Invalid key format (\"key name<tab>key string\" in key file (" + bad_file + ") - " + mask,
            key_of(bad_file + ":name"));

  // A key that is not 32 bytes of hex ends the search.
  write_file(bad_file, std::string("name\t0011\nname\t") + KEY_A + "\n");
  EXPECT_EQ("Could not locate key name name in key file " + bad_file, key_of(bad_file + ":name"));
  EXPECT_EQ("Could not locate key name other in key file " + key_file, key_of(key_file + ":other:auto", "c", 2));
  EXPECT_EQ("Failed to parse key file " + folder + "/none.key", key_of(folder + "/none.key:name"));
}

TEST_F(KeySpecTest, KeysForDecryption) {
  uint8_t* key = ENC::get_key_for_decryption(KEY_A, "", 0);
  EXPECT_EQ(KEY_A, to_hex(key, 32));
  KESTRO_RELEASE_SECRET_ARRAY(key, 32);
  key = ENC::get_key_for_decryption(key_file + ":name:auto", "", 3);
  EXPECT_EQ(KEY_B, to_hex(key, 32));
  KESTRO_RELEASE_SECRET_ARRAY(key, 32);
  uint8_t* random1 = ENC::get_key_for_decryption("RANDOM", "", 0);
  uint8_t* random2 = ENC::get_key_for_decryption("random", "", 0);
  EXPECT_NE(to_hex(random1, 32), to_hex(random2, 32));
  KESTRO_RELEASE_SECRET_ARRAY(random1, 32);
  KESTRO_RELEASE_SECRET_ARRAY(random2, 32);
}

TEST_F(KeySpecTest, KeyRecordChecks) {
  struct CASE {
    uint32_t key, iv, kdf;
    const char* error;
  };
  const CASE cases[] = {
      {20, 16, 116, "key_size == 16 || key_size == 24 || key_size == 32"},
      {16, 12, 116, "iv_size == 16"},
      {16, 16, 100, "kdf_size == 116"},
  };
  for (const CASE& c : cases) {
    EXPECT_EQ(c.error, error_text([&] { KESTRO_KEY record(c.key, c.iv, c.kdf); }));
    // The adopting form frees what it was given when it refuses.
    EXPECT_EQ(c.error, error_text([&] {
                KESTRO_KEY record(new uint8_t[c.key](), c.key, new uint8_t[c.iv](), c.iv, new uint8_t[c.kdf](), c.kdf);
              }));
  }
  EXPECT_EQ("iv != NULL",
            error_text([&] { KESTRO_KEY record(new uint8_t[24](), 24, nullptr, 16, new uint8_t[116](), 116); }));

  KESTRO_KEY record(32, 16, 116);
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  record.set_key(bytes, 8, 24);
  EXPECT_EQ(8, record.key[31]);
  expect_internal_error([&] { record.set_key(bytes, 8, 25); }, "(offset + src_size) <= dest_size");
  expect_internal_error([&] { record.set_iv(bytes, 1, 16); }, "offset < dest_size");
  expect_internal_error([&] { record.set_iv(nullptr, 1, 0); }, "i != NULL && size > 0");
  expect_internal_error([&] { record.set_kdf(bytes, 0, 0); }, "k != NULL && size > 0");
}
}  // namespace
