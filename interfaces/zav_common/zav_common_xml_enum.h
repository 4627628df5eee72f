// The one vocabulary of the bitstream description document: element kinds,
// tags and enumerated attribute values. A tag in a document is the lower-case
// name. 0 means "not set"; _MAX__ bounds the range and names nothing.
#pragma once
#include <cstdint>

enum ZAV_COMMON_XML_ENUM : uint32_t {
#define ZAV_COMMON_XML_ENUM_ITEM(name) ZAV_COMMON_XML_ENUM_##name,
#include "zav_common_xml_enum.def"
#undef ZAV_COMMON_XML_ENUM_ITEM
};

static_assert(ZAV_COMMON_XML_ENUM_SHA_256 == 171, "hash kinds keep their numbers");
static_assert(ZAV_COMMON_XML_ENUM_JVR == 404, "the last name is JVR");
static_assert(ZAV_COMMON_XML_ENUM__MAX__ == 405, "406 values, 0 to 405");
