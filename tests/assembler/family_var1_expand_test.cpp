// Section expansion: multicast filter texts and the CNOC delay filter, the
// automatic comments, the IF brackets of a firmware file and feature lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_database.h"
#include "kestro_family_traits.h"
#include "kestro_family_var1.h"
#include "zav_voren.h"
#include "zip_fixture.h"

namespace {

// A list of element pointers, as get_childs() returns.
typedef std::vector<ZAV_COMMON_XML_ELEMENT*> ELEMENTS;

// y goes in the high 16 bits and x in the low 16. Sector (x=1, y=0) packs to 1, and (x=0, y=1)
// packs to 65536.
DWORD packed(const KESTRO_SECTOR_INFO& sector) { return DWORD(sector.y) << 16 | sector.x; }

// The tags of the elements are returned in their order, so a whole child layout can be compared in
// one check.
std::vector<ZAV_COMMON_XML_ENUM> tags(const ELEMENTS& elements) {
  std::vector<ZAV_COMMON_XML_ENUM> result;
  for (const ZAV_COMMON_XML_ELEMENT* element : elements) result.push_back(element->info.sub_class_type);
  return result;
}

class FamilyVar1Expand : public FamilyVar1Fixture<> {
 protected:
  // If loading the shipped tk5 device failed, the rest would run without a usable database, so
  // SetUp stops there.
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    set_up_shipped("tk5");
    if (HasFatalFailure()) return;
    assembler->m_tracker = &tracker;
    // The device's two IO sectors, of two types, stand for its one group.
    KESTRO_CNT_SECTOR_INFO* io = assembler->m_database->find_cnt_by_data_name("IO_CSR");
    ASSERT_NE(io, nullptr);
    ASSERT_EQ(DWORD(io->max_x) * io->max_y, 2u);
    ASSERT_NE(io->sectors[0].sector_type_name, io->sectors[1].sector_type_name);
    // The stub hands back this one group for every request and ignores all its arguments; single
    // tests replace it.
    group = {packed(io->sectors[0]), packed(io->sectors[1])};
    first_type_name = io->sectors[0].sector_type_name;
    assembler->on_get_sector_groups = [this](DWORD, bool, bool, bool, bool, DWORD, std::vector<DWORD>, DWORD, bool) {
      return std::vector<std::vector<DWORD>>{group};
    };
  }
  void TearDown() override {
    // The parsed tree is released before the fixture tears down the assembler.
    section.reset();
    FamilyVar1Fixture::TearDown();
  }

  // The section element of a bitstream holding `children`.
  ZAV_COMMON_XML_ELEMENT* io_section(const std::string& children) {
    // The tree is held in `section`. The element returned is the first child of the first
    // bitstream, which is the io_main_section itself.
    section = parse_family_var1_description("<voren><bitstream><io_main_section>" + children +
                                            "</io_main_section></bitstream></voren>");
    EXPECT_NE(section, nullptr);
    return section->bitstream.at(0)->get_childs().at(0);
  }

  // Each IO_CSR filter must also report its container name as "IO".
  bool parse(const std::string& type, std::vector<DWORD>& list) {
    std::string cnt_name;
    const bool result = assembler->parse_mcast_filter_list(type, list, cnt_name);
    EXPECT_EQ(cnt_name, "IO");
    return result;
  }

  KESTRO_TRACKER tracker;
  FAMILY_VAR1_DESCRIPTION section;
  std::vector<DWORD> group;
  std::string first_type_name;
};

TEST_F(FamilyVar1Expand, MulticastFilterSelectsSectorsOfTheGroup) {
  const std::string a = std::to_string(group[0]), b = std::to_string(group[1]);
  // A "t" prefix names a sector type and a "d" prefix the device. type_a matches only the group's
  // first sector.
  const std::string type_a = "t" + first_type_name;
  struct CASE {
    std::string type;
    bool result;
    std::vector<DWORD> list;
  };
  const std::vector<CASE> cases = {
      // Every sector: empty list, meaning all of them.
      {"IO_CSR.dtk5", true, {}},
      {"IO_CSR.dTK5", true, {}},
      {"IO_CSR.dother", false, {}},
      {"IO_CSR." + type_a, true, {group[0]}},
      // Any alternative may match a sector.
      {"IO_CSR.dother|" + type_a + "|dtk5", true, {}},
      // Listed ids keep only what matched, in the listed order.
      {"IO_CSR.dtk5." + b, true, {group[1]}},
      {"IO_CSR." + type_a + "." + b + "." + a, true, {group[0]}},
      {"IO_CSR." + type_a + "." + b, false, {}},
      {"IO_CSR.dtk5." + b + "." + a, true, {}},
  };
  for (const CASE& item : cases) {
    SCOPED_TRACE(item.type);
    std::vector<DWORD> list;
    EXPECT_EQ(parse(item.type, list), item.result);
    EXPECT_EQ(list, item.list);
  }

  // No group at all matches nothing.
  assembler->on_get_sector_groups = [](DWORD, bool, bool, bool, bool, DWORD, std::vector<DWORD>, DWORD, bool) {
    return std::vector<std::vector<DWORD>>();
  };
  std::vector<DWORD> list;
  EXPECT_FALSE(parse("IO_CSR.dtk5", list));
}

