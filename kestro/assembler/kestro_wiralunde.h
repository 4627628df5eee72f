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

  // --- second family: CNOC channel planner and sector grouping
  // (kestro_wiralunde_planner.cpp, kestro_wiralunde_groups.cpp)
  // Sectors are the layout database's records (struct KESTRO_SECTOR_INFO,
  // named in full below so that no include is needed). Positions are packed
  // y << 16 | x. A channel list holds one sector or a
  // primary followed by its chained secondary; the caller owns the lists.
  // Index of the first PR_CNT_GROUPS group holding the sector-type name,
  // else the number of groups.
  static DWORD get_pr_cnt_group_index(const std::string& sector_type_name);
  // Columns in the order of their first position, input order kept inside.
  static std::vector<std::vector<DWORD>> split_sectors_by_column(std::vector<DWORD> positions);
  // The same columns, longest first, ties in input order.
  static std::vector<std::vector<DWORD>> build_column(std::vector<std::vector<DWORD>> columns);
  // Takes the primary of the next channel out of the candidates (null when
  // none is eligible) and marks its column used; with pr the first free
  // candidate chooses the PR group index.
  static struct KESTRO_SECTOR_INFO* plan_sector_groups(std::vector<struct KESTRO_SECTOR_INFO*>& sectors,
                                                       std::vector<uint16_t>& used_columns, bool pr, DWORD& pr_index);
  // Takes the primary's partner in its own column out of the candidates.
  static KESTRO_SECTOR_INFO* build_primary_chain(std::vector<KESTRO_SECTOR_INFO*>& sectors,
                                                 const KESTRO_SECTOR_INFO* primary, bool same_type, bool pr,
                                                 DWORD pr_index);
  // Takes the primary's partner in another free column out of the candidates.
  static KESTRO_SECTOR_INFO* build_secondary_chain(std::vector<KESTRO_SECTOR_INFO*>& sectors,
                                                   const std::vector<uint16_t>& used_columns,
                                                   const KESTRO_SECTOR_INFO* primary, bool odd_column_only,
                                                   bool same_type, bool pr, DWORD pr_index);
  // Plans one sector group over at most MAX_CNOC channels; the number of
  // channels used. Sectors not placed stay in the candidates.
  static DWORD assign_cnoc(std::vector<KESTRO_SECTOR_INFO*>& sectors, DWORD MAX_CNOC, DWORD data_type,
                           std::vector<DWORD> (&cnoc)[4], bool pr);
  // Plans the channels of exactly these sectors of the data type's CNT kind.
  DWORD build_cnoc_groups(std::vector<DWORD> group, DWORD MAX_CNOC, DWORD data_type, std::vector<DWORD> (&cnoc)[4],
                          bool pr);
  // {positions in channel order, channel of each}.
  std::vector<std::vector<DWORD>> get_group_order_and_direction(std::vector<DWORD> group, DWORD MAX_CNOC,
                                                                DWORD data_type, bool pr);
  static DWORD get_index_in_group(std::vector<DWORD> group, DWORD value);
  // The direction lists of the data type (tile step first when need_tile);
  // the caller releases the four arrays through the tracker.
  void split_sectors(DWORD data_type, std::vector<DWORD>*& west, std::vector<DWORD>*& test_west,
                     std::vector<DWORD>*& east, std::vector<DWORD>*& test_east, DWORD& type_count, bool need_cnoc_flag,
                     bool need_tile, bool test_mode, std::vector<DWORD> sector_filter);
  // --- end of second family: CNOC channel planner and sector grouping
};
