#include "zav_common_thread.h"

#include <pthread.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "zav_common.h"

namespace {
// The first worker error of each live slot array, until its final wait.
struct SLOT_ERRORS {
  std::mutex mutex;
  std::map<THR_THREAD_STRUCT**, std::string> first;
  // In errors a forked child left behind: the ones left before them.
  SLOT_ERRORS* abandoned = nullptr;
};

// Never freed, and a forked child leaves its parent's behind: the arrays of
// the parent's other threads do not live on there, and the lock may have
// been held at the fork.
SLOT_ERRORS* g_slot_errors = nullptr;

void start_slot_errors_afresh() {
  SLOT_ERRORS* fresh = new SLOT_ERRORS();
  fresh->abandoned = g_slot_errors;
  g_slot_errors = fresh;
}

SLOT_ERRORS& slot_errors() {
  static const bool set_up = [] {
    start_slot_errors_afresh();
    pthread_atfork(nullptr, nullptr, start_slot_errors_afresh);
    return true;
  }();
  (void)set_up;
  return *g_slot_errors;
}

void keep_error(THR_THREAD_STRUCT** threads, std::string error) {
  if (error.empty()) return;
  SLOT_ERRORS& errors = slot_errors();
  std::lock_guard<std::mutex> lock(errors.mutex);
  std::string& first = errors.first[threads];
  if (first.empty()) first = std::move(error);
}
}  // namespace

THR_THREAD_STRUCT** ZAV_COMMON_THREAD::create_threads(DWORD count) {
  if (count == 0) return nullptr;
  return new (std::nothrow) THR_THREAD_STRUCT*[count]();
}

DWORD ZAV_COMMON_THREAD::get_active_thread(THR_THREAD_STRUCT** threads, DWORD count, DWORD wait_ms) {
  if (threads == nullptr || count == 0) return count;
  for (;;) {
    for (DWORD i = 0; i < count; ++i) {
      if (threads[i] == nullptr) return i;
      if (!thr_thread_is_running(threads[i])) {
        keep_error(threads, thr_thread_wait(threads[i]));
        threads[i] = nullptr;
        return i;
      }
    }
    thr_thread_wait_any(threads, count, wait_ms);
  }
}

std::string ZAV_COMMON_THREAD::wait_and_terminate_threads(THR_THREAD_STRUCT**& threads, DWORD count, bool release) {
  if (threads == nullptr) return std::string();
  for (DWORD i = 0; i < count; ++i) {
    if (threads[i] == nullptr) continue;
    keep_error(threads, thr_thread_wait(threads[i]));
    threads[i] = nullptr;
  }
  std::string error;
  {
    SLOT_ERRORS& errors = slot_errors();
    std::lock_guard<std::mutex> lock(errors.mutex);
    auto found = errors.first.find(threads);
    if (found != errors.first.end()) {
      error = std::move(found->second);
      errors.first.erase(found);
    }
  }
  if (release) {
    delete[] threads;
    threads = nullptr;
  }
  return error;
}

// --- thread count of a run
void ZAV_COMMON::get_thread_count(int& thread_count, bool /*flag*/) {
  if (thread_count < 1) {
    const unsigned cores = std::thread::hardware_concurrency();
    thread_count = cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, MAX_RUN_THREADS));
  }
  if (thread_count > MAX_RUN_THREADS) thread_count = MAX_RUN_THREADS;
  // The process's cap (a host's thread option) bounds every run in it.
  thread_count = static_cast<int>(thr_capped_thread_count(static_cast<unsigned>(thread_count)));
}
// --- end of thread count of a run
