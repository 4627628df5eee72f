#include "kestro_jobs.h"

#include "kestro_owned.h"

// Runs a list of jobs on at most m_thread_count threads. run feeds jobs to start, which blocks in
// wait_for_end until has_room, then either runs the job inline (one thread) or creates a thread
// recorded in m_running. join_ended and join reap ended threads, set the joined flags and keep the
// first error in m_failure, which stops further starts. finish joins what is left and raises;
// under ONE_PER_NAME, run skips jobs whose name a running job holds and retries them after each
// end.
KESTRO_JOBS::KESTRO_JOBS(DWORD thread_count, const char* start_check, NAME_RULE rule)
    : m_thread_count(thr_capped_thread_count(thread_count)), m_start_check(start_check), m_rule(rule) {
  // The requested count is checked, not the capped one, so a request of zero is refused.
  KESTRO_CHECK(thread_count > 0);
  m_running.reserve(m_thread_count);
  m_waited.reserve(m_thread_count);
}

KESTRO_JOBS::~KESTRO_JOBS() {
  for (RUNNING& job : m_running) (void)thr_thread_wait(job.thread);
}

void KESTRO_JOBS::run(const std::vector<KESTRO_JOB>& jobs, const char* file, uint32_t line) {
  if (m_rule == ANY_NAMES) {
    for (const KESTRO_JOB& job : jobs)
      if (!start(job)) break;
    finish(file, line);
    return;
  }
  // A job whose name runs when its turn comes waits; each pass over the
  // jobs not started yet starts, in order, what it can.
  std::vector<bool> started(jobs.size(), false);
  // Index of the earliest job not yet started. With two threads and jobs x(A), y(A), z(B), the
  // first pass starts x, skips y because A runs, and starts z; first_waiting stops at 1 until a
  // later pass starts y.
  size_t first_waiting = 0;
  while (first_waiting < jobs.size() && !failed()) {
    join_ended();
    for (size_t i = first_waiting; i < jobs.size() && has_room() && !failed(); ++i) {
      if (started[i] || name_runs(jobs[i].name)) continue;
      started[i] = true;
      if (!start(jobs[i])) break;
    }
    while (first_waiting < jobs.size() && started[first_waiting]) ++first_waiting;
    // Sleeping here until some job ends keeps the outer loop from spinning while a held name or a
    // full runner blocks every waiting job.
    if (first_waiting < jobs.size() && !failed()) wait_for_end();
  }
  finish(file, line);
}

bool KESTRO_JOBS::start(const KESTRO_JOB& job) {
  join_ended();
  while (!failed() && !has_room()) wait_for_end();
  if (failed()) return false;
  // No thread is recorded for an inline job, so m_running stays empty and has_room stays true for
  // the next one.
  if (m_thread_count == 1) {
    // Ended also when it raises its failure here.
    KESTRO_CLEANUP ended([&job] {
      if (job.joined != nullptr) *job.joined = true;
    });
    job.entry(job.argument);
    return true;
  }
  m_running.push_back(RUNNING{nullptr, job.name, job.joined});
  m_running.back().thread = thr_thread_create(job.entry, job.argument, 0);
  if (m_running.back().thread == nullptr) {
    // The record is removed so that m_running holds only created threads, and the refusal becomes
    // the kept failure, which stops later starts.
    m_running.pop_back();
    m_failure.keep_no_thread(m_start_check);
    return false;
  }
  return true;
}

void KESTRO_JOBS::join(size_t index) {
  // Copied before the erase, which would otherwise leave the entry pointing at a shifted element.
  const RUNNING job = m_running[index];
  m_running.erase(m_running.begin() + static_cast<std::ptrdiff_t>(index));
  const std::string error = thr_thread_wait(job.thread);
  if (job.joined != nullptr) *job.joined = true;
  if (!error.empty()) m_failure.keep(error);
}

void KESTRO_JOBS::join_ended() {
  // i advances only past a running job, because join erases index i and the next job moves into
  // it.
  for (size_t i = 0; i < m_running.size();) {
    if (thr_thread_is_running(m_running[i].thread))
      ++i;
    else
      join(i);
  }
}

void KESTRO_JOBS::wait_for_end() {
  if (m_running.empty()) return;
  m_waited.clear();
  for (const RUNNING& job : m_running) m_waited.push_back(job.thread);
  // The result of the wait is not needed, since join_ended then reaps every job that has ended,
  // which may be more than one.
  thr_thread_wait_any(m_waited.data(), static_cast<unsigned>(m_waited.size()), THR_WAIT_FOREVER);
  join_ended();
}

void KESTRO_JOBS::finish(const char* file, uint32_t line) {
  while (!m_running.empty()) join(0);
  m_failure.raise(file, line);
}

bool KESTRO_JOBS::name_runs(const std::string* name) const {
  // Names are compared by text, not by pointer, so two jobs whose name pointers differ but whose
  // texts match still exclude each other.
  if (m_rule != ONE_PER_NAME || name == nullptr) return false;
  for (const RUNNING& job : m_running)
    if (job.name != nullptr && *job.name == *name) return true;
  return false;
}
