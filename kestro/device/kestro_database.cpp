// Layout database: construction from the generator's
// sector arrays, SEU values and the direction rules.
#include "kestro_database.h"

#include "kestro_owned.h"
#include "zav_common.h"
#include "zav_voren.h"

namespace {

// Parameters of a generator sector array.
const char ARRAY_COUNT[] = "ARRAY_COUNT";
const char ARRAY_TYPE[] = "ARRAY_TYPE";
const char CNOC_ADDRESSES[] = "CNOC_ADDRESSES";
// CNOC_ADDRESSES columns.
constexpr uint32_t CNOC_COLUMN_X = 0;
constexpr uint32_t CNOC_COLUMN_Y = 1;
constexpr uint32_t CNOC_COLUMN_TEST = 2;
constexpr uint32_t CNOC_COLUMN_FLAG = 3;
// Each CNOC_ADDRESSES row holds at least these four columns; check_array_tables enforces that
// width before any row is read.
constexpr uint32_t CNOC_COLUMNS = 4;

// The sector array block of a CNT kind, or null when the device has none or
// the block has no grid size.
VOREN_IBLOCK* get_array_block(VOREN_IGENERATOR* generator, const KESTRO_CNT_INFO& info) {
  // The block is named after the kind's key, so key SECTOR reads SECTOR_ARRAY; a block with no
  // ARRAY_COUNT values is skipped alike in the counting and the filling pass.
  VOREN_IBLOCK* block = generator->get_block(info.key + "_ARRAY", 0);
  if (block == nullptr || block->get_arg_count(ARRAY_COUNT) == 0) return nullptr;
  return block;
}

// The grid size of an array, checked before it goes into 16-bit fields.
void get_array_count(VOREN_IBLOCK* block, const std::string& key, uint32_t& max_x, uint32_t& max_y) {
  // Both counts end up in the uint16_t fields of KESTRO_CNT_SECTOR_INFO and KESTRO_SECTOR_INFO, so
  // 0 and anything above 65535 are refused here instead of truncated later.
  KESTRO_CHECK_MSG(block->get_arg_count(ARRAY_COUNT) >= 2, "CNT %s ARRAY_COUNT holds %u values, 2 expected",
                   key.c_str(), block->get_arg_count(ARRAY_COUNT));
  max_x = block->get_arg_value(ARRAY_COUNT, 0);
  max_y = block->get_arg_value(ARRAY_COUNT, 1);
  KESTRO_CHECK_MSG(max_x > 0 && max_y > 0 && max_x <= 0xFFFF && max_y <= 0xFFFF,
                   "CNT %s ARRAY_COUNT (%u, %u) out of range 1..65535", key.c_str(), max_x, max_y);
}

// Every row read below must exist in the array's tables.
void check_array_tables(VOREN_IBLOCK* block, const std::string& key, uint64_t rows) {
  KESTRO_CHECK_MSG(block->get_arg_count(ARRAY_TYPE) >= rows, "CNT %s ARRAY_TYPE holds %u values, %llu expected",
                   key.c_str(), block->get_arg_count(ARRAY_TYPE), static_cast<unsigned long long>(rows));
  uint32_t width = block->get_arg_width(CNOC_ADDRESSES);
  // The row count is 64-bit, so the product cannot wrap: a 3 x 2 grid with width 4 needs at least
  // 24 values, row r column c being read as get_arg_value2(CNOC_ADDRESSES, r, c).
  KESTRO_CHECK_MSG(width >= CNOC_COLUMNS && block->get_arg_count(CNOC_ADDRESSES) >= rows * width,
                   "CNT %s CNOC_ADDRESSES holds %u values of width %u, %llu rows of width %u expected", key.c_str(),
                   block->get_arg_count(CNOC_ADDRESSES), width, static_cast<unsigned long long>(rows), CNOC_COLUMNS);
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

KESTRO_CNT_SECTOR_INFO::KESTRO_CNT_SECTOR_INFO(const KESTRO_CNT_INFO* info, uint16_t x, uint16_t y,
                                               KESTRO_SECTOR_INFO* list)
    : cnt_info(info), max_x(x), max_y(y), sectors(list) {
  KESTRO_CHECK(cnt_info != NULL);
  KESTRO_CHECK(max_x > 0);
  KESTRO_CHECK(max_y > 0);
  KESTRO_CHECK(sectors != NULL);
}

const std::map<std::string, std::vector<KESTRO_CNT_INFO>>& KESTRO_DATABASE::get_cnt_list_table() {
  static const std::map<std::string, std::vector<KESTRO_CNT_INFO>> table = [] {
    std::map<std::string, std::vector<KESTRO_CNT_INFO>> kinds;
    for (const KESTRO_FAMILY_TRAITS& family : KESTRO_FAMILY_TRAITS::all()) kinds.emplace(family.name, family.cnt_kinds);
    return kinds;
  }();
  return table;
}

// ---------------------------------------------------------------------------
// Construction

void KESTRO_DATABASE::set_family(const std::string& family) {
  // M_MAP points at the family record's kind list, so that record must remain for as long as the
  // database uses M_MAP.
  m_traits = KESTRO_FAMILY_TRAITS::find(family, KESTRO_FAMILY_SPELLING::NORMAL);
  KESTRO_CHECK_MSG(m_traits != nullptr, "Unsupported database family %s", family.c_str());
  M_MAP = &m_traits->cnt_kinds;
}

KESTRO_DATABASE::KESTRO_DATABASE(VOREN_IGENERATOR* generator, std::string family, std::string device)
    : M_FAMILY(family), M_DEVICE(device) {
  // A failed construction runs no destructor: what was built is released here.
  KESTRO_CLEANUP undo([this] { release_storage(); });
  build(generator);
  // Dismissed only after build returns, so from here on the destructor owns the storage and
  // release_storage runs once.
  undo.dismiss();
}

void KESTRO_DATABASE::build(VOREN_IGENERATOR* generator) {
  KESTRO_CHECK(generator != NULL);
  set_family(M_FAMILY);

  // Counting pass, in 64 bits: the grid sizes come from outside.
  uint64_t total = 0;
  // Both passes walk M_MAP in the same order, so each kind's slice follows the previous one.
  // Example: SECTOR 4 x 3 and AIB 2 x 3 give a total of 18, with AIB's sectors at indices 12 to
  // 17.
  for (const KESTRO_CNT_INFO& info : *M_MAP) {
    VOREN_IBLOCK* block = get_array_block(generator, info);
    if (block == nullptr) continue;
    uint32_t max_x = 0;
    uint32_t max_y = 0;
    get_array_count(block, info.key, max_x, max_y);
    total += static_cast<uint64_t>(max_y) * max_x;
  }
  KESTRO_CHECK_MSG(total <= 0xFFFFFFFFull, "Device %s has %llu sectors, more than 32 bits can index", M_DEVICE.c_str(),
                   static_cast<unsigned long long>(total));
  m_sector_info_size = static_cast<uint32_t>(total);
  // A device without any sector array allocates nothing and leaves m_sector_list null.
  if (m_sector_info_size > 0) {
    m_sector_list = new KESTRO_SECTOR_INFO[m_sector_info_size]();
    // The true flag marks an array and matches the flag release_storage passes for m_sector_list;
    // layouts are stored with false.
    KESTRO_SETTING_MGR::store_mem_ptr(typeid(KESTRO_SECTOR_INFO).name(), true, m_sector_list, __FILE__, __LINE__);
  }

  // Filling pass.
  uint32_t cnt_index = 0;
  for (const KESTRO_CNT_INFO& info : *M_MAP) {
    VOREN_IBLOCK* block = get_array_block(generator, info);
    if (block == nullptr) continue;
    uint32_t max_x = 0;
    uint32_t max_y = 0;
    get_array_count(block, info.key, max_x, max_y);
    uint64_t rows = static_cast<uint64_t>(max_y) * max_x;
    // The generator must answer the same sizes twice.
    KESTRO_CHECK(static_cast<uint64_t>(cnt_index) + rows <= m_sector_info_size);
    check_array_tables(block, info.key, rows);
    // The layout points at the start of its own slice; the uint16_t casts keep the values because
    // get_array_count bounded both counts to 65535.
    auto* layout = new KESTRO_CNT_SECTOR_INFO(&info, static_cast<uint16_t>(max_x), static_cast<uint16_t>(max_y),
                                              &m_sector_list[cnt_index]);
    KESTRO_SETTING_MGR::store_mem_ptr(typeid(KESTRO_CNT_SECTOR_INFO).name(), false, layout, __FILE__, __LINE__);
    // Owned from here on, so that an error below still releases it.
    m_cnt_sector_info_list.push_back(layout);
    if (KESTRO_SETTING_MGR::is_standalone_exe()) {
      ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, KESTRO_SETTING_MGR::get_info_offset(),
                                "Get %-*s layout (Max X: %3d, Max Y: %3d)", 6, info.key.c_str(), max_x, max_y);
    }
    // Y outer and X inner make cnt_index advance in the order of sectors[y * max_x + x] and of the
    // generator's row index: with max_x 4, sector (1, 2) is row 9 and sits 9 slots into the slice.
    for (uint32_t y = 0; y < max_y; ++y) {
      for (uint32_t x = 0; x < max_x; ++x) {
        uint32_t row = y * max_x + x;
        KESTRO_SECTOR_INFO& sector = m_sector_list[cnt_index];
        sector.parent = layout;
        sector.x = static_cast<uint16_t>(x);
        sector.y = static_cast<uint16_t>(y);
        uint32_t cnoc_x = block->get_arg_value2(CNOC_ADDRESSES, row, CNOC_COLUMN_X);
        uint32_t cnoc_y = block->get_arg_value2(CNOC_ADDRESSES, row, CNOC_COLUMN_Y);
        uint32_t cnoc_test = block->get_arg_value2(CNOC_ADDRESSES, row, CNOC_COLUMN_TEST);
        sector.cnoc_flag = block->get_arg_value2(CNOC_ADDRESSES, row, CNOC_COLUMN_FLAG);
        uint32_t sector_type = block->get_arg_value(ARRAY_TYPE, row);
        // linear_index counts across every kind, so it indexes m_sector_list directly, as
        // get_sector_by_linear_index expects.
        sector.linear_index = cnt_index;
        // Checked as read: a value above 16 bits must not pass as a small one.
        KESTRO_CHECK_MSG(cnoc_x <= M_SDM_X_ADDRESS && cnoc_y <= M_SDM_Y_ADDRESS, "%s",
                         "m_sector_list[cnt_index].cnoc_x <= M_SDM_X_ADDRESS && "
                         "m_sector_list[cnt_index].cnoc_y <= M_SDM_Y_ADDRESS");
        sector.cnoc_x = static_cast<uint16_t>(cnoc_x);
        sector.cnoc_y = static_cast<uint16_t>(cnoc_y);
        // Only the cell at both SDM coordinates (0x3F, 0x3F unless changed) is the SDM; every
        // other cell goes to get_sector_direction, which requires cnoc_x below the SDM column.
        if (cnoc_x == M_SDM_X_ADDRESS && cnoc_y == M_SDM_Y_ADDRESS) {
          sector.dir = KESTRO_CNOC_SDM;
          sector.test_dir = KESTRO_CNOC_SDM;
        } else {
          get_sector_direction(cnoc_x, cnoc_test, sector.dir, sector.test_dir);
        }
        // The type index must name an entry of the kind's type list, whose string is copied into
        // the sector.
        KESTRO_CHECK_MSG(sector_type < info.type.size(),
                         "HOLV for CNT %s has sector type index of %d, but KESTRO has database of size %d only",
                         info.key.c_str(), sector_type, static_cast<int>(info.type.size()));
        sector.sector_type = static_cast<uint8_t>(sector_type);
        sector.sector_type_name = info.type[sector_type];
        ++cnt_index;
      }
    }
  }
  // Every allocated slot must have been filled exactly once.
  KESTRO_CHECK(cnt_index == m_sector_info_size);
  m_cnt_loop = 0;
  load_seu_info();
}

KESTRO_DATABASE::KESTRO_DATABASE(std::string family, std::string device, std::string cnt)
    : M_FAMILY(family), M_DEVICE(device) {
  // Without a generator nothing is allocated: the sector list stays empty and the SEU values stay
  // 0.
  set_family(M_FAMILY);
  set_active_cnt_info(cnt);
}

KESTRO_DATABASE::~KESTRO_DATABASE() { release_storage(); }

void KESTRO_DATABASE::release_storage() noexcept {
  // Layouts go first, newest first, then the shared sector array they point into; the cursor
  // pointers are cleared because they point into that storage.
  for (auto i = m_cnt_sector_info_list.rbegin(); i != m_cnt_sector_info_list.rend(); ++i) {
    kestro_release_owned_record(*i, false);
  }
  m_cnt_sector_info_list.clear();
  kestro_release_owned_record(m_sector_list, true);
  m_sector = nullptr;
  m_current_cnt_sector_info = nullptr;
}

void KESTRO_DATABASE::set_active_cnt_info(std::string cnt) {
  // An empty name keeps the current active kind; other names are upper-cased and must match a key
  // exactly, with no LSM or PALMO aliasing as in normalize_cnt_name.
  if (cnt.empty()) return;
  stl_toupper(cnt);
  auto cnt_iter = M_MAP->begin();
  while (cnt_iter != M_MAP->end() && cnt_iter->key != cnt) ++cnt_iter;
  KESTRO_CHECK(cnt_iter != M_MAP->end());
  // The active kind is kept as a position in M_MAP, read back by get_sector_type_name.
  m_active_cnt_info_index = static_cast<uint32_t>(cnt_iter - M_MAP->begin());
}

void KESTRO_DATABASE::load_seu_info() {
  // A device's own values win, whichever family lists it; else the family's.
  const KESTRO_FAMILY_DEVICE* device = nullptr;
  // Every family is searched, not only M_FAMILY, and the first family that lists the device
  // decides.
  for (const KESTRO_FAMILY_TRAITS& family : KESTRO_FAMILY_TRAITS::all()) {
    device = family.find_device(M_DEVICE);
    if (device != nullptr) break;
  }
  if (device != nullptr) {
    max_seu_sectors = device->max_seu_sectors;
    lsm_seu_time = device->lsm_seu_time;
    return;
  }
  KESTRO_CHECK_MSG(m_traits != nullptr, "Unsupported device family = %s", M_FAMILY.c_str());
  max_seu_sectors = m_traits->max_seu_sectors;
  lsm_seu_time = m_traits->lsm_seu_time;
}

bool KESTRO_DATABASE::is_west_cnoc_x(uint32_t cnoc_x) const {
  KESTRO_CHECK_MSG(m_traits != nullptr, "Unsupported device family = %s", M_FAMILY.c_str());
  return m_traits->is_west_cnoc_x(cnoc_x);
}

void KESTRO_DATABASE::get_sector_direction(uint32_t cnoc_x, uint32_t cnoc_test, uint32_t& dir, uint32_t& test_dir) {
  // build sends the SDM cell elsewhere, so cnoc_x must lie strictly left of the SDM column here
  // and cnoc_test must be 0 or 1.
  KESTRO_CHECK(cnoc_test == 0 || cnoc_test == 1);
  KESTRO_CHECK(cnoc_x < M_SDM_X_ADDRESS);
  bool west = is_west_cnoc_x(cnoc_x);
  // dir is always west or east by the family's rule; test_dir gets a test code only for a test
  // sector, else the same side as dir. On tk_minichip a test sector at cnoc_x 4 is TEST_WEST and
  // at 5 TEST_EAST, whatever the family's rule says.
  if (cnoc_test == 1) {
    // The test chip splits its test side at column 5.
    if (M_DEVICE == "tk_minichip")
      test_dir = cnoc_x < 5 ? KESTRO_CNOC_TEST_WEST : KESTRO_CNOC_TEST_EAST;
    else
      test_dir = west ? KESTRO_CNOC_TEST_WEST : KESTRO_CNOC_TEST_EAST;
  } else {
    test_dir = west ? KESTRO_CNOC_WEST : KESTRO_CNOC_EAST;
  }
  dir = west ? KESTRO_CNOC_WEST : KESTRO_CNOC_EAST;
}
