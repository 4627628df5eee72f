// Settings by index over the rux_cfg_ini key table.
#include "zav_common_ini.h"

#include "rux_cfg_ini.h"

namespace {
// When has_default is false, the caller's default_value is used instead, as for index 2.
struct INTEGER_SETTING {
  uint32_t index;
  const char* key;
  bool has_default;
  int default_value;
};
// Indexes 0 and 1 fall back to 2 and 3 whatever default the caller passes.
constexpr INTEGER_SETTING INTEGER_SETTINGS[] = {
    {0, ZAV_COMMON_INI_INTEGER_0_KEY, true, 2},
    {1, ZAV_COMMON_INI_INTEGER_1_KEY, true, 3},
    {2, ZAV_COMMON_INI_INTEGER_2_KEY, false, 0},
};

// One setting of a kind: its index and its key.
struct SETTING_KEY {
  uint32_t index;
  const char* key;
};

// The key of `index` in `table`, or null.
template <size_t N>
const char* find_key(const SETTING_KEY (&table)[N], uint32_t index) {
  // A linear search where the first entry with the index wins. An index that is not in the table
  // gives null, which the readers below treat as a setting with no key.
  for (const SETTING_KEY& entry : table) {
    if (entry.index == index) return entry.key;
  }
  return nullptr;
}

constexpr SETTING_KEY STRING_SETTINGS[] = {
    {1, ZAV_COMMON_INI_STRING_1_KEY},
    {2, ZAV_COMMON_INI_STRING_2_KEY},
};
constexpr SETTING_KEY BOOLEAN_SETTINGS[] = {
    {9, ZAV_COMMON_INI_BOOLEAN_9_KEY},
};
// Developer settings: plain settings of their own kind, each under its own key.
constexpr SETTING_KEY DEVELOPER_BOOLEANS[] = {
    {1, ZAV_COMMON_INI_DEVELOPER_BOOLEAN_1_KEY},
    {4, ZAV_COMMON_INI_DEVELOPER_BOOLEAN_4_KEY},
};
constexpr SETTING_KEY DEVELOPER_STRINGS[] = {
    {0, ZAV_COMMON_INI_DEVELOPER_STRING_0_KEY}, {1, ZAV_COMMON_INI_DEVELOPER_STRING_1_KEY},
    {2, ZAV_COMMON_INI_DEVELOPER_STRING_2_KEY}, {3, ZAV_COMMON_INI_DEVELOPER_STRING_3_KEY},
    {4, ZAV_COMMON_INI_DEVELOPER_STRING_4_KEY}, {5, ZAV_COMMON_INI_DEVELOPER_STRING_5_KEY},
    {6, ZAV_COMMON_INI_DEVELOPER_STRING_6_KEY},
};
constexpr SETTING_KEY DEVELOPER_INTEGERS[] = {
    {1, ZAV_COMMON_INI_DEVELOPER_INTEGER_1_KEY},
};
constexpr SETTING_KEY DEVELOPER_TIMING_BOOLEANS[] = {
    {3, ZAV_COMMON_INI_DEVELOPER_TIMING_BOOLEAN_3_KEY},
};

// A null key gives "" or the default without asking the config store.
std::string string_of(const char* key) { return key != nullptr ? cfg_get_value(key, "") : std::string(); }
bool boolean_of(const char* key, bool default_value) {
  return key != nullptr ? cfg_is_on(key, default_value) : default_value;
}
}  // namespace

// For index 0, get_integer(0, 7) falls back to 2, not 7. Index 2 and any index not in the table
// fall back to default_value.
int ZAV_COMMON_INI::get_integer(uint32_t index, int default_value) {
  for (const INTEGER_SETTING& setting : INTEGER_SETTINGS) {
    if (setting.index != index) continue;
    return cfg_get_int_value(setting.key, setting.has_default ? setting.default_value : default_value);
  }
  return default_value;
}

std::string ZAV_COMMON_INI::get_string(uint32_t index) { return string_of(find_key(STRING_SETTINGS, index)); }

bool ZAV_COMMON_INI::get_boolean(uint32_t index, bool default_value) {
  return boolean_of(find_key(BOOLEAN_SETTINGS, index), default_value);
}

// Developer booleans have their own table, so indexes 1 and 4 here are unrelated to boolean
// setting 9 of get_boolean.
bool ZAV_COMMON_INI::get_encrypted_boolean(uint32_t index, bool default_value) {
  return boolean_of(find_key(DEVELOPER_BOOLEANS, index), default_value);
}

std::string ZAV_COMMON_INI::get_encrypted_string(uint32_t index, bool /*flag*/) {
  return string_of(find_key(DEVELOPER_STRINGS, index));
}

// The extra flag is dropped and the two-argument overload gives the result.
bool ZAV_COMMON_INI::get_encrypted_boolean(uint32_t index, bool default_value, bool /*flag*/) {
  return get_encrypted_boolean(index, default_value);
}

// Only index 1 has a key; any other index returns default_value without reading the store.
int ZAV_COMMON_INI::get_encrypted_integer(uint32_t index, int default_value, bool /*flag*/) {
  const char* key = find_key(DEVELOPER_INTEGERS, index);
  return key != nullptr ? cfg_get_int_value(key, default_value) : default_value;
}

// Only index 3 reads a key; the four trailing parameters never affect the result.
bool ZAV_COMMON_INI::get_encrypted_timing_boolean(uint32_t index, bool default_value, bool /*check_time*/,
                                                  bool /*print_warning*/, void* /*reserved1*/, void* /*reserved2*/) {
  return boolean_of(find_key(DEVELOPER_TIMING_BOOLEANS, index), default_value);
}
