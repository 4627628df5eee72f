// Version and feature compatibility of design images, their option values
// and the intosc and asic states of a run.
#include "kestro_sof_helper.h"
#include "sof_image_support.h"

namespace {

using SofCompat = KestroTest;

// Appended only to .sof refusals. The .pmsf refusals in the table end without it.
const std::string TRACKING = " This is because the SOF does not have tracking feature";

TEST_F(SofCompat, VersionCheck) {
  struct CASE {
    const char* file;
    const char* creator;
    std::string msg;  // empty: compatible
  };
  // The creator string gives the site, version and build. A .sof file of 17.1 needs at least build
  // 108, so 107 and 100 are refused while 108 and 17.2.0 Build 1 pass. A .pmsf file of 17.0 needs
  // build 30 for site ZV and 28 for the other sites, so Build 29 is refused only for ZV.
  const std::vector<CASE> cases = {
      {"d.sof", "Taviron Prime Version 17.1.0 Build 100 05/01/2017 QX Edition",
       "SOF/PMSF/DMSF d.sof is compiled by QX ROMB 17.1.0 Build 100, please recompile design using ROMB 17.1 Build 108 "
       "or later." +
           TRACKING},
      {"d.sof", "Taviron Prime Version 17.1.0 Build 108 05/01/2017 QX Edition", ""},
      {"d.sof", "Taviron Prime Version 17.2.0 Build 1 05/01/2017 QX Edition", ""},
      // Patch lists are cut out; a minor part may carry an "ir" suffix.
      {"d.sof", "Taviron Prime Version 17.1.2 Patches 0.01,0.02 Build 100 05/01/2017 QX Edition",
       "SOF/PMSF/DMSF d.sof is compiled by QX ROMB 17.1.2 Build 100, please recompile design using ROMB 17.1 Build 108 "
       "or later." +
           TRACKING},
      {"d.sof", "Taviron Prime Version 17.1ir3.0 Build 107 05/01/2017 SY Edition",
       "SOF/PMSF/DMSF d.sof is compiled by SY ROMB 17.1.0 Build 107, please recompile design using ROMB 17.1 Build 108 "
       "or later." +
           TRACKING},
      // ".pmsf": 28 for site QX (and every site but ZV), 30 for ZV.
      {"d.pmsf", "Taviron Prime Version 17.0.0 Build 29 05/01/2017 ZV Edition",
       "SOF/PMSF/DMSF d.pmsf is compiled by ZV ROMB 17.0.0 Build 29, please recompile design using ROMB 17.0 Build 30 "
       "or later."},
      {"d.pmsf", "Taviron Prime Version 17.0.0 Build 29 05/01/2017 QX Edition", ""},
      {"d.pmsf", "Taviron Prime Version 17.0.0 Build 29 05/01/2017 VZ Edition", ""},
      {"d.pmsf", "Taviron Prime Version 17.0.0 Build 29 05/01/2017 Lite", ""},  // no site: QX
      // Of two sites the later one decides.
      {"d.pmsf", "Taviron Prime Version 17.0.0 Build 29 05/01/2017 QX ZV Edition",
       "SOF/PMSF/DMSF d.pmsf is compiled by ZV ROMB 17.0.0 Build 29, please recompile design using ROMB 17.0 Build 30 "
       "or later."},
      {"d.pmsf", "Taviron Prime Version 17.0.0 Build 29 05/01/2017 ZV QX Edition", ""},
      {"d.pmsf", "Taviron Prime Version 17.0.0 Build 29 05/01/2017 ZV SY Edition", ""},
      // Never tested: ".dmsf", a two-part version, other creators, no date.
      {"d.dmsf", "Taviron Prime Version 1.0.0 Build 1 05/01/2017 QX Edition", ""},
      {"d.sof", "Taviron Prime Version 17.1 Build 100 05/01/2017 QX Edition", ""},
      {"d.sof", "Synthetic design-image builder", ""},
      {"d.sof", "Taviron Prime Version 17.1.0 Build 100 QX Edition", ""},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.creator);
    KESTRO_SOF_ERROR_INFO info;
    KESTRO_SOF_HELPER::check_version_compatibility(c.creator, c.file, "tuskar", info);
    // An empty expected message means compatible, and in that case reason must stay empty.
    // Otherwise reason is "incompatible".
    EXPECT_EQ(info.msg, c.msg);
    EXPECT_EQ(info.reason, c.msg.empty() ? "" : "incompatible");
    // The error type stays INVALID even on a refusal, so only reason and msg carry the result.
    EXPECT_EQ(info.type, ZAV_KESTRO_GENERIC_ENUM_INVALID);
  }
}

