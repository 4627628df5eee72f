// One assembly run: the description read or handed in, the output mode, the
// whole road from sections to items or an ".rbf" file, the design-image
// error that ends a run without output, the manager's output images written
// on success only, and the partial re-run on another design file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "family_var1_setup.h"
#include "kestro_sof_reader.h"
#include "kestro_test_support.h"
#include "kestro_tuskar.h"
#include "scripted_generator.h"
#include "sofgen.h"
#include "zip_fixture.h"

namespace {

// A tk5 assembler with the members a run leaves behind in reach.
class RUN_TUSKAR : public KESTRO_TUSKAR {
 public:
  explicit RUN_TUSKAR(KESTRO_TUSKAR_ARG* argument) : KESTRO_TUSKAR(argument, false, false) {}
  using KESTRO_FAMILY_VAR1::m_generator;
  using KESTRO_FAMILY_VAR1::m_sof_manager;
  using KESTRO_FAMILY_VAR1::m_sof_pmsf_error;
};

// An IO section of one CRAM sector with pattern data, after `inputs` (the
// input-file element, or nothing).
std::string io_description(const std::string& inputs = "") {
  return "<voren><settings/>" + inputs +
         "<bitstream><io_main_section><main_descriptor/><cram><info x=\"0\" y=\"0\" "
         "data_pattern=\"FIX\" value=\"1\" incr=\"2\"/></cram></io_main_section></bitstream></voren>";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FamilyVar1Run : public KestroTest {
 protected:
  void TearDown() override {
    release_items();
    assembler.reset();
    caller_reader.reset();
    KestroTest::TearDown();
  }

  RUN_TUSKAR& make_assembler() {
    // A run adds the device's conditions to the record: each assembler here
    // starts from the record's defaults.
    argument.conditions.clear();
    argument.if_continue_condition = "FULL";
    argument.device_pcf = "tk5";
    argument.thread_count = 1;
    assembler.reset(new RUN_TUSKAR(&argument));
    if (caller_reader) assembler->set_sof_reader(caller_reader.get());
    return *assembler;
  }
  // A description tree for a run to consume.
  ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* tree(const std::string& text) {
    return parse_family_var1_description(text).release();
  }
  void release_items() {
    for (KESTRO_DATA& item : items) delete[] item.data;
    items.clear();
  }
  std::string joined_items() const {
    std::string bytes;
    for (const KESTRO_DATA& item : items) bytes.append(reinterpret_cast<const char*>(item.data), item.size);
    return bytes;
  }
  // The default tk5 image, or one whose options say HPS without a hand-off
  // (a lenient reader records it as incomplete).
  std::string write_image(const std::string& name, bool broken = false, DWORD user_code = 0) {
    SOFGEN_IMAGE image;
    EXPECT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_PATTERN, image), "");
    if (user_code != 0) image.jtag_user_code = user_code;
    if (broken) {
      EXPECT_EQ(sofgen_set_hps(image, {1, 2, 3}), "");
      image.handoff.reset();
    }
    const std::string path = dir.file(name);
    EXPECT_EQ(image.write(path), "");
    return path;
  }
  void open_caller_reader(const std::string& file) {
    caller_reader.reset(new KESTRO_SOF_READER(file, "", "", false, false, 2, nullptr));
  }

  KESTRO_TUSKAR_ARG argument;
  std::unique_ptr<KESTRO_SOF_READER> caller_reader;
  std::unique_ptr<RUN_TUSKAR> assembler;
  std::vector<KESTRO_DATA> items;
  ScratchDir dir;
};

TEST_F(FamilyVar1Run, DescriptionThatDoesNotParseStopsTheRun) {
  argument.xml = dir.file("broken.xml");
  write_whole_file(argument.xml, "<voren><bitstream>");
  argument.no_xsd = 1;
  RUN_TUSKAR& run = make_assembler();
  expect_internal_error([&] { run.assemble(&items, nullptr, false); }, "ZAV_COMMON_XML::parse_xml() returns NULL");
  EXPECT_TRUE(items.empty());
}

