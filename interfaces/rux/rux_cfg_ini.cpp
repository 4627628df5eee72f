/*
 * Keeps configuration keys in one process-wide string table, which every reader and writer reaches
 * only under a single mutex. Readers copy a key's text out while locked, then parse it unlocked:
 * as a signed 32-bit integer, as an on/off switch, or as plain text. A key that is missing or
 * unparsable falls back to the caller's default.
 */
#include "rux_cfg_ini.h"

#include <cctype>
#include <cstdint>
#include <map>
#include <mutex>

#include "rux_gen.h"

namespace {

std::mutex g_cfg_mutex;
// A function-local static, so the table exists on first use whatever the order of static
// initialisation.
std::map<std::string, std::string>& cfg_table() {
  static std::map<std::string, std::string> table;
  return table;
}

// Decimal or "0x" hexadecimal, an optional leading '-', within int range.
bool parse_int(const std::string& text, int& out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  unsigned base = 10;
  // Only a lower-case "0x" prefix is taken, so "0X10" fails at the 'X'.
  if (i + 2 < text.size() + 1 && text.compare(i, 2, "0x") == 0) {
    base = 16;
    i += 2;
  }
  // A bare sign or a bare "0x" has no digits and fails.
  if (i >= text.size()) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int digit;
    if (std::isdigit(c)) {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(c)) {
      digit = std::tolower(c) - 'a' + 10;
    } else {
      return false;
    }
    value = value * base + digit;
    // Stops once the magnitude passes 32 bits, before int64_t could overflow.
    if (value > 0xFFFFFFFFll) return false;
  }
  if (negative) value = -value;
  // Hexadecimal texts up to 0xFFFFFFFF read as the same 32 bits.
  if (value > INT32_MAX) value -= 0x100000000ll;
  // For example "-0xFFFFFFFF" gives -4294967295, which the wrap above leaves alone, and is refused
  // here.
  if (value < INT32_MIN) return false;
  out = static_cast<int>(value);
  return true;
}

// The key's text; false when the key is not set.
bool find_value(const std::string& key, std::string& value) {
  std::lock_guard<std::mutex> lock(g_cfg_mutex);
  auto it = cfg_table().find(key);
  if (it == cfg_table().end()) return false;
  value = it->second;
  return true;
}

}  // namespace

int cfg_get_int_value(const std::string& key, int default_value) {
  std::string text;
  int value = default_value;
  if (!find_value(key, text) || !parse_int(text, value)) return default_value;
  return value;
}

bool cfg_is_on(const std::string& key, bool default_value) {
  std::string text;
  if (!find_value(key, text)) return default_value;
  // The words are checked before numbers.
  if (gen_stricmp(text.c_str(), "ON") == 0 || gen_stricmp(text.c_str(), "TRUE") == 0) return true;
  if (gen_stricmp(text.c_str(), "OFF") == 0 || gen_stricmp(text.c_str(), "FALSE") == 0) return false;
  int number = 0;
  if (parse_int(text, number)) return number != 0;
  return default_value;
}

std::string cfg_get_value(const std::string& key, const std::string& default_value) {
  std::string text;
  return find_value(key, text) ? text : default_value;
}

void cfg_set_value(const std::string& key, const std::string& value) {
  if (key.empty()) return;
  std::lock_guard<std::mutex> lock(g_cfg_mutex);
  cfg_table()[key] = value;
}

void cfg_remove_value(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_cfg_mutex);
  // An empty key means every key.
  if (key.empty())
    cfg_table().clear();
  else
    cfg_table().erase(key);
}
