// Temporary files made exclusively, so no other process can have placed a
// file or link under the chosen name first, and recorded while they exist so
// that an interrupt removes them (rux_temporaries.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "rux_gen.h"
#include "rux_temporaries.h"

namespace {

// The slot of each temporary made here that is not removed yet.
std::mutex g_slots_lock;
std::map<std::string, int> g_slots;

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
  std::string pattern = folder;
  if (!pattern.empty() && pattern.back() != '/') pattern += '/';
  pattern += prefix + "XXXXXX" + extension;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  const int slot = rux_temporary_reserve();
  if (slot < 0) return std::string();
  int fd = -1;
  {
    // The name is known once the file exists: it is recorded before an
    // interrupt can look.
    const RUX_INTERRUPT_HOLD hold;
    // mkstemps creates the file with O_EXCL and mode 0600.
    fd = mkstemps(name.data(), static_cast<int>(extension.size()));
    if (fd >= 0 && !rux_temporary_record(slot, name.data())) {
      ::close(fd);
      ::unlink(name.data());
      fd = -1;
    }
  }
  if (fd >= 0 && ::close(fd) != 0) {
    ::unlink(name.data());
    fd = -1;
  }
  if (fd < 0) {
    rux_temporary_release(slot);
    return std::string();
  }
  const std::lock_guard<std::mutex> lock(g_slots_lock);
  g_slots[name.data()] = slot;
  return std::string(name.data());
}

bool gen_remove_temp_file(const std::string& path) {
  const bool removed = ::unlink(path.c_str()) == 0;
  const std::lock_guard<std::mutex> lock(g_slots_lock);
  const auto found = g_slots.find(path);
  if (found != g_slots.end()) {
    rux_temporary_release(found->second);
    g_slots.erase(found);
  }
  return removed;
}

std::string gen_create_temp_file(const std::string& folder, const std::string& prefix) {
  return gen_create_temp_file_with_extension(folder, prefix, ".tmp");
}
