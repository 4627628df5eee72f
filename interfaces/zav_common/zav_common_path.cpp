#include <cctype>

#include "zav_common.h"

bool ZAV_COMMON::match_extension(const std::string& path, const std::vector<std::string>& extensions) {
  for (const std::string& ext : extensions) {
    if (!ext.empty() && path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0) {
      return true;
    }
  }
  return false;
}

std::string ZAV_COMMON::change_extension(const std::string& path, const std::string& from, const std::string& to) {
  if (from.empty() || path.size() <= from.size() || !match_extension(path, {from})) return std::string();
  return path.substr(0, path.size() - from.size()) + to;
}

