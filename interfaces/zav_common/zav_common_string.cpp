/*
 * String helpers: taking a file name from a path, splitting with quotes and an item limit,
 * comparing with or without case, and converting between hex text and byte arrays.
 * get_dword_groups builds on split_string, splitting twice and converting each item. The hex
 * reader returns a new[] array that the caller must release with delete[], and it wipes its own
 * copy of the digits on every return path.
 */
#include <openssl/crypto.h>

#include <cctype>
#include <cstring>

#include "rux_gen.h"
#include "zav_common.h"

std::string ZAV_COMMON::get_filename(const std::string& path) {
  // Either separator counts, so "a/b\\c" gives "c"; a path ending in a separator gives an empty
  // name.
  size_t pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

namespace {

// Length of the delimiter match at `pos`, or 0.
size_t delimiter_at(const std::string& text, size_t pos, const std::string& delimiter, bool whole) {
  if (delimiter.empty()) return 0;
  // When whole is set, the entire delimiter must match; otherwise any single one of its characters
  // counts. An empty delimiter never splits.
  if (whole) return text.compare(pos, delimiter.size(), delimiter) == 0 ? delimiter.size() : 0;
  return delimiter.find(text[pos]) != std::string::npos ? 1 : 0;
}

}  // namespace

// Splits in one pass, then trims items, drops empty ones unless keep_empty is set, and drops any
// equal to an entry of skip_items. Only the first character of quote is used. Quote characters
// stay in the item, delimiters between them do not split, and an unclosed quote runs to the end of
// the text.
std::vector<std::string> ZAV_COMMON::split_string(const std::string& text, const std::string& delimiter, bool trim,
                                                  bool keep_empty, uint32_t max_items,
                                                  const std::vector<std::string>& skip_items, const std::string& quote,
                                                  bool whole_delimiter) {
  std::vector<std::string> raw;
  std::string current;
  bool in_quote = false;
  char quote_char = quote.empty() ? '\0' : quote[0];
  size_t i = 0;
  while (i < text.size()) {
    if (quote_char != '\0' && text[i] == quote_char) {
      in_quote = !in_quote;
      current += text[i++];
      continue;
    }
    size_t len = in_quote ? 0 : delimiter_at(text, i, delimiter, whole_delimiter);
    // max_items caps the number of pieces: once max_items - 1 are cut, the rest stays in the last
    // piece, so "a,b,c" with a cap of 2 gives "a" and "b,c". A cap of 0xFFFFFFFF means no limit,
    // and a cap of 0 means no split at all. Pieces are counted before empty or skipped ones are
    // dropped.
    if (len > 0 && (max_items == 0xFFFFFFFFu || raw.size() + 1 < max_items)) {
      raw.push_back(current);
      current.clear();
      i += len;
      continue;
    }
    current += text[i++];
  }
  // The tail is always added, so an empty text gives one empty piece, which is kept only with
  // keep_empty.
  raw.push_back(current);

  std::vector<std::string> items;
  for (std::string& item : raw) {
    if (trim) item = gen_remove_leading_and_trailing_white_spaces(item);
    if (item.empty() && !keep_empty) continue;
    bool skip = false;
    for (const std::string& s : skip_items) skip = skip || (s == item);
    if (!skip) items.push_back(item);
  }
  return items;
}

bool ZAV_COMMON::compare_string(const std::string& a, const std::string& b, bool case_sensitive) {
  // Texts of different lengths never match. Otherwise the texts are compared byte by byte, folded
  // with std::tolower when case does not matter.
  if (a.size() != b.size()) return false;
  if (case_sensitive) return a == b;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// True on the first match; an empty list gives false.
bool ZAV_COMMON::compare_strings(const std::string& a, const std::vector<std::string>& list, bool case_sensitive) {
  for (const std::string& item : list) {
    if (compare_string(a, item, case_sensitive)) return true;
  }
  return false;
}

// Reads hex digits after an optional leading "0x", skipping spaces, tabs, underscores, colons, CRs
// and LFs. A size of 0 accepts any byte count; otherwise the count must equal size. Example:
// "0x12:ab" gives {0x12, 0xab}, or {0xab, 0x12} with reverse. On failure the result is null,
// out_size is 0 and error is set.
uint8_t* ZAV_COMMON::convert_standard_hex_string_to_byte_array(const std::string& text, uint32_t size,
                                                               uint32_t* out_size, bool reverse, std::string* error) {
  // The digits may be a key: reserved once, so no reallocation leaves a copy
  // behind, and wiped before release.
  std::string digits;
  digits.reserve(text.size());
  struct WIPE {
    std::string& s;
    ~WIPE() {
      if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
    }
  } wipe{digits};
  auto fail = [&](const char* why) -> uint8_t* {
    if (error) *error = why;
    if (out_size) *out_size = 0;
    return nullptr;
  };
  size_t start = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) start = 2;
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits += c;
    } else if (c != ' ' && c != '\t' && c != '_' && c != ':' && c != '\r' && c != '\n') {
      return fail("not a hexadecimal digit");
    }
  }
  if (digits.empty()) return fail("no hexadecimal digits");
  if (digits.size() % 2 != 0) return fail("odd number of hexadecimal digits");
  size_t count = digits.size() / 2;
  if (size > 0 && count != size) return fail("unexpected number of bytes");
  // out_size is 32-bit, so larger counts are refused.
  if (count > 0xFFFFFFFFu) return fail("too many bytes");
  auto nibble = [](char c) -> uint8_t {
    // Only hex digits reach this point, so a..f and A..F map to 10..15.
    return static_cast<uint8_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
  };
  uint8_t* bytes = new uint8_t[count];
  for (size_t i = 0; i < count; ++i) {
    bytes[reverse ? count - 1 - i : i] = static_cast<uint8_t>(nibble(digits[2 * i]) << 4 | nibble(digits[2 * i + 1]));
  }
  if (out_size) *out_size = static_cast<uint32_t>(count);
  if (error) error->clear();
  return bytes;
}

std::vector<std::vector<uint32_t>> ZAV_COMMON::get_dword_groups(const std::string& text, uint32_t group_size) {
  std::vector<std::vector<uint32_t>> groups;
  // Groups are split on ";" with empty groups dropped. Items are split on "," with empty items
  // kept, so an empty item is still passed to the converter.
  for (const std::string& group_text : split_string(text, ";", true, false, 0xFFFFFFFFu, {}, "", true)) {
    std::vector<uint32_t> group;
    group.reserve(group_size);
    for (const std::string& item : split_string(group_text, ",", true, true, 0xFFFFFFFFu, {}, "", true)) {
      bool valid = false;
      uint32_t value = convert_string_to_dword(item, true, &valid, nullptr, false);
      // One bad item empties its whole group, but the group is still added, so the result keeps
      // one entry per group. group_size only reserves room and sets no limit.
      if (!valid) {
        group.clear();
        break;
      }
      group.push_back(value);
    }
    groups.push_back(group);
  }
  return groups;
}

std::string ZAV_COMMON::convert_byte_array_to_standard_hex_string(const uint8_t* data, uint32_t size, bool lower_case,
                                                                  bool reverse) {
  static const char lower[] = "0123456789abcdef";
  static const char upper[] = "0123456789ABCDEF";
  const char* digits = lower_case ? lower : upper;
  std::string text;
  if (data == nullptr) return text;
  text.reserve(static_cast<size_t>(size) * 2);
  for (uint32_t i = 0; i < size; ++i) {
    uint8_t b = data[reverse ? size - 1 - i : i];
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}
