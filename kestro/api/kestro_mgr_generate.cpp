// Bitstream generation entry points: the checks of a request, the choice of
// the description XML, the argument record of the run, and one run of the
// family assembler whose items go back to the host.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestro_common.h"
#include "kestro_common_dev.h"
#include "kestro_common_firmware.h"
#include "kestro_family_manager.h"
#include "kestro_family_name.h"
#include "kestro_family_var1.h"
#include "kestro_info.h"
#include "kestro_mgr.h"
#include "kestro_mgr_assembler.h"
#include "kestro_mgr_call.h"
#include "kestro_mgr_internal.h"
#include "kestro_sof_reader.h"
#include "rux_cfg_ini.h"
#include "rux_fio.h"
#include "rux_gen.h"
#include "zav_common.h"
#include "zav_common_ini.h"
#include "zav_common_xml_export.h"

namespace {

// Developer settings read by index.
constexpr uint32_t DEVELOPER_XML = 0;
constexpr uint32_t DEVELOPER_JTAGID = 1;
constexpr uint32_t DEVELOPER_JTAGMASK = 2;
constexpr uint32_t DEVELOPER_CONDITIONS = 3;
constexpr uint32_t DEVELOPER_EXTRA_CONDITIONS = 4;
constexpr uint32_t DEVELOPER_CMF_SOURCE = 5;
constexpr uint32_t DEVELOPER_REPLACEMENT = 6;
// These indices repeat the string indices above, but they are read through the boolean, integer
// and timing-boolean getters of the same INI helper, never through developer_string.
constexpr uint32_t DEVELOPER_IGNORE_FIRMWARE_IN_SOF = 1;
constexpr uint32_t DEVELOPER_DEBUG_FEATURE = 1;
constexpr uint32_t DEVELOPER_ALLOW_MISMATCH = 3;

// Debug feature bits of a run.
constexpr int DEBUG_FEATURE_BITSTREAM = 1 << 0;
// setup_family_arg tests each bit on its own, so a feature value of 5 turns on the debug bitstream
// and stand-alone mode but not the automatic XML.
constexpr int DEBUG_FEATURE_AUTO_XML = 1 << 1;
constexpr int DEBUG_FEATURE_STANDALONE = 1 << 2;

// An empty result means the developer setting is not given, and every caller then keeps its own
// default or input.
std::string developer_string(uint32_t index) { return ZAV_COMMON_INI::get_encrypted_string(index, false); }

// The value recorded in the patch log for `key`, or "" when none is.
std::string patch_log_value(const std::string& key) {
  std::string value;
  // A key the patch log does not record gives "" rather than whatever check_patch_log left in
  // `value`.
  if (!ZAV_COMMON::check_patch_log(key, 0, true, value, 0)) return "";
  return value;
}

// The description of the special bitstream `special_name`: the programmer
// folder's "xml/<family_pcf>_<special_name>.xml", which must exist.
std::string special_description(const std::string& family_pcf, const std::string& special_name) {
  // The name becomes part of a file name in the programmer folder.
  KESTRO_CHECK_MSG(KESTRO_COMMON::is_safe_path_piece(special_name), "Special bitstream name %s must be a file name",
                   gen_shown_words(special_name).c_str());
  // The programmer folder is joined with no separator added, so family "f" and name "x" give
  // "<folder>xml/f_x.xml".
  const std::string xml = ZAV_COMMON::zav_get_common_programmer() + "xml/" + family_pcf + "_" + special_name + ".xml";
  // A missing file is refused as a setting problem of kind NO_DESCRIPTION rather than a plain
  // check failure.
  KESTRO_CHECK_SETTING(FIO_FILE_SYSTEM::exists(xml.c_str()), KESTRO_SETTING_REFUSAL::KIND::NO_DESCRIPTION,
                       "FIO_FILE_SYSTEM::exists(xml.c_str())");
  return xml;
}

// A value written as the library's runs name the values they replace:
// "KESTRO_", then capitals, digits and underscores.
bool is_description_key(const std::string& text) {
  static const std::string prefix = "KESTRO_";
  // The text must be longer than the prefix, so "KESTRO_" alone is no key, while
  // "KESTRO_XML_DESIGN_FILE" passes and "KESTRO_xml" fails on its lower-case letters.
  if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

// The keys among the values of a read description that its reader compares
// with the replacements: every attribute but the two conditions, which it
// keeps as written, and the text, each as it was compared.
void add_description_keys(const ZAV_COMMON_XML_ELEMENT* element, std::vector<std::string>& keys) {
  // Starting at index 2 passes over the two condition attributes, so an element with two or fewer
  // attributes adds only its text.
  for (size_t i = 2; i < element->attribute_info.size(); ++i) {
    const ZAV_COMMON_XML_ATTRIBUTE_INFO& attribute = element->attribute_info[i];
    if (attribute.given && is_description_key(attribute.value)) keys.push_back(attribute.value);
  }
  const ZAV_COMMON_XML_ATTRIBUTE_INFO& text = element->get_value_info();
  if (text.given && is_description_key(text.value)) keys.push_back(text.value);
  // The walk is depth-first over every child and may add one key many times;
  // check_special_replacement sorts and removes the repeats.
  for (const ZAV_COMMON_XML_ELEMENT* child : element->get_childs()) add_description_keys(child, keys);
}

// A key that stands as the file of a design image of the input-file
// element, and what the reader takes there.
struct DESIGN_FILE_KEY {
  std::string key;
  const KESTRO_FAMILY_VAR1::DESIGN_FILE_RULE* rule;
};

// Only direct children of the root that are input-file elements are searched, and only their
// direct children that have a design-file rule; keys come back in document order, repeats kept.
std::vector<DESIGN_FILE_KEY> design_file_keys(const ZAV_COMMON_XML_ELEMENT* root) {
  std::vector<DESIGN_FILE_KEY> found;
  for (const ZAV_COMMON_XML_ELEMENT* input : root->get_childs()) {
    if (input->info.class_type != ZAV_COMMON_XML_ENUM_INPUT_FILE) continue;
    for (const ZAV_COMMON_XML_ELEMENT* image : input->get_childs()) {
      const KESTRO_FAMILY_VAR1::DESIGN_FILE_RULE* rule = KESTRO_FAMILY_VAR1::design_file_rule(image->info.class_type);
      if (rule == nullptr) continue;
      const ZAV_COMMON_XML_ATTRIBUTE_INFO& file = image->attribute_info.at(image->get_attribute_index("file"));
      if (file.given && is_description_key(file.value)) found.push_back({file.value, rule});
    }
  }
  return found;
}

// Deleter of the unique_ptr in check_special_replacement, so a read description is released on
// every throw path too.
struct ELEMENT_RELEASE {
  void operator()(ZAV_COMMON_XML_ELEMENT* element) const { ZAV_COMMON_XML_ELEMENT::release(element); }
};

// The text of a refusal of one of the first three kinds; the caller's entry
// or name is shown within bounds.
std::string refused_replacement_text(KESTRO_REPLACEMENT_REFUSAL::KIND kind, const std::vector<std::string>& named,
                                     const std::string& description) {
  std::string list;
  // Names are joined with " and ", so {"KESTRO_A", "KESTRO_B"} becomes "KESTRO_A and KESTRO_B",
  // each shown through gen_shown_words.
  for (const std::string& name : named) list += (list.empty() ? "" : " and ") + gen_shown_words(name);
  switch (kind) {
    case KESTRO_REPLACEMENT_REFUSAL::KIND::NO_ENTRY:
      return "default value replacement \"" + list + "\" is not NAME=value";
    case KESTRO_REPLACEMENT_REFUSAL::KIND::NO_KEY:
      return "description \"" + description + "\" has no key " + list;
    case KESTRO_REPLACEMENT_REFUSAL::KIND::OPEN_KEYS:
    case KESTRO_REPLACEMENT_REFUSAL::KIND::REFUSED_VALUE:
      break;
  }
  // The open-keys text picks its article by count: one name gives "leaves the key KESTRO_A open",
  // two give "leaves the keys KESTRO_A and KESTRO_B open".
  return "description \"" + description + "\" leaves " + (named.size() == 1 ? "the key " : "the keys ") + list +
         " open";
}

// Periphery-only conditions carry no core data, so they take no debug
// features and no design-image data of the core.
bool is_periphery_condition(const std::string& condition) {
  // compare(0, 6, ...) matches "PERIPH" and "PERIPH|CVP_CAPABLE"; "HPS_FIRST_HPS_PHASE" counts as
  // periphery, "HPS_FIRST_FPGA_PHASE" does not.
  return condition.compare(0, 6, "PERIPH") == 0 || condition == "HPS_FIRST_HPS_PHASE";
}

// The description XML of create_bitstream and whether it is a customised
// one; the patch replacements and skip labels a patch XML brings.
struct XML_CHOICE {
  // Full path of the chosen description, handed to the run's record as `xml`.
  std::string xml;
  // 1 for a developer or patch XML, 0 for a shipped description.
  uint8_t customized_xml = 0;
  // Only a patch XML fills the two strings below; they stay empty otherwise.
  std::string patch_replacements;
  std::string patch_skip_labels;
};

XML_CHOICE choose_description_xml(const std::string& device_pcf, const std::string& family_pcf,
                                  const std::string& suffix) {
  // Order of choice: developer XML, then patch XML, then the shipped device description, then the
  // shipped family description.
  XML_CHOICE choice;
  const std::string developer_xml = developer_string(DEVELOPER_XML);
  if (!developer_xml.empty()) {
    // Whether it exists is left to the run, which reads it.
    choice.xml = developer_xml;
    choice.customized_xml = 1;
    KESTRO_INFO::print_stdout("Customized INI XML: " + developer_xml);
    return choice;
  }

  std::string candidate;
  std::string patch_xml;
  // The patch log names a file under the unshipped programmer folder's "xml/".
  if (ZAV_COMMON::check_patch_log("kestro_patch_xml:", 0, true, patch_xml, 0)) {
    // The patch log is a file: its name must stay inside the patch folder.
    KESTRO_CHECK_MSG(KESTRO_COMMON::is_safe_path_piece(patch_xml), "Patch XML name %s must be a file name",
                     patch_xml.c_str());
    candidate = stl_sprintf("%sxml/%s", ZAV_COMMON::zav_get_unshipped_programmer(true).c_str(), patch_xml.c_str());
  }
  // A patch XML that is named but not on disk falls through to the shipped descriptions without an
  // error.
  if (!candidate.empty() && FIO_FILE_SYSTEM::exists(candidate.c_str())) {
    choice.xml = candidate;
    choice.customized_xml = 1;
    KESTRO_INFO::print_stdout("Customized Patch XML: " + candidate);
    choice.patch_replacements = patch_log_value("kestro_patch_xml_replace:");
    choice.patch_skip_labels = patch_log_value("kestro_patch_xml_skip:");
    const std::string dat_source = patch_log_value("kestro_patch_xml_dat_source:");
    // The configuration switch wins; the patch log's "1" only sets its default, so a DAT source
    // skips the SOF labels and otherwise the DAT labels are skipped.
    const bool use_dat = cfg_is_on("KESTRO_PO_DAT_SOURCE", dat_source == "1");
    const char* skip = use_dat ? "SKIP_SOF" : "SKIP_DAT";
    // Skip labels "A" with the DAT source in use become "A|SKIP_SOF"; no labels give just
    // "SKIP_SOF".
    choice.patch_skip_labels =
        choice.patch_skip_labels.empty() ? std::string(skip) : choice.patch_skip_labels + "|" + skip;
    return choice;
  }

  const std::string folder = ZAV_COMMON::zav_get_common_programmer() + "xml/";
  // For a .pmsf input the suffix is "_pr.xml", so the device file
  // "<folder>xml/<device_pcf>_pr.xml" is tried before the family one.
  choice.xml = folder + device_pcf + suffix;
  if (!FIO_FILE_SYSTEM::exists(choice.xml.c_str())) {
    choice.xml = folder + family_pcf + suffix;
    // Only the family fallback is checked; a missing family file is refused as NO_DESCRIPTION.
    KESTRO_CHECK_SETTING(FIO_FILE_SYSTEM::exists(choice.xml.c_str()), KESTRO_SETTING_REFUSAL::KIND::NO_DESCRIPTION,
                         "FIO_FILE_SYSTEM::exists(xml.c_str())");
  }
  return choice;
}

// One run of the family assembler on a filled record, one item per block.
// The record stays the caller's; with `info` the design image's device
// information (and its error) is copied out.
std::vector<KESTRO_DATA> run_family_assembler(KESTRO_TUSKAR_ARG& argument, const std::string& device_pcf,
                                              const std::string& family_pcf, std::vector<KESTRO_MSG>& msgs,
                                              KESTRO_SOF_READER* reader, KESTRO_SOF_DEVICE_INFO* info) {
  // The assembler keeps a pointer to `argument`, which is why the record must outlive this call
  // and stays the caller's.
  KESTRO_MGR_ASSEMBLER assembler = kestro_mgr_create_assembler(device_pcf, family_pcf, &argument, false, false);
  // Messages are routed into the caller's list before assembling, so every message of the run
  // lands there.
  assembler->set_messages(&msgs);
  if (reader != nullptr) assembler->set_sof_reader(reader);
  KESTRO_DATA_ITEMS items;
  // The items list is filled in place; hand_out moves them to the caller, who then owns their data
  // buffers.
  assembler->assemble(&items.list, nullptr, false);
  // Device information is copied only after assembling, when the run has read the design image.
  if (info != nullptr) assembler->copy_sof_device_info(info);
  return items.hand_out();
}

}  // namespace

// The record is filled and checked by setup_bitstream_arg, which needs a reader opened on
// `sof_file`, then run once with that reader.
std::vector<KESTRO_DATA> KESTRO_MGR::create_bitstream(std::string device, std::string device_pcf,
                                                      std::string family_pcf, std::string sof_file,
                                                      std::string cmf_firmware_source, bool ignore_jtag,
                                                      uint32_t jtagid, uint32_t jtagmask,
                                                      std::string if_continue_condition, KESTRO_SOF_DEVICE_INFO* info,
                                                      void* sof_reader, int thread_count,
                                                      std::vector<KESTRO_MSG>& msgs) {
  const KESTRO_MGR_CALL call;
  KESTRO_TUSKAR_ARG argument;
  INTERNAL::setup_bitstream_arg(argument, device, device_pcf, family_pcf, sof_file, cmf_firmware_source, ignore_jtag,
                                jtagid, jtagmask, if_continue_condition, sof_reader, thread_count);
  return run_family_assembler(argument, device_pcf, family_pcf, msgs, static_cast<KESTRO_SOF_READER*>(sof_reader),
                              info);
}

// Special runs read no design image, so no reader and no device information reach the assembler.
std::vector<KESTRO_DATA> KESTRO_MGR::create_special_bitstream(std::string device, std::string device_pcf,
                                                              std::string family_pcf, std::string cmf_firmware_source,
                                                              uint32_t jtagid, uint32_t jtagmask,
                                                              std::string special_name, std::vector<KESTRO_MSG>& msgs,
                                                              std::string default_value_replacement) {
  const KESTRO_MGR_CALL call;
  KESTRO_TUSKAR_ARG argument;
  INTERNAL::setup_special_arg(argument, device, device_pcf, family_pcf, cmf_firmware_source, jtagid, jtagmask,
                              special_name, msgs, default_value_replacement);
  return run_family_assembler(argument, device_pcf, family_pcf, msgs, nullptr, nullptr);
}

// The refusal text comes from refused_replacement_text; all the description's keys are kept with
// it so a host can show what it may name.
KESTRO_REPLACEMENT_REFUSAL::KESTRO_REPLACEMENT_REFUSAL(KIND kind, std::vector<std::string> named,
                                                       std::vector<std::string> keys, const std::string& description)
    : RUX_INTERNAL_ERROR(refused_replacement_text(kind, named, description), "KESTRO", "kestro_mgr", 0),
      m_kind(kind),
      m_named(std::move(named)),
      m_keys(std::move(keys)),
      m_description(description) {}

// A refused value carries the reader's own check text as its message, with the value and the
// extensions the rule accepts.
KESTRO_REPLACEMENT_REFUSAL::KESTRO_REPLACEMENT_REFUSAL(const std::string& key, std::string value,
                                                       std::vector<std::string> extensions, const std::string& check,
                                                       std::vector<std::string> keys, const std::string& description)
    : RUX_INTERNAL_ERROR(check, "KESTRO", "kestro_mgr", 0),
      m_kind(KIND::REFUSED_VALUE),
      m_named{key},
      m_keys(std::move(keys)),
      m_description(description),
      m_value(std::move(value)),
      m_extensions(std::move(extensions)) {}

std::vector<std::string> KESTRO_MGR::check_special_replacement(std::string device_pcf, std::string family_pcf,
                                                               std::string special_name,
                                                               std::string default_value_replacement) {
  const KESTRO_MGR_CALL call;
  KESTRO_CHECK_MSG(KESTRO_COMMON_DEV::family_is_tuskar_base_flow(family_pcf), "Unsupported KESTRO family: %s",
                   family_pcf.c_str());
  KESTRO_CHECK_MSG(!device_pcf.empty() && !family_pcf.empty(), "%s", "!device_pcf.empty() && !family_pcf.empty()");
  // The special run's record as far as its read of the description goes;
  // its conditions come from the assembler, as in the run.
  KESTRO_TUSKAR_ARG argument;
  // Only the fields the description read needs are filled; the XML is the same special description
  // a special run would use.
  argument.customized_xml = 0;
  argument.xml = special_description(family_pcf, special_name);
  argument.device_pcf = device_pcf;
  argument.family_pcf = family_pcf;
  KESTRO_MGR_ASSEMBLER assembler = kestro_mgr_create_assembler(device_pcf, family_pcf, &argument, false, false);
  // Conditions are built before reading, as in a run, so the description is read under the same
  // conditions.
  assembler->build_bitstream_condition();
  const std::string& xml = argument.xml;
  std::unique_ptr<ZAV_COMMON_XML_ELEMENT, ELEMENT_RELEASE> root(
      refuse_bad_input(xml, [&] { return assembler->read_description(false, ""); }));
  if (!root) throw KESTRO_INPUT_REFUSAL("description \"" + xml + "\" does not read", xml);
  std::vector<std::string> keys;
  add_description_keys(root.get(), keys);
  const std::vector<DESIGN_FILE_KEY> design_files = design_file_keys(root.get());
  // Keys and design-file keys are plain strings and rule pointers, so the tree can go before the
  // checks start.
  root.reset();
  std::sort(keys.begin(), keys.end());
  // Sorted and unique so binary_search below works and each key is reported once.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  // The entries as the reader takes them.
  std::vector<std::pair<std::string, std::string>> entries;
  std::string bad;
  // On a malformed entry the reader leaves it in `bad`, which is refused as NO_ENTRY.
  if (!ZAV_COMMON_XML::split_replacements(default_value_replacement, entries, &bad))
    throw KESTRO_REPLACEMENT_REFUSAL(KESTRO_REPLACEMENT_REFUSAL::KIND::NO_ENTRY, {bad}, keys, xml);
  std::vector<std::string> given;
  for (const auto& entry : entries) {
    // An entry whose name the run does not read would do nothing.
    if (!std::binary_search(keys.begin(), keys.end(), entry.first))
      throw KESTRO_REPLACEMENT_REFUSAL(KESTRO_REPLACEMENT_REFUSAL::KIND::NO_KEY, {entry.first}, keys, xml);
    given.push_back(entry.first);
  }
  // A key left open would be read as a value (a file named after it).
  std::vector<std::string> open;
  // Every key needs an entry; all open keys are reported together rather than one at a time.
  for (const std::string& key : keys) {
    if (std::find(given.begin(), given.end(), key) == given.end()) open.push_back(key);
  }
  if (!open.empty()) throw KESTRO_REPLACEMENT_REFUSAL(KESTRO_REPLACEMENT_REFUSAL::KIND::OPEN_KEYS, open, keys, xml);
  // The reader would refuse these in the run, after the work before it. Of
  // two entries of one key, the reader takes the last.
  for (const DESIGN_FILE_KEY& design_file : design_files) {
    // With entries (K, a.sof) then (K, b.rbf), the reverse search stops at (K, b.rbf) and only
    // "b.rbf" is checked.
    const auto last = std::find_if(entries.rbegin(), entries.rend(), [&](const std::pair<std::string, std::string>& e) {
      return e.first == design_file.key;
    });
    if (!design_file.rule->takes(last->second))
      throw KESTRO_REPLACEMENT_REFUSAL(last->first, last->second, design_file.rule->extensions, design_file.rule->check,
                                       keys, xml);
  }
  // The sorted, duplicate-free key list goes back as the set of names a host may replace.
  return keys;
}

void KESTRO_MGR::check_setup_integrity(void* sof_reader, std::string sof_file, std::string /*device*/,
                                       std::string device_pcf, std::string family_pcf) {
  // The reader arrives untyped; it must be one opened on this very file for this device and
  // family.
  KESTRO_SOF_READER* reader = static_cast<KESTRO_SOF_READER*>(sof_reader);
  KESTRO_CHECK_MSG(reader != nullptr, "%s", "reader != NULL");
  const std::string reader_file = reader->get_sof_input();
  KESTRO_CHECK_MSG(reader_file == sof_file, "Filepath: %s vs %s", reader_file.c_str(), sof_file.c_str());
  const KESTRO_SOF_BASIC_INFO& basic = reader->get_device_info()->basic_info;
  KESTRO_CHECK_MSG(basic.device_pcf == device_pcf, "Device PCF: %s vs %s", basic.device_pcf.c_str(),
                   device_pcf.c_str());
  // The reader's family is brought to PCF form first, so a reader family that differs only in
  // spelling form still matches.
  KESTRO_CHECK_MSG(KESTRO_FAMILY_NAME::pcf(basic.family_pcf) == family_pcf, "Family PCF: %s vs %s",
                   basic.family_pcf.c_str(), family_pcf.c_str());
}

void KESTRO_MGR::setup_family_arg(KESTRO_TUSKAR_ARG* argument, std::string device_pcf, std::string family_pcf,
                                  bool ignore_jtag, uint32_t jtagid, uint32_t jtagmask, std::string cmf_firmware_source,
                                  std::string if_continue_condition) {
  // Periphery runs keep 0, so they take no debug features at all.
  int debug_features = 0;
  if (!is_periphery_condition(if_continue_condition)) {
    debug_features = ZAV_COMMON_INI::get_encrypted_integer(DEVELOPER_DEBUG_FEATURE, 0, false);
    // The configuration value is consulted only when the developer integer is 0 or absent.
    if (debug_features == 0) debug_features = cfg_get_int_value("KESTRO_DEBUG_FEATURE", 0);
  }
  const std::string developer_jtagid = developer_string(DEVELOPER_JTAGID);
  const std::string developer_jtagmask = developer_string(DEVELOPER_JTAGMASK);

  // Only an archive that is there can be the caller's source; anything else
  // falls back to the settings.
  if (!cmf_firmware_source.empty() && !(ZAV_COMMON::match_extension(cmf_firmware_source, {".zip"}) &&
                                        FIO_FILE_SYSTEM::exists(cmf_firmware_source.c_str()))) {
    cmf_firmware_source.clear();
  }
  if (cmf_firmware_source.empty()) cmf_firmware_source = developer_string(DEVELOPER_CMF_SOURCE);
  if (cmf_firmware_source.empty()) cmf_firmware_source = cfg_get_value("KESTRO_CMF_FIRMWARE_SOURCE", "");

  // Numbers print as eight hex digits, so jtagid 0x1234 becomes "0x00001234"; a developer text is
  // used exactly as written.
  const std::string jtagid_text = developer_jtagid.empty() ? stl_sprintf("0x%08X", jtagid) : developer_jtagid;
  const std::string jtagmask_text = developer_jtagmask.empty() ? stl_sprintf("0x%08X", jtagmask) : developer_jtagmask;

  argument->device_pcf = device_pcf;
  argument->family_pcf = family_pcf;
  argument->debug_bitstream = (debug_features & DEBUG_FEATURE_BITSTREAM) ? 1 : 0;
  argument->write_auto_xml = (debug_features & DEBUG_FEATURE_AUTO_XML) ? 1 : 0;
  argument->allow_mismatch =
      ZAV_COMMON_INI::get_encrypted_timing_boolean(DEVELOPER_ALLOW_MISMATCH, false, true, true, nullptr, nullptr) ? 1
                                                                                                                  : 0;
  // This sets the setting manager's stand-alone flag, and nothing in this function sets it back.
  if (debug_features & DEBUG_FEATURE_STANDALONE) KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_info_offset(1);
  KESTRO_SETTING_MGR::set_debug_level(cfg_get_int_value("KESTRO_DEBUG_LEVEL", 0));

  // A developer text always wins over ignoring the JTAG id.
  if (!ignore_jtag || !developer_jtagid.empty()) argument->cmd_args.set_arg("jtagid", jtagid_text);
  if (!ignore_jtag || !developer_jtagmask.empty()) argument->cmd_args.set_arg("jtagmask", jtagmask_text);
  // The source is resolved against the simplified family name; an empty source is passed to the
  // resolver as it is.
  argument->cmd_args.set_arg("cmf_firmware_source", KESTRO_COMMON_FIRMWARE::get_cmf_firmware_source(
                                                        cmf_firmware_source, device_pcf,
                                                        KESTRO_COMMON_DEV::simplify_family_name(family_pcf), true));
}

void KESTRO_MGR::INTERNAL::setup_bitstream_arg(KESTRO_TUSKAR_ARG& argument, const std::string& device,
                                               const std::string& device_pcf, const std::string& family_pcf,
                                               const std::string& sof_file, const std::string& cmf_firmware_source,
                                               bool ignore_jtag, uint32_t jtagid, uint32_t jtagmask,
                                               const std::string& if_continue_condition, void* sof_reader,
                                               int thread_count) {
  // The condition must be one of these nine exact strings; the embedding entry uses "FULL",
  // "FULL|CVP_CAPABLE", "PR" and "PERIPH|CVP_CAPABLE".
  KESTRO_CHECK(if_continue_condition == "FULL" || if_continue_condition == "FULL|CVP_CAPABLE" ||
               if_continue_condition == "FULL|FPGA_FIRST|CVP_CAPABLE" || if_continue_condition == "PERIPH" ||
               if_continue_condition == "PERIPH|CVP_CAPABLE" || if_continue_condition == "PR" ||
               if_continue_condition == "HPS_FIRST_HPS_PHASE" || if_continue_condition == "HPS_FIRST_FPGA_PHASE" ||
               if_continue_condition == "FPGA_FIRST");
  KESTRO_CHECK_MSG(sof_reader != nullptr, "%s", "sof_reader != NULL");
  // Periphery runs set rif to 0; every other condition sets it to 1.
  const uint8_t rif = is_periphery_condition(if_continue_condition) ? 0 : 1;

  const std::string developer_conditions = developer_string(DEVELOPER_CONDITIONS);
  const std::string developer_extra_conditions = developer_string(DEVELOPER_EXTRA_CONDITIONS);
  const std::string developer_replacement = developer_string(DEVELOPER_REPLACEMENT);
  const bool ignore_firmware_in_sof =
      ZAV_COMMON_INI::get_encrypted_boolean(DEVELOPER_IGNORE_FIRMWARE_IN_SOF, false, false);

  KESTRO_CHECK_MSG(KESTRO_COMMON_DEV::family_is_tuskar_base_flow(family_pcf), "Unsupported KESTRO family: %s",
                   family_pcf.c_str());
  KESTRO_CHECK_MSG(!device.empty() && !device_pcf.empty() && !family_pcf.empty() && !sof_file.empty(), "%s",
                   "!device.empty() && !device_pcf.empty() && !family_pcf.empty() && !sof_file.empty()");
  const uint32_t extension_index = ZAV_COMMON::match_extension_index(sof_file, {".sof", ".pmsf"});
  KESTRO_CHECK(extension_index == 1 || extension_index == 2);
  // The index is 1 for ".sof" and 2 for ".pmsf", so "a.pmsf" selects descriptions ending in
  // "_pr.xml".
  const std::string suffix = extension_index == 1 ? ".xml" : "_pr.xml";
  // The reader is matched to file, device and family before any description is chosen.
  check_setup_integrity(sof_reader, sof_file, device, device_pcf, family_pcf);

  const XML_CHOICE choice = choose_description_xml(device_pcf, family_pcf, suffix);

  // The developer replacement goes in front and the patch replacements after the design file; with
  // neither, the result is
  // "KESTRO_XML_DESIGN_FILE=a.sof|KESTRO_PROGRAMMER_DEVINFO_PATH=<folder>|KESTRO_FAMILY_PCF=f|KESTRO_DEVICE_PCF=d".
  std::string replacement = "KESTRO_XML_DESIGN_FILE=" + sof_file;
  if (!developer_replacement.empty()) replacement = developer_replacement + "|" + replacement;
  if (!choice.patch_replacements.empty()) replacement += "|" + choice.patch_replacements;
  // Programmer folder and names are joined as plain text, no separator added.
  replacement += "|KESTRO_PROGRAMMER_DEVINFO_PATH=" + ZAV_COMMON::zav_get_common_programmer();
  replacement += "|KESTRO_FAMILY_PCF=" + family_pcf;
  replacement += "|KESTRO_DEVICE_PCF=" + device_pcf;

  std::string conditions = developer_conditions;
  if (!choice.patch_skip_labels.empty()) {
    // Developer conditions "C" and skip labels "S" join as "C|S"; either alone is taken as it is.
    conditions =
        developer_conditions.empty() ? choice.patch_skip_labels : developer_conditions + "|" + choice.patch_skip_labels;
  }

  ZAV_COMMON::get_thread_count(thread_count, true);

  argument.xml = choice.xml;
  argument.customized_xml = choice.customized_xml;
  argument.output = sof_file;
  argument.if_continue_condition = if_continue_condition;
  argument.conditions = conditions;
  argument.extra_conditions = developer_extra_conditions;
  argument.default_value_replacement = replacement;
  // The count is stored as unsigned; the embedding entry already caps larger requests at INT_MAX.
  argument.thread_count = static_cast<uint32_t>(thread_count);
  argument.rif = rif;
  // "ON" when the developer boolean is set, otherwise an empty value.
  argument.cmd_args.set_arg("ignore_firmware_in_sof", ignore_firmware_in_sof ? "ON" : "");
  // Family settings come last, so the JTAG, debug and firmware-source arguments are added to a
  // record whose main fields are already set.
  setup_family_arg(&argument, device_pcf, family_pcf, ignore_jtag, jtagid, jtagmask, cmf_firmware_source,
                   if_continue_condition);
}

void KESTRO_MGR::INTERNAL::setup_special_arg(KESTRO_TUSKAR_ARG& argument, const std::string& device,
                                             const std::string& device_pcf, const std::string& family_pcf,
                                             const std::string& cmf_firmware_source, uint32_t jtagid, uint32_t jtagmask,
                                             const std::string& special_name, const std::vector<KESTRO_MSG>& msgs,
                                             const std::string& default_value_replacement) {
  // A special run must start with an empty message list.
  KESTRO_CHECK(msgs.size() == 0);
  KESTRO_CHECK_MSG(KESTRO_COMMON_DEV::family_is_tuskar_base_flow(family_pcf), "Unsupported KESTRO family: %s",
                   family_pcf.c_str());
  KESTRO_CHECK_MSG(!device.empty() && !device_pcf.empty() && !family_pcf.empty(), "%s",
                   "!device.empty() && !device_pcf.empty() && !family_pcf.empty()");
  argument.customized_xml = 0;
  argument.xml = special_description(family_pcf, special_name);
  // The output name is derived, not given: family "f" and name "x" give "f_x.auto.rbf".
  argument.output = family_pcf + "_" + special_name + ".auto.rbf";
  argument.default_value_replacement = default_value_replacement;
  argument.thread_count = 1;
  // Only "asic_writeback" runs with rif 1; every other special name uses 0.
  argument.rif = special_name == "asic_writeback" ? 1 : 0;
  // ignore_jtag is false, so jtagid and jtagmask are always set; the empty condition is not a
  // periphery one, so debug features apply.
  setup_family_arg(&argument, device_pcf, family_pcf, false, jtagid, jtagmask, cmf_firmware_source, "");
}
