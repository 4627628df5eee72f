// devset: the synthetic device set that every device-data stand-in reads.
// One XML file (validated against its schema) describes families, sector
// types, the main-descriptor layout, devices with their sector arrays, and
// orderable parts. The loaded set is immutable and shared as snapshots.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rux_types.h"

// A named list of values, `width` values per row (a generator parameter).
struct STANDIN_PARAM {
  std::string name;
  DWORD width = 1;
  std::vector<DWORD> values;
  DWORD row_count() const { return width == 0 ? 0 : static_cast<DWORD>(values.size() / width); }
};

// The parameter of exactly that name in a list, or null.
const STANDIN_PARAM* standin_find_param(const std::vector<STANDIN_PARAM>& params, const std::string& name);

// The generator data block of one data kind ("CRAM", "ERAM", ...).
struct STANDIN_BLOCK {
  std::string data;
  std::vector<STANDIN_PARAM> params;
  const STANDIN_PARAM* find_param(const std::string& name) const;
};

// Geometry of one sector type of a CNT kind.
struct STANDIN_SECTOR_TYPE {
  std::string cnt;
  std::string name;
  DWORD index = 0;  // position in the kind's type list
  std::vector<STANDIN_BLOCK> blocks;
  DWORD regscan_dwords = 0;  // write-back register-scan size; 0 without <writeback>
  bool has_sector_file = false;
  DWORD dr0 = 0;                                                   // sector file: first DR part, bits
  std::vector<std::pair<DWORD, DWORD>> swizzle;                    // sector file: (offset, swizzle type)
  const STANDIN_BLOCK* find_block(const std::string& data) const;  // any case; null when absent
  // First value of `param` in block `data`; `fallback` when either is absent.
  DWORD block_value(const std::string& data, const std::string& param, DWORD fallback = 0) const;
};

// One CNT kind of a family with its sector-type names in index order.
struct STANDIN_CNT_KIND {
  std::string name;                               // upper case: SECTOR, AIB, IO, UIB, DIB, ESRAM
  std::vector<std::string> types;                 // index order
  std::vector<STANDIN_SECTOR_TYPE> sector_types;  // only the types with a <sector_type> element
  // Index of a type name in `types`, or -1.
  int type_index(const std::string& type) const;
  const STANDIN_SECTOR_TYPE* find_sector_type(const std::string& type) const;
};

struct STANDIN_FIELD {
  DWORD id = 0;
  std::string name;
  DWORD byte = 0;
  DWORD bit = 0;
  DWORD width = 0;
  DWORD first_bit() const { return byte * 8 + bit; }
};

struct STANDIN_RESERVED {
  DWORD byte = 0;
  DWORD bits = 0;
  std::string what;
};

// A main-descriptor layout: the one source of the descriptor's field
// positions.
struct STANDIN_LAYOUT {
  std::string name;
  std::string block;  // "TK_MAIN_DESCR"
  DWORD bytes = 0;
  std::vector<std::pair<DWORD, DWORD>> defaults;  // (byte, 32-bit little-endian value)
  std::vector<STANDIN_FIELD> fields;              // ascending first bit
  std::vector<STANDIN_RESERVED> reserved;
  const STANDIN_FIELD* find_field(const std::string& name) const;  // exact name
  const STANDIN_FIELD* find_field_by_id(DWORD id) const;
};

struct STANDIN_FAMILY {
  std::string name;  // lower case, e.g. "tuskar"
  DWORD code = 0;    // generator family code
  std::string layout_name;
  const STANDIN_LAYOUT* layout = nullptr;
  std::vector<STANDIN_CNT_KIND> cnt_kinds;                         // file order
  const STANDIN_CNT_KIND* find_cnt(const std::string& cnt) const;  // any case
  // "_family", the suffix of a family PCF: the stand-ins' one spelling of it.
  static const std::string& suffix();
  std::string family_pcf() const { return name + suffix(); }
};

struct STANDIN_SECTOR {
  DWORD x = 0, y = 0;
  std::string type;
  DWORD type_index = 0;
  DWORD cnoc_x = 0, cnoc_y = 0;
  DWORD test = 0;
  DWORD flag = 1;
  std::vector<DWORD> bbus_chains;
  bool has_aux_master = false;
  DWORD aux_master = 1;
};

// One CNT-kind array of a device. `sectors` are in row order
// (row = y * max_x + x); `params` is the array's top parameter block with the
// derived parameters (ARRAY_COUNT, ARRAY_TYPE, CNOC_ADDRESSES and, where they
// apply, BBUS_CHAIN_SIZES and IOSSM_AUX_MASTER), file overrides applied.
struct STANDIN_ARRAY {
  std::string cnt;
  DWORD max_x = 0, max_y = 0;
  std::vector<STANDIN_SECTOR> sectors;
  std::vector<STANDIN_PARAM> params;
  const STANDIN_SECTOR* sector_at(DWORD x, DWORD y) const;  // null outside the grid
  const STANDIN_PARAM* find_param(const std::string& name) const;
};

// A device parameter (holv_param) or argument (holv_arg) given in the file.
struct STANDIN_HOLV_ENTRY {
  DWORD id = 0;
  DWORD data_index = 0;
  DWORD width = 1;  // arguments only
  std::vector<DWORD> values;
  std::vector<DWORD> offsets;  // parameters only; 0..n-1 unless given
};

