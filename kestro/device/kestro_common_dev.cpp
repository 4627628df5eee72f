// Device queries: family support, base flow, the generator's family code and
// the data-type codes of main sections.
#include "kestro_common_dev.h"

#include <map>

#include "kestro_family_traits.h"
#include "zav_common.h"

namespace {

// KESTRO_DATA type of the first block of each main section kind.
const std::map<std::string, uint32_t>& section_data_type_map() {
  // Keys are upper-case and matched exactly, so "io" counts as an unsupported kind.
  static const std::map<std::string, uint32_t> table = {
      {"CMF", KESTRO_DATA_TYPE_CMF},   {"IO", KESTRO_DATA_TYPE_IO},     {"CORE", KESTRO_DATA_TYPE_CORE},
      {"PR", KESTRO_DATA_TYPE_PR},     {"ASIC", KESTRO_DATA_TYPE_ASIC}, {"HPIO", KESTRO_DATA_TYPE_HPIO},
      {"DCIO", KESTRO_DATA_TYPE_DCIO}, {"HPS", KESTRO_DATA_TYPE_HPS},   {"TEST", KESTRO_DATA_TYPE_TEST},
      {"CERT", KESTRO_DATA_TYPE_CERT}};
  return table;
}

}  // namespace

std::string KESTRO_COMMON_DEV::simplify_family_name(std::string name, bool* has_suffix) {
  return KESTRO_COMMON::normalize_family_name(std::move(name), has_suffix);
}

// Looks up the lower-cased name in the family traits with the normal spelling; base_flow is
// written only when the family is found.
bool KESTRO_COMMON_DEV::natural_supported_family(std::string family_pcf, std::string* base_flow) {
  KESTRO_CHECK(!family_pcf.empty());
  // Only the letter case is normalised here: a name with the suffix is no family.
  stl_tolower(family_pcf);
  const KESTRO_FAMILY_TRAITS* traits = KESTRO_FAMILY_TRAITS::find(family_pcf, KESTRO_FAMILY_SPELLING::NORMAL);
  if (traits == nullptr) return false;
  if (base_flow != nullptr) *base_flow = traits->base_flow;
  return true;
}

bool KESTRO_COMMON_DEV::supported_family(std::string family_pcf, const std::vector<std::string>& families,
                                         std::string* base_flow) {
  if (family_pcf.empty()) return false;
  stl_tolower(family_pcf);
  // The name "none", in any letter case, is no family.
  if (family_pcf == "none") return false;
  family_pcf = simplify_family_name(family_pcf);
  bool result = false;
  // Every listed family must itself be supported, also after a match.
  for (auto i = families.begin(); i != families.end(); ++i) {
    KESTRO_CHECK(natural_supported_family(*i));
    if (!result && ZAV_COMMON::compare_string(*i, family_pcf, false)) result = true;
  }
  // An empty list admits any family that the traits know.
  if (families.empty()) result = natural_supported_family(family_pcf);
  if (result && base_flow != nullptr) {
    // The base flow is read for the simplified name, which the list matched or the traits already
    // found.
    KESTRO_CHECK(natural_supported_family(family_pcf, base_flow));
  }
  return result;
}

bool KESTRO_COMMON_DEV::supported_family_base_flow(std::string pcf, std::string base_flow) {
  KESTRO_CHECK(!pcf.empty() && !base_flow.empty());
  std::string found;
  // The family is checked against all known families; its base flow is then compared with the
  // requested one.
  if (!supported_family(pcf, {}, &found)) return false;
  return ZAV_COMMON::compare_string(base_flow, found, false);
}

bool KESTRO_COMMON_DEV::family_is_tuskar_base_flow(std::string family_pcf) {
  return supported_family_base_flow(family_pcf, KESTRO_FAMILY_TRAITS::TUSKAR_BASE_FLOW);
}

uint32_t KESTRO_COMMON_DEV::get_voren_family(std::string family) {
  const KESTRO_FAMILY_TRAITS* traits = KESTRO_FAMILY_TRAITS::find(family);
  // An unknown family is an internal error here, not a false or zero result.
  KESTRO_CHECK_MSG(traits != nullptr, "Family %s is not supported by VOREN", simplify_family_name(family).c_str());
  return traits->voren_family;
}

uint32_t KESTRO_COMMON_DEV::convert_section_name_to_rodir_data_type_map(std::string name, uint32_t index) {
  // The name must be a known kind even for later blocks. ("IO", 0) gives KESTRO_DATA_TYPE_IO,
  // ("IO", 2) gives KESTRO_DATA_TYPE_NEXT, and ("XX", 2) fails.
  auto found = section_data_type_map().find(name);
  KESTRO_CHECK_MSG(found != section_data_type_map().end(), "Unsupported main section descriptor type %s", name.c_str());
  return index != 0 ? static_cast<uint32_t>(KESTRO_DATA_TYPE_NEXT) : found->second;
}

std::string KESTRO_COMMON_DEV::get_sector_file_path(const std::string& family, const std::string& sector_type) {
  // The type name is checked before the family, so an unsafe name fails even for an unknown
  // family.
  KESTRO_CHECK_MSG(KESTRO_COMMON::is_safe_path_piece(sector_type),
                   "Sector type name (%s) must not contain '/', '\\' or \"..\"", sector_type.c_str());
  const KESTRO_FAMILY_TRAITS* traits = KESTRO_FAMILY_TRAITS::find(family);
  if (traits == nullptr) return std::string();
  // The programmer folder comes with a trailing separator.
  std::string folder = ZAV_COMMON::zav_get_common_programmer();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return stl_sprintf("%s/%s_sector_%s.mek", folder.c_str(), traits->sector_file_prefix.c_str(), sector_type.c_str());
}
