// The settings of a section (defaults, root SETTINGS, host overrides,
// section attributes) as they reach the generator's parameter record, and
// the per-data changes: S4, 2-D compression, PR mode, CNOC test mode and
// interleaving.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "zav_voren.h"

namespace {

// SETTINGS both feeds apply_section_settings as root settings and receives its resolved result.
// DATA is the per-element class that check_data_settings reads.
typedef ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS SETTINGS;
typedef ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA DATA;

// Both texts are compared exactly. FORCE_2D_OFF arrives as a printed warning, while S4_OFF is
// raised as an internal error.
const char FORCE_2D_OFF[] = "Compression is OFF but 2D compression is ON, force 2D compression to OFF";
const char S4_OFF[] = "Illegal setting to turn ON 2d compression but turn OFF S4 redundancy";

// The non-empty attributes of a section element, as the section expansion
// hands them on.
std::vector<ZAV_COMMON_XML_ATTRIBUTE_INFO> given_attributes(const ZAV_COMMON_XML_ELEMENT& element) {
  // Only attributes the test wrote with write_attribute_string carry a value, so the vector holds
  // just those.
  std::vector<ZAV_COMMON_XML_ATTRIBUTE_INFO> attributes;
  for (const ZAV_COMMON_XML_ATTRIBUTE_INFO& attribute : element.attribute_info) {
    if (!attribute.value.empty()) attributes.push_back(attribute);
  }
  return attributes;
}

// Every test starts with a tk5 assembler from SetUp and may switch family through use_device.
class FamilyVar1Settings : public FamilyVar1Fixture<> {
 protected:
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    use_device("tk5");
  }
  // A fresh assembler for `device` with a generator and the current section.
  void use_device(const std::string& device) {
    assembler.reset();
    argument = KESTRO_TUSKAR_ARG();
    argument.settings_overrides = &overrides;
    new_assembler(device);
    assembler->m_generator = factory.create_generator();
    assembler->m_sdm_feature = ZAV_COMMON_XML_ENUM_LITE;
    assembler->m_tracker = &tracker;
    tracker.bitstream_type_name = "CORE";
  }
  // This is the generator's parameter record that apply_section_settings and check_data_settings
  // write, and that the tests read back.
  VOREN_MGR_PARAM& param() { return *assembler->m_generator->get_mgr_param(); }
  // Resolves the section's settings into `resolved`.
  void apply(const ZAV_COMMON_XML_ELEMENT* section = nullptr, const SETTINGS* root = nullptr, bool is_fw = false) {
    std::vector<ZAV_COMMON_XML_ATTRIBUTE_INFO> attributes;
    if (section != nullptr) attributes = given_attributes(*section);
    // A null section passes no attributes and a null root passes no root settings, so only
    // defaults and overrides apply.
    assembler->apply_section_settings(&resolved, root, attributes, is_fw);
  }
  // Warnings are printed only with both flags set; clearing the stand-alone flag, as
  // CompressionOffForcesTwoDimensionalCompressionOff does, silences them.
  void warn_in_unit_test() {
    KESTRO_SETTING_MGR::set_unit_test(true);
    KESTRO_SETTING_MGR::set_standalone_exe(true);
  }
  // Only UT_WARNING messages are kept, so other printed output does not disturb the comparisons.
  std::vector<std::string> warnings() const {
    std::vector<std::string> texts;
    for (const auto& m : printed) {
      if (m.type == ZAV_COMMON_MSG_UT_WARNING) texts.push_back(m.text);
    }
    return texts;
  }

  // Entries are indexed by the SETTINGS attribute index. In LaterSourcesWin indices 0 to 5 are
  // left empty, and the root's values for those attributes still hold.
  std::vector<std::string> overrides;
  KESTRO_TRACKER tracker;
  SETTINGS resolved;
};

// ---------------------------------------------------------------------------
// Section settings

