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
// the temporary in that file's folder. The walk hands back that folder's
// descriptor, held until the file is committed or abandoned: the temporary
// is made, given its mode, renamed and removed by name in it, and the
// interrupt handler removes it there, so no path is looked up again after
// the walk and a folder renamed or replaced by a link meanwhile changes
// nothing. Missing folders on the way are made only when asked
// (RUX_MISSING_FOLDERS), checked path or not: each is opened without
// following a link as soon as it is made. A path checked before the run's
// work is walked on from where its check ended (its RUX_CHECKED_OUTPUT, the
// one way the check reaches the write), following no link, so its file
// lands where the check found it. A file with several hard links
// is replaced under the one name, not written in place, so its other names
// keep the old bytes. In append mode the bytes go onto the end of the path in place and
// are flushed at the commit, and a failed append cuts the file back to its
// old length (or removes it when the append created it); whatever the end
// is, it is opened.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rux_output_check.h"

// How the permission bits of a new file are chosen.
enum class RUX_FILE_MODE {
  // The bits of the file it replaces; for a file without a predecessor, the
  // mode asked less the umask.
  KEEP_REPLACED,
  // Exactly the mode asked, whatever the file replaced had and whatever the
  // umask says: a file that holds key bytes stays its owner's.
  EXACT,
};

// What a writer does with the missing folders of its path.
enum class RUX_MISSING_FOLDERS {
  // Refuses the path: the file's folder must exist.
  REFUSE,
  // Makes them, each under the link rule of the walk, and each opened
  // without following a link as soon as it is made.
  MAKE,
};

// The folders of a set of files written together, each held once however
// many of the set's files go into it. A file opened with the set is staged
// without a flush of its own; flush_files()
// makes the bytes of every staged file durable at once, and a file's
// commit() calls it when nothing did since the file was staged, so no name
// replaces an old one before its bytes are on the disk. commit() then only
// renames; flush_folders() (or the set's end) flushes each folder that took
// a new name once. Outlives its files.
class RUX_FOLDER_SET {
 public:
  RUX_FOLDER_SET() = default;
  ~RUX_FOLDER_SET();
  RUX_FOLDER_SET(const RUX_FOLDER_SET&) = delete;
  RUX_FOLDER_SET& operator=(const RUX_FOLDER_SET&) = delete;
  // `folder`, or the one of the set that is the same folder.
  std::shared_ptr<const RUX_FOLDER> share(std::shared_ptr<const RUX_FOLDER> folder);
  // The bytes of every file staged so far reach the disk; false, with the
  // system's reason in `error` (may be null), when they may not have.
  bool flush_files(std::string* error = nullptr);
  // Flushes each folder that a file of the set was renamed into.
  void flush_folders();

 private:
  friend class RUX_WHOLE_FILE;
  struct HELD {
    std::shared_ptr<const RUX_FOLDER> folder;
    // Opened when the folder joins the set, before any of its files is
    // written, so that a flush of its file system sees their write errors;
    // -1 when it cannot be read (its files are then flushed one by one).
    int sync_fd = -1;
    bool renamed_into = false;
  };
  HELD* held(const RUX_FOLDER* folder);
  std::vector<HELD> m_held;
  // Files staged, and of them the ones whose bytes are durable.
  uint64_t m_staged = 0;
  uint64_t m_flushed = 0;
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
  // open file is abandoned first. `mode` and `rule` as RUX_FILE_MODE says,
  // `folders` as RUX_MISSING_FOLDERS says; a path checked before the run's
  // work (rux_check_output) is walked on from where its check ended.
  bool open(const std::string& path, bool append = false, mode_t mode = 0666,
            RUX_FILE_MODE rule = RUX_FILE_MODE::KEEP_REPLACED,
            RUX_MISSING_FOLDERS folders = RUX_MISSING_FOLDERS::REFUSE);
  // Starts a new file (no append) of the set `folders` (may be null; see
  // RUX_FOLDER_SET), at `path` walked from the current folder (or from its
  // check's end, as open() walks it) or, with `start`, at the name `path` in
  // that folder (named "<start_shown>/<path>" in sentences), walked without
  // following a link: a folder on the way that is one is refused, and a last
  // name that is one is replaced as a name. Its missing folders are made.
  bool open_in_set(RUX_FOLDER_SET* folders, const std::string& path, mode_t mode = 0666,
                   RUX_FILE_MODE rule = RUX_FILE_MODE::KEEP_REPLACED,
                   const std::shared_ptr<const RUX_FOLDER>& start = nullptr, const std::string& start_shown = "");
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
  // While the file is open or staged: the folder it goes into, and its
  // temporary's name there (a staged file is read back by that name).
  const std::shared_ptr<const RUX_FOLDER>& folder() const { return m_folder; }
  const std::string& temporary() const { return m_temporary; }