TEST_F(FamilyVar1Expand, MulticastFilterAsksForOneGroupOfAllSectors) {
  std::vector<bool> tile_flags;
  // The stub checks the request: one group over all sectors, the CNOC flag, style 2, no filter and
  // a count of 2, which is the container's sector count. The tile flag is recorded per call.
  assembler->on_get_sector_groups = [&](DWORD data_type, bool one_per_sector, bool need_cnoc_flag, bool need_tile,
                                        bool test_mode, DWORD style, std::vector<DWORD> filter, DWORD count,
                                        bool restricted) {
    EXPECT_FALSE(one_per_sector);
    EXPECT_TRUE(need_cnoc_flag);
    EXPECT_FALSE(test_mode);
    EXPECT_EQ(style, 2u);
    EXPECT_TRUE(filter.empty());
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(restricted);
    tile_flags.push_back(need_tile);
    EXPECT_TRUE(data_type == ZAV_COMMON_XML_ENUM_IO_CSR || data_type == ZAV_COMMON_XML_ENUM_PALMO_CSR);
    return std::vector<std::vector<DWORD>>();
  };
  std::vector<DWORD> list;
  std::string cnt_name;
  assembler->parse_mcast_filter_list("IO_CSR.dtk5", list, cnt_name);
  // PALMO_CSR is only tried if the device has it; there the request must ask for tiles, while
  // IO_CSR must not.
  if (assembler->m_database->find_cnt_by_data_name("PALMO_CSR") != nullptr) {
    assembler->parse_mcast_filter_list("PALMO_CSR.dtk5", list, cnt_name);
    EXPECT_EQ(tile_flags, (std::vector<bool>{false, true}));
  }
}

TEST_F(FamilyVar1Expand, MulticastFilterRefusesBrokenTexts) {
  // An x equal to max_x is one past the last valid column, so the id made from it is refused.
  const std::string max_x = std::to_string(assembler->m_database->find_cnt_by_data_name("IO_CSR")->max_x);
  struct CASE {
    std::string type;
    std::string error;
  };
  const std::vector<CASE> cases = {
      {"IO_CSR", "IO_CSR should have two or more \".\" seperator"},
      {"", "!type.empty() && mcast_filter.size() == 0"},
      {"NO_SUCH_DATA.dtk5", "cnt_sector_info != NULL"},
      {"IO_CSR.xtk5", "is_type || is_variant || is_device"},
      {"IO_CSR.t", "type_variant_device.size()"},
      {"IO_CSR.dtk5." + max_x, "(xy & 0xFFFF) < cnt_sector_info->max_x"},
  };
  for (const CASE& item : cases) {
    SCOPED_TRACE(item.type);
    std::vector<DWORD> list;
    std::string cnt_name;
    expect_internal_error([&] { assembler->parse_mcast_filter_list(item.type, list, cnt_name); }, item.error);
  }
  // The list must come in empty; an already filled list is refused with the same text as an empty
  // type.
  std::vector<DWORD> used{1};
  std::string cnt_name;
  expect_internal_error([&] { assembler->parse_mcast_filter_list("IO_CSR.dtk5", used, cnt_name); },
                        "!type.empty() && mcast_filter.size() == 0");
}