TEST_F(FamilyVar1Settings, DefaultsReachTheGenerator) {
  // The IO kind is chosen so that neither the PR, ASIC nor TEST changes from SectionKinds touch
  // the defaults.
  tracker.bitstream_type_name = "IO";
  apply();
  // The defaults are compression on, S4 mode 1, 2-D code 3 (the code of "ON" in
  // TwoDimensionalCompressionCodes), no gzip, no PR mode and the tk5 family format.
  EXPECT_EQ(param().compression, 1);
  EXPECT_EQ(param().tk_s4_mode, 1);
  EXPECT_EQ(param().tk_dummy_s4, 0);
  EXPECT_EQ(param().tk_2d_compression, 3u);
  EXPECT_EQ(param().tk_gzip_store, 0);
  EXPECT_EQ(param().tk_gzip_morvex, 0);
  EXPECT_EQ(param().pr_mode, 0u);
  EXPECT_EQ(param().tk_sdm_full, 0);
  EXPECT_EQ(param().family_format, static_cast<DWORD>(VOREN_TK_FAMILY_TUSKAR));
  EXPECT_EQ(param().tk_asic, 0);
  EXPECT_EQ(param().tk_cnoc_test_mode, 0);
  EXPECT_EQ(tracker.hash, ZAV_COMMON_XML_ENUM_SHA_256);
  // The family hook for gzip morvex is called exactly once per apply.
  EXPECT_EQ(assembler->slot_calls, std::vector<std::string>{"resolve_gzip_morvex_mode"});
}

TEST_F(FamilyVar1Settings, CompressionOffForcesTwoDimensionalCompressionOff) {
  warn_in_unit_test();
  ZAV_COMMON_XML_VOREN_ASSEMBLER_MAIN_SECTION section(ZAV_COMMON_XML_ENUM_FPGA_MAIN_SECTION);
  section.write_attribute_string("compression", "OFF");
  section.write_attribute_string("gzip_store_mode", "ON");
  bool slot_compression = true;
  // The hook records the compression flag it is handed and turns gzip morvex on. This shows that
  // tk_gzip_morvex comes from the hook, not from the section.
  assembler->on_resolve_gzip_morvex_mode = [&](bool& gzip, bool compression, uint8_t) {
    slot_compression = compression;
    gzip = true;
  };
  apply(&section);
  EXPECT_EQ(warnings(), std::vector<std::string>{FORCE_2D_OFF});
  EXPECT_EQ(param().compression, 0);
  EXPECT_EQ(param().tk_2d_compression, 0u);
  EXPECT_EQ(resolved.attribute.two_d_compression, ZAV_COMMON_XML_ENUM_OFF);
  // gzip store needs compression; the family slot decides gzip morvex.
  EXPECT_EQ(param().tk_gzip_store, 0);
  EXPECT_FALSE(slot_compression);
  EXPECT_EQ(param().tk_gzip_morvex, 1);

  // Not printed outside a stand-alone run, still forced.
  printed.clear();
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  SETTINGS again;
  // A fresh SETTINGS ensures the forced OFF is resolved again and not carried over from
  // `resolved`.
  assembler->apply_section_settings(&again, nullptr, given_attributes(section), false);
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(again.attribute.two_d_compression, ZAV_COMMON_XML_ENUM_OFF);
}

TEST_F(FamilyVar1Settings, LaterSourcesWin) {
  // hash: root SHA_384, host override SHA_256 (index 6, after the three
  // pseudo attributes), then the section's own value when it has one.
  SETTINGS root;
  root.write_attribute_string("hash", "SHA_384");
  root.write_attribute_string("cram_high_voltage", "ON");
  root.write_attribute_string("enable_s4", "FRAGMENTED");
  // The vector is sized 7 so that index 6 exists; the ASSERT pins hash to that index.
  overrides.assign(7, "");
  overrides[6] = "SHA_256";
  ASSERT_EQ(resolved.get_attribute_index("hash"), 6u);
  ZAV_COMMON_XML_VOREN_ASSEMBLER_MAIN_SECTION section(ZAV_COMMON_XML_ENUM_IO_MAIN_SECTION);
  section.write_attribute_string("dummy_s4", "ON");
  // The section sets only dummy_s4, so hash comes from the override while cram_high_voltage and
  // enable_s4 come from the root.
  apply(&section, &root);
  EXPECT_EQ(static_cast<int>(tracker.hash), 171);
  // Untouched by later sources, the root's values hold.
  EXPECT_EQ(param().tk_cram_high_voltage, 1);
  // FRAGMENTED gives S4 mode 3, where ON gives 1 (the default) and FULL gives 2 (per-data test).
  EXPECT_EQ(param().tk_s4_mode, 3);
  EXPECT_EQ(param().tk_dummy_s4, 1);

  // With its own hash written, the section now wins over the override.
  section.write_attribute_string("hash", "SHA_NONE");
  SETTINGS second;
  assembler->apply_section_settings(&second, &root, given_attributes(section), false);
  EXPECT_EQ(static_cast<int>(tracker.hash), 170);
  EXPECT_EQ(second.attribute.hash, ZAV_COMMON_XML_ENUM_SHA_NONE);
}

