// kestro: the command-line host of the library. It parses arguments, sets the
// start-up switches, calls the public entry points, writes files whole and
// maps failures to exit codes: 0 success, 1 a content failure, 2 a usage
// error, 3 an internal error. Every failure is one line on stderr,
// "kestro <subcommand>: <text>".
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "kestro_bitstream_analyzer.h"
#include "kestro_common.h"
#include "kestro_mgr.h"
#include "kestro_sof_helper.h"
#include "kestro_tables.h"
#include "rux_whole_file.h"
#include "zav_common.h"

namespace {

constexpr int EXIT_CONTENT = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERNAL = 3;

// A failure the host finds itself; `code` is its exit status.
struct HOST_FAILURE {
  int code;
  std::string text;
};

[[noreturn]] void usage(const std::string& text) { throw HOST_FAILURE{EXIT_USAGE, text}; }
[[noreturn]] void content(const std::string& text) { throw HOST_FAILURE{EXIT_CONTENT, text}; }

// The whole text on one line: line breaks become blanks.
std::string one_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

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

// A design-image reader handle, released on every path.
struct READER {
  READER() = default;
  READER(const READER&) = delete;
  READER& operator=(const READER&) = delete;
  ~READER() { KESTRO_MGR::delete_sof_reader_ptr(handle); }
  void* handle = nullptr;
};

const char* item_type_name(uint32_t type) {
  static const char* const names[] = {"?",    "NEXT", "CMF",  "IO",  "CORE", "PR",
                                      "ASIC", "HPIO", "DCIO", "HPS", "TEST", "CERT"};
  return type < sizeof(names) / sizeof(names[0]) ? names[type] : "?";
}

void need_extension(const std::string& file, const std::vector<std::string>& extensions, const std::string& what) {
  if (ZAV_COMMON::match_extension(file, extensions)) return;
  std::string list;
  for (const std::string& e : extensions) list += (list.empty() ? "\"" : " or \"") + e + "\"";
  usage(what + " \"" + file + "\" must have the extension " + list);
}

void need_file(const std::string& file) {
  if (access(file.c_str(), R_OK) != 0) content("cannot read \"" + file + "\"");
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string error;
  if (!rux_write_whole_file(path, bytes.data(), bytes.size(), &error))
    content("cannot write \"" + path + "\": " + error);
}

// The image's recorded error, if any, as a content failure.
void check_image_error(const KESTRO_SOF_DEVICE_INFO& info) {
  if (info.error_info.msg.empty()) return;
  const auto& names = get_generic_enum_names();
  const uint32_t type = info.error_info.type;
  const std::string type_name = type < names.size() ? names[type] : std::to_string(type);
  content("design image error: type " + type_name + ", reason " + info.error_info.reason + ", " + info.error_info.msg);
}

std::string with_family_suffix(const std::string& family_pcf) {
  const std::string suffix = "_family";
  if (family_pcf.size() >= suffix.size() &&
      family_pcf.compare(family_pcf.size() - suffix.size(), suffix.size(), suffix) == 0)
    return family_pcf;
  return family_pcf + suffix;
}

void print_messages(const std::vector<KESTRO_MSG>& msgs, const GLOBAL& global) {
  for (const KESTRO_MSG& m : msgs) {
    if (global.quiet && m.type == 0) continue;
    std::fprintf(m.type == 0 ? stdout : stderr, "%s\n", one_line(m.text).c_str());
  }
}

// ---- subcommands

struct INFO_ARGS {
  std::string sof;
};

int run_info(const INFO_ARGS& a, const GLOBAL& global) {
  need_extension(a.sof, {".sof", ".pmsf"}, "design image");
  need_file(a.sof);
  KESTRO_SOF_DEVICE_INFO info;
  std::vector<KESTRO_DATA> full, io;
  std::vector<KESTRO_MSG> msgs;
  READER reader;
  reader.handle = KESTRO_MGR::get_sof_reader_ptr(a.sof, "", &info, false, false, false, full, io, msgs, nullptr);
  g_progress.end();
  print_messages(msgs, global);
  check_image_error(info);
  std::printf("device: %s\n", info.metadata_info.device_name.c_str());
  std::printf("device pcf: %s\n", info.basic_info.device_pcf.c_str());
  std::printf("family pcf: %s\n", info.basic_info.family_pcf.c_str());
  std::printf("creator: %s\n", info.metadata_info.creator.c_str());
  std::printf("comment: %s\n", info.metadata_info.comment.c_str());
  const std::string cores = KESTRO_MGR::get_core_string(reader.handle);
  if (!cores.empty()) std::printf("cores: %s\n", one_line(cores).c_str());
  uint32_t sld_size = 0;
  std::unique_ptr<uint8_t[]> sld(KESTRO_MGR::get_sld_data(reader.handle, sld_size));
  std::printf("debug files: %u bytes\n", sld_size);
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
  uint32_t jtagmask = 0;
  bool ignore_jtag = false;
  std::string output;
  std::string split;
};

int run_create(const CREATE_ARGS& a, const GLOBAL& global) {
  need_extension(a.sof, {".sof", ".pmsf"}, "design image");
  std::string output = a.output;
  if (output.empty() && a.split.empty())
    output = ZAV_COMMON::change_extension(a.sof, ZAV_COMMON::get_extension(a.sof), ".rbf");
  if (!output.empty()) need_extension(output, {".rbf"}, "output");
  need_file(a.sof);

  g_progress.step("create", "opening the design image");
  KESTRO_SOF_DEVICE_INFO opened;
  std::vector<KESTRO_DATA> full, io;
  std::vector<KESTRO_MSG> msgs;
  READER reader;
  reader.handle = KESTRO_MGR::get_sof_reader_ptr(a.sof, "", &opened, false, false, false, full, io, msgs, nullptr);
  check_image_error(opened);

  const std::string device = a.part.empty() ? opened.metadata_info.device_name : a.part;
  const std::string device_pcf = a.device_pcf.empty() ? opened.basic_info.device_pcf : a.device_pcf;
  const std::string family_pcf = with_family_suffix(a.family_pcf.empty() ? opened.basic_info.family_pcf : a.family_pcf);

  g_progress.step("create", "building the bitstream");
  KESTRO_SOF_DEVICE_INFO info;
  ITEMS items;
  items.list =
      KESTRO_MGR::create_bitstream(device, device_pcf, family_pcf, a.sof, a.cmf_source, a.ignore_jtag, a.jtagid,
                                   a.jtagmask, a.condition, &info, reader.handle, global.threads, msgs);
  g_progress.end();
  print_messages(msgs, global);
  check_image_error(info);
  if (items.list.empty()) content("no bitstream was built");

  g_progress.step("create", "writing");
  if (!output.empty()) {
    std::vector<uint8_t> bytes;
    for (const KESTRO_DATA& item : items.list) bytes.insert(bytes.end(), item.data, item.data + item.size);
    write_file(output, bytes);
  }
  if (!a.split.empty()) {
    for (size_t i = 0; i < items.list.size(); ++i) {
      const KESTRO_DATA& item = items.list[i];
      char name[64];
      std::snprintf(name, sizeof(name), "/item_%05zu_%s.bin", i, item_type_name(item.type));
      write_file(a.split + name, std::vector<uint8_t>(item.data, item.data + item.size));
    }
  }
  g_progress.end();
  if (!global.quiet) {
    if (!output.empty()) std::printf("%s: %zu blocks\n", output.c_str(), items.list.size());
    if (!a.split.empty()) std::printf("%s: %zu item files\n", a.split.c_str(), items.list.size());
  }
  return 0;
}

struct VERIFY_ARGS {
  std::string rbf;
  int integrity = -1;
};

int run_verify(const VERIFY_ARGS& a, const GLOBAL&) {
  need_extension(a.rbf, {".rbf"}, "bitstream");
  need_file(a.rbf);
  g_progress.step("verify", "analysing");
  ITEMS items;
  KESTRO_BITSTREAM_INFO info;
  const std::string text = KESTRO_MGR::analyze_bitstream(a.rbf, items.list, info);
  g_progress.end();
  if (!text.empty()) content(text);
  if (a.integrity >= 0) {
    const std::string integrity = KESTRO_MGR::check_bitstream_integrity(a.rbf, a.integrity);
    if (!integrity.empty()) content(integrity);
  }
  std::printf("part number: %s\n", info.opn.c_str());
  std::printf("family: %s\n", info.family.c_str());
  std::printf("blocks: %zu\n", items.list.size());
  // Each section as its kind and its block count.
  std::string sections;
  size_t i = 0;
  while (i < items.list.size()) {
    size_t count = 1;
    while (i + count < items.list.size() && items.list[i + count].type == KESTRO_DATA_TYPE_NEXT) ++count;
    sections += (sections.empty() ? "" : " ") + std::string(item_type_name(items.list[i].type)) + "(" +
                std::to_string(count) + ")";
    i += count;
  }
  std::printf("sections: %s\n", sections.c_str());
  std::printf("verified\n");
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
  need_file(a.file);
  std::string output = a.output;
  if (a.repair) {
    if (output.empty()) usage("--repair needs -o with an \".rbf\" name");
    need_extension(output, {".rbf"}, "output");
  } else {
    if (output.empty()) output = a.file + ".dat";
    need_extension(output, {".dat"}, "output");
  }
  std::string family = a.family;
  if (family.empty() && ZAV_COMMON::match_extension(a.file, {".rbf"})) {
    const std::vector<std::string> opn = KESTRO_MGR::get_rbf_opn_info(a.file);
    if (opn.size() == 2) family = opn[1];
  }
  if (family.empty()) content("the family of \"" + a.file + "\" is unknown: give --family");
  g_progress.step("dump", "analysing");
  KESTRO_BITSTREAM_ANALYZER::analyze_file(a.file, output, family, DWORD(global.threads < 1 ? 1 : global.threads),
                                          a.repair, global.quiet, BYTE(a.mode));
  g_progress.end();
  if (!global.quiet) std::printf("%s\n", output.c_str());
  return 0;
}

// The subcommand named on the command line, for failure lines.
std::string subcommand_name(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
      if (sub->get_name() == argv[i]) return sub->get_name();
    }
  }
  return "";
}

