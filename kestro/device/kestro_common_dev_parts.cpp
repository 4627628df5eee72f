// Parts list, PCF and JTAG look-ups, and the family-variant tags of a part.
#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include "kestro_common_dev.h"
#include "kestro_info.h"
#include "kestro_owned.h"
#include "kestro_sof_helper.h"
#include "mek_dev.h"
#include "rux_fio.h"
#include "rux_gen.h"
#include "zav_common.h"
#include "zav_dev.h"

namespace {

// A parts-list line is far shorter; a longer one is not a parts-list line.
constexpr size_t MAX_PARTS_LINE = 1022;

struct JTAG_ENTRY {
  DEV_DEVICE_ENUM device;
  uint32_t id;
  uint32_t mask;
};

// Process-wide JTAG caches, filled on success and never cleared. They are
// used from the calling thread; the lock only keeps them sound if not.
std::mutex g_jtag_mutex;
std::map<std::string, JTAG_ENTRY> M_KESTRO_NAME_JTAG_MAP;
std::map<uint32_t, JTAG_ENTRY> M_KESTRO_DEVICE_JTAG_MAP;
std::map<std::string, JTAG_ENTRY> M_KESTRO_PART_JTAG_MAP;

bool is_real_device(uint32_t device) { return device >= 1 && device < DEV_DEVICE_NONE; }

bool is_real_part(DEV_PART_ENUM part) {
  return part != DEV_PART_INVALID && part != DEV_PART_GENERIC && part < DEV_PART_MAX;
}

// Reads the parts list line by line. Whole lines are read, so a line of any
// length ends only itself: one too long to be a parts-list line is skipped
// with a warning, and the lines after it are still seen. Comment lines and
// empty lines are skipped. `visit` gets the line's tokens as a stream and the
// first token; it returns true to end the scan. `warn` is false on the
// repeated passes of one look-up, so a long line is reported once.
template <typename VISIT>
void scan_parts_lines(std::istream& in, const std::string& origin, bool warn, VISIT visit) {
  std::string line;
  uint32_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.size() > MAX_PARTS_LINE) {
      if (warn)
        KESTRO_INFO::warning_always(stl_sprintf("Line %u of parts list %s has %zu characters and is skipped", number,
                                                origin.c_str(), line.size()));
      continue;
    }
    std::istringstream tokens(line);
    std::string first;
    if (!(tokens >> first) || first[0] == '#') continue;
    if (visit(tokens, first)) return;
  }
}

// The parts list text of the common library and where it came from.
struct PARTS_TEXT {
  std::string path;
  KESTRO_UNTRACKED_BUFFER bytes;
  char* begin() const { return reinterpret_cast<char*>(bytes.get()); }
  char* end() const { return begin() + bytes.size(); }
};

// Loads the parts list, or false when the file does not exist.
bool load_parts_text(PARTS_TEXT& text) {
  text.path = ZAV_COMMON::zav_try_get_zav_parts(false);
  if (!FIO_FILE_SYSTEM::exists(text.path.c_str())) return false;
  DWORD size = 0;
  BYTE* data = ZAV_COMMON::read_zav_parts(text.path, size);
  text.bytes.reset(data, size);
  KESTRO_CHECK_MSG(text.bytes.get() != NULL, "Bad %s", text.path.c_str());
  return true;
}

// Converts a JTAG id or mask text.
uint32_t convert_jtag_text(const std::string& text) {
  bool valid = false;
  uint32_t value = ZAV_COMMON::convert_string_to_dword(text, true, &valid, nullptr, false);
  KESTRO_CHECK(valid);
  return value;
}

// The flag, JTAG id and mask columns that end a parts-list line: false when
// the flag is missing or 0, when the line carries no JTAG values.
bool read_jtag_columns(std::istream& tokens, uint32_t& id, uint32_t& mask) {
  int64_t flag = 0;
  if (!(tokens >> flag) || flag == 0) return false;
  std::string id_text;
  std::string mask_text;
  tokens >> id_text >> mask_text;
  id = convert_jtag_text(id_text);
  mask = convert_jtag_text(mask_text);
  return true;
}

