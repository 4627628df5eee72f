// The family records. Ids, masks and SEU values belong to the synthetic
// device set: device code in bits 20-27 and 0xFFF, which names no maker, in
// bits 0-11. The firmware data-structure hashes are those of the synthetic
// releases of our fixtures; no real firmware is described here.
#include "kestro_family_traits.h"

#include <algorithm>

#include "kestro_common.h"
#include "kestro_family_name.h"

namespace {

// The SDM of the first family sits between CNOC columns 31 and 32.
constexpr uint32_t TUSKAR_FIRST_EAST_CNOC_X = 32;
// The largest uint32_t, so is_west_cnoc_x's column test never puts a column east of it; wiralunde,
// which uses it, also sets west_only, and that flag is checked first.
constexpr uint32_t NO_EAST_SIDE = 0xFFFFFFFF;

// Built on first use, which may come from another unit's static
// initialisation: everything it reads is local or constant.
std::vector<KESTRO_FAMILY_TRAITS> make_families() {
  // SECTOR_DATA and AIB_DATA are shared by both families and copied into each KESTRO_CNT_INFO;
  // their order fixes each data kind's position, and only the first 32 can be marked per sector.
  const std::vector<std::string> SECTOR_DATA = {"CRAM", "ERAM", "BBUS", "CRAM_HIPI", "REGSCAN"};
  const std::vector<std::string> AIB_DATA = {"AIB_CSR", "PALMO_CSR", "HIP_KLMM", "EHIP_KLMM", "KLMM2", "AIBAUX_REFCLK"};
  const std::vector<std::string> AIB_TYPES = {"1", "2", "3", "4", "5"};
  const std::vector<std::string> IO_OR_UIB_TYPES = {"1", "2", "3"};

  std::vector<KESTRO_FAMILY_TRAITS> families;

  // Every field is assigned by hand here; sof_data_names is left empty, so find_sof_data_name
  // returns null for any key of this family.
  KESTRO_FAMILY_TRAITS tuskar;
  tuskar.name = "tuskar";
  tuskar.base_flow = KESTRO_FAMILY_TRAITS::TUSKAR_BASE_FLOW;
  tuskar.voren_family = 0;
  tuskar.sector_grouping = KESTRO_SECTOR_GROUPING::DIRECTION_LISTS;
  tuskar.root_chain_kind = KESTRO_ROOT_CHAIN_KIND::SINGLE_ROOT;
  tuskar.sector_file_prefix = "tk";
  tuskar.west_only = false;
  tuskar.first_east_cnoc_x = TUSKAR_FIRST_EAST_CNOC_X;
  tuskar.max_seu_sectors = 2;
  tuskar.lsm_seu_time = 450000;
  // Rows are tried in order and the first masked match wins, so their order matters. Each row's
  // SEU values are its own, while tk5 alone replaces the family's firmware list; an empty list
  // means the family's list holds.
  tuskar.devices = {
      {"tk7", 0x01700FFF, 0xCFF07FFF, 10, 450000, {}},
      {"tk5", 0x01500FFF, 0x4FF07FFF, 8, 450000, {{{0x5A175001}, KESTRO_ALLOWS_FW, "synthetic tk5 kit 1.0"}}},
      {"tk5revb", 0x02500FFF, 0x4FF07FFF, 8, 450000, {}},
      {"tk6_4", 0x01600FFF, 0x8FF8FFFF, 6, 450000, {}},
      {"tk4", 0x01400FFF, 0x4FF07FFF, 6, 450000, {}},
      {"tk2", 0x01200FFF, 0xCFF07FFF, 4, 450000, {}},
      {"tk1", 0x01100FFF, 0xCFF07FFF, 2, 450000, {}},
      {"tk0", 0x01000FFF, 0xCFF07FFF, 1, 450000, {}},
  };
  tuskar.cnt_kinds = {
      {"SECTOR", SECTOR_DATA, {"dummy",  "cl",     "f1",     "f6",     "fc",     "ir",     "jl", "kl", "kr",
                               "lr",     "mi",     "pl",     "pr",     "rl",     "yl",     "g1", "pb", "ll",
                               "f6_top", "lr_top", "rl_top", "ir_top", "jl_top", "f1_top", "ip", "mp"}},
      {"AIB", AIB_DATA, AIB_TYPES},
      {"IO", {"IO_CSR"}, IO_OR_UIB_TYPES},
      {"UIB", {"UIB_CSR", "UIB_BBUS"}, IO_OR_UIB_TYPES},
      {"DIB", {"DIB_BBUS"}, {"1"}}};
  // Each kind is a name, the generator's fw_type and a default size in KB; IO is 96 KB here and
  // 120 KB in wiralunde.
  tuskar.firmware_kinds = {{"LSM", 0, 16},       {"AIB", 1, 32},          {"PALMO", 3, 32},
                           {"PALMO_CAL", 4, 32}, {"PALMO3_SPICO", 6, 32}, {"PALMO3_SERDES", 7, 32},
                           {"IO", 2, 96},        {"UIB", 5, 128},         {"DIB", 8, 64}};
  // Oldest first: the earlier releases expire, and only the newest is allowed.
  tuskar.fw_compatible = {{{0x5A170001}, KESTRO_FW_EXPIRES, "synthetic kit 1.0"},
                          {{0x5A170002}, KESTRO_FW_EXPIRES, "synthetic kit 1.1"},
                          {{0x5A170003}, KESTRO_ALLOWS_FW, "synthetic kit 2.0"}};
  tuskar.groups_pr_sectors = true;
  tuskar.io_param_tables_by_position = false;
  tuskar.engineering_root_key = true;
  tuskar.meta_node = "14nm";
  tuskar.meta_folders = {
      {"tk_minichip", "tk_minidev_45"}, {"tk5", "tk5_45"}, {"tk4", "tk4h"}, {"tk6_4", "tk4h"}, {"tk7", "tk7m"}};
  // Lite (0) and full (16) SDM descriptors.
  tuskar.cmf_formats = {0, 16};
  // find_by_format returns the first family whose list holds a format, so a format listed by both
  // families would resolve to tuskar; these lists are disjoint from wiralunde's {2}.
  tuskar.main_formats = {0, 1};
  tuskar.full_sdm_cmf_format = 16;
  tuskar.eram_frames_from_zero = false;
  // Here the part-number lookup takes the same formats as the analysis, unlike wiralunde.
  tuskar.part_number_cmf_formats = {0, 16};
  // The push order is the order of all(), which find and find_by_format search from the front.
  families.push_back(tuskar);

  KESTRO_FAMILY_TRAITS wiralunde;
  wiralunde.name = "wiralunde";
  wiralunde.base_flow = KESTRO_FAMILY_TRAITS::TUSKAR_BASE_FLOW;
  wiralunde.voren_family = 1;
  wiralunde.sector_grouping = KESTRO_SECTOR_GROUPING::CNOC_CHAINS;
  wiralunde.root_chain_kind = KESTRO_ROOT_CHAIN_KIND::MULTI_ROOT;
  wiralunde.sector_file_prefix = "wl";
  // Everything is routed through the SDM's west side.
  wiralunde.west_only = true;
  wiralunde.first_east_cnoc_x = NO_EAST_SIDE;
  wiralunde.max_seu_sectors = 2;
  wiralunde.lsm_seu_time = 540000;
  wiralunde.devices = {{"wl6", 0x03600FFF, 0xCFF07FFF, 5, 540000, {}}};
  wiralunde.cnt_kinds = {{"SECTOR", SECTOR_DATA, {"dummy", "fs", "apls", "afs", "pls", "vpls", "vfs"}},
                         {"AIB", AIB_DATA, AIB_TYPES},
                         {"IO", {"IO_CSR"}, IO_OR_UIB_TYPES},
                         {"UIB", {"UIB_CSR", "UIB_BBUS"}, IO_OR_UIB_TYPES},
                         {"ESRAM", {"ESRAM_BBUS"}, {"1"}}};
  wiralunde.firmware_kinds = {{"LSM", 0, 16},          {"AIB", 1, 32},           {"PALMO", 3, 32}, {"PALMO_CAL", 4, 32},
                              {"PALMO3_SPICO", 6, 32}, {"PALMO3_SERDES", 7, 32}, {"IO", 2, 120},   {"UIB", 5, 128}};
  // The IO CSR data sits under the "pio" word in this family's design images.
  wiralunde.sof_data_names = {{"io+io_csr", "pio", "cff"}};
  wiralunde.fw_compatible = {{{0x3C1D0001}, KESTRO_FW_EXPIRES, "synthetic kit 1.0"},
                             {{0x3C1D0002}, KESTRO_FW_EXPIRES, "synthetic kit 1.1"},
                             {{0x3C1D0003}, KESTRO_FW_EXPIRES, "synthetic kit 1.2"},
                             {{0x3C1D0004}, KESTRO_FW_EXPIRES, "synthetic kit 1.3"},
                             {{0x3C1D0005}, KESTRO_ALLOWS_FW, "synthetic kit 2.0"}};
  wiralunde.groups_pr_sectors = false;
  wiralunde.io_param_tables_by_position = true;
  wiralunde.engineering_root_key = false;
  wiralunde.meta_node = "10nm";
  wiralunde.cmf_formats = {32};
  wiralunde.main_formats = {2};
  wiralunde.full_sdm_cmf_format = 32;
  // The opposite of tuskar's false: frames count from 0 instead of skipping the first block.
  wiralunde.eram_frames_from_zero = true;
  // A part number is also read from a CMF image of format 48, which the
  // analysis itself refuses.
  wiralunde.part_number_cmf_formats = {32, 48};
  families.push_back(wiralunde);

  return families;
}

}  // namespace

