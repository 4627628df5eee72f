#include "rux_thr.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

struct THR_THREAD_STRUCT {
  THR_THREAD_FUNCTION function;
  void* argument;
  // Written by the worker before `done` is set, read by the starter after.
  std::string error;
  std::atomic<bool> done{false};
};

namespace {
thread_local bool t_worker = false;

using CLOCK = std::chrono::steady_clock;

// How long an idle worker keeps looking for its next job before it sleeps
// (jobs of a hashing run follow each other within microseconds), and how
// long thr_thread_wait polls before it sleeps between looks.
constexpr auto WORKER_SPIN = std::chrono::microseconds(50);
constexpr auto WAITER_SPIN = std::chrono::microseconds(50);
// Workers the pool can hold; beyond that thr_thread_create fails.
constexpr size_t MAX_WORKERS = 256;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

struct WORKER {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<THR_THREAD_STRUCT*> job{nullptr};
  std::atomic<bool> idle{false};
  std::atomic<bool> sleeping{false};
  std::atomic<bool> stop{false};
};

// Ends of jobs, for callers waiting for a free slot.
std::atomic<unsigned long long> g_end_count{0};
std::atomic<int> g_end_waiters{0};
std::mutex g_end_mutex;
std::condition_variable g_end_wake;

void worker_main(WORKER* worker);

// Workers live from their first use to the end of the process. An idle one
// takes the next job, so the pool never holds more workers than were busy
// at once; taking and returning a worker needs no lock.
class POOL {
 public:
  ~POOL() {
    const size_t count = m_count.load();
    for (size_t i = 0; i < count; ++i) {
      WORKER* w = m_workers[i];
      {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->stop.store(true);
      }
      w->wake.notify_one();
      if (w->thread.joinable()) w->thread.join();
      delete w;
    }
  }

  WORKER* take() {
    const size_t count = m_count.load(std::memory_order_acquire);
    for (size_t i = 0; i < count; ++i) {
      WORKER* w = m_workers[i];
      bool idle = true;
      if (w->idle.load(std::memory_order_relaxed) && w->idle.compare_exchange_strong(idle, false)) return w;
    }
    std::lock_guard<std::mutex> lock(m_grow_mutex);
    const size_t at = m_count.load();
    if (at >= MAX_WORKERS) return nullptr;
    WORKER* w = new WORKER();
    try {
      w->thread = std::thread(worker_main, w);
    } catch (const std::system_error&) {
      delete w;
      return nullptr;
    }
    m_workers[at] = w;
    m_count.store(at + 1, std::memory_order_release);
    return w;
  }

 private:
  std::array<WORKER*, MAX_WORKERS> m_workers{};
  std::atomic<size_t> m_count{0};
  std::mutex m_grow_mutex;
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
    THR_THREAD_STRUCT* job = w->job.exchange(nullptr);
    if (job != nullptr) return job;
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
    } catch (...) {
      job->error = "Unknown error on a worker thread";
    }
    // Idle before the starter can see the job end, so a job started right
    // after finds this worker free.
    w->idle.store(true, std::memory_order_release);
    job->done.store(true, std::memory_order_release);
    g_end_count.fetch_add(1);
    if (g_end_waiters.load() > 0) {
      { std::lock_guard<std::mutex> lock(g_end_mutex); }
      g_end_wake.notify_all();
    }
  }
}
}  // namespace

bool thr_is_worker_thread() { return t_worker; }
void thr_mark_worker_thread(bool worker) { t_worker = worker; }

THR_THREAD_STRUCT* thr_thread_create(THR_THREAD_FUNCTION function, void* argument, int /*flags*/) {
  if (function == nullptr) return nullptr;
  WORKER* w = pool().take();
  if (w == nullptr) return nullptr;
  THR_THREAD_STRUCT* handle = new THR_THREAD_STRUCT();
  handle->function = function;
  handle->argument = argument;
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

unsigned long long thr_thread_end_count() { return g_end_count.load(); }

void thr_thread_wait_for_end(unsigned long long seen, unsigned timeout_ms) {
  CLOCK::time_point start = CLOCK::now();
  for (unsigned i = 1; g_end_count.load() == seen; ++i) {
    cpu_relax();
    if ((i % 64) == 0 && CLOCK::now() - start > WAITER_SPIN) break;
  }
  if (g_end_count.load() != seen) return;
  std::unique_lock<std::mutex> lock(g_end_mutex);
  g_end_waiters.fetch_add(1);
  g_end_wake.wait_for(lock, std::chrono::milliseconds(timeout_ms == 0 ? 1 : timeout_ms),
                      [seen] { return g_end_count.load() != seen; });
  g_end_waiters.fetch_sub(1);
}

std::string thr_thread_wait(THR_THREAD_STRUCT* thread) {
  if (thread == nullptr) return std::string();
  while (!thread->done.load(std::memory_order_acquire)) {
    const unsigned long long seen = g_end_count.load();
    if (thread->done.load(std::memory_order_acquire)) break;
    thr_thread_wait_for_end(seen, 10);
  }
  std::string error = std::move(thread->error);
  delete thread;
  return error;
}
