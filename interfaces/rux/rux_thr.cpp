#include "rux_thr.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace {
struct WORKER;
}

struct THR_THREAD_STRUCT {
  THR_THREAD_FUNCTION function;
  void* argument;
  WORKER* worker;
  // Written by the worker before `done` is set, read by the starter after.
  std::string error;
  std::atomic<bool> done{false};
};

namespace {
thread_local bool t_worker = false;

struct WORKER;
// The worker of the job this thread joined last.
thread_local WORKER* t_recent_worker = nullptr;

using CLOCK = std::chrono::steady_clock;

// How long an idle worker keeps looking for its next job before it sleeps
// (jobs of a hashing run follow each other within microseconds), and how
// long a waiter looks at its handles before it sleeps.
constexpr auto WORKER_SPIN = std::chrono::microseconds(50);
constexpr auto WAITER_SPIN = std::chrono::microseconds(50);
// Workers the pool can hold; beyond that a start waits for a worker to go
// idle.
constexpr size_t MAX_WORKERS = 256;

// A spin step. No pause instruction: under a hypervisor a pause loop can
// trap to the host and cost microseconds per look.
inline void cpu_relax() { std::atomic_signal_fence(std::memory_order_seq_cst); }

// Callers asleep until some job ends. A worker sets `done` and then looks
// at the number of waiters; a waiter counts itself in and then looks at
// `done`: one of them always sees the other.
struct END_SIGNAL {
  std::atomic<int> waiters{0};
  std::mutex mutex;
  std::condition_variable wake;
};

struct WORKER {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<THR_THREAD_STRUCT*> job{nullptr};
  std::atomic<bool> idle{false};
  std::atomic<bool> sleeping{false};
  std::atomic<bool> stop{false};
  // The signal of the pool the worker belongs to.
  END_SIGNAL* ends = nullptr;
};

void worker_main(WORKER* worker);

// The workers of one process and what they share with their starters.
struct WORKERS {
  std::array<WORKER*, MAX_WORKERS> list{};
  std::atomic<size_t> count{0};
  std::mutex grow_mutex;
  END_SIGNAL ends;
  // In a set a forked child left behind: the set left before it.
  WORKERS* abandoned = nullptr;
};

// Starts that still succeed before every later one fails (tests only).
std::atomic<size_t> g_starts_allowed{THR_TEST_STARTS_UNLIMITED};

// The process-wide cap of thr_set_thread_cap; 0 for none.
std::atomic<unsigned> g_thread_cap{0};

// Workers the pool may hold under the cap.
size_t worker_limit() {
  const unsigned cap = g_thread_cap.load(std::memory_order_relaxed);
  return cap == 0 ? MAX_WORKERS : std::min<size_t>(cap, MAX_WORKERS);
}

class POOL;
POOL& pool();

// The sets of workers a forked child left behind, never freed (see POOL);
// reachable from here for a leak check at exit.
WORKERS* g_abandoned = nullptr;

// Workers live from their first use to the end of the process. An idle one
// takes the next job, so the pool never holds more workers than were busy
// at once; taking and returning a worker needs no lock.
//
// A forked child has only the thread that forked: the parent's workers do
// not exist there, and a lock one of them held at the fork stays held. The
// child starts on a new set of workers and leaves the old one as it is: its
// records cannot be taken apart (a thread object of a thread that does not
// exist, a lock that may be held).
//
// Workers keep per-thread state of the crypto library (digests), which is
// released when they end, at process exit. The crypto library is set up
// before the pool is made, so that its exit clean-up is registered first
// and runs after the pool's, which ends the workers.
class POOL {
 public:
  POOL() : m_workers(new WORKERS()) {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    pthread_atfork(nullptr, nullptr, [] { pool().start_afresh(); });
  }

  ~POOL() {
    const size_t count = m_workers->count.load();
    for (size_t i = 0; i < count; ++i) {
      WORKER* w = m_workers->list[i];
      {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->stop.store(true);
      }
      w->wake.notify_one();
      if (w->thread.joinable()) w->thread.join();
      delete w;
    }
    delete m_workers;
  }

