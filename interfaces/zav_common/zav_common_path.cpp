/*
 * Matches file paths against lists of extensions by exact, case-sensitive suffix. The index it
 * returns is 1-based, so 0 means no match. change_extension replaces a matching suffix, and
 * get_extension returns the last dot-suffix of the file name.
 */
#include <cctype>

#include "zav_common.h"

// The first listed extension that ends the path wins, and empty entries never match, so {".gz",
// ".tar.gz"} gives 1 for "a.tar.gz".
uint32_t ZAV_COMMON::match_extension_index(const std::string& path, const std::vector<std::string>& extensions) {
  for (size_t i = 0; i < extensions.size(); ++i) {
    const std::string& ext = extensions[i];
    if (!ext.empty() && path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0) {
      return static_cast<uint32_t>(i + 1);
    }
  }
  return 0;
}

bool ZAV_COMMON::match_extension(const std::string& path, const std::vector<std::string>& extensions) {
  return match_extension_index(path, extensions) != 0;
}

std::string ZAV_COMMON::change_extension(const std::string& path, const std::string& from, const std::string& to) {
  // A path that does not end with from gives "" instead of the unchanged path.
  if (from.empty() || path.size() < from.size() || !match_extension(path, {from})) return std::string();
  return path.substr(0, path.size() - from.size()) + to;
}

std::string ZAV_COMMON::get_extension(const std::string& path) {
  // The dot is looked for in get_filename's result, not the whole path. The result keeps its dot,
  // and a name with no dot gives "".
  const std::string name = get_filename(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}
