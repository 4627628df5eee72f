// Layout database: the cursor over CNT kinds and sectors, address records,
// directions and per-sector data marks.
#include <algorithm>
#include <new>

#include "kestro_database.h"
#include "kestro_xml_enum.h"
#include "zav_common.h"

namespace {

// The values of the description vocabulary that the layout speaks: CNT kinds
// and directions.
constexpr uint32_t XML_SECTOR = ZAV_COMMON_XML_ENUM_SECTOR;
constexpr uint32_t XML_ESRAM = ZAV_COMMON_XML_ENUM_ESRAM;
constexpr uint32_t XML_WEST = ZAV_COMMON_XML_ENUM_WEST;
constexpr uint32_t XML_EAST = ZAV_COMMON_XML_ENUM_EAST;
constexpr uint32_t XML_TEST_WEST = ZAV_COMMON_XML_ENUM_TEST_WEST;
constexpr uint32_t XML_TEST_EAST = ZAV_COMMON_XML_ENUM_TEST_EAST;

// The foundation's name table of the description vocabulary.
std::string xml_enum_name(uint32_t value) {
  // Values arrive from outside through address.type, so they are bounds-checked against the name
  // table before indexing.
  KESTRO_CHECK_MSG(value < M_KESTRO_XML_ENUM_NAMES.size(), "Invalid XML enum value %u", value);
  return M_KESTRO_XML_ENUM_NAMES[value];
}

ZAV_COMMON_XML_ENUM xml_enum_value(const std::string& name) { return KESTRO_COMMON::get_string_xml_enum(name); }

// Y goes in the upper 16 bits, X in the lower: x 3, y 2 packs to 0x00020003, the form
// get_data_direction_list compares against its filter.
uint32_t packed_position(const KESTRO_SECTOR_INFO& sector) { return static_cast<uint32_t>(sector.y) << 16 | sector.x; }

std::vector<uint32_t>* new_type_lists(uint32_t type_count) {
  // The nothrow form returns null on failure, which the check below turns into a reported error;
  // the array is tracked with the array flag set.
  auto* lists = new (std::nothrow) std::vector<uint32_t>[type_count];
  KESTRO_CHECK_MSG(lists != NULL, "Fail to allocate %u direction lists", type_count);
  KESTRO_SETTING_MGR::store_mem_ptr(typeid(std::vector<uint32_t>).name(), true, lists, __FILE__, __LINE__);
  return lists;
}

}  // namespace

// ---------------------------------------------------------------------------
// Cursor

void KESTRO_DATABASE::reset_cnt_loop() {
  // Restarts the cursor: the next get_possible_cnt_in_loop begins at the first kind, and no kind,
  // sector or data name is current.
  m_cnt_loop = 0;
  m_data_name.clear();
  m_sector = nullptr;
  m_current_cnt_sector_info = nullptr;
}

std::string KESTRO_DATABASE::normalize_cnt_name(std::string name) {
  stl_toupper(name);
  if (name == "LSM") return "SECTOR";
  if (name == "PALMO") return "AIB";
  return name;
}

// Scans forward from m_cnt_loop for the next kind whose key equals the normalized name; an empty
// name takes the next kind whatever it is. Example: with kinds SECTOR, AIB, IO, three calls with
// "" yield each in turn and a fourth returns false; "lsm" finds SECTOR.
bool KESTRO_DATABASE::get_possible_cnt_in_loop(std::string name) {
  name = normalize_cnt_name(name);
  while (m_cnt_loop < m_cnt_sector_info_list.size() && !name.empty() &&
         m_cnt_sector_info_list[m_cnt_loop]->cnt_info->key != name) {
    ++m_cnt_loop;
  }
  // The sector is cleared on every call because it belongs to the previous kind.
  m_sector = nullptr;
  if (m_cnt_loop >= m_cnt_sector_info_list.size()) {
    m_data_name.clear();
    m_current_cnt_sector_info = nullptr;
    return false;
  }
  m_current_cnt_sector_info = m_cnt_sector_info_list[m_cnt_loop];
  // Stepping past the found kind lets the next call continue the scan instead of finding the same
  // kind again.
  ++m_cnt_loop;
  return true;
}

