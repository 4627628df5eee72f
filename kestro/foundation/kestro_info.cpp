#include "kestro_info.h"

#include "kestro_common.h"
#include "zav_common.h"

void KESTRO_INFO::print_absolute(uint32_t indent, const std::string& text) {
  if (!KESTRO_SETTING_MGR::is_standalone_exe()) return;
  ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, indent, "%s", text.c_str());
}

void KESTRO_INFO::print_relative(uint32_t depth, const std::string& text) {
  print_absolute(KESTRO_SETTING_MGR::get_info_offset() + depth, text);
}

uint32_t KESTRO_INFO::message_type(uint32_t type) { return KESTRO_SETTING_MGR::is_unit_test() ? type + 4 : type; }
