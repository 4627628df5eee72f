// The assembler object: its argument record, construction and release, the
// base family operations, block append, data-name codes, the bitstream
// condition and the copy-out of the design-image information.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "family_var1_probe.h"
#include "family_var1_setup.h"
#include "kestro_database.h"
#include "kestro_sof_reader.h"
#include "kestro_test_fixtures.h"
#include "kestro_test_support.h"
#include "scripted_generator.h"
#include "standin_device_set.h"
#include "zav_holv.h"

namespace {

using FamilyVar1Object = KestroTest;

// Tests the assembler object that turns a device record into bitstream sections. Each test builds
// a KESTRO_TUSKAR_ARG with argument_for and hands its address to a FAMILY_VAR1_PROBE, or to the
// base KESTRO_FAMILY_VAR1. The object keeps that address and rewrites the caller's record in
// place, so the tests read both the record and the probe's members directly after each call.
// Memory tests switch on the setting manager's tracker and compare its record count before and
// after construction, release or failure. Refusals are checked through expect_internal_error,
// which matches the text of the raised internal error.
KESTRO_TUSKAR_ARG argument_for(const std::string& device, const std::string& family = "") {
  KESTRO_TUSKAR_ARG argument;
  argument.device_pcf = device;
  argument.family_pcf = family;
  return argument;
}

// Checks the defaults of a fresh record. It also checks that cmd_args holds its fifteen named
// entries in this fixed order, each with an empty value.
TEST_F(FamilyVar1Object, DefaultArgumentRecord) {
  KESTRO_TUSKAR_ARG argument;
  EXPECT_EQ(argument.if_continue_condition, "FULL");
  EXPECT_EQ(argument.customized_xml, 1);
  EXPECT_EQ(argument.rif, 1);
  EXPECT_EQ(argument.use_opn_option_bits, 1);
  EXPECT_EQ(argument.debug_bitstream, 0);
  EXPECT_EQ(argument.no_xsd, 0);
  EXPECT_EQ(argument.write_auto_xml, 0);
  EXPECT_EQ(argument.allow_mismatch, 0);
  EXPECT_EQ(argument.thread_count, 8u);
  EXPECT_EQ(argument.settings_overrides, nullptr);
  EXPECT_TRUE(argument.device_pcf.empty() && argument.family_pcf.empty() && argument.conditions.empty());
  const std::vector<std::string> names = {
      "firmware_id",         "firmware_version", "hex_firmware_filepath", "jtagid",           "jtagmask",
      "base_jtagid",         "base_jtagmask",    "manifest_pcf_name",     "firmware_comment", "ignore_firmware_in_sof",
      "cmf_firmware_source", "fw_no_jtagid",     "skip_auto_comment",     "indexsize_flags",  "indexsize_aregs"};
  // The sizes must match before the loop, so that indexing by the expected list never reads past
  // the record's entries.
  ASSERT_EQ(argument.cmd_args.args.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(argument.cmd_args.args[i].name, names[i]);
    EXPECT_EQ(argument.cmd_args.args[i].value, "");
  }
}

TEST_F(FamilyVar1Object, SettingsOverridesCarryTheirLength) {
  KESTRO_TUSKAR_ARG argument;
  // With no overrides pointer set, every index yields the empty string.
  EXPECT_EQ(argument.get_settings_override(0), "");
  // Three entries: index 2 is read, index 3 and beyond override nothing.
  const std::vector<std::string> overrides = {"", "x", "LITE"};
  // Only the pointer is stored, so the vector must stay alive while the record reads from it;
  // index 0 holds an empty text, which reads the same as no override.
  argument.settings_overrides = &overrides;
  EXPECT_EQ(argument.get_settings_override(1), "x");
  EXPECT_EQ(argument.get_settings_override(2), "LITE");
  EXPECT_EQ(argument.get_settings_override(3), "");
  EXPECT_EQ(argument.get_settings_override(20), "");
}

// The constructor rewrites the caller's record. The device is lowercased, and the family is
// reduced to its short lowercase name: "Tuskar_Family" becomes "tuskar". An empty family is filled
// in from the device, so "TK5" with no family gives "tuskar".
TEST_F(FamilyVar1Object, ConstructorNormalisesTheCallersRecord) {
  struct Case {
    const char* device;
    const char* family;
    const char* stored_device;
    const char* stored_family;
  };
  const Case cases[] = {
      {"Tk5", "Tuskar_Family", "tk5", "tuskar"},
      {"TK5", "", "tk5", "tuskar"},
      {"wl6", "WIRALUNDE_FAMILY", "wl6", "wiralunde"},
  };
  for (const Case& c : cases) {
    KESTRO_TUSKAR_ARG argument = argument_for(c.device, c.family);
    FAMILY_VAR1_PROBE assembler(&argument);
    EXPECT_EQ(argument.device_pcf, c.stored_device);
    EXPECT_EQ(argument.family_pcf, c.stored_family);
    // The probe holds the caller's record itself rather than a copy, which is why the rewrite
    // above can be seen through `argument`.
    EXPECT_EQ(assembler.get_argument(), &argument);
  }
}

// Start state of a probe built with the default flags: no device layout record and no short family
// name yet, plus a firmware map of four kinds.
TEST_F(FamilyVar1Object, ConstructorStartState) {
  KESTRO_TUSKAR_ARG argument = argument_for("tk5");
  FAMILY_VAR1_PROBE assembler(&argument);
  EXPECT_EQ(assembler.m_swizzle_sof, ZAV_COMMON_XML_ENUM_ON);
  EXPECT_EQ(assembler.m_sdm_feature, ZAV_COMMON_XML_ENUM_AUTO);
  EXPECT_EQ(assembler.m_cram_startup, ZAV_COMMON_XML_ENUM__INVALID__);
  EXPECT_EQ(assembler.m_zav_device_info, nullptr);
  EXPECT_TRUE(assembler.m_family_short_name.empty());
  ASSERT_NE(assembler.m_fw_files_map, nullptr);
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"DEBUG", "Production Debug"}, {"PROD", "Production"}, {"SECURE", "Secure Test"}, {"TEST", "Test"}};
  ASSERT_EQ(assembler.m_fw_files_map->size(), kinds.size());
  // The list addresses are gathered to prove that no two kinds share one list.
  std::vector<const void*> lists;
  for (const auto& kind : kinds) {
    const KESTRO_FW_FILES_MAP& entry = assembler.m_fw_files_map->at(kind.first);
    EXPECT_EQ(entry.description, kind.second);
    ASSERT_NE(entry.files, nullptr);
    EXPECT_TRUE(entry.files->empty());
    lists.push_back(entry.files);
  }
  // Each kind has a list of its own.
  std::sort(lists.begin(), lists.end());
  // On a sorted vector, std::unique returns end() only when no two neighbours are equal, that is,
  // when all the addresses are distinct.
  EXPECT_EQ(std::unique(lists.begin(), lists.end()), lists.end());
}