TEST_F(FamilyVar1Expand, DelayActionsForOtherDevicesAreDropped) {
  // A typed delay action survives only if its type names this device. An untyped one survives as
  // well, and every other child stays in place.
  ZAV_COMMON_XML_ELEMENT* element = io_section(
      "<cnoc_delay_action type=\"IO_CSR.dother\"><delay_cycles>1</delay_cycles></cnoc_delay_action>"
      "<cnoc_delay_action type=\"IO_CSR.dtk5\"><delay_cycles>2</delay_cycles></cnoc_delay_action>"
      "<cnoc_delay_action><delay_cycles>3</delay_cycles></cnoc_delay_action>"
      "<comment_action>kept</comment_action>");
  assembler->filter_cnoc_delay_actions(element);
  const ELEMENTS& children = element->get_childs();
  ASSERT_EQ(tags(children), (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_CNOC_DELAY_ACTION,
                                                              ZAV_COMMON_XML_ENUM_CNOC_DELAY_ACTION,
                                                              ZAV_COMMON_XML_ENUM_COMMENT_ACTION}));
  // The surviving delay values 2 and 3 show which actions were kept, and that their order was
  // kept.
  EXPECT_EQ(children[0]->get_childs().at(0)->get_value_info().value, "2");
  EXPECT_EQ(children[1]->get_childs().at(0)->get_value_info().value, "3");

  // A section that would be left empty is refused.
  element = io_section("<cnoc_delay_action type=\"IO_CSR.dother\"><delay_cycles>1</delay_cycles></cnoc_delay_action>");
  expect_internal_error([&] { assembler->filter_cnoc_delay_actions(element); },
                        "element->get_child_count() == 0 && new_childs.size() != 0");
}

TEST(FamilyVar1ExpandStatic, FeatureList) {
  // An empty list gives 0. A feature found in the list, ignoring case, gives 1, and a feature not
  // found gives 2. A feature that itself holds "|" is not split, so "IO|CORE" gives 2. An empty
  // feature is refused.
  EXPECT_EQ(KESTRO_FAMILY_VAR1::match_feature_list("", "IO"), 0);
  EXPECT_EQ(KESTRO_FAMILY_VAR1::match_feature_list("IO|CORE", "CORE"), 1);
  EXPECT_EQ(KESTRO_FAMILY_VAR1::match_feature_list("IO|CORE", "core"), 1);
  EXPECT_EQ(KESTRO_FAMILY_VAR1::match_feature_list("IO", "PR"), 2);
  EXPECT_EQ(KESTRO_FAMILY_VAR1::match_feature_list("IO|CORE", "IO|CORE"), 2);
  expect_internal_error([] { KESTRO_FAMILY_VAR1::match_feature_list("IO", ""); }, "feature.size()");
}

// A firmware file: a fixed action, an IF_ACTION holding two comments, a
// closing comment.
class FamilyVar1ExpandFirmware : public FamilyVar1Expand {
 protected:
  void SetUp() override {
    FamilyVar1Expand::SetUp();
    // The firmware file owns every child. if_action is a borrowed pointer into it, so the tests
    // can reach the bracket.
    fw_file.reset(new ZAV_COMMON_XML_VOREN_ASSEMBLER_FW_FILE);
    fw_file->add_child(new ZAV_COMMON_XML_VOREN_ASSEMBLER_FIXED_ACTION);
    if_action = new ZAV_COMMON_XML_VOREN_ASSEMBLER_IF_ACTION;
    if_action->write_attribute_string("condition", "PR");
    if_action->add_child(comment("one"));
    if_action->add_child(comment("two"));
    fw_file->add_child(if_action);
    fw_file->add_child(comment("after"));
  }
  void TearDown() override {
    fw_file.reset();
    FamilyVar1Expand::TearDown();
  }
  static ZAV_COMMON_XML_ELEMENT* comment(const std::string& text) {
    auto* element = new ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMENT_ACTION;
    element->write_string(text);
    return element;
  }
  std::unique_ptr<ZAV_COMMON_XML_ELEMENT, FAMILY_VAR1_DESCRIPTION_RELEASE> fw_file;
  ZAV_COMMON_XML_ELEMENT* if_action = nullptr;
};

