// Option overrides of a design image: lines of the family's option database
// (for the family, the device and an installed patch) rewrite fields of the
// options message before the reader interprets it.
#include <google/protobuf/text_format.h>

#include <cstdlib>

#include "kestro_common.h"
#include "kestro_sof_reader.h"
#include "rux_cfg_ini.h"
#include "rux_fio.h"
#include "zav_common.h"
#include "zav_common_security.h"
#include "zav_options.h"

namespace {

// The option database's encoding keyword. The encoding is obfuscation, not
// protection: the keyword only keeps the lines from being read at a glance.
const char DEFAULT_OPTION_DB_KEYWORD[] = "QWERTYLOCK";
// Set only by set_option_db_keyword; while it is false, get_option_db_keyword falls back to the
// environment and then to the built-in default.
bool g_keyword_set = false;
std::string g_keyword;

// Owns the tree while the overrides run; the tracker knows it.
struct TREE {
  ZAV_PROTOBUF* tree = nullptr;
  // Releases the tree when the owner leaves scope, so each return after the conversion in
  // apply_option_overrides frees it.
  ~TREE() { KESTRO_RELEASE_OBJECT(tree); }
};

}  // namespace

// An empty keyword clears the setting, so the environment variable and the default apply again.
void KESTRO_SOF_READER::set_option_db_keyword(const std::string& keyword) {
  g_keyword_set = !keyword.empty();
  g_keyword = keyword;
}

// Precedence is a keyword set through set_option_db_keyword, then a non-empty
// KESTRO_OPTION_DB_KEYWORD environment variable, then the built-in default.
std::string KESTRO_SOF_READER::get_option_db_keyword() {
  if (g_keyword_set) return g_keyword;
  const char* value = getenv("KESTRO_OPTION_DB_KEYWORD");
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(DEFAULT_OPTION_DB_KEYWORD);
}

// Decodes the whole database and appends the override text of every line whose leading keyword
// matches `keyword`. It never clears `list`, so repeated calls build one list in call order.
void KESTRO_SOF_READER::read_option_pairs(const std::string& path, std::vector<std::string>& list,
                                          const std::string& keyword) {
  KESTRO_CHECK(keyword.size());
  KESTRO_CHECK_MSG(FIO_FILE_SYSTEM::exists(path.c_str()), "%s", "FIO_FILE_SYSTEM::exists(path)");
  int fail_reason = 0;
  // The file is decoded with the database keyword; the `keyword` parameter only selects lines.
  const std::string filestring = ZAV_COMMON_SECURITY::decode_data_from_file(path, get_option_db_keyword(), fail_reason,
                                                                            ZAV_COMMON_SECURITY::FORMAT_TEXT);
  KESTRO_CHECK(!filestring.empty() && fail_reason == 0);
  const std::vector<std::string> lines =
      ZAV_COMMON::split_string(filestring, "\n", true, false, 0xFFFFFFFF, {}, "", true);
  for (const std::string& line : lines) {
    if (line[0] == '#') continue;
    // The first blank splits the line keyword from the override text, which may hold further
    // blanks: "tk2 a b" gives "tk2" and "a b".
    KESTRO_CHECK_MSG(line.find(" ") != std::string::npos, "%s", "line.find(\" \") != STL_STRING::npos");
    const size_t blank = line.find(" ");
    const std::string line_keyword = line.substr(0, blank);
    const std::string override_text = line.substr(blank + 1);
    if (!ZAV_COMMON::compare_string(keyword, line_keyword, false)) continue;
    const size_t gate = override_text.find("::INI::");
    if (gate == std::string::npos) {
      list.push_back(override_text);
      continue;
    }
    // A gated line has the form <override>::INI::<setting>=<value>. It must hold exactly one gate
    // with text on both sides, and exactly one '=' after it.
    const std::vector<std::string> pairs =
        ZAV_COMMON::split_string(override_text, "::INI::", true, false, 0xFFFFFFFF, {}, "", true);
    KESTRO_CHECK(pairs.size() == 2 && pairs.at(0).size() > 0 && pairs.at(1).size() > 0);
    const std::vector<std::string> inis =
        ZAV_COMMON::split_string(pairs.at(1), "=", true, false, 0xFFFFFFFF, {}, "", true);
    KESTRO_CHECK(inis.size() == 2);
    // The override is kept only when cfg_is_on reports the named setting on; the text after '='
    // only decides the second argument, which is true for ON.
    if (cfg_is_on(inis.at(0), ZAV_COMMON::compare_string(inis.at(1), "ON", false))) list.push_back(pairs.at(0));
  }
}