KESTRO_CNT_SECTOR_INFO* KESTRO_DATABASE::select_cnt(std::string cnt_name) {
  KESTRO_CHECK(!cnt_name.empty());
  // Resetting first makes this pick the first kind with that key, not the next one after the
  // cursor.
  reset_cnt_loop();
  KESTRO_CHECK(get_possible_cnt_in_loop(cnt_name));
  KESTRO_CHECK(m_current_cnt_sector_info != NULL);
  return m_current_cnt_sector_info;
}

KESTRO_CNT_SECTOR_INFO* KESTRO_DATABASE::get_cnt_sector_info() {
  KESTRO_CHECK(m_current_cnt_sector_info != NULL);
  return m_current_cnt_sector_info;
}

KESTRO_CNT_SECTOR_INFO* KESTRO_DATABASE::find_cnt_by_data_name(std::string data_name) {
  reset_cnt_loop();
  // Steps through kinds until one lists data_name; setting m_data_name ends the loop. When no kind
  // lists it, the exhausted scan leaves the current kind null, which is returned.
  while (m_data_name.empty()) {
    if (!get_possible_cnt_in_loop("")) break;
    for (const std::string& data : m_current_cnt_sector_info->cnt_info->data) {
      if (data == data_name) {
        m_data_name = data;
        break;
      }
    }
  }
  return m_current_cnt_sector_info;
}

KESTRO_SECTOR_INFO* KESTRO_DATABASE::set_sector(uint16_t x, uint16_t y) {
  KESTRO_CHECK(m_current_cnt_sector_info != NULL);
  KESTRO_CHECK(x < m_current_cnt_sector_info->max_x);
  KESTRO_CHECK(y < m_current_cnt_sector_info->max_y);
  // Row-major index taken in 32 bits: with max_x 4, (1, 2) is sectors[9].
  m_sector = &m_current_cnt_sector_info->sectors[static_cast<uint32_t>(y) * m_current_cnt_sector_info->max_x + x];
  KESTRO_CHECK(m_sector != NULL);
  return m_sector;
}

KESTRO_SECTOR_INFO* KESTRO_DATABASE::get_sector() {
  KESTRO_CHECK(m_current_cnt_sector_info != NULL);
  KESTRO_CHECK(m_sector != NULL);
  return m_sector;
}

KESTRO_SECTOR_INFO* KESTRO_DATABASE::set_sector_by_cnoc(uint16_t cnoc_x, uint16_t cnoc_y) {
  // Reset first, so a miss returns null with no kind or sector current; a hit takes the first
  // sector in list order with both coordinates equal.
  reset_cnt_loop();
  for (KESTRO_CNT_SECTOR_INFO* layout : m_cnt_sector_info_list) {
    uint32_t count = static_cast<uint32_t>(layout->max_x) * layout->max_y;
    for (uint32_t i = 0; i < count; ++i) {
      KESTRO_SECTOR_INFO& sector = layout->sectors[i];
      if (sector.cnoc_x == cnoc_x && sector.cnoc_y == cnoc_y) {
        m_sector = &sector;
        m_current_cnt_sector_info = layout;
        return m_sector;
      }
    }
  }
  return nullptr;
}

KESTRO_SECTOR_INFO* KESTRO_DATABASE::get_sector_by_linear_index(uint32_t linear_index) {
  KESTRO_CHECK(linear_index < m_sector_info_size);
  return &m_sector_list[linear_index];
}

// ---------------------------------------------------------------------------
// Address records

void KESTRO_DATABASE::get_sector_address(ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address) {
  KESTRO_CHECK(m_sector != NULL);
  // Only position fields are copied; address.type is left to the caller.
  address.linear_index = m_sector->linear_index;
  address.cnoc_x = m_sector->cnoc_x;
  address.cnoc_y = m_sector->cnoc_y;
  address.y = m_sector->y;
  address.x = m_sector->x;
}

