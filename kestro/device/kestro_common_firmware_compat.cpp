/*
 * Checks a CMF data-structure hash against compatibility lists and turns known firmware digests
 * into names. The list map is built once at load from the family traits, keyed by family names and
 * by device names, and a device's own list is chosen before its family's.
 * check_firmware_compatible picks that list and hands it to check_firmware_compatible_list, which
 * accepts the newest entry silently, warns on older allowed ones, and for expired or unknown
 * hashes either warns under bypass or consults an encoded external hash file before raising an
 * error. That file is decoded with the hash list keyword, taken from an explicit setting, then the
 * environment, then a default.
 */
#include <cinttypes>

#include "kestro_common_firmware.h"
#include "kestro_family_traits.h"
#include "rux_fio.h"
#include "zav_common.h"
#include "zav_common_security.h"

namespace {

MEM_INITIALIZER g_mem_initializer("KESTRO");

const char* const DEFAULT_HASH_LIST_KEYWORD = "QWERTYLOCK";
// Relative to the unshipped programmer folder, as joined in check_external_datastructure_hash.
const char* const HASH_LIST_FILE = "kestro_db/datastructure_hashes.txt";

// Tells an explicitly set keyword apart from the environment and default; an empty keyword clears
// it.
bool g_keyword_set = false;
std::string g_keyword;

std::string format_hash_text(const std::vector<QWORD>& hashes) {
  std::string text = "{";
  for (size_t i = 0; i < hashes.size(); ++i) {
    if (i > 0) text += ",";
    // Values above 32 bits print with 16 digits, others with 8. Example: {0x1234, 0x100000000}
    // gives "{ 0x00001234, 0x0000000100000000 }".
    if (hashes[i] > 0xFFFFFFFFull)
      text += stl_sprintf(" 0x%016" PRIX64, hashes[i]);
    else
      text += stl_sprintf(" 0x%08X", static_cast<uint32_t>(hashes[i]));
  }
  return text + " }";
}

std::string lower(std::string text) {
  stl_tolower(text);
  return text;
}

}  // namespace

KESTRO_FW_COMPATIBLE_INFO::KESTRO_FW_COMPATIBLE_INFO(const std::vector<QWORD>& hashes_, KESTRO_FW_ALLOW allow_,
                                                     const std::string& note_)
    : hashes(hashes_), allow(allow_), note(note_) {
  // An entry holds one or two hashes; its text is formed once here for the messages.
  KESTRO_CHECK(hashes.size() >= 1 && hashes.size() <= 2);
  hash_text = format_hash_text(hashes);
}

// Each family's list under its name and each device's own list under the
// device's name.
const std::map<std::string, KESTRO_FW_COMPATIBLE_LIST> KESTRO_COMMON_FIRMWARE::M_KESTRO_FW_COMPATIBLE_MAP = [] {
  // emplace keeps the first list for a repeated name; family and device names share one key space.
  std::map<std::string, KESTRO_FW_COMPATIBLE_LIST> table;
  for (const KESTRO_FAMILY_TRAITS& family : KESTRO_FAMILY_TRAITS::all()) {
    if (!family.fw_compatible.empty()) table.emplace(family.name, family.fw_compatible);
    for (const KESTRO_FAMILY_DEVICE& device : family.devices) {
      if (!device.fw_compatible.empty()) table.emplace(device.name, device.fw_compatible);
    }
  }
  return table;
}();

const KESTRO_FW_COMPATIBLE_LIST* KESTRO_COMMON_FIRMWARE::get_firmware_compatible_check_list(std::string device,
                                                                                            std::string family) {
  KESTRO_CHECK(!family.empty());
  // The device name is lowercased for the look-up; without a device list the family's traits name
  // is tried.
  auto i = M_KESTRO_FW_COMPATIBLE_MAP.find(lower(device));
  const KESTRO_FAMILY_TRAITS* traits = KESTRO_FAMILY_TRAITS::find(family);
  if (i == M_KESTRO_FW_COMPATIBLE_MAP.end() && traits != nullptr) i = M_KESTRO_FW_COMPATIBLE_MAP.find(traits->name);
  // Null when neither name has a list; check_firmware_compatible_list then fails its check.
  return i == M_KESTRO_FW_COMPATIBLE_MAP.end() ? nullptr : &i->second;
}

