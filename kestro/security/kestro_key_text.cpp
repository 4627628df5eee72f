#include "kestro_key_text.h"

#include <openssl/crypto.h>

#include "kestro_common.h"
#include "zav_common.h"

namespace kestro_key_text {
namespace {
constexpr uint32_t KEY_SIZE = 32;
}  // namespace

void wipe_texts(std::vector<std::string>& texts) {
  for (std::string& text : texts) {
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  }
}

std::vector<std::string> split_key_spec(const std::string& key_spec) {
  return ZAV_COMMON::split_string(key_spec, ":", false, true, 0xFFFFFFFFu, {}, "", true);
}

bool is_key_file_form(const std::vector<std::string>& parts) {
  return parts.size() == 2 || (parts.size() == 3 && parts[2] == "auto");
}

uint8_t* convert_key_text(const std::string& text) {
  return ZAV_COMMON::convert_standard_hex_string_to_byte_array(text, KEY_SIZE, nullptr, false, nullptr);
}

uint8_t* find_key_file_entry(const std::vector<std::string>& lines, const std::string& file,
                             const std::string& entry_name, const std::string& wanted) {
  uint8_t* key = nullptr;
  for (const std::string& line : lines) {
    std::vector<std::string> fields = ZAV_COMMON::split_string(line, "\t", false, true, 0xFFFFFFFFu, {}, "", true);
    // The first field names the entry where the line has a tab; without one
    // the whole line may be a key and stays out of the text.
    const std::string shown = fields.size() >= 2 ? fields[0] : KEY_TEXT_MASK;
    const bool well_formed = fields.size() == 2;
    const bool matched = well_formed && ZAV_COMMON::compare_string(fields[0], wanted, false);
    // A key that is not 32 bytes of hex counts as no match and ends the search.
    if (matched) key = convert_key_text(fields[1]);
    wipe_texts(fields);
    KESTRO_CHECK_MSG(well_formed, "Invalid key format (\"key name<tab>key string\" in key file (%s) - %s", file.c_str(),
                     shown.c_str());
    if (matched) break;
  }
  KESTRO_CHECK_MSG(key != nullptr, "Could not locate key name %s in key file %s", entry_name.c_str(), file.c_str());
  return key;
}

}  // namespace kestro_key_text
