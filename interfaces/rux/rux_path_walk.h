// rux_path_walk: the walk of a path one name at a time, as the kernel walks
// it, shared by the check of an output before any work (rux_output_check.h)
// and the writer (rux_whole_file.h). Internal to this layer: callers use
// those two headers.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace rux_walk {

// A folder path with its trailing '/' ("a/b/" for "a/b/c"); "" for a bare
// name.
std::string folder_prefix(const std::string& path);
// A folder as a sentence names it: "a/b", "/", "." for the current one.
std::string shown_folder(std::string folder);
// `name` after `path`, with one '/' between.
std::string joined(const std::string& path, const std::string& name);
// The system's words for `error_number`.
std::string reason(int error_number);
// Tells a test waiting on the writer of the step `event`, and waits for it
// to go on (RUX_TEST_WRITE_PAUSE; nothing without it).
void test_pause(const char* event);
// A folder opened for look-ups (O_PATH), following links as open() does.
int open_folder(const char* path);

// A descriptor that closes itself, or one borrowed from its owner, which
// closes it.
class DESCRIPTOR {
 public:
  explicit DESCRIPTOR(int fd = -1) : m_fd(fd) {}
  static DESCRIPTOR borrowed(int fd) {
    DESCRIPTOR descriptor(fd);
    descriptor.m_owned = false;
    return descriptor;
  }
  ~DESCRIPTOR() { reset(); }
  DESCRIPTOR(const DESCRIPTOR&) = delete;
  DESCRIPTOR& operator=(const DESCRIPTOR&) = delete;
  DESCRIPTOR(DESCRIPTOR&& other) noexcept : m_fd(other.m_fd), m_owned(other.m_owned) {
    other.m_fd = -1;
    other.m_owned = true;
  }
  DESCRIPTOR& operator=(DESCRIPTOR&& other) noexcept {
    if (this != &other) {
      reset();
      std::swap(m_fd, other.m_fd);
      std::swap(m_owned, other.m_owned);
    }
    return *this;
  }
  int get() const { return m_fd; }
  bool owned() const { return m_owned; }
  // A descriptor of the caller's own: a borrowed one is duplicated.
  int release() {
    const int fd = m_owned || m_fd < 0 ? m_fd : ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    m_fd = -1;
    m_owned = true;
    return fd;
  }
  void reset(int fd = -1) {
    if (m_fd >= 0 && m_owned) ::close(m_fd);
    m_fd = fd;
    m_owned = true;
  }

 private:
  int m_fd;
  bool m_owned = true;
};

// What a walk does with a folder of the path that does not exist.
enum class MISSING {
  REFUSE,
  // Stops there: a writer makes it (and those below it) first.
  PASS,
  // Makes it, and every missing one after it, and goes on to the path's
  // last name, which is left alone. A folder made is opened right away
  // without following a link, so one swapped for a link meanwhile is
  // refused, never followed.
  MAKE,
};

// Which links a walk follows.
enum class LINKS {
  FOLLOW,
  // None: a walk of the names below the folder a check found, which were
  // no links then. A folder among them that is a link now is refused; a
  // last name that is one is replaced as a name, its end left alone.
  KEEP_PLACE,
};

// The end of a path as the kernel finds it, one name at a time, every link
// on the way followed under the link rule. Each folder is opened without
// following a link and the next name is looked up from that descriptor, so
// no link is followed that the walk did not check, and a writer that works
// inside `folder` stays in the folder the walk found.
struct PATH_END {
  // The folder that holds the end (opened as O_PATH), or the walk's start
  // borrowed when the end is in that folder.
  DESCRIPTOR folder;
  // That folder as the path and its links spell it, for sentences.
  std::string shown;
  // The end's name in `folder`; "" when the path ends at a folder itself
  // (".", "/", "a/").
  std::string name;
  bool exists = false;
  // The end itself (never a link) when it exists.
  struct stat node {};
  // A link was followed on the way.
  bool followed = false;
  // With MISSING::PASS: the part of the path, from `folder` on, that does
  // not exist yet; "" when every folder exists.
  std::string missing;
};

// Walks `path` to its end: "" when found, else why not (a link that may not
// be followed or cannot be read, more links than the kernel follows, a
// folder on the way that is missing, no folder or cannot be searched). A
// relative path starts in the current folder, or in `start` (a descriptor
// of a folder, spelled `start_shown` in sentences) when that is given.
// `named`, when given, is the path as sentences name it.
std::string walk(const std::string& given, PATH_END& end, MISSING missing, int start = -1,
                 const std::string& start_shown = "", const std::string& named = "", LINKS links_rule = LINKS::FOLLOW);

// `names` ('/' between them) with "." dropped and each name followed by ".."
// taken away with it, as the kernel reads them once every folder among them
// exists and none is a link: the names still to be made below a folder that
// exists. A ".." left at the front climbs above that folder.
std::string plain_names(const std::string& names);

// The end of a walk as a sentence names it.
std::string shown_end(const PATH_END& end);

// Why the end of the walk of `path` may not be replaced: it exists and is
// no regular file. "" when it may.
std::string irregular_end(const std::string& path, const PATH_END& end);

// Why the folder of a walk's end takes no new file, naming it; "" when it
// does.
std::string closed_folder(const std::string& path, const PATH_END& end);

}  // namespace rux_walk
