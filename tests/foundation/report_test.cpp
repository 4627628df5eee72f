#include <new>
#include <system_error>
#include <utility>

#include "kestro_test_support.h"

namespace {

using Report = KestroTest;

uint8_t* tracked_block() {
  uint8_t* block = new uint8_t[32]();
  KESTRO_TRACK_ARRAY(block);
  return block;
}

TEST_F(Report, ExceptionModeThrowsAndStoresTextAndKeepsBlocks) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  KESTRO_SETTING_MGR::set_assertion(false);
  uint8_t* block = tracked_block();
  try {
    KESTRO_ERROR("value %d is out of range", 7);
    FAIL() << "no error raised";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "value 7 is out of range");
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_assertion_error(), "value 7 is out of range");
  // The caller survives the error: its block is still alive and recorded.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 1u);
  block[31] = 1;
  KESTRO_RELEASE_ARRAY(block);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

TEST_F(Report, TestAssertionOnlyFormats) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  KESTRO_SETTING_MGR::set_test_assertion(true);
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  uint8_t* block = tracked_block();
  EXPECT_EQ(assertion("dir/file.cpp", 12, "a %s b", "x"), "a x b");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 1u);
  EXPECT_TRUE(printed.empty());
  KESTRO_SETTING_MGR::set_assertion(false);
  EXPECT_EQ(error_text([] { assertion("f.cpp", 1, "thrown"); }), "thrown");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 1u);
  KESTRO_RELEASE_ARRAY(block);
}

TEST_F(Report, AssertionOnReportsAfterReleasingTrackedBlocks) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  // An owner holding tracked blocks when the error strikes: the bulk release
  // frees them once and the owners' later releases are no-ops (ASan checks).
  KESTRO_BYTE owned(64, 0x5A, true);
  uint8_t* raw = tracked_block();
  try {
    KESTRO_CHECK(raw == NULL);
    FAIL() << "no error raised";
  } catch (const RUX_INTERNAL_ERROR& e) {
    EXPECT_STREQ(e.what(), "raw == NULL");
    EXPECT_EQ(e.module(), "KESTRO");
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  KESTRO_RELEASE_ARRAY(raw);
  owned.release();
  // A new block may reuse a freed address; it is tracked and freed normally.
  uint8_t* again = tracked_block();
  KESTRO_RELEASE_ARRAY(again);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// A reader's internal error, in either mode, leaves as the refusal of its
// input with the same text; a nested reader's file wins over the outer one,
// and what is no internal error passes unchanged.
TEST_F(Report, ReaderErrorsLeaveAsRefusalsOfTheirInput) {
  auto refused = [](auto&& read) -> std::pair<std::string, std::string> {
    try {
      refuse_bad_input("outer.rbf", read);
    } catch (const KESTRO_INPUT_REFUSAL& refusal) {
      return {refusal.what(), refusal.source()};
    }
    return {"", "nothing refused"};
  };
  for (const bool assertion_on : {true, false}) {
    SCOPED_TRACE(assertion_on);
    KESTRO_SETTING_MGR::set_assertion(assertion_on);
    EXPECT_EQ(refused([] { KESTRO_ERROR("size %d runs past the end", 9); }),
              std::make_pair(std::string("size 9 runs past the end"), std::string("outer.rbf")));
    EXPECT_EQ(refused([] { refuse_bad_input("inner.zip", [] { KESTRO_CHECK(1 == 2); }); }),
              std::make_pair(std::string("1 == 2"), std::string("inner.zip")));
    EXPECT_EQ(refused([] { refuse_bad_input("", [] { KESTRO_CHECK(1 == 2); }); }),
              std::make_pair(std::string("1 == 2"), std::string("outer.rbf")));
  }
  EXPECT_EQ(refuse_bad_input("outer.rbf", [] { return 7; }), 7);
  EXPECT_THROW(refuse_bad_input("outer.rbf", [] { throw std::bad_alloc(); }), std::bad_alloc);
  // A call a forked child refuses is no fault of the input either.
  EXPECT_THROW(refuse_bad_input("outer.rbf", [] { throw KESTRO_FORK_REFUSAL("refused", "KESTRO", "kestro_mgr", 1); }),
               KESTRO_FORK_REFUSAL);
  try {
    refuse_bad_input("outer.rbf", [] { throw std::system_error(std::make_error_code(std::errc::io_error)); });
    FAIL() << "nothing thrown";
  } catch (const KESTRO_INPUT_REFUSAL&) {
    FAIL() << "a system error became a refusal";
  } catch (const std::system_error&) {
  }
}

// Every combination that does not end the process: what comes back, what is
// printed and which tracked blocks survive.
TEST_F(Report, SwitchCombinationsWithoutExit) {
  struct Case {
    bool test_assertion, assertion_on, standalone;
    bool thrown, blocks_kept;
  };
  const Case cases[] = {
      {false, true, false, false, false},  // returned after the bulk release
      {false, false, false, true, true},   // exception mode: the caller survives
      {false, false, true, true, true},    // stand-alone does not change it
      {true, true, true, false, true},     // test-assertion only formats
      {true, false, true, true, true},
  };
  for (const Case& c : cases) {
    KESTRO_SETTING_MGR::delete_mgr();
    printed.clear();
    KESTRO_SETTING_MGR::set_memory_track(true);
    KESTRO_SETTING_MGR::set_test_assertion(c.test_assertion);
    KESTRO_SETTING_MGR::set_assertion(c.assertion_on);
    KESTRO_SETTING_MGR::set_standalone_exe(c.standalone);
    uint8_t* block = tracked_block();
    std::string returned = "<thrown>";
    std::string thrown = "<none>";
    try {
      returned = assertion("dir/unit.cpp", 9, "code %u of %s", 5u, "x");
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    }
    SCOPED_TRACE(testing::Message() << c.test_assertion << c.assertion_on << c.standalone);
    EXPECT_EQ(returned, c.thrown ? "<thrown>" : "code 5 of x");
    EXPECT_EQ(thrown, c.thrown ? "code 5 of x" : "<none>");
    EXPECT_EQ(KESTRO_SETTING_MGR::get_assertion_error(), c.thrown ? "code 5 of x" : "");
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), c.blocks_kept ? 1u : 0u);
    KESTRO_RELEASE_ARRAY(block);  // a no-op after the bulk release
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  }
}