// A null record fails the constructor's assertion. An empty device, an unknown device and an
// unknown family are each refused with their own message.
TEST_F(FamilyVar1Object, ConstructorRefusals) {
  expect_internal_error([] { FAMILY_VAR1_PROBE assembler(nullptr); }, "m_argument != NULL");
  struct Case {
    const char* device;
    const char* family;
    const char* error;
  };
  const Case cases[] = {
      {"", "", "Missing device PCF input"},
      {"tk9", "", "Device PCF tk9 is not supported"},
      {"tk5", "abc", "Family PCF abc is not supported"},
  };
  for (const Case& c : cases) {
    KESTRO_TUSKAR_ARG argument = argument_for(c.device, c.family);
    expect_internal_error([&] { FAMILY_VAR1_PROBE assembler(&argument); }, c.error);
  }
}

// With the third constructor flag set, the layout record is read at construction and matches the
// one read straight from HOLV_DATA_SERVER for the same device.
TEST_F(FamilyVar1Object, DeviceLayoutRecordOnRequest) {
  KESTRO_TUSKAR_ARG argument = argument_for("tk5");
  FAMILY_VAR1_PROBE assembler(&argument, false, true);
  ASSERT_NE(assembler.m_zav_device_info, nullptr);
  ZAV_DEV_INFO expected;
  ASSERT_TRUE(HOLV_DATA_SERVER::read_zav_device_info(expected, "tk5"));
  EXPECT_EQ(assembler.m_zav_device_info->sector_x_count, expected.sector_x_count);
  EXPECT_EQ(assembler.m_zav_device_info->sector_types, expected.sector_types);
}

