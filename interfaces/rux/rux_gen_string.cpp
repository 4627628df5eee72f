#include <algorithm>
#include <cctype>
#include <cstddef>
#include <iterator>
#include <map>
#include <utility>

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

// The bytes of the UTF-8 character that starts at `at` (1 to 4), or 0 when
// the byte there starts none (a stray continuation, a lead byte that is
// never used, an overlong form, a surrogate, past U+10FFFF, a cut end).
size_t character_bytes(const std::string& text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  size_t bytes = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    bytes = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    bytes = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    bytes = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < bytes) return 0;
  for (size_t i = 1; i < bytes; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
  }
  return bytes;
}

void append_hex_byte(std::string& shown, unsigned char byte) {
  static const char DIGITS[] = "0123456789abcdef";
  shown += "\\x";
  shown += DIGITS[byte >> 4];
  shown += DIGITS[byte & 0xF];
}

// Appends the character at `at` as a line shows it and returns the bytes it
// took: a control character of one byte escaped as C writes it ("\n", "\t",
// "\r", else three octal digits, "\033"), a control character of two bytes
// (U+0080 to U+009F, which a terminal may take as a command) and a byte
// that starts no character as hexadecimal bytes ("\xc2\x9b", "\xff"), any
// other character as it is.
size_t show_character(const std::string& text, size_t at, std::string& shown) {
  const unsigned char byte = static_cast<unsigned char>(text[at]);
  const size_t bytes = character_bytes(text, at);
  if (bytes == 0) {
    append_hex_byte(shown, byte);
    return 1;
  }
  if (bytes == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) {
    append_hex_byte(shown, byte);
    append_hex_byte(shown, static_cast<unsigned char>(text[at + 1]));
    return 2;
  }
  if (bytes == 1 && (byte < 0x20 || byte == 0x7F)) {
    if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte == '\r') {
      shown += "\\r";
    } else {
      shown += '\\';
      shown += static_cast<char>('0' + (byte >> 6));
      shown += static_cast<char>('0' + ((byte >> 3) & 7));
      shown += static_cast<char>('0' + (byte & 7));
    }
    return 1;
  }
  shown.append(text, at, bytes);
  return bytes;
}

// 131072 as "131,072".
std::string with_thousands(size_t number) {
  std::string digits = std::to_string(number);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// An argument, the pieces of it between '=' and '|' (an option's value, the
// keys and values of a list of entries) and those between ':' (the fields
// of a value), which a sentence may quote on their own.
void add_argument_words(const std::string& argument, std::vector<std::string>& words) {
  words.push_back(argument);
  for (const char* separators : {"=|", ":"}) {
    if (argument.find_first_of(separators) == std::string::npos) continue;
    for (size_t start = 0;;) {
      const size_t end = argument.find_first_of(separators, start);
      words.push_back(argument.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
}

// True when a character of `text` starts at `at` (or `at` is its end), as
// show_character steps through it: no character of several bytes that
// starts up to three bytes before covers it. Such a character starts with a
// byte that no character of several bytes holds inside, so it starts one.
bool character_starts(const std::string& text, size_t at) {
  for (size_t back = 1; back <= 3 && back <= at; ++back) {
    if (character_bytes(text, at - back) > back) return false;
  }
  return true;
}

// True when a word in a line must be shown by gen_shown_words where it
// stands, as the escape of the rest of the line (gen_shown_text) would not
// show it the same: a word of more than 200 characters, which is cut; or one
// that holds a line break beside a character shown as it is, whose break the
// user typed and must not pass for one of the line's own. Any other word is
// shown alike by that escape, and is left to it: a single control
// character, a stray byte or a short word of them would otherwise be found
// inside the line's own text (a line break of its own, the second byte of
// a character).
bool shown_by_itself(const std::string& word) {
  size_t characters = 0;
  bool line_break = false, as_is = false;
  for (size_t at = 0; at < word.size() && characters <= SHOWN_CHARACTERS; ++characters) {
    const unsigned char byte = static_cast<unsigned char>(word[at]);
    const size_t bytes = character_bytes(word, at);
    if (bytes == 0) {
      ++at;
      continue;
    }
    if (byte == '\n' || byte == '\r') {
      line_break = true;
    } else if (bytes == 1 ? byte >= 0x20 && byte != 0x7F
                          : !(byte == 0xC2 && static_cast<unsigned char>(word[at + 1]) < 0xA0)) {
      as_is = true;
    }
    at += bytes;
  }
  return characters > SHOWN_CHARACTERS || (line_break && as_is);
}
}  // namespace

std::string gen_shown_words(const std::string& words) {
  std::string shown;
  size_t characters = 0;
  for (size_t at = 0; at < words.size(); ++characters) {
    if (characters < SHOWN_CHARACTERS) {
      at += show_character(words, at, shown);
    } else {
      const size_t bytes = character_bytes(words, at);
      at += bytes == 0 ? 1 : bytes;
    }
  }
  if (characters <= SHOWN_CHARACTERS) return shown;
  return shown + "... (" + with_thousands(characters) + " characters)";
}

std::string gen_shown_text(const std::string& text, bool line_breaks) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    if (line_breaks && text[at] == '\n') {
      shown += text[at++];
      continue;
    }
    at += show_character(text, at, shown);
  }
  return shown;
}

std::string gen_shown_words_in(std::string text, const std::vector<std::string>& arguments) {
  if (arguments.empty()) return text;
  std::vector<std::string> words;
  for (const std::string& argument : arguments) add_argument_words(argument, words);
  words.erase(
      std::remove_if(words.begin(), words.end(), [](const std::string& word) { return !shown_by_itself(word); }),
      words.end());
  if (words.empty()) return text;
  // The longest first: a piece is then only looked for outside the whole.
  std::sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  words.erase(std::unique(words.begin(), words.end()), words.end());
  // The places shown so far, by where each starts: its end and the word
  // shown there. A place is never looked into again, so a shown word is
  // never shown twice.
  std::map<size_t, std::pair<size_t, size_t>> places;
  std::vector<std::string> shown(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
      const size_t end = at + word.size();
      if (!character_starts(text, at) || !character_starts(text, end)) continue;
      const auto next = places.lower_bound(at);
      if (next != places.end() && next->first < end) continue;
      if (next != places.begin() && std::prev(next)->second.first > at) continue;
      places.emplace_hint(next, at, std::make_pair(end, i));
      if (shown[i].empty()) shown[i] = gen_shown_words(word);
      at = end - 1;
    }
  }
  if (places.empty()) return text;
  std::string line;
  size_t copied = 0;
  for (const auto& place : places) {
    line.append(text, copied, place.first - copied);
    line += shown[place.second.second];
    copied = place.second.first;
  }
  line.append(text, copied, std::string::npos);
  return line;
}

std::vector<std::string> gen_words_shown_otherwise(int argc, const char* const* argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    if (gen_shown_words(argv[i]) != argv[i]) words.push_back(argv[i]);
  }
  return words;
}
