// Installation folders and the parts-list path.
#include <cstdlib>
#include <mutex>

#include "rux_gen.h"
#include "zav_common.h"

namespace {

// One mutex guards both folder settings, so a getter never reads a string while a setter is
// replacing it.
std::mutex g_folder_mutex;
// An empty string means unset; resolve_folder then falls back to the environment variable, then
// the shipped data folder.
std::string g_common_programmer;
std::string g_unshipped_programmer;

std::string with_trailing_slash(std::string folder) {
  // Adds a slash only when one is missing: "out" becomes "out/", "out/" stays as it is.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The setter's folder, else the environment, else the folder of that name in
// the shipped data.
std::string resolve_folder(const std::string& set_folder, const char* env_name, const char* data_folder) {
  if (!set_folder.empty()) return with_trailing_slash(set_folder);
  const char* env = std::getenv(env_name);
  // A variable that is set but empty counts as unset.
  if (env && *env) return with_trailing_slash(env);
  return gen_get_data_dir() + "/" + data_folder + "/";
}

}  // namespace

std::string ZAV_COMMON::zav_get_common_programmer() {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  return resolve_folder(g_common_programmer, "KESTRO_PROGRAMMER_DIR", "programmer");
}

void ZAV_COMMON::zav_set_common_programmer(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  g_common_programmer = folder;
}

std::string ZAV_COMMON::zav_get_unshipped_programmer(bool) {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  return resolve_folder(g_unshipped_programmer, "KESTRO_UNSHIPPED_DIR", "unshipped");
}

void ZAV_COMMON::zav_set_unshipped_programmer(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  g_unshipped_programmer = folder;
}

// The bool is ignored, and nothing here checks that the file exists.
std::string ZAV_COMMON::zav_try_get_zav_parts(bool) { return gen_get_module_path() + "/zav_parts.txt"; }
