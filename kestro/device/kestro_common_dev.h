// Device questions of the library: family support and base flow, section
// kind codes, and the companion-die model of a device with its packed
// compatibility ID.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "mek_dstr.h"

struct KESTRO_SOF_BASIC_INFO;
class KESTRO_SOF_READER;
namespace PB {
class OPTIONS;
}  // namespace PB

// ---------------------------------------------------------------------------
// Die model

// One transceiver-tile position. Field order and size are fixed: die records
// are copied whole between die models.
struct KESTRO_PALMO_DIE_INFO {
  uint32_t type = 0;           // tile die type, 0 = no tile; below 16 when coded
  uint32_t voren_type = 0;     // the generator's type of the tile, at most 0xFFFF
  uint32_t pof_id = 0;         // 2-bit POF id
  uint32_t revision = 0;       // revision letter index (A 0, B 1, ...)
  uint32_t mask = 0;           // 10-bit compatibility mask of this position
  uint32_t state = 0;          // 0 or 1
  uint32_t compatibility = 0;  // 0 or 1
  uint32_t variant = 0;        // die name digits times ten plus the revision index

  void reset();
  // The 10-bit code: type | pof_id << 4 | revision << 6.
  uint32_t get_code() const;
};
static_assert(sizeof(KESTRO_PALMO_DIE_INFO) == 32, "a tile record is eight 32-bit fields");

// One UIB position.
struct KESTRO_UIB_DIE_INFO {
  uint32_t type = 0;      // 0 no die, 1 HBM, 2 UIB ASIC
  uint32_t density = 0;   // HBM density code
  uint32_t mfg_id = 0;    // HBM maker code
  uint32_t revision = 0;  // 0 or 1 for an HBM die
  uint32_t mask = 0;      // 9-bit compatibility mask of this position
  uint32_t id = 0;        // ten times type plus revision; 0 for no die

  void reset();
  // The 9-bit code: type | density << 2 | mfg_id << 4 | revision << 7.
  uint32_t get_code() const;
};
static_assert(sizeof(KESTRO_UIB_DIE_INFO) == 24, "a UIB record is six 32-bit fields");

// The die grid of one device and its packed compatibility ID. Owns its
// arrays (tracked); sizes and name never change after construction.
class KESTRO_DIE_INFO {
 public:
  KESTRO_DIE_INFO(uint32_t max_palmo_x, uint32_t max_palmo_y, uint32_t max_uib_x, uint32_t max_uib_y, uint32_t max_byte,
                  const std::string& name);
  virtual ~KESTRO_DIE_INFO();
  KESTRO_DIE_INFO(const KESTRO_DIE_INFO&) = delete;
  KESTRO_DIE_INFO& operator=(const KESTRO_DIE_INFO&) = delete;

  // Every record field and both byte arrays back to 0.
  void reset();
  // Internal error at the first member that differs from `other`.
  void check_shape(const KESTRO_DIE_INFO& other) const;
  // Copies the die records and the value and mask bytes of a die info of the
  // same shape; sizes and name stay.
  void copy_from(const KESTRO_DIE_INFO& other);

  const uint32_t MAX_PALMO_X;
  const uint32_t MAX_PALMO_Y;
  const uint32_t MAX_UIB_X;
  const uint32_t MAX_UIB_Y;
  const uint32_t MAX_BYTE;
  const std::string NAME;
  KESTRO_PALMO_DIE_INFO** palmo_die = nullptr;  // [x][y]
  KESTRO_UIB_DIE_INFO** uib_die = nullptr;      // [x][y]
  uint8_t* compatible_id_value = nullptr;
  uint8_t* compatible_id_mask = nullptr;

 private:
  // The column blocks, kept apart from the tables so that they can be
  // released even when a bulk release already freed a table.
  std::vector<KESTRO_PALMO_DIE_INFO*> m_palmo_columns;
  std::vector<KESTRO_UIB_DIE_INFO*> m_uib_columns;
};

// The first family's shape: 2 x 3 tiles, 2 x 2 UIB dies, 12 bytes of ID.
class KESTRO_TUSKAR_DIE_INFO : public KESTRO_DIE_INFO {
 public:
  KESTRO_TUSKAR_DIE_INFO();
};

// ---------------------------------------------------------------------------
// Tile die catalogue

// One transceiver-tile die kind.
struct KESTRO_PALMO_INFO {
  uint32_t type;        // tile die type of the die records
  uint32_t voren_type;  // the generator's tile type
  uint32_t variant;     // the key's digits times ten plus its revision letter index
  std::string name;     // tile kind name
  uint32_t die_type;    // the device database's die type of this kind

  // The kind's 10-bit compatibility mask from the settings.
  uint32_t get_compat_mask() const;
};

// The tile die kinds, keyed by upper-case internal die name.
extern const std::map<std::string, KESTRO_PALMO_INFO> M_KESTRO_PALMO_INFO_MAP;

// ---------------------------------------------------------------------------
// Device queries

