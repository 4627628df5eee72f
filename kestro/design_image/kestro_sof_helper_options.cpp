// The options message of a design image as the named values of its device
// information, the power-management error, and the intosc and asic states
// that every image of a run must agree on.
#include "kestro_common.h"
#include "kestro_common_dev.h"
#include "kestro_sof_helper.h"
#include "zav_common.h"
#include "zav_options.h"

namespace {

// The SDM pin list has one entry per pin.
constexpr int SDM_PIN_COUNT = 17;
// A VID part whose power management is switched off cannot be configured
// safely.
constexpr uint32_t VID_MODE_DISABLE_ON_VID_PART = 2;

// Programming mode of a configuration scheme.
uint32_t get_prog_mode(uint32_t configuration_scheme) {
  // Schemes 1 and 5 both give mode 13, so the mapping cannot be inverted; a scheme above 5 reaches
  // KESTRO_ERROR instead of returning a mode, and the caller then stores no prog_mode.
  switch (configuration_scheme) {
    case 0:
      return 7;
    case 1:
      return 13;
    case 2:
      return 20;
    case 3:
      return 21;
    case 4:
      return 22;
    case 5:
      return 13;
    default:
      KESTRO_ERROR("%s", "Unknown Configuration Scheme in SOF option data");
  }
}

// CvP needs the tile at the origin to allow it.
bool read_cvp_capable(const PB::OPTIONS& options) {
  // The first sector of type 1 with x0 and x1 both 0 is the origin. Each sector up to and
  // including it must carry type, x0 and x1, but the search stops at that match, so later sectors
  // are never checked.
  const PB::OPTIONS::SECTOR* origin = nullptr;
  for (const PB::OPTIONS::SECTOR& sector : options.sectors()) {
    KESTRO_CHECK(sector.has_type() && sector.has_x0() && sector.has_x1());
    if (sector.type() == 1 && sector.x0() == 0 && sector.x1() == 0) {
      origin = &sector;
      break;
    }
  }
  const bool found = origin != nullptr;
  // Options without an origin sector fail this check, so origin is only read after a sector was
  // found.
  KESTRO_CHECK(found);
  if (origin->is_tile()) {
    // Only the check of the die name matters here.
    uint32_t type = 0, voren_type = 0, variant = 0, mask = 0;
    // The four outputs are discarded; get_die_info is called only for the check it makes on
    // palmo_type.
    KESTRO_COMMON_DEV::get_die_info(origin->palmo_type(), type, voren_type, variant, mask, "");
  }
  // A non-zero state or compatibility gives false without looking for cvp_hash; only an origin
  // that allows CvP requires the device to carry that hash.
  if (origin->state() != 0 || origin->compatibility() != 0) return false;
  KESTRO_CHECK_MSG(options.device().has_cvp_hash(), "%s", "option_data->device().has_cvp_hash()");
  return true;
}

void read_hps_values(const PB::OPTIONS::HPS& hps, KESTRO_SOF_VALUE_INFO& values) {
  // All four presence checks come before any value is set. hps_ddr_present is required here but
  // not stored.
  KESTRO_CHECK_MSG(hps.has_hps_present(), "%s", "option_data->device().hps().has_hps_present()");
  KESTRO_CHECK_MSG(hps.has_hps_ddr_present(), "%s", "option_data->device().hps().has_hps_ddr_present()");
  KESTRO_CHECK_MSG(hps.has_config_order(), "%s", "option_data->device().hps().has_config_order()");
  KESTRO_CHECK_MSG(hps.has_hps_dap_split_mode(), "%s", "option_data->device().hps().has_hps_dap_split_mode()");
  values.set_bool("hps_present", hps.hps_present(), true);
  // Each of the three known orders maps to its generic enum; any other value reaches KESTRO_ERROR.
  switch (hps.config_order()) {
    case PB::OPTIONS_HPS_CONFIG_ORDER_HPS_FIRST:
      values.set_enum("hps_config_order", ZAV_KESTRO_GENERIC_ENUM_HPS_CONFIG_ORDER_HPS_FIRST, true);
      break;
    case PB::OPTIONS_HPS_CONFIG_ORDER_HPS_AFTER_INIT_DONE:
      values.set_enum("hps_config_order", ZAV_KESTRO_GENERIC_ENUM_HPS_CONFIG_ORDER_HPS_AFTER_INIT_DONE, true);
      break;
    case PB::OPTIONS_HPS_CONFIG_ORDER_HPS_BY_FPGA:
      values.set_enum("hps_config_order", ZAV_KESTRO_GENERIC_ENUM_HPS_CONFIG_ORDER_HPS_BY_FPGA, true);
      break;
    default:
      KESTRO_ERROR("%s", "option_data->device().hps().config_order() == ::PB::OPTIONS_HPS_CONFIG_ORDER_HPS_BY_FPGA");
  }
  // The same rule holds for the DAP split mode: three known values, anything else is an error.
  switch (hps.hps_dap_split_mode()) {
    case PB::OPTIONS_HPS_HPS_DAP_DISABLED:
      values.set_enum("hps_dap_split_mode", ZAV_KESTRO_GENERIC_ENUM_HPS_DAP_SPLIT_MODE_DISABLED, true);
      break;
    case PB::OPTIONS_HPS_HPS_DAP_USE_SDM_PINS:
      values.set_enum("hps_dap_split_mode", ZAV_KESTRO_GENERIC_ENUM_HPS_DAP_SPLIT_MODE_USE_SDM_PINS, true);
      break;
    case PB::OPTIONS_HPS_HPS_DAP_USE_HPS_PINS:
      values.set_enum("hps_dap_split_mode", ZAV_KESTRO_GENERIC_ENUM_HPS_DAP_SPLIT_MODE_USE_HPS_PINS, true);
      break;
    default:
      KESTRO_ERROR("%s", "option_data->device().hps().hps_dap_split_mode() == ::PB::OPTIONS_HPS_HPS_DAP_USE_HPS_PINS");
  }
}

// A tri-state byte that must agree with what earlier images set, or be unset.
uint8_t fold_state(uint8_t state, bool value, const char* true_condition, const char* false_condition) {
  // Example: an unset state with value true gives TRUE. A state of FALSE with value true fails the
  // check, and the true_condition text is reported.
  if (value) {
    KESTRO_CHECK_MSG(state == KESTRO_BYTE_HAS_NOT_INITIALIZE || state == KESTRO_BYTE_BOOLEAN_TRUE, "%s",
                     true_condition);
    return KESTRO_BYTE_BOOLEAN_TRUE;
  }
  KESTRO_CHECK_MSG(state == KESTRO_BYTE_HAS_NOT_INITIALIZE || state == KESTRO_BYTE_BOOLEAN_FALSE, "%s",
                   false_condition);
  return KESTRO_BYTE_BOOLEAN_FALSE;
}

}  // namespace

