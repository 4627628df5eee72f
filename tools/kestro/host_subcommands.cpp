// What the host's subcommands share: the result and warning lines, the
// library's items, and the names a user gives.
#include "host_subcommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_family_name.h"
#include "kestro_tables.h"
#include "rux_cfg_ini.h"
#include "rux_fio.h"
#include "standin_device_set.h"
#include "zav_common.h"
#include "zav_common_ini.h"
#include "zav_dev.h"

namespace kestro_host {

// The progress line that print_results ends before it writes any result, so no result lands on a
// half-drawn progress line.
PROGRESS g_progress;
std::string g_subcommand;
bool g_quiet = false;
// Starts as stdout and can be pointed elsewhere later; every result that say() keeps is written
// here.
FILE* g_results = stdout;
std::vector<std::string>* g_error_lines = nullptr;

namespace {
// The results said so far, printed once the run has succeeded.
std::string g_said;
}  // namespace

// Formats in two passes: the first vsnprintf only measures, and the second writes into g_said. The
// va_copy is needed because the first pass uses up `args`. The string grows by one extra byte for
// the terminating NUL that vsnprintf writes, then shrinks back. For example, "ab\n" measures 3,
// grows g_said by 4, writes 3 characters and the NUL, and keeps 3. An empty or failed format adds
// nothing.
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (size > 0) {
    const size_t at = g_said.size();
    g_said.resize(at + static_cast<size_t>(size) + 1);
    std::vsnprintf(&g_said[at], static_cast<size_t>(size) + 1, format, again);
    g_said.resize(at + static_cast<size_t>(size));
  }
  va_end(again);
}

// Ends the progress line first, then writes and flushes the kept results. It clears them so a
// second call repeats nothing.
void print_results() {
  g_progress.end();
  std::fwrite(g_said.data(), 1, g_said.size(), g_results);
  std::fflush(g_results);
  g_said.clear();
}

// In a quiet run nothing is kept, so the run prints no line for this file.
void written(const std::string& file, const std::string& what) {
  if (!g_quiet) say("%s\n", shown_line(gen_shown_words(file) + ": " + what).c_str());
}

void warn(const std::string& text) { ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_WARNING, 0, "%s", text.c_str()); }

// Sums the sizes in 64 bits so that many large items cannot wrap a 32-bit size_t. It then divides
// by _4K_SIZE_ and rounds down, so a total of two and a half blocks counts as 2.
size_t block_count(const KESTRO_DATA* items, size_t count) {
  uint64_t bytes = 0;
  for (size_t i = 0; i < count; ++i) bytes += items[i].size;
  return static_cast<size_t>(bytes / _4K_SIZE_);
}
size_t block_count(const std::vector<KESTRO_DATA>& items) { return block_count(items.data(), items.size()); }

namespace {
// Indexed by item type. Index 0 is "?", and item_type_name also gives "?" for any type past the
// end.
const char* const ITEM_TYPE_NAMES[] = {"?",    "NEXT", "CMF",  "IO",  "CORE", "PR",
                                       "ASIC", "HPIO", "DCIO", "HPS", "TEST", "CERT"};
}  // namespace

const char* item_type_name(uint32_t type) {
  return type < sizeof(ITEM_TYPE_NAMES) / sizeof(ITEM_TYPE_NAMES[0]) ? ITEM_TYPE_NAMES[type] : "?";
}

// %05zu pads to at least five digits but never cuts. For example, index 7 of type 3 gives
// "item_00007_IO.bin", and index 123456 gives six digits.
std::string item_file_name(size_t index, uint32_t type) {
  char name[64];
  std::snprintf(name, sizeof(name), "item_%05zu_%s.bin", index, item_type_name(type));
  return name;
}

