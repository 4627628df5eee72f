// Bitstream generation entry points: the refusals of a request, the argument
// record of a run (description choice, replacement list, conditions, debug
// features, JTAG and CMF arguments) and the special bitstreams.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestro_bitstream_analyzer.h"
#include "kestro_common.h"
#include "kestro_family_var1.h"
#include "kestro_mgr.h"
#include "kestro_mgr_internal.h"
#include "kestro_sof_reader.h"
#include "kestro_test_support.h"
#include "rux_cfg_ini.h"
#include "sofgen.h"
#include "zav_common.h"
#include "zav_common_ini.h"
#include "zip_fixture.h"

// The record-building steps of the entry points, reached without a run.
class KESTRO_MGR_GENERATE_TEST_ACCESS {
 public:
  static void bitstream_arg(KESTRO_TUSKAR_ARG& argument, const std::string& device, const std::string& device_pcf,
                            const std::string& family_pcf, const std::string& sof_file,
                            const std::string& cmf_firmware_source, bool ignore_jtag, uint32_t jtagid,
                            uint32_t jtagmask, const std::string& condition, void* reader, int thread_count) {
    KESTRO_MGR::INTERNAL::setup_bitstream_arg(argument, device, device_pcf, family_pcf, sof_file, cmf_firmware_source,
                                              ignore_jtag, jtagid, jtagmask, condition, reader, thread_count);
  }
  static void special_arg(KESTRO_TUSKAR_ARG& argument, const std::string& family_pcf, const std::string& special_name,
                          const std::vector<KESTRO_MSG>& msgs, const std::string& replacement) {
    KESTRO_MGR::INTERNAL::setup_special_arg(argument, "TK5-SYN-A1", "tk5", family_pcf, "", 0x1234, 0xFFFF, special_name,
                                            msgs, replacement);
  }
};

namespace {

const char NINE_CONDITIONS[] =
    "if_continue_condition == \"FULL\" || if_continue_condition == \"FULL|CVP_CAPABLE\" || if_continue_condition == "
    "\"FULL|FPGA_FIRST|CVP_CAPABLE\" || if_continue_condition == \"PERIPH\" || if_continue_condition == "
    "\"PERIPH|CVP_CAPABLE\" || if_continue_condition == \"PR\" || if_continue_condition == \"HPS_FIRST_HPS_PHASE\" "
    "|| if_continue_condition == \"HPS_FIRST_FPGA_PHASE\" || if_continue_condition == \"FPGA_FIRST\"";

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A request of create_bitstream; the fields start as a good request for the
// builder's TK5-SYN-A1 image.
struct REQUEST {
  std::string device = "TK5-SYN-A1";
  std::string device_pcf = "tk5";
  std::string family_pcf = "tuskar_family";
  std::string sof_file;
  std::string cmf_firmware_source;
  bool ignore_jtag = false;
  uint32_t jtagid = 0xABCD;
  uint32_t jtagmask = 0xFFFFFFFF;
  std::string condition = "FULL";
  void* reader = nullptr;
  int thread_count = 8;
};

class GenerateArgument : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    cfg_remove_value("");
    programmer = scratch.file("programmer") + "/";
    ZAV_COMMON::zav_set_common_programmer(programmer);
    write_text(scratch.file("programmer/xml/tuskar_family.xml"), "<voren/>");
    write_text(scratch.file("programmer/xml/tuskar_family_pr.xml"), "<voren/>");
    sof = image(".sof");
    reader = open(sof);
  }
  void TearDown() override {
    KESTRO_MGR::delete_sof_reader_ptr(reader);
    for (void* other : others) KESTRO_MGR::delete_sof_reader_ptr(other);
    ZAV_COMMON::zav_set_common_programmer("");
    ZAV_COMMON::zav_set_unshipped_programmer("");
    ZAV_COMMON::zav_set_patch_log("");
    cfg_remove_value("");
    KestroTest::TearDown();
  }

  // The builder's image of `device` of kind `kind`, written in the scratch
  // folder.
  std::string image(const std::string& kind, const std::string& device = "TK5-SYN-A1") {
    SOFGEN_IMAGE built;
    EXPECT_EQ(sofgen_from_device(device, kind, SOFGEN_FILL_ZERO, built), "");
    const std::string path = scratch.file(device + kind);
    EXPECT_EQ(built.write(path), "");
    return path;
  }
  void* open(const std::string& path) {
    std::vector<KESTRO_DATA> full, io;
    std::vector<KESTRO_MSG> msgs;
    return KESTRO_MGR::get_sof_reader_ptr(path, "", nullptr, false, false, false, full, io, msgs, nullptr);
  }
  REQUEST request() {
    REQUEST r;
    r.sof_file = sof;
    r.reader = reader;
    return r;
  }
  void build(KESTRO_TUSKAR_ARG& argument, const REQUEST& r) {
    KESTRO_MGR_GENERATE_TEST_ACCESS::bitstream_arg(argument, r.device, r.device_pcf, r.family_pcf, r.sof_file,
                                                   r.cmf_firmware_source, r.ignore_jtag, r.jtagid, r.jtagmask,
                                                   r.condition, r.reader, r.thread_count);
  }

  ScratchDir scratch;
  std::string programmer;
  std::string sof;
  void* reader = nullptr;
  std::vector<void*> others;
};

