// Only the OpenSSL 3 interface: no call that a later release drops.
#ifndef OPENSSL_API_COMPAT
#define OPENSSL_API_COMPAT 30000
#endif
#ifndef OPENSSL_NO_DEPRECATED
#define OPENSSL_NO_DEPRECATED
#endif

#include "kestro_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "kestro_common.h"
#include "kestro_owned.h"

namespace kestro_crypto {
namespace {

// Deleters that let std::unique_ptr release fetched OpenSSL algorithm objects with their own free
// functions.
struct MAC_FREE {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct CIPHER_FREE {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};

// Every AES variant the library uses: key size and the algorithm names of
// its ECB and CTR forms.
struct AES_PARAMS {
  // Key size in bits; any size outside this table is refused by set_key and is_aes_key_bits.
  uint32_t key_bits;
  const char* ecb_name;
  const char* ctr_name;
};
constexpr AES_PARAMS AES_TABLE[] = {
    {128, "AES-128-ECB", "AES-128-CTR"},
    {192, "AES-192-ECB", "AES-192-CTR"},
    {256, "AES-256-ECB", "AES-256-CTR"},
};
constexpr size_t AES_COUNT = sizeof(AES_TABLE) / sizeof(AES_TABLE[0]);
constexpr size_t AES_BLOCK = 16;

// Ciphers fetched once: an implicit fetch on every key change costs more
// than the key schedule itself.
const EVP_CIPHER* aes_cipher(uint32_t key_bits, bool ctr) {
  // Built on the first call as a function-local static, which C++ initialises once even across
  // threads; the ciphers are freed at program exit. A failed fetch leaves a null entry, and that
  // key size then looks unsupported.
  struct FETCHED {
    std::unique_ptr<EVP_CIPHER, CIPHER_FREE> ecb[AES_COUNT];
    std::unique_ptr<EVP_CIPHER, CIPHER_FREE> ctr[AES_COUNT];
    FETCHED() {
      for (size_t i = 0; i < AES_COUNT; ++i) {
        ecb[i].reset(EVP_CIPHER_fetch(nullptr, AES_TABLE[i].ecb_name, nullptr));
        ctr[i].reset(EVP_CIPHER_fetch(nullptr, AES_TABLE[i].ctr_name, nullptr));
      }
    }
  };
  static const FETCHED fetched;
  for (size_t i = 0; i < AES_COUNT; ++i) {
    // For example, 192 matches entry 1 and yields its CTR or ECB cipher; 64 matches nothing and
    // falls through to the null return.
    if (AES_TABLE[i].key_bits == key_bits) return ctr ? fetched.ctr[i].get() : fetched.ecb[i].get();
  }
  return nullptr;
}

const EVP_MAC* hmac() {
  // Fetched once, like the ciphers; null when no provider offers HMAC, and every
  // HMAC_SHA256_CONTEXT then stays without a context.
  static const std::unique_ptr<EVP_MAC, MAC_FREE> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  return mac.get();
}

}  // namespace

size_t hmac_sha256(const uint8_t* key, size_t key_size, const uint8_t* data, size_t size, uint8_t* out) {
  HMAC_SHA256_CONTEXT mac;
  // Uses a fresh context per call; 32 is the SHA-256 output size that digest checks for, and any
  // failed step yields 0.
  return mac.set_key(key, key_size) && mac.digest(data, size, out) ? 32 : 0;
}

HMAC_SHA256_CONTEXT::HMAC_SHA256_CONTEXT()
    : m_ctx(hmac() != nullptr ? EVP_MAC_CTX_new(const_cast<EVP_MAC*>(hmac())) : nullptr) {}

HMAC_SHA256_CONTEXT::~HMAC_SHA256_CONTEXT() { EVP_MAC_CTX_free(m_ctx); }

bool HMAC_SHA256_CONTEXT::set_key(const uint8_t* key, size_t key_size) {
  // Cleared first, so a refused new key leaves digest refusing instead of running under the old
  // key.
  m_keyed = false;
  if (m_ctx == nullptr || key == nullptr || key_size == 0) return false;
  // A writable array because OSSL_PARAM_construct_utf8_string takes char*; size 0 lets OpenSSL
  // take the length from the string.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
  m_keyed = EVP_MAC_init(m_ctx, key, key_size, params) == 1;
  return m_keyed;
}

bool HMAC_SHA256_CONTEXT::digest(const uint8_t* data, size_t size, uint8_t* out) {
  // Null data is accepted only with size 0, which gives the HMAC of the empty message.
  if (!m_keyed || (data == nullptr && size > 0)) return false;
  // A null key restarts the MAC under the key it holds.
  size_t length = 0;
  if (EVP_MAC_init(m_ctx, nullptr, 0, nullptr) != 1) return false;
  if (size > 0 && EVP_MAC_update(m_ctx, data, size) != 1) return false;
  // out must hold 32 bytes; any length other than 32 counts as failure.
  return EVP_MAC_final(m_ctx, out, &length, 32) == 1 && length == 32;
}

int pbkdf2_sha256(const char* password, size_t password_size, const uint8_t* salt, size_t salt_size,
                  uint32_t iterations, uint8_t* out, size_t out_size) {
  // The OpenSSL call takes int lengths and an int count, so any value above INT_MAX returns 0, the
  // failure status, instead of being truncated.
  if (password_size > INT_MAX || salt_size > INT_MAX || iterations > INT_MAX || out_size > INT_MAX) return 0;
  return PKCS5_PBKDF2_HMAC(password, static_cast<int>(password_size), salt, static_cast<int>(salt_size),
                           static_cast<int>(iterations), EVP_sha256(), static_cast<int>(out_size), out);
}

bool random_bytes(uint8_t* out, size_t size) {
  while (size > 0) {
    // Requests at most INT_MAX bytes per call; size 0 returns true without calling RAND_bytes.
    int step = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (RAND_bytes(out, step) != 1) return false;
    out += step;
    size -= static_cast<size_t>(step);
  }
  return true;
}

KEY_BUFFER::~KEY_BUFFER() {
  if (m_data == nullptr) return;
  if (!m_tracked) {
    // An untracked buffer is wiped over its stored size before delete[], so m_size must match the
    // allocation.
    OPENSSL_cleanse(m_data, m_size);
    delete[] m_data;
    return;
  }
  // A broken tracker must not escape a destructor; the buffer is wiped and
  // freed all the same.
  kestro_release_owned_bytes(m_data, m_size, true);
}

uint8_t* KEY_BUFFER::take() {
  uint8_t* data = m_data;
  m_data = nullptr;
  return data;
}

// The ECB lookup answers for both kinds, because the table lists both forms for each size.
bool is_aes_key_bits(uint32_t key_bits) { return aes_cipher(key_bits, false) != nullptr; }

AES_CONTEXT::AES_CONTEXT() : m_ctx(EVP_CIPHER_CTX_new()) {}

AES_CONTEXT::~AES_CONTEXT() { EVP_CIPHER_CTX_free(m_ctx); }

bool AES_CONTEXT::set_key(AES_KIND kind, const uint8_t* key, uint32_t key_bits) {
  // CTR picks the CTR cipher; both ECB kinds share the ECB cipher and differ only in direction.
  const EVP_CIPHER* cipher = aes_cipher(key_bits, kind == AES_KIND::CTR);
  if (m_ctx == nullptr || cipher == nullptr || key == nullptr) return false;
  bool encrypt = kind != AES_KIND::ECB_DECRYPT;
  // The same cipher again only needs the new key schedule.
  const EVP_CIPHER* init_cipher = (cipher == m_cipher && encrypt == m_encrypt) ? nullptr : cipher;
  if (EVP_CipherInit_ex2(m_ctx, init_cipher, key, nullptr, encrypt ? 1 : 0, nullptr) != 1) {
    // A failed init leaves m_cipher null, so set_counter, rekey and process refuse until a set_key
    // succeeds.
    m_cipher = nullptr;
    return false;
  }
  m_cipher = cipher;
  m_encrypt = encrypt;
  // With padding off, each process call writes exactly as many bytes as it reads.
  return EVP_CIPHER_CTX_set_padding(m_ctx, 0) == 1;
}

bool AES_CONTEXT::set_counter(const uint8_t* counter) {
  if (m_cipher == nullptr || counter == nullptr) return false;
  // Null cipher and null key keep the key schedule; only the counter block changes.
  return EVP_CipherInit_ex2(m_ctx, nullptr, nullptr, counter, m_encrypt ? 1 : 0, nullptr) == 1;
}

bool AES_CONTEXT::rekey(const uint8_t* key, const uint8_t* counter) {
  if (m_cipher == nullptr || key == nullptr) return false;
  // Uses the cipher and direction of the last set_key; on failure the context is marked unkeyed,
  // as in set_key.
  if (EVP_CipherInit_ex2(m_ctx, nullptr, key, counter, m_encrypt ? 1 : 0, nullptr) == 1) return true;
  m_cipher = nullptr;
  return false;
}

bool AES_CONTEXT::process(const uint8_t* in, uint8_t* out, size_t size) {
  if (m_cipher == nullptr || size % AES_BLOCK != 0) return false;
  // EVP takes int lengths: whole steps of 1 GiB.
  constexpr size_t STEP = size_t{1} << 30;
  while (size > 0) {
    int step = static_cast<int>(size > STEP ? STEP : size);
    int written = 0;
    // With padding off, a step's output must equal its input, so any other count is a failure.
    if (EVP_CipherUpdate(m_ctx, out, &written, in, step) != 1 || written != step) return false;
    in += step;
    out += step;
    size -= static_cast<size_t>(step);
  }
  return true;
}

}  // namespace kestro_crypto
