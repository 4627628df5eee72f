// kestro: the command-line host of the library. It parses arguments, sets the
// start-up switches, checks what it can of the arguments, calls the public
// entry points, writes files whole and maps failures to exit codes: 0
// success, 1 a content failure (a missing, unreadable or malformed input
// file, the library's refusals of input included), 2 a usage error (an
// option, a value or a setting of the run), 3 an internal error (a fault of
// the program). Every failure is one line on stderr, "kestro <subcommand>:
// <text>".
//
// stdout carries the results only: a query's answer, verify's report, and
// for a subcommand that writes files one line "<file>: <what was written>".
// The library's information lines go to stderr with -v (or become the
// progress line), warnings to stderr unless --quiet.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cert_commands.h"
#include "entry_words_cli.h"
#include "host_common.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_common.h"
#include "kestro_common_action.h"
#include "kestro_common_dev.h"
#include "kestro_family_traits.h"
#include "kestro_mgr.h"
#include "kestro_sof_helper.h"
#include "kestro_sof_reader.h"
#include "kestro_tables.h"
#include "qspi_table.h"
#include "rux_cfg_ini.h"
#include "rux_fio.h"
#include "rux_whole_file.h"
#include "standin_device_set.h"
#include "zav_common.h"
#include "zav_common_ini.h"
#include "zav_common_msg_listener.h"
#include "zav_dev.h"

namespace {

using namespace kestro_host;

// Global switches, shared by every subcommand.
struct GLOBAL {
  int verbose = 0;
  bool quiet = false;
  bool progress = false;
  std::string programmer_dir;
  int threads = 0;
};

// One line on stderr updated in place while work runs; ended before any
// other output.
class PROGRESS {
 public:
  void enable(bool on) { m_on = on; }
  bool enabled() const { return m_on; }
  void step(const std::string& subcommand, const std::string& text) {
    if (!m_on) return;
    std::fprintf(stderr, "\r\033[Kkestro %s: %s", subcommand.c_str(), text.c_str());
    std::fflush(stderr);
    m_shown = true;
  }
  void end() {
    if (!m_shown) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    m_shown = false;
  }

 private:
  bool m_on = false;
  bool m_shown = false;
};

PROGRESS g_progress;
std::string g_subcommand;
bool g_quiet = false;
bool g_verbose = false;
// Where results go: the process's stdout as it was at start-up (the
// library's own prints to stdout are sent elsewhere, see keep_stdout_for_results).
FILE* g_results = stdout;
// While set, the library's error lines are kept here instead of printed: a
// refused document's reasons then go into the one failure line.
std::vector<std::string>* g_error_lines = nullptr;

// Keeps the library's error lines while it lives.
struct ERROR_LINES {
  ERROR_LINES() { g_error_lines = &lines; }
  ERROR_LINES(const ERROR_LINES&) = delete;
  ERROR_LINES& operator=(const ERROR_LINES&) = delete;
  ~ERROR_LINES() { g_error_lines = nullptr; }
  std::vector<std::string> lines;
};

// A result on stdout, after the progress line has ended.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  g_progress.end();
  va_list args;
  va_start(args, format);
  std::vfprintf(g_results, format, args);
  va_end(args);
}

// The result of a subcommand that wrote `file`: one line, left out in a
// quiet run.
void written(const std::string& file, const std::string& what) {
  if (!g_quiet) say("%s: %s\n", file.c_str(), what.c_str());
}

// A warning of the host's own, as the library words its warnings; none in a
// quiet run.
void warn(const std::string& text) {
  if (g_quiet) return;
  g_progress.end();
  std::fprintf(stderr, "Warning: %s\n", text.c_str());
}

// The library's information lines go to stderr with -v, else into the
// progress line or nowhere; warnings print on a line of their own unless the
// run is quiet, errors always (or into the failure line).
bool listen(uint32_t type, uint32_t indent, const std::string& text) {
  const uint32_t kind = type % 4;
  if (kind == ZAV_COMMON_MSG_INFO || kind == ZAV_COMMON_MSG_TRACE) {
    if (g_verbose) {
      std::fprintf(stderr, "%*s%s\n", static_cast<int>((indent > 64 ? 64 : indent) * 2), "", text.c_str());
      return true;
    }
    if (!g_progress.enabled()) return true;
    std::string line = one_line(text);
    line.erase(0, line.find_first_not_of(' '));
    if (line.size() > 70) line = line.substr(0, 67) + "...";
    if (!line.empty()) g_progress.step(g_subcommand, line);
    return true;
  }
  if (kind == ZAV_COMMON_MSG_ERROR && g_error_lines != nullptr) {
    g_error_lines->push_back(one_line(text));
    return true;
  }
  if (kind == ZAV_COMMON_MSG_WARNING && g_quiet) return true;
  g_progress.end();
  return false;
}

// Returned items and their bytes, released on every path.
struct ITEMS {
  ITEMS() = default;
  ITEMS(const ITEMS&) = delete;
  ITEMS& operator=(const ITEMS&) = delete;
  ~ITEMS() {
    for (KESTRO_DATA& item : list) delete[] item.data;
  }
  std::vector<KESTRO_DATA> list;
};

// A handle of the library, released on every path: by release() at the end
// of a run, where a failed release fails the run, or else by the
// destructor on the way out of a failed run, which drops a failed release
// (the run's own failure is the one to report, and a destructor must not
// throw). A handle that was never made is not released.
class HANDLE {
 public:
  explicit HANDLE(void (*release)(void*)) : m_release(release) {}
  HANDLE(const HANDLE&) = delete;
  HANDLE& operator=(const HANDLE&) = delete;
  ~HANDLE() {
    try {
      release();
    } catch (...) {  // never-throw release
    }
  }
  void release() {
    if (handle != nullptr) m_release(std::exchange(handle, nullptr));
  }
  void* handle = nullptr;

 private:
  void (*m_release)(void*);
};

// A design-image reader handle.
struct READER : HANDLE {
  READER() : HANDLE(&KESTRO_MGR::delete_sof_reader_ptr) {}
};

// The 4 KB blocks of items: most items are one block, a CMF item holds its
// whole image.
size_t block_count(const KESTRO_DATA* items, size_t count) {
  uint64_t bytes = 0;
  for (size_t i = 0; i < count; ++i) bytes += items[i].size;
  return static_cast<size_t>(bytes / _4K_SIZE_);
}
size_t block_count(const std::vector<KESTRO_DATA>& items) { return block_count(items.data(), items.size()); }

const char* item_type_name(uint32_t type) {
  static const char* const names[] = {"?",    "NEXT", "CMF",  "IO",  "CORE", "PR",
                                      "ASIC", "HPIO", "DCIO", "HPS", "TEST", "CERT"};
  return type < sizeof(names) / sizeof(names[0]) ? names[type] : "?";
}

// The image's recorded error, if any, as a content failure.
void check_image_error(const std::string& sof, const KESTRO_SOF_DEVICE_INFO& info) {
  if (info.error_info.msg.empty()) return;
  const auto& names = get_generic_enum_names();
  const uint32_t type = info.error_info.type;
  const std::string type_name = type < names.size() ? names[type] : std::to_string(type);
  content(about_file(sof, "design image error: type " + type_name + ", reason " + info.error_info.reason + ", " +
                              info.error_info.msg));
}

