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
// without a predecessor gets the mode the caller asks, less the umask. A
// target that is a symbolic link stays a link: the file at the end of its
// chain (at most 40 links, as the kernel follows) is the one replaced, with
// the temporary in that file's folder; a link in a sticky folder that every
// user may write to is followed only when the caller or the folder's owner
// owns it, the kernel's rule for such folders. A file with several hard
// links is replaced under the one name, not written in place, so its other
// names keep the old bytes. In append mode the bytes go onto the target in
// place and are flushed at the commit, and a failed append cuts the file
// back to its old length (or removes it when the append created it); the
// kernel opens the target, whatever it is.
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

  std::string m_path;
  // The file a new file replaces: m_path, or the end of its chain of links.
  std::string m_target;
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

// Whether a whole file can be written at `path`, looked at before any work:
// false, with a sentence naming the path (or the link) in `error` (may be
// null), when a link on the way may not be followed or does not end, when
// the file at the end is no regular file (saying what it is), or when its
// folder takes no new file (with the system's reason). With `folders_made`
// (a writer that makes a missing folder first), a missing folder passes
// when the nearest folder that exists takes new ones. True says nothing of
// the disk's room.
bool rux_check_whole_file_target(const std::string& path, std::string* error = nullptr, bool folders_made = false);
