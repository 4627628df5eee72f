// kestro_sofgen: makes a design image of the synthetic device set
// ("image"), checks one ("report"), writes, checks or makes the meta
// descriptions of the device database ("meta"), or writes or checks the
// official firmware archives ("firmware"). Exit status 0 success, 1 a
// content failure (a builder error, a failed report, a meta or archive that
// differs), 2 a usage error.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "entry_words.h"
#include "run_files.h"
#include "rux_gen.h"
#include "rux_temporaries.h"
#include "rux_wep.h"
#include "rux_whole_file.h"
#include "sofgen.h"
#include "sofgen_internal.h"
#include "standin_device_set.h"
#include "zav_common.h"
#include "zav_pof.h"

namespace {

constexpr int EXIT_CONTENT = 1;
constexpr int EXIT_USAGE = 2;
constexpr uint64_t MAX_BINARY_INPUT = 256ull << 20;

const char USAGE[] =
    "usage: kestro_sofgen image --device NAME [--kind sof|pmsf|dmsf] [--fill pattern|zero]\n"
    "      [--options FILE] [--pr-options FILE] [--no-options]\n"
    "      [--handoff FILE] [--bootloader ADDR:FILE]...\n"
    "      [--vsection NAME:TYPE:SUBTYPE:FILE]...\n"
    "      [--section CNT:DATA:X:Y:FILE]...\n"
    "      [--only CNT:X:Y]...\n"
    "      [--device-name TEXT] [--creator TEXT] [--comment TEXT] [--jtag-user-code N] [--no-swizzler]\n"
    "      -o OUT\n"
    "       kestro_sofgen meta --all --db DIR | --check DIR | --device PCF... -o FILE\n"
    "       kestro_sofgen firmware --all --dir DIR | --check DIR\n"
    "       kestro_sofgen report FILE\n"
    "       kestro_sofgen --help | SUBCOMMAND --help | --version\n";

const char HELP[] =
    "kestro_sofgen: makes design images of the synthetic device set, and the device data\n"
    "derived from them that the project ships.\n"
    "\n"
    "usage: kestro_sofgen SUBCOMMAND [OPTION]...\n"
    "       kestro_sofgen --help | SUBCOMMAND --help | --version\n"
    "\n"
    "subcommands:\n"
    "  image     make the default design image of a part or device, with edits\n"
    "  report    read a design image and print its records; fails on a bad image\n"
    "  meta      write, check or make the meta descriptions of the device database\n"
    "  firmware  write or check the official firmware archives\n"
    "\n"
    "kestro_sofgen SUBCOMMAND --help explains the subcommand's options; kestro_sofgen\n"
    "image --help lists the parts and devices. Exit status: 0 success, 1 a content\n"
    "failure (a builder error, a failed report, a meta or archive that differs), 2 a\n"
    "usage error.\n";

const char IMAGE_HELP[] =
    "usage: kestro_sofgen image --device NAME -o OUT [--kind sof|pmsf|dmsf] [--fill pattern|zero]\n"
    "                           [EDIT]...\n"
    "\n"
    "Makes the default design image of a part or device of the synthetic device set and\n"
    "writes it to OUT. The edits change it in the order given.\n"
    "\n"
    "  --device NAME     the part (orderable, package or programming name) or the device\n"
    "                    (PCF or user string), in any case; the list follows below\n"
    "  -o OUT            the file to write\n"
    "  --kind KIND       sof (default): the image of a whole design; pmsf: the image of a\n"
    "                    partial-reconfiguration persona, which also carries the PR options\n"
    "                    of data/sofgen/default_pr_options.txt; dmsf: the \".dmsf\" container,\n"
    "                    whose device record names the device PCF\n"
    "  --fill FILL       pattern (default): every section holds bytes that differ between\n"
    "                    sectors and sections; zero: every section holds zeros\n"
    "\n"
    "edits:\n"
    "  --options FILE    the options message from FILE (protobuf text format, the fields\n"
    "                    of interfaces/zav_options/options.proto) instead of the default:\n"
    "                    data/sofgen/default_options.txt with one tile sector per tile\n"
    "  --pr-options FILE\n"
    "                    the partial-reconfiguration options message from FILE\n"
    "  --no-options      no options and no PR options message in the image\n"
    "  --handoff FILE    an HPS in the design: the HPS hand-off message holds FILE's bytes\n"
    "                    and the options say that an HPS is present (the image that\n"
    "                    kestro embed-bootloader takes)\n"
    "  --bootloader ADDR:FILE\n"
    "                    a boot loader of FILE's bytes at address ADDR; repeat for more\n"
    "  --vsection NAME:TYPE:SUBTYPE:FILE\n"
    "                    one more vsection NAME of TYPE and SUBTYPE holding FILE's bytes\n"
    "  --section CNT:DATA:X:Y:FILE\n"
    "                    the payload of section DATA of the CNT sector at X, Y from FILE,\n"
    "                    which has the section's size\n"
    "  --only CNT:X:Y    keep only this sector (repeat for more), in image order\n"
    "  --device-name TEXT\n"
    "                    the device record (default: the part's orderable name, the\n"
    "                    device's user string, or with --kind dmsf the device PCF)\n"
    "  --creator TEXT    the creator record (default \"Synthetic design-image builder\")\n"
    "  --comment TEXT    the comment record (default \"Synthetic design image\")\n"
    "  --jtag-user-code N\n"
    "                    the JTAG user code (default 0x12345678)\n"
    "  --no-swizzler     the swizzler word 0 instead of 1\n"
    "\n"
    "Numbers (ADDR, TYPE, SUBTYPE, X, Y, N) are decimal or 0x hexadecimal, 32 bits.\n";

const char REPORT_HELP[] =
    "usage: kestro_sofgen report FILE\n"
    "\n"
    "Checks the design image FILE record by record and prints the report on stdout,\n"
    "ending in \"Result: PASS\"; exit status 1 when a check fails.\n";

const char META_HELP[] =
    "usage: kestro_sofgen meta --all --db DIR\n"
    "       kestro_sofgen meta --check DIR\n"
    "       kestro_sofgen meta --device PCF... -o FILE\n"
    "\n"
    "The meta descriptions of the device database: the section layout of the devices'\n"
    "default images, without payloads.\n"
    "\n"
    "  --all --db DIR    writes the meta description of every device-database folder of\n"
    "                    the device set under DIR (the shipped ones: --db data/device_db)\n"
    "  --check DIR       compares every meta description under DIR with its regeneration,\n"
    "                    byte for byte; exit status 1 and one line per file that differs\n"
    "  --device PCF...   the merged meta description of these devices of one family\n"
    "  -o FILE           where --device writes it\n";

const char FIRMWARE_HELP[] =
    "usage: kestro_sofgen firmware --all --dir DIR\n"
    "       kestro_sofgen firmware --check DIR\n"
    "\n"
    "The official firmware archives, \"<family>.zip\" per family: for every device, the\n"
    "CMF image \"main.cmf\" and the PR firmware \"lsm_pr.fw\" under \"<device PCF>/SHA_256/\"\n"
    "and \"<device PCF>/SHA_384/\".\n"
    "\n"
    "  --all --dir DIR   writes the archives under DIR (the shipped ones: --dir\n"
    "                    data/programmer/firmware)\n"
    "  --check DIR       compares the archives under DIR with their regeneration, byte for\n"
    "                    byte; exit status 1 and one line per file that differs\n";

struct USAGE_ERROR {
  std::string text;
};

// A run refused for what its arguments name together, told in one line
// (no usage text follows it), with the usage error's exit status.
struct RUN_REFUSAL {
  std::string text;
};

// The words of the run's command line that a line shows otherwise than as
// they were given (gen_shown_words).
std::vector<std::string> g_words_to_show;

// A text for stderr, whoever built it: the words of the command line in it
// shown within bounds and escaped (gen_shown_words), and nothing else in it
// raw that could change a terminal; its line breaks stay.
std::string shown(const std::string& text) { return gen_shown_text(gen_shown_words_in(text, g_words_to_show), true); }

// An output option given an empty word, which would otherwise read as the
// option left out.
void need_output(const std::string& option, const std::string& value, const char* what) {
  if (value.empty()) throw USAGE_ERROR{option + " must name " + what + ", not be empty"};
}

// Decimal or "0x" hexadecimal, 32 bits, the whole text.
DWORD number(const std::string& text, const char* what) {
  bool valid = false;
  const DWORD value = ZAV_COMMON::convert_string_to_dword(text, true, &valid, nullptr, false);
  if (!valid) throw USAGE_ERROR{std::string("bad ") + what + " \"" + gen_shown_words(text) + "\""};
  return value;
}

// Splits "a:b:c" into exactly `count` parts; the last part (a file) keeps
// any further colons.
std::vector<std::string> fields(const std::string& text, size_t count, const char* option) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() + 1 < count) {
    const size_t colon = text.find(':', start);
    if (colon == std::string::npos) break;
    parts.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  parts.push_back(text.substr(start));
  if (parts.size() != count) throw USAGE_ERROR{std::string("bad ") + option + " \"" + gen_shown_words(text) + "\""};
  return parts;
}

