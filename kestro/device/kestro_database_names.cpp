// Layout database: sector type names, design-image data names, firmware kinds,
// SEU values and the die model.
#include "kestro_database.h"
#include "zav_common.h"

namespace {

// The CNT and data words under which a design image stores one kind of data,
// with family-specific words where a family names it differently.
struct KESTRO_CNT_DATA_NAME_INFO {
  std::string cnt;
  std::string data;
  std::map<std::string, KESTRO_CNT_DATA_NAME_INFO> variants;
};

// family_variant holds (family, cnt, data) triples.
KESTRO_CNT_DATA_NAME_INFO build_cnt_data_name_map(const std::string& cnt, const std::string& data,
                                                  const std::vector<std::string>& family_variant) {
  KESTRO_CHECK((family_variant.size() % 3) == 0);
  KESTRO_CNT_DATA_NAME_INFO info{cnt, data, {}};
  for (size_t i = 0; i < family_variant.size(); i += 3) {
    KESTRO_CHECK(family_variant[i].size());
    KESTRO_CHECK(family_variant[i + 1].size());
    KESTRO_CHECK(family_variant[i + 2].size());
    info.variants[family_variant[i]] = KESTRO_CNT_DATA_NAME_INFO{family_variant[i + 1], family_variant[i + 2], {}};
  }
  return info;
}

const std::map<std::string, KESTRO_CNT_DATA_NAME_INFO>& cnt_data_name_map() {
  static const std::map<std::string, KESTRO_CNT_DATA_NAME_INFO> table = {
      {"sector+cram", build_cnt_data_name_map("core", "cram", {})},
      {"sector+eram", build_cnt_data_name_map("core", "eram", {})},
      {"sector+bbus", build_cnt_data_name_map("core", "beadbus", {})},
      {"sector+cram_hipi", build_cnt_data_name_map("core", "hipi", {})},
      {"sector+regscan", build_cnt_data_name_map("core", "regscan", {})},
      {"aib+aib_csr", build_cnt_data_name_map("aib", "cff", {})},
      {"aib+palmo_csr", build_cnt_data_name_map("hssi", "cff", {})},
      {"aib+hip_klmm", build_cnt_data_name_map("hssi", "klmm", {})},
      {"aib+ehip_klmm", build_cnt_data_name_map("hssi", "klmm", {})},
      {"aib+klmm2", build_cnt_data_name_map("hssi", "klmm2", {})},
      {"aib+aibaux_refclk", build_cnt_data_name_map("hssi", "klmm2", {})},
      {"io+io_csr", build_cnt_data_name_map("io", "cff", {"wiralunde", "pio", "cff"})},
      {"uib+uib_csr", build_cnt_data_name_map("uib", "cff", {})},
      {"uib+uib_bbus", build_cnt_data_name_map("uib", "beadbus", {})},
      {"dib+dib_bbus", build_cnt_data_name_map("dib", "beadbus", {})},
      {"esram+esram_bbus", build_cnt_data_name_map("esram", "beadbus", {})}};
  return table;
}

// Firmware kinds: the generator's firmware type and the default size in KB.
struct KESTRO_CNT_FW_TYPE_INFO {
  std::string name;
  uint32_t fw_type;
  uint32_t default_size;
};

const std::map<std::string, std::vector<KESTRO_CNT_FW_TYPE_INFO>>& cnt_fw_type_map() {
  static const std::map<std::string, std::vector<KESTRO_CNT_FW_TYPE_INFO>> table = {{"tuskar",
                                                                                     {{"LSM", 0, 16},
                                                                                      {"AIB", 1, 32},
                                                                                      {"PALMO", 3, 32},
                                                                                      {"PALMO_CAL", 4, 32},
                                                                                      {"PALMO3_SPICO", 6, 32},
                                                                                      {"PALMO3_SERDES", 7, 32},
                                                                                      {"IO", 2, 96},
                                                                                      {"UIB", 5, 128},
                                                                                      {"DIB", 8, 64}}},
                                                                                    {"wiralunde",
                                                                                     {{"LSM", 0, 16},
                                                                                      {"AIB", 1, 32},
                                                                                      {"PALMO", 3, 32},
                                                                                      {"PALMO_CAL", 4, 32},
                                                                                      {"PALMO3_SPICO", 6, 32},
                                                                                      {"PALMO3_SERDES", 7, 32},
                                                                                      {"IO", 2, 120},
                                                                                      {"UIB", 5, 128}}}};
  return table;
}

}  // namespace

std::string KESTRO_DATABASE::get_sector_type_name(std::string cnt, uint32_t type) {
  set_active_cnt_info(cnt);
  KESTRO_CHECK(type < DWORD(M_MAP->at(m_active_cnt_info_index).type.size()));
  return M_MAP->at(m_active_cnt_info_index).type[type];
}

std::string KESTRO_DATABASE::make_sof_data_name(std::string cnt, std::string data, int32_t x, int32_t y) {
  return stl_sprintf("cnt_%s_data_%s_x%d_y%d", cnt.c_str(), data.c_str(), x, y);
}

std::string KESTRO_DATABASE::convert_cnt_data_name_to_sof_data_name(
    std::string family, std::string cnt_name, std::string data_name,
    const ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS* address) {
  KESTRO_CHECK_MSG(ZAV_COMMON::compare_strings(family, {"tuskar", "wiralunde"}, false), "%s",
                   "ZAV_COMMON::compare_strings(family, { \"tuskar\", \"wiralunde\" })");
  KESTRO_CHECK(!cnt_name.empty());
  KESTRO_CHECK(!data_name.empty());
  KESTRO_CHECK(address != NULL);
  std::string key = stl_sprintf("%s+%s", cnt_name.c_str(), data_name.c_str());
  stl_tolower(key);
  stl_tolower(family);
  const auto& table = cnt_data_name_map();
  auto found = table.find(key);
  KESTRO_CHECK_MSG(found != table.end(), "Unsupported CNT Data name %s to convert to SOF data name", key.c_str());
  const KESTRO_CNT_DATA_NAME_INFO* words = &found->second;
  auto variant = words->variants.find(family);
  if (variant != words->variants.end()) words = &variant->second;
  return make_sof_data_name(words->cnt, words->data, static_cast<int32_t>(address->x),
                            static_cast<int32_t>(address->y));
}

void KESTRO_DATABASE::get_cnt_type_info(std::string name, uint32_t& fw_type, uint32_t& default_size) {
  const auto& table = cnt_fw_type_map();
  auto found = table.find(M_FAMILY);
  KESTRO_CHECK_MSG(found != table.end(), "Unsupported database family %s", M_FAMILY.c_str());
  for (const KESTRO_CNT_FW_TYPE_INFO& row : found->second) {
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
  KESTRO_CHECK_MSG(KESTRO_COMMON_DEV::supported_family_base_flow(M_FAMILY, "tuskar"), "%s",
                   "KESTRO_COMMON_DEV::supported_family_base_flow(M_FAMILY, \"tuskar\")");
  return m_tuskar_die_info;
}
