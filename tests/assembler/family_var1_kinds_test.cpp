// Expansion of main and test sections by the kind of each child, the burn-in
// and option-bit requests, the comment action and the data-element test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_database.h"
#include "kestro_family_var1.h"
#include "kestro_sof_reader.h"
#include "kestro_test_access.h"
#include "zav_options.h"

namespace {

// Packs y into the high 16 bits and x into the low 16 bits. For example, pos(1, 0) = 0x1, pos(0,
// 1) = 0x10000 and pos(3, 1) = 0x10003.
DWORD pos(DWORD x, DWORD y) { return (y << 16) | x; }

// One request to the family's grouping.
struct GROUP_REQUEST {
  DWORD data_type;
  bool need_cnoc_flag;
  bool need_tile;
  bool test_mode;
  DWORD style;
  std::vector<DWORD> filter;
  bool restricted;
  // Lets EXPECT_EQ compare a whole request, including the filter vector.
  bool operator==(const GROUP_REQUEST& o) const {
    return data_type == o.data_type && need_cnoc_flag == o.need_cnoc_flag && need_tile == o.need_tile &&
           test_mode == o.test_mode && style == o.style && filter == o.filter && restricted == o.restricted;
  }
};

class FamilyVar1Kinds : public FamilyVar1Fixture<> {
 protected:
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    // No customised-description comment unless a test asks for it.
    argument.customized_xml = 0;
    set_up_shipped("tk5");
    if (HasFatalFailure()) return;
    // The grouping answers with `groups` and logs what was asked.
    assembler->on_get_sector_groups = [this](DWORD data_type, bool one_per_sector, bool need_cnoc_flag, bool need_tile,
                                             bool test_mode, DWORD style, std::vector<DWORD> filter, DWORD count,
                                             bool restricted) {
      EXPECT_FALSE(one_per_sector);
      EXPECT_EQ(count, 2u);
      requests.push_back({data_type, need_cnoc_flag, need_tile, test_mode, style, filter, restricted});
      return groups;
    };
  }
  void TearDown() override {
    // The reader is detached first because set_options gave the assembler a raw pointer to it.
    assembler->set_sof_reader(nullptr);
    document.reset();
    FamilyVar1Fixture::TearDown();
  }

  // The section element of a document with one section `tag` holding
  // `children`.
  ZAV_COMMON_XML_ELEMENT* section(const std::string& children, const std::string& tag = "io_main_section") {
    // Each call replaces `document`, so a test works only with the latest section it built.
    document = parse_family_var1_description("<voren><bitstream><" + tag + ">" + children + "</" + tag +
                                             "></bitstream></voren>");
    EXPECT_NE(document, nullptr);
    // Returns the first child of the first bitstream element, which is the section tag.
    return document->bitstream.at(0)->get_childs().at(0);
  }

  // Tags of the children, in order.
  static std::vector<ZAV_COMMON_XML_ENUM> tags(const ZAV_COMMON_XML_ELEMENT* element) {
    std::vector<ZAV_COMMON_XML_ENUM> list;
    for (const ZAV_COMMON_XML_ELEMENT* child : element->get_childs()) list.push_back(child->info.sub_class_type);
    return list;
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> texts;
    for (const auto& m : printed) {
      // Both warning kinds are counted, in the order they were printed.
      if (m.type == ZAV_COMMON_MSG_UT_WARNING || m.type == ZAV_COMMON_MSG_WARNING) texts.push_back(m.text);
    }
    return texts;
  }

  // A design image whose options carry `device` settings.
  void set_options(const PB::OPTIONS& options) {
    // A new reader is made on every call and its option data is set through test access. The
    // assembler sees only a raw pointer to it.
    reader.reset(new KESTRO_SOF_READER);
    KESTRO_SOF_READER_TEST_ACCESS::set_option_data(*reader, options);
    assembler->set_sof_reader(reader.get());
  }

  std::unique_ptr<KESTRO_SOF_READER> reader;
  FAMILY_VAR1_DESCRIPTION document;
  std::vector<std::vector<DWORD>> groups;
  std::vector<GROUP_REQUEST> requests;
};

typedef ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA DATA;

// ---------------------------------------------------------------------------
// Data elements of a main section

