// Write-back messages and the per-sector bit arrays built from them.
#include "kestro_writeback_mgr.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <cinttypes>
#include <climits>
#include <cstring>
#include <memory>

#include "kestro_common.h"
#include "kestro_common_dev.h"
#include "kestro_info.h"
#include "kestro_owned.h"
#include "zav_common.h"

namespace {

// A name with this extension stands for an in-memory message that get_pointer_file_name
// registered, not for a file on disk.
const char POINTER_EXTENSION[] = ".wbfptr";
// A file with this extension is parsed as protobuf text format; any other file is parsed as the
// binary wire form.
const char TEXT_EXTENSION[] = ".wbftxt";

// An id: sector row in bits 0-3, column in 4-7; the register number above
// them (24 bits), or the M20K or LUTRAM index in bits 8-23 and, for a LUTRAM,
// its group times 3 in bits 24-31.
uint32_t id_x(uint32_t id) { return (id >> 4) & 0xF; }
// Example: id 0x06001234 gives x 3, y 4 and sector 0x34, an index of 0x12 and a LUTRAM group
// number of 6, that is group 2.
uint32_t id_y(uint32_t id) { return id & 0xF; }
uint32_t id_sector(uint32_t id) { return id & 0xFF; }
uint32_t id_register(uint32_t id) { return id >> 8; }
uint32_t id_index(uint32_t id) { return (id >> 8) & 0xFFFF; }
uint32_t id_lutram_n(uint32_t id) { return id >> 24; }

// One M20K value: 512 rows of 40 bits, 5 bytes a row.
constexpr uint32_t M20K_ROWS = 512;
constexpr uint32_t M20K_ROW_BYTES = 5;
// add_m20ks refuses any value whose byte count differs from this.
constexpr uint32_t M20K_VALUE_SIZE = M20K_ROWS * M20K_ROW_BYTES;
static_assert(M20K_VALUE_SIZE == 2560, "an M20K value is 2560 bytes");
// One LUTRAM value: 32 bits; the bit table has 20 groups of 32 entries.
constexpr uint32_t LUTRAM_BITS = 32;
// Only the static_assert in add_lutrams uses this; the group bound there is the check that
// lutram_n / 3 is below 20.
constexpr uint32_t LUTRAM_GROUPS = 20;

// Live in-memory messages by their pseudo names. Used from the calling thread
// only, as every write-back operation is.
std::map<std::string, PB::WRITEBACK*>& live_messages() {
  // A function-local static, built on first use, so the registry exists before any caller reaches
  // it.
  static std::map<std::string, PB::WRITEBACK*> registry;
  return registry;
}

// The extension alone decides; read_writeback then requires the name to be in the registry.
bool is_pointer_name(const std::string& file) { return ZAV_COMMON::match_extension(file, {POINTER_EXTENSION}); }

std::string sector_name(const char* kind, uint32_t x, uint32_t y) {
  // Example: kind "eram" at x 2, y 3 gives "eram_x2_y3"; these names key m_datas, and get_data
  // lowercases the kind it is given before building one.
  return stl_sprintf("%s_x%d_y%d", kind, static_cast<int>(x), static_cast<int>(y));
}

// Parse errors of the text format are answered by the internal error, not
// logged on the side.
class SILENT_ERROR_COLLECTOR : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int, google::protobuf::io::ColumnNumber, const std::string&) override {}
  void AddWarning(int, google::protobuf::io::ColumnNumber, const std::string&) override {}
};