TEST_F(GenerateArgument, RefusesBadRequestsWithTheirTexts) {
  ASSERT_NE(reader, nullptr);
  const std::string dmsf = image(".dmsf");
  const std::string other_sof = image(".sof", "WL6-SYN-E1");
  void* other_reader = open(other_sof);
  others.push_back(other_reader);
  struct CASE {
    const char* name;
    std::function<void(REQUEST&)> edit;
    std::string text;
  };
  const std::vector<CASE> cases = {
      {"lower-case condition", [](REQUEST& r) { r.condition = "full"; }, NINE_CONDITIONS},
      {"labels combined otherwise", [](REQUEST& r) { r.condition = "CVP_CAPABLE|FULL"; }, NINE_CONDITIONS},
      // The reader is asked for before the family.
      {"null reader, unsupported family",
       [](REQUEST& r) {
         r.reader = nullptr;
         r.family_pcf = "nosuch_family";
       },
       "sof_reader != NULL"},
      {"unsupported family", [](REQUEST& r) { r.family_pcf = "nosuch_family"; },
       "Unsupported KESTRO family: nosuch_family"},
      {"empty device", [](REQUEST& r) { r.device = ""; },
       "!device.empty() && !device_pcf.empty() && !family_pcf.empty() && !sof_file.empty()"},
      {"dmsf image", [&](REQUEST& r) { r.sof_file = dmsf; }, "extension_index == 1 || extension_index == 2"},
      {"upper-case extension", [&](REQUEST& r) { r.sof_file = programmer + "DESIGN.SOF"; },
       "extension_index == 1 || extension_index == 2"},
      {"reader of another file", [&](REQUEST& r) { r.sof_file = other_sof; }, "Filepath: " + sof + " vs " + other_sof},
      {"reader of another device",
       [&](REQUEST& r) {
         r.sof_file = other_sof;
         r.reader = other_reader;
       },
       "Device PCF: wl6 vs tk5"},
      {"another family", [](REQUEST& r) { r.family_pcf = "wiralunde_family"; },
       "Family PCF: tuskar vs wiralunde_family"},
      {"family without its suffix", [](REQUEST& r) { r.family_pcf = "tuskar"; }, "Family PCF: tuskar vs tuskar"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    REQUEST r = request();
    c.edit(r);
    KESTRO_TUSKAR_ARG argument;
    expect_internal_error([&] { build(argument, r); }, c.text);
  }
}

TEST_F(GenerateArgument, RecordWithoutDeveloperSettingsOrPatchLog) {
  // Debug features from the INI are taken for a full bitstream only.
  cfg_set_value("KESTRO_DEBUG_FEATURE", "3");
  struct CASE {
    std::string condition;
    uint8_t rif;
    uint8_t debug;
  };
  for (const CASE& c : {CASE{"FULL", 1, 1}, CASE{"PR", 1, 1}, CASE{"FPGA_FIRST", 1, 1}, CASE{"PERIPH", 0, 0},
                        CASE{"PERIPH|CVP_CAPABLE", 0, 0}, CASE{"HPS_FIRST_HPS_PHASE", 0, 0}}) {
    SCOPED_TRACE(c.condition);
    REQUEST r = request();
    r.condition = c.condition;
    KESTRO_TUSKAR_ARG argument;
    build(argument, r);
    EXPECT_EQ(argument.rif, c.rif);
    EXPECT_EQ(argument.debug_bitstream, c.debug);
    EXPECT_EQ(argument.write_auto_xml, c.debug);
    EXPECT_EQ(argument.if_continue_condition, c.condition);
  }

  KESTRO_TUSKAR_ARG argument;
  build(argument, request());
  EXPECT_EQ(argument.default_value_replacement, "KESTRO_XML_DESIGN_FILE=" + sof +
                                                    "|KESTRO_PROGRAMMER_DEVINFO_PATH=" + programmer +
                                                    "|KESTRO_FAMILY_PCF=tuskar_family|KESTRO_DEVICE_PCF=tk5");
  // No device description: the family's.
  EXPECT_EQ(argument.xml, programmer + "xml/tuskar_family.xml");
  EXPECT_EQ(argument.customized_xml, 0);
  EXPECT_EQ(argument.output, sof);
  EXPECT_EQ(argument.conditions, "");
  EXPECT_EQ(argument.extra_conditions, "");
  EXPECT_EQ(argument.thread_count, 8u);
  EXPECT_EQ(argument.allow_mismatch, 0);
  EXPECT_EQ(argument.device_pcf, "tk5");
  EXPECT_EQ(argument.family_pcf, "tuskar_family");
  EXPECT_EQ(argument.settings_overrides, nullptr);
  EXPECT_EQ(argument.cmd_args.get_arg_value("jtagid"), "0x0000ABCD");
  EXPECT_EQ(argument.cmd_args.get_arg_value("jtagmask"), "0xFFFFFFFF");
  EXPECT_EQ(argument.cmd_args.get_arg_value("ignore_firmware_in_sof"), "");
  EXPECT_EQ(argument.cmd_args.get_arg_value("cmf_firmware_source"), "");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_info_offset(), 1u);
  EXPECT_FALSE(KESTRO_SETTING_MGR::is_standalone_exe());

  // A device description wins over the family's; a thread count below 1 is
  // one per core.
  write_text(programmer + "xml/tk5.xml", "<voren/>");
  REQUEST r = request();
  r.thread_count = 0;
  r.ignore_jtag = true;
  KESTRO_TUSKAR_ARG device_argument;
  build(device_argument, r);
  EXPECT_EQ(device_argument.xml, programmer + "xml/tk5.xml");
  const unsigned cores = std::thread::hardware_concurrency();
  EXPECT_EQ(device_argument.thread_count, cores == 0 ? 1u : (cores < 64 ? cores : 64u));
  // Ignoring the JTAG id leaves both arguments at their empty defaults.
  EXPECT_EQ(device_argument.cmd_args.get_arg_value("jtagid"), "");
  EXPECT_EQ(device_argument.cmd_args.get_arg_value("jtagmask"), "");
}