TEST_F(FamilyVar1Kinds, DataWithoutSectorsBecomesOneDataPerGroup) {
  groups = {{pos(0, 0), pos(1, 0)}, {pos(0, 1)}, {pos(1, 1), pos(2, 1), pos(3, 1)}};
  // This turns on the automatic comment that SetUp switched off.
  argument.customized_xml = 1;
  ZAV_COMMON_XML_ELEMENT* io = section("<nop/><io_csr/><nop/>");
  // The second argument is passed through as the `restricted` flag of each grouping request (see
  // DataRequestFlagsFollowTheKind).
  assembler->expand_main_section(io, false);

  // The automatic comment first, then document order.
  EXPECT_EQ(tags(io), (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_COMMENT_ACTION, ZAV_COMMON_XML_ENUM_NOP,
                                                        ZAV_COMMON_XML_ENUM_IO_CSR, ZAV_COMMON_XML_ENUM_IO_CSR,
                                                        ZAV_COMMON_XML_ENUM_IO_CSR, ZAV_COMMON_XML_ENUM_NOP}));
  // The data elements start at index 2, after the comment and the first nop. There is one per
  // group, in group order.
  for (size_t g = 0; g < groups.size(); ++g) {
    const auto* data = dynamic_cast<const DATA*>(io->get_childs().at(2 + g));
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->info.size(), groups[g].size());
    for (size_t i = 0; i < groups[g].size(); ++i) {
      // Each info's xy address is packed with pos() and must match the group's positions in order.
      EXPECT_EQ(pos(data->info[i]->attribute.xy_address.x, data->info[i]->attribute.xy_address.y), groups[g][i]);
    }
  }
  // The family's own choice of grouping over every IO sector.
  ASSERT_EQ(requests.size(), 1u);
  // IO_CSR asks for the CNOC flag but not the tile, with style 0 and an empty filter.
  EXPECT_EQ(requests[0], (GROUP_REQUEST{ZAV_COMMON_XML_ENUM_IO_CSR, true, false, false, 0, {}, false}));
}

TEST_F(FamilyVar1Kinds, DataRequestFlagsFollowTheKind) {
  groups = {{pos(0, 0)}};
  // Tile-bound kinds ask for the tile; mix_sector_group is passed through.
  ZAV_COMMON_XML_ELEMENT* io = section("<palmo_csr/><cram/>");
  assembler->expand_main_section(io, true);
  ASSERT_EQ(requests.size(), 2u);
  // PALMO_CSR also asks for the tile. Both requests carry restricted true, taken from the true
  // passed to expand_main_section.
  EXPECT_EQ(requests[0], (GROUP_REQUEST{ZAV_COMMON_XML_ENUM_PALMO_CSR, true, true, false, 0, {}, true}));
  EXPECT_EQ(requests[1], (GROUP_REQUEST{ZAV_COMMON_XML_ENUM_CRAM, true, false, false, 0, {}, true}));

  // PALMO_CSR may find no sector and goes; other kinds may not.
  groups.clear();
  requests.clear();
  io = section("<palmo_csr/><nop/>");
  assembler->expand_main_section(io, false);
  EXPECT_EQ(tags(io), std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_NOP});
  expect_internal_error([&] { assembler->expand_main_section(section("<cram/>"), false); },
                        "groups.size() > 0 || child->info.sub_class_type == ZAV_COMMON_XML_ENUM_PALMO_CSR || "
                        "is_klmm_related_xml_enum(child->info.sub_class_type)");
  // BBUS takes exactly one group.
  groups = {{pos(0, 0)}, {pos(1, 0)}};
  // Two groups are refused for BBUS.
  expect_internal_error([&] { assembler->expand_main_section(section("<bbus/>"), false); }, "groups.size() == 1");
}

