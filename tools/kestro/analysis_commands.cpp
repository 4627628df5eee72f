// The subcommands that read and check files and print what they find: info,
// verify, dump, legacy, opn, hash-kind and sof-integrity.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host_subcommands.h"
#include "kestro_common.h"
#include "kestro_mgr.h"
#include "kestro_tables.h"
#include "zav_common.h"

namespace kestro_host {

namespace {

// The info arguments, which CLI11 fills through the shared_ptr made in declare_info.
struct INFO_ARGS {
  std::string sof;
  bool use_embedded = false;
  std::string output;
};

// Prints the image's device names, creator and comment, plus reader details when a reader exists.
// With --use-embedded it also counts the carried items and can write the carried full bitstream to
// -o.
int run_info(const INFO_ARGS& a, const GLOBAL&) {
  need_extension(a.sof, {".sof", ".pmsf"}, "design image");
  if (!a.output.empty()) need_extension(a.output, {".rbf"}, "output");
  check_run_files(RUN_FILES().input("sof", a.sof).output("-o", a.output));
  // The image reader takes a stream, which it reads once; the carried
  // bitstreams are read from the file again.
  need_file(a.sof, a.use_embedded ? INPUT_NODE::REGULAR_FILE : INPUT_NODE::FILE_OR_FIFO);
  // full and io receive the items of the bitstreams the image carries; their sizes are printed
  // only with --use-embedded.
  KESTRO_SOF_DEVICE_INFO info;
  ITEMS full, io;
  std::vector<KESTRO_MSG> msgs;
  READER reader;
  reader.handle =
      KESTRO_MGR::get_sof_reader_ptr(a.sof, "", &info, false, false, a.use_embedded, full.list, io.list, msgs, nullptr);
  g_progress.end();
  check_image_error(a.sof, info);
  // The image's own texts, escaped: an image may come from anyone.
  say("device: %s\n", gen_shown_text(info.metadata_info.device_name).c_str());
  say("device pcf: %s\n", gen_shown_text(info.basic_info.device_pcf).c_str());
  say("family pcf: %s\n", gen_shown_text(info.basic_info.family_pcf).c_str());
  say("creator: %s\n", gen_shown_text(info.metadata_info.creator).c_str());
  say("comment: %s\n", gen_shown_text(info.metadata_info.comment).c_str());
  // An image read through its carried bitstreams gives no reader to ask.
  if (reader.handle != nullptr) {
    const std::string cores = KESTRO_MGR::get_core_string(reader.handle);
    if (!cores.empty()) say("cores: %s\n", gen_shown_text(one_line(cores)).c_str());
    uint32_t sld_size = 0;
    // The SLD buffer is owned by the unique_ptr and freed when this block ends; only its size is
    // printed.
    std::unique_ptr<uint8_t[]> sld(KESTRO_MGR::get_sld_data(reader.handle, sld_size));
    say("debug files: %u bytes\n", sld_size);
  }
  if (a.use_embedded) {
    say("embedded items: %zu\n", full.list.size());
    say("embedded periphery items: %zu\n", io.list.size());
  }
  if (!a.output.empty()) {
    // An image without a carried bitstream is refused instead of producing an empty .rbf.
    if (full.list.empty()) content("\"" + a.sof + "\" carries no bitstream");
    write_items(a.output, full.list);
    written(a.output, std::to_string(block_count(full.list)) + " blocks");
  }
  // The reader is released only after the output file has been written.
  reader.release();
  return 0;
}

struct VERIFY_ARGS {
  std::string rbf;
  // -1 means --integrity was not given; any value from 0 up runs the check.
  int integrity = -1;
};

// A refused bitstream. When the library's result only sums the analysis
// up, the failed check's own text (which the library keeps as the last
// internal error of the run) follows it: the file, the result, the reason.
[[noreturn]] void refuse_bitstream(const std::string& rbf, const std::string& result) {
  // For example, result "analysis failed" with reason "bad CRC" gives "x.rbf: analysis failed: bad
  // CRC". When the reason is empty or already inside the result, the shorter form is used.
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
  // The library's last error is cleared before each call, so refuse_bitstream never appends a
  // reason left by an earlier step.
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
  // Items of type KESTRO_DATA_TYPE_NEXT continue the item before them. Types [A, NEXT, NEXT, B]
  // print as "A(x) B(y)": x counts the blocks of the first three items and y those of B.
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

// Without --repair, the output is a .dat dump named after the input by default. With --repair, -o
// is the repaired .rbf, and the dump goes beside it with the same name and ".dat".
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
  // The library writes these itself, and makes their missing folders: they
  // are checked before it runs, each walked once. The repaired bitstream
  // may replace the one it repairs; the dump text never does.
  const std::string dump = a.repair ? ZAV_COMMON::change_extension(output, ".rbf", ".dat") : output;
  // This names the dump in messages: "its dump" when repairing, "the dump" for the default name,
  // and "-o" when the caller named it.
  const std::string dump_words = a.repair ? "its dump" : a.output.empty() ? "the dump" : "-o";
  if (a.repair) refuse_separated_by_library("-o", output, false);
  refuse_separated_by_library(dump_words, dump, a.output.empty());
  RUN_FILES files;
  files.input("file", a.file);
  if (a.repair) files.output("-o", output, "file");
  check_run_files(files.output(dump_words, dump));
  // --family, when given, is checked first. Otherwise an .rbf's family is its part-number entry's
  // second element, as run_opn prints it.
  std::string family = a.family.empty() ? std::string() : checked_family("--family", a.family);
  need_file(a.file);
  if (family.empty() && ZAV_COMMON::match_extension(a.file, {".rbf"})) {
    const std::vector<std::string> opn = KESTRO_MGR::get_rbf_opn_info(a.file);
    if (opn.size() == 2) family = opn[1];
  }
  // Other input kinds need --family, because the library cannot dump without a family.
  if (family.empty()) content("the family of \"" + a.file + "\" is unknown: give --family (" + family_choices() + ")");
  int threads = global.threads;
  ZAV_COMMON::get_thread_count(threads, true);
  g_progress.step("dump", "analysing");
  // The library's lines name the files it writes, by names the command line
  // may not hold.
  show_in_lines(output);
  if (a.repair) show_in_lines(dump);
  // mode fits the BYTE cast because CLI::Range keeps it within 0 to 2.
  KESTRO_MGR::dump_file(a.file, output, family, DWORD(threads), a.repair, global.quiet, BYTE(a.mode));
  g_progress.end();
  if (a.repair) {
    written(output, "repaired " + gen_shown_words(a.file) + ", dumped into " + gen_shown_words(dump));
  } else {
    written(output, "dump of " + gen_shown_words(a.file));
  }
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
  // The CRC is 16 bits wide, so it prints as four hex digits.
  say("crc: 0x%04X\n", crc);
  // The file's own texts, escaped as info escapes them.
  say("creator: %s\n", gen_shown_text(creator).c_str());
  say("comment: %s\n", gen_shown_text(comment).c_str());
  return 0;
}

int run_opn(const FILE_ARGS& a, const GLOBAL&) {
  need_extension(a.file, {".rbf"}, "bitstream");
  need_file(a.file);
  const std::vector<std::string> opn = KESTRO_MGR::get_rbf_opn_info(a.file);
  // This check comes before indexing opn[0] and opn[1], which would be out of range in a shorter
  // vector.
  if (opn.size() < 2) content("\"" + a.file + "\" has no part number");
  say("part number: %s\n", opn[0].c_str());
  say("family: %s\n", opn[1].c_str());
  return 0;
}

int run_hash_kind(const FILE_ARGS& a, const GLOBAL&) {
  // Only the block looked at is read.
  const std::vector<uint8_t> bytes =
      read_block(a.file, a.block, "\"" + a.file + "\" has no block " + std::to_string(a.block));
  const uint8_t* block = bytes.data();
  // Without --cmf the block's first word tells which field holds the kind.
  bool cmf = a.cmf;
  if (!cmf) {
    // The CMF mark selects the CMF field and the descriptor mark the other. Any other first word
    // is refused, printed as 0x plus eight hex digits, which fits word[16].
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
  need_file(a.file, INPUT_NODE::FILE_OR_FIFO);
  const std::string report = KESTRO_MGR::check_sof_integrity(a.file);
  // A newline is added only when the report lacks a trailing one, so an empty report prints a
  // single blank line.
  say("%s%s", report.c_str(), !report.empty() && report.back() == '\n' ? "" : "\n");
  // Passing is judged only by the literal text "Result: PASS" in the report.
  if (report.find("Result: PASS") == std::string::npos) {
    // The report is the answer whatever it says: one that says FAIL prints
    // too, before the failure.
    print_results();
    content(about_file(a.file, "the design image failed its integrity check"));
  }
  return 0;
}

}  // namespace

SUBCOMMAND declare_info(CLI::App& app) {
  // The arguments live in a shared_ptr handed to subcommand with run_info, so the fields CLI11
  // writes into are not tied to this function's frame.
  auto a = std::make_shared<INFO_ARGS>();
  CLI::App* info = app.add_subcommand("info", "Print what a design image says about itself");
  info->add_option("sof", a->sof, "Design image (.sof or .pmsf)")->required();
  CLI::Option* use_embedded =
      info->add_flag("--use-embedded", a->use_embedded, "Read the bitstreams the image carries, if any");
  // -o is accepted only with --use-embedded, because run_info has bitstream items to write only
  // when the carried bitstreams were read.
  info->add_option("-o,--output", a->output, "Write the carried full (or PR) bitstream (.rbf)")->needs(use_embedded);
  return subcommand(info, a, run_info);
}

SUBCOMMAND declare_verify(CLI::App& app) {
  auto a = std::make_shared<VERIFY_ARGS>();
  CLI::App* verify = app.add_subcommand("verify", "Analyse a bitstream and list its items");
  verify->add_option("rbf", a->rbf, "Bitstream (.rbf)")->required();
  // Leaving the option out keeps integrity at -1, so run_verify skips the check.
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
  // CLI::Range(0, 2) refuses any other mode before run_dump runs.
  dump->add_option("--mode", a->mode,
                   "0 every block in full (the default), 1 a summary with block numbers, 2 a summary without them; a "
                   "summary folds the CMF image, hash blocks and firmware runs of an \".rbf\"")
      ->check(CLI::Range(0, 2));
  dump->add_flag("--repair", a->repair, "Repair into -o and dump the repaired file beside it");
  return subcommand(dump, a, run_dump);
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
  // Without --block, FILE_ARGS's default of block 0 is read.
  hash_kind->add_option("--block", a->block, "Block number (default 0)");
  return subcommand(hash_kind, a, run_hash_kind);
}

SUBCOMMAND declare_sof_integrity(CLI::App& app) {
  auto a = std::make_shared<FILE_ARGS>();
  CLI::App* sof_integrity = app.add_subcommand("sof-integrity", "Check a design image and print the report");
  sof_integrity->add_option("sof", a->file, "Design image (.sof or .pmsf)")->required();
  return subcommand(sof_integrity, a, run_sof_integrity);
}

}  // namespace kestro_host
