// What every subcommand of the host shares: exit codes, the failures the host
// finds itself, and reading and writing whole files.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestro.h"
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

// What is wrong with an input `file`, naming the file when `text` does not.
inline std::string about_file(const std::string& file, std::string text) {
  if (!file.empty() && text.find(file) == std::string::npos) text += " (in \"" + file + "\")";
  return text;
}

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

// Files written all or nothing: each is written whole under a temporary
// name first, and only when every one is there are they all renamed into
// place. A failed write leaves no new file and every earlier file as it was
// (the set's temporaries go with it).
class OUTPUT_SET {
 public:
  void add(const std::string& path, const uint8_t* data, size_t size) {
    const std::pair<const uint8_t*, size_t> part(data, size);
    add_parts(path, &part, 1);
  }
  // A file of `count` parts written one after the other, never gathered
  // into one buffer first.
  void add_parts(const std::string& path, const std::pair<const uint8_t*, size_t>* parts, size_t count) {
    m_files.emplace_back(path, std::make_unique<RUX_WHOLE_FILE>());
    RUX_WHOLE_FILE& file = *m_files.back().second;
    bool written = file.open(path);
    for (size_t i = 0; written && i < count; ++i) written = file.write(parts[i].first, parts[i].second);
    if (!(written && file.stage())) content("cannot write \"" + path + "\": " + file.error());
  }
  // A file of the items' bytes, one after the other.
  void add_items(const std::string& path, const std::vector<KESTRO_DATA>& items) {
    std::vector<std::pair<const uint8_t*, size_t>> parts;
    parts.reserve(items.size());
    for (const KESTRO_DATA& item : items) parts.emplace_back(item.data, item.size);
    add_parts(path, parts.data(), parts.size());
  }
  // The renames; a file system that refuses one after others went through
  // leaves those in place (a rename cannot be taken back).
  void commit() {
    for (auto& file : m_files) {
      if (!file.second->commit()) content("cannot write \"" + file.first + "\": " + file.second->error());
    }
    m_files.clear();
  }

 private:
  std::vector<std::pair<std::string, std::unique_ptr<RUX_WHOLE_FILE>>> m_files;
};

// One file of the items' bytes, written all or nothing.
inline void write_items(const std::string& path, const std::vector<KESTRO_DATA>& items) {
  OUTPUT_SET file;
  file.add_items(path, items);
  file.commit();
}

// What is wrong with an input of `size` bytes, from its size alone; "" when
// it is worth reading.
typedef std::function<std::string(uint64_t size)> SIZE_CHECK;

// The whole of an input file. `check`, when given, sees the file's size
// before anything is read: a file it refuses is not read.
inline std::vector<uint8_t> read_file(const std::string& path, const SIZE_CHECK& check = nullptr) {
  need_file(path);
  BYTE* data = nullptr;
  DWORD size = 0;
  std::string refusal;
  const bool read =
      ZAV_COMMON::zav_open_input_bin_file(path, data, size, 0, [&](uint64_t file_size, const BYTE*, size_t) {
        if (check) refusal = check(file_size);
        return refusal.empty();
      });
  if (!refusal.empty()) content(refusal);
  if (!read) content("cannot read \"" + path + "\"");
  std::vector<uint8_t> bytes(data, data + size);
  delete[] data;
  return bytes;
}

}  // namespace kestro_host
