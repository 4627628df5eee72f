// The subcommands that write a copy of a design image carrying more: its
// bitstreams (embed-rbf) or a boot loader (embed-bootloader).
#include <string>
#include <vector>

#include "host_subcommands.h"
#include "kestro_mgr.h"
#include "zav_common.h"

namespace kestro_host {

namespace {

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

// The device information of an image, read again to word a refusal: the
// library prints its reasons instead of returning them.
KESTRO_SOF_DEVICE_INFO image_info(const std::string& sof) {
  KESTRO_SOF_DEVICE_INFO info;
  ITEMS full, io;
  std::vector<KESTRO_MSG> msgs;
  READER reader;
  reader.handle =
      KESTRO_MGR::get_sof_reader_ptr(sof, "", &info, false, false, false, full.list, io.list, msgs, nullptr);
  return info;
}

// Why an image takes no bitstreams.
[[noreturn]] void refuse_embedding(const std::string& sof) {
  const KESTRO_SOF_DEVICE_INFO info = image_info(sof);
  check_image_error(sof, info);
  content("design image \"" + sof + "\" cannot carry bitstreams: its device " + info.metadata_info.device_name +
          " does not support them");
}

int run_embed_rbf(const EMBED_ARGS& a, const GLOBAL& global) {
  need_same_image_kind(a);
  // The copy may take the place of the image it is made from.
  check_run_files(RUN_FILES().input("input", a.input).output("output", a.output, "input"));
  warn_dropped_cmf_source(a.cmf_source);
  g_progress.step("embed-rbf", "building the bitstreams");
  std::vector<KESTRO_MSG> msgs;
  // 0 is one worker per core, as for create.
  bool done = false;
  try {
    done = KESTRO_MGR::embedded_rbf_into_sof(a.input, a.output, a.cmf_source, false, false, uint32_t(global.threads),
                                             msgs);
  } catch (const KESTRO_SETTING_REFUSAL& refusal) {
    // A programmer folder without a description for the image is a setting.
    if (refusal.kind() != KESTRO_SETTING_REFUSAL::KIND::NO_DESCRIPTION) throw;
    refuse_missing_description(a.input, image_info(a.input).basic_info, refusal.what());
  }
  g_progress.end();
  if (!done) refuse_embedding(a.input);
  written(a.output, "design image carrying its bitstreams");
  return 0;
}

// A boot loader whose data lie outside the on-chip RAM window it is loaded
// into is the wrong file for --hex. A file that does not read is left to the
// library, which names it after the image. A file without data records is
// refused: the library would take it as the removal of the image's boot
// loader, which the host does not offer.
void check_bootloader_records(const std::string& hex) {
  size_t records = 0;
  std::string unread;
  try {
    unread = KESTRO_MGR::check_bootloader_hex(hex, &records);
  } catch (const std::exception& error) {
    if (!is_internal_error(error)) throw;
    usage("--hex \"" + gen_shown_words(hex) + "\" must hold data in the boot-loader window 0xFFE00000 - 0xFFE40000 (" +
          error.what() + ")");
  }
  if (records == 0 && unread.empty())
    content("boot loader \"" + hex + "\" holds no boot-loader records: it has no data record to embed");
}

int run_embed_bootloader(const EMBED_ARGS& a, const GLOBAL&) {
  need_same_image_kind(a);
  check_run_files(RUN_FILES().input("input", a.input).input("--hex", a.hex).output("output", a.output, "input"));
  need_extension(a.hex, {".hex", ".ihex"}, "boot loader");
  need_file(a.hex);
  check_bootloader_records(a.hex);
  const std::string text = KESTRO_MGR::embedded_bootloader_into_sof(a.input, a.output, a.hex);
  // The library's texts name the image or the boot loader they are about.
  if (!text.empty()) content(text);
  written(a.output, "design image with the boot loader of " + gen_shown_words(a.hex));
  return 0;
}

}  // namespace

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

}  // namespace kestro_host
