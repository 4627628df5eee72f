// Key-rolling AES: data blocks in groups of `update_ratio`, each group but
// the last followed by the next key, encrypted under the current one.
#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "kestro_common.h"
#include "kestro_common_encryption.h"
#include "kestro_crypto.h"
#include "kestro_owned.h"

namespace {
constexpr uint32_t AES_BLOCK_SIZE = 16;
// Bytes of the derivation counter that rolls the keys.
constexpr uint32_t KDF_COUNTER_SIZE = 32;
// Counter blocks encrypted per ECB call when the counter is not a plain
// big-endian count.
constexpr size_t KEYSTREAM_BLOCKS = 1024;

// Adds n to the 128-bit little-endian counter.
void add_to_counter(uint8_t* counter, uint64_t n) {
  uint64_t low = get_qword(counter);
  uint64_t sum = low + n;
  put_qword(counter, sum);
  if (sum < low) put_qword(counter + 8, get_qword(counter + 8) + 1);
}

// The stream under the current key schedule. ECB works block by block;
// CTR with the reverse flag is one EVP CTR pass (the counter block is the
// working counter end for end, an ordinary big-endian count); CTR without it
// encrypts the run's counter blocks in ECB calls and XORs them in.
class AES_STREAM {
 public:
  AES_STREAM(KESTRO_COMMON_AES_MODE mode, bool reverse, kestro_crypto::AES_CONTEXT& aes)
      : m_mode(mode), m_reverse(reverse), m_aes(aes) {}
  ~AES_STREAM() {
    if (!m_keystream.empty()) OPENSSL_cleanse(m_keystream.data(), m_keystream.size());
  }
  // The working counter of a CTR run (16 bytes, little-endian).
  void set_counter(uint8_t* counter) { m_counter = counter; }

  void run(const uint8_t* in, uint8_t* out, size_t size) {
    if (m_mode == KESTRO_COMMON_AES_CTR_MODE && !m_reverse) {
      run_counter_blocks(in, out, size);
      return;
    }
    process(in, out, size);
    if (m_mode == KESTRO_COMMON_AES_CTR_MODE) add_to_counter(m_counter, size / AES_BLOCK_SIZE);
  }

 private:
  void process(const uint8_t* in, uint8_t* out, size_t size) {
    KESTRO_CHECK_MSG(m_aes.process(in, out, size), "%s", "AES operation of OpenSSL failed");
  }

  void run_counter_blocks(const uint8_t* in, uint8_t* out, size_t size) {
    if (m_keystream.empty()) m_keystream.resize(KEYSTREAM_BLOCKS * AES_BLOCK_SIZE);
    while (size > 0) {
      size_t bytes = std::min(size, m_keystream.size());
      for (size_t at = 0; at < bytes; at += AES_BLOCK_SIZE) {
        std::memcpy(&m_keystream[at], m_counter, AES_BLOCK_SIZE);
        add_to_counter(m_counter, 1);
      }
      process(m_keystream.data(), m_keystream.data(), bytes);
      for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(in[i] ^ m_keystream[i]);
      in += bytes;
      out += bytes;
      size -= bytes;
    }
  }

