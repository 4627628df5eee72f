// One firmware file of a device, read out of an official firmware archive so
// that a host need not unpack archives itself. The archive is chosen as a
// bitstream run chooses its CMF firmware source.
#include <cstring>
#include <memory>

#include "kestro_common_dev.h"
#include "kestro_common_firmware.h"
#include "kestro_mgr.h"
#include "kestro_mgr_call.h"
#include "rux_cfg_ini.h"
#include "zav_common.h"
#include "zav_common_ini.h"
#include "zav_common_zip.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// Developer string 5: the CMF firmware source that replaces the usual one.
constexpr uint32_t CMF_FIRMWARE_SOURCE_STRING = 5;

// The archive to search: the configured CMF firmware source, else the
// official archive of kind `type`.
std::string archive_path(const std::string& family, const std::string& device_pcf, const std::string& type) {
  std::string setting = ZAV_COMMON_INI::get_encrypted_string(CMF_FIRMWARE_SOURCE_STRING, false);
  if (setting.empty()) setting = cfg_get_value("KESTRO_CMF_FIRMWARE_SOURCE", "");
  std::string path;
  if (!setting.empty()) path = KESTRO_COMMON_FIRMWARE::get_cmf_firmware_source(setting, device_pcf, family, true);
  if (path.empty()) path = KESTRO_COMMON_FIRMWARE::get_official_firmware_zip_path(type, device_pcf, family);
  return path;
}
}  // namespace

uint8_t* KESTRO_MGR::get_official_firmware(std::string family, std::string device_pcf, std::string filename,
                                           std::string sha, uint32_t& size, std::string& message, std::string type) {
  const KESTRO_MGR_CALL call;
  size = 0;
  message.clear();
  KESTRO_CHECK_MSG(!family.empty() && KESTRO_COMMON_DEV::natural_supported_family(family), "%s",
                   "KESTRO_COMMON_DEV::natural_supported_family(family)");
  KESTRO_CHECK_MSG(ZAV_COMMON::compare_strings(type, {"PROD", "TEST", "SECURE", "DEBUG"}, false), "%s",
                   "ZAV_COMMON::compare_strings(type, {\"PROD\", \"TEST\", \"SECURE\", \"DEBUG\"})");
  KESTRO_CHECK_MSG(ZAV_COMMON::match_extension(filename, {".fw", ".cmf"}), "%s",
                   "ZAV_COMMON::match_extension(filename.c_str(), { \".fw\", \".cmf\" })");
  KESTRO_CHECK_MSG(sha == "SHA_256" || sha == "SHA_384", "%s", "sha == \"SHA_256\" || sha == \"SHA_384\"");

  ZAV_COMMON_ZIP_FILE zip_file;
  zip_file.name = stl_sprintf("%s/%s/%s", device_pcf.c_str(), sha.c_str(), filename.c_str());
  message = ZAV_COMMON_ZIP::get_file(archive_path(family, device_pcf, type), zip_file);
  // The entry's own buffer goes however the call ends.
  const std::unique_ptr<BYTE[]> entry(zip_file.data);
  if (!message.empty()) return NULL;
  KESTRO_CHECK_MSG(zip_file.data != NULL, "%s", "zip_file.data != NULL");
  KESTRO_CHECK_MSG(zip_file.size > 0, "%s", "zip_file.size > 0");
  uint8_t* firmware = new uint8_t[zip_file.size]();
  std::memcpy(firmware, entry.get(), zip_file.size);
  size = zip_file.size;
  return firmware;
}
