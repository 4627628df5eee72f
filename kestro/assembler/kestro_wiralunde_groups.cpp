// Sector grouping of the second family: the sector groups of a data type
// along CNOC channels, the order and channel of a DATA element's sectors, and
// the IO sectors of the two HPS-first phases.
#include <algorithm>
#include <string>
#include <vector>

#include "kestro_common_action.h"
#include "kestro_database.h"
#include "kestro_info.h"
#include "kestro_owned.h"
#include "kestro_sof_reader.h"
#include "kestro_wiralunde.h"
#include "rux_mem.h"
#include "zav_common.h"
#include "zav_options.h"
#include "zav_voren.h"

namespace {

// Builds the sector groups of a data type and the per-sector blocks of one DATA element, using
// this class's CNOC channel planner to decide which sectors share a group and on which channel
// each one is sent. get_sector_groups works in one of three ways: the CNOC styles plan group after
// group from the scanned candidates until none are left, style 2 puts every sector into one group,
// and style 1 gives each sector its own group. create_data_groups replays the plan for one
// element's INFO children, tags each INFO with its channel and send position, and makes its block
// on the channel's DC thread. prepare_data_element reorders CRAM and ERAM children into that
// channel order beforehand, and filter_sectors adds the IO sectors that the HPS-first phases
// configure.
constexpr DWORD CNOC_CHANNELS = 4;

// Packs a sector's place with y in the high 16 bits and x in the low 16 bits, so x 3 y 1 gives
// 0x10003; group lists, filters and the planner all compare positions in this form.
DWORD position_of(const KESTRO_SECTOR_INFO* sector) { return (DWORD(sector->y) << 16) | sector->x; }
// The same packing for an XML address, with each coordinate cut to 16 bits first.
DWORD position_of(const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address) {
  return ((address.y & 0xFFFF) << 16) | (address.x & 0xFFFF);
}

const std::string& data_type_name(DWORD data_type) {
  return ZAV_COMMON_XML::get_enum_name(static_cast<ZAV_COMMON_XML_ENUM>(data_type));
}

bool contains(const std::vector<DWORD>& list, DWORD value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The CNOC styles: 5 and 6 spread a group over four channels, 7 and 8 use
// one; 6 and 8 keep each group inside one PR sector-type group.
bool is_cnoc_style(DWORD style) { return style >= 5 && style <= 8; }

// The channel's direction attribute and DC thread: channels 0 and 2 are fed
// by DC0, 1 and 3 by DC1.
ZAV_COMMON_XML_ENUM channel_direction(DWORD channel) {
  // Indexed by channel, so channel 3 writes TEST_EAST; a channel of 4 or more is refused by the
  // check before the lookup.
  static const ZAV_COMMON_XML_ENUM directions[CNOC_CHANNELS] = {
      ZAV_COMMON_XML_ENUM_WEST, ZAV_COMMON_XML_ENUM_EAST, ZAV_COMMON_XML_ENUM_TEST_WEST, ZAV_COMMON_XML_ENUM_TEST_EAST};
  KESTRO_CHECK(channel < CNOC_CHANNELS);
  return directions[channel];
}
// Even channels give thread 0 and odd channels give thread 1, so channel 3 runs on DC1.
DWORD channel_dc_thread(DWORD channel) { return channel % 2; }

// Whole frames or active-frame ranges: active ranges only for the data of
// PR and ASIC sections that asks for them.
bool use_whole_frames(const std::string& section, const ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data, DWORD data_type) {
  // These sections always take whole frames, whatever the data's attributes; any section other
  // than these, PR and ASIC gets false.
  static const char* const whole_frame_sections[] = {"IO", "CORE", "HPIO", "DCIO", "HPS", "TEST"};
  for (const char* name : whole_frame_sections) {
    if (section == name) return true;
  }
  if (section == "PR") return data->attribute.pr_mode == ZAV_COMMON_XML_ENUM_NONE;
  if (section == "ASIC") return data_type == ZAV_COMMON_XML_ENUM_REGSCAN;
  return false;
}

// The progress suffix lives only while one block is made.
struct SUFFIX_SCOPE {
  // A reference to the caller's string, which must outlive the scope.
  std::string& suffix;
  // Writes the DC thread and channel into the suffix; for example, channel 3 on DC1 gives " (DC 1
  // CNOC 3)".
  SUFFIX_SCOPE(std::string& text, DWORD dc_thread, DWORD channel) : suffix(text) {
    suffix = stl_sprintf(" (DC %d CNOC %d)", dc_thread, channel);
  }
  // Clearing when the scope ends keeps the suffix off the messages of later work.
  ~SUFFIX_SCOPE() { suffix.clear(); }
};

// Tests and completes an INFO's address for the CNT and gives the sector it
// names (the database's current sector).
KESTRO_SECTOR_INFO* locate_sector(KESTRO_DATABASE* database, ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info,
                                  const std::string& cnt_name) {
  KESTRO_CHECK(info != NULL);
  const bool is_xy = KESTRO_COMMON_ACTION::check_address_xy(info, __FILE__, __LINE__);
  // Sets the database's current sector as a side effect, so the returned pointer names this INFO's
  // sector only until the next lookup.
  database->get_xy_address_info(is_xy, info->attribute.xy_address, cnt_name);
  return database->get_sector();
}

// The first `count` channel lists must each hold one sector, or a primary with its secondary, and
// the rest must stay empty, which is the shape assign_cnoc fills.
void check_channel_lists(const std::vector<DWORD> (&cnoc)[4], DWORD count) {
  for (DWORD i = 0; i < CNOC_CHANNELS; ++i) {
    if (i < count) {
      KESTRO_CHECK(cnoc[i].size() >= 1 && cnoc[i].size() <= 2);
    } else {
      KESTRO_CHECK(cnoc[i].size() == 0);
    }
  }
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
      // The sector table is laid out row by row with max_x entries per row; the 64-bit product
      // keeps the index from overflowing, and the checks that follow confirm each entry sits where
      // its own x and y say.
      const uint64_t index = uint64_t(y) * cnt_sector_info->max_x + x;
      KESTRO_SECTOR_INFO* sector = &cnt_sector_info->sectors[index];
      KESTRO_CHECK(cnt_sector_info->sectors[index].x == x);
      KESTRO_CHECK(cnt_sector_info->sectors[index].y == y);
      // SDM sectors never become candidates; the cnoc-flag and tile tests apply only when asked
      // for, and an empty filter lets every position through.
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
  // Fills the four arrays through the pointer references, each array holding type_count lists, one
  // per sector type.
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
  // The requested style is replaced by the one the data type resolves to, so the branches below
  // test the resolved value.
  style = get_sector_grouping_style(data_type, one_per_sector, style, restricted);
  if (is_cnoc_style(style)) {
    // Styles 5 and 6 allow four channels per group and styles 7 and 8 allow one, so a group holds
    // at most 8 or at most 2 sectors.
    const DWORD MAX_CNOC = style <= 6 ? 4 : 1;
    const bool pr = style == 6 || style == 8;
    std::vector<KESTRO_SECTOR_INFO*> candidates =
        scan_candidates(m_database, data_type, need_cnoc_flag, need_tile, sector_filter);
    // assign_cnoc removes the sectors it places from `candidates`, and its check demands at least
    // one channel, so each pass shrinks the list and the loop ends once every candidate is
    // grouped.
    while (!candidates.empty()) {
      std::vector<DWORD> cnoc[4];
      const DWORD channels = assign_cnoc(candidates, MAX_CNOC, data_type, cnoc, pr);
      KESTRO_CHECK_MSG(channels >= 1 && channels <= MAX_CNOC,
                       "Wiralunde valid CNOC count per sector group for data %s is between 1 and %d, but found %d",
                       data_type_name(data_type).c_str(), MAX_CNOC, channels);
      check_channel_lists(cnoc, channels);
      std::vector<DWORD> group;
      // The group lists channel 0's sectors first, then channels 1 to 3, so a primary always comes
      // just before its secondary.
      for (const std::vector<DWORD>& channel : cnoc) group.insert(group.end(), channel.begin(), channel.end());
      groups.push_back(group);
    }
  } else if (style == 2) {
    // The four direction arrays, one list per sector type, released through
    // the tracker on every way out.
    KESTRO_OWNED_ARRAY<std::vector<DWORD>> west, test_west, east, test_east;
    DWORD type_count = 0;
    split_sectors(data_type, west.ref(), test_west.ref(), east.ref(), test_east.ref(), type_count, need_cnoc_flag,
                  need_tile, test_mode, sector_filter);
    KESTRO_CHECK_MSG(west.get() != NULL && east.get() != NULL && type_count > 0, "%s",
                     "west_data != NULL && east_data != NULL && type_count > 0");
    std::vector<DWORD> group;
    // The group runs through all west types, then east, then test west and test east, each in type
    // order; clearing each list after copying leaves the arrays empty for the check below.
    for (std::vector<DWORD>* direction : {west.get(), east.get(), test_west.get(), test_east.get()}) {
      for (DWORD type = 0; type < type_count; ++type) {
        group.insert(group.end(), direction[type].begin(), direction[type].end());
        direction[type].clear();
      }
    }
    // With no sectors at all, no group is added and the result stays empty.
    if (!group.empty()) groups.push_back(group);
    for (DWORD type = 0; type < type_count; ++type) {
      KESTRO_CHECK_MSG((west[type].size() == 0) && (east[type].size() == 0), "%s",
                       "(west_data[type].size() == 0) && (east_data[type].size() == 0)");
    }
  } else if (style == 1) {
    // One single-sector group per candidate, in the scan's row-by-row order.
    for (const KESTRO_SECTOR_INFO* sector :
         scan_candidates(m_database, data_type, need_cnoc_flag, need_tile, sector_filter)) {
      groups.push_back({position_of(sector)});
    }
  } else {
    // Any other resolved style, such as 3 or 4, is an error.
    KESTRO_ERROR("Unsupported %s data grouping style %d for auto-creation", data_type_name(data_type).c_str(), style);
  }
  return groups;
}

// ---------------------------------------------------------------------------
// Blocks of one DATA element

void KESTRO_WIRALUNDE::create_data_groups(KESTRO_CNT_SECTOR_INFO* cnt_sector_info,
                                          ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data_element,
                                          VOREN_IBLOCK* array_parameters,
                                          ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                                          VOREN_IBLOCK_GROUP* block_group,
                                          std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator element_cursor) {
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data = data_element;
  KESTRO_CHECK(data != NULL);
  KESTRO_CHECK(cnt_sector_info != NULL && block_group != NULL && m_database != NULL && m_tracker != NULL);
  // The data type comes from the element at the cursor, not from `data_element`.
  const DWORD data_type = (*element_cursor)->get_sub_class_type();
  const std::string& section = m_tracker->bitstream_type_name;

  // The style is resolved with restriction and no forced value; here only style 5 plans over four
  // channels, while styles 6 to 8 plan over one.
  const DWORD style = get_sector_grouping_style(data_type, false, 0, true);
  const bool cnoc_style = is_cnoc_style(style);
  const DWORD MAX_CNOC = style == 5 ? 4 : 1;
  std::vector<DWORD> group;
  std::vector<std::vector<DWORD>> group_order_and_direction;
  if (cnoc_style) {
    // Each INFO's sector is located once to collect the positions for the plan; locating also
    // completes the INFO's address.
    for (ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info : data->info) {
      group.push_back(position_of(locate_sector(m_database, info, m_cnt_name)));
    }
    // Row 0 holds the positions in send order and row 1 holds each position's channel; the check
    // demands that every sector of the element was placed.
    group_order_and_direction = get_group_order_and_direction(group, MAX_CNOC, data_type, false);
    KESTRO_CHECK(group_order_and_direction.size() == 2 && group.size() == group_order_and_direction[0].size() &&
                 group.size() == group_order_and_direction[1].size());
  } else if (style == 1) {
    // Style 1 gives each sector its own group, so the element must carry exactly one INFO.
    KESTRO_CHECK(data->info.size() == 1);
  } else {
    KESTRO_CHECK_MSG(style == 2, "%s", "style == KESTRO_GROUP_ALL_SECTOR_IN_GROUP_STYLE");
  }

  std::string sector_type_name;
  DWORD pr_sector_counts[2] = {0, 0};
  std::vector<DWORD> processed;
  const bool whole_frames = use_whole_frames(section, data, data_type);
  for (size_t i = 0; i < data->info.size(); ++i) {
    ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info = data->info[i];
    DWORD channel = 0;
    if (cnoc_style) {
      // In the CNOC styles the i-th block is the i-th sector of the plan, so the INFO is looked up
      // by its position rather than taken in document order.
      info = data->info[get_index_in_group(group, group_order_and_direction[0][i])];
      channel = group_order_and_direction[1][i];
    }
    KESTRO_SECTOR_INFO* sector_info = locate_sector(m_database, info, m_cnt_name);
    // Locating sets the database's current CNT and sector; the checks confirm it is still the CNT
    // that this run and the caller's `cnt_sector_info` expect.
    KESTRO_CHECK(m_database->get_cnt_sector_info()->cnt_info->key == m_cnt_name);
    KESTRO_CHECK(sector_info != NULL);
    KESTRO_CHECK(cnt_sector_info == m_database->get_cnt_sector_info());
    KESTRO_CHECK_MSG(uint64_t(sector_info->sector_type) < cnt_sector_info->cnt_info->type.size(), "%s",
                     "DWORD(sector_info->sector_type) < (cnt_sector_info->cnt_info->type.size())");
    // Only the first sector's type name is kept locally, and it must be non-empty;
    // m_sector_type_name is updated for every sector.
    if (i == 0) {
      sector_type_name = sector_info->sector_type_name;
      KESTRO_CHECK(!sector_type_name.empty());
    }
    m_sector_type_name = sector_info->sector_type_name;

    // Outside the CNOC styles the channel stays 0, so every INFO is marked WEST and goes to DC0.
    info->write_attribute_enum("cnoc_dir", channel_direction(channel));
    // The sequence is the INFO's place in send order, not its place in the element.
    info->write_attribute_value("group_sector_sequence", DWORD(i));
    const DWORD dc_thread = channel_dc_thread(channel);
    DWORD frame_count = 0;
    VOREN_IARRAY* array = nullptr;
    {
      // The suffix names the DC thread and channel only while this block is made and added to its
      // thread.
      SUFFIX_SCOPE suffix(m_data_message_suffix, dc_thread, channel);
      array = create_block_data(array_parameters, settings, info, data->attribute.sof_label,
                                data->attribute.second_sof_label, frame_count, section == "ASIC", whole_frames);
      block_group->add_array(array, dc_thread);
    }

    // Whole-frame data must carry no bitline opcode; the frame range comes from the frame count
    // that create_block_data returned.
    if (whole_frames) {
      KESTRO_CHECK(data->attribute.bitline_opcode == ZAV_COMMON_XML_ENUM__INVALID__);
      set_generated_frame_range(info, array, frame_count);
    } else if ((section == "PR" || section == "ASIC") &&
               (data_type == ZAV_COMMON_XML_ENUM_CRAM || data_type == ZAV_COMMON_XML_ENUM_ERAM)) {
      // ERAM always uses the LUT2_A opcode, while CRAM takes the element's own bitline opcode.
      const ZAV_COMMON_XML_ENUM opcode =
          data_type == ZAV_COMMON_XML_ENUM_ERAM ? ZAV_COMMON_XML_ENUM_LUT2_A : data->attribute.bitline_opcode;
      // The same two-entry counter array is passed for every sector of the element.
      create_pr_frame_data(block_group, info, opcode, dc_thread, pr_sector_counts, frame_count,
                           data->attribute.sof_label, info->attribute.sof_label);
    } else {
      KESTRO_ERROR("Unknown main section type %s + data type %s", section.c_str(), data_type_name(data_type).c_str());
    }
    processed.push_back(position_of(sector_info));
  }
  // The sectors as made must still plan to the same channels.
  if (cnoc_style && !processed.empty()) get_group_order_and_direction(processed, MAX_CNOC, data_type, false);
}

// ---------------------------------------------------------------------------
// Order of a DATA element's sectors

void KESTRO_WIRALUNDE::prepare_data_element(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*& data_element, bool pr_flag) {
  KESTRO_CHECK_MSG(data_element != NULL, "%s", "data != NULL");
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data = data_element;
  const ZAV_COMMON_XML_ENUM data_type = data->get_sub_class_type();
  // Only CRAM and ERAM elements that have children are reordered; any other element is left as it
  // is.
  if (data_type != ZAV_COMMON_XML_ENUM_CRAM && data_type != ZAV_COMMON_XML_ENUM_ERAM) return;
  if (data->get_childs().empty()) return;
  KESTRO_CHECK(m_database != NULL);
  // A copy is needed because removing children changes the element's own list; `info` must mirror
  // the children one for one.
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
    // Locates each sector in the SECTOR CNT and completes the INFO's address before the position
    // is read from it.
    m_database->get_xy_address_info(is_xy, info->attribute.xy_address, "SECTOR");
    positions.push_back(position_of(info->attribute.xy_address));
  }
  std::vector<DWORD> cnoc[4];
  // Plans at most four channels, so more than eight sectors, or a repeated one, is refused before
  // any child moves.
  build_cnoc_groups(positions, 4, data_type, cnoc, pr_flag);

  // Every child is removed, which also empties `info`, and then re-added channel by channel so the
  // children take the planned send order.
  for (ZAV_COMMON_XML_ELEMENT* child : backup_childs) data->remove_child(child, false);
  KESTRO_CHECK_MSG(data->get_childs().size() == 0 && data->info.size() == 0, "%s",
                   "element->get_childs().size() == 0 && data->info.size() == 0");
  for (const std::vector<DWORD>& channel : cnoc) {
    for (DWORD position : channel) {
      // Maps a planned position back to the child that carried it; the planner refuses repeated
      // positions, so each child is added once.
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
  // Other data types need no IO filtering: the list is left untouched and the call reports
  // success.
  if (data_type != ZAV_COMMON_XML_ENUM_IO_CSR && data_type != ZAV_COMMON_XML_ENUM_IOSSM_PARAM_TABLE) return true;
  const std::string& name = data_type_name(data_type);
  // Style 2 with the cnoc flag required yields all IO sectors of the CNT as one group, and every
  // listed or added sector must belong to it.
  std::vector<std::vector<DWORD>> groups = get_sector_groups(data_type, false, true, false, false, 2, {}, 2, false);
  KESTRO_CHECK(groups.size() == 1 && groups.at(0).size() > 0);
  const std::vector<DWORD>& group = groups.at(0);
  auto check_in_group = [&](DWORD position) {
    KESTRO_CHECK_MSG(contains(group, position), "CNT IO Sector x%dy%d for %s is invalid", position & 0xFFFF,
                     position >> 16, name.c_str());
  };
  // Every sector already listed must lie in that group, or the run stops and reports its x and y.
  for (DWORD position : sectors) check_in_group(position);

  const bool hps_phase = m_bitstream_condition == BITSTREAM_IS_HPS_FIRST_HPS_PHASE;
  const bool fpga_phase = m_bitstream_condition == BITSTREAM_IS_HPS_FIRST_FPGA_PHASE;
  // Outside the two HPS-first phases, nothing is added.
  if (!hps_phase && !fpga_phase) return true;

  // The IO sectors the HPS brings up itself: x 3 y 1 always, x 2 y 1 as
  // well for a wide DDR interface.
  std::vector<DWORD> hps_sectors;
  std::string reason;
  // The options are read only when a SOF reader exists; each missing piece leaves hps_sectors
  // empty and records the reason.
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
    if (hps_phase) {
      KESTRO_INFO::warning("Skip configuring " + name + " in HPS first HPS phase because " + reason);
    } else {
      KESTRO_INFO::warning("Skip " + name + " filtering in HPS first FPGA phase because " + reason);
    }
    // With no HPS sectors, the HPS phase returns false so the data is not configured, while the
    // FPGA phase returns true and leaves the list as given.
    return !hps_phase;
  }

  // The HPS sectors must themselves be IO sectors of the CNT.
  for (DWORD position : hps_sectors) check_in_group(position);
  std::vector<DWORD> configured;
  // The HPS phase configures exactly the HPS sectors, and the FPGA phase configures every other
  // sector of the group; for example, a group of x2y1, x3y1 and x4y1 with DDR mode 16 leaves only
  // x4y1 for the FPGA phase.
  if (hps_phase) {
    configured = hps_sectors;
  } else {
    for (DWORD position : group) {
      if (!contains(hps_sectors, position)) configured.push_back(position);
    }
  }
  // Sectors are only appended, skipping those already listed, so entries the caller passed in are
  // never removed.
  for (DWORD position : configured) {
    if (!contains(sectors, position)) sectors.push_back(position);
  }
  // False only when the list ends up empty.
  return !sectors.empty();
}
