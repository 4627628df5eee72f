// The tile die catalogue and the names of tile dies, codes and masks.
#include "kestro_common_dev.h"
#include "rux_cfg_ini.h"

namespace {

// Revision letter index of a code or record.
char revision_letter(uint32_t revision) { return static_cast<char>('A' + revision); }

std::string die_type_name(uint32_t die_type) { return dstr_get_user_string(static_cast<DEV_DIE_TYPE_ENUM>(die_type)); }

}  // namespace

// Variant = the key's digits times ten plus its revision letter index.
const std::map<std::string, KESTRO_PALMO_INFO> M_KESTRO_PALMO_INFO_MAP = {
    {"Q4370A", {1, 1, 43700, "palmo1", DEV_DIE_TYPE_PALMO1_REVA}},
    {"Q4370B", {1, 1, 43701, "palmo1", DEV_DIE_TYPE_PALMO1_REVB}},
    {"Q4370C", {1, 1, 43702, "palmo1", DEV_DIE_TYPE_PALMO1_REVC}},
    {"Q4371A", {4, 3, 43710, "palmo2e", DEV_DIE_TYPE_PALMO2E_REVA}},
    {"Q4371B", {4, 3, 43711, "palmo2e", DEV_DIE_TYPE_PALMO2E_REVB}},
    {"Q4371C", {4, 3, 43712, "palmo2e", DEV_DIE_TYPE_PALMO2E_REVC}},
    {"Q4372A", {3, 2, 43720, "palmo2p", DEV_DIE_TYPE_PALMO2P_REVA}},
    {"Q4372B", {3, 2, 43721, "palmo2p", DEV_DIE_TYPE_PALMO2P_REVB}},
    {"Q4372C", {3, 2, 43722, "palmo2p", DEV_DIE_TYPE_PALMO2P_REVC}},
    {"Q4386A", {5, 4, 43860, "palmo3", DEV_DIE_TYPE_PALMO3_REVA}},
    {"Q4386B", {5, 4, 43861, "palmo3", DEV_DIE_TYPE_PALMO3_REVB}},
    {"Q4386C", {5, 4, 43862, "palmo3", DEV_DIE_TYPE_PALMO3_REVC}},
    {"Q4394A", {7, 5, 43940, "kelp", DEV_DIE_TYPE_KELP_REVA}},
    {"Q6620A", {9, 0, 66200, "moss", DEV_DIE_TYPE_MOSS_REVA}},
};

// The per-kind key is built from the kind's die type name in upper case. With neither setting
// present, 975 applies; a value of 0x7FF is cut to 0x3FF by the 10-bit mask.
uint32_t KESTRO_PALMO_INFO::get_compat_mask() const {
  // A per-kind setting overrides the general one, which overrides the default.
  std::string key = stl_sprintf("KESTRO_COMPAT_ID_PALMO_%s_MASK", die_type_name(die_type).c_str());
  stl_toupper(key);
  int general = cfg_get_int_value("KESTRO_COMPAT_ID_PALMO_MASK", 975);
  int per_kind = cfg_get_int_value(key, general);
  return static_cast<uint32_t>(per_kind) & 0x3FF;
}

std::string KESTRO_COMMON_DEV::get_palmo_name(uint32_t type, uint32_t rev) {
  KESTRO_CHECK(rev < 16);
  // Type 0 means no tile and must come with revision 0.
  if (type == 0) {
    KESTRO_CHECK(rev == 0);
    return "NULL";
  }
  // Rows are visited in key order, and the first with the type and a matching revision digit wins:
  // type 4, rev 1 gives "Q4371B/" followed by the die type name.
  for (const auto& row : M_KESTRO_PALMO_INFO_MAP) {
    if (row.second.type == type && row.second.variant % 10 == rev) {
      return stl_sprintf("%s/%s", row.first.c_str(), die_type_name(row.second.die_type).c_str());
    }
  }
  // A catalogued type with a revision no row has: the name is built from the
  // first row of the type.
  std::string name;
  // Example: type 1, rev 3 takes row Q4370A, replaces its last letter with 'D' and gives
  // "Q4370D/palmo1". A type with no row leaves the name empty and fails.
  for (const auto& row : M_KESTRO_PALMO_INFO_MAP) {
    if (row.second.type == type) {
      name = row.first;
      name.back() = revision_letter(rev);
      name = stl_sprintf("%s/%s", name.c_str(), row.second.name.c_str());
      break;
    }
  }
  KESTRO_CHECK(name.size());
  return name;
}

std::string KESTRO_COMMON_DEV::get_palmo_name_info(uint32_t code) {
  // Splits the code the way get_code packs it: 148 gives type 4, pof id 1 and rev id 2.
  uint32_t rev = (code >> 6) & 0xF;
  return stl_sprintf("type: %s, pof id: %u, rev id: %u", get_palmo_name(code & 0xF, rev).c_str(), (code >> 4) & 3, rev);
}

std::string KESTRO_COMMON_DEV::get_palmo_name_info(const KESTRO_PALMO_DIE_INFO& info, bool detail) {
  // A zero code, with type, pof_id and revision all 0, names no die; get_code also checks the
  // ranges first.
  if (info.get_code() == 0) return "NULL";
  // The record is named through its variant alone.
  std::string internal_name = stl_sprintf("q%u%c", info.variant / 10, revision_letter(info.variant % 10));
  std::string name = get_palmo_name_from_internal_name(internal_name);
  if (!detail) return name;
  return stl_sprintf("%s (%s, type: %u, pof id: %u, rev: %u)", name.c_str(), internal_name.c_str(), info.type,
                     info.pof_id, info.revision);
}

std::string KESTRO_COMMON_DEV::get_palmo_name_from_internal_name(std::string name) {
  stl_toupper(name);
  // Catalogue keys are upper-case, hence the conversion above; an unknown name is an internal
  // error.
  auto row = M_KESTRO_PALMO_INFO_MAP.find(name);
  KESTRO_CHECK_MSG(row != M_KESTRO_PALMO_INFO_MAP.end(), "Unknown internal name %s", name.c_str());
  return die_type_name(row->second.die_type);
}

std::string KESTRO_COMMON_DEV::get_palmo_mask_info(uint32_t value) {
  KESTRO_CHECK(value <= 0x3FF);
  // Splits the value like a tile code: 0x095 gives type 5, pof id 1 and rev id 2.
  return stl_sprintf("mask: 0x%03X (4bits-type: %X, 2bits-pof-id: %X, 4bits-rev-id: %X)", value, value & 0xF,
                     (value >> 4) & 3, value >> 6);
}