// The table shows a pattern: CRAM gives 1, ERAM gives 2 and both give 3, then TARGET adds 8 and
// ADVANCE adds 16. For example, TARGET_ON is 3 + 8 = 11 and CRAM_ONLY_ADVANCE_ON is 1 + 16 = 17.
// The SEMI forms carry the same codes as their plain forms where both appear.
TEST_F(FamilyVar1Settings, TwoDimensionalCompressionCodes) {
  struct Case {
    const char* mode;
    DWORD bits;
  };
  const Case cases[] = {
      {"ON", 3},
      {"SEMI_ON", 3},
      {"TARGET_ON", 11},
      {"ADVANCE_ON", 19},
      {"SEMI_ADVANCE_ON", 19},
      {"CRAM_ONLY_ON", 1},
      {"CRAM_ONLY_SEMI_TARGET_ON", 9},
      {"CRAM_ONLY_ADVANCE_ON", 17},
      {"ERAM_ONLY_SEMI_ON", 2},
      {"ERAM_ONLY_TARGET_ON", 10},
      {"OFF", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ZAV_COMMON_XML_VOREN_ASSEMBLER_MAIN_SECTION section(ZAV_COMMON_XML_ENUM_FPGA_MAIN_SECTION);
    section.write_attribute_string("two_d_compression", c.mode);
    SETTINGS settings;
    assembler->apply_section_settings(&settings, nullptr, given_attributes(section), false);
    EXPECT_EQ(param().tk_2d_compression, c.bits);
    // A firmware file is never compressed in 2-D.
    SETTINGS firmware;
    // For a firmware file the code drops to 0 whatever the mode.
    assembler->apply_section_settings(&firmware, nullptr, given_attributes(section), true);
    EXPECT_EQ(param().tk_2d_compression, 0u);
  }
}

// CRAM 2-D compression with S4 off is refused under the LITE SDM. ERAM-only compression is
// accepted there, and under FULL the same CRAM setting passes.
TEST_F(FamilyVar1Settings, CramCompressionWithoutS4NeedsTheFullSdm) {
  ZAV_COMMON_XML_VOREN_ASSEMBLER_MAIN_SECTION section(ZAV_COMMON_XML_ENUM_FPGA_MAIN_SECTION);
  section.write_attribute_string("enable_s4", "OFF");
  section.write_attribute_string("dummy_s4", "ON");
  section.write_attribute_string("two_d_compression", "CRAM_ONLY_ON");
  expect_internal_error([&] { apply(&section); }, S4_OFF);

  // ERAM-only compression does not touch CRAM.
  section.write_attribute_string("two_d_compression", "ERAM_ONLY_ON");
  SETTINGS eram;
  assembler->apply_section_settings(&eram, nullptr, given_attributes(section), false);
  // ERAM_ONLY_ON gives 2, the ERAM code with no TARGET or ADVANCE bit.
  EXPECT_EQ(param().tk_2d_compression, 2u);

  assembler->m_sdm_feature = ZAV_COMMON_XML_ENUM_FULL;
  section.write_attribute_string("two_d_compression", "CRAM_ONLY_ON");
  SETTINGS full;
  assembler->apply_section_settings(&full, nullptr, given_attributes(section), false);
  EXPECT_EQ(param().tk_2d_compression, 1u);
  EXPECT_EQ(param().tk_s4_mode, 0);
  EXPECT_EQ(param().tk_dummy_s4, 0);  // no dummy S4 without S4
  // The FULL SDM feature is recorded as tk_sdm_full.
  EXPECT_EQ(param().tk_sdm_full, 1);

  // The SDM feature must have been resolved before any section.
  assembler->m_sdm_feature = ZAV_COMMON_XML_ENUM_AUTO;
  SETTINGS unresolved;
  // AUTO is refused, so the SDM feature has to be settled to LITE or FULL before any section.
  expect_internal_error([&] { assembler->apply_section_settings(&unresolved, nullptr, {}, false); },
                        "m_sdm_feature == ZAV_COMMON_XML_ENUM_LITE || m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL");
}

TEST_F(FamilyVar1Settings, SectionKinds) {
  struct Case {
    const char* section;
    DWORD pr_mode;
    BYTE asic;
    BYTE cnoc_test_mode;
  };
  // PR and ASIC sections both give PR mode 2, ASIC also sets tk_asic, and only TEST sets the CNOC
  // test mode.
  const Case cases[] = {
      {"PR", 2, 0, 0}, {"ASIC", 2, 1, 0}, {"IO", 0, 0, 0}, {"TEST", 0, 0, 1}, {"CORE", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    tracker.bitstream_type_name = c.section;
    SETTINGS settings;
    assembler->apply_section_settings(&settings, nullptr, {}, false);
    EXPECT_EQ(param().pr_mode, c.pr_mode);
    EXPECT_EQ(param().tk_asic, c.asic);
    EXPECT_EQ(param().tk_cnoc_test_mode, c.cnoc_test_mode);
  }

  // An ASIC section's own attributes are not applied; the root's are.
  tracker.bitstream_type_name = "ASIC";
  SETTINGS root;
  root.write_attribute_string("gzip_store_mode", "ON");
  ZAV_COMMON_XML_VOREN_ASSEMBLER_MAIN_SECTION asic(ZAV_COMMON_XML_ENUM_ASIC_MAIN_SECTION);
  asic.write_attribute_string("compression", "OFF");
  asic.write_attribute_string("hash", "SHA_384");
  apply(&asic, &root);
  // The ASIC section's compression OFF and SHA_384 are ignored, while the root's gzip store still
  // applies.
  EXPECT_EQ(param().compression, 1);
  EXPECT_EQ(param().tk_gzip_store, 1);
  EXPECT_EQ(tracker.hash, ZAV_COMMON_XML_ENUM_SHA_256);

  use_device("wl6");
  SETTINGS second_family;
  assembler->apply_section_settings(&second_family, nullptr, {}, false);
  // The family format follows the device: wl6 gives the WIRALUNDE format.
  EXPECT_EQ(param().family_format, static_cast<DWORD>(VOREN_TK_FAMILY_WIRALUNDE));
}

// ---------------------------------------------------------------------------
// Per-data settings

class FamilyVar1DataSettings : public FamilyVar1Settings {
 protected:
  void SetUp() override {
    FamilyVar1Settings::SetUp();
    apply();  // compression on, S4 ON, 2-D ON: 3, S4 1, PR 0
  }
  // The return value says whether the element asks for a change; before and after describe the
  // settings around it. param() and `resolved` are written only when apply_change is true.
  bool check(DATA& data, bool apply_change) {
    return assembler->check_data_settings(&data, &resolved, before, after, apply_change);
  }
  std::string before, after;
};

TEST_F(FamilyVar1DataSettings, NothingAskedNothingChanged) {
  DATA data(ZAV_COMMON_XML_ENUM_CRAM);
  EXPECT_FALSE(check(data, true));
  EXPECT_EQ(before, "CRAM 2D Compression: 3, S4: 1, PR Mode: 0");
  EXPECT_EQ(after, before);

  // The same values as the section's are no change either.
  data.write_attribute_string("enable_s4", "ON");
  data.write_attribute_string("two_d_compression", "ON");
  data.write_attribute_string("pr_mode", "NONE");
  // Values equal to the section's are checked without applying, and the description still does not
  // move.
  EXPECT_FALSE(check(data, false));
  EXPECT_EQ(after, before);
}

TEST_F(FamilyVar1DataSettings, ChangesAreAnsweredAndWrittenOnlyWhenApplied) {
  // The description is labelled "CRAM" even for an ERAM element. The after values 9, 2 and 1 come
  // from CRAM_ONLY_TARGET_ON, FULL and DENSE.
  DATA data(ZAV_COMMON_XML_ENUM_ERAM);
  data.write_attribute_string("enable_s4", "FULL");
  data.write_attribute_string("two_d_compression", "CRAM_ONLY_TARGET_ON");
  data.write_attribute_string("pr_mode", "DENSE");
  EXPECT_TRUE(check(data, false));
  EXPECT_EQ(before, "CRAM 2D Compression: 3, S4: 1, PR Mode: 0");
  EXPECT_EQ(after, "CRAM 2D Compression: 9, S4: 2, PR Mode: 1");
  // Without applying, both the parameter record and `resolved` keep the section's values.
  EXPECT_EQ(param().tk_2d_compression, 3u);
  EXPECT_EQ(param().tk_s4_mode, 1);
  EXPECT_EQ(param().pr_mode, 0u);
  EXPECT_EQ(resolved.attribute.enable_s4, ZAV_COMMON_XML_ENUM_ON);

  EXPECT_TRUE(check(data, true));
  EXPECT_EQ(param().tk_2d_compression, 9u);
  EXPECT_EQ(param().tk_s4_mode, 2);
  EXPECT_EQ(param().pr_mode, 1u);
  EXPECT_EQ(resolved.attribute.enable_s4, ZAV_COMMON_XML_ENUM_FULL);
  EXPECT_EQ(resolved.attribute.two_d_compression, ZAV_COMMON_XML_ENUM_CRAM_ONLY_TARGET_ON);

  // The next element without a PR mode takes the generator back to none.
  DATA plain(ZAV_COMMON_XML_ENUM_ERAM);
  // The element asks for nothing, yet this counts as a change because PR mode was 1 and goes back
  // to 0. The repeat finds nothing left to change.
  EXPECT_TRUE(check(plain, true));
  EXPECT_EQ(after, "CRAM 2D Compression: 9, S4: 2, PR Mode: 0");
  EXPECT_EQ(param().pr_mode, 0u);
  EXPECT_FALSE(check(plain, true));
}

TEST_F(FamilyVar1DataSettings, CompressionOffIgnoresTwoDimensionalChanges) {
  warn_in_unit_test();
  // Compression is switched off straight in the record, not through the section.
  param().compression = 0;
  DATA data(ZAV_COMMON_XML_ENUM_CRAM);
  data.write_attribute_string("two_d_compression", "TARGET_ON");
  // Forced off even when the pass may not change, and no reason to end it.
  EXPECT_FALSE(check(data, false));
  EXPECT_EQ(param().tk_2d_compression, 0u);
  EXPECT_EQ(resolved.attribute.two_d_compression, ZAV_COMMON_XML_ENUM_OFF);
  EXPECT_EQ(after, "CRAM 2D Compression: 0, S4: 1, PR Mode: 0");
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "Compression is OFF. Any changes in 2D compression will be ignored and forced OFF"});

  // A left-over 2-D value is dropped with the next applied change.
  printed.clear();
  // A 2-D code of 3 is left in the record while compression stays off.
  param().tk_2d_compression = 3;
  DATA dense(ZAV_COMMON_XML_ENUM_CRAM);
  dense.write_attribute_string("two_d_compression", "OFF");
  dense.write_attribute_string("pr_mode", "DENSE");
  // DENSE makes this a change. Applying it drops the stale 2-D code with FORCE_2D_OFF rather than
  // the "ignored" warning.
  EXPECT_TRUE(check(dense, true));
  EXPECT_EQ(param().tk_2d_compression, 0u);
  EXPECT_EQ(warnings(), std::vector<std::string>{FORCE_2D_OFF});
}

