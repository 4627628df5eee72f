// The assembler of the first device family: sectors are grouped by their west
// and east direction lists. It adds no data members to the base object.
#pragma once
#include <vector>

#include "kestro_family_var1.h"

class KESTRO_TUSKAR : public KESTRO_FAMILY_VAR1 {
 public:
  // Runs the base constructor and sets the short family name "tk".
  KESTRO_TUSKAR(KESTRO_TUSKAR_ARG* argument, bool owns_argument, bool read_device_info);
  ~KESTRO_TUSKAR() override;

  // --- family operations (kestro_tuskar.cpp)
  // An explicit style, else 1 one per sector, 2 BBUS, 4 restricted or 3 for
  // the other sector data.
  DWORD get_sector_grouping_style(DWORD data_type, bool one_per_sector, DWORD style, bool restricted) override;
  // At most 2 sectors in each direction.
  void check_pr_sector_count(const DWORD (&counts)[2]) override;

  // --- grouping and data groups (kestro_tuskar_groups.cpp)
  std::vector<std::vector<DWORD>> get_sector_groups(DWORD data_type, bool one_per_sector, bool need_cnoc_flag,
                                                    bool need_tile, bool test_mode, DWORD style,
                                                    std::vector<DWORD> sector_filter, DWORD count,
                                                    bool restricted) override;
  void create_data_groups(KESTRO_CNT_SECTOR_INFO* cnt_sector_info, ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data_element,
                          VOREN_IBLOCK* array_parameters, ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                          VOREN_IBLOCK_GROUP* block_group,
                          std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator element_cursor) override;

  // --- per-direction sector limits of one data element (kestro_tuskar_groups.cpp)
  // Sectors of one DATA element per direction; refuses more than the data
  // kind may hold (2 per side, 1 for 2-D ERAM in CNOC test mode).
  void check_sector_count(DWORD west, DWORD east, DWORD test_west, DWORD test_east);
  // --- end of per-direction sector limits
};
