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

// --- developer booleans
namespace {
struct DEVELOPER_BOOLEAN_SETTING {
  uint32_t index;
  const char* key;
};
constexpr DEVELOPER_BOOLEAN_SETTING DEVELOPER_BOOLEAN_SETTINGS[] = {
    {1, ZAV_COMMON_INI_DEVELOPER_BOOLEAN_1_KEY},
    {4, ZAV_COMMON_INI_DEVELOPER_BOOLEAN_4_KEY},
};
}  // namespace

bool ZAV_COMMON_INI::get_encrypted_boolean(uint32_t index, bool default_value) {
  for (const DEVELOPER_BOOLEAN_SETTING& setting : DEVELOPER_BOOLEAN_SETTINGS) {
    if (setting.index == index) return cfg_is_on(setting.key, default_value);
  }
  return default_value;
}
// --- end of developer booleans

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

// --- developer settings of bitstream generation
namespace {
struct DEVELOPER_KEY {
  uint32_t index;
  const char* key;
};
constexpr DEVELOPER_KEY DEVELOPER_STRINGS[] = {
    {0, ZAV_COMMON_INI_DEVELOPER_STRING_0_KEY}, {1, ZAV_COMMON_INI_DEVELOPER_STRING_1_KEY},
    {2, ZAV_COMMON_INI_DEVELOPER_STRING_2_KEY}, {3, ZAV_COMMON_INI_DEVELOPER_STRING_3_KEY},
    {4, ZAV_COMMON_INI_DEVELOPER_STRING_4_KEY}, {5, ZAV_COMMON_INI_DEVELOPER_STRING_5_KEY},
    {6, ZAV_COMMON_INI_DEVELOPER_STRING_6_KEY},
};
constexpr DEVELOPER_KEY DEVELOPER_INTEGERS[] = {
    {1, ZAV_COMMON_INI_DEVELOPER_INTEGER_1_KEY},
};
constexpr DEVELOPER_KEY DEVELOPER_TIMING_BOOLEANS[] = {
    {3, ZAV_COMMON_INI_DEVELOPER_TIMING_BOOLEAN_3_KEY},
};

// The key of `index` in `table`, or null.
template <size_t N>
const char* find_developer_key(const DEVELOPER_KEY (&table)[N], uint32_t index) {
  for (const DEVELOPER_KEY& entry : table) {
    if (entry.index == index) return entry.key;
  }
  return nullptr;
}
}  // namespace

std::string ZAV_COMMON_INI::get_encrypted_string(uint32_t index, bool /*flag*/) {
  const char* key = find_developer_key(DEVELOPER_STRINGS, index);
  return key != nullptr ? cfg_get_value(key, "") : std::string();
}

bool ZAV_COMMON_INI::get_encrypted_boolean(uint32_t index, bool default_value, bool /*flag*/) {
  return get_encrypted_boolean(index, default_value);
}

int ZAV_COMMON_INI::get_encrypted_integer(uint32_t index, int default_value, bool /*flag*/) {
  const char* key = find_developer_key(DEVELOPER_INTEGERS, index);
  return key != nullptr ? cfg_get_int_value(key, default_value) : default_value;
}

bool ZAV_COMMON_INI::get_encrypted_timing_boolean(uint32_t index, bool default_value, bool /*check_time*/,
                                                  bool /*print_warning*/, void* /*reserved1*/, void* /*reserved2*/) {
  const char* key = find_developer_key(DEVELOPER_TIMING_BOOLEANS, index);
  return key != nullptr ? cfg_is_on(key, default_value) : default_value;
}
// --- end of developer settings of bitstream generation
