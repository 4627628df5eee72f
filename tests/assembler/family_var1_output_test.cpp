// The end of a run: merging and repacking the sections, their start offsets,
// the CMF and descriptor updates and the hand-out of the blocks as items or
// an ".rbf" file, and the final description.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "family_var1_probe.h"
#include "family_var1_setup.h"
#include "kestro_family_var1.h"
#include "kestro_test_support.h"
#include "zip_fixture.h"

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---------------------------------------------------------------------------
// The final description

class FamilyVar1FinalXml : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    argument.device_pcf = "tk5";
    assembler.reset(new FAMILY_VAR1_PROBE(&argument));
    root = parse_family_var1_description(minimal_bitstream_description());
    ASSERT_NE(root, nullptr);
  }
  void TearDown() override {
    KESTRO_SETTING_MGR::set_standalone_exe(false);
    assembler.reset();
    KestroTest::TearDown();
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  ScratchDir dir;
  KESTRO_TUSKAR_ARG argument;
  std::unique_ptr<FAMILY_VAR1_PROBE> assembler;
  FAMILY_VAR1_DESCRIPTION root;
};

TEST_F(FamilyVar1FinalXml, EveryExtensionOfTheOutputGivesWayToAutoXml) {
  struct CASE {
    std::string output;
    std::string written;  // empty: nothing written
  };
  for (const CASE& c : {CASE{"out.a.b", "out.auto.xml"}, CASE{"out.rbf", "out.auto.xml"}, CASE{"out", "out.auto.xml"},
                        CASE{"sub.d/out", "sub.d/out.auto.xml"}}) {
    SCOPED_TRACE(c.output);
    argument.write_auto_xml = 1;
    argument.output = dir.file(c.output);
    assembler->write_final_xml(root.get(), true);
    const std::string text = read_text(dir.path() + "/" + c.written);
    EXPECT_NE(text.find("<io_main_section"), std::string::npos) << text;
    std::filesystem::remove(dir.path() + "/" + c.written);
  }
}

TEST_F(FamilyVar1FinalXml, NothingWithoutTheFlagAWarningWithoutAnOutput) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  argument.write_auto_xml = 0;
  argument.output = dir.path() + "/out.rbf";
  assembler->write_final_xml(root.get(), true);
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(printed_texts().empty());

  argument.write_auto_xml = 1;
  argument.output.clear();
  assembler->write_final_xml(root.get(), true);
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(printed_texts(),
            std::vector<std::string>{"Final XML is not generated because m_argument->output is empty"});
}

TEST_F(FamilyVar1FinalXml, Refusals) {
  argument.write_auto_xml = 1;
  // A bare dot is no extension to strip.
  argument.output = dir.path() + "/out.";
  expect_internal_error([&] { assembler->write_final_xml(root.get(), false); }, "temp.size() > 1");
  // A folder that cannot be created: the run must not go on as if written.
  argument.output = "/proc/kestro_no_such_dir/out.rbf";
  const std::string text = error_text([&] { assembler->write_final_xml(root.get(), false); });
  EXPECT_EQ(text.find("Could not write the final XML /proc/kestro_no_such_dir/out.auto.xml"), 0u) << text;
}

}  // namespace
