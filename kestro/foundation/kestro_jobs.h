// Bounded ordered jobs on worker threads: the one way the library runs work
// on workers. Jobs start in the order given, at most `thread_count` at once
// (and never more than the process's thread cap); the calling thread sleeps
// until one ends. The first failure is kept, no job starts after it, and it
// is raised on the calling thread once every started job has ended. Every
// started job is joined on every way out, an exception included, before
// anything the jobs use can go.
//
// Only the calling thread touches the runner. A job that cannot start for
// lack of a thread is a resource refusal with the caller's check text, not a
// failure of the job.
#pragma once
#include <string>
#include <vector>

#include "kestro_common.h"
#include "rux_thr.h"
#include "rux_types.h"

struct KESTRO_JOB {
  THR_THREAD_FUNCTION entry;
  void* argument;
  // Under KESTRO_JOBS::ONE_PER_NAME, jobs of one name never run at once:
  // a job whose name runs waits, and later jobs pass it. Null for none.
  const std::string* name = nullptr;
  // Set once the job has ended and been joined, when given.
  bool* joined = nullptr;
};

class KESTRO_JOBS {
 public:
  enum NAME_RULE { ANY_NAMES, ONE_PER_NAME };

  // `start_check` is the text of a start the system refuses.
  KESTRO_JOBS(DWORD thread_count, const char* start_check, NAME_RULE rule = ANY_NAMES);
  // Joins the jobs still running; their failures are dropped, since an
  // error is already leaving (or the owner raised the first one).
  ~KESTRO_JOBS();
  KESTRO_JOBS(const KESTRO_JOBS&) = delete;
  KESTRO_JOBS& operator=(const KESTRO_JOBS&) = delete;

  // Runs every job and returns once all have ended; raises the first
  // failure after joining every started job. A failure names the caller's
  // place, as if it had raised the failure itself.
  void run(const std::vector<KESTRO_JOB>& jobs, const char* file = __builtin_FILE(), uint32_t line = __builtin_LINE());

  // Starts `job` once fewer than the thread count run, joining the ones
  // that end meanwhile. False, and nothing started, once a failure is known.
  // A run at one thread does the job on the calling thread.
  bool start(const KESTRO_JOB& job);
  // Joins the jobs that have ended; the first failure is kept.
  void join_ended();
  // Sleeps until a running job ends and joins it (returns at once when
  // none runs).
  void wait_for_end();
  // Joins every started job and raises the first failure.
  void finish(const char* file = __builtin_FILE(), uint32_t line = __builtin_LINE());

  bool failed() const { return !m_failure.empty(); }
  bool has_room() const { return m_running.size() < m_thread_count; }
  DWORD thread_count() const { return m_thread_count; }

 private:
  struct RUNNING {
    THR_THREAD_STRUCT* thread;
    const std::string* name;
    bool* joined;
  };
  bool name_runs(const std::string* name) const;
  void join(size_t index);

  DWORD m_thread_count;
  const char* m_start_check;
  NAME_RULE m_rule;
  // In start order.
  std::vector<RUNNING> m_running;
  std::vector<THR_THREAD_STRUCT*> m_waited;
  KESTRO_WORKER_FAILURE m_failure;
};
