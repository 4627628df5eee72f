// One call at a time: while a thread's call of the library runs, a call from
// another thread is refused with a clear error; the running thread may call
// in again, and the turn is free once the call ends, however it ended.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kestro_mgr.h"
#include "kestro_test_child.h"
#include "kestro_test_support.h"
#include "sofgen.h"
#include "zav_common_msg_listener.h"
#include "zip_fixture.h"

namespace {

const char BUSY[] = "KESTRO_MGR serves one call at a time per process: another thread's call is still running";
const char FORKED[] =
    "KESTRO_MGR serves no call in this process: the library was busy in a thread of the parent when this process was "
    "forked, and such a child may only exec";

// A main descriptor block whose hash-kind field says SHA-384.
std::vector<uint8_t> sha384_block() {
  std::vector<uint8_t> block(4096, 0);
  block[40] = 1;
  return block;
}

// The running call is held at its first printed line until the other thread
// has tried its own call; there, inside the running call, the same thread
// calls in again.
struct HOLD {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool release = false;
  std::string nested;
};
HOLD* g_hold = nullptr;

bool hold_at_first_line(uint32_t, uint32_t, const std::string&) {
  std::unique_lock<std::mutex> lock(g_hold->mutex);
  if (!g_hold->inside) {
    const std::vector<uint8_t> block = sha384_block();
    try {
      g_hold->nested = KESTRO_MGR::get_bitstream_hash(block.data(), false);
    } catch (const std::runtime_error& e) {
      g_hold->nested = e.what();
    }
    g_hold->inside = true;
    g_hold->changed.notify_all();
    g_hold->changed.wait(lock, [] { return g_hold->release; });
  }
  return true;
}

// The hash kind of a SHA-384 main descriptor through the library, or the
// text of the error the call raised.
std::string hash_or_error() {
  const std::vector<uint8_t> block = sha384_block();
  std::string hash;
  const std::string error = error_text([&] { hash = KESTRO_MGR::get_bitstream_hash(block.data(), false); });
  return error == "<no error>" ? hash : error;
}

// The text of the refusal of a forked child that a call of the library
// raises, or what else came of the call.
std::string forked_refusal() {
  const std::vector<uint8_t> block = sha384_block();
  try {
    return "<no refusal: " + KESTRO_MGR::get_bitstream_hash(block.data(), false) + ">";
  } catch (const KESTRO_FORK_REFUSAL& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("<no refusal: ") + e.what() + ">";
  }
}

// A call that prints (opening a design image), so that its first line
// reaches the listener on the calling thread.
void open_image(const std::string& sof) {
  std::vector<KESTRO_DATA> full, io;
  std::vector<KESTRO_MSG> msgs;
  void* reader = KESTRO_MGR::get_sof_reader_ptr(sof, "", nullptr, false, false, false, full, io, msgs, nullptr);
  KESTRO_MGR::delete_sof_reader_ptr(reader);
}

class OneCall : public KestroTest {
 protected:
  void TearDown() override {
    zav_common_msg_set_listener(nullptr);
    KESTRO_SETTING_MGR::set_standalone_exe(false);
    g_hold = nullptr;
    KestroTest::TearDown();
  }
  // A design image of TK5-SYN-A1 to open.
  std::string design_image() {
    SOFGEN_IMAGE image;
    EXPECT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_ZERO, image), "");
    const std::string sof = scratch.file("design.sof");
    EXPECT_EQ(image.write(sof), "");
    return sof;
  }
  ScratchDir scratch;
};

