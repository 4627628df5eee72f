#include "zav_common_thread.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "zav_common.h"

namespace {
// The first worker error of each live slot array, until its final wait.
std::mutex g_errors_mutex;
std::map<THR_THREAD_STRUCT**, std::string>& slot_errors() {
  static std::map<THR_THREAD_STRUCT**, std::string> errors;
  return errors;
}

void keep_error(THR_THREAD_STRUCT** threads, std::string error) {
  if (error.empty()) return;
  std::lock_guard<std::mutex> lock(g_errors_mutex);
  std::string& first = slot_errors()[threads];
  if (first.empty()) first = std::move(error);
}
}  // namespace

THR_THREAD_STRUCT** ZAV_COMMON_THREAD::create_threads(DWORD count) {
  if (count == 0) return nullptr;
  // Workers keep per-thread digest state that is released when they end, at
  // process exit. The crypto library is set up before the first worker
  // starts, so that its own exit cleanup runs after the workers have ended.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  return new THR_THREAD_STRUCT*[count]();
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
    std::lock_guard<std::mutex> lock(g_errors_mutex);
    auto found = slot_errors().find(threads);
    if (found != slot_errors().end()) {
      error = std::move(found->second);
      slot_errors().erase(found);
    }
  }
  if (release) {
    delete[] threads;
    threads = nullptr;
  }
  return error;
}

// --- thread count of a run
namespace {
// A run never starts more workers than this, whatever the caller asks.
constexpr int MAX_RUN_THREADS = 64;
}  // namespace

void ZAV_COMMON::get_thread_count(int& thread_count, bool /*flag*/) {
  if (thread_count < 1) {
    const unsigned cores = std::thread::hardware_concurrency();
    thread_count = cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, MAX_RUN_THREADS));
  }
  if (thread_count > MAX_RUN_THREADS) thread_count = MAX_RUN_THREADS;
}
// --- end of thread count of a run
