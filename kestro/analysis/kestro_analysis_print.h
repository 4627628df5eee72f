// Progress lines of the analyser: information at the info offset plus an
// indent, printed in stand-alone mode (KESTRO_ANALYSIS_INFO) or also when the
// print level is above 0 (KESTRO_ANALYSIS_SHOWN).
#pragma once
#include "kestro_common.h"
#include "zav_common.h"

#define KESTRO_ANALYSIS_PRINT(when, indent, ...)                                                                     \
  do {                                                                                                               \
    if (when)                                                                                                        \
      ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, KESTRO_SETTING_MGR::get_info_offset() + (indent), __VA_ARGS__); \
  } while (0)
#define KESTRO_ANALYSIS_INFO(indent, ...) \
  KESTRO_ANALYSIS_PRINT(KESTRO_SETTING_MGR::is_standalone_exe(), indent, __VA_ARGS__)
#define KESTRO_ANALYSIS_SHOWN(indent, ...)                                                                          \
  KESTRO_ANALYSIS_PRINT(KESTRO_SETTING_MGR::is_standalone_exe() || KESTRO_SETTING_MGR::is_print_enabled(0), indent, \
                        __VA_ARGS__)