TEST_F(GenerateArgument, PmsfChoosesThePrDescriptionWithItsFallBack) {
  const std::string pmsf = image(".pmsf");
  void* pmsf_reader = open(pmsf);
  others.push_back(pmsf_reader);
  REQUEST r = request();
  r.sof_file = pmsf;
  r.reader = pmsf_reader;
  r.condition = "PR";
  KESTRO_TUSKAR_ARG family_argument;
  build(family_argument, r);
  EXPECT_EQ(family_argument.xml, programmer + "xml/tuskar_family_pr.xml");
  write_text(programmer + "xml/tk5_pr.xml", "<voren/>");
  KESTRO_TUSKAR_ARG device_argument;
  build(device_argument, r);
  EXPECT_EQ(device_argument.xml, programmer + "xml/tk5_pr.xml");

  // Neither description: refused.
  std::remove((programmer + "xml/tk5_pr.xml").c_str());
  std::remove((programmer + "xml/tuskar_family_pr.xml").c_str());
  KESTRO_TUSKAR_ARG missing;
  try {
    build(missing, r);
    ADD_FAILURE() << "not refused";
  } catch (const KESTRO_SETTING_REFUSAL& refusal) {
    EXPECT_EQ(refusal.kind(), KESTRO_SETTING_REFUSAL::KIND::NO_DESCRIPTION);
    EXPECT_EQ(std::string(refusal.what()), "FIO_FILE_SYSTEM::exists(xml.c_str())");
  }
}

TEST_F(GenerateArgument, UnusableCmfSourcesGiveWayToTheFallBacks) {
  const std::string zip = scratch.file("cmf/given.zip");
  write_text(zip, "PK");
  const std::string developer_zip = scratch.file("cmf/developer.zip");
  const std::string ini_zip = scratch.file("cmf/ini.zip");
  struct CASE {
    std::string given, developer, ini, expected;
  };
  const std::vector<CASE> cases = {
      {zip, developer_zip, ini_zip, zip},
      {scratch.file("cmf/firmware.bin"), developer_zip, ini_zip, developer_zip},
      {scratch.file("cmf/missing.zip"), "", ini_zip, ini_zip},
      {"", "", "", ""},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.given);
    cfg_set_value(ZAV_COMMON_INI_DEVELOPER_STRING_5_KEY, c.developer);
    cfg_set_value("KESTRO_CMF_FIRMWARE_SOURCE", c.ini);
    REQUEST r = request();
    r.cmf_firmware_source = c.given;
    KESTRO_TUSKAR_ARG argument;
    build(argument, r);
    EXPECT_EQ(argument.cmd_args.get_arg_value("cmf_firmware_source"), c.expected);
  }
}