  KESTRO_COMMON_AES_MODE m_mode;
  bool m_reverse;
  kestro_crypto::AES_CONTEXT& m_aes;
  uint8_t* m_counter = nullptr;
  std::vector<uint8_t> m_keystream;
};

// Transform rules of both directions: type 2 needs a 32-byte key, type 1
// refuses a 24-byte one.
void check_transform(uint8_t transform, uint32_t key_bits, const char* needs_256, const char* refuses_192) {
  if (transform == 2) KESTRO_CHECK_MSG(key_bits == 256, "%s", needs_256);
  if (transform == 1) KESTRO_CHECK_MSG(key_bits != 192, "%s", refuses_192);
}

// A registered output buffer, released if the call fails on the way; a
// secret one is wiped first.
KESTRO_OWNED_BUFFER new_output_buffer(unsigned long size, bool secret) {
  if (!secret) return kestro_new_owned_bytes(size, false);
  KESTRO_CHECK_MSG(size <= UINT_MAX, "%s", "outdata_size <= 0xFFFFFFFF");
  uint8_t* data = new uint8_t[size];
  KESTRO_TRACK_SECRET_ARRAY(data, static_cast<uint32_t>(size));
  return KESTRO_OWNED_BUFFER(data, size, true);
}

// The keys of one rolling call, made in place: the MAC keyed once with the
// base key (or, without one, with a fresh random key for every roll as a
// one-off HMAC would), the AES context re-keyed, never re-created. Every
// rolled key and swizzled copy lives in these buffers and is wiped as it is
// replaced and when the roller goes.
class KEY_ROLLER {
 public:
  KEY_ROLLER(kestro_crypto::AES_CONTEXT& aes, uint32_t key_bits, uint8_t transform, const uint8_t* base_key,
             uint32_t base_key_size)
      : m_aes(aes), m_key_bytes(key_bits / 8), m_transform(transform), m_throwaway(base_key == nullptr) {
    if (m_throwaway) {
      KESTRO_CHECK(base_key_size == 0);
    } else {
      KESTRO_CHECK(base_key_size > 0);
      KESTRO_CHECK_MSG(m_mac.set_key(base_key, base_key_size), "%s", "hmac_key_size == 32");
    }
  }
  ~KEY_ROLLER() {
    OPENSSL_cleanse(m_next, sizeof(m_next));
    OPENSSL_cleanse(m_schedule, sizeof(m_schedule));
    OPENSSL_cleanse(m_throwaway_base, sizeof(m_throwaway_base));
  }
  KEY_ROLLER(const KEY_ROLLER&) = delete;
  KEY_ROLLER& operator=(const KEY_ROLLER&) = delete;

  // The next key (32 bytes): the HMAC of the derivation data after its
  // counter moved on.
  const uint8_t* next_key(uint8_t* kdf, uint32_t kdf_size, uint32_t counter_size) {
    unsigned char* counter = kdf;
    KESTRO_COMMON_ENCRYPTION::update_iv(counter, counter_size);
    if (m_throwaway) {
      KESTRO_CHECK_MSG(kestro_crypto::random_bytes(m_throwaway_base, sizeof(m_throwaway_base)), "%s",
                       "Fail to call openssl RAND_bytes() to get cryptographically strong random data");
      KESTRO_CHECK_MSG(m_mac.set_key(m_throwaway_base, sizeof(m_throwaway_base)), "%s", "hmac_key_size == 32");
    }
    KESTRO_CHECK_MSG(m_mac.digest(kdf, kdf_size, m_next), "%s", "hmac_key_size == 32");
    return m_next;
  }

  // Schedules `key` (the size of the run's keys), swizzled by the rolling
  // transform, with the CTR counter block `counter` (null for ECB).
  void schedule(const uint8_t* key, const uint8_t* counter) {
    std::memcpy(m_schedule, key, m_key_bytes);
    bool swizzled = false;
    KESTRO_COMMON_ENCRYPTION::swizzle_key(m_schedule, m_key_bytes, m_transform, swizzled);
    bool ok = m_aes.rekey(m_schedule, counter);
    OPENSSL_cleanse(m_schedule, sizeof(m_schedule));
    KESTRO_CHECK_MSG(ok, "%s", "AES key schedule refused by OpenSSL");
  }

  uint8_t* next_buffer() { return m_next; }

 private:
  kestro_crypto::AES_CONTEXT& m_aes;
  kestro_crypto::HMAC_SHA256_CONTEXT m_mac;
  uint32_t m_key_bytes;
  uint8_t m_transform;
  bool m_throwaway;
  uint8_t m_next[32] = {};
  uint8_t m_schedule[32] = {};
  uint8_t m_throwaway_base[64] = {};
};

// The counter block of a CTR context from the working counter (null
// without a counter).
struct COUNTER_BLOCK {
  COUNTER_BLOCK(const uint8_t* counter, bool reverse) : set(counter != nullptr) {
    for (uint32_t i = 0; set && i < AES_BLOCK_SIZE; ++i)
      block[i] = reverse ? counter[AES_BLOCK_SIZE - 1 - i] : counter[i];
  }
  ~COUNTER_BLOCK() { OPENSSL_cleanse(block, sizeof(block)); }
  const uint8_t* get() const { return set ? block : nullptr; }
  uint8_t block[AES_BLOCK_SIZE] = {};
  bool set;
};

// The registered working copy of the IV that one CTR call counts with.
uint8_t* new_working_counter(const uint8_t* iv) {
  uint8_t* current_iv = new uint8_t[AES_BLOCK_SIZE]();
  KESTRO_TRACK_SECRET_ARRAY(current_iv, AES_BLOCK_SIZE);
  std::memcpy(current_iv, iv, AES_BLOCK_SIZE);
  return current_iv;
}
}  // namespace