TEST_F(SofCompat, VersionCheckRefusals) {
  KESTRO_SOF_ERROR_INFO info;
  expect_internal_error(
      [&] {
        // Build 4096 breaks the build < 4096 limit, and version 17.16 breaks minor < 16.
        KESTRO_SOF_HELPER::check_version_compatibility("Taviron Prime Version 17.1.0 Build 4096 05/01/2017 QX", "d.sof",
                                                       "tuskar", info);
      },
      "major_version < 256 && minor_version < 16 && update_version < 16 && build < 4096");
  expect_internal_error(
      [&] {
        KESTRO_SOF_HELPER::check_version_compatibility("Taviron Prime Version 17.16.0 Build 1 05/01/2017 QX", "d.sof",
                                                       "tuskar", info);
      },
      "major_version < 256 && minor_version < 16 && update_version < 16 && build < 4096");
  // Family "none" is not a supported family, so the check is refused before the empty creator is
  // even looked at.
  expect_internal_error([&] { KESTRO_SOF_HELPER::check_version_compatibility("", "d.sof", "none", info); },
                        "KESTRO_COMMON_DEV::supported_family(family, { } )");
  expect_internal_error([&] { KESTRO_SOF_HELPER::find_compatibility("tuskar", "d.rbf"); },
                        "ZAV_COMMON::match_extension(file, {\".sof\", \".pmsf\", \".dmsf\"})");
  // A recorded first error stays.
  info.reason = "corrupted";
  // A message recorded earlier is kept: the build 100 refusal that would otherwise be written does
  // not replace "first".
  info.msg = "first";
  KESTRO_SOF_HELPER::check_version_compatibility("Taviron Prime Version 17.1.0 Build 100 05/01/2017 QX", "d.sof",
                                                 "tuskar", info);
  EXPECT_EQ(info.msg, "first");
  // Family wiralunde has no compatibility entry for .sof, so nullptr is returned.
  EXPECT_EQ(KESTRO_SOF_HELPER::find_compatibility("wiralunde", "d.sof"), nullptr);
}

TEST_F(SofCompat, FeatureCheck) {
  struct CASE {
    const char* file;
    std::vector<uint32_t> ids;
    std::string msg;
  };
  // Feature id 5 is refused for tuskar .sof files, and the message names f5, not f6. Id 2 passes
  // in .sof but is refused in .pmsf. A .dmsf file has no table row, so id 9 passes.
  const std::vector<CASE> cases = {
      {"d.sof", {0, 2, 3, 4}, ""},
      {"d.sof", {0, 5, 6}, "KESTRO does not support feature \"f5\" that required by SOF/PMSF/DMSF d.sof"},
      {"d.pmsf", {2}, "KESTRO does not support feature \"f2\" that required by SOF/PMSF/DMSF d.pmsf"},
      {"d.dmsf", {9}, ""},  // no table row
  };
  for (const CASE& c : cases) {
    PB::OPTIONS options;
    for (uint32_t id : c.ids) {
      PB::OPTIONS::FEATURE* feature = options.add_features();
      feature->set_id(id);
      feature->set_name("f" + std::to_string(id));
    }
    KESTRO_SOF_ERROR_INFO info;
    KESTRO_SOF_HELPER::check_feature_compatibility(c.file, "tuskar", &options, info);
    EXPECT_EQ(info.msg, c.msg);
  }
  // An empty feature list is refused, then a feature with no name, then a null option pointer.
  PB::OPTIONS options;
  KESTRO_SOF_ERROR_INFO info;
  expect_internal_error([&] { KESTRO_SOF_HELPER::check_feature_compatibility("d.sof", "tuskar", &options, info); },
                        "option_data->features_size()");
  options.add_features()->set_id(0);
  expect_internal_error([&] { KESTRO_SOF_HELPER::check_feature_compatibility("d.sof", "tuskar", &options, info); },
                        "feature.has_name()");
  expect_internal_error([&] { KESTRO_SOF_HELPER::check_feature_compatibility("d.sof", "tuskar", nullptr, info); },
                        "option_data != NULL");
}

// ---------------------------------------------------------------------------
// Option values

using SofOptions = KestroTest;

// Each call starts from a fresh record, so no value from an earlier read can be carried over.
KESTRO_SOF_DEVICE_INFO read_values(const PB::OPTIONS& options) {
  KESTRO_SOF_DEVICE_INFO info;
  KESTRO_SOF_HELPER::read_option_values(&options, info);
  return info;
}