class KESTRO_COMMON_DEV {
 public:
  // Family names in their normal form: lower case, no "_family".
  static std::string simplify_family_name(std::string name, bool* has_suffix = nullptr);
  static bool natural_supported_family(std::string family, std::string* base_flow = nullptr);
  static bool supported_family(std::string family_pcf, const std::vector<std::string>& families,
                               std::string* base_flow = nullptr);
  static bool supported_family_base_flow(std::string pcf, std::string base_flow);
  static bool family_is_tuskar_base_flow(std::string family_pcf);
  static bool device_is_tuskar_base_flow(std::string device_pcf);
  // The generator's family code (VOREN_TK_FAMILY_FORMAT) of a family.
  static uint32_t get_voren_family(std::string family);
  static std::string get_pcf_family_pcf(std::string device_pcf, bool required);
  // The sector parameter file of a sector type in the family's naming, under
  // the programmer folder; empty for a name that is no family (each caller
  // words that refusal itself). A type name that could leave the folder is
  // refused.
  static std::string get_sector_file_path(const std::string& family, const std::string& sector_type);

  // KESTRO_DATA type of block `index` of a main section of kind `name`.
  static uint32_t convert_section_name_to_rodir_data_type_map(std::string name, uint32_t index);

  // Packs the die grid into its own compatibility value and mask.
  static void assign_die_info(std::string device_pcf, KESTRO_DIE_INFO& info, bool verbose);
  static void assign_tuskar_die_info(std::string device_pcf, KESTRO_DIE_INFO& info, bool verbose);
  // The record location (dx, dy) that fills tile slot (x, y) of a device.
  static void get_palmo_dev_location(std::string device_pcf, uint32_t x, uint32_t y, uint32_t& dx, uint32_t& dy,
                                     bool verbose);

  // Parts list, PCFs and JTAG ids.
  // Device and family PCF of the first parts-list line of the part; the
  // outputs stay as they are when there is none.
  static void read_pcf_from_zav_parts(const std::string& part_name, std::string& device_pcf, std::string& family_pcf);
  // The first parts-list line of a part known by any of its names (the
  // given one, or its orderable, package or programming name): the name the
  // list holds it by, with its device PCF (lower case) and family PCF
  // (normal form); "" and both outputs empty when no such line names a
  // device PCF.
  static std::string find_listed_part(const std::string& part, std::string& device_pcf, std::string& family_pcf);
  // The orderable name of a part the device set knows by any of its names;
  // "" for another name.
  static std::string get_orderable_part_name(const std::string& part);
  // The orderable names of the parts listed for a device PCF that the device
  // set knows, in list order, each once.
  static std::vector<std::string> get_listed_parts(const std::string& device_pcf);
  // Device PCF (lower case) and family PCF (normal form) of a part.
  static void get_device_pcfs(std::string part_name, std::string& device_pcf, std::string& family_pcf);
  // JTAG id and mask of a part or device and of its base device.
  static void get_jtag_info(const std::string& name, const std::string& device_pcf, uint32_t& id, uint32_t& mask,
                            uint32_t& base_id, uint32_t& base_mask);
  // JTAG id and mask of a part, from the parts list or else its device.
  static void get_part_jtag_info(std::string part_name, const std::string& device_pcf, uint32_t& id, uint32_t& mask);
  // Appends the part's family-variant tags; the list must be empty.
  static void get_dev_part_info(const std::string& part_name, KESTRO_SOF_BASIC_INFO& info);

  // Die-info sources.
  // Type, generator type, variant and mask of an internal die name.
  static void get_die_info(const std::string& name, uint32_t& type, uint32_t& voren_type, uint32_t& variant,
                           uint32_t& mask, const std::string& part_name);
  // Tiles from the device database; false for a part it does not know.
  static bool get_die_info_from_dev(const std::string& part_name, KESTRO_DIE_INFO* info);
  // UIB dies from the device database.
  static void get_uib_die_info(const std::string& part_name, KESTRO_DIE_INFO* info);
  // Fills the tiles from the sources named by the retry code, else from the
  // parameter list, then the UIB dies, and packs the compatibility ID.
  // Returns the source that answered (0, 1, 2) or 4 for the parameter list.
  static uint32_t retry_to_get_die_info(KESTRO_SOF_READER* sof_reader, const std::string& device_pcf,
                                        const std::vector<uint32_t>& palmo_pcf_info, KESTRO_DIE_INFO* info,
                                        uint32_t code, const std::string& part_name);

  // Transceiver-tile names.
  // "<internal name>/<die type>", a name built for an unknown revision, or "NULL".
  static std::string get_palmo_name(uint32_t type, uint32_t rev);
  // "type: %s, pof id: %d, rev id: %d" of a 10-bit tile code.
  static std::string get_palmo_name_info(uint32_t code);
  // The die type name of a tile record, optionally with details; "NULL" for none.
  static std::string get_palmo_name_info(const KESTRO_PALMO_DIE_INFO& info, bool detail);
  static std::string get_palmo_name_from_internal_name(std::string name);
  static std::string get_palmo_mask_info(uint32_t value);

 private:
  friend class KESTRO_COMMON_DEV_TEST_ACCESS;
  // Parts-list look-up by device (empty name) or by PCF name.
  static bool read_jtag_from_zav_parts(DEV_DEVICE_ENUM& device_enum, const std::string& name, uint32_t& id,
                                       uint32_t& mask);
  // Parts-list look-up by part name.
  static bool read_jtag_from_zav_parts(const std::string& part_name, uint32_t& id, uint32_t& mask);
  static bool get_die_info_from_option(const PB::OPTIONS* option, const std::string& part_name, KESTRO_DIE_INFO* info);
  static bool get_die_info_from_sof_data(KESTRO_SOF_READER* sof_reader, KESTRO_DIE_INFO* info);
  static void get_die_info_from_pcf(KESTRO_DIE_INFO* info, const std::vector<uint32_t>& palmo_pcf_info);
};
