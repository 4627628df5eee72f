// Temporary files made exclusively, so no other process can have placed a
// file or link under the chosen name first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "rux_gen.h"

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
  // mkstemps creates the file with O_EXCL and mode 0600.
  const int fd = mkstemps(name.data(), static_cast<int>(extension.size()));
  if (fd < 0) return std::string();
  if (::close(fd) != 0) {
    ::unlink(name.data());
    return std::string();
  }
  return std::string(name.data());
}

std::string gen_create_temp_file(const std::string& folder, const std::string& prefix) {
  return gen_create_temp_file_with_extension(folder, prefix, ".tmp");
}
