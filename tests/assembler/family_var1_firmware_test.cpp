// Firmware of a section: loading and verifying images from their sources,
// the manifest check, the manifest text of a firmware file and the SSM
// parameter tables as CNOC writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_common_dev.h"
#include "kestro_common_firmware.h"
#include "kestro_data_info_record.h"
#include "kestro_family_var1.h"
#include "kestro_firmware_builders.h"
#include "kestro_scratch_dir.h"
#include "kestro_sof_reader.h"
#include "kestro_tables.h"
#include "kestro_xml_enum.h"
#include "zav_pof.h"

namespace {

// Offsets inside a CNOC send piece: code, size, route, sync, then the three
// header words and the data words.
constexpr size_t SEND_HEADER_B = 20;
constexpr size_t SEND_ADDRESS = 24;
constexpr size_t SEND_DATA = 28;

uint32_t word(const KESTRO_BITSTREAM_BLOCK& block, size_t offset) { return get_dword(block.data + offset); }

DWORD action_code(ZAV_COMMON_XML_ENUM tag) { return get_xml_enum_map_value("ACTION", tag, false); }

DWORD format_code(ZAV_COMMON_XML_ENUM format) { return get_xml_enum_map_value("IPC_FORMAT", format, false); }

// A base JTAG id as the parts list gives it.
uint32_t base_jtagid(const std::string& device_pcf) {
  uint32_t id = 0, mask = 0, base_id = 0, base_mask = 0;
  KESTRO_COMMON_DEV::get_jtag_info("", device_pcf, id, mask, base_id, base_mask);
  return base_id;
}

// Fixture that points the assembler at a SHA-256 tracker and at `blocks`, so every block the
// assembler appends lands in a vector the tests read back; TearDown frees those blocks and
// detaches each borrowed pointer.
class FamilyVar1Firmware : public FamilyVar1Fixture<> {
 protected:
  void SetUp() override {
    // Base setup runs first, since `set_up_shipped` and the `assembler` accesses below depend on
    // it.
    FamilyVar1Fixture::SetUp();
    argument.customized_xml = 0;
    set_up_shipped(device_pcf);
    // A fatal failure in `set_up_shipped` means the assembler may not be usable, so the pointer
    // wiring is skipped.
    if (HasFatalFailure()) return;
    tracker.hash = ZAV_COMMON_XML_ENUM_SHA_256;
    assembler->m_tracker = &tracker;
    // Load and table calls append to this vector, which the fixture owns, not the assembler.
    assembler->m_section_bitstream = &blocks;
  }
  void TearDown() override {
    // Blocks hold raw data arrays, so each is released before the vector is cleared.
    for (KESTRO_BITSTREAM_BLOCK& block : blocks) KESTRO_RELEASE_ARRAY(block.data);
    blocks.clear();
    // The assembler's pointers are cleared before `input_file` and `reader` are reset, so it never
    // holds a pointer to an object freed here.
    assembler->m_section_bitstream = nullptr;
    assembler->m_tracker = nullptr;
    assembler->m_input_file = nullptr;
    assembler->set_sof_reader(nullptr);
    input_file.reset();
    reader.reset();
    FamilyVar1Fixture::TearDown();
  }

  // Collects both unit-test and ordinary warning texts in print order; tests compare the whole
  // list, so one extra warning fails them.
  std::vector<std::string> warnings() const {
    std::vector<std::string> texts;
    for (const auto& m : printed) {
      if (m.type == ZAV_COMMON_MSG_UT_WARNING || m.type == ZAV_COMMON_MSG_WARNING) texts.push_back(m.text);
    }
    return texts;
  }

  // A firmware image that suits the run (tk5, its base JTAG id), named by
  // the file name of `path`.
  SOFGEN_FIRMWARE_IMAGE plan_for(const std::string& path) const {
    SOFGEN_FIRMWARE_IMAGE plan;
    // Only the stem is kept, e.g. "<folder>/fw_io.fw" gives "fw_io", which the manifest check
    // compares against the loaded file's name.
    plan.name = std::filesystem::path(path).stem().string();
    plan.pcf_name = "tk5";
    // Eight hex digits with a 0x prefix, the same form `check_firmware_mfest` errors print.
    plan.jtagid = stl_sprintf("0x%08X", base_jtagid("tk5"));
    return plan;
  }
  std::vector<BYTE> write_image(const std::string& path, const SOFGEN_FIRMWARE_IMAGE& plan) {
    // The tests then load `path` as the user file and compare loaded blocks against the returned
    // bytes.
    return kestro_builders::build_firmware(path, plan);
  }

