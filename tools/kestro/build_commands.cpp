// The subcommand that builds the bitstream of a design image: create.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host_subcommands.h"
#include "kestro_common.h"
#include "kestro_mgr.h"
#include "rux_gen.h"
#include "zav_common.h"

namespace kestro_host {

namespace {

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
// PCF and family, and a part of its device PCF (a device's name is refused
// with those parts).
void check_image_names(const CREATE_ARGS& a, const KESTRO_SOF_BASIC_INFO& image, const PART_PCFS& part) {
  const std::string sof = gen_shown_words(a.sof);
  const std::string part_name = gen_shown_words(a.part);
  if (!a.device_pcf.empty() && !ZAV_COMMON::compare_string(a.device_pcf, image.device_pcf, false))
    usage("--device-pcf \"" + gen_shown_words(a.device_pcf) + "\" is not the device PCF of the design image \"" + sof +
          "\", which is " + image.device_pcf);
  if (!a.family_pcf.empty() && KESTRO_COMMON::normalize_family_name(a.family_pcf) != image.family_pcf)
    usage("--family-pcf \"" + gen_shown_words(a.family_pcf) + "\" is not the family of the design image \"" + sof +
          "\", which is " + image.family_pcf);
  if (part.device) {
    const std::vector<std::string> parts = KESTRO_MGR::get_listed_parts(image.device_pcf);
    usage("--part \"" + part_name + "\" names a device, not a part: the design image \"" + sof +
          "\" is of device PCF " + image.device_pcf +
          (parts.empty() ? ", which has no part in the parts list " + parts_list()
                         : ", whose parts are " + join(parts, " and ")));
  }
  if (!a.part.empty() && part.device_pcf != image.device_pcf)
    usage("--part \"" + part_name + "\" is a part of device PCF " + part.device_pcf + ", but the design image \"" +
          sof + "\" is of device PCF " + image.device_pcf);
}

// The folder of --split, found before any work as the writer finds a path
// (a link on the way that may not be followed is refused) and kept open, so
// that the item files are written, and the earlier run's listed and
// removed, in that folder and nowhere else. A missing one is made when the
// items are written, from the folder the check found.
class SPLIT_FOLDER {
 public:
  explicit SPLIT_FOLDER(const std::string& path) : m_path(path) {
    if (path.empty()) return;
    std::string refusal;
    if (!rux_check_output_folder(path, &refusal, &m_place)) content(refusal);
    m_checked = true;
  }
  SPLIT_FOLDER(const SPLIT_FOLDER&) = delete;
  SPLIT_FOLDER& operator=(const SPLIT_FOLDER&) = delete;

  // The folder, made when it is missing.
  const std::shared_ptr<const RUX_FOLDER>& folder() {
    if (m_checked && !m_folder) {
      std::string refusal;
      m_folder = rux_output_folder(m_path, &refusal);
      if (!m_folder) content(refusal);
      m_fd = m_folder->fd();
    }
    return m_folder;
  }

  // The bitstream `output` (landing at `place`, named by `option`) and the
  // split folder apart: the bitstream may not land on the folder itself, nor
  // on an item file's name in it, which every run writes or removes. Each
  // item is written as a name in the folder, never through a link, so no
  // item's link can lead to the bitstream.
  void check_apart(const std::string& option, const std::string& output, const RUX_FILE_PLACE& place) const {
    if (!m_checked || place.device != m_place.device || place.inode != m_place.inode) return;
    if (place.name == m_place.name) refuse_one_file(option, output, "--split", m_path);
    const std::string folder = m_place.name.empty() ? std::string() : m_place.name + "/";
    if (place.name.compare(0, folder.size(), folder) != 0) return;
    const std::string name = place.name.substr(folder.size());
    if (is_item_file_name(name))
      refuse_one_file(option, output, "--split", m_path,
                      option + " leads to " + name + " in the split folder, a name of its item files");
  }

  // The item files of an earlier run that this run's items (`kept`) will
  // not replace; a folder or link of an item's name is no item file of a
  // run, so that the folder holds the items of one bitstream.
  std::vector<std::string> earlier_items(const std::set<std::string>& kept) const {
    std::vector<std::string> earlier;
    for (const std::string& name : entries()) {
      struct stat status {};
      if (kept.count(name) == 0 && fstatat(m_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(status.st_mode))
        earlier.push_back(name);
    }
    return earlier;
  }

  void remove(const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
      if (unlinkat(m_fd, name.c_str(), 0) != 0 && errno != ENOENT)
        content("cannot remove \"" + m_path + "/" + name +
                "\", an item file of an earlier run: " + std::strerror(errno));
    }
  }

 private:
  // The entries of the folder that have an item file's name. A folder that
  // cannot be read is refused.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    const int fd = openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (dir == nullptr) {
      const int error_number = errno;
      if (fd >= 0) close(fd);
      content("cannot read the split folder \"" + m_path + "\": " + std::strerror(error_number));
    }
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (is_item_file_name(name)) names.push_back(name);
    }
    closedir(dir);
    return names;
  }

  std::string m_path;
  bool m_checked = false;
  // m_folder's descriptor, or -1 before the folder is opened.
  int m_fd = -1;
  std::shared_ptr<const RUX_FOLDER> m_folder;
  RUX_FILE_PLACE m_place;
};

