// Whole-file reads: the parts list and binary inputs share one reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "zav_common.h"

namespace {

// A parts list is a few hundred lines; anything near this is not one.
constexpr uint64_t MAX_ZAV_PARTS_SIZE = uint64_t{16} << 20;
// What the 32-bit size count can hold.
constexpr uint64_t MAX_WHOLE_FILE = 0xFFFFFFFFull;

struct FD_CLOSER {
  int fd;
  ~FD_CLOSER() { ::close(fd); }
};

// Reads until `want` bytes arrived or the file ended; -1 on a read error.
int64_t read_some(int fd, BYTE* into, uint64_t want) {
  uint64_t got = 0;
  while (got < want) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(want - got, 1u << 30));
    const ssize_t n = ::read(fd, into + got, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(got);
}

using HEAD_CHECK = std::function<bool(uint64_t size, const BYTE* head, size_t head_bytes)>;

// The exact bytes of a regular file whose size fits the 32-bit count, in a
// buffer of at least one byte; false when it cannot be read whole or `check`
// refuses it. The size comes from the open file and the head is read before
// anything of the file's size is allocated. Opened without blocking, so a
// FIFO or device in its place is refused rather than waited on. A relative
// `path` is looked up from the folder `at`.
bool read_whole_file(const std::string& path, std::unique_ptr<BYTE[]>& data, DWORD& size, size_t head_size,
                     const HEAD_CHECK& check, int at = AT_FDCWD) {
  size = 0;
  if (path.empty()) return false;
  const int fd = ::openat(at, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const FD_CLOSER closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
  const uint64_t expected = static_cast<uint64_t>(st.st_size);
  const uint64_t head_want = std::min<uint64_t>(expected, head_size);
  std::unique_ptr<BYTE[]> head(new BYTE[head_want == 0 ? 1 : head_want]);
  if (read_some(fd, head.get(), head_want) != static_cast<int64_t>(head_want)) return false;
  if (check && !check(expected, head.get(), static_cast<size_t>(head_want))) return false;
  if (expected > MAX_WHOLE_FILE) return false;

  std::unique_ptr<BYTE[]> buffer(new BYTE[expected == 0 ? 1 : expected]);
  if (head_want > 0) std::memcpy(buffer.get(), head.get(), static_cast<size_t>(head_want));
  head.reset();
  const uint64_t rest = expected - head_want;
  if (read_some(fd, buffer.get() + head_want, rest) != static_cast<int64_t>(rest)) return false;
  // Nothing may follow: the file must not have grown while it was read.
  BYTE extra = 0;
  if (read_some(fd, &extra, 1) != 0) return false;
  data = std::move(buffer);
  size = static_cast<DWORD>(expected);
  return true;
}

}  // namespace

BYTE* ZAV_COMMON::read_zav_parts(const std::string& path, DWORD& size) {
  std::unique_ptr<BYTE[]> data;
  const HEAD_CHECK bounded = [](uint64_t file_size, const BYTE*, size_t) { return file_size <= MAX_ZAV_PARTS_SIZE; };
  if (!read_whole_file(path, data, size, 0, bounded)) return nullptr;
  return data.release();
}

bool ZAV_COMMON::zav_open_input_bin_file(const std::string& file, BYTE*& data, DWORD& size) {
  return zav_open_input_bin_file(file, data, size, 0, HEAD_CHECK());
}

bool ZAV_COMMON::zav_open_input_bin_file(const std::string& file, BYTE*& data, DWORD& size, size_t head_size,
                                         const HEAD_CHECK& check) {
  data = nullptr;
  std::unique_ptr<BYTE[]> buffer;
  if (!read_whole_file(file, buffer, size, head_size, check)) return false;
  if (size > 0) data = buffer.release();
  return true;
}

bool ZAV_COMMON::zav_open_input_bin_file_in(int folder_fd, const std::string& file, BYTE*& data, DWORD& size,
                                            size_t head_size, const HEAD_CHECK& check) {
  data = nullptr;
  std::unique_ptr<BYTE[]> buffer;
  if (!read_whole_file(file, buffer, size, head_size, check, folder_fd)) return false;
  if (size > 0) data = buffer.release();
  return true;
}
