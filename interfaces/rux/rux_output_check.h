// rux_output_check: the check of an output before any work, and what it
// found, handed to the output's write (rux_whole_file.h).
//
// A check walks the output's path as the writer will (rux_path_walk.h):
// every link on the way followed under the link rule, missing folders
// passed over and their names read as the kernel reads them once they are
// made. Only '/' separates names: a backslash is a character of a name, as
// the kernel reads it, so the file checked is the file the path names. It
// refuses what the writer would refuse, and finds the place the file lands
// on: outputs of one run are compared by it, with each other and with the
// run's inputs. What it found is kept as a RUX_CHECKED_OUTPUT in the
// process's RUX_CHECKED_OUTPUTS, and that record is the one way it reaches
// the write: a writer given a path that was checked starts from the
// record's folder and walks only the record's names, none of which was a
// link then, so the file lands where the check found it whatever is
// renamed, replaced or linked on the path meanwhile.
#pragma once
#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

// A folder that a walk found, held open by its descriptor (O_PATH) for the
// files written in it.
class RUX_FOLDER {
 public:
  // Takes `fd`.
  explicit RUX_FOLDER(int fd);
  ~RUX_FOLDER();
  RUX_FOLDER(const RUX_FOLDER&) = delete;
  RUX_FOLDER& operator=(const RUX_FOLDER&) = delete;
  int fd() const { return m_fd; }
  dev_t device() const { return m_device; }
  ino_t inode() const { return m_inode; }

 private:
  int m_fd;
  dev_t m_device = 0;
  ino_t m_inode = 0;
};

// Where a file written at a path lands once every link on the way is
// followed: the folder that takes it and its name there. Two outputs land
// in one place exactly when they name one file (hard links are other
// names: each is replaced on its own).
struct RUX_FILE_PLACE {
  dev_t device = 0;
  ino_t inode = 0;
  // The name in the folder; for folders still to be made, the path from the
  // nearest one that exists, "." and ".." read as the kernel will read them
  // once they are made; "" for the folder itself.
  std::string name;
};
inline bool operator==(const RUX_FILE_PLACE& a, const RUX_FILE_PLACE& b) {
  return a.device == b.device && a.inode == b.inode && a.name == b.name;
}
inline bool operator<(const RUX_FILE_PLACE& a, const RUX_FILE_PLACE& b) {
  return std::tie(a.device, a.inode, a.name) < std::tie(b.device, b.inode, b.name);
}

// What kind of node a file is, in words ("regular file", "folder", "FIFO",
// "character device", ...).
const char* rux_node_kind(mode_t mode);

// What the check of one output found: the folder its walk ended in (or,
// with folders still to be made, the nearest one that exists), held by its
// descriptor, and the names below it, none of them a link then.
struct RUX_CHECKED_OUTPUT {
  std::shared_ptr<const RUX_FOLDER> folder;
  // That folder as the checked path spells it, for sentences.
  std::string shown;
  // Where the output lands: that folder, and in `place.name` the names
  // below it (the missing folders' and the file's own; "" for a folder
  // output that exists).
  RUX_FILE_PLACE place;
};

// The outputs checked in this process, one record for each place an output
// lands on. A writer is given a path, not a place: it finds the record by
// the path's plain spelling (repeated '/' and "." dropped, ".." kept, as a
// link may stand before it), under which the check filed it. Each spelling
// checked is filed; two that land on one place share its record.
class RUX_CHECKED_OUTPUTS {
 public:
  // The process's outputs. Never freed: a library writer may look one up
  // while the program ends.
  static RUX_CHECKED_OUTPUTS& process();
  // The record of `path`, or null when that path was not checked.
  std::shared_ptr<const RUX_CHECKED_OUTPUT> find(const std::string& path) const;
  void keep(const std::string& path, RUX_CHECKED_OUTPUT output);
  // Forgets every record (for tests that reuse paths).
  void forget();

 private:
  mutable std::mutex m_lock;
  std::map<RUX_FILE_PLACE, std::shared_ptr<const RUX_CHECKED_OUTPUT>> m_by_place;
  std::map<std::string, RUX_FILE_PLACE> m_spellings;
};

// Whether a whole file can be written at `path`, looked at before any work:
// false, with a sentence naming the path (or the link) in `error` (may be
// null), when a link on the way may not be followed, does not end or is one
// more than the kernel follows, when a folder on the way is missing or no
// folder, when the file at the end is no regular file (saying what it is),
// or when its folder takes no new file (with the system's reason). With
// `folders_made` (a writer that makes a missing folder first), a missing
// folder passes when the nearest folder that exists takes new ones. True
// says nothing of the disk's room; `place` (may be null) then receives where
// the file lands.
bool rux_check_whole_file_target(const std::string& path, std::string* error = nullptr, bool folders_made = false,
                                 RUX_FILE_PLACE* place = nullptr);

// The check of an output before any work, as rux_check_whole_file_target
// checks it with `folders_made`, each missing name included (a name longer
// than its file system takes, a file path that ends in a folder's name),
// and what the walk found is kept (RUX_CHECKED_OUTPUTS): a later
// RUX_WHOLE_FILE::open of that path, by the program or by the library,
// starts from the folder the check found (or the nearest one that existed)
// and, when the writer makes missing folders, makes them from there, each
// opened without following a link as soon as it is made. The file then
// lands where the check found it, whatever is renamed, replaced or linked on
// the path meanwhile.
bool rux_check_output(const std::string& path, std::string* error = nullptr, RUX_FILE_PLACE* place = nullptr);

// The same for a folder that a writer fills (lists, writes and removes its
// entries): refused when it is no folder; kept likewise. `place` receives
// the folder itself (an empty name) or, for one still to be made, the
// nearest one that exists and the path from there.
bool rux_check_output_folder(const std::string& path, std::string* error = nullptr, RUX_FILE_PLACE* place = nullptr);

// The folder at `path` for a writer of its entries, its missing folders
// made: from where its check found it when it was checked
// (rux_check_output_folder), else walked now as the writer walks. Null, with
// a sentence in `error` (may be null), when it cannot be made or opened, is
// no folder or takes no new file.
std::shared_ptr<const RUX_FOLDER> rux_output_folder(const std::string& path, std::string* error = nullptr);

// Where the file that exists at `path` is, as an output that lands on it is
// placed (every link on the way followed): false when the path leads to no
// file. An output of a run is compared with the run's inputs by this.
bool rux_file_place(const std::string& path, RUX_FILE_PLACE* place);

// Forgets every output checked so far (for tests that reuse paths).
void rux_forget_checked_outputs();

// Makes the missing folders on the way to the file `path` (the last name is
// left alone), walking it as the writer does: a link that may not be
// followed is refused, and a link to a missing folder is not made. False,
// with the reason in `error` (may be null), when a folder cannot be made.
// For writers other than RUX_WHOLE_FILE, which makes its own.
bool rux_make_folders(const std::string& path, std::string* error = nullptr);