void KESTRO_SOF_HELPER::read_option_values(const PB::OPTIONS* option_data, KESTRO_SOF_DEVICE_INFO& info) {
  KESTRO_CHECK(option_data != NULL);
  KESTRO_CHECK(option_data->has_device());
  // Filled on copies, so that a refusal part way leaves the record as it was.
  KESTRO_SOF_VALUE_INFO values = info.value_info;
  KESTRO_SOF_ERROR_INFO error = info.error_info;
  // Defaults come first; the later steps raise these only when the options enable them. With no
  // hps block, for example, hps_present stays false and both HPS enums stay INVALID.
  values.set_bool("cvp_capable", false, true);
  values.set_bool("hps_present", false, true);
  values.set_bool("sof_option_encryption", false, true);
  values.set_bool("asic", false, true);
  values.set_enum("hps_config_order", ZAV_KESTRO_GENERIC_ENUM_INVALID, true);
  values.set_enum("hps_dap_split_mode", ZAV_KESTRO_GENERIC_ENUM_INVALID, true);

  const PB::OPTIONS::DEVICE& device = option_data->device();
  KESTRO_CHECK_MSG(device.has_cvp_capable(), "%s", "option_data->device().has_cvp_capable()");
  KESTRO_CHECK_MSG(device.has_sdm(), "%s", "option_data->device().has_sdm()");
  const PB::OPTIONS::SDM& sdm = device.sdm();
  KESTRO_CHECK_MSG(sdm.has_seu_enable(), "%s", "option_data->device().sdm().has_seu_enable()");
  KESTRO_CHECK_MSG(sdm.has_seu_auto_correction_enable(), "%s",
                   "option_data->device().sdm().has_seu_auto_correction_enable()");
  values.set_bool("seu", sdm.seu_enable(), true);
  values.set_bool("seu_auto_correction", sdm.seu_auto_correction_enable(), true);

  // read_cvp_capable runs only when the device flag is set, so its origin and hash checks are
  // skipped for images without CvP.
  if (device.cvp_capable() && read_cvp_capable(*option_data)) values.set_bool("cvp_capable", true, true);

  KESTRO_CHECK_MSG(device.has_configuration_scheme(), "%s", "option_data->device().has_configuration_scheme()");
  // Example: configuration_scheme 3 is stored as prog_mode 21.
  values.set_dword("prog_mode", get_prog_mode(device.configuration_scheme()), true);

  KESTRO_CHECK_MSG(sdm.has_power_management() && sdm.power_management().has_vid_mode(), "%s",
                   "option_data->device().sdm().has_power_management() && "
                   "option_data->device().sdm().power_management().has_vid_mode()");
  // vid_mode is compared as an unsigned value against 2. Any other mode counts as not disabled.
  const bool vid_disabled = static_cast<uint32_t>(sdm.power_management().vid_mode()) == VID_MODE_DISABLE_ON_VID_PART;
  // The flag is cleared for any other mode, but an earlier type, reason and message are kept.
  error.flag = vid_disabled ? 1 : 0;
  if (vid_disabled) {
    // This error replaces whatever was recorded before.
    error.type = ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_INCOMPLETE_POWER_MANAGEMENT;
    error.reason = "incomplete";
    error.msg =
        "Power management settings are not set up appropriately on VID part. For more details, refer to targeted "
        "device's Power Management User Guide or check for Taviron Prime software compilation warning(s).";
  }

  // Without the field, fault_injection keeps whatever the copied record already held.
  if (sdm.has_seu_fault_injection()) values.set_bool("fault_injection", sdm.seu_fault_injection(), true);

  // The list must have exactly 17 entries, one per pin; any other count is refused.
  KESTRO_CHECK_MSG(sdm.pinmux_size() == SDM_PIN_COUNT, "%s", "option_data->device().sdm().pinmux_size() == 17");
  bool remote_update = false;
  // The loop stops at the first pin whose usage is LOADFACTORY or nLOADFACTORY. One such pin is
  // enough to set remote_update.
  for (const PB::OPTIONS::PIN& pin : sdm.pinmux()) {
    if (ZAV_COMMON::compare_string(pin.usage(), "LOADFACTORY", false) ||
        ZAV_COMMON::compare_string(pin.usage(), "nLOADFACTORY", false)) {
      remote_update = true;
      break;
    }
  }
  values.set_bool("remote_update", remote_update, true);

  // read_hps_values may refuse the options part way, but it writes only to the local copy.
  if (device.has_hps()) read_hps_values(device.hps(), values);
  if (sdm.has_encryption() && sdm.encryption()) values.set_bool("sof_option_encryption", true, true);
  if (device.has_asic_prototyping() && device.asic_prototyping()) values.set_bool("asic", true, true);
  if (device.has_design_zsg()) {
    const std::string& zsg = device.design_zsg();
    KESTRO_CHECK(zsg.size());
    values.set_bytes("device_design_zsg", std::vector<uint8_t>(zsg.begin(), zsg.end()), true);
  }
  // When no retry count is given, a count of 1 is stored.
  values.set_dword("rsu_max_retry", sdm.has_rsu_max_retry_count() ? sdm.rsu_max_retry_count() : 1, true);

  // The record is replaced only here, after every check has passed, so a refusal at any earlier
  // step leaves the values and the error as they were.
  info.value_info = std::move(values);
  info.error_info = std::move(error);
}