TEST_F(GenerateArgument, DeveloperSettingsShapeTheRecord) {
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_STRING_0_KEY, "/developer/custom.xml");
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_STRING_1_KEY, "0x11112222");
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_STRING_2_KEY, "0x0000FFFF");
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_STRING_3_KEY, "D3");
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_STRING_4_KEY, "D4");
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_STRING_6_KEY, "A=1|B=2");
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_BOOLEAN_1_KEY, "ON");
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_INTEGER_1_KEY, "2");
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_TIMING_BOOLEAN_3_KEY, "ON");
  cfg_set_value("KESTRO_DEBUG_FEATURE", "1");
  REQUEST r = request();
  r.ignore_jtag = true;
  KESTRO_TUSKAR_ARG argument;
  EXPECT_NE(stdout_of([&] { build(argument, r); }).find("Customized INI XML: /developer/custom.xml\n"),
            std::string::npos);
  // The developer XML is taken without looking for it.
  EXPECT_EQ(argument.xml, "/developer/custom.xml");
  EXPECT_EQ(argument.customized_xml, 1);
  EXPECT_EQ(argument.conditions, "D3");
  EXPECT_EQ(argument.extra_conditions, "D4");
  EXPECT_EQ(argument.default_value_replacement, "A=1|B=2|KESTRO_XML_DESIGN_FILE=" + sof +
                                                    "|KESTRO_PROGRAMMER_DEVINFO_PATH=" + programmer +
                                                    "|KESTRO_FAMILY_PCF=tuskar_family|KESTRO_DEVICE_PCF=tk5");
  EXPECT_EQ(argument.cmd_args.get_arg_value("ignore_firmware_in_sof"), "ON");
  // The developer's feature bits replace the INI's, and its JTAG texts win
  // over ignoring the JTAG id.
  EXPECT_EQ(argument.debug_bitstream, 0);
  EXPECT_EQ(argument.write_auto_xml, 1);
  EXPECT_EQ(argument.allow_mismatch, 1);
  EXPECT_EQ(argument.cmd_args.get_arg_value("jtagid"), "0x11112222");
  EXPECT_EQ(argument.cmd_args.get_arg_value("jtagmask"), "0x0000FFFF");
}

TEST_F(GenerateArgument, PatchDescriptionBringsReplacementsAndSkipLabels) {
  const std::string unshipped = scratch.file("unshipped") + "/";
  ZAV_COMMON::zav_set_unshipped_programmer(unshipped);
  write_text(scratch.file("unshipped/xml/fix_1.xml"), "<voren/>");
  const std::string log = scratch.file("patch.log");
  ZAV_COMMON::zav_set_patch_log(log);
  struct CASE {
    const char* name;
    std::string log;
    std::string developer_conditions;
    std::string dat_switch;
    std::string xml, conditions, replacement_tail;
  };
  const std::string patched = unshipped + "xml/fix_1.xml";
  const std::string normal = programmer + "xml/tuskar_family.xml";
  const std::vector<CASE> cases = {
      {"all keys, dat source 1",
       "kestro_patch_xml: fix_1.xml\nkestro_patch_xml_replace: P=1\nkestro_patch_xml_skip: L1\n"
       "kestro_patch_xml_dat_source: 1\n",
       "", "", patched, "L1|SKIP_SOF", "|P=1"},
      {"developer conditions first, dat source off", "kestro_patch_xml: fix_1.xml\nkestro_patch_xml_skip: L1\n", "D3",
       "", patched, "D3|L1|SKIP_DAT", ""},
      {"INI switch over the patch default", "kestro_patch_xml: fix_1.xml\nkestro_patch_xml_dat_source: 0\n", "", "ON",
       patched, "SKIP_SOF", ""},
      {"patch XML missing: the normal choice", "kestro_patch_xml: fix_2.xml\nkestro_patch_xml_skip: L1\n", "", "",
       normal, "", ""},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(log, c.log);
    cfg_set_value(ZAV_COMMON_INI_DEVELOPER_STRING_3_KEY, c.developer_conditions);
    cfg_set_value("KESTRO_PO_DAT_SOURCE", c.dat_switch);
    KESTRO_TUSKAR_ARG argument;
    EXPECT_EQ(stdout_of([&] { build(argument, request()); }),
              c.xml == patched ? "Customized Patch XML: " + patched + "\n" : "");
    EXPECT_EQ(argument.xml, c.xml);
    EXPECT_EQ(argument.customized_xml, c.xml == patched ? 1 : 0);
    EXPECT_EQ(argument.conditions, c.conditions);
    EXPECT_EQ(argument.default_value_replacement, "KESTRO_XML_DESIGN_FILE=" + sof + c.replacement_tail +
                                                      "|KESTRO_PROGRAMMER_DEVINFO_PATH=" + programmer +
                                                      "|KESTRO_FAMILY_PCF=tuskar_family|KESTRO_DEVICE_PCF=tk5");
  }

  // A logged name that leaves the patch folder is refused.
  write_text(log, "kestro_patch_xml: ../fix_1.xml\n");
  KESTRO_TUSKAR_ARG argument;
  expect_internal_error([&] { build(argument, request()); }, "Patch XML name ../fix_1.xml must be a file name");
}

