// The worker threads of a run at the edges: a worker the system cannot
// start, and the library in a child forked after its parent ran workers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro_mgr.h"
#include "kestro_scratch_dir.h"
#include "kestro_test_child.h"
#include "kestro_test_support.h"
#include "rux_thr.h"
#include "sofgen.h"

namespace {

int flag_job(void* flag) {
  *static_cast<bool*>(flag) = true;
  return 0;
}

// One job through the worker pool.
bool pooled_job_runs() {
  bool ran = false;
  THR_THREAD_STRUCT* job = thr_thread_create(flag_job, &ran, 0);
  return job != nullptr && thr_thread_wait(job).empty() && ran;
}

class Workers : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    SOFGEN_IMAGE image;
    ASSERT_EQ(sofgen_from_device(DEVICE, ".sof", SOFGEN_FILL_PATTERN, image), "");
    ASSERT_EQ(image.write(sof), "");
  }

  // The bitstream of the image at `threads`, opened from its file.
  std::vector<BYTE> create(int threads) {
    std::vector<KESTRO_DATA> full, io;
    std::vector<KESTRO_MSG> msgs;
    void* reader = KESTRO_MGR::get_sof_reader_ptr(sof, "", nullptr, false, false, false, full, io, msgs, nullptr);
    std::vector<KESTRO_DATA> items;
    try {
      items = KESTRO_MGR::create_bitstream(DEVICE, "tk_miniminichip", "tuskar_family", sof, "", false, 0, 0, "FULL",
                                           nullptr, reader, threads, msgs);
    } catch (...) {
      KESTRO_MGR::delete_sof_reader_ptr(reader);
      throw;
    }
    KESTRO_MGR::delete_sof_reader_ptr(reader);
    std::vector<BYTE> bytes;
    for (KESTRO_DATA& item : items) {
      bytes.insert(bytes.end(), item.data, item.data + item.size);
      delete[] item.data;
    }
    return bytes;
  }

  static constexpr const char* DEVICE = "TKMM-SYN-T1";
  ScratchDir scratch;
  const std::string sof = scratch.file("design.sof");
};

// A run whose worker the system cannot start is refused for lack of
// resources, with the check text of that start; the library is fit for the
// next call, and a run at one thread starts no worker at all.
TEST_F(Workers, WorkerThatCannotStartRefusesTheRun) {
  {
    THREAD_STARTS_LIMIT none(0);
    EXPECT_EQ(resource_refusal_text([&] { create(2); }), "block->id != 0");
  }
  const std::vector<BYTE> two = create(2);
  ASSERT_FALSE(two.empty());
  THREAD_STARTS_LIMIT none(0);
  EXPECT_EQ(create(1), two);
}

// A child forked after its parent ran a pooled job and a 2-thread build runs
// the same on workers of its own and builds the same bytes; the parent's
// workers do not exist there, and a child waiting for them hangs until its
// time limit.
TEST_F(Workers, ForkedChildRunsWorkersOfItsOwn) {
  ASSERT_TRUE(pooled_job_runs());
  const std::vector<BYTE> parent = create(2);
  ASSERT_FALSE(parent.empty());
  EXPECT_EQ(in_forked_child(60, [&] { return pooled_job_runs() && create(2) == parent; }), 0);
  // The parent's own workers are untouched.
  EXPECT_TRUE(pooled_job_runs());
  EXPECT_EQ(create(2), parent);
}

}  // namespace
