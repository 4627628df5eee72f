// zav_common: worker-thread slots. A slot array holds the handles of the
// workers a caller keeps alive at once (null = free).
#pragma once
#include <string>

#include "rux_thr.h"
#include "rux_types.h"

class ZAV_COMMON_THREAD {
 public:
  // An array of `count` empty slots, or null when `count` is 0.
  static THR_THREAD_STRUCT** create_threads(DWORD count);

  // The index of a free slot. A slot whose worker has finished is joined and
  // emptied first (an error of that worker is kept for
  // wait_and_terminate_threads); while every worker still runs, the caller
  // waits for a worker to end (looking again at least every `wait_ms` ms).
  // Returns `count` for a null array or a count of 0.
  static DWORD get_active_thread(THR_THREAD_STRUCT** threads, DWORD count, DWORD wait_ms);

  // Joins every started worker, empties the slots and, with `release`,
  // releases the array and nulls the caller's pointer. Returns the text of
  // the first error a worker of this array ended with (empty when none), so
  // that the caller raises it on its own thread.
  [[nodiscard]] static std::string wait_and_terminate_threads(THR_THREAD_STRUCT**& threads, DWORD count, bool release);
};