TEST_F(GenerateArgument, SpecialBitstreamRecord) {
  write_text(programmer + "xml/tuskar_family_asic_writeback.xml", "<voren/>");
  write_text(programmer + "xml/tuskar_family_other.xml", "<voren/>");
  cfg_set_value("KESTRO_DEBUG_FEATURE", "3");
  const std::vector<KESTRO_MSG> none;
  struct CASE {
    std::string name;
    uint8_t rif;
  };
  for (const CASE& c : {CASE{"asic_writeback", 1}, CASE{"other", 0}}) {
    SCOPED_TRACE(c.name);
    KESTRO_TUSKAR_ARG argument;
    KESTRO_MGR_GENERATE_TEST_ACCESS::special_arg(argument, "tuskar_family", c.name, none, "X=1");
    EXPECT_EQ(argument.xml, programmer + "xml/tuskar_family_" + c.name + ".xml");
    EXPECT_EQ(argument.output, "tuskar_family_" + c.name + ".auto.rbf");
    EXPECT_EQ(argument.default_value_replacement, "X=1");
    EXPECT_EQ(argument.thread_count, 1u);
    EXPECT_EQ(argument.rif, c.rif);
    EXPECT_EQ(argument.customized_xml, 0);
    EXPECT_EQ(argument.if_continue_condition, "FULL");
    // The empty condition reads the debug features.
    EXPECT_EQ(argument.debug_bitstream, 1);
    EXPECT_EQ(argument.cmd_args.get_arg_value("jtagid"), "0x00001234");
  }

  const std::vector<KESTRO_MSG> one = {{0, "left over"}};
  struct REFUSAL {
    std::string family, name;
    const std::vector<KESTRO_MSG>* msgs;
    std::string text;
  };
  for (const REFUSAL& c : {REFUSAL{"nosuch_family", "other", &one, "msgs.size() == 0"},
                           REFUSAL{"nosuch_family", "other", &none, "Unsupported KESTRO family: nosuch_family"},
                           REFUSAL{"tuskar_family", "missing", &none, "FIO_FILE_SYSTEM::exists(xml.c_str())"},
                           REFUSAL{"tuskar_family", "../other", &none,
                                   "Special bitstream name ../other must be a file "
                                   "name"}}) {
    SCOPED_TRACE(c.name);
    KESTRO_TUSKAR_ARG argument;
    expect_internal_error(
        [&] { KESTRO_MGR_GENERATE_TEST_ACCESS::special_arg(argument, c.family, c.name, *c.msgs, ""); }, c.text);
  }
}

// A run that fails inside the assembler leaves no assembler behind, whether
// the failure frees all tracked memory first or the host survives it with
// its blocks alive, and the caller gets no items.
TEST_F(GenerateArgument, FailedRunLeavesNoAssemblerBehind) {
  // The developer XML is not looked for before the run, which fails on it.
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_STRING_0_KEY, scratch.file("missing.xml"));
  for (bool survive : {true, false}) {
    SCOPED_TRACE(survive ? "host survives" : "bulk release");
    KESTRO_SETTING_MGR::set_memory_track(true);
    // Exception mode keeps the caller's blocks alive; the assertion mode
    // frees the run's tracked blocks before it reports, but not the reader
    // handles, which are the caller's.
    KESTRO_SETTING_MGR::set_assertion(!survive);
    void* own_reader = open(sof);
    others.push_back(own_reader);
    const size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
    std::vector<KESTRO_MSG> msgs;
    std::vector<KESTRO_DATA> items = {{0, nullptr, 0}};
    const std::string text = error_text([&] {
      items = KESTRO_MGR::create_bitstream("TK5-SYN-A1", "tk5", "tuskar_family", sof, "", false, 0, 0, "FULL", nullptr,
                                           own_reader, 1, msgs);
    });
    EXPECT_NE(text, "<no error>");
    EXPECT_EQ(items.size(), 1u);
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before);
    EXPECT_FALSE(KESTRO_SETTING_MGR::was_released(own_reader));
  }
  KESTRO_SETTING_MGR::set_assertion(true);
  // The fixture's reader was made before tracking was on: it has no record
  // to check out.
  KESTRO_SETTING_MGR::set_memory_track(false);
}