  // A design image holding one vsection, and the input-file element that the
  // design-image source needs.
  void use_design_image(const std::string& name, DWORD subtype, const std::vector<BYTE>& bytes) {
    // Each call replaces the previous reader; an empty `name` leaves the vdata list empty, so any
    // SOF lookup misses.
    reader.reset(new KESTRO_SOF_READER);
    if (!name.empty()) {
      reader->get_vdata_list()->push_back(
          new KESTRO_SOF_VDATA(name, POF_IVSECTION::T_FIRMWARE, subtype, DWORD(bytes.size()), bytes.data()));
    }
    // Both the reader and the input-file element are handed to the assembler.
    assembler->set_sof_reader(reader.get());
    input_file.reset(new ZAV_COMMON_XML_VOREN_ASSEMBLER_INPUT_FILE);
    assembler->m_input_file = input_file.get();
  }

  // Types in append order, so comparing the vector checks both kind and order of the appended
  // blocks.
  std::vector<KESTRO_BISTREAM_BLOCK_TYPE> block_types() const {
    std::vector<KESTRO_BISTREAM_BLOCK_TYPE> types;
    for (const KESTRO_BITSTREAM_BLOCK& b : blocks) types.push_back(b.type);
    return types;
  }

  // Read by `SetUp`; `FamilyVar1ParamTable` changes it in its constructor, which runs before
  // `SetUp`.
  std::string device_pcf = "tk5";
  KESTRO_TRACKER tracker;
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  std::unique_ptr<KESTRO_SOF_READER> reader;
  std::unique_ptr<ZAV_COMMON_XML_VOREN_ASSEMBLER_INPUT_FILE, FAMILY_VAR1_DESCRIPTION_RELEASE> input_file;
  // Declared before `folder` because members initialise in declaration order and `folder` copies
  // the scratch path.
  ScratchDir scratch{"family_firmware_"};
  const std::string folder = scratch.path();
};

// ---------------------------------------------------------------------------
// Loading

TEST_F(FamilyVar1Firmware, UserFileMustBeWholeBlocks) {
  const std::string path = folder + "/short.fw";
  // 4095 bytes is one short of a 4096-byte block, so the load refuses it and the error text
  // carries the size.
  std::ofstream(path, std::ios::binary) << std::string(4095, 'x');
  expect_internal_error([&] { assembler->load_firmware("USER", path, "", "", 0); },
                        "Firmware source: USER, path: " + path + ", size: 4095");
  EXPECT_TRUE(blocks.empty());
}

// The design image lacks the firmware: the fall-back user file is loaded,
// verified, and listed in the design image's device information.
TEST_F(FamilyVar1Firmware, MissingDesignImageFirmwareFallsBackToUserFile) {
  const std::string path = folder + "/fw_io.fw";
  const std::vector<BYTE> image = write_image(path, plan_for(path));
  // No vdata, so the SOF lookup fails and the USER fall-back is taken.
  use_design_image("", 0, {});
  // Both settings are on around the call whose warning is checked; standalone-exe is switched off
  // again afterwards.
  KESTRO_SETTING_MGR::set_unit_test(true);
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  assembler->load_firmware("SOF", "fw_io", "USER", path, 0);
  KESTRO_SETTING_MGR::set_standalone_exe(false);

  EXPECT_EQ(warnings(),
            std::vector<std::string>{"Could not locate FW from SOF. Retry with source: USER, filepath:" + path});
  EXPECT_EQ(block_types(), (std::vector<KESTRO_BISTREAM_BLOCK_TYPE>{KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK,
                                                                    KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK,
                                                                    KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK}));
  // The DC0 block equals bytes 4096 to 8191 of the image, its second 4096-byte block.
  EXPECT_EQ(0, std::memcmp(blocks[1].data, image.data() + 4096, 4096));
  const KESTRO_SOF_DEVICE_INFO* info = reader->get_device_info();
  ASSERT_EQ(info->firmware_list.size(), 1u);
  // A user file is listed by its file name with extension plus " (USER)"; the second field is the
  // SHA-256 string of the whole image.
  EXPECT_EQ(info->firmware_list[0].first, "fw_io.fw (USER)");
  EXPECT_EQ(info->firmware_list[0].second, KESTRO_COMMON::get_block_sha256_string(image.data(), image.size(), true));
  // The width is the label's length, 15 characters.
  EXPECT_EQ(info->firmware_name_width, std::string("fw_io.fw (USER)").size());
}

// The same image as a vsection of the design image; the run's
// "ignore_firmware_in_sof" (any letter case) passes over it to the fall-back.
TEST_F(FamilyVar1Firmware, DesignImageFirmwareAndItsSkipSwitch) {
  const std::string path = folder + "/fw_io.fw";
  const std::vector<BYTE> image = write_image(path, plan_for(path));
  // Named by the stem and marked FIRMWARE_CODE, the subtype a firmware load accepts.
  use_design_image("fw_io", POF_IVSECTION::FIRMWARE_CODE, image);
  assembler->load_firmware("SOF", "fw_io", "", "", 0);
  EXPECT_EQ(blocks.size(), 3u);
  // A design-image entry is labelled by its vsection name, without extension, plus " (SOF)".
  EXPECT_EQ(reader->get_device_info()->firmware_list.at(0).first, "fw_io (SOF)");

  // Upper-case "TRUE" still switches the skip on.
  argument.cmd_args.set_arg("ignore_firmware_in_sof", "TRUE");
  // With the skip on and no fall-back, the vsection is passed over and the load fails.
  expect_internal_error([&] { assembler->load_firmware("SOF", "fw_io", "", "", 0); }, "Could not locate FW from SOF");
  assembler->load_firmware("SOF", "fw_io", "USER", path, 0);
  // The fall-back appends another three blocks behind the first three.
  EXPECT_EQ(blocks.size(), 6u);
}

// An official zip, the shipped production archive: the callback reads
// "<device>/<hash>/<path>.fw", the PR firmware of tk5 with its FIXED action
// and two data blocks.
TEST_F(FamilyVar1Firmware, OfficialZipThroughTheLocateCallback) {
  // The PROD source with name "lsm_pr" appends the three blocks of the shipped archive's firmware.
  assembler->load_firmware("PROD", "lsm_pr", "", "", -2);
  EXPECT_EQ(blocks.size(), 3u);
  // A zip path with an extension, or a fall-back, is refused.
  const std::string path = folder + "/lsm_pr.fw";
  write_image(path, plan_for(path));
  // A PROD source refuses a fall-back, even one that names a valid user file.
  expect_internal_error([&] { assembler->load_firmware("PROD", "lsm_pr", "USER", path, 0); },
                        "extension == NULL && source_if_fail.empty() && firmware_path_if_fail.empty()");

  DWORD size = 0;
  // A null last argument to the callback fails its "voren != NULL" check.
  expect_internal_error([&] { KESTRO_FAMILY_VAR1::firmware_locate_callback("PROD", "fw_io", ".fw", size, nullptr); },
                        "voren != NULL");
}

TEST_F(FamilyVar1Firmware, SourceRulesAreInternalErrors) {
  const std::string path = folder + "/fw_io.fw";
  write_image(path, plan_for(path));
  struct CASE {
    std::string source, filepath, source_if_fail, filepath_if_fail, error;
  };
  // Each row gives source, path, fall-back source, fall-back path and the expected error text: an
  // incomplete fall-back, SOF falling back to SOF, a SOF name with extension, a USER source with a
  // fall-back, a non-.fw user file and an unknown source.
  const std::vector<CASE> cases = {
      {"SOF", "fw_io", "USER", "", "source_if_fail.empty() && firmware_path_if_fail.empty()"},
      {"SOF", "fw_io", "SOF", "other", "source_if_fail != \"SOF\""},
      {"SOF", "fw_io.fw", "", "", "extension == NULL && m_input_file != NULL"},
      {"USER", path, "USER", path, "source_if_fail.empty() && firmware_path_if_fail.empty()"},
      {"USER", folder + "/fw_io.bin", "", "", "extension != NULL && strcmp(extension, \".fw\") == 0"},
      {"ELSEWHERE", "fw_io", "", "",
       "XML source input: ELSEWHERE, path input: fw_io. It is determined that the source is not predetermined "
       "firmware source or valid zip or failed to extract firmware from source, hence the source should be empty "
       "string or \"USER\""},
  };
  // An empty design image, so the SOF rows reach their argument checks rather than a
  // missing-reader error.
  use_design_image("", 0, {});
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.error);
    expect_internal_error(
        [&] { assembler->load_firmware(c.source, c.filepath, c.source_if_fail, c.filepath_if_fail, 0); }, c.error);
  }
  const std::string missing = folder + "/none.fw";
  // `rfind(prefix, 0) == 0` checks only that the error starts with the prefix; an empty source
  // falls back to reading `path` as a file.
  EXPECT_EQ(error_text([&] {
              assembler->load_firmware("", missing, "", "", 0);
            }).rfind("Fail to read firmware " + missing, 0),
            0u);
  // A design-image vsection that is not firmware code.
  use_design_image("fw_io", POF_IVSECTION::FIRMWARE_DATA, std::vector<BYTE>(4096));
  expect_internal_error([&] { assembler->load_firmware("SOF", "fw_io", "", "", 0); },
                        "vdata->type == POF_IVSECTION::TYPE::T_FIRMWARE && vdata->subtype == "
                        "POF_IVSECTION::SUBTYPE::FIRMWARE_CODE");
  assembler->set_sof_reader(nullptr);
  expect_internal_error([&] { assembler->load_firmware("SOF", "fw_io", "", "", 0); }, "Cannot locate RODIR SOF Reader");
  // No failure above appended a block.
  EXPECT_TRUE(blocks.empty());
}

