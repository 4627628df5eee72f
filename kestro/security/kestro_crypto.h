// The one place the security code reaches OpenSSL: HMAC-SHA256, PBKDF2,
// random bytes, AES (ECB and CTR), EC keys and ECDSA through EVP. Internal
// to the library.
#pragma once
#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestro_crypto {

// HMAC-SHA256 of `data` under `key` into `out` (room for 32 bytes); returns
// the digest length, 0 on failure.
size_t hmac_sha256(const uint8_t* key, size_t key_size, const uint8_t* data, size_t size, uint8_t* out);

// HMAC-SHA256 of many messages under one key: the context is keyed once and
// only re-initialised per message, so a digest costs no look-up, allocation
// or key set-up of ours.
class HMAC_SHA256_CONTEXT {
 public:
  HMAC_SHA256_CONTEXT();
  ~HMAC_SHA256_CONTEXT();
  HMAC_SHA256_CONTEXT(const HMAC_SHA256_CONTEXT&) = delete;
  HMAC_SHA256_CONTEXT& operator=(const HMAC_SHA256_CONTEXT&) = delete;

  // The key of the digests that follow; false when OpenSSL refuses it.
  bool set_key(const uint8_t* key, size_t key_size);
  // The 32-byte HMAC of `data` under the key set last into `out`; false
  // without a key or on failure.
  bool digest(const uint8_t* data, size_t size, uint8_t* out);

 private:
  EVP_MAC_CTX* m_ctx;
  bool m_keyed = false;
};

// PBKDF2-HMAC-SHA256 of `out_size` bytes; returns the OpenSSL status (1 on
// success).
int pbkdf2_sha256(const char* password, size_t password_size, const uint8_t* salt, size_t salt_size,
                  uint32_t iterations, uint8_t* out, size_t out_size);

// Cryptographically strong random bytes; false on failure.
bool random_bytes(uint8_t* out, size_t size);

// A new[] buffer of key material, owned until take(): at scope exit it is
// wiped and freed, through the tracker's wiping release when it was
// registered, so an error on the way leaves no key behind.
class KEY_BUFFER {
 public:
  KEY_BUFFER(uint8_t* data, uint32_t size, bool tracked) : m_data(data), m_size(size), m_tracked(tracked) {}
  ~KEY_BUFFER();
  KEY_BUFFER(const KEY_BUFFER&) = delete;
  KEY_BUFFER& operator=(const KEY_BUFFER&) = delete;
  uint8_t* get() const { return m_data; }
  // Hands the buffer over; the guard forgets it.
  uint8_t* take();

 private:
  uint8_t* m_data;
  uint32_t m_size;
  bool m_tracked;
};

// True for the AES key sizes 128, 192 and 256 bits.
bool is_aes_key_bits(uint32_t key_bits);

enum class AES_KIND { ECB_ENCRYPT, ECB_DECRYPT, CTR };

// One AES key schedule with its running state, padding off. A CTR context
// counts big-endian from the counter block given to set_counter; the count
// carries on across process calls until the key or the counter is set again.
class AES_CONTEXT {
 public:
  AES_CONTEXT();
  ~AES_CONTEXT();
  AES_CONTEXT(const AES_CONTEXT&) = delete;
  AES_CONTEXT& operator=(const AES_CONTEXT&) = delete;

  // A new key of key_bits / 8 bytes; false when OpenSSL refuses it.
  bool set_key(AES_KIND kind, const uint8_t* key, uint32_t key_bits);
  // The 16-byte initial counter block of a CTR context.
  bool set_counter(const uint8_t* counter);
  // A new key of the kind and size set last, and for a CTR context its
  // counter block, in one step: the rolling form of set_key + set_counter.
  bool rekey(const uint8_t* key, const uint8_t* counter);
  // `size` bytes, a multiple of 16, from `in` to `out` (they may be the same).
  bool process(const uint8_t* in, uint8_t* out, size_t size);

 private:
  EVP_CIPHER_CTX* m_ctx;
  const EVP_CIPHER* m_cipher = nullptr;
  bool m_encrypt = true;
};

// ---------------------------------------------------------------------------
// EC keys and ECDSA through EVP (kestro_crypto_ec.cpp). Keys are EVP_PKEY
// handles that the caller frees with free_key.

void free_key(EVP_PKEY* key);
// An independent copy (public point, and private scalar when present); null
// on failure.
EVP_PKEY* duplicate_key(const EVP_PKEY* key);
// OpenSSL's short name of a NID ("UNDEF" for 0).
std::string nid_short_name(int nid);
// The NID of an EC or SM2 key's named curve; 0 for any other key.
int ec_key_nid(const EVP_PKEY* key);
// A public key on curve `nid` from X||Y, `size` bytes each, big-endian; null
// when OpenSSL refuses the point or the key fails its public-key check.
EVP_PKEY* ec_public_key_from_xy(int nid, const uint8_t* xy, uint32_t size);

// TOO_LONG: the number has more bytes than the field; NOT_WRITTEN: it fits,
// but fewer bytes than its own length were written.
enum class EC_XY_STATUS { OK, UNREADABLE, X_TOO_LONG, Y_TOO_LONG, X_NOT_WRITTEN, Y_NOT_WRITTEN };
// The public point: X then Y, each big-endian right-aligned in `size` bytes
// of `xy` (leading zero bytes kept).
EC_XY_STATUS ec_public_xy(const EVP_PKEY* key, uint8_t* xy, uint32_t size);
// A big-endian number as OpenSSL's upper-case hexadecimal text without
// leading zeros; empty on failure.
std::string big_number_hex(const uint8_t* bytes, uint32_t size);

// An EC or SM2 key from PEM text (bytes through a memory BIO); null when the
// text holds none. The private-key form hands `pass_phrase` (may be null) to
// OpenSSL through a callback that never prompts: an encrypted key without a
// pass phrase is not read.
EVP_PKEY* read_pem_public_key(const uint8_t* text, size_t size);
EVP_PKEY* read_pem_private_key(const uint8_t* text, size_t size, const char* pass_phrase);

enum class ECDSA_SIGN_STATUS {
  OK,
  NO_SIGNATURE,
  SELF_CHECK_FAILED,
  R_TOO_LONG,
  S_TOO_LONG,
  R_NOT_WRITTEN,
  S_NOT_WRITTEN
};
// Signs a digest the caller computed, checks the signature at once with the
// same key, and writes R then S, each big-endian right-aligned in `size`
// bytes of `rs`.
ECDSA_SIGN_STATUS ecdsa_sign(EVP_PKEY* key, const uint8_t* digest, size_t digest_size, uint8_t* rs, uint32_t size);
// True when R||S (`size` bytes each, big-endian) is a valid signature of the
// digest under `key`.
bool ecdsa_verify(EVP_PKEY* key, const uint8_t* digest, size_t digest_size, const uint8_t* rs, uint32_t size);

}  // namespace kestro_crypto
