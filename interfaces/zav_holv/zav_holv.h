// zav_holv: the device-parameter server of the tool family. Our small
// implementation answers from the synthetic device set: device parameters by
// data index, the family's main-descriptor option-bit list, sector files,
// type names and the write-back layout record.
//
// Failures are reported by return value (NULL, false, 0 or an invalid
// value); the reason is kept in standin_last_error(). Nothing here raises an
// internal error.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "rux_types.h"

// Data indexes: the same parameter id means different things under
// different indexes (55/56 are the sector grid at 0 and the tile grid at 54).
const DWORD HOLV_DEFAULT_DATA_INDEX = 0, HOLV_DATA_INDEX_TILE_GRID = 54, HOLV_DATA_INDEX_CRAM = 37,
            HOLV_DATA_INDEX_CRAM_HIPI = 65;
const DWORD HOLV_PARAM_ROWS = 5, HOLV_PARAM_BITS_PER_ROW = 6, HOLV_PARAM_DR_SPLIT = 20, HOLV_PARAM_GRID_COUNT = 55,
            HOLV_PARAM_GRID_TYPES = 56;
const DWORD HOLV_ARG_FRAME_MAP = 8, HOLV_ARG_CNOC_PLACES = 30, HOLV_ARG_SWAP_LIST = 32;
const DWORD HOLV_BLOCK_KIND_MAIN_DESCR = 47, HOLV_DYN_KIND_OPTION_BITS = 29;
const DWORD HOLV_TYPE_KIND_DATA_BLOCK = 2, HOLV_TYPE_KIND_OPTION_BIT = 4;
const DWORD HOLV_BLOCK_INVALID = 0xFFFFFFFF;

// A list of constants, each with an offset, under (id, data index).
class HOLV_PARAMETER {
 public:
  HOLV_PARAMETER(DWORD id, DWORD data_index, std::vector<DWORD> values, std::vector<DWORD> offsets);
  DWORD get_id() const;
  DWORD get_data_index() const;
  DWORD get_length() const;  // number of constants
  // Out of range: 0, and the reason in standin_last_error().
  DWORD get_const_offset(DWORD i) const;
  DWORD get_const_value(DWORD i) const;

 private:
  DWORD m_id;
  DWORD m_data_index;
  std::vector<DWORD> m_values;
  std::vector<DWORD> m_offsets;
};

// A table of rows of `width` values under (id, data index).
class HOLV_ARG {
 public:
  HOLV_ARG(DWORD id, DWORD data_index, DWORD width, std::vector<DWORD> values);
  DWORD get_id() const;
  DWORD get_data_index() const;
  DWORD get_width() const;
  DWORD get_row_count() const;
  const std::vector<DWORD>& get_values() const;

 private:
  DWORD m_id;
  DWORD m_data_index;
  DWORD m_width;
  std::vector<DWORD> m_values;
};

class HOLV_DEVICE_INFO {
 public:
  HOLV_DEVICE_INFO() = default;
  ~HOLV_DEVICE_INFO();
  HOLV_DEVICE_INFO(const HOLV_DEVICE_INFO&) = delete;
  HOLV_DEVICE_INFO& operator=(const HOLV_DEVICE_INFO&) = delete;
  const std::vector<HOLV_PARAMETER*>* get_parameter_list() const;  // never NULL; may be empty
  const std::vector<HOLV_ARG*>* get_argument_list() const;         // never NULL; may be empty
  // Adds an entry; one with the same (id, data index) is replaced in place.
  void put_parameter(HOLV_PARAMETER* parameter);
  void put_argument(HOLV_ARG* argument);

 private:
  std::vector<HOLV_PARAMETER*> m_parameters;
  std::vector<HOLV_ARG*> m_arguments;
};

class HOLV_OPTION_BIT {
 public:
  HOLV_OPTION_BIT(DWORD id, DWORD bit_index, DWORD bit_offset);
  DWORD get_id() const;
  DWORD get_bit_index() const;
  DWORD get_bit_offset() const;

 private:
  DWORD m_id;
  DWORD m_bit_index;
  DWORD m_bit_offset;
};