// Checks of the library's that fail for a setting of the run rather than for
// the image or the program: a condition that asks for what the image's
// options do not carry, or a programmer folder without a description for
// the image. Each is refused as a usage error.
[[noreturn]] void refuse_setting(const CREATE_ARGS& a, const KESTRO_SOF_BASIC_INFO& image,
                                 const KESTRO_SETTING_REFUSAL& refusal) {
  const std::string condition =
      "--condition \"" + gen_shown_words(a.condition) + "\" needs a design image whose options ";
  const std::string sof = "\"" + gen_shown_words(a.sof) + "\"";
  switch (refusal.kind()) {
    case KESTRO_SETTING_REFUSAL::KIND::CVP_HASH:
      usage(condition + "carry a CvP hash, and those of " + sof + " carry none (" + refusal.what() + ")");
    case KESTRO_SETTING_REFUSAL::KIND::CVP_CAPABLE:
      usage(condition + "say whether it is CvP-capable, and those of " + sof + " do not (" + refusal.what() + ")");
    case KESTRO_SETTING_REFUSAL::KIND::NOT_CVP_CAPABLE:
      usage(condition + "say it is CvP-capable, and those of " + sof + " say it is not (" + refusal.what() + ")");
    case KESTRO_SETTING_REFUSAL::KIND::NO_DESCRIPTION:
      break;
  }
  refuse_missing_description(a.sof, image, refusal.what());
}

int run_create(const CREATE_ARGS& a, const GLOBAL& global) {
  need_extension(a.sof, {".sof", ".pmsf"}, "design image");
  // The whole bitstream is written, with the item files too when asked.
  const std::string output =
      a.output.empty() ? ZAV_COMMON::change_extension(a.sof, ZAV_COMMON::get_extension(a.sof), ".rbf") : a.output;
  need_extension(output, {".rbf"}, "output");
  const std::string option = a.output.empty() ? "the bitstream" : "-o";
  const RUX_FILE_PLACE output_place = check_run_files(RUN_FILES().input("--sof", a.sof).output(option, output)).front();
  SPLIT_FOLDER split(a.split);
  split.check_apart(option, output, output_place);
  const PART_PCFS part = a.part.empty() ? PART_PCFS() : checked_part(a.part);
  // The image is read once, by the reader, which takes a stream.
  need_file(a.sof, INPUT_NODE::FILE_OR_FIFO);

  g_progress.step("create", "opening the design image");
  KESTRO_SOF_DEVICE_INFO opened;
  std::vector<KESTRO_DATA> full, io;
  std::vector<KESTRO_MSG> msgs;
  READER reader;
  reader.handle = KESTRO_MGR::get_sof_reader_ptr(a.sof, "", &opened, false, false, false, full, io, msgs, nullptr);
  check_image_error(a.sof, opened);
  check_image_device(a.sof, opened);
  check_image_names(a, opened.basic_info, part);
  // The bitstream names the part that the image's reader names.
  if (!a.part.empty()) KESTRO_MGR::set_sof_reader_part(reader.handle, a.part);
  warn_dropped_cmf_source(a.cmf_source);

  g_progress.step("create", "building the bitstream");
  KESTRO_SOF_DEVICE_INFO info;
  ITEMS items;
  try {
    items.list = KESTRO_MGR::create_bitstream(
        a.part.empty() ? opened.metadata_info.device_name : a.part, opened.basic_info.device_pcf,
        with_family_suffix(opened.basic_info.family_pcf), a.sof, a.cmf_source, a.ignore_jtag, a.jtagid, a.jtagmask,
        a.condition, &info, reader.handle, global.threads, msgs);
  } catch (const KESTRO_SETTING_REFUSAL& refusal) {
    refuse_setting(a, opened.basic_info, refusal);
  }
  g_progress.end();
  check_image_error(a.sof, info);
  if (items.list.empty()) content("no bitstream was built");

  // The item files and the whole bitstream appear together or not at all.
  g_progress.step("create", "writing");
  OUTPUT_SET files;
  std::set<std::string> names;
  for (size_t i = 0; i < items.list.size() && !a.split.empty(); ++i) {
    const KESTRO_DATA& item = items.list[i];
    names.insert(item_file_name(i, item.type));
    files.add_in(split.folder(), a.split, item_file_name(i, item.type), item.data, item.size);
  }
  files.add_items(output, items.list);
  const std::vector<std::string> earlier = a.split.empty() ? std::vector<std::string>() : split.earlier_items(names);
  // The earlier items go only once the new ones are in place, so a run that
  // fails before leaves the earlier bitstream's items as they were; an
  // interrupt waits for both, so the folder holds one bitstream.
  files.commit([&] { split.remove(earlier); });
  const size_t removed = earlier.size();
  g_progress.end();
  std::string what = std::to_string(block_count(items.list)) + " blocks";
  if (!a.split.empty())
    what += ", and " + std::to_string(items.list.size()) + " item files in " + gen_shown_words(a.split);
  if (removed > 0)
    what +=
        " (" + std::to_string(removed) + (removed == 1 ? " item file" : " item files") + " of an earlier run removed)";
  written(output, what);
  reader.release();
  return 0;
}

}  // namespace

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
  create->add_option("--split", a->split, "Also write one file per item into this folder (made when missing)");
  return subcommand(create, [a, jtagid](const GLOBAL& global) {
    // Without an id of the caller's, the device's own id and mask go in.
    if (jtagid->count() == 0) a->ignore_jtag = true;
    return run_create(*a, global);
  });
}

}  // namespace kestro_host
