// The parameter server's data model, its search helpers, the type-name
// tables and the look-ups of the write-back layout record.
#include "zav_holv.h"

#include <cstdio>
#include <utility>

#include "standin_device_set.h"

namespace {

// The message is cut to 159 characters by snprintf. The count is printed with %zu because it comes
// from a size_t.
std::string index_text(const char* what, DWORD index, size_t count) {
  char text[160];
  std::snprintf(text, sizeof(text), "%s index %u is out of range (%zu entries)", what, index, count);
  return text;
}

template <typename T>
void delete_all(std::vector<T*>& list) {
  // The list owns its items; clearing after deleting leaves no dangling pointers behind.
  for (T* item : list) delete item;
  list.clear();
}

// Data-block types by data-kind name.
struct DATA_BLOCK_TYPE {
  const char* name;
  DWORD type;
};
// Names are matched without ASCII case in check_type_name_supported, and the first match wins; the
// number is what it writes to *value.
constexpr DATA_BLOCK_TYPE DATA_BLOCK_TYPES[] = {
    {"CRAM", 1},      {"ERAM", 2},      {"BBUS", 3},      {"CRAM_HIPI", 4},   {"REGSCAN", 5},        {"AIB_CSR", 6},
    {"PALMO_CSR", 7}, {"HIP_KLMM", 8},  {"EHIP_KLMM", 9}, {"KLMM2", 10},      {"AIBAUX_REFCLK", 11}, {"IO_CSR", 12},
    {"UIB_CSR", 13},  {"UIB_BBUS", 14}, {"DIB_BBUS", 15}, {"ESRAM_BBUS", 16},
};

const ZAV_DEV_UNIQUE_SECTOR& empty_unique_sector() {
  // The function-local static lives for the whole program. That lets get_unique_sector return a
  // reference even for a type it does not hold.
  static const ZAV_DEV_UNIQUE_SECTOR empty;
  return empty;
}

}  // namespace

// ---------------------------------------------------------------- HOLV_PARAMETER

HOLV_PARAMETER::HOLV_PARAMETER(DWORD id, DWORD data_index, std::vector<DWORD> values, std::vector<DWORD> offsets)
    : m_id(id), m_data_index(data_index), m_values(std::move(values)), m_offsets(std::move(offsets)) {
  // Offsets default to the positions of the constants.
  if (m_offsets.size() != m_values.size()) {
    // Any count mismatch, including empty offsets, replaces the offsets with positions. For
    // example, values {7, 9} with no offsets get offsets {0, 1}; a longer or shorter offsets list
    // is discarded the same way.
    m_offsets.resize(m_values.size());
    for (size_t i = 0; i < m_offsets.size(); ++i) m_offsets[i] = static_cast<DWORD>(i);
  }
}
DWORD HOLV_PARAMETER::get_id() const { return m_id; }
DWORD HOLV_PARAMETER::get_data_index() const { return m_data_index; }
DWORD HOLV_PARAMETER::get_length() const { return static_cast<DWORD>(m_values.size()); }
// An out-of-range index returns 0, which looks like a stored 0; only standin_last_error() tells
// them apart.
DWORD HOLV_PARAMETER::get_const_offset(DWORD i) const {
  if (i >= m_offsets.size()) {
    standin_set_last_error(index_text("parameter offset", i, m_offsets.size()));
    return 0;
  }
  return m_offsets[i];
}
DWORD HOLV_PARAMETER::get_const_value(DWORD i) const {
  if (i >= m_values.size()) {
    standin_set_last_error(index_text("parameter value", i, m_values.size()));
    return 0;
  }
  return m_values[i];
}

// ---------------------------------------------------------------- HOLV_ARG

HOLV_ARG::HOLV_ARG(DWORD id, DWORD data_index, DWORD width, std::vector<DWORD> values)
    : m_id(id), m_data_index(data_index), m_width(width), m_values(std::move(values)) {}
DWORD HOLV_ARG::get_id() const { return m_id; }
DWORD HOLV_ARG::get_data_index() const { return m_data_index; }
DWORD HOLV_ARG::get_width() const { return m_width; }
// Integer division drops a trailing partial row. For example, 7 values of width 3 give 2 rows, and
// width 0 gives none.
DWORD HOLV_ARG::get_row_count() const { return m_width == 0 ? 0 : static_cast<DWORD>(m_values.size() / m_width); }
const std::vector<DWORD>& HOLV_ARG::get_values() const { return m_values; }

// ---------------------------------------------------------------- containers

