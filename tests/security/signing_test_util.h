// Shared pieces of the signing-key and chain-reader tests.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro_chain_builder.h"
#include "kestro_scratch_dir.h"
#include "kestro_signing_key.h"
#include "kestro_test_support.h"

// Reads the reader's m_key, so tests can check the leaf key's coordinates.
class KESTRO_ZSG_READER_TEST_ACCESS {
 public:
  static const KESTRO_PUBLIC_SIGNING_KEY* leaf_key(const KESTRO_ZSG_READER& reader) { return reader.m_key; }
};

namespace signing_test {
using namespace kestro_chain_builder;

// Two hex digits make one byte. An odd last digit is dropped, and a non-hex pair makes std::stoul
// throw.
inline BYTES from_hex(const std::string& text) {
  BYTES out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<BYTE>(std::stoul(text.substr(i, 2), 0, 16)));
  return out;
}

// Tests with a scratch folder for PEM and ".zsg" files made at run time.
class SigningTest : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    // Set before each test body, after the base setup.
    KESTRO_SETTING_MGR::set_assertion(false);
  }
  // Returns the full path in the scratch folder, so tests can hand it straight to the readers; an
  // existing file is overwritten.
  std::string write_file(const std::string& name, const std::string& text) const {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string write_file(const std::string& name, const BYTES& bytes) const {
    return write_file(name, std::string(bytes.begin(), bytes.end()));
  }
  // scratch is declared first, so folder can be taken from its path.
  ScratchDir scratch{"kestro_signing_"};
  const std::string folder = scratch.path();
};
}  // namespace signing_test