void KESTRO_COMMON_ENCRYPTION::update_iv(unsigned char*& iv, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    if (iv[i] != 0xFF) {
      ++iv[i];
      return;
    }
    iv[i] = 0;
  }
}

void KESTRO_COMMON_ENCRYPTION::copy_iv(uint8_t* dest, const uint8_t* src, bool reverse) {
  for (uint32_t i = 0; i < AES_BLOCK_SIZE; ++i) dest[i] = reverse ? src[AES_BLOCK_SIZE - 1 - i] : src[i];
}

void KESTRO_COMMON_ENCRYPTION::set_ctr_counter(kestro_crypto::AES_CONTEXT* aes_key, const uint8_t* counter,
                                               bool reverse) {
  uint8_t block[AES_BLOCK_SIZE];
  copy_iv(block, counter, reverse);
  bool ok = aes_key->set_counter(block);
  OPENSSL_cleanse(block, sizeof(block));
  KESTRO_CHECK_MSG(ok, "%s", "AES counter block refused by OpenSSL");
}

void KESTRO_COMMON_ENCRYPTION::KESTRO_AES_set_encrypt_key(const uint8_t* key, uint32_t size,
                                                          kestro_crypto::AES_CONTEXT* aes_key, bool decrypt, bool ctr,
                                                          uint8_t transform, bool& swizzled) {
  KESTRO_CHECK(size == 128 || size == 192 || size == 256);
  KESTRO_CHECK(aes_key != NULL);
  kestro_crypto::KEY_BUFFER copy(new uint8_t[size / 8](), size / 8, false);
  std::memcpy(copy.get(), key, size / 8);
  swizzle_key(copy.get(), size / 8, transform, swizzled);
  kestro_crypto::AES_KIND kind = decrypt ? kestro_crypto::AES_KIND::ECB_DECRYPT
                                 : ctr   ? kestro_crypto::AES_KIND::CTR
                                         : kestro_crypto::AES_KIND::ECB_ENCRYPT;
  KESTRO_CHECK_MSG(aes_key->set_key(kind, copy.get(), size), "%s", "AES key schedule refused by OpenSSL");
}

