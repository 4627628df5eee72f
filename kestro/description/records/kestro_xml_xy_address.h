// The address group of addressable description elements (ADDRESS,
// COMMAND_HEADER, INFO, PARAM_TABLE): where one CNT sits in its grid and on the
// configuration network. The layout database reads and completes it.
#pragma once
#include <cstdint>

#include "zav_common_xml_enum.h"

struct ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS {
  // Filled by the system; all ones until a sector is found.
  uint32_t linear_index = 0xFFFFFFFF;
  uint32_t cnoc_x = 0;
  uint32_t cnoc_y = 0;
  uint32_t y = 0;
  uint32_t x = 0;
  // The CNT kind (SECTOR 16 to ESRAM 21); 0 while not yet known.
  ZAV_COMMON_XML_ENUM type = ZAV_COMMON_XML_ENUM__INVALID__;
};
