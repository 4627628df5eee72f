/*
 * Keeps an AES key, its IV and its derivation data in three new[] buffers that a KESTRO_KEY owns.
 * The buffers are either allocated zero-filled at checked sizes or taken over from the caller. On
 * destruction, or when a taken-over record is refused, each buffer is wiped with OPENSSL_cleanse
 * before delete[]. The set_ methods copy bytes into one buffer at an offset through copy_into,
 * whose checks stop any write that would run past the buffer's end.
 */
#include "kestro_encryption_key.h"

#include <openssl/crypto.h>

#include <cstring>

#include "kestro_common.h"

namespace {
constexpr uint32_t KEY_IV_SIZE = 16;
constexpr uint32_t KEY_KDF_SIZE = 116;

bool valid_key_size(uint32_t size) { return size == 16 || size == 24 || size == 32; }

// A bounded copy in the form the checks name: non-zero when it cannot be
// made inside the destination.
int memcpy_s(uint8_t* dest, uint64_t dest_size, const uint8_t* src, uint64_t count) {
  // Returns 1 for a null pointer or a count beyond dest_size; copy_into accepts only 0.
  if (dest == nullptr || src == nullptr || count > dest_size) return 1;
  std::memcpy(dest, src, count);
  return 0;
}

// Taken by reference and nulled, so a second call on the same field does nothing.
void wipe_free(uint8_t*& buffer, uint32_t size) {
  if (buffer == nullptr) return;
  OPENSSL_cleanse(buffer, size);
  delete[] buffer;
  buffer = nullptr;
}
}  // namespace

KESTRO_KEY::KESTRO_KEY(uint32_t key_size_in, uint32_t iv_size_in, uint32_t kdf_size_in) {
  KESTRO_CHECK_MSG(valid_key_size(key_size_in), "%s", "key_size == 16 || key_size == 24 || key_size == 32");
  KESTRO_CHECK_MSG(iv_size_in == KEY_IV_SIZE, "%s", "iv_size == 16");
  KESTRO_CHECK_MSG(kdf_size_in == KEY_KDF_SIZE, "%s", "kdf_size == 116");
  // The () zero-fills each new buffer.
  key = new uint8_t[key_size_in]();
  iv = new uint8_t[iv_size_in]();
  kdf = new uint8_t[kdf_size_in]();
  key_size = key_size_in;
  iv_size = iv_size_in;
  kdf_size = kdf_size_in;
}

KESTRO_KEY::KESTRO_KEY(uint8_t* key_in, uint32_t key_size_in, uint8_t* iv_in, uint32_t iv_size_in, uint8_t* kdf_in,
                       uint32_t kdf_size_in)
    : key(key_in), iv(iv_in), kdf(kdf_in), key_size(key_size_in), iv_size(iv_size_in), kdf_size(kdf_size_in) {
  const char* failed = nullptr;
  // Sizes are checked before pointers, and only the first failing condition is reported.
  if (!valid_key_size(key_size))
    failed = "key_size == 16 || key_size == 24 || key_size == 32";
  else if (iv_size != KEY_IV_SIZE)
    failed = "iv_size == 16";
  else if (kdf_size != KEY_KDF_SIZE)
    failed = "kdf_size == 116";
  else if (key == nullptr)
    failed = "key != NULL";
  else if (iv == nullptr)
    failed = "iv != NULL";
  else if (kdf == nullptr)
    failed = "kdf != NULL";
  if (failed != nullptr) {
    // The buffers are ours now; a refused record must not leave them behind.
    wipe_and_free();
    KESTRO_ERROR("%s", failed);
  }
}

KESTRO_KEY::~KESTRO_KEY() { wipe_and_free(); }

void KESTRO_KEY::wipe_and_free() {
  // Each buffer is wiped over its own recorded size; afterwards all three pointers are null.
  wipe_free(key, key_size);
  wipe_free(iv, iv_size);
  wipe_free(kdf, kdf_size);
}

void KESTRO_KEY::copy_into(uint8_t* dest, uint32_t dest_size, uint32_t offset, const uint8_t* src, uint32_t src_size) {
  // For example, with dest_size 16 and offset 8, up to 8 bytes fit, and 9 fail the next check.
  KESTRO_CHECK(offset < dest_size);
  // The sum is taken in 64 bits, so a huge src_size cannot wrap around and pass.
  KESTRO_CHECK_MSG(uint64_t{offset} + src_size <= dest_size, "%s", "(offset + src_size) <= dest_size");
  KESTRO_CHECK_MSG(memcpy_s(dest + offset, dest_size - offset, src, src_size) == 0, "%s",
                   "memcpy_s(&dest[offset], dest_size - offset, src, src_size) == 0");
}

void KESTRO_KEY::set_key(const uint8_t* k, uint32_t size, uint32_t offset) {
  // A zero size is refused here even though copy_into would accept it.
  KESTRO_CHECK(k != NULL && size > 0);
  copy_into(key, key_size, offset, k, size);
}

void KESTRO_KEY::set_iv(const uint8_t* i, uint32_t size, uint32_t offset) {
  KESTRO_CHECK(i != NULL && size > 0);
  copy_into(iv, iv_size, offset, i, size);
}

void KESTRO_KEY::set_kdf(const uint8_t* k, uint32_t size, uint32_t offset) {
  KESTRO_CHECK(k != NULL && size > 0);
  copy_into(kdf, kdf_size, offset, k, size);
}
