/*
 * Parses an unsigned 32-bit number from text, in decimal, or in 0x-prefixed hexadecimal when
 * allow_hex is set. Blanks around the number are allowed, and so is one leading minus when
 * allow_negative is set. Every failure returns 0, sets *valid to false and puts a short reason in
 * *error. Success sets *valid to true and leaves *error untouched.
 */
#include <cctype>
#include <cstdint>

#include "zav_common.h"

DWORD ZAV_COMMON::convert_string_to_dword(const std::string& text, bool allow_hex, bool* valid, std::string* error,
                                          bool allow_negative) {
  auto fail = [&](const char* reason) -> DWORD {
    if (valid != nullptr) *valid = false;
    if (error != nullptr) *error = reason;
    return 0;
  };
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return fail("empty number");
  size_t end = text.find_last_not_of(" \t\r\n") + 1;
  bool negative = false;
  if (text[begin] == '-') {
    if (!allow_negative) return fail("negative number");
    negative = true;
    ++begin;
  }
  uint64_t base = 10;
  // The prefix counts only with a digit after it: "0x" alone is read as decimal and fails at the
  // 'x'.
  if (allow_hex && end - begin > 2 && text[begin] == '0' && (text[begin + 1] == 'x' || text[begin + 1] == 'X')) {
    base = 16;
    begin += 2;
  }
  if (begin >= end) return fail("no digits");
  uint64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint64_t digit;
    if (std::isdigit(c)) {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(c)) {
      digit = static_cast<uint64_t>(std::tolower(c) - 'a' + 10);
    } else {
      return fail("not a number");
    }
    value = value * base + digit;
    // The check runs after each digit, so "4294967296" fails on its last digit and the 64-bit
    // value can never overflow.
    if (value > 0xFFFFFFFFull) return fail("number beyond 32 bits");
  }
  if (valid != nullptr) *valid = true;
  // A negative value wraps modulo 2^32: "-1" gives 0xFFFFFFFF and "-0" gives 0.
  return negative ? static_cast<DWORD>(0u - static_cast<uint32_t>(value)) : static_cast<DWORD>(value);
}