void KESTRO_SOF_READER::apply_option_overrides(std::vector<KESTRO_MSG>* messages) {
  KESTRO_CHECK(m_option_data != NULL);
  KESTRO_CHECK(m_device_info.basic_info.support_kestro);
  KESTRO_CHECK(!m_device_info.basic_info.family_pcf.empty());
  KESTRO_CHECK(!m_device_info.basic_info.device_pcf.empty());
  const std::string family_pcf = m_device_info.basic_info.family_pcf;
  // The database is kestro_db/<family>_option.db under the common programmer folder; without it
  // the options stay untouched and no message is added.
  const std::string path = ZAV_COMMON::zav_get_common_programmer() + "kestro_db/" + family_pcf + "_option.db";
  if (!FIO_FILE_SYSTEM::exists(path.c_str())) return;

  // Family lines come first, then device lines, then patch lines, and the loop below applies them
  // in that order.
  std::vector<std::string> overrides;
  read_option_pairs(path, overrides, family_pcf);
  read_option_pairs(path, overrides, m_device_info.basic_info.device_pcf);

  std::string xml;
  std::string patch_path;
  // The patch name comes from the patch log and is looked for under the unshipped programmer's xml
  // folder.
  if (ZAV_COMMON::check_patch_log("kestro_patch_xml:", 0, true, xml, 0)) {
    // The logged name becomes part of a path: it must stay one file name.
    KESTRO_CHECK_MSG(KESTRO_COMMON::is_safe_path_piece(xml), "Patch name %s is not a plain file name", xml.c_str());
    patch_path = ZAV_COMMON::zav_get_unshipped_programmer(true) + "xml/" + xml;
  }
  if (!patch_path.empty() && FIO_FILE_SYSTEM::exists(patch_path.c_str())) {
    KESTRO_CHECK_MSG(ZAV_COMMON::match_extension(xml.c_str(), {".xml"}), "%s",
                     "ZAV_COMMON::match_extension(xml.c_str(), {\".xml\"})");
    // Patch lines are keyed by the file name without its four-character extension, so "fix.xml"
    // selects lines that start with "fix".
    read_option_pairs(path, overrides, xml.substr(0, xml.size() - 4));
  }
  // With nothing to apply, the tree is never built.
  if (overrides.empty()) return;

  TREE owner;
  owner.tree = KESTRO_SOF_HELPER::convert_options_to_zav_protobuf(m_option_data);
  // A failed conversion leaves the options as they were and adds no message.
  if (owner.tree == nullptr) return;
  KESTRO_TRACK_OBJECT(owner.tree);
  bool changed = false;
  for (const std::string& override_text : overrides) {
    std::string reason, option_name, value;
    // Each override adds a message whether it succeeds or not; a failure does not stop the
    // remaining ones.
    if (ZAV_COMMON::overwrite_zav_protobuf(owner.tree, override_text, reason, option_name, value)) {
      add_message(messages, 1, 0, "Overwrite option %s to value %s", option_name.c_str(), value.c_str());
      changed = true;
    } else {
      add_message(messages, 1, 0, "Fail to overwrite option %s to value %s because %s", option_name.c_str(),
                  value.c_str(), reason.c_str());
    }
  }
  // If no override succeeded, the options message is not rebuilt.
  if (!changed) return;
  std::string new_option;
  // The edited tree is turned back into text format and parsed into m_option_data, which replaces
  // its previous content.
  const std::string error = ZAV_COMMON::convert_zav_protobuf_to_string(owner.tree, new_option, "");
  KESTRO_CHECK_MSG(error.empty(), "%s", error.c_str());
  KESTRO_CHECK(google::protobuf::TextFormat::ParseFromString(new_option.c_str(), m_option_data));
}