// intosc and asic carry the states folded from earlier images of the run. Each must be unset,
// FALSE or TRUE on entry.
void KESTRO_SOF_HELPER::get_intosc_and_asic_state(const PB::OPTIONS* option_data, uint8_t& intosc, uint8_t& asic) {
  KESTRO_CHECK(intosc <= KESTRO_BYTE_BOOLEAN_TRUE);
  KESTRO_CHECK(asic <= KESTRO_BYTE_BOOLEAN_TRUE);
  // With no options, both states pass through unchanged.
  if (option_data == nullptr) return;
  KESTRO_CHECK(option_data->has_device());
  const PB::OPTIONS::DEVICE& device = option_data->device();
  // A non-zero device_init_clock_hz counts as intosc true, and zero counts as false.
  KESTRO_CHECK(device.has_device_init_clock_hz());
  // Both states are decided before either is stored.
  const uint8_t new_intosc =
      fold_state(intosc, device.device_init_clock_hz() != 0,
                 "intosc == KESTRO_BYTE_HAS_NOT_INITIALIZE || intosc == KESTRO_BYTE_BOOLEAN_TRUE",
                 "intosc == KESTRO_BYTE_HAS_NOT_INITIALIZE || intosc == KESTRO_BYTE_BOOLEAN_FALSE");
  const uint8_t new_asic = fold_state(asic, device.has_asic_prototyping() && device.asic_prototyping(),
                                      "asic == KESTRO_BYTE_HAS_NOT_INITIALIZE || asic == KESTRO_BYTE_BOOLEAN_TRUE",
                                      "asic == KESTRO_BYTE_HAS_NOT_INITIALIZE || asic == KESTRO_BYTE_BOOLEAN_FALSE");
  // If the asic fold fails, intosc has not been written either.
  intosc = new_intosc;
  asic = new_asic;
}
