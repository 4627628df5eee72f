// The generator's query face: factory, run generator, the top parameter
// blocks "<CNT>_ARRAY", the main-descriptor block and the parameter reads
// every block shares. Arrays and data blocks live in zav_voren_array.cpp,
// groups in zav_voren_group.cpp, firmware blocks in zav_voren_firmware.cpp.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "zav_voren_standin.h"

namespace {

// The AIB tile types a die array may set (tile generator type - 1).
constexpr DWORD MAX_DIE_TYPE = 4;
// S4 set-up record: s4 mode, dummy s4, sdm full, then zeros up to twelve
// words, the shorter of the two record lengths the bitstream's readers know
// (eight S4 masks and four IP lengths).
constexpr DWORD S4_SETUP_SIZE = 48;
// Used both as the key of the main-descriptor block in the run's block map and as that block's own
// name, so get_block("TK_MAIN_DESCR", 0) and the block's error prefix agree.
const char* const MAIN_DESCR_BLOCK = "TK_MAIN_DESCR";
// The only die-array name process_pcfs accepts; any other name recorded by add_die_array fails the
// run with VOREN_ERROR_BAD_DIE_ARRAY.
const char* const DIE_ARRAY_NAME = "AIB_ARRAY";

}  // namespace

// Writes the low byte first whatever the host byte order, so 0x11223344 becomes bytes 44 33 22 11.
void voren_put_le32(BYTE* p, DWORD value) {
  p[0] = static_cast<BYTE>(value);
  p[1] = static_cast<BYTE>(value >> 8);
  p[2] = static_cast<BYTE>(value >> 16);
  p[3] = static_cast<BYTE>(value >> 24);
}

