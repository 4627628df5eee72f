// Names of the description vocabulary (ZAV_COMMON_XML_ENUM) and their
// conversions to and from enum-name map values.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "zav_common_xml_enum.h"

// The 406 names indexed by value (0 to 405), one table for the whole
// library, built on first use and never changed.
const std::vector<std::string>& get_xml_enum_names();
#define M_KESTRO_XML_ENUM_NAMES (get_xml_enum_names())

// The enum-name map value, in `category`, of the name that `value` has in the
// XML name table (the two tables share these names). Misses behave as in
// get_enum_from_string without a found flag.
uint32_t get_xml_enum_map_value(std::string category, ZAV_COMMON_XML_ENUM value, bool allow_unknown);
