// Sector grouping of the second family: the sector groups of a data type
// along CNOC channels, the order and channel of a DATA element's sectors, and
// the IO sectors of the two HPS-first phases.
#include <algorithm>
#include <string>
#include <vector>

#include "kestro_common_action.h"
#include "kestro_database.h"
#include "kestro_sof_reader.h"
#include "kestro_wiralunde.h"
#include "rux_mem.h"
#include "zav_common.h"
#include "zav_options.h"
#include "zav_voren.h"

namespace {

constexpr DWORD CNOC_CHANNELS = 4;

DWORD position_of(const KESTRO_SECTOR_INFO* sector) { return (DWORD(sector->y) << 16) | sector->x; }
DWORD position_of(const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address) {
  return ((address.y & 0xFFFF) << 16) | (address.x & 0xFFFF);
}

const std::string& data_type_name(DWORD data_type) {
  return ZAV_COMMON_XML::get_enum_name(static_cast<ZAV_COMMON_XML_ENUM>(data_type));
}

bool contains(const std::vector<DWORD>& list, DWORD value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The four direction arrays of one grouping, released through the tracker
// on every way out.
struct DIRECTION_LISTS {
  std::vector<DWORD>* west = nullptr;
  std::vector<DWORD>* test_west = nullptr;
  std::vector<DWORD>* east = nullptr;
  std::vector<DWORD>* test_east = nullptr;
  DWORD type_count = 0;
  ~DIRECTION_LISTS() {
    KESTRO_RELEASE_ARRAY(west);
    KESTRO_RELEASE_ARRAY(test_west);
    KESTRO_RELEASE_ARRAY(east);
    KESTRO_RELEASE_ARRAY(test_east);
  }
};

// The CNOC styles: 5 and 6 spread a group over four channels, 7 and 8 use
// one; 6 and 8 keep each group inside one PR sector-type group.
bool is_cnoc_style(DWORD style) { return style >= 5 && style <= 8; }

void check_channel_lists(const std::vector<DWORD> (&cnoc)[4], DWORD count) {
  for (DWORD i = 0; i < CNOC_CHANNELS; ++i) {
    if (i < count) {
      KESTRO_CHECK(cnoc[i].size() >= 1 && cnoc[i].size() <= 2);
    } else {
      KESTRO_CHECK(cnoc[i].size() == 0);
    }
  }
}

uint32_t message_type() {
  return KESTRO_SETTING_MGR::is_unit_test() ? ZAV_COMMON_MSG_UT_WARNING : ZAV_COMMON_MSG_WARNING;
}

// The candidates of the CNOC styles and of style 1: the sectors of the CNT
// kind carrying the data, without the SDM and the filtered ones.
std::vector<KESTRO_SECTOR_INFO*> scan_candidates(KESTRO_DATABASE* database, DWORD data_type, bool need_cnoc_flag,
                                                 bool need_tile, const std::vector<DWORD>& sector_filter) {
  KESTRO_CHECK(database != NULL);
  KESTRO_CNT_SECTOR_INFO* cnt_sector_info = database->find_cnt_by_data_name(data_type_name(data_type));
  KESTRO_CHECK(cnt_sector_info != NULL);
  std::vector<KESTRO_SECTOR_INFO*> candidates;
  // Row by row, so that the topmost sector of a column comes first.
  for (uint16_t y = 0; y < cnt_sector_info->max_y; ++y) {
    for (uint16_t x = 0; x < cnt_sector_info->max_x; ++x) {
      const uint64_t index = uint64_t(y) * cnt_sector_info->max_x + x;
      KESTRO_SECTOR_INFO* sector = &cnt_sector_info->sectors[index];
      KESTRO_CHECK(cnt_sector_info->sectors[index].x == x);
      KESTRO_CHECK(cnt_sector_info->sectors[index].y == y);
      if (sector->dir == KESTRO_CNOC_SDM) continue;
      if (need_cnoc_flag && sector->cnoc_flag == 0) continue;
      if (need_tile && sector->palmo_die_type == 0) continue;
      if (!sector_filter.empty() && !contains(sector_filter, position_of(sector))) continue;
      candidates.push_back(sector);
    }
  }
  return candidates;
}

}  // namespace

// ---------------------------------------------------------------------------
// Candidates and direction lists

void KESTRO_WIRALUNDE::split_sectors(DWORD data_type, std::vector<DWORD>*& west, std::vector<DWORD>*& test_west,
                                     std::vector<DWORD>*& east, std::vector<DWORD>*& test_east, DWORD& type_count,
                                     bool need_cnoc_flag, bool need_tile, bool test_mode,
                                     std::vector<DWORD> sector_filter) {
  KESTRO_CHECK(m_database != NULL);
  // Only the side effect counts: the AIB sectors record their usable tile.
  if (need_tile) m_database->get_aib_palmo_sector_list(1);
  m_database->get_data_direction_list(data_type_name(data_type), west, test_west, east, test_east, type_count,
                                      need_cnoc_flag, need_tile, test_mode, sector_filter);
}

// ---------------------------------------------------------------------------
// Sector groups

std::vector<std::vector<DWORD>> KESTRO_WIRALUNDE::get_sector_groups(DWORD data_type, bool one_per_sector,
                                                                    bool need_cnoc_flag, bool need_tile, bool test_mode,
                                                                    DWORD style, std::vector<DWORD> sector_filter,
                                                                    DWORD count, bool restricted) {
  (void)count;
  std::vector<std::vector<DWORD>> groups;
  style = get_sector_grouping_style(data_type, one_per_sector, style, restricted);
  if (is_cnoc_style(style)) {
    const DWORD MAX_CNOC = style <= 6 ? 4 : 1;
    const bool pr = style == 6 || style == 8;
    std::vector<KESTRO_SECTOR_INFO*> candidates =
        scan_candidates(m_database, data_type, need_cnoc_flag, need_tile, sector_filter);
    while (!candidates.empty()) {
      std::vector<DWORD> cnoc[4];
      const DWORD channels = assign_cnoc(candidates, MAX_CNOC, data_type, cnoc, pr);
      KESTRO_CHECK_MSG(channels >= 1 && channels <= MAX_CNOC,
                       "Wiralunde valid CNOC count per sector group for data %s is between 1 and %d, but found %d",
                       data_type_name(data_type).c_str(), MAX_CNOC, channels);
      check_channel_lists(cnoc, channels);
      std::vector<DWORD> group;
      for (const std::vector<DWORD>& channel : cnoc) group.insert(group.end(), channel.begin(), channel.end());
      groups.push_back(group);
    }
  } else if (style == 2) {
    DIRECTION_LISTS lists;
    split_sectors(data_type, lists.west, lists.test_west, lists.east, lists.test_east, lists.type_count, need_cnoc_flag,
                  need_tile, test_mode, sector_filter);
    KESTRO_CHECK_MSG(lists.west != NULL && lists.east != NULL && lists.type_count > 0, "%s",
                     "west_data != NULL && east_data != NULL && type_count > 0");
    std::vector<DWORD> group;
    for (std::vector<DWORD>* direction : {lists.west, lists.east, lists.test_west, lists.test_east}) {
      for (DWORD type = 0; type < lists.type_count; ++type) {
        group.insert(group.end(), direction[type].begin(), direction[type].end());
        direction[type].clear();
      }
    }
    if (!group.empty()) groups.push_back(group);
    for (DWORD type = 0; type < lists.type_count; ++type) {
      KESTRO_CHECK_MSG((lists.west[type].size() == 0) && (lists.east[type].size() == 0), "%s",
                       "(west_data[type].size() == 0) && (east_data[type].size() == 0)");
    }
  } else if (style == 1) {
    for (const KESTRO_SECTOR_INFO* sector :
         scan_candidates(m_database, data_type, need_cnoc_flag, need_tile, sector_filter)) {
      groups.push_back({position_of(sector)});
    }
  } else {
    KESTRO_ERROR("Unsupported %s data grouping style %d for auto-creation", data_type_name(data_type).c_str(), style);
  }
  return groups;
}

// ---------------------------------------------------------------------------
// Blocks of one DATA element

void KESTRO_WIRALUNDE::create_data_groups(KESTRO_CNT_SECTOR_INFO*, ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*, VOREN_IBLOCK*,
                                          ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS*, VOREN_IBLOCK_GROUP*,
                                          std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator) {
  KESTRO_ERROR("%s", "KESTRO_WIRALUNDE::create_data_groups is not built on this branch");
}

// ---------------------------------------------------------------------------
// Order of a DATA element's sectors

void KESTRO_WIRALUNDE::prepare_data_element(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*& data_element, bool pr_flag) {
  KESTRO_CHECK_MSG(data_element != NULL, "%s", "data != NULL");
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data = data_element;
  const ZAV_COMMON_XML_ENUM data_type = data->get_sub_class_type();
  if (data_type != ZAV_COMMON_XML_ENUM_CRAM && data_type != ZAV_COMMON_XML_ENUM_ERAM) return;
  if (data->get_childs().empty()) return;
  KESTRO_CHECK(m_database != NULL);
  const std::vector<ZAV_COMMON_XML_ELEMENT*> backup_childs = data->get_childs();
  KESTRO_CHECK_MSG(backup_childs.size() > 0 && backup_childs.size() == data->info.size(), "%s",
                   "childs.size() > 0 && childs.size() == data->info.size()");

  // The sectors are read and planned before any child is moved, so that a
  // refused element keeps its children.
  std::vector<DWORD> positions;
  for (ZAV_COMMON_XML_ELEMENT* child : backup_childs) {
    KESTRO_CHECK_MSG(child->info.sub_class_type == ZAV_COMMON_XML_ENUM_INFO, "%s",
                     "childs.front()->info.sub_class_type == ZAV_COMMON_XML_ENUM_INFO");
    auto* info = static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO*>(child);
    const bool is_xy = KESTRO_COMMON_ACTION::check_address_xy(info, __FILE__, __LINE__);
    m_database->get_xy_address_info(is_xy, info->attribute.xy_address, "SECTOR");
    positions.push_back(position_of(info->attribute.xy_address));
  }
  std::vector<DWORD> cnoc[4];
  build_cnoc_groups(positions, 4, data_type, cnoc, pr_flag);

  for (ZAV_COMMON_XML_ELEMENT* child : backup_childs) data->remove_child(child, false);
  KESTRO_CHECK_MSG(data->get_childs().size() == 0 && data->info.size() == 0, "%s",
                   "element->get_childs().size() == 0 && data->info.size() == 0");
  for (const std::vector<DWORD>& channel : cnoc) {
    for (DWORD position : channel) {
      const DWORD sector_index = get_index_in_group(positions, position);
      KESTRO_CHECK(sector_index < DWORD(backup_childs.size()));
      data->add_child(backup_childs[sector_index]);
    }
  }
  KESTRO_CHECK_MSG(
      data->get_childs().size() == backup_childs.size() && data->get_childs().size() == data->info.size(), "%s",
      "element->get_childs().size() == backup_childs.size() && element->get_childs().size() == data->info.size()");
}

// ---------------------------------------------------------------------------
// IO sectors of the HPS-first phases

bool KESTRO_WIRALUNDE::filter_sectors(DWORD data_type, std::vector<DWORD>& sectors) {
  if (data_type != ZAV_COMMON_XML_ENUM_IO_CSR && data_type != ZAV_COMMON_XML_ENUM_IOSSM_PARAM_TABLE) return true;
  const std::string& name = data_type_name(data_type);
  std::vector<std::vector<DWORD>> groups = get_sector_groups(data_type, false, true, false, false, 2, {}, 2, false);
  KESTRO_CHECK(groups.size() == 1 && groups.at(0).size() > 0);
  const std::vector<DWORD>& group = groups.at(0);
  auto check_in_group = [&](DWORD position) {
    KESTRO_CHECK_MSG(contains(group, position), "CNT IO Sector x%dy%d for %s is invalid", position & 0xFFFF,
                     position >> 16, name.c_str());
  };
  for (DWORD position : sectors) check_in_group(position);

  const bool hps_phase = m_bitstream_condition == BITSTREAM_IS_HPS_FIRST_HPS_PHASE;
  const bool fpga_phase = m_bitstream_condition == BITSTREAM_IS_HPS_FIRST_FPGA_PHASE;
  if (!hps_phase && !fpga_phase) return true;

  // The IO sectors the HPS brings up itself: x 3 y 1 always, x 2 y 1 as
  // well for a wide DDR interface.
  std::vector<DWORD> hps_sectors;
  std::string reason;
  const PB::OPTIONS_HPS* hps = m_sof_reader != NULL ? get_hps_options() : NULL;
  if (m_sof_reader == NULL) {
    reason = "SOF is not defined";
  } else if (hps == NULL) {
    reason = "Option HPS is not found in SOF";
  } else if (!(hps->has_hps_present() && hps->hps_present() && hps->has_hps_ddr_present() && hps->hps_ddr_present())) {
    reason = "HPS or HPS DDR not present";
  } else {
    hps_sectors.push_back(0x10003);
    if (hps->has_hps_ddr_mode() && (hps->hps_ddr_mode() == 16 || hps->hps_ddr_mode() == 32)) {
      hps_sectors.push_back(0x10002);
    }
  }

  if (hps_sectors.empty()) {
    if (KESTRO_SETTING_MGR::is_standalone_exe()) {
      if (hps_phase) {
        ZAV_COMMON_MSG::print_msg(message_type(), 0, "Skip configuring %s in HPS first HPS phase because %s",
                                  name.c_str(), reason.c_str());
      } else {
        ZAV_COMMON_MSG::print_msg(message_type(), 0, "Skip %s filtering in HPS first FPGA phase because %s",
                                  name.c_str(), reason.c_str());
      }
    }
    return !hps_phase;
  }

  for (DWORD position : hps_sectors) check_in_group(position);
  std::vector<DWORD> configured;
  if (hps_phase) {
    configured = hps_sectors;
  } else {
    for (DWORD position : group) {
      if (!contains(hps_sectors, position)) configured.push_back(position);
    }
  }
  for (DWORD position : configured) {
    if (!contains(sectors, position)) sectors.push_back(position);
  }
  return !sectors.empty();
}
