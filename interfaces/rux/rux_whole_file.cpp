#include "rux_whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "rux_gen.h"
#include "rux_temporaries.h"

namespace {

// Gives up on finding a free temporary name after this many taken ones.
constexpr int MAX_NAME_TRIES = 100;
// One write call at most; larger buffers go in pieces.
constexpr size_t MAX_WRITE_CHUNK = size_t{1} << 30;
// Links followed at most on one path, as many as the kernel follows.
constexpr int MAX_LINK_HOPS = 40;

std::string folder_prefix(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A folder as a sentence names it: "a/b", "/", "." for the current one.
std::string shown_folder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder.empty() ? "." : folder;
}

// `name` after `path`, with one '/' between.
std::string joined(const std::string& path, const std::string& name) {
  if (path.empty()) return name;
  return path.back() == '/' ? path + name : path + "/" + name;
}

// Short and hidden rather than the target's name plus a suffix, so a target
// name as long as the folder allows still has a temporary.
std::string temporary_name() {
  static std::atomic<unsigned> counter{0};
  char name[64];
  std::snprintf(name, sizeof(name), ".wf%ld_%u.tmp", static_cast<long>(::getpid()), counter++);
  return name;
}

std::string reason(int error_number) { return std::system_category().message(error_number); }

// A test's hold on the writer: with RUX_TEST_WRITE_PAUSE="<out>,<in>" (two
// open file descriptors), each folder made, temporary made and file staged
// is told as a line on <out> ("made", "created", "staged"), and the writer
// goes on once a byte arrives on <in> (or <in> is closed). A test interrupts
// a run at a file of its choice this way. <out> must be a pipe or a FIFO:
// the lines never go into a file the process holds, an output included.
void test_pause(const char* event) {
  static const std::pair<int, int> descriptors = [] {
    const char* value = std::getenv("RUX_TEST_WRITE_PAUSE");
    int out = -1, in = -1;
    struct stat st {};
    if (value == nullptr || std::sscanf(value, "%d,%d", &out, &in) != 2 || ::fstat(out, &st) != 0 ||
        !S_ISFIFO(st.st_mode))
      return std::make_pair(-1, -1);
    return std::make_pair(out, in);
  }();
  if (descriptors.first < 0) return;
  const std::string line = std::string(event) + "\n";
  if (::write(descriptors.first, line.data(), line.size()) < 0) return;
  char byte = 0;
  while (::read(descriptors.second, &byte, 1) < 0 && errno == EINTR) {
  }
}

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

int open_folder(const char* path) { return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }

// Why the link `link` may not be followed, "" when it may: the kernel's
// rule for links in a shared folder (sticky, and writable by every user),
// where a link is followed only when the caller (the effective user) or the
// folder's owner owns it, so that a link another user plants there cannot
// send a write elsewhere. The writer follows links itself, so it applies the
// rule whatever the machine's setting says.
std::string refused_link(const std::string& link, const struct stat& link_st, int folder_fd) {
  if (link_st.st_uid == ::geteuid()) return std::string();
  struct stat folder {};
  if (::fstat(folder_fd, &folder) != 0) return std::string();
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) || folder.st_uid == link_st.st_uid)
    return std::string();
  return "Cannot follow the link " + link +
         ": it is in a sticky folder that every user may write to, and neither this user nor the folder's owner "
         "owns it";
}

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

// A name still to walk; `linked`: it comes from a link's text.
struct STEP {
  std::string name;
  bool linked;
};

// The names of `text` in front of `steps`, in order; a text that ends in
// '/' names a folder, so "." ends it.
void push_names(std::deque<STEP>& steps, const std::string& text, bool linked) {
  std::vector<STEP> names;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) names.push_back({text.substr(start, end - start), linked});
    start = end + 1;
  }
  if (!names.empty() && text.back() == '/') names.push_back({".", linked});
  steps.insert(steps.begin(), names.begin(), names.end());
}

// Why `path` cannot be walked past its folder `shown` at `name`, the
// failed look-up's reason `error_number`, naming the folder of the path's
// end as it is spelled.
std::string folder_refusal(const std::string& path, const std::string& shown, const std::string& name,
                           const std::deque<STEP>& rest, int error_number) {
  std::string end = joined(shown, name);
  for (const STEP& step : rest) end = joined(end, step.name);
  return "Cannot write " + path + ": folder " + gen_shown_words(shown_folder(folder_prefix(end))) + ": " +
         reason(error_number);
}