// Parses `size` bytes into `wb`; `source` names them in the error of a wire
// form that does not parse.
void parse_message(const uint8_t* data, uint32_t size, bool text, PB::WRITEBACK* wb, const std::string& source) {
  // Text input is copied into a string for the text-format parser; a parse failure is refused
  // through the internal error, since the collector keeps no details.
  if (text) {
    const std::string wb_string(reinterpret_cast<const char*>(data), size);
    SILENT_ERROR_COLLECTOR collector;
    google::protobuf::TextFormat::Parser parser;
    parser.RecordErrorsTo(&collector);
    KESTRO_CHECK_MSG(parser.ParseFromString(wb_string, wb), "%s",
                     "google::protobuf::TextFormat::ParseFromString(wb_string, wb)");
    return;
  }
  // ParseFromArray takes an int size, so a size above INT_MAX is refused here rather than
  // converted to a negative count.
  const bool fits = size <= static_cast<uint32_t>(INT_MAX);
  KESTRO_CHECK_MSG(fits && wb->ParseFromArray(data, static_cast<int>(size)),
                   "Write-back %s of %u bytes is not a valid write-back message", source.c_str(), size);
}

// Sets bit `bit` (row * columns + column) of an array.
void set_bit(KESTRO_BYTE& data, uint64_t bit) { data.data[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8)); }
// Bits are counted from the low end of each byte: bit 10 is bit 2 of byte 1.
bool test_bit(const KESTRO_BYTE& data, uint64_t bit) { return (data.data[bit / 8] >> (bit % 8)) & 1u; }

}  // namespace

KESTRO_WRITEBACK_MGR::KESTRO_WRITEBACK_MGR(const std::string& device_pcf, const std::string& writeback_file,
                                           const ZAV_DEV_INFO* device_layout) {
  PB::WRITEBACK* wb = read_writeback(writeback_file);
  // The hold releases the message if any step below refuses, so a message read from a file does
  // not outlive a failed construction.
  KESTRO_WRITEBACK_HOLD hold(wb, writeback_file);
  m_device = wb->device();

  std::string part_pcf, family_pcf;
  KESTRO_COMMON_DEV::get_device_pcfs(m_device, part_pcf, family_pcf);
  // The part PCF is derived from the device named in the message and must equal device_pcf, with
  // case ignored; a message for another part is refused before any array is built.
  KESTRO_CHECK_MSG(ZAV_COMMON::compare_string(part_pcf, device_pcf, false), "%s",
                   "ZAV_COMMON::compare_string(part_pcf, pcf)");

  // A layout that this constructor reads itself is owned here and freed when the constructor ends;
  // a layout passed in by the caller stays the caller's.
  KESTRO_OWNED_OBJECT<ZAV_DEV_INFO> own_layout;
  const ZAV_DEV_INFO* device = device_layout;
  if (device == nullptr) {
    own_layout.track(new ZAV_DEV_INFO());
    // An unknown device leaves the record empty; its zero grid then refuses
    // every entry.
    HOLV_DATA_SERVER::read_zav_device_info(*own_layout.get(), device_pcf);
    device = own_layout.get();
  }

  KESTRO_INFO::print_relative(0, "Part: " + m_device);
  KESTRO_INFO::print_relative(0, "PCF:  " + part_pcf);
  // The sector grid comes from the layout that was used, not from the message.
  m_sector_x_count = device->sector_x_count;
  m_sector_y_count = device->sector_y_count;

  // Entries that do not fit the device are the message's fault. A message
  // in memory names no file.
  refuse_bad_input(is_pointer_name(writeback_file) ? std::string() : writeback_file, [&] {
    // Registers, then M20Ks, then LUTRAMs; a refusal in any of them is reported against the
    // write-back file.
    add_registers(*wb, *device);
    add_m20ks(*wb, *device);
    add_lutrams(*wb, *device);
  });
  // The message is released on success as well, since only the built arrays are kept: a message
  // read from a file is deleted, while one named by a pointer name is left to its owner.
  hold.release();
}

KESTRO_WRITEBACK_MGR::~KESTRO_WRITEBACK_MGR() {
  // Each array deregisters itself as it is released.
  m_datas.clear();
}

std::string KESTRO_WRITEBACK_MGR::get_device() const { return m_device; }
uint32_t KESTRO_WRITEBACK_MGR::get_sector_x_count() const { return m_sector_x_count; }
uint32_t KESTRO_WRITEBACK_MGR::get_sector_y_count() const { return m_sector_y_count; }

