// The key record: an AES key with the IV that goes with it and the
// key-derivation data from which the next keys of a key-rolling run come.
#pragma once
#include <cstdint>

#include "kestro_owned.h"

class KESTRO_KEY {
 public:
  // Three zero-filled buffers of these sizes (checked as below).
  KESTRO_KEY(uint32_t key_size, uint32_t iv_size, uint32_t kdf_size);
  // Takes ownership of three new[] buffers. A failed check wipes and frees
  // them before the error is raised.
  KESTRO_KEY(uint8_t* key, uint32_t key_size, uint8_t* iv, uint32_t iv_size, uint8_t* kdf, uint32_t kdf_size);
  // Wipes and frees key, IV and derivation data, in that order.
  ~KESTRO_KEY();
  KESTRO_KEY(const KESTRO_KEY&) = delete;
  KESTRO_KEY& operator=(const KESTRO_KEY&) = delete;

  // Copies `src_size` bytes to dest[offset], inside dest_size.
  static void copy_into(uint8_t* dest, uint32_t dest_size, uint32_t offset, const uint8_t* src, uint32_t src_size);
  void set_key(const uint8_t* k, uint32_t size, uint32_t offset);
  void set_iv(const uint8_t* i, uint32_t size, uint32_t offset);
  void set_kdf(const uint8_t* k, uint32_t size, uint32_t offset);

  uint8_t* key = nullptr;
  uint8_t* iv = nullptr;
  uint8_t* kdf = nullptr;
  uint32_t key_size = 0;  // 16, 24 or 32
  uint32_t iv_size = 0;   // 16
  uint32_t kdf_size = 0;  // 116

 private:
  void wipe_and_free();
};

// Owners of tracked key records; a record wipes itself as it goes.
using KESTRO_OWNED_KEY = KESTRO_OWNED_OBJECT<KESTRO_KEY>;
using KESTRO_OWNED_KEYS = KESTRO_OWNED_OBJECT_LIST<KESTRO_KEY>;
