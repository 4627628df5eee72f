#include "rux_temporaries.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// The handler reads the table with plain loads of these.
static_assert(ATOMIC_LLONG_LOCK_FREE == 2 && ATOMIC_INT_LOCK_FREE == 2 && ATOMIC_POINTER_LOCK_FREE == 2,
              "the interrupt handler needs lock-free atomics");

// A name of up to SHORT_BYTES - 1 bytes (the writer's ".wf<pid>_<n>.tmp",
// a temporary of the system's folder) lives in its slot; a longer one, up to
// NAME_MAX, in a block its slot keeps from the first reservation that asks
// for it. A slot costs 72 bytes, not a path's 4 KiB: a set of many files
// holds one slot per file until it is renamed into place.
constexpr size_t SHORT_WORDS = 6;
constexpr size_t SHORT_BYTES = SHORT_WORDS * sizeof(uint64_t);
constexpr size_t LONG_WORDS = (NAME_MAX + 1 + sizeof(uint64_t) - 1) / sizeof(uint64_t);
constexpr int SLOTS_PER_CHUNK = 256;
// At most this many temporaries at once (1,048,576).
constexpr int MAX_CHUNKS = 4096;

constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

constexpr int largest_interrupt() {
  int largest = 0;
  for (const int signal_number : INTERRUPTS) largest = signal_number > largest ? signal_number : largest;
  return largest;
}

// Where the name of a slot is.
enum NAME_PLACE : int { NO_NAME = 0, SHORT_NAME = 1, LONG_NAME = 2 };

struct SLOT {
  // Odd while the name changes; the handler reads the name between two
  // equal even values.
  std::atomic<uint64_t> sequence{0};
  std::atomic<int> live{NO_NAME};
  // The folder the name is looked up in.
  std::atomic<int> folder{AT_FDCWD};
  // LONG_WORDS words for a long name, or null. Set once, by the thread that
  // reserved the slot, and never freed, so a handler that read it earlier
  // never reads freed memory.
  std::atomic<std::atomic<uint64_t>*> long_words{nullptr};
  // A short name, 8 bytes to a word, ending in a zero byte.
  std::atomic<uint64_t> words[SHORT_WORDS] = {};
};
static_assert(sizeof(SLOT) == 72, "a slot costs 72 bytes");

// What `taken` holds for a slot: room for a short name or a long one.
enum TAKEN : int { VACANT = 0, TAKEN_SHORT = 1, TAKEN_LONG = 2 };

struct CHUNK {
  // What a writer reserved each slot for.
  std::atomic<int> taken[SLOTS_PER_CHUNK] = {};
  // For a vacant slot, the vacant one after it: its number + 1, or 0 at the
  // end. Apart from the slots, which stay 72 bytes.
  std::atomic<uint32_t> next_vacant[SLOTS_PER_CHUNK] = {};
  SLOT slots[SLOTS_PER_CHUNK];
};

// Chunks are made as the table grows and live as long as the process. A
// chunk is set in place and counted before any of its slots is handed out.
// No lock guards the growth: a lock that a thread held at a fork would stay
// held in the child.
std::atomic<CHUNK*> g_chunks[MAX_CHUNKS];
std::atomic<int> g_chunk_count{0};
// The vacant slots, a stack linked through next_vacant, so that a
// reservation takes one without looking at the slots held: the low word is
// the top slot's number + 1 (0: none), the high word a count of changes, so
// that a thread whose look at the top is stale (the slot taken and given
// back meanwhile) fails its exchange rather than link a taken slot in.
std::atomic<uint64_t> g_vacant{0};

// Threads inside a hold now: each counts once, for its outermost hold.
std::atomic<int> g_holds{0};
// A handler has started: the process is ending.
std::atomic<bool> g_ending{false};
// How long a handler waits for the holds of other threads. A hold ends in
// far less unless its thread is stuck (a stalled file system, a lock that
// the handler's own thread keeps); the handler then removes what it sees.
std::atomic<unsigned> g_hold_wait_ms{10000};
// The process whose table this is. A child that has not reset the table
// (before its at-fork handler ran, or made by vfork, sharing the parent's
// memory) sees another process id and leaves the table alone.
std::atomic<pid_t> g_owner{0};

