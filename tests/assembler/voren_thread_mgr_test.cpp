// The job scheduler: queue order, one job per name at a time, the thread
// bound, and failures raised on the calling thread after every job ended.
// Orders are observed through blocks that note their start and end and wait
// for one another; no test relies on timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestro_test_support.h"
#include "kestro_voren_thread_mgr.h"
#include "scripted_generator.h"

namespace {

// Bounds a wait that a broken scheduler would never end; a correct one never
// reaches it.
constexpr auto HANG_GUARD = std::chrono::seconds(30);

// Start and end events of the jobs, in the order they happened.
class JOB_BOARD {
 public:
  void note(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
    m_changed.notify_all();
  }
  // Waits until `event` was noted; notes "timeout <event>" when it never is.
  void wait_for(const std::string& event) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, HANG_GUARD, [&] { return seen(event); })) m_events.push_back("timeout " + event);
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  // Position of `event`, or -1.
  long at(const std::string& event) const {
    std::vector<std::string> all = events();
    auto found = std::find(all.begin(), all.end(), event);
    return found == all.end() ? -1 : static_cast<long>(found - all.begin());
  }
  std::vector<std::string> with_prefix(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& e : events())
      if (e.compare(0, prefix.size(), prefix) == 0) found.push_back(e);
    return found;
  }

 private:
  bool seen(const std::string& event) const {
    return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
  }
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
};

// Jobs whose blocks note "start <label>", wait for the events listed for
// their label, and note "end <label>".
class VorenThreadMgr : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    KESTRO_SETTING_MGR::set_memory_track(true);
    // Exception mode: an error frees nothing tracked, so what the scheduler
    // leaves behind stays visible.
    KESTRO_SETTING_MGR::set_assertion(false);
  }

  VOREN_IBLOCK* block(const std::string& label, std::vector<std::string> waits = {}, bool result = true) {
    m_blocks.emplace_back(new SCRIPTED_VOREN_BLOCK(label, &m_log, result, [this, waits](const std::string& name) {
      m_board.note("start " + name);
      for (const std::string& w : waits) m_board.wait_for(w);
      m_board.note("end " + name);
    }));
    return m_blocks.back().get();
  }

  JOB_BOARD m_board;
  SCRIPTED_GENERATOR_LOG m_log;
  std::vector<std::unique_ptr<SCRIPTED_VOREN_BLOCK>> m_blocks;
};

TEST_F(VorenThreadMgr, RefusesBadJobsAndThreadCounts) {
  KESTRO_VOREN_THREAD_MGR mgr;
  mgr.run(8);  // nothing queued: returns at once
  expect_internal_error([&] { mgr.add_block("", block("x")); }, "!name.empty() && block != NULL");
  expect_internal_error([&] { mgr.add_block("x", nullptr); }, "!name.empty() && block != NULL");
  mgr.check_empty();

  mgr.add_block("x", block("x"));
  expect_internal_error([&] { mgr.run(0); }, "thread_count > 0");
  expect_internal_error([&] { mgr.check_empty(); }, "m_block_list.size() == 0");
  mgr.run(1);
  mgr.check_empty();
  EXPECT_EQ(m_board.events(), (std::vector<std::string>{"start x", "end x"}));
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

TEST_F(VorenThreadMgr, DestroyedWithAQueuedJob) {
  // Raised, and the queued record released.
  expect_internal_error(
      [&] {
        KESTRO_VOREN_THREAD_MGR mgr;
        mgr.add_block("x", block("x"));
      },
      "m_block_list.size() == 0");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);

  // While another error unwinds, only that error comes out.
  expect_internal_error(
      [&] {
        KESTRO_VOREN_THREAD_MGR mgr;
        mgr.add_block("x", block("x"));
        throw std::runtime_error("first error");
      },
      "first error");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);

  // An owner that releases the queue first destroys it quietly.
  {
    KESTRO_VOREN_THREAD_MGR mgr;
    mgr.add_block("x", block("x"));
    mgr.release_blocks();
    mgr.check_empty();
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  EXPECT_TRUE(m_log.calls().empty());  // no queued job ever ran
}

