/*
 * Wraps std::filesystem and the C library for path and file queries. Each routine rejects null or
 * empty paths up front and reports failure through its return value, never through an exception.
 */
#include "rux_fio.h"

#include <filesystem>
#include <system_error>

std::string fio_get_unc_full_path(const char* path) {
  if (path == nullptr || *path == '\0') return std::string();
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(path), ec);
  // When the absolute path cannot be formed, the input comes back unchanged rather than empty.
  if (ec) return std::string(path);
  return full.lexically_normal().string();
}

bool FIO_FILE_SYSTEM::exists(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(path), ec);
}

bool FIO_FILE_SYSTEM::remove(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(path), ec);
  // Success is judged by absence afterwards, so a path that never existed also yields true.
  return !std::filesystem::exists(std::filesystem::path(path), ec);
}

std::FILE* FIO_FILE_SYSTEM::fopen(const char* path, const char* mode) {
  if (path == nullptr || *path == '\0' || mode == nullptr) return nullptr;
  return std::fopen(path, mode);
}
