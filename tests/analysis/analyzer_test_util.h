// Shared pieces of the analyser tests.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro_bitstream_analyzer.h"
#include "kestro_bitstream_builders.h"
#include "kestro_test_support.h"

namespace analyzer_test {
using namespace kestro_builders;

// Owns the data array of every block the analyser hands back. The destructor releases each one
// with KESTRO_RELEASE_ARRAY, so a test can read blocks, info and hash and leave the cleanup to
// scope.
struct RESULT {
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  KESTRO_BITSTREAM_INFO info;
  DWORD hash = 0;
  ~RESULT() {
    for (KESTRO_BITSTREAM_BLOCK& b : blocks) KESTRO_RELEASE_ARRAY(b.data);
  }
  std::vector<KESTRO_BISTREAM_BLOCK_TYPE> types() const {
    std::vector<KESTRO_BISTREAM_BLOCK_TYPE> t;
    for (const auto& b : blocks) t.push_back(b.type);
    return t;
  }
};

// Forwards `keep` and the family, with the fixed 2 and a final true, and fills all three outputs
// of `r` in one call.
inline void analyze(const std::vector<BYTE>& bytes, RESULT& r, bool keep = false, const char* family = "tuskar") {
  KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(bytes.data(), DWORD(bytes.size()), family, 2, r.blocks, r.info, r.hash,
                                               keep, true);
}
// The local RESULT releases any blocks when the function returns, so only the error text leaves
// it.
inline std::string analyze_error(const std::vector<BYTE>& bytes, const char* family = "tuskar") {
  RESULT r;
  return error_text([&] { analyze(bytes, r, false, family); });
}

// A main section of `count` comment action blocks.
inline MAIN_SECTION comment_section(DWORD count, bool sha384 = false) {
  MAIN_SECTION s;
  s.sha384 = sha384;
  // Each block carries comment_block(i), so no two blocks of a section are alike.
  for (DWORD i = 0; i < count; ++i) s.blocks.push_back({KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, comment_block(i)});
  return s;
}

class AnalyzerTest : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    // Runs after the base SetUp, so every analyser test starts with assertions off.
    KESTRO_SETTING_MGR::set_assertion(false);
  }
};
}  // namespace analyzer_test