// The main road: a design image of each family opened as a handle and built
// into the device's CMF image of the shipped firmware archive, as one item,
// then one item per block, which the analyser accepts whole.
class MainRoad : public KestroTest {
 protected:
  ScratchDir scratch;
  // A programmer folder holding the shipped data of `shipped` and an empty
  // "xml" folder, for the test's own special descriptions.
  std::string programmer_without_descriptions(const std::string& shipped) {
    const std::string programmer = scratch.file("programmer") + "/";
    std::filesystem::create_directories(programmer + "xml");
    for (const auto& entry : std::filesystem::directory_iterator(shipped)) {
      if (entry.path().filename() != "xml")
        std::filesystem::create_symlink(entry.path(), programmer + entry.path().filename().string());
    }
    return programmer;
  }
};

TEST_F(MainRoad, BothFamiliesBuildBitstreamsTheAnalyserAccepts) {
  for (const char* device : {"TK5-SYN-A1", "WL6-SYN-E1"}) {
    SCOPED_TRACE(device);
    SOFGEN_IMAGE built;
    ASSERT_EQ(sofgen_from_device(device, ".sof", SOFGEN_FILL_PATTERN, built), "");
    const std::string path = scratch.file(std::string(device) + ".sof");
    ASSERT_EQ(built.write(path), "");

    KESTRO_SOF_DEVICE_INFO opened;
    std::vector<KESTRO_DATA> full, io;
    std::vector<KESTRO_MSG> msgs;
    void* reader = KESTRO_MGR::get_sof_reader_ptr(path, "", &opened, false, false, false, full, io, msgs, nullptr);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(opened.error_info.msg, "");

    KESTRO_SOF_DEVICE_INFO info;
    std::vector<KESTRO_DATA> items;
    const std::string text = error_text([&] {
      items = KESTRO_MGR::create_bitstream(opened.metadata_info.device_name, opened.basic_info.device_pcf,
                                           opened.basic_info.family_pcf + "_family", path, "", false, 0, 0, "FULL",
                                           &info, reader, 8, msgs);
    });
    KESTRO_MGR::delete_sof_reader_ptr(reader);
    ASSERT_EQ(text, "<no error>");
    EXPECT_EQ(info.error_info.msg, "");
    EXPECT_EQ(info.metadata_info.device_name, device);

    ASSERT_GT(items.size(), 1u);
    EXPECT_EQ(items.front().type, uint32_t(KESTRO_DATA_TYPE_CMF));
    std::vector<BYTE> bytes;
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].size, i == 0 ? 3 * _4K_SIZE_ : _4K_SIZE_) << i;
      EXPECT_TRUE(items[i].type >= KESTRO_DATA_TYPE_NEXT && items[i].type <= KESTRO_DATA_TYPE_CERT) << items[i].type;
      bytes.insert(bytes.end(), items[i].data, items[i].data + items[i].size);
      delete[] items[i].data;
    }
    // Every section begins with its kind; the blocks behind it are kind 1.
    EXPECT_NE(items[1].type, uint32_t(KESTRO_DATA_TYPE_NEXT));

    std::vector<KESTRO_BITSTREAM_BLOCK> read;
    KESTRO_BITSTREAM_INFO analysed;
    DWORD hash = 0;
    EXPECT_EQ(error_text([&] {
                KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(bytes.data(), DWORD(bytes.size()),
                                                             opened.basic_info.family_pcf, 2, read, analysed, hash,
                                                             false, true);
              }),
              "<no error>");
    EXPECT_TRUE(analysed.valid);
    for (KESTRO_BITSTREAM_BLOCK& block : read) KESTRO_RELEASE_ARRAY(block.data);
  }
}

