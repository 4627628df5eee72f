// Path separators and the folders of output files.
#include <filesystem>
#include <system_error>

#include "rux_whole_file.h"
#include "zav_common.h"

void ZAV_COMMON::change_folder_slash(std::string& path) {
  for (char& c : path)
    if (c == '\\') c = '/';
}

std::string ZAV_COMMON::create_folder(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) return ".";
  // Made as the writer walks the path, so a link that another user planted
  // on the way cannot send the new folders elsewhere.
  std::error_code ec;
  if (!rux_make_folders(path) || !std::filesystem::is_directory(folder, ec)) return std::string();
  return folder.string();
}
