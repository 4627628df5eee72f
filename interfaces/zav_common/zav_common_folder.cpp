// Path separators and the folders of output files.
#include <filesystem>
#include <system_error>

#include "zav_common.h"

void ZAV_COMMON::change_folder_slash(std::string& path) {
  for (char& c : path)
    if (c == '\\') c = '/';
}

std::string ZAV_COMMON::create_folder(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) return ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) return std::string();
  return folder.string();
}
