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
// progress line), warnings to stderr unless --quiet; the few lines the
// library writes to stdout itself go to stderr with -v and nowhere otherwise,
// by the same rule as every other line.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cert_commands.h"
#include "entry_words_cli.h"
#include "host_common.h"
#include "host_subcommands.h"
#include "kestro_mgr.h"
#include "rux_gen.h"
#include "rux_temporaries.h"
#include "rux_thr.h"
#include "standin_device_set.h"
#include "zav_common.h"
#include "zav_common_msg_listener.h"

namespace {

using namespace kestro_host;

// -v was given: information lines go to stderr.
bool g_verbose = false;

// The library's information lines go to stderr with -v, else into the
// progress line or nowhere; warnings print on a line of their own unless the
// run is quiet, errors always (or into the failure line).
bool listen(uint32_t type, uint32_t indent, const std::string& text) {
  const uint32_t kind = type % 4;
  if (kind == ZAV_COMMON_MSG_INFO || kind == ZAV_COMMON_MSG_TRACE) {
    if (g_verbose) {
      show_information_line(indent, text);
      return true;
    }
    if (!g_progress.enabled()) return true;
    std::string line = shown_line(text);
    line.erase(0, line.find_first_not_of(' '));
    if (line.size() > 70) {
      // Cut before a character, never inside one.
      size_t cut = 67;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      line = line.substr(0, cut) + "...";
    }
    if (!line.empty()) g_progress.step(g_subcommand, line);
    return true;
  }
  if (kind == ZAV_COMMON_MSG_ERROR && g_error_lines != nullptr) {
    g_error_lines->push_back(shown_line(text));
    return true;
  }
  if (kind == ZAV_COMMON_MSG_WARNING && g_quiet) return true;
  g_progress.end();
  if (kind != ZAV_COMMON_MSG_WARNING && kind != ZAV_COMMON_MSG_ERROR) return false;
  show_library_line(kind == ZAV_COMMON_MSG_WARNING ? "Warning: " : "Error: ", indent, text);
  return true;
}

// The few lines the library writes to standard output itself are
// information lines to the user: shown by the same rule on stderr with -v,
// and nowhere otherwise.
bool listen_stdout(const std::string& line) {
  if (g_verbose) show_information_line(0, line);
  return true;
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
// the library's own words where it gives them. A rule's text that judges
// one value of the file follows a sentence naming the file and the value.
std::string refusal_text(const KESTRO_INPUT_REFUSAL& refusal) {
  if (refusal.kind() == KESTRO_INPUT_REFUSAL::KIND::DESCRIPTION_UPDATE_RATIO) {
    return "description \"" + gen_shown_words(refusal.source()) +
           "\" turns encryption on in its <settings> with a refused UPDATE ratio (encryption_update_ratio, 128 when "
           "it is left out): " +
           refusal.what();
  }
  return refusal_sentence(refusal.source(), refusal.what(), refusal.reason());
}

int fail(const std::string& subcommand, int code, const std::string& text) {
  g_progress.end();
  std::fflush(g_results);
  std::fflush(stdout);
  std::fprintf(stderr, "kestro%s%s: %s\n", subcommand.empty() ? "" : " ", subcommand.c_str(), shown_line(text).c_str());
  return code;
}

// The library's own lines for standard output reach the host through
// listen_stdout. For the run of a subcommand, stdout (fd 1) becomes stderr
// in a verbose run and nothing otherwise, so that nothing else written there
// mixes with the results, which go to a copy of the stdout the host was
// given.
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
// there, or a folder that is no programmer folder, is a setting of the
// user's (an option or the environment).
void check_data_folders(const GLOBAL& global) {
  std::error_code error;
  const std::string programmer = ZAV_COMMON::zav_get_common_programmer();
  const std::string named_by = !global.programmer_dir.empty()         ? " (--programmer-dir names it)"
                               : std::getenv("KESTRO_PROGRAMMER_DIR") ? " (KESTRO_PROGRAMMER_DIR names it)"
                                                                      : "";
  if (!std::filesystem::is_directory(programmer, error))
    usage("the programmer folder \"" + gen_shown_words(programmer) + "\" does not exist" + named_by);
  check_programmer_folder(programmer, named_by);
  const std::string device_set = STANDIN_DEVICE_SET::default_path();
  if (!std::filesystem::is_regular_file(device_set, error))
    usage("the device set \"" + gen_shown_words(device_set) + "\" does not exist" +
          (std::getenv("KESTRO_DEVICE_SET") ? " (KESTRO_DEVICE_SET names it)" : ""));
}

}  // namespace

namespace kestro_host {

SUBCOMMAND subcommand(CLI::App* app, const std::function<int(const GLOBAL&)>& run) {
  return {app, [run](const GLOBAL& global) {
            keep_stdout_for_results();
            check_data_folders(global);
            const int status = run(global);
            if (status == 0) print_results();
            return status;
          }};
}

}  // namespace kestro_host

namespace {

using namespace kestro_host;

// The most worker threads a run of the library takes.
const int MOST_THREADS = ZAV_COMMON::MAX_RUN_THREADS;

// What --threads means, in the help of each subcommand that takes it.
const std::string THREADS_HELP =
    "Worker threads in all, 0 to " + std::to_string(MOST_THREADS) + ": 0 (the default) one per core, N at most N";

// A whole number from 0 up to the most the library runs, in decimal digits.
const CLI::Validator THREAD_COUNT(
    [](std::string& value) {
      const bool digits =
          !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!digits) return "\"" + value + "\" is not a whole number from 0 up";
      const std::string most = std::to_string(MOST_THREADS);
      const size_t first = std::min(value.find_first_not_of('0'), value.size() - 1);
      const std::string number = value.substr(first);
      // Compared as digits, so that no count is too long to read.
      if (number.size() > most.size() || (number.size() == most.size() && number > most))
        return "\"" + value + "\" is more than the " + most + " threads a run takes: give 0 to " + most;
      // Read in decimal: no leading zero is taken for an octal mark.
      value = number;
      return std::string();
    },
    "0.." + std::to_string(MOST_THREADS));

void add_threads_option(CLI::App& app, int& threads) {
  app.add_option("--threads", threads, THREADS_HELP)->transform(THREAD_COUNT);
}

// The options that name an output of a run, and the sentence that refuses
// one given an empty word.
struct OUTPUT_OPTION {
  const char* name;
  const char* empty;
};
constexpr OUTPUT_OPTION OUTPUT_OPTIONS[] = {
    {"--output", "-o must name a file"},
    {"output", "the output must name a file"},
    {"--signature-output", "--signature-output must name a file"},
    {"--split", "--split must name a folder"},
    {"--cert-db", "--cert-db must name a file"},
};

// What output `option` names, or null when it names none.
const OUTPUT_OPTION* output_option(const CLI::Option& option) {
  for (const OUTPUT_OPTION& output : OUTPUT_OPTIONS) {
    if (option.get_name() == output.name) return &output;
  }
  return nullptr;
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
      return "\"" + gen_shown_words(argv[i]) + "\": a \".wbfptr\" name cannot be given here";
  }
  return "";
}