TEST_F(FamilyVar1ExpandFirmware, IfActionsFlattenAndFoldBack) {
  // Flattening keeps the IF_ACTION as an empty marker that still holds its condition. Its former
  // children follow it, then an IF_ACTION_END, then the rest of the file.
  assembler->expand_if_actions(fw_file.get());
  const ELEMENTS& flat = fw_file->get_childs();
  ASSERT_EQ(tags(flat),
            (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_FIXED_ACTION, ZAV_COMMON_XML_ENUM_IF_ACTION,
                                              ZAV_COMMON_XML_ENUM_COMMENT_ACTION, ZAV_COMMON_XML_ENUM_COMMENT_ACTION,
                                              ZAV_COMMON_XML_ENUM_IF_ACTION_END, ZAV_COMMON_XML_ENUM_COMMENT_ACTION}));
  EXPECT_EQ(flat[1]->get_child_count(), 0u);
  EXPECT_EQ(flat[1]->attribute_info[flat[1]->get_attribute_index("condition")].value, "PR");
  EXPECT_EQ(flat[2]->get_value_info().value, "one");

  // Folding back moves everything between the marker and its end marker under the marker again and
  // drops the end marker.
  assembler->collapse_if_actions(fw_file.get());
  const ELEMENTS& back = fw_file->get_childs();
  ASSERT_EQ(tags(back),
            (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_FIXED_ACTION, ZAV_COMMON_XML_ENUM_IF_ACTION,
                                              ZAV_COMMON_XML_ENUM_COMMENT_ACTION}));
  ASSERT_EQ(tags(back[1]->get_childs()),
            (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_COMMENT_ACTION, ZAV_COMMON_XML_ENUM_COMMENT_ACTION}));
  EXPECT_EQ(back[1]->get_childs()[1]->get_value_info().value, "two");
  EXPECT_EQ(back[2]->get_value_info().value, "after");
}

TEST_F(FamilyVar1ExpandFirmware, IfActionsRefuseBrokenBrackets) {
  // An IF_ACTION without children, an end marker in the description.
  const ELEMENTS comments = if_action->get_childs();
  if_action->ungroup_all_child();
  for (ZAV_COMMON_XML_ELEMENT* child : comments) ZAV_COMMON_XML_ELEMENT::release(child);
  expect_internal_error([&] { assembler->expand_if_actions(fw_file.get()); },
                        "if_action != NULL && if_action->get_child_count() > 0");
  // After the refusal, the file holds no children, and what was taken out has been freed.
  EXPECT_EQ(fw_file->get_child_count(), 0u);  // what was taken out is freed

  fw_file.reset(new ZAV_COMMON_XML_VOREN_ASSEMBLER_FW_FILE);
  fw_file->add_child(new ZAV_COMMON_XML_VOREN_ASSEMBLER_IF_ACTION_END);
  expect_internal_error([&] { assembler->expand_if_actions(fw_file.get()); },
                        "child->info.sub_class_type != ZAV_COMMON_XML_ENUM_IF_ACTION_END");

  // Folding back: an opening inside an open one, an end without children,
  // an opening never closed.
  struct CASE {
    std::vector<ZAV_COMMON_XML_ENUM> children;
    std::string error;
  };
  // An opening inside an open bracket, or a bracket never closed before the next element, gives
  // "if_action == NULL". An end right after its opening, with nothing between, gives the
  // child-count text.
  const std::vector<CASE> cases = {
      {{ZAV_COMMON_XML_ENUM_IF_ACTION, ZAV_COMMON_XML_ENUM_IF_ACTION}, "if_action == NULL"},
      {{ZAV_COMMON_XML_ENUM_IF_ACTION, ZAV_COMMON_XML_ENUM_IF_ACTION_END}, "if_action->get_child_count() > 0"},
      {{ZAV_COMMON_XML_ENUM_IF_ACTION, ZAV_COMMON_XML_ENUM_COMMENT_ACTION}, "if_action == NULL"},
  };
  for (const CASE& item : cases) {
    fw_file.reset(new ZAV_COMMON_XML_VOREN_ASSEMBLER_FW_FILE);
    for (ZAV_COMMON_XML_ENUM tag : item.children) {
      if (tag == ZAV_COMMON_XML_ENUM_IF_ACTION) fw_file->add_child(new ZAV_COMMON_XML_VOREN_ASSEMBLER_IF_ACTION);
      if (tag == ZAV_COMMON_XML_ENUM_IF_ACTION_END)
        fw_file->add_child(new ZAV_COMMON_XML_VOREN_ASSEMBLER_IF_ACTION_END);
      if (tag == ZAV_COMMON_XML_ENUM_COMMENT_ACTION) fw_file->add_child(comment("x"));
    }
    expect_internal_error([&] { assembler->collapse_if_actions(fw_file.get()); }, item.error);
  }
  // An opening that already holds children.
  fw_file.reset(new ZAV_COMMON_XML_VOREN_ASSEMBLER_FW_FILE);
  auto* holding = new ZAV_COMMON_XML_VOREN_ASSEMBLER_IF_ACTION;
  holding->add_child(comment("x"));
  fw_file->add_child(holding);
  expect_internal_error([&] { assembler->collapse_if_actions(fw_file.get()); },
                        "if_action != NULL && if_action->get_child_count() == 0");
}

