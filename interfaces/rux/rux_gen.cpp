#include "rux_gen.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#ifndef KESTRO_DEFAULT_DATA_DIR
#define KESTRO_DEFAULT_DATA_DIR "data"
#endif
// Where an installed program finds the installed data, from its own folder.
#ifndef KESTRO_DATA_DIR_FROM_MODULE
#define KESTRO_DATA_DIR_FROM_MODULE "../share/kestro"
#endif

namespace {

std::mutex g_folder_mutex;
std::string g_module_override;
std::string g_device_db_override;

std::string with_trailing_slash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string without_trailing_slash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Set from other units' static initialisers, so it must exist before its
// first use whatever the order of initialisation.
std::string& installed_data_dir() {
  static std::string folder;
  return folder;
}

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string executable_path() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string gen_get_module_path() {
  {
    std::lock_guard<std::mutex> lock(g_folder_mutex);
    if (!g_module_override.empty()) return without_trailing_slash(g_module_override);
  }
  std::string env = env_text("KESTRO_MODULE_DIR");
  if (!env.empty()) return without_trailing_slash(env);
  // The object that holds this function: the shared library when built as
  // one, otherwise the executable.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&gen_get_module_path), &info) != 0 && info.dli_fname && *info.dli_fname) {
    std::string file = info.dli_fname;
    // The main program is reported by the name it was started with, which
    // may be relative to a folder we have since left.
    if (file[0] != '/') file = executable_path();
    if (file.empty()) return ".";
    size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return file.substr(0, slash);
  }
  return ".";
}

void gen_set_module_path(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  g_module_override = folder;
}

std::string gen_get_data_dir() {
  {
    std::lock_guard<std::mutex> lock(g_folder_mutex);
    if (!installed_data_dir().empty()) return without_trailing_slash(installed_data_dir());
  }
  std::string beside_module = gen_get_module_path() + "/" KESTRO_DATA_DIR_FROM_MODULE;
  struct stat st {};
  if (::stat(beside_module.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return beside_module;
  return without_trailing_slash(KESTRO_DEFAULT_DATA_DIR);
}

void gen_set_installed_data_dir(const char* folder) {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  installed_data_dir() = folder ? folder : "";
}

std::string gen_get_device_db_fullpath() {
  {
    std::lock_guard<std::mutex> lock(g_folder_mutex);
    if (!g_device_db_override.empty()) return with_trailing_slash(g_device_db_override);
  }
  std::string env = env_text("KESTRO_DEVICE_DB_DIR");
  if (!env.empty()) return with_trailing_slash(env);
  return gen_get_data_dir() + "/device_db/";
}

void gen_set_device_db_fullpath(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  g_device_db_override = folder;
}