TEST_F(SofOptions, DefaultsOfPlainOptions) {
  const KESTRO_SOF_DEVICE_INFO info = read_values(test_options());
  const auto& v = info.value_info;
  EXPECT_EQ(v.dword_values.at("prog_mode"), 7u);
  EXPECT_EQ(v.dword_values.at("rsu_max_retry"), 1u);
  for (const char* name :
       {"cvp_capable", "hps_present", "sof_option_encryption", "asic", "seu", "seu_auto_correction", "remote_update"})
    EXPECT_FALSE(v.bool_values.at(name)) << name;
  // fault_injection is absent here. In the settings test, with seu and fault injection both
  // enabled, it is stored as true.
  EXPECT_EQ(v.bool_values.count("fault_injection"), 0u);
  EXPECT_EQ(v.enum_values.at("hps_config_order"), ZAV_KESTRO_GENERIC_ENUM_INVALID);
  EXPECT_EQ(v.enum_values.at("hps_dap_split_mode"), ZAV_KESTRO_GENERIC_ENUM_INVALID);
  EXPECT_EQ(v.byte_values.count("device_design_zsg"), 0u);
  EXPECT_EQ(info.error_info.msg, "");
  EXPECT_EQ(info.error_info.flag, 0u);
}

TEST_F(SofOptions, ProgModeByConfigurationScheme) {
  // Maps configuration scheme to prog_mode. Schemes 1 and 5 both give 13, for example, and scheme
  // 6 is refused as unknown.
  const std::vector<std::pair<uint32_t, uint32_t>> table = {{0, 7}, {1, 13}, {2, 20}, {3, 21}, {4, 22}, {5, 13}};
  for (const auto& row : table) {
    PB::OPTIONS options = test_options();
    options.mutable_device()->set_configuration_scheme(row.first);
    EXPECT_EQ(read_values(options).value_info.dword_values.at("prog_mode"), row.second) << row.first;
  }
  PB::OPTIONS options = test_options();
  options.mutable_device()->set_configuration_scheme(6);
  expect_internal_error([&] { read_values(options); }, "Unknown Configuration Scheme in SOF option data");
}

TEST_F(SofOptions, SettingsBecomeValues) {
  PB::OPTIONS options = test_options();
  PB::OPTIONS::DEVICE* device = options.mutable_device();
  PB::OPTIONS::SDM* sdm = device->mutable_sdm();
  sdm->set_seu_enable(true);
  sdm->set_seu_fault_injection(true);
  sdm->set_encryption(true);
  sdm->set_rsu_max_retry_count(3);
  // remote_update, false by default, is expected to be true once pin 9 uses "nloadfactory".
  sdm->mutable_pinmux(9)->set_usage("nloadfactory");
  device->set_asic_prototyping(true);
  device->set_design_zsg(std::string("\x01\x02", 2));
  PB::OPTIONS::HPS* hps = device->mutable_hps();
  hps->set_hps_present(true);
  hps->set_hps_ddr_present(false);
  hps->set_config_order(PB::OPTIONS::HPS::HPS_BY_FPGA);
  hps->set_hps_dap_split_mode(PB::OPTIONS::HPS::USE_SDM_PINS);
  const auto v = read_values(options).value_info;
  for (const char* name : {"seu", "fault_injection", "sof_option_encryption", "asic", "hps_present", "remote_update"})
    EXPECT_TRUE(v.bool_values.at(name)) << name;
  EXPECT_EQ(v.dword_values.at("rsu_max_retry"), 3u);
  EXPECT_EQ(v.enum_values.at("hps_config_order"), ZAV_KESTRO_GENERIC_ENUM_HPS_CONFIG_ORDER_HPS_BY_FPGA);
  EXPECT_EQ(v.enum_values.at("hps_dap_split_mode"), ZAV_KESTRO_GENERIC_ENUM_HPS_DAP_SPLIT_MODE_USE_SDM_PINS);
  EXPECT_EQ(v.byte_values.at("device_design_zsg"), (std::vector<uint8_t>{1, 2}));

  hps->clear_hps_dap_split_mode();
  // While HPS is present, the dap split mode is required.
  expect_internal_error([&] { read_values(options); }, "option_data->device().hps().has_hps_dap_split_mode()");
  device->set_design_zsg("");
  // Once HPS is cleared, the dap split check no longer applies, and it is the empty design_zsg
  // that is refused.
  device->clear_hps();
  expect_internal_error([&] { read_values(options); }, "zsg.size()");
}