std::vector<BYTE> binary(const std::string& path) {
  std::vector<BYTE> bytes;
  const std::string error = sofgen_read_file(path, MAX_BINARY_INPUT, bytes);
  if (!error.empty()) throw error;
  return bytes;
}

void check(const std::string& error) {
  if (!error.empty()) throw error;
}

// An output is looked at before any work, as the host looks at its own: a
// link on the way that may not be followed, a node that is no regular file,
// a folder that takes no new file or a folder name its file system does not
// take is refused in one line naming it. Its missing folders are made when
// it is written, from the folder this check found (rux_check_output). An
// output that lands on one of the run's `inputs` (every link followed) is
// refused too: the builder has no use in place, and the run would replace
// what it reads.
void check_output(RUN_FILES& files) {
  const RUN_FILES::FINDING found = files.check();
  if (found.kind == RUN_FILES::FINDING::KIND::UNWRITABLE) throw found.text;
  if (found.kind == RUN_FILES::FINDING::KIND::OVER_INPUT)
    throw RUN_REFUSAL{"-o \"" + gen_shown_words(files.outputs()[found.output].path) + "\" and the file \"" +
                      gen_shown_words(files.inputs()[found.other].path) +
                      "\" that this run reads name one file: give the output a file of its own"};
}

void check_output(const std::string& path) {
  RUN_FILES files;
  check_output(files.output("-o", path));
}