TEST_F(FamilyVar1Kinds, DataWithSectorsStaysAndFamilyFilterDecides) {
  groups = {{pos(0, 0)}};
  ZAV_COMMON_XML_ELEMENT* io = section("<io_csr><info x=\"0\" y=\"0\"/></io_csr>");
  // An element that already lists sectors is kept as the same object, and no grouping is asked
  // for.
  const ZAV_COMMON_XML_ELEMENT* given = io->get_childs().at(0);
  assembler->expand_main_section(io, false);
  ASSERT_EQ(io->get_child_count(), 1u);
  EXPECT_EQ(io->get_childs().at(0), given);
  EXPECT_EQ(dynamic_cast<const DATA*>(given)->info.size(), 1u);
  EXPECT_TRUE(requests.empty());

  // A family that has the kind unconfigured drops it; a narrowed filter is
  // what the grouping gets.
  assembler->on_filter_sectors = [](DWORD, std::vector<DWORD>&) { return false; };
  io = section("<io_csr/><nop/>");
  assembler->expand_main_section(io, false);
  EXPECT_EQ(tags(io), std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_NOP});
  // A filter hook that answers true and narrows the list to one position makes that list the
  // request's filter.
  assembler->on_filter_sectors = [](DWORD, std::vector<DWORD>& sectors) {
    sectors = {pos(2, 0)};
    return true;
  };
  assembler->expand_main_section(section("<io_csr/>"), false);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].filter, std::vector<DWORD>{pos(2, 0)});

  // The feature list can keep the family's filter out.
  assembler->slot_calls.clear();
  assembler->expand_main_section(section("<io_csr __hidden__=\"WL_IO_CSR_NOT_DETERMINED_BY_EMIF\"/>"), false);
  // With this hidden feature, only the grouping slot is called and the filter hook is skipped.
  EXPECT_EQ(assembler->slot_calls, std::vector<std::string>{"get_sector_groups"});
}

TEST_F(FamilyVar1Kinds, VariantTheDeviceLacksIsSkipped) {
  // This static flag is turned on for the expansion and cleared right after, so it does not leak
  // into later tests.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  groups = {{pos(0, 0), pos(1, 0)}};
  // Type v77 matches neither the CNT type nor the device's variant, so the element is skipped with
  // a warning.
  ZAV_COMMON_XML_ELEMENT* io = section("<io_csr type=\"v77\"/><nop/>");
  assembler->expand_main_section(io, false);
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  EXPECT_EQ(tags(io), std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_NOP});
  EXPECT_EQ(warnings(),
            std::vector<std::string>{"IO_CSR data is skip because it does not match the CNT type or variant of v77"});
}

TEST_F(FamilyVar1Kinds, HipiFollowsTheDesignImage) {
  groups = {{pos(0, 0)}};
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  PB::OPTIONS options;
  struct CASE {
    const char* name;
    int flag;  // -1 absent
    bool kept;
  };
  const CASE cases[] = {{"absent", -1, true}, {"false", 0, true}, {"true", 1, false}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    printed.clear();
    // `options` is reused across cases, so the flag is cleared before each case may set it.
    options.mutable_device()->clear_enable_no_hipi_initialization_flow();
    if (c.flag >= 0) options.mutable_device()->set_enable_no_hipi_initialization_flow(c.flag == 1);
    set_options(options);
    ZAV_COMMON_XML_ELEMENT* io = section("<cram_hipi/><nop/>");
    assembler->expand_main_section(io, false);
    // Only a true flag removes cram_hipi, leaving the nop alone. An absent or false flag keeps
    // both children.
    EXPECT_EQ(io->get_child_count(), c.kept ? 2u : 1u);
    EXPECT_EQ(warnings(),
              c.kept ? std::vector<std::string>{} : std::vector<std::string>{"Skip HIPI because of SOF setting"});
  }
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  // Options without the device are refused.
  set_options(PB::OPTIONS());
  expect_internal_error([&] { assembler->expand_main_section(section("<cram_hipi/>"), false); },
                        "option->has_device()");
}

TEST_F(FamilyVar1Kinds, DataRulesOfAMainSection) {
  groups = {{pos(0, 0)}};
  const struct {
    const char* children;
    const char* error;
  } cases[] = {
      {"<pr_firmware filepath=\"f\"/>",
       "child->info.sub_class_type != ZAV_COMMON_XML_ENUM_PR_FIRMWARE && child->info.sub_class_type != "
       "ZAV_COMMON_XML_ENUM_PR_CRAM_WORKAROUND"},
      {"<pr_cram_workaround/>",
       "child->info.sub_class_type != ZAV_COMMON_XML_ENUM_PR_FIRMWARE && child->info.sub_class_type != "
       "ZAV_COMMON_XML_ENUM_PR_CRAM_WORKAROUND"},
      {"<cram pr_mode=\"DENSE\"/>", "data->is_attribute_empty(\"pr_mode\")"},
      {"<cram mask_label=\"m\"/>", "data->is_attribute_empty(\"mask_label\")"},
      {"<cram cnoc4=\"ON\"/>", "data != NULL && data->is_attribute_empty(\"cnoc4\")"},
      {"<cram bitline_opcode=\"LUT2_OR\"/>", "data->attribute.bitline_opcode == ZAV_COMMON_XML_ENUM__INVALID__"},
      // Nothing is left to stand in the section.
      {"<gpo_setup/>", "section->get_child_count() == 0 && new_childs.size() != 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.children);
    expect_internal_error([&] { assembler->expand_main_section(section(c.children), false); }, c.error);
  }
  // A null section, or one with no children, is refused before anything else.
  expect_internal_error([&] { assembler->expand_main_section(nullptr, false); },
                        "section != NULL && section->get_child_count() > 0");
  // REGSCAN is never auto-created.
  ZAV_COMMON_XML_ELEMENT* io = section("<regscan/>");
  // REGSCAN stays as written and never asks for a grouping.
  assembler->expand_main_section(io, false);
  EXPECT_EQ(tags(io), std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_REGSCAN});
  EXPECT_TRUE(requests.empty());
}

