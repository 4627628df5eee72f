#include <functional>
#include <string>
#include <vector>

#include "kestro_info.h"
#include "kestro_test_support.h"

namespace {

using Info = KestroTest;

constexpr uint32_t OFFSET = 2;

// Every kind of line the library prints, from the helper and from the
// collector of messages: its type in a normal and in a unit-test run, its
// indent (the info offset is OFFSET) and whether a run that is no stand-alone
// program prints it too.
TEST_F(Info, EachLineHasItsTypeInBothModes) {
  struct CASE {
    const char* what;
    std::function<void()> print;
    uint32_t normal;
    uint32_t unit_test;
    uint32_t indent;
    std::string text;
    bool every_mode;
  };
  const CASE cases[] = {
      {"information", [] { KESTRO_INFO::print_absolute(3, "absolute"); }, 0, 0, 3, "absolute", false},
      {"information, relative", [] { KESTRO_INFO::print_relative(1, "relative"); }, 0, 0, OFFSET + 1, "relative",
       false},
      {"warning", [] { KESTRO_INFO::warning("careful"); }, 1, 5, 0, "careful", false},
      {"warning, indented", [] { KESTRO_INFO::warning("deeper", 4); }, 1, 5, 4, "deeper", false},
      {"warning, every mode", [] { KESTRO_INFO::warning_always("always"); }, 1, 5, 0, "always", true},
      {"trace", [] { KESTRO_INFO::trace(1, "traced"); }, 2, 6, OFFSET + 1, "traced", false},
      {"trace at a debug level", [] { KESTRO_INFO::trace_at(0, 2, "level 0"); }, 2, 6, OFFSET + 2, "level 0", false},
      {"error", [] { KESTRO_INFO::error("failed"); }, 3, 7, 0, "failed", false},
      {"collected warning", [] { add_message(nullptr, 1, 5, "%s", "noted"); }, 1, 5, 0, "noted", false},
      {"collected information", [] { add_message(nullptr, 0, 1, "%d%%", 9); }, 0, 0, OFFSET + 1, "9%", false},
  };
  for (const bool standalone : {true, false}) {
    for (const bool unit_test : {false, true}) {
      for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (standalone ? ", stand-alone" : ", library") +
                     (unit_test ? ", unit test" : ""));
        KESTRO_SETTING_MGR::delete_mgr();
        KESTRO_SETTING_MGR::set_standalone_exe(standalone);
        KESTRO_SETTING_MGR::set_unit_test(unit_test);
        KESTRO_SETTING_MGR::set_info_offset(OFFSET);
        printed.clear();
        c.print();
        if (!standalone && !c.every_mode) {
          EXPECT_TRUE(printed.empty());
          continue;
        }
        ASSERT_EQ(printed.size(), 1u);
        EXPECT_EQ(printed[0].type, unit_test ? c.unit_test : c.normal);
        EXPECT_EQ(printed[0].indent, c.indent);
        EXPECT_EQ(printed[0].text, c.text);
      }
    }
  }
}

// A trace above the run's debug level is not printed.
TEST_F(Info, TraceAboveTheDebugLevelIsDropped) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_debug_level(1);
  KESTRO_INFO::trace_at(2, 0, "too deep");
  EXPECT_TRUE(printed.empty());
  KESTRO_INFO::trace_at(1, 0, "shown");
  EXPECT_EQ(printed_texts(), std::vector<std::string>{"shown"});
}

// A line for stdout goes there as it is, whatever takes the messages, in
// every mode; without a capture or a listener, a warning of every mode prints
// plainly on stderr.
TEST_F(Info, LinesOfEveryModePrintPlainly) {
  for (const bool standalone : {true, false}) {
    KESTRO_SETTING_MGR::set_standalone_exe(standalone);
    EXPECT_EQ(stdout_of([] { KESTRO_INFO::print_stdout("MGR: 0x1 50% %s done"); }), "MGR: 0x1 50% %s done\n");
  }
  EXPECT_TRUE(printed.empty());
  ZAV_COMMON_MSG::set_capture(nullptr);
  testing::internal::CaptureStderr();
  KESTRO_INFO::warning_always("long line skipped");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: long line skipped\n");
  ZAV_COMMON_MSG::set_capture(&printed);
}

// A caller's listener of the lines for stdout takes each of them, as it is:
// a line it takes is not written, one it leaves is, and without one
// (cleared) they go to stdout again.
TEST_F(Info, ALineForStdoutGoesToTheCallersListenerFirst) {
  static std::vector<std::string> heard;
  static bool take = true;
  heard.clear();
  KESTRO_SETTING_MGR::set_stdout_listener([](const std::string& line) {
    heard.push_back(line);
    return take;
  });
  EXPECT_EQ(stdout_of([] { KESTRO_INFO::print_stdout("CMF Firmware source: fw\033x.zip"); }), "");
  take = false;
  EXPECT_EQ(stdout_of([] { KESTRO_INFO::print_stdout("left"); }), "left\n");
  KESTRO_SETTING_MGR::set_stdout_listener(nullptr);
  EXPECT_EQ(stdout_of([] { KESTRO_INFO::print_stdout("plain"); }), "plain\n");
  EXPECT_EQ(heard, (std::vector<std::string>{"CMF Firmware source: fw\033x.zip", "left"}));
  EXPECT_TRUE(printed.empty());
}

}  // namespace