// The marks of kept signals are indexed by the signal's number.
constexpr int KEPT_MARKS = largest_interrupt() + 1;

// The holds this thread is inside, the signal mask its outermost hold
// replaced, and the signals that its handler kept for that hold's end: for
// each, 0 or the number of its arrival among them (the first arrival of a
// signal counts; the kernel does not queue a second one either). The handler
// reads and writes these on its own thread only, with the other interrupts
// blocked, so a mark needs no lock.
thread_local volatile sig_atomic_t t_depth = 0;
thread_local volatile sig_atomic_t t_kept[KEPT_MARKS] = {};
thread_local volatile sig_atomic_t t_arrivals = 0;
thread_local sigset_t t_mask_before;

SLOT& slot_at(int slot) {
  return g_chunks[slot / SLOTS_PER_CHUNK].load(std::memory_order_acquire)->slots[slot % SLOTS_PER_CHUNK];
}

std::atomic<int>& taken_at(int slot) {
  return g_chunks[slot / SLOTS_PER_CHUNK].load(std::memory_order_acquire)->taken[slot % SLOTS_PER_CHUNK];
}

// Sets the name of a slot that this thread owns (`name` null: none), looked
// up in `folder`; a long name goes to the slot's long words, which exist.
void set_name(SLOT& slot, int folder, const char* name, size_t length) {
  const uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
  slot.sequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  NAME_PLACE place = NO_NAME;
  if (name != nullptr) {
    place = length < SHORT_BYTES ? SHORT_NAME : LONG_NAME;
    std::atomic<uint64_t>* words = place == SHORT_NAME ? slot.words : slot.long_words.load(std::memory_order_relaxed);
    slot.folder.store(folder, std::memory_order_relaxed);
    for (size_t word = 0; word * 8 <= length; ++word) {
      uint64_t bytes = 0;
      for (size_t i = 0; i < 8 && word * 8 + i <= length; ++i)
        bytes |= uint64_t(static_cast<unsigned char>(name[word * 8 + i])) << (8 * i);
      words[word].store(bytes, std::memory_order_relaxed);
    }
  }
  slot.live.store(place, std::memory_order_relaxed);
  slot.sequence.store(sequence + 2, std::memory_order_release);
}

// The name of a slot as the handler reads it into `name` (LONG_WORDS words
// of bytes) and the folder it is in; false when there is none, or when it is
// changing (a name whose file is not made yet or is gone already).
bool read_name(SLOT& slot, int& folder, char* name) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint64_t before = slot.sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0) return false;
    const int place = slot.live.load(std::memory_order_relaxed);
    folder = slot.folder.load(std::memory_order_relaxed);
    const std::atomic<uint64_t>* words = place == LONG_NAME    ? slot.long_words.load(std::memory_order_relaxed)
                                         : place == SHORT_NAME ? slot.words
                                                               : nullptr;
    const size_t count = place == LONG_NAME ? LONG_WORDS : SHORT_WORDS;
    bool ended = false;
    for (size_t word = 0; words != nullptr && !ended && word < count; ++word) {
      const uint64_t bytes = words[word].load(std::memory_order_relaxed);
      for (size_t i = 0; i < 8; ++i) {
        name[word * 8 + i] = static_cast<char>((bytes >> (8 * i)) & 0xFF);
        ended = ended || name[word * 8 + i] == 0;
      }
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.sequence.load(std::memory_order_relaxed) == before) return words != nullptr && ended;
  }
  return false;
}

// Waits for the end of the process.
[[noreturn]] void park() {
  for (;;) ::pause();
}

// Milliseconds from `start` to `now`.
int64_t elapsed_ms(const timespec& start, const timespec& now) {
  return (int64_t(now.tv_sec) - start.tv_sec) * 1000 + (int64_t(now.tv_nsec) - start.tv_nsec) / 1000000;
}