// Returns a new copy of the array, which the caller must release; with `untracked` the copy is not
// registered with the tracker and the caller must delete[] it. An unknown name returns null with
// size 0 and leaves type, columns and rows unchanged.
uint8_t* KESTRO_WRITEBACK_MGR::get_data(const std::string& name, uint32_t x, uint32_t y, uint32_t& size, uint32_t& type,
                                        uint32_t& columns, uint32_t& rows, bool untracked) const {
  std::string lower = name;
  stl_tolower(lower);
  size = 0;
  auto found = m_datas.find(sector_name(lower.c_str(), x, y));
  if (found == m_datas.end()) return nullptr;
  const KESTRO_BYTE* data = &found->second;
  KESTRO_CHECK_MSG(data != NULL && data->size > 0 && data->data != NULL, "%s",
                   "data != NULL && data->size > 0 && data->data != NULL");
  size = data->size;
  type = data->type;
  // Columns are in the low 16 bits of dims and rows in the high 16, as create_data packed them.
  columns = data->dims & 0xFFFF;
  rows = data->dims >> 16;
  uint8_t* copy = new uint8_t[size];
  std::memcpy(copy, data->data, size);
  if (!untracked) KESTRO_TRACK_ARRAY(copy);
  return copy;
}

KESTRO_BYTE* KESTRO_WRITEBACK_MGR::find_data(const std::string& name) {
  auto found = m_datas.find(name);
  return found == m_datas.end() ? nullptr : &found->second;
}

KESTRO_BYTE* KESTRO_WRITEBACK_MGR::create_data(const std::string& name, uint64_t size, uint32_t type, uint32_t rows,
                                               uint32_t columns) {
  // Rows and columns must each fit 16 bits because dims packs both into 32, and the size must fit
  // the array's 32-bit size.
  KESTRO_CHECK_MSG(size > 0 && size <= UINT32_MAX && rows <= 0xFFFF && columns <= 0xFFFF,
                   "WRITEBACK data %s of %u rows and %u columns is out of range", name.c_str(), rows, columns);
  KESTRO_INFO::print_relative(2, "Initialize WRITEBACK data " + name);
  // Callers call this only after find_data found no array of that name, so emplace always inserts
  // a new, zero-filled array.
  KESTRO_BYTE& data = m_datas.emplace(name, KESTRO_BYTE(static_cast<uint32_t>(size), 0, true)).first->second;
  // Only the low 7 bits of the sector type are kept.
  data.type = type & 0x7F;
  data.dims = rows << 16 | columns;
  return &data;
}

// Builds one register-scan array per sector of regscan_dword_size rows of 32 bits, four bytes per
// row.
void KESTRO_WRITEBACK_MGR::add_registers(const PB::WRITEBACK& wb, const ZAV_DEV_INFO& device) {
  if (wb.register__size() == 0) return;
  KESTRO_INFO::print_relative(1, "Regscan:");
  for (int i = 0; i < wb.register__size(); ++i) {
    const PB::WRITEBACK_WRITEBACK_REG& entry = wb.register_(i);
    const uint32_t x = id_x(entry.id()), y = id_y(entry.id());
    KESTRO_CHECK_MSG(x < device.sector_x_count && y < device.sector_y_count, "%s",
                     "x < device->sector_x_count && y < device->sector_y_count");
    const uint32_t type = device.get_sector_type(id_sector(entry.id()));
    const ZAV_DEV_UNIQUE_SECTOR& unique_sector = device.get_unique_sector(type);
    const uint32_t place = device.get_register_place(type, id_register(entry.id()));
    // The place packs the word number in its low 16 bits and the bit number in its high 16.
    const uint32_t dword = place & 0xFFFF, bit = place >> 16;
    // Bit 31 of a register-scan word is never a register.
    KESTRO_CHECK_MSG(dword < unique_sector.regscan_dword_size && bit < 31, "%s",
                     "dword < unique_sector->regscan_dword_size && bit < 31");
    const std::string name = sector_name("regscan", x, y);
    KESTRO_BYTE* data = find_data(name);
    if (data == nullptr)
      data =
          create_data(name, uint64_t{unique_sector.regscan_dword_size} * 4, type, unique_sector.regscan_dword_size, 32);
    KESTRO_CHECK(data != NULL);
    // Example: word 3, bit 5 sets array bit 101, which is bit 5 of byte 12.
    if (entry.value()) set_bit(*data, uint64_t{dword} * 32 + bit);
  }
}