// The shortest possible name has 15 characters: "item_", five digits, "_", at least one type
// character and ".bin".
bool is_item_file_name(const std::string& name) {
  const std::string start = "item_", end = ".bin";
  if (name.size() < start.size() + 5 + 1 + end.size() || name.compare(0, start.size(), start) != 0 ||
      name.compare(name.size() - end.size(), end.size(), end) != 0)
    return false;
  size_t at = start.size();
  while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
  // The scan always stops inside the name, because the name ends in ".bin". Fewer than five
  // digits, or anything other than '_' after them, is refused.
  if (at - start.size() < 5 || name[at] != '_') return false;
  // The text between the '_' and ".bin" must equal a table entry exactly. For example,
  // "item_00007_IO.bin" gives "IO", and an empty type is refused. "?" is accepted because
  // item_file_name can produce it.
  const std::string type = name.substr(at + 1, name.size() - end.size() - at - 1);
  for (const char* known : ITEM_TYPE_NAMES) {
    if (type == known) return true;
  }
  return false;
}

// An empty message means the image recorded no error. A type past the generic enum names is shown
// as its number.
void check_image_error(const std::string& sof, const KESTRO_SOF_DEVICE_INFO& info) {
  if (info.error_info.msg.empty()) return;
  const auto& names = get_generic_enum_names();
  const uint32_t type = info.error_info.type;
  const std::string type_name = type < names.size() ? names[type] : std::to_string(type);
  content(about_file(sof, "design image error: type " + type_name + ", reason " + info.error_info.reason + ", " +
                              info.error_info.msg));
}

// Passes only when the image names a device PCF and the library knows its family. An empty device
// PCF is worded as no device of the device set. A family the library does not know is worded with
// the families there are.
void check_image_device(const std::string& sof, const KESTRO_SOF_DEVICE_INFO& info) {
  const KESTRO_SOF_BASIC_INFO& image = info.basic_info;
  if (!image.device_pcf.empty() && !KESTRO_MGR::get_family_name(image.family_pcf).empty()) return;
  const std::string named = "design image \"" + gen_shown_words(sof) + "\" names device \"" +
                            gen_shown_words(info.metadata_info.device_name) + "\", ";
  if (image.device_pcf.empty())
    content(named + "which is no device of the device set " + STANDIN_DEVICE_SET::default_path());
  content(named + "of family \"" + gen_shown_words(image.family_pcf) +
          "\", which no bitstream is built for: the families are " + family_choices());
}

std::string with_family_suffix(const std::string& family) { return KESTRO_FAMILY_NAME::pcf(family); }

std::string family_choices() { return join(KESTRO_MGR::get_family_names(false)); }

// get_family_name returns the normal form, or empty for a name it does not know, which usage()
// then refuses.
std::string checked_family(const std::string& option, const std::string& family) {
  const std::string name = KESTRO_MGR::get_family_name(family);
  if (name.empty()) usage(option + " \"" + gen_shown_words(family) + "\" is no family: choose " + family_choices());
  return name;
}

std::string parts_list() { return ZAV_COMMON::zav_try_get_zav_parts(false); }

PART_PCFS listed_part(const std::string& part) {
  PART_PCFS pcfs;
  KESTRO_MGR::find_listed_part(part, pcfs.device_pcf, pcfs.family);
  return pcfs;
}

// A name missing from the parts list is tried as a device name. A device name comes back marked,
// with empty PCF and family. Any other name is refused.
PART_PCFS checked_part(const std::string& part) {
  PART_PCFS pcfs = listed_part(part);
  if (pcfs.device_pcf.empty()) {
    std::string device_pcf, family_pcf;
    ZAVDEV_DEVICE_GRAMMAR_MGR::get_dev_pcfs(part, device_pcf, family_pcf);
    pcfs.device = !device_pcf.empty();
    if (pcfs.device) return pcfs;
    usage("--part \"" + gen_shown_words(part) + "\" is no part of the parts list " + parts_list());
  }
  // A listed part is refused only when neither the enum lookup nor the hash lookup finds it, that
  // is, when both give their all-ones value.
  if (ZAVDEV_MGR::get_opn_enum(part) == 0xFFFFFFFF && ZAVDEV_MGR::get_opn_hash(part) == ~QWORD{0})
    usage("--part \"" + gen_shown_words(part) + "\" of the parts list has no part number in the device set " +
          STANDIN_DEVICE_SET::default_path());
  return pcfs;
}