TEST_F(FamilyVar1ExpandFirmware, NameHashCommentIsTheSecondChild) {
  // The NameHash text is derived from the output path, so the expected value below holds only for
  // this path.
  argument.output = "/tmp/some/folder/out.rbf";
  assembler->insert_name_hash_comment(fw_file.get());
  const ELEMENTS& children = fw_file->get_childs();
  ASSERT_EQ(children.size(), 4u);
  EXPECT_EQ(children[1]->info.sub_class_type, ZAV_COMMON_XML_ENUM_COMMENT_ACTION);
  // The comment is placed right after the fixed action, so the IF_ACTION moves to index 2.
  EXPECT_EQ(children[1]->get_value_info().value,
            "NameHash:81ff78c5996923177c833006e4bea9f2e9a97d62c5ce8eabe6d1fef11ac5b0b8");
  EXPECT_EQ(children[2], if_action);

  // Only the exact switch-off texts skip it; the first child must be the
  // fixed action otherwise.
  for (const std::string value : {"true", "ON", "1", "TRUE"}) {
    SCOPED_TRACE(value);
    fw_file.reset(new ZAV_COMMON_XML_VOREN_ASSEMBLER_FW_FILE);
    fw_file->add_child(comment("first"));
    argument.cmd_args.set_arg("skip_auto_comment", value);
    if (value == "TRUE") {
      expect_internal_error([&] { assembler->insert_name_hash_comment(fw_file.get()); },
                            "fw_file->get_childs().front()->info.sub_class_type == ZAV_COMMON_XML_ENUM_FIXED_ACTION");
    } else {
      assembler->insert_name_hash_comment(fw_file.get());
      EXPECT_EQ(fw_file->get_child_count(), 1u);
    }
  }
}

TEST_F(FamilyVar1Expand, AutoCommentGoesInFrontOnceARun) {
  argument.customized_xml = 1;
  argument.xml = "descriptions/custom.xml";
  // The section starts with its main_descriptor, which the auto comment must follow.
  ZAV_COMMON_XML_ELEMENT* element = io_section("<main_descriptor/><comment_action>body</comment_action>");
  ZAV_COMMON_XML_ELEMENT* descriptor = element->get_childs().at(0);
  ELEMENTS new_childs;
  // new_childs receives the descriptor and then the new comment; the element keeps only its body
  // comment. The test adds them back itself to rebuild the section.
  assembler->insert_auto_comments(new_childs, element);
  ASSERT_EQ(new_childs.size(), 2u);
  EXPECT_EQ(new_childs[0], descriptor);
  EXPECT_EQ(new_childs[1]->get_value_info().value, "Standalone EXE Customizd XML: descriptions/custom.xml");
  EXPECT_EQ(tags(element->get_childs()), std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_COMMENT_ACTION});
  for (ZAV_COMMON_XML_ELEMENT* child : new_childs) element->add_child(child);

  // Done for this run.
  ELEMENTS more;
  // A second call in the same run adds nothing.
  assembler->insert_auto_comments(more, element);
  EXPECT_TRUE(more.empty());
}

TEST_F(FamilyVar1Expand, AutoCommentSwitchesAndLimits) {
  ZAV_COMMON_XML_ELEMENT* element = io_section("<comment_action>body</comment_action>");
  ELEMENTS new_childs;
  // Off without a customised description, or with the skip switch.
  argument.customized_xml = 0;
  assembler->insert_auto_comments(new_childs, element);
  argument.customized_xml = 1;
  argument.cmd_args.set_arg("skip_auto_comment", "true");
  assembler->insert_auto_comments(new_childs, element);
  EXPECT_TRUE(new_childs.empty());

  // "TRUE" does not skip; a caller reader changes the wording; 4088 bytes
  // is the most a comment holds.
  argument.cmd_args.set_arg("skip_auto_comment", "TRUE");
  // With a reader present, the prefix reads "Programmer" instead of "Standalone EXE".
  assembler->m_has_sof_reader = true;
  const std::string prefix = "Programmer Customizd XML: ";
  // The prefix is 26 characters. A path of 4063 makes the text 4089 bytes, one over the 4088 limit
  // (4096 - 8). Dropping one character gives exactly 4088, which is accepted.
  argument.xml = std::string(4088 - prefix.size() + 1, 'x');
  expect_internal_error([&] { assembler->insert_auto_comments(new_childs, element); },
                        "string.size() <= (_4K_SIZE_ - 8)");
  argument.xml.pop_back();
  assembler->insert_auto_comments(new_childs, element);
  ASSERT_EQ(new_childs.size(), 1u);
  EXPECT_EQ(new_childs[0]->get_value_info().value, prefix + argument.xml);
  // These comments were never added to the element, so the test frees them itself.
  for (ZAV_COMMON_XML_ELEMENT* child : new_childs) ZAV_COMMON_XML_ELEMENT::release(child);
}

