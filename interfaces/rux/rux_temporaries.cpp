#include "rux_temporaries.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

// The handler reads the table with plain loads of these.
static_assert(ATOMIC_LLONG_LOCK_FREE == 2 && ATOMIC_INT_LOCK_FREE == 2 && ATOMIC_POINTER_LOCK_FREE == 2,
              "the interrupt handler needs lock-free atomics");

// A name the system takes is shorter than PATH_MAX, its end included.
constexpr size_t NAME_WORDS = PATH_MAX / sizeof(uint64_t);
constexpr int SLOTS_PER_CHUNK = 64;
// At most this many temporaries at once (65,536).
constexpr int MAX_CHUNKS = 1024;
// How long a handler waits for the holds of other threads, in milliseconds.
// A hold ends in far less unless its thread waits on a lock that the
// handler's own thread keeps; the handler then removes what it sees.
constexpr int HOLD_WAIT_MS = 10000;

const int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

struct SLOT {
  // Reserved by a writer.
  std::atomic<int> taken{0};
  // Odd while the name changes; the handler reads the name between two
  // equal even values.
  std::atomic<uint64_t> sequence{0};
  std::atomic<int> live{0};
  // The name, 8 bytes to a word, ending in a zero byte.
  std::atomic<uint64_t> words[NAME_WORDS];
};

struct CHUNK {
  SLOT slots[SLOTS_PER_CHUNK];
};

// Chunks are made as the table grows and live as long as the process.
std::atomic<CHUNK*> g_chunks[MAX_CHUNKS];
std::atomic<int> g_chunk_count{0};
std::mutex g_grow;

// Holds running now, on any thread.
std::atomic<int> g_holds{0};
// A handler has started: the process is ending.
std::atomic<bool> g_ending{false};

SLOT& slot_at(int slot) {
  return g_chunks[slot / SLOTS_PER_CHUNK].load(std::memory_order_acquire)->slots[slot % SLOTS_PER_CHUNK];
}

// Sets the name of a slot that this thread owns (`path` null: none).
void set_name(SLOT& slot, const char* path, size_t length) {
  const uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
  slot.sequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  if (path != nullptr) {
    for (size_t word = 0; word * 8 <= length; ++word) {
      uint64_t bytes = 0;
      for (size_t i = 0; i < 8 && word * 8 + i <= length; ++i)
        bytes |= uint64_t(static_cast<unsigned char>(path[word * 8 + i])) << (8 * i);
      slot.words[word].store(bytes, std::memory_order_relaxed);
    }
  }
  slot.live.store(path != nullptr ? 1 : 0, std::memory_order_relaxed);
  slot.sequence.store(sequence + 2, std::memory_order_release);
}

// The name of a slot as the handler reads it into `name` (PATH_MAX bytes);
// false when there is none, or when it is changing (a name whose file is
// not made yet or is gone already).
bool read_name(SLOT& slot, char* name) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint64_t before = slot.sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0) return false;
    const bool live = slot.live.load(std::memory_order_relaxed) != 0;
    bool ended = false;
    for (size_t word = 0; live && !ended && word < NAME_WORDS; ++word) {
      const uint64_t bytes = slot.words[word].load(std::memory_order_relaxed);
      for (size_t i = 0; i < 8; ++i) {
        name[word * 8 + i] = static_cast<char>((bytes >> (8 * i)) & 0xFF);
        ended = ended || name[word * 8 + i] == 0;
      }
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.sequence.load(std::memory_order_relaxed) == before) return live && ended;
  }
  return false;
}

// Waits for the end of the process.
[[noreturn]] void park() {
  for (;;) ::pause();
}

void on_interrupt(int signal_number) {
  // One handler does the work; a second signal on another thread waits for
  // it to end the process.
  if (g_ending.exchange(true)) park();
  const timespec millisecond = {0, 1000000};
  for (int waited = 0; g_holds.load() != 0 && waited < HOLD_WAIT_MS; ++waited) ::nanosleep(&millisecond, nullptr);
  char name[PATH_MAX];
  const int chunks = g_chunk_count.load(std::memory_order_acquire);
  for (int chunk = 0; chunk < chunks; ++chunk) {
    for (SLOT& slot : g_chunks[chunk].load(std::memory_order_acquire)->slots) {
      if (read_name(slot, name)) ::unlink(name);
    }
  }
  // The signal again, with its default action.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);
}

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : INTERRUPTS) sigaddset(&set, signal_number);
  return set;
}

}  // namespace

int rux_temporary_reserve() {
  for (;;) {
    const int chunks = g_chunk_count.load(std::memory_order_acquire);
    for (int chunk = 0; chunk < chunks; ++chunk) {
      SLOT* slots = g_chunks[chunk].load(std::memory_order_acquire)->slots;
      for (int i = 0; i < SLOTS_PER_CHUNK; ++i) {
        int vacant = 0;
        if (slots[i].taken.compare_exchange_strong(vacant, 1)) return chunk * SLOTS_PER_CHUNK + i;
      }
    }
    const std::lock_guard<std::mutex> lock(g_grow);
    // Another thread may have grown the table meanwhile: look again.
    if (g_chunk_count.load(std::memory_order_acquire) != chunks) continue;
    if (chunks == MAX_CHUNKS) return -1;
    g_chunks[chunks].store(new CHUNK(), std::memory_order_release);
    g_chunk_count.store(chunks + 1, std::memory_order_release);
  }
}

bool rux_temporary_record(int slot, const char* path) {
  const size_t length = std::strlen(path);
  if (slot < 0 || length >= NAME_WORDS * 8) return false;
  set_name(slot_at(slot), path, length);
  return true;
}

void rux_temporary_forget(int slot) {
  if (slot >= 0) set_name(slot_at(slot), nullptr, 0);
}

void rux_temporary_release(int slot) {
  if (slot < 0) return;
  rux_temporary_forget(slot);
  slot_at(slot).taken.store(0, std::memory_order_release);
}

RUX_INTERRUPT_HOLD::RUX_INTERRUPT_HOLD() {
  const sigset_t set = interrupt_set();
  ::pthread_sigmask(SIG_BLOCK, &set, &m_old);
  g_holds.fetch_add(1);
  if (g_ending.load()) {
    g_holds.fetch_sub(1);
    park();
  }
}

RUX_INTERRUPT_HOLD::~RUX_INTERRUPT_HOLD() {
  g_holds.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}

void rux_remove_temporaries_on_interrupt() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  // While the handler runs, the other interrupts wait.
  action.sa_mask = interrupt_set();
  for (const int signal_number : INTERRUPTS) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}