// Walks `path` to its end: "" when found, else why not (a link that may not
// be followed or cannot be read, more links than the kernel follows, a
// folder on the way that is missing, no folder or cannot be searched). A
// relative path starts in the current folder, or in `start` (a descriptor
// of a folder, spelled `start_shown` in sentences) when that is given.
// `named`, when given, is the path as sentences name it.
std::string walk(const std::string& given, PATH_END& end, MISSING missing, int start = -1,
                 const std::string& start_shown = "", const std::string& named = "", LINKS links_rule = LINKS::FOLLOW) {
  if (given.empty()) return "Cannot open a file without a name";
  std::deque<STEP> rest;
  push_names(rest, given, false);
  const bool absolute = given[0] == '/';
  // The path as sentences name it.
  const std::string path = gen_shown_words(!named.empty()            ? named
                                           : start >= 0 && !absolute ? start_shown + "/" + given
                                                                     : given);
  // The names are looked up one at a time, but a path the kernel would not
  // take whole is refused as it refuses it.
  if (given.size() >= PATH_MAX) return "Cannot write " + path + ": " + reason(ENAMETOOLONG);
  std::string shown = absolute ? "/" : start >= 0 ? start_shown : "";
  // A walk from `start` uses its descriptor until it leaves that folder:
  // one of many files written in one folder costs no descriptor of its own.
  DESCRIPTOR folder = absolute     ? DESCRIPTOR(open_folder("/"))
                      : start >= 0 ? DESCRIPTOR::borrowed(start)
                                   : DESCRIPTOR(open_folder("."));
  if (folder.get() < 0) return folder_refusal(path, shown, "", rest, errno);
  int links = 0;
  bool ended = false;
  while (!rest.empty()) {
    const STEP step = rest.front();
    rest.pop_front();
    const bool last = rest.empty();
    if (step.name == "." || step.name == "..") {
      if (step.name == "..") {
        DESCRIPTOR up(::openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (up.get() < 0) return folder_refusal(path, shown, step.name, rest, errno);
        folder = std::move(up);
      }
      shown = joined(shown, step.name);
      continue;
    }
    // The name itself, a link included: what is checked is what is followed.
    DESCRIPTOR node(::openat(folder.get(), step.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (node.get() < 0) {
      const int error_number = errno;
      // A last name longer than a folder takes names no node either: the
      // new file's own creation refuses it.
      if ((error_number == ENOENT || error_number == ENAMETOOLONG) && last) {
        end.name = step.name;
        ended = true;
        break;
      }
      // A link to a folder that is not there is not made, as no other
      // maker of folders makes it.
      if (error_number == ENOENT && !step.linked && missing == MISSING::MAKE) {
        if (::mkdirat(folder.get(), step.name.c_str(), 0777) != 0) {
          if (errno != EEXIST) return folder_refusal(path, shown, step.name, rest, errno);
          // Made by someone else meanwhile: looked at as any folder is.
          rest.push_front(step);
          continue;
        }
        test_pause("made");
        // The folder this run made, never looked up again by its name: one
        // swapped for a link or a file since is not followed.
        DESCRIPTOR made(::openat(folder.get(), step.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made.get() < 0)
          return "Cannot write " + path + ": the folder " + gen_shown_words(joined(shown, step.name)) +
                 " that this run made was replaced meanwhile";
        folder = std::move(made);
        shown = joined(shown, step.name);
        continue;
      }
      if (error_number == ENOENT && !step.linked && missing == MISSING::PASS) {
        end.missing = step.name;
        for (const STEP& below : rest) end.missing = joined(end.missing, below.name);
        ended = true;
        break;
      }
      return folder_refusal(path, shown, step.name, rest, error_number);
    }
    struct stat st {};
    if (::fstat(node.get(), &st) != 0) return folder_refusal(path, shown, step.name, rest, errno);
    if (S_ISLNK(st.st_mode) && links_rule == LINKS::KEEP_PLACE) {
      if (!last)
        return "Cannot write " + path + ": the folder " + gen_shown_words(joined(shown, step.name)) +
               " became a link during the run";
      // The name the check found, replaced as a name: nothing where the
      // link leads is written.
      end.name = step.name;
      ended = true;
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > MAX_LINK_HOPS) return "Cannot follow the links at " + path + ": " + reason(ELOOP);
      const std::string refused = refused_link(joined(shown, step.name), st, folder.get());
      if (!refused.empty()) return refused;
      char text[PATH_MAX];
      const ssize_t size = ::readlinkat(node.get(), "", text, sizeof(text));
      if (size <= 0 || size >= static_cast<ssize_t>(sizeof(text)))
        return "Cannot follow the links at " + path + ": " +
               reason(size < 0    ? errno
                      : size == 0 ? ENOENT
                                  : ENAMETOOLONG);
      const std::string target(text, static_cast<size_t>(size));
      // An absolute link starts again at the root, a relative one in the
      // link's own folder.
      if (target[0] == '/') {
        folder.reset(open_folder("/"));
        if (folder.get() < 0) return folder_refusal(path, "/", "", rest, errno);
        shown = "/";
      }
      push_names(rest, target, true);
      end.followed = true;
      continue;
    }
    if (last) {
      end.name = step.name;
      end.exists = true;
      end.node = st;
      ended = true;
    } else if (S_ISDIR(st.st_mode)) {
      folder = std::move(node);
      shown = joined(shown, step.name);
    } else {
      return folder_refusal(path, shown, step.name, rest, ENOTDIR);
    }
  }
  // A path that ends at a folder itself ("a/", ".", "/").
  if (!ended) {
    end.exists = ::fstat(folder.get(), &end.node) == 0;
    if (!end.exists) return folder_refusal(path, shown, "", rest, errno);
  }
  end.folder = std::move(folder);
  end.shown = shown;
  return std::string();
}

// The end of `path` as a sentence names it.
std::string shown_end(const PATH_END& end) {
  return gen_shown_words(end.name.empty() ? shown_folder(end.shown) : joined(end.shown, end.name));
}

// Why the end of the walk of `path` may not be replaced: it exists and is
// no regular file (a device or a FIFO would be replaced by a file, not
// written). "" when it may.
std::string irregular_end(const std::string& path, const PATH_END& end) {
  if (!end.exists || S_ISREG(end.node.st_mode)) return std::string();
  const std::string kind = rux_node_kind(end.node.st_mode);
  if (!end.followed) return "Cannot write " + path + ": it is a " + kind + ", not a regular file";
  return "Cannot write " + path + ": it leads to " + shown_end(end) + ", a " + kind + ", not a regular file";
}

// Why the folder of a walk's end takes no new file, naming it; "" when it
// does.
std::string closed_folder(const std::string& path, const PATH_END& end) {
  if (::faccessat(end.folder.get(), ".", W_OK | X_OK, AT_EACCESS) == 0) return std::string();
  return "Cannot write " + path + ": folder " + gen_shown_words(shown_folder(end.shown)) + ": " + reason(errno);
}

// Where the end of a walk lands.
RUX_FILE_PLACE place_of(const PATH_END& end) {
  RUX_FILE_PLACE place;
  struct stat folder {};
  if (::fstat(end.folder.get(), &folder) == 0) {
    place.device = folder.st_dev;
    place.inode = folder.st_ino;
  }
  place.name = end.missing.empty() ? end.name : end.missing;
  return place;
}

// What the check of an output before any work found, kept for its write:
// the folder it ended in (or the nearest one that exists) and the names
// from there, which were no links then (the missing folders' and the
// file's).
struct KEPT_OUTPUT {
  std::shared_ptr<const RUX_FOLDER> folder;
  std::string shown;
  std::string rest;
};

// The outputs checked in this run, by their paths as given. Never freed:
// a library writer may look one up while the program ends.
std::map<std::string, KEPT_OUTPUT>& kept_outputs() {
  static auto* kept = new std::map<std::string, KEPT_OUTPUT>();
  return *kept;
}
std::mutex& kept_outputs_lock() {
  static auto* lock = new std::mutex();
  return *lock;
}

void keep_output(const std::string& path, PATH_END& end, const std::string& rest) {
  KEPT_OUTPUT kept;
  kept.shown = end.shown;
  kept.rest = rest;
  const int fd = end.folder.release();
  if (fd < 0) return;
  kept.folder = std::make_shared<const RUX_FOLDER>(fd);
  const std::lock_guard<std::mutex> lock(kept_outputs_lock());
  kept_outputs()[path] = std::move(kept);
}

bool find_kept_output(const std::string& path, KEPT_OUTPUT& kept) {
  const std::lock_guard<std::mutex> lock(kept_outputs_lock());
  const auto found = kept_outputs().find(path);
  if (found == kept_outputs().end()) return false;
  kept = found->second;
  return true;
}

// Why a name still to be made below the folder of `end` is one its file
// system takes no file or folder by: longer than its names may be, or a
// name that is no file (a path that ends in "/", "." or ".."). "" when
// every name fits.
std::string unfit_names(const std::string& path, const PATH_END& end, bool file) {
  std::vector<std::string> names;
  const std::string below = end.missing.empty() ? end.name : end.missing;
  size_t start = 0;
  while (start <= below.size()) {
    size_t stop = below.find('/', start);
    if (stop == std::string::npos) stop = below.size();
    names.push_back(below.substr(start, stop - start));
    start = stop + 1;
  }
  struct statfs fs {};
  const size_t longest = ::fstatfs(end.folder.get(), &fs) == 0 && fs.f_namelen > 0 ? size_t(fs.f_namelen) : NAME_MAX;
  std::string folder = end.shown;
  for (size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    if (names[i].size() > longest)
      return "Cannot write " + path + ": " +
             (last ? std::string() : "folder " + gen_shown_words(shown_folder(joined(folder, names[i]))) + ": ") +
             reason(ENAMETOOLONG);
    if (last && file && !end.missing.empty() && (names[i].empty() || names[i] == "." || names[i] == ".."))
      return "Cannot write " + path + ": it names a folder, not a file";
    folder = joined(folder, names[i]);
  }
  return std::string();
}

// Makes a rename or a creation in the folder `folder_fd` durable. Best
// effort: the new name is in place whatever this says, and some file
// systems do not flush folders.
void flush_folder(int folder_fd) {
  const int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}

// Makes the bytes of the file `fd` durable; 0 or the system's reason.
int flush_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

RUX_FOLDER::RUX_FOLDER(int fd) : m_fd(fd) {
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    m_device = st.st_dev;
    m_inode = st.st_ino;
  }
}

RUX_FOLDER::~RUX_FOLDER() {
  if (m_fd >= 0) ::close(m_fd);
}

RUX_FOLDER_SET::~RUX_FOLDER_SET() {
  flush_folders();
  for (HELD& held : m_held) {
    if (held.sync_fd >= 0) ::close(held.sync_fd);
  }
}

std::shared_ptr<const RUX_FOLDER> RUX_FOLDER_SET::share(std::shared_ptr<const RUX_FOLDER> folder) {
  for (const HELD& held : m_held) {
    if (held.folder->device() == folder->device() && held.folder->inode() == folder->inode()) return held.folder;
  }
  HELD held;
  held.folder = folder;
  held.sync_fd = ::openat(folder->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  m_held.push_back(std::move(held));
  return folder;
}

RUX_FOLDER_SET::HELD* RUX_FOLDER_SET::held(const RUX_FOLDER* folder) {
  for (HELD& held : m_held) {
    if (held.folder.get() == folder) return &held;
  }
  return nullptr;
}

bool RUX_FOLDER_SET::flush_files(std::string* error) {
  if (error) error->clear();
  if (m_flushed == m_staged) return true;
  // One flush of each file system: far fewer waits for the disk than one
  // flush per file, and as durable (it also reports the write errors of the
  // files written since the folder joined the set).
  std::vector<dev_t> flushed;
  for (const HELD& held : m_held) {
    if (held.sync_fd < 0) continue;
    bool done = false;
    for (const dev_t device : flushed) done = done || device == held.folder->device();
    if (done) continue;
    if (::syncfs(held.sync_fd) != 0) {
      if (error) *error = reason(errno);
      return false;
    }
    flushed.push_back(held.folder->device());
  }
  m_flushed = m_staged;
  return true;
}

void RUX_FOLDER_SET::flush_folders() {
  for (HELD& held : m_held) {
    if (!held.renamed_into) continue;
    held.renamed_into = false;
    if (held.sync_fd >= 0)
      while (::fsync(held.sync_fd) != 0 && errno == EINTR) {
      }
    else
      flush_folder(held.folder->fd());
  }
}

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

bool RUX_WHOLE_FILE::open(const std::string& path, bool append, mode_t mode, RUX_FILE_MODE rule,
                          RUX_MISSING_FOLDERS folders) {
  return start(path, append, mode, rule, nullptr, nullptr, std::string(), folders);
}

bool RUX_WHOLE_FILE::open_in_set(RUX_FOLDER_SET* folders, const std::string& path, mode_t mode, RUX_FILE_MODE rule,
                                 const std::shared_ptr<const RUX_FOLDER>& start_folder,
                                 const std::string& start_shown) {
  return start(path, false, mode, rule, folders, start_folder, start_shown, RUX_MISSING_FOLDERS::MAKE);
}

bool RUX_WHOLE_FILE::start(const std::string& path, bool append, mode_t mode, RUX_FILE_MODE rule,
                           RUX_FOLDER_SET* folders, const std::shared_ptr<const RUX_FOLDER>& start_folder,
                           const std::string& start_shown, RUX_MISSING_FOLDERS missing) {
  abandon();
  m_folder.reset();
  m_set = nullptr;
  m_staged_as = 0;
  m_path = gen_shown_words(start_folder && !path.empty() && path[0] != '/' ? start_shown + "/" + path : path);
  m_name.clear();
  m_temporary.clear();
  m_error.clear();
  m_append = append;
  m_created = false;
  m_regular = false;
  m_failed = false;
  m_old_size = 0;
  if (path.empty()) return fail("Cannot open a file without a name", EINVAL);

  // Every later step works inside the folder the walk found, by name, in
  // the descriptor the walk hands back. A path checked before the run's
  // work is walked on from where its check ended, and its missing folders
  // are made from there: the file lands where the check found it.
  KEPT_OUTPUT kept;
  const bool checked = !start_folder && find_kept_output(path, kept);
  const std::shared_ptr<const RUX_FOLDER>& from = checked ? kept.folder : start_folder;
  PATH_END end;
  const std::string refused =
      checked ? walk(kept.rest, end, MISSING::MAKE, kept.folder->fd(), kept.shown, path, LINKS::KEEP_PLACE)
              : walk(path, end, missing == RUX_MISSING_FOLDERS::MAKE ? MISSING::MAKE : MISSING::REFUSE,
                     start_folder ? start_folder->fd() : -1, start_shown);
  if (!refused.empty()) return refuse(refused);
  if (!append) {
    const std::string irregular = irregular_end(m_path, end);
    if (!irregular.empty()) return refuse(irregular);
  }
  if (from && !end.folder.owned()) {
    m_folder = from;
  } else {
    m_folder = std::make_shared<const RUX_FOLDER>(end.folder.release());
    if (from && m_folder->device() == from->device() && m_folder->inode() == from->inode()) m_folder = from;
  }
  if (folders != nullptr) {
    if (start_folder) folders->share(start_folder);
    m_folder = folders->share(m_folder);
    m_set = folders;
  }
  const int folder_fd = m_folder->fd();
  m_name = end.name;

  if (!append) {
    // A replacement starts owner-only and then takes the old file's mode (or
    // the exact mode asked), so its bytes are never open to more readers
    // than the old file's were.
    const bool keeps = rule == RUX_FILE_MODE::KEEP_REPLACED && end.exists;
    const mode_t old_mode = end.node.st_mode & 0777;
    // The temporary starts owner-only whenever its mode is set afterwards.
    const bool set_mode = keeps || rule == RUX_FILE_MODE::EXACT;
    if (m_slot < 0) m_slot = rux_temporary_reserve();
    if (m_slot < 0) return refuse("Cannot create a temporary file beside " + m_path + ": too many temporary files");
    int error_number = 0;
    for (int tries = 0; m_fd < 0 && tries < MAX_NAME_TRIES; ++tries) {
      m_temporary = temporary_name();
      // The name is recorded before the file exists, so that an interrupt
      // removes whatever was made, in the folder's descriptor.
      const RUX_INTERRUPT_HOLD hold;
      rux_temporary_record_at(m_slot, folder_fd, m_temporary.c_str());
      m_fd = ::openat(folder_fd, m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, set_mode ? 0600 : mode);
      error_number = m_fd < 0 ? errno : 0;
      // A name taken by another file is not ours to remove.
      if (m_fd < 0) rux_temporary_forget(m_slot);
      if (m_fd < 0 && error_number != EEXIST) break;
    }
    if (m_fd < 0) {
      m_temporary.clear();
      return fail("Cannot create a temporary file beside " + m_path, error_number);
    }
    if (set_mode && ::fchmod(m_fd, keeps ? old_mode : mode) != 0) {
      const int fchmod_error = errno;
      undo();
      return fail("Cannot give the temporary file the mode of " + m_path, fchmod_error);
    }
    test_pause("created");
    return true;
  }

  // An append either finds the file or creates it; the creation is
  // remembered so that a failure can take the file away again. The walk
  // followed every link, so the end is opened as it is.
  const char* name = m_name.empty() ? "." : m_name.c_str();
  m_fd = ::openat(folder_fd, name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (m_fd < 0 && errno == ENOENT) {
    m_fd = ::openat(folder_fd, name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    m_created = m_fd >= 0;
  }
  if (m_fd < 0) return fail("Cannot open " + m_path + " to append", errno);
  if (m_created && rule == RUX_FILE_MODE::EXACT && ::fchmod(m_fd, mode) != 0) {
    const int error_number = errno;
    undo();
    return fail("Cannot give " + m_path + " its mode", error_number);
  }
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) {
    const int error_number = errno;
    undo();
    return fail("Cannot read the size of " + m_path, error_number);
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
  // or pipe given as an append target has nothing to flush. A file of a set
  // is left to the set, which flushes them all at once: starting each one's
  // write-back here costs a run of many small files more than it saves.
  struct stat st {};
  const bool flushable = !m_append || (::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode));
  RUX_FOLDER_SET::HELD* held = m_set != nullptr ? m_set->held(m_folder.get()) : nullptr;
  if (flushable && held != nullptr && held->sync_fd >= 0) {
    m_staged_as = ++m_set->m_staged;
  } else if (flushable) {
    const int error_number = flush_file(m_fd);
    if (error_number != 0) {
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
  if (m_set != nullptr && m_staged_as > m_set->m_flushed) {
    std::string why;
    if (!m_set->flush_files(&why)) {
      undo();
      return refuse("Cannot flush " + m_path + " to disk: " + why);
    }
  }
  m_staged = false;
  const int folder_fd = m_folder ? m_folder->fd() : -1;
  if (!m_append && ::renameat(folder_fd, m_temporary.c_str(), folder_fd, m_name.c_str()) != 0) {
    const int error_number = errno;
    undo();
    return fail("Cannot rename the temporary file to " + m_path, error_number);
  }
  rux_temporary_forget(m_slot);
  if (!m_append || m_created) {
    RUX_FOLDER_SET::HELD* held = m_set != nullptr ? m_set->held(m_folder.get()) : nullptr;
    if (held != nullptr)
      held->renamed_into = true;
    else
      flush_folder(folder_fd);
  }
  m_folder.reset();
  m_set = nullptr;
  m_temporary.clear();
  m_path.clear();
  m_name.clear();
  return true;
}

void RUX_WHOLE_FILE::abandon() {
  if (m_fd < 0 && m_temporary.empty() && !m_staged) return;
  undo();
}

// Puts the folder back as it was before open(): the temporary goes, an
// append is cut back or, when it created the file, removed; by name in the
// folder the walk found.
void RUX_WHOLE_FILE::undo() {
  const char* name = m_name.empty() ? "." : m_name.c_str();
  const int folder_fd = m_folder ? m_folder->fd() : -1;
  if (m_append) {
    if (m_created) {
      ::unlinkat(folder_fd, name, 0);
    } else if (m_regular && m_fd >= 0) {
      const int result = ::ftruncate(m_fd, static_cast<off_t>(m_old_size));
      (void)result;  // nothing better is left to do when cutting back fails
    } else if (m_regular) {
      const DESCRIPTOR file(::openat(folder_fd, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
      const int result = file.get() >= 0 ? ::ftruncate(file.get(), static_cast<off_t>(m_old_size)) : -1;
      (void)result;  // nothing better is left to do when cutting back fails
    }
  } else if (!m_temporary.empty()) {
    ::unlinkat(folder_fd, m_temporary.c_str(), 0);
    rux_temporary_forget(m_slot);
  }
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_temporary.clear();
  m_created = false;
  m_regular = false;
  m_staged = false;
  m_folder.reset();
  m_set = nullptr;
}

RUX_WHOLE_FILE* RUX_WHOLE_FILE_SET::open(const std::string& path, const std::shared_ptr<const RUX_FOLDER>& start,
                                         const std::string& start_shown) {
  m_files.push_back(std::make_unique<RUX_WHOLE_FILE>());
  RUX_WHOLE_FILE& file = *m_files.back();
  if (file.open_in_set(&m_folders, path, 0666, RUX_FILE_MODE::KEEP_REPLACED, start, start_shown)) return &file;
  m_error = file.error();
  return nullptr;
}

bool RUX_WHOLE_FILE_SET::add(const std::string& path, const std::pair<const void*, size_t>* parts, size_t count,
                             const std::shared_ptr<const RUX_FOLDER>& start, const std::string& start_shown) {
  RUX_WHOLE_FILE* file = open(path, start, start_shown);
  bool written = file != nullptr;
  for (size_t i = 0; written && i < count; ++i) written = file->write(parts[i].first, parts[i].second);
  if (written && file->stage()) return true;
  if (file != nullptr) m_error = file->error();
  return false;
}

bool RUX_WHOLE_FILE_SET::commit(const std::function<void()>& after) {
  std::string why;
  if (!m_files.empty() && !m_folders.flush_files(&why)) {
    m_error = "Cannot flush " + m_files.front()->m_path + " to disk: " + why;
    m_files.clear();
    return false;
  }
  {
    const RUX_INTERRUPT_HOLD hold;
    for (auto& file : m_files) {
      if (!file->commit()) {
        m_error = file->error();
        m_files.clear();
        return false;
      }
    }
    if (after) after();
  }
  m_files.clear();
  m_folders.flush_folders();
  return true;
}

std::string rux_error_reason(const std::string& error, const std::string& path) {
  const std::string named = gen_shown_words(path) + ": ";
  const size_t at = error.find(named);
  return at == std::string::npos ? error : error.substr(at + named.size());
}

const char* rux_node_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "folder";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISREG(mode)) return "regular file";
  if (S_ISLNK(mode)) return "link";
  return "special file";
}

bool rux_write_whole_file(const std::string& path, const void* data, size_t size, std::string* error, mode_t mode,
                          RUX_FILE_MODE rule, RUX_MISSING_FOLDERS folders) {
  RUX_WHOLE_FILE file;
  const bool written = file.open(path, false, mode, rule, folders) && file.write(data, size) && file.commit();
  if (error) *error = written ? std::string() : file.error();
  return written;
}

namespace {

// The check of a file's path before any work: "" when it may be written,
// else why not; `end` receives what the walk found.
std::string checked_file(const std::string& path, PATH_END& end, bool folders_made) {
  // A writer that makes missing folders needs the nearest one that exists
  // to take them.
  std::string refused = walk(path, end, folders_made ? MISSING::PASS : MISSING::REFUSE);
  const std::string shown = gen_shown_words(path);
  if (refused.empty()) refused = irregular_end(shown, end);
  if (refused.empty()) refused = closed_folder(shown, end);
  if (refused.empty()) refused = unfit_names(shown, end, true);
  return refused;
}

}  // namespace

bool rux_check_whole_file_target(const std::string& path, std::string* error, bool folders_made,
                                 RUX_FILE_PLACE* place) {
  PATH_END end;
  const std::string refused = checked_file(path, end, folders_made);
  if (refused.empty() && place != nullptr) *place = place_of(end);
  if (error) *error = refused;
  return refused.empty();
}

bool rux_check_output(const std::string& path, std::string* error, RUX_FILE_PLACE* place) {
  PATH_END end;
  const std::string refused = checked_file(path, end, true);
  if (refused.empty() && place != nullptr) *place = place_of(end);
  if (refused.empty()) keep_output(path, end, end.missing.empty() ? end.name : end.missing);
  if (error) *error = refused;
  return refused.empty();
}

bool rux_check_output_folder(const std::string& path, std::string* error, RUX_FILE_PLACE* place) {
  PATH_END end;
  const std::string shown = gen_shown_words(path);
  std::string refused = walk(path, end, MISSING::PASS);
  std::string rest = end.missing;
  if (refused.empty() && end.missing.empty() && !end.name.empty()) {
    if (!end.exists) {
      rest = end.name;
    } else if (!S_ISDIR(end.node.st_mode)) {
      const std::string kind = rux_node_kind(end.node.st_mode);
      refused = !end.followed ? "Cannot write into " + shown + ": it is a " + kind + ", not a folder"
                              : "Cannot write into " + shown + ": it leads to " + shown_end(end) + ", a " + kind +
                                    ", not a folder";
    } else {
      DESCRIPTOR folder(::openat(end.folder.get(), end.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (folder.get() < 0) refused = "Cannot write into the folder " + shown + ": " + reason(errno);
      end.shown = joined(end.shown, end.name);
      end.name.clear();
      end.folder = std::move(folder);
    }
  }
  if (refused.empty() && ::faccessat(end.folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
    refused = rest.empty() ? "Cannot write into the folder " + shown + ": " + reason(errno)
                           : "Cannot write " + shown + ": folder " + gen_shown_words(shown_folder(end.shown)) + ": " +
                                 reason(errno);
  if (refused.empty() && !rest.empty()) {
    PATH_END names;
    names.missing = rest;
    names.shown = end.shown;
    names.folder = DESCRIPTOR::borrowed(end.folder.get());
    refused = unfit_names(shown, names, false);
  }
  if (refused.empty() && place != nullptr) {
    struct stat st {};
    if (::fstat(end.folder.get(), &st) == 0) {
      place->device = st.st_dev;
      place->inode = st.st_ino;
    }
    place->name = rest;
  }
  if (refused.empty()) keep_output(path, end, rest);
  if (error) *error = refused;
  return refused.empty();
}

std::shared_ptr<const RUX_FOLDER> rux_output_folder(const std::string& path, std::string* error) {
  KEPT_OUTPUT kept;
  PATH_END end;
  std::string refused;
  if (find_kept_output(path, kept)) {
    if (kept.rest.empty()) {
      if (error) error->clear();
      return kept.folder;
    }
    refused = walk(kept.rest + "/", end, MISSING::MAKE, kept.folder->fd(), kept.shown, path, LINKS::KEEP_PLACE);
  } else {
    refused = walk(path.empty() || path.back() == '/' ? path : path + "/", end, MISSING::MAKE, -1, "", path);
  }
  if (refused.empty() && !S_ISDIR(end.node.st_mode))
    refused = "Cannot write into the folder " + gen_shown_words(path) + ": " + reason(ENOTDIR);
  if (refused.empty() && ::faccessat(end.folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
    refused = "Cannot write into the folder " + gen_shown_words(path) + ": " + reason(errno);
  if (error) *error = refused;
  if (!refused.empty()) return nullptr;
  if (!end.folder.owned()) return kept.folder;
  return std::make_shared<const RUX_FOLDER>(end.folder.release());
}

void rux_forget_checked_outputs() {
  const std::lock_guard<std::mutex> lock(kept_outputs_lock());
  kept_outputs().clear();
}

bool rux_check_whole_file_target_in(const RUX_FOLDER& start, const std::string& start_shown, const std::string& name,
                                    std::string* error, RUX_FILE_PLACE* place) {
  PATH_END end;
  const std::string path = name.empty() || name[0] == '/' ? name : start_shown + "/" + name;
  std::string refused = walk(name, end, MISSING::REFUSE, start.fd(), start_shown);
  if (refused.empty()) refused = irregular_end(path, end);
  if (refused.empty()) refused = closed_folder(path, end);
  if (refused.empty() && place != nullptr) *place = place_of(end);
  if (error) *error = refused;
  return refused.empty();
}

bool rux_file_place(const std::string& path, RUX_FILE_PLACE* place) {
  PATH_END end;
  if (!walk(path, end, MISSING::REFUSE).empty() || !end.exists) return false;
  if (place != nullptr) *place = place_of(end);
  return true;
}

bool rux_make_folders(const std::string& path, std::string* error) {
  PATH_END end;
  const std::string folder = folder_prefix(path);
  const std::string refused = folder.empty() ? std::string() : walk(folder, end, MISSING::MAKE, -1, "", path);
  if (error) *error = refused;
  return refused.empty();
}
