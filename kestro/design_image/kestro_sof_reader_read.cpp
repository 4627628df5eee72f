// Reading a whole design image into a reader: device information, design
// values, vsections, option overrides and values, the PR checks, data
// records, the raw hand-off bytes and the boot loaders, in that order.
#include <memory>

#include "kestro_common.h"
#include "kestro_common_dev.h"
#include "kestro_sof_reader.h"
#include "rux_fio.h"
#include "zav_common.h"
#include "zav_options.h"
#include "zav_pof.h"
#include "zav_prsec.h"

namespace {

// In strict mode the check at the end turns any recorded image error into a refusal of the whole
// construction; in any other mode the error stays in m_device_info.error_info for the caller to
// inspect.
constexpr uint32_t MODE_STRICT = 1;
// The same boot-loader record tag that the writer replaces, appends or removes; read_bootloaders
// asks read_sof_records for records of this tag only.
constexpr uint16_t BOOTLOADER_PTAG = 62;

// An error counts only when its message is set, so a reason without a message does not stop later
// steps.
bool has_error(const KESTRO_SOF_DEVICE_INFO& info) { return !info.error_info.msg.empty(); }

// The one message of a failed legality check: a single finding as it is,
// several numbered "1. a 2. b" without a blank at the end.
std::string legality_message(PRSEC_IFACTORY* prsec) {
  // A failed check must leave at least one finding; a failure with none is refused as an internal
  // error instead of yielding an empty message.
  const DWORD count = prsec->get_error_count();
  KESTRO_CHECK_MSG(count > 0, "%s", "PMSF legality check failed without any error information");
  if (count == 1) return prsec->get_next_error();
  std::string text;
  uint32_t n = 1;
  // The loop runs until the factory reports no errors left, so it relies on each get_next_error
  // taking one finding off the count.
  while (prsec->get_error_count() > 0) {
    text += std::to_string(n++) + ". " + prsec->get_next_error() + " ";
  }
  // Drops the blank after the last finding, e.g. "1. a 2. b " becomes "1. a 2. b"; the count is at
  // least two here, so the text is never empty.
  text.pop_back();
  return text;
}

}  // namespace

