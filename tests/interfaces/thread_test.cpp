/*
 * Checks the worker pool and the slot arrays built on it. A job is a plain function that takes a
 * void pointer and returns an int. thr_thread_create starts a job, and thr_thread_wait joins it
 * and returns the text of any exception the job threw, or an empty string. The slot helpers keep a
 * fixed array of handles: get_active_thread yields a free index, and wait_and_terminate_threads
 * joins every job, clears the caller's pointer and returns the first error. Shared atomic counters
 * let the jobs report how many of them ran at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "rux_thr.h"
#include "zav_common.h"
#include "zav_common_thread.h"

namespace {
// These count the jobs alive now, the highest alive count seen and the jobs finished. Several
// tests share them, so each test resets them before use.
std::atomic<int> g_alive{0};
std::atomic<int> g_most_alive{0};
std::atomic<int> g_done{0};

int counted_job(void*) {
  int now = ++g_alive;
  int most = g_most_alive.load();
  // A failed compare_exchange_weak reloads most, so the loop stops once another job has stored a
  // value at least as high as now. Otherwise it stops when this job's count is stored.
  while (now > most && !g_most_alive.compare_exchange_weak(most, now)) {
  }
  // The short sleep keeps jobs overlapping, so the peak count tests the slot bound rather than
  // jobs that ended at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  --g_alive;
  ++g_done;
  return 0;
}

int worker_flag_job(void* out) {
  *static_cast<bool*>(out) = thr_is_worker_thread();
  return 0;
}

// Throws the given text; the tests expect thr_thread_wait to return exactly that text.
int failing_job(void* text) { throw std::runtime_error(static_cast<const char*>(text)); }
}  // namespace

TEST(RuxThread, RunsOnAMarkedWorkerAndKeepsItsError) {
  bool on_worker = false;
  THR_THREAD_STRUCT* t = thr_thread_create(worker_flag_job, &on_worker, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(thr_thread_wait(t), "");
  EXPECT_TRUE(on_worker);
  EXPECT_FALSE(thr_is_worker_thread());

  char text[] = "broken block";
  THR_THREAD_STRUCT* f = thr_thread_create(failing_job, text, 0);
  ASSERT_NE(f, nullptr);
  while (thr_thread_is_running(f)) std::this_thread::yield();
  EXPECT_EQ(thr_thread_wait(f), "broken block");
  // A null handle and a null job function are both answered without starting anything.
  EXPECT_EQ(thr_thread_wait(nullptr), "");
  EXPECT_EQ(thr_thread_create(nullptr, nullptr, 0), nullptr);
}

// Never more workers alive than slots; every job runs once.
TEST(ZavCommonThread, SlotsBoundTheWorkers) {
  g_alive = 0;
  g_most_alive = 0;
  g_done = 0;
  const DWORD slots = 3;
  // The array starts with slots empty handles. wait_and_terminate_threads below releases it and
  // sets threads to nullptr.
  THR_THREAD_STRUCT** threads = ZAV_COMMON_THREAD::create_threads(slots);
  ASSERT_NE(threads, nullptr);
  for (DWORD i = 0; i < slots; ++i) EXPECT_EQ(threads[i], nullptr);
  for (int job = 0; job < 20; ++job) {
    // Each call must give a free index below slots. With 20 jobs and 3 slots, most calls find
    // every slot taken and must wait for a job to end.
    DWORD active = ZAV_COMMON_THREAD::get_active_thread(threads, slots, 1);
    ASSERT_LT(active, slots);
    ASSERT_EQ(threads[active], nullptr);
    threads[active] = thr_thread_create(counted_job, nullptr, 0);
    ASSERT_NE(threads[active], nullptr);
  }
  EXPECT_EQ(ZAV_COMMON_THREAD::wait_and_terminate_threads(threads, slots, true), "");
  EXPECT_EQ(threads, nullptr);
  EXPECT_EQ(g_done.load(), 20);
  EXPECT_LE(g_most_alive.load(), 3);
  EXPECT_EQ(ZAV_COMMON_THREAD::create_threads(0), nullptr);
  // A null array gets back the slot count it was given, 4 here, instead of an index.
  EXPECT_EQ(ZAV_COMMON_THREAD::get_active_thread(nullptr, 4, 1), 4u);
}

// The first error of a slot array comes back after every worker has ended,
// also when its worker was joined early to free a slot.
TEST(ZavCommonThread, FirstWorkerErrorIsReturnedAfterTheJoin) {
  char first[] = "first failure";
  char second[] = "second failure";
  THR_THREAD_STRUCT** threads = ZAV_COMMON_THREAD::create_threads(1);
  // With one slot, the second request must free slot 0 by joining the first job, and that job's
  // error is kept for the final call.
  threads[ZAV_COMMON_THREAD::get_active_thread(threads, 1, 1)] = thr_thread_create(failing_job, first, 0);
  DWORD active = ZAV_COMMON_THREAD::get_active_thread(threads, 1, 1);
  EXPECT_EQ(active, 0u);
  threads[active] = thr_thread_create(failing_job, second, 0);
  EXPECT_EQ(ZAV_COMMON_THREAD::wait_and_terminate_threads(threads, 1, true), "first failure");
  THR_THREAD_STRUCT** again = ZAV_COMMON_THREAD::create_threads(2);
  // A new array starts without an error, so the earlier failure does not carry over.
  EXPECT_EQ(ZAV_COMMON_THREAD::wait_and_terminate_threads(again, 2, true), "");
}

namespace {
std::atomic<bool> g_release{false};

int held_job(void*) {
  ++g_alive;
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  --g_alive;
  ++g_done;
  return 0;
}
}  // namespace

// More slots than the pool has workers: once every worker holds a job, a
// further start waits for a worker instead of failing.
TEST(RuxThread, FullPoolMakesAStartWait) {
  g_alive = 0;
  g_done = 0;
  g_release = false;
  const DWORD slots = 300;
  THR_THREAD_STRUCT** threads = ZAV_COMMON_THREAD::create_threads(slots);
  std::atomic<DWORD> started{0};
  bool all_created = true;
  std::thread starter([&] {
    for (DWORD i = 0; i < slots; ++i) {
      threads[i] = thr_thread_create(held_job, nullptr, 0);
      if (threads[i] == nullptr) all_created = false;
      ++started;
    }
  });
  while (g_alive.load() < 256 && started.load() < slots) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(started.load(), 256u);
  // Releasing the held jobs frees workers, so the blocked starts go through and the starter can be
  // joined.
  g_release = true;
  starter.join();
  EXPECT_TRUE(all_created);
  EXPECT_EQ(ZAV_COMMON_THREAD::wait_and_terminate_threads(threads, slots, true), "");
  EXPECT_EQ(g_done.load(), 300);
}

// The process's thread cap: it bounds the worker count of every run (after
// the count's own normalisation), and at 1 no thread starts at all, a
// helper's start included; 0 lifts it.
TEST(RuxThread, ProcessCapBoundsEveryStart) {
  struct CASE {
    unsigned cap;
    int asked;
    int run_count;
  };
  // When 0 is asked, the expected count is the core count clamped to 1..64 and then bounded by the
  // cap, e.g. min(3, cores) for cap 3.
  const unsigned cores = std::max(1u, std::min(64u, std::thread::hardware_concurrency()));
  for (const CASE& c : {CASE{0, 8, 8}, CASE{0, 100, 64}, CASE{2, 8, 2}, CASE{2, 1, 1}, CASE{1, 8, 1}, CASE{1, 0, 1},
                        CASE{3, 0, int(std::min(3u, cores))}}) {
    SCOPED_TRACE(testing::Message() << "cap " << c.cap << ", asked " << c.asked);
    thr_set_thread_cap(c.cap);
    int count = c.asked;
    ZAV_COMMON::get_thread_count(count, true);
    EXPECT_EQ(count, c.run_count);
  }
  bool on_worker = false;
  thr_set_thread_cap(1);
  EXPECT_EQ(thr_thread_create(worker_flag_job, &on_worker, 0), nullptr);
  EXPECT_EQ(thr_thread_create(worker_flag_job, &on_worker, THR_START_HELPER), nullptr);
  // Setting the cap back to 0 also leaves later tests unbounded.
  thr_set_thread_cap(0);
  THR_THREAD_STRUCT* t = thr_thread_create(worker_flag_job, &on_worker, THR_START_HELPER);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(thr_thread_wait(t), "");
  EXPECT_TRUE(on_worker);
}