// ---------------------------------------------------------------------------
// Firmware, tables, GPO and AIB requests

TEST_F(FamilyVar1Kinds, IossmFirmwareOverTheIoGroup) {
  // One IO group of four positions.
  groups = {{pos(0, 0), pos(1, 0), pos(2, 0), pos(3, 0)}};
  ZAV_COMMON_XML_ELEMENT* io = section("<iossm_firmware source_if_fail=\"USER\" filepath_if_fail=\"io.hex\"/>");
  assembler->expand_main_section(io, false);
  const std::vector<ZAV_COMMON_XML_ENUM> pair = {ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION, ZAV_COMMON_XML_ENUM_FIRMWARE};
  std::vector<ZAV_COMMON_XML_ENUM> expected;
  // One multicast filter plus firmware pair per position gives four pairs. A closing filter with
  // no children follows them.
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), pair.begin(), pair.end());
  expected.push_back(ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION);
  EXPECT_EQ(tags(io), expected);
  EXPECT_EQ(io->get_childs().back()->get_child_count(), 0u);
  ASSERT_EQ(requests.size(), 1u);
  // Firmware asks without the CNOC flag and with style 2.
  EXPECT_EQ(requests[0], (GROUP_REQUEST{ZAV_COMMON_XML_ENUM_IO_CSR, false, false, false, 2, {}, false}));

  expect_internal_error(
      [&] { assembler->expand_main_section(section("<iossm_firmware source_if_fail=\"USER\"/>"), false); },
      "source_if_fail and filepath_if_fail must be both given or both absent");
  // With no groups, the single-group rule fails.
  groups.clear();
  expect_internal_error([&] { assembler->expand_main_section(section("<iossm_firmware/>"), false); },
                        "groups.size() == 1 && groups.at(0).size() > 0");
}

TEST_F(FamilyVar1Kinds, ParamTablesOnePerPosition) {
  groups = {{pos(0, 0), pos(1, 0), pos(2, 0)}};
  // The unaddressed UIBSSM table is expanded to one table per group position, three in all. The
  // addressed IOSSM table is kept as the same object after them.
  ZAV_COMMON_XML_ELEMENT* io = section("<uibssm_param_table/><iossm_param_table x=\"1\" y=\"0\"/>");
  const ZAV_COMMON_XML_ELEMENT* addressed = io->get_childs().at(1);
  assembler->expand_main_section(io, false);
  ASSERT_EQ(io->get_child_count(), 4u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(io->get_childs().at(i)->info.sub_class_type, ZAV_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE);
  EXPECT_EQ(io->get_childs().at(3), addressed);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], (GROUP_REQUEST{ZAV_COMMON_XML_ENUM_UIB_CSR, true, false, false, 2, {}, false}));

  // The family filter is asked only when the feature list says so.
  assembler->on_filter_sectors = [](DWORD, std::vector<DWORD>&) { return false; };
  io = section("<iossm_param_table __hidden__=\"WL_IO_PARAM_TABLE_DETERMINED_BY_EMIF\"/><nop/>");
  assembler->expand_main_section(io, false);
  EXPECT_EQ(tags(io), std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_NOP});

  expect_internal_error([&] { assembler->expand_main_section(section("<iossm_param_table source=\"USER\"/>"), false); },
                        "param_table->is_attribute_empty(\"source\")");
  expect_internal_error([&] { assembler->expand_main_section(section("<iossm_param_table filepath=\"t\"/>"), false); },
                        "param_table->is_attribute_empty(\"filepath\")");
}

