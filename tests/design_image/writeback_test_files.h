// Test fixture base of the write-back tests: files written for one test in a
// folder of its own, removed after it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestro_scratch_dir.h"
#include "kestro_test_support.h"

class WriteBackFileTest : public KestroTest {
 protected:
  // `prefix` keeps the files of different fixtures apart.
  explicit WriteBackFileTest(const std::string& prefix) : m_scratch(prefix) {}

  std::string write_file(const std::string& name, const std::string& bytes) {
    const std::string path = m_scratch.path() + "/" + name;
    FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return path;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    return path;
  }

 private:
  ScratchDir m_scratch;
};
