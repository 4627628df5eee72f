// The subcommands that build bitstreams without a design image: special
// (from a named description), writeback and writeback-device (from a
// write-back message).
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host_subcommands.h"
#include "kestro_common.h"
#include "kestro_mgr.h"
#include "rux_fio.h"
#include "rux_gen.h"
#include "zav_common.h"
#include "zav_common_xml_export.h"

namespace kestro_host {

namespace {

struct SPECIAL_ARGS {
  std::string part;
  std::string device_pcf;
  std::string family_pcf;
  std::string name;
  std::string cmf_source;
  uint32_t jtagid = 0;
  uint32_t jtagmask = 0;
  std::string replacement;
  std::string output;
};

// The device PCF and family of a special bitstream: the part's, unless
// given; a given one must be the part's when the part is known.
PART_PCFS special_pcfs(const SPECIAL_ARGS& a) {
  PART_PCFS part;
  KESTRO_MGR::get_device_pcfs(a.part, part.device_pcf, part.family);
  PART_PCFS pcfs = part;
  if (!a.device_pcf.empty()) {
    if (!part.device_pcf.empty() && !ZAV_COMMON::compare_string(a.device_pcf, part.device_pcf, false))
      usage("--device-pcf \"" + gen_shown_words(a.device_pcf) + "\" is not the device PCF of part " + a.part +
            ", which is " + part.device_pcf);
    if (part.device_pcf.empty()) pcfs.device_pcf = a.device_pcf;
  }
  if (!a.family_pcf.empty()) {
    const std::string family = checked_family("--family-pcf", a.family_pcf);
    if (!part.family.empty() && family != part.family)
      usage("--family-pcf \"" + gen_shown_words(a.family_pcf) + "\" is not the family of part " + a.part +
            ", which is " + part.family);
    pcfs.family = family;
  }
  if (pcfs.device_pcf.empty() || pcfs.family.empty())
    usage("--part \"" + gen_shown_words(a.part) + "\" is no part of the parts list " + parts_list() +
          ": give one, or --device-pcf and --family-pcf");
  return pcfs;
}

// A special bitstream is built from the description
// "<family>_family_<name>.xml" of the programmer folder's "xml" folder, which
// is returned; a name without one is refused with the names there are.
std::string special_description(const std::string& name, const std::string& family) {
  if (!KESTRO_COMMON::is_safe_path_piece(name))
    usage("--name \"" + gen_shown_words(name) + "\" must be a name, not a path");
  // The family's mark of write-back runs, whose bitstream a message describes.
  if (name == "asic_writeback")
    usage(
        "--name \"asic_writeback\" is built from a write-back message: use \"kestro writeback MESSAGE -o OUTPUT.rbf\"");
  const std::string folder = ZAV_COMMON::zav_get_common_programmer() + "xml/";
  const std::string prefix = with_family_suffix(family) + "_";
  const std::string description = folder + prefix + name + ".xml";
  if (FIO_FILE_SYSTEM::exists(description.c_str())) return description;
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string file = entry->path().filename().string();
    if (file.size() > prefix.size() + 4 && file.compare(0, prefix.size(), prefix) == 0 &&
        ZAV_COMMON::match_extension(file, {".xml"}))
      names.push_back(file.substr(prefix.size(), file.size() - prefix.size() - 4));
  }
  std::sort(names.begin(), names.end());
  usage("--name \"" + gen_shown_words(name) + "\" has no description \"" + gen_shown_words(description) +
        "\"; the special names of " + family + " there: " + (names.empty() ? std::string("none") : join(names)));
}

// The keys of a description in words, after "; ".
std::string keys_words(const std::vector<std::string>& keys) {
  if (keys.empty()) return "it has no keys";
  return (keys.size() == 1 ? "its key is " : "its keys are ") + join(keys, " and ");
}

// The library reads the description as the run will and checks --replace
// against the keys it would replace: an entry that is no KEY=VALUE, a KEY
// the run does not read and a key left open are refused before any work
// (a key left open would be read as a value, a file named
// KESTRO_XML_DESIGN_FILE; an entry whose key the run lacks does nothing).
void check_replacements(const std::string& name, const PART_PCFS& pcfs, const std::string& description,
                        const std::string& replacement) {
  // The reader's reasons for a description that does not read go into the
  // one failure line.
  ERROR_LINES errors;
  try {
    KESTRO_MGR::check_special_replacement(pcfs.device_pcf, with_family_suffix(pcfs.family), name, replacement);
  } catch (const KESTRO_REPLACEMENT_REFUSAL& refusal) {
    const std::string of = "the description of " + gen_shown_words(name) + " (\"" + description + "\")";
    const std::vector<std::string>& named = refusal.named();
    switch (refusal.kind()) {
      case KESTRO_REPLACEMENT_REFUSAL::KIND::NO_ENTRY:
        usage("--replace: \"" + gen_shown_words(named.front()) + "\" is no KEY=VALUE entry for " + of + "; " +
              keys_words(refusal.keys()));
      case KESTRO_REPLACEMENT_REFUSAL::KIND::NO_KEY: {
        // A key is compared as written: blanks around it, as in "KEY = value",
        // make it another key, which is shown in quotes so they are seen.
        const std::string& key = named.front();
        const bool blanks = gen_remove_leading_and_trailing_white_spaces(key) != key;
        usage("--replace: " + of + " has no key " +
              (blanks ? "\"" + gen_shown_words(key) + "\" (a key takes no blanks around it)" : gen_shown_words(key)) +
              "; " + keys_words(refusal.keys()));
      }
      case KESTRO_REPLACEMENT_REFUSAL::KIND::REFUSED_VALUE: {
        std::vector<std::string> extensions;
        for (const std::string& extension : refusal.extensions()) extensions.push_back("\"" + extension + "\"");
        usage("--replace: " + named.front() +
              (refusal.value().empty() ? " has no value" : " is \"" + gen_shown_words(refusal.value()) + "\"") +
              ", and " + of + " reads it as a design image: give a " + join(extensions, " or ") + " file that exists");
      }
      case KESTRO_REPLACEMENT_REFUSAL::KIND::OPEN_KEYS:
        break;
    }
    std::string asked;
    for (const std::string& key : named) asked += (asked.empty() ? "" : "|") + key + "=VALUE";
    if (named.size() > 1) asked = "\"" + asked + "\"";
    usage("--name \"" + gen_shown_words(name) + "\" needs --replace " + asked + ": " + of + " leaves " +
          (named.size() == 1 ? "the key " : "the keys ") + join(named, " and ") + " open");
  } catch (const KESTRO_INPUT_REFUSAL& refusal) {
    if (errors.lines.empty()) throw;
    throw KESTRO_INPUT_REFUSAL(std::string(refusal.what()) + ": " + errors.lines.front(), refusal.source());
  }
}

// The design images that --replace names, which the run reads: the values
// with a design image's extension (an entry that does not read is refused
// later, with the keys).
RUN_FILES replaced_design_images(const std::string& replacement) {
  std::vector<std::pair<std::string, std::string>> entries;
  RUN_FILES images;
  ZAV_COMMON_XML::split_replacements(replacement, entries, nullptr);
  for (const auto& entry : entries) {
    if (ZAV_COMMON::match_extension(entry.second, {".sof", ".pmsf", ".dmsf"})) images.input("--replace", entry.second);
  }
  return images;
}

// What else the library refuses of a special bitstream comes from the
// description and the values the options give it.
[[noreturn]] void not_built(const std::string& name, const std::exception& error) {
  usage(with_library_text("special bitstream \"" + gen_shown_words(name) +
                              "\" does not build from its description with the values given (--replace names the "
                              "files it reads)",
                          error.what()));
}

// A refused input names its file; any other internal error of the library
// is not_built's.
bool is_unbuilt(const std::exception& error) {
  return is_internal_error(error) && dynamic_cast<const KESTRO_INPUT_REFUSAL*>(&error) == nullptr;
}

int run_special(const SPECIAL_ARGS& a, const GLOBAL&) {
  need_extension(a.output, {".rbf"}, "output");
  check_run_files(replaced_design_images(a.replacement).output("-o", a.output));
  const PART_PCFS pcfs = special_pcfs(a);
  const std::string description = special_description(a.name, pcfs.family);
  try {
    check_replacements(a.name, pcfs, description, a.replacement);
  } catch (const std::exception& error) {
    if (!is_unbuilt(error)) throw;
    not_built(a.name, error);
  }
  warn_dropped_cmf_source(a.cmf_source);
  g_progress.step("special", "building the bitstream");
  std::vector<KESTRO_MSG> msgs;
  ITEMS items;
  try {
    items.list = KESTRO_MGR::create_special_bitstream(a.part, pcfs.device_pcf, with_family_suffix(pcfs.family),
                                                      a.cmf_source, a.jtagid, a.jtagmask, a.name, msgs, a.replacement);
  } catch (const std::exception& error) {
    if (!is_unbuilt(error)) throw;
    not_built(a.name, error);
  }
  g_progress.end();
  if (items.list.empty()) content("no bitstream was built");
  write_items(a.output, items.list);
  written(a.output, std::to_string(block_count(items.list)) + " blocks");
  return 0;
}

struct WRITEBACK_ARGS {
  std::string file;
  std::string output;
};

// A write-back run's handle; a refused message leaves none.
struct WRITEBACK_RUN : HANDLE {
  WRITEBACK_RUN() : HANDLE([](void* handle) { KESTRO_MGR::delete_asic_writeback(handle); }) {}
};

// A write-back message in a file (".wbfptr" was refused before parsing),
// naming a device the library knows; that device.
std::string checked_writeback_device(const std::string& file) {
  need_extension(file, {".wbf", ".wbftxt"}, "write-back message");
  need_file(file);
  const std::string device = KESTRO_MGR::read_asic_writeback_device(file);
  if (device.empty()) content("write-back message \"" + file + "\" names no device");
  std::string device_pcf, family;
  KESTRO_MGR::get_device_pcfs(device, device_pcf, family);
  if (device_pcf.empty() || family.empty())
    content("write-back message \"" + file + "\" names device \"" + device + "\", which is no part of the parts list " +
            parts_list());
  return device;
}

int run_writeback(const WRITEBACK_ARGS& a, const GLOBAL&) {
  need_extension(a.output, {".rbf"}, "output");
  check_run_files(RUN_FILES().input("file", a.file).output("-o", a.output));
  const std::string device = checked_writeback_device(a.file);
  g_progress.step("writeback", "running");
  ITEMS items;
  WRITEBACK_RUN run;
  try {
    run.handle = KESTRO_MGR::get_asic_writeback_and_run(a.file, "", &items.list);
  } catch (const KESTRO_INPUT_REFUSAL& refusal) {
    // What the run finds wrong with the message's entries comes from the
    // message in memory, which names no file: this one it is.
    if (!refusal.source().empty()) throw;
    throw KESTRO_INPUT_REFUSAL(refusal, a.file);
  } catch (const std::exception& error) {
    // Every setting of the run comes from the message (the shipped data's
    // faults are refusals of their own files).
    if (!is_internal_error(error)) throw;
    throw KESTRO_INPUT_REFUSAL(
        with_library_text("write-back message \"" + a.file + "\" asks for settings that " + device + " does not take",
                          error.what()),
        a.file);
  }
  g_progress.end();
  if (items.list.empty()) content("no bitstream was built");
  write_items(a.output, items.list);
  size_t bytes = 0;
  for (const KESTRO_DATA& item : items.list) bytes += item.size;
  written(a.output, std::to_string(bytes) + " bytes");
  run.release();
  return 0;
}

int run_writeback_device(const WRITEBACK_ARGS& a, const GLOBAL&) {
  say("%s\n", checked_writeback_device(a.file).c_str());
  return 0;
}

}  // namespace