// A special bitstream runs without a reader: its description names the
// design image through the caller's replacement list, and the run opens it.
TEST_F(MainRoad, SpecialBitstreamRunsWithoutAReader) {
  const std::string shipped = ZAV_COMMON::zav_get_common_programmer();
  const std::string programmer = programmer_without_descriptions(shipped);
  std::filesystem::copy_file(shipped + "xml/tuskar_family.xml", programmer + "xml/tuskar_family_demo.xml");
  ZAV_COMMON::zav_set_common_programmer(programmer);

  SOFGEN_IMAGE built;
  ASSERT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_PATTERN, built), "");
  const std::string path = scratch.file("design.sof");
  ASSERT_EQ(built.write(path), "");

  std::vector<KESTRO_MSG> msgs;
  std::vector<KESTRO_DATA> items;
  const std::string text = error_text([&] {
    items = KESTRO_MGR::create_special_bitstream("TK5-SYN-A1", "tk5", "tuskar_family", "", 0, 0, "demo", msgs,
                                                 "KESTRO_XML_DESIGN_FILE=" + path +
                                                     "|KESTRO_PROGRAMMER_DEVINFO_PATH=" + programmer +
                                                     "|KESTRO_FAMILY_PCF=tuskar_family|KESTRO_DEVICE_PCF=tk5");
  });
  ZAV_COMMON::zav_set_common_programmer("");
  ASSERT_EQ(text, "<no error>");
  ASSERT_FALSE(items.empty());
  std::vector<BYTE> bytes;
  for (size_t i = 0; i < items.size(); ++i) {
    // The CMF image is one item.
    EXPECT_EQ(items[i].size, i == 0 ? 3 * _4K_SIZE_ : _4K_SIZE_) << i;
    bytes.insert(bytes.end(), items[i].data, items[i].data + items[i].size);
    delete[] items[i].data;
  }
  std::vector<KESTRO_BITSTREAM_BLOCK> read;
  KESTRO_BITSTREAM_INFO analysed;
  DWORD hash = 0;
  EXPECT_EQ(error_text([&] {
              KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(bytes.data(), DWORD(bytes.size()), "tuskar", 1, read,
                                                           analysed, hash, false, true);
            }),
            "<no error>");
  for (KESTRO_BITSTREAM_BLOCK& block : read) KESTRO_RELEASE_ARRAY(block.data);
}