TEST_F(FamilyVar1Kinds, PalmoFirmwareWithoutDesignImage) {
  ZAV_COMMON_XML_ELEMENT* io = section("<palmo_firmware source=\"USER\" filepath=\"p.hex\"/>");
  // With no design image set, the multicast filter is emitted with no children before the
  // firmware.
  assembler->expand_main_section(io, false);
  ASSERT_EQ(tags(io),
            (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION, ZAV_COMMON_XML_ENUM_FIRMWARE}));
  EXPECT_EQ(io->get_childs().at(0)->get_child_count(), 0u);
}

TEST_F(FamilyVar1Kinds, AibIgnoreSendsToTilesWithoutUse) {
  // tk5 has six AIB sectors; none has a usable tile until the die says so.
  KESTRO_TUSKAR_DIE_INFO& dies = assembler->m_database->get_tuskar_die_info();
  ZAV_COMMON_XML_ELEMENT* io = section("<aib_ignore_palmo_fwd_data/><nop/>");
  assembler->expand_main_section(io, false);
  // Six sends (one per AIB sector), then the delay at index 6, then the nop.
  EXPECT_EQ(io->get_child_count(), 6u + 1u + 1u);
  EXPECT_EQ(io->get_childs().at(6)->info.sub_class_type, ZAV_COMMON_XML_ENUM_CNOC_DELAY_ACTION);

  // Every entry of the 2 by 3 die table is set, after which no AIB sector is sent to and only the
  // nop is left.
  for (DWORD x = 0; x < 2; ++x) {
    for (DWORD y = 0; y < 3; ++y) dies.palmo_die[x][y] = {3, 4, 0, 2, 0, 0, 0, 4372};
  }
  io = section("<aib_ignore_palmo_fwd_data/><nop/>");
  assembler->expand_main_section(io, false);
  EXPECT_EQ(tags(io), std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_NOP});
}

TEST_F(FamilyVar1Kinds, GpoSetupNeedsInputFileAndOptions) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  ZAV_COMMON_XML_ELEMENT* io = section("<gpo_setup/><nop/>");
  // With no input file, GPO_SETUP is dropped with a warning.
  assembler->expand_main_section(io, false);
  EXPECT_EQ(tags(io), std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_NOP});
  EXPECT_EQ(warnings(), std::vector<std::string>{"GPO_SETUP is skipped, no input file is defined"});
  KESTRO_SETTING_MGR::set_standalone_exe(false);
}

TEST_F(FamilyVar1Kinds, FirmwareWithoutTypeOrFilterStays) {
  ZAV_COMMON_XML_ELEMENT* io = section("<firmware filepath=\"a.hex\"/>");
  const ZAV_COMMON_XML_ELEMENT* firmware = io->get_childs().at(0);
  // Firmware with no type and no filter is left as the same object.
  assembler->expand_main_section(io, false);
  ASSERT_EQ(io->get_child_count(), 1u);
  EXPECT_EQ(io->get_childs().at(0), firmware);
}

// ---------------------------------------------------------------------------
// Test sections and burn-in

TEST_F(FamilyVar1Kinds, TestSectionBbusAsksTheTestNetworkByCnoc4) {
  groups = {{pos(0, 0), pos(1, 0)}};
  const struct {
    const char* cnoc4;
    bool test_mode;
  } cases[] = {{" cnoc4=\"OFF\"", false}, {" cnoc4=\"ON\"", true}, {"", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cnoc4);
    requests.clear();
    ZAV_COMMON_XML_ELEMENT* test = section(std::string("<bbus") + c.cnoc4 + "/><cram/>", "test_main_section");
    assembler->expand_test_section(test);
    // Other data kinds stay as they are in a test section.
    EXPECT_EQ(tags(test), (std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_BBUS, ZAV_COMMON_XML_ENUM_CRAM}));
    // BBUS is expanded to the two positions of the one group, while CRAM is left as written.
    EXPECT_EQ(dynamic_cast<const DATA*>(test->get_childs().at(0))->info.size(), 2u);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (GROUP_REQUEST{ZAV_COMMON_XML_ENUM_BBUS, true, false, c.test_mode, 0, {}, false}));
  }
  expect_internal_error([&] { assembler->expand_test_section(section("<pr_cram_workaround/>", "test_main_section")); },
                        "child->info.sub_class_type != ZAV_COMMON_XML_ENUM_PR_FIRMWARE && child->info.sub_class_type "
                        "!= ZAV_COMMON_XML_ENUM_PR_CRAM_WORKAROUND");
}