TEST_F(FamilyVar1DataSettings, IllegalCombinations) {
  DATA data(ZAV_COMMON_XML_ENUM_CRAM);
  data.write_attribute_string("enable_s4", "OFF");
  data.write_attribute_string("two_d_compression", "CRAM_ONLY_ON");
  expect_internal_error([&] { check(data, false); }, S4_OFF);
  assembler->m_sdm_feature = ZAV_COMMON_XML_ENUM_FULL;
  // Under the FULL SDM the same element is accepted and, being applied, counts as a change.
  EXPECT_TRUE(check(data, true));

  // Sparse PR data cannot be 2-D compressed in a PR section.
  tracker.bitstream_type_name = "PR";
  // SPARSE PR mode in a PR section, together with the 2-D code 3 from SetUp, is the refused pair
  // for CRAM_HIPI.
  param().pr_mode = VOREN_TK_PR_SPARSE;
  DATA sparse(ZAV_COMMON_XML_ENUM_CRAM_HIPI);
  sparse.write_attribute_string("pr_mode", "SPARSE");
  expect_internal_error([&] { check(sparse, true); },
                        "(m_generator->get_mgr_param()->pr_mode == VOREN_TK_PR_SPARSE && "
                        "m_generator->get_mgr_param()->tk_2d_compression) == false");
  // Other kinds are not held to it.
  DATA eram(ZAV_COMMON_XML_ENUM_ERAM);
  eram.write_attribute_string("pr_mode", "SPARSE");
  // The ERAM element asks for the SPARSE mode the record already has, so nothing changes and no
  // error comes.
  EXPECT_FALSE(check(eram, true));
}