void KESTRO_COMMON_FIRMWARE::check_firmware_compatible(std::vector<KESTRO_MSG>* messages, DWORD hash, bool bypass,
                                                       std::string device, std::string family) {
  KESTRO_CHECK(!family.empty());
  check_firmware_compatible_list(messages, hash, bypass, device, family,
                                 get_firmware_compatible_check_list(device, family));
}

void KESTRO_COMMON_FIRMWARE::check_firmware_compatible_list(std::vector<KESTRO_MSG>* messages, DWORD hash, bool bypass,
                                                            const std::string& device, const std::string& family,
                                                            const KESTRO_FW_COMPATIBLE_LIST* list) {
  KESTRO_CHECK(!family.empty());
  KESTRO_CHECK_MSG(list != nullptr,
                   "Could not find any valid firmware compatible check list for device \"%s\" and family \"%s\"",
                   device.c_str(), family.c_str());
  KESTRO_CHECK_MSG(!list->empty(), "Firmware compatible check list for device \"%s\" and family \"%s\" cannot be empty",
                   device.c_str(), family.c_str());
  // The last entry is the newest and is quoted in every message below.
  const KESTRO_FW_COMPATIBLE_INFO& newest = list->back();
  const char* newest_text = newest.hash_text.c_str();
  const char* newest_note = newest.note.c_str();

  size_t match_index = 0;
  const KESTRO_FW_COMPATIBLE_INFO* match = nullptr;
  // The scan stops at the first entry holding the hash; match_index counts the entries visited.
  for (auto i = list->begin(); i != list->end() && match == nullptr; ++i, ++match_index) {
    // A skip-check entry is accepted only as the first entry of a list.
    KESTRO_CHECK((*i).allow == KESTRO_FW_EXPIRES || (*i).allow == KESTRO_ALLOWS_FW ||
                 ((*i).allow == KESTRO_SKIPS_CHECK && match_index == 0));
    // A skip-check list passes every hash with a notice, before any hash is compared.
    if ((*i).allow == KESTRO_SKIPS_CHECK) {
      add_message(messages, 1, 0,
                  "This special support of datastructure hash for family %s device %s, all datastructure hash will "
                  "be passing for now, until developer figure the appropriate way to get hash database",
                  family.c_str(), device.c_str());
      return;
    }
    for (QWORD h : (*i).hashes) {
      // The hash is widened to 64 bits, so it can match only entry values up to 0xFFFFFFFF.
      if (h == static_cast<QWORD>(hash)) match = &*i;
    }
  }

  // Matching the newest entry returns with no message; that entry must allow the firmware.
  if (match == &newest) {
    const KESTRO_FW_COMPATIBLE_INFO* i = match;
    KESTRO_CHECK((*i).allow == KESTRO_ALLOWS_FW || (*i).allow == KESTRO_SKIPS_CHECK);
    return;
  }
  if (match != nullptr) {
    // A match other than the newest implies the list has at least two entries.
    KESTRO_CHECK(list->size() >= 2);
    // An older allowed entry only warns; an expired one warns under bypass, else passes only if
    // the external file lists the hash.
    if (match->allow == KESTRO_ALLOWS_FW) {
      add_message(messages, 1, 0,
                  "Current CMF data structure hash (0x%08X) is older version than latest CMF data structure but still "
                  "allowable.\nThis might be transition period. You should update your CMF to latest version with "
                  "hash %s [%s]",
                  hash, newest_text, newest_note);
    } else if (bypass) {
      add_message(messages, 1, 0,
                  "Bypass error. Current CMF data structure hash (0x%08X) is out-dated and you should update your CMF "
                  "to latest version with hash %s [%s]",
                  hash, newest_text, newest_note);
    } else if (!check_external_datastructure_hash(messages, hash, family)) {
      KESTRO_ERROR(
          "Current CMF data structure hash (0x%08X) is out-dated and you should update your CMF to latest version "
          "with hash %s [%s]",
          hash, newest_text, newest_note);
    }
    return;
  }
  // No entry holds the hash: bypass warns, else only the external file can prevent the error.
  if (bypass) {
    add_message(messages, 1, 0,
                "Bypass error. Current CMF data structure hash (0x%08X) does not match with any database. Expect "
                "latest CMF data structure hash should be %s [%s]",
                hash, newest_text, newest_note);
  } else if (!check_external_datastructure_hash(messages, hash, family)) {
    KESTRO_ERROR(
        "Current CMF data structure hash (0x%08X) does not match with any database. Expect latest CMF data structure "
        "hash should be %s [%s]",
        hash, newest_text, newest_note);
  }
}

