// The library's information lines in one place, so that the indent of a line
// does not depend on which file prints it.
#ifndef KESTRO_INFO_H
#define KESTRO_INFO_H

#include <cstdint>
#include <string>

class KESTRO_INFO {
 public:
  // An information line at exactly `indent` (stand-alone mode only).
  static void print_absolute(uint32_t indent, const std::string& text);
  // An information line at the current info offset plus `depth` (stand-alone
  // mode only).
  static void print_relative(uint32_t depth, const std::string& text);
  // Message types move up by four in unit-test mode so that tests can tell
  // the library's messages apart.
  static uint32_t message_type(uint32_t type);
};

#endif