// Waits until no other thread is inside a hold, or until the wait's bound
// has passed on a clock that no change of the system time moves.
void wait_for_holds() {
  const int64_t bound = g_hold_wait_ms.load();
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  const timespec millisecond = {0, 1000000};
  for (;;) {
    if (g_holds.load() == 0) return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (elapsed_ms(start, now) >= bound) return;
    ::nanosleep(&millisecond, nullptr);
  }
}

// Ends the process with the signal's default action.
[[noreturn]] void end_with(int signal_number) {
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

// Removes the recorded files and ends the process with the signal; on a
// thread whose interrupts are blocked.
[[noreturn]] void act_on(int signal_number) {
  // One thread does the work; a second signal on another thread waits for
  // it to end the process.
  if (g_ending.exchange(true)) park();
  wait_for_holds();
  char name[LONG_WORDS * 8];
  const int chunks = g_chunk_count.load(std::memory_order_acquire);
  for (int chunk = 0; chunk < chunks; ++chunk) {
    for (SLOT& slot : g_chunks[chunk].load(std::memory_order_acquire)->slots) {
      int folder = AT_FDCWD;
      if (read_name(slot, folder, name)) ::unlinkat(folder, name, 0);
    }
  }
  end_with(signal_number);
}

void on_interrupt(int signal_number);

// What a kept signal's action is when its hold ends.
enum ACTION_NOW { HANDLED_HERE, BY_DEFAULT, IGNORED, CALLERS_OWN };

// Code inside a hold may have ignored the signal, set its default back or
// given it a handler of its own since the signal was kept.
ACTION_NOW action_now(int signal_number) {
  struct sigaction current {};
  if (::sigaction(signal_number, nullptr, &current) != 0) return HANDLED_HERE;
  // The default and ignoring are values of the handler, whatever the flags
  // say: the kernel takes SIG_DFL set through sa_sigaction with SA_SIGINFO
  // as the default too.
  if (current.sa_handler == SIG_DFL) return BY_DEFAULT;
  if (current.sa_handler == SIG_IGN) return IGNORED;
  if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == on_interrupt) return HANDLED_HERE;
  return CALLERS_OWN;
}

void on_interrupt(int signal_number) {
  if (::getpid() != g_owner.load()) end_with(signal_number);
  // On a thread inside its own hold (code there let the signal through),
  // waiting for the holds would wait for this thread: the outermost hold
  // acts on the signal as it ends.
  if (t_depth != 0) {
    if (signal_number < KEPT_MARKS && t_kept[signal_number] == 0) {
      t_arrivals = t_arrivals + 1;
      t_kept[signal_number] = t_arrivals;
    }
    return;
  }
  act_on(signal_number);
}

// The signals this thread kept, in the order they came (by number between
// two marked alike), their marks cleared; how many. With the interrupts
// blocked, so that no handler marks one meanwhile.
int take_kept(int (&kept)[KEPT_MARKS]) {
  int arrivals[KEPT_MARKS] = {};
  int count = 0;
  for (int signal_number = 1; signal_number < KEPT_MARKS; ++signal_number) {
    const int arrival = t_kept[signal_number];
    if (arrival == 0) continue;
    t_kept[signal_number] = 0;
    int at = count++;
    for (; at > 0 && arrivals[at - 1] > arrival; --at) {
      kept[at] = kept[at - 1];
      arrivals[at] = arrivals[at - 1];
    }
    kept[at] = signal_number;
    arrivals[at] = arrival;
  }
  t_arrivals = 0;
  return count;
}

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : INTERRUPTS) sigaddset(&set, signal_number);
  return set;
}