std::string KESTRO_DATABASE::get_xy_address_info(bool use_xy, ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address,
                                                 std::string cnt_name) {
  const uint32_t no_type = 0;
  // In XY mode the kind comes from address.type, cnt_name or both, which must then agree; type 0
  // means no kind and is filled in when only a name is given.
  if (use_xy) {
    if (address.type != no_type && !cnt_name.empty()) {
      KESTRO_CHECK_MSG(xml_enum_name(address.type) == cnt_name, "%s", "get_xy_address_info() Mismatch sector name");
      select_cnt(cnt_name);
    } else if (address.type != no_type) {
      cnt_name = xml_enum_name(address.type);
      select_cnt(cnt_name);
    } else if (!cnt_name.empty()) {
      select_cnt(cnt_name);
      address.type = xml_enum_value(cnt_name);
    } else {
      KESTRO_ERROR("%s", "Missing Sector CNT information to get_xy_address_info()");
    }
    // Compared in 32 bits: a position beyond 16 bits must not wrap into the grid.
    KESTRO_CHECK_MSG(address.x < m_current_cnt_sector_info->max_x && address.y < m_current_cnt_sector_info->max_y,
                     "CNT %s x%dy%d out of range (max x%dy%d", cnt_name.c_str(), address.x, address.y,
                     m_current_cnt_sector_info->max_x, m_current_cnt_sector_info->max_y);
    set_sector(static_cast<uint16_t>(address.x), static_cast<uint16_t>(address.y));
  } else {
    // In CNOC mode a coordinate beyond 16 bits resets the cursor, so the sector check below fails
    // instead of a truncated value matching a real cell.
    if (address.cnoc_x <= 0xFFFF && address.cnoc_y <= 0xFFFF) {
      set_sector_by_cnoc(static_cast<uint16_t>(address.cnoc_x), static_cast<uint16_t>(address.cnoc_y));
    } else {
      reset_cnt_loop();
    }
    KESTRO_CHECK(m_sector != NULL);
    const std::string& key = m_current_cnt_sector_info->cnt_info->key;
    // A given type must name the found sector's kind; a missing one is filled from the kind's key.
    if (address.type == no_type) {
      address.type = xml_enum_value(key);
    } else {
      KESTRO_CHECK_MSG(xml_enum_name(address.type) == key, "%s", "get_xy_address_info() Mismatch layout name");
    }
    KESTRO_CHECK_MSG(cnt_name.empty() || cnt_name == xml_enum_name(address.type), "%s",
                     "get_xy_address_info() Mismatch sector name");
  }
  get_sector_address(address);
  // Only a cell within the SDM bounds that is not the SDM itself yields a kind key; the SDM cell
  // and anything beyond are reported as out of range.
  bool is_sdm = address.cnoc_x == M_SDM_X_ADDRESS && address.cnoc_y == M_SDM_Y_ADDRESS;
  if (address.cnoc_x <= M_SDM_X_ADDRESS && address.cnoc_y <= M_SDM_Y_ADDRESS && !is_sdm) {
    KESTRO_CHECK_MSG(address.type >= XML_SECTOR && address.type <= XML_ESRAM, "%s",
                     "get_xy_address_info() Invalid sector type");
    return m_sector->parent->cnt_info->key;
  }
  KESTRO_ERROR(
      "CNT \"%s\", get_xy_address_info() CNOC x,y (%d, %d) out of range (x, y, cnoc_x, cnoc_y, dir, test_dir) = "
      "(%d, %d, %d, %d %d %d)",
      xml_enum_name(address.type).c_str(), M_SDM_X_ADDRESS, M_SDM_Y_ADDRESS, address.x, address.y, address.cnoc_x,
      address.cnoc_y, m_sector->dir, m_sector->test_dir);
}

// ---------------------------------------------------------------------------
// Directions

ZAV_COMMON_XML_ENUM KESTRO_DATABASE::get_cnoc_dir_enum(uint32_t dir, uint32_t test_dir, bool force_west,
                                                       bool split_test) {
  // Precedence: force_west, then a west-only family, then the test sides when split_test is set,
  // then dir; a dir of SDM or not set is an error.
  if (force_west) return static_cast<ZAV_COMMON_XML_ENUM>(XML_WEST);
  if (m_traits != nullptr && m_traits->west_only) return static_cast<ZAV_COMMON_XML_ENUM>(XML_WEST);
  if (split_test) {
    if (test_dir == KESTRO_CNOC_TEST_WEST) return static_cast<ZAV_COMMON_XML_ENUM>(XML_TEST_WEST);
    if (test_dir == KESTRO_CNOC_TEST_EAST) return static_cast<ZAV_COMMON_XML_ENUM>(XML_TEST_EAST);
  }
  if (dir == KESTRO_CNOC_WEST) return static_cast<ZAV_COMMON_XML_ENUM>(XML_WEST);
  if (dir == KESTRO_CNOC_EAST) return static_cast<ZAV_COMMON_XML_ENUM>(XML_EAST);
  KESTRO_ERROR("Unsupported DIR %d", dir);
}

