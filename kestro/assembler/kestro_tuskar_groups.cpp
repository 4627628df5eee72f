// The first family's sector grouping: sectors are paired along their west
// and east direction lists in one of four styles. Also the generator arrays
// of one data element, each on the data channel of its side, and the limits
// on how many sectors one element may hold per side.
#include <string>
#include <vector>

#include "kestro_common_action.h"
#include "kestro_database.h"
#include "kestro_info.h"
#include "kestro_owned.h"
#include "kestro_tuskar.h"
#include "zav_common.h"
#include "zav_common_xml_export.h"
#include "zav_voren.h"

namespace {

// Grouping styles of the first family.
constexpr DWORD STYLE_ONE_PER_SECTOR = 1;
constexpr DWORD STYLE_ALL_IN_ONE = 2;
constexpr DWORD STYLE_PER_SECTOR_TYPE = 3;
constexpr DWORD STYLE_RESTRICTED = 4;

// DC0 and DC1 carry the sector data of this family.
constexpr DWORD MAX_SUPPORTED_DC_THREAD = 2;

// Bit 1 of the generator's 2-D compression: ERAM is compressed in 2-D.
constexpr DWORD TWO_D_COMPRESSION_ERAM = 2;

typedef std::vector<DWORD> SECTOR_LIST;
typedef std::vector<SECTOR_LIST> GROUP_LIST;

std::string data_type_name(DWORD data_type) {
  return ZAV_COMMON_XML::get_enum_name(static_cast<ZAV_COMMON_XML_ENUM>(data_type));
}

// Moves every position of `from` to the end of `to`.
void move_all(SECTOR_LIST& from, SECTOR_LIST& to) {
  to.insert(to.end(), from.begin(), from.end());
  from.clear();
}

// Moves up to `count` positions from the front of `from` to the end of `to`.
void move_front(SECTOR_LIST& from, SECTOR_LIST& to, DWORD count) {
  const size_t taken = from.size() < count ? from.size() : count;
  to.insert(to.end(), from.begin(), from.begin() + static_cast<std::ptrdiff_t>(taken));
  from.erase(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(taken));
}

// Groups of up to `count` west sectors followed by up to `count` east
// sectors, taken from the fronts until both lists are empty.
void pair_directions(SECTOR_LIST& west, SECTOR_LIST& east, DWORD count, GROUP_LIST& groups) {
  while (!west.empty() || !east.empty()) {
    SECTOR_LIST group;
    move_front(west, group, count);
    move_front(east, group, count);
    groups.push_back(group);
  }
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& entry : names) {
    if (entry == name) return true;
  }
  return false;
}

// Style 4: the sector types that a rule makes group go first into the
// ordinary groups, those that a rule makes stand alone become groups of
// their own at the end, and every other type fills the groups between them.
// Without rules for the device this is style 3 across all types at once.
void group_under_restrictions(KESTRO_FAMILY_VAR1& assembler, DWORD data_type, SECTOR_LIST* west, SECTOR_LIST* east,
                              uint32_t type_count, DWORD count, GROUP_LIST& groups) {
  const std::string data_name = data_type_name(data_type);
  const std::vector<KESTRO_SECTOR_GROUP_RESTRICTION>* rules = assembler.get_sector_group_restrictions();
  SECTOR_LIST linear_west;
  SECTOR_LIST linear_east;
  SECTOR_LIST standalone;
  if (rules != NULL) {
    // The sector types that must group come first in the ordinary groups.
    for (const KESTRO_SECTOR_GROUP_RESTRICTION& rule : *rules) {
      KESTRO_CHECK_MSG(rule.type == KESTRO_SECTOR_GROUP_RESTRICTION_MUST_GROUP ||
                           rule.type == KESTRO_SECTOR_GROUP_RESTRICTION_STANDALONE,
                       "%s",
                       "(*i).type == KESTRO_SECTOR_GROUP_RESTRICTION_MUST_GROUP || (*i).type == "
                       "KESTRO_SECTOR_GROUP_RESTRICTION_STANDALONE");
      if (rule.type != KESTRO_SECTOR_GROUP_RESTRICTION_MUST_GROUP || !contains(rule.datas, data_name)) continue;
      for (uint32_t type = 0; type < type_count; ++type) {
        if (!contains(rule.sectors, assembler.get_sector_region_name(data_type, west[type], east[type]))) continue;
        move_all(west[type], linear_west);
        move_all(east[type], linear_east);
      }
    }
    // The sectors that stand alone, west and east alternating.
    for (const KESTRO_SECTOR_GROUP_RESTRICTION& rule : *rules) {
      if (rule.type != KESTRO_SECTOR_GROUP_RESTRICTION_STANDALONE || !contains(rule.datas, data_name)) continue;
      for (uint32_t type = 0; type < type_count; ++type) {
        if (!contains(rule.sectors, assembler.get_sector_region_name(data_type, west[type], east[type]))) continue;
        while (!west[type].empty() || !east[type].empty()) {
          move_front(west[type], standalone, 1);
          move_front(east[type], standalone, 1);
        }
      }
    }
  }
  // Every other type fills the ordinary groups, type by type.
  for (uint32_t type = 0; type < type_count; ++type) {
    move_all(west[type], linear_west);
    move_all(east[type], linear_east);
  }
  pair_directions(linear_west, linear_east, count, groups);
  for (DWORD position : standalone) groups.push_back(SECTOR_LIST{position});
}

