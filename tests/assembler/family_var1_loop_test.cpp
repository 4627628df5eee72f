// The section loop: each child of the section parent expanded, configured and
// loaded or generated into the two section lists, the new-section markers of
// the encryption data information, the first-child warnings, a CMF image kept
// for the check only, a firmware file finalised with its IF runs folded back,
// and nothing left behind when a section stops the loop.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_bitstream_builders.h"
#include "kestro_tuskar.h"
#include "sofgen.h"
#include "zav_voren.h"
#include "zip_fixture.h"

namespace {

// A tk5 assembler with the section members in reach.
class LOOP_TUSKAR : public KESTRO_TUSKAR {
 public:
  explicit LOOP_TUSKAR(KESTRO_TUSKAR_ARG* argument) : KESTRO_TUSKAR(argument, false, false) {}
  using KESTRO_FAMILY_VAR1::m_encryption_data_info;
  using KESTRO_FAMILY_VAR1::m_encryption_data_info_index;
  using KESTRO_FAMILY_VAR1::m_encryption_data_info_pointer;
  using KESTRO_FAMILY_VAR1::m_section_bitstream;
  using KESTRO_FAMILY_VAR1::m_tracker;
};

// A CMF image of two blocks whose data-structure hash tk5 accepts.
std::string loop_cmf_image() {
  SOFGEN_CMF_IMAGE plan;
  plan.blocks = 2;
  std::vector<BYTE> bytes = sofgen_cmf_image(plan);
  put_dword(&bytes[0x424], 0x5A175001);
  sofgen_seal_cmf(bytes.data());
  return std::string(bytes.begin(), bytes.end());
}

// One CRAM element of sector (x, 0) with pattern data.
std::string loop_cram(int x) {
  return "<cram><info x=\"" + std::to_string(x) + "\" y=\"0\" data_pattern=\"FIX\" value=\"1\" incr=\"2\"/></cram>";
}

const char* const MAIN_DESCRIPTOR_WARNING = "In bitstream file (.rbf), main section should start with main descriptor";
const char* const FIXED_ACTION_WARNING = "Firmware file (.fw) should start with FIXED action";

class FamilyVar1Loop : public FamilyVar1Fixture<LOOP_TUSKAR> {
 protected:
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    standin.reset(voren_get_factory());
  }
  void TearDown() override {
    release_sections();
    FamilyVar1Fixture::TearDown();
  }

  // A tk5 assembler set up for `description` as a run does it.
  void set_up(const std::string& description, bool is_fw) {
    argument.thread_count = 1;
    if (!is_fw) return set_up_shipped("tk5", description, standin.get());
    new_assembler("tk5");
    root = parse_family_var1_description(description);
    ASSERT_NE(root, nullptr);
    assembler->check_element_counts(root.get(), true, ".fw");
    assembler->resolve_sdm_feature(root->settings.empty() ? nullptr : root->settings[0]);
    assembler->setup_die_info(root.get(), true);
    assembler->setup_generator(standin.get(), argument.rif != 0);
  }
  void create(bool is_fw = false) { assembler->create_sections(root.get(), sections, trackers, is_fw); }
  void release_sections() {
    for (std::vector<KESTRO_BITSTREAM_BLOCK>* blocks : sections) {
      for (KESTRO_BITSTREAM_BLOCK& block : *blocks) KESTRO_RELEASE_ARRAY(block.data);
      KESTRO_RELEASE_OBJECT(blocks);
    }
    for (KESTRO_TRACKER* tracker : trackers) KESTRO_RELEASE_OBJECT(tracker);
    sections.clear();
    trackers.clear();
    if (assembler) {
      assembler->m_tracker = nullptr;
      assembler->m_section_bitstream = nullptr;
    }
  }
  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const KESTRO_TRACKER* tracker : trackers) list.push_back(tracker->bitstream_type_name);
    return list;
  }
  // Positions of the new-section markers in the encryption data information.
  std::vector<size_t> markers() const {
    std::vector<size_t> list;
    for (size_t i = 0; i < assembler->m_encryption_data_info.size(); ++i) {
      const KESTRO_ENCRYPTION_DATA_INFO& entry = assembler->m_encryption_data_info[i];
      if (entry.type != KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK) continue;
      EXPECT_EQ(entry.size, 0u);
      list.push_back(i);
    }
    return list;
  }
  size_t printed_count(const std::string& text) const {
    size_t n = 0;
    for (const ZAV_COMMON_MSG_RECORD& record : printed) n += record.text == text;
    return n;
  }

  // The stand-in's own generators (not the scripted ones).
  std::unique_ptr<VOREN_IGEN_FACTORY> standin;
  std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*> sections;
  std::vector<KESTRO_TRACKER*> trackers;
  ScratchDir dir;
};

