// Hex text of a number.
#include <cstdio>

#include "zav_common.h"

// Pads with zeros on the left up to `digits` but never cuts: 0x1A2B3 with digits 4 stays "1A2B3".
std::string ZAV_COMMON::convert_dword_to_hex_string(uint32_t value, uint32_t digits, bool prefix) {
  char hex[9];
  std::snprintf(hex, sizeof(hex), "%X", value);
  std::string text(hex);
  if (text.size() < digits) text.insert(0, digits - text.size(), '0');
  return prefix ? "0x" + text : text;
}
