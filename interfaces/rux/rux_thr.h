// rux_thr: worker threads of the base thread library.
#pragma once
#include <cstddef>
#include <string>

// True on a worker thread started by this layer (or by the common library's
// thread slots). Internal errors raised there only format and throw: the
// tracker, the settings and the process belong to the calling thread, which
// raises the stored error again after joining its workers.
bool thr_is_worker_thread();

// Marks the current thread as a worker for its lifetime (used by the thread
// layers when they start a worker).
void thr_mark_worker_thread(bool worker);

// Handle of one started worker; owned by the starter until thr_thread_wait.
struct THR_THREAD_STRUCT;

// The function a worker runs; its result is not used.
typedef int (*THR_THREAD_FUNCTION)(void* argument);

// A start flag: the job is a helper beside a caller that works on (a
// read-ahead, a check alongside a parse). It never waits for a worker and
// never starts under a process cap of 1: the start gives null and the caller
// does the work itself.
constexpr int THR_START_HELPER = 1;

// Starts a worker running function(argument) and returns its handle, or null
// when no thread could be started. `flags` is 0 or THR_START_HELPER. Workers
// are kept in a pool between jobs, so a short job costs no thread start;
// while every worker of a full pool runs a job, the start waits for one. An
// exception that leaves the function is caught on the worker and kept with
// the handle: nothing escapes a worker. A child forked from the process
// starts on workers of its own.
THR_THREAD_STRUCT* thr_thread_create(THR_THREAD_FUNCTION function, void* argument, int flags);

// The process-wide cap on threads, set once by a host (its thread option):
// the pool never holds more than `cap` workers, and under a cap of 1 no
// thread starts besides the caller (a start gives null). 0, the default,
// sets no cap beyond the pool's own size.
void thr_set_thread_cap(unsigned cap);
unsigned thr_thread_cap();
// `wanted` workers brought under the cap (at least 1).
unsigned thr_capped_thread_count(unsigned wanted);

// Tests only: after `allowed` more starts, thr_thread_create fails as it
// does when the system cannot give a thread;
// THR_TEST_STARTS_UNLIMITED (the default) lifts the limit.
constexpr size_t THR_TEST_STARTS_UNLIMITED = static_cast<size_t>(-1);
void thr_test_limit_starts(size_t allowed);

// True while the worker has not finished its function.
bool thr_thread_is_running(const THR_THREAD_STRUCT* thread);

// A timeout of thr_thread_wait_any: wait until a worker finishes.
constexpr unsigned THR_WAIT_FOREVER = static_cast<unsigned>(-1);

// Returns when one of the `count` handles is null or its worker has
// finished, or when `timeout_ms` has passed. The caller sleeps on the end
// signal of the workers after a look of some microseconds.
void thr_thread_wait_any(THR_THREAD_STRUCT* const* threads, unsigned count, unsigned timeout_ms);

// Waits until the worker has finished, releases the handle and returns the
// text of the exception that ended the function (empty when it returned).
// Null is accepted and gives an empty text.
[[nodiscard]] std::string thr_thread_wait(THR_THREAD_STRUCT* thread);