// A manifest for another device stops the load; nothing is appended.
TEST_F(FamilyVar1Firmware, ManifestOfAnotherDeviceStopsTheLoad) {
  const std::string path = folder + "/fw_io.fw";
  SOFGEN_FIRMWARE_IMAGE plan = plan_for(path);
  // Only the manifest's PCF differs from the device's tk5; the check runs before any block is
  // appended.
  plan.pcf_name = "tk9";
  write_image(path, plan);
  expect_internal_error([&] { assembler->load_firmware("USER", path, "", "", 0); },
                        "RBF PCF tk5 mismatch with firmware MFEST file PCF tk9");
  EXPECT_TRUE(blocks.empty());
}

// ---------------------------------------------------------------------------
// Manifest check

TEST_F(FamilyVar1Firmware, ManifestCheck) {
  // The arguments are the found name, manifest PCF, manifest JTAG id and expected name.
  const uint32_t jtagid = base_jtagid("tk5");
  KESTRO_SETTING_MGR::set_unit_test(true);
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  // A name mismatch only warns; the PCF compares in any letter case.
  assembler->check_firmware_mfest("fw_a", "TK5", jtagid, "fw_b");
  // Only the name mismatch is reported; "TK5" matches tk5.
  EXPECT_EQ(warnings(), std::vector<std::string>{"Expect mfest file name is fw_b, but found fw_a"});
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  // Empty PCF and zero JTAG id are not compared.
  assembler->check_firmware_mfest("fw", "", 0, "fw");

  expect_internal_error([&] { assembler->check_firmware_mfest("fw", "tk9", jtagid, "fw"); },
                        "RBF PCF tk5 mismatch with firmware MFEST file PCF tk9");
  expect_internal_error(
      [&] { assembler->check_firmware_mfest("fw", "tk5", jtagid + 1, "fw"); },
      stl_sprintf("RBF base JTAGID 0x%08X mismatch with firmware MFEST file JTAGID 0x%08X", jtagid, jtagid + 1));
  // The run's arguments replace the manifest's PCF and the device's id.
  argument.cmd_args.set_arg("manifest_pcf_name", "tk5");
  argument.cmd_args.set_arg("base_jtagid", "1234abcd");
  assembler->check_firmware_mfest("fw", "tk9", 0x1234ABCD, "fw");
  // A non-hex `base_jtagid` fails the "valid_jtag" check.
  argument.cmd_args.set_arg("base_jtagid", "xyz");
  expect_internal_error([&] { assembler->check_firmware_mfest("fw", "tk9", 0x1234ABCD, "fw"); }, "valid_jtag");
}