// In a forked child: the parent's names are not the child's to remove, and
// of the parent's holds only one the forking thread is inside goes on here.
// The process id changes last, so that a handler that runs meanwhile leaves
// the table alone. Slots stay reserved: the forking thread's writers give
// theirs back as they end.
void start_child_afresh() {
  const int chunks = g_chunk_count.load(std::memory_order_acquire);
  for (int chunk = 0; chunk < chunks; ++chunk) {
    for (SLOT& slot : g_chunks[chunk].load(std::memory_order_acquire)->slots) {
      // A parent thread may have stopped halfway through a change.
      const uint64_t sequence = slot.sequence.load(std::memory_order_relaxed) | 1;
      slot.sequence.store(sequence, std::memory_order_relaxed);
      slot.live.store(0, std::memory_order_relaxed);
      slot.sequence.store(sequence + 1, std::memory_order_release);
    }
  }
  g_holds.store(t_depth != 0 ? 1 : 0);
  g_ending.store(false);
  for (volatile sig_atomic_t& mark : t_kept) mark = 0;
  t_arrivals = 0;
  g_owner.store(::getpid());
}

const int g_fork_handler = pthread_atfork(nullptr, nullptr, start_child_afresh);

}  // namespace

namespace {

std::atomic<uint32_t>& next_vacant_at(int slot) {
  return g_chunks[slot / SLOTS_PER_CHUNK].load(std::memory_order_acquire)->next_vacant[slot % SLOTS_PER_CHUNK];
}

// The top of the vacant stack, now `top` (a slot's number + 1, or 0).
uint64_t vacant_top(uint64_t before, uint32_t top) { return ((before >> 32) + 1) << 32 | top; }

// Gives the vacant slots `first` to `last`, linked already from one to the
// next, to the stack. The chunks of both are in place.
void push_vacant(int first, int last) {
  uint64_t top = g_vacant.load(std::memory_order_relaxed);
  do {
    next_vacant_at(last).store(static_cast<uint32_t>(top), std::memory_order_relaxed);
  } while (!g_vacant.compare_exchange_weak(top, vacant_top(top, static_cast<uint32_t>(first) + 1),
                                           std::memory_order_release, std::memory_order_relaxed));
}

// A slot from the vacant stack, or -1 when it is empty.
int pop_vacant() {
  uint64_t top = g_vacant.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t slot_and_one = static_cast<uint32_t>(top);
    if (slot_and_one == 0) return -1;
    const int slot = static_cast<int>(slot_and_one - 1);
    // Stale when another thread took the slot meanwhile; the exchange then
    // fails, as the count of changes moved.
    const uint32_t next = next_vacant_at(slot).load(std::memory_order_relaxed);
    if (g_vacant.compare_exchange_weak(top, vacant_top(top, next), std::memory_order_acquire,
                                       std::memory_order_acquire))
      return slot;
  }
}

// A vacant slot, now reserved, or -1 when the table is full.
int reserve_slot() {
  for (;;) {
    const int vacant_slot = pop_vacant();
    if (vacant_slot >= 0) return vacant_slot;
    const int chunks = g_chunk_count.load(std::memory_order_acquire);
    if (chunks == MAX_CHUNKS) return -1;
    // Another thread may set its chunk first: this one then goes, and the
    // count is raised by whichever thread gets there (the other may be
    // gone, in a forked child, with the slots of its chunk).
    // A chunk that cannot be had is a full table to the caller.
    void* memory = rux_temporaries_chunk_memory(sizeof(CHUNK));
    if (memory == nullptr) return -1;
    CHUNK* fresh = new (memory) CHUNK();
    CHUNK* vacant = nullptr;
    const bool placed = g_chunks[chunks].compare_exchange_strong(vacant, fresh, std::memory_order_acq_rel);
    if (!placed) {
      fresh->~CHUNK();
      ::operator delete(memory);
    }
    int counted = chunks;
    g_chunk_count.compare_exchange_strong(counted, chunks + 1, std::memory_order_acq_rel);
    if (!placed) continue;
    // Counted, so the handler walks it: the first slot is this thread's, the
    // others go to the stack at once, linked here first.
    const int first = chunks * SLOTS_PER_CHUNK;
    for (int n = 1; n + 1 < SLOTS_PER_CHUNK; ++n)
      fresh->next_vacant[n].store(static_cast<uint32_t>(first + n + 1) + 1, std::memory_order_relaxed);
    push_vacant(first + 1, first + SLOTS_PER_CHUNK - 1);
    return first;
  }
}

}  // namespace