  END_SIGNAL& ends() { return m_workers->ends; }

  // An idle worker, a new one, or (in a full pool) the first that goes
  // idle; null when none can start, or for a helper that would wait.
  WORKER* take(bool helper) {
    // The worker that finished last is still spinning: hand it the job.
    WORKER* recent = t_recent_worker;
    t_recent_worker = nullptr;
    bool idle = true;
    if (recent != nullptr && recent->idle.compare_exchange_strong(idle, false)) return recent;
    if (WORKER* w = take_idle()) return w;
    std::unique_lock<std::mutex> lock(m_workers->grow_mutex);
    const size_t at = m_workers->count.load();
    if (at >= worker_limit()) {
      lock.unlock();
      return helper ? nullptr : wait_for_idle();
    }
    // No memory or no thread for a new worker: the start fails.
    WORKER* w = new (std::nothrow) WORKER();
    if (w == nullptr) return nullptr;
    w->ends = &m_workers->ends;
    try {
      w->thread = std::thread(worker_main, w);
    } catch (const std::exception&) {
      delete w;
      return nullptr;
    }
    m_workers->list[at] = w;
    m_workers->count.store(at + 1, std::memory_order_release);
    return w;
  }

 private:
  // Runs in a forked child, on the only thread there is.
  void start_afresh() {
    m_workers->abandoned = g_abandoned;
    g_abandoned = m_workers;
    m_workers = new WORKERS();
    t_recent_worker = nullptr;
  }

  WORKER* take_idle() {
    const size_t count = m_workers->count.load(std::memory_order_acquire);
    for (size_t i = 0; i < count; ++i) {
      WORKER* w = m_workers->list[i];
      bool idle = true;
      if (w->idle.load(std::memory_order_relaxed) && w->idle.compare_exchange_strong(idle, false)) return w;
    }
    return nullptr;
  }

  // The pool is full, so every worker runs a job, and each job ends: the
  // caller waits for the first worker to go idle rather than fail a start
  // that only has to queue. (A job that started jobs of its own and waited
  // for them while the pool is full would wait forever; no caller does.)
  WORKER* wait_for_idle() {
    END_SIGNAL& signal = ends();
    for (;;) {
      if (WORKER* w = take_idle()) return w;
      signal.waiters.fetch_add(1);
      {
        std::unique_lock<std::mutex> lock(signal.mutex);
        signal.wake.wait(lock, [this] {
          const size_t count = m_workers->count.load(std::memory_order_acquire);
          for (size_t i = 0; i < count; ++i)
            if (m_workers->list[i]->idle.load()) return true;
          return false;
        });
      }
      signal.waiters.fetch_sub(1);
    }
  }

  // Replaced only in a forked child, before a second thread exists there.
  WORKERS* m_workers;
};

POOL& pool() {
  static POOL instance;
  return instance;
}

// Spins a little for the next job, then sleeps until one arrives or the
// pool stops. `sleeping` and `job` are both sequentially consistent, so a
// starter that stores a job either sees the sleeper or is seen by it.
THR_THREAD_STRUCT* wait_for_job(WORKER* w) {
  CLOCK::time_point start = CLOCK::now();
  for (unsigned i = 1;; ++i) {
    // Look before taking: a read-modify-write in this loop would keep the
    // line away from the starter that wants to store the job.
    if (w->job.load(std::memory_order_relaxed) != nullptr) return w->job.exchange(nullptr);
    cpu_relax();
    if ((i % 64) == 0 && CLOCK::now() - start > WORKER_SPIN) break;
  }
  std::unique_lock<std::mutex> lock(w->mutex);
  w->sleeping.store(true);
  w->wake.wait(lock, [w] { return w->stop.load() || w->job.load() != nullptr; });
  w->sleeping.store(false);
  return w->job.exchange(nullptr);
}

void worker_main(WORKER* w) {
  thr_mark_worker_thread(true);
  for (;;) {
    THR_THREAD_STRUCT* job = wait_for_job(w);
    if (job == nullptr) return;
    try {
      job->function(job->argument);
    } catch (const std::exception& e) {
      job->error = e.what();
      if (job->error.empty()) job->error = "Unknown error on a worker thread";
    } catch (...) {  // thread boundary
      job->error = "Unknown error on a worker thread";
    }
    // Idle before the starter can see the job end, so a job started right
    // after finds this worker free; sequentially consistent, as `done`, so
    // that a starter asleep for an idle worker is seen below.
    w->idle.store(true);
    job->done.store(true);
    if (w->ends->waiters.load() > 0) {
      { std::lock_guard<std::mutex> lock(w->ends->mutex); }
      w->ends->wake.notify_all();
    }
  }
}
}  // namespace

