/*
 * Provides printf-style formatting into std::string, in-place ASCII case conversion, and a
 * process-wide atomic count of live MEM_INITIALIZER objects.
 */
#include "rux_mem.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <vector>

std::string stl_vsprintf(const char* format, va_list args) {
  if (format == nullptr) return std::string();
  va_list copy;
  va_copy(copy, args);
  // A null buffer of size 0 only measures the length. A copy of args is used because this pass
  // consumes it.
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A format error, or output of zero length, both give an empty string.
  if (needed <= 0) return std::string();
  std::vector<char> buffer(static_cast<size_t>(needed) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  // Built from the measured length, so the terminating null is left out.
  return std::string(buffer.data(), static_cast<size_t>(needed));
}

std::string stl_sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = stl_vsprintf(format, args);
  va_end(args);
  return result;
}

void stl_toupper(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void stl_tolower(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

namespace {
// Raised by each constructor and lowered by each destructor.
std::atomic<int> g_unit_count{0};
}

MEM_INITIALIZER::MEM_INITIALIZER(const char*) { ++g_unit_count; }
MEM_INITIALIZER::~MEM_INITIALIZER() { --g_unit_count; }
int MEM_INITIALIZER::unit_count() { return g_unit_count.load(); }