// The files that the edits of an image read (their values checked), each
// by the option that names it.
RUN_FILES edit_files(const std::vector<std::pair<std::string, std::string>>& edits) {
  RUN_FILES files;
  for (const auto& edit : edits) {
    if (edit.first == "--options" || edit.first == "--pr-options" || edit.first == "--handoff")
      files.input(edit.first, edit.second);
    if (edit.first == "--bootloader") files.input(edit.first, fields(edit.second, 2, "--bootloader")[1]);
    if (edit.first == "--vsection") files.input(edit.first, fields(edit.second, 4, "--vsection")[3]);
    if (edit.first == "--section") files.input(edit.first, fields(edit.second, 5, "--section")[4]);
  }
  return files;
}

struct ONLY {
  std::string cnt;
  DWORD x, y;
};

// What the image command line asks for.
struct IMAGE_REQUEST {
  std::string device, output, kind = ".sof";
  SOFGEN_FILL fill = SOFGEN_FILL_PATTERN;
  // Options that edit the image, applied in the order given once it exists.
  std::vector<std::pair<std::string, std::string>> edits;
};

bool is_edit_option(const std::string& option) {
  return option == "--options" || option == "--pr-options" || option == "--no-options" || option == "--handoff" ||
         option == "--bootloader" || option == "--vsection" || option == "--section" || option == "--only" ||
         option == "--device-name" || option == "--creator" || option == "--comment" || option == "--jtag-user-code" ||
         option == "--no-swizzler";
}

IMAGE_REQUEST parse_image_arguments(const std::vector<std::string>& args) {
  IMAGE_REQUEST request;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    const bool flag = option == "--no-options" || option == "--no-swizzler";
    if (!flag && i + 1 >= args.size()) throw USAGE_ERROR{gen_shown_words(option) + " needs a value"};
    const std::string value = flag ? "" : args[++i];
    if (option == "--device") {
      request.device = value;
    } else if (option == "-o") {
      need_output(option, value, "a file");
      request.output = value;
    } else if (option == "--kind") {
      if (value != "sof" && value != "pmsf" && value != "dmsf")
        throw USAGE_ERROR{"bad --kind \"" + gen_shown_words(value) + "\""};
      request.kind = "." + value;
    } else if (option == "--fill") {
      if (value != "pattern" && value != "zero") throw USAGE_ERROR{"bad --fill \"" + gen_shown_words(value) + "\""};
      request.fill = value == "zero" ? SOFGEN_FILL_ZERO : SOFGEN_FILL_PATTERN;
    } else if (is_edit_option(option)) {
      request.edits.emplace_back(option, value);
    } else {
      throw USAGE_ERROR{"unknown option \"" + gen_shown_words(option) + "\""};
    }
  }
  if (request.device.empty()) throw USAGE_ERROR{"--device is required"};
  if (request.output.empty()) throw USAGE_ERROR{"-o is required"};
  return request;
}

