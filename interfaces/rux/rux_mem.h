// rux_mem: string formatting and case helpers, and the per-unit memory
// initialiser of the base memory library.
#pragma once
#include <cstdarg>
#include <string>

std::string stl_vsprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
std::string stl_sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// In place; only ASCII letters change.
void stl_toupper(std::string& text);
void stl_tolower(std::string& text);

// One per source unit, constructed at load with the module tag. It only
// counts the units of a module; it owns nothing.
class MEM_INITIALIZER {
 public:
  explicit MEM_INITIALIZER(const char* module);
  ~MEM_INITIALIZER();
  MEM_INITIALIZER(const MEM_INITIALIZER&) = delete;
  MEM_INITIALIZER& operator=(const MEM_INITIALIZER&) = delete;
  static int unit_count();
};