void KESTRO_WRITEBACK_MGR::add_m20ks(const PB::WRITEBACK& wb, const ZAV_DEV_INFO& device) {
  if (wb.m20k_size() == 0) return;
  KESTRO_INFO::print_relative(1, "m20k:");
  for (int i = 0; i < wb.m20k_size(); ++i) {
    const PB::WRITEBACK_WRITEBACK_M20K& entry = wb.m20k(i);
    const uint32_t x = id_x(entry.id()), y = id_y(entry.id());
    KESTRO_CHECK_MSG(x < device.sector_x_count && y < device.sector_y_count, "%s",
                     "x < device->sector_x_count && y < device->sector_y_count");
    const uint32_t type = device.get_sector_type(id_sector(entry.id()));
    const ZAV_DEV_UNIQUE_SECTOR& unique_sector = device.get_unique_sector(type);
    // Place: cram_col, cram_row, eram_col, eram_row, 16 bits each from the low end.
    const uint64_t place = device.get_eram_block_place(type, id_index(entry.id()));
    const uint32_t cram_col = place & 0xFFFF, cram_row = (place >> 16) & 0xFFFF;
    const uint32_t eram_col = (place >> 32) & 0xFFFF, eram_row = (place >> 48) & 0xFFFF;
    KESTRO_CHECK_MSG(cram_col < unique_sector.cram_col && cram_row < unique_sector.cram_row, "%s",
                     "cram_col < unique_sector->cram_col && cram_row < unique_sector->cram_row");
    KESTRO_CHECK_MSG(eram_col < unique_sector.eram_col && eram_row < unique_sector.eram_row, "%s",
                     "eram_col < unique_sector->eram_col && eram_row < unique_sector->eram_row");
    KESTRO_CHECK((cram_col % 8) == 0);
    KESTRO_CHECK_MSG((unique_sector.cram_col % 8) == 0, "%s", "(unique_sector->cram_col % 8) == 0");
    // An M20K is 40 bits wide and starts on a 40-column boundary.
    KESTRO_CHECK((eram_col % 40) == 0);
    KESTRO_CHECK_MSG((unique_sector.eram_col % 40) == 0, "%s", "(unique_sector->eram_col % 40) == 0");
    // One byte per eight bits of the sector's eram grid: eram_row rows of eram_col bits.
    const uint64_t eram_data_byte = uint64_t{unique_sector.eram_row} * unique_sector.eram_col / 8;
    const std::string& m20k_data = entry.value();
    KESTRO_CHECK_MSG(m20k_data.size() == M20K_VALUE_SIZE, "%s", "m20k_data.size() == 2560");

    const std::string name = sector_name("eram", x, y);
    const std::string mask_name = sector_name("region_mask_eram", x, y);
    KESTRO_BYTE* data = find_data(name);
    KESTRO_BYTE* data_mask = find_data(mask_name);
    if (data == nullptr) {
      // The data array and its mask are always created together, so exactly one of the two being
      // present is refused.
      KESTRO_CHECK_MSG(data_mask == nullptr, "%s", "iter_mask == m_datas.end()");
      data = create_data(name, eram_data_byte, type, unique_sector.eram_row, unique_sector.eram_col);
      data_mask = create_data(mask_name, eram_data_byte, type, unique_sector.eram_row, unique_sector.eram_col);
    } else {
      KESTRO_CHECK_MSG(data_mask != nullptr, "%s", "iter_mask != m_datas.end()");
    }
    KESTRO_CHECK(data != NULL);
    KESTRO_CHECK(data_mask != NULL);

    // Row w of the value fills columns eram_col..eram_col + 39 of array row
    // eram_row + w; each row is written once.
    uint64_t k = (uint64_t{unique_sector.eram_col} * eram_row + eram_col) / 8;
    static const uint8_t ZERO_ROW[M20K_ROW_BYTES] = {0, 0, 0, 0, 0};
    for (uint32_t w = 0; w < M20K_ROWS; ++w) {
      KESTRO_CHECK(k < eram_data_byte);
      KESTRO_CHECK((k + 5) <= eram_data_byte);
      // A row whose mask is already set was written by another M20K, so an overlap is refused
      // rather than overwritten.
      KESTRO_CHECK_MSG(std::memcmp(&data_mask->data[k], ZERO_ROW, M20K_ROW_BYTES) == 0, "%s",
                       "memcmp(&data_mask->data[k], (BYTE *)(\"\\x00\\x00\\x00\\x00\\x00\"), 5) == 0");
      std::memcpy(&data->data[k], m20k_data.data() + uint64_t{w} * M20K_ROW_BYTES, M20K_ROW_BYTES);
      std::memset(&data_mask->data[k], 0xFF, M20K_ROW_BYTES);
      k += unique_sector.eram_col / 8;
    }
  }
}