HOLV_DEVICE_INFO::~HOLV_DEVICE_INFO() {
  // The device info owns every parameter and argument put into it.
  delete_all(m_parameters);
  delete_all(m_arguments);
}
const std::vector<HOLV_PARAMETER*>* HOLV_DEVICE_INFO::get_parameter_list() const { return &m_parameters; }
const std::vector<HOLV_ARG*>* HOLV_DEVICE_INFO::get_argument_list() const { return &m_arguments; }
// Takes ownership of the new entry. A replaced entry is deleted and the new one keeps its
// position, so any pointer to the old entry obtained earlier no longer points at a live object.
void HOLV_DEVICE_INFO::put_parameter(HOLV_PARAMETER* parameter) {
  for (HOLV_PARAMETER*& old : m_parameters) {
    if (old->get_id() == parameter->get_id() && old->get_data_index() == parameter->get_data_index()) {
      delete old;
      old = parameter;
      return;
    }
  }
  m_parameters.push_back(parameter);
}
// Same rule as put_parameter: same (id, data index) replaces in place and deletes the old
// argument, otherwise it is appended.
void HOLV_DEVICE_INFO::put_argument(HOLV_ARG* argument) {
  for (HOLV_ARG*& old : m_arguments) {
    if (old->get_id() == argument->get_id() && old->get_data_index() == argument->get_data_index()) {
      delete old;
      old = argument;
      return;
    }
  }
  m_arguments.push_back(argument);
}

HOLV_OPTION_BIT::HOLV_OPTION_BIT(DWORD id, DWORD bit_index, DWORD bit_offset)
    : m_id(id), m_bit_index(bit_index), m_bit_offset(bit_offset) {}
DWORD HOLV_OPTION_BIT::get_id() const { return m_id; }
DWORD HOLV_OPTION_BIT::get_bit_index() const { return m_bit_index; }
DWORD HOLV_OPTION_BIT::get_bit_offset() const { return m_bit_offset; }

HOLV_DYN_ITEM::HOLV_DYN_ITEM(DWORD kind, DWORD length_bits) : m_kind(kind), m_length(length_bits) {}
// Each item owns its option bits, and each block owns its items, so deleting a family info frees
// the whole tree.
HOLV_DYN_ITEM::~HOLV_DYN_ITEM() { delete_all(m_bits); }
DWORD HOLV_DYN_ITEM::get_kind() const { return m_kind; }
DWORD HOLV_DYN_ITEM::get_length() const { return m_length; }
const std::vector<HOLV_OPTION_BIT*>* HOLV_DYN_ITEM::get_ob_list() const { return &m_bits; }
void HOLV_DYN_ITEM::add_option_bit(HOLV_OPTION_BIT* bit) { m_bits.push_back(bit); }

HOLV_BLOCK::HOLV_BLOCK(DWORD kind, DWORD length_words) : m_kind(kind), m_length(length_words) {}
HOLV_BLOCK::~HOLV_BLOCK() { delete_all(m_items); }
DWORD HOLV_BLOCK::get_kind() const { return m_kind; }
DWORD HOLV_BLOCK::get_length() const { return m_length; }
const std::vector<HOLV_DYN_ITEM*>* HOLV_BLOCK::get_dyn_list() const { return &m_items; }
void HOLV_BLOCK::add_dyn_item(HOLV_DYN_ITEM* item) { m_items.push_back(item); }

HOLV_FAMILY_INFO::~HOLV_FAMILY_INFO() { delete_all(m_blocks); }
const std::vector<HOLV_BLOCK*>* HOLV_FAMILY_INFO::get_block_list() const { return &m_blocks; }
void HOLV_FAMILY_INFO::add_block(HOLV_BLOCK* block) { m_blocks.push_back(block); }

HOLV_INFO::HOLV_INFO(HOLV_DEVICE_INFO* device_info, HOLV_FAMILY_INFO* family_info)
    : m_device_info(device_info), m_family_info(family_info) {}
// Either pointer may be null; deleting null does nothing.
HOLV_INFO::~HOLV_INFO() {
  delete m_device_info;
  delete m_family_info;
}
HOLV_DEVICE_INFO* HOLV_INFO::get_device_info() const { return m_device_info; }
HOLV_FAMILY_INFO* HOLV_INFO::get_family_info() const { return m_family_info; }

// ---------------------------------------------------------------- HOLV_MANAGER

HOLV_PARAMETER* HOLV_MANAGER::search_parameter_from_list(DWORD id, const std::vector<HOLV_PARAMETER*>* list,
                                                         DWORD data_index) {
  // A null list is treated like an empty one, and null entries are skipped. Both end in the error
  // below.
  if (list != nullptr) {
    for (HOLV_PARAMETER* parameter : *list) {
      if (parameter != nullptr && parameter->get_id() == id && parameter->get_data_index() == data_index) {
        return parameter;
      }
    }
  }
  char text[96];
  std::snprintf(text, sizeof(text), "no parameter %u at data index %u", id, data_index);
  standin_set_last_error(text);
  return nullptr;
}

