// Whether this library can take a design image: the minimum tool version of
// each image kind, read from the image's creator text, and the option
// features the image requires.
#include <algorithm>
#include <cctype>

#include "kestro_common.h"
#include "kestro_common_dev.h"
#include "kestro_sof_helper.h"
#include "zav_common.h"
#include "zav_options.h"

const std::vector<KESTRO_SOF_COMPATIBILITY> KESTRO_SOF_COMPATIBILITIES = {
    {"tuskar", ".pmsf", 17, 0, 28, 30, {0}, ""},
    {"tuskar",
     ".sof",
     17,
     0,
     216,
     218,
     {0},
     " This is because the SOF does not have appropriate power managemenet information which will cause device damage"},
    {"tuskar",
     ".sof",
     17,
     1,
     67,
     69,
     {0},
     " This is because the IOSSM firmware embedded in SOF has changed SECTOR GROUP format"},
    {"tuskar", ".sof", 17, 1, 108, 108, {0, 2, 3, 4}, " This is because the SOF does not have tracking feature"},
};

namespace {

const char CREATOR_PREFIX[] = "Taviron Prime Version ";
const char PATCHES[] = " Patches ";

// Build-site codes of a creator text, each with its trailing blank. "ZV "
// builds are held to the record's zv_build, every other site to qx_build;
// "SY " is this library's own third code.
const char* const SITE_CODES[] = {"QX ", "ZV ", "VZ ", "SY "};

void check_supported_family(const std::string& family) {
  KESTRO_CHECK_MSG(KESTRO_COMMON_DEV::supported_family(family, {}), "%s",
                   "KESTRO_COMMON_DEV::supported_family(family, { } )");
}

// A reason "incompatible" with its message; the type keeps its value and a
// recorded first error stays.
void record_incompatible(KESTRO_SOF_ERROR_INFO& info, const std::string& msg) {
  if (!info.msg.empty()) return;
  info.reason = "incompatible";
  info.msg = msg;
}

// Reads the text the way "Build %d %d/%d/%d " is scanned: a blank in the
// pattern takes any run of white space (none included), a number may carry a
// sign. Counts what was read; values beyond 32 bits saturate, so that they
// fail the range check instead of wrapping.
class BUILD_SCANNER {
 public:
  explicit BUILD_SCANNER(const std::string& text) : m_text(text) {}

  bool literal(const char* word) {
    const size_t size = std::char_traits<char>::length(word);
    if (m_text.compare(m_pos, size, word) != 0) return false;
    m_pos += size;
    return true;
  }
  void blanks() {
    while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
  }
  bool number(int64_t& value) {
    blanks();
    bool negative = false;
    if (m_pos < m_text.size() && (m_text[m_pos] == '-' || m_text[m_pos] == '+')) negative = m_text[m_pos++] == '-';
    const size_t first = m_pos;
    value = 0;
    while (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos]))) {
      if (value <= 0xFFFFFFFFll) value = value * 10 + (m_text[m_pos] - '0');
      ++m_pos;
    }
    if (negative) value = -value;
    return m_pos > first;
  }

 private:
  const std::string& m_text;
  size_t m_pos = 0;
};

// The build number of "Build <build> <month>/<day>/<year>"; false unless all
// four numbers are there.
bool scan_build(const std::string& text, int64_t& build) {
  BUILD_SCANNER scan(text);
  int64_t month = 0, day = 0, year = 0;
  if (!scan.literal("Build") || !scan.number(build)) return false;
  if (!scan.number(month) || !scan.literal("/")) return false;
  if (!scan.number(day) || !scan.literal("/")) return false;
  return scan.number(year);
}

bool in_range(int64_t value, int64_t limit) { return value >= 0 && value < limit; }

// The two-letter site whose code occurs last in the text; "QX" when none does.
std::string find_build_site(const std::string& text) {
  std::string site = "QX";
  size_t best = std::string::npos;
  for (const char* code : SITE_CODES) {
    const size_t at = text.rfind(code);
    if (at == std::string::npos) continue;
    if (best == std::string::npos || at > best) {
      best = at;
      site.assign(code, 2);
    }
  }
  return site;
}

}  // namespace

const KESTRO_SOF_COMPATIBILITY* KESTRO_SOF_HELPER::find_compatibility(const std::string& family,
                                                                      const std::string& file) {
  check_supported_family(family);
  KESTRO_CHECK_MSG(ZAV_COMMON::match_extension(file, {".sof", ".pmsf", ".dmsf"}), "%s",
                   "ZAV_COMMON::match_extension(file, {\".sof\", \".pmsf\", \".dmsf\"})");
  const std::string normal_family = KESTRO_COMMON_DEV::simplify_family_name(family);
  for (size_t index = KESTRO_SOF_COMPATIBILITIES.size(); index-- > 0;) {
    const KESTRO_SOF_COMPATIBILITY& check = KESTRO_SOF_COMPATIBILITIES[index];
    const bool family_match =
        check.family == "ALL" || KESTRO_COMMON_DEV::simplify_family_name(check.family) == normal_family;
    const bool extension_match = check.extension == "ALL" || ZAV_COMMON::match_extension(file, {check.extension});
    if (family_match && extension_match) return &check;
  }
  return nullptr;
}

