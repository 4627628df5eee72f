#include "rux_thr.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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

// How long an idle worker keeps looking for its next job before it sleeps,
// and how long a waiter polls before it starts sleeping between looks.
constexpr auto WORKER_SPIN = std::chrono::microseconds(200);
constexpr auto WAITER_SPIN = std::chrono::microseconds(500);
constexpr auto WAITER_SLEEP = std::chrono::microseconds(100);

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
  bool sleeping = false;  // guarded by mutex
  bool stop = false;      // guarded by mutex
};

void worker_main(WORKER* worker);

// Workers live from their first use to the end of the process; an idle one
// takes the next job, so the pool never holds more workers than were busy at
// once.
class POOL {
 public:
  ~POOL() {
    std::vector<WORKER*> workers;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      workers.swap(m_all);
      m_idle.clear();
    }
    for (WORKER* w : workers) {
      {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->stop = true;
      }
      w->wake.notify_one();
      if (w->thread.joinable()) w->thread.join();
      delete w;
    }
  }

  WORKER* take() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_idle.empty()) {
        WORKER* w = m_idle.back();
        m_idle.pop_back();
        return w;
      }
    }
    WORKER* w = new WORKER();
    try {
      w->thread = std::thread(worker_main, w);
    } catch (const std::system_error&) {
      delete w;
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_all.push_back(w);
    return w;
  }

  void give_back(WORKER* w) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_idle.push_back(w);
  }

 private:
  std::mutex m_mutex;
  std::vector<WORKER*> m_all;
  std::vector<WORKER*> m_idle;
};

POOL& pool() {
  static POOL instance;
  return instance;
}

// Spins a little for the next job (jobs of a hashing run follow each other
// within microseconds), then sleeps until one arrives or the pool stops.
THR_THREAD_STRUCT* wait_for_job(WORKER* w) {
  CLOCK::time_point start = CLOCK::now();
  for (unsigned i = 1;; ++i) {
    THR_THREAD_STRUCT* job = w->job.exchange(nullptr, std::memory_order_acquire);
    if (job != nullptr) return job;
    cpu_relax();
    if ((i % 64) == 0 && CLOCK::now() - start > WORKER_SPIN) break;
  }
  std::unique_lock<std::mutex> lock(w->mutex);
  w->sleeping = true;
  w->wake.wait(lock, [w] { return w->stop || w->job.load(std::memory_order_acquire) != nullptr; });
  w->sleeping = false;
  return w->job.exchange(nullptr, std::memory_order_acquire);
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
    // Back in the pool before the starter can see the job end, so a new job
    // started right after finds this worker idle.
    pool().give_back(w);
    job->done.store(true, std::memory_order_release);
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
  w->job.store(handle, std::memory_order_release);
  bool sleeping;
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    sleeping = w->sleeping;
  }
  if (sleeping) w->wake.notify_one();
  return handle;
}

bool thr_thread_is_running(const THR_THREAD_STRUCT* thread) {
  return thread != nullptr && !thread->done.load(std::memory_order_acquire);
}

std::string thr_thread_wait(THR_THREAD_STRUCT* thread) {
  if (thread == nullptr) return std::string();
  CLOCK::time_point start = CLOCK::now();
  while (!thread->done.load(std::memory_order_acquire)) {
    if (CLOCK::now() - start < WAITER_SPIN)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(WAITER_SLEEP);
  }
  std::string error = std::move(thread->error);
  delete thread;
  return error;
}
