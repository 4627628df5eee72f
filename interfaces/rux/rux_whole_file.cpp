#include "rux_whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "rux_temporaries.h"

namespace {

// Gives up on finding a free temporary name after this many taken ones.
constexpr int MAX_NAME_TRIES = 100;
// One write call at most; larger buffers go in pieces.
constexpr size_t MAX_WRITE_CHUNK = size_t{1} << 30;
// Links followed at most in one chain, as many as the kernel follows in one
// path.
constexpr int MAX_LINK_HOPS = 40;

std::string folder_prefix(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A folder prefix ("a/b/", "" for the current folder) as a sentence names
// it: "a/b", ".".
std::string shown_folder(std::string prefix) {
  if (prefix.size() > 1) prefix.pop_back();
  return prefix.empty() ? "." : prefix;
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

// Why the link `link` may not be followed, "" when it may: the kernel's
// rule for links in a shared folder (sticky, and writable by every user),
// where a link is followed only when the caller (the effective user) or the
// folder's owner owns it, so that a link another user plants there cannot
// send a write elsewhere. The writer follows links itself, so it applies the
// rule whatever the machine's setting says.
std::string refused_link(const std::string& link, const struct stat& link_st) {
  if (link_st.st_uid == ::geteuid()) return std::string();
  const std::string prefix = folder_prefix(link);
  struct stat folder {};
  if (::stat(prefix.empty() ? "." : prefix.c_str(), &folder) != 0) return std::string();
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) || folder.st_uid == link_st.st_uid)
    return std::string();
  return "Cannot follow the link " + link +
         ": it is in a sticky folder that every user may write to, and neither this user nor the folder's owner "
         "owns it";
}

// The file that a replacement of `path` replaces: the end of the chain of
// symbolic links at `path`, so that a link stays a link and the file it names
// gets the new bytes; `path` itself when it is no link. A missing end is the
// file to create. "" when found, else why not: a chain that cannot be read,
// does not end within the kernel's count, or holds a link that may not be
// followed.
std::string link_target(const std::string& path, std::string& target) {
  target = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::string();
    if (hops == MAX_LINK_HOPS) return "Cannot follow the links at " + path + ": " + reason(ELOOP);
    const std::string refused = refused_link(target, st);
    if (!refused.empty()) return refused;
    char link[PATH_MAX];
    const ssize_t size = ::readlink(target.c_str(), link, sizeof(link));
    if (size < 0 || size >= static_cast<ssize_t>(sizeof(link)))
      return "Cannot follow the links at " + path + ": " + reason(size < 0 ? errno : ENAMETOOLONG);
    const std::string next(link, static_cast<size_t>(size));
    // A relative link names a file of the link's own folder.
    target = next[0] == '/' ? next : folder_prefix(target) + next;
  }
}

// Why `target`, the end of the links at `path`, may not be replaced: it
// exists and is no regular file (a device or a FIFO would be replaced by a
// file, not written). "" when it may.
std::string irregular_target(const std::string& path, const std::string& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::string();
  const std::string kind = rux_node_kind(st.st_mode);
  if (target == path) return "Cannot write " + path + ": it is a " + kind + ", not a regular file";
  return "Cannot write " + path + ": it leads to " + target + ", a " + kind + ", not a regular file";
}

