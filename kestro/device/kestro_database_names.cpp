// Layout database: sector type names, design-image data names, firmware kinds,
// SEU values and the die model.
#include "kestro_database.h"
#include "zav_common.h"

namespace {

// The CNT and data words under which a design image stores one kind of data.
// A family that names a kind differently says so in its record.
struct KESTRO_CNT_DATA_NAME_INFO {
  std::string cnt;
  // The word pair the design image uses, joined into the name by make_sof_data_name.
  std::string data;
};

const std::map<std::string, KESTRO_CNT_DATA_NAME_INFO>& cnt_data_name_map() {
  // Keys are the generator's lower-case "<cnt>+<data>"; several keys may share a target, as
  // aib+hip_klmm and aib+ehip_klmm both give hssi klmm.
  static const std::map<std::string, KESTRO_CNT_DATA_NAME_INFO> table = {
      {"sector+cram", {"core", "cram"}},        {"sector+eram", {"core", "eram"}},
      {"sector+bbus", {"core", "beadbus"}},     {"sector+cram_hipi", {"core", "hipi"}},
      {"sector+regscan", {"core", "regscan"}},  {"aib+aib_csr", {"aib", "cff"}},
      {"aib+palmo_csr", {"hssi", "cff"}},       {"aib+hip_klmm", {"hssi", "klmm"}},
      {"aib+ehip_klmm", {"hssi", "klmm"}},      {"aib+klmm2", {"hssi", "klmm2"}},
      {"aib+aibaux_refclk", {"hssi", "klmm2"}}, {"io+io_csr", {"io", "cff"}},
      {"uib+uib_csr", {"uib", "cff"}},          {"uib+uib_bbus", {"uib", "beadbus"}},
      {"dib+dib_bbus", {"dib", "beadbus"}},     {"esram+esram_bbus", {"esram", "beadbus"}}};
  return table;
}

}  // namespace

// Builds a fresh copy of the shared table as plain pairs on every call.
std::map<std::string, std::pair<std::string, std::string>> KESTRO_DATABASE::get_cnt_data_name_table() {
  std::map<std::string, std::pair<std::string, std::string>> table;
  for (const auto& row : cnt_data_name_map()) table[row.first] = {row.second.cnt, row.second.data};
  return table;
}

std::string KESTRO_DATABASE::get_sector_type_name(std::string cnt, uint32_t type) {
  // Sets the active kind as a side effect; an empty cnt reuses whatever kind was active before.
  set_active_cnt_info(cnt);
  KESTRO_CHECK(type < DWORD(M_MAP->at(m_active_cnt_info_index).type.size()));
  return M_MAP->at(m_active_cnt_info_index).type[type];
}

std::string KESTRO_DATABASE::make_sof_data_name(std::string cnt, std::string data, int32_t x, int32_t y) {
  // Example: (core, cram, 2, 3) gives cnt_core_data_cram_x2_y3.
  return stl_sprintf("cnt_%s_data_%s_x%d_y%d", cnt.c_str(), data.c_str(), x, y);
}

std::string KESTRO_DATABASE::convert_cnt_data_name_to_sof_data_name(
    std::string family, std::string cnt_name, std::string data_name,
    const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS* address) {
  stl_tolower(family);
  const KESTRO_FAMILY_TRAITS* traits = KESTRO_FAMILY_TRAITS::find(family, KESTRO_FAMILY_SPELLING::NORMAL);
  KESTRO_CHECK_MSG(traits != nullptr, "%s", "ZAV_COMMON::compare_strings(family, { \"tuskar\", \"wiralunde\" })");
  KESTRO_CHECK(!cnt_name.empty());
  KESTRO_CHECK(!data_name.empty());
  KESTRO_CHECK(address != NULL);
  // The key is lower-cased after joining, so SECTOR and CRAM look up sector+cram.
  std::string key = stl_sprintf("%s+%s", cnt_name.c_str(), data_name.c_str());
  stl_tolower(key);
  const auto& table = cnt_data_name_map();
  auto found = table.find(key);
  KESTRO_CHECK_MSG(found != table.end(), "Unsupported CNT Data name %s to convert to SOF data name", key.c_str());
  // The key must be in the shared table even when the family overrides it; a family's own entry
  // then replaces both words together. Example: sector+cram at x 1, y 0 without an override gives
  // cnt_core_data_cram_x1_y0.
  const KESTRO_FAMILY_SOF_DATA_NAME* own = traits->find_sof_data_name(key);
  const std::string& cnt = own != nullptr ? own->cnt : found->second.cnt;
  const std::string& data = own != nullptr ? own->data : found->second.data;
  return make_sof_data_name(cnt, data, static_cast<int32_t>(address->x), static_cast<int32_t>(address->y));
}

void KESTRO_DATABASE::get_cnt_type_info(std::string name, uint32_t& fw_type, uint32_t& default_size) {
  KESTRO_CHECK_MSG(m_traits != nullptr, "Unsupported database family %s", M_FAMILY.c_str());
  // The first firmware kind with this exact name wins; with no match both outputs keep the
  // caller's values.
  for (const KESTRO_FAMILY_FIRMWARE_KIND& row : m_traits->firmware_kinds) {
    if (row.name == name) {
      fw_type = row.fw_type;
      default_size = row.default_size;
      return;
    }
  }
}

uint32_t KESTRO_DATABASE::get_lsm_seu_time() const { return lsm_seu_time; }

uint32_t KESTRO_DATABASE::get_max_seu_sectors() const { return max_seu_sectors; }

KESTRO_TUSKAR_DIE_INFO& KESTRO_DATABASE::get_tuskar_die_info() {
  // The die model is handed out only for families that run the tuskar base flow.
  KESTRO_CHECK_MSG(m_traits != nullptr && m_traits->runs_tuskar_base_flow(), "%s",
                   "KESTRO_COMMON_DEV::supported_family_base_flow(M_FAMILY, \"tuskar\")");
  return m_tuskar_die_info;
}