// Formats into a fixed 256-byte buffer; vsnprintf cuts a longer result to 255 characters, so long
// names in messages are truncated rather than overflowing.
std::string voren_text(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

// The interfaces' virtual destructors are defined once here, so deleting any object through its
// interface pointer also runs the derived destructor.
VOREN_IBLOCK::~VOREN_IBLOCK() = default;
VOREN_IARRAY::~VOREN_IARRAY() = default;
VOREN_IBLOCK_GROUP::~VOREN_IBLOCK_GROUP() = default;
VOREN_IGENERATOR::~VOREN_IGENERATOR() = default;
VOREN_IGEN_FACTORY::~VOREN_IGEN_FACTORY() = default;

// Plain new: a failed allocation throws instead of returning null, which keeps the header's
// never-NULL promise.
VOREN_IGEN_FACTORY* voren_get_factory() { return new STANDIN_VOREN_FACTORY(); }

// nothrow new, so running out of memory yields NULL, the one null case the factory interface
// allows.
VOREN_IGENERATOR* STANDIN_VOREN_FACTORY::create_generator() { return new (std::nothrow) STANDIN_VOREN_RUN_GENERATOR(); }

// ---------------------------------------------------------------- blocks

STANDIN_VOREN_BLOCK::STANDIN_VOREN_BLOCK(std::string name, std::vector<STANDIN_PARAM> params)
    : m_name(std::move(name)), m_params(std::move(params)) {}

// Prefixes the block name to the reason and always returns false, so bool methods can end with
// return refuse(...) while void methods just ignore the result.
bool STANDIN_VOREN_BLOCK::refuse(const std::string& what) const {
  standin_set_last_error(m_name + ": " + what);
  return false;
}

// The base block takes no input of any kind; each setter only records why, and the block's state
// is left unchanged.
void STANDIN_VOREN_BLOCK::set_data(DWORD, const BYTE*, DWORD, const BYTE*) { refuse("the block takes no data"); }
void STANDIN_VOREN_BLOCK::set_file(DWORD, const std::string&) { refuse("the block takes no file"); }
void STANDIN_VOREN_BLOCK::set_frame_sizes(const DWORD*, DWORD) { refuse("the block takes no frame sizes"); }
void STANDIN_VOREN_BLOCK::set_delay(DWORD) { refuse("the block takes no delay"); }
bool STANDIN_VOREN_BLOCK::process(bool) { return refuse("the block has no input to process"); }
DWORD STANDIN_VOREN_BLOCK::get_data_size() { return 0; }
void STANDIN_VOREN_BLOCK::copy_data(BYTE*) {}
// Forwards to the virtual get_data_size, so a derived block that overrides only get_data_size
// answers both calls the same way.
DWORD STANDIN_VOREN_BLOCK::get_size() { return get_data_size(); }

// The default block never has output; the reason goes to `why`, not to the last error.
bool STANDIN_VOREN_BLOCK::output_ready(std::string& why) const {
  why = "the block has no output";
  return false;
}
void STANDIN_VOREN_BLOCK::write_output(BYTE*) const {}
bool STANDIN_VOREN_BLOCK::add_active_range(DWORD, DWORD) { return refuse("the block takes no frame ranges"); }

const STANDIN_PARAM* STANDIN_VOREN_BLOCK::find(const std::string& name) const {
  return standin_find_param(m_params, name);
}

// Counts every stored value, rows times width; a width-3 parameter with 2 rows gives 6.
DWORD STANDIN_VOREN_BLOCK::get_arg_count(const std::string& name) {
  const STANDIN_PARAM* param = find(name);
  return param == nullptr ? 0 : static_cast<DWORD>(param->values.size());
}
DWORD STANDIN_VOREN_BLOCK::get_arg_size(const std::string& name) { return get_arg_count(name); }
DWORD STANDIN_VOREN_BLOCK::get_arg_width(const std::string& name) {
  const STANDIN_PARAM* param = find(name);
  return param == nullptr ? 0 : param->width;
}

// Index is flat and row-major; a missing name or an index at or past the value count records the
// reason and reads as 0.
DWORD STANDIN_VOREN_BLOCK::get_arg_value(const std::string& name, DWORD index) {
  const STANDIN_PARAM* param = find(name);
  if (param == nullptr) {
    refuse("no parameter " + name);
    return 0;
  }
  if (index >= param->values.size()) {
    refuse(voren_text("value %u is out of range (%u values) of ", index, static_cast<DWORD>(param->values.size())) +
           name);
    return 0;
  }
  return param->values[index];
}

DWORD STANDIN_VOREN_BLOCK::get_arg_value2(const std::string& name, DWORD row, DWORD column) {
  const STANDIN_PARAM* param = find(name);
  if (param == nullptr) {
    refuse("no parameter " + name);
    return 0;
  }
  // Computed in 64 bits so row * width cannot wrap; width 3, row 2, column 1 gives index 7.
  const QWORD index = static_cast<QWORD>(row) * param->width + column;
  // The column check stops column 3 of a width-3 parameter from silently reading row + 1, column
  // 0.
  if (column >= param->width || index >= param->values.size()) {
    refuse(voren_text("row %u column %u is out of range (width %u) of ", row, column, param->width) + name);
    return 0;
  }
  return param->values[index];
}

// Only the main-descriptor block describes option fields; every other block zeroes all three
// outputs and fails.
bool STANDIN_VOREN_BLOCK::get_option_location(const std::string& field, const std::string&, DWORD& location,
                                              DWORD& offset, DWORD& width) {
  location = offset = width = 0;
  return refuse("the block has no option field " + field);
}

DWORD STANDIN_VOREN_BLOCK::get_option_size(const std::string& field, const std::string&) {
  refuse("the block has no option field " + field);
  return 0;
}

// Holds the device set alongside the layout pointer that process_pcfs takes from a family of that
// set.
STANDIN_VOREN_MAIN_DESCR_BLOCK::STANDIN_VOREN_MAIN_DESCR_BLOCK(std::shared_ptr<const STANDIN_DEVICE_SET> set,
                                                               const STANDIN_LAYOUT* layout)
    : STANDIN_VOREN_BLOCK(MAIN_DESCR_BLOCK, {}), m_set(std::move(set)), m_layout(layout) {}

// The defaults are ready from the start; nothing to process.
bool STANDIN_VOREN_MAIN_DESCR_BLOCK::process(bool) { return true; }

// The size comes from the layout alone, so it is known even before process, which has nothing to
// do.
DWORD STANDIN_VOREN_MAIN_DESCR_BLOCK::get_data_size() { return output_size(); }
DWORD STANDIN_VOREN_MAIN_DESCR_BLOCK::output_size() const { return m_layout->bytes; }

void STANDIN_VOREN_MAIN_DESCR_BLOCK::copy_data(BYTE* data) {
  if (data == nullptr) {
    refuse("no destination");
    return;
  }
  write_output(data);
}

// Starts from all zeros, then writes each (byte offset, value) default as a little-endian word;
// later defaults at the same offset overwrite earlier ones.
void STANDIN_VOREN_MAIN_DESCR_BLOCK::write_output(BYTE* data) const {
  std::memset(data, 0, m_layout->bytes);
  for (const auto& entry : m_layout->defaults) {
    // A default that does not fit the block is skipped, never written past it.
    if (static_cast<QWORD>(entry.first) + 4 > m_layout->bytes) {
      refuse(voren_text("default at byte %u lies outside the block", entry.first));
      continue;
    }
    voren_put_le32(data + entry.first, entry.second);
  }
}

const STANDIN_FIELD* STANDIN_VOREN_MAIN_DESCR_BLOCK::find_field(const std::string& field,
                                                                const std::string& block_name) const {
  // The block name must match the layout's block name exactly, or no field is found.
  if (block_name != m_layout->block) {
    refuse("no block description named " + block_name);
    return nullptr;
  }
  const STANDIN_FIELD* found = m_layout->find_field(field);
  if (found == nullptr) refuse("no main-descriptor field " + field);
  return found;
}

bool STANDIN_VOREN_MAIN_DESCR_BLOCK::get_option_location(const std::string& field, const std::string& block_name,
                                                         DWORD& location, DWORD& offset, DWORD& width) {
  location = offset = width = 0;
  const STANDIN_FIELD* found = find_field(field, block_name);
  if (found == nullptr) return false;
  // A 32-bit aligned location plus the offset inside it, so that a caller
  // that drops either part is caught by the first unaligned field.
  const DWORD first = found->first_bit();
  // A field starting at bit 37 reports location 32 and offset 5; one at bit 64 reports 64 and 0.
  location = first & ~31u;
  offset = first & 31u;
  width = found->width;
  return true;
}

DWORD STANDIN_VOREN_MAIN_DESCR_BLOCK::get_option_size(const std::string& field, const std::string& block_name) {
  const STANDIN_FIELD* found = find_field(field, block_name);
  return found == nullptr ? 0 : found->width;
}

// ---------------------------------------------------------------- generator base

namespace {
// Gives every unsupported operation of the base generator the same message form, "generator:
// <name> is not supported here".
void not_supported(const char* what) {
  standin_set_last_error(std::string("generator: ") + what + " is not supported here");
}
}  // namespace

// The base generator supports none of these: each records why and returns null, 0 or
// VOREN_ERROR_NOT_READY.
void STANDIN_VOREN_GENERATOR::set_family_pcf(const std::string&) { not_supported("set_family_pcf"); }
void STANDIN_VOREN_GENERATOR::set_device_pcf(const std::string&) { not_supported("set_device_pcf"); }
void STANDIN_VOREN_GENERATOR::add_die_array(const std::string&, DWORD, DWORD, DWORD) { not_supported("add_die_array"); }
DWORD STANDIN_VOREN_GENERATOR::process_pcfs(bool, bool, bool, const void*, DWORD) {
  not_supported("process_pcfs");
  return VOREN_ERROR_NOT_READY;
}
VOREN_IBLOCK* STANDIN_VOREN_GENERATOR::get_block(const std::string&, DWORD) {
  not_supported("get_block");
  return nullptr;
}
VOREN_IARRAY* STANDIN_VOREN_GENERATOR::create_array(const std::string&, DWORD, DWORD) {
  not_supported("create_array");
  return nullptr;
}
VOREN_IBLOCK_GROUP* STANDIN_VOREN_GENERATOR::create_block_group() {
  not_supported("create_block_group");
  return nullptr;
}
// The caller reads and writes run settings through this pointer; it stays valid as long as the
// generator lives.
VOREN_MGR_PARAM* STANDIN_VOREN_GENERATOR::get_mgr_param() { return &m_param; }
void STANDIN_VOREN_GENERATOR::run_all_blocks() { not_supported("run_all_blocks"); }
void STANDIN_VOREN_GENERATOR::end_threaded_run() { not_supported("end_threaded_run"); }
void STANDIN_VOREN_GENERATOR::end_section_pass() { not_supported("end_section_pass"); }
void STANDIN_VOREN_GENERATOR::dump_golden_data(const std::string&) { not_supported("dump_golden_data"); }
void STANDIN_VOREN_GENERATOR::end_golden_dump(DWORD) { not_supported("end_golden_dump"); }
DWORD STANDIN_VOREN_GENERATOR::get_lib_count() {
  not_supported("get_lib_count");
  return 0;
}
// The run generator inherits this, which agrees with its library count of 0: every index is out of
// range.
DWORD STANDIN_VOREN_GENERATOR::get_lib_value(DWORD index) {
  standin_set_last_error(voren_text("generator: library value %u is out of range (0 values)", index));
  return 0;
}
DWORD STANDIN_VOREN_GENERATOR::get_direction_value(DWORD) {
  not_supported("get_direction_value");
  return 0;
}
DWORD STANDIN_VOREN_GENERATOR::get_2d_lib_size() {
  not_supported("get_2d_lib_size");
  return 0;
}
void STANDIN_VOREN_GENERATOR::copy_2d_lib(BYTE*, DWORD) { not_supported("copy_2d_lib"); }
DWORD STANDIN_VOREN_GENERATOR::get_s4_setup_size() {
  not_supported("get_s4_setup_size");
  return 0;
}
void STANDIN_VOREN_GENERATOR::copy_s4_setup(BYTE*, DWORD) { not_supported("copy_s4_setup"); }
DWORD STANDIN_VOREN_GENERATOR::get_morvex_codebook_size(DWORD) {
  not_supported("get_morvex_codebook_size");
  return 0;
}
DWORD STANDIN_VOREN_GENERATOR::copy_morvex_codebook(BYTE*, DWORD, DWORD, DWORD) {
  not_supported("copy_morvex_codebook");
  return 0;
}

// ---------------------------------------------------------------- run generator

void STANDIN_VOREN_RUN_GENERATOR::set_family_pcf(const std::string& name) { m_family_pcf = name; }
void STANDIN_VOREN_RUN_GENERATOR::set_device_pcf(const std::string& name) { m_device_pcf = name; }

// Only records the tile; it is checked and applied by each later process_pcfs, and the list is
// never cleared there, so tiles carry over to later runs.
void STANDIN_VOREN_RUN_GENERATOR::add_die_array(const std::string& name, DWORD x, DWORD y, DWORD type) {
  m_die_arrays.push_back(DIE_ARRAY{name, x, y, type});
}

// Leaves the same empty state a new run starts from, so get_block and create_array keep refusing
// after a failed run; returns the code so callers can write return fail_run(...).
DWORD STANDIN_VOREN_RUN_GENERATOR::fail_run(DWORD code, const std::string& text) {
  m_arrays.clear();
  m_blocks.clear();
  m_device = nullptr;
  m_set.reset();
  standin_set_last_error("process_pcfs: " + text);
  return code;
}

// Checks run in order family, device, family match, then die arrays, and the first failure decides
// the returned code.
DWORD STANDIN_VOREN_RUN_GENERATOR::process_pcfs(bool, bool, bool, const void*, DWORD) {
  // A new run drops whatever an earlier one built.
  m_arrays.clear();
  m_blocks.clear();
  m_device = nullptr;
  m_set.reset();
  std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
  const STANDIN_FAMILY* family = set->find_family(m_family_pcf);
  if (family == nullptr) return fail_run(VOREN_ERROR_UNKNOWN_FAMILY, "unknown family \"" + m_family_pcf + "\"");
  const STANDIN_DEVICE* device = set->find_device(m_device_pcf);
  if (device == nullptr) return fail_run(VOREN_ERROR_UNKNOWN_DEVICE, "unknown device \"" + m_device_pcf + "\"");
  if (device->family != family) {
    return fail_run(VOREN_ERROR_FAMILY_MISMATCH,
                    "device \"" + device->pcf + "\" is not of family \"" + family->name + "\"");
  }
  // Each recorded tile sets the sector type of its AIB sector, on the run's
  // own copy of the AIB parameters.
  const STANDIN_ARRAY* aib = device->find_array("AIB");
  // A copy, so die-array types change only this run's AIB block and never the device set's
  // parameters.
  std::vector<STANDIN_PARAM> aib_params;
  if (aib != nullptr) aib_params = aib->params;
  for (const DIE_ARRAY& die : m_die_arrays) {
    if (die.name != DIE_ARRAY_NAME || aib == nullptr) {
      return fail_run(VOREN_ERROR_BAD_DIE_ARRAY, "no die array \"" + die.name + "\" on \"" + device->pcf + "\"");
    }
    const STANDIN_CNT_KIND* kind = family->find_cnt("AIB");
    const DWORD type_count = kind == nullptr ? 0 : static_cast<DWORD>(kind->types.size());
    // With three AIB sector types only types 0..2 pass; type 4 is refused even though it is within
    // MAX_DIE_TYPE.
    if (die.x >= aib->max_x || die.y >= aib->max_y || die.type > MAX_DIE_TYPE || die.type >= type_count) {
      return fail_run(
          VOREN_ERROR_BAD_DIE_ARRAY,
          voren_text("die array at (%u, %u) with type %u does not fit the AIB array", die.x, die.y, die.type));
    }
    // Row-major over the AIB grid: max_x 4 and tile (1, 2) give row 9 of ARRAY_TYPE.
    const QWORD row = static_cast<QWORD>(die.y) * aib->max_x + die.x;
    STANDIN_PARAM* types = nullptr;
    for (STANDIN_PARAM& param : aib_params) {
      // No break, so with duplicate ARRAY_TYPE entries the last one is the one changed.
      if (param.name == "ARRAY_TYPE") types = &param;
    }
    if (types == nullptr || types->width != 1 || row >= types->values.size()) {
      return fail_run(VOREN_ERROR_BAD_DIE_ARRAY, "the AIB array has no type of row " + std::to_string(row));
    }
    types->values[row] = die.type;
  }
  // Built in a local map and published only after every check has passed, so a failing run never
  // leaves half its blocks visible; two arrays with the same kind keep only the later block.
  std::map<std::string, std::unique_ptr<STANDIN_VOREN_BLOCK>> blocks;
  for (const STANDIN_ARRAY& array : device->arrays) {
    const std::string name = array.cnt + "_ARRAY";
    blocks[name] = std::make_unique<STANDIN_VOREN_PARAM_BLOCK>(name, &array == aib ? aib_params : array.params);
  }
  // m_set keeps the device set alive while m_device, taken from it, is in use.
  m_set = set;
  m_device = device;
  m_blocks = std::move(blocks);
  // A family without a layout gets no TK_MAIN_DESCR block, and get_block for it then fails.
  if (family->layout != nullptr) {
    m_blocks[MAIN_DESCR_BLOCK] = std::make_unique<STANDIN_VOREN_MAIN_DESCR_BLOCK>(set, family->layout);
  }
  // Firmware blocks read the run record when they produce output, so the
  // caller may set the firmware type and size after this call.
  for (const char* name : {"CNT_FW", "PALMO_CAL"}) {
    m_blocks[name] = std::make_unique<STANDIN_VOREN_FIRMWARE_BLOCK>(name, &m_param);
  }
  // The two parameter blocks differ only in their side index, 0 for west and 1 for east, and share
  // the run record.
  m_blocks["FW_PARAMS_WEST"] = std::make_unique<STANDIN_VOREN_FW_PARAMS_BLOCK>("FW_PARAMS_WEST", 0, &m_param);
  m_blocks["FW_PARAMS_EAST"] = std::make_unique<STANDIN_VOREN_FW_PARAMS_BLOCK>("FW_PARAMS_EAST", 1, &m_param);
  return VOREN_NO_ERROR;
}

// m_device is set only by a successful process_pcfs, so this also refuses after a failed run.
VOREN_IBLOCK* STANDIN_VOREN_RUN_GENERATOR::get_block(const std::string& name, DWORD index) {
  if (m_device == nullptr) {
    standin_set_last_error("get_block: process_pcfs has not succeeded");
    return nullptr;
  }
  if (index != 0) {
    standin_set_last_error(voren_text("get_block: index %u is not 0", index));
    return nullptr;
  }
  auto it = m_blocks.find(name);
  if (it == m_blocks.end()) {
    standin_set_last_error("get_block: no block \"" + name + "\" on \"" + m_device->pcf + "\"");
    return nullptr;
  }
  return it->second.get();
}

// Each call allocates a new group that the caller owns.
VOREN_IBLOCK_GROUP* STANDIN_VOREN_RUN_GENERATOR::create_block_group() { return new STANDIN_VOREN_BLOCK_GROUP(m_pool); }

// run_all_blocks, end_section_pass and dump_golden_data work on the arrays
// and live beside them.
void STANDIN_VOREN_RUN_GENERATOR::end_threaded_run() {}
void STANDIN_VOREN_RUN_GENERATOR::end_golden_dump(DWORD) {}

// No decompression libraries, direction values or 2-D tables: nothing is
// compressed.
DWORD STANDIN_VOREN_RUN_GENERATOR::get_lib_count() { return 0; }
// Every direction reads as 0, and the 2-D table is empty and copies nothing.
DWORD STANDIN_VOREN_RUN_GENERATOR::get_direction_value(DWORD) { return 0; }
DWORD STANDIN_VOREN_RUN_GENERATOR::get_2d_lib_size() { return 0; }
void STANDIN_VOREN_RUN_GENERATOR::copy_2d_lib(BYTE*, DWORD) {}
// The fixed record length, independent of the run settings.
DWORD STANDIN_VOREN_RUN_GENERATOR::get_s4_setup_size() { return S4_SETUP_SIZE; }

void STANDIN_VOREN_RUN_GENERATOR::copy_s4_setup(BYTE* data, DWORD size) {
  // The buffer must be exactly 48 bytes; a larger one is refused too, and nothing is written.
  if (data == nullptr || size != S4_SETUP_SIZE) {
    standin_set_last_error(voren_text("copy_s4_setup: size %u is not %u", size, S4_SETUP_SIZE));
    return;
  }
  // Each byte-wide setting is widened to a little-endian word: s4 mode at bytes 0-3, dummy s4 at
  // 4-7, sdm full at 8-11.
  voren_put_le32(data, m_param.tk_s4_mode);
  voren_put_le32(data + 4, m_param.tk_dummy_s4);
  voren_put_le32(data + 8, m_param.tk_sdm_full);
  std::fill(data + 12, data + S4_SETUP_SIZE, BYTE{0});
}

// Every block type has an empty codebook, and copying one writes nothing and returns 0.
DWORD STANDIN_VOREN_RUN_GENERATOR::get_morvex_codebook_size(DWORD) { return 0; }
DWORD STANDIN_VOREN_RUN_GENERATOR::copy_morvex_codebook(BYTE*, DWORD, DWORD, DWORD) { return 0; }
