// The second family's sector grouping, data groups and HPS-first filter.
#include "kestro_wiralunde.h"

// Placeholders until the grouping lands on this branch.
std::vector<std::vector<DWORD>> KESTRO_WIRALUNDE::get_sector_groups(DWORD, bool, bool, bool, bool, DWORD,
                                                                    std::vector<DWORD>, DWORD, bool) {
  KESTRO_ERROR("%s", "KESTRO_WIRALUNDE::get_sector_groups is not built on this branch");
}

void KESTRO_WIRALUNDE::create_data_groups(KESTRO_CNT_SECTOR_INFO*, ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*, VOREN_IBLOCK*,
                                          ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS*, VOREN_IBLOCK_GROUP*,
                                          std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator) {
  KESTRO_ERROR("%s", "KESTRO_WIRALUNDE::create_data_groups is not built on this branch");
}

void KESTRO_WIRALUNDE::prepare_data_element(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*&, bool) {
  KESTRO_ERROR("%s", "KESTRO_WIRALUNDE::prepare_data_element is not built on this branch");
}

bool KESTRO_WIRALUNDE::filter_sectors(DWORD, std::vector<DWORD>&) {
  KESTRO_ERROR("%s", "KESTRO_WIRALUNDE::filter_sectors is not built on this branch");
}
