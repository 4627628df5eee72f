#include <cctype>

#include "zav_common.h"

bool ZAV_COMMON::match_extension(const std::string& path, const std::vector<std::string>& extensions) {
  for (const std::string& ext : extensions) {
    if (!ext.empty() && path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0) {
      return true;
    }
  }
  return false;
}

std::string ZAV_COMMON::change_extension(const std::string& path, const std::string& from, const std::string& to) {
  if (from.empty() || path.size() <= from.size() || !match_extension(path, {from})) return std::string();
  return path.substr(0, path.size() - from.size()) + to;
}

bool ZAV_COMMON::convert_string_to_dword(const std::string& text, uint32_t& value, bool allow_hex,
                                         bool allow_negative) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return false;
  size_t e = text.find_last_not_of(" \t\r\n");
  std::string number = text.substr(b, e - b + 1);
  bool negative = false;
  if (!number.empty() && number[0] == '-') {
    if (!allow_negative) return false;
    negative = true;
    number.erase(0, 1);
  }
  unsigned base = 10;
  if (allow_hex && number.size() > 2 && number[0] == '0' && (number[1] == 'x' || number[1] == 'X')) {
    base = 16;
    number.erase(0, 2);
  }
  if (number.empty()) return false;
  uint64_t result = 0;
  for (char c : number) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && isxdigit(static_cast<unsigned char>(c))) {
      digit = static_cast<unsigned>(tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    } else {
      return false;
    }
    result = result * base + digit;
    if (result > 0xFFFFFFFFull) return false;
  }
  value = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(result)) : static_cast<uint32_t>(result);
  return true;
}
