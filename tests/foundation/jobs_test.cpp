// The job runner: start order, the bound, the one-job-per-name rule, the
// first failure kept, no start after it, a refused start, and the joins on
// every way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestro_jobs.h"
#include "kestro_test_support.h"

namespace {

// What the jobs of one run did, in the order it happened.
struct JOURNAL {
  std::mutex mutex;
  std::condition_variable added;
  std::vector<std::string> events;
  int running = 0;
  int most_running = 0;

  void add(const std::string& event, int change) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(event);
      running += change;
      most_running = std::max(most_running, running);
    }
    added.notify_all();
  }
  // Until `event` has happened, so that an order the case needs does not
  // rest on how fast a loaded machine starts threads; a bound keeps a
  // broken runner from hanging the test.
  void wait_for(const std::string& event) {
    std::unique_lock<std::mutex> lock(mutex);
    added.wait_for(lock, std::chrono::seconds(10),
                   [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
  }
  size_t at(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    return size_t(std::find(events.begin(), events.end(), event) - events.begin());
  }
};

struct SCRIPTED_JOB {
  JOURNAL* journal;
  std::string id;
  std::string name;
  int run_ms;
  bool fails;
  std::string ends_after;  // an event the job waits for before its run time
  bool joined = false;
};

int scripted_entry(void* argument) {
  SCRIPTED_JOB* job = static_cast<SCRIPTED_JOB*>(argument);
  job->journal->add("+" + job->id, 1);
  if (!job->ends_after.empty()) job->journal->wait_for(job->ends_after);
  std::this_thread::sleep_for(std::chrono::milliseconds(job->run_ms));
  job->journal->add("-" + job->id, -1);
  if (job->fails) throw std::runtime_error("failure of " + job->id);
  return 0;
}

struct JOB_SPEC {
  std::string name;
  int run_ms;
  bool fails;
  std::string ends_after = "";
};

// The jobs of one run, numbered from 0 in the order given, and what they did.
struct SCRIPTED_RUN {
  explicit SCRIPTED_RUN(const std::vector<JOB_SPEC>& specs) {
    for (const JOB_SPEC& spec : specs) {
      scripted.push_back(std::unique_ptr<SCRIPTED_JOB>(new SCRIPTED_JOB{
          &journal, std::to_string(scripted.size()), spec.name, spec.run_ms, spec.fails, spec.ends_after}));
      SCRIPTED_JOB* job = scripted.back().get();
      jobs.push_back(KESTRO_JOB{scripted_entry, job, spec.name.empty() ? nullptr : &job->name, &job->joined});
    }
  }
  JOURNAL journal;
  std::vector<std::unique_ptr<SCRIPTED_JOB>> scripted;
  std::vector<KESTRO_JOB> jobs;
};

struct RUN_CASE {
  const char* what;
  DWORD threads;
  KESTRO_JOBS::NAME_RULE rule;
  std::vector<JOB_SPEC> jobs;
  int most_running;
  // The events that must come in this order (others may come between).
  std::vector<std::string> in_order;
  std::string error;                // "" for none
  std::vector<std::string> absent;  // events that never happen
};

class Jobs : public KestroTest {};

TEST_F(Jobs, RunsBoundedOrderedJobs) {
  const std::vector<RUN_CASE> cases = {
      {"one name: one after the other, in order",
       3,
       KESTRO_JOBS::ONE_PER_NAME,
       {{"a", 5, false}, {"a", 5, false}, {"a", 5, false}},
       1,
       {"+0", "-0", "+1", "-1", "+2", "-2"},
       "",
       {}},
      // The first a and b each wait for the other's start, so both run at
      // once; the second a starts only once the first has ended.
      {"a later name passes a waiting one",
       2,
       KESTRO_JOBS::ONE_PER_NAME,
       {{"a", 5, false, "+2"}, {"a", 5, false}, {"b", 5, false, "+0"}},
       2,
       // Jobs started together may note their start in either order.
       {"+2", "-0", "+1"},
       "",
       {}},
      {"the bound holds",
       2,
       KESTRO_JOBS::ANY_NAMES,
       {{"", 5, false, "+1"}, {"", 5, false, "+0"}, {"", 5, false}, {"", 5, false}, {"", 5, false}},
       2,
       {},
       "",
       {}},
      {"the first failure is kept and nothing starts after it",
       2,
       KESTRO_JOBS::ANY_NAMES,
       {{"", 1, true, "+1"}, {"", 80, true, "-0"}, {"", 1, false}, {"", 1, false}},
       2,
       {"-0", "-1"},
       "failure of 0",
       {"+2", "+3"}},
      {"at one thread on the calling thread, stopping at a failure",
       1,
       KESTRO_JOBS::ANY_NAMES,
       {{"", 1, false}, {"", 1, true}, {"", 1, false}},
       1,
       {"+0", "-0", "+1", "-1"},
       "failure of 1",
       {"+2"}},
  };
  for (const RUN_CASE& c : cases) {
    SCOPED_TRACE(c.what);
    SCRIPTED_RUN run(c.jobs);
    JOURNAL& journal = run.journal;
    KESTRO_JOBS runner(c.threads, "job != NULL", c.rule);
    EXPECT_EQ(error_text([&] { runner.run(run.jobs); }), c.error.empty() ? "<no error>" : c.error);
    // Whatever started has ended and was joined before run() returned.
    EXPECT_EQ(journal.running, 0);
    for (const auto& job : run.scripted) EXPECT_EQ(job->joined, journal.at("+" + job->id) < journal.events.size());
    EXPECT_EQ(journal.most_running, c.most_running);
    for (size_t i = 1; i < c.in_order.size(); ++i)
      EXPECT_LT(journal.at(c.in_order[i - 1]), journal.at(c.in_order[i])) << c.in_order[i];
    for (const std::string& event : c.absent) EXPECT_EQ(journal.at(event), journal.events.size()) << event;
  }
}

// A start the system refuses is a refusal for lack of resources with the
// caller's check text, raised once the job already running has ended: its
// argument, which lives in the caller's frame, is still there for it.
TEST_F(Jobs, RefusedStartIsAResourceRefusalAfterTheJoin) {
  SCRIPTED_RUN run({{"", 50, false}, {"", 50, false}, {"", 50, false}});
  KESTRO_JOBS runner(2, "job != NULL");
  {
    THREAD_STARTS_LIMIT limit(1);
    EXPECT_EQ(resource_refusal_text([&] { runner.run(run.jobs); }), "job != NULL");
  }
  EXPECT_EQ(run.journal.events, (std::vector<std::string>{"+0", "-0"}));
}

// Left by an exception of its caller, the runner joins its running jobs
// before the caller's frame (which holds their arguments) goes.
TEST_F(Jobs, ExceptionOfTheCallerJoinsTheRunningJobs) {
  JOURNAL journal;
  try {
    SCRIPTED_JOB slow{&journal, "0", "", 50, false, ""};
    SCRIPTED_JOB slower{&journal, "1", "", 80, true, ""};
    KESTRO_JOBS runner(2, "job != NULL");
    ASSERT_TRUE(runner.start(KESTRO_JOB{scripted_entry, &slow}));
    ASSERT_TRUE(runner.start(KESTRO_JOB{scripted_entry, &slower}));
    throw std::runtime_error("the caller's own error");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the caller's own error");
  }
  EXPECT_EQ(journal.running, 0);
  EXPECT_EQ(journal.events.size(), 4u);
}

// The process's thread cap bounds a runner whatever count it is given; at
// a cap of 1 its jobs run on the calling thread.
TEST_F(Jobs, ProcessCapBoundsTheRunner) {
  for (unsigned cap : {1u, 2u}) {
    SCOPED_TRACE(cap);
    thr_set_thread_cap(cap);
    // The first two wait for each other's start; inline (cap 1) no job can
    // wait for another.
    SCRIPTED_RUN run(
        {{"", 5, false, cap > 1 ? "+1" : ""}, {"", 5, false, cap > 1 ? "+0" : ""}, {"", 5, false}, {"", 5, false}});
    KESTRO_JOBS runner(8, "job != NULL");
    EXPECT_EQ(runner.thread_count(), cap);
    runner.run(run.jobs);
    EXPECT_EQ(run.journal.most_running, int(cap));
    thr_set_thread_cap(0);
  }
}

}  // namespace
