// Die model: the companion-die records of a device and their packing into the
// 96-bit compatibility ID of the main descriptor.
#include <map>

#include "kestro_common_dev.h"
#include "kestro_info.h"
#include "zav_common.h"

namespace {

// A tile slot's 10 bits: column x fills word x, row y starts at bit 10 * y.
constexpr uint32_t PALMO_CODE_BITS = 10;
// Each tile column gets a 32-bit word, and its three 10-bit rows use only 30 bits of it. The free
// bits 30-31 and 62-63 take pieces of the UIB x1y1 code.
constexpr uint32_t PALMO_COLUMN_BITS = 32;
constexpr uint32_t UIB_CODE_BITS = 9;
// UIB x0y0, x0y1 and x1y0 in place; x1y1 is split over the gaps.
constexpr uint32_t UIB_X0Y0_BIT = 64;
// Each UIB code is 9 bits wide: x0y0 takes bits 64 to 72, x0y1 takes 73 to 81 and x1y0 takes 82 to
// 90, which leaves 91 to 95 for x1y1.
constexpr uint32_t UIB_X0Y1_BIT = 73;
constexpr uint32_t UIB_X1Y0_BIT = 82;
// A slice of the x1y1 code: `size` bits from `source_bit` land at `target_bit`. The four slices
// cover all 9 bits (2 + 3 + 2 + 2), so the whole ID fills 96 bits, which is 12 bytes.
struct UIB_PIECE {
  uint32_t source_bit;
  uint32_t size;
  uint32_t target_bit;
};
// x1y1: type bits at 91, maker bits at 93, revision bits at 30, density bits
// at 62.
constexpr UIB_PIECE UIB_X1Y1_PIECES[] = {{0, 2, 91}, {4, 3, 93}, {7, 2, 30}, {2, 2, 62}};

// Tile location swaps per device: byte 0 slot x, byte 1 slot y, byte 2 and 3
// the record that fills the slot. Those devices have rows 1 and 2 wired the
// other way round.
const std::map<std::string, std::vector<uint32_t>>& palmo_dev_location_map() {
  // Example: 0x02000100 fills slot x0y1 from record x0y2, and 0x01000200 fills slot x0y2 from
  // record x0y1. The other two entries do the same for column 1.
  static const std::vector<uint32_t> swap_rows_1_2 = {0x02000100, 0x01000200, 0x02010101, 0x01010201};
  static const std::map<std::string, std::vector<uint32_t>> table = {
      {"TK2", swap_rows_1_2}, {"TK4", swap_rows_1_2}, {"TK6_4", swap_rows_1_2}};
  return table;
}

// Allocates zeroed columns of `rows` records and a table of column pointers. Each column is also
// recorded in `keep`, so release_grid can free the columns without reading the table.
template <class T>
T** new_grid(uint32_t columns, uint32_t rows, std::vector<T*>& keep) {
  T** table = new T*[columns]();
  KESTRO_TRACK_ARRAY(table);
  for (uint32_t x = 0; x < columns; ++x) {
    table[x] = new T[rows]();
    KESTRO_TRACK_ARRAY(table[x]);
    keep.push_back(table[x]);
  }
  return table;
}

template <class T>
void release_grid(T**& table, std::vector<T*>& keep) {
  // Columns are freed through `keep` first, then the table; afterwards the list is empty.
  for (T*& column : keep) KESTRO_RELEASE_ARRAY(column);
  keep.clear();
  KESTRO_RELEASE_ARRAY(table);
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

void KESTRO_PALMO_DIE_INFO::reset() { *this = KESTRO_PALMO_DIE_INFO(); }

// Ranges are checked before packing, mask included although it is not part of the code. Example:
// type 4, pof_id 1, revision 2 gives 4 | 16 | 128 = 148.
uint32_t KESTRO_PALMO_DIE_INFO::get_code() const {
  KESTRO_CHECK(type < 16);
  KESTRO_CHECK(pof_id < 4);
  KESTRO_CHECK(revision < 16);
  KESTRO_CHECK(mask < 1024);
  return type | pof_id << 4 | revision << 6;
}

void KESTRO_UIB_DIE_INFO::reset() { *this = KESTRO_UIB_DIE_INFO(); }

// Example: type 1, density 2, mfg_id 3, revision 1 gives 1 | 8 | 48 | 128 = 185; a revision below
// 4 keeps the code within 9 bits.
uint32_t KESTRO_UIB_DIE_INFO::get_code() const {
  KESTRO_CHECK(type < 4);
  KESTRO_CHECK(density < 4);
  KESTRO_CHECK(mfg_id < 8);
  KESTRO_CHECK(revision < 4);
  KESTRO_CHECK(mask < 512);
  return type | density << 2 | mfg_id << 4 | revision << 7;
}

// ---------------------------------------------------------------------------
// Die grid

KESTRO_DIE_INFO::KESTRO_DIE_INFO(uint32_t max_palmo_x, uint32_t max_palmo_y, uint32_t max_uib_x, uint32_t max_uib_y,
                                 uint32_t max_byte, const std::string& name)
    : MAX_PALMO_X(max_palmo_x),
      MAX_PALMO_Y(max_palmo_y),
      MAX_UIB_X(max_uib_x),
      MAX_UIB_Y(max_uib_y),
      MAX_BYTE(max_byte),
      NAME(name) {
  // Every size must be non-zero and the name non-empty before anything is allocated.
  KESTRO_CHECK(MAX_PALMO_X > 0 && MAX_PALMO_Y > 0 && MAX_UIB_X > 0 && MAX_UIB_Y > 0 && MAX_BYTE > 0 && !NAME.empty());
  palmo_die = new_grid<KESTRO_PALMO_DIE_INFO>(MAX_PALMO_X, MAX_PALMO_Y, m_palmo_columns);
  uib_die = new_grid<KESTRO_UIB_DIE_INFO>(MAX_UIB_X, MAX_UIB_Y, m_uib_columns);
  compatible_id_value = new uint8_t[MAX_BYTE]();
  KESTRO_TRACK_ARRAY(compatible_id_value);
  compatible_id_mask = new uint8_t[MAX_BYTE]();
  KESTRO_TRACK_ARRAY(compatible_id_mask);
  // Brings every record to its default values as well, so a new object matches what reset()
  // leaves.
  reset();
}

KESTRO_DIE_INFO::~KESTRO_DIE_INFO() {
  release_grid(palmo_die, m_palmo_columns);
  release_grid(uib_die, m_uib_columns);
  KESTRO_RELEASE_ARRAY(compatible_id_value);
  KESTRO_RELEASE_ARRAY(compatible_id_mask);
}

void KESTRO_DIE_INFO::reset() {
  // Walks the column lists rather than the tables; each column holds MAX_PALMO_Y or MAX_UIB_Y
  // records.
  for (KESTRO_PALMO_DIE_INFO* column : m_palmo_columns) {
    for (uint32_t y = 0; y < MAX_PALMO_Y; ++y) column[y].reset();
  }
  for (KESTRO_UIB_DIE_INFO* column : m_uib_columns) {
    for (uint32_t y = 0; y < MAX_UIB_Y; ++y) column[y].reset();
  }
  for (uint32_t i = 0; i < MAX_BYTE; ++i) {
    compatible_id_value[i] = 0;
    compatible_id_mask[i] = 0;
  }
}

void KESTRO_DIE_INFO::check_shape(const KESTRO_DIE_INFO& other) const {
  KESTRO_CHECK_MSG(MAX_PALMO_X == other.MAX_PALMO_X, "MAX_PALMO_X: %d vs %d", MAX_PALMO_X, other.MAX_PALMO_X);
  KESTRO_CHECK_MSG(MAX_PALMO_Y == other.MAX_PALMO_Y, "MAX_PALMO_Y: %d vs %d", MAX_PALMO_Y, other.MAX_PALMO_Y);
  KESTRO_CHECK_MSG(MAX_UIB_X == other.MAX_UIB_X, "MAX_UIB_X: %d vs %d", MAX_UIB_X, other.MAX_UIB_X);
  KESTRO_CHECK_MSG(MAX_UIB_Y == other.MAX_UIB_Y, "MAX_UIB_Y: %d vs %d", MAX_UIB_Y, other.MAX_UIB_Y);
  KESTRO_CHECK_MSG(MAX_BYTE == other.MAX_BYTE, "MAX_BYTE: %d vs %d", MAX_BYTE, other.MAX_BYTE);
  KESTRO_CHECK_MSG(NAME == other.NAME, "NAME: %s vs %s", NAME.c_str(), other.NAME.c_str());
}

void KESTRO_DIE_INFO::copy_from(const KESTRO_DIE_INFO& other) {
  // The shape is checked first, so even a self-copy fails on a mismatch; a self-copy then returns
  // at once.
  check_shape(other);
  if (&other == this) return;
  for (uint32_t x = 0; x < MAX_PALMO_X; ++x) {
    // Records are copied whole by assignment, while this object's pointers, sizes and name stay.
    for (uint32_t y = 0; y < MAX_PALMO_Y; ++y) palmo_die[x][y] = other.palmo_die[x][y];
  }
  for (uint32_t x = 0; x < MAX_UIB_X; ++x) {
    for (uint32_t y = 0; y < MAX_UIB_Y; ++y) uib_die[x][y] = other.uib_die[x][y];
  }
  for (uint32_t i = 0; i < MAX_BYTE; ++i) {
    compatible_id_value[i] = other.compatible_id_value[i];
    compatible_id_mask[i] = other.compatible_id_mask[i];
  }
}

// 2 tile columns by 3 rows, 2 by 2 UIB dies, and 12 ID bytes, which is 96 bits.
KESTRO_TUSKAR_DIE_INFO::KESTRO_TUSKAR_DIE_INFO() : KESTRO_DIE_INFO(2, 3, 2, 2, 12, "TUSKAR") {}

// ---------------------------------------------------------------------------
// Packing

void KESTRO_COMMON_DEV::assign_die_info(std::string device_pcf, KESTRO_DIE_INFO& info, bool verbose) {
  KESTRO_CHECK(device_pcf.size());
  // Only the TUSKAR shape can be packed; any other name is an internal error.
  KESTRO_CHECK_MSG(info.NAME == "TUSKAR", "Unsupported KESTRO_DIE_INFO for \"%s\"", info.NAME.c_str());
  assign_tuskar_die_info(device_pcf, info, verbose);
}

void KESTRO_COMMON_DEV::assign_tuskar_die_info(std::string device_pcf, KESTRO_DIE_INFO& info, bool verbose) {
  KESTRO_CHECK(device_pcf.size());
  {
    // A temporary TUSKAR shape is built only for the comparison and is released at the end of the
    // block, before packing starts.
    KESTRO_TUSKAR_DIE_INFO shape;
    info.check_shape(shape);
  }
  uint8_t* value = info.compatible_id_value;
  uint8_t* mask = info.compatible_id_mask;
  for (uint32_t x = 0; x < info.MAX_PALMO_X; ++x) {
    for (uint32_t y = 0; y < info.MAX_PALMO_Y; ++y) {
      uint32_t dx = x;
      uint32_t dy = y;
      // Slot (x, y) may be filled from another record: for a remapped device, slot x0y1 takes
      // record x0y2.
      get_palmo_dev_location(device_pcf, x, y, dx, dy, verbose);
      KESTRO_CHECK_MSG(x < 2 && y < 3, "assign_tuskar_die_info() invalid x%dy%d location", x, y);
      // The remap table names records inside the grid; anything else would
      // read beyond it.
      KESTRO_CHECK(dx < info.MAX_PALMO_X && dy < info.MAX_PALMO_Y);
      const KESTRO_PALMO_DIE_INFO& die = info.palmo_die[dx][dy];
      // Slot (x, y) starts at bit 32x + 10y: x1y2 gives 52, so it takes bits 52 to 61 of both
      // value and mask.
      uint32_t position = x * PALMO_COLUMN_BITS + y * PALMO_CODE_BITS;
      KESTRO_COMMON::copy_bits(die.get_code(), 0, value, position, PALMO_CODE_BITS);
      KESTRO_COMMON::copy_bits(die.mask, 0, mask, position, PALMO_CODE_BITS);
    }
  }
  struct UIB_PLACE {
    uint32_t x;
    uint32_t y;
    uint32_t bit;
  };
  // The first three UIB positions go whole into bits 64 to 90.
  for (const UIB_PLACE& place :
       {UIB_PLACE{0, 0, UIB_X0Y0_BIT}, UIB_PLACE{0, 1, UIB_X0Y1_BIT}, UIB_PLACE{1, 0, UIB_X1Y0_BIT}}) {
    const KESTRO_UIB_DIE_INFO& die = info.uib_die[place.x][place.y];
    KESTRO_COMMON::copy_bits(die.get_code(), 0, value, place.bit, UIB_CODE_BITS);
    KESTRO_COMMON::copy_bits(die.mask, 0, mask, place.bit, UIB_CODE_BITS);
  }
  const KESTRO_UIB_DIE_INFO& last = info.uib_die[1][1];
  uint32_t code = last.get_code();
  // x1y1 is spread over four slices: code bits 0-1 go to 91-92, bits 4-6 to 93-95, bits 7-8 to
  // 30-31 and bits 2-3 to 62-63. Its mask bits follow the same slices.
  for (const UIB_PIECE& piece : UIB_X1Y1_PIECES) {
    KESTRO_COMMON::copy_bits(code, piece.source_bit, value, piece.target_bit, piece.size);
    KESTRO_COMMON::copy_bits(last.mask, piece.source_bit, mask, piece.target_bit, piece.size);
  }
}

void KESTRO_COMMON_DEV::get_palmo_dev_location(std::string device_pcf, uint32_t x, uint32_t y, uint32_t& dx,
                                               uint32_t& dy, bool verbose) {
  KESTRO_CHECK(!device_pcf.empty());
  // Each coordinate must fit the single byte it is compared against in the table.
  KESTRO_CHECK(x < 256 && y < 256);
  // Without a matching table entry, the slot reads its own record.
  dx = x;
  dy = y;
  // Device names are matched in upper case, so "tk2" finds the TK2 entry.
  stl_toupper(device_pcf);
  const auto& table = palmo_dev_location_map();
  auto found = table.find(device_pcf);
  if (found == table.end()) return;
  for (uint32_t swap : found->second) {
    // Byte 0 must equal x and byte 1 must equal y; the first matching entry wins.
    if ((swap & 0xFF) == x && ((swap >> 8) & 0xFF) == y) {
      dx = (swap >> 16) & 0xFF;
      dy = (swap >> 24) & 0xFF;
      // The remap warning appears only when verbose is set and the program runs as the standalone
      // executable.
      if (verbose && KESTRO_SETTING_MGR::is_standalone_exe()) {
        KESTRO_INFO::warning(stl_sprintf("Remap palmo DEV location x%dy%d to x%dy%d", x, y, dx, dy));
      }
      break;
    }
  }
}
