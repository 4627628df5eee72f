// Move-only owners of tracked byte buffers, of block lists that own each
// block's `data`, and of tracked objects and arrays. An owner releases through
// the tracker when it goes out of scope (a no-op after a bulk release), so a
// refusal before `take` hands the bytes on loses nothing and frees nothing twice.
#ifndef KESTRO_OWNED_H
#define KESTRO_OWNED_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kestro_common.h"

// Releases one tracked array; secret bytes are wiped first. Never throws: an
// owner's release runs while unwinding.
void kestro_release_owned_bytes(uint8_t*& data, uint64_t size, bool secret) noexcept;

class KESTRO_OWNED_BUFFER;
// A new tracked array of `size` bytes (zero-filled unless asked not to),
// owned until it is handed on.
KESTRO_OWNED_BUFFER kestro_new_owned_bytes(uint64_t size, bool zero_filled = true);

class KESTRO_OWNED_BUFFER {
 public:
  KESTRO_OWNED_BUFFER() = default;
  // `secret` buffers (keys, plaintext of a key block) are wiped before release.
  KESTRO_OWNED_BUFFER(uint8_t* data, uint64_t size, bool secret = false)
      : m_data(data), m_size(size), m_secret(secret) {}
  KESTRO_OWNED_BUFFER(const KESTRO_OWNED_BUFFER&) = delete;
  KESTRO_OWNED_BUFFER& operator=(const KESTRO_OWNED_BUFFER&) = delete;
  KESTRO_OWNED_BUFFER(KESTRO_OWNED_BUFFER&& other)
  noexcept : m_data(other.take()), m_size(other.m_size), m_secret(other.m_secret) {}
  KESTRO_OWNED_BUFFER& operator=(KESTRO_OWNED_BUFFER&& other) noexcept {
    if (this != &other) {
      release();
      m_size = other.m_size;
      m_secret = other.m_secret;
      m_data = other.take();
    }
    return *this;
  }
  ~KESTRO_OWNED_BUFFER() { release(); }

  uint8_t* get() const { return m_data; }
  uint64_t size() const { return m_size; }
  bool empty() const { return m_data == nullptr; }
  void set_secret(bool secret) { m_secret = secret; }
  // Ends the ownership; the caller now releases the bytes.
  uint8_t* take() {
    uint8_t* data = m_data;
    m_data = nullptr;
    return data;
  }
  // Releases what is held and owns `data` instead.
  void reset(uint8_t* data = nullptr, uint64_t size = 0) {
    release();
    m_data = data;
    m_size = size;
  }
  void release() noexcept { kestro_release_owned_bytes(m_data, m_size, m_secret); }

 private:
  uint8_t* m_data = nullptr;
  uint64_t m_size = 0;
  bool m_secret = false;
};

// A list of blocks (any record with `data` and `size`) that owns each block's
// `data` until the block is handed on. `is_secret` picks the blocks whose bytes
// are wiped before release (key data blocks, say).
template <class BLOCK>
class KESTRO_OWNED_BLOCK_LIST {
 public:
  using SECRET_TEST = bool (*)(const BLOCK&);

  explicit KESTRO_OWNED_BLOCK_LIST(SECRET_TEST is_secret = nullptr) : m_is_secret(is_secret) {}
  KESTRO_OWNED_BLOCK_LIST(const KESTRO_OWNED_BLOCK_LIST&) = delete;
  KESTRO_OWNED_BLOCK_LIST& operator=(const KESTRO_OWNED_BLOCK_LIST&) = delete;
  KESTRO_OWNED_BLOCK_LIST(KESTRO_OWNED_BLOCK_LIST&& other)
  noexcept : list(std::move(other.list)), m_is_secret(other.m_is_secret) {
    other.list.clear();
  }
  KESTRO_OWNED_BLOCK_LIST& operator=(KESTRO_OWNED_BLOCK_LIST&& other) noexcept {
    if (this != &other) {
      release();
      list = std::move(other.list);
      other.list.clear();
      m_is_secret = other.m_is_secret;
    }
    return *this;
  }
  ~KESTRO_OWNED_BLOCK_LIST() { release(); }

