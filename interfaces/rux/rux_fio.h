// rux_fio: paths and file-system queries of the base file library.
#pragma once
#include <cstdio>
#include <string>

// The absolute, lexically normalised form of a path ('/' separators, no "."
// or ".." components). Narrow UTF-8 stands in for the wide UNC form.
std::string fio_get_unc_full_path(const char* path);

class FIO_FILE_SYSTEM {
 public:
  // True when the path names an existing regular file or folder.
  static bool exists(const char* path);
  // Removes a file; true when it is gone afterwards.
  static bool remove(const char* path);
  // Opens a file as the C library does; null for a missing or empty path.
  static std::FILE* fopen(const char* path, const char* mode);
};
