// Settings by index over the rux_cfg_ini key table.
#include "zav_common_ini.h"

#include "rux_cfg_ini.h"

namespace {
struct INTEGER_SETTING {
  uint32_t index;
  const char* key;
  bool has_default;
  int default_value;
};
constexpr INTEGER_SETTING INTEGER_SETTINGS[] = {
    {0, ZAV_COMMON_INI_INTEGER_0_KEY, true, 2},
    {1, ZAV_COMMON_INI_INTEGER_1_KEY, true, 3},
    {2, ZAV_COMMON_INI_INTEGER_2_KEY, false, 0},
};

struct STRING_SETTING {
  uint32_t index;
  const char* key;
};
constexpr STRING_SETTING STRING_SETTINGS[] = {
    {1, ZAV_COMMON_INI_STRING_1_KEY},
    {2, ZAV_COMMON_INI_STRING_2_KEY},
};
}  // namespace

int ZAV_COMMON_INI::get_integer(uint32_t index, int default_value) {
  for (const INTEGER_SETTING& setting : INTEGER_SETTINGS) {
    if (setting.index != index) continue;
    return cfg_get_int_value(setting.key, setting.has_default ? setting.default_value : default_value);
  }
  return default_value;
}

std::string ZAV_COMMON_INI::get_string(uint32_t index) {
  for (const STRING_SETTING& setting : STRING_SETTINGS) {
    if (setting.index == index) return cfg_get_value(setting.key, "");
  }
  return std::string();
}

namespace {
struct BOOLEAN_SETTING {
  uint32_t index;
  const char* key;
};
constexpr BOOLEAN_SETTING BOOLEAN_SETTINGS[] = {
    {9, ZAV_COMMON_INI_BOOLEAN_9_KEY},
};
}  // namespace

bool ZAV_COMMON_INI::get_boolean(uint32_t index, bool default_value) {
  for (const BOOLEAN_SETTING& setting : BOOLEAN_SETTINGS) {
    if (setting.index == index) return cfg_is_on(setting.key, default_value);
  }
  return default_value;
}