 private:
  friend class RUX_WHOLE_FILE_SET;
  bool start(const std::string& path, bool append, mode_t mode, RUX_FILE_MODE rule, RUX_FOLDER_SET* folders,
             const std::shared_ptr<const RUX_FOLDER>& start, const std::string& start_shown,
             RUX_MISSING_FOLDERS missing);
  bool fail(const std::string& what, int error_number);
  bool refuse(const std::string& text);
  void undo();

  std::string m_path;
  // The folder that the walk of m_path ended in, and the name in it that a
  // new file replaces: the end of m_path's links.
  std::shared_ptr<const RUX_FOLDER> m_folder;
  std::string m_name;
  // The set the file belongs to, and its count of staged files once this
  // one was staged.
  RUX_FOLDER_SET* m_set = nullptr;
  uint64_t m_staged_as = 0;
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

// Files written all or nothing: each is written whole under a temporary
// name and staged, and only when every one is there are they all renamed
// into place, under one interrupt hold. A failure leaves no new file and
// every earlier file as it was (the set's temporaries go with it). The set
// holds each of its folders once (RUX_FOLDER_SET): their bytes are made
// durable together before the first rename, and each folder is flushed
// once after the last.
class RUX_WHOLE_FILE_SET {
 public:
  RUX_WHOLE_FILE_SET() = default;
  RUX_WHOLE_FILE_SET(const RUX_WHOLE_FILE_SET&) = delete;
  RUX_WHOLE_FILE_SET& operator=(const RUX_WHOLE_FILE_SET&) = delete;
  // A new file of the set, open for its bytes (as RUX_WHOLE_FILE::open_in_set
  // opens it); the caller writes it and stages it. Null, with error(), when
  // it cannot be opened.
  RUX_WHOLE_FILE* open(const std::string& path, const std::shared_ptr<const RUX_FOLDER>& start = nullptr,
                       const std::string& start_shown = "");
  // A file of `count` parts written one after the other and staged; false
  // with error() on any failure.
  bool add(const std::string& path, const std::pair<const void*, size_t>* parts, size_t count,
           const std::shared_ptr<const RUX_FOLDER>& start = nullptr, const std::string& start_shown = "");
  // The renames, and then `after` (may be null), under one interrupt hold;
  // a file system that refuses one after others went through leaves those
  // in place (a rename cannot be taken back). False, with error(), when a
  // file was not staged or a flush or rename failed.
  bool commit(const std::function<void()>& after = nullptr);
  // The reason of the failure, naming its file; empty when nothing failed.
  const std::string& error() const { return m_error; }

 private:
  // Before the files: they go first.
  RUX_FOLDER_SET m_folders;
  std::vector<std::unique_ptr<RUX_WHOLE_FILE>> m_files;
  std::string m_error;
};

// The writer's sentence `error` for the file `path` without the path: what
// follows its name ("No space left on device", "folder a: Permission
// denied"), for a sentence of the caller's that names the file itself, so
// that a line names its file once. The sentence whole when it does not name
// the path.
std::string rux_error_reason(const std::string& error, const std::string& path);

// Writes `size` bytes as the whole new content of `path` through
// RUX_WHOLE_FILE (`mode`, `rule` and `folders` as for open); false on any
// failure, with the reason in `error` (may be null).
bool rux_write_whole_file(const std::string& path, const void* data, size_t size, std::string* error = nullptr,
                          mode_t mode = 0666, RUX_FILE_MODE rule = RUX_FILE_MODE::KEEP_REPLACED,
                          RUX_MISSING_FOLDERS folders = RUX_MISSING_FOLDERS::REFUSE);
