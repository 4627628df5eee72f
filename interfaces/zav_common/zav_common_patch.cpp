// The patch log: which installed patch a key names. The log file comes from a
// setting; without one no patch is logged.
#include <cstdlib>
#include <mutex>

#include "zav_common.h"

namespace {
std::mutex g_patch_log_mutex;
std::string g_patch_log;

std::string patch_log_path() {
  std::lock_guard<std::mutex> lock(g_patch_log_mutex);
  if (!g_patch_log.empty()) return g_patch_log;
  const char* value = std::getenv("KESTRO_PATCH_LOG");
  return value != nullptr ? std::string(value) : std::string();
}
}  // namespace

void ZAV_COMMON::zav_set_patch_log(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_patch_log_mutex);
  g_patch_log = path;
}

bool ZAV_COMMON::check_patch_log(const std::string& key, DWORD, bool, std::string& name, DWORD) {
  name.clear();
  const std::string path = patch_log_path();
  if (path.empty() || key.empty()) return false;
  std::vector<std::string> lines;
  if (!zav_open_input_file(path, lines, 0, true, true)) return false;
  for (const std::string& line : lines) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const std::string rest = line.substr(key.size());
    const size_t first = rest.find_first_not_of(" \t");
    name = first == std::string::npos ? std::string() : rest.substr(first);
  }
  return !name.empty();
}
