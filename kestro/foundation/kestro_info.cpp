/*
 * Sends the library's messages through ZAV_COMMON_MSG::print_msg, except print_stdout, which goes
 * to a caller's listener or to standard output. Most entry points drop their line unless
 * KESTRO_SETTING_MGR reports a stand-alone executable, while warning_always prints in every mode.
 * The relative forms and traces add the configured info offset to their depth.
 */
#include "kestro_info.h"

#include <cstdio>

#include "kestro_common.h"
#include "zav_common.h"

void KESTRO_INFO::print_absolute(uint32_t indent, const std::string& text) {
  if (!KESTRO_SETTING_MGR::is_standalone_exe()) return;
  print(ZAV_COMMON_MSG_INFO, indent, text);
}

void KESTRO_INFO::print_relative(uint32_t depth, const std::string& text) {
  // The info offset from the settings is added here, so a depth of 1 under an offset of 2 prints
  // at indent 3.
  print_absolute(KESTRO_SETTING_MGR::get_info_offset() + depth, text);
}

void KESTRO_INFO::print_stdout(const std::string& text) {
  const KESTRO_STDOUT_LISTENER listener = KESTRO_SETTING_MGR::get_stdout_listener();
  // A listener that returns true has taken the line and nothing is printed; one that returns false
  // lets the line go to standard output as well.
  if (listener != nullptr && listener(text)) return;
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void KESTRO_INFO::warning(const std::string& text, uint32_t indent) {
  if (!KESTRO_SETTING_MGR::is_standalone_exe()) return;
  print(ZAV_COMMON_MSG_WARNING, indent, text);
}

void KESTRO_INFO::warning_always(const std::string& text) { print(ZAV_COMMON_MSG_WARNING, 0, text); }

void KESTRO_INFO::trace(uint32_t depth, const std::string& text) {
  if (!KESTRO_SETTING_MGR::is_standalone_exe()) return;
  print(ZAV_COMMON_MSG_TRACE, KESTRO_SETTING_MGR::get_info_offset() + depth, text);
}

void KESTRO_INFO::trace_at(int level, uint32_t depth, const std::string& text) {
  if (!KESTRO_SETTING_MGR::is_debug_enable(level)) return;
  trace(depth, text);
}

void KESTRO_INFO::error(const std::string& text) {
  if (!KESTRO_SETTING_MGR::is_standalone_exe()) return;
  print(ZAV_COMMON_MSG_ERROR, 0, text);
}

// Unit-test mode moves warnings, traces and errors up by four, so that tests
// can tell the library's messages apart; information lines keep type 0.
void KESTRO_INFO::print(uint32_t type, uint32_t indent, const std::string& text) {
  if (type != ZAV_COMMON_MSG_INFO && KESTRO_SETTING_MGR::is_unit_test()) type += 4;
  ZAV_COMMON_MSG::print_msg(type, indent, "%s", text.c_str());
}