// The folder is joined to "xml/" with no separator, so it must already end with one.
void check_programmer_folder(const std::string& folder, const std::string& named_by) {
  std::vector<std::string> descriptions;
  bool found = false;
  for (const std::string& family : KESTRO_MGR::get_family_names(false)) {
    descriptions.push_back("xml/" + with_family_suffix(family) + ".xml");
    struct stat status {};
    // Short-circuiting skips further stat calls once a description is found, but the loop still
    // collects every name for the refusal sentence.
    found = found || (stat((folder + descriptions.back()).c_str(), &status) == 0 && S_ISREG(status.st_mode));
  }
  if (!found)
    usage("the programmer folder \"" + gen_shown_words(folder) + "\"" + named_by +
          " is no programmer folder: it lacks the description of every family (" + join(descriptions, " and ") + ")");
  // The schemas are reached through "xsd/", in the shipped folder a link to
  // the data's own schema folder.
  const std::string schemas = folder + "xsd";
  struct stat link {};
  struct stat target {};
  // lstat sees the link itself and stat follows it, so only a link whose target is missing is
  // refused. A missing "xsd" or a real folder passes.
  if (lstat(schemas.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && stat(schemas.c_str(), &target) != 0) {
    char to[4096];
    const ssize_t size = readlink(schemas.c_str(), to, sizeof(to) - 1);
    // readlink adds no NUL terminator, so the returned size bounds the string. A failed or empty
    // read shows "?".
    const std::string where = size > 0 ? std::string(to, static_cast<size_t>(size)) : std::string("?");
    content("the schema link \"" + schemas + "\" of the programmer folder" + named_by + " leads to \"" + where +
            "\", which does not exist: copy a programmer folder with \"cp -rL\", which copies the schemas in its "
            "place");
  }
}

void refuse_missing_description(const std::string& sof, const KESTRO_SOF_BASIC_INFO& image, const std::string& check) {
  const std::string folder = ZAV_COMMON::zav_get_common_programmer();
  // A persona image is built from the descriptions of partial reconfiguration.
  const std::string suffix = ZAV_COMMON::match_extension(sof, {".pmsf"}) ? "_pr.xml" : ".xml";
  usage("the programmer folder \"" + gen_shown_words(folder) +
        "\" holds no description for the design image: neither xml/" + image.device_pcf + suffix + " nor xml/" +
        with_family_suffix(image.family_pcf) + suffix + " (" + check + ")");
}

// Developer string 5 of the common settings: the CMF firmware source a run
// takes when the caller's is unusable.
constexpr uint32_t DEVELOPER_CMF_SOURCE = 5;

// The replacement is looked up in order: developer string 5 of the common settings, then the
// configured KESTRO_CMF_FIRMWARE_SOURCE, and failing both, the source the description names.
void warn_dropped_cmf_source(const std::string& source) {
  if (source.empty() || (ZAV_COMMON::match_extension(source, {".zip"}) && FIO_FILE_SYSTEM::exists(source.c_str())))
    return;
  std::string instead = ZAV_COMMON_INI::get_encrypted_string(DEVELOPER_CMF_SOURCE, false);
  if (instead.empty()) instead = cfg_get_value("KESTRO_CMF_FIRMWARE_SOURCE", "");
  warn("--cmf-source \"" + gen_shown_words(source) + "\" is no existing \".zip\" archive: it is replaced by " +
       (instead.empty() ? std::string("the firmware source that the description names (for the shipped descriptions, "
                                      "the official firmware archive)")
                        : "the configured CMF firmware source \"" + instead + "\""));
}

}  // namespace kestro_host