// Two slots, jobs a, a, b: the first a and b run together (each waits for
// the other to start); the second a starts only after the first a ended.
TEST_F(VorenThreadMgr, OneJobPerNameWhileOtherNamesFillTheSlots) {
  KESTRO_VOREN_THREAD_MGR mgr;
  mgr.add_block("a", block("a1", {"start b"}));
  mgr.add_block("a", block("a2"));
  mgr.add_block("b", block("b", {"start a1"}));
  mgr.run(2);
  mgr.check_empty();

  EXPECT_TRUE(m_board.with_prefix("timeout").empty());
  ASSERT_NE(m_board.at("start a2"), -1);
  EXPECT_LT(m_board.at("end a1"), m_board.at("start a2"));
  EXPECT_EQ(m_board.with_prefix("end").size(), 3u);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// Ten jobs of one name and eight slots: one at a time, in queue order. A job
// of another name queued behind them must still start at once, which it
// cannot when the same-name jobs take the slots (they all wait for it).
TEST_F(VorenThreadMgr, JobsOfOneNameRunOneAtATimeInQueueOrder) {
  KESTRO_VOREN_THREAD_MGR mgr;
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    const std::string label = "n" + std::to_string(i);
    mgr.add_block("n", block(label, {"start z"}));
    expected.push_back("start " + label);
    expected.push_back("end " + label);
  }
  mgr.add_block("z", block("z"));
  mgr.run(8);

  EXPECT_TRUE(m_board.with_prefix("timeout").empty());
  std::vector<std::string> same_name;
  for (const std::string& e : m_board.events())
    if (e.find(" n") != std::string::npos) same_name.push_back(e);
  EXPECT_EQ(same_name, expected);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

TEST_F(VorenThreadMgr, OneSlotRunsDistinctJobsInQueueOrder) {
  KESTRO_VOREN_THREAD_MGR mgr;
  for (const char* name : {"x", "y", "z"}) mgr.add_block(name, block(name));
  mgr.run(1);
  EXPECT_EQ(m_board.events(), (std::vector<std::string>{"start x", "end x", "start y", "end y", "start z", "end z"}));
}

// One failing job among eight: the error reaches the calling thread once
// the others have ended, and no record is left. Nothing starts after a
// failure, so the failing job ends only once every other job has started;
// the others end only after it.
TEST_F(VorenThreadMgr, FailureIsRaisedAfterEveryJobEnded) {
  KESTRO_VOREN_THREAD_MGR mgr;
  std::vector<std::string> other_starts;
  for (int i = 0; i < 8; ++i) {
    if (i != 3) other_starts.push_back("start j" + std::to_string(i));
  }
  for (int i = 0; i < 8; ++i) {
    const std::string label = "j" + std::to_string(i);
    if (i == 3)
      mgr.add_block(label, block(label, other_starts, false));
    else
      mgr.add_block(label, block(label, {"end j3"}));
  }
  expect_internal_error([&] { mgr.run(8); }, "block->process(true)");
  EXPECT_TRUE(m_board.with_prefix("timeout").empty());
  EXPECT_EQ(m_board.with_prefix("end").size(), 8u);
  mgr.check_empty();
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// After a failure nothing more starts; the queued records are released.
TEST_F(VorenThreadMgr, NoJobStartsAfterAFailure) {
  KESTRO_VOREN_THREAD_MGR mgr;
  mgr.add_block("x", block("x"));
  mgr.add_block("y", block("y", {}, false));
  mgr.add_block("z", block("z"));
  expect_internal_error([&] { mgr.run(1); }, "block->process(true)");
  EXPECT_EQ(m_board.events(), (std::vector<std::string>{"start x", "end x", "start y", "end y"}));
  mgr.check_empty();
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);

  // The scheduler is usable again for the next pass.
  mgr.add_block("z", block("z2"));
  mgr.run(2);
  EXPECT_EQ(m_board.at("end z2"), 5);
}

// The second start refused by the system while the first job still runs:
// the refusal comes out once the first job has ended, so the caller's
// clean-up (here the blocks go at once) cannot pull its block from under it.
// The first job runs long enough to be running at the refusal; a scheduler
// that raised before joining shows it as a missing end, and under the
// sanitizer as a use-after-free in the job's entry.
TEST_F(VorenThreadMgr, RefusedSecondStartJoinsTheFirstJob) {
  for (bool assertion : {false, true}) {
    SCOPED_TRACE(assertion);
    KESTRO_SETTING_MGR::set_assertion(assertion);
    const std::string slow = assertion ? "slow1" : "slow0";
    const std::string next = assertion ? "next1" : "next0";
    m_blocks.emplace_back(new SCRIPTED_VOREN_BLOCK(slow, &m_log, true, [this](const std::string& name) {
      m_board.note("start " + name);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      m_board.note("end " + name);
    }));
    KESTRO_VOREN_THREAD_MGR mgr;
    mgr.add_block(slow, m_blocks.back().get());
    mgr.add_block(next, block(next));
    {
      THREAD_STARTS_LIMIT limit(1);
      EXPECT_EQ(resource_refusal_text([&] { mgr.run(2); }), "block->id != 0");
    }
    EXPECT_GE(m_board.at("end " + slow), 0);
    m_blocks.clear();
    EXPECT_EQ(m_board.at("start " + next), -1);
    mgr.check_empty();
  }
}

// With the default switches the error still comes out once, on this thread.
TEST_F(VorenThreadMgr, FailureInAssertionMode) {
  KESTRO_SETTING_MGR::set_assertion(true);
  KESTRO_VOREN_THREAD_MGR mgr;
  mgr.add_block("x", block("x", {}, false));
  mgr.add_block("y", block("y"));
  expect_internal_error([&] { mgr.run(2); }, "block->process(true)");
  mgr.check_empty();
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

TEST_F(VorenThreadMgr, ThreadEntryProcessesItsBlock) {
  EXPECT_EQ(KESTRO_VOREN_THREAD_MGR::thread_entry(block("x")), 0);
  EXPECT_EQ(m_log.calls(), (std::vector<std::string>{"x.process 1"}));
  expect_internal_error([&] { KESTRO_VOREN_THREAD_MGR::thread_entry(nullptr); }, "block != NULL");
  expect_internal_error([&] { KESTRO_VOREN_THREAD_MGR::thread_entry(block("y", {}, false)); }, "block->process(true)");
}

// The real use: data blocks of two sector arrays, one job name per array,
// processed on workers and collected by one group; a scripted failure of the
// generator's CRAM blocks comes out as the scheduler's error.
TEST_F(VorenThreadMgr, ProcessesGeneratorBlocks) {
  const std::vector<BYTE> input(64, 0x5A);  // 8 frames of 64 bits
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing CRAM" : "plain CRAM");
    SCRIPTED_GENERATOR_SCRIPT script;
    if (fail) script.failing_blocks.insert("CRAM");
    SCRIPTED_VOREN_FACTORY factory(&script, &m_log);
    std::unique_ptr<VOREN_IGENERATOR> generator(factory.create_generator());
    generator->set_family_pcf("tuskar_family");
    generator->set_device_pcf("tk5");
    ASSERT_EQ(generator->process_pcfs(true, false), VOREN_NO_ERROR);
    std::unique_ptr<VOREN_IBLOCK_GROUP> group(generator->create_block_group());
    KESTRO_VOREN_THREAD_MGR mgr;
    for (DWORD x : {0u, 3u}) {
      VOREN_IARRAY* array = generator->create_array("SECTOR_ARRAY", x, 0);
      ASSERT_NE(array, nullptr);
      VOREN_IBLOCK* cram = array->get_generator()->get_block("CRAM", 0);
      ASSERT_NE(cram, nullptr);
      cram->set_data(VOREN_TK_DATA_CRAM, input.data(), 8 * 64, nullptr);
      group->add_array(array, x == 0 ? 0 : 1);
      mgr.add_block("SECTOR_f1_" + std::to_string(x), cram);
    }
    if (fail) {
      expect_internal_error([&] { mgr.run(8); }, "block->process(true)");
    } else {
      mgr.run(8);
      group->collect(false);
      EXPECT_EQ(group->get_thread_data_size(0), 64u);
      EXPECT_EQ(group->get_thread_data_size(1), 64u);
    }
    mgr.check_empty();
    EXPECT_EQ(m_log.calls("SECTOR_ARRAY(0,0)/CRAM.process"),
              (std::vector<std::string>{"SECTOR_ARRAY(0,0)/CRAM.process 1"}));
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
    m_log.clear();
    group.reset();
  }
}

}  // namespace