class HOLV_DYN_ITEM {
 public:
  HOLV_DYN_ITEM(DWORD kind, DWORD length_bits);
  ~HOLV_DYN_ITEM();
  HOLV_DYN_ITEM(const HOLV_DYN_ITEM&) = delete;
  HOLV_DYN_ITEM& operator=(const HOLV_DYN_ITEM&) = delete;
  DWORD get_kind() const;
  DWORD get_length() const;  // bits
  const std::vector<HOLV_OPTION_BIT*>* get_ob_list() const;
  void add_option_bit(HOLV_OPTION_BIT* bit);

 private:
  DWORD m_kind;
  DWORD m_length;
  std::vector<HOLV_OPTION_BIT*> m_bits;
};

class HOLV_BLOCK {
 public:
  HOLV_BLOCK(DWORD kind, DWORD length_words);
  ~HOLV_BLOCK();
  HOLV_BLOCK(const HOLV_BLOCK&) = delete;
  HOLV_BLOCK& operator=(const HOLV_BLOCK&) = delete;
  DWORD get_kind() const;
  DWORD get_length() const;  // 32-bit words
  const std::vector<HOLV_DYN_ITEM*>* get_dyn_list() const;
  void add_dyn_item(HOLV_DYN_ITEM* item);

 private:
  DWORD m_kind;
  DWORD m_length;
  std::vector<HOLV_DYN_ITEM*> m_items;
};

class HOLV_FAMILY_INFO {
 public:
  HOLV_FAMILY_INFO() = default;
  ~HOLV_FAMILY_INFO();
  HOLV_FAMILY_INFO(const HOLV_FAMILY_INFO&) = delete;
  HOLV_FAMILY_INFO& operator=(const HOLV_FAMILY_INFO&) = delete;
  const std::vector<HOLV_BLOCK*>* get_block_list() const;
  void add_block(HOLV_BLOCK* block);

 private:
  std::vector<HOLV_BLOCK*> m_blocks;
};

// What one query returned. The caller deletes it; every pointer taken from it
// stays valid until then.
class HOLV_INFO {
 public:
  HOLV_INFO(HOLV_DEVICE_INFO* device_info, HOLV_FAMILY_INFO* family_info);
  ~HOLV_INFO();
  HOLV_INFO(const HOLV_INFO&) = delete;
  HOLV_INFO& operator=(const HOLV_INFO&) = delete;
  HOLV_DEVICE_INFO* get_device_info() const;  // NULL when not loaded
  HOLV_FAMILY_INFO* get_family_info() const;  // NULL when not loaded

 private:
  HOLV_DEVICE_INFO* m_device_info;
  HOLV_FAMILY_INFO* m_family_info;
};

class HOLV_MANAGER {
 public:
  // The first entry with that id and data index; NULL if none or `list` is NULL.
  static HOLV_PARAMETER* search_parameter_from_list(DWORD id, const std::vector<HOLV_PARAMETER*>* list,
                                                    DWORD data_index = HOLV_DEFAULT_DATA_INDEX);
  static HOLV_ARG* search_argument_from_list(DWORD id, const std::vector<HOLV_ARG*>* list,
                                             DWORD data_index = HOLV_DEFAULT_DATA_INDEX);
  // One pointer per row, each to `width` consecutive values; empty and width 0 for NULL.
  static std::vector<const DWORD*> get_uint_arg_list(const HOLV_ARG* arg, DWORD& width);
  // Kind 2: data-kind name to block type; kind 4: main-descriptor field name
  // to option-bit id. `*value` gets the answer, or HOLV_BLOCK_INVALID on failure.
  static bool check_type_name_supported(DWORD kind, const std::string& name, DWORD* value, void* reserved = nullptr);
};

// Write-back layout of one sector type.
struct ZAV_DEV_UNIQUE_SECTOR {
  DWORD regscan_dword_size = 0, cram_col = 0, cram_row = 0, eram_col = 0, eram_row = 0;
  std::map<DWORD, DWORD> register_places;  // register number -> dword | bit << 16
  std::map<DWORD, QWORD>
      eram_block_places;                 // ERAM block index -> cram_col | cram_row<<16 | eram_col<<32 | eram_row<<48
  std::map<DWORD, DWORD> lutram_places;  // LUTRAM index -> cram_col | cram_row << 16
};

