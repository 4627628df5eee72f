#include "kestro_mgr_call.h"

#include <pthread.h>

#include <atomic>

#include "rux_msg.h"

namespace {
// Whether some thread's call is running, and how deep this thread is in its
// own calls.
std::atomic<bool> g_running{false};
thread_local unsigned t_depth = 0;

// A forked child has only the thread that forked: a call another thread was
// running at the fork never ends there, so the turn is the forking thread's
// own (taken when it was inside a call itself, free otherwise).
const int g_fork_handler =
    pthread_atfork(nullptr, nullptr, [] { g_running.store(t_depth > 0, std::memory_order_relaxed); });
}  // namespace

KESTRO_MGR_CALL::KESTRO_MGR_CALL() {
  if (t_depth == 0) {
    bool idle = false;
    // Straight to the report: the failure path that releases tracked blocks
    // would free the running call's blocks.
    if (!g_running.compare_exchange_strong(idle, true, std::memory_order_acquire))
      MSG_INTERNAL_ERROR::report(BUSY_TEXT, "KESTRO", "kestro_mgr", __LINE__);
  }
  ++t_depth;
}

KESTRO_MGR_CALL::~KESTRO_MGR_CALL() {
  if (--t_depth == 0) g_running.store(false, std::memory_order_release);
}
