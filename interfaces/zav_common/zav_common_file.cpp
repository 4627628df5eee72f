// Whole-file reads: the parts list and binary inputs share one reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "zav_common.h"

namespace {

struct FD_CLOSER {
  int fd;
  ~FD_CLOSER() { ::close(fd); }
};

// The exact bytes of a regular file whose size fits the 32-bit count, in a
// buffer of at least one byte; false when it cannot be read whole. Opened
// without blocking, so a FIFO or device in its place is refused rather than
// waited on.
bool read_whole_file(const std::string& path, std::unique_ptr<BYTE[]>& data, DWORD& size) {
  size = 0;
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const FD_CLOSER closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull)
    return false;
  const uint64_t expected = static_cast<uint64_t>(st.st_size);
  std::unique_ptr<BYTE[]> buffer(new BYTE[expected == 0 ? 1 : expected]);
  uint64_t got = 0;
  // One byte more than expected is asked for: the file must not have grown.
  BYTE extra = 0;
  for (;;) {
    BYTE* into = got < expected ? buffer.get() + got : &extra;
    const size_t want = got < expected ? static_cast<size_t>(std::min<uint64_t>(expected - got, 1u << 30)) : 1;
    const ssize_t n = ::read(fd, into, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
    if (got > expected) return false;
  }
  if (got != expected) return false;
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