TEST_F(FamilyVar1Run, ItemsAndFileOfOneRunAgree) {
  // An output vector runs in bitstream mode whatever the output is called.
  argument.output = dir.file("x.fw");
  RUN_TUSKAR& run = make_assembler();
  run.assemble(&items, tree(io_description()), false);
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0].type, 3u);  // IO
  for (size_t i = 1; i < items.size(); ++i) EXPECT_EQ(items[i].type, 1u) << i;
  EXPECT_FALSE(std::filesystem::exists(argument.output));
  EXPECT_NE(run.m_generator, nullptr);

  // Without a vector the same bitstream goes to the ".rbf" file.
  argument.output = dir.file("x.rbf");
  RUN_TUSKAR& file_run = make_assembler();
  file_run.assemble(nullptr, tree(io_description()), false);
  EXPECT_EQ(read_file(argument.output), joined_items());

  // Read from the argument's file, a firmware output refuses a bitstream
  // description.
  argument.xml = dir.file("io.xml");
  write_whole_file(argument.xml, io_description());
  argument.no_xsd = 1;
  argument.output = dir.file("x.fw");
  RUN_TUSKAR& fw_run = make_assembler();
  expect_internal_error([&] { fw_run.assemble(nullptr, nullptr, false); },
                        "voren->sblock_info.size() == 0 && m_input_file == NULL && voren->bitstream.size() == 0 && "
                        "voren->ssblock_info.size() == 0 && voren->fw_file.size() == 1");
}

TEST_F(FamilyVar1Run, DesignImageErrorEndsTheRunWithoutOutput) {
  const std::string broken = write_image("a.sof", true);
  open_caller_reader(broken);
  const std::string inputs = "<input_file><sof_file label=\"A\" file=\"" + broken +
                             "\"/><sof_operation label=\"X\" output=\"" + dir.file("x.sof") +
                             "\">A</sof_operation></input_file>";
  argument.xml = dir.file("run.xml");
  for (bool to_vector : {true, false}) {
    SCOPED_TRACE(to_vector);
    argument.output = dir.file("out.rbf");
    RUN_TUSKAR& run = make_assembler();
    // An item of the caller's stays as it was.
    release_items();
    items.push_back(KESTRO_DATA{4096, new uint8_t[4096](), 7});
    run.assemble(to_vector ? &items : nullptr, tree(io_description(inputs)), false);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].type, 7u);
    EXPECT_FALSE(std::filesystem::exists(argument.output));
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.sof")));
    EXPECT_EQ(run.m_generator, nullptr);  // nothing was set up

    KESTRO_SOF_DEVICE_INFO info;
    KESTRO_SOF_DEVICE_INFO* out = &info;
    run.copy_sof_device_info(out);
    EXPECT_EQ(info.error_info.msg, "HPS is present but handoff information is missing");
  }
}

TEST_F(FamilyVar1Run, ManagerOutputImagesAreWrittenAfterTheBitstream) {
  const std::string image = write_image("a.sof");
  const std::string derived = dir.file("x.sof");
  argument.xml = dir.file("run.xml");
  RUN_TUSKAR& run = make_assembler();
  run.assemble(&items,
               tree(io_description("<input_file><sof_file label=\"A\" file=\"" + image +
                                   "\"/><sof_operation label=\"X\" output=\"" + derived +
                                   "\">A^A</sof_operation></input_file>")),
               false);
  EXPECT_FALSE(items.empty());
  EXPECT_TRUE(std::filesystem::exists(derived));
  EXPECT_TRUE(run.m_sof_pmsf_error.msg.empty());
}

// The user code of a design image ends up in the main descriptor.
constexpr DWORD NEW_USER_CODE = 0x13572468;
bool holds_user_code(const std::string& bytes) {
  const char code[4] = {0x68, 0x24, 0x57, 0x13};
  return bytes.find(std::string(code, 4)) != std::string::npos;
}

