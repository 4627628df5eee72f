// The generator block group of a transceiver-tile hex firmware element: the
// firmware block reads the hex file, the parameter blocks of the directions
// that the target's sectors reach follow it on their data channels.
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "kestro_common.h"
#include "kestro_database.h"
#include "kestro_family_traits.h"
#include "kestro_family_var1.h"
#include "zav_common.h"
#include "zav_voren.h"

namespace {

// The generator's data type of a firmware file given by path.
const DWORD FIRMWARE_FILE_DATA_TYPE = 6;
// Firmware types whose files are ROM images rather than hex text.
const DWORD PALMO3_SPICO_FW_TYPE = 6;
const DWORD PALMO3_SERDES_FW_TYPE = 7;

std::string upper_enum_name(ZAV_COMMON_XML_ENUM value) {
  std::string name = ZAV_COMMON_XML::get_enum_name(value);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return name;
}

bool is_palmo_target(ZAV_COMMON_XML_ENUM target) {
  return target == ZAV_COMMON_XML_ENUM_PALMO || target == ZAV_COMMON_XML_ENUM_PALMO_CAL ||
         target == ZAV_COMMON_XML_ENUM_PALMO3_SPICO || target == ZAV_COMMON_XML_ENUM_PALMO3_SERDES;
}

// The sector kind whose direction mask says where the firmware goes.
std::string direction_sector_name(ZAV_COMMON_XML_ENUM target) {
  if (target == ZAV_COMMON_XML_ENUM_LSM) return "SECTOR";
  if (target == ZAV_COMMON_XML_ENUM_AIB || is_palmo_target(target)) return "AIB";
  return upper_enum_name(target);
}

struct GROUP_DELETE {
  void operator()(VOREN_IBLOCK_GROUP* group) const { delete group; }
};

}  // namespace

// The generator block group of a transceiver-tile hex firmware element for
// the firmware target `fw_target` (LSM, AIB, IO, UIB, DIB or a PALMO kind).
VOREN_IBLOCK_GROUP* KESTRO_FAMILY_VAR1::create_hex_firmware_blocks(
    ZAV_COMMON_XML_VOREN_ASSEMBLER_HEX_FIRMWARE* hex_firmware, ZAV_COMMON_XML_ENUM fw_target) {
  KESTRO_CHECK_MSG(m_generator != NULL && hex_firmware != NULL, "%s", "m_generator != NULL && hex_firmware != NULL");
  KESTRO_CHECK(m_database != NULL && m_argument != NULL);
  // The group is the caller's once returned; on a failure before that it goes.
  std::unique_ptr<VOREN_IBLOCK_GROUP, GROUP_DELETE> block_group(m_generator->create_block_group());
  KESTRO_CHECK_MSG(block_group != NULL, "%s", "block_group != NULL");

  // AIB firmware of a transceiver tile is PALMO firmware.
  const std::string target_name = upper_enum_name(fw_target);
  const std::string cnt_name =
      (fw_target == ZAV_COMMON_XML_ENUM_AIB && hex_firmware->attribute.palmo) ? std::string("PALMO") : target_name;
  uint32_t fw_type = VOREN_TK_UNKNOWN_FW_TYPE;
  uint32_t default_size = 0;
  m_database->get_cnt_type_info(cnt_name, fw_type, default_size);
  const uint64_t size_kb = hex_firmware->attribute.size != 0 ? hex_firmware->attribute.size : default_size;
  KESTRO_CHECK_MSG(fw_type != VOREN_TK_UNKNOWN_FW_TYPE && size_kb != 0, "%s",
                   "fw_type != VOREN_TK_UNKNOWN_FW_TYPE && default_size != 0");
  // The size in KB comes from the description: its byte count must fit the
  // generator's 32-bit field.
  const uint64_t fw_size = size_kb * 1024;
  KESTRO_CHECK_MSG(fw_size <= 0xFFFFFFFF, "Hex firmware size of %llu KB does not fit 32 bits",
                   static_cast<unsigned long long>(size_kb));

  VOREN_MGR_PARAM* param = m_generator->get_mgr_param();
  param->compression = 1;
  param->tk_sdm_format = 1;
  param->tk_fw_size = static_cast<DWORD>(fw_size);
  param->tk_fw_type = fw_type;
  const DWORD reverse_size = hex_firmware->attribute.reverse_last_byte_size;
  KESTRO_CHECK_MSG((reverse_size % 4) == 0, "%s", "(hex_firmware->attribute.reverse_last_byte_size % 4) == 0");
  KESTRO_CHECK_MSG(param->tk_fw_size > reverse_size, "%s",
                   "m_generator->get_mgr_param()->tk_fw_size > hex_firmware->attribute.reverse_last_byte_size");
  param->tk_fw_size -= reverse_size;

  VOREN_IBLOCK* fw_block = m_generator->get_block(is_palmo_target(fw_target) ? "PALMO_CAL" : "CNT_FW", 0);
  KESTRO_CHECK_MSG(fw_block != NULL, "%s", "fw_block != NULL");
  VOREN_IBLOCK* fw_param_block_west = m_generator->get_block("FW_PARAMS_WEST", 0);
  KESTRO_CHECK_MSG(fw_param_block_west != NULL, "%s", "fw_param_block_west != NULL");
  VOREN_IBLOCK* fw_param_block_east = m_generator->get_block("FW_PARAMS_EAST", 0);
  KESTRO_CHECK_MSG(fw_param_block_east != NULL, "%s", "fw_param_block_east != NULL");

  std::string filepath = hex_firmware->attribute.filepath;
  if (m_argument->cmd_args.is_arg_set("hex_firmware_filepath"))
    filepath = m_argument->cmd_args.get_arg_value("hex_firmware_filepath");
  KESTRO_CHECK_MSG(!filepath.empty(), "%s", "!filepath.empty()");
  if (fw_type == PALMO3_SPICO_FW_TYPE || fw_type == PALMO3_SERDES_FW_TYPE) {
    KESTRO_CHECK_MSG(ZAV_COMMON::match_extension(filepath, {".rom"}),
                     "PALMO3_SPICO and PALMO3_SERDES firmware file (%s) extension should be \".rom\"",
                     filepath.c_str());
  } else {
    KESTRO_CHECK_MSG(ZAV_COMMON::match_extension(filepath, {".hex", ".ihex"}),
                     "Firmware file (%s) extension (except PALMO3_SPICO and PALMO3_SERDES) should be \".hex\" or "
                     "\".ihex\"",
                     filepath.c_str());
  }
  fw_block->set_file(FIRMWARE_FILE_DATA_TYPE, filepath);
  block_group->set_interleave(false);
  block_group->set_names("FW", target_name);

  const uint32_t direction = m_database->get_cnt_direction_mask(direction_sector_name(fw_target), m_one_cnoc_mode,
                                                                param->tk_cnoc_test_mode != 0);
  KESTRO_CHECK_MSG(direction == 1 || direction == 2 || direction == 3, "%s",
                   "direction == 1 || direction == 2 || direction == 3");
  if (direction & 1) {
    block_group->add_block(fw_block, 0);
    block_group->add_block(fw_param_block_west, 0);
  }
  if (direction & 2) {
    // Only a family with an east side has sectors east of the SDM.
    KESTRO_CHECK_MSG(!m_argument->family->west_only, "%s", "m_argument->family_pcf == \"tuskar\"");
    block_group->add_block(fw_block, 1);
    block_group->add_block(fw_param_block_east, 1);
  }
  return block_group.release();
}
