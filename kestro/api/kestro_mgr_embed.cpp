// Embedding into design images: a copy of an image that carries its finished
// bitstreams, or a boot loader read from a hex file. The container work is
// the design-image writer's.
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_common_action.h"
#include "kestro_family_name.h"
#include "kestro_info.h"
#include "kestro_mgr.h"
#include "kestro_mgr_call.h"
#include "kestro_owned.h"
#include "kestro_sof_reader.h"
#include "kestro_sof_writer.h"
#include "rux_fio.h"
#include "zav_common.h"
#include "zav_holv.h"

namespace {

// Window of the on-chip RAM a boot loader is loaded into.
constexpr DWORD BOOTLOADER_START_ADDR = 0xFFE00000;
constexpr DWORD BOOTLOADER_END_ADDR_PLUS_ONE = 0xFFE40000;

// Both images must be of one kind; true for a PR image.
bool check_same_kind(const std::string& input_sof, const std::string& output_sof) {
  const bool both_sof =
      ZAV_COMMON::match_extension(input_sof, {".sof"}) && ZAV_COMMON::match_extension(output_sof, {".sof"});
  const bool both_pmsf =
      ZAV_COMMON::match_extension(input_sof, {".pmsf"}) && ZAV_COMMON::match_extension(output_sof, {".pmsf"});
  KESTRO_CHECK_MSG(both_sof || both_pmsf, "%s",
                   "Input and output files must have same extension, either .sof or .pmsf");
  return both_pmsf;
}

// Opens `input_sof` without embedded bitstreams and without device
// information; the reader must exist.
KESTRO_SOF_READER* open_reader(const std::string& input_sof, bool swizzle, bool unswizzle,
                               std::vector<KESTRO_MSG>& msgs) {
  std::vector<KESTRO_DATA> dummy_data;
  void* handle = KESTRO_MGR::get_sof_reader_ptr(input_sof, "", nullptr, swizzle, unswizzle, false, dummy_data,
                                                dummy_data, msgs, nullptr);
  // An image opened without use_embedded gives no items; were there any,
  // they would be freed with the list.
  const bool no_items = dummy_data.empty();
  for (KESTRO_DATA& item : dummy_data) delete[] item.data;
  if (handle == nullptr || !no_items) {
    const KESTRO_OWNED_OBJECT<KESTRO_SOF_READER> release(static_cast<KESTRO_SOF_READER*>(handle));
    KESTRO_ERROR("%s", "reader != NULL && dummy_data.size() == 0");
  }
  return static_cast<KESTRO_SOF_READER*>(handle);
}

// Stand-alone mode for the span of a write; the mode found is restored on
// every way out, so a host keeps its own.
class STANDALONE_SCOPE {
 public:
  STANDALONE_SCOPE() : m_found(KESTRO_SETTING_MGR::is_standalone_exe()) {
    KESTRO_SETTING_MGR::set_standalone_exe(true);
  }
  ~STANDALONE_SCOPE() { KESTRO_SETTING_MGR::set_standalone_exe(m_found); }
  STANDALONE_SCOPE(const STANDALONE_SCOPE&) = delete;
  STANDALONE_SCOPE& operator=(const STANDALONE_SCOPE&) = delete;

 private:
  bool m_found;
};

// Boot-loader records of a hex file, their arrays freed with the holder.
struct BOOTLOADERS {
  std::vector<ZAV_KESTRO_BOOTLOADER> list;
  BOOTLOADERS() = default;
  BOOTLOADERS(const BOOTLOADERS&) = delete;
  BOOTLOADERS& operator=(const BOOTLOADERS&) = delete;
  ~BOOTLOADERS() {
    for (ZAV_KESTRO_BOOTLOADER& entry : list) delete[] entry.data;
  }
};

}  // namespace