// Every value is checked before the image is made, so that a usage error
// is reported as one whatever comes first. Returns the --only sectors.
std::vector<ONLY> check_edit_values(const std::vector<std::pair<std::string, std::string>>& edits) {
  std::vector<ONLY> only;
  for (const auto& edit : edits) {
    if (edit.first == "--bootloader") number(fields(edit.second, 2, "--bootloader")[0], "boot-loader address");
    if (edit.first == "--vsection") {
      const auto parts = fields(edit.second, 4, "--vsection");
      number(parts[1], "vsection type");
      number(parts[2], "vsection subtype");
    }
    if (edit.first == "--section") {
      const auto parts = fields(edit.second, 5, "--section");
      number(parts[2], "x");
      number(parts[3], "y");
    }
    if (edit.first == "--only") {
      const auto parts = fields(edit.second, 3, "--only");
      only.push_back({parts[0], number(parts[1], "x"), number(parts[2], "y")});
    }
    if (edit.first == "--jtag-user-code") number(edit.second, "JTAG user code");
  }
  return only;
}

// --section: the payload of one section, of the section's own size.
void replace_section(SOFGEN_IMAGE& image, const std::string& value) {
  const auto parts = fields(value, 5, "--section");
  const DWORD x = number(parts[2], "x");
  const DWORD y = number(parts[3], "y");
  SOFGEN_SECTION* section = image.find_section(parts[0], parts[1], x, y);
  if (section == nullptr)
    throw sofgen_format("No section %s %s x%u y%u in the image", gen_shown_words(parts[0]).c_str(),
                        gen_shown_words(parts[1]).c_str(), x, y);
  std::vector<BYTE> bytes = binary(parts[4]);
  if (bytes.size() != section->data.size())
    throw sofgen_format("%s has %zu bytes, the section has %zu", gen_shown_words(parts[4]).c_str(), bytes.size(),
                        section->data.size());
  section->data.swap(bytes);
}

void apply_edit(SOFGEN_IMAGE& image, const std::string& option, const std::string& value) {
  if (option == "--options") {
    image.options.emplace();
    check(sofgen_read_options_file(value, *image.options));
  } else if (option == "--pr-options") {
    image.pr_options.emplace();
    check(sofgen_read_options_file(value, *image.pr_options));
  } else if (option == "--no-options") {
    image.options.reset();
    image.pr_options.reset();
  } else if (option == "--handoff") {
    check(sofgen_set_hps(image, binary(value)));
  } else if (option == "--bootloader") {
    const auto parts = fields(value, 2, "--bootloader");
    image.bootloaders.push_back({number(parts[0], "boot-loader address"), binary(parts[1])});
  } else if (option == "--vsection") {
    const auto parts = fields(value, 4, "--vsection");
    image.vsections.push_back(
        {parts[0], number(parts[1], "vsection type"), number(parts[2], "vsection subtype"), binary(parts[3])});
  } else if (option == "--section") {
    replace_section(image, value);
  } else if (option == "--device-name") {
    image.device_name = value;
  } else if (option == "--creator") {
    image.creator = value;
  } else if (option == "--comment") {
    image.comment = value;
  } else if (option == "--jtag-user-code") {
    image.jtag_user_code = number(value, "JTAG user code");
  } else if (option == "--no-swizzler") {
    image.swizzler = 0;
  }
}

// --only: the named sectors alone stay, in image order.
void keep_only_sectors(SOFGEN_IMAGE& image, const std::vector<ONLY>& only) {
  if (only.empty()) return;
  for (const ONLY& o : only) {
    if (image.find_sector(o.cnt, o.x, o.y) == nullptr)
      throw sofgen_format("No sector %s x%u y%u in the image", gen_shown_words(o.cnt).c_str(), o.x, o.y);
  }
  std::vector<SOFGEN_SECTOR> kept;
  for (SOFGEN_SECTOR& sector : image.sectors) {
    for (const ONLY& o : only) {
      if (sector.cnt_name == o.cnt && sector.x == o.x && sector.y == o.y) {
        kept.push_back(std::move(sector));
        break;
      }
    }
  }
  image.sectors.swap(kept);
}