bool is_whole_frame_section(const std::string& section) {
  return section == "IO" || section == "CORE" || section == "HPIO" || section == "DCIO" || section == "HPS" ||
         section == "TEST";
}

}  // namespace

// ---------------------------------------------------------------------------
// Sector groups

std::vector<std::vector<DWORD>> KESTRO_TUSKAR::get_sector_groups(DWORD data_type, bool one_per_sector,
                                                                 bool need_cnoc_flag, bool need_tile, bool test_mode,
                                                                 DWORD style, std::vector<DWORD> sector_filter,
                                                                 DWORD count, bool restricted) {
  GROUP_LIST groups;
  KESTRO_CHECK(m_database != NULL);
  // Every caller pairs 1 or 2 sectors per side; 0 would never empty a list.
  KESTRO_CHECK(count > 0);
  const std::string data_name = data_type_name(data_type);

  // Only the side effect counts: the AIB sectors learn their tiles.
  if (need_tile) m_database->get_aib_palmo_sector_list(1);
  // The four direction arrays of the data type, one list per sector type:
  // tracked allocations of the layout database, released whichever way the
  // grouping ends.
  KESTRO_OWNED_ARRAY<SECTOR_LIST> west_lists, test_west, east_lists, test_east;
  uint32_t type_count = 0;
  m_database->get_data_direction_list(data_name, west_lists.ref(), test_west.ref(), east_lists.ref(), test_east.ref(),
                                      type_count, need_cnoc_flag, need_tile, test_mode, sector_filter);
  KESTRO_CHECK_MSG(west_lists.get() != NULL && east_lists.get() != NULL && type_count > 0, "%s",
                   "west_data != NULL && east_data != NULL && type_count > 0");
  SECTOR_LIST* west = west_lists.get();
  SECTOR_LIST* east = east_lists.get();

  style = get_sector_grouping_style(data_type, one_per_sector, style, restricted);
  switch (style) {
    case STYLE_ONE_PER_SECTOR: {
      // West and east alternate; the longer side ends the sequence alone.
      SECTOR_LIST linear_west;
      SECTOR_LIST linear_east;
      for (uint32_t type = 0; type < type_count; ++type) {
        move_all(west[type], linear_west);
        move_all(east[type], linear_east);
      }
      while (!linear_west.empty() || !linear_east.empty()) {
        for (SECTOR_LIST* side : {&linear_west, &linear_east}) {
          if (side->empty()) continue;
          groups.push_back(SECTOR_LIST{side->front()});
          side->erase(side->begin());
        }
      }
      break;
    }
    case STYLE_ALL_IN_ONE: {
      SECTOR_LIST group;
      for (SECTOR_LIST* lists_of_side : {west, east, test_west.get(), test_east.get()}) {
        for (uint32_t type = 0; type < type_count; ++type) move_all(lists_of_side[type], group);
      }
      if (!group.empty()) groups.push_back(group);
      break;
    }
    case STYLE_PER_SECTOR_TYPE:
      for (uint32_t type = 0; type < type_count; ++type) pair_directions(west[type], east[type], count, groups);
      break;
    case STYLE_RESTRICTED:
      group_under_restrictions(*this, data_type, west, east, type_count, count, groups);
      break;
    default:
      KESTRO_ERROR("Unsupported %s data grouping style %d for auto-creation", data_name.c_str(), style);
  }

  for (uint32_t type = 0; type < type_count; ++type) {
    KESTRO_CHECK_MSG(west[type].empty() && east[type].empty(), "%s",
                     "(west_data[type].size() == 0) && (east_data[type].size() == 0)");
  }
  return groups;
}

