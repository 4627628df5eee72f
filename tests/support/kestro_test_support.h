// Shared helpers of the test programs.
#pragma once
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "rux_thr.h"
#include "zav_common.h"
#include "zav_common_msg_listener.h"

// The text of the internal error (or any runtime error) that `f` raises, or
// "<no error>".
template <class F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no error>";
}

// Expects `call` to raise an internal error whose text is exactly `text`.
template <class F>
void expect_internal_error(F&& call, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no internal error, expected: " << text;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(text, e.what());
  }
}

// The text of the refusal for lack of resources that `f` raises; another
// outcome gives "<not refused: ...>" with its text.
template <class F>
std::string resource_refusal_text(F&& f) {
  try {
    f();
  } catch (const KESTRO_RESOURCE_REFUSAL& e) {
    return e.what();
  } catch (const std::runtime_error& e) {
    return std::string("<not refused: ") + e.what() + ">";
  }
  return "<not refused: no error>";
}

// For its scope, starts of worker threads fail after `allowed` more, as when
// the system gives no thread.
class THREAD_STARTS_LIMIT {
 public:
  explicit THREAD_STARTS_LIMIT(size_t allowed) { thr_test_limit_starts(allowed); }
  ~THREAD_STARTS_LIMIT() { thr_test_limit_starts(THR_TEST_STARTS_UNLIMITED); }
  THREAD_STARTS_LIMIT(const THREAD_STARTS_LIMIT&) = delete;
  THREAD_STARTS_LIMIT& operator=(const THREAD_STARTS_LIMIT&) = delete;
};

// Fresh settings and tracker for every test; printed messages are captured.
class KestroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRO_SETTING_MGR::delete_mgr();
    ZAV_COMMON_MSG::set_capture(&printed);
  }
  void TearDown() override {
    ZAV_COMMON_MSG::set_capture(nullptr);
    KESTRO_SETTING_MGR::set_memory_track(false);
    KESTRO_SETTING_MGR::delete_all_mem_ptr(false);
    KESTRO_SETTING_MGR::delete_mgr();
  }
  std::vector<std::string> printed_texts() const {
    std::vector<std::string> texts;
    for (const auto& m : printed) texts.push_back(m.text);
    return texts;
  }
  // What `body` prints on stdout while the capture of messages is set and a
  // listener that takes every message is set too: only what the library
  // writes to stdout itself comes out, and none of it is also a message.
  template <class F>
  std::string stdout_of(F body) {
    zav_common_msg_set_listener([](uint32_t, uint32_t, const std::string&) { return true; });
    const size_t messages = printed.size();
    testing::internal::CaptureStdout();
    body();
    std::string out = testing::internal::GetCapturedStdout();
    zav_common_msg_set_listener(nullptr);
    for (size_t i = messages; i < printed.size(); ++i) {
      for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_NE(out.substr(at, end - at), printed[i].text) << "also a message";
    }
    return out;
  }
  std::vector<ZAV_COMMON_MSG_RECORD> printed;
};