// Device part of a PCF field: the text up to its first colon.
std::string pcf_device_part(const std::string& field) { return field.substr(0, field.find(':')); }

// The extra test of pass `pass` for a line whose PCF device part matched the
// name.
bool pass_accepts(uint32_t pass, const std::string& name, uint32_t die_type, const DEV_PART_MANAGER& mgr) {
  if (pass == 0) return gen_stricmp(name.c_str(), dstr_get_user_string(DEV_DEVICE_ENUM(die_type)).c_str()) == 0;
  if (pass == 3) return true;
  DEV_DEVICE_ENUM base_device_enum = mgr.get_base_device_of(DEV_DEVICE_ENUM(die_type));
  if (!is_real_device(base_device_enum)) return true;
  KESTRO_CHECK(DEV_DEVICE_ENUM(die_type) != base_device_enum);
  std::string base_device_string = dstr_get_user_string(base_device_enum);
  KESTRO_CHECK(!base_device_string.empty());
  std::string base_pcf;
  std::string base_family;
  ZAVDEV_DEVICE_GRAMMAR_MGR::get_dev_pcfs(base_device_string, base_pcf, base_family);
  bool pcf_match = gen_stricmp(base_pcf.c_str(), name.c_str()) == 0;
  if (pass == 2) return pcf_match;
  return pcf_match && gen_stricmp(base_device_string.c_str(), name.c_str()) == 0;
}

}  // namespace

namespace {

// The device and family PCFs of a parts-list line, after its first token:
// false when the line's fields do not read (then it is no parts-list line).
// A half of "NONE" leaves that output as it is.
bool read_line_pcfs(std::istream& tokens, std::string& device_pcf, std::string& family_pcf) {
  int64_t numbers[5];
  std::string field;
  if (!(tokens >> numbers[0] >> numbers[1] >> numbers[2] >> numbers[3] >> numbers[4] >> field)) return false;
  size_t colon = field.find(':');
  if (colon == std::string::npos) {
    if (field != "NONE") device_pcf = field;
    return true;
  }
  std::string device_half = field.substr(0, colon);
  std::string family_half = field.substr(colon + 1);
  device_pcf = device_half == "NONE" ? std::string() : device_half;
  if (family_half != "NONE") {
    bool has_suffix = false;
    std::string family = KESTRO_COMMON_DEV::simplify_family_name(family_half, &has_suffix);
    KESTRO_CHECK_MSG(has_suffix, "Family PCF \"%s\" missing keyword \"_family\"", family_half.c_str());
    family_pcf = family;
  }
  return true;
}

// Visits the lines of the parts list (nothing when there is none) with their
// first token, as scan_parts_lines does.
template <typename VISIT>
void scan_parts_list(VISIT visit) {
  // The bounded read of the other look-ups: a list above the bound is
  // refused before it is read.
  PARTS_TEXT text;
  if (!load_parts_text(text)) return;
  ZAV_COMMON_MEMBUF buffer(text.begin(), text.end());
  std::istream in(&buffer);
  scan_parts_lines(in, text.path, true, visit);
}

// The names the device set knows a part by, the given one first: its
// orderable, package and programming names.
std::vector<std::string> part_names(const std::string& part) {
  std::vector<std::string> names{part};
  names.push_back(KESTRO_COMMON_DEV::get_orderable_part_name(part));
  names.push_back(ZAVDEV_DEVICE_GRAMMAR_MGR::get_package_name(part, false));
  names.push_back(ZAVDEV_DEVICE_GRAMMAR_MGR::get_zav_name(part, false, false));
  return names;
}

}  // namespace

void KESTRO_COMMON_DEV::read_pcf_from_zav_parts(const std::string& part_name, std::string& device_pcf,
                                                std::string& family_pcf) {
  scan_parts_list([&](std::istream& tokens, const std::string& first) {
    if (!ZAV_COMMON::compare_string(part_name, first, false)) return false;
    return read_line_pcfs(tokens, device_pcf, family_pcf);
  });
}

