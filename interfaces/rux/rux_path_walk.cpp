#include "rux_path_walk.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <vector>

#include "rux_gen.h"
#include "rux_output_check.h"

namespace rux_walk {

namespace {

// Links followed at most on one path, as many as the kernel follows.
constexpr int MAX_LINK_HOPS = 40;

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

}  // namespace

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

int open_folder(const char* path) { return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC); }

// Walks `path` to its end: "" when found, else why not (a link that may not
// be followed or cannot be read, more links than the kernel follows, a
// folder on the way that is missing, no folder or cannot be searched). A
// relative path starts in the current folder, or in `start` (a descriptor
// of a folder, spelled `start_shown` in sentences) when that is given.
// `named`, when given, is the path as sentences name it.
std::string walk(const std::string& given, PATH_END& end, MISSING missing, int start, const std::string& start_shown,
                 const std::string& named, LINKS links_rule) {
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

std::string plain_names(const std::string& names) {
  std::vector<std::string> kept;
  size_t start = 0;
  while (start <= names.size()) {
    size_t stop = names.find('/', start);
    if (stop == std::string::npos) stop = names.size();
    const std::string name = names.substr(start, stop - start);
    if (name == ".." && !kept.empty() && kept.back() != "..")
      kept.pop_back();
    else if (!name.empty() && name != ".")
      kept.push_back(name);
    start = stop + 1;
  }
  std::string plain;
  for (const std::string& name : kept) plain = joined(plain, name);
  return plain;
}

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

}  // namespace rux_walk