std::string with_family_suffix(const std::string& family_pcf) {
  const std::string suffix = "_family";
  if (family_pcf.size() >= suffix.size() &&
      family_pcf.compare(family_pcf.size() - suffix.size(), suffix.size(), suffix) == 0)
    return family_pcf;
  return family_pcf + suffix;
}

// ---- names a user gives: families, parts and PCFs

// The families the library knows, for the sentence that refuses another.
std::string family_choices() {
  std::vector<std::string> names;
  for (const KESTRO_FAMILY_TRAITS& traits : KESTRO_FAMILY_TRAITS::all()) names.push_back(traits.name);
  return join(names);
}

// The family named by `option` in its normal form; a name the library does
// not know is refused with the known ones.
std::string checked_family(const std::string& option, const std::string& family) {
  const std::string normal = KESTRO_COMMON::normalize_family_name(family);
  if (KESTRO_FAMILY_TRAITS::find_normal(normal) == nullptr)
    usage(option + " \"" + family + "\" is no family: choose " + family_choices());
  return normal;
}

// Where the parts are listed.
std::string parts_list() { return ZAV_COMMON::zav_try_get_zav_parts(false); }

// A part's device PCF (lower case) and family (normal form) from the parts
// list; both empty for a name the list does not hold.
struct PART_PCFS {
  std::string device_pcf;
  std::string family;
};
PART_PCFS listed_part(const std::string& part) {
  PART_PCFS pcfs;
  KESTRO_COMMON_DEV::read_pcf_from_zav_parts(part, pcfs.device_pcf, pcfs.family);
  stl_tolower(pcfs.device_pcf);
  if (!pcfs.family.empty()) pcfs.family = KESTRO_COMMON::normalize_family_name(pcfs.family);
  return pcfs;
}

// A part that a bitstream can name: one of the parts list that the device
// set gives a part number.
PART_PCFS checked_part(const std::string& part) {
  const PART_PCFS pcfs = listed_part(part);
  if (pcfs.device_pcf.empty()) usage("--part \"" + part + "\" is no part of the parts list " + parts_list());
  if (ZAVDEV_MGR::get_opn_enum(part) == 0xFFFFFFFF && ZAVDEV_MGR::get_opn_hash(part) == ~QWORD{0})
    usage("--part \"" + part + "\" of the parts list has no part number in the device set " +
          STANDIN_DEVICE_SET::default_path());
  return pcfs;
}

// Developer string 5 of the common settings: the CMF firmware source a run
// takes when the caller's is unusable.
constexpr uint32_t DEVELOPER_CMF_SOURCE = 5;

// A CMF firmware source that a run drops (only an existing ".zip" archive is
// taken): a warning that says so and what the run takes instead.
void warn_dropped_cmf_source(const std::string& source) {
  if (source.empty() || (ZAV_COMMON::match_extension(source, {".zip"}) && FIO_FILE_SYSTEM::exists(source.c_str())))
    return;
  std::string instead = ZAV_COMMON_INI::get_encrypted_string(DEVELOPER_CMF_SOURCE, false);
  if (instead.empty()) instead = cfg_get_value("KESTRO_CMF_FIRMWARE_SOURCE", "");
  warn("--cmf-source \"" + source + "\" is no existing \".zip\" archive: it is replaced by " +
       (instead.empty() ? std::string("the firmware source that the description names (for the shipped descriptions, "
                                      "the official firmware archive)")
                        : "the configured CMF firmware source \"" + instead + "\""));
}

// ---- subcommands

struct INFO_ARGS {
  std::string sof;
  bool use_embedded = false;
  std::string output;
};

int run_info(const INFO_ARGS& a, const GLOBAL&) {
  need_extension(a.sof, {".sof", ".pmsf"}, "design image");
  if (!a.output.empty()) need_extension(a.output, {".rbf"}, "output");
  need_file(a.sof);
  KESTRO_SOF_DEVICE_INFO info;
  ITEMS full, io;
  std::vector<KESTRO_MSG> msgs;
  READER reader;
  reader.handle =
      KESTRO_MGR::get_sof_reader_ptr(a.sof, "", &info, false, false, a.use_embedded, full.list, io.list, msgs, nullptr);
  g_progress.end();
  check_image_error(a.sof, info);
  say("device: %s\n", info.metadata_info.device_name.c_str());
  say("device pcf: %s\n", info.basic_info.device_pcf.c_str());
  say("family pcf: %s\n", info.basic_info.family_pcf.c_str());
  say("creator: %s\n", info.metadata_info.creator.c_str());
  say("comment: %s\n", info.metadata_info.comment.c_str());
  // An image read through its carried bitstreams gives no reader to ask.
  if (reader.handle != nullptr) {
    const std::string cores = KESTRO_MGR::get_core_string(reader.handle);
    if (!cores.empty()) say("cores: %s\n", one_line(cores).c_str());
    uint32_t sld_size = 0;
    std::unique_ptr<uint8_t[]> sld(KESTRO_MGR::get_sld_data(reader.handle, sld_size));
    say("debug files: %u bytes\n", sld_size);
  }
  if (a.use_embedded) {
    say("embedded items: %zu\n", full.list.size());
    say("embedded periphery items: %zu\n", io.list.size());
  }
  if (!a.output.empty()) {
    if (full.list.empty()) content("\"" + a.sof + "\" carries no bitstream");
    write_items(a.output, full.list);
    written(a.output, std::to_string(block_count(full.list)) + " blocks");
  }
  reader.release();
  return 0;
}

struct CREATE_ARGS {
  std::string sof;
  std::string part;
  std::string device_pcf;
  std::string family_pcf;
  std::string condition = "FULL";
  std::string cmf_source;
  uint32_t jtagid = 0;
  // Every bit of the id compared unless a mask is given.
  uint32_t jtagmask = 0xFFFFFFFF;
  bool ignore_jtag = false;
  std::string output;
  std::string split;
};

// The names a create run is given must be the design image's: its device
// PCF and family, and a part of its device PCF.
void check_image_names(const CREATE_ARGS& a, const KESTRO_SOF_BASIC_INFO& image, const PART_PCFS& part) {
  if (!a.device_pcf.empty() && !ZAV_COMMON::compare_string(a.device_pcf, image.device_pcf, false))
    usage("--device-pcf \"" + a.device_pcf + "\" is not the device PCF of the design image \"" + a.sof +
          "\", which is " + image.device_pcf);
  if (!a.family_pcf.empty() && KESTRO_COMMON::normalize_family_name(a.family_pcf) != image.family_pcf)
    usage("--family-pcf \"" + a.family_pcf + "\" is not the family of the design image \"" + a.sof + "\", which is " +
          image.family_pcf);
  if (!a.part.empty() && part.device_pcf != image.device_pcf)
    usage("--part \"" + a.part + "\" is a part of device PCF " + part.device_pcf + ", but the design image \"" + a.sof +
          "\" is of device PCF " + image.device_pcf);
}