TEST_F(FamilyVar1Expand, FirmwareFilesComeFromTheZipOfTheSectionHash) {
  ScratchDir dir;
  const std::string common = dir.path() + "/common/";
  const std::string unshipped = dir.path() + "/unshipped/";
  std::filesystem::create_directories(common + "firmware");
  std::filesystem::create_directories(unshipped + "firmware");
  ZAV_COMMON::zav_set_common_programmer(common);
  ZAV_COMMON::zav_set_unshipped_programmer(unshipped);
  // The zip goes in the common firmware folder as tuskar_tk5.zip, with one entry per hash folder,
  // SHA_256 and SHA_384.
  ASSERT_TRUE(write_test_zip(common + "firmware/tuskar_tk5.zip",
                             {{"tk5/SHA_256/main.fw", "FW-256"}, {"tk5/SHA_384/main.fw", "FW-384"}}));
  std::string source = "PROD";
  // The file is read as text, and the returned array is freed before returning.
  auto fetch = [&]() {
    DWORD size = 0;
    BYTE* data = assembler->get_zip_firmware_file(source, "main", ".fw", size);
    std::string text(reinterpret_cast<const char*>(data), size);
    KESTRO_RELEASE_ARRAY(data);
    return text;
  };

  // The tracker's hash chooses which hash folder inside the zip is read.
  tracker.hash = ZAV_COMMON_XML_ENUM_SHA_256;
  EXPECT_EQ(fetch(), "FW-256");
  tracker.hash = ZAV_COMMON_XML_ENUM_SHA_384;
  EXPECT_EQ(fetch(), "FW-384");

  // The run's source wins, with a word in a stand-alone run.
  KESTRO_SETTING_MGR::set_unit_test(true);
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  // The command argument replaces the caller's source in place. In a standalone run, the
  // replacement is also printed.
  argument.cmd_args.set_arg("cmf_firmware_source", "PROD");
  source = "TEST";
  EXPECT_EQ(fetch(), "FW-384");
  EXPECT_EQ(source, "PROD");
  EXPECT_EQ(printed_texts(), std::vector<std::string>{"Overwrite CMF/Firmware source: PROD"});
  KESTRO_SETTING_MGR::set_standalone_exe(false);

  DWORD size = 0;
  // An empty file name is refused.
  expect_internal_error([&] { assembler->get_zip_firmware_file(source, "", ".fw", size); }, "firmware_path.size() > 0");
  // The programmer folders are cleared so later tests do not resolve paths into the scratch
  // directory, which is gone by then.
  ZAV_COMMON::zav_set_common_programmer("");
  ZAV_COMMON::zav_set_unshipped_programmer("");
}

// ---------------------------------------------------------------------------
// The dispatcher

// The section elements of a bitstream holding `sections`.
class FamilyVar1Dispatch : public FamilyVar1Expand {
 protected:
  ELEMENTS bitstream(const std::string& sections) {
    section = parse_family_var1_description("<voren><bitstream>" + sections + "</bitstream></voren>");
    EXPECT_NE(section, nullptr);
    return section->bitstream.at(0)->get_childs();
  }
  // first, last and attributes are filled by the call. The last argument is always false here.
  bool expand(ZAV_COMMON_XML_ELEMENT* element, bool first_section, bool pr_sector_group = false) {
    return assembler->expand_section(element, first, last, attributes, first_section, pr_sector_group, false);
  }
  std::vector<std::string> attribute_names() const {
    std::vector<std::string> names;
    for (const auto& attribute : attributes) names.push_back(attribute.name + "=" + attribute.value);
    return names;
  }
  ELEMENTS::const_iterator first, last;
  std::vector<ZAV_COMMON_XML_ATTRIBUTE_INFO> attributes;
};