TEST_F(FamilyVar1DataSettings, CnocTestMode) {
  struct Case {
    const char* device;
    const char* section;
    ZAV_XML_BOOL cnoc4;
    BYTE test_mode;
    bool change;
  };
  // The table follows one pattern. TRUE drives the test mode to 1 and FALSE drives it to 0.
  // TRISTATE drives it to 1 only for tk5 in a TEST section and leaves it as it is otherwise. For
  // example, tk5 TEST TRISTATE from 0 changes, but from 1 it does not.
  const Case cases[] = {
      {"tk5", "TEST", ZAV_XML_BOOL_TRISTATE, 0, true},  {"tk5", "TEST", ZAV_XML_BOOL_TRISTATE, 1, false},
      {"tk5", "TEST", ZAV_XML_BOOL_FALSE, 1, true},     {"tk5", "TEST", ZAV_XML_BOOL_TRUE, 0, true},
      {"tk5", "CORE", ZAV_XML_BOOL_FALSE, 0, false},    {"tk5", "CORE", ZAV_XML_BOOL_TRISTATE, 0, false},
      {"wl6", "CORE", ZAV_XML_BOOL_TRISTATE, 0, false}, {"wl6", "TEST", ZAV_XML_BOOL_TRISTATE, 1, false},
      {"wl6", "CORE", ZAV_XML_BOOL_TRUE, 0, true},      {"wl6", "TEST", ZAV_XML_BOOL_FALSE, 1, true},
      {"wl6", "CORE", ZAV_XML_BOOL_FALSE, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.section + " " + std::to_string(c.cnoc4) + " " +
                 std::to_string(c.test_mode));
    use_device(c.device);
    tracker.bitstream_type_name = c.section;
    SETTINGS settings;
    assembler->apply_section_settings(&settings, nullptr, {}, false);
    // The test mode is set after apply because apply_section_settings writes it from the section
    // kind.
    param().tk_cnoc_test_mode = c.test_mode;
    EXPECT_EQ(assembler->update_cnoc_test_mode(c.cnoc4, false), c.change);
    EXPECT_EQ(param().tk_cnoc_test_mode, c.test_mode);
    EXPECT_EQ(assembler->update_cnoc_test_mode(c.cnoc4, true), c.change);
    // With true the mode is flipped: 0 becomes 1 and 1 becomes 0. With false it is only answered.
    EXPECT_EQ(param().tk_cnoc_test_mode, c.change ? 1 - c.test_mode : c.test_mode);
  }

  // The first family outside a TEST section.
  use_device("tk5");
  apply();
  // For tk5 outside a TEST section only TRISTATE or FALSE is allowed, and FALSE only while the
  // test mode is 0.
  expect_internal_error([&] { assembler->update_cnoc_test_mode(ZAV_XML_BOOL_TRUE, false); },
                        "cnoc4 == ZAV_XML_BOOL_TRISTATE || cnoc4 == ZAV_XML_BOOL_FALSE");
  param().tk_cnoc_test_mode = 1;
  expect_internal_error([&] { assembler->update_cnoc_test_mode(ZAV_XML_BOOL_FALSE, false); },
                        "!m_generator->get_mgr_param()->tk_cnoc_test_mode");
}

