// The design images of a run: the manager built from the input-file element
// with the run's swizzle mode, the main reader, the first image error and the
// reader of a label.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_family_var1.h"
#include "kestro_scratch_dir.h"
#include "kestro_sof_manager.h"
#include "kestro_sof_reader.h"
#include "sofgen.h"
#include "zav_common_xml_voren_assembler_auto_export.h"
#include "zav_options.h"

namespace {

// Images of TK5-SYN-A1 in a temporary folder, a tk5 assembler and the
// description elements that the inputs step reads.
class FamilyVar1Inputs : public FamilyVar1Fixture<> {
 protected:
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    zav_common_xml_voren_assembler_register();
  }
  void TearDown() override {
    // The assembler goes first. make_assembler gives it a raw pointer to caller_reader and points
    // m_input_file into `voren`, so both must outlive it.
    assembler.reset();
    caller_reader.reset();
    voren.reset();
    FamilyVar1Fixture::TearDown();
  }

  // Writes the default image of the kind (".sof", ".pmsf") after `edit`.
  template <class EDIT>
  std::string write_image(const std::string& name, const std::string& kind, EDIT edit) {
    SOFGEN_IMAGE image;
    // Every image is the default image of TK5-SYN-A1 filled with SOFGEN_FILL_PATTERN. The
    // cram_head values in SwizzleMode come from that fill.
    EXPECT_EQ(sofgen_from_device("TK5-SYN-A1", kind, SOFGEN_FILL_PATTERN, image), "");
    edit(image);
    const std::string path = folder + "/" + name;
    // EXPECT_EQ does not stop the test, so the path is returned even when the write failed. A
    // later read then fails in its own way.
    EXPECT_EQ(image.write(path), "");
    return path;
  }
  std::string write_image(const std::string& name, const std::string& kind = ".sof") {
    return write_image(name, kind, [](SOFGEN_IMAGE&) {});
  }
  // An image whose options say HPS without a hand-off: a lenient reader
  // records it as incomplete.
  std::string write_broken_image(const std::string& name) {
    // HPS is set with the three given values and the hand-off is then removed. A lenient reader
    // reports this as "incomplete" with the HPS message checked in FirstImageErrorStopsTheWalk.
    return write_image(name, ".sof", [](SOFGEN_IMAGE& image) {
      EXPECT_EQ(sofgen_set_hps(image, {1, 2, 3}), "");
      image.handoff.reset();
    });
  }

  // Children of the input-file element.
  void add_sof_file(const std::string& label, const std::string& file) {
    // The raw pointer goes to add_child and is not freed here.
    auto* child = new ZAV_COMMON_XML_VOREN_ASSEMBLER_SOF_FILE();
    child->write_attribute_string("label", label);
    child->write_attribute_string("file", file);
    input_file()->add_child(child);
  }
  void add_pmsf_file(const std::string& label, const std::string& file) {
    auto* child = new ZAV_COMMON_XML_VOREN_ASSEMBLER_PMSF_FILE();
    // An empty label is left unset rather than written as "". That is how the unlabelled PMSF
    // cases are built.
    if (!label.empty()) child->write_attribute_string("label", label);
    child->write_attribute_string("file", file);
    input_file()->add_child(child);
  }
  void add_sof_operation(const std::string& label, const std::string& equation) {
    auto* child = new ZAV_COMMON_XML_VOREN_ASSEMBLER_SOF_OPERATION();
    child->write_attribute_string("label", label);
    // The equation is the element's text, such as "A^A", and combines images by their labels.
    child->write_string(equation);
    input_file()->add_child(child);
  }
  void add_writeback_file(const std::string& file) {
    auto* child = new ZAV_COMMON_XML_VOREN_ASSEMBLER_WRITEBACK_FILE();
    child->write_string(file);
    input_file()->add_child(child);
  }
  void add_settings(const std::string& swizzle_sof) {
    auto* settings = new ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS();
    settings->write_attribute_string("swizzle_sof", swizzle_sof);
    voren->add_child(settings);
  }
  ZAV_COMMON_XML_VOREN_ASSEMBLER_INPUT_FILE* input_file() {
    // The first call creates the input-file element. Calling input_file() on its own therefore
    // leaves an empty element, which EmptyInputFileHasNoMainReader uses.
    if (voren->input_file.empty()) voren->add_child(new ZAV_COMMON_XML_VOREN_ASSEMBLER_INPUT_FILE());
    return voren->input_file.front();
  }

