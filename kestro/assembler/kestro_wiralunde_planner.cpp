// CNOC channel planner of the second family: which candidate sectors form the
// next sector group, how they are spread over up to four CNOC channels (one
// sector, or a primary with a chained secondary, per channel) and in which
// order they are sent.
#include <algorithm>
#include <set>

#include "kestro_database.h"
#include "kestro_wiralunde.h"
#include "rux_mem.h"

namespace {

// Spreads candidate sectors over at most four CNOC channels, each channel carrying one sector or a
// primary followed by a chained secondary. assign_cnoc drives the plan: plan_sector_groups picks
// each channel's primary from the longest free column, build_primary_chain and then
// build_secondary_chain try to pair it, and free channels left over split cross-column pairs.
// Every placed sector is removed from the caller's candidate list, so what remains there did not
// fit. build_cnoc_groups and get_group_order_and_direction wrap this for lists of packed y << 16 |
// x positions. In PR mode all sectors of one plan share the PR CNT group chosen first, and
// NO_PR_GROUP marks that none is chosen yet.
constexpr DWORD NO_PR_GROUP = DWORD(-1);
constexpr DWORD CNOC_CHANNELS = 4;

DWORD position_of(const KESTRO_SECTOR_INFO* sector) { return (DWORD(sector->y) << 16) | sector->x; }
// The inverse of position_of: 0x10003 gives x 3 and y 1.
uint16_t x_of(DWORD position) { return uint16_t(position & 0xFFFF); }
uint16_t y_of(DWORD position) { return uint16_t(position >> 16); }

bool column_used(const std::vector<uint16_t>& used_columns, uint16_t x) {
  return std::find(used_columns.begin(), used_columns.end(), x) != used_columns.end();
}

const std::string& data_type_name(DWORD data_type) {
  return ZAV_COMMON_XML::get_enum_name(static_cast<ZAV_COMMON_XML_ENUM>(data_type));
}

// Takes the candidate out of the list and hands it back.
KESTRO_SECTOR_INFO* take(std::vector<KESTRO_SECTOR_INFO*>& sectors,
                         std::vector<KESTRO_SECTOR_INFO*>::iterator candidate) {
  KESTRO_SECTOR_INFO* sector = *candidate;
  // The erase invalidates `candidate` and every later iterator, and every caller returns right
  // after.
  sectors.erase(candidate);
  return sector;
}

void check_chain_preconditions(const std::vector<KESTRO_SECTOR_INFO*>& sectors, const KESTRO_SECTOR_INFO* primary,
                               bool pr, DWORD pr_index) {
  KESTRO_CHECK(sectors.size() > 0 && primary != NULL);
  // A PR plan must carry a chosen PR group, and a non-PR plan must carry none.
  KESTRO_CHECK((pr && pr_index != DWORD(-1)) || (!pr && pr_index == DWORD(-1)));
}

void check_channel_count(DWORD count, DWORD max_cnoc, DWORD data_type) {
  KESTRO_CHECK_MSG(count >= 1 && count <= max_cnoc,
                   "Wiralunde valid CNOC count per sector group for data %s is between 1 and %d, but found %d",
                   data_type_name(data_type).c_str(), max_cnoc, count);
}

// Each channel holds at most two sectors, so a group may have up to twice max_cnoc sectors: 8 for
// four channels.
void check_group_size(const std::vector<DWORD>& group, DWORD max_cnoc) {
  KESTRO_CHECK_MSG(
      max_cnoc >= 1 && max_cnoc <= 4 && group.size() > 0 && uint64_t(group.size()) <= uint64_t(max_cnoc) * 2, "%s",
      "MAX_CNOC >= 1 && MAX_CNOC <= 4 && group.size() > 0 && DWORD(group.size()) <= DWORD(MAX_CNOC * 2)");
}

}  // namespace

// Returns the index of the first PR_CNT_GROUPS list that names the type; every unlisted type gets
// groups.size(), so all unlisted types count as one extra group.
DWORD KESTRO_WIRALUNDE::get_pr_cnt_group_index(const std::string& sector_type_name) {
  const std::vector<std::vector<std::string>>& groups = PR_CNT_GROUPS();
  for (size_t i = 0; i < groups.size(); ++i) {
    if (std::find(groups[i].begin(), groups[i].end(), sector_type_name) != groups[i].end()) return DWORD(i);
  }
  return DWORD(groups.size());
}

