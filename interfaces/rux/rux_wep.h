// rux_wep: the raw-byte file streams through which design images are read
// and written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "rux_whole_file.h"

class RUX_WHOLE_FILE;

// Input: raw bytes up to the end of the file; a read error is told apart
// from the end.
class WEP_ZIFSTREAM {
 public:
  WEP_ZIFSTREAM() = default;
  ~WEP_ZIFSTREAM();
  WEP_ZIFSTREAM(const WEP_ZIFSTREAM&) = delete;
  WEP_ZIFSTREAM& operator=(const WEP_ZIFSTREAM&) = delete;

  // Opens a file for reading; an open stream is closed first.
  bool open(const char* path);
  bool is_open() const { return m_file != nullptr; }
  // Reads up to `size` bytes and returns how many it read; fewer means the
  // end or an error, which eof() and bad() tell apart.
  size_t read(void* data, size_t size);
  bool eof() const { return m_eof; }
  bool bad() const { return m_bad; }
  // The size of the open file, when it is a regular file; false otherwise
  // (closed, a pipe or a device), when nothing tells the size before reading.
  bool get_size(uint64_t& size) const;
  void close();
  const std::string& get_path() const { return m_path; }

 private:
  std::FILE* m_file = nullptr;
  std::string m_path;
  bool m_eof = false;
  bool m_bad = false;
};

// Output: raw bytes to a new file that appears only complete. The bytes go to
// a temporary in the target's folder that close() renames over the target; a
// failed write or close is reported and leaves an earlier file untouched.
class WEP_ZOFSTREAM {
 public:
  WEP_ZOFSTREAM();
  // Abandons a stream that was not closed: no file appears.
  ~WEP_ZOFSTREAM();
  WEP_ZOFSTREAM(const WEP_ZOFSTREAM&) = delete;
  WEP_ZOFSTREAM& operator=(const WEP_ZOFSTREAM&) = delete;

  // False when the temporary cannot be created (for example a missing folder
  // that `folders` does not make).
  bool open(const char* path, RUX_MISSING_FOLDERS folders = RUX_MISSING_FOLDERS::REFUSE);
  bool is_open() const { return m_open; }
  // False once any write failed.
  bool write(const void* data, size_t size);
  // Completes the file; false when a write or the completion failed.
  bool close();
  // The path the stream was opened on ("" before).
  const std::string& get_path() const { return m_path; }
  // Why the last failure happened; "" when none.
  const std::string& error() const;

 private:
  std::unique_ptr<RUX_WHOLE_FILE> m_file;
  std::string m_path;
  std::string m_error;
  bool m_open = false;
  bool m_failed = false;
};
