// The library's messages in one place: information lines, warnings, traces
// and error lines, each with the message type it picks here (unit-test mode
// moves it up by four), so that no caller chooses a type and the indent of a
// line does not depend on which file prints it; and the few lines the library
// writes straight to standard output.
#ifndef KESTRO_INFO_H
#define KESTRO_INFO_H

#include <cstdint>
#include <string>

class KESTRO_INFO {
 public:
  // An information line at exactly `indent` (stand-alone mode only).
  static void print_absolute(uint32_t indent, const std::string& text);
  // An information line at the current info offset plus `depth` (stand-alone
  // mode only).
  static void print_relative(uint32_t depth, const std::string& text);
  // A line the library writes, in every mode, to the process's standard
  // output through the C run-time and not through the message printer: no
  // capture or listener of messages takes it, only the caller's listener of
  // these lines (KESTRO_SETTING_MGR::set_stdout_listener) when one is set.
  // Flushed at once, so that it keeps its place among the lines of other
  // streams.
  static void print_stdout(const std::string& text);
  // A warning at exactly `indent` (stand-alone mode only).
  static void warning(const std::string& text, uint32_t indent = 0);
  // A warning without indent in every mode.
  static void warning_always(const std::string& text);
  // A trace at the current info offset plus `depth` (stand-alone mode only).
  static void trace(uint32_t depth, const std::string& text);
  // The same, only at debug level `level` or above.
  static void trace_at(int level, uint32_t depth, const std::string& text);
  // An error line without indent (stand-alone mode only).
  static void error(const std::string& text);

 private:
  // Prints `text` with the type that `type` (information, warning, trace or
  // error) has in the current mode.
  static void print(uint32_t type, uint32_t indent, const std::string& text);
};

#endif
