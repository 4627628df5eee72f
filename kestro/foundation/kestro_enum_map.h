// The enum-name map: named codes shared with other tools and the device
// firmware (action codes, IPC packet fields, pin roles and states, label
// operators, bit-line opcodes, IF variables, PR modes), by category.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct KESTRO_ENUM_NAME_ENTRY {
  std::string name;
  uint32_t value;
};

// Category (exact text) to its entries in their fixed order: look-ups by value
// answer the first entry carrying it, name lists follow this order.
typedef std::map<std::string, std::vector<KESTRO_ENUM_NAME_ENTRY>> KESTRO_ENUM_NAME_MAP;

// The library's one map, built on first use and never changed afterwards.
const KESTRO_ENUM_NAME_MAP& get_enum_name_map();
#define M_KESTRO_ENUM_NAME_MAP (get_enum_name_map())

// Value of `name` in `category` (both exact, case-sensitive). A missing
// category is always an internal error; a missing name is one unless
// allowed: then a given `found` flag comes back false (silent miss), or
// without one a warning and a notification mail go out (noisy miss). The
// answer to a miss is 0. `found` is set true first.
uint32_t get_enum_from_string(std::string category, std::string name, bool allow_unknown = false,
                              bool* found = nullptr);
// Same look-up under the name some callers use.
inline uint32_t get_enum_map_value(std::string category, std::string name, bool allow_unknown = false,
                                   bool* found = nullptr) {
  return get_enum_from_string(category, name, allow_unknown, found);
}

// Name of the first entry carrying `value`. A value without a name is an
// internal error unless allowed; then a placeholder text built from
// `default_name` (or the word Unknown) and the value is returned.
std::string get_enum_map_name(std::string category, uint32_t value, bool allow_unknown = false,
                              std::string default_name = "");

// All names of a category for messages: "A", "B" or "C".
std::string get_enum_map_name_list(std::string category);