SUBCOMMAND declare_special(CLI::App& app) {
  auto a = std::make_shared<SPECIAL_ARGS>();
  CLI::App* special = app.add_subcommand("special", "Build a named bitstream that needs no design image");
  special->add_option("--part", a->part, "Part name")->required();
  special
      ->add_option("--name", a->name,
                   "Special bitstream name: the description <family>_family_<name>.xml in the programmer folder's "
                   "xml folder")
      ->required();
  special->add_option("--device-pcf", a->device_pcf, "Device PCF (default: the part's)");
  special->add_option("--family-pcf", a->family_pcf, "Family PCF (default: the part's)");
  special->add_option("--cmf-source", a->cmf_source, CMF_SOURCE_HELP);
  special->add_option("--jtagid", a->jtagid, "JTAG id");
  special->add_option("--jtagmask", a->jtagmask, "JTAG id mask");
  special->add_option("--replace", a->replacement, "Default value replacements");
  special->add_option("-o,--output", a->output, "Output bitstream (.rbf)")->required();
  return subcommand(special, a, run_special);
}

SUBCOMMAND declare_writeback(CLI::App& app) {
  auto a = std::make_shared<WRITEBACK_ARGS>();
  CLI::App* writeback = app.add_subcommand("writeback", "Run a write-back message into a bitstream");
  writeback->add_option("file", a->file, "Write-back message (.wbf or .wbftxt)")->required();
  writeback->add_option("-o,--output", a->output, "Output bitstream (.rbf)")->required();
  return subcommand(writeback, a, run_writeback);
}

SUBCOMMAND declare_writeback_device(CLI::App& app) {
  auto a = std::make_shared<WRITEBACK_ARGS>();
  CLI::App* writeback_device = app.add_subcommand("writeback-device", "Print the device of a write-back message");
  writeback_device->add_option("file", a->file, "Write-back message (.wbf or .wbftxt)")->required();
  return subcommand(writeback_device, a, run_writeback_device);
}

}  // namespace kestro_host