int run_create(const CREATE_ARGS& a, const GLOBAL& global) {
  need_extension(a.sof, {".sof", ".pmsf"}, "design image");
  // The whole bitstream is written, with the item files too when asked.
  const std::string output =
      a.output.empty() ? ZAV_COMMON::change_extension(a.sof, ZAV_COMMON::get_extension(a.sof), ".rbf") : a.output;
  need_extension(output, {".rbf"}, "output");
  const PART_PCFS part = a.part.empty() ? PART_PCFS() : checked_part(a.part);
  need_file(a.sof);

  g_progress.step("create", "opening the design image");
  KESTRO_SOF_DEVICE_INFO opened;
  std::vector<KESTRO_DATA> full, io;
  std::vector<KESTRO_MSG> msgs;
  READER reader;
  reader.handle = KESTRO_MGR::get_sof_reader_ptr(a.sof, "", &opened, false, false, false, full, io, msgs, nullptr);
  check_image_error(a.sof, opened);
  check_image_names(a, opened.basic_info, part);
  // The bitstream names the part that the image's reader names.
  if (!a.part.empty()) static_cast<KESTRO_SOF_READER*>(reader.handle)->set_device_name(a.part);
  warn_dropped_cmf_source(a.cmf_source);

  g_progress.step("create", "building the bitstream");
  KESTRO_SOF_DEVICE_INFO info;
  ITEMS items;
  items.list = KESTRO_MGR::create_bitstream(
      a.part.empty() ? opened.metadata_info.device_name : a.part, opened.basic_info.device_pcf,
      with_family_suffix(opened.basic_info.family_pcf), a.sof, a.cmf_source, a.ignore_jtag, a.jtagid, a.jtagmask,
      a.condition, &info, reader.handle, global.threads, msgs);
  g_progress.end();
  check_image_error(a.sof, info);
  if (items.list.empty()) content("no bitstream was built");

  // The item files and the whole bitstream appear together or not at all.
  g_progress.step("create", "writing");
  OUTPUT_SET files;
  if (!a.split.empty()) {
    for (size_t i = 0; i < items.list.size(); ++i) {
      const KESTRO_DATA& item = items.list[i];
      char name[64];
      std::snprintf(name, sizeof(name), "/item_%05zu_%s.bin", i, item_type_name(item.type));
      files.add(a.split + name, item.data, item.size);
    }
  }
  files.add_items(output, items.list);
  files.commit();
  g_progress.end();
  std::string what = std::to_string(block_count(items.list)) + " blocks";
  if (!a.split.empty()) what += ", and " + std::to_string(items.list.size()) + " item files in " + a.split;
  written(output, what);
  reader.release();
  return 0;
}

struct VERIFY_ARGS {
  std::string rbf;
  int integrity = -1;
};

// A refused bitstream. When the library's result only sums the analysis
// up, the failed check's own text (which the library keeps as the last
// internal error of the run) follows it: the file, the result, the reason.
[[noreturn]] void refuse_bitstream(const std::string& rbf, const std::string& result) {
  const std::string reason = KESTRO_SETTING_MGR::get_assertion_error();
  if (reason.empty() || result.find(reason) != std::string::npos) content(about_file(rbf, result));
  content(rbf + ": " + result + ": " + reason);
}

int run_verify(const VERIFY_ARGS& a, const GLOBAL&) {
  need_extension(a.rbf, {".rbf"}, "bitstream");
  need_file(a.rbf);
  g_progress.step("verify", "analysing");
  ITEMS items;
  KESTRO_BITSTREAM_INFO info;
  KESTRO_SETTING_MGR::set_assertion_error("");
  // Only the items' kinds and sizes are listed: their bytes are not needed.
  const std::string text = KESTRO_MGR::analyze_bitstream_layout(a.rbf, items.list, info);
  g_progress.end();
  if (!text.empty()) refuse_bitstream(a.rbf, text);
  if (a.integrity >= 0) {
    KESTRO_SETTING_MGR::set_assertion_error("");
    const std::string integrity = KESTRO_MGR::check_bitstream_integrity(a.rbf, a.integrity);
    if (!integrity.empty()) refuse_bitstream(a.rbf, integrity);
  }
  say("part number: %s\n", info.opn.c_str());
  say("family: %s\n", info.family.c_str());
  say("blocks: %zu\n", block_count(items.list));
  // Each section as its kind and its block count.
  std::string sections;
  size_t i = 0;
  while (i < items.list.size()) {
    size_t count = 1;
    while (i + count < items.list.size() && items.list[i + count].type == KESTRO_DATA_TYPE_NEXT) ++count;
    sections += (sections.empty() ? "" : " ") + std::string(item_type_name(items.list[i].type)) + "(" +
                std::to_string(block_count(&items.list[i], count)) + ")";
    i += count;
  }
  say("sections: %s\n", sections.c_str());
  say("verified\n");
  return 0;
}

struct DUMP_ARGS {
  std::string file;
  std::string output;
  std::string family;
  int mode = 0;
  bool repair = false;
};

int run_dump(const DUMP_ARGS& a, const GLOBAL& global) {
  need_extension(a.file, {".rbf", ".dat", ".cmf", ".fw", ".cert"}, "input");
  std::string output = a.output;
  if (a.repair) {
    if (output.empty()) usage("--repair needs -o with an \".rbf\" name");
    need_extension(output, {".rbf"}, "output");
  } else {
    if (output.empty()) output = a.file + ".dat";
    need_extension(output, {".dat"}, "output");
  }
  std::string family = a.family.empty() ? std::string() : checked_family("--family", a.family);
  need_file(a.file);
  if (family.empty() && ZAV_COMMON::match_extension(a.file, {".rbf"})) {
    const std::vector<std::string> opn = KESTRO_MGR::get_rbf_opn_info(a.file);
    if (opn.size() == 2) family = opn[1];
  }
  if (family.empty()) content("the family of \"" + a.file + "\" is unknown: give --family (" + family_choices() + ")");
  int threads = global.threads;
  ZAV_COMMON::get_thread_count(threads, true);
  g_progress.step("dump", "analysing");
  KESTRO_BITSTREAM_ANALYZER::analyze_file(a.file, output, family, DWORD(threads), a.repair, global.quiet, BYTE(a.mode));
  g_progress.end();
  if (a.repair) {
    written(output, "repaired " + a.file + ", dumped into " + ZAV_COMMON::change_extension(output, ".rbf", ".dat"));
  } else {
    written(output, "dump of " + a.file);
  }
  return 0;
}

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
  KESTRO_COMMON_DEV::get_device_pcfs(a.part, part.device_pcf, part.family);
  PART_PCFS pcfs = part;
  if (!a.device_pcf.empty()) {
    if (!part.device_pcf.empty() && !ZAV_COMMON::compare_string(a.device_pcf, part.device_pcf, false))
      usage("--device-pcf \"" + a.device_pcf + "\" is not the device PCF of part " + a.part + ", which is " +
            part.device_pcf);
    if (part.device_pcf.empty()) pcfs.device_pcf = a.device_pcf;
  }
  if (!a.family_pcf.empty()) {
    const std::string family = checked_family("--family-pcf", a.family_pcf);
    if (!part.family.empty() && family != part.family)
      usage("--family-pcf \"" + a.family_pcf + "\" is not the family of part " + a.part + ", which is " + part.family);
    pcfs.family = family;
  }
  if (pcfs.device_pcf.empty() || pcfs.family.empty())
    usage("--part \"" + a.part + "\" is no part of the parts list " + parts_list() +
          ": give one, or --device-pcf and --family-pcf");
  return pcfs;
}

