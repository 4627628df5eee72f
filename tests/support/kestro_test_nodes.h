// File-system nodes that are not regular files, for tests of what writers
// and readers do with them.
#pragma once
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

// What stands at a path, so a test can show that it is unchanged.
inline std::string kestro_test_node_kind(const std::string& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return "none";
  if (S_ISCHR(st.st_mode)) return "character device " + std::to_string(st.st_rdev);
  if (S_ISFIFO(st.st_mode)) return "FIFO";
  if (S_ISSOCK(st.st_mode)) return "socket";
  if (S_ISDIR(st.st_mode)) return "folder";
  if (S_ISLNK(st.st_mode)) return "link";
  return "file";
}

// A socket's node at `file` (it stays when the socket is closed).
inline bool kestro_test_make_socket_node(const std::string& file) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (file.size() >= sizeof(address.sun_path)) return false;
  std::strcpy(address.sun_path, file.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  if (fd >= 0) ::close(fd);
  return bound;
}
