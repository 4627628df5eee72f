#include "zav_common_thread.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace {
using CLOCK = std::chrono::steady_clock;
constexpr auto SLOT_SPIN = std::chrono::microseconds(500);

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
  return new THR_THREAD_STRUCT*[count]();
}

DWORD ZAV_COMMON_THREAD::get_active_thread(THR_THREAD_STRUCT** threads, DWORD count, DWORD wait_ms) {
  if (threads == nullptr || count == 0) return count;
  CLOCK::time_point start = CLOCK::now();
  for (;;) {
    for (DWORD i = 0; i < count; ++i) {
      if (threads[i] == nullptr) return i;
      if (!thr_thread_is_running(threads[i])) {
        keep_error(threads, thr_thread_wait(threads[i]));
        threads[i] = nullptr;
        return i;
      }
    }
    if (CLOCK::now() - start < SLOT_SPIN)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms == 0 ? 1 : wait_ms));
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