bool KESTRO_MGR::embedded_rbf_into_sof(const std::string& input_sof, const std::string& output_sof,
                                       const std::string& cmf_firmware_source, bool swizzle, bool unswizzle,
                                       uint32_t thread_count, std::vector<KESTRO_MSG>& msgs) {
  const KESTRO_MGR_CALL call;
  const bool is_pr = check_same_kind(input_sof, output_sof);
  KESTRO_CHECK_MSG(FIO_FILE_SYSTEM::exists(input_sof.c_str()), "Input file %s does not exist", input_sof.c_str());
  const KESTRO_OWNED_OBJECT<KESTRO_SOF_READER> reader(open_reader(input_sof, swizzle, unswizzle, msgs));
  KESTRO_SOF_DEVICE_INFO* info = reader.get()->get_device_info();

  if (!info->basic_info.support_kestro || !info->error_info.msg.empty()) {
    const std::string reason = info->error_info.msg.empty()
                                   ? stl_sprintf("File %s with device %s does not support bitstream embedded in SOF",
                                                 input_sof.c_str(), info->metadata_info.device_name.c_str())
                                   : stl_sprintf("File %s is %s - %s", input_sof.c_str(),
                                                 info->error_info.reason.c_str(), info->error_info.msg.c_str());
    KESTRO_INFO::print_stdout("Error: " + reason);
    return false;
  }

  const std::string device = info->metadata_info.device_name;
  const std::string device_pcf = info->basic_info.device_pcf;
  const std::string family_pcf = KESTRO_FAMILY_NAME::pcf(info->basic_info.family_pcf);
  const bool cvp_capable = info->value_info.get_bool("cvp_capable", nullptr, true, false);
  // A count that does not fit the run's int asks for the most workers.
  const int threads = thread_count > INT_MAX ? INT_MAX : static_cast<int>(thread_count);
  const std::string condition = is_pr ? "PR" : (cvp_capable ? "FULL|CVP_CAPABLE" : "FULL");

  KESTRO_DATA_ITEMS data;
  data.list = create_bitstream(device, device_pcf, family_pcf, input_sof, cmf_firmware_source, true, 0, 0, condition,
                               nullptr, reader.get(), threads, msgs);
  KESTRO_CHECK_MSG(!data.list.empty(), "%s", "data.size()");
  KESTRO_DATA_ITEMS io_data;
  if (!is_pr && cvp_capable) {
    io_data.list = create_bitstream(device, device_pcf, family_pcf, input_sof, cmf_firmware_source, true, 0, 0,
                                    "PERIPH|CVP_CAPABLE", nullptr, reader.get(), threads, msgs);
    KESTRO_CHECK_MSG(!io_data.list.empty(), "%s", "io_data.size()");
  }
  {
    STANDALONE_SCOPE standalone;
    KESTRO_SOF_WRITER writer(input_sof, output_sof, &data.list, &io_data.list, info);
  }
  return true;
}

std::string KESTRO_MGR::embedded_bootloader_into_sof(const std::string& input_sof, const std::string& output_sof,
                                                     const std::string& bootloader_hex) {
  const KESTRO_MGR_CALL call;
  check_same_kind(input_sof, output_sof);
  KESTRO_CHECK_MSG(ZAV_COMMON::match_extension(bootloader_hex, {".hex", ".ihex"}), "%s",
                   "Bootloader hex must have hex extension");
  // The reader's messages are of no use here.
  std::vector<KESTRO_MSG> reader_msgs;
  const KESTRO_OWNED_OBJECT<KESTRO_SOF_READER> reader(open_reader(input_sof, false, false, reader_msgs));
  const KESTRO_SOF_DEVICE_INFO* info = reader.get()->get_device_info();
  const KESTRO_SOF_ERROR_INFO& error = info->error_info;

  // The one error this call mends is the missing boot loader itself.
  const bool other_error =
      !error.msg.empty() && error.type != ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_INCOMPLETE_HPS_BOOTLOADER;
  if (!info->basic_info.support_kestro || other_error) {
    if (!error.msg.empty()) {
      return stl_sprintf("File %s is %s - %s", input_sof.c_str(), error.reason.c_str(), error.msg.c_str());
    }
    return stl_sprintf("File %s with device %s does not support bootloader embedded in SOF", input_sof.c_str(),
                       info->metadata_info.device_name.c_str());
  }
  if (!info->value_info.get_bool("hps_present", nullptr, true, false)) {
    return stl_sprintf(
        "File %s with device %s does not support bootloader embedded in SOF because HPS does not present",
        input_sof.c_str(), info->metadata_info.device_name.c_str());
  }

  BOOTLOADERS bootloaders;
  const std::string result = KESTRO_COMMON_ACTION::get_bootloader(bootloader_hex, bootloaders.list,
                                                                  BOOTLOADER_START_ADDR, BOOTLOADER_END_ADDR_PLUS_ONE);
  if (!result.empty()) return result;
  KESTRO_SOF_WRITER writer(input_sof, output_sof, bootloaders.list);
  return result;
}

std::string KESTRO_MGR::check_bootloader_hex(const std::string& bootloader_hex, size_t* record_count) {
  const KESTRO_MGR_CALL call;
  BOOTLOADERS bootloaders;
  const std::string result = KESTRO_COMMON_ACTION::get_bootloader(bootloader_hex, bootloaders.list,
                                                                  BOOTLOADER_START_ADDR, BOOTLOADER_END_ADDR_PLUS_ONE);
  if (record_count != nullptr) *record_count = bootloaders.list.size();
  return result;
}