// Builds three arrays per sector: cram holds the one bits, cram_clear the zero bits, and the
// region mask marks each LUTRAM's area.
void KESTRO_WRITEBACK_MGR::add_lutrams(const PB::WRITEBACK& wb, const ZAV_DEV_INFO& device) {
  if (wb.lutram_size() == 0) return;
  KESTRO_INFO::print_relative(1, "lutram:");
  for (int i = 0; i < wb.lutram_size(); ++i) {
    const PB::WRITEBACK_WRITEBACK_LUTRAM& entry = wb.lutram(i);
    const uint32_t x = id_x(entry.id()), y = id_y(entry.id());
    KESTRO_CHECK_MSG(x < device.sector_x_count && y < device.sector_y_count, "%s",
                     "x < device->sector_x_count && y < device->sector_y_count");
    const uint32_t type = device.get_sector_type(id_sector(entry.id()));
    const ZAV_DEV_UNIQUE_SECTOR& unique_sector = device.get_unique_sector(type);
    const uint32_t place = device.get_lutram_place(type, id_index(entry.id()));
    const uint32_t cram_col = place & 0xFFFF, cram_row = place >> 16;
    const uint32_t lutram_n = id_lutram_n(entry.id());
    KESTRO_CHECK((lutram_n % 3) == 0);
    KESTRO_CHECK((lutram_n / 3) < 20);
    KESTRO_CHECK_MSG(cram_col < unique_sector.cram_col && cram_row < unique_sector.cram_row, "%s",
                     "cram_col < unique_sector->cram_col && cram_row < unique_sector->cram_row");
    KESTRO_CHECK((cram_col % 8) == 0);
    KESTRO_CHECK_MSG((unique_sector.cram_col % 8) == 0, "%s", "(unique_sector->cram_col % 8) == 0");
    const uint64_t cram_data_byte = uint64_t{unique_sector.cram_row} * unique_sector.cram_col / 8;
    const std::string& lutram_data = entry.value();
    KESTRO_CHECK(lutram_data.size() == 4);

    const std::string name = sector_name("cram", x, y);
    const std::string clear_name = sector_name("cram_clear", x, y);
    const std::string mask_name = sector_name("region_mask_lutram", x, y);
    KESTRO_BYTE* data = find_data(name);
    KESTRO_BYTE* data_clear = find_data(clear_name);
    KESTRO_BYTE* data_lutram_mask = find_data(mask_name);
    if (data == nullptr) {
      KESTRO_CHECK_MSG(data_clear == nullptr, "%s", "clear_iter == m_datas.end()");
      KESTRO_CHECK_MSG(data_lutram_mask == nullptr, "%s", "iter_lutram_mask == m_datas.end()");
      data = create_data(name, cram_data_byte, type, unique_sector.cram_row, unique_sector.cram_col);
      data_clear = create_data(clear_name, cram_data_byte, type, unique_sector.cram_row, unique_sector.cram_col);
      data_lutram_mask = create_data(mask_name, cram_data_byte, type, unique_sector.cram_row, unique_sector.cram_col);
    } else {
      KESTRO_CHECK_MSG(data_clear != nullptr, "%s", "clear_iter != m_datas.end()");
      KESTRO_CHECK_MSG(data_lutram_mask != nullptr, "%s", "iter_lutram_mask != m_datas.end()");
    }
    KESTRO_CHECK(data != NULL);
    KESTRO_CHECK(data_clear != NULL);
    KESTRO_CHECK(data_lutram_mask != NULL);

    const uint64_t array_bits = uint64_t{data->size} * 8;
    const uint32_t group = lutram_n / 3;
    static_assert(LUTRAM_GROUPS == 20, "the bit table has 20 groups");
    for (uint32_t b = 0; b < LUTRAM_BITS; ++b) {
      // The bit table packs the column offset in the low 16 bits and the row offset in the high
      // 16.
      const uint32_t entry_bits = device.get_lutram_bit(group, b);
      const uint32_t lutram_bit = entry_bits & 0xFFFF, lutram_addr = entry_bits >> 16;
      KESTRO_CHECK(lutram_addr < 96);
      KESTRO_CHECK(lutram_bit >= 4 && lutram_bit < 12);
      // The bit lies at the LUTRAM's place plus its offset, inside the sector.
      const uint64_t col = uint64_t{cram_col} + lutram_bit, row = uint64_t{cram_row} + lutram_addr;
      // Example: place column 16 and row 100 with offset 5 and address 2 in a 64-column sector
      // give column 21, row 102 and target bit 102 * 64 + 21 = 6549.
      const uint64_t target = row * unique_sector.cram_col + col;
      KESTRO_CHECK_MSG(col < unique_sector.cram_col && row < unique_sector.cram_row && target < array_bits, "%s",
                       "lutram_bit < unique_sector->cram_col && lutram_addr < unique_sector->cram_row");
      // Value bits are taken low bit first, from byte 0 to byte 3.
      const bool one = (static_cast<uint8_t>(lutram_data[b / 8]) >> (b % 8)) & 1u;
      if (one) {
        // Each target may be set only once in each array, so two LUTRAMs that write the same bit
        // are refused.
        KESTRO_CHECK_MSG(!test_bit(*data, target), "%s", "(data->data[lutram_addr] & lutram_bit) == 0");
        set_bit(*data, target);
      } else {
        KESTRO_CHECK_MSG(!test_bit(*data_clear, target), "%s", "(data_clear->data[lutram_addr] & lutram_bit) == 0");
        set_bit(*data_clear, target);
      }
    }

    auto masks = device.masks.find("LUTRAM");
    // The device layout must hold a non-empty LUTRAM mask list; each mask place packs a column
    // offset in the low 16 bits and a row offset in the high 16.
    KESTRO_CHECK_MSG(masks != device.masks.end(), "%s", "device->masks.find(\"LUTRAM\") != device->masks.end()");
    KESTRO_CHECK_MSG(masks->second.size(), "%s", "masks.size()");
    // The mask region of one LUTRAM, relative to its place; overlaps allowed.
    for (uint32_t mask_place : masks->second) {
      const uint64_t col = uint64_t{cram_col} + (mask_place & 0xFFFF);
      const uint64_t row = uint64_t{cram_row} + (mask_place >> 16);
      KESTRO_CHECK_MSG(col < unique_sector.cram_col, "%s", "col_mask < unique_sector->cram_col");
      const uint64_t target = row * unique_sector.cram_col + col;
      KESTRO_CHECK_MSG(row < unique_sector.cram_row && target < array_bits, "%s", "row_mask < unique_sector->cram_row");
      // Mask bits are only ever set, so two LUTRAMs that share mask cells pass without error.
      set_bit(*data_lutram_mask, target);
    }
  }
}