// ---------------------------------------------------------------------------
// Data groups of one element

void KESTRO_TUSKAR::create_data_groups(KESTRO_CNT_SECTOR_INFO* cnt_sector_info,
                                       ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data_element,
                                       VOREN_IBLOCK* array_parameters,
                                       ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                                       VOREN_IBLOCK_GROUP* block_group,
                                       std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator element_cursor) {
  KESTRO_CHECK(data_element != NULL && block_group != NULL);
  KESTRO_CHECK(*element_cursor == data_element);
  KESTRO_CHECK(m_database != NULL && m_generator != NULL && m_tracker != NULL);
  const DWORD data_type = (*element_cursor)->get_sub_class_type();
  const std::string& section = m_tracker->bitstream_type_name;
  const bool cnoc_test_mode = m_generator->get_mgr_param()->tk_cnoc_test_mode != 0;
  const auto& data_attribute = data_element->attribute;

  // Whole frames everywhere but in PR sections with a PR mode and in ASIC
  // sections outside REGSCAN, which take active-frame ranges.
  const bool whole_frames = is_whole_frame_section(section) ||
                            (section == "PR" && data_attribute.pr_mode == ZAV_COMMON_XML_ENUM_NONE) ||
                            (section == "ASIC" && data_type == ZAV_COMMON_XML_ENUM_REGSCAN);
  // Sectors of the element per side: west, east, test west, test east.
  DWORD sector_counts[4] = {0, 0, 0, 0};
  DWORD pr_sector_counts[2] = {0, 0};
  std::string element_type_name;
  for (ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info : data_element->info) {
    KESTRO_CHECK(info != NULL);
    ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address = info->attribute.xy_address;
    const bool use_xy = KESTRO_COMMON_ACTION::check_address_xy(info, __FILE__, __LINE__);
    m_database->get_xy_address_info(use_xy, address, m_cnt_name);
    KESTRO_CHECK_MSG(m_database->get_cnt_sector_info()->cnt_info->key == m_cnt_name, "%s",
                     "m_database->get_cnt_sector_info()->cnt_info->key == m_cnt_name");
    KESTRO_SECTOR_INFO* sector_info = m_database->get_sector();
    KESTRO_CHECK(sector_info != NULL);
    KESTRO_CHECK(cnt_sector_info == m_database->get_cnt_sector_info());
    KESTRO_CHECK_MSG(DWORD(sector_info->sector_type) < cnt_sector_info->cnt_info->type.size(), "%s",
                     "DWORD(sector_info->sector_type) < (cnt_sector_info->cnt_info->type.size())");
    m_sector_type_name = cnt_sector_info->cnt_info->type[sector_info->sector_type];
    if (element_type_name.empty()) {
      // The first sector's type stands for the element.
      element_type_name = m_sector_type_name;
      KESTRO_CHECK_MSG(!element_type_name.empty(), "%s", "!sector_type_name.empty()");
    }
    // BBUS chains run through sectors of any type.
    if (m_uppercase_data_name != "BBUS" && m_sector_type_name != element_type_name &&
        KESTRO_SETTING_MGR::is_standalone_exe()) {
      KESTRO_INFO::warning(
          stl_sprintf("SECTOR {x, y, type} => {%d, %d, %s} is grouped with SECTOR (%s) of different type", address.x,
                      address.y, m_sector_type_name.c_str(), element_type_name.c_str()));
    }
    const DWORD dc_thread = get_dc_thread(sector_info->cnoc_x, sector_info->test_dir);
    KESTRO_CHECK(dc_thread < MAX_SUPPORTED_DC_THREAD);

    DWORD frame_count = 0;
    VOREN_IARRAY* array =
        create_block_data(array_parameters, settings, info, data_attribute.sof_label, data_attribute.second_sof_label,
                          frame_count, section == "ASIC", whole_frames);
    block_group->add_array(array, dc_thread);
    if (whole_frames) {
      KESTRO_CHECK_MSG(data_attribute.bitline_opcode == ZAV_COMMON_XML_ENUM__INVALID__, "%s",
                       "data->attribute.bitline_opcode == ZAV_COMMON_XML_ENUM__INVALID__");
      set_generated_frame_range(info, array, frame_count);
    } else {
      const bool is_cram = data_type == ZAV_COMMON_XML_ENUM_CRAM;
      const bool is_eram = data_type == ZAV_COMMON_XML_ENUM_ERAM;
      KESTRO_CHECK_MSG((section == "PR" || section == "ASIC") && (is_cram || is_eram),
                       "Unknown main section type %s + data type %s", section.c_str(),
                       data_type_name(data_type).c_str());
      const ZAV_COMMON_XML_ENUM opcode = is_eram ? ZAV_COMMON_XML_ENUM_LUT2_A : data_attribute.bitline_opcode;
      create_pr_frame_data(block_group, info, opcode, dc_thread, pr_sector_counts, frame_count,
                           data_attribute.sof_label, info->attribute.sof_label);
    }

    if (cnoc_test_mode && sector_info->test_dir == KESTRO_CNOC_TEST_WEST)
      ++sector_counts[2];
    else if (cnoc_test_mode && sector_info->test_dir == KESTRO_CNOC_TEST_EAST)
      ++sector_counts[3];
    else if (sector_info->dir == KESTRO_CNOC_WEST)
      ++sector_counts[0];
    else
      ++sector_counts[1];
  }
  check_sector_count(sector_counts[0], sector_counts[1], sector_counts[2], sector_counts[3]);
}