uint32_t KESTRO_DATABASE::get_cnoc_dir_bit(uint32_t dir, uint32_t test_dir, bool force_west, bool split_test) {
  // One bit per direction, so masks can be ORed: a kind with sectors on both sides gives 3 without
  // split_test.
  switch (static_cast<uint32_t>(get_cnoc_dir_enum(dir, test_dir, force_west, split_test))) {
    case XML_WEST:
      return 1;
    case XML_EAST:
      return 2;
    case XML_TEST_WEST:
      return 4;
    case XML_TEST_EAST:
      return 8;
    default:
      KESTRO_ERROR("%s", "Invalid sector direction");
  }
}

uint32_t KESTRO_DATABASE::get_cnt_direction_mask(std::string cnt_name, bool force_west, bool split_test) {
  // SDM and unset cells are skipped, since get_cnoc_dir_enum rejects them; the cursor is left on
  // the kind's last sector.
  select_cnt(cnt_name);
  uint32_t mask = 0;
  for (uint16_t x = 0; x < m_current_cnt_sector_info->max_x; ++x) {
    for (uint16_t y = 0; y < m_current_cnt_sector_info->max_y; ++y) {
      set_sector(x, y);
      if (m_sector->dir == KESTRO_CNOC_WEST || m_sector->dir == KESTRO_CNOC_EAST)
        mask |= get_cnoc_dir_bit(m_sector->dir, m_sector->test_dir, force_west, split_test);
    }
  }
  return mask;
}

void KESTRO_DATABASE::get_data_direction_list(std::string data_name, std::vector<uint32_t>*& west_data,
                                              std::vector<uint32_t>*& test_west_data, std::vector<uint32_t>*& east_data,
                                              std::vector<uint32_t>*& test_east_data, uint32_t& type_count,
                                              bool only_flagged, bool only_palmo, bool split_test,
                                              const std::vector<uint32_t>& filter) {
  // Outputs must arrive null so no array the caller already owns is overwritten; each of the four
  // new arrays holds type_count lists, one per sector type.
  KESTRO_CHECK(west_data == NULL);
  KESTRO_CHECK(test_west_data == NULL);
  KESTRO_CHECK(east_data == NULL);
  KESTRO_CHECK(test_east_data == NULL);
  // The kind is the first one listing data_name; the check below fails when no kind lists it.
  find_cnt_by_data_name(data_name);
  KESTRO_CHECK(m_current_cnt_sector_info != NULL);
  type_count = static_cast<uint32_t>(m_current_cnt_sector_info->cnt_info->type.size());
  KESTRO_CHECK(type_count != 0);
  west_data = new_type_lists(type_count);
  test_west_data = new_type_lists(type_count);
  east_data = new_type_lists(type_count);
  test_east_data = new_type_lists(type_count);
  for (uint16_t x = 0; x < m_current_cnt_sector_info->max_x; ++x) {
    for (uint16_t y = 0; y < m_current_cnt_sector_info->max_y; ++y) {
      set_sector(x, y);
      KESTRO_CHECK(m_sector != NULL);
      const KESTRO_SECTOR_INFO& sector = *m_sector;
      uint32_t position = packed_position(sector);
      // Skips the SDM and unset cells, unflagged ones when only_flagged, those without a usable
      // tile die when only_palmo, and positions missing from a non-empty filter.
      if (sector.dir != KESTRO_CNOC_WEST && sector.dir != KESTRO_CNOC_EAST) continue;
      if (only_flagged && sector.cnoc_flag == 0) continue;
      if (only_palmo && sector.palmo_die_type == 0) continue;
      if (!filter.empty() && std::find(filter.begin(), filter.end(), position) == filter.end()) continue;
      KESTRO_CHECK(m_sector->sector_type < type_count);
      std::vector<uint32_t>* target = nullptr;
      // Test sectors go to the test lists only with split_test; everything else goes by dir.
      // Within a list, positions come in x-major order: (0,0), (0,1), and so on, then (1,0).
      if (split_test && sector.test_dir == KESTRO_CNOC_TEST_WEST)
        target = test_west_data;
      else if (split_test && sector.test_dir == KESTRO_CNOC_TEST_EAST)
        target = test_east_data;
      else
        target = sector.dir == KESTRO_CNOC_WEST ? west_data : east_data;
      target[sector.sector_type].push_back(position);
    }
  }
}