// With cvp_capable set, a sector of type 1 at x0 0, x1 0 must exist. The sector at x1 1 does not
// count, and the read fails with "found".
TEST_F(SofOptions, CvpNeedsTheTileAtTheOrigin) {
  PB::OPTIONS options = test_options();
  options.mutable_device()->set_cvp_capable(true);
  options.mutable_device()->set_cvp_hash(std::string(64, 'a'));
  PB::OPTIONS::SECTOR* other = options.add_sectors();
  other->set_type(1);
  other->set_x0(0);
  other->set_x1(1);
  other->set_state(1);
  expect_internal_error([&] { read_values(options); }, "found");
  PB::OPTIONS::SECTOR* origin = options.add_sectors();
  origin->set_type(1);
  origin->set_x0(0);
  origin->set_x1(0);
  origin->set_is_tile(true);
  origin->set_palmo_type("Q4370A");
  // A tile of palmo type Q4370A at the origin keeps cvp_capable true. Setting its compatibility to
  // 1 turns it false.
  EXPECT_TRUE(read_values(options).value_info.bool_values.at("cvp_capable"));
  origin->set_compatibility(1);
  EXPECT_FALSE(read_values(options).value_info.bool_values.at("cvp_capable"));
  origin->set_compatibility(0);
  origin->set_palmo_type("Q9999Z");
  // An unknown palmo type is refused by name.
  expect_internal_error([&] { read_values(options); }, "Palmo type Q9999Z is not supported");
  origin->set_palmo_type("Q4370A");
  options.mutable_device()->clear_cvp_hash();
  expect_internal_error([&] { read_values(options); }, "option_data->device().has_cvp_hash()");
  // A sector must have type, x0 and x1. Clearing x1 on the origin tile breaks that rule.
  origin->clear_x1();
  expect_internal_error([&] { read_values(options); }, "sector.has_type() && sector.has_x0() && sector.has_x1()");
}

// The power management error replaces the earlier "incompatible" record completely: it sets flag
// 1, its own type, reason "incomplete" and its own message.
TEST_F(SofOptions, PowerManagementErrorOverwritesIncompatible) {
  PB::OPTIONS options = test_options();
  options.mutable_device()->mutable_sdm()->mutable_power_management()->set_vid_mode(
      PB::OPTIONS::POWER_MANAGEMENT::DISABLE_ON_VID_PART);
  KESTRO_SOF_DEVICE_INFO info;
  info.error_info.reason = "incompatible";
  info.error_info.msg = "older tool";
  KESTRO_SOF_HELPER::read_option_values(&options, info);
  EXPECT_EQ(info.error_info.flag, 1u);
  EXPECT_EQ(info.error_info.type, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_INCOMPLETE_POWER_MANAGEMENT);
  EXPECT_EQ(info.error_info.reason, "incomplete");
  EXPECT_EQ(info.error_info.msg,
            "Power management settings are not set up appropriately on VID part. For more details, refer to targeted "
            "device's Power Management User Guide or check for Taviron Prime software compilation warning(s).");
}

TEST_F(SofOptions, RefusalLeavesTheRecordAsItWas) {
  PB::OPTIONS options = test_options();
  options.mutable_device()->mutable_sdm()->mutable_power_management()->set_vid_mode(
      PB::OPTIONS::POWER_MANAGEMENT::DISABLE_ON_VID_PART);
  // With one pinmux entry removed, 17 entries are no longer present. That check fails before
  // anything is stored: the earlier crc stays the only dword, no bool is added, and the VID error
  // is not recorded.
  options.mutable_device()->mutable_sdm()->mutable_pinmux()->RemoveLast();
  KESTRO_SOF_DEVICE_INFO info;
  info.value_info.set_dword("crc", 5, false);
  expect_internal_error([&] { KESTRO_SOF_HELPER::read_option_values(&options, info); },
                        "option_data->device().sdm().pinmux_size() == 17");
  EXPECT_EQ(info.value_info.bool_values.size(), 0u);
  EXPECT_EQ(info.value_info.dword_values.size(), 1u);
  EXPECT_EQ(info.error_info.msg, "");
  EXPECT_EQ(info.error_info.flag, 0u);

  struct CASE {
    void (*edit)(PB::OPTIONS&);
    const char* error;
  };
  // Each edit removes a single required field from otherwise valid options, and each is expected
  // to raise its own has_ check.
  const std::vector<CASE> cases = {
      {[](PB::OPTIONS& o) { o.clear_device(); }, "option_data->has_device()"},
      {[](PB::OPTIONS& o) { o.mutable_device()->clear_cvp_capable(); }, "option_data->device().has_cvp_capable()"},
      {[](PB::OPTIONS& o) { o.mutable_device()->clear_sdm(); }, "option_data->device().has_sdm()"},
      {[](PB::OPTIONS& o) { o.mutable_device()->mutable_sdm()->clear_seu_enable(); },
       "option_data->device().sdm().has_seu_enable()"},
      {[](PB::OPTIONS& o) { o.mutable_device()->clear_configuration_scheme(); },
       "option_data->device().has_configuration_scheme()"},
      {[](PB::OPTIONS& o) { o.mutable_device()->mutable_sdm()->clear_power_management(); },
       "option_data->device().sdm().has_power_management() && "
       "option_data->device().sdm().power_management().has_vid_mode()"},
  };
  for (const CASE& c : cases) {
    PB::OPTIONS edited = test_options();
    c.edit(edited);
    expect_internal_error([&] { read_values(edited); }, c.error);
  }
}