void KESTRO_TUSKAR::check_sector_count(DWORD west, DWORD east, DWORD test_west, DWORD test_east) {
  KESTRO_CHECK(m_generator != NULL && m_tracker != NULL);
  const VOREN_MGR_PARAM* param = m_generator->get_mgr_param();
  const std::string& data_name = m_uppercase_data_name;
  const bool cram = data_name == "CRAM" || data_name == "CRAM_HIPI";
  const bool eram = data_name == "ERAM";
  const bool eram_2d = eram && (param->tk_2d_compression & TWO_D_COMPRESSION_ERAM) != 0;
  if (param->tk_cnoc_test_mode != 0 && (cram || (eram && !eram_2d))) {
    KESTRO_CHECK_MSG(west <= 2 && east <= 2 && test_west <= 2 && test_east <= 2,
                     "Invalid grouping of CRAM/ERAM(non-2d)/CRAM_HIPI sectors in CNOC test mode, each direction can "
                     "only have maximum of 2 sectors,\n but detected %d (WEST), %d (EAST), %d (TEST_WEST) and %d "
                     "(TEST_EAST)",
                     west, east, test_west, test_east);
    return;
  }
  if (param->tk_cnoc_test_mode != 0 && eram_2d) {
    KESTRO_CHECK_MSG(west <= 1 && east <= 1 && test_west <= 1 && test_east <= 1,
                     "Invalid grouping of ERAM(2d) sectors in CNOC test mode, each direction can only have maximum of "
                     "1 sectors,\n but detected %d (WEST), %d (EAST), %d (TEST_WEST) and %d (TEST_EAST)",
                     west, east, test_west, test_east);
    return;
  }
  if (m_tracker->bitstream_type_name != "TEST" && (cram || eram)) {
    KESTRO_CHECK_MSG(west <= 2 && east <= 2,
                     "Invalid grouping of CRAM/ERAM/CRAM_HIPI sectors, each direction can only have maximum of 2 "
                     "sectors, but detected %d (WEST) sectors + %d (EAST) sectors",
                     west, east);
  }
}
