#include <cctype>
#include <cstddef>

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

namespace {
constexpr size_t SHOWN_CHARACTERS = 200;

bool continues_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// 131072 as "131,072".
std::string with_thousands(size_t number) {
  std::string digits = std::to_string(number);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}
}  // namespace

std::string gen_shown_words(const std::string& words) {
  size_t characters = 0;
  size_t cut = words.size();
  for (size_t at = 0; at < words.size(); ++at) {
    if (continues_character(words[at])) continue;
    if (characters == SHOWN_CHARACTERS) cut = at;
    ++characters;
  }
  if (characters <= SHOWN_CHARACTERS) return words;
  return words.substr(0, cut) + "... (" + with_thousands(characters) + " characters)";
}
