// Whole-file reads and writes that many test files need. The names carry a
// prefix of their own: test files of one program are compiled together a few
// at a time, and a file's own helpers must never meet these.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zav_common.h"

// The file's bytes as text; empty when it cannot be read.
inline std::string kestro_test_read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's bytes; empty when it cannot be read.
inline std::vector<BYTE> kestro_test_read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `bytes` to a file of this process in the test's temporary folder
// and gives its path.
inline std::string kestro_test_temp_file(const std::string& name, const std::vector<BYTE>& bytes) {
  const std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}