TEST_F(FamilyVar1Run, RerunReplacesTheDesignFileAndKeepsTheGenerator) {
  // The description names its design image through the replacement.
  argument.xml = dir.file("run.xml");
  write_whole_file(argument.xml,
                   io_description("<input_file><sof_file label=\"A\" file=\"KESTRO_XML_DESIGN_FILE\"/></input_file>"));
  argument.no_xsd = 1;
  const std::string old_file = write_image("old.sof");
  argument.default_value_replacement = "KESTRO_XML_DESIGN_FILE=" + old_file + "|X=1";
  SCRIPTED_GENERATOR_SCRIPT script;
  SCRIPTED_GENERATOR_LOG log;
  SCRIPTED_VOREN_FACTORY factory(&script, &log);
  RUN_TUSKAR& run = make_assembler();
  run.process_xml(&factory, &items, nullptr, false);
  ASSERT_FALSE(items.empty());
  EXPECT_FALSE(holds_user_code(joined_items()));
  const VOREN_IGENERATOR* generator = run.m_generator;

  const std::string new_file = write_image("new.sof", false, NEW_USER_CODE);
  const std::string second = dir.file("second.rbf");
  run.run_with_design_file(new_file, second, nullptr, nullptr, false);
  EXPECT_EQ(argument.default_value_replacement, "KESTRO_XML_DESIGN_FILE=" + new_file + "|X=1");
  EXPECT_EQ(argument.output, second);
  EXPECT_TRUE(holds_user_code(read_file(second)));
  EXPECT_EQ(run.m_generator, generator);
  EXPECT_EQ(log.calls("factory.create_generator").size(), 1u);
}

TEST_F(FamilyVar1Run, RerunOnAGoodDesignFileGivesItemsAgain) {
  const std::string image = write_image("a.sof");
  argument.xml = dir.file("run.xml");
  argument.default_value_replacement = "KESTRO_XML_DESIGN_FILE=" + image;
  RUN_TUSKAR& run = make_assembler();
  run.assemble(&items, tree(io_description()), false);
  const size_t first_blocks = items.size();
  release_items();
  // With a vector the output name stays; a tree handed in is used as it is.
  argument.output = "kept.rbf";
  run.run_with_design_file(image, "", &items, tree(io_description()), true);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].type, 1u);
  EXPECT_EQ(items[0].size, first_blocks * 4096);
  EXPECT_EQ(argument.output, "kept.rbf");
  EXPECT_EQ(argument.default_value_replacement, "KESTRO_XML_DESIGN_FILE=" + image);
}

TEST_F(FamilyVar1Run, RerunRules) {
  struct CASE {
    std::string input, output, replacement;
    bool with_vector;
    std::string error;
  };
  const std::vector<CASE> cases = {
      {"", "a.rbf", "KESTRO_XML_DESIGN_FILE=old", false, "input_file.size()"},
      {"new.sof", "", "KESTRO_XML_DESIGN_FILE=old", false, "output_file.size()"},
      {"new.sof", "a.rbf", "X=1|KESTRO_XML_DESIGN_FILE=old", false,
       "m_argument->default_value_replacement.find(\"KESTRO_XML_DESIGN_FILE=\") == 0"},
      {"new.sof", "", "KESTRO_XML_DESIGN_FILE=|X=1", true, "file_size > 0"},
      {"new.sof", "", "KESTRO_XML_DESIGN_FILE=", true, "file_size > 0"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.error);
    argument.default_value_replacement = c.replacement;
    RUN_TUSKAR& run = make_assembler();
    // The tree is the run's also when the run refuses to start.
    expect_internal_error(
        [&] {
          run.run_with_design_file(c.input, c.output, c.with_vector ? &items : nullptr, tree(io_description()), false);
        },
        c.error);
    EXPECT_EQ(argument.default_value_replacement, c.replacement);
  }
}

}  // namespace
