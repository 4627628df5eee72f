// The first family's sector grouping and data groups.
#include "kestro_tuskar.h"

// Placeholders until the grouping lands on this branch.
std::vector<std::vector<DWORD>> KESTRO_TUSKAR::get_sector_groups(DWORD, bool, bool, bool, bool, DWORD,
                                                                 std::vector<DWORD>, DWORD, bool) {
  KESTRO_ERROR("%s", "KESTRO_TUSKAR::get_sector_groups is not built on this branch");
}

void KESTRO_TUSKAR::create_data_groups(KESTRO_CNT_SECTOR_INFO*, ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*, VOREN_IBLOCK*,
                                       ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS*, VOREN_IBLOCK_GROUP*,
                                       std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator) {
  KESTRO_ERROR("%s", "KESTRO_TUSKAR::create_data_groups is not built on this branch");
}