// Whether the device set holds a device or part of this name.
bool names_a_target(const std::string& name) {
  try {
    const std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
    return set->find_device(name) != nullptr || set->find_part(name) != nullptr;
  } catch (const std::exception&) {
    return true;  // the set's own failure is the error to show
  }
}

int run_image(const std::vector<std::string>& args) {
  const IMAGE_REQUEST request = parse_image_arguments(args);
  const std::vector<ONLY> only = check_edit_values(request.edits);
  RUN_FILES files = edit_files(request.edits);
  check_output(files.output("-o", request.output));
  SOFGEN_IMAGE image;
  std::string error = sofgen_from_device(request.device, request.kind, request.fill, image);
  if (!error.empty() && !names_a_target(request.device))
    error += "; kestro_sofgen image --help lists the parts and devices";
  check(error);
  for (const auto& edit : request.edits) apply_edit(image, edit.first, edit.second);
  keep_only_sectors(image, only);
  check(image.write(request.output));
  return 0;
}

int run_meta(const std::vector<std::string>& args) {
  bool all = false;
  std::string db, check_dir, output;
  std::vector<std::string> devices;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--all") {
      all = true;
      continue;
    }
    if (option == "--device") {
      // One or more PCFs up to the next option.
      while (i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0) devices.push_back(args[++i]);
      if (devices.empty()) throw USAGE_ERROR{"--device needs a PCF"};
      continue;
    }
    if (i + 1 >= args.size()) throw USAGE_ERROR{gen_shown_words(option) + " needs a value"};
    const std::string& value = args[++i];
    if (option == "--db" || option == "-o") need_output(option, value, option == "-o" ? "a file" : "a folder");
    if (option == "--db")
      db = value;
    else if (option == "--check")
      check_dir = value;
    else if (option == "-o")
      output = value;
    else
      throw USAGE_ERROR{"unknown option \"" + gen_shown_words(option) + "\""};
  }
  const int modes = (all ? 1 : 0) + (!check_dir.empty() ? 1 : 0) + (!devices.empty() ? 1 : 0);
  if (modes != 1) throw USAGE_ERROR{"meta takes one of --all, --check and --device"};
  if (all) {
    if (db.empty() || !output.empty()) throw USAGE_ERROR{"meta --all takes --db DIR"};
    check(sofgen_write_metas(db));
    return 0;
  }
  if (!check_dir.empty()) {
    if (!db.empty() || !output.empty()) throw USAGE_ERROR{"meta --check takes only its folder"};
    const std::string differences = sofgen_check_metas(check_dir);
    if (differences.empty()) return 0;
    std::cerr << "kestro_sofgen: " << shown(differences) << "\n";
    return EXIT_CONTENT;
  }
  if (output.empty() || !db.empty()) throw USAGE_ERROR{"meta --device takes -o FILE"};
  check_output(output);
  std::vector<BYTE> bytes;
  check(sofgen_make_meta(devices, bytes));
  std::string error;
  if (!rux_write_whole_file(output, bytes.data(), bytes.size(), &error, 0666, RUX_FILE_MODE::KEEP_REPLACED,
                            RUX_MISSING_FOLDERS::MAKE))
    throw error;
  return 0;
}

int run_firmware(const std::vector<std::string>& args) {
  bool all = false;
  std::string dir, check_dir;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--all") {
      all = true;
      continue;
    }
    if (i + 1 >= args.size()) throw USAGE_ERROR{gen_shown_words(option) + " needs a value"};
    const std::string& value = args[++i];
    if (option == "--dir") need_output(option, value, "a folder");
    if (option == "--dir")
      dir = value;
    else if (option == "--check")
      check_dir = value;
    else
      throw USAGE_ERROR{"unknown option \"" + gen_shown_words(option) + "\""};
  }
  if (all == !check_dir.empty()) throw USAGE_ERROR{"firmware takes one of --all and --check"};
  if (all) {
    if (dir.empty()) throw USAGE_ERROR{"firmware --all takes --dir DIR"};
    check(sofgen_write_firmware_archives(dir));
    return 0;
  }
  if (!dir.empty()) throw USAGE_ERROR{"firmware --check takes only its folder"};
  const std::string differences = sofgen_check_firmware_archives(check_dir);
  if (differences.empty()) return 0;
  std::cerr << "kestro_sofgen: " << shown(differences) << "\n";
  return EXIT_CONTENT;
}