PB::WRITEBACK* KESTRO_WRITEBACK_MGR::read_writeback(const std::string& file) {
  // A pointer name returns the registered message itself, which the caller must not delete;
  // delete_writeback skips such names.
  if (is_pointer_name(file)) {
    // Only a name that get_pointer_file_name handed out names a message.
    auto found = live_messages().find(file);
    KESTRO_CHECK_MSG(found != live_messages().end(), "Write-back message %s is not a registered message", file.c_str());
    PB::WRITEBACK* wb = found->second;
    KESTRO_CHECK(wb != NULL);
    return wb;
  }
  // Until take() hands it out, the new message is owned here, so a refused read or parse frees it.
  KESTRO_OWNED_OBJECT<PB::WRITEBACK> wb = kestro_own_new(new PB::WRITEBACK());
  refuse_bad_input(file, [&] {
    BYTE* file_data = nullptr;
    DWORD file_size = 0;
    const bool read = ZAV_COMMON::zav_open_input_bin_file(file, file_data, file_size);
    // The file buffer is freed when this lambda ends, whether or not the parse succeeds.
    std::unique_ptr<BYTE[]> owned(file_data);
    KESTRO_CHECK_MSG(read && file_size > 0 && file_data != NULL, "%s", "file_size > 0 && file_data != NULL");
    const bool text = ZAV_COMMON::match_extension(file, {TEXT_EXTENSION});
    parse_message(file_data, file_size, text, wb.get(), "file " + file);
  });
  // The caller owns the returned message.
  return wb.take();
}

