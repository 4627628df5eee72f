// The set-up steps of a run: schema path, element counts, SDM feature,
// generator with the device's tiles, layout database, tile list and the
// section parent.
#include "family_var1_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "family_var1_probe.h"
#include "kestro_common_dev.h"
#include "kestro_database.h"
#include "kestro_test_fixtures.h"
#include "kestro_test_support.h"
#include "scripted_generator.h"
#include "standin_device_set.h"
#include "zav_common.h"

namespace {

// Each test builds its own argument record and probe. Tear-down clears the programmer folder that
// SchemaPath sets, so the next test does not start with it.
class FamilyVar1Setup : public KestroTest {
 protected:
  void TearDown() override {
    ZAV_COMMON::zav_set_common_programmer("");
    KestroTest::TearDown();
  }
  // Only the device PCF is set; every other field keeps its default, so each test sets the fields
  // it checks.
  KESTRO_TUSKAR_ARG argument_for(const std::string& device) {
    KESTRO_TUSKAR_ARG argument;
    argument.device_pcf = device;
    return argument;
  }
  // The script and log are shared by every scripted factory a test builds. The log's "run."
  // entries are what ShippedDeviceSetUp compares against.
  SCRIPTED_GENERATOR_SCRIPT script;
  SCRIPTED_GENERATOR_LOG log;
};

// The schema path is the programmer folder, then "xsd/", then the family of the device, then
// "_bitstream_asm_", then "rbf" or "fw" by the flag, then ".xsd". For example, tk5 with false
// gives tuskar and rbf. The assembler reads its argument record through the pointer at each call,
// so setting no_xsd after construction still gives an empty path.
TEST_F(FamilyVar1Setup, SchemaPath) {
  ZAV_COMMON::zav_set_common_programmer("/opt/programmer");
  KESTRO_TUSKAR_ARG tk = argument_for("tk5");
  FAMILY_VAR1_PROBE tk_assembler(&tk);
  EXPECT_EQ(tk_assembler.get_schema_path(false), "/opt/programmer/xsd/tuskar_bitstream_asm_rbf.xsd");
  EXPECT_EQ(tk_assembler.get_schema_path(true), "/opt/programmer/xsd/tuskar_bitstream_asm_fw.xsd");
  KESTRO_TUSKAR_ARG wl = argument_for("wl6");
  FAMILY_VAR1_PROBE wl_assembler(&wl);
  EXPECT_EQ(wl_assembler.get_schema_path(true), "/opt/programmer/xsd/wiralunde_bitstream_asm_fw.xsd");
  wl.no_xsd = 1;
  EXPECT_EQ(wl_assembler.get_schema_path(false), "");
}

// In bitstream mode the check keeps the first input_file element and the settings' one_cnoc_mode.
// It asserts there is no fw_file, exactly one bitstream and the ".rbf" extension.
TEST_F(FamilyVar1Setup, ElementCountsOfABitstreamDescription) {
  KESTRO_TUSKAR_ARG argument = argument_for("tk5");
  FAMILY_VAR1_PROBE assembler(&argument);
  FAMILY_VAR1_DESCRIPTION root = parse_family_var1_description(
      "<voren><input_file><sof_file label=\"A\" file=\"a.sof\"/></input_file><settings one_cnoc_mode=\"ON\"/>"
      "<bitstream><io_main_section/></bitstream></voren>");
  ASSERT_NE(root, nullptr);
  assembler.check_element_counts(root.get(), false, ".rbf");
  // The stored pointer is the parsed element itself, so it is compared by address.
  EXPECT_EQ(assembler.m_input_file, root->input_file[0]);
  EXPECT_TRUE(assembler.m_one_cnoc_mode);

  FAMILY_VAR1_DESCRIPTION plain = parse_family_var1_description(minimal_bitstream_description());
  ASSERT_NE(plain, nullptr);
  // The same assembler is reused, and the second call overwrites both fields: with no input_file
  // the pointer becomes null, and with no settings the CNOC mode is off.
  assembler.check_element_counts(plain.get(), false, ".rbf");
  EXPECT_EQ(assembler.m_input_file, nullptr);
  EXPECT_FALSE(assembler.m_one_cnoc_mode);
  // An ".fw" name is still refused in bitstream mode.
  expect_internal_error([&] { assembler.check_element_counts(plain.get(), false, ".fw"); },
                        "strcmp(output_file_extension, \".rbf\") == 0");
  // The reader refuses a second bitstream element; one added afterwards
  // reaches the check.
  plain->add_child(new ZAV_COMMON_XML_VOREN_ASSEMBLER_BITSTREAM());
  expect_internal_error([&] { assembler.check_element_counts(plain.get(), false, ".rbf"); },
                        "voren->fw_file.size() == 0 && voren->bitstream.size() == 1");
  // A description that is itself read with both fw_file and bitstream fails the same assertion,
  // this time through its fw_file term.
  FAMILY_VAR1_DESCRIPTION both =
      parse_family_var1_description("<voren><fw_file/><bitstream><io_main_section/></bitstream></voren>");
  ASSERT_NE(both, nullptr);
  expect_internal_error([&] { assembler.check_element_counts(both.get(), false, ".rbf"); },
                        "voren->fw_file.size() == 0 && voren->bitstream.size() == 1");
}

// In firmware mode the check takes m_fw_cnt_type from the fw_file's target attribute, here AIB.
TEST_F(FamilyVar1Setup, ElementCountsOfAFirmwareDescription) {
  KESTRO_TUSKAR_ARG argument = argument_for("tk5");
  FAMILY_VAR1_PROBE assembler(&argument);
  FAMILY_VAR1_DESCRIPTION root = parse_family_var1_description("<voren><fw_file target=\"AIB\"/></voren>");
  ASSERT_NE(root, nullptr);
  // The extension is not looked at in firmware mode.
  assembler.check_element_counts(root.get(), true, ".bin");
  EXPECT_EQ(assembler.m_fw_cnt_type, ZAV_COMMON_XML_ENUM_AIB);
  // Each text breaks one term of the firmware condition. The bare voren has no fw_file at all, and
  // the bitstream-only text fails on both its bitstream and its missing fw_file.
  const char* const refused[] = {
      "<voren><fw_file/><input_file><sof_file label=\"A\" file=\"a.sof\"/></input_file></voren>",
      "<voren><fw_file/><sblock_info block=\"B\"/></voren>",
      "<voren><fw_file/><ssblock_info block=\"B\"/></voren>",
      "<voren><bitstream><io_main_section/></bitstream></voren>",
      "<voren/>",
  };
  // One assembler serves all cases, so a refusal leaves nothing behind that changes the next case.
  for (const char* text : refused) {
    FAMILY_VAR1_DESCRIPTION bad = parse_family_var1_description(text);
    ASSERT_NE(bad, nullptr);
    expect_internal_error([&] { assembler.check_element_counts(bad.get(), true, ".fw"); },
                          "voren->sblock_info.size() == 0 && m_input_file == NULL && voren->bitstream.size() == 0 && "
                          "voren->ssblock_info.size() == 0 && voren->fw_file.size() == 1");
  }
}

TEST_F(FamilyVar1Setup, SdmFeature) {
  // The override list is indexed like the settings element's attributes.
  ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS probe;
  // Index 18 is pinned so that entry 18 of each override list lands on sdm_feature; the lists
  // below are sized from it.
  ASSERT_EQ(probe.get_attribute_index("sdm_feature"), 18u);
  std::vector<std::string> lite(19);
  lite[18] = "LITE";
  // Eighteen entries end at index 17, one short of sdm_feature.
  const std::vector<std::string> short_list(18, "FULL");
  struct Case {
    const char* device;
    const char* settings;  // sdm_feature of the settings element; null for none
    const std::vector<std::string>* overrides;
    ZAV_COMMON_XML_ENUM expected;
  };
  // Read from the cases: tuskar devices, in either letter case, resolve AUTO or a missing settings
  // element to LITE, while wl6 with no settings gets FULL. An explicit FULL stays FULL unless an
  // override entry replaces it, as the wl6 row with "LITE" shows.
  const Case cases[] = {
      {"TK_MINICHIP", nullptr, nullptr, ZAV_COMMON_XML_ENUM_LITE},
      {"tk_miniminichip", "AUTO", nullptr, ZAV_COMMON_XML_ENUM_LITE},
      {"tk5", "AUTO", nullptr, ZAV_COMMON_XML_ENUM_LITE},
      {"wl6", nullptr, nullptr, ZAV_COMMON_XML_ENUM_FULL},
      {"tk5", "FULL", nullptr, ZAV_COMMON_XML_ENUM_FULL},
      {"wl6", "FULL", &lite, ZAV_COMMON_XML_ENUM_LITE},
      // A list that ends before the index overrides nothing.
      {"wl6", "LITE", &short_list, ZAV_COMMON_XML_ENUM_LITE},
  };
  for (const Case& c : cases) {
    KESTRO_TUSKAR_ARG argument = argument_for(c.device);
    argument.settings_overrides = c.overrides;
    FAMILY_VAR1_PROBE assembler(&argument);
    ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS settings;
    if (c.settings != nullptr) settings.write_attribute_string("sdm_feature", c.settings);
    // Cases without a settings value pass null rather than an empty element, which covers the
    // no-settings path.
    assembler.resolve_sdm_feature(c.settings != nullptr ? &settings : nullptr);
    EXPECT_EQ(assembler.m_sdm_feature, c.expected) << c.device;
  }
  // The override is applied even with null settings, and "ON" is none of AUTO, LITE or FULL, so
  // the resolved value fails the range assertion.
  std::vector<std::string> on(19);
  on[18] = "ON";
  KESTRO_TUSKAR_ARG argument = argument_for("wl6");
  argument.settings_overrides = &on;
  FAMILY_VAR1_PROBE assembler(&argument);
  expect_internal_error([&] { assembler.resolve_sdm_feature(nullptr); },
                        "m_sdm_feature == ZAV_COMMON_XML_ENUM_AUTO || m_sdm_feature == ZAV_COMMON_XML_ENUM_LITE || "
                        "m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL");
}

// setup_shipped_device runs the whole set-up on the scripted factory: SDM feature, generator, die
// model and database. The test then checks the order of the generator calls it made.
TEST_F(FamilyVar1Setup, ShippedDeviceSetUp) {
  SCRIPTED_VOREN_FACTORY factory(&script, &log);
  KESTRO_TUSKAR_ARG argument = argument_for("tk5");
  // With rif at 0, process_pcfs is told !rif as true.
  argument.rif = 0;
  FAMILY_VAR1_PROBE assembler(&argument);
  FAMILY_VAR1_DESCRIPTION root = parse_family_var1_description(minimal_bitstream_description());
  ASSERT_NE(root, nullptr);
  setup_shipped_device(assembler, root.get(), &factory);
  EXPECT_EQ(assembler.m_sdm_feature, ZAV_COMMON_XML_ENUM_LITE);
  ASSERT_NE(assembler.m_die_info, nullptr);
  ASSERT_NE(assembler.m_database, nullptr);
  // Without a design image the tiles come from the parameter list.
  EXPECT_EQ(assembler.m_die_info_source, 4u);
  // One die array per occupied tile, row by row, with the generator's type
  // less one; then the parameter processing told !rif.
  std::vector<std::string> expected = {"run.set_family_pcf tuskar_family", "run.set_device_pcf tk5"};
  // y is the outer loop, so tiles are visited row by row over the 2 by 3 grid. A voren_type of 0
  // marks an empty tile and is skipped; for example, a type of 3 is logged as 2.
  for (DWORD y = 0; y < 3; ++y) {
    for (DWORD x = 0; x < 2; ++x) {
      DWORD type = assembler.m_die_info->palmo_die[x][y].voren_type;
      if (type == 0) continue;
      expected.push_back("run.add_die_array AIB_ARRAY " + std::to_string(x) + " " + std::to_string(y) + " " +
                         std::to_string(type - 1));
    }
  }
  expected.push_back("run.process_pcfs 1 1 1 67 null");
  // The database then reads the generator's arrays.
  std::vector<std::string> calls = log.calls("run.");
  // Everything after the first process_pcfs entry comes from the database reading the generator's
  // arrays. It is cut off, so only the set-up order is compared.
  auto processed = std::find(calls.begin(), calls.end(), expected.back());
  ASSERT_NE(processed, calls.end());
  calls.erase(processed + 1, calls.end());
  EXPECT_EQ(calls, expected);
  // Two PCF lines and the process line leave more than three entries only if at least one die
  // array was logged.
  EXPECT_GT(expected.size(), 3u);
  // The database holds a copy of the die model.
  EXPECT_EQ(memcmp(assembler.m_database->get_tuskar_die_info().compatible_id_value,
                   assembler.m_die_info->compatible_id_value, assembler.m_die_info->MAX_BYTE),
            0);
  EXPECT_EQ(assembler.m_database->get_tuskar_die_info().palmo_die[1][2].variant,
            assembler.m_die_info->palmo_die[1][2].variant);

  // A second generator is refused because m_generator is already set.
  expect_internal_error([&] { assembler.setup_generator(&factory, true); }, "f != NULL && m_generator == NULL");
  KESTRO_DATABASE* database = assembler.m_database;
  // Creating the database again keeps the existing object rather than replacing it.
  assembler.create_database("tuskar", "tk5");
  EXPECT_EQ(assembler.m_database, database);
}

// The refusals come in the order the assertions check them: null factory, database before
// generator, a factory yielding no generator, then a failing process_pcfs.
TEST_F(FamilyVar1Setup, GeneratorRefusals) {
  KESTRO_TUSKAR_ARG argument = argument_for("wl6");
  FAMILY_VAR1_PROBE assembler(&argument);
  expect_internal_error([&] { assembler.setup_generator(nullptr, true); }, "f != NULL && m_generator == NULL");
  expect_internal_error([&] { assembler.create_database("wiralunde", "wl6"); }, "m_generator != NULL");

  SCRIPTED_GENERATOR_SCRIPT no_generator;
  no_generator.no_generator = true;
  SCRIPTED_VOREN_FACTORY empty_factory(&no_generator, &log);
  expect_internal_error([&] { assembler.setup_generator(&empty_factory, true); }, "f->create_generator() return NULL");

  SCRIPTED_GENERATOR_SCRIPT failing;
  failing.process_pcfs_result = VOREN_ERROR_UNKNOWN_DEVICE;
  SCRIPTED_VOREN_FACTORY failing_factory(&failing, &log);
  expect_internal_error([&] { assembler.setup_generator(&failing_factory, true); },
                        "m_generator->process_pcfs(true, !rif) == VOREN_NO_ERROR");
  // None of the failed set-ups leaves a database behind.
  EXPECT_EQ(assembler.m_database, nullptr);
}

// The upper-case "TK5" still finds the device.
TEST_F(FamilyVar1Setup, TileList) {
  KESTRO_TUSKAR_ARG argument = argument_for("TK5");
  FAMILY_VAR1_PROBE assembler(&argument);
  EXPECT_EQ(assembler.get_palmo_info_list(), (std::vector<DWORD>{2, 3, 0, 0, 3, 3, 1, 1}));

  // The override swaps in the device set from the fixture file for as long as it lives. The
  // fxgrid8 device's tile count falls outside the accepted range of 1 to 6.
  STANDIN_DEVICE_SET_OVERRIDE fixture(device_set_fixture("assembler_tiles.xml"));
  KESTRO_TUSKAR_ARG grid8 = argument_for("fxgrid8");
  FAMILY_VAR1_PROBE eight_tiles(&grid8);
  expect_internal_error([&] { eight_tiles.get_palmo_info_list(); }, "count > 0 && count <= 6");
}

TEST_F(FamilyVar1Setup, SectionParent) {
  // In stand-alone mode a misplaced CMF section only prints the hint as a warning.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_TUSKAR_ARG argument = argument_for("tk5");
  FAMILY_VAR1_PROBE assembler(&argument);
  const std::string hint =
      "You must always define CMF section as first child of bitstream element.\nIf you do not intend to load CMF "
      "into bitstream, you can use attribute \"include_in_bitstream=OFF\"\nFor example: <cmf_section "
      "source=\"???\" filepath=\"???\" include_in_bitstream=\"OFF\"/>";

  FAMILY_VAR1_DESCRIPTION firmware = parse_family_var1_description("<voren><fw_file/></voren>");
  ASSERT_NE(firmware, nullptr);
  // A firmware description has no bitstream element, so the root itself is the parent.
  EXPECT_EQ(assembler.get_section_parent(firmware.get()), firmware.get());

  FAMILY_VAR1_DESCRIPTION with_cmf = parse_family_var1_description(
      "<voren><bitstream><cmf_section filepath=\"cmf\"/><io_main_section/></bitstream></voren>");
  ASSERT_NE(with_cmf, nullptr);
  EXPECT_EQ(assembler.get_section_parent(with_cmf.get()), with_cmf->bitstream[0]);
  // With the CMF section first, nothing is printed.
  EXPECT_TRUE(printed_texts().empty());

  // An IO section first: the hint, and the run goes on.
  FAMILY_VAR1_DESCRIPTION io_first = parse_family_var1_description(minimal_bitstream_description());
  ASSERT_NE(io_first, nullptr);
  EXPECT_EQ(assembler.get_section_parent(io_first.get()), io_first->bitstream[0]);
  EXPECT_EQ(printed_texts(), std::vector<std::string>{hint});
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].type, ZAV_COMMON_MSG_WARNING);

  // The reader refuses a fifth main section; one added afterwards reaches
  // the check.
  FAMILY_VAR1_DESCRIPTION five = parse_family_var1_description(
      "<voren><bitstream><io_main_section/><fpga_main_section/><hps_main_section/><test_main_section/>"
      "</bitstream></voren>");
  ASSERT_NE(five, nullptr);
  // Four main sections is still accepted, and the hint for the missing CMF section is printed
  // again.
  EXPECT_EQ(assembler.get_section_parent(five.get()), five->bitstream[0]);
  // Stand-alone mode is switched off before the last check, so that check runs outside stand-alone
  // mode and the fifth section ends in an internal error.
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  five->bitstream[0]->add_child(new ZAV_COMMON_XML_VOREN_ASSEMBLER_MAIN_SECTION(ZAV_COMMON_XML_ENUM_PR_MAIN_SECTION));
  expect_internal_error([&] { assembler.get_section_parent(five.get()); }, "Incorrect main section for RBF generation");
}

}  // namespace