TEST_F(Report, FormattedTextIsNeverUsedAsFormatAgain) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_test_assertion(false);
  std::vector<KESTRO_MSG> messages;
  add_message(&messages, 0, 0, "%s", "100% of %s done");
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].text, "100% of %s done");
  EXPECT_EQ(messages[0].text, "100% of %s done");
}

TEST_F(Report, AddMessageTypesAndIndentation) {
  struct Case {
    bool list;
    uint8_t type;
    uint32_t indent;
    bool unit_test;
    size_t recorded;
    size_t printed;
    uint32_t printed_type;
    uint32_t printed_indent;
  };
  const Case cases[] = {
      {false, 2, 0xFFFFFFFF, false, 0, 0, 0, 0},  // nothing to do: the type is not even checked
      {true, 0, 0xFFFFFFFF, false, 1, 0, 0, 0},   // recorded, not printed
      {true, 0, 2, false, 1, 1, 0, 5},            // information: indent + info offset 3
      {true, 0, 2, true, 1, 1, 0, 5},             // information keeps type 0 in unit-test mode
      {false, 1, 2, false, 0, 1, 1, 0},           // warning: indentation 0
      {false, 1, 2, true, 0, 1, 5, 0},            // warning in unit-test mode
  };
  for (const Case& c : cases) {
    KESTRO_SETTING_MGR::delete_mgr();
    printed.clear();
    KESTRO_SETTING_MGR::set_standalone_exe(true);
    KESTRO_SETTING_MGR::set_info_offset(3);
    KESTRO_SETTING_MGR::set_unit_test(c.unit_test);
    std::vector<KESTRO_MSG> messages;
    add_message(c.list ? &messages : nullptr, c.type, c.indent, "n=%d", 4);
    EXPECT_EQ(messages.size(), c.recorded);
    ASSERT_EQ(printed.size(), c.printed);
    if (c.printed) {
      EXPECT_EQ(printed[0].type, c.printed_type);
      EXPECT_EQ(printed[0].indent, c.printed_indent);
      EXPECT_EQ(printed[0].text, "n=4");
    }
  }
  // Outside stand-alone mode nothing is printed.
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  printed.clear();
  std::vector<KESTRO_MSG> messages;
  add_message(&messages, 1, 0, "quiet");
  EXPECT_TRUE(printed.empty());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, 1);
  KESTRO_SETTING_MGR::set_assertion(false);
  EXPECT_EQ(error_text([&] { add_message(&messages, 2, 0, "bad"); }), "type == 0 || type == 1");
}

TEST_F(Report, PlainFormSkipsAssertion) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  uint8_t* block = tracked_block();
  EXPECT_EQ(error_text([&] { KESTRO_PLAIN_CHECK(block == NULL); }), "block == NULL");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 1u);
  KESTRO_RELEASE_ARRAY(block);
}

void standalone_failure() {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_memory_track(true);
  uint8_t* block = new uint8_t[8];
  KESTRO_TRACK_ARRAY(block);
  ZAV_COMMON_MSG::set_capture(nullptr);
  KESTRO_ERROR("bad value %d", 3);
}

// A stand-alone test tool with a key override: the error frees the key in the
// bulk release, and the unload that follows exit must not free it again.
void standalone_failure_with_key() {
  KESTRO_SETTING_MGR::set_unit_test(true);
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_memory_track(true);
  KESTRO_SETTING_MGR::set_user_base_key(std::string(128, 'C'));
  ZAV_COMMON_MSG::set_capture(nullptr);
  KESTRO_ERROR("%s", "key run failed");
}

TEST(ReportDeathTest, UnloadAfterStandaloneFailureFreesTheKeyOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(standalone_failure_with_key(), ::testing::ExitedWithCode(255), "key run failed");
}

TEST(ReportDeathTest, StandaloneEndsProcessWithStatusMinusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(standalone_failure(), ::testing::ExitedWithCode(255),
              "File: report_test\\.cpp, Line: [0-9]+\nbad value 3");
}

}  // namespace