uint8_t* KESTRO_COMMON_ENCRYPTION::encrypt(KESTRO_COMMON_AES_MODE mode, const uint8_t* indata,
                                           unsigned long indata_size, const KESTRO_KEY* key,
                                           unsigned long& outdata_size, uint32_t update_ratio, bool reverse,
                                           uint8_t first_transform, uint8_t second_transform, const uint8_t* base_key,
                                           uint32_t base_key_size) {
  KESTRO_CHECK(indata != NULL && indata_size > 0 && (indata_size % AES_BLOCK_SIZE) == 0);
  KESTRO_CHECK(key != NULL);
  KESTRO_CHECK(key->key_size == 16 || key->key_size == 24 || key->key_size == 32);
  const uint32_t key_bits = key->key_size * 8;
  check_transform(first_transform, key_bits, "key->key_size == 32", "key->key_size != 24");
  check_transform(second_transform, key_bits, "key->key_size == 32", "key->key_size != 24");

  // With the reverse flag the EVP CTR form counts exactly as the stream does.
  const bool evp_ctr = mode == KESTRO_COMMON_AES_CTR_MODE && reverse;
  kestro_crypto::AES_CONTEXT aes;
  bool swizzled = false;
  KESTRO_AES_set_encrypt_key(key->key, key_bits, &aes, false, evp_ctr, first_transform, swizzled);

  unsigned long extra_key = 0;
  outdata_size = get_update_mode_encryption_size(indata_size, update_ratio, key_bits, extra_key);
  KESTRO_OWNED_BUFFER outdata = new_output_buffer(outdata_size, false);

  if (mode == KESTRO_COMMON_AES_CBC_MODE) KESTRO_ERROR("%s", "CBC encryption is not ready yet!!!");
  if (mode != KESTRO_COMMON_AES_ECB_MODE) KESTRO_CHECK(mode == KESTRO_COMMON_AES_CTR_MODE);
  AES_STREAM stream(mode, reverse, aes);
  const bool ctr = mode == KESTRO_COMMON_AES_CTR_MODE;
  if (ctr) KESTRO_CHECK(key->iv != NULL && key->iv_size == AES_BLOCK_SIZE);
  kestro_crypto::KEY_BUFFER current_iv(ctr ? new_working_counter(key->iv) : nullptr, AES_BLOCK_SIZE, true);
  stream.set_counter(current_iv.get());
  if (evp_ctr) set_ctr_counter(&aes, current_iv.get(), reverse);

  const uint64_t blocks = indata_size / AES_BLOCK_SIZE;
  const uint8_t* in = indata;
  uint8_t* temp = outdata.get();
  uint64_t done = 0;
  unsigned long current_extra_key = 0;
  bool must_not_be_key = false;
  std::unique_ptr<KEY_ROLLER> roller;
  while (done < blocks) {
    uint64_t group = update_ratio == 0 ? blocks - done : std::min<uint64_t>(update_ratio, blocks - done);
    stream.run(in, temp, group * AES_BLOCK_SIZE);
    in += group * AES_BLOCK_SIZE;
    temp += group * AES_BLOCK_SIZE;
    done += group;
    must_not_be_key = false;
    if (update_ratio == 0 || done % update_ratio != 0 || done >= blocks) continue;
    // The next key: HMAC of the derivation data after its counter moved on,
    // written under the current key and then used for what follows.
    if (!roller) roller.reset(new KEY_ROLLER(aes, key_bits, second_transform, base_key, base_key_size));
    const uint8_t* next = roller->next_key(key->kdf, key->kdf_size, KDF_COUNTER_SIZE);
    stream.run(next, temp, key->key_size);
    temp += key->key_size;
    roller->schedule(next, COUNTER_BLOCK(evp_ctr ? current_iv.get() : nullptr, reverse).get());
    ++current_extra_key;
    must_not_be_key = true;
  }
  KESTRO_CHECK_MSG(outdata.get() + outdata_size == temp, "%s", "(outdata + outdata_size) == temp");
  KESTRO_CHECK(extra_key == current_extra_key);
  KESTRO_CHECK_MSG(!must_not_be_key, "%s", "must_not_be_key");
  return outdata.take();
}

