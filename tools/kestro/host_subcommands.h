// What the host's subcommands share: the global switches, the progress line
// and the result and warning lines, the library's items and handles, the
// names a user gives, and how a subcommand is declared and run (main.cpp).
// Each group of subcommands declares its own in a file of its own
// (*_commands.cpp).
#pragma once
#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host_common.h"
#include "kestro_mgr.h"

namespace kestro_host {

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

extern PROGRESS g_progress;
extern std::string g_subcommand;
extern bool g_quiet;
// Where results go: the process's stdout as it was at start-up (the
// library's own prints to stdout are sent elsewhere, see keep_stdout_for_results).
extern FILE* g_results;
// While set, the library's error lines are kept here instead of printed: a
// refused document's reasons then go into the one failure line.
extern std::vector<std::string>* g_error_lines;

// Keeps the library's error lines while it lives.
struct ERROR_LINES {
  ERROR_LINES() { g_error_lines = &lines; }
  ERROR_LINES(const ERROR_LINES&) = delete;
  ERROR_LINES& operator=(const ERROR_LINES&) = delete;
  ~ERROR_LINES() { g_error_lines = nullptr; }
  std::vector<std::string> lines;
};

// A result for stdout. Results are kept until the run has succeeded, so a
// run that fails prints nothing there.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The results kept so far, on stdout after the progress line has ended.
void print_results();

// The result of a subcommand that wrote `file`: one line, left out in a
// quiet run. `file` is shown here, by the rule of a user's words (within
// bounds, escaped); a name in `what` is shown so by its caller, which alone
// knows the words the line names (an input, a name derived from one).
void written(const std::string& file, const std::string& what);

// A warning of the host's own, as the library words its warnings: it takes
// the path of the library's messages, so a quiet run drops it there.
void warn(const std::string& text);

// Returned items and their bytes, released on every path.
using ITEMS = KESTRO_DATA_ITEMS;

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
size_t block_count(const KESTRO_DATA* items, size_t count);
size_t block_count(const std::vector<KESTRO_DATA>& items);

const char* item_type_name(uint32_t type);

// The file of item `index` of `type` in a split folder: "item_00001_IO.bin"
// (five digits or more, the type's name).
std::string item_file_name(size_t index, uint32_t type);
// True for a name that item_file_name gives, and for no other.
bool is_item_file_name(const std::string& name);

// The image's recorded error, if any, as a content failure.
void check_image_error(const std::string& sof, const KESTRO_SOF_DEVICE_INFO& info);

// An image whose device name the reader found no family for (no device of
// the device set, or one of a family no bitstream is built for) is the
// image's fault, refused with that name before a run asks for its family.
void check_image_device(const std::string& sof, const KESTRO_SOF_DEVICE_INFO& info);

// The family PCF that the library's entry points take for a family in its
// normal form, suffixed as the library spells it.
std::string with_family_suffix(const std::string& family);

// ---- names a user gives: families, parts and PCFs

// The families the library knows, for the sentence that refuses another.
std::string family_choices();

// The family named by `option` in its normal form; a name the library does
// not know is refused with the known ones.
std::string checked_family(const std::string& option, const std::string& family);

// Where the parts are listed.
std::string parts_list();

// A part's device PCF (lower case) and family (normal form) from the parts
// list, which may hold it by any of its names; both empty for a name the
// list does not hold. `device` marks a name that is a device's, not a part's.
struct PART_PCFS {
  std::string device_pcf;
  std::string family;
  bool device = false;
};
PART_PCFS listed_part(const std::string& part);

// A part that a bitstream can name: one of the parts list that the device
// set gives a part number; or a device's name, marked so, which its caller
// refuses with the parts of the image's device PCF.
PART_PCFS checked_part(const std::string& part);

// A programmer folder (`named_by` says what names it, for the sentences): it
// holds the description of a family, and its schema link, if it has one,
// leads to a folder. A folder with no description of any family is no
// programmer folder, refused as a setting; a dangling schema link (a copy
// made without following links) is refused as the folder's fault.
void check_programmer_folder(const std::string& folder, const std::string& named_by);

// Refuses as a setting a run of the library on the image `sof` that needs a
// description of the programmer folder, when the folder holds none for the
// image's device or family (`check` is the library's failed check): the
// sentence names the folder and the files looked for.
[[noreturn]] void refuse_missing_description(const std::string& sof, const KESTRO_SOF_BASIC_INFO& image,
                                             const std::string& check);

// A CMF firmware source that a run drops (only an existing ".zip" archive is
// taken): a warning that says so and what the run takes instead.
void warn_dropped_cmf_source(const std::string& source);

// One subcommand: its place on the command line and how it runs once chosen.
struct SUBCOMMAND {
  CLI::App* app;
  std::function<int(const GLOBAL&)> run;
};

// The subcommand `app`, run by `run`, with the data folders of every run of
// the library's entry points.
SUBCOMMAND subcommand(CLI::App* app, const std::function<int(const GLOBAL&)>& run);

// The subcommand `app` whose options were declared into `args`, run by `run`.
template <class ARGS>
SUBCOMMAND subcommand(CLI::App* app, std::shared_ptr<ARGS> args, int (*run)(const ARGS&, const GLOBAL&)) {
  return subcommand(app, [args, run](const GLOBAL& global) { return run(*args, global); });
}

const char CMF_SOURCE_HELP[] = "CMF firmware archive (.zip); anything else is replaced, with a warning";

// The subcommands of each group, declared on `app` (the certificate ones are
// HOST_CERT_COMMANDS).
SUBCOMMAND declare_info(CLI::App& app);
SUBCOMMAND declare_create(CLI::App& app);
SUBCOMMAND declare_verify(CLI::App& app);
SUBCOMMAND declare_dump(CLI::App& app);
SUBCOMMAND declare_special(CLI::App& app);
SUBCOMMAND declare_embed_rbf(CLI::App& app);
SUBCOMMAND declare_embed_bootloader(CLI::App& app);
SUBCOMMAND declare_writeback(CLI::App& app);
SUBCOMMAND declare_writeback_device(CLI::App& app);
SUBCOMMAND declare_legacy(CLI::App& app);
SUBCOMMAND declare_opn(CLI::App& app);
SUBCOMMAND declare_hash_kind(CLI::App& app);
SUBCOMMAND declare_sof_integrity(CLI::App& app);
SUBCOMMAND declare_firmware(CLI::App& app);
SUBCOMMAND declare_cmf_count(CLI::App& app);
SUBCOMMAND declare_cmf_pointers(CLI::App& app);
SUBCOMMAND declare_cmf_sig_hash(CLI::App& app);
SUBCOMMAND declare_io_flash(CLI::App& app);

}  // namespace kestro_host
