#include "rux_output_check.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "rux_gen.h"
#include "rux_path_walk.h"

using namespace rux_walk;

namespace {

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

// A path as a writer's look-up files it: repeated '/' and "." dropped, a
// path that ends at a folder ("a/", "a/.") marked by a last '/'. ".." is
// kept: a link may stand before it.
std::string plain_spelling(const std::string& path) {
  std::string plain = !path.empty() && path[0] == '/' ? "/" : "";
  size_t start = 0;
  std::string last;
  while (start <= path.size()) {
    size_t stop = path.find('/', start);
    if (stop == std::string::npos) stop = path.size();
    last = path.substr(start, stop - start);
    if (!last.empty() && last != ".") plain = joined(plain, last);
    start = stop + 1;
  }
  if (plain.empty()) return ".";
  if ((last.empty() || last == ".") && plain.back() != '/') plain += "/";
  return plain;
}

// Walks `path` as a check walks it, and when the names still to be made
// hold "." or "..", walks on from the nearest folder that exists with them
// read as the kernel will read them once they are made: "n/./a" and
// "n/../n/a" land where "n/a" does, and "n/../a" on "a", which may exist.
// For a `file`, a path whose last name is a folder's ("n/", "n/..") is left
// as it is, for its check to refuse.
std::string walk_to_place(const std::string& path, PATH_END& end, MISSING missing, bool file) {
  std::string refused = walk(path, end, missing, -1, "", path);
  if (!refused.empty() || end.missing.empty()) return refused;
  const std::string last = end.missing.substr(end.missing.rfind('/') + 1);
  if (file && (last == "." || last == "..")) return refused;
  const std::string plain = plain_names(end.missing);
  if (plain == end.missing) return refused;
  if (plain.empty()) {
    // Back at the folder that exists: the path names it.
    end.missing.clear();
    end.name.clear();
    end.exists = ::fstat(end.folder.get(), &end.node) == 0;
    return end.exists ? std::string() : "Cannot write " + gen_shown_words(path) + ": " + reason(errno);
  }
  PATH_END again;
  refused = walk(plain, again, missing, end.folder.get(), end.shown, path);
  if (!refused.empty()) return refused;
  if (!again.folder.owned()) again.folder = std::move(end.folder);
  again.followed = again.followed || end.followed;
  end = std::move(again);
  return std::string();
}

// The check of a file's path before any work: "" when it may be written,
// else why not; `end` receives what the walk found.
std::string checked_file(const std::string& path, PATH_END& end, bool folders_made) {
  // A writer that makes missing folders needs the nearest one that exists
  // to take them.
  std::string refused = walk_to_place(path, end, folders_made ? MISSING::PASS : MISSING::REFUSE, true);
  const std::string shown = gen_shown_words(path);
  if (refused.empty()) refused = irregular_end(shown, end);
  if (refused.empty()) refused = closed_folder(shown, end);
  if (refused.empty()) refused = unfit_names(shown, end, true);
  return refused;
}

// Files what the check of `path` found: the folder of `end`, and the names
// below it that its place holds. Where the output lands.
RUX_FILE_PLACE keep_output(const std::string& path, PATH_END& end) {
  RUX_CHECKED_OUTPUT kept;
  kept.shown = end.shown;
  kept.place = place_of(end);
  const RUX_FILE_PLACE place = kept.place;
  const int fd = end.folder.release();
  if (fd < 0) return place;
  kept.folder = std::make_shared<const RUX_FOLDER>(fd);
  RUX_CHECKED_OUTPUTS::process().keep(path, std::move(kept));
  return place;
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

RUX_CHECKED_OUTPUTS& RUX_CHECKED_OUTPUTS::process() {
  static auto* outputs = new RUX_CHECKED_OUTPUTS();
  return *outputs;
}

std::shared_ptr<const RUX_CHECKED_OUTPUT> RUX_CHECKED_OUTPUTS::find(const std::string& path) const {
  const std::lock_guard<std::mutex> lock(m_lock);
  const auto spelled = m_spellings.find(plain_spelling(path));
  if (spelled == m_spellings.end()) return nullptr;
  const auto kept = m_by_place.find(spelled->second);
  return kept == m_by_place.end() ? nullptr : kept->second;
}

void RUX_CHECKED_OUTPUTS::keep(const std::string& path, RUX_CHECKED_OUTPUT output) {
  const std::lock_guard<std::mutex> lock(m_lock);
  const RUX_FILE_PLACE place = output.place;
  m_spellings[plain_spelling(path)] = place;
  m_by_place[place] = std::make_shared<const RUX_CHECKED_OUTPUT>(std::move(output));
}

void RUX_CHECKED_OUTPUTS::forget() {
  const std::lock_guard<std::mutex> lock(m_lock);
  m_spellings.clear();
  m_by_place.clear();
}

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
  if (refused.empty()) {
    const RUX_FILE_PLACE kept = keep_output(path, end);
    if (place != nullptr) *place = kept;
  }
  if (error) *error = refused;
  return refused.empty();
}

bool rux_check_output_folder(const std::string& path, std::string* error, RUX_FILE_PLACE* place) {
  PATH_END end;
  const std::string shown = gen_shown_words(path);
  std::string refused = walk_to_place(path, end, MISSING::PASS, false);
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
  if (refused.empty()) {
    const RUX_FILE_PLACE kept = keep_output(path, end);
    if (place != nullptr) *place = kept;
  }
  if (error) *error = refused;
  return refused.empty();
}

std::shared_ptr<const RUX_FOLDER> rux_output_folder(const std::string& path, std::string* error) {
  const std::shared_ptr<const RUX_CHECKED_OUTPUT> checked = RUX_CHECKED_OUTPUTS::process().find(path);
  PATH_END end;
  std::string refused;
  if (checked) {
    if (checked->place.name.empty()) {
      if (error) error->clear();
      return checked->folder;
    }
    refused = walk(checked->place.name + "/", end, MISSING::MAKE, checked->folder->fd(), checked->shown, path,
                   LINKS::KEEP_PLACE);
  } else {
    refused = walk(path.empty() || path.back() == '/' ? path : path + "/", end, MISSING::MAKE, -1, "", path);
  }
  if (refused.empty() && !S_ISDIR(end.node.st_mode))
    refused = "Cannot write into the folder " + gen_shown_words(path) + ": " + reason(ENOTDIR);
  if (refused.empty() && ::faccessat(end.folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
    refused = "Cannot write into the folder " + gen_shown_words(path) + ": " + reason(errno);
  if (error) *error = refused;
  if (!refused.empty()) return nullptr;
  if (!end.folder.owned()) return checked->folder;
  return std::make_shared<const RUX_FOLDER>(end.folder.release());
}

void rux_forget_checked_outputs() { RUX_CHECKED_OUTPUTS::process().forget(); }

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