TEST_F(FamilyVar1Dispatch, MainSectionsOnceEachTestSectionsAnyNumber) {
  argument.customized_xml = 0;
  const ELEMENTS sections = bitstream(
      "<io_main_section compression=\"OFF\" hash=\"SHA_384\"><nop/><nop/></io_main_section>"
      "<test_main_section><nop/></test_main_section><test_main_section><nop/></test_main_section>"
      "<io_main_section><nop/></io_main_section>");
  // The filter list is filled in beforehand to check that expanding a section resets it.
  assembler->m_pr_firmware_mcast_filter = {{1}, {2}};
  ASSERT_TRUE(expand(sections[0], true));
  EXPECT_EQ(tracker.bitstream_type_name, "IO");
  // The children, and the given attributes in attribute order.
  EXPECT_TRUE(first == sections[0]->get_childs().begin() && last == sections[0]->get_childs().end());
  EXPECT_EQ(last - first, 2);
  // The attributes come back in the element's attribute order, with hash before compression, not
  // in the order they were written.
  EXPECT_EQ(attribute_names(), (std::vector<std::string>{"hash=SHA_384", "compression=OFF"}));
  // Every section starts with one empty filter list.
  EXPECT_EQ(assembler->m_pr_firmware_mcast_filter, std::vector<std::vector<DWORD>>{{}});

  for (int i = 1; i <= 2; ++i) {
    tracker.bitstream_type_name.clear();
    EXPECT_TRUE(expand(sections[i], false));
    EXPECT_EQ(tracker.bitstream_type_name, "TEST");
  }
  // A second IO main section in the same run is refused. Test sections may repeat any number of
  // times.
  expect_internal_error([&] { expand(sections[3], false); }, "io_main_section == 0");
  // A new run counts anew.
  EXPECT_TRUE(expand(sections[3], true));

  // A child that is no section.
  tracker.bitstream_type_name = "kept";
  // An element that is not a section returns false and leaves the tracker's type name untouched.
  EXPECT_FALSE(expand(sections[3]->get_childs().at(0), false));
  EXPECT_EQ(tracker.bitstream_type_name, "kept");
}

TEST_F(FamilyVar1Dispatch, FirmwareAndCmfSectionsHandBackNoAttributes) {
  argument.output = "/tmp/some/folder/out.rbf";
  std::unique_ptr<ZAV_COMMON_XML_ELEMENT, FAMILY_VAR1_DESCRIPTION_RELEASE> fw_file(
      new ZAV_COMMON_XML_VOREN_ASSEMBLER_FW_FILE);
  fw_file->add_child(new ZAV_COMMON_XML_VOREN_ASSEMBLER_FIXED_ACTION);
  auto* if_action = new ZAV_COMMON_XML_VOREN_ASSEMBLER_IF_ACTION;
  if_action->write_attribute_string("condition", "PR");
  if_action->add_child(new ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMENT_ACTION);
  fw_file->add_child(if_action);
  // A firmware file gets its NameHash comment after the fixed action and has its IF bracket
  // flattened. first to last then spans all five children, and no attributes come back.
  ASSERT_TRUE(expand(fw_file.get(), true));
  EXPECT_EQ(tracker.bitstream_type_name, "FW");
  // The name hash second, the IF bracket flattened.
  EXPECT_EQ(tags(fw_file->get_childs()),
            (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_FIXED_ACTION, ZAV_COMMON_XML_ENUM_COMMENT_ACTION,
                                              ZAV_COMMON_XML_ENUM_IF_ACTION, ZAV_COMMON_XML_ENUM_COMMENT_ACTION,
                                              ZAV_COMMON_XML_ENUM_IF_ACTION_END}));
  EXPECT_EQ(fw_file->get_childs()[1]->get_value_info().value,
            "NameHash:81ff78c5996923177c833006e4bea9f2e9a97d62c5ce8eabe6d1fef11ac5b0b8");
  EXPECT_EQ(last - first, 5);
  EXPECT_TRUE(attributes.empty());

  std::unique_ptr<ZAV_COMMON_XML_ELEMENT, FAMILY_VAR1_DESCRIPTION_RELEASE> cmf(
      new ZAV_COMMON_XML_VOREN_ASSEMBLER_CMF_SECTION);
  ASSERT_TRUE(expand(cmf.get(), false));
  EXPECT_EQ(tracker.bitstream_type_name, "CMF");
  EXPECT_TRUE(attributes.empty());
  // A second CMF section in the run is refused, and a null section is refused before anything
  // else.
  expect_internal_error([&] { expand(cmf.get(), false); }, "cmf_section == 0");
  expect_internal_error([&] { expand(nullptr, false); }, "section != NULL");
}