// The keys of a special description are those of the elements that the
// run's conditions keep on the device (its PCF and FULL are true), read as
// the run reads the description; --replace text is checked against them.
TEST_F(MainRoad, SpecialReplacementFollowsTheRunsConditions) {
  const std::string shipped = ZAV_COMMON::zav_get_common_programmer();
  const std::string programmer = programmer_without_descriptions(shipped);
  // The shipped PR description with other design inputs.
  const auto with_inputs = [&](const std::string& inputs) {
    std::ifstream in(shipped + "xml/tuskar_family_pr.xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string shipped_input = "<pmsf_file label=\"PMSF\" file=\"KESTRO_XML_DESIGN_FILE\"/>";
    EXPECT_NE(text.find(shipped_input), std::string::npos);
    return text.replace(text.find(shipped_input), shipped_input.size(), inputs);
  };
  const std::string keys_xml = programmer + "xml/tuskar_family_keys.xml";
  write_text(keys_xml,
             with_inputs("  <pmsf_file label=\"KESTRO_LABEL\" file=\"KESTRO_XML_DESIGN_FILE\"/>\n"
                         "  <pmsf_file label=\"A\" file=\"KESTRO_NEVER\" __if_continue__=\"NEVER_SET\"/>\n"
                         "  <pmsf_file label=\"KESTRO_\" file=\"KESTRO_ON_TK5\" __if_continue__=\"TK5 &amp; FULL\"/>\n"
                         "  <pmsf_file label=\"C\" file=\"KESTRO_OFF_TK5\" __if_skip__=\"tk5\"/>\n"));
  const std::string broken_xml = programmer + "xml/tuskar_family_broken.xml";
  write_text(broken_xml, "<voren><input_file></voren>");
  ZAV_COMMON::zav_set_common_programmer(programmer);

  using KIND = KESTRO_REPLACEMENT_REFUSAL::KIND;
  using NAMES = std::vector<std::string>;
  const std::string on_tk5 = "KESTRO_XML_DESIGN_FILE=a.pmsf|KESTRO_LABEL=b|KESTRO_ON_TK5=c.dmsf";
  struct CASE {
    std::string device_pcf;
    std::string replacement;
    NAMES keys;              // the answer, or the refusal's keys
    int refusal;             // -1: none, else the KIND
    NAMES named;             // the refusal's entry, name or open keys
    std::string value = "";  // the refused value
  };
  const NAMES tk5_keys = {"KESTRO_LABEL", "KESTRO_ON_TK5", "KESTRO_XML_DESIGN_FILE"};
  const NAMES mini_keys = {"KESTRO_LABEL", "KESTRO_OFF_TK5", "KESTRO_XML_DESIGN_FILE"};
  const CASE cases[] = {
      {"tk5", on_tk5, tk5_keys, -1, {}},
      {"tk5", "|" + on_tk5 + "||", tk5_keys, -1, {}},
      {"TK5", on_tk5, tk5_keys, -1, {}},
      {"tk_miniminichip", "KESTRO_XML_DESIGN_FILE=a.pmsf|KESTRO_LABEL=b|KESTRO_OFF_TK5=c.pmsf", mini_keys, -1, {}},
      {"tk5", "", tk5_keys, int(KIND::OPEN_KEYS), tk5_keys},
      {"tk5", "KESTRO_LABEL=b", tk5_keys, int(KIND::OPEN_KEYS), {"KESTRO_ON_TK5", "KESTRO_XML_DESIGN_FILE"}},
      {"tk5", on_tk5 + "|KESTRO_OFF_TK5=d", tk5_keys, int(KIND::NO_KEY), {"KESTRO_OFF_TK5"}},
      {"tk5", on_tk5 + "|KESTRO_NEVER=d", tk5_keys, int(KIND::NO_KEY), {"KESTRO_NEVER"}},
      {"tk5", "KESTRO_=x|" + on_tk5, tk5_keys, int(KIND::NO_KEY), {"KESTRO_"}},
      {"tk5", on_tk5 + "|KESTRO_LABEL", tk5_keys, int(KIND::NO_ENTRY), {"KESTRO_LABEL"}},
      {"tk5", "=a|" + on_tk5, tk5_keys, int(KIND::NO_ENTRY), {"=a"}},
      // A design image's file that the reader refuses there; an empty
      // label it takes, and of two entries of a key the last counts.
      {"tk5", on_tk5 + "|KESTRO_XML_DESIGN_FILE=", tk5_keys, int(KIND::REFUSED_VALUE), {"KESTRO_XML_DESIGN_FILE"}, ""},
      {"tk5", on_tk5 + "|KESTRO_ON_TK5=c.sof", tk5_keys, int(KIND::REFUSED_VALUE), {"KESTRO_ON_TK5"}, "c.sof"},
      {"tk5", "KESTRO_ON_TK5=c.pmsf.txt|" + on_tk5, tk5_keys, -1, {}},
      {"tk5", on_tk5 + "|KESTRO_LABEL=", tk5_keys, -1, {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.device_pcf + " " + c.replacement);
    try {
      EXPECT_EQ(KESTRO_MGR::check_special_replacement(c.device_pcf, "tuskar_family", "keys", c.replacement), c.keys);
      EXPECT_EQ(c.refusal, -1);
    } catch (const KESTRO_REPLACEMENT_REFUSAL& refusal) {
      EXPECT_EQ(int(refusal.kind()), c.refusal) << refusal.what();
      EXPECT_EQ(refusal.named(), c.named);
      EXPECT_EQ(refusal.keys(), c.keys);
      EXPECT_EQ(refusal.description(), keys_xml);
      EXPECT_EQ(refusal.value(), c.value);
      if (refusal.kind() != KIND::REFUSED_VALUE) continue;
      // The run's own check, which the run would raise after its work.
      EXPECT_EQ(std::string(refusal.what()),
                "!file.empty() && ZAV_COMMON::match_extension(file, {\".pmsf\", \".dmsf\"}) != 0");
      EXPECT_EQ(refusal.extensions(), (NAMES{".pmsf", ".dmsf"}));
    }
  }

  // A description that does not read, or whose kept elements break a count
  // of the reader's, is refused as that file's input.
  const std::string crowded_xml = programmer + "xml/tuskar_family_crowded.xml";
  write_text(crowded_xml, with_inputs("<pmsf_file label=\"A\" file=\"a\"/><pmsf_file label=\"B\" file=\"b\"/>"
                                      "<pmsf_file label=\"C\" file=\"c\" __if_skip__=\"NEVER_SET\"/>"));
  const std::pair<std::string, std::string> unread[] = {
      {"broken", "description \"" + broken_xml + "\" does not read"},
      {"crowded", "Element \"INPUT_FILE\" has 3 child element(s) \"PMSF_FILE\", expected 0 to 2"},
  };
  for (const auto& c : unread) {
    SCOPED_TRACE(c.first);
    try {
      KESTRO_MGR::check_special_replacement("tk5", "tuskar_family", c.first, "");
      ADD_FAILURE() << "no refusal";
    } catch (const KESTRO_INPUT_REFUSAL& refusal) {
      EXPECT_EQ(refusal.source(), programmer + "xml/tuskar_family_" + c.first + ".xml");
      EXPECT_EQ(std::string(refusal.what()), c.second);
    }
  }
  ZAV_COMMON::zav_set_common_programmer("");
}

}  // namespace