struct STANDIN_DEVICE {
  std::string pcf;  // lower case
  DWORD enumeration = 0;
  std::string family_name;
  const STANDIN_FAMILY* family = nullptr;
  std::string user_string;
  std::string base;  // pcf of the base device, "" for none
  const STANDIN_DEVICE* base_device = nullptr;
  std::string layout_of;  // pcf whose grid and arrays were copied, "" for none
  DWORD tile_x = 0, tile_y = 0;
  std::vector<DWORD> tile_codes;  // row after row, y = 0 first
  std::vector<STANDIN_ARRAY> arrays;
  std::vector<STANDIN_HOLV_ENTRY> holv_params;
  std::vector<STANDIN_HOLV_ENTRY> holv_args;
  const STANDIN_ARRAY* find_array(const std::string& cnt) const;  // any case
};

const DWORD STANDIN_DIE_LOCATION_COUNT = 11;
const DWORD STANDIN_DIE_TYPE_NONE = 45;

struct STANDIN_PART {
  std::string name;      // orderable name
  std::string package;   // package name
  std::string zav_name;  // programming name
  std::string device_pcf;
  const STANDIN_DEVICE* device = nullptr;
  DWORD enumeration = 0;  // 2 + file position
  bool has_opn_index = false;
  DWORD opn_index = 0;
  QWORD opn_hash = 0;  // 48 bits
  DWORD hps = 0;
  DWORD family_variant = 0;
  std::string hbm;
  bool as_opn = false;
  DWORD die_types[STANDIN_DIE_LOCATION_COUNT] = {45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45};
};

class STANDIN_DEVICE_SET {
 public:
  // The current set; loads it from default_path() on first use. Throws
  // std::runtime_error with the loader's text when that fails, so that a
  // broken installation fails loudly at the first call.
  static std::shared_ptr<const STANDIN_DEVICE_SET> get();
  // Replaces the current set; returns "" or "<file>:<line>: <message>" and
  // keeps the old set on error.
  static std::string load(const std::string& path);
  // The device-set file in use when nothing was loaded explicitly.
  static std::string default_path();
  // Parses a file without installing it; null plus `error` on failure.
  static std::shared_ptr<const STANDIN_DEVICE_SET> read(const std::string& path, std::string& error);

  const STANDIN_FAMILY* find_family(const std::string& name) const;         // "tuskar" or "tuskar_family", any case
  const STANDIN_DEVICE* find_device(const std::string& pcf_or_user) const;  // any case
  const STANDIN_DEVICE* find_device_by_enum(DWORD e) const;
  const STANDIN_PART* find_part(const std::string& any_name) const;  // orderable, package or programming name, any case
  const STANDIN_PART* find_part_by_enum(DWORD e) const;
  const std::vector<STANDIN_FAMILY>& families() const { return m_families; }
  const std::vector<STANDIN_DEVICE>& devices() const { return m_devices; }
  const std::vector<STANDIN_PART>& parts() const { return m_parts; }  // file order; part enum = 2 + position
  const std::vector<STANDIN_LAYOUT>& layouts() const { return m_layouts; }
  const STANDIN_LAYOUT* find_layout(const std::string& name) const;
  const std::string& path() const { return m_path; }

  STANDIN_DEVICE_SET(const STANDIN_DEVICE_SET&) = delete;
  STANDIN_DEVICE_SET& operator=(const STANDIN_DEVICE_SET&) = delete;

 private:
  STANDIN_DEVICE_SET() = default;
  friend class STANDIN_DEVICE_SET_BUILDER;
  friend class STANDIN_DEVICE_SET_OVERRIDE;
  static void install(std::shared_ptr<const STANDIN_DEVICE_SET> set);

  std::string m_path;
  std::vector<STANDIN_FAMILY> m_families;
  std::vector<STANDIN_LAYOUT> m_layouts;
  std::vector<STANDIN_DEVICE> m_devices;
  std::vector<STANDIN_PART> m_parts;
};

// Tests: loads a file for the scope and restores the previous set after.
class STANDIN_DEVICE_SET_OVERRIDE {
 public:
  explicit STANDIN_DEVICE_SET_OVERRIDE(const std::string& path);  // throws std::runtime_error(load text) on failure
  ~STANDIN_DEVICE_SET_OVERRIDE();
  STANDIN_DEVICE_SET_OVERRIDE(const STANDIN_DEVICE_SET_OVERRIDE&) = delete;
  STANDIN_DEVICE_SET_OVERRIDE& operator=(const STANDIN_DEVICE_SET_OVERRIDE&) = delete;

 private:
  std::shared_ptr<const STANDIN_DEVICE_SET> m_previous;
};

// Thread-local text of the last stand-in failure (diagnostics and tests only).
std::string standin_last_error();
// Stores the text that standin_last_error() returns on this thread.
void standin_set_last_error(const std::string& text);

// Case-insensitive ASCII comparison used for every name look-up of the set.
bool standin_equal_nocase(const std::string& a, const std::string& b);

// Die locations and die types named in the set: location name (any case) to
// its number 0..10, or -1; die-type number to its user string, "" when the
// number is not a die type.
int standin_die_location_of(const std::string& name);
std::string standin_die_type_name(DWORD type);