TEST_F(FamilyVar1Kinds, BurninFollowsTheDesignImage) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  ZAV_COMMON_XML_VOREN_ASSEMBLER_TEST_BURNIN burnin;
  std::vector<ZAV_COMMON_XML_ELEMENT*> made;
  // With no reader, two warnings are printed and no burn-in is made.
  assembler->create_test_burnin(&burnin, made);
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Cannot locate RODIR SOF Reader to get the option data",
                                                  "Skip TEST_BURNIN because SOF option does not exist"}));
  printed.clear();
  PB::OPTIONS options;
  options.mutable_device()->set_test_burnin_mode(false);
  set_options(options);
  // The mode set to false is a skip, and `made` stays empty.
  assembler->create_test_burnin(&burnin, made);
  EXPECT_EQ(warnings(), std::vector<std::string>{"Skip TEST_BURNIN because it is not turned on in SOF option"});
  EXPECT_TRUE(made.empty());
  KESTRO_SETTING_MGR::set_standalone_exe(false);

  options.mutable_device()->set_test_burnin_mode(true);
  options.mutable_device()->set_test_burnin_argument0(5);
  set_options(options);
  // When the mode is on, both arguments are required, and here only argument0 is set.
  expect_internal_error([&] { assembler->create_test_burnin(&burnin, made); },
                        "device.has_test_burnin_argument0() && device.has_test_burnin_argument1()");
  options.mutable_device()->set_test_burnin_argument1(6);
  set_options(options);
  // In a section the element goes and the action stands in its place.
  ZAV_COMMON_XML_ELEMENT* test = section("<test_burnin/>", "test_main_section");
  assembler->expand_test_section(test);
  // The test_burnin element is replaced in place by a single JTAG action.
  EXPECT_EQ(tags(test), std::vector<ZAV_COMMON_XML_ENUM>{ZAV_COMMON_XML_ENUM_TEST_JTAG_ACTION});
}

// ---------------------------------------------------------------------------
// Option bits

std::vector<std::string> send_words(const ZAV_COMMON_XML_ELEMENT* element) {
  std::vector<std::string> texts;
  // Returns the value text of each IPC word of a send action, in order.
  for (const auto* word : dynamic_cast<const ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION*>(element)->ipc_data) {
    texts.push_back(word->get_value_info().value);
  }
  return texts;
}

TEST_F(FamilyVar1Kinds, OptionBitsToOneSectorInCycles) {
  // FULL without the internal oscillator: 200 MHz.
  assembler->m_sdm_feature = ZAV_COMMON_XML_ENUM_FULL;
  assembler->m_intosc = KESTRO_BYTE_BOOLEAN_FALSE;
  // FULL without the internal oscillator gives 200, which scales each millisecond attribute by
  // 200,000 cycles.
  ASSERT_EQ(assembler->get_device_frequency(), 200u);
  ZAV_COMMON_XML_ELEMENT* io = section(
      "<option_bits x=\"1\" y=\"0\" data=\"3\" seu_start_or_interval_time=\"2\" "
      "seu_schedule_repeat_time=\"10\"/>");
  assembler->expand_main_section(io, false);
  ASSERT_EQ(io->get_child_count(), 1u);
  // Word 3 is seu_schedule_repeat_time: 10 * 200,000 = 2,000,000. Word 4 is
  // seu_start_or_interval_time: 2 * 200,000 = 400,000.
  EXPECT_EQ(send_words(io->get_childs().at(0)),
            (std::vector<std::string>{"0x00001002", "0x00000003", "2000000", "400000"}));
  // Explicit x and y give one send to that sector, with no grouping.
  EXPECT_TRUE(requests.empty());

  // 21475 ms at 200 MHz is one step past 32 bits; 21474 still fits.
  const struct {
    const char* attributes;
    const char* error;
  } cases[] = {
      {"seu_start_or_interval_time=\"21475\"",
       "OPTION_BITS seu_start_or_interval_time of 21475 at 200 MHz is 4295000000 clock cycles, which does not fit 32 "
       "bits"},
      {"seu_schedule_repeat_time=\"4000000\"",
       "OPTION_BITS seu_schedule_repeat_time of 4000000 at 200 MHz is 800000000000 clock cycles, which does not fit "
       "32 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    expect_internal_error(
        [&] {
          assembler->expand_main_section(section(std::string("<option_bits x=\"0\" y=\"0\" ") + c.attributes + "/>"),
                                         false);
        },
        c.error);
  }
  // 21474 * 200,000 = 4,294,800,000, which is still within 4,294,967,295.
  io = section("<option_bits x=\"0\" y=\"0\" seu_start_or_interval_time=\"21474\"/>");
  assembler->expand_main_section(io, false);
  EXPECT_EQ(send_words(io->get_childs().at(0)).at(3), "4294800000");

  // AUTO is refused because the cycle count needs LITE or FULL.
  assembler->m_sdm_feature = ZAV_COMMON_XML_ENUM_AUTO;
  expect_internal_error([&] { assembler->expand_main_section(section("<option_bits x=\"0\" y=\"0\"/>"), false); },
                        "m_sdm_feature == ZAV_COMMON_XML_ENUM_LITE || m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL");
}

