#include "rux_whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "rux_gen.h"
#include "rux_path_walk.h"
#include "rux_temporaries.h"

using namespace rux_walk;

namespace {

// Gives up on finding a free temporary name after this many taken ones.
constexpr int MAX_NAME_TRIES = 100;
// One write call at most; larger buffers go in pieces.
constexpr size_t MAX_WRITE_CHUNK = size_t{1} << 30;

// Short and hidden rather than the target's name plus a suffix, so a target
// name as long as the folder allows still has a temporary.
std::string temporary_name() {
  static std::atomic<unsigned> counter{0};
  char name[64];
  std::snprintf(name, sizeof(name), ".wf%ld_%u.tmp", static_cast<long>(::getpid()), counter++);
  return name;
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
  // work is walked on from where its check ended (RUX_CHECKED_OUTPUTS), so
  // the file lands where the check found it; a name in a folder the caller
  // found is walked as a name. Either walk follows no link: a folder that
  // became one is refused, a last name that is one is replaced as a name.
  const std::shared_ptr<const RUX_CHECKED_OUTPUT> checked =
      start_folder ? nullptr : RUX_CHECKED_OUTPUTS::process().find(path);
  const std::shared_ptr<const RUX_FOLDER>& from = checked ? checked->folder : start_folder;
  const MISSING folders_missing = missing == RUX_MISSING_FOLDERS::MAKE ? MISSING::MAKE : MISSING::REFUSE;
  PATH_END end;
  const std::string refused =
      checked ? walk(checked->place.name, end, folders_missing, from->fd(), checked->shown, path, LINKS::KEEP_PLACE)
      : from  ? walk(path, end, folders_missing, from->fd(), start_shown, "", LINKS::KEEP_PLACE)
              : walk(path, end, folders_missing);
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
bool rux_write_whole_file(const std::string& path, const void* data, size_t size, std::string* error, mode_t mode,
                          RUX_FILE_MODE rule, RUX_MISSING_FOLDERS folders) {
  RUX_WHOLE_FILE file;
  const bool written = file.open(path, false, mode, rule, folders) && file.write(data, size) && file.commit();
  if (error) *error = written ? std::string() : file.error();
  return written;
}
