// mek_dstr: enumerations and names of the device database.
#pragma once
#include <cstdint>
#include <string>

#include "rux_types.h"

// Real devices 1..858 come from the device set; "not a device" is 0 or >= 859.
enum DEV_DEVICE_ENUM : uint32_t { DEV_DEVICE_INVALID = 0, DEV_DEVICE_NONE = 859 };
// Real parts are 2.. in device-set order.
enum DEV_PART_ENUM : uint32_t { DEV_PART_INVALID = 0, DEV_PART_GENERIC = 1, DEV_PART_MAX = 0x10000 };

// "HSSI_<y>_<x>" is 3 * x + y; "UIB_<x><y>" follows MAIN.
enum DEV_DIE_LOCATION_ENUM : uint32_t {
  DEV_DIE_LOCATION_HSSI_0_0 = 0,
  DEV_DIE_LOCATION_HSSI_1_0 = 1,
  DEV_DIE_LOCATION_HSSI_2_0 = 2,
  DEV_DIE_LOCATION_HSSI_0_1 = 3,
  DEV_DIE_LOCATION_HSSI_1_1 = 4,
  DEV_DIE_LOCATION_HSSI_2_1 = 5,
  DEV_DIE_LOCATION_MAIN = 6,
  DEV_DIE_LOCATION_UIB_00 = 7,
  DEV_DIE_LOCATION_UIB_01 = 8,
  DEV_DIE_LOCATION_UIB_10 = 9,
  DEV_DIE_LOCATION_UIB_11 = 10,
  DEV_DIE_LOCATION_INVALID = 11
};

enum DEV_DIE_TYPE_ENUM : uint32_t {
  DEV_DIE_TYPE_TK4_MAIN_REVA = 7,
  DEV_DIE_TYPE_TK4_MAIN_REVB = 8,
  DEV_DIE_TYPE_WL6_MAIN_REVA = 23,
  DEV_DIE_TYPE_PALMO1_REVA = 29,
  DEV_DIE_TYPE_PALMO1_REVB = 30,
  DEV_DIE_TYPE_PALMO1_REVC = 31,
  DEV_DIE_TYPE_PALMO2P_REVA = 32,
  DEV_DIE_TYPE_PALMO2P_REVB = 33,
  DEV_DIE_TYPE_PALMO2P_REVC = 34,
  DEV_DIE_TYPE_PALMO2E_REVA = 35,
  DEV_DIE_TYPE_PALMO2E_REVB = 36,
  DEV_DIE_TYPE_PALMO2E_REVC = 37,
  DEV_DIE_TYPE_PALMO3_REVA = 38,
  DEV_DIE_TYPE_PALMO3_REVB = 39,
  DEV_DIE_TYPE_PALMO3_REVC = 40,
  DEV_DIE_TYPE_MOSS_REVA = 41,
  DEV_DIE_TYPE_UIB_HBM_REVA = 42,
  DEV_DIE_TYPE_UIB_HBM_REVB = 43,
  DEV_DIE_TYPE_UIB_ASIC = 44,
  DEV_DIE_TYPE_NULL = 45,
  DEV_DIE_TYPE_KELP_REVA = 46
};

// The device whose user string or PCF equals `name` (any case), else
// DEV_DEVICE_INVALID.
DEV_DEVICE_ENUM dstr_get_dev_device_enum_by_string(const std::string& name);
// The part whose orderable name equals `name` (any case), else DEV_PART_INVALID.
DEV_PART_ENUM dstr_get_dev_part_enum_by_string(const std::string& name);
// A device's user string; "" for an unknown value.
std::string dstr_get_user_string(DEV_DEVICE_ENUM e);
// A die type's user string ("PALMO1_REVA", "NULL", ...); "" for other values.
std::string dstr_get_user_string(DEV_DIE_TYPE_ENUM d);
// A die-location name (any case) to its enumerator, else DEV_DIE_LOCATION_INVALID.
DEV_DIE_LOCATION_ENUM dstr_get_dev_die_location_enum_by_string(const std::string& name);
