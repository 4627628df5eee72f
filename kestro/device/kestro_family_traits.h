// What the library knows about each device family, in one record per family.
// Code asks the record of a family instead of comparing family names.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kestro_common_firmware.h"

// One CNT kind of a family: its data names and its sector type names.
struct KESTRO_CNT_INFO {
  KESTRO_CNT_INFO(const std::string& key, const std::vector<std::string>& data, const std::vector<std::string>& type);
  std::string key;                // upper case, e.g. "SECTOR"
  std::vector<std::string> data;  // data kinds; the first 32 can be marked per sector
  std::vector<std::string> type;  // sector type names, indexed by sector_type
};

// How the chain table of a family's signature block is laid out.
enum class KESTRO_ROOT_CHAIN_KIND {
  SINGLE_ROOT,  // four chains, each an entry count and a first-entry offset
  MULTI_ROOT,   // eight chains, each a first-entry offset
};

// One device of a family: its JTAG id and mask and its SEU values.
struct KESTRO_FAMILY_DEVICE {
  std::string name;  // lower case
  uint32_t jtagid;
  uint32_t jtagmask;
  uint32_t max_seu_sectors;
  uint32_t lsm_seu_time;
  // Firmware releases judged for this device instead of its family's; empty
  // when the family's list holds.
  KESTRO_FW_COMPATIBLE_LIST fw_compatible;
};

// One firmware kind: the generator's firmware type and the default size in KB.
struct KESTRO_FAMILY_FIRMWARE_KIND {
  std::string name;
  uint32_t fw_type;
  uint32_t default_size;
};

// A design-image data name that the family spells its own way.
struct KESTRO_FAMILY_SOF_DATA_NAME {
  std::string key;   // lower-case "<cnt>+<data>" of the layout database
  std::string cnt;   // the family's CNT word
  std::string data;  // the family's data word
};

// A device whose design-image meta description lives in a folder other than
// its PCF.
struct KESTRO_FAMILY_META_FOLDER {
  std::string device_pcf;
  std::string folder;  // below the family's meta node
};

// How a family puts the sectors of its configuration network into groups;
// the family manager makes the assembler class of that grouping.
enum class KESTRO_SECTOR_GROUPING {
  DIRECTION_LISTS,  // west and east direction lists
  CNOC_CHAINS,      // groups planned along CNOC chains
};

// The spellings of a name that find a family.
enum class KESTRO_FAMILY_SPELLING {
  ANY,     // any letter case, with or without the suffix
  NORMAL,  // the family's normal name exactly
};

struct KESTRO_FAMILY_TRAITS {
  // The assembly flow that the first family and its successors run.
  static const char TUSKAR_BASE_FLOW[];

  std::string name;       // normal form: lower case, no "_family"
  std::string base_flow;  // the assembly flow the family runs
  uint32_t voren_family;  // the generator's family code (VOREN_TK_FAMILY_FORMAT)
  KESTRO_SECTOR_GROUPING sector_grouping;
  KESTRO_ROOT_CHAIN_KIND root_chain_kind;
  std::string sector_file_prefix;  // sector parameter files are "<prefix>_sector_<type>.mek"
  // Where a sector sits relative to the SDM: every sector on the west side,
  // or the CNOC columns from `first_east_cnoc_x` on to the east.
  bool west_only;
  uint32_t first_east_cnoc_x;
  // SEU values of a device of the family that has none of its own.
  uint32_t max_seu_sectors;
  uint32_t lsm_seu_time;
  // The devices, in the firmware updater's match order: the first row whose
  // masked JTAG id matches wins.
  std::vector<KESTRO_FAMILY_DEVICE> devices;
  std::vector<KESTRO_CNT_INFO> cnt_kinds;  // in list order
  std::vector<KESTRO_FAMILY_FIRMWARE_KIND> firmware_kinds;
  std::vector<KESTRO_FAMILY_SOF_DATA_NAME> sof_data_names;
  // The data-structure hashes of the family's firmware releases, oldest first.
  KESTRO_FW_COMPATIBLE_LIST fw_compatible;
  // PR data is grouped by the family's own grouping style when the run asks
  // for PR sector groups; otherwise every PR sector is a group of its own.
  bool groups_pr_sectors;
  // Default IO parameter tables are named by position ("..._PIO_SR<y>_SC<x>")
  // instead of by running index.
  bool io_param_tables_by_position;
  // Certificates of the family carry the engineering root-key digest.
  bool engineering_root_key;
  // The device-database folder of the family's meta descriptions ("<node>/<pcf>"),
  // and the devices whose folder is not their PCF.
  std::string meta_node;
  std::vector<KESTRO_FAMILY_META_FOLDER> meta_folders;
  // The descriptor formats the family writes: CMF format words and
  // main-descriptor format bytes.
  std::vector<uint32_t> cmf_formats;
  std::vector<uint32_t> main_formats;
  // The CMF format word of a device with the family's full SDM.
  uint32_t full_sdm_cmf_format;
  // ERAM frames of the family's design images are numbered from 0; other
  // families skip the first block.
  bool eram_frames_from_zero;
  // CMF format words that name the family when a part number is looked up in
  // a CMF image (wider than the formats the analysis accepts).
  std::vector<uint32_t> part_number_cmf_formats;

  // The device libraries' spelling of the family: its name with the suffix.
  std::string pcf() const;
  bool runs_tuskar_base_flow() const;
  bool is_west_cnoc_x(uint32_t cnoc_x) const;
  // The device of that exact name, or null.
  const KESTRO_FAMILY_DEVICE* find_device(const std::string& device) const;
  // The family's own words for a "<cnt>+<data>" key, or null.
  const KESTRO_FAMILY_SOF_DATA_NAME* find_sof_data_name(const std::string& key) const;
  // The folder of a device's meta description below the device-database
  // folder, without a trailing '/'.
  std::string meta_folder(const std::string& device_pcf) const;

  // The family a name spells, or null: the one place where a name becomes
  // a family.
  static const KESTRO_FAMILY_TRAITS* find(const std::string& family,
                                          KESTRO_FAMILY_SPELLING spelling = KESTRO_FAMILY_SPELLING::ANY);
  // The first family whose list `formats` (cmf_formats, main_formats or
  // part_number_cmf_formats) holds `format`; null when none does.
  static const KESTRO_FAMILY_TRAITS* find_by_format(std::vector<uint32_t> KESTRO_FAMILY_TRAITS::*formats,
                                                    uint32_t format);
  // Every family, first family first.
  static const std::vector<KESTRO_FAMILY_TRAITS>& all();
};