// base_flow is a std::string, so runs_tuskar_base_flow compares by content. Both families are
// given this value, so it is true for each.
const char KESTRO_FAMILY_TRAITS::TUSKAR_BASE_FLOW[] = "tuskar";

// Copies all three arguments; the family lists above build their rows through it.
KESTRO_CNT_INFO::KESTRO_CNT_INFO(const std::string& k, const std::vector<std::string>& d,
                                 const std::vector<std::string>& t)
    : key(k), data(d), type(t) {}

std::string KESTRO_FAMILY_TRAITS::pcf() const { return KESTRO_FAMILY_NAME::pcf(name); }

bool KESTRO_FAMILY_TRAITS::runs_tuskar_base_flow() const { return base_flow == TUSKAR_BASE_FLOW; }

// Example: for tuskar, column 31 is west (31 < 32) and column 32 is east; for wiralunde, west_only
// makes every column west.
bool KESTRO_FAMILY_TRAITS::is_west_cnoc_x(uint32_t cnoc_x) const { return west_only || cnoc_x < first_east_cnoc_x; }

// Exact, case-sensitive linear search. The pointer addresses a row of this record, so for records
// from all() it stays valid for the program's life.
const KESTRO_FAMILY_DEVICE* KESTRO_FAMILY_TRAITS::find_device(const std::string& device) const {
  for (const KESTRO_FAMILY_DEVICE& row : devices) {
    if (row.name == device) return &row;
  }
  return nullptr;
}