std::string KESTRO_COMMON_DEV::find_listed_part(const std::string& part, std::string& device_pcf,
                                                std::string& family_pcf) {
  device_pcf.clear();
  family_pcf.clear();
  if (part.empty()) return std::string();
  const std::vector<std::string> names = part_names(part);
  std::string listed;
  scan_parts_list([&](std::istream& tokens, const std::string& first) {
    bool named = false;
    for (const std::string& name : names) named = named || ZAV_COMMON::compare_string(name, first, false);
    if (!named || !read_line_pcfs(tokens, device_pcf, family_pcf)) return false;
    listed = first;
    return true;
  });
  // A line without a device PCF lists no part.
  if (device_pcf.empty()) {
    family_pcf.clear();
    return std::string();
  }
  stl_tolower(device_pcf);
  return listed;
}

std::string KESTRO_COMMON_DEV::get_orderable_part_name(const std::string& part) {
  const QWORD hash = ZAVDEV_MGR::get_opn_hash(part);
  return hash == ~QWORD{0} ? std::string() : ZAVDEV_MGR::get_opn_from_hash(hash);
}

std::vector<std::string> KESTRO_COMMON_DEV::get_listed_parts(const std::string& device_pcf) {
  std::vector<std::string> parts;
  scan_parts_list([&](std::istream& tokens, const std::string& first) {
    std::string line_pcf, line_family;
    if (!read_line_pcfs(tokens, line_pcf, line_family) || !ZAV_COMMON::compare_string(line_pcf, device_pcf, false))
      return false;
    const std::string orderable = get_orderable_part_name(first);
    if (!orderable.empty() && std::find(parts.begin(), parts.end(), orderable) == parts.end())
      parts.push_back(orderable);
    return false;
  });
  return parts;
}

void KESTRO_COMMON_DEV::get_device_pcfs(std::string part_name, std::string& device_pcf, std::string& family_pcf) {
  KESTRO_CHECK(part_name.size() > 0);
  ZAVDEV_DEVICE_GRAMMAR_MGR::get_zav_pcfs(part_name, device_pcf, family_pcf);
  if (device_pcf.empty()) {
    if (family_pcf.empty()) ZAVDEV_DEVICE_GRAMMAR_MGR::get_dev_pcfs(part_name, device_pcf, family_pcf);
    if (device_pcf.empty() && family_pcf.empty()) {
      part_name = ZAVDEV_DEVICE_GRAMMAR_MGR::get_zav_name(part_name, false, false);
      read_pcf_from_zav_parts(part_name, device_pcf, family_pcf);
    }
  }
  stl_tolower(device_pcf);
  family_pcf = simplify_family_name(family_pcf);
}

bool KESTRO_COMMON_DEV::read_jtag_from_zav_parts(DEV_DEVICE_ENUM& device_enum, const std::string& name, uint32_t& id,
                                                 uint32_t& mask) {
  {
    std::lock_guard<std::mutex> lock(g_jtag_mutex);
    if (!name.empty()) {
      auto hit = M_KESTRO_NAME_JTAG_MAP.find(name);
      if (hit != M_KESTRO_NAME_JTAG_MAP.end()) {
        device_enum = hit->second.device;
        id = hit->second.id;
        mask = hit->second.mask;
        return true;
      }
    } else {
      auto hit = M_KESTRO_DEVICE_JTAG_MAP.find(device_enum);
      if (hit != M_KESTRO_DEVICE_JTAG_MAP.end()) {
        id = hit->second.id;
        mask = hit->second.mask;
        return true;
      }
    }
  }
  PARTS_TEXT text;
  if (!load_parts_text(text)) return false;
  DEV_PART_MANAGER mgr;
  bool result = false;
  // With an empty name every pass tests the same lines, so one pass answers.
  const uint32_t passes = name.empty() ? 1 : 4;
  for (uint32_t pass = 0; pass < passes && !result; ++pass) {
    ZAV_COMMON_MEMBUF buffer(text.begin(), text.end());
    std::istream in(&buffer);
    KESTRO_CHECK_MSG(in.good(), "Bad %s", text.path.c_str());
    scan_parts_lines(in, text.path, pass == 0, [&](std::istream& tokens, const std::string&) {
      int64_t line_device = 0;
      int64_t ignored[4];
      std::string field;
      int64_t t8 = 0;
      int64_t t9 = 0;
      if (!(tokens >> line_device >> ignored[0] >> ignored[1] >> ignored[2] >> ignored[3] >> field >> t8 >> t9))
        return false;
      bool candidate;
      if (name.empty()) {
        candidate = line_device == static_cast<int64_t>(device_enum);
      } else {
        candidate = gen_stricmp(name.c_str(), pcf_device_part(field).c_str()) == 0 && line_device >= 0 &&
                    line_device <= 0xFFFFFFFF && pass_accepts(pass, name, static_cast<uint32_t>(line_device), mgr);
        // The device follows the line even when its flag then passes it over.
        if (candidate) device_enum = DEV_DEVICE_ENUM(static_cast<uint32_t>(line_device));
      }
      if (!candidate) return false;
      int64_t t10 = 0;
      int64_t t11 = 0;
      if (!(tokens >> t10 >> t11)) return false;
      result = read_jtag_columns(tokens, id, mask);
      return result;
    });
  }
  if (result) {
    std::lock_guard<std::mutex> lock(g_jtag_mutex);
    if (!name.empty())
      M_KESTRO_NAME_JTAG_MAP[name] = {device_enum, id, mask};
    else
      M_KESTRO_DEVICE_JTAG_MAP[device_enum] = {device_enum, id, mask};
  }
  return result;
}

