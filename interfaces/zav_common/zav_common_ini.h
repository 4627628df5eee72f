// zav_common settings by index. Each index is one fixed key of the rux_cfg_ini
// key table (there is no second store); the host or a test sets them with
// cfg_set_value under these names.
#pragma once
#include <cstdint>
#include <string>

// Integer settings.
//   0 "zav_common_integer_0": key byte-order transform type, default 2;
//   1 "zav_common_integer_1": transform type of rolled keys, default 3;
//   2 "zav_common_integer_2": PBKDF2 iteration count, default the caller's.
constexpr char ZAV_COMMON_INI_INTEGER_0_KEY[] = "zav_common_integer_0";
constexpr char ZAV_COMMON_INI_INTEGER_1_KEY[] = "zav_common_integer_1";
constexpr char ZAV_COMMON_INI_INTEGER_2_KEY[] = "zav_common_integer_2";
// String settings, both empty by default.
//   1 "zav_common_string_1": base-key file;
//   2 "zav_common_string_2": byte-pair swap list ("0,31;1,30").
constexpr char ZAV_COMMON_INI_STRING_1_KEY[] = "zav_common_string_1";
constexpr char ZAV_COMMON_INI_STRING_2_KEY[] = "zav_common_string_2";

// Boolean settings.
//   9 "zav_common_boolean_9": an encryption-information record follows an
//     automatic signature descriptor; its reader asks with default false.
constexpr char ZAV_COMMON_INI_BOOLEAN_9_KEY[] = "zav_common_boolean_9";

class ZAV_COMMON_INI {
 public:
  // The integer setting `index`: its key's value when that is a number, else
  // its default (for index 2, and any index without a key, `default_value`).
  static int get_integer(uint32_t index, int default_value = 0);
  // The string setting `index`: its key's text, "" when not set or when the
  // index has no key.
  static std::string get_string(uint32_t index);
  // The boolean setting `index`: its key as a switch (cfg_is_on); not set,
  // not a switch text, or an index without a key gives `default_value`.
  static bool get_boolean(uint32_t index, bool default_value);
};
