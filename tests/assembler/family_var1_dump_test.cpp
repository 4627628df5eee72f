// The ".debug.dat" dump of a run's sections: one file, numbering across the
// sections of a run, a new run starting again, and the refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_bitstream_builders.h"
#include "kestro_family_var1.h"
#include "kestro_test_child.h"
#include "kestro_test_files.h"
#include "zip_fixture.h"

namespace {

// The numbers of the "Block #n" titles, in file order.
std::vector<int> block_numbers(const std::string& text) {
  // Collects the number after each "Block #". The search restarts one past the last hit, so a text
  // with Block #0 and then Block #1 gives {0, 1}.
  std::vector<int> numbers;
  const std::string title = "Block #";
  for (size_t at = text.find(title); at != std::string::npos; at = text.find(title, at + 1))
    numbers.push_back(std::atoi(text.c_str() + at + title.size()));
  return numbers;
}

class FamilyVar1Dump : public FamilyVar1Fixture<> {
 protected:
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    // The dump goes to this path plus ".debug.dat".
    argument.output = dir.path() + "/out.rbf";
    new_assembler("tk5");
  }
  void TearDown() override {
    for (std::vector<KESTRO_BITSTREAM_BLOCK>& section : sections)
      for (KESTRO_BITSTREAM_BLOCK& block : section) KESTRO_RELEASE_ARRAY(block.data);
    // Clears the pointer into `sections` before the fixture tears down the assembler.
    assembler->m_section_bitstream = nullptr;
    FamilyVar1Fixture::TearDown();
  }
  // A section of `count` comment blocks.
  std::vector<KESTRO_BITSTREAM_BLOCK>* section(DWORD count) {
    // The returned pointer points into `sections`, so callers reserve capacity first; otherwise a
    // later emplace_back could move the earlier sections and leave that pointer dangling.
    sections.emplace_back();
    for (DWORD i = 0; i < count; ++i) {
      const std::vector<BYTE> block = kestro_builders::comment_block(i + 1);
      sections.back().push_back(
          KESTRO_BITSTREAM_BLOCK(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, block.data(), DWORD(block.size())));
    }
    return &sections.back();
  }
  // Dumps sections of the given sizes as one run does.
  void run(const std::vector<DWORD>& counts) {
    sections.reserve(sections.size() + counts.size());
    for (size_t i = 0; i < counts.size(); ++i) {
      assembler->m_section_bitstream = section(counts[i]);
      // The first section of a run starts a new file, and each later one appends to it.
      assembler->write_debug_bitstream(32, i != 0);
    }
  }

  ScratchDir dir;
  std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>> sections;
};

TEST_F(FamilyVar1Dump, OneFileWhoseNumbersRunOnAcrossSectionsAndRestartWithTheNextRun) {
  sections.reserve(8);
  run({2, 1, 3});
  const std::string file = argument.output + ".debug.dat";
  // 2 + 1 + 3 blocks, numbered 0 to 5 across all three sections.
  EXPECT_EQ(block_numbers(kestro_test_read_text(file)), (std::vector<int>{0, 1, 2, 3, 4, 5}));

  run({1});
  EXPECT_EQ(block_numbers(kestro_test_read_text(file)), (std::vector<int>{0}))
      << "a new run truncates and counts from 0";
}

TEST_F(FamilyVar1Dump, Refusals) {
  sections.reserve(4);
  assembler->m_section_bitstream = section(0);
  // An empty section is refused; an empty output path (next) fails the same check.
  EXPECT_EQ(error_text([&] { assembler->write_debug_bitstream(32, false); }),
            "hex_file.size() && m_section_bitstream->size()");
  argument.output.clear();
  assembler->m_section_bitstream = section(1);
  EXPECT_EQ(error_text([&] { assembler->write_debug_bitstream(32, false); }),
            "hex_file.size() && m_section_bitstream->size()");
}

TEST_F(FamilyVar1Dump, AFailedWriteIsAnErrorAndLeavesTheFileAsItWas) {
  sections.reserve(4);
  run({1});
  const std::string file = argument.output + ".debug.dat";
  const std::string before = kestro_test_read_text(file);
  assembler->m_section_bitstream = section(2);
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "append" : "new file");
    // The limit leaves room for the current file plus 100 bytes, which the test relies on to make
    // the two-block write fail. In both modes the file must keep its former content.
    const int status = with_file_size_limit(before.size() + 100, [&] {
      const std::string text = error_text([&] { assembler->write_debug_bitstream(32, append); });
      return text.find("Could not write the debug bitstream " + file) == 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(kestro_test_read_text(file), before);
  }
}

}  // namespace