TEST_F(OneCall, AnotherThreadIsRefusedWhileACallRuns) {
  const std::string sof = design_image();
  const std::vector<uint8_t> block = sha384_block();

  HOLD hold;
  g_hold = &hold;
  // The running call prints, and its lines go to the listener.
  ZAV_COMMON_MSG::set_capture(nullptr);
  zav_common_msg_set_listener(hold_at_first_line);
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  std::string opened;
  std::thread running([&] { opened = error_text([&] { open_image(sof); }); });
  std::vector<std::string> refused;
  {
    std::unique_lock<std::mutex> lock(hold.mutex);
    hold.changed.wait(lock, [&] { return hold.inside; });
    refused.push_back(error_text([&] { KESTRO_MGR::get_bitstream_hash(block.data(), false); }));
    refused.push_back(error_text([&] { KESTRO_MGR::delete_sof_reader_ptr(nullptr); }));
    refused.push_back(error_text([&] { KESTRO_MGR::set_sof_reader_part(nullptr, "TK5-SYN-A1"); }));
    hold.release = true;
    hold.changed.notify_all();
  }
  running.join();
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  ZAV_COMMON_MSG::set_capture(&printed);

  EXPECT_EQ(refused, (std::vector<std::string>{BUSY, BUSY, BUSY}));
  EXPECT_EQ(hold.nested, "SHA_384");  // the same thread called in again
  EXPECT_EQ(opened, "<no error>");
  // The turn is free again, for any thread.
  std::string after;
  std::thread([&] { after = KESTRO_MGR::get_bitstream_hash(block.data(), false); }).join();
  EXPECT_EQ(after, "SHA_384");
}

// Forks at the first printed line of the running call, on its own thread
// (in the listener, which runs with no lock of the printer held): the child
// refuses a call from that thread and from a thread of its own, and it can
// still print.
int g_forked_inside = -1;
int g_child_lines = 0;
bool count_child_line(uint32_t, uint32_t, const std::string&) {
  ++g_child_lines;
  return true;
}
bool fork_at_first_line(uint32_t, uint32_t, const std::string&) {
  if (g_forked_inside == -1) {
    g_forked_inside = in_forked_child(60, [] {
      std::string other;
      std::thread([&] { other = forked_refusal(); }).join();
      const std::string own = forked_refusal();
      zav_common_msg_set_listener(count_child_line);
      ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, 0, "%s", "printed in the child");
      return own == FORKED && other == FORKED && g_child_lines == 1;
    });
  }
  return true;
}

// A child forked while a call of the library runs, on another thread or on
// the forking one, refuses every call: the call's locks and workers do not go
// on there. (A child forked while no call runs calls as its parent does: see
// the worker tests.)
TEST_F(OneCall, ChildForkedDuringACallRefusesCalls) {
  const std::string sof = design_image();
  ZAV_COMMON_MSG::set_capture(nullptr);
  KESTRO_SETTING_MGR::set_standalone_exe(true);

  HOLD hold;
  g_hold = &hold;
  zav_common_msg_set_listener(hold_at_first_line);
  std::thread running([&] { open_image(sof); });
  int forked_outside = -1;
  {
    std::unique_lock<std::mutex> lock(hold.mutex);
    hold.changed.wait(lock, [&] { return hold.inside; });
    forked_outside = in_forked_child(60, [] { return forked_refusal() == FORKED; });
    hold.release = true;
    hold.changed.notify_all();
  }
  running.join();
  EXPECT_EQ(forked_outside, 0);

  g_forked_inside = -1;
  zav_common_msg_set_listener(fork_at_first_line);
  std::thread([&] { open_image(sof); }).join();
  EXPECT_EQ(g_forked_inside, 0);
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  ZAV_COMMON_MSG::set_capture(&printed);
  // The parent calls on.
  EXPECT_EQ(hash_or_error(), "SHA_384");
}

// A call that fails gives the turn back as well.
TEST_F(OneCall, FailedCallGivesTheTurnBack) {
  EXPECT_NE(error_text([] { KESTRO_MGR::get_bitstream_hash(nullptr, false); }), "<no error>");
  const std::vector<uint8_t> block = sha384_block();
  std::string other;
  std::thread([&] { other = error_text([&] { KESTRO_MGR::get_bitstream_hash(block.data(), false); }); }).join();
  EXPECT_EQ(other, "<no error>");
}

}  // namespace
