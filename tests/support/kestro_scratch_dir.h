// A fresh folder of the test's own, under the test temporary folder: made by
// mkdtemp (a folder that cannot be made throws, which fails the test) and
// removed with its content when the object goes (a folder left behind fails
// the test).
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

class ScratchDir {
 public:
  // `prefix` starts the folder's name, for a reader of a leftover folder.
  explicit ScratchDir(const std::string& prefix = "kestro_test_") {
    std::string pattern = ::testing::TempDir() + prefix + "XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      throw std::runtime_error("cannot make a temporary folder " + pattern + ": " + std::strerror(errno));
    }
    m_path = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
    if (ec) ADD_FAILURE() << "cannot remove the temporary folder " << m_path << ": " << ec.message();
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return m_path; }
  // Path of `name` inside the folder; its parent folders are created.
  std::string file(const std::string& name) const {
    std::filesystem::path full = std::filesystem::path(m_path) / name;
    std::filesystem::create_directories(full.parent_path());
    return full.string();
  }

 private:
  std::string m_path;
};