TEST_F(FamilyVar1Object, UnreadableDeviceLayoutNamesTheDevice) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  KESTRO_SETTING_MGR::set_test_assertion(true);
  // The device set is replaced by the fixture file, in which the layout of fx_wide cannot be read.
  STANDIN_DEVICE_SET_OVERRIDE fixture(device_set_fixture("holv_entries.xml"));
  KESTRO_TUSKAR_ARG argument = argument_for("fx_wide", "tuskar");
  // The count is taken after the record is built, so any record left behind by the failed
  // constructor would show as a difference.
  size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
  expect_internal_error([&] { FAMILY_VAR1_PROBE assembler(&argument, false, true); },
                        "Could not read the device layout of device PCF fx_wide");
  // The half-built record went with the failure, not into a leak.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before);
}

// A probe built with both flags set and then deleted without a run. The count goes back to the
// value taken before the argument was tracked, so the deletion also takes the argument's record.
TEST_F(FamilyVar1Object, AnAssemblerThatNeverRanLeavesNothingOnTheTracker) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
  KESTRO_TUSKAR_ARG* argument = new KESTRO_TUSKAR_ARG(argument_for("tk5"));
  KESTRO_TRACK_OBJECT(argument);
  auto* assembler = new FAMILY_VAR1_PROBE(argument, true, true);
  EXPECT_GT(KESTRO_SETTING_MGR::get_mem_record_count(), before);
  delete assembler;
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before);
}

// The probe is set up on a shipped device and is given a tracked array, an image buffer and a
// queued job. Leaving the scope must release all of them.
TEST_F(FamilyVar1Object, ReleaseOfASetUpAssembler) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
  SCRIPTED_GENERATOR_SCRIPT script;
  SCRIPTED_GENERATOR_LOG log;
  SCRIPTED_VOREN_FACTORY factory(&script, &log);
  KESTRO_TUSKAR_ARG argument = argument_for("tk5");
  FAMILY_VAR1_DESCRIPTION root = parse_family_var1_description(minimal_bitstream_description());
  ASSERT_NE(root, nullptr);
  // The baseline is taken after the description is parsed, so the assembler's records and the
  // description's records are checked separately.
  size_t with_description = KESTRO_SETTING_MGR::get_mem_record_count();
  {
    FAMILY_VAR1_PROBE assembler(&argument);
    setup_shipped_device(assembler, root.get(), &factory);
    ASSERT_NE(assembler.m_database, nullptr);
    ASSERT_NE(assembler.m_die_info, nullptr);
    BYTE* buffer = new BYTE[16];
    KESTRO_TRACK_ARRAY(buffer);
    assembler.m_tracked_arrays.push_back(buffer);
    BYTE* sof_buffer = new BYTE[8];
    KESTRO_TRACK_ARRAY(sof_buffer);
    assembler.m_sof_buffers.push_back(sof_buffer);
    // Jobs left queued by a failed pass are dropped with the assembler.
    SCRIPTED_VOREN_BLOCK job("job", &log);
    assembler.m_voren_thread_mgr.add_block("a", &job);
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), with_description);
  root.reset();
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before);
}

// The golden dump list is static. Destroying an assembler removes only the entries that name it,
// and entries owned by another assembler stay.
TEST_F(FamilyVar1Object, GoldenDumpRecordsGoWithTheirAssembler) {
  KESTRO_TUSKAR_ARG argument = argument_for("tk5");
  auto& golden = KESTRO_FAMILY_VAR1::M_KESTRO_GOLDEN_DUMP_LIST();
  // The list is shared across tests, so earlier entries are cleared first.
  golden.clear();
  FAMILY_VAR1_PROBE other(&argument);
  {
    FAMILY_VAR1_PROBE assembler(&argument);
    golden.push_back({&assembler, nullptr, "CRAM", 0});
    golden.push_back({&other, nullptr, "ERAM", 1});
    golden.push_back({&assembler, nullptr, "BBUS", 4});
  }
  ASSERT_EQ(golden.size(), 1u);
  EXPECT_EQ(golden[0].owner, &other);
  EXPECT_EQ(golden[0].data_name, "ERAM");
  // The list is cleared again so that no entry still names `other` once it is destroyed at the end
  // of the test.
  golden.clear();
}

