// The second family's construction, GZIP switch, grouping style and PR sector
// limit.
#include "kestro_wiralunde.h"

#include "zav_common_xml_export.h"

KESTRO_WIRALUNDE::KESTRO_WIRALUNDE(KESTRO_TUSKAR_ARG* argument, bool owns_argument, bool read_device_info)
    : KESTRO_FAMILY_VAR1(argument, owns_argument, read_device_info) {
  m_family_short_name = "wl";
}

KESTRO_WIRALUNDE::~KESTRO_WIRALUNDE() {}

void KESTRO_WIRALUNDE::resolve_gzip_morvex_mode(bool& gzip_mode, bool compression, uint8_t gzip_morvex_mode) {
  // Only an explicit ON counts; the tristate default leaves GZIP off.
  gzip_mode = compression && gzip_morvex_mode == 1;
}

DWORD KESTRO_WIRALUNDE::get_sector_grouping_style(DWORD data_type, bool one_per_sector, DWORD style, bool) {
  if (style != 0) return style;
  if (data_type == ZAV_COMMON_XML_ENUM_BBUS) return 2;
  // one_per_sector asks for the PR form of the CNOC styles.
  if (data_type == ZAV_COMMON_XML_ENUM_CRAM || data_type == ZAV_COMMON_XML_ENUM_ERAM ||
      data_type == ZAV_COMMON_XML_ENUM_REGSCAN)
    return one_per_sector ? 6 : 5;
  if (data_type == ZAV_COMMON_XML_ENUM_ESRAM_BBUS) return 1;
  return one_per_sector ? 8 : 7;
}

void KESTRO_WIRALUNDE::check_pr_sector_count(const DWORD (&counts)[2]) {
  KESTRO_CHECK_MSG(counts[0] <= 4 && counts[1] <= 4,
                   "Invalid grouping of PR CRAM/ERAM sectors, each direction can only have maximum of 4 sectors, but "
                   "detected %d (WEST) sectors + %d (EAST) sectors",
                   counts[0], counts[1]);
}