TEST_F(FamilyVar1DataSettings, Interleaving) {
  warn_in_unit_test();
  struct Case {
    const char* device;
    ZAV_COMMON_XML_ENUM kind;
    // Null leaves the element's attribute unset, so the settings value is the one looked at.
    const char* data_interleave;  // null: not given
    const char* settings_interleave;
    DWORD two_d_compression;
    bool interleave;
    const char* warning;  // null: none
  };
  const char* const bbus_warning = "Interleaving is not enabled. BBUS must have interleaving enabled. Force enable.";
  const char* const eram_warning = "Interleaving is enabled. Temporarily force ERAM interleaving disabled.";
  const char* const cram_warning =
      "Interleaving is not enabled. CRAM/ERAM(test-mode)/CRAM_HIP must have interleaving enabled in 2d compression. "
      "Force enable.";
  // An element's own interleave value beats the settings value, as IO_CSR ON over OFF shows. BBUS
  // is always forced on. tk5 ERAM given ON is forced off with a warning. tk5 CRAM is forced on
  // with a warning when the code holds the CRAM bit 1, and not for code 2.
  const Case cases[] = {
      {"tk5", ZAV_COMMON_XML_ENUM_BBUS, "OFF", "ON", 0, true, bbus_warning},
      {"wl6", ZAV_COMMON_XML_ENUM_BBUS, nullptr, "OFF", 0, true, bbus_warning},
      {"tk5", ZAV_COMMON_XML_ENUM_ERAM, "ON", "OFF", 0, false, eram_warning},
      {"tk5", ZAV_COMMON_XML_ENUM_ERAM, nullptr, "OFF", 3, false, nullptr},
      {"wl6", ZAV_COMMON_XML_ENUM_ERAM, nullptr, "ON", 0, true, nullptr},
      {"wl6", ZAV_COMMON_XML_ENUM_ERAM, "OFF", "ON", 3, false, nullptr},
      {"tk5", ZAV_COMMON_XML_ENUM_CRAM, "OFF", "ON", 1, true, cram_warning},
      {"tk5", ZAV_COMMON_XML_ENUM_CRAM, "OFF", "ON", 2, false, nullptr},
      {"wl6", ZAV_COMMON_XML_ENUM_CRAM, nullptr, "ON", 0, true, nullptr},
      {"tk5", ZAV_COMMON_XML_ENUM_CRAM_HIPI, "OFF", "ON", 3, false, nullptr},
      {"tk5", ZAV_COMMON_XML_ENUM_IO_CSR, "ON", "OFF", 0, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + ZAV_COMMON_XML::get_enum_name(c.kind));
    use_device(c.device);
    printed.clear();
    log.clear();
    SETTINGS settings;
    settings.write_attribute_string("interleave", c.settings_interleave);
    DATA data(c.kind);
    if (c.data_interleave != nullptr) data.write_attribute_string("interleave", c.data_interleave);
    param().tk_2d_compression = c.two_d_compression;
    std::unique_ptr<VOREN_IBLOCK_GROUP> group(assembler->m_generator->create_block_group());
    assembler->apply_interleave_rules(group.get(), &data, &settings);
    // Each group gets exactly one set_interleave call carrying the final choice.
    EXPECT_EQ(log.calls("group.set_interleave"),
              std::vector<std::string>{c.interleave ? "group.set_interleave 1" : "group.set_interleave 0"});
    EXPECT_EQ(warnings(), c.warning == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
  }
}

TEST_F(FamilyVar1DataSettings, InterleavingRecordsTheMemoryKindsOfThePass) {
  std::unique_ptr<VOREN_IBLOCK_GROUP> group(assembler->m_generator->create_block_group());
  DATA bbus(ZAV_COMMON_XML_ENUM_BBUS), cram(ZAV_COMMON_XML_ENUM_CRAM), eram(ZAV_COMMON_XML_ENUM_ERAM);
  assembler->apply_interleave_rules(group.get(), &bbus, &resolved);
  EXPECT_EQ(tracker.pass_data_flags, 0);
  assembler->apply_interleave_rules(group.get(), &eram, &resolved);
  // ERAM sets 2 and CRAM brings the flags to 3 while BBUS adds nothing, so the kinds collect over
  // the pass instead of replacing each other.
  EXPECT_EQ(tracker.pass_data_flags, 2);
  assembler->apply_interleave_rules(group.get(), &cram, &resolved);
  EXPECT_EQ(tracker.pass_data_flags, 3);
}

}  // namespace