// A special bitstream is built from the description
// "<family>_family_<name>.xml" of the programmer folder's "xml" folder; a
// name without one is refused with the names there are.
void check_special_name(const std::string& name, const std::string& family) {
  if (!KESTRO_COMMON::is_safe_path_piece(name)) usage("--name \"" + name + "\" must be a name, not a path");
  // The family's mark of write-back runs, whose bitstream a message describes.
  if (name == "asic_writeback")
    usage(
        "--name \"asic_writeback\" is built from a write-back message: use \"kestro writeback MESSAGE -o OUTPUT.rbf\"");
  const std::string folder = ZAV_COMMON::zav_get_common_programmer() + "xml/";
  const std::string prefix = family + "_family_";
  const std::string description = folder + prefix + name + ".xml";
  if (FIO_FILE_SYSTEM::exists(description.c_str())) return;
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string file = entry->path().filename().string();
    if (file.size() > prefix.size() + 4 && file.compare(0, prefix.size(), prefix) == 0 &&
        ZAV_COMMON::match_extension(file, {".xml"}))
      names.push_back(file.substr(prefix.size(), file.size() - prefix.size() - 4));
  }
  std::sort(names.begin(), names.end());
  usage("--name \"" + name + "\" has no description \"" + description + "\"; the special names of " + family +
        " there: " + (names.empty() ? std::string("none") : join(names)));
}

int run_special(const SPECIAL_ARGS& a, const GLOBAL&) {
  need_extension(a.output, {".rbf"}, "output");
  const PART_PCFS pcfs = special_pcfs(a);
  check_special_name(a.name, pcfs.family);
  warn_dropped_cmf_source(a.cmf_source);
  g_progress.step("special", "building the bitstream");
  std::vector<KESTRO_MSG> msgs;
  ITEMS items;
  try {
    items.list = KESTRO_MGR::create_special_bitstream(a.part, pcfs.device_pcf, with_family_suffix(pcfs.family),
                                                      a.cmf_source, a.jtagid, a.jtagmask, a.name, msgs, a.replacement);
  } catch (const std::exception& error) {
    // A refused input names its file; what else the run refuses comes from
    // the description and the values the options give it.
    if (!is_internal_error(error) || dynamic_cast<const KESTRO_INPUT_REFUSAL*>(&error) != nullptr) throw;
    usage(with_library_text("special bitstream \"" + a.name +
                                "\" does not build from its description with the values given (--replace names the "
                                "files it reads)",
                            error.what()));
  }
  g_progress.end();
  if (items.list.empty()) content("no bitstream was built");
  write_items(a.output, items.list);
  written(a.output, std::to_string(block_count(items.list)) + " blocks");
  return 0;
}

struct EMBED_ARGS {
  std::string input;
  std::string output;
  std::string cmf_source;
  std::string hex;
};

// Both images of one kind.
void need_same_image_kind(const EMBED_ARGS& a) {
  need_extension(a.input, {".sof", ".pmsf"}, "design image");
  need_extension(a.output, {ZAV_COMMON::get_extension(a.input)}, "output");
  need_file(a.input);
}

// Why an image takes no bitstreams, read from the image again: the library
// prints its reason instead of returning it.
[[noreturn]] void refuse_embedding(const std::string& sof) {
  KESTRO_SOF_DEVICE_INFO info;
  ITEMS full, io;
  std::vector<KESTRO_MSG> msgs;
  READER reader;
  reader.handle =
      KESTRO_MGR::get_sof_reader_ptr(sof, "", &info, false, false, false, full.list, io.list, msgs, nullptr);
  check_image_error(sof, info);
  content("design image \"" + sof + "\" cannot carry bitstreams: its device " + info.metadata_info.device_name +
          " does not support them");
}

int run_embed_rbf(const EMBED_ARGS& a, const GLOBAL& global) {
  need_same_image_kind(a);
  warn_dropped_cmf_source(a.cmf_source);
  g_progress.step("embed-rbf", "building the bitstreams");
  std::vector<KESTRO_MSG> msgs;
  // 0 is one worker per core, as for create.
  const bool done =
      KESTRO_MGR::embedded_rbf_into_sof(a.input, a.output, a.cmf_source, false, false, uint32_t(global.threads), msgs);
  g_progress.end();
  if (!done) refuse_embedding(a.input);
  written(a.output, "design image carrying its bitstreams");
  return 0;
}

// The on-chip RAM window a boot loader is loaded into, as the library
// checks it.
constexpr DWORD BOOTLOADER_START = 0xFFE00000;
constexpr DWORD BOOTLOADER_END_PLUS_ONE = 0xFFE40000;

// A boot loader whose data lie outside the window is the wrong file for
// --hex. A file that does not read is left to the library, which names it
// after the image.
void check_bootloader_window(const std::string& hex) {
  std::vector<ZAV_KESTRO_BOOTLOADER> records;
  try {
    KESTRO_COMMON_ACTION::get_bootloader(hex, records, BOOTLOADER_START, BOOTLOADER_END_PLUS_ONE);
  } catch (const std::exception& error) {
    if (!is_internal_error(error)) throw;
    usage("--hex \"" + hex + "\" must hold data in the boot-loader window 0xFFE00000 - 0xFFE40000 (" + error.what() +
          ")");
  }
  for (ZAV_KESTRO_BOOTLOADER& record : records) delete[] record.data;
}

int run_embed_bootloader(const EMBED_ARGS& a, const GLOBAL&) {
  need_same_image_kind(a);
  need_extension(a.hex, {".hex", ".ihex"}, "boot loader");
  need_file(a.hex);
  check_bootloader_window(a.hex);
  const std::string text = KESTRO_MGR::embedded_bootloader_into_sof(a.input, a.output, a.hex);
  // The library's texts name the image or the boot loader they are about.
  if (!text.empty()) content(text);
  written(a.output, "design image with the boot loader of " + a.hex);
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
  KESTRO_COMMON_DEV::get_device_pcfs(device, device_pcf, family);
  if (device_pcf.empty() || family.empty())
    content("write-back message \"" + file + "\" names device \"" + device + "\", which is no part of the parts list " +
            parts_list());
  return device;
}