uint8_t* KESTRO_COMMON_ENCRYPTION::decrypt(KESTRO_COMMON_AES_MODE mode, const uint8_t* indata,
                                           unsigned long indata_size, const uint8_t* key, uint32_t key_size,
                                           const uint8_t* iv, uint32_t iv_size, unsigned long& outdata_size,
                                           uint32_t update_ratio, bool reverse, uint8_t first_transform,
                                           uint8_t second_transform) {
  KESTRO_CHECK(indata != NULL && indata_size > 0 && (indata_size % AES_BLOCK_SIZE) == 0);
  KESTRO_CHECK(key_size == 128 || key_size == 192 || key_size == 256);
  KESTRO_CHECK(key != NULL);
  check_transform(first_transform, key_size, "key_size == 256", "key_size != 192");
  check_transform(second_transform, key_size, "key_size == 256", "key_size != 192");

  const bool ecb = mode == KESTRO_COMMON_AES_ECB_MODE;
  const bool evp_ctr = mode == KESTRO_COMMON_AES_CTR_MODE && reverse;
  kestro_crypto::AES_CONTEXT aes;
  bool swizzled = false;
  KESTRO_AES_set_encrypt_key(key, key_size, &aes, ecb, evp_ctr, first_transform, swizzled);

  unsigned long extra_key = 0;
  outdata_size = get_update_mode_decryption_size(indata_size, update_ratio, key_size, extra_key, false);
  // Decrypted data may be key images: registered as key material.
  KESTRO_OWNED_BUFFER outdata = new_output_buffer(outdata_size, true);

  if (mode == KESTRO_COMMON_AES_CBC_MODE) KESTRO_ERROR("%s", "CBC encryption is not ready yet!!!");
  if (!ecb) KESTRO_CHECK(mode == KESTRO_COMMON_AES_CTR_MODE);
  AES_STREAM stream(mode, reverse, aes);
  if (!ecb) KESTRO_CHECK(iv != NULL && iv_size == AES_BLOCK_SIZE);
  kestro_crypto::KEY_BUFFER current_iv(ecb ? nullptr : new_working_counter(iv), AES_BLOCK_SIZE, true);
  stream.set_counter(current_iv.get());
  if (evp_ctr) set_ctr_counter(&aes, current_iv.get(), reverse);

  const uint64_t in_blocks = indata_size / AES_BLOCK_SIZE;
  const uint32_t key_units = key_size == 256 ? 2 : 1;
  uint8_t* temp = outdata.get();
  uint64_t i = 0;
  uint64_t data_blocks = 0;
  unsigned long current_extra_key = 0;
  bool must_not_be_key = false;
  std::unique_ptr<KEY_ROLLER> roller;
  while (i < in_blocks) {
    uint64_t group = update_ratio == 0 ? in_blocks - i : std::min<uint64_t>(update_ratio, in_blocks - i);
    stream.run(indata + i * AES_BLOCK_SIZE, temp, group * AES_BLOCK_SIZE);
    temp += group * AES_BLOCK_SIZE;
    i += group;
    data_blocks += group;
    must_not_be_key = false;
    if (update_ratio == 0 || data_blocks % update_ratio != 0 || i >= in_blocks) continue;
    // The key written after the group: the schedule of what follows.
    if (!roller) roller.reset(new KEY_ROLLER(aes, key_size, second_transform, nullptr, 0));
    uint8_t* next_key = roller->next_buffer();
    for (uint32_t unit = 0; unit < key_units; ++unit) {
      KESTRO_CHECK_MSG(i < in_blocks, "%s", "i < (indata_size/AES_BLOCK_SIZE)");
      stream.run(indata + i * AES_BLOCK_SIZE, next_key + unit * AES_BLOCK_SIZE, AES_BLOCK_SIZE);
      ++i;
    }
    roller->schedule(next_key, COUNTER_BLOCK(evp_ctr ? current_iv.get() : nullptr, reverse).get());
    ++current_extra_key;
    must_not_be_key = true;
  }
  KESTRO_CHECK_MSG(outdata.get() + outdata_size == temp, "%s", "(outdata + outdata_size) == temp");
  KESTRO_CHECK(extra_key == current_extra_key);
  KESTRO_CHECK_MSG(!must_not_be_key, "%s", "must_not_be_key");
  return outdata.take();
}

unsigned long KESTRO_COMMON_ENCRYPTION::get_update_mode_encryption_size(unsigned long insize, uint32_t update_ratio,
                                                                        uint32_t key_size, unsigned long& extra_key) {
  KESTRO_CHECK(insize > 0 && (insize % AES_BLOCK_SIZE) == 0);
  extra_key = 0;
  if (update_ratio == 0) return insize;
  KESTRO_CHECK(key_size == 128 || key_size == 256);
  unsigned long block = insize / AES_BLOCK_SIZE;
  KESTRO_CHECK(block);
  unsigned long keys = block / update_ratio;
  if (keys != 0 && block % update_ratio == 0) --keys;
  const unsigned long key_bytes = key_size / 8;
  KESTRO_CHECK_MSG(keys <= (ULONG_MAX - insize) / key_bytes, "Encryption size of %lu bytes with %lu keys overflows",
                   insize, keys);
  extra_key = keys;
  return insize + keys * key_bytes;
}

unsigned long KESTRO_COMMON_ENCRYPTION::get_update_mode_decryption_size(unsigned long insize, uint32_t update_ratio,
                                                                        uint32_t key_size, unsigned long& extra_key,
                                                                        bool allow_possible_error) {
  KESTRO_CHECK(insize > 0 && (insize % AES_BLOCK_SIZE) == 0);
  extra_key = 0;
  if (update_ratio == 0) return insize;
  KESTRO_CHECK(key_size == 128 || key_size == 256);
  const unsigned long group = uint64_t{AES_BLOCK_SIZE} * update_ratio;
  const unsigned long key_bytes = key_size / 8;
  unsigned long remaining = insize;
  unsigned long result = 0;
  while (true) {
    if (remaining <= group) {
      result += remaining;
      break;
    }
    remaining -= group;
    result += group;
    if (remaining > key_bytes) {
      remaining -= key_bytes;
      ++extra_key;
      continue;
    }
    // A key with no data after it, or part of a key: not a stream encrypt
    // makes.
    KESTRO_CHECK_MSG(allow_possible_error, "%s", "insize > (key_size/8) || allow_possible_error");
    break;
  }
  return result;
}
