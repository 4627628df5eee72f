// Test fixture base of the write-back tests: files written for one test and
// removed after it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestro_test_support.h"

class WriteBackFileTest : public KestroTest {
 protected:
  // `prefix` keeps the files of different fixtures apart.
  explicit WriteBackFileTest(std::string prefix) : m_prefix(std::move(prefix)) {}

  void TearDown() override {
    for (const std::string& path : m_files) std::remove(path.c_str());
    KestroTest::TearDown();
  }

  std::string write_file(const std::string& name, const std::string& bytes) {
    const std::string path = ::testing::TempDir() + m_prefix + std::to_string(getpid()) + "_" + name;
    FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return path;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    m_files.push_back(path);
    return path;
  }

 private:
  std::string m_prefix;
  std::vector<std::string> m_files;
};