int run_writeback(const WRITEBACK_ARGS& a, const GLOBAL&) {
  need_extension(a.output, {".rbf"}, "output");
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

struct FILE_ARGS {
  std::string file;
  bool cmf = false;
  uint32_t block = 0;
};

int run_legacy(const FILE_ARGS& a, const GLOBAL&) {
  need_file(a.file);
  uint16_t crc = 0;
  std::string creator, comment;
  KESTRO_MGR::read_legacy_zav_file(a.file, &crc, &creator, &comment);
  say("crc: 0x%04X\n", crc);
  say("creator: %s\n", creator.c_str());
  say("comment: %s\n", comment.c_str());
  return 0;
}

int run_opn(const FILE_ARGS& a, const GLOBAL&) {
  need_extension(a.file, {".rbf"}, "bitstream");
  need_file(a.file);
  const std::vector<std::string> opn = KESTRO_MGR::get_rbf_opn_info(a.file);
  if (opn.size() < 2) content("\"" + a.file + "\" has no part number");
  say("part number: %s\n", opn[0].c_str());
  say("family: %s\n", opn[1].c_str());
  return 0;
}

int run_hash_kind(const FILE_ARGS& a, const GLOBAL&) {
  const std::vector<uint8_t> bytes = read_file(a.file, [&](uint64_t size) {
    return (uint64_t(a.block) + 1) * _4K_SIZE_ > size ? "\"" + a.file + "\" has no block " + std::to_string(a.block)
                                                      : std::string();
  });
  const uint8_t* block = bytes.data() + uint64_t(a.block) * _4K_SIZE_;
  // Without --cmf the block's first word tells which field holds the kind.
  bool cmf = a.cmf;
  if (!cmf) {
    const uint32_t magic = get_dword(block);
    cmf = magic == KESTRO_CMF_MAGIC;
    if (!cmf && magic != KESTRO_DESCRIPTOR_MAGIC) {
      char word[16];
      std::snprintf(word, sizeof(word), "0x%08X", magic);
      content("block " + std::to_string(a.block) + " of \"" + a.file + "\" starts with " + word +
              ", the mark of neither a CMF image (0x62294895) nor a main descriptor (0x97566593)");
    }
  }
  say("%s\n", KESTRO_MGR::get_bitstream_hash(block, cmf).c_str());
  return 0;
}

int run_sof_integrity(const FILE_ARGS& a, const GLOBAL&) {
  need_extension(a.file, {".sof", ".pmsf"}, "design image");
  need_file(a.file);
  const std::string report = KESTRO_MGR::check_sof_integrity(a.file);
  say("%s%s", report.c_str(), !report.empty() && report.back() == '\n' ? "" : "\n");
  if (report.find("Result: PASS") == std::string::npos)
    content(about_file(a.file, "the design image failed its integrity check"));
  return 0;
}

struct FIRMWARE_ARGS {
  std::string family;
  std::string device_pcf;
  std::string name;
  std::string sha = "SHA_384";
  std::string type = "PROD";
  std::string output;
};

int run_firmware(const FIRMWARE_ARGS& a, const GLOBAL&) {
  need_extension(a.name, {".fw", ".cmf"}, "firmware");
  need_extension(a.output, {ZAV_COMMON::get_extension(a.name)}, "output");
  // Only a family's own name: the archives are named by it.
  if (a.family.empty() || !KESTRO_COMMON_DEV::natural_supported_family(a.family))
    usage("--family \"" + a.family + "\" is no family: choose " + family_choices());
  if (!KESTRO_COMMON::is_safe_path_piece(a.device_pcf))
    usage("--device-pcf \"" + a.device_pcf + "\" must be a name, not a path");
  uint32_t size = 0;
  std::string message;
  std::unique_ptr<uint8_t[]> data(
      KESTRO_MGR::get_official_firmware(a.family, a.device_pcf, a.name, a.sha, size, message, a.type));
  if (!data) content(message.empty() ? "no such firmware" : message);
  write_file(a.output, std::vector<uint8_t>(data.get(), data.get() + size));
  written(a.output, std::to_string(size) + " bytes of " + a.device_pcf + "/" + a.sha + "/" + a.name);
  return 0;
}

struct CMF_ARGS {
  std::string file;
  std::string output;
  uint32_t count = 0;
  std::vector<std::string> pointers;
  std::vector<std::string> rsu_pointers;
  std::string source;
  bool digest = false;
};

// A CMF image: at least two blocks, whole blocks only.
std::vector<uint8_t> read_cmf_image(const std::string& file) {
  return read_file(file, [&](uint64_t size) {
    if (size >= 2 * _4K_SIZE_ && size % _4K_SIZE_ == 0) return std::string();
    return "CMF image \"" + file + "\" must be at least 8192 bytes and a multiple of 4096, but has " +
           std::to_string(size);
  });
}

std::vector<uint8_t> read_exact(const std::string& file, size_t size, const std::string& what) {
  return read_file(file, [&](uint64_t file_size) {
    if (file_size == size) return std::string();
    return what + " \"" + file + "\" must be " + std::to_string(size) + " bytes, but has " + std::to_string(file_size);
  });
}

// The main-image count of a CMF image, in its second block.
constexpr uint32_t CMF_IMAGE_COUNT_OFFSET = 0x1F00;

int run_cmf_count(const CMF_ARGS& a, const GLOBAL&) {
  std::vector<uint8_t> bytes = read_cmf_image(a.file);
  // Images are added one at a time; 0 starts over.
  const uint64_t stored = get_dword(&bytes[CMF_IMAGE_COUNT_OFFSET]);
  if (a.count != 0 && stored + 1 != a.count)
    usage("--count " + std::to_string(a.count) + " does not follow the count of \"" + a.file + "\", which holds " +
          std::to_string(stored) + " main images: give " +
          (stored < 4 ? std::to_string(stored + 1) + " to add the next one, or " : std::string()) + "0 to start over");
  refuse_bad_input(a.file, [&] { KESTRO_MGR::update_cmf_main_image_count(bytes.data(), a.count); });
  const std::string output = a.output.empty() ? a.file : a.output;
  write_file(output, bytes);
  written(output, "main image count " + std::to_string(a.count));
  return 0;
}

// Flash addresses of 64 bits, read strictly.
std::vector<uint64_t> flash_addresses(const std::vector<std::string>& texts, const std::string& option) {
  std::vector<uint64_t> values;
  for (const std::string& text : texts) {
    uint64_t value = 0;
    if (!read_u64(text, value))
      usage(option + " \"" + text +
            "\" is no unsigned 64-bit number (decimal, 0x hexadecimal, or octal with a leading 0)");
    values.push_back(value);
  }
  return values;
}

int run_cmf_pointers(const CMF_ARGS& a, const GLOBAL&) {
  if (a.pointers.empty() && a.rsu_pointers.empty()) usage("give --pointer or --rsu-pointer");
  if (a.pointers.size() > 4) usage("at most 4 --pointer values");
  if (a.rsu_pointers.size() > 14) usage("at most 14 --rsu-pointer values");
  const std::vector<uint64_t> pointers = flash_addresses(a.pointers, "--pointer");
  const std::vector<uint64_t> rsu_pointers = flash_addresses(a.rsu_pointers, "--rsu-pointer");
  std::vector<uint8_t> bytes = read_cmf_image(a.file);
  KESTRO_MGR::update_cmf_main_image_pointers(bytes.data(), pointers, rsu_pointers);
  const std::string output = a.output.empty() ? a.file : a.output;
  write_file(output, bytes);
  const auto count = [](size_t n, const std::string& what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  written(output, count(pointers.size(), "main image pointer") + " and " +
                      count(rsu_pointers.size(), "remote-update pointer") + " set");
  return 0;
}

int run_cmf_sig_hash(const CMF_ARGS& a, const GLOBAL&) {
  std::vector<uint8_t> block = read_exact(a.file, _4K_SIZE_, "signature block");
  // The source is a whole block to hash, or a digest of 48 bytes to copy.
  const std::vector<uint8_t> source =
      read_exact(a.source, a.digest ? 48 : _4K_SIZE_, a.digest ? "digest" : "source block");
  KESTRO_MGR::update_cmf_hash_in_signature_block(block.data(), source.data(), !a.digest);
  const std::string output = a.output.empty() ? a.file : a.output;
  write_file(output, block);
  written(output,
          (a.digest ? "signature block with the digest in " : "signature block with the digest of ") + a.source);
  return 0;
}

struct IO_FLASH_ARGS {
  std::string descriptor;
  std::string signature;
  std::string table;
  std::string output;
  std::string signature_output;
};

// What is wrong with a block that the QSPI table cannot go into, when it is
// no IO section's main descriptor; "" when it is one.
std::string descriptor_fault(const std::vector<uint8_t>& block) {
  if (get_dword(block.data()) != KESTRO_DESCRIPTOR_MAGIC) return "is no main descriptor block";
  const char* name = reinterpret_cast<const char*>(&block[KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_OFFSET]);
  const std::string section(name, strnlen(name, KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_SIZE));
  if (section == "IO") return "";
  return "is the main descriptor of the " + section + " section, and the QSPI table goes into the IO section's";
}

int run_io_flash(const IO_FLASH_ARGS& a, const GLOBAL&) {
  std::vector<uint8_t> descriptor = read_exact(a.descriptor, _4K_SIZE_, "main descriptor block");
  std::vector<uint8_t> signature = read_exact(a.signature, _4K_SIZE_, "signature block");
  need_extension(a.table, {".xml"}, "QSPI table");
  need_file(a.table);
  QSPI_TABLE table;
  {
    // The document's errors go into the one failure line.
    ERROR_LINES errors;
    try {
      table = read_qspi_table_file(a.table);
    } catch (const KESTRO_INPUT_REFUSAL& refusal) {
      if (errors.lines.empty()) throw;
      throw KESTRO_INPUT_REFUSAL(std::string(refusal.what()) + ": " + errors.lines.front(), refusal.source());
    }
  }
  // With the table checked, what is refused now is the descriptor's.
  try {
    refuse_bad_input(a.descriptor, [&] {
      KESTRO_MGR::update_io_main_descriptor_flash_info(descriptor.data(), signature.data(), table.get());
    });
  } catch (const KESTRO_INPUT_REFUSAL& refusal) {
    const std::string fault = descriptor_fault(descriptor);
    if (fault.empty()) throw;
    throw KESTRO_INPUT_REFUSAL("main descriptor block \"" + a.descriptor + "\" " + fault + " (" + refusal.what() + ")",
                               a.descriptor);
  }
  const std::string output = a.output.empty() ? a.descriptor : a.output;
  const std::string signature_output = a.signature_output.empty() ? a.signature : a.signature_output;
  write_file(output, descriptor);
  write_file(signature_output, signature);
  written(output, "QSPI table of " + a.table + ", with its signature block " + signature_output);
  return 0;
}

// The subcommand named on the command line (with a nested one: "cert add"),
// for failure lines.
std::string subcommand_name(const CLI::App& app, int argc, char** argv) {
  std::string name;
  const CLI::App* parent = &app;
  for (int i = 1; i < argc; ++i) {
    for (const CLI::App* sub : parent->get_subcommands([](const CLI::App*) { return true; })) {
      if (sub->get_name() != argv[i]) continue;
      name += (name.empty() ? "" : " ") + sub->get_name();
      parent = sub;
      break;
    }
  }
  return name;
}

// A refused input: the library's reason, and the file when the reason does
// not name it; a reason that is only a check of code follows a sentence,
// the library's own words where it gives them.
std::string refusal_text(const KESTRO_INPUT_REFUSAL& refusal) {
  return refusal_sentence(refusal.source(), refusal.what(), refusal.reason());
}

int fail(const std::string& subcommand, int code, const std::string& text) {
  g_progress.end();
  std::fflush(g_results);
  std::fflush(stdout);
  std::fprintf(stderr, "kestro%s%s: %s\n", subcommand.empty() ? "" : " ", subcommand.c_str(), one_line(text).c_str());
  return code;
}

// The library prints a few information lines straight to stdout. For the
// run of a subcommand, stdout (fd 1) becomes stderr in a verbose run and
// nothing otherwise, and the results go to a copy of the stdout the host
// was given.
void keep_stdout_for_results() {
  std::fflush(stdout);
  const int results = dup(STDOUT_FILENO);
  if (results < 0) return;
  FILE* stream = fdopen(results, "w");
  if (stream == nullptr) {
    close(results);
    return;
  }
  const int other = g_verbose ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (other < 0 || dup2(other, STDOUT_FILENO) < 0) {
    if (other >= 0) close(other);
    std::fclose(stream);
    return;
  }
  close(other);
  g_results = stream;
}

// The programmer folder and the device set every run reads: one that is not
// there is a setting of the user's (an option or the environment).
void check_data_folders() {
  std::error_code error;
  const std::string programmer = ZAV_COMMON::zav_get_common_programmer();
  if (!std::filesystem::is_directory(programmer, error))
    usage("the programmer folder \"" + programmer + "\" does not exist" +
          (std::getenv("KESTRO_PROGRAMMER_DIR") ? " (KESTRO_PROGRAMMER_DIR names it)" : ""));
  const std::string device_set = STANDIN_DEVICE_SET::default_path();
  if (!std::filesystem::is_regular_file(device_set, error))
    usage("the device set \"" + device_set + "\" does not exist" +
          (std::getenv("KESTRO_DEVICE_SET") ? " (KESTRO_DEVICE_SET names it)" : ""));
}

// One subcommand: its place on the command line and how it runs once chosen.
struct SUBCOMMAND {
  CLI::App* app;
  std::function<int(const GLOBAL&)> run;
};

// The subcommand `app`, run by `run`, with the streams and data folders of
// every run of the library's entry points.
SUBCOMMAND subcommand(CLI::App* app, const std::function<int(const GLOBAL&)>& run) {
  return {app, [run](const GLOBAL& global) {
            keep_stdout_for_results();
            check_data_folders();
            return run(global);
          }};
}

// The subcommand `app` whose options were declared into `args`, run by `run`.
template <class ARGS>
SUBCOMMAND subcommand(CLI::App* app, std::shared_ptr<ARGS> args, int (*run)(const ARGS&, const GLOBAL&)) {
  return subcommand(app, [args, run](const GLOBAL& global) { return run(*args, global); });
}

// What --threads means, in the help of each subcommand that takes it.
const char THREADS_HELP[] = "Worker threads in all: 0 (the default) one per core, N at most N";

void add_threads_option(CLI::App& app, int& threads) {
  app.add_option("--threads", threads, THREADS_HELP)->check(CLI::NonNegativeNumber);
}

void declare_global_options(CLI::App& app, GLOBAL& global) {
  CLI::Option* verbose =
      app.add_flag("-v,--verbose", global.verbose, "Information lines on stderr; -vv and -vvv raise the print level");
  app.add_flag("--quiet", global.quiet,
               "No warnings and no line naming a written file (errors and the answers of queries still print)")
      ->excludes(verbose);
  app.add_flag("--progress", global.progress, "Show progress on stderr even when it is not a terminal");
  app.add_option("--programmer-dir", global.programmer_dir, "Folder of the programmer data")
      ->check(CLI::ExistingDirectory);
  add_threads_option(app, global.threads);
}

// The subcommands that run worker threads take --threads after their name too.
void declare_threads_options(CLI::App& app, GLOBAL& global) {
  for (const char* name : {"create", "dump", "embed-rbf"})
    add_threads_option(*app.get_subcommand(name), global.threads);
}

const char CMF_SOURCE_HELP[] = "CMF firmware archive (.zip); anything else is replaced, with a warning";

SUBCOMMAND declare_info(CLI::App& app) {
  auto a = std::make_shared<INFO_ARGS>();
  CLI::App* info = app.add_subcommand("info", "Print what a design image says about itself");
  info->add_option("sof", a->sof, "Design image (.sof or .pmsf)")->required();
  CLI::Option* use_embedded =
      info->add_flag("--use-embedded", a->use_embedded, "Read the bitstreams the image carries, if any");
  info->add_option("-o,--output", a->output, "Write the carried full (or PR) bitstream (.rbf)")->needs(use_embedded);
  return subcommand(info, a, run_info);
}

SUBCOMMAND declare_create(CLI::App& app) {
  auto a = std::make_shared<CREATE_ARGS>();
  CLI::App* create = app.add_subcommand("create", "Build the bitstream of a design image");
  create->add_option("--sof", a->sof, "Design image (.sof or .pmsf)")->required();
  create->add_option("--part", a->part, "Part of the parts list of the image's device PCF (default: the image's)");
  create->add_option("--device-pcf", a->device_pcf, "Device PCF; must be the image's");
  create->add_option("--family-pcf", a->family_pcf, "Family PCF; must be the image's");
  create->add_option("--condition", a->condition, "Bitstream condition")
      ->capture_default_str()
      ->check(CLI::IsMember({"FULL", "FULL|CVP_CAPABLE", "FULL|FPGA_FIRST|CVP_CAPABLE", "PERIPH", "PERIPH|CVP_CAPABLE",
                             "PR", "HPS_FIRST_HPS_PHASE", "HPS_FIRST_FPGA_PHASE", "FPGA_FIRST"}));
  create->add_option("--cmf-source", a->cmf_source, CMF_SOURCE_HELP);
  CLI::Option* jtagid = create->add_option("--jtagid", a->jtagid, "JTAG id (default: the device's own)");
  CLI::Option* jtagmask =
      create->add_option("--jtagmask", a->jtagmask, "JTAG id mask (with --jtagid; default 0xFFFFFFFF)")->needs(jtagid);
  create
      ->add_flag("--ignore-jtag", a->ignore_jtag,
                 "Take the device's own JTAG id and mask (the default without --jtagid)")
      ->excludes(jtagid)
      ->excludes(jtagmask);
  create->add_option("-o,--output", a->output, "Output bitstream (.rbf; default: the image's name with \".rbf\")");
  create->add_option("--split", a->split, "Also write one file per item into this folder")
      ->check(CLI::ExistingDirectory);
  return subcommand(create, [a, jtagid](const GLOBAL& global) {
    // Without an id of the caller's, the device's own id and mask go in.
    if (jtagid->count() == 0) a->ignore_jtag = true;
    return run_create(*a, global);
  });
}

SUBCOMMAND declare_verify(CLI::App& app) {
  auto a = std::make_shared<VERIFY_ARGS>();
  CLI::App* verify = app.add_subcommand("verify", "Analyse a bitstream and list its items");
  verify->add_option("rbf", a->rbf, "Bitstream (.rbf)")->required();
  verify->add_option("--integrity", a->integrity,
                     "Also run the integrity check; the value is handed to the check and has no effect");
  return subcommand(verify, a, run_verify);
}

SUBCOMMAND declare_dump(CLI::App& app) {
  auto a = std::make_shared<DUMP_ARGS>();
  CLI::App* dump = app.add_subcommand("dump", "Dump a file as \".dat\" text, or repair it");
  dump->add_option("file", a->file,
                   "Bitstream, CMF image, firmware image, certificate or dump (.rbf, .cmf, .fw, .cert, .dat)")
      ->required();
  dump->add_option("-o,--output", a->output,
                   "Output (.dat, default: the input's name with \".dat\"; .rbf with --repair)");
  dump->add_option("--family", a->family, "Family, " + family_choices() + " (default: from an \".rbf\"'s part number)");
  dump->add_option("--mode", a->mode,
                   "0 every block in full (the default), 1 a summary with block numbers, 2 a summary without them; a "
                   "summary folds the CMF image, hash blocks and firmware runs of an \".rbf\"")
      ->check(CLI::Range(0, 2));
  dump->add_flag("--repair", a->repair, "Repair into -o and dump the repaired file beside it");
  return subcommand(dump, a, run_dump);
}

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

SUBCOMMAND declare_embed_rbf(CLI::App& app) {
  auto a = std::make_shared<EMBED_ARGS>();
  CLI::App* embed_rbf = app.add_subcommand("embed-rbf", "Write a copy of a design image carrying its bitstreams");
  embed_rbf->add_option("input", a->input, "Design image (.sof or .pmsf)")->required();
  embed_rbf->add_option("output", a->output, "Output image of the same kind")->required();
  embed_rbf->add_option("--cmf-source", a->cmf_source, CMF_SOURCE_HELP);
  return subcommand(embed_rbf, a, run_embed_rbf);
}

SUBCOMMAND declare_embed_bootloader(CLI::App& app) {
  auto a = std::make_shared<EMBED_ARGS>();
  CLI::App* embed_boot = app.add_subcommand("embed-bootloader", "Write a copy of a design image with a boot loader");
  embed_boot->add_option("input", a->input, "Design image (.sof or .pmsf)")->required();
  embed_boot->add_option("output", a->output, "Output image of the same kind")->required();
  embed_boot->add_option("--hex", a->hex, "Boot loader (.hex or .ihex)")->required();
  return subcommand(embed_boot, a, run_embed_bootloader);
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

SUBCOMMAND declare_legacy(CLI::App& app) {
  auto a = std::make_shared<FILE_ARGS>();
  CLI::App* legacy = app.add_subcommand("legacy", "Print CRC, creator and comment of a programming file");
  legacy->add_option("file", a->file, "Programming file")->required();
  return subcommand(legacy, a, run_legacy);
}

SUBCOMMAND declare_opn(CLI::App& app) {
  auto a = std::make_shared<FILE_ARGS>();
  CLI::App* opn = app.add_subcommand("opn", "Print the part number and family of a bitstream");
  opn->add_option("rbf", a->file, "Bitstream (.rbf)")->required();
  return subcommand(opn, a, run_opn);
}

SUBCOMMAND declare_hash_kind(CLI::App& app) {
  auto a = std::make_shared<FILE_ARGS>();
  CLI::App* hash_kind = app.add_subcommand("hash-kind", "Print the hash kind of a main descriptor or CMF image");
  hash_kind->add_option("file", a->file, "Bitstream or CMF image")->required();
  hash_kind->add_flag("--cmf", a->cmf, "Read the block as a CMF image's (default: its first word decides)");
  hash_kind->add_option("--block", a->block, "Block number (default 0)");
  return subcommand(hash_kind, a, run_hash_kind);
}

SUBCOMMAND declare_sof_integrity(CLI::App& app) {
  auto a = std::make_shared<FILE_ARGS>();
  CLI::App* sof_integrity = app.add_subcommand("sof-integrity", "Check a design image and print the report");
  sof_integrity->add_option("sof", a->file, "Design image (.sof or .pmsf)")->required();
  return subcommand(sof_integrity, a, run_sof_integrity);
}

SUBCOMMAND declare_firmware(CLI::App& app) {
  auto a = std::make_shared<FIRMWARE_ARGS>();
  CLI::App* firmware = app.add_subcommand("firmware", "Extract a firmware file of a device from an official archive");
  firmware->add_option("--family", a->family, "Family: " + family_choices())->required();
  firmware->add_option("--device-pcf", a->device_pcf, "Device PCF")->required();
  firmware->add_option("--file", a->name, "Firmware file name (.fw or .cmf)")->required();
  firmware->add_option("--sha", a->sha, "SHA_256 or SHA_384")
      ->capture_default_str()
      ->check(CLI::IsMember({"SHA_256", "SHA_384"}));
  firmware->add_option("--type", a->type, "Archive kind: PROD, TEST, SECURE or DEBUG")
      ->capture_default_str()
      ->check(CLI::IsMember({"PROD", "TEST", "SECURE", "DEBUG"}, CLI::ignore_case));
  firmware->add_option("-o,--output", a->output, "Output file (same extension)")->required();
  return subcommand(firmware, a, run_firmware);
}

SUBCOMMAND declare_cmf_count(CLI::App& app) {
  auto a = std::make_shared<CMF_ARGS>();
  CLI::App* cmf_count = app.add_subcommand("cmf-count", "Set the main image count of a CMF image's flash block");
  cmf_count->add_option("file", a->file, "CMF image")->required();
  cmf_count->add_option("--count", a->count, "Image count (0 starts over)")->required()->check(CLI::Range(0, 4));
  cmf_count->add_option("-o,--output", a->output, "Output (default: in place)");
  return subcommand(cmf_count, a, run_cmf_count);
}

SUBCOMMAND declare_cmf_pointers(CLI::App& app) {
  auto a = std::make_shared<CMF_ARGS>();
  CLI::App* cmf_pointers = app.add_subcommand("cmf-pointers", "Set the image pointers of a CMF image's flash block");
  cmf_pointers->add_option("file", a->file, "CMF image")->required();
  cmf_pointers->add_option("--pointer", a->pointers, "Main image pointer, a 64-bit flash address (repeat, at most 4)");
  cmf_pointers->add_option("--rsu-pointer", a->rsu_pointers,
                           "Remote-update pointer, a 64-bit flash address (repeat, at most 14)");
  cmf_pointers->add_option("-o,--output", a->output, "Output (default: in place)");
  return subcommand(cmf_pointers, a, run_cmf_pointers);
}

SUBCOMMAND declare_cmf_sig_hash(CLI::App& app) {
  auto a = std::make_shared<CMF_ARGS>();
  CLI::App* cmf_sig = app.add_subcommand("cmf-sig-hash", "Put a CMF hash into a signature block");
  cmf_sig->add_option("file", a->file, "Signature block (4096 bytes)")->required();
  cmf_sig->add_option("--source", a->source, "Block to hash (4096 bytes)")->required();
  cmf_sig->add_flag("--digest", a->digest, "The source is a 48-byte digest to copy");
  cmf_sig->add_option("-o,--output", a->output, "Output (default: in place)");
  return subcommand(cmf_sig, a, run_cmf_sig_hash);
}

SUBCOMMAND declare_io_flash(CLI::App& app) {
  auto a = std::make_shared<IO_FLASH_ARGS>();
  CLI::App* io_flash = app.add_subcommand("io-flash", "Put a QSPI table into an IO main descriptor block");
  io_flash->add_option("descriptor", a->descriptor, "IO main descriptor block (4096 bytes)")->required();
  io_flash->add_option("signature", a->signature, "Its signature block (4096 bytes)")->required();
  io_flash->add_option("--table", a->table, "QSPI table (.xml, root <qspi_table>)")->required();
  io_flash->add_option("-o,--output", a->output, "Output descriptor (default: in place)");
  io_flash->add_option("--signature-output", a->signature_output, "Output signature (default: in place)");
  return subcommand(io_flash, a, run_io_flash);
}

// The subcommands in the order help lists them (the certificate ones follow).
using DECLARE = SUBCOMMAND (*)(CLI::App&);
const DECLARE SUBCOMMAND_DECLARERS[] = {declare_info,
                                        declare_create,
                                        declare_verify,
                                        declare_dump,
                                        declare_special,
                                        declare_embed_rbf,
                                        declare_embed_bootloader,
                                        declare_writeback,
                                        declare_writeback_device,
                                        declare_legacy,
                                        declare_opn,
                                        declare_hash_kind,
                                        declare_sof_integrity,
                                        declare_firmware,
                                        declare_cmf_count,
                                        declare_cmf_pointers,
                                        declare_cmf_sig_hash,
                                        declare_io_flash};

// A usage failure text when an argument names a message in memory, else "".
std::string memory_message_argument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (ZAV_COMMON::match_extension(argv[i], {".wbfptr"}))
      return std::string("\"") + argv[i] + "\": a \".wbfptr\" name cannot be given here";
  }
  return "";
}

// Start-up: a stand-alone program whose internal errors reach here as
// exceptions instead of ending the process.
void start_up(const GLOBAL& global, const std::string& named) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_assertion(false);
  // -v shows the information lines; each further v raises the print level.
  KESTRO_SETTING_MGR::set_print_level(global.quiet ? -1 : std::max(0, global.verbose - 1));
  if (!global.programmer_dir.empty()) {
    std::string folder = global.programmer_dir;
    if (folder.back() != '/') folder += '/';
    ZAV_COMMON::zav_set_common_programmer(folder);
  }
  g_verbose = global.verbose > 0;
  // Information lines as lines leave no room for a progress line.
  g_progress.enable((global.progress || isatty(STDERR_FILENO)) && !g_verbose);
  g_subcommand = named;
  g_quiet = global.quiet;
  zav_common_msg_set_listener(listen);
}

}  // namespace

