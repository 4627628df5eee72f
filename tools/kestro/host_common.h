// What every subcommand of the host shares: exit codes, the failures the host
// finds itself, and reading and writing whole files.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rux_whole_file.h"
#include "zav_common.h"

namespace kestro_host {

constexpr int EXIT_CONTENT = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERNAL = 3;

// A failure the host finds itself; `code` is its exit status.
struct HOST_FAILURE {
  int code;
  std::string text;
};

[[noreturn]] inline void usage(const std::string& text) { throw HOST_FAILURE{EXIT_USAGE, text}; }
[[noreturn]] inline void content(const std::string& text) { throw HOST_FAILURE{EXIT_CONTENT, text}; }

// The whole text on one line: line breaks become blanks.
inline std::string one_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

inline void need_extension(const std::string& file, const std::vector<std::string>& extensions,
                           const std::string& what) {
  if (ZAV_COMMON::match_extension(file, extensions)) return;
  std::string list;
  for (const std::string& e : extensions) list += (list.empty() ? "\"" : " or \"") + e + "\"";
  usage(what + " \"" + file + "\" must have the extension " + list);
}

inline void need_file(const std::string& file) {
  if (access(file.c_str(), R_OK) != 0) content("cannot read \"" + file + "\"");
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string error;
  if (!rux_write_whole_file(path, bytes.data(), bytes.size(), &error))
    content("cannot write \"" + path + "\": " + error);
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  need_file(path);
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!ZAV_COMMON::zav_open_input_bin_file(path, data, size)) content("cannot read \"" + path + "\"");
  std::vector<uint8_t> bytes(data, data + size);
  delete[] data;
  return bytes;
}

}  // namespace kestro_host
