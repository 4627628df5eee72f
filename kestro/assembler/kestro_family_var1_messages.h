// The assembler's warnings (their message type and the stand-alone-only
// print) and the indent of its information lines. Internal to the assembler's sources.
#pragma once
#include <cstdint>
#include <string>

#include "kestro_common.h"
#include "zav_common.h"

namespace family_var1_messages {

// Warnings are type 1, or 5 in unit-test mode.
inline uint32_t warning_type() {
  return KESTRO_SETTING_MGR::is_unit_test() ? ZAV_COMMON_MSG_UT_WARNING : ZAV_COMMON_MSG_WARNING;
}

// A warning is only worth a word in a stand-alone run.
inline void print_warning(const std::string& text) {
  if (!KESTRO_SETTING_MGR::is_standalone_exe()) return;
  ZAV_COMMON_MSG::print_msg(warning_type(), 0, "%s", text.c_str());
}

// Raises the information offset for the lines of one step and lowers it again
// however the step ends.
class INFO_INDENT {
 public:
  INFO_INDENT() { KESTRO_SETTING_MGR::modify_info_offset(1); }
  ~INFO_INDENT() { KESTRO_SETTING_MGR::modify_info_offset(-1); }
  INFO_INDENT(const INFO_INDENT&) = delete;
  INFO_INDENT& operator=(const INFO_INDENT&) = delete;
};

}  // namespace family_var1_messages
