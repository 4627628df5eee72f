// Temporary files made exclusively, so no other process can have placed a
// file or link under the chosen name first, and recorded while they exist so
// that an interrupt removes them (rux_temporaries.h).
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

#include "rux_gen.h"
#include "rux_temporaries.h"

namespace {

// Names tried before giving up: a fresh unique part is taken by another file
// only by chance, or by someone who fills the folder on purpose.
constexpr int MAX_NAME_TRIES = 100;

// A temporary made here and not removed yet: its slot, and the folder it is
// recorded in, held open until the name is forgotten.
struct MADE {
  int slot;
  int folder_fd;
  std::string name;
};

// A descriptor closed when its owner ends, unless handed out.
class OWNED_FD {
 public:
  explicit OWNED_FD(int fd) : m_fd(fd) {}
  ~OWNED_FD() {
    if (m_fd >= 0) ::close(m_fd);
  }
  OWNED_FD(const OWNED_FD&) = delete;
  OWNED_FD& operator=(const OWNED_FD&) = delete;
  int get() const { return m_fd; }
  int hand_out() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }

 private:
  int m_fd;
};

std::mutex g_made_lock;
std::map<std::string, MADE> g_made;

// Six characters of [A-Za-z0-9] from the system's random source, or from the
// clock and a count where it gives none: the name only has to be new, which
// the exclusive creation checks.
std::string unique_part() {
  static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> count{0};
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    bits = (uint64_t(now.tv_sec) << 32) ^ uint64_t(now.tv_nsec) ^ (count.fetch_add(1) << 20) ^ uint64_t(::getpid());
    bits *= 0x9E3779B97F4A7C15ull;
  }
  std::string part;
  for (int i = 0; i < 6; ++i, bits /= 62) part += LETTERS[bits % 62];
  return part;
}

}  // namespace

std::string gen_get_temp_path() {
  const char* value = std::getenv("TMPDIR");
  std::string folder = value != nullptr && *value != 0 ? value : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string gen_create_temp_file_with_extension(const std::string& folder, const std::string& prefix,
                                                const std::string& extension) {
  if (prefix.find('/') != std::string::npos || extension.find('/') != std::string::npos) return std::string();
  // The file is made and recorded in the folder's descriptor, so an
  // interrupt removes it there whatever becomes of the folder's path.
  // Closed on every way out but the one that keeps the file.
  OWNED_FD folder_owner(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const int folder_fd = folder_owner.get();
  if (folder_fd < 0) return std::string();
  const int slot = rux_temporary_reserve(prefix.size() + 6 + extension.size());
  std::string name;
  int fd = -1;
  for (int tries = 0; slot >= 0 && fd < 0 && tries < MAX_NAME_TRIES; ++tries) {
    name = prefix + unique_part() + extension;
    // Recorded before the file exists, so that an interrupt removes
    // whatever was made.
    const RUX_INTERRUPT_HOLD hold;
    if (!rux_temporary_record_at(slot, folder_fd, name.c_str())) break;
    fd = ::openat(folder_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const int error_number = fd < 0 ? errno : 0;
    // A name taken by another file is not ours to remove.
    if (fd < 0) rux_temporary_forget(slot);
    if (fd < 0 && error_number != EEXIST) break;
  }
  if (fd >= 0 && ::close(fd) != 0) {
    ::unlinkat(folder_fd, name.c_str(), 0);
    fd = -1;
  }
  if (fd < 0) {
    rux_temporary_release(slot);
    return std::string();
  }
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  const std::lock_guard<std::mutex> lock(g_made_lock);
  g_made[path] = MADE{slot, folder_fd, name};
  folder_owner.hand_out();
  return path;
}

bool gen_remove_temp_file(const std::string& path) {
  MADE made{-1, -1, std::string()};
  {
    const std::lock_guard<std::mutex> lock(g_made_lock);
    const auto found = g_made.find(path);
    if (found != g_made.end()) {
      made = found->second;
      g_made.erase(found);
    }
  }
  if (made.slot < 0) return ::unlink(path.c_str()) == 0;
  const bool removed = ::unlinkat(made.folder_fd, made.name.c_str(), 0) == 0;
  // Forgotten before its folder's descriptor closes.
  rux_temporary_release(made.slot);
  ::close(made.folder_fd);
  return removed;
}

std::string gen_create_temp_file(const std::string& folder, const std::string& prefix) {
  return gen_create_temp_file_with_extension(folder, prefix, ".tmp");
}
