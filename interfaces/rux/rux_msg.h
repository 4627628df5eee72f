// rux_msg: internal-error reports of the base message library.
#pragma once
#include <stdexcept>
#include <string>

// The exception every internal error ends in. Hosts catch it (or any
// std::runtime_error) once at the top; what() is the report text.
class RUX_INTERNAL_ERROR : public std::runtime_error {
 public:
  RUX_INTERNAL_ERROR(const std::string& text, const std::string& module, const std::string& file, int line)
      : std::runtime_error(text), m_module(module), m_file(file), m_line(line) {}
  const std::string& module() const { return m_module; }
  const std::string& file() const { return m_file; }
  int line() const { return m_line; }

 private:
  std::string m_module;
  std::string m_file;
  int m_line;
};

class MSG_INTERNAL_ERROR {
 public:
  // Never returns: throws RUX_INTERNAL_ERROR carrying the text as given (the
  // text is never used as a format).
  [[noreturn]] static void report(const char* text, const char* module, const char* file, int line);
};