TEST_F(FamilyVar1Loop, BuildsEverySectionInDocumentOrder) {
  const std::string cmf = dir.file("main.cmf");
  write_whole_file(cmf, loop_cmf_image());
  struct CASE {
    const char* include;
    std::vector<std::string> names;
  };
  // A CMF image that serves only the compatibility check is no section.
  for (const CASE& c : {CASE{"ON", {"CMF", "IO", "CORE"}}, CASE{"OFF", {"IO", "CORE"}}}) {
    SCOPED_TRACE(c.include);
    release_sections();
    printed.clear();
    set_up(std::string("<voren><settings/><bitstream><cmf_section include_in_bitstream=\"") + c.include +
               "\" filepath=\"" + cmf + "\"/><io_main_section><main_descriptor/>" + loop_cram(0) +
               "</io_main_section><fpga_main_section>" + loop_cram(1) + "</fpga_main_section></bitstream></voren>",
           false);
    if (HasFatalFailure()) return;
    KESTRO_SETTING_MGR::set_standalone_exe(true);
    create();
    KESTRO_SETTING_MGR::set_standalone_exe(false);

    ASSERT_EQ(names(), c.names);
    ASSERT_EQ(sections.size(), trackers.size());
    const size_t io = c.names.size() - 2;
    if (io == 1) {
      ASSERT_EQ(sections[0]->size(), 1u);
      EXPECT_EQ(sections[0]->at(0).type, KESTRO_CPU_BISTREAM_CMF_BLOCK);
    }
    ASSERT_FALSE(sections[io]->empty());
    EXPECT_EQ(sections[io]->front().type, KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK);
    EXPECT_TRUE(trackers[io]->found_signature_descriptor);
    // A main section that starts with an action is built all the same.
    ASSERT_FALSE(sections[io + 1]->empty());
    EXPECT_NE(sections[io + 1]->front().type, KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK);
    EXPECT_EQ(printed_count(MAIN_DESCRIPTOR_WARNING), 1u);
    EXPECT_EQ(printed_count("Create IO section"), 1u);
    EXPECT_EQ(printed_count("Create CORE section"), 1u);
    EXPECT_EQ(printed_count("Create CMF section"), 0u);

    // One marker opens each generated section, before its own entries.
    const std::vector<size_t> at = markers();
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(at[0], 0u);
    EXPECT_GT(at[1], 1u);
    EXPECT_GT(assembler->m_encryption_data_info.size(), at[1] + 1);
    EXPECT_EQ(assembler->m_encryption_data_info_pointer, nullptr);
    EXPECT_EQ(assembler->m_encryption_data_info_index, 0u);
    // The current section is the last one built.
    EXPECT_EQ(assembler->m_tracker, trackers.back());
    EXPECT_EQ(assembler->m_section_bitstream, sections.back());
  }
  // Outside a stand-alone run nothing is printed.
  release_sections();
  printed.clear();
  set_up("<voren><settings/><bitstream><fpga_main_section>" + loop_cram(1) + "</fpga_main_section></bitstream></voren>",
         false);
  create();
  EXPECT_EQ(names(), std::vector<std::string>{"CORE"});
  EXPECT_TRUE(printed.empty());
}

TEST_F(FamilyVar1Loop, SectionThatStopsTheLoopLeavesNothingBehind) {
  struct CASE {
    bool assertion, tracking;
  };
  // Exception mode keeps the caller's blocks; assertion mode frees every
  // tracked block at the error (none without tracking).
  for (const CASE& c : {CASE{false, true}, CASE{true, true}, CASE{true, false}}) {
    SCOPED_TRACE(std::to_string(c.assertion) + std::to_string(c.tracking));
    release_sections();
    assembler.reset();
    KESTRO_SETTING_MGR::set_memory_track(c.tracking);
    const size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
    set_up("<voren><settings/><bitstream><io_main_section><main_descriptor/>" + loop_cram(0) +
               "</io_main_section><fpga_main_section/></bitstream></voren>",
           false);
    if (HasFatalFailure()) return;
    KESTRO_SETTING_MGR::set_assertion(c.assertion);
    expect_internal_error([&] { create(); }, "section != NULL && section->get_child_count() > 0");
    KESTRO_SETTING_MGR::set_assertion(true);
    EXPECT_EQ(assembler->m_tracker, nullptr);
    EXPECT_EQ(assembler->m_section_bitstream, nullptr);
    ASSERT_EQ(trackers.size(), 1u);
    if (c.assertion && c.tracking) {
      // The failed request's blocks are all gone, the caller's IO section too.
      EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
      sections.clear();
      trackers.clear();
      assembler.reset();
      KESTRO_SETTING_MGR::set_memory_track(false);
      continue;
    }
    // The IO section is the caller's; the CORE record and list are gone (the
    // leak check of the sanitizer sees what records cannot).
    EXPECT_EQ(trackers[0]->bitstream_type_name, "IO");
    release_sections();
    assembler.reset();
    root.reset();
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before);
    KESTRO_SETTING_MGR::set_memory_track(false);
  }
}