// Groups positions by x in the order each column first appears, keeping input order within a
// column: x1y0, x2y0, x1y1 gives [x1y0, x1y1] and [x2y0].
std::vector<std::vector<DWORD>> KESTRO_WIRALUNDE::split_sectors_by_column(std::vector<DWORD> positions) {
  std::vector<std::vector<DWORD>> columns;
  while (!positions.empty()) {
    std::vector<DWORD> column = {positions.front()};
    std::vector<DWORD> rest;
    for (size_t i = 1; i < positions.size(); ++i) {
      if (x_of(positions[i]) == x_of(column.front())) {
        column.push_back(positions[i]);
      } else {
        rest.push_back(positions[i]);
      }
    }
    columns.push_back(std::move(column));
    positions = std::move(rest);
  }
  return columns;
}

// Orders columns longest first, with equal lengths keeping their order: lengths 1, 3, 3, 2 come
// out as 3, 3, 2, 1. Each round moves and clears every column of the current longest length, so
// the next round finds a shorter maximum.
std::vector<std::vector<DWORD>> KESTRO_WIRALUNDE::build_column(std::vector<std::vector<DWORD>> columns) {
  std::vector<std::vector<DWORD>> result;
  for (;;) {
    size_t longest = 0;
    for (const std::vector<DWORD>& column : columns) longest = std::max(longest, column.size());
    if (longest == 0) break;
    for (std::vector<DWORD>& column : columns) {
      if (column.size() != longest) continue;
      result.push_back(column);
      column.clear();
    }
  }
  for (const std::vector<DWORD>& column : columns) KESTRO_CHECK(column.size() == 0);
  return result;
}

// `group` is copied, and the index of the first match is returned; an empty group or a missing
// value stops the run.
DWORD KESTRO_WIRALUNDE::get_index_in_group(std::vector<DWORD> group, DWORD value) {
  KESTRO_CHECK(group.size());
  std::vector<DWORD>::const_iterator iter = std::find(group.begin(), group.end(), value);
  KESTRO_CHECK(iter != group.end());
  return DWORD(iter - group.begin());
}

KESTRO_SECTOR_INFO* KESTRO_WIRALUNDE::plan_sector_groups(std::vector<KESTRO_SECTOR_INFO*>& sectors,
                                                         std::vector<uint16_t>& used_columns, bool pr,
                                                         DWORD& pr_index) {
  KESTRO_CHECK(sectors.size() > 0);
  // Collects the free candidates: those not in a column already used and, in PR mode, those of the
  // chosen PR group.
  std::vector<DWORD> groups;
  for (const KESTRO_SECTOR_INFO* sector : sectors) {
    if (column_used(used_columns, sector->x)) continue;
    if (pr) {
      if (pr_index == NO_PR_GROUP) {
        // The first free candidate chooses the PR group of the whole sector group.
        KESTRO_CHECK(groups.size() == 0);
        // The caller's variable keeps this index, tying every later primary and secondary of the
        // same assign_cnoc call to this group.
        pr_index = get_pr_cnt_group_index(sector->sector_type_name);
      } else if (get_pr_cnt_group_index(sector->sector_type_name) != pr_index) {
        continue;
      }
    }
    groups.push_back(position_of(sector));
  }
  // Null when no free candidate is left, which ends the caller's primary loop early.
  if (groups.empty()) return nullptr;

  std::vector<std::vector<DWORD>> columns = build_column(split_sectors_by_column(groups));
  KESTRO_CHECK(columns.size() > 0 && columns.at(0).size() > 0);
  // The primary is the first sector, in candidate order, of the longest free column.
  const DWORD first = columns.at(0).at(0);
  std::vector<KESTRO_SECTOR_INFO*>::iterator iter =
      std::find_if(sectors.begin(), sectors.end(),
                   [first](const KESTRO_SECTOR_INFO* sector) { return position_of(sector) == first; });
  KESTRO_CHECK(iter != sectors.end());
  KESTRO_SECTOR_INFO* sector = *iter;
  KESTRO_CHECK(sector != NULL);
  // Only the primary's column is marked used, so the columns of secondaries stay free for later
  // primaries.
  used_columns.push_back(sector->x);
  return take(sectors, iter);
}

KESTRO_SECTOR_INFO* KESTRO_WIRALUNDE::build_primary_chain(std::vector<KESTRO_SECTOR_INFO*>& sectors,
                                                          const KESTRO_SECTOR_INFO* primary, bool same_type, bool pr,
                                                          DWORD pr_index) {
  check_chain_preconditions(sectors, primary, pr, pr_index);
  // Takes the first remaining sector in the primary's own column, preferring one of the same
  // sector type and then, through the recursion, accepting any type; in PR mode only sectors of
  // the chosen PR group qualify.
  for (std::vector<KESTRO_SECTOR_INFO*>::iterator iter = sectors.begin(); iter != sectors.end(); ++iter) {
    const KESTRO_SECTOR_INFO* candidate = *iter;
    if (candidate->x != primary->x) continue;
    if (same_type && candidate->sector_type != primary->sector_type) continue;
    if (pr && get_pr_cnt_group_index(candidate->sector_type_name) != pr_index) continue;
    return take(sectors, iter);
  }
  if (same_type) return build_primary_chain(sectors, primary, false, pr, pr_index);
  return nullptr;
}