bool KESTRO_COMMON_FIRMWARE::check_external_datastructure_hash(std::vector<KESTRO_MSG>* messages, DWORD hash,
                                                               std::string family) {
  KESTRO_CHECK(!family.empty());
  // The family is normalized before it is compared with each line's first field.
  family = KESTRO_COMMON::normalize_family_name(family);
  std::string path = ZAV_COMMON::zav_get_unshipped_programmer(false) + HASH_LIST_FILE;
  // No external file means no match, so the caller raises its error.
  if (!FIO_FILE_SYSTEM::exists(path.c_str())) return false;
  int fail_reason = 0;
  std::string filestring = ZAV_COMMON_SECURITY::decode_data_from_file(path, get_hash_list_keyword(), fail_reason,
                                                                      ZAV_COMMON_SECURITY::FORMAT_TEXT);
  // A file that exists but fails to decode stops the check.
  KESTRO_CHECK(!filestring.empty() && fail_reason == 0);
  std::vector<std::string> lines = ZAV_COMMON::split_string(filestring, "\n", true, false, 0xFFFFFFFF, {}, "", true);
  // The last line that names the family and hash is the one reported.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    std::vector<std::string> fields = ZAV_COMMON::split_string(*line, ";", true, true, 0xFFFFFFFF, {}, "", true);
    // A line counts only with four fields and a parsable hash; field 2 is printed as who added it
    // and field 3 as the note.
    if (fields.size() != 4) continue;
    bool valid = false;
    DWORD value = ZAV_COMMON::convert_string_to_dword(fields[1], true, &valid, nullptr, false);
    if (!valid) continue;
    if (fields[0] != family || value != hash) continue;
    add_message(messages, 1, 0,
                "Current CMF data structure hash (0x%08X) match with external database [%s] added by %s", hash,
                fields[3].c_str(), fields[2].c_str());
    return true;
  }
  return false;
}

std::string KESTRO_COMMON_FIRMWARE::get_firmware_from_hashname(std::string digest) {
  // Returned when the digest is unknown or its stored name decodes to empty.
  std::string result = "Unknown Firmware";
  auto i = M_KESTRO_FW_HASHNAME_MAP.find(digest);
  if (i != M_KESTRO_FW_HASHNAME_MAP.end()) {
    std::string name = ZAV_COMMON_SECURITY::decode_string_data_string(i->second);
    if (!name.empty()) result = name;
  }
  return result;
}

void KESTRO_COMMON_FIRMWARE::set_hash_list_keyword(const std::string& keyword) {
  g_keyword_set = !keyword.empty();
  g_keyword = keyword;
}

std::string KESTRO_COMMON_FIRMWARE::get_hash_list_keyword() {
  if (g_keyword_set) return g_keyword;
  const char* value = getenv("KESTRO_HASH_LIST_KEYWORD");
  // An empty environment value falls back to the default, as an unset one does.
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(DEFAULT_HASH_LIST_KEYWORD);
}