int fail(const std::string& subcommand, int code, const std::string& text) {
  g_progress.end();
  std::fflush(stdout);
  std::fprintf(stderr, "kestro%s%s: %s\n", subcommand.empty() ? "" : " ", subcommand.c_str(), one_line(text).c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kestro: builds, checks and patches bitstreams of design images", "kestro"};
  app.set_version_flag("--version", std::string("kestro ") + KESTRO_HOST_VERSION);
  app.require_subcommand(1);
  app.fallthrough();

  GLOBAL global;
  app.add_flag("-v,--verbose", global.verbose, "More information (repeat for more)");
  app.add_flag("--quiet", global.quiet, "No information lines");
  app.add_flag("--progress", global.progress, "Show progress on stderr even when it is not a terminal");
  app.add_option("--programmer-dir", global.programmer_dir, "Folder of the programmer data");
  app.add_option("--threads", global.threads, "Worker threads (below 1: one per core)");

  INFO_ARGS info_args;
  CLI::App* info = app.add_subcommand("info", "Print what a design image says about itself");
  info->add_option("sof", info_args.sof, "Design image (.sof or .pmsf)")->required();

  CREATE_ARGS create_args;
  CLI::App* create = app.add_subcommand("create", "Build the bitstream of a design image");
  create->add_option("--sof", create_args.sof, "Design image (.sof or .pmsf)")->required();
  create->add_option("--part", create_args.part, "Device name (default: the image's)");
  create->add_option("--device-pcf", create_args.device_pcf, "Device PCF (default: the image's)");
  create->add_option("--family-pcf", create_args.family_pcf, "Family PCF (default: the image's)");
  create->add_option("--condition", create_args.condition, "Bitstream condition")->capture_default_str();
  create->add_option("--cmf-source", create_args.cmf_source, "CMF firmware source");
  CLI::Option* jtagid = create->add_option("--jtagid", create_args.jtagid, "JTAG id");
  create->add_option("--jtagmask", create_args.jtagmask, "JTAG id mask");
  create->add_flag("--ignore-jtag", create_args.ignore_jtag, "Do not check the JTAG id")->excludes(jtagid);
  create->add_option("-o,--output", create_args.output, "Output bitstream (.rbf; default: the image's name)");
  create->add_option("--split", create_args.split, "Also write one file per item into this folder")
      ->check(CLI::ExistingDirectory);

  VERIFY_ARGS verify_args;
  CLI::App* verify = app.add_subcommand("verify", "Analyse a bitstream and list its items");
  verify->add_option("rbf", verify_args.rbf, "Bitstream (.rbf)")->required();
  verify->add_option("--integrity", verify_args.integrity, "Also run the integrity check in this mode");

  DUMP_ARGS dump_args;
  CLI::App* dump = app.add_subcommand("dump", "Dump a file as \".dat\" text, or repair it");
  dump->add_option("file", dump_args.file, "Bitstream or image file")->required();
  dump->add_option("-o,--output", dump_args.output, "Output (.dat, or .rbf with --repair)");
  dump->add_option("--family", dump_args.family, "Family (default: from the part number)");
  dump->add_option("--mode", dump_args.mode, "0 full, 1 summary with block numbers, 2 summary")
      ->check(CLI::Range(0, 255));
  dump->add_flag("--repair", dump_args.repair, "Repair into -o and dump the repaired file beside it");

  // A message in memory cannot be named from a command line.
  const std::string named = subcommand_name(app, argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (ZAV_COMMON::match_extension(argv[i], {".wbfptr"}))
      return fail(named, EXIT_USAGE, std::string("\"") + argv[i] + "\": a \".wbfptr\" name cannot be given here");
  }

  // Parse first, so that usage errors are reported before any work.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version end the run here with status 0.
    if (e.get_exit_code() == 0) return app.exit(e);
    return fail(named, EXIT_USAGE, e.what());
  }

  // Start-up: a stand-alone program whose internal errors reach here as
  // exceptions instead of ending the process.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_assertion(false);
  KESTRO_SETTING_MGR::set_print_level(global.quiet ? -1 : global.verbose);
  if (!global.programmer_dir.empty()) {
    std::string folder = global.programmer_dir;
    if (folder.back() != '/') folder += '/';
    ZAV_COMMON::zav_set_common_programmer(folder);
  }
  g_progress.enable(global.progress || isatty(STDERR_FILENO));

  try {
    if (*info) return run_info(info_args, global);
    if (*create) return run_create(create_args, global);
    if (*verify) return run_verify(verify_args, global);
    if (*dump) return run_dump(dump_args, global);
    return fail(named, EXIT_USAGE, "no subcommand");
  } catch (const HOST_FAILURE& e) {
    return fail(named, e.code, e.text);
  } catch (const std::exception& e) {
    return fail(named, EXIT_INTERNAL, e.what());
  }
}