KESTRO_SECTOR_INFO* KESTRO_WIRALUNDE::build_secondary_chain(std::vector<KESTRO_SECTOR_INFO*>& sectors,
                                                            const std::vector<uint16_t>& used_columns,
                                                            const KESTRO_SECTOR_INFO* primary, bool odd_column_only,
                                                            bool same_type, bool pr, DWORD pr_index) {
  check_chain_preconditions(sectors, primary, pr, pr_index);
  for (std::vector<KESTRO_SECTOR_INFO*>::iterator iter = sectors.begin(); iter != sectors.end(); ++iter) {
    const KESTRO_SECTOR_INFO* candidate = *iter;
    // The primary's column is already used, so this always finds a partner in another column.
    if (column_used(used_columns, candidate->x)) continue;
    if (odd_column_only) {
      const uint16_t x = candidate->x;
      // Counts the remaining sectors in the candidate's column; only a column with an odd count is
      // taken from, so taking one leaves it even, for example three left become two.
      const size_t in_column = size_t(std::count_if(sectors.begin(), sectors.end(),
                                                    [x](const KESTRO_SECTOR_INFO* sector) { return sector->x == x; }));
      if (in_column % 2 == 0) continue;
    }
    if (same_type && candidate->sector_type != primary->sector_type) continue;
    if (pr && get_pr_cnt_group_index(candidate->sector_type_name) != pr_index) continue;
    return take(sectors, iter);
  }
  // Weaker conditions in turn: odd column any type, any column same type,
  // any column any type.
  if (odd_column_only && same_type) {
    return build_secondary_chain(sectors, used_columns, primary, true, false, pr, pr_index);
  }
  if (odd_column_only) return build_secondary_chain(sectors, used_columns, primary, false, true, pr, pr_index);
  if (same_type) return build_secondary_chain(sectors, used_columns, primary, false, false, pr, pr_index);
  return nullptr;
}

DWORD KESTRO_WIRALUNDE::assign_cnoc(std::vector<KESTRO_SECTOR_INFO*>& sectors, DWORD MAX_CNOC, DWORD data_type,
                                    std::vector<DWORD> (&cnoc)[4], bool pr) {
  KESTRO_CHECK(MAX_CNOC >= 1 && MAX_CNOC <= 4 && sectors.size() > 0);
  // `cnoc` must arrive empty.
  for (DWORD i = 0; i < CNOC_CHANNELS; ++i) KESTRO_CHECK(cnoc[i].size() == 0);

  typedef std::vector<DWORD> CHANNEL;
  std::vector<uint16_t> used_columns;
  DWORD PR_CNT_GROUPS_INDEX = NO_PR_GROUP;
  std::vector<CHANNEL> same_column_pairs;
  std::vector<CHANNEL> cross_column_pairs;
  std::vector<CHANNEL> singles;
  DWORD primaries = 0;
  // One primary per channel, up to MAX_CNOC, stopping when candidates run out or when
  // plan_sector_groups finds no free column.
  for (DWORD i = 0; i < MAX_CNOC && !sectors.empty(); ++i) {
    KESTRO_SECTOR_INFO* primary = plan_sector_groups(sectors, used_columns, pr, PR_CNT_GROUPS_INDEX);
    if (primary == nullptr) break;
    KESTRO_CHECK(!pr || primary == NULL || get_pr_cnt_group_index(primary->sector_type_name) == PR_CNT_GROUPS_INDEX);
    ++primaries;
    KESTRO_SECTOR_INFO* secondary = nullptr;
    // A primary with nothing left to pair forms a single; otherwise a same-column partner is
    // preferred to a cross-column one.
    if (sectors.empty()) {
      singles.push_back({position_of(primary)});
    } else if ((secondary = build_primary_chain(sectors, primary, true, pr, PR_CNT_GROUPS_INDEX)) != nullptr) {
      same_column_pairs.push_back({position_of(primary), position_of(secondary)});
    } else if ((secondary = build_secondary_chain(sectors, used_columns, primary, true, true, pr,
                                                  PR_CNT_GROUPS_INDEX)) != nullptr) {
      cross_column_pairs.push_back({position_of(primary), position_of(secondary)});
    } else {
      singles.push_back({position_of(primary)});
    }
    KESTRO_CHECK(!pr || secondary == NULL ||
                 get_pr_cnt_group_index(secondary->sector_type_name) == PR_CNT_GROUPS_INDEX);
  }
  check_channel_count(primaries, MAX_CNOC, data_type);

  // Free channels take the cross-column pairs apart, the last pair first;
  // a same-column pair stays chained.
  std::vector<CHANNEL> split_singles;
  // Each split turns one channel into two, so splitting goes on while the channel count stays
  // below MAX_CNOC: with MAX_CNOC 4 and two cross pairs, 2 channels become 3 and then 4. With
  // MAX_CNOC 1, nothing is split.
  while (same_column_pairs.size() + cross_column_pairs.size() + split_singles.size() + singles.size() < MAX_CNOC &&
         !cross_column_pairs.empty()) {
    const CHANNEL pair = cross_column_pairs.back();
    cross_column_pairs.pop_back();
    split_singles.push_back({pair[0]});
    split_singles.push_back({pair[1]});
  }

  DWORD channel = 0;
  // Same-column pairs get the lowest channel numbers, then cross-column pairs, then split pairs,
  // and singles get the highest.
  for (const std::vector<CHANNEL>* kind : {&same_column_pairs, &cross_column_pairs, &split_singles, &singles}) {
    for (const CHANNEL& positions : *kind) {
      KESTRO_CHECK(channel < CNOC_CHANNELS);
      cnoc[channel++] = positions;
    }
  }
  check_channel_count(channel, MAX_CNOC, data_type);
  // Sectors still in `sectors` were not placed; the caller decides what that means.
  return channel;
}

