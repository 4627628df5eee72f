// Whole-file reads: the parts list and binary inputs share one reader.
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "zav_common.h"

namespace {

// The exact bytes of a regular file whose size fits the 32-bit count, in a
// buffer of at least one byte; false when it cannot be read whole.
bool read_whole_file(const std::string& path, std::unique_ptr<BYTE[]>& data, DWORD& size) {
  size = 0;
  if (path.empty()) return false;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> closer(file, &std::fclose);
  struct stat st {};
  if (::fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull)
    return false;
  const uint64_t expected = static_cast<uint64_t>(st.st_size);
  std::unique_ptr<BYTE[]> buffer(new BYTE[expected == 0 ? 1 : expected]);
  const uint64_t got = expected == 0 ? 0 : std::fread(buffer.get(), 1, expected, file);
  // The file must not have changed size under us.
  if (got != expected || std::fgetc(file) != EOF || std::ferror(file)) return false;
  data = std::move(buffer);
  size = static_cast<DWORD>(expected);
  return true;
}

}  // namespace

BYTE* ZAV_COMMON::read_zav_parts(const std::string& path, DWORD& size) {
  std::unique_ptr<BYTE[]> data;
  if (!read_whole_file(path, data, size)) return nullptr;
  return data.release();
}

bool ZAV_COMMON::zav_open_input_bin_file(const std::string& file, BYTE*& data, DWORD& size) {
  data = nullptr;
  std::unique_ptr<BYTE[]> buffer;
  if (!read_whole_file(file, buffer, size)) return false;
  if (size > 0) data = buffer.release();
  return true;
}
