// Zip archives built at test time (and the scratch folders they go in).
#pragma once
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kestro_scratch_dir.h"

typedef std::vector<std::pair<std::string, std::string>> ZipEntries;

// Writes an archive of (name, bytes) entries, in order; a name ending in '/'
// is a folder entry. No entries give the bare end record of an empty archive
// (the writer itself would write no file at all).
inline bool write_test_zip(const std::string& path, const ZipEntries& entries) {
  if (entries.empty()) {
    std::ofstream out(path, std::ios::binary);
    const char end_record[22] = {'P', 'K', 5, 6};
    out.write(end_record, sizeof end_record);
    return static_cast<bool>(out);
  }
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) return false;
  for (const auto& entry : entries) {
    if (!entry.first.empty() && entry.first.back() == '/') {
      if (zip_dir_add(archive, entry.first.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
        zip_discard(archive);
        return false;
      }
      continue;
    }
    zip_source_t* source = zip_source_buffer(archive, entry.second.data(), entry.second.size(), 0);
    if (source == nullptr || zip_file_add(archive, entry.first.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      zip_discard(archive);
      return false;
    }
  }
  return zip_close(archive) == 0;
}

inline std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_whole_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Flips the first data byte of every entry that has data, leaving the
// directory whole: reading an entry then fails, listing names does not.
inline void damage_zip_data(const std::string& path) {
  std::string bytes = read_whole_file(path);
  const std::string local("PK\x03\x04", 4);
  for (size_t at = bytes.find(local); at != std::string::npos; at = bytes.find(local, at + 4)) {
    const size_t compressed = uint8_t(bytes[at + 18]) | uint8_t(bytes[at + 19]) << 8;
    const size_t name_size = uint8_t(bytes[at + 26]) | uint8_t(bytes[at + 27]) << 8;
    const size_t extra_size = uint8_t(bytes[at + 28]) | uint8_t(bytes[at + 29]) << 8;
    const size_t data = at + 30 + name_size + extra_size;
    if (compressed > 0 && data < bytes.size()) bytes[data] = static_cast<char>(bytes[data] ^ 0x5A);
  }
  write_whole_file(path, bytes);
}