void* (*rux_temporaries_chunk_memory)(size_t bytes) = [](size_t bytes) { return ::operator new(bytes, std::nothrow); };

int rux_temporary_reserve(size_t longest) {
  const int slot = reserve_slot();
  if (slot < 0) return slot;
  if (longest < SHORT_BYTES) {
    taken_at(slot).store(TAKEN_SHORT, std::memory_order_relaxed);
    return slot;
  }
  std::atomic<std::atomic<uint64_t>*>& long_words = slot_at(slot).long_words;
  if (long_words.load(std::memory_order_relaxed) == nullptr) {
    std::atomic<uint64_t>* words = new (std::nothrow) std::atomic<uint64_t>[LONG_WORDS]();
    if (words == nullptr) {
      rux_temporary_release(slot);
      return -1;
    }
    long_words.store(words, std::memory_order_release);
  }
  taken_at(slot).store(TAKEN_LONG, std::memory_order_relaxed);
  return slot;
}

bool rux_temporary_record_at(int slot, int folder_fd, const char* name) {
  if (slot < 0) return false;
  SLOT& at = slot_at(slot);
  const size_t length = std::strlen(name);
  const size_t room = taken_at(slot).load(std::memory_order_relaxed) == TAKEN_LONG ? LONG_WORDS * 8 : SHORT_BYTES;
  if (length >= room) return false;
  set_name(at, folder_fd, name, length);
  return true;
}

void rux_temporary_forget(int slot) {
  if (slot >= 0) set_name(slot_at(slot), AT_FDCWD, nullptr, 0);
}

void rux_temporary_release(int slot) {
  if (slot < 0) return;
  rux_temporary_forget(slot);
  taken_at(slot).store(VACANT, std::memory_order_relaxed);
  push_vacant(slot, slot);
}

RUX_INTERRUPT_HOLD::RUX_INTERRUPT_HOLD() {
  // Inside a hold of its own the thread holds already; parking here would
  // keep that hold open, and the handler waiting for it.
  if (t_depth != 0) {
    t_depth = t_depth + 1;
    return;
  }
  const sigset_t set = interrupt_set();
  ::pthread_sigmask(SIG_BLOCK, &set, &t_mask_before);
  t_depth = 1;
  g_holds.fetch_add(1);
  // A handler that started before the count sees none of this hold: the
  // thread waits here for the end instead.
  if (g_ending.load()) {
    g_holds.fetch_sub(1);
    park();
  }
}

RUX_INTERRUPT_HOLD::~RUX_INTERRUPT_HOLD() {
  if (t_depth > 1) {
    t_depth = t_depth - 1;
    return;
  }
  // Uncounted before the thread leaves the hold: a handler on this thread
  // in between (the signal let through) keeps the signal rather than wait
  // for this very hold.
  g_holds.fetch_sub(1);
  t_depth = 0;
  // With the interrupts blocked (code inside may have let them through), no
  // handler on this thread can keep a signal after this look. A kept signal
  // that ends the process is acted on here, not raised again on this thread:
  // the mask the hold restores may block it here, and it would then stay
  // pending for good.
  const sigset_t set = interrupt_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int kept[KEPT_MARKS];
  const int count = take_kept(kept);
  int again[KEPT_MARKS];
  int sent_again = 0;
  for (int n = 0; n < count; ++n) {
    switch (action_now(kept[n])) {
      case HANDLED_HERE:
      case BY_DEFAULT:
        // The default would end the process too, with the files left.
        act_on(kept[n]);
      case IGNORED:
        break;
      case CALLERS_OWN:
        again[sent_again++] = kept[n];
        break;
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &t_mask_before, nullptr);
  // The caller's own handler takes the signal as it would have without the
  // hold.
  for (int n = 0; n < sent_again; ++n) ::kill(::getpid(), again[n]);
}

void rux_remove_temporaries_on_interrupt(unsigned hold_wait_ms) {
  g_hold_wait_ms.store(hold_wait_ms);
  g_owner.store(::getpid());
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
