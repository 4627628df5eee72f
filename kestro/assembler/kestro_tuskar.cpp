// The first family's construction, grouping style and PR sector limit.
#include "kestro_tuskar.h"

#include "zav_common_xml_export.h"

KESTRO_TUSKAR::KESTRO_TUSKAR(KESTRO_TUSKAR_ARG* argument, bool owns_argument, bool read_device_info)
    : KESTRO_FAMILY_VAR1(argument, owns_argument, read_device_info) {
  m_family_short_name = "tk";
}

KESTRO_TUSKAR::~KESTRO_TUSKAR() {}

DWORD KESTRO_TUSKAR::get_sector_grouping_style(DWORD data_type, bool one_per_sector, DWORD style, bool restricted) {
  if (style != 0) return style;
  if (one_per_sector) return 1;
  if (data_type == ZAV_COMMON_XML_ENUM_BBUS) return 2;
  // The sector data kinds from CRAM to DIB_BBUS are grouped by direction
  // lists; the restriction rules decide whether sector types may mix.
  if (data_type >= ZAV_COMMON_XML_ENUM_CRAM && data_type <= ZAV_COMMON_XML_ENUM_DIB_BBUS) return restricted ? 4 : 3;
  KESTRO_ERROR("Unsupported %s data for auto-creation",
               ZAV_COMMON_XML::get_enum_name(static_cast<ZAV_COMMON_XML_ENUM>(data_type)).c_str());
}

void KESTRO_TUSKAR::check_pr_sector_count(const DWORD (&counts)[2]) {
  KESTRO_CHECK_MSG(counts[0] <= 2 && counts[1] <= 2,
                   "Invalid grouping of PR CRAM/ERAM sectors, each direction can only have maximum of 2 sectors, but "
                   "detected %d (WEST) sectors + %d (EAST) sectors",
                   counts[0], counts[1]);
}
