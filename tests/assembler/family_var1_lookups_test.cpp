// The assembler's look-ups: option messages of the main image, the fuse and
// anti-tamper checks, the device clock, pause points, parameter-table kinds,
// named values of the device information, and the HPS and sector-name
// callbacks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_bitstream_format.h"
#include "kestro_database.h"
#include "kestro_family_var1.h"
#include "kestro_scratch_dir.h"
#include "kestro_sof_reader.h"
#include "kestro_test_access.h"
#include "sofgen.h"
#include "zav_options.h"
#include "zav_voren.h"

namespace {

// Named values of a device information: the two look-ups share get_bool's
// rules (name length, found flag, missing names).
TEST(FamilyVar1NamedValues, DwordAndBytes) {
  KESTRO_SOF_VALUE_INFO values;
  values.set_dword("crc", 0xAA435EE0, false);
  values.set_bytes("design_hash", {0, 1, 2}, false);
  bool found = false;
  EXPECT_EQ(values.get_dword("crc", &found, false, 7), 0xAA435EE0u);
  EXPECT_TRUE(found);
  EXPECT_EQ(values.get_dword("jtag_user_code", &found, true, 7), 7u);
  EXPECT_FALSE(found);
  EXPECT_EQ(values.get_bytes("design_hash", &found, false), (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_TRUE(found);
  // A missing byte-list name, when allowed, yields an empty vector and clears found.
  EXPECT_TRUE(values.get_bytes("other", &found, true).empty());
  EXPECT_FALSE(found);

  // A bad name fails even when missing names are allowed.
  const std::string length_text = "name.size() > 0 && name.size() < 256";
  for (const std::string& name : {std::string(), std::string(256, 'n')}) {
    EXPECT_EQ(error_text([&] { values.get_dword(name, nullptr, true, 0); }), length_text);
    EXPECT_EQ(error_text([&] { values.get_bytes(name, nullptr, true); }), length_text);
  }
  // The longest legal name, with missing names allowed and a null found pointer, returns the
  // default quietly.
  EXPECT_EQ(error_text([&] { values.get_dword(std::string(255, 'n'), nullptr, true, 3); }), "<no error>");
  EXPECT_EQ(error_text([&] { values.get_dword("missing", nullptr, false, 0); }), "Cannot locate name missing");
  EXPECT_EQ(error_text([&] { values.get_bytes("missing", nullptr, false); }), "Cannot locate name missing");
}

// A tk5 assembler with its members in reach.
class FamilyVar1Lookups : public FamilyVar1Fixture<> {
 protected:
  // The base fixture must be set up before new_assembler builds the tk5 assembler into
  // `assembler`.
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    new_assembler("tk5");
  }
  // Gathers both unit-test and ordinary warning texts in print order, so the checks hold whichever
  // type the unit-test setting makes the assembler print.
  std::vector<std::string> warnings() const {
    std::vector<std::string> texts;
    for (const auto& m : printed) {
      if (m.type == ZAV_COMMON_MSG_UT_WARNING || m.type == ZAV_COMMON_MSG_WARNING) texts.push_back(m.text);
    }
    return texts;
  }
};

// The clock depends on the SDM feature and the internal-oscillator flag, and an uninitialised flag
// counts as false. FULL gives 200 or, with the flag true, 250; LITE gives 160 or 200.
TEST_F(FamilyVar1Lookups, DeviceFrequency) {
  struct CASE {
    ZAV_COMMON_XML_ENUM feature;
    uint8_t intosc;
    DWORD mhz;
  };
  for (const CASE& c : std::vector<CASE>{{ZAV_COMMON_XML_ENUM_FULL, KESTRO_BYTE_HAS_NOT_INITIALIZE, 200},
                                         {ZAV_COMMON_XML_ENUM_FULL, KESTRO_BYTE_BOOLEAN_FALSE, 200},
                                         {ZAV_COMMON_XML_ENUM_FULL, KESTRO_BYTE_BOOLEAN_TRUE, 250},
                                         {ZAV_COMMON_XML_ENUM_LITE, KESTRO_BYTE_HAS_NOT_INITIALIZE, 160},
                                         {ZAV_COMMON_XML_ENUM_LITE, KESTRO_BYTE_BOOLEAN_FALSE, 160},
                                         {ZAV_COMMON_XML_ENUM_LITE, KESTRO_BYTE_BOOLEAN_TRUE, 200}}) {
    // Both members are set directly, with no setter in between.
    assembler->m_sdm_feature = c.feature;
    assembler->m_intosc = c.intosc;
    EXPECT_EQ(assembler->get_device_frequency(), c.mhz) << c.feature << " " << int(c.intosc);
  }
  // A value of 3 lies above KESTRO_BYTE_BOOLEAN_TRUE, so the flag's range check fails while the
  // feature is still the valid LITE left by the last case.
  assembler->m_intosc = 3;
  EXPECT_EQ(error_text([&] { assembler->get_device_frequency(); }), "m_intosc <= KESTRO_BYTE_BOOLEAN_TRUE");
  // Setting the flag back to 0 lets the range check pass, so the feature check is reached.
  assembler->m_intosc = 0;
  // AUTO is neither LITE nor FULL, so the frequency can only be asked for once the feature has
  // been resolved.
  assembler->m_sdm_feature = ZAV_COMMON_XML_ENUM_AUTO;
  EXPECT_EQ(error_text([&] { assembler->get_device_frequency(); }),
            "m_sdm_feature == ZAV_COMMON_XML_ENUM_LITE || m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL");
}

TEST_F(FamilyVar1Lookups, PausePointsSkipTheBlockBehindADescriptor) {
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  // Each test block carries only a type and a pause flag, with size zero and no data.
  auto add = [&](KESTRO_BISTREAM_BLOCK_TYPE type, bool pause) { blocks.emplace_back(type, 0, nullptr, pause, ""); };
  add(KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, false);
  add(KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, false);
  add(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, true);
  add(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, true);
  // The assembler reads the list through this pointer, so `blocks` must outlive every call below.
  assembler->m_section_bitstream = &blocks;
  KESTRO_SETTING_MGR::set_unit_test(true);
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  // A kept pause point is reported as its block index plus one. Block 3 gives 4, while block 2,
  // right behind the signature descriptor at index 1, is dropped with a warning.
  EXPECT_EQ(assembler->get_pause_points(), std::vector<DWORD>{4});
  EXPECT_EQ(warnings(), std::vector<std::string>{"Found PausePoint right after Signature Descriptor block, ignore it"});

  // Behind the main descriptor too; a first block has nothing before it.
  printed.clear();
  blocks[0].pause_point = true;
  blocks[1].pause_point = true;
  blocks[2].pause_point = false;
  // Block 0 has no block before it and is reported as 1. Block 1, behind the main descriptor, is
  // dropped; block 3 still gives 4.
  EXPECT_EQ(assembler->get_pause_points(), (std::vector<DWORD>{1, 4}));
  EXPECT_EQ(warnings(), std::vector<std::string>{"Found PausePoint right after Main Descriptor block, ignore it"});

  // Only a stand-alone run hears about it.
  printed.clear();
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  // The points stay the same; only the warning depends on the stand-alone setting.
  EXPECT_EQ(assembler->get_pause_points(), (std::vector<DWORD>{1, 4}));
  EXPECT_TRUE(warnings().empty());
}

TEST_F(FamilyVar1Lookups, OptionValueChecks) {
  // Each legal value comes back unchanged: 0 to 3 for the fuse, 0 to 5 for anti-tamper.
  for (int value = 0; value <= 3; ++value) EXPECT_EQ(KESTRO_FAMILY_VAR1::check_fuse_option(value), value);
  for (int value = 0; value <= 5; ++value) EXPECT_EQ(KESTRO_FAMILY_VAR1::check_anti_tamper_option(value), value);
  const std::string fuse_text =
      "option_fuse_value == ::PB::OPTIONS_FUSE::OFF || option_fuse_value == ::PB::OPTIONS_FUSE::ON || "
      "option_fuse_value == ::PB::OPTIONS_FUSE::ON_STICKY || option_fuse_value == ::PB::OPTIONS_FUSE::ON_CHECK";
  const std::string tamper_text =
      "option_fuse_value == ::PB::OPTIONS_ANTI_TAMPER::DISABLE || option_fuse_value == "
      "::PB::OPTIONS_ANTI_TAMPER::HIDDEN_DISABLE || option_fuse_value == ::PB::OPTIONS_ANTI_TAMPER::TYPEII || "
      "option_fuse_value == ::PB::OPTIONS_ANTI_TAMPER::TYPEIII || option_fuse_value == "
      "::PB::OPTIONS_ANTI_TAMPER::TYPEIV || option_fuse_value == ::PB::OPTIONS_ANTI_TAMPER::TYPEV";
  // One past the top value and -1 both fail the same check.
  for (int value : {4, -1}) {
    EXPECT_EQ(error_text([&] { KESTRO_FAMILY_VAR1::check_fuse_option(value); }), fuse_text);
  }
  for (int value : {6, -1}) {
    EXPECT_EQ(error_text([&] { KESTRO_FAMILY_VAR1::check_anti_tamper_option(value); }), tamper_text);
  }
}

TEST_F(FamilyVar1Lookups, OptionMessagesOfTheMainReader) {
  // Without a reader: null, and a warning in a stand-alone run.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  EXPECT_EQ(assembler->get_option_data(), nullptr);
  EXPECT_EQ(assembler->get_pr_option_data(), nullptr);
  EXPECT_EQ(assembler->get_hps_options(), nullptr);
  // get_hps_options prints the same text as get_option_data, so the first and third warnings
  // match.
  EXPECT_EQ(warnings(), (std::vector<std::string>{"Cannot locate RODIR SOF Reader to get the option data",
                                                  "Cannot locate RODIR SOF Reader to get the pr option data",
                                                  "Cannot locate RODIR SOF Reader to get the option data"}));
  // (A stand-alone run would end the process on the internal errors below.)
  KESTRO_SETTING_MGR::set_standalone_exe(false);

  // A freshly made reader holds no option data, so both look-ups return null without an error.
  KESTRO_SOF_READER reader;
  assembler->set_sof_reader(&reader);
  EXPECT_EQ(assembler->get_option_data(), nullptr);
  EXPECT_EQ(assembler->get_hps_options(), nullptr);

  PB::OPTIONS options;
  options.add_features()->set_id(0);
  // The options are placed in the reader, and get_option_data hands back the reader's own pointer.
  KESTRO_SOF_READER_TEST_ACCESS::set_option_data(reader, options);
  EXPECT_EQ(assembler->get_option_data(), reader.get_option_data());
  // Options without a device section make the HPS look-up fail an internal check instead of
  // returning null.
  EXPECT_EQ(error_text([&] { assembler->get_hps_options(); }), "option->has_device()");

  // A device section without HPS data gives null.
  options.mutable_device()->set_cvp_capable(false);
  KESTRO_SOF_READER_TEST_ACCESS::set_option_data(reader, options);
  EXPECT_EQ(assembler->get_hps_options(), nullptr);
  options.mutable_device()->mutable_hps()->set_hps_present(true);
  KESTRO_SOF_READER_TEST_ACCESS::set_option_data(reader, options);
  ASSERT_NE(assembler->get_hps_options(), nullptr);
  EXPECT_TRUE(assembler->get_hps_options()->hps_present());
  // The reader is detached before it goes out of scope, so the assembler keeps no pointer to it.
  assembler->set_sof_reader(nullptr);
}

TEST_F(FamilyVar1Lookups, ParamTableKinds) {
  struct CASE {
    ZAV_COMMON_XML_ENUM tag;
    const char* name;
    ZAV_COMMON_XML_ENUM cnt;
    ZAV_COMMON_XML_ENUM data;
  };
  for (const CASE& c : std::vector<CASE>{
           {ZAV_COMMON_XML_ENUM_IOSSM_PARAM_TABLE, "IO", ZAV_COMMON_XML_ENUM_IO, ZAV_COMMON_XML_ENUM_IO_CSR},
           {ZAV_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE, "UIB", ZAV_COMMON_XML_ENUM_UIB, ZAV_COMMON_XML_ENUM_UIB_CSR},
           {ZAV_COMMON_XML_ENUM_DIBSSM_PARAM_TABLE, "DIB", ZAV_COMMON_XML_ENUM_DIB, ZAV_COMMON_XML_ENUM_DIB_BBUS}}) {
    // Each parameter-table tag maps to a short name, an SSM type and a data type. DIB's data type
    // is BBUS where IO and UIB use CSR.
    const auto& info = assembler->get_param_table_info(c.tag);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.ssm_type, c.cnt);
    EXPECT_EQ(info.data_type, c.data);
  }
  // The generic PARAM_TABLE tag has no entry, and the error names the tag without its enum prefix.
  EXPECT_EQ(error_text([&] { assembler->get_param_table_info(ZAV_COMMON_XML_ENUM_PARAM_TABLE); }),
            "Unknown param table PARAM_TABLE");
}

TEST_F(FamilyVar1Lookups, DescribeSector) {
  std::unique_ptr<VOREN_IGEN_FACTORY> factory{voren_get_factory()};
  // describe_sector needs a database built from the processed family and device PCFs of the
  // generator.
  std::unique_ptr<VOREN_IGENERATOR> generator{factory->create_generator()};
  generator->set_family_pcf("tuskar_family");
  generator->set_device_pcf("tk5");
  ASSERT_EQ(generator->process_pcfs(false, false), VOREN_NO_ERROR);
  KESTRO_DATABASE database(generator.get(), "tuskar", "tk5");
  // The first argument is cnoc_x and the second cnoc_y: (2, 1) finds the sector at y 0, x 0.
  EXPECT_EQ(KESTRO_FAMILY_VAR1::describe_sector(2, 1, &database),
            "y: 0, x: 0, cnoc_y: 1, cnoc_x: 2, sector: SECTOR, type: f1");
  // A pair with no sector raises an internal error naming both coordinates.
  EXPECT_EQ(error_text([&] { KESTRO_FAMILY_VAR1::describe_sector(9, 9, &database); }),
            "Could not find cnoc_x 9, cnoc_y 9");
}

// HPS data of the main image for the HPS download actions.
TEST_F(FamilyVar1Lookups, HpsCallbacks) {
  // The scratch folder holds the generated SOF files while the test runs.
  ScratchDir scratch("family_lookups_");
  const std::string& folder = scratch.path();
  // Writes a TK5-SYN-A1 image, adding with `hps` five handoff bytes and one four-byte bootloader
  // at 0x100. It returns the file's full path.
  auto write = [&](const std::string& name, bool hps) {
    SOFGEN_IMAGE image;
    EXPECT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_PATTERN, image), "");
    if (hps) {
      EXPECT_EQ(sofgen_set_hps(image, {1, 2, 3, 4, 5}), "");
      image.bootloaders.push_back({0x100, {9, 8, 7, 6}});
    }
    EXPECT_EQ(image.write(folder + "/" + name), "");
    return folder + "/" + name;
  };
  DWORD size = 0;
  // A null assembler fails the pointer check before any image is read.
  EXPECT_EQ(error_text([&] { KESTRO_FAMILY_VAR1::get_hps_handoff_data(size, nullptr); }), "voren != NULL");
  EXPECT_EQ(error_text([&] { KESTRO_FAMILY_VAR1::get_bootloader_data(assembler.get()); }),
            "Cannot locate RODIR SOF Reader");
  {
    // An image without HPS makes both callbacks fail with the same message.
    KESTRO_SOF_READER plain(write("plain.sof", false), "", "", false, false, 1, nullptr);
    assembler->set_sof_reader(&plain);
    EXPECT_EQ(error_text([&] { KESTRO_FAMILY_VAR1::get_hps_handoff_data(size, assembler.get()); }),
              "SOF does not have HPS");
    EXPECT_EQ(error_text([&] { KESTRO_FAMILY_VAR1::get_bootloader_data(assembler.get()); }), "SOF does not have HPS");
  }
  {
    KESTRO_SOF_READER hps(write("hps.sof", true), "", "", false, false, 1, nullptr);
    assembler->set_sof_reader(&hps);
    const BYTE* handoff = KESTRO_FAMILY_VAR1::get_hps_handoff_data(size, assembler.get());
    ASSERT_EQ(size, 5u);
    EXPECT_EQ(std::vector<BYTE>(handoff, handoff + size), (std::vector<BYTE>{1, 2, 3, 4, 5}));
    std::vector<ZAV_KESTRO_BOOTLOADER>* bootloaders = KESTRO_FAMILY_VAR1::get_bootloader_data(assembler.get());
    ASSERT_EQ(bootloaders->size(), 1u);
    EXPECT_EQ(bootloaders->front().address, 0x100u);
    // The size counts the bootloader's four bytes {9, 8, 7, 6}.
    EXPECT_EQ(bootloaders->front().size, 4u);
  }
  // Detaching the reader keeps the assembler from pointing at the destroyed scoped reader.
  assembler->set_sof_reader(nullptr);
}

}  // namespace