KESTRO_SOF_READER::KESTRO_SOF_READER(const std::string& sof_input, const std::string& device_pcf,
                                     const std::string& smsf_input, bool swizzle_data, bool unswizzle_data,
                                     uint32_t mode, std::vector<KESTRO_MSG>* messages)
    : KESTRO_SOF_READER() {
  // Built on the default constructor, so a construction that fails part way
  // runs the destructor, which gives back everything read so far. What it
  // refuses, from a missing file on, is the image's fault (or its SMSF
  // file's).
  m_sof_input = sof_input;
  m_smsf_input = smsf_input;
  // Asking for both conversions at once is refused before any file is touched; either one alone,
  // or neither, is accepted.
  KESTRO_CHECK_MSG((swizzle_data & unswizzle_data) == false, "%s", "(swizzle_data & unswizzle_data) == false");
  refuse_bad_input(m_sof_input, [&] {
    KESTRO_CHECK_MSG(FIO_FILE_SYSTEM::exists(m_sof_input.c_str()), "%s",
                     "FIO_FILE_SYSTEM::exists(m_sof_input.c_str())");
    const std::string extension = ZAV_COMMON::get_extension(m_sof_input);
    const bool is_pmsf = ZAV_COMMON::compare_string(extension, ".pmsf", false);
    KESTRO_CHECK_MSG(ZAV_COMMON::compare_string(extension, ".sof", false) || is_pmsf ||
                         ZAV_COMMON::compare_string(extension, ".dmsf", false),
                     "Unsupported file extension \"%s\" in SOF Reader", extension.c_str());
    add_message(nullptr, 0, 0, "Read %s ...", m_sof_input.c_str());
    std::unique_ptr<POF_SECTORS> sectors(
        KESTRO_SOF_HELPER::read_device_info(m_sof_input, m_device_info, device_pcf, mode, mode));
    KESTRO_SOF_ERROR_INFO& error = m_device_info.error_info;
    // Only a device-information read without an error, for a device that supports kestro, goes on
    // to design values, options and data; otherwise only the strict check at the end applies.
    if (!has_error(m_device_info) && m_device_info.basic_info.support_kestro) {
      const KESTRO_SOF_METADATA_INFO& metadata = m_device_info.metadata_info;
      KESTRO_COMMON_DEV::get_dev_part_info(metadata.device_name, m_device_info.basic_info);
      add_message(nullptr, 0, 1, "Device: %s", metadata.device_name.c_str());
      if (!KESTRO_SETTING_MGR::is_unit_test()) add_message(nullptr, 0, 1, "Creator: %s", metadata.creator.c_str());
      add_message(nullptr, 0, 1, "Comment: %s", metadata.comment.c_str());

      KESTRO_SOF_HELPER::read_design_values(sectors.get(), m_device_info);
      KESTRO_SOF_HELPER::read_vsections(m_vdata_list, &m_option_data, &m_pr_option_data, &m_hps_handoff_data,
                                        sectors.get(), false);
      // Overrides go into m_option_data before its values are copied into the device information,
      // and the compatibility check runs only while no error has been recorded.
      if (m_option_data != nullptr) {
        apply_option_overrides(messages);
        KESTRO_SOF_HELPER::read_option_values(m_option_data, m_device_info);
        if (!has_error(m_device_info)) {
          KESTRO_SOF_HELPER::check_feature_compatibility(m_sof_input, m_device_info.basic_info.family_pcf,
                                                         m_option_data, error);
        }
      }
      if (m_pr_option_data != nullptr && !has_error(m_device_info)) {
        // The loop goes on after an incomplete entry, so every later entry still gets its
        // hash-length check; a wrong length refuses at once, while an incomplete entry only
        // records an error.
        for (int i = 0; i < m_pr_option_data->prpof_id_size(); ++i) {
          const PB::OPTIONS::PRPOF_ID& id = m_pr_option_data->prpof_id(i);
          // An entry without its rid or hash is an image error; only a hash
          // that is there with a wrong length is a broken image.
          if (!id.has_rid() || !id.has_hash()) {
            KESTRO_SOF_HELPER::set_sof_error(error, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_NOT_SUPPORTED, "incomplete",
                                             "PRPOF ID Option exist but information is missing at ID index #%d", i);
            continue;
          }
          KESTRO_CHECK_MSG(id.hash().size() == 32, "%s",
                           "m_pr_option_data->prpof_id(prpof_id_count).hash().size() == 32");
        }
        // The PR legality check applies only to .pmsf images and is skipped once an earlier error
        // is recorded.
        if (is_pmsf && !has_error(m_device_info)) {
          // Without an SMSF file, a PMSF image is accepted unless its device options turn PR
          // security on; with one, the factory checks the sectors against it.
          if (m_smsf_input.empty()) {
            const PB::OPTIONS::DEVICE& device = m_pr_option_data->device();
            if (m_pr_option_data->has_device() && device.has_pr_security() && device.pr_security()) {
              KESTRO_SOF_HELPER::set_sof_error(
                  error, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_PRSEC_ERROR, "incomplete", "%s",
                  "PR bitstream verification is enabled in PMSF but required SMSF file is missing");
            }
          } else {
            PRSEC_IFACTORY* prsec = prsec_get_factory();
            if (!prsec->check(sectors.get(), m_smsf_input)) {
              const std::string text = legality_message(prsec);
              KESTRO_SOF_HELPER::set_sof_error(error, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_PRSEC_ERROR, "invalid",
                                               "%s", text.c_str());
            }
          }
        }
      }
      // Data records are read even when an error is already recorded; the sections are released
      // after the read, as the RELEASE argument asks.
      KESTRO_SOF_HELPER::read_sof_data(m_data_list, sectors.get(), swizzle_data, unswizzle_data, false,
                                       KESTRO_SOF_HELPER::SECTIONS_AFTER_READ::RELEASE);
      if (!has_error(m_device_info)) {
        read_hps_handoff_raw_data();
        if (m_device_info.value_info.get_bool("hps_present", nullptr, true, false)) {
          // When HPS is present, missing hand-off bytes are recorded as an incomplete image, and
          // the boot loaders are read only when the hand-off bytes are there.
          if (m_hps_handoff_raw_data == nullptr || m_hps_handoff_raw_data_size == 0) {
            KESTRO_SOF_HELPER::set_sof_error(error, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_INCOMPLETE_HPS_HANDOFF,
                                             "incomplete", "%s", "HPS is present but handoff information is missing");
          } else {
            // The boot loaders are read from the file by path again, not from the sectors.
            read_bootloaders(m_sof_input);
            if (m_bootloaders.empty()) {
              KESTRO_SOF_HELPER::set_sof_error(error, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_INCOMPLETE_HPS_BOOTLOADER,
                                               "incomplete", "%s",
                                               "HPS is present but bootloader information is missing");
            }
          }
        }
      }
    }
    // Frees the sectors as soon as reading ends, whether or not the strict check below then
    // refuses.
    sectors.reset();
    // With MODE_STRICT a recorded error refuses construction and names the file, the reason and
    // the message; other modes return normally with the error kept.
    KESTRO_CHECK_MSG(mode != MODE_STRICT || !has_error(m_device_info), "File %s is %s - %s", m_sof_input.c_str(),
                     error.reason.c_str(), error.msg.c_str());
  });
}

void KESTRO_SOF_READER::read_bootloaders(const std::string& sof_input) {
  // Any earlier list is released first, so a second call does not add to the first call's boot
  // loaders.
  release_bootloaders();
  KESTRO_SOF_CONTAINER container;
  KESTRO_SOF_HELPER::read_sof_records(sof_input, container, false, {BOOTLOADER_PTAG});
  bool detected = false;
  for (const KESTRO_POF_PTAG_DATA* record : container.datas) {
    if (record == nullptr || record->ptag != BOOTLOADER_PTAG) continue;
    // A second boot-loader record refuses the image; zero records leave m_bootloaders empty, which
    // the constructor records as an incomplete image when HPS is present.
    KESTRO_CHECK(!detected);
    detected = true;
    // A record the serialiser refuses is a damaged image, not a missing boot
    // loader.
    KESTRO_CHECK_MSG(HOLV_DATA_SERVER::read_kestro_bootloader(m_bootloaders, record->data, record->size),
                     "Boot loader record of %s is damaged", sof_input.c_str());
  }
}