// ---------------------------------------------------------------------------
// Manifest text

TEST_F(FamilyVar1Firmware, ManifestTextWithoutJtagId) {
  // The output's stem "fw1" becomes the section header "[fw1]".
  argument.output = folder + "/fw1.fw";
  // "ON" drops the JTAGID and PCFNAME lines.
  argument.cmd_args.set_arg("fw_no_jtagid", "ON");
  assembler->m_firmware_id = 3;
  assembler->m_fixed_action_count = 1;
  // One fixed action block and one DC0 block; these give the DataRouting line expected below.
  blocks.emplace_back(KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, DWORD(0), static_cast<BYTE*>(nullptr), false, "");
  blocks.emplace_back(KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK, DWORD(0), static_cast<BYTE*>(nullptr), false, "");
  std::string text;
  EXPECT_EQ(assembler->create_mfest_text(text), "[fw1]\nFirmwareId=3\nDataRouting=2 0\nBlocksToHash=1\n");

  // Data counts and a pause point at the end of the section's blocks.
  assembler->m_hex_firmware_sizes = {4096, 8192};
  assembler->m_firmware_pause_point = true;
  EXPECT_EQ(assembler->create_mfest_text(text),
            "[fw1]\nFirmwareId=3\nDataRouting=2 0\nDataCount=4096, 8192\nPausePoints=8192\nBlocksToHash=1\n");

  // The file name ".fw" has only three characters, so the "temp.size() > 3" check fails.
  argument.output = folder + "/.fw";
  expect_internal_error([&] { assembler->create_mfest_text(text); }, "temp.size() > 3");
}

