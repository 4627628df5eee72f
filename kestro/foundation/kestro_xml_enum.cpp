// The XML enum name table and its conversions.
#include "kestro_xml_enum.h"

#include "kestro_common.h"
#include "kestro_enum_map.h"

namespace {

// Name of a value that must lie in the table.
const std::string& xml_enum_name(ZAV_COMMON_XML_ENUM value) {
  // The check admits values up to and including __MAX__ before the value is used as an index into
  // the shared name table.
  KESTRO_CHECK(value <= ZAV_COMMON_XML_ENUM__MAX__);
  return M_KESTRO_XML_ENUM_NAMES[value];
}

}  // namespace

// Each item of the .def file adds its own identifier as a string literal, in file order, so a
// name's index is its position in that file; the function-local static is built on the first call
// and shared afterwards.
const std::vector<std::string>& get_xml_enum_names() {
  static const std::vector<std::string> names = {
#define ZAV_COMMON_XML_ENUM_ITEM(name) #name,
#include "zav_common_xml_enum.def"
#undef ZAV_COMMON_XML_ENUM_ITEM
  };
  return names;
}

// A linear search over the names below __MAX__: a text equal to the name at index 3 returns value
// 3, and an empty text or one that matches no name fails a check.
ZAV_COMMON_XML_ENUM KESTRO_COMMON::get_string_xml_enum(std::string string) {
  KESTRO_CHECK(!string.empty());
  const std::vector<std::string>& names = M_KESTRO_XML_ENUM_NAMES;
  // _MAX__ bounds the range and is never an answer.
  ZAV_COMMON_XML_ENUM str_enum = ZAV_COMMON_XML_ENUM__MAX__;
  for (uint32_t i = 0; i < ZAV_COMMON_XML_ENUM__MAX__; ++i) {
    if (names[i] == string) {
      str_enum = static_cast<ZAV_COMMON_XML_ENUM>(i);
      break;
    }
  }
  KESTRO_CHECK(str_enum != ZAV_COMMON_XML_ENUM__MAX__);
  return str_enum;
}

uint32_t get_xml_enum_map_value(std::string category, ZAV_COMMON_XML_ENUM value, bool allow_unknown) {
  return get_enum_from_string(category, xml_enum_name(value), allow_unknown);
}

std::string KESTRO_COMMON::get_sector_cnt_type_string(ZAV_COMMON_XML_ENUM type, ZAV_COMMON_XML_ENUM override_type,
                                                      std::string file, uint32_t line) {
  // A type other than __INVALID__ in override_type wins over type: type IO with override PALMO
  // gives "AIB".
  ZAV_COMMON_XML_ENUM kind = override_type != ZAV_COMMON_XML_ENUM__INVALID__ ? override_type : type;
  switch (kind) {
    case ZAV_COMMON_XML_ENUM_LSM:
    case ZAV_COMMON_XML_ENUM_SECTOR:
      return "SECTOR";
    case ZAV_COMMON_XML_ENUM_AIB:
    case ZAV_COMMON_XML_ENUM_PALMO:
    case ZAV_COMMON_XML_ENUM_PALMO_CAL:
      return "AIB";
    case ZAV_COMMON_XML_ENUM_IO:
      return "IO";
    case ZAV_COMMON_XML_ENUM_UIB:
      return "UIB";
    case ZAV_COMMON_XML_ENUM_DIB:
      return "DIB";
    default:
      break;
  }
  // Any other kind is reported with the caller's file and line and the kind's table name.
  KESTRO_ERROR("Unsupported SECTOR CNT type at file %s line %d - %s", file.c_str(), static_cast<int>(line),
               xml_enum_name(kind).c_str());
}
