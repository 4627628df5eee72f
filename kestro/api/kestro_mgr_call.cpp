#include "kestro_mgr_call.h"

#include <pthread.h>

#include <atomic>

#include "kestro_common.h"
#include "rux_msg.h"

namespace {
// Whether some thread's call is running, and how deep this thread is in its
// own calls.
std::atomic<bool> g_running{false};
thread_local unsigned t_depth = 0;
// Set in a child forked while a call ran, and inherited by its own children.
std::atomic<bool> g_forked_busy{false};

// A forked child has only the thread that forked. A call running at the
// fork, on that thread or another, never ends properly there: its locks stay
// held and its workers are gone, so the child refuses every call. Otherwise
// the turn is free, as it was in the parent.
const int g_fork_handler = pthread_atfork(nullptr, nullptr, [] {
  if (g_running.load(std::memory_order_relaxed)) g_forked_busy.store(true, std::memory_order_relaxed);
});
}  // namespace

KESTRO_MGR_CALL::KESTRO_MGR_CALL() {
  // Straight to the refusal: the failure path that releases tracked blocks
  // would free the running call's blocks, and it takes locks that may be
  // held.
  if (g_forked_busy.load(std::memory_order_relaxed))
    throw KESTRO_FORK_REFUSAL(FORKED_TEXT, "KESTRO", "kestro_mgr", __LINE__);
  if (t_depth == 0) {
    bool idle = false;
    if (!g_running.compare_exchange_strong(idle, true, std::memory_order_acquire))
      MSG_INTERNAL_ERROR::report(BUSY_TEXT, "KESTRO", "kestro_mgr", __LINE__);
  }
  ++t_depth;
}

KESTRO_MGR_CALL::~KESTRO_MGR_CALL() {
  if (--t_depth == 0) g_running.store(false, std::memory_order_release);
}
