#include "kestro_common_firmware.h"
#include "zav_common.h"

namespace {

MEM_INITIALIZER g_mem_initializer("KESTRO");

}  // namespace

// Ids and masks of the synthetic parts list: device code in bits 20-27 and
// 0xFFF, which names no maker, in bits 0-11. The first matching row wins, so
// the order is part of the table.
const std::map<std::string, std::vector<KESTRO_FW_UPDATER_INFO>>
    KESTRO_COMMON_FIRMWARE::M_BITSTREAM_FIRMWARE_UPDATER_DATABASE = {
        {"tuskar",
         {
             {"tk7", 0x01700FFF, 0xCFF07FFF},
             {"tk5", 0x01500FFF, 0x4FF07FFF},
             {"tk5revb", 0x02500FFF, 0x4FF07FFF},
             {"tk6_4", 0x01600FFF, 0x8FF8FFFF},
             {"tk4", 0x01400FFF, 0x4FF07FFF},
             {"tk2", 0x01200FFF, 0xCFF07FFF},
             {"tk1", 0x01100FFF, 0xCFF07FFF},
             {"tk0", 0x01000FFF, 0xCFF07FFF},
         }},
        {"wiralunde",
         {
             {"wl6", 0x03600FFF, 0xCFF07FFF},
         }},
};

std::string KESTRO_COMMON_FIRMWARE::get_device(std::string family, DWORD jtagid, DWORD mask, bool use_row_mask,
                                               bool allow_missing) {
  auto i = M_BITSTREAM_FIRMWARE_UPDATER_DATABASE.find(family);
  KESTRO_CHECK(i != M_BITSTREAM_FIRMWARE_UPDATER_DATABASE.end());
  for (const KESTRO_FW_UPDATER_INFO& row : i->second) {
    const DWORD m = use_row_mask ? row.jtagmask : mask;
    if ((jtagid & m) == (row.jtagid & m)) return row.device;
  }
  KESTRO_CHECK_MSG(allow_missing, "Fail to get_device() for JTAGID of 0x%08X", jtagid);
  return std::string();
}

DWORD KESTRO_COMMON_FIRMWARE::get_jtagid(std::string family, std::string device) {
  auto i = M_BITSTREAM_FIRMWARE_UPDATER_DATABASE.find(family);
  KESTRO_CHECK(i != M_BITSTREAM_FIRMWARE_UPDATER_DATABASE.end());
  for (const KESTRO_FW_UPDATER_INFO& row : i->second) {
    if (!ZAV_COMMON::compare_string(row.device, device, false)) continue;
    if (row.jtagid != 0) return row.jtagid;
    break;
  }
  KESTRO_ERROR("Fail to get_jtagid() for device %s", device.c_str());
}