TEST_F(FamilyVar1Dispatch, SkipAutoCommentSwitchesOffBothComments) {
  argument.customized_xml = 1;
  argument.xml = "descriptions/custom.xml";
  argument.output = "out.rbf";
  // "true" switches off both the firmware NameHash comment and the section's auto comment. "TRUE"
  // switches off neither, leaving two firmware children and a comment before the nop.
  for (const std::string value : {"true", "TRUE"}) {
    SCOPED_TRACE(value);
    argument.cmd_args.set_arg("skip_auto_comment", value);
    std::unique_ptr<ZAV_COMMON_XML_ELEMENT, FAMILY_VAR1_DESCRIPTION_RELEASE> fw_file(
        new ZAV_COMMON_XML_VOREN_ASSEMBLER_FW_FILE);
    fw_file->add_child(new ZAV_COMMON_XML_VOREN_ASSEMBLER_FIXED_ACTION);
    ASSERT_TRUE(expand(fw_file.get(), true));
    const ELEMENTS io = bitstream("<io_main_section><nop/></io_main_section>");
    ASSERT_TRUE(expand(io[0], true));
    if (value == "true") {
      EXPECT_EQ(fw_file->get_child_count(), 1u);
      EXPECT_EQ(tags(io[0]->get_childs()), std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_NOP});
    } else {
      EXPECT_EQ(fw_file->get_child_count(), 2u);
      ASSERT_EQ(tags(io[0]->get_childs()),
                (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_COMMENT_ACTION, ZAV_COMMON_XML_ENUM_NOP}));
      EXPECT_EQ(io[0]->get_childs()[0]->get_value_info().value,
                "Standalone EXE Customizd XML: descriptions/custom.xml");
    }
  }
}

TEST_F(FamilyVar1Dispatch, PrAndAsicSectionsLetTheFamilyPrepareTheirData) {
  argument.customized_xml = 0;
  std::vector<bool> flags;
  // The family hook records the PR flag it is given for each data element.
  assembler->on_prepare_data_element = [&](ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*&, bool pr_flag) {
    flags.push_back(pr_flag);
  };
  const std::string cram =
      "<cram pr_mode=\"DENSE\" bitline_opcode=\"LUT2_OR\" two_d_compression=\"OFF\">"
      "<info x=\"0\" y=\"0\"><active start_frame=\"0\" end_frame=\"1\"/></info></cram>";
  // Only the first family with PR grouping groups PR data itself.
  struct CASE {
    std::string family;
    std::string tag;
    bool pr_sector_group;
    bool pr_flag;
  };
  // For tuskar, the PR flag is false when the run groups PR sectors and true when it does not.
  // wiralunde always passes true, whether the section is PR or ASIC. The section's children are
  // left in order.
  const std::vector<CASE> cases = {
      {"tuskar", "pr_main_section", true, false},     {"tuskar", "pr_main_section", false, true},
      {"tuskar", "asic_main_section", true, false},   {"wiralunde", "pr_main_section", true, true},
      {"wiralunde", "asic_main_section", true, true},
  };
  for (const CASE& item : cases) {
    SCOPED_TRACE(item.family + " " + item.tag);
    argument.family_pcf = item.family;
    argument.family = KESTRO_FAMILY_TRAITS::find(item.family);
    flags.clear();
    attributes.clear();
    const ELEMENTS sections = bitstream("<" + item.tag + " hash=\"SHA_384\"><nop/>" + cram + "</" + item.tag + ">");
    ASSERT_TRUE(expand(sections[0], true, item.pr_sector_group));
    EXPECT_EQ(flags, std::vector<bool>{item.pr_flag});
    EXPECT_EQ(tags(sections[0]->get_childs()),
              (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_NOP, ZAV_COMMON_XML_ENUM_CRAM}));
    // An ASIC section runs with the bitstream-wide settings only.
    const bool asic = item.tag == "asic_main_section";
    EXPECT_EQ(tracker.bitstream_type_name, asic ? "ASIC" : "PR");
    // An ASIC section hands back no attributes of its own, while a PR section gives back its hash.
    EXPECT_EQ(attribute_names(), asic ? std::vector<std::string>{} : std::vector<std::string>{"hash=SHA_384"});
  }
  // The family is set back to tuskar so the double PR check below runs on the fixture's device.
  argument.family_pcf = "tuskar";
  argument.family = KESTRO_FAMILY_TRAITS::find("tuskar");
  const ELEMENTS twice =
      bitstream("<pr_main_section><nop/></pr_main_section><pr_main_section><nop/></pr_main_section>");
  ASSERT_TRUE(expand(twice[0], true));
  // A second PR main section in one run is refused.
  expect_internal_error([&] { expand(twice[1], false); }, "pr_main_section == 0");
}

}  // namespace