// Write-back layout record of one device.
struct ZAV_DEV_INFO {
  DWORD sector_x_count = 0, sector_y_count = 0;
  std::map<DWORD, DWORD> sector_types;                    // sector id (x << 4 | y) -> sector-type index
  std::map<DWORD, ZAV_DEV_UNIQUE_SECTOR> unique_sectors;  // sector-type index -> sizes and places
  std::vector<DWORD> lutram_bits;                   // 20 groups x 32: entry g*32+b -> lutram_bit | lutram_addr << 16
  std::map<std::string, std::vector<DWORD>> masks;  // "LUTRAM" -> places col | row << 16
  // Look-ups that read a missing key as zero (a zero unique sector for a missing type).
  DWORD get_sector_type(DWORD sector_id) const;
  const ZAV_DEV_UNIQUE_SECTOR& get_unique_sector(DWORD type) const;
  DWORD get_register_place(DWORD type, DWORD reg) const;
  QWORD get_eram_block_place(DWORD type, DWORD index) const;
  DWORD get_lutram_place(DWORD type, DWORD index) const;
  DWORD get_lutram_bit(DWORD group, DWORD bit) const;
};

// Boot loaders, version and embedded bitstream records carried in design
// images. Their byte forms are written and read by the serialisers below.
struct ZAV_KESTRO_BOOTLOADER {
  DWORD address;
  DWORD size;
  BYTE* data;  // new[]; the list holder delete[]s it
};
struct ZAV_KESTRO_BLOB {
  DWORD size = 0;
  BYTE* data = nullptr;  // new[]; the holder delete[]s it
};
struct ZAV_KESTRO_BITSTEAM_VERSION {
  DWORD version = 0;
  DWORD full_version = 0;
  std::string text;
  std::vector<DWORD> list;
};
struct ZAV_KESTRO_BITSTEAM {
  ZAV_KESTRO_BLOB blobs[6];  // [0] device information, [1] full bitstream, [2] IO bitstream, [3..5] empty
};

// Records of the design-image code that the serialisers write and read.
struct KESTRO_SOF_DEVICE_INFO;
struct KESTRO_SOF_ERROR_INFO;

class HOLV_DATA_SERVER {
 public:
  // Device information and/or family information of a device (PCF or user
  // string, any case) or of "<family>_family". Unknown name: NULL. The caller
  // deletes the result.
  static HOLV_INFO* taviron_get_holv_info(const std::string& name, bool reserved, bool with_device_info,
                                          bool with_family_info);
  // Parses a sector file; NULL when it is missing or invalid. Device
  // information only.
  static HOLV_INFO* get_holv_info(const std::string& path, bool reserved);
  // Fills the write-back layout record; false (record left empty) for an
  // unknown device or a sector grid above 16 x 16.
  static bool read_zav_device_info(ZAV_DEV_INFO& info, const std::string& device_pcf);

  // Defined in kestro/design_image/records/holv_serialise.cpp, beside the records.
  // Record serialisers: every write_ appends to `out`; every read_ checks
  // bounds and leaves the target untouched on malformed input.
  static void write_kestro_device_info(const KESTRO_SOF_DEVICE_INFO&, std::vector<BYTE>& out);
  static bool read_kestro_device_info(KESTRO_SOF_DEVICE_INFO&, const BYTE* data, DWORD size);
  static void write_kestro_error_info(const KESTRO_SOF_ERROR_INFO&, std::vector<BYTE>& out);
  static bool read_kestro_error_info(KESTRO_SOF_ERROR_INFO&, const std::vector<BYTE>& data);
  static void write_kestro_bootloader(const std::vector<ZAV_KESTRO_BOOTLOADER>&, std::vector<BYTE>& out);
  static bool read_kestro_bootloader(std::vector<ZAV_KESTRO_BOOTLOADER>& list, const BYTE* data,
                                     DWORD size);  // appends
  static void write_kestro_bitstream_version(const ZAV_KESTRO_BITSTEAM_VERSION&, std::vector<BYTE>& out);
  static bool read_kestro_bitstream_version(ZAV_KESTRO_BITSTEAM_VERSION&, const BYTE* data, DWORD size);
  static void write_kestro_bitstream(const ZAV_KESTRO_BITSTEAM&, std::vector<BYTE>& out);
  // Fills the six blobs with new[] copies; the target's blobs are replaced,
  // not freed, so it starts empty.
  static bool read_kestro_bitstream(ZAV_KESTRO_BITSTEAM&, const BYTE* data, DWORD size);
};