  // Takes the block over; the source gives up its buffer.
  void adopt(BLOCK& block) {
    list.push_back(block);
    block.data = nullptr;
  }
  // Ends the ownership of every block; the caller now releases them.
  std::vector<BLOCK> take() {
    std::vector<BLOCK> blocks = std::move(list);
    list.clear();
    return blocks;
  }
  void release() noexcept {
    for (BLOCK& block : list) {
      uint8_t* data = block.data;
      kestro_release_owned_bytes(data, block.size, m_is_secret != nullptr && m_is_secret(block));
      block.data = nullptr;
    }
    list.clear();
  }

  std::vector<BLOCK> list;

 private:
  SECRET_TEST m_is_secret;
};

// Releases one tracked object (or array of `T`) and clears the pointer. Never
// throws, for the same reason as the byte release above.
template <class T>
void kestro_release_owned_record(T*& record, bool is_array) noexcept {
  if (record == nullptr) return;
  try {
    KESTRO_SETTING_MGR::release_mem_ptr(record, is_array, __FILE__, __LINE__);
  } catch (...) {
  }
  record = nullptr;
}

// One tracked object (or, with IS_ARRAY, one tracked array of `T`), released
// on unwinding unless taken. A tracked object that wipes itself (a key
// record) is wiped by its own destructor.
template <class T, bool IS_ARRAY>
class KESTRO_OWNED_RECORD {
 public:
  explicit KESTRO_OWNED_RECORD(T* record = nullptr) : m_record(record) {}
  KESTRO_OWNED_RECORD(const KESTRO_OWNED_RECORD&) = delete;
  KESTRO_OWNED_RECORD& operator=(const KESTRO_OWNED_RECORD&) = delete;
  KESTRO_OWNED_RECORD(KESTRO_OWNED_RECORD&& other) noexcept : m_record(other.take()) {}
  KESTRO_OWNED_RECORD& operator=(KESTRO_OWNED_RECORD&& other) noexcept {
    if (this != &other) {
      release();
      m_record = other.take();
    }
    return *this;
  }
  ~KESTRO_OWNED_RECORD() { release(); }

  T* get() const { return m_record; }
  // An element of an owned array.
  T& operator[](size_t index) const { return m_record[index]; }
  // For a call that fills the pointer or consumes it (and clears it).
  T*& ref() { return m_record; }
  // Ends the ownership; the caller now releases the record.
  T* take() {
    T* record = m_record;
    m_record = nullptr;
    return record;
  }
  void release() noexcept { kestro_release_owned_record(m_record, IS_ARRAY); }

 private:
  T* m_record;
};

template <class T>
using KESTRO_OWNED_OBJECT = KESTRO_OWNED_RECORD<T, false>;
template <class T>
using KESTRO_OWNED_ARRAY = KESTRO_OWNED_RECORD<T, true>;

// A list of tracked objects (key records, say), each released on unwinding
// unless the list is taken; an entry a callee has released and cleared is
// skipped.
template <class T>
class KESTRO_OWNED_OBJECT_LIST {
 public:
  KESTRO_OWNED_OBJECT_LIST() = default;
  explicit KESTRO_OWNED_OBJECT_LIST(std::vector<T*> objects) : list(std::move(objects)) {}
  KESTRO_OWNED_OBJECT_LIST(const KESTRO_OWNED_OBJECT_LIST&) = delete;
  KESTRO_OWNED_OBJECT_LIST& operator=(const KESTRO_OWNED_OBJECT_LIST&) = delete;
  ~KESTRO_OWNED_OBJECT_LIST() { release(); }

  // Ends the ownership of every object; the caller now releases them.
  std::vector<T*> take() {
    std::vector<T*> objects = std::move(list);
    list.clear();
    return objects;
  }
  void release() noexcept {
    for (T*& object : list) kestro_release_owned_record(object, false);
    list.clear();
  }

  std::vector<T*> list;
};

#endif