int run_report(const std::vector<std::string>& args) {
  if (args.size() != 1) throw USAGE_ERROR{"report takes one file"};
  // The parser reads the stream itself and stops after its size limit.
  WEP_ZIFSTREAM stream;
  if (!stream.open(args[0].c_str()))
    throw "Cannot open " + gen_shown_words(args[0]) + ": " + sofgen_unreadable(args[0]);
  std::unique_ptr<POF_TRANSPORT> in(pof_get_transport_factory()->create_transport(&stream));
  POF_IPARSER_FACTORY* factory = pof_get_parser_factory();
  std::unique_ptr<POF_REPORT_PARSER> parser(factory->create_report_parser(std::cout));
  if (in == nullptr || parser == nullptr) throw std::string("Out of memory");
  return factory->parse(in.get(), parser.get()) ? 0 : EXIT_CONTENT;
}

// The subcommands, each with its run and its help.
struct SUBCOMMAND {
  const char* name;
  int (*run)(const std::vector<std::string>&);
  const char* help;
};
const SUBCOMMAND SUBCOMMANDS[] = {{"image", run_image, IMAGE_HELP},
                                  {"report", run_report, REPORT_HELP},
                                  {"meta", run_meta, META_HELP},
                                  {"firmware", run_firmware, FIRMWARE_HELP}};

// The names `image --device` takes, from the device set the builder loads.
std::string device_set_names() {
  std::string text = "\nparts (orderable, package and programming name: device PCF):\n";
  std::string devices;
  try {
    const std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
    for (const STANDIN_PART& part : set->parts())
      text += "  " + part.name + ", " + part.package + ", " + part.zav_name + ": " + part.device_pcf + "\n";
    for (const STANDIN_DEVICE& device : set->devices()) devices += (devices.empty() ? "" : ", ") + device.pcf;
  } catch (const std::exception& e) {
    return std::string("\nThe device set cannot be read: ") + e.what() + "\n";
  }
  return text + "devices (PCF):\n  " + devices + "\n";
}

bool is_help(const std::string& arg) { return arg == "--help" || arg == "-h"; }

int run_command(std::vector<std::string> args) {
  if (args.empty()) throw USAGE_ERROR{"no subcommand"};
  if (is_help(args[0])) {
    std::cout << HELP;
    return 0;
  }
  if (args[0] == "--version") {
    std::cout << "kestro_sofgen " << KESTRO_SOFGEN_VERSION << "\n";
    return 0;
  }
  std::vector<std::string> names;
  for (const SUBCOMMAND& s : SUBCOMMANDS) names.push_back(s.name);
  const std::string refused =
      entry_word_refusal("kestro_sofgen", args, names, [](const std::string& option, bool& takes_value) {
        takes_value = false;
        return is_help(option) || option == "--version";
      });
  if (!refused.empty()) throw USAGE_ERROR{refused};
  const std::string command = args[0];
  args.erase(args.begin());
  for (const SUBCOMMAND& s : SUBCOMMANDS) {
    if (command != s.name) continue;
    // Help wins wherever it stands, as it does in the host.
    if (std::any_of(args.begin(), args.end(), is_help)) {
      std::cout << s.help << (command == "image" ? device_set_names() : "");
      return 0;
    }
    return s.run(args);
  }
  throw USAGE_ERROR{"no subcommand"};
}

}  // namespace

int main(int argc, char** argv) {
  // As in the host: a write past a file-size limit fails as a write, and an
  // interrupt removes the run's temporary files before it ends the run.
  std::signal(SIGXFSZ, SIG_IGN);
  rux_remove_temporaries_on_interrupt();
  try {
    g_words_to_show = gen_words_shown_otherwise(argc, argv);
    return run_command(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const USAGE_ERROR& e) {
    std::cerr << "kestro_sofgen: " << shown(e.text) << "\n" << USAGE;
    return EXIT_USAGE;
  } catch (const RUN_REFUSAL& e) {
    std::cerr << "kestro_sofgen: " << shown(e.text) << "\n";
    return EXIT_USAGE;
  } catch (const std::string& error) {
    std::cerr << "kestro_sofgen: " << shown(error) << "\n";
    return EXIT_CONTENT;
  } catch (const std::exception& e) {
    std::cerr << "kestro_sofgen: " << shown(e.what()) << "\n";
    return EXIT_CONTENT;
  }
}