TEST_F(FamilyVar1Loop, FirmwareFileIsFinalisedAndItsIfRunsFoldedBack) {
  set_up(
      "<voren><settings/><fw_file target=\"LSM\"><fixed_action><firmware_id>5</firmware_id></fixed_action>"
      "<if_action condition=\"HPS_PRESENT\"><comment_action>inside</comment_action></if_action>"
      "<comment_action>after</comment_action></fw_file><developer/></voren>",
      true);
  if (HasFatalFailure()) return;
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  create(true);
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  // The settings and developer elements are no sections.
  ASSERT_EQ(names(), std::vector<std::string>{"FW"});
  ASSERT_FALSE(sections[0]->empty());
  EXPECT_EQ(sections[0]->front().type, KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK);
  EXPECT_EQ(printed_count("Create FW section"), 1u);
  EXPECT_EQ(printed_count("Finalize and optimize firmware"), 1u);
  EXPECT_EQ(printed_count(FIXED_ACTION_WARNING), 0u);
  EXPECT_EQ(markers(), std::vector<size_t>{0});

  // Back in the description: the IF_ACTION holds its child again.
  std::vector<ZAV_COMMON_XML_ENUM> tags;
  const ZAV_COMMON_XML_ELEMENT* if_action = nullptr;
  for (const ZAV_COMMON_XML_ELEMENT* child : root->fw_file.at(0)->get_childs()) {
    tags.push_back(child->info.sub_class_type);
    if (child->info.sub_class_type == ZAV_COMMON_XML_ENUM_IF_ACTION) if_action = child;
  }
  EXPECT_EQ(tags,
            (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_FIXED_ACTION, ZAV_COMMON_XML_ENUM_COMMENT_ACTION,
                                              ZAV_COMMON_XML_ENUM_IF_ACTION, ZAV_COMMON_XML_ENUM_COMMENT_ACTION}));
  ASSERT_NE(if_action, nullptr);
  EXPECT_EQ(if_action->get_child_count(), 1u);
}

TEST_F(FamilyVar1Loop, FirstChildRules) {
  set_up("<voren><settings/><bitstream><io_main_section><main_descriptor/></io_main_section></bitstream></voren>",
         false);
  if (HasFatalFailure()) return;
  ZAV_COMMON_XML_VOREN_ASSEMBLER_MAIN_DESCRIPTOR main_descriptor;
  ZAV_COMMON_XML_VOREN_ASSEMBLER_FIXED_ACTION fixed_action;
  ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMENT_ACTION comment;
  struct CASE {
    bool no_children, is_fw;
    ZAV_COMMON_XML_ELEMENT* first;
    bool generated;
    std::string warning;  // "" for none
  };
  const std::vector<CASE> cases = {
      {true, false, nullptr, false, ""},
      {true, true, nullptr, false, ""},
      {false, false, &main_descriptor, true, ""},
      {false, false, &comment, true, MAIN_DESCRIPTOR_WARNING},
      // The firmware rule asks for FIXED_ACTION, not for a main descriptor.
      {false, true, &fixed_action, true, ""},
      {false, true, &main_descriptor, true, FIXED_ACTION_WARNING},
      {false, false, &fixed_action, true, MAIN_DESCRIPTOR_WARNING},
  };
  for (bool unit_test : {false, true}) {
    KESTRO_SETTING_MGR::set_unit_test(unit_test);
    for (const CASE& c : cases) {
      SCOPED_TRACE(c.warning + (unit_test ? " (unit test)" : ""));
      printed.clear();
      KESTRO_SETTING_MGR::set_standalone_exe(true);
      EXPECT_EQ(assembler->check_first_child(c.no_children, c.is_fw, c.first), c.generated);
      KESTRO_SETTING_MGR::set_standalone_exe(false);
      if (c.warning.empty()) {
        EXPECT_TRUE(printed.empty());
        continue;
      }
      ASSERT_EQ(printed.size(), 1u);
      EXPECT_EQ(printed[0].text, c.warning);
      EXPECT_EQ(printed[0].type, unit_test ? ZAV_COMMON_MSG_UT_WARNING : ZAV_COMMON_MSG_WARNING);
    }
  }
  KESTRO_SETTING_MGR::set_unit_test(false);
}

}  // namespace
