// Move-only owners of byte buffers (tracked or not, wiped or not), of block
// lists that own each block's `data`, and of tracked objects and arrays. An
// owner of tracked memory releases through the tracker when it goes out of
// scope (a no-op after a bulk release), so a refusal before `take` hands the
// bytes on loses nothing and frees nothing twice.
#ifndef KESTRO_OWNED_H
#define KESTRO_OWNED_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "kestro_common.h"

// Releases one tracked array; secret bytes are wiped first. Never throws: an
// owner's release runs while unwinding.
void kestro_release_owned_bytes(uint8_t*& data, uint64_t size, bool secret) noexcept;
// Frees one untracked new[] array; secret bytes are wiped first.
void kestro_free_untracked_bytes(uint8_t*& data, uint64_t size, bool secret) noexcept;

// Releases one array as its owner holds it: through the tracker or not.
template <bool TRACKED>
void kestro_release_bytes(uint8_t*& data, uint64_t size, bool secret) noexcept {
  if (TRACKED)
    kestro_release_owned_bytes(data, size, secret);
  else
    kestro_free_untracked_bytes(data, size, secret);
}

// One new[] byte array, released (wiped first when `secret`) unless taken.
// TRACKED arrays are registered with the tracker and released through it;
// the others (bytes a sibling library or a caller hands over) are freed
// with delete[].
template <bool TRACKED>
class KESTRO_BYTES_OWNER {
 public:
  KESTRO_BYTES_OWNER() = default;
  // `secret` buffers (keys, plaintext of a key block) are wiped before release.
  KESTRO_BYTES_OWNER(uint8_t* data, uint64_t size, bool secret = false)
      : m_data(data), m_size(size), m_secret(secret) {}
  KESTRO_BYTES_OWNER(const KESTRO_BYTES_OWNER&) = delete;
  KESTRO_BYTES_OWNER& operator=(const KESTRO_BYTES_OWNER&) = delete;
  KESTRO_BYTES_OWNER(KESTRO_BYTES_OWNER&& other)
  noexcept : m_data(other.take()), m_size(other.m_size), m_secret(other.m_secret) {}
  KESTRO_BYTES_OWNER& operator=(KESTRO_BYTES_OWNER&& other) noexcept {
    if (this != &other) {
      release();
      m_size = other.m_size;
      m_secret = other.m_secret;
      m_data = other.take();
    }
    return *this;
  }
  ~KESTRO_BYTES_OWNER() { release(); }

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
  // Releases what is held and owns a new array instead, registering it with
  // the tracker as it is taken: a secret one with its size, so that a bulk
  // release wipes it too.
  void track(uint8_t* data, uint64_t size, const char* file = __builtin_FILE(), uint32_t line = __builtin_LINE()) {
    static_assert(TRACKED, "an untracked owner registers nothing");
    reset(data, size);
    if (data == nullptr) return;
    if (m_secret)
      KESTRO_SETTING_MGR::store_secret_mem_ptr(data, static_cast<uint32_t>(size), file, line);
    else
      KESTRO_SETTING_MGR::store_mem_ptr(typeid(uint8_t).name(), true, data, file, line);
  }
  void release() noexcept { kestro_release_bytes<TRACKED>(m_data, m_size, m_secret); }

 private:
  uint8_t* m_data = nullptr;
  uint64_t m_size = 0;
  bool m_secret = false;
};

using KESTRO_OWNED_BUFFER = KESTRO_BYTES_OWNER<true>;
using KESTRO_UNTRACKED_BUFFER = KESTRO_BYTES_OWNER<false>;

// A new tracked array of `size` bytes (zero-filled unless asked not to),
// owned until it is handed on.
KESTRO_OWNED_BUFFER kestro_new_owned_bytes(uint64_t size, bool zero_filled = true);

// A list of blocks (any record with `data` and `size`) that owns each block's
// `data` until the block is handed on. `is_secret` picks the blocks whose bytes
// are wiped before release (key data blocks, say). The blocks' arrays are
// tracked unless TRACKED is false.
template <class BLOCK, bool TRACKED = true>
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
      kestro_release_bytes<TRACKED>(data, block.size, m_is_secret != nullptr && m_is_secret(block));
      block.data = nullptr;
    }
    list.clear();
  }

  std::vector<BLOCK> list;

 private:
  SECRET_TEST m_is_secret;
};

// Registers a new object (or array of `T`) with the tracker, under the
// caller's file and line.
template <bool IS_ARRAY, class T>
void kestro_track_record(T* record, const char* file, uint32_t line) {
  KESTRO_SETTING_MGR::store_mem_ptr(typeid(*record).name(), IS_ARRAY, record, file, line);
}

