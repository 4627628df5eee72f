#include "rux_whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace {

// Gives up on finding a free temporary name after this many taken ones.
constexpr int MAX_NAME_TRIES = 100;
// One write call at most; larger buffers go in pieces.
constexpr size_t MAX_WRITE_CHUNK = size_t{1} << 30;
// Links followed at most, as many as the kernel follows in one path.
constexpr int MAX_LINK_HOPS = 40;

std::string folder_prefix(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Short and hidden rather than the target's name plus a suffix, so a target
// name as long as the folder allows still has a temporary.
std::string temporary_name(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  char name[64];
  std::snprintf(name, sizeof(name), ".wf%ld_%u.tmp", static_cast<long>(::getpid()), counter++);
  return folder_prefix(path) + name;
}

std::string reason(int error_number) { return std::system_category().message(error_number); }

// The file that a replacement of `path` replaces: the end of the chain of
// symbolic links at `path`, so that a link stays a link and the file it names
// gets the new bytes; `path` itself when it is no link. A missing end is the
// file to create. False with the error number when the chain cannot be read
// or does not end.
bool link_target(const std::string& path, std::string& target, int& error_number) {
  target = path;
  for (int hops = 0; hops < MAX_LINK_HOPS; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    char link[PATH_MAX];
    const ssize_t size = ::readlink(target.c_str(), link, sizeof(link));
    if (size < 0 || size >= static_cast<ssize_t>(sizeof(link))) {
      error_number = size < 0 ? errno : ENAMETOOLONG;
      return false;
    }
    const std::string next(link, static_cast<size_t>(size));
    // A relative link names a file of the link's own folder.
    target = next[0] == '/' ? next : folder_prefix(target) + next;
  }
  error_number = ELOOP;
  return false;
}

// The permission bits of an existing regular file at `path`.
bool existing_mode(const std::string& path, mode_t& mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  mode = st.st_mode & 0777;
  return true;
}

// Makes a rename or a creation in the folder of `path` durable. Best effort:
// the new name is in place whatever this says, and some file systems do not
// flush folders.
void flush_folder(const std::string& path) {
  const std::string prefix = folder_prefix(path);
  const int fd = ::open(prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}

}  // namespace

RUX_WHOLE_FILE::~RUX_WHOLE_FILE() { abandon(); }

bool RUX_WHOLE_FILE::fail(const std::string& what, int error_number) {
  m_failed = true;
  m_error = what + ": " + reason(error_number);
  return false;
}

bool RUX_WHOLE_FILE::open(const std::string& path, bool append, mode_t mode) {
  abandon();
  m_path = path;
  m_target.clear();
  m_temporary.clear();
  m_error.clear();
  m_append = append;
  m_created = false;
  m_regular = false;
  m_failed = false;
  m_old_size = 0;
  if (path.empty()) return fail("Cannot open a file without a name", EINVAL);

  if (!append) {
    int link_error = 0;
    if (!link_target(path, m_target, link_error)) return fail("Cannot follow the links at " + path, link_error);
    // A replacement starts owner-only and then takes the old file's mode, so
    // its bytes are never open to more readers than the old file's were.
    mode_t old_mode = 0;
    const bool replaces = existing_mode(m_target, old_mode);
    for (int tries = 0; m_fd < 0 && tries < MAX_NAME_TRIES; ++tries) {
      m_temporary = temporary_name(m_target);
      m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replaces ? 0600 : mode);
      if (m_fd < 0 && errno != EEXIST) break;
    }
    if (m_fd < 0) {
      const int error_number = errno;
      m_temporary.clear();
      return fail("Cannot create a temporary file beside " + path, error_number);
    }
    if (replaces && ::fchmod(m_fd, old_mode) != 0) {
      const int error_number = errno;
      undo();
      return fail("Cannot give the temporary file the mode of " + path, error_number);
    }
    return true;
  }

  // An append either finds the file or creates it; the creation is
  // remembered so that a failure can take the file away again.
  m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (m_fd < 0 && errno == ENOENT) {
    m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    m_created = m_fd >= 0;
  }
  if (m_fd < 0) return fail("Cannot open " + path + " to append", errno);
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) {
    const int error_number = errno;
    undo();
    return fail("Cannot read the size of " + path, error_number);
  }
  m_regular = S_ISREG(st.st_mode);
  m_old_size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool RUX_WHOLE_FILE::write(const void* data, size_t size) {
  if (m_fd < 0 || m_failed) return false;
  if (size == 0) return true;
  if (data == nullptr) return fail("Cannot write " + m_path + " from no buffer", EINVAL);
  const char* next = static_cast<const char*>(data);
  size_t left = size;
  while (left > 0) {
    const ssize_t written = ::write(m_fd, next, left < MAX_WRITE_CHUNK ? left : MAX_WRITE_CHUNK);
    if (written < 0 && errno == EINTR) continue;
    // A write that takes nothing without an error cannot make progress.
    if (written <= 0) return fail("Cannot write " + m_path, written < 0 ? errno : ENOSPC);
    next += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

bool RUX_WHOLE_FILE::stage() {
  if (m_staged) return true;
  if (m_fd < 0) {
    if (m_error.empty()) m_error = "No file is open to commit";
    return false;
  }
  if (m_failed) {
    undo();
    return false;
  }
  // The bytes reach the disk before the name does: a crash after the rename
  // must not leave the new name on lost data. Regular files only: a device
  // or pipe given as an append target has nothing to flush.
  struct stat st {};
  const bool flushable = ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
  if (flushable) {
    int flushed = -1;
    while ((flushed = ::fsync(m_fd)) != 0 && errno == EINTR) {
    }
    if (flushed != 0) {
      const int error_number = errno;
      undo();
      return fail("Cannot flush " + m_path + " to disk", error_number);
    }
  }
  const int fd = m_fd;
  m_fd = -1;
  // Delayed write errors show at the close.
  if (::close(fd) != 0) {
    const int error_number = errno;
    undo();
    return fail("Cannot close " + m_path, error_number);
  }
  m_staged = true;
  return true;
}

bool RUX_WHOLE_FILE::commit() {
  if (!stage()) return false;
  m_staged = false;
  if (!m_append && std::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
    const int error_number = errno;
    undo();
    return fail("Cannot rename the temporary file to " + m_path, error_number);
  }
  if (!m_append || m_created) flush_folder(m_append ? m_path : m_target);
  m_temporary.clear();
  m_path.clear();
  m_target.clear();
  return true;
}

void RUX_WHOLE_FILE::abandon() {
  if (m_fd < 0 && m_temporary.empty() && !m_staged) return;
  undo();
}

// Puts the folder back as it was before open(): the temporary goes, an
// append is cut back or, when it created the file, removed.
void RUX_WHOLE_FILE::undo() {
  if (m_append) {
    if (m_created) {
      ::unlink(m_path.c_str());
    } else if (m_regular) {
      const int result = m_fd >= 0 ? ::ftruncate(m_fd, static_cast<off_t>(m_old_size))
                                   : ::truncate(m_path.c_str(), static_cast<off_t>(m_old_size));
      (void)result;  // nothing better is left to do when cutting back fails
    }
  } else if (!m_temporary.empty()) {
    ::unlink(m_temporary.c_str());
  }
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_temporary.clear();
  m_created = false;
  m_regular = false;
  m_staged = false;
}

bool rux_write_whole_file(const std::string& path, const void* data, size_t size, std::string* error, mode_t mode) {
  RUX_WHOLE_FILE file;
  const bool written = file.open(path, false, mode) && file.write(data, size) && file.commit();
  if (error) *error = written ? std::string() : file.error();
  return written;
}
