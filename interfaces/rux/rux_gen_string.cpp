#include <cctype>

#include "rux_gen.h"

int gen_stricmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = std::tolower(static_cast<unsigned char>(*a));
    int cb = std::tolower(static_cast<unsigned char>(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

int gen_strcmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const unsigned char ca = static_cast<unsigned char>(*a);
    const unsigned char cb = static_cast<unsigned char>(*b);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

std::string gen_remove_leading_and_trailing_white_spaces(const std::string& text) {
  static const char* const WHITE_SPACES = " \t\r\n";
  const size_t first = text.find_first_not_of(WHITE_SPACES);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(WHITE_SPACES);
  return text.substr(first, last - first + 1);
}