void KESTRO_SOF_HELPER::check_version_compatibility(const std::string& creator, const std::string& file,
                                                    const std::string& family, KESTRO_SOF_ERROR_INFO& info) {
  check_supported_family(family);
  // Creators of another form are not tested.
  if (creator.find(CREATOR_PREFIX) != 0 || creator.find("Build") == std::string::npos) return;
  std::string text = creator;
  strip_creator_prefix(text);
  uint32_t major_version = 0, minor_version = 0, update_version = 0;
  if (!parse_version(text, major_version, minor_version, update_version)) return;
  const size_t build_at = text.find("Build");
  if (build_at == std::string::npos) return;
  text.erase(0, build_at);
  int64_t build = 0;
  if (!scan_build(text, build)) return;
  KESTRO_CHECK_MSG(major_version < 256 && minor_version < 16 && update_version < 16 && in_range(build, 4096), "%s",
                   "major_version < 256 && minor_version < 16 && update_version < 16 && build < 4096");

  const KESTRO_SOF_COMPATIBILITY* check = find_compatibility(family, file);
  if (check == nullptr) return;
  KESTRO_CHECK(check->major_version < 256 && check->minor_version < 16 && check->qx_build < 4096 &&
               check->zv_build < 4096);
  const std::string site = find_build_site(text);
  const uint32_t site_build = site == "ZV" ? check->zv_build : check->qx_build;
  // Major, minor and build in one number; the update does not take part.
  const uint32_t image_value = ((major_version << 4 | minor_version) << 20) | static_cast<uint32_t>(build);
  const uint32_t check_value = ((check->major_version << 4 | check->minor_version) << 20) | site_build;
  if (image_value >= check_value) return;
  record_incompatible(
      info,
      stl_sprintf("SOF/PMSF/DMSF %s is compiled by %s ROMB %d.%d.%d Build %d, please recompile design using ROMB "
                  "%d.%d Build %d or later.%s",
                  file.c_str(), site.c_str(), static_cast<int>(major_version), static_cast<int>(minor_version),
                  static_cast<int>(update_version), static_cast<int>(build), static_cast<int>(check->major_version),
                  static_cast<int>(check->minor_version), static_cast<int>(site_build), check->reason.c_str()));
}

void KESTRO_SOF_HELPER::strip_creator_prefix(std::string& creator) {
  KESTRO_CHECK(creator.find("Taviron Prime Version ") == 0);
  creator.erase(0, std::char_traits<char>::length(CREATOR_PREFIX));
  // Patch lists run from " Patches " to the next blank.
  const size_t patches_size = std::char_traits<char>::length(PATCHES);
  for (size_t at = creator.find(PATCHES); at != std::string::npos; at = creator.find(PATCHES)) {
    const size_t blank = creator.find(' ', at + patches_size);
    if (blank == std::string::npos)
      creator.erase(at);
    else
      creator.erase(at, blank - at);
  }
}

bool KESTRO_SOF_HELPER::parse_version(std::string& text, uint32_t& major, uint32_t& minor, uint32_t& update) {
  const size_t blank = text.find(' ');
  if (blank == std::string::npos) return false;
  const std::string version = text.substr(0, blank);
  text.erase(0, blank + 1);
  std::vector<std::string> parts = ZAV_COMMON::split_string(version, ".", false, true, 0xFFFFFFFF, {}, "", true);
  if (parts.size() != 3) return false;
  // A minor part may carry a suffix that starts with "ir".
  const size_t suffix = parts[1].find("ir");
  if (suffix != std::string::npos) parts[1].erase(suffix);
  uint32_t* targets[] = {&major, &minor, &update};
  bool valid = false;
  for (size_t index = 0; index < 3; ++index) {
    *targets[index] = ZAV_COMMON::convert_string_to_dword(parts[index], false, &valid, nullptr, false);
    if (!valid) return false;
  }
  return valid;
}

void KESTRO_SOF_HELPER::check_feature_compatibility(const std::string& file, const std::string& family,
                                                    const PB::OPTIONS* option_data, KESTRO_SOF_ERROR_INFO& info) {
  KESTRO_CHECK(option_data != NULL);
  KESTRO_CHECK(option_data->features_size());
  const KESTRO_SOF_COMPATIBILITY* check = find_compatibility(family, file);
  if (check == nullptr) return;
  for (const PB::OPTIONS::FEATURE& feature : option_data->features()) {
    KESTRO_CHECK(feature.has_id());
    KESTRO_CHECK(feature.has_name());
    if (std::find(check->features.begin(), check->features.end(), feature.id()) != check->features.end()) continue;
    record_incompatible(info, stl_sprintf("KESTRO does not support feature \"%s\" that required by SOF/PMSF/DMSF %s",
                                          feature.name().c_str(), file.c_str()));
    return;
  }
}