bool KESTRO_COMMON_DEV::read_jtag_from_zav_parts(const std::string& part_name, uint32_t& id, uint32_t& mask) {
  PARTS_TEXT text;
  if (!load_parts_text(text)) return false;
  ZAV_COMMON_MEMBUF buffer(text.begin(), text.end());
  std::istream in(&buffer);
  KESTRO_CHECK_MSG(in.good(), "Bad %s", text.path.c_str());
  bool result = false;
  scan_parts_lines(in, text.path, true, [&](std::istream& tokens, const std::string& first) {
    if (!ZAV_COMMON::compare_string(first, part_name, false)) return false;
    // The first matching line decides, whatever its flag says.
    std::string ignored;
    for (int i = 0; i < 10; ++i) tokens >> ignored;
    result = read_jtag_columns(tokens, id, mask);
    return true;
  });
  return result;
}

void KESTRO_COMMON_DEV::get_jtag_info(const std::string& name, const std::string& device_pcf, uint32_t& id,
                                      uint32_t& mask, uint32_t& base_id, uint32_t& base_mask) {
  KESTRO_CHECK(!device_pcf.empty());
  id = mask = base_id = base_mask = 0;
  DEV_PART_MANAGER mgr;
  DEV_DEVICE_ENUM device_enum = DEV_DEVICE_INVALID;
  if (!name.empty()) device_enum = dstr_get_dev_device_enum_by_string(name);
  if (!is_real_device(device_enum)) {
    DEV_PART_ENUM part = dstr_get_dev_part_enum_by_string(name);
    if (is_real_part(part)) device_enum = mgr.get_device_of(part);
  }
  if (is_real_device(device_enum)) {
    KESTRO_CHECK(read_jtag_from_zav_parts(device_enum, "", id, mask));
    DEV_DEVICE_ENUM base_device_enum = mgr.get_base_device_of(device_enum);
    if (is_real_device(base_device_enum)) {
      KESTRO_CHECK(device_enum != base_device_enum);
      KESTRO_CHECK(read_jtag_from_zav_parts(base_device_enum, "", base_id, base_mask));
    } else {
      base_id = id;
      base_mask = mask;
    }
    return;
  }
  KESTRO_CHECK(read_jtag_from_zav_parts(device_enum, device_pcf, id, mask));
  // On this path both pairs take the base device's values when there is one.
  DEV_DEVICE_ENUM base_device_enum = mgr.get_base_device_of(device_enum);
  if (is_real_device(base_device_enum)) {
    KESTRO_CHECK(read_jtag_from_zav_parts(base_device_enum, "", id, mask));
  }
  base_id = id;
  base_mask = mask;
}