// Releases one tracked object (or array of `T`) and clears the pointer. Never
// throws, for the same reason as the byte release above.
template <class T>
void kestro_release_owned_record(T*& record, bool is_array) noexcept {
  if (record == nullptr) return;
  try {
    KESTRO_SETTING_MGR::release_mem_ptr(record, is_array, __FILE__, __LINE__);
  } catch (...) {  // never-throw release: the tracker has reported the refusal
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
  T* operator->() const { return m_record; }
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
  // Releases what is held and owns `record` instead, which is tracked
  // already (another owner handed it on).
  void reset(T* record = nullptr) {
    release();
    m_record = record;
  }
  // Releases what is held and owns a new `record`, registering it with the
  // tracker as it is taken.
  void track(T* record, const char* file = __builtin_FILE(), uint32_t line = __builtin_LINE()) {
    reset(record);
    if (record != nullptr) kestro_track_record<IS_ARRAY>(record, file, line);
  }
  void release() noexcept { kestro_release_owned_record(m_record, IS_ARRAY); }

 private:
  T* m_record;
};

template <class T>
using KESTRO_OWNED_OBJECT = KESTRO_OWNED_RECORD<T, false>;
template <class T>
using KESTRO_OWNED_ARRAY = KESTRO_OWNED_RECORD<T, true>;

// A new object, registered with the tracker and owned until it is taken.
template <class T>
KESTRO_OWNED_OBJECT<T> kestro_own_new(T* object, const char* file = __builtin_FILE(),
                                      uint32_t line = __builtin_LINE()) {
  KESTRO_OWNED_OBJECT<T> owner;
  owner.track(object, file, line);
  return owner;
}

// A list of tracked objects (key records, say) or, with IS_ARRAY, of tracked
// arrays of `T`, each released on unwinding unless the list is taken, the
// newest first; an entry a callee has released and cleared is skipped.
template <class T, bool IS_ARRAY>
class KESTRO_OWNED_RECORD_LIST {
 public:
  KESTRO_OWNED_RECORD_LIST() = default;
  explicit KESTRO_OWNED_RECORD_LIST(std::vector<T*> records) : list(std::move(records)) {}
  KESTRO_OWNED_RECORD_LIST(const KESTRO_OWNED_RECORD_LIST&) = delete;
  KESTRO_OWNED_RECORD_LIST& operator=(const KESTRO_OWNED_RECORD_LIST&) = delete;
  ~KESTRO_OWNED_RECORD_LIST() { release(); }

  // Appends a new `record`, registering it with the tracker as it is taken.
  void track(T* record, const char* file = __builtin_FILE(), uint32_t line = __builtin_LINE()) {
    if (record == nullptr) return;
    {
      // A list that cannot grow frees the record, which nothing knows yet.
      std::unique_ptr<std::conditional_t<IS_ARRAY, T[], T>> unheld(record);
      list.push_back(nullptr);
      unheld.release();
    }
    list.back() = record;
    kestro_track_record<IS_ARRAY>(record, file, line);
  }
  // Appends every record to `out`, whose holder releases them from then on.
  void hand_to(std::vector<T*>& out) {
    out.insert(out.end(), list.begin(), list.end());
    list.clear();
  }
  // Ends the ownership of every record; the caller now releases them.
  std::vector<T*> take() {
    std::vector<T*> records = std::move(list);
    list.clear();
    return records;
  }
  void release() noexcept {
    while (!list.empty()) {
      kestro_release_owned_record(list.back(), IS_ARRAY);
      list.pop_back();
    }
  }

  std::vector<T*> list;
};

template <class T>
using KESTRO_OWNED_OBJECT_LIST = KESTRO_OWNED_RECORD_LIST<T, false>;
template <class T>
using KESTRO_OWNED_ARRAY_LIST = KESTRO_OWNED_RECORD_LIST<T, true>;

// A clean-up that runs when the scope ends, unless dismissed: the give-back
// of a step that fails part way. It runs while unwinding, so it must not
// throw.
template <class CLEANUP>
class KESTRO_CLEANUP {
 public:
  explicit KESTRO_CLEANUP(CLEANUP cleanup) : m_cleanup(std::move(cleanup)) {}
  KESTRO_CLEANUP(const KESTRO_CLEANUP&) = delete;
  KESTRO_CLEANUP& operator=(const KESTRO_CLEANUP&) = delete;
  ~KESTRO_CLEANUP() {
    if (m_armed) m_cleanup();
  }
  // The step succeeded: nothing is given back.
  void dismiss() { m_armed = false; }

 private:
  CLEANUP m_cleanup;
  bool m_armed = true;
};

// On every way out of a rebuild, the blocks taken out of `out` that are not
// handed back yet go behind the rebuilt ones, so that a failure loses no
// buffer: the holder of `out` still releases every one. `out` gets room
// first for all of them and one more; a rebuild that never holds more at a
// time gives back without allocating, so the give-back cannot fail.
template <class BLOCK, class REST>
auto kestro_give_back_on_exit(std::vector<BLOCK>& out, REST& rest) {
  out.reserve(out.size() + rest.size() + 1);
  return KESTRO_CLEANUP([&out, &rest] {
    out.insert(out.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    rest.clear();
  });
}

// An open file descriptor, closed when its owner goes out of scope.
class KESTRO_OWNED_FD {
 public:
  explicit KESTRO_OWNED_FD(int fd) : m_fd(fd) {}
  KESTRO_OWNED_FD(const KESTRO_OWNED_FD&) = delete;
  KESTRO_OWNED_FD& operator=(const KESTRO_OWNED_FD&) = delete;
  ~KESTRO_OWNED_FD() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }

 private:
  int m_fd;
};

#endif
