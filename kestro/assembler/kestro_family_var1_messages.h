// The indent of the assembler's information lines. Internal to the
// assembler's sources.
#pragma once
#include <cstdint>
#include <string>

#include "kestro_common.h"
#include "zav_common.h"

namespace family_var1_messages {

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