  // A tk5 assembler that sees the description's input-file element.
  FAMILY_VAR1_PROBE& make_assembler() {
    argument.xml = folder + "/run.xml";
    // An empty `overrides` vector passes null, which means no overrides at all. A non-empty one is
    // read by index, as SwizzleMode does.
    argument.settings_overrides = overrides.empty() ? nullptr : &overrides;
    new_assembler("tk5");
    // m_input_file is copied from `voren` now, so children added after this call are not seen. It
    // stays null when the description has no input-file element.
    assembler->m_input_file = voren->input_file.empty() ? nullptr : voren->input_file.front();
    // The caller's reader must be opened before make_assembler for it to be handed over.
    if (caller_reader) assembler->set_sof_reader(caller_reader.get());
    return *assembler;
  }
  // The caller's reader of a file, opened leniently as the host does.
  KESTRO_SOF_READER* open_caller_reader(const std::string& file) {
    // The reader is opened leniently, so an image error is stored in its device info instead of
    // being raised.
    caller_reader.reset(new KESTRO_SOF_READER(file, "", "", false, false, 2, nullptr));
    return caller_reader.get();
  }

  ScratchDir scratch{"family_inputs_"};
  // `folder` is initialised from `scratch`. That works only because `scratch` is declared first
  // and so is constructed first.
  const std::string folder = scratch.path();
  std::unique_ptr<ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN> voren{new ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN()};
  std::vector<std::string> overrides;
  std::unique_ptr<KESTRO_SOF_READER> caller_reader;
};

// The first bytes of a core CRAM record show whether the manager swizzled.
std::vector<uint8_t> cram_head(KESTRO_SOF_READER* reader) {
  // Reads the first 4 bytes of the core CRAM record at x0 y0. A missing record gives an empty
  // vector, so the comparison fails instead of the read.
  const KESTRO_SOF_DATA* data = reader->get_data("cnt_core_data_cram_x0_y0", "");
  if (data == nullptr) return {};
  return std::vector<uint8_t>(data->data, data->data + 4);
}

TEST_F(FamilyVar1Inputs, NoInputFileLeavesNoManager) {
  FAMILY_VAR1_PROBE& run = make_assembler();
  run.m_swizzle_sof = ZAV_COMMON_XML_ENUM_OFF;
  run.setup_design_inputs(voren.get());
  EXPECT_EQ(run.m_sof_manager, nullptr);
  // With no input file, no manager is built and the swizzle mode is forced back to ON, even though
  // it was set to OFF above.
  EXPECT_EQ(run.m_swizzle_sof, ZAV_COMMON_XML_ENUM_ON);
  // The third argument lets get_sof_reader return null when nothing is found. Without an input
  // file it raises an error even then.
  EXPECT_EQ(error_text([&] { run.get_sof_reader("", "", true, true); }), "m_input_file != NULL");
}

TEST_F(FamilyVar1Inputs, SwizzleMode) {
  const std::vector<uint8_t> plain{0x01, 0x02, 0x03, 0x04};
  const std::vector<uint8_t> swizzled{0x02, 0x04, 0x06, 0x08};
  struct CASE {
    const char* settings;  // "" for no settings element
    const char* override_text;
    ZAV_COMMON_XML_ENUM mode;
    std::vector<uint8_t> head;
  };
  // With no override, the settings element decides, and ON applies when there is none. "BA_ON" and
  // "off" overrides set BA_ON and OFF. Only the ON mode changes the CRAM bytes.
  const std::vector<CASE> cases = {
      {"", "", ZAV_COMMON_XML_ENUM_ON, swizzled},
      {"OFF", "", ZAV_COMMON_XML_ENUM_OFF, plain},
      {"BA_ON", "", ZAV_COMMON_XML_ENUM_BA_ON, plain},
      {"OFF", "BA_ON", ZAV_COMMON_XML_ENUM_BA_ON, plain},
      {"ON", "off", ZAV_COMMON_XML_ENUM_OFF, plain},
      // Any other override text keeps ON, whatever the settings say.
      {"OFF", "on", ZAV_COMMON_XML_ENUM_ON, swizzled},
      {"OFF", "fast", ZAV_COMMON_XML_ENUM_ON, swizzled},
  };
  const std::string file = write_image("a.sof");
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " / " + c.override_text);
    // Each case starts with a fresh description and a new assembler, so no children or mode carry
    // over from the previous case.
    voren.reset(new ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN());
    add_sof_file("A", file);
    if (*c.settings) add_settings(c.settings);
    // The list has 21 entries and only entry 12 holds the swizzle text. An empty entry means no
    // override, as the first three cases show.
    overrides.assign(21, "");
    overrides[12] = c.override_text;
    FAMILY_VAR1_PROBE& run = make_assembler();
    run.setup_design_inputs(voren.get());
    EXPECT_EQ(run.m_swizzle_sof, c.mode);
    ASSERT_NE(run.m_sof_manager, nullptr);
    EXPECT_EQ(cram_head(run.get_sof_reader("A", "", false, false)), c.head);
  }
  // A short override list overrides nothing.
  voren.reset(new ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN());
  add_sof_file("A", file);
  add_settings("OFF");
  // assign(12) fills entries 0 to 11 only. With no entry 12 the settings value OFF stands, even
  // though every entry says BA_ON.
  overrides.assign(12, "BA_ON");
  FAMILY_VAR1_PROBE& run = make_assembler();
  run.setup_design_inputs(voren.get());
  EXPECT_EQ(run.m_swizzle_sof, ZAV_COMMON_XML_ENUM_OFF);
}