std::vector<uint32_t> KESTRO_DATABASE::get_aib_palmo_sector_list(uint8_t condition) {
  // Condition 1 lists usable tiles and records each one's die type and variant on its sector;
  // condition 0 lists the rest. Usable means a nonzero type with state and compatibility both 0.
  KESTRO_CHECK(condition == 0 || condition == 1);
  // The die model is indexed [x][y] up to MAX_PALMO_X and MAX_PALMO_Y, checked per cell below.
  select_cnt("AIB");
  // At most the 2 x 3 tile grid; the product is taken in 64 bits.
  KESTRO_CHECK_MSG(static_cast<uint64_t>(m_current_cnt_sector_info->max_x) * m_current_cnt_sector_info->max_y <= 6,
                   "%s", "(m_current_cnt_sector_info->max_x * m_current_cnt_sector_info->max_y) <= 6");
  std::vector<uint32_t> list;
  for (uint16_t x = 0; x < m_current_cnt_sector_info->max_x; ++x) {
    for (uint16_t y = 0; y < m_current_cnt_sector_info->max_y; ++y) {
      KESTRO_CHECK(x < m_tuskar_die_info.MAX_PALMO_X && y < m_tuskar_die_info.MAX_PALMO_Y);
      set_sector(x, y);
      const KESTRO_PALMO_DIE_INFO& die = m_tuskar_die_info.palmo_die[x][y];
      bool usable = die.type != 0 && die.state == 0 && die.compatibility == 0;
      if (condition == 1 && usable) {
        list.push_back(packed_position(*m_sector));
        // Only usable sectors are written: a sector found unusable keeps any tile values set by an
        // earlier call.
        m_sector->palmo_die_type = static_cast<uint16_t>(die.type & 0xFFFF);
        // The die's numeric id is its variant.
        m_sector->palmo_die_id = die.variant;
      } else if (condition == 0 && !usable) {
        list.push_back(packed_position(*m_sector));
      }
    }
  }
  return list;
}

// ---------------------------------------------------------------------------
// Data marks

bool KESTRO_DATABASE::mark_sector_data(std::string data_name) {
  KESTRO_CHECK(m_sector != NULL);
  const std::vector<std::string>& data = m_sector->parent->cnt_info->data;
  auto i = std::find(data.begin(), data.end(), data_name);
  KESTRO_CHECK(i != m_sector->parent->cnt_info->data.end());
  // The bit is the data name's position in the kind's list, so at most 32 names can be marked:
  // with data {cram, eram}, eram sets bit 1, value 2. A second mark of the same data on the same
  // sector returns false.
  size_t index = static_cast<size_t>(i - data.begin());
  KESTRO_CHECK(index < 32);
  uint32_t bit = 1u << index;
  if ((m_sector->used_data_bits & bit) != 0) return false;
  m_sector->used_data_bits |= bit;
  return true;
}

void KESTRO_DATABASE::clear_sector_data_marks() {
  // Walks every kind in turn and clears every sector; afterwards the cursor is past the last kind
  // with no kind or sector current.
  reset_cnt_loop();
  while (get_possible_cnt_in_loop("")) {
    for (uint16_t y = 0; y < m_current_cnt_sector_info->max_y; ++y) {
      for (uint16_t x = 0; x < m_current_cnt_sector_info->max_x; ++x) set_sector(x, y)->used_data_bits = 0;
    }
  }
}
