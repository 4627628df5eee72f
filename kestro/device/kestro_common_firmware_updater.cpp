/*
 * Turns the family traits into one table of device rows per family, built once at static
 * initialisation, each row a device name with its JTAG id and mask. It answers lookups both ways:
 * from a JTAG id to a device name, and from a device name to its JTAG id. Both lookups first
 * require the family to be in the table.
 */
#include "kestro_common_firmware.h"
#include "kestro_family_traits.h"
#include "zav_common.h"

namespace {

MEM_INITIALIZER g_mem_initializer("KESTRO");

}  // namespace

// Each family's devices with their JTAG ids and masks, in the family's
// match order: the first matching row wins.
const std::map<std::string, std::vector<KESTRO_FW_UPDATER_INFO>>
    KESTRO_COMMON_FIRMWARE::M_BITSTREAM_FIRMWARE_UPDATER_DATABASE = [] {
      std::map<std::string, std::vector<KESTRO_FW_UPDATER_INFO>> table;
      for (const KESTRO_FAMILY_TRAITS& family : KESTRO_FAMILY_TRAITS::all()) {
        std::vector<KESTRO_FW_UPDATER_INFO>& rows = table[family.name];
        for (const KESTRO_FAMILY_DEVICE& device : family.devices) {
          rows.push_back({device.name, device.jtagid, device.jtagmask});
        }
      }
      return table;
    }();

std::string KESTRO_COMMON_FIRMWARE::get_device(std::string family, DWORD jtagid, DWORD mask, bool use_row_mask,
                                               bool allow_missing) {
  auto i = M_BITSTREAM_FIRMWARE_UPDATER_DATABASE.find(family);
  KESTRO_CHECK(i != M_BITSTREAM_FIRMWARE_UPDATER_DATABASE.end());
  for (const KESTRO_FW_UPDATER_INFO& row : i->second) {
    // With use_row_mask each row's own mask is used, else the caller's. Example: jtagid 0x12345678
    // under mask 0x0FFFFFFF matches a row with id 0x02345678, since both sides reduce to
    // 0x02345678.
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
    // Only the first row with a matching name is tried: a zero id there ends the search and
    // reports an error for the device.
    if (row.jtagid != 0) return row.jtagid;
    break;
  }
  KESTRO_ERROR("Fail to get_jtagid() for device %s", device.c_str());
}
