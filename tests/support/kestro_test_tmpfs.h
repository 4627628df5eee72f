// A tmpfs of a test's own, to make a file system that takes nothing more: it
// takes root to mount, and a test without it skips.
#pragma once
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

// Mounted on a new folder, and taken down again (before the scratch folder
// goes) when it ends.
class TMPFS {
 public:
  TMPFS(const std::string& folder, const std::string& options) : m_folder(folder) {
    std::filesystem::create_directory(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
      m_mounted = true;
    else
      m_error = std::strerror(errno);
  }
  TMPFS(const TMPFS&) = delete;
  TMPFS& operator=(const TMPFS&) = delete;
  ~TMPFS() {
    if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }
  const std::string& error() const { return m_error; }

 private:
  std::string m_folder;
  bool m_mounted = false;
  std::string m_error;
};

// The two full file systems: one whose root folder took its only inode, and
// one of 64 KiB filled to its last byte by a file "filler".
struct FULL_KIND {
  const char* name;
  const char* options;
};
constexpr FULL_KIND NO_INODE_LEFT = {"no_inode", "size=1M,nr_inodes=1"};
constexpr FULL_KIND NO_SPACE_LEFT = {"no_space", "size=64k"};

// Fills the file system at `folder` to its last byte (for NO_SPACE_LEFT).
inline void fill_to_the_last_byte(const std::string& folder) {
  std::ofstream filler(folder + "/filler", std::ios::binary);
  const std::string page(4096, 'f');
  for (int i = 0; i < 64 && filler.write(page.data(), std::streamsize(page.size())) && filler.flush(); ++i) {
  }
}