TEST_F(FamilyVar1Inputs, FirstImageBecomesMainReader) {
  add_sof_file("A", write_image("a.sof"));
  add_pmsf_file("", write_image("b.pmsf", ".pmsf"));
  add_sof_operation("X", "A^A");
  FAMILY_VAR1_PROBE& run = make_assembler();
  run.setup_design_inputs(voren.get());
  KESTRO_SOF_READER* main_reader = run.get_sof_reader("", "", false, false);
  ASSERT_NE(main_reader, nullptr);
  // The empty label selects the main reader, and that is the same object as the reader of label A,
  // the first image.
  EXPECT_EQ(main_reader, run.get_sof_reader("A", "", false, false));
  EXPECT_EQ(main_reader->get_sof_input(), folder + "/a.sof");
  // The unlabelled PMSF image is known by the reserved label; a name wins
  // over the label.
  EXPECT_EQ(run.get_sof_reader("A", "I AM PMSF", false, false)->get_sof_input(), folder + "/b.pmsf");
  // The error record stays empty when every image loads.
  EXPECT_TRUE(run.m_sof_pmsf_error.msg.empty());
  // An operation entry combines labels: A XOR A clears the data.
  EXPECT_EQ(cram_head(run.get_sof_reader("X", "", false, false)), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(FamilyVar1Inputs, EmptyInputFileHasNoMainReader) {
  input_file();
  FAMILY_VAR1_PROBE& run = make_assembler();
  run.setup_design_inputs(voren.get());
  ASSERT_NE(run.m_sof_manager, nullptr);
  // With no design image there is no main reader. Null comes back when the third argument allows
  // it; otherwise the error names the main reader's label.
  EXPECT_EQ(run.get_sof_reader("", "", true, false), nullptr);
  EXPECT_EQ(error_text([&] { run.get_sof_reader("", "", false, false); }),
            "Cannot locate SOF file with label RODIR SOF Reader");
}

TEST_F(FamilyVar1Inputs, CallerReaderServesItsOwnImage) {
  add_sof_file("A", write_image("a.sof"));
  const std::string second = write_image("b.sof");
  add_sof_file("B", second);
  add_sof_file("C", second);
  // The same file is listed under B and C, and the caller has already opened it.
  KESTRO_SOF_READER* caller = open_caller_reader(second);
  FAMILY_VAR1_PROBE& run = make_assembler();
  run.setup_design_inputs(voren.get());
  EXPECT_EQ(run.get_sof_reader("B", "", false, false), caller);
  // When a caller reader is given, the main reader is the caller's reader, not the reader of A.
  EXPECT_EQ(run.get_sof_reader("", "", false, false), caller);
  // Only the first image of that file takes the caller's reader.
  KESTRO_SOF_READER* first = run.get_sof_reader("A", "", false, false);
  KESTRO_SOF_READER* third = run.get_sof_reader("C", "", false, false);
  EXPECT_NE(first, caller);
  EXPECT_NE(third, caller);
  // C gets a reader of its own on the same file.
  EXPECT_EQ(third->get_sof_input(), second);
}

TEST_F(FamilyVar1Inputs, FirstImageErrorStopsTheWalk) {
  const std::string broken = write_broken_image("a.sof");
  add_sof_file("A", broken);
  // Neither is added: the walk ends at the first image (the file does not
  // exist, the operation has no operator).
  add_sof_file("B", folder + "/missing.sof");
  add_sof_operation("X", "A");
  KESTRO_SOF_READER* caller = open_caller_reader(broken);
  // The lenient caller reader has already recorded the hand-off error, and the manager reuses that
  // reader for A.
  ASSERT_FALSE(caller->get_device_info()->error_info.msg.empty());
  FAMILY_VAR1_PROBE& run = make_assembler();
  run.setup_design_inputs(voren.get());
  // The first image's error is kept with reason and message, and nothing after it is read.
  EXPECT_EQ(run.m_sof_pmsf_error.reason, "incomplete");
  EXPECT_EQ(run.m_sof_pmsf_error.msg, "HPS is present but handoff information is missing");

  KESTRO_SOF_DEVICE_INFO out_info;
  KESTRO_SOF_DEVICE_INFO* out = &out_info;
  // copy_sof_device_info writes the stored error into the caller's info.
  run.copy_sof_device_info(out);
  EXPECT_EQ(out_info.error_info.msg, "HPS is present but handoff information is missing");

  // The reader of an image with an error is refused unless asked to ignore it.
  EXPECT_EQ(run.get_sof_reader("A", "", false, true), caller);
  EXPECT_EQ(error_text([&] { run.get_sof_reader("A", "", false, false); }),
            "SOF (A) file (" + broken + ") is incomplete - HPS is present but handoff information is missing");
  // The main reader is refused the same way, and its message uses the label "RODIR SOF Reader".
  EXPECT_EQ(
      error_text([&] { run.get_sof_reader("", "", false, false); }),
      "SOF (RODIR SOF Reader) file (" + broken + ") is incomplete - HPS is present but handoff information is missing");
}

// Without design images the write-back image is the main reader.
TEST_F(FamilyVar1Inputs, WriteBackImage) {
  // A write-back file with one register, written as the serialised message.
  PB::WRITEBACK wb;
  wb.set_device("TK5-SYN-A1");
  PB::WRITEBACK_WRITEBACK_REG* reg = wb.add_register_();
  reg->set_id(0x2810);
  reg->set_value(true);
  const std::string file = folder + "/m.wbf";
  {
    std::ofstream out(file, std::ios::binary);
    out << wb.SerializeAsString();
  }
  add_writeback_file(file);
  FAMILY_VAR1_PROBE& run = make_assembler();
  run.setup_design_inputs(voren.get());
  ASSERT_NE(run.m_sof_manager, nullptr);
  KESTRO_SOF_READER* writeback = run.m_sof_manager->get_writeback_sof();
  EXPECT_EQ(run.get_sof_reader("", "", false, false), writeback);
  // The write-back image can be reached both as the main reader and by WRITEBACK_LABEL.
  EXPECT_EQ(run.get_sof_reader(KESTRO_SOF_MANAGER::WRITEBACK_LABEL, "", false, false), writeback);

  // After a design image it stays an entry of its own.
  voren.reset(new ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN());
  add_sof_file("A", write_image("a.sof"));
  add_writeback_file(file);
  FAMILY_VAR1_PROBE& second = make_assembler();
  second.setup_design_inputs(voren.get());
  // With a design image present, the main reader is image A and the write-back image keeps its own
  // entry.
  EXPECT_EQ(second.get_sof_reader("", "", false, false), second.get_sof_reader("A", "", false, false));
  EXPECT_NE(second.m_sof_manager->get_writeback_sof(), second.get_sof_reader("", "", false, false));
}

TEST_F(FamilyVar1Inputs, InputFileRules) {
  const std::string sof = write_image("a.sof");
  const std::string pmsf = write_image("b.pmsf", ".pmsf");
  struct CASE {
    const char* name;
    std::function<void()> build;
    std::string error;
  };
  const std::vector<CASE> cases = {
      {"second unlabelled pmsf",
       [&] {
         add_pmsf_file("", pmsf);
         add_pmsf_file("", pmsf);
       },
       "!pmsf_label.empty()"},
      {"two writeback files",
       [&] {
         add_sof_file("A", sof);
         // The two write-back names never need to exist, because the count check refuses them
         // first.
         add_writeback_file("a.wbf");
         add_writeback_file("b.wbf");
       },
       "m_input_file->writeback_file.size() == 0 || m_input_file->writeback_file.size() == 1"},
      {"sof without label", [&] { add_sof_file("", sof); }, "!label.empty()"},
      {"sof of another kind", [&] { add_sof_file("A", pmsf); },
       "!file.empty() && ZAV_COMMON::match_extension(file, {\".sof\"}) != 0"},
      {"pmsf of another kind", [&] { add_pmsf_file("P", sof); },
       "!file.empty() && ZAV_COMMON::match_extension(file, {\".pmsf\", \".dmsf\"}) != 0"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds a fresh description holding only its own children.
    voren.reset(new ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN());
    c.build();
    FAMILY_VAR1_PROBE& run = make_assembler();
    // Every rule is enforced by setup_design_inputs; make_assembler itself raises nothing here.
    EXPECT_EQ(error_text([&] { run.setup_design_inputs(voren.get()); }), c.error);
  }
}

TEST_F(FamilyVar1Inputs, ManagerIsBuiltOncePerRun) {
  add_sof_file("A", write_image("a.sof"));
  FAMILY_VAR1_PROBE& run = make_assembler();
  run.setup_design_inputs(voren.get());
  KESTRO_SOF_MANAGER* manager = run.m_sof_manager;
  // A second setup call keeps the manager of the first instead of building another.
  run.setup_design_inputs(voren.get());
  EXPECT_EQ(run.m_sof_manager, manager);
  // Calling setup_sof_manager directly once a manager exists is refused.
  EXPECT_EQ(error_text([&] { run.setup_sof_manager(ZAV_COMMON_XML_ENUM_ON); }), "m_sof_manager == NULL");
}

}  // namespace