// A test's hold on the writer: with RUX_TEST_WRITE_PAUSE="<out>,<in>" (two
// open file descriptors), each temporary made and each file staged is told
// as a line on <out> ("created", "staged"), and the writer goes on once a
// byte arrives on <in> (or <in> is closed). A test interrupts a run at a
// file of its choice this way.
void test_pause(const char* event) {
  static const std::pair<int, int> descriptors = [] {
    const char* value = std::getenv("RUX_TEST_WRITE_PAUSE");
    int out = -1, in = -1;
    if (value == nullptr || std::sscanf(value, "%d,%d", &out, &in) != 2) return std::make_pair(-1, -1);
    return std::make_pair(out, in);
  }();
  if (descriptors.first < 0) return;
  const std::string line = std::string(event) + "\n";
  if (::write(descriptors.first, line.data(), line.size()) < 0) return;
  char byte = 0;
  while (::read(descriptors.second, &byte, 1) < 0 && errno == EINTR) {
  }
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

RUX_WHOLE_FILE::~RUX_WHOLE_FILE() {
  abandon();
  rux_temporary_release(m_slot);
}

bool RUX_WHOLE_FILE::fail(const std::string& what, int error_number) {
  return refuse(what + ": " + reason(error_number));
}

bool RUX_WHOLE_FILE::refuse(const std::string& text) {
  m_failed = true;
  m_error = text;
  return false;
}

bool RUX_WHOLE_FILE::open(const std::string& path, bool append, mode_t mode, RUX_FILE_MODE rule) {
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
    const std::string refused = link_target(path, m_target);
    if (!refused.empty()) return refuse(refused);
    const std::string irregular = irregular_target(path, m_target);
    if (!irregular.empty()) return refuse(irregular);
    // A replacement starts owner-only and then takes the old file's mode (or
    // the exact mode asked), so its bytes are never open to more readers
    // than the old file's were.
    mode_t old_mode = 0;
    const bool keeps = rule == RUX_FILE_MODE::KEEP_REPLACED && existing_mode(m_target, old_mode);
    // The temporary starts owner-only whenever its mode is set afterwards.
    const bool set_mode = keeps || rule == RUX_FILE_MODE::EXACT;
    if (m_slot < 0) m_slot = rux_temporary_reserve();
    if (m_slot < 0) return refuse("Cannot create a temporary file beside " + path + ": too many temporary files");
    int error_number = 0;
    for (int tries = 0; m_fd < 0 && tries < MAX_NAME_TRIES; ++tries) {
      m_temporary = temporary_name(m_target);
      // The name is recorded before the file exists, so that an interrupt
      // removes whatever was made.
      const RUX_INTERRUPT_HOLD hold;
      if (!rux_temporary_record(m_slot, m_temporary.c_str())) {
        error_number = ENAMETOOLONG;
        break;
      }
      m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, set_mode ? 0600 : mode);
      error_number = m_fd < 0 ? errno : 0;
      // A name taken by another file is not ours to remove.
      if (m_fd < 0) rux_temporary_forget(m_slot);
      if (m_fd < 0 && error_number != EEXIST) break;
    }
    if (m_fd < 0) {
      m_temporary.clear();
      return fail("Cannot create a temporary file beside " + path, error_number);
    }
    if (set_mode && ::fchmod(m_fd, keeps ? old_mode : mode) != 0) {
      const int fchmod_error = errno;
      undo();
      return fail("Cannot give the temporary file the mode of " + path, fchmod_error);
    }
    test_pause("created");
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
  if (m_created && rule == RUX_FILE_MODE::EXACT && ::fchmod(m_fd, mode) != 0) {
    const int error_number = errno;
    undo();
    return fail("Cannot give " + path + " its mode", error_number);
  }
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
  test_pause("staged");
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
  rux_temporary_forget(m_slot);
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
    rux_temporary_forget(m_slot);
  }
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_temporary.clear();
  m_created = false;
  m_regular = false;
  m_staged = false;
}

const char* rux_node_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "folder";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  return "special file";
}

bool rux_write_whole_file(const std::string& path, const void* data, size_t size, std::string* error, mode_t mode,
                          RUX_FILE_MODE rule) {
  RUX_WHOLE_FILE file;
  const bool written = file.open(path, false, mode, rule) && file.write(data, size) && file.commit();
  if (error) *error = written ? std::string() : file.error();
  return written;
}

bool rux_check_whole_file_target(const std::string& path, std::string* error, bool folders_made) {
  std::string target;
  std::string refused = path.empty() ? "Cannot open a file without a name" : link_target(path, target);
  if (refused.empty()) refused = irregular_target(path, target);
  // The folder that is to take the new file (and its temporary); with its
  // '/', so that a file standing in its place is no folder. A writer that
  // makes missing folders needs the nearest one that exists to take them.
  std::string folder = folder_prefix(target);
  struct stat st {};
  while (folders_made && !folder.empty() && ::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) {
    folder.pop_back();
    folder = folder_prefix(folder);
  }
  if (refused.empty() && ::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    refused = "Cannot write " + path + ": folder " + shown_folder(folder) + ": " + reason(errno);
  if (error) *error = refused;
  return refused.empty();
}