// Keys are compared exactly; in the table only wiralunde has a row ("io+io_csr").
const KESTRO_FAMILY_SOF_DATA_NAME* KESTRO_FAMILY_TRAITS::find_sof_data_name(const std::string& key) const {
  for (const KESTRO_FAMILY_SOF_DATA_NAME& row : sof_data_names) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

// Example: tuskar with "tk4" gives "14nm/tk4h", from the first matching row; "tk2" has no row and
// gives "14nm/tk2".
std::string KESTRO_FAMILY_TRAITS::meta_folder(const std::string& device_pcf) const {
  for (const KESTRO_FAMILY_META_FOLDER& row : meta_folders) {
    if (row.device_pcf == device_pcf) return meta_node + "/" + row.folder;
  }
  return meta_node + "/" + device_pcf;
}

// A function-local static: it is built once, on the first call, and every later call returns the
// same vector.
const std::vector<KESTRO_FAMILY_TRAITS>& KESTRO_FAMILY_TRAITS::all() {
  static const std::vector<KESTRO_FAMILY_TRAITS> families = make_families();
  return families;
}

// With NORMAL, "Tuskar" finds nothing because no case folding is done. With ANY,
// normalize_family_name turns "TUSKAR_family" into "tuskar", which matches.
const KESTRO_FAMILY_TRAITS* KESTRO_FAMILY_TRAITS::find(const std::string& family, KESTRO_FAMILY_SPELLING spelling) {
  const std::string normal =
      spelling == KESTRO_FAMILY_SPELLING::NORMAL ? family : KESTRO_COMMON::normalize_family_name(family);
  for (const KESTRO_FAMILY_TRAITS& traits : all()) {
    if (traits.name == normal) return &traits;
  }
  return nullptr;
}

// The member pointer chooses the list to search. Example: 48 through part_number_cmf_formats finds
// wiralunde, but through cmf_formats it finds nothing.
const KESTRO_FAMILY_TRAITS* KESTRO_FAMILY_TRAITS::find_by_format(std::vector<uint32_t> KESTRO_FAMILY_TRAITS::*formats,
                                                                 uint32_t format) {
  for (const KESTRO_FAMILY_TRAITS& family : all()) {
    const std::vector<uint32_t>& list = family.*formats;
    if (std::find(list.begin(), list.end(), format) != list.end()) return &family;
  }
  return nullptr;
}
