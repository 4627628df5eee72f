// A main section's block digests, hashed ahead: the section hash and the
// digests of the blocks cover the same bytes twice, so a second thread
// hashes the blocks while the calling thread checks the section hash. That
// thread only computes; every check, message and error stays on the calling
// thread, in its order, and a block it did not hash is hashed there as
// before.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kestro_bitstream_analyzer.h"
#include "rux_thr.h"
#include "zav_common.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// The section descriptor's hash word: bits 0 and 1, 1 for SHA-384.
constexpr uint64_t HASH_WORD_OFFSET = 0x28;
constexpr DWORD DESCRIPTOR_BLOCKS = 2;
}  // namespace

class KESTRO_BITSTREAM_ANALYZER::AHEAD_DIGESTS {
 public:
  // Starts hashing `count` 4 KB blocks from `first` with digests of
  // `length` bytes on a helper of the thread pool; without one (the
  // process's thread cap is 1, or no worker is free) nothing is hashed
  // ahead and the calling thread hashes every block itself.
  AHEAD_DIGESTS(const BYTE* first, uint64_t count, DWORD length)
      : m_first(first), m_count(count), m_length(length), m_digests(new BYTE[count * length]) {
    m_thread = thr_thread_create(&AHEAD_DIGESTS::entry, this, THR_START_HELPER);
  }
  // A thread still hashing is told to stop and is waited for.
  ~AHEAD_DIGESTS() {
    m_stop.store(true, std::memory_order_relaxed);
    (void)join();
  }
  AHEAD_DIGESTS(const AHEAD_DIGESTS&) = delete;
  AHEAD_DIGESTS& operator=(const AHEAD_DIGESTS&) = delete;

  // The digest of the block at `data`; waits for the thread on the first
  // look. Null for bytes that are not one of the blocks, another digest
  // length, or when the thread did not hash every block.
  const BYTE* find(const BYTE* data, DWORD size, DWORD length) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = reinterpret_cast<uintptr_t>(m_first);
    if (size != _4K_SIZE_ || length != m_length || at < first) return nullptr;
    const uint64_t offset = at - first;
    if (offset % _4K_SIZE_ != 0 || offset / _4K_SIZE_ >= m_count) return nullptr;
    if (!join()) return nullptr;
    return m_digests.get() + offset / _4K_SIZE_ * m_length;
  }

 private:
  // True when every digest is in.
  bool join() {
    if (m_thread != nullptr) (void)thr_thread_wait(m_thread);
    m_thread = nullptr;
    return m_complete;
  }

  static int entry(void* ahead) {
    static_cast<AHEAD_DIGESTS*>(ahead)->run();
    return 0;
  }

  void run() noexcept {
    try {
      for (uint64_t k = 0; k < m_count; ++k) {
        if (m_stop.load(std::memory_order_relaxed)) return;
        const std::unique_ptr<BYTE[]> digest(ZAV_COMMON::get_block_sha(m_first + k * _4K_SIZE_, _4K_SIZE_, m_length));
        if (digest == nullptr) return;
        std::memcpy(m_digests.get() + k * m_length, digest.get(), m_length);
      }
      m_complete = true;
    } catch (...) {  // thread boundary
      // Out of memory: the blocks are hashed on the calling thread instead.
    }
  }

  const BYTE* const m_first;
  const uint64_t m_count;
  const DWORD m_length;
  const std::unique_ptr<BYTE[]> m_digests;
  std::atomic<bool> m_stop{false};
  // Written by the thread, read once it is joined.
  bool m_complete = false;
  THR_THREAD_STRUCT* m_thread = nullptr;
};

void KESTRO_BITSTREAM_ANALYZER::check_main_section(const BYTE* data, uint64_t size, DWORD thread_count) {
  // A section too short for data blocks, or of a size its check refuses,
  // goes to the check as it is.
  if (data == NULL || size <= DESCRIPTOR_BLOCKS * _4K_SIZE_ || size % _4K_SIZE_ != 0) {
    analyze_main_section(data, size, thread_count);
    return;
  }
  const DWORD length = (get_dword(data + HASH_WORD_OFFSET) & 0x3) == 1 ? 48 : 32;
  AHEAD_DIGESTS ahead(data + DESCRIPTOR_BLOCKS * _4K_SIZE_, size / _4K_SIZE_ - DESCRIPTOR_BLOCKS, length);
  struct SCOPE {
    AHEAD_DIGESTS*& slot;
    ~SCOPE() { slot = nullptr; }
  } scope{m_ahead};
  m_ahead = &ahead;
  analyze_main_section(data, size, thread_count);
}

const BYTE* KESTRO_BITSTREAM_ANALYZER::ahead_digest(const BYTE* data, DWORD size, DWORD length) {
  return m_ahead == nullptr ? nullptr : m_ahead->find(data, size, length);
}