// An output named by an empty word, which would otherwise read as no output
// given (and write the default file, or in place): the sentence that
// refuses it, else "".
std::string empty_output(const CLI::App& app) {
  for (const CLI::App* sub : app.get_subcommands()) {
    for (const CLI::Option* option : sub->get_options()) {
      const std::vector<std::string>& given = option->results();
      const OUTPUT_OPTION* output = output_option(*option);
      if (output != nullptr && std::find(given.begin(), given.end(), std::string()) != given.end())
        return std::string(output->empty) + ", not be empty";
    }
    const std::string nested = empty_output(*sub);
    if (!nested.empty()) return nested;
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
  // --threads caps every thread the library starts in this process, its
  // helpers beside a working caller included: at 1 none starts.
  int threads = global.threads;
  ZAV_COMMON::get_thread_count(threads, true);
  thr_set_thread_cap(static_cast<unsigned>(threads));
  g_verbose = global.verbose > 0;
  // Information lines as lines leave no room for a progress line.
  g_progress.enable((global.progress || isatty(STDERR_FILENO)) && !g_verbose);
  g_subcommand = named;
  g_quiet = global.quiet;
  zav_common_msg_set_listener(listen);
  KESTRO_SETTING_MGR::set_stdout_listener(listen_stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // A write past a file-size limit then fails as a write, with its reason,
  // instead of ending the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  // An interrupt removes the run's temporary files before it ends the run.
  rux_remove_temporaries_on_interrupt();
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

  // Every line that quotes a word of the command line shows it within
  // bounds and escaped (shown_line), the parser's refusals included.
  words_to_show() = gen_words_shown_otherwise(argc, argv);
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
  const std::string empty = empty_output(app);
  if (!empty.empty()) return fail(named, EXIT_USAGE, empty);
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
  } catch (const KESTRO_FORK_REFUSAL& e) {
    return fail(named, EXIT_CONTENT, e.what());
  } catch (const KESTRO_RESOURCE_REFUSAL& e) {
    return fail(
        named, EXIT_CONTENT,
        with_library_text(
            "a worker thread could not be started for lack of resources; --threads 1 runs without workers", e.what()));
  } catch (const std::exception& e) {
    return fail(named, EXIT_INTERNAL, e.what());
  }
}
