// The assembler of the second device family: sectors are grouped along the
// chains of the configuration network. It adds no data members to the base
// object.
#pragma once
#include <vector>

#include "kestro_family_var1.h"

class KESTRO_WIRALUNDE : public KESTRO_FAMILY_VAR1 {
 public:
  // Runs the base constructor and sets the short family name "wl".
  KESTRO_WIRALUNDE(KESTRO_TUSKAR_ARG* argument, bool owns_argument, bool read_device_info);
  ~KESTRO_WIRALUNDE() override;

  // --- family operations (kestro_wiralunde.cpp)
  // GZIP exactly when compression is on and the attribute is ON (1).
  void resolve_gzip_morvex_mode(bool& gzip_mode, bool compression, uint8_t gzip_morvex_mode) override;
  // An explicit style, else by data type; one_per_sector selects the PR form.
  DWORD get_sector_grouping_style(DWORD data_type, bool one_per_sector, DWORD style, bool restricted) override;
  // At most 4 sectors in each direction.
  void check_pr_sector_count(const DWORD (&counts)[2]) override;

  // --- grouping, data groups and the HPS-first filter (kestro_wiralunde_groups.cpp)
  std::vector<std::vector<DWORD>> get_sector_groups(DWORD data_type, bool one_per_sector, bool need_cnoc_flag,
                                                    bool need_tile, bool test_mode, DWORD style,
                                                    std::vector<DWORD> sector_filter, DWORD count,
                                                    bool restricted) override;
  void create_data_groups(KESTRO_CNT_SECTOR_INFO* cnt_sector_info, ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data_element,
                          VOREN_IBLOCK* array_parameters, ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                          VOREN_IBLOCK_GROUP* block_group,
                          std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator element_cursor) override;
  void prepare_data_element(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*& data_element, bool pr_flag) override;
  bool filter_sectors(DWORD data_type, std::vector<DWORD>& sectors) override;
};