int main(int argc, char** argv) {
  // A write past a file-size limit then fails as a write, with its reason,
  // instead of ending the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  CLI::App app{"kestro: builds, checks and patches bitstreams of design images", "kestro"};
  app.set_version_flag("--version", std::string("kestro ") + KESTRO_HOST_VERSION);
  app.require_subcommand(1);
  app.fallthrough();
  GLOBAL global;
  declare_global_options(app, global);
  std::vector<SUBCOMMAND> subcommands;
  for (const DECLARE declare : SUBCOMMAND_DECLARERS) subcommands.push_back(declare(app));
  declare_threads_options(app, global);
  HOST_CERT_COMMANDS cert_commands(app);

  const std::string named = subcommand_name(app, argc, argv);
  // A message in memory cannot be named from a command line.
  const std::string memory_message = memory_message_argument(argc, argv);
  if (!memory_message.empty()) return fail(named, EXIT_USAGE, memory_message);

  // Parse first, so that usage errors are reported before any work.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version end the run here with status 0.
    if (e.get_exit_code() == 0) return app.exit(e);
    // A word before the subcommand that names nothing: that word, and what it may have meant.
    const std::string refused = cli_entry_word_refusal(app, argc, argv);
    return fail(named, EXIT_USAGE, refused.empty() ? e.what() : refused);
  }
  start_up(global, named);

  try {
    for (const SUBCOMMAND& chosen : subcommands) {
      if (*chosen.app) return chosen.run(global);
    }
    if (cert_commands.chosen()) return cert_commands.run(global.quiet, global.verbose > 0);
    return fail(named, EXIT_USAGE, "no subcommand");
  } catch (const HOST_FAILURE& e) {
    return fail(named, e.code, e.text);
  } catch (const KESTRO_INPUT_REFUSAL& e) {
    return fail(named, EXIT_CONTENT, refusal_text(e));
  } catch (const KESTRO_RESOURCE_REFUSAL& e) {
    return fail(
        named, EXIT_CONTENT,
        with_library_text(
            "a worker thread could not be started for lack of resources; --threads 1 runs without workers", e.what()));
  } catch (const std::exception& e) {
    return fail(named, EXIT_INTERNAL, e.what());
  }
}