TEST_F(FamilyVar1Firmware, ManifestTextJtagId) {
  // No fixed action block and no firmware id set, so FirmwareId is 0 and a warning says so.
  argument.output = "fw2.fw";
  KESTRO_SETTING_MGR::set_unit_test(true);
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  // "On" is not one of the exact switch texts, and no fixed action warns.
  argument.cmd_args.set_arg("fw_no_jtagid", "On");
  std::string text;
  EXPECT_EQ(assembler->create_mfest_text(text),
            stl_sprintf("[fw2]\nFirmwareId=0\nJTAGID=0x%08X\nPCFNAME=tk5\nDataRouting=\nBlocksToHash=1\n",
                        base_jtagid("tk5")));
  EXPECT_EQ(warnings(), std::vector<std::string>{"Fixed action is not specified, use 0 as firmware ID"});
  KESTRO_SETTING_MGR::set_standalone_exe(false);

  // An explicit `jtagid` argument replaces the base id in the JTAGID line.
  argument.cmd_args.set_arg("jtagid", "0x0ABC0DDD");
  EXPECT_NE(assembler->create_mfest_text(text).find("JTAGID=0x0ABC0DDD\n"), std::string::npos);
  // "abc" fails the same "valid_jtag" check as a bad `base_jtagid`.
  argument.cmd_args.set_arg("jtagid", "abc");
  expect_internal_error([&] { assembler->create_mfest_text(text); }, "valid_jtag");

  // tk6_4 takes the firmware table's id whatever "jtagid" says.
  KESTRO_TUSKAR_ARG other;
  // A second probe with its own arguments, because the device is fixed when the probe is built.
  other.device_pcf = "tk6_4";
  other.output = "fw3.fw";
  other.cmd_args.set_arg("jtagid", "0x0ABC0DDD");
  FAMILY_VAR1_PROBE tk6_4(&other);
  // An empty section vector is supplied so `create_mfest_text` has blocks to read.
  std::vector<KESTRO_BITSTREAM_BLOCK> none;
  tk6_4.m_section_bitstream = &none;
  // The firmware table's id for tk6_4 is written even though `jtagid` is set.
  EXPECT_NE(tk6_4.create_mfest_text(text).find(
                stl_sprintf("JTAGID=0x%08X\nPCFNAME=tk6_4\n", KESTRO_COMMON_FIRMWARE::get_jtagid("tuskar", "tk6_4"))),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// Encryption-information record block

// The record follows the descriptors as an action block; entries recorded
// afterwards land in that block, and continuation records go behind it.
TEST_F(FamilyVar1Firmware, EncryptionInfoBlockFollowsTheDescriptors) {
  // The two descriptor blocks come first, so the record lands at index 2.
  blocks.emplace_back(KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, DWORD(0), static_cast<BYTE*>(nullptr), false, "");
  blocks.emplace_back(KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, DWORD(0), static_cast<BYTE*>(nullptr), false, "");
  assembler->add_encryption_info_block();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[2].type, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  EXPECT_EQ(blocks[2].size, 4096u);
  EXPECT_EQ(blocks[2].name, "");
  // The block shares its data pointer with `m_encryption_data_info_pointer`, so later entries are
  // written straight into this block.
  EXPECT_EQ(blocks[2].data, assembler->m_encryption_data_info_pointer);
  // Holds 3, the block count once the record is appended.
  EXPECT_EQ(assembler->m_encryption_data_info_block, 3u);
  EXPECT_EQ(word(blocks[2], KESTRO_DATA_INFO_RECORD_NUMBER_OFFSET), 0u);
  // A DC0 set-up entry of 0x10000 bytes.
  assembler->add_encryption_data_info(KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK, 0x10000);
  // The entry word is written into the same block's data at ENTRY_OFFSET.
  EXPECT_EQ(word(blocks[2], KESTRO_DATA_INFO_RECORD_ENTRY_OFFSET), 0x01000003u);
  // A second first record of the section is refused.
  expect_internal_error([&] { assembler->add_encryption_info_block(); }, "m_encryption_data_info_pointer == NULL");
  EXPECT_EQ(blocks.size(), 3u);
}

// ---------------------------------------------------------------------------
// Parameter tables

// tk2 has IO, UIB and DIB sectors.
class FamilyVar1ParamTable : public FamilyVar1Firmware {
 protected:
  // Set before `SetUp` runs, so `set_up_shipped` loads tk2.
  FamilyVar1ParamTable() { device_pcf = "tk2"; }
};

// Bytes follow (i * 7 + 1) mod 256, e.g. byte 40 is 281 mod 256 = 25; slices 4068 bytes apart
// differ, so a misplaced slice fails the memcmp.
std::vector<BYTE> table_bytes(DWORD size) {
  std::vector<BYTE> bytes(size);
  for (DWORD i = 0; i < size; ++i) bytes[i] = BYTE(i * 7 + 1);
  return bytes;
}

TEST_F(FamilyVar1ParamTable, UibTableInPackagesThenOneDelayAndWait) {
  const std::vector<BYTE> table = table_bytes(10000);
  // 10000 bytes in 4068-byte packages give 4068, 4068 and 1864 (10000 − 8136), followed by one
  // delay and one wait: 5 blocks.
  assembler->create_param_table_action(0, 0, DWORD(table.size()), table.data(), 0, 4068, ZAV_COMMON_XML_ENUM_UIB);
  ASSERT_EQ(blocks.size(), 5u);
  const DWORD sizes[] = {4068, 4068, 1864};
  for (DWORD i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(word(blocks[i], 0), action_code(ZAV_COMMON_XML_ENUM_CNOC_SEND_ACTION));
    // 28 header bytes plus 4068 data bytes make a full package 4096 bytes.
    EXPECT_EQ(blocks[i].size, SEND_DATA + sizes[i]);
    EXPECT_EQ(word(blocks[i], SEND_ADDRESS), i * 4068);
    // Only the last package uses WRINCINT; earlier ones use WRINC.
    EXPECT_EQ(word(blocks[i], SEND_HEADER_B) & 0x1F,
              format_code(i == 2 ? ZAV_COMMON_XML_ENUM_WRINCINT : ZAV_COMMON_XML_ENUM_WRINC));
    EXPECT_EQ(word(blocks[i], SEND_HEADER_B) >> 16, 5u);
    EXPECT_EQ(0, std::memcmp(blocks[i].data + SEND_DATA, table.data() + i * 4068, sizes[i]));
  }
  EXPECT_EQ(word(blocks[3], 0), action_code(ZAV_COMMON_XML_ENUM_CNOC_DELAY_ACTION));
  EXPECT_EQ(word(blocks[3], 8), 200u);
  EXPECT_EQ(word(blocks[4], 0), action_code(ZAV_COMMON_XML_ENUM_INTERRUPT_WAIT_ACTION));
  // With 0 passed as the fifth argument the wait word reads 1000; the IO test passes 77 and reads
  // 77 there.
  EXPECT_EQ(word(blocks[4], 8), 1000u);
}

TEST_F(FamilyVar1ParamTable, IoTableNumbersEveryPackage) {
  const std::vector<BYTE> table = table_bytes(8);
  // Each 8-byte IO package holds one package-number word and one table word, so the 8-byte table
  // needs two packages, each followed by its own delay and wait: 6 blocks.
  assembler->create_param_table_action(0, 0, 8, table.data(), 77, 8, ZAV_COMMON_XML_ENUM_IO);
  ASSERT_EQ(blocks.size(), 6u);
  // Expected first data words of packages 0 and 1, the per-package number word.
  const uint32_t headers[] = {0x1000000, 0x1010001};
  for (DWORD i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const KESTRO_BITSTREAM_BLOCK& send = blocks[3 * i];
    EXPECT_EQ(send.size, SEND_DATA + 8);
    // IO packages all use address 0, unlike UIB packages, which advance by the package size.
    EXPECT_EQ(word(send, SEND_ADDRESS), 0u);
    // Every IO package uses WRINCINT, not only the last.
    EXPECT_EQ(word(send, SEND_HEADER_B) & 0x1F, format_code(ZAV_COMMON_XML_ENUM_WRINCINT));
    EXPECT_EQ(word(send, SEND_HEADER_B) >> 16, 6u);
    EXPECT_EQ(word(send, SEND_DATA), headers[i]);
    EXPECT_EQ(word(send, SEND_DATA + 4), get_dword(table.data() + 4 * i));
    EXPECT_EQ(word(blocks[3 * i + 1], 0), action_code(ZAV_COMMON_XML_ENUM_CNOC_DELAY_ACTION));
    EXPECT_EQ(word(blocks[3 * i + 2], 8), 77u);
  }
}

TEST_F(FamilyVar1ParamTable, TableRulesAreInternalErrors) {
  const std::vector<BYTE> table = table_bytes(0x40000);
  struct CASE {
    DWORD data_size;
    DWORD package_size;
    ZAV_COMMON_XML_ENUM type;
    std::string error;
  };
  // Rules checked in this order: data size, then package size, then table type.
  const std::string data_rule = "data_size != 0 && ((data_size % 4) == 0) && data != NULL";
  const std::string package_rule = "package_size != 0 && ((package_size % 4) == 0) && package_size <= 4068";
  // Sizes 0 and 6 break the data rule; 0, 6 and 4072 break the package rule; AIB is not an
  // accepted type.
  const std::vector<CASE> cases = {
      {0, 8, ZAV_COMMON_XML_ENUM_UIB, data_rule},
      {6, 8, ZAV_COMMON_XML_ENUM_UIB, data_rule},
      {8, 0, ZAV_COMMON_XML_ENUM_UIB, package_rule},
      {8, 6, ZAV_COMMON_XML_ENUM_DIB, package_rule},
      {8, 4072, ZAV_COMMON_XML_ENUM_DIB, package_rule},
      {8, 8, ZAV_COMMON_XML_ENUM_AIB,
       "type == ZAV_COMMON_XML_ENUM_IO || type == ZAV_COMMON_XML_ENUM_UIB || type == ZAV_COMMON_XML_ENUM_DIB"},
      // One IO word per package is only the package number.
      {8, 4, ZAV_COMMON_XML_ENUM_IO, "IO parameter table package_size 4 leaves no room for data"},
      // 0x10001 packages of four bytes.
      {0x40004, 4, ZAV_COMMON_XML_ENUM_UIB, "cnoc_index < 0x00010000"},
  };
  // 0x40004 bytes, so every case passes a valid pointer, including the overflow case.
  std::vector<BYTE> big = table_bytes(0x40004);
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.error);
    expect_internal_error(
        [&] { assembler->create_param_table_action(0, 0, c.data_size, big.data(), 0, c.package_size, c.type); },
        c.error);
  }
  // 0x10000 packages are the most.
  assembler->create_param_table_action(0, 0, 0x40000, table.data(), 0, 4, ZAV_COMMON_XML_ENUM_UIB);
  EXPECT_EQ(blocks.size(), 0x10000u + 2);
}

