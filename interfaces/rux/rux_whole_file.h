// rux_whole_file: output files that are written whole or not at all.
//
// A new file goes to a short hidden temporary name (".wf<pid>_<n>.tmp") in
// the target's folder and is renamed over the target only when every byte
// was written, flushed to disk and the file closed cleanly; the folder is
// flushed after the rename, so a crash leaves the old file or the new one.
// Any failure removes the temporary and leaves an old target untouched, and
// every temporary is recorded while it exists (rux_temporaries.h), so that
// an interrupt removes it too. Only a regular file is replaced: a target
// that is a device, a FIFO, a socket or a folder is refused before anything
// is made. A file that replaces another takes the old one's permission bits
// (an owner-only key file stays owner-only), unless the caller asks for an
// exact mode (RUX_FILE_MODE::EXACT, for files that hold keys); a file
// without a predecessor gets the mode the caller asks, less the umask. The
// path is walked one name at a time as the kernel walks it, and every link
// on the way, folder links included, is followed by the writer itself: a
// link in a sticky folder that every user may write to is followed only when
// the caller or the folder's owner owns it (the kernel's rule for such
// folders, whatever the machine's setting), and at most 40 links are
// followed on the whole path, as the kernel follows. A target that is a
// symbolic link stays a link: the file at its end is the one replaced, with
// the temporary in that file's folder. The temporary is made, renamed and
// removed inside the folder the walk found (found again by its device and
// inode, so that no descriptor is held between the calls), so no later walk
// follows a link the writer did not check. A file with several hard links is replaced under
// the one name, not written in place, so its other names keep the old
// bytes. In append mode the bytes go onto the end of the path in place and
// are flushed at the commit, and a failed append cuts the file back to its
// old length (or removes it when the append created it); whatever the end
// is, it is opened.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// How the permission bits of a new file are chosen.
enum class RUX_FILE_MODE {
  // The bits of the file it replaces; for a file without a predecessor, the
  // mode asked less the umask.
  KEEP_REPLACED,
  // Exactly the mode asked, whatever the file replaced had and whatever the
  // umask says: a file that holds key bytes stays its owner's.
  EXACT,
};

class RUX_WHOLE_FILE {
 public:
  RUX_WHOLE_FILE() = default;
  RUX_WHOLE_FILE(const RUX_WHOLE_FILE&) = delete;
  RUX_WHOLE_FILE& operator=(const RUX_WHOLE_FILE&) = delete;
  // Abandons the file when it was not committed.
  ~RUX_WHOLE_FILE();

  // Starts a file; false (with error()) when it cannot be created or opened,
  // or is refused (no regular file, a link that may not be followed). An
  // open file is abandoned first. `mode` and `rule` as RUX_FILE_MODE says.
  bool open(const std::string& path, bool append = false, mode_t mode = 0666,
            RUX_FILE_MODE rule = RUX_FILE_MODE::KEEP_REPLACED);
  // Adds bytes; false once any write has failed (later writes are skipped).
  bool write(const void* data, size_t size);
  // Closes the file and, for a new file, renames it over the target. False
  // when anything failed on the way; the target is then as it was.
  bool commit();
  // The first half of commit(): closes the file and keeps it under its
  // temporary name, so that several files can be written in full before any
  // of them replaces its target; commit() then only renames. False when
  // anything failed on the way; the target is then as it was.
  bool stage();
  // Drops what was written: the temporary goes, an append is cut back.
  void abandon();
  // The reason of the last failure; empty when nothing failed.
  const std::string& error() const { return m_error; }

 private:
  bool fail(const std::string& what, int error_number);
  bool refuse(const std::string& text);
  void undo();
  int find_folder() const;

  std::string m_path;
  // The folder that the walk of m_path ended in, as a path of folders alone
  // and by its device and inode, and the name in it that a new file
  // replaces: the end of m_path's links.
  std::string m_real;
  dev_t m_folder_device = 0;
  ino_t m_folder_inode = 0;
  std::string m_name;
  // The temporary's name in that folder.
  std::string m_temporary;
  std::string m_error;
  int m_fd = -1;
  bool m_append = false;
  bool m_created = false;
  bool m_regular = false;
  bool m_failed = false;
  bool m_staged = false;
  uint64_t m_old_size = 0;
  // The slot of the temporaries' table this file records its temporary in.
  int m_slot = -1;
};

// What a node that is no regular file is, in words ("folder", "FIFO",
// "character device", ...).
const char* rux_node_kind(mode_t mode);

// Writes `size` bytes as the whole new content of `path` through
// RUX_WHOLE_FILE (`mode` and `rule` as for open); false on any failure, with
// the reason in `error` (may be null).
bool rux_write_whole_file(const std::string& path, const void* data, size_t size, std::string* error = nullptr,
                          mode_t mode = 0666, RUX_FILE_MODE rule = RUX_FILE_MODE::KEEP_REPLACED);

// Where a file written at a path lands once every link on the way is
// followed: the folder that takes it and its name there. Two outputs land
// in one place exactly when they name one file (hard links are other
// names: each is replaced on its own).
struct RUX_FILE_PLACE {
  dev_t device = 0;
  ino_t inode = 0;
  // The name in the folder; for a folder still to be made, the path from the
  // nearest one that exists; "" for the folder itself.
  std::string name;
};
inline bool operator==(const RUX_FILE_PLACE& a, const RUX_FILE_PLACE& b) {
  return a.device == b.device && a.inode == b.inode && a.name == b.name;
}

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

// The folder at `path`, its links followed as the writer follows them, for
// a writer that lists or removes its entries: a descriptor of it (O_PATH,
// for the *at calls; the caller closes it), or -1 with a sentence in `error`
// (may be null) when a link on the way may not be followed, when no folder
// is there or when it takes no new file. `place` (may be null) receives the
// folder itself (an empty name).
int rux_open_output_folder(const std::string& path, std::string* error = nullptr, RUX_FILE_PLACE* place = nullptr);

// Makes the missing folders on the way to the file `path` (the last name is
// left alone), walking it as the writer does: a link that may not be
// followed is refused, and a link to a missing folder is not made. False,
// with the reason in `error` (may be null), when a folder cannot be made.
bool rux_make_folders(const std::string& path, std::string* error = nullptr);
