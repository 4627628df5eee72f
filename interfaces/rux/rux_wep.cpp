/*
 * Reads a file's raw bytes through stdio, keeping end and error apart, and writes raw bytes
 * through a RUX_WHOLE_FILE that fills a temporary and puts it in place only when close() commits
 * it. After a failed write, close() abandons the temporary instead, and the destructor abandons
 * any stream left open.
 */
#include "rux_wep.h"

#include <sys/stat.h>

#include "rux_whole_file.h"

WEP_ZIFSTREAM::~WEP_ZIFSTREAM() { close(); }

bool WEP_ZIFSTREAM::open(const char* path) {
  // Closing first also resets eof and bad, so a reopened stream starts fresh.
  close();
  m_path = path == nullptr ? "" : path;
  m_file = path == nullptr ? nullptr : std::fopen(path, "rb");
  return m_file != nullptr;
}

size_t WEP_ZIFSTREAM::read(void* data, size_t size) {
  if (m_file == nullptr) {
    m_bad = true;
    return 0;
  }
  size_t done = std::fread(data, 1, size, m_file);
  if (done < size) {
    if (std::ferror(m_file)) m_bad = true;
    if (std::feof(m_file)) m_eof = true;
  }
  return done;
}

bool WEP_ZIFSTREAM::get_size(uint64_t& size) const {
  size = 0;
  struct stat st {};
  // A pipe or device fails S_ISREG, so this returns false with size left at 0.
  if (m_file == nullptr || ::fstat(::fileno(m_file), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

void WEP_ZIFSTREAM::close() {
  if (m_file != nullptr) std::fclose(m_file);
  m_file = nullptr;
  m_eof = false;
  m_bad = false;
}

WEP_ZOFSTREAM::WEP_ZOFSTREAM() = default;

WEP_ZOFSTREAM::~WEP_ZOFSTREAM() {
  if (m_file) m_file->abandon();
}

bool WEP_ZOFSTREAM::open(const char* path, RUX_MISSING_FOLDERS folders) {
  m_file.reset(new RUX_WHOLE_FILE());
  m_path = path == nullptr ? "" : path;
  m_error.clear();
  m_failed = false;
  // With KEEP_REPLACED an existing target lends its mode; a new file asks for 0666.
  m_open = path != nullptr && m_file->open(m_path, false, 0666, RUX_FILE_MODE::KEEP_REPLACED, folders);
  if (!m_open) m_error = path == nullptr ? "no path" : m_file->error();
  return m_open;
}

bool WEP_ZOFSTREAM::write(const void* data, size_t size) {
  if (!m_open || m_failed) return false;
  if (!m_file->write(data, size)) {
    m_failed = true;
    m_error = m_file->error();
  }
  return !m_failed;
}

bool WEP_ZOFSTREAM::close() {
  if (!m_open) return false;
  // Cleared first, so a second close returns false.
  m_open = false;
  if (m_failed) {
    m_file->abandon();
    return false;
  }
  if (!m_file->commit()) {
    m_error = m_file->error();
    return false;
  }
  return true;
}

const std::string& WEP_ZOFSTREAM::error() const { return m_error; }
