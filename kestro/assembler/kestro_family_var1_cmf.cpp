// CMF section loading: the configuration manager's firmware image is not
// generated but loaded whole from an official zip, a user zip or a plain
// file, checked for compatibility with the device, and either placed into the
// bitstream as one block or kept only for the values the main descriptors
// carry.
#include <algorithm>
#include <cstring>

#include "kestro_block_reader.h"
#include "kestro_family_var1.h"
#include "kestro_info.h"
#include "kestro_sof_reader.h"
#include "rux_cfg_ini.h"
#include "zav_common.h"

namespace {

// Fields of the image that the main descriptors carry.
constexpr uint64_t CMF_VERSION_OFFSET = 0x420;
constexpr uint64_t CMF_DATASTRUCTURE_HASH_OFFSET = 0x424;
constexpr uint64_t CMF_BUILD_NUMBER_OFFSET = 0x42C;
constexpr uint64_t CMF_FIRMWARE_FILE_HASH_OFFSET = 0x430;
constexpr uint64_t CMF_INTERNAL_DATASTRUCTURE_HASH_OFFSET = 0x560;
constexpr uint64_t CMF_INTERNAL_DATASTRUCTURE_HASH_SIZE = 32;
// Every field lies in the image's first block, which a valid size guarantees.
static_assert(CMF_INTERNAL_DATASTRUCTURE_HASH_OFFSET + CMF_INTERNAL_DATASTRUCTURE_HASH_SIZE <= _4K_SIZE_,
              "the CMF fields lie in the first block");

const char* const CMF_EXTENSION = ".cmf";
const char* const ALLOW_MISMATCH_SWITCH = "kestro_allow_mismatch_hash";

}  // namespace

// Loads the CMF image of the description's one cmf_section, checks its
// compatibility with the device and keeps its values for the main
// descriptors. True when the image became the current section's CMF block;
// false when it served only the compatibility check (its bytes are freed).
bool KESTRO_FAMILY_VAR1::load_cmf(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren) {
  KESTRO_CHECK(voren != NULL);
  KESTRO_CHECK_MSG(voren->bitstream.size() == 1 && voren->bitstream.at(0)->cmf_section.size() == 1, "%s",
                   "voren->bitstream.size() == 1 && voren->bitstream.at(0)->cmf_section.size() == 1");
  const ZAV_COMMON_XML_VOREN_ASSEMBLER_CMF_SECTION* cmf = voren->bitstream.at(0)->cmf_section.at(0);
  KESTRO_CHECK(m_fw_files_map != NULL);
  std::string source = cmf->attribute.source;
  const std::string& filepath = cmf->attribute.filepath;

  // An official kind or a ".zip" source: the image comes out of that zip.
  // The image bytes stay the loader's, released on every way out, unless they
  // become the CMF block.
  DWORD size = 0;
  BYTE* zipped = KESTRO_COMMON_FIRMWARE::get_firmware(*m_fw_files_map, "CMF", source, filepath,
                                                      firmware_locate_callback, size, 1, this);
  KESTRO_OWNED_BUFFER image(zipped, size);
  if (image.empty()) {
    // Any other source names a plain file.
    KESTRO_CHECK_MSG(size == 0, "%s", "size == 0");
    source = "USER";
    if (KESTRO_SETTING_MGR::is_standalone_exe()) {
      ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, KESTRO_SETTING_MGR::get_info_offset() + 1, "User CMF: %s",
                                filepath.c_str());
    }
    KESTRO_CHECK_MSG(ZAV_COMMON::get_extension(filepath) == CMF_EXTENSION,
                     "Cannot find CMF from folder, expect \"%s\" to be filepath with \".cmf\" extension",
                     filepath.c_str());
    BYTE* data = NULL;
    const bool read = ZAV_COMMON::zav_open_input_bin_file(filepath, data, size);
    if (data != NULL) KESTRO_TRACK_ARRAY(data);
    image.reset(data, size);
    KESTRO_CHECK_MSG(read && !image.empty(), "%s", "data != NULL");
  }
  KESTRO_CHECK_MSG(size != 0 && (size % _4K_SIZE_) == 0, "CMF source: %s, path: %s, size: %d", source.c_str(),
                   filepath.c_str(), static_cast<int>(size));

  if (!KESTRO_SETTING_MGR::is_unit_test()) {
    const KESTRO_BLOCK_READER fields(image.get(), size);
    m_cmf_version = fields.dword(CMF_VERSION_OFFSET, "CMF version");
    m_cmf_datastructure_hash = fields.dword(CMF_DATASTRUCTURE_HASH_OFFSET, "CMF data structure hash");
    m_cmf_build_number = fields.dword(CMF_BUILD_NUMBER_OFFSET, "CMF build number");
    m_cmf_firmware_file_hash = fields.dword(CMF_FIRMWARE_FILE_HASH_OFFSET, "CMF firmware file hash");
    std::memcpy(m_cmf_internal_datastructure_hash,
                fields.bytes(CMF_INTERNAL_DATASTRUCTURE_HASH_OFFSET, CMF_INTERNAL_DATASTRUCTURE_HASH_SIZE,
                             "CMF internal data structure hash"),
                CMF_INTERNAL_DATASTRUCTURE_HASH_SIZE);
    static_assert(sizeof(m_cmf_internal_datastructure_hash) == CMF_INTERNAL_DATASTRUCTURE_HASH_SIZE,
                  "the member holds the whole hash");
    const bool bypass = m_argument->allow_mismatch != 0 || cfg_is_on(ALLOW_MISMATCH_SWITCH, false);
    KESTRO_COMMON_FIRMWARE::check_firmware_compatible(m_messages, m_cmf_datastructure_hash, bypass,
                                                      m_argument->device_pcf, m_argument->family_pcf);
  }

  if (m_sof_reader != NULL) {
    KESTRO_SOF_DEVICE_INFO* device_info = m_sof_reader->get_device_info();
    KESTRO_CHECK(device_info != NULL);
    const std::string name = ZAV_COMMON::get_filename(filepath) + " (" + source + ")";
    device_info->firmware_list.emplace_back(name, KESTRO_COMMON::get_block_sha256_string(image.get(), size, true));
    device_info->firmware_name_width = std::max<uint32_t>(device_info->firmware_name_width, uint32_t(name.size()));
  }

  if (cmf->attribute.include_in_bitstream == ZAV_XML_BOOL_TRUE) {
    KESTRO_CHECK(m_section_bitstream != NULL);
    add_bitstream(size, std::move(image), KESTRO_CPU_BISTREAM_CMF_BLOCK, false, "");
    return true;
  }
  if (KESTRO_SETTING_MGR::is_standalone_exe()) {
    KESTRO_INFO::warning("Do not include CMF in bitstream, just for compatibility hash checking",
                         KESTRO_SETTING_MGR::get_info_offset() + 1);
  }
  return false;
}
