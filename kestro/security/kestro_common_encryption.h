// Key services and key-rolling AES: derived, specified, PBKDF2 and random
// keys, IVs, key byte-order transforms, and AES ECB/CTR with keys rolled
// into the stream. Exported.
#pragma once
#include <cstdint>
#include <string>

#include "kestro.h"
#include "kestro_encryption_key.h"

namespace kestro_crypto {
class AES_CONTEXT;
}

enum KESTRO_COMMON_AES_MODE : uint32_t {
  KESTRO_COMMON_AES_ECB_MODE = 0,
  KESTRO_COMMON_AES_CBC_MODE = 1,  // refused
  KESTRO_COMMON_AES_CTR_MODE = 2
};

// Returned byte buffers are new[] arrays the caller owns; unless their
// no-tracking flag is set they are registered with the allocation tracker
// as key material (release them with KESTRO_RELEASE_SECRET_ARRAY, which
// wipes them). Returned KESTRO_KEY records are registered objects (release
// with KESTRO_RELEASE_OBJECT; their destructor wipes them).
class KESTRO_COMMON_ENCRYPTION {
 public:
  // A record with the key HMAC-SHA256(base key, derivation input), a fresh
  // IV and the 116-byte derivation input.
  static KESTRO_KEY* get_kestro_key(const std::string& type, const std::string& section_context, uint32_t value,
                                    const std::string& type_context, const std::string& extra_context,
                                    uint32_t output_bit_size, const uint8_t* base_key, uint32_t base_key_size);
  // A record with the 32-byte key named by a key specification: "file.key:name",
  // "file.key:name:auto" (entry "name#<index>") or 32 bytes of hex text.
  static KESTRO_KEY* get_kestro_key(const std::string& key_spec, const std::string& extra_info, uint32_t index);
  // The 116-byte derivation input. The object is registered; its buffer only
  // when `tracked` is set.
  static KESTRO_BYTE* get_kd_input(const std::string& type, const std::string& section_context, uint32_t value,
                                   const std::string& type_context, const std::string& extra_context,
                                   uint32_t output_bit_size, bool tracked);
  // Adds one to the 256-bit little-endian counter at bytes 0 to 31.
  static void update_kd_input_counter(KESTRO_BYTE& kd_input);
  // 32 bytes: random without an input, else HMAC-SHA256(base key, input).
  static uint8_t* get_key(bool no_tracking, const KESTRO_BYTE* kd_input, const uint8_t* base_key,
                          uint32_t base_key_size);
  // HMAC-SHA256 of the data; a null base key (size 0) means a throw-away
  // random one.
  static uint8_t* get_hmac256_key(const uint8_t* data, uint32_t size, bool no_tracking, const uint8_t* base_key,
                                  uint32_t base_key_size);
  static uint8_t* get_pbkdf2_key(const char* password, uint32_t password_size, uint32_t iteration, const uint8_t* salt,
                                 uint32_t salt_size, bool no_tracking);
  static uint8_t* get_random_key(bool no_tracking, uint32_t size);
  // 16 bytes: 8 bytes of machine-unique information, then the unique
  // nanosecond time little-endian.
  static uint8_t* get_iv(bool no_tracking);
  // Strictly increasing within the process.
  static uint64_t get_unique_nano_time();
  static uint64_t get_machine_info(bool flag);
  // 32 bytes for decrypting a section: "RANDOM" or a key specification.
  static uint8_t* get_key_for_decryption(const std::string& key_spec, const std::string& password, uint32_t index);
  // Byte-order transform of a key in place: 0 none, 1 reverse each 16-byte
  // half, 2 reverse all 32 bytes, 3 swap the halves, 4 the byte-pair swaps of
  // string setting 2, others none. `swizzled` is always set to false.
  static void swizzle_key(uint8_t* key, uint32_t key_size, uint8_t type, bool& swizzled);

  // AES ECB or CTR; `update_ratio` data blocks per key (0: one key). Keys are
  // derived from the record's derivation data under the base key (a null
  // base key gives random keys), and the record's counter advances once per
  // inserted key.
  static uint8_t* encrypt(KESTRO_COMMON_AES_MODE mode, const uint8_t* indata, unsigned long indata_size,
                          const KESTRO_KEY* key, unsigned long& outdata_size, uint32_t update_ratio, bool reverse,
                          uint8_t first_transform, uint8_t second_transform, const uint8_t* base_key,
                          uint32_t base_key_size);
  // The inverse of encrypt; `key_size` in bits.
  static uint8_t* decrypt(KESTRO_COMMON_AES_MODE mode, const uint8_t* indata, unsigned long indata_size,
                          const uint8_t* key, uint32_t key_size, const uint8_t* iv, uint32_t iv_size,
                          unsigned long& outdata_size, uint32_t update_ratio, bool reverse, uint8_t first_transform,
                          uint8_t second_transform);
  static unsigned long get_update_mode_encryption_size(unsigned long insize, uint32_t update_ratio, uint32_t key_size,
                                                       unsigned long& extra_key);
  static unsigned long get_update_mode_decryption_size(unsigned long insize, uint32_t update_ratio, uint32_t key_size,
                                                       unsigned long& extra_key, bool allow_possible_error);
  // Adds one to the little-endian number of `size` bytes.
  static void update_iv(unsigned char*& iv, uint32_t size);

 private:
  static void swizzle_key_byte(uint8_t*& key, uint32_t a, uint32_t b);
  // 16 bytes, or with `reverse` end for end.
  static void copy_iv(uint8_t* dest, const uint8_t* src, bool reverse);
  // Starts a CTR schedule at the working counter (reversed with the flag).
  static void set_ctr_counter(kestro_crypto::AES_CONTEXT* aes_key, const uint8_t* counter, bool reverse);
  // Builds the schedule from a transformed copy of the key; the copy is
  // wiped. `ctr` asks for the CTR form of an encrypt schedule.
  static void KESTRO_AES_set_encrypt_key(const uint8_t* key, uint32_t size, kestro_crypto::AES_CONTEXT* aes_key,
                                         bool decrypt, bool ctr, uint8_t transform, bool& swizzled);
};