void KESTRO_COMMON_DEV::get_part_jtag_info(std::string part_name, const std::string& device_pcf, uint32_t& id,
                                           uint32_t& mask) {
  KESTRO_CHECK_MSG(!device_pcf.empty(), "Missing PCF to get_part_jtag_info() for device \"%s\"", part_name.c_str());
  id = mask = 0;
  {
    std::lock_guard<std::mutex> lock(g_jtag_mutex);
    auto hit = M_KESTRO_PART_JTAG_MAP.find(part_name.empty() ? device_pcf : part_name);
    if (hit != M_KESTRO_PART_JTAG_MAP.end()) {
      id = hit->second.id;
      mask = hit->second.mask;
      return;
    }
  }
  stl_toupper(part_name);
  bool found = read_jtag_from_zav_parts(part_name, id, mask);
  if (!found) {
    std::string package_name = ZAVDEV_DEVICE_GRAMMAR_MGR::get_package_name(part_name, false);
    if (!ZAV_COMMON::compare_string(package_name, part_name, false)) {
      found = read_jtag_from_zav_parts(package_name, id, mask);
      if (!found) {
        std::string zav_name = ZAVDEV_DEVICE_GRAMMAR_MGR::get_zav_name(package_name, true, false);
        if (!ZAV_COMMON::compare_string(zav_name, package_name, false)) {
          found = read_jtag_from_zav_parts(zav_name, id, mask);
        }
      }
    }
  }
  if (!found) {
    uint32_t base_id = 0;
    uint32_t base_mask = 0;
    get_jtag_info(part_name, device_pcf, id, mask, base_id, base_mask);
  }
  std::lock_guard<std::mutex> lock(g_jtag_mutex);
  M_KESTRO_PART_JTAG_MAP[part_name.empty() ? device_pcf : part_name] = {DEV_DEVICE_INVALID, id, mask};
}

void KESTRO_COMMON_DEV::get_dev_part_info(const std::string& part_name, KESTRO_SOF_BASIC_INFO& info) {
  KESTRO_CHECK(!part_name.empty());
  KESTRO_CHECK(info.family_variant.size() == 0);
  DEV_PART_ENUM part = dstr_get_dev_part_enum_by_string(part_name);
  if (!is_real_part(part)) return;
  DEV_PART_MANAGER mgr;
  if (mgr.get_device_resource_count_of(part, 32) > 0) info.family_variant.push_back("PART_IS_SOC");
  if (mgr.get_family_variant_of(part) == 37) info.family_variant.push_back("PART_HAS_UIB");
  bool found_asic = false;
  for (uint32_t x = 0; x < 2 && !found_asic; ++x) {
    for (uint32_t y = 0; y < 2; ++y) {
      std::string location = stl_sprintf("UIB_%u%u", x, y);
      DEV_DIE_LOCATION_ENUM die_location_enum = dstr_get_dev_die_location_enum_by_string(location);
      KESTRO_CHECK(die_location_enum == DEV_DIE_LOCATION_UIB_00 || die_location_enum == DEV_DIE_LOCATION_UIB_01 ||
                   die_location_enum == DEV_DIE_LOCATION_UIB_10 || die_location_enum == DEV_DIE_LOCATION_UIB_11);
      KESTRO_CHECK(x < 2 && y < 2);
      if (mgr.get_device_die_type_of(part, die_location_enum) == DEV_DIE_TYPE_UIB_ASIC) {
        info.family_variant.push_back("PART_HAS_UIB_ASIC");
        found_asic = true;
        break;
      }
    }
  }
  if (info.family_variant.empty() || info.family_variant.back() != "PART_HAS_UIB_ASIC") {
    DEV_DIE_TYPE_ENUM main_die = mgr.get_device_die_type_of(part, DEV_DIE_LOCATION_MAIN);
    if (main_die == DEV_DIE_TYPE_TK4_MAIN_REVA) info.family_variant.push_back("TK4_PART_HAS_UIB_HBM_REVA");
    if (main_die == DEV_DIE_TYPE_TK4_MAIN_REVB) info.family_variant.push_back("TK4_PART_HAS_UIB_HBM_REVB");
  }
  if (mgr.get_device_die_type_of(part, DEV_DIE_LOCATION_MAIN) == DEV_DIE_TYPE_WL6_MAIN_REVA) {
    info.family_variant.push_back("WL6_REVA");
  }
}
