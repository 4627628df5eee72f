#include <cstdlib>

#include "zav_common.h"

namespace {

std::string g_common_programmer;
std::string g_unshipped_programmer;

std::string with_separator(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Test override, then the environment, then the shipped folder.
std::string resolve(const std::string& override_folder, const char* env, const char* shipped) {
  if (!override_folder.empty()) return with_separator(override_folder);
  const char* value = getenv(env);
  if (value != nullptr && *value != '\0') return with_separator(value);
  return with_separator(std::string(KESTRO_DEFAULT_DATA_DIR) + "/" + shipped);
}

}  // namespace

std::string ZAV_COMMON::zav_get_common_programmer() {
  return resolve(g_common_programmer, "KESTRO_PROGRAMMER_DIR", "programmer");
}

std::string ZAV_COMMON::zav_get_unshipped_programmer(bool) {
  return resolve(g_unshipped_programmer, "KESTRO_UNSHIPPED_DIR", "unshipped");
}

void ZAV_COMMON::zav_set_common_programmer(const std::string& folder) { g_common_programmer = folder; }

void ZAV_COMMON::zav_set_unshipped_programmer(const std::string& folder) { g_unshipped_programmer = folder; }