bool thr_is_worker_thread() { return t_worker; }
void thr_mark_worker_thread(bool worker) { t_worker = worker; }

void thr_test_limit_starts(size_t allowed) { g_starts_allowed.store(allowed); }

void thr_set_thread_cap(unsigned cap) { g_thread_cap.store(cap); }

unsigned thr_thread_cap() { return g_thread_cap.load(std::memory_order_relaxed); }

unsigned thr_capped_thread_count(unsigned wanted) {
  const unsigned cap = thr_thread_cap();
  if (cap != 0 && wanted > cap) wanted = cap;
  return wanted == 0 ? 1 : wanted;
}

THR_THREAD_STRUCT* thr_thread_create(THR_THREAD_FUNCTION function, void* argument, int flags) {
  if (function == nullptr || thr_thread_cap() == 1) return nullptr;
  for (size_t allowed = g_starts_allowed.load(std::memory_order_relaxed); allowed != THR_TEST_STARTS_UNLIMITED;) {
    if (allowed == 0) return nullptr;
    if (g_starts_allowed.compare_exchange_weak(allowed, allowed - 1)) break;
  }
  THR_THREAD_STRUCT* handle = new (std::nothrow) THR_THREAD_STRUCT();
  if (handle == nullptr) return nullptr;
  WORKER* w = pool().take((flags & THR_START_HELPER) != 0);
  if (w == nullptr) {
    delete handle;
    return nullptr;
  }
  handle->function = function;
  handle->argument = argument;
  handle->worker = w;
  w->job.store(handle);
  if (w->sleeping.load()) {
    { std::lock_guard<std::mutex> lock(w->mutex); }
    w->wake.notify_one();
  }
  return handle;
}

bool thr_thread_is_running(const THR_THREAD_STRUCT* thread) {
  return thread != nullptr && !thread->done.load(std::memory_order_acquire);
}

namespace {
bool any_ended(THR_THREAD_STRUCT* const* threads, unsigned count) {
  for (unsigned i = 0; i < count; ++i)
    if (threads[i] == nullptr || threads[i]->done.load()) return true;
  return false;
}
}  // namespace

void thr_thread_wait_any(THR_THREAD_STRUCT* const* threads, unsigned count, unsigned timeout_ms) {
  if (threads == nullptr || count == 0) return;
  CLOCK::time_point start = CLOCK::now();
  for (unsigned i = 1; !any_ended(threads, count); ++i) {
    cpu_relax();
    if ((i % 64) == 0 && CLOCK::now() - start > WAITER_SPIN) break;
  }
  if (any_ended(threads, count)) return;
  END_SIGNAL& signal = pool().ends();
  signal.waiters.fetch_add(1);
  {
    std::unique_lock<std::mutex> lock(signal.mutex);
    const auto ended = [threads, count] { return any_ended(threads, count); };
    if (timeout_ms == THR_WAIT_FOREVER)
      signal.wake.wait(lock, ended);
    else
      signal.wake.wait_for(lock, std::chrono::milliseconds(timeout_ms == 0 ? 1 : timeout_ms), ended);
  }
  signal.waiters.fetch_sub(1);
}

std::string thr_thread_wait(THR_THREAD_STRUCT* thread) {
  if (thread == nullptr) return std::string();
  thr_thread_wait_any(&thread, 1, THR_WAIT_FOREVER);
  std::string error = std::move(thread->error);
  t_recent_worker = thread->worker;
  delete thread;
  return error;
}