TEST_F(SofOptions, ImagesOfARunMustAgree) {
  PB::OPTIONS with_clock = test_options();
  with_clock.mutable_device()->set_device_init_clock_hz(25000000);
  const PB::OPTIONS without_clock = test_options();
  uint8_t intosc = KESTRO_BYTE_HAS_NOT_INITIALIZE;
  uint8_t asic = KESTRO_BYTE_HAS_NOT_INITIALIZE;
  // An image without options leaves both bytes untouched.
  KESTRO_SOF_HELPER::get_intosc_and_asic_state(nullptr, intosc, asic);  // an image without options
  EXPECT_EQ(intosc, KESTRO_BYTE_HAS_NOT_INITIALIZE);
  // The first image with an init clock sets intosc true, and asic comes out false because asic
  // prototyping is off. A second image that agrees passes.
  KESTRO_SOF_HELPER::get_intosc_and_asic_state(&with_clock, intosc, asic);
  EXPECT_EQ(intosc, KESTRO_BYTE_BOOLEAN_TRUE);
  EXPECT_EQ(asic, KESTRO_BYTE_BOOLEAN_FALSE);
  KESTRO_SOF_HELPER::get_intosc_and_asic_state(&with_clock, intosc, asic);
  // An image with no init clock value would set intosc false, which disagrees with the true
  // already recorded.
  expect_internal_error([&] { KESTRO_SOF_HELPER::get_intosc_and_asic_state(&without_clock, intosc, asic); },
                        "intosc == KESTRO_BYTE_HAS_NOT_INITIALIZE || intosc == KESTRO_BYTE_BOOLEAN_FALSE");

  // An asic disagreement leaves both bytes as they were.
  PB::OPTIONS asic_on = with_clock;
  asic_on.mutable_device()->set_asic_prototyping(true);
  // Turning asic on disagrees with the recorded false. The check fails before either byte is
  // written.
  expect_internal_error([&] { KESTRO_SOF_HELPER::get_intosc_and_asic_state(&asic_on, intosc, asic); },
                        "asic == KESTRO_BYTE_HAS_NOT_INITIALIZE || asic == KESTRO_BYTE_BOOLEAN_TRUE");
  EXPECT_EQ(intosc, KESTRO_BYTE_BOOLEAN_TRUE);
  EXPECT_EQ(asic, KESTRO_BYTE_BOOLEAN_FALSE);

  uint8_t fresh_intosc = KESTRO_BYTE_HAS_NOT_INITIALIZE, fresh_asic = KESTRO_BYTE_HAS_NOT_INITIALIZE;
  KESTRO_SOF_HELPER::get_intosc_and_asic_state(&without_clock, fresh_intosc, fresh_asic);
  // The mismatch works the other way round too: false recorded first, then an image that needs
  // true.
  expect_internal_error([&] { KESTRO_SOF_HELPER::get_intosc_and_asic_state(&with_clock, fresh_intosc, fresh_asic); },
                        "intosc == KESTRO_BYTE_HAS_NOT_INITIALIZE || intosc == KESTRO_BYTE_BOOLEAN_TRUE");
  uint8_t bad = 3;
  // A state byte above the boolean-true value is refused even when the option pointer is null.
  expect_internal_error([&] { KESTRO_SOF_HELPER::get_intosc_and_asic_state(nullptr, bad, asic); },
                        "intosc <= KESTRO_BYTE_BOOLEAN_TRUE");
  PB::OPTIONS no_clock = test_options();
  no_clock.mutable_device()->clear_device_init_clock_hz();
  // The options must carry device_init_clock_hz. A cleared field is refused, not read as false.
  expect_internal_error([&] { KESTRO_SOF_HELPER::get_intosc_and_asic_state(&no_clock, fresh_intosc, fresh_asic); },
                        "device.has_device_init_clock_hz()");
}

}  // namespace