TEST_F(FamilyVar1Kinds, OptionBitsToEveryCramSector) {
  assembler->m_sdm_feature = ZAV_COMMON_XML_ENUM_FULL;
  assembler->m_intosc = KESTRO_BYTE_BOOLEAN_FALSE;
  std::vector<KESTRO_MSG> messages;
  // Messages go to this vector while the test runs and are detached at the end.
  assembler->set_messages(&messages);
  groups = {{pos(0, 0)}, {pos(1, 0)}, {pos(2, 0)}};
  ZAV_COMMON_XML_ELEMENT* test =
      section("<option_bits data=\"1\" seu_schedule_repeat_time=\"10\" max_sectors=\"1\"/>", "test_main_section");
  assembler->expand_test_section(test);
  // One send per sector, then the delay.
  ASSERT_EQ(test->get_child_count(), 4u);
  EXPECT_EQ(test->get_childs().back()->info.sub_class_type, ZAV_COMMON_XML_ENUM_CNOC_DELAY_ACTION);
  ASSERT_EQ(requests.size(), 1u);
  // With no x and y, every CRAM sector is asked for, without the CNOC flag and with style 1.
  EXPECT_EQ(requests[0], (GROUP_REQUEST{ZAV_COMMON_XML_ENUM_CRAM, false, false, false, 1, {}, false}));
  // The same 10 ms at 200 MHz gives 2,000,000, as in the single-sector case.
  EXPECT_EQ(send_words(test->get_childs().at(0)).at(2), "2000000");
  EXPECT_EQ(messages.size(), 1u);
  assembler->set_messages(nullptr);
}

// ---------------------------------------------------------------------------
// Comment action and data-element test

TEST_F(FamilyVar1Kinds, CommentActionFillsOneBlockAtMost) {
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  assembler->m_section_bitstream = &blocks;
  // 4088 characters plus 8 bytes fill exactly one 4096-byte block.
  assembler->add_comment_action(std::string(4088, 'c'));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].size, 4096u);
  // Both 4089 characters and an empty comment are refused, and no block is added.
  for (const std::string& comment : {std::string(4089, 'c'), std::string()}) {
    expect_internal_error([&] { assembler->add_comment_action(comment); },
                          "!comment.empty() && comment.size() <= (_4K_SIZE_ - 8)");
  }
  EXPECT_EQ(blocks.size(), 1u);
  // The blocks are freed here because the vector is the test's own. The pointer is then cleared so
  // the assembler does not keep it after the vector is gone.
  for (KESTRO_BITSTREAM_BLOCK& block : blocks) KESTRO_RELEASE_ARRAY(block.data);
  assembler->m_section_bitstream = nullptr;
}

TEST_F(FamilyVar1Kinds, DataElementIsWhatALayoutCarries) {
  EXPECT_TRUE(assembler->is_data_element(ZAV_COMMON_XML_ENUM_IO_CSR));
  // On tk5, IO_CSR is a data element, and the sector layout's CNT key is "IO".
  EXPECT_EQ(assembler->m_database->get_cnt_sector_info()->cnt_info->key, "IO");
  EXPECT_TRUE(assembler->is_data_element(ZAV_COMMON_XML_ENUM_CRAM));
  // FIRMWARE is not carried by the layout, so it is not a data element.
  EXPECT_FALSE(assembler->is_data_element(ZAV_COMMON_XML_ENUM_FIRMWARE));
}

}  // namespace