PB::WRITEBACK* KESTRO_WRITEBACK_MGR::parse_writeback(uint32_t size, const uint8_t* data, bool text) {
  KESTRO_CHECK(size > 0 && data != NULL);
  KESTRO_OWNED_OBJECT<PB::WRITEBACK> wb = kestro_own_new(new PB::WRITEBACK());
  // An empty name means a parse failure is reported without naming a file.
  refuse_bad_input("", [&] { parse_message(data, size, text, wb.get(), "data"); });
  return wb.take();
}

std::string KESTRO_WRITEBACK_MGR::get_pointer_file_name(PB::WRITEBACK* wb) {
  KESTRO_CHECK(wb != NULL);
  // "%p" already writes "0x" here: the address goes out as plain hex digits.
  const std::string name =
      stl_sprintf("0x%" PRIxPTR "%s", reinterpret_cast<uintptr_t>(static_cast<void*>(wb)), POINTER_EXTENSION);
  // Registering the same message again gives the same name and only rewrites its entry; the
  // message stays owned by the caller.
  live_messages()[name] = wb;
  return name;
}

void KESTRO_WRITEBACK_MGR::delete_writeback(PB::WRITEBACK*& wb, const std::string& file) {
  KESTRO_CHECK(wb != NULL);
  // A message reached through a pointer name belongs to whoever registered it, so it is not
  // deleted here.
  if (!file.empty() && is_pointer_name(file)) return;
  // Its pseudo names die with the message, before the memory can be reused.
  std::map<std::string, PB::WRITEBACK*>& live = live_messages();
  // Every pseudo name that points at this message is erased, since one message can be registered
  // under a name more than once.
  for (auto it = live.begin(); it != live.end();) it = it->second == wb ? live.erase(it) : std::next(it);
  KESTRO_RELEASE_OBJECT(wb);
}

KESTRO_WRITEBACK_HOLD::~KESTRO_WRITEBACK_HOLD() {
  // Any error from release is swallowed, so a hold that is destroyed while an error unwinds does
  // not throw a second one.
  try {
    release();
  } catch (...) {  // never-throw release: the error that unwinds goes on
  }
}

void KESTRO_WRITEBACK_HOLD::release() {
  if (m_wb == nullptr) return;
  // Clearing m_wb first makes any later release, including the one in the destructor, a no-op.
  PB::WRITEBACK* wb = std::exchange(m_wb, nullptr);
  KESTRO_WRITEBACK_MGR::delete_writeback(wb, m_file);
}