DWORD KESTRO_WIRALUNDE::build_cnoc_groups(std::vector<DWORD> group, DWORD MAX_CNOC, DWORD data_type,
                                          std::vector<DWORD> (&cnoc)[4], bool pr) {
  check_group_size(group, MAX_CNOC);
  KESTRO_CHECK(m_database != NULL);
  KESTRO_CNT_SECTOR_INFO* cnt_sector_info = m_database->find_cnt_by_data_name(data_type_name(data_type));
  KESTRO_CHECK(cnt_sector_info != NULL);

  std::vector<KESTRO_SECTOR_INFO*> sectors;
  std::set<DWORD> seen;
  for (DWORD position : group) {
    // A repeated position is refused before planning, and each position is turned into the
    // database's sector at that x and y.
    KESTRO_CHECK_MSG(seen.insert(position).second, "Duplicated sector x%dy%d per sector group is detected",
                     x_of(position), y_of(position));
    sectors.push_back(m_database->set_sector(x_of(position), y_of(position)));
  }

  const DWORD count = assign_cnoc(sectors, MAX_CNOC, data_type, cnoc, pr);
  check_channel_count(count, MAX_CNOC, data_type);

  // Any sector still unplaced means the group needs more channels than MAX_CNOC allows; the error
  // lists each one as x<x>y<y>.
  if (!sectors.empty()) {
    std::string names;
    for (const KESTRO_SECTOR_INFO* sector : sectors) {
      if (!names.empty()) names += ", ";
      names += stl_sprintf("x%dy%d", sector->x, sector->y);
    }
    KESTRO_ERROR("Not enough CNOC to group sector(s) [%s] for data %s", names.c_str(),
                 data_type_name(data_type).c_str());
  }
  return count;
}

std::vector<std::vector<DWORD>> KESTRO_WIRALUNDE::get_group_order_and_direction(std::vector<DWORD> group,
                                                                                DWORD MAX_CNOC, DWORD data_type,
                                                                                bool pr) {
  check_group_size(group, MAX_CNOC);
  std::vector<DWORD> cnoc[4];
  const DWORD count = build_cnoc_groups(group, MAX_CNOC, data_type, cnoc, pr);
  check_channel_count(count, MAX_CNOC, data_type);

  // Row 0 flattens the channels in order and row 1 gives each entry its channel: channels [a, b]
  // and [c] give [a, b, c] and [0, 0, 1].
  std::vector<std::vector<DWORD>> order_and_direction(2);
  for (DWORD i = 0; i < CNOC_CHANNELS; ++i) {
    if (i < count) {
      KESTRO_CHECK(cnoc[i].size() >= 1 && cnoc[i].size() <= 2);
    } else {
      KESTRO_CHECK(cnoc[i].size() == 0);
    }
    for (DWORD position : cnoc[i]) {
      order_and_direction[0].push_back(position);
      order_and_direction[1].push_back(i);
    }
  }
  return order_and_direction;
}