HOLV_ARG* HOLV_MANAGER::search_argument_from_list(DWORD id, const std::vector<HOLV_ARG*>* list, DWORD data_index) {
  if (list != nullptr) {
    for (HOLV_ARG* argument : *list) {
      if (argument != nullptr && argument->get_id() == id && argument->get_data_index() == data_index) {
        return argument;
      }
    }
  }
  char text[96];
  std::snprintf(text, sizeof(text), "no argument %u at data index %u", id, data_index);
  standin_set_last_error(text);
  return nullptr;
}

// The row pointers point into the argument's own vector. They stay valid only while that argument
// lives and is not replaced by put_argument.
std::vector<const DWORD*> HOLV_MANAGER::get_uint_arg_list(const HOLV_ARG* arg, DWORD& width) {
  std::vector<const DWORD*> rows;
  width = 0;
  if (arg == nullptr || arg->get_width() == 0) {
    standin_set_last_error("no argument rows");
    return rows;
  }
  width = arg->get_width();
  const std::vector<DWORD>& values = arg->get_values();
  const DWORD row_count = arg->get_row_count();
  rows.reserve(row_count);
  // The product is formed in size_t so that row times width cannot wrap a DWORD.
  for (DWORD row = 0; row < row_count; ++row) rows.push_back(values.data() + static_cast<size_t>(row) * width);
  return rows;
}

// Kind 2 scans the fixed table. Kind 4 scans every layout of the device set, and the first layout
// holding the field supplies its id. Any other kind always fails.
bool HOLV_MANAGER::check_type_name_supported(DWORD kind, const std::string& name, DWORD* value, void*) {
  DWORD found = HOLV_BLOCK_INVALID;
  if (kind == HOLV_TYPE_KIND_DATA_BLOCK) {
    for (const DATA_BLOCK_TYPE& entry : DATA_BLOCK_TYPES) {
      if (standin_equal_nocase(name, entry.name)) {
        found = entry.type;
        break;
      }
    }
  } else if (kind == HOLV_TYPE_KIND_OPTION_BIT) {
    std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
    for (const STANDIN_LAYOUT& layout : set->layouts()) {
      if (const STANDIN_FIELD* field = layout.find_field(name)) {
        found = field->id;
        break;
      }
    }
  }
  // The answer is written even on failure, as HOLV_BLOCK_INVALID, so callers can test the value or
  // the return.
  if (value != nullptr) *value = found;
  if (found == HOLV_BLOCK_INVALID) {
    char text[64];
    std::snprintf(text, sizeof(text), "type name of kind %u is not supported: ", kind);
    standin_set_last_error(text + name);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- ZAV_DEV_INFO

DWORD ZAV_DEV_INFO::get_sector_type(DWORD sector_id) const {
  // A missing sector id reads as type 0, which cannot be told apart from a real type 0.
  auto it = sector_types.find(sector_id);
  return it == sector_types.end() ? 0 : it->second;
}
const ZAV_DEV_UNIQUE_SECTOR& ZAV_DEV_INFO::get_unique_sector(DWORD type) const {
  auto it = unique_sectors.find(type);
  // A missing type yields the shared all-zero sector, whose maps are empty, so the three place
  // look-ups below return 0 for it.
  return it == unique_sectors.end() ? empty_unique_sector() : it->second;
}
DWORD ZAV_DEV_INFO::get_register_place(DWORD type, DWORD reg) const {
  const ZAV_DEV_UNIQUE_SECTOR& sector = get_unique_sector(type);
  auto it = sector.register_places.find(reg);
  return it == sector.register_places.end() ? 0 : it->second;
}
QWORD ZAV_DEV_INFO::get_eram_block_place(DWORD type, DWORD index) const {
  const ZAV_DEV_UNIQUE_SECTOR& sector = get_unique_sector(type);
  auto it = sector.eram_block_places.find(index);
  return it == sector.eram_block_places.end() ? 0 : it->second;
}
DWORD ZAV_DEV_INFO::get_lutram_place(DWORD type, DWORD index) const {
  const ZAV_DEV_UNIQUE_SECTOR& sector = get_unique_sector(type);
  auto it = sector.lutram_places.find(index);
  return it == sector.lutram_places.end() ? 0 : it->second;
}
DWORD ZAV_DEV_INFO::get_lutram_bit(DWORD group, DWORD bit) const {
  // The index is formed in 64 bits so that a huge group cannot wrap. For example, group 2, bit 5
  // gives entry 69. A bit of 32 or more is refused, so it cannot reach into the next group.
  const QWORD entry = static_cast<QWORD>(group) * 32 + bit;
  if (bit >= 32 || entry >= lutram_bits.size()) return 0;
  return lutram_bits[entry];
}