// Calls the base class directly, with both flags off.
TEST_F(FamilyVar1Object, BaseFamilyOperations) {
  KESTRO_TUSKAR_ARG argument = argument_for("tk5");
  KESTRO_FAMILY_VAR1 assembler(&argument, false, false);
  bool gzip = true;
  // The requested gzip mode comes back switched off for these inputs.
  assembler.resolve_gzip_morvex_mode(gzip, true, 1);
  EXPECT_FALSE(gzip);
  // The base class has no sector groups for this family, so asking for them raises an error.
  expect_internal_error([&] { assembler.get_sector_groups(261, false, false, false, false, 3, {}, 1, false); },
                        "Undefined sector group for Family tuskar");
  // With the second argument false, the style passed in (7) is returned unchanged; with it true
  // and no style, an error is raised instead.
  EXPECT_EQ(assembler.get_sector_grouping_style(261, false, 7, false), 7u);
  expect_internal_error([&] { assembler.get_sector_grouping_style(261, true, 0, true); },
                        "Undefined sector grouping style for Family tuskar");
  const DWORD counts[2] = {9, 9};
  // Counts of 9 and 9 pass the check without an error.
  assembler.check_pr_sector_count(counts);
  std::vector<DWORD> sectors = {1, 2};
  // Filtering returns true and leaves the list {1, 2} as it was.
  EXPECT_TRUE(assembler.filter_sectors(265, sectors));
  EXPECT_EQ(sectors, (std::vector<DWORD>{1, 2}));
}

