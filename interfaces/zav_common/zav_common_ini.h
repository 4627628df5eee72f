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
// Developer booleans, a kind of their own (apart from the boolean settings
// below), each under its own documented key; read as switches (cfg_is_on).
//   4 "zav_common_developer_boolean_4": the device is not configured from
//     active-serial flash; default the caller's.
constexpr char ZAV_COMMON_INI_DEVELOPER_BOOLEAN_4_KEY[] = "zav_common_developer_boolean_4";

// --- developer settings of bitstream generation
// Developer settings, each a kind of its own under its own key (apart from
// the plain settings above, which keep their own defaults). All are empty,
// false or 0 until a developer sets the key.
//
// | setting            | key                                   | what it does                                      |
// |--------------------|---------------------------------------|---------------------------------------------------|
// | string 0           | zav_common_developer_string_0         | description XML used instead of the normal choice |
// | string 1           | zav_common_developer_string_1         | text of the "jtagid" argument (wins over the      |
// |                    |                                       | caller's id and over ignoring the JTAG id)        |
// | string 2           | zav_common_developer_string_2         | text of the "jtagmask" argument, the same way     |
// | string 3           | zav_common_developer_string_3         | start of the run's condition labels               |
// | string 4           | zav_common_developer_string_4         | the run's extra condition labels                  |
// | string 5           | zav_common_developer_string_5         | CMF firmware source when the caller's is unusable;|
// |                    |                                       | also the archive of the device enablement check   |
// | string 6           | zav_common_developer_string_6         | start of the default-value replacement list       |
// | boolean 1          | zav_common_developer_boolean_1        | sets "ignore_firmware_in_sof" to "ON"             |
// | boolean 4          | zav_common_developer_boolean_4        | (above) not configured from active-serial flash   |
// | integer 1          | zav_common_developer_integer_1        | debug feature bits; 0 leaves them to the INI key  |
// |                    |                                       | KESTRO_DEBUG_FEATURE                              |
// | timing boolean 3   | zav_common_developer_timing_boolean_3 | allow a mismatch: bypasses the CMF compatibility  |
// |                    |                                       | check of a run                                    |
constexpr char ZAV_COMMON_INI_DEVELOPER_STRING_0_KEY[] = "zav_common_developer_string_0";
constexpr char ZAV_COMMON_INI_DEVELOPER_STRING_1_KEY[] = "zav_common_developer_string_1";
constexpr char ZAV_COMMON_INI_DEVELOPER_STRING_2_KEY[] = "zav_common_developer_string_2";
constexpr char ZAV_COMMON_INI_DEVELOPER_STRING_3_KEY[] = "zav_common_developer_string_3";
constexpr char ZAV_COMMON_INI_DEVELOPER_STRING_4_KEY[] = "zav_common_developer_string_4";
constexpr char ZAV_COMMON_INI_DEVELOPER_STRING_5_KEY[] = "zav_common_developer_string_5";
constexpr char ZAV_COMMON_INI_DEVELOPER_STRING_6_KEY[] = "zav_common_developer_string_6";
constexpr char ZAV_COMMON_INI_DEVELOPER_BOOLEAN_1_KEY[] = "zav_common_developer_boolean_1";
constexpr char ZAV_COMMON_INI_DEVELOPER_INTEGER_1_KEY[] = "zav_common_developer_integer_1";
constexpr char ZAV_COMMON_INI_DEVELOPER_TIMING_BOOLEAN_3_KEY[] = "zav_common_developer_timing_boolean_3";
// --- end of developer settings of bitstream generation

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

  // --- developer booleans
  // The developer boolean `index`: its key as a switch, else (key not set,
  // not a switch text, or an index without a key) `default_value`.
  static bool get_encrypted_boolean(uint32_t index, bool default_value);
  // --- end of developer booleans

  // --- developer settings of bitstream generation
  // The developer string `index` (0 to 6): its key's text, "" when not set or
  // for an index without a key. The flag is accepted and ignored.
  static std::string get_encrypted_string(uint32_t index, bool flag);
  // The developer boolean `index` (1 or 4) as get_encrypted_boolean above;
  // the flag is accepted and ignored.
  static bool get_encrypted_boolean(uint32_t index, bool default_value, bool flag);
  // The developer integer `index` (1): its key's value when that is a number,
  // else `default_value` (also for an index without a key). The flag is
  // accepted and ignored.
  static int get_encrypted_integer(uint32_t index, int default_value, bool flag);
  // The developer timing boolean `index` (3): its key as a switch, else
  // `default_value`. Our settings have no time window: the two flags and the
  // two out-pointers are accepted and ignored.
  static bool get_encrypted_timing_boolean(uint32_t index, bool default_value, bool check_time, bool print_warning,
                                           void* reserved1, void* reserved2);
  // --- end of developer settings of bitstream generation
};