TEST_F(FamilyVar1ParamTable, TableSources) {
  // Design image: parameter-table data is written, a missing one only warns.
  const std::vector<BYTE> table = table_bytes(16);
  use_design_image("io_table", POF_IVSECTION::FIRMWARE_DATA, table);
  KESTRO_SETTING_MGR::set_unit_test(true);
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  // The 16-byte vsection fits one package: one send, one delay and one wait.
  assembler->create_param_table_data(0, 0, "SOF", "io_table", 1000, 16, ZAV_COMMON_XML_ENUM_UIB);
  // The missing name only warns and appends nothing, leaving the block count at 3.
  assembler->create_param_table_data(0, 0, "SOF", "none", 1000, 16, ZAV_COMMON_XML_ENUM_UIB);
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(0, std::memcmp(blocks[0].data + SEND_DATA, table.data(), 16));
  EXPECT_EQ(warnings(), std::vector<std::string>{"Could not locate IOSSM Param Table none from SOF. KESTRO skips that "
                                                 "for now, you should regenerate your SOF."});
  // FIRMWARE_CODE is refused for a parameter table, the reverse of the firmware load.
  use_design_image("io_table", POF_IVSECTION::FIRMWARE_CODE, table);
  expect_internal_error(
      [&] { assembler->create_param_table_data(0, 0, "SOF", "io_table", 1000, 16, ZAV_COMMON_XML_ENUM_UIB); },
      "vdata->type == POF_IVSECTION::TYPE::T_FIRMWARE && vdata->subtype == POF_IVSECTION::SUBTYPE::FIRMWARE_DATA");

  // A user ".dat" file: one word a line, in whole blocks.
  const std::string dat = folder + "/table.dat";
  {
    std::ofstream out(dat);
    // 1024 lines, each its own index, make 4096 bytes, so 4068-byte packages give two sends (4068
    // and 28 bytes) plus a delay and a wait.
    for (DWORD i = 0; i < 1024; ++i) out << stl_sprintf("%08X\n", i);
  }
  assembler->create_param_table_data(0, 0, "USER", dat, 0, 4068, ZAV_COMMON_XML_ENUM_UIB);
  ASSERT_EQ(blocks.size(), 3u + 4);
  // The second write starts with the table's word 4068 / 4.
  EXPECT_EQ(word(blocks[4], SEND_DATA), 1017u);
  EXPECT_EQ(word(blocks[4], SEND_ADDRESS), 4068u);

  // A missing .dat file yields no data, so it fails the data-size rule rather than a read error.
  expect_internal_error(
      [&] { assembler->create_param_table_data(0, 0, "USER", folder + "/none.dat", 0, 8, ZAV_COMMON_XML_ENUM_UIB); },
      "data_size != 0 && ((data_size % 4) == 0) && data != NULL");
  // Tables need an explicit source, and only "USER" is accepted for a file path.
  expect_internal_error([&] { assembler->create_param_table_data(0, 0, "", dat, 0, 8, ZAV_COMMON_XML_ENUM_UIB); },
                        "!source.empty()");
  expect_internal_error([&] { assembler->create_param_table_data(0, 0, "PROD", dat, 0, 8, ZAV_COMMON_XML_ENUM_UIB); },
                        "source.empty() || source == \"USER\"");
  // Without a reader, a SOF table source fails before any lookup.
  assembler->set_sof_reader(nullptr);
  expect_internal_error([&] { assembler->create_param_table_data(0, 0, "SOF", "x", 0, 8, ZAV_COMMON_XML_ENUM_UIB); },
                        "Cannot locate RODIR SOF Reader");
}

}  // namespace