TEST_F(FamilyVar1Object, AddBitstreamRefusesTheTypesOfLaterSteps) {
  KESTRO_TUSKAR_ARG argument = argument_for("tk5");
  FAMILY_VAR1_PROBE assembler(&argument);
  std::vector<KESTRO_BITSTREAM_BLOCK> section;
  // add_bitstream appends to whatever section the probe currently points at, here a local vector.
  assembler.m_section_bitstream = &section;
  BYTE piece[8] = {};
  BYTE descriptor[8] = {};
  assembler.add_bitstream(8, piece, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, false, "");
  assembler.add_bitstream(8, descriptor, KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, true, "main");
  ASSERT_EQ(section.size(), 2u);
  EXPECT_EQ(section[0].type, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  // The block keeps the caller's pointer, so the local array must outlive the section.
  EXPECT_EQ(section[0].data, piece);
  EXPECT_EQ(section[1].type, KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK);
  EXPECT_TRUE(section[1].pause_point);
  EXPECT_EQ(section[1].name, "main");
  EXPECT_EQ(section[1].size, 8u);
  struct Case {
    KESTRO_BISTREAM_BLOCK_TYPE type;
    const char* error;
  };
  const Case refused[] = {
      {KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK, "Invalid type 0002010B in add_bitstream()"},
      {KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK, "Invalid type 00020107 in add_bitstream()"},
      {KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK, "Invalid type 00020109 in add_bitstream()"},
      {KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK, "Invalid type 0000010A in add_bitstream()"},
      {KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK, "Invalid type 0002000B in add_bitstream()"},
      {KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK, "Invalid type 00030108 in add_bitstream()"},
  };
  // Each refused type raises an error that names the type in hexadecimal.
  for (const Case& c : refused) {
    expect_internal_error([&] { assembler.add_bitstream(8, piece, c.type, false, ""); }, c.error);
  }
  // No refused call appends a block, so the section still holds the two blocks from before.
  EXPECT_EQ(section.size(), 2u);
}

// An owned buffer passes to the block only when the block is appended: a
// refused type leaves it with the owner, which releases it, so nothing leaks
// and nothing is freed twice.
TEST_F(FamilyVar1Object, AddBitstreamTakesAnOwnedBufferOnlyOnSuccess) {
  KESTRO_TUSKAR_ARG argument = argument_for("tk5");
  FAMILY_VAR1_PROBE assembler(&argument);
  std::vector<KESTRO_BITSTREAM_BLOCK> section;
  assembler.m_section_bitstream = &section;
  // Each call makes a tracked, zero-filled 16-byte buffer wrapped in an owning handle.
  auto owned_piece = [] {
    BYTE* data = new BYTE[16]();
    KESTRO_TRACK_ARRAY(data);
    return KESTRO_OWNED_BUFFER(data, 16);
  };

  KESTRO_OWNED_BUFFER refused = owned_piece();
  BYTE* const refused_bytes = refused.get();
  expect_internal_error(
      [&] { assembler.add_bitstream(16, std::move(refused), KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK, false, ""); },
      "Invalid type 00030108 in add_bitstream()");
  // After the refusal, the moved-from handle still holds the same bytes, so the block never took
  // them.
  EXPECT_EQ(refused.get(), refused_bytes);
  EXPECT_TRUE(section.empty());
  // The handle gives its bytes back here, and is empty afterwards.
  refused.release();
  EXPECT_TRUE(refused.empty());

  KESTRO_OWNED_BUFFER accepted = owned_piece();
  BYTE* const accepted_bytes = accepted.get();
  assembler.add_bitstream(16, std::move(accepted), KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, true, "piece");
  // On success the handle is emptied and the block holds the bytes.
  EXPECT_TRUE(accepted.empty());
  ASSERT_EQ(section.size(), 1u);
  EXPECT_EQ(section[0].data, accepted_bytes);
  EXPECT_EQ(section[0].size, 16u);
  EXPECT_TRUE(section[0].pause_point);
  EXPECT_EQ(section[0].name, "piece");
  // The section is a local vector, so the block's bytes are released by hand.
  KESTRO_RELEASE_ARRAY(section[0].data);
}

// Maps each data name to its type code. Matching is exact and case-sensitive, so "cram", an
// unknown name and the empty string are all refused.
TEST_F(FamilyVar1Object, DataNameCodes) {
  const std::vector<std::pair<std::string, DWORD>> cases = {
      {"CRAM", 0},      {"CRAM_HIPI", 0}, {"ERAM", 1},      {"IO_CSR", 3},   {"AIB_CSR", 3},
      {"PALMO_CSR", 3}, {"UIB_CSR", 3},   {"UIB_BBUS", 3},  {"DIB_BBUS", 3}, {"BBUS", 4},
      {"REGSCAN", 7},   {"HIP_KLMM", 8},  {"EHIP_KLMM", 8}, {"KLMM2", 8},    {"AIBAUX_REFCLK", 8}};
  for (const auto& c : cases) EXPECT_EQ(KESTRO_FAMILY_VAR1::convert_data_name_to_type(c.first), c.second) << c.first;
  for (const char* name : {"cram", "ESRAM_BBUS", ""}) {
    expect_internal_error([&] { KESTRO_FAMILY_VAR1::convert_data_name_to_type(name); },
                          "Unsupported convert_data_name_to_type()");
  }
}

// Each case sets the condition word, conditions and extra text of a fresh record. It then checks
// the rewritten conditions, the condition bits and the rewritten condition word. Trace of the
// PERIPH row: conditions "A|B", then the uppercased device "TK5" and the uppercased extra "E1",
// then the word itself give "A|B|TK5|E1|PERIPH". The word becomes "PERIPH|TK5|E1".
TEST_F(FamilyVar1Object, BitstreamCondition) {
  struct Case {
    const char* if_continue;
    const char* conditions;
    const char* extra;
    const char* expected_conditions;
    uint64_t expected_bits;
    const char* expected_if_continue;
  };
  const Case cases[] = {
      {"FULL", "", "", "TK5|FULL", 2, "FULL|TK5"},
      {"FULL|CVP_CAPABLE", "", "", "TK5|FULL|CVP_CAPABLE", 10, "FULL|CVP_CAPABLE|TK5"},
      {"FULL|FPGA_FIRST|CVP_CAPABLE", "", "", "TK5|FULL|FPGA_FIRST|CVP_CAPABLE", 74, "FULL|FPGA_FIRST|CVP_CAPABLE|TK5"},
      {"PERIPH", "A|B", "e1", "A|B|TK5|E1|PERIPH", 1, "PERIPH|TK5|E1"},
      // Without a condition word the device's own text becomes it.
      {"", "A", "", "A|TK5", 0, "TK5"},
      {"", "", "", "TK5", 0, "TK5"},
  };
  for (const Case& c : cases) {
    KESTRO_TUSKAR_ARG argument = argument_for("tk5");
    argument.if_continue_condition = c.if_continue;
    argument.conditions = c.conditions;
    argument.extra_conditions = c.extra;
    FAMILY_VAR1_PROBE assembler(&argument);
    // A stale value is planted so that each case shows the bits are assigned afresh rather than
    // added to.
    assembler.m_bitstream_condition = 99;
    assembler.build_bitstream_condition();
    EXPECT_EQ(argument.conditions, c.expected_conditions) << c.if_continue;
    EXPECT_EQ(assembler.m_bitstream_condition, c.expected_bits) << c.if_continue;
    EXPECT_EQ(argument.if_continue_condition, c.expected_if_continue) << c.if_continue;
  }
  // "FULL|PR" yields a combination that is not in the accepted list, so the build fails its
  // assertion.
  KESTRO_TUSKAR_ARG argument = argument_for("tk5");
  argument.if_continue_condition = "FULL|PR";
  FAMILY_VAR1_PROBE assembler(&argument);
  expect_internal_error(
      [&] { assembler.build_bitstream_condition(); },
      "m_bitstream_condition == (BITSTREAM_IS_PHASE1) || m_bitstream_condition == (BITSTREAM_IS_PHASE1 | "
      "BITSTREAM_IS_CVP_CAPABLE) || m_bitstream_condition == (BITSTREAM_IS_PHASE2) || m_bitstream_condition == "
      "(BITSTREAM_IS_PHASE2 | BITSTREAM_IS_CVP_CAPABLE) || m_bitstream_condition == (BITSTREAM_IS_PHASE2 | "
      "BITSTREAM_IS_FPGA_FIRST | BITSTREAM_IS_CVP_CAPABLE) || m_bitstream_condition == (BITSTREAM_IS_PR) || "
      "m_bitstream_condition == (BITSTREAM_IS_HPS_FIRST_HPS_PHASE) || m_bitstream_condition == "
      "(BITSTREAM_IS_HPS_FIRST_FPGA_PHASE) || m_bitstream_condition == (BITSTREAM_IS_FPGA_FIRST)");
}

// With an image reader present, the image's family variants follow the device in uppercase, a true
// "asic" adds DESIGN_IS_ASIC, and then come the extra text and the default "FULL". The condition
// word gets the same items after "FULL".
TEST_F(FamilyVar1Object, BitstreamConditionOfADesignImage) {
  KESTRO_SOF_DEVICE_INFO info;
  info.basic_info.family_variant = {"v_one", "V2"};
  info.value_info.set_bool("asic", true, false);
  KESTRO_SOF_READER reader(info);
  KESTRO_TUSKAR_ARG argument = argument_for("tk5");
  argument.extra_conditions = "x";
  FAMILY_VAR1_PROBE assembler(&argument);
  assembler.m_sof_reader = &reader;
  assembler.m_has_sof_reader = true;
  assembler.build_bitstream_condition();
  EXPECT_EQ(argument.conditions, "TK5|V_ONE|V2|DESIGN_IS_ASIC|X|FULL");
  EXPECT_EQ(argument.if_continue_condition, "FULL|TK5|V_ONE|V2|DESIGN_IS_ASIC|X");
  // "asic" false or missing adds nothing.
  reader.get_device_info()->value_info.set_bool("asic", false, true);
  KESTRO_TUSKAR_ARG second = argument_for("tk5");
  FAMILY_VAR1_PROBE other(&second);
  other.m_sof_reader = &reader;
  other.m_has_sof_reader = true;
  other.build_bitstream_condition();
  EXPECT_EQ(second.conditions, "TK5|V_ONE|V2|FULL");
}

// Copies the image details out. With a reader, the image's record is copied, and the image's own
// error takes priority over the run's stored error. Without a reader, the target keeps its own
// device name but still receives the run's error.
TEST_F(FamilyVar1Object, CopyOfTheDesignImageInformation) {
  KESTRO_SOF_DEVICE_INFO image;
  image.metadata_info.device_name = "TK5-SYN-A1";
  KESTRO_SOF_ERROR_INFO run_error;
  run_error.reason = "invalid";
  run_error.msg = "second image is broken";
  KESTRO_SOF_ERROR_INFO image_error;
  image_error.reason = "corrupted";
  image_error.msg = "main image is broken";
  struct Case {
    bool with_reader;
    bool image_has_error;
    bool run_has_error;
    const char* device_name;
    const char* msg;
  };
  const Case cases[] = {
      {true, true, true, "TK5-SYN-A1", "main image is broken"},
      {true, false, true, "TK5-SYN-A1", "second image is broken"},
      {true, false, false, "TK5-SYN-A1", ""},
      {false, false, true, "untouched", "second image is broken"},
      {false, false, false, "untouched", ""},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so an error set in one case does not carry over to the
    // next.
    KESTRO_SOF_DEVICE_INFO with_error = image;
    if (c.image_has_error) with_error.error_info = image_error;
    KESTRO_SOF_READER reader(with_error);
    KESTRO_TUSKAR_ARG argument = argument_for("tk5");
    FAMILY_VAR1_PROBE assembler(&argument);
    if (c.with_reader) {
      assembler.m_sof_reader = &reader;
      assembler.m_has_sof_reader = true;
    }
    if (c.run_has_error) assembler.m_sof_pmsf_error = run_error;
    KESTRO_SOF_DEVICE_INFO target;
    target.metadata_info.device_name = "untouched";
    KESTRO_SOF_DEVICE_INFO* out = &target;
    assembler.copy_sof_device_info(out);
    EXPECT_EQ(target.metadata_info.device_name, c.device_name);
    EXPECT_EQ(target.error_info.msg, c.msg);
  }
}

TEST_F(FamilyVar1Object, SectorGroupRestrictions) {
  // A restriction must be standalone or must-group (3 is neither), and both its data list and its
  // sector list must be non-empty.
  expect_internal_error([] { KESTRO_SECTOR_GROUP_RESTRICTION restriction(3, {"CRAM"}, {"ir"}); },
                        "type == KESTRO_SECTOR_GROUP_RESTRICTION_STANDALONE || type == "
                        "KESTRO_SECTOR_GROUP_RESTRICTION_MUST_GROUP");
  expect_internal_error([] { KESTRO_SECTOR_GROUP_RESTRICTION restriction(1, {}, {"ir"}); }, "datas.size()");
  expect_internal_error([] { KESTRO_SECTOR_GROUP_RESTRICTION restriction(2, {"CRAM"}, {}); }, "sectors.size()");
  // The shipped table holds one device, tk5, with a must-group rule over "ir" followed by a
  // standalone rule over "pr" and five data names.
  const auto& table = KESTRO_FAMILY_VAR1::M_KESTRO_SECTOR_GROUP_RESTRICTION_MAP();
  ASSERT_EQ(table.size(), 1u);
  const auto& rules = table.at("tk5");
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].type, KESTRO_SECTOR_GROUP_RESTRICTION_MUST_GROUP);
  EXPECT_EQ(rules[0].sectors, std::vector<std::string>{"ir"});
  EXPECT_EQ(rules[1].type, KESTRO_SECTOR_GROUP_RESTRICTION_STANDALONE);
  EXPECT_EQ(rules[1].sectors, std::vector<std::string>{"pr"});
  EXPECT_EQ(rules[1].datas, (std::vector<std::string>{"CRAM", "ERAM", "BBUS", "CRAM_HIPI", "REGSCAN"}));
}

}  // namespace
