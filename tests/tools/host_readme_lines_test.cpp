// The failure lines the README quotes, each brought about as the README
// tells it and compared with the line the program prints. Every quote in
// parentheses that reads as a failure line ("Cannot ...", "kestro ...") has
// its row here or is named among those another test runs, so a quote that
// is added or changed comes with its check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "kestro_host_fixture.h"
#include "kestro_test_tmpfs.h"

namespace {

namespace fs = std::filesystem;

// The README as its prose reads: each run of blanks and line breaks one
// blank.
std::string readme_prose() {
  const std::string text = kestro_read_text(KESTRO_README);
  EXPECT_FALSE(text.empty()) << "cannot read " << KESTRO_README;
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

// The quotes of the README that read as failure lines ("Cannot ...",
// "cannot ...", "kestro ..."), each up to the quotation mark that ends it
// (one before a blank or a mark that ends a clause, after the names the
// line quotes in turn).
std::vector<std::string> quoted_failure_lines(const std::string& prose) {
  std::vector<std::string> quotes;
  for (const char* start : {"\"Cannot ", "\"cannot ", "\"kestro "}) {
    for (size_t at = prose.find(start); at != std::string::npos; at = prose.find(start, at + 1)) {
      // An even count of marks inside: the names it quotes are closed.
      size_t end = prose.find('"', at + 1);
      size_t inside = 0;
      while (end != std::string::npos && end + 1 < prose.size() &&
             (std::string("),; ").find(prose[end + 1]) == std::string::npos || inside % 2 != 0)) {
        ++inside;
        end = prose.find('"', end + 1);
      }
      if (end != std::string::npos) quotes.push_back(prose.substr(at + 1, end - at - 1));
    }
  }
  return quotes;
}

class HostReadmeLines : public KestroHostTest {
 protected:
  // `program` run in the test's folder, where the README's relative paths
  // lead; with `unprivileged`, as the user nobody when the test runs as
  // root (whom no permission bit stops).
  RUN run_here(const char* program, std::vector<std::string> args, bool unprivileged) const {
    const std::string folder = m_dir.string();
    const bool as_nobody = unprivileged && ::geteuid() == 0;
    if (as_nobody) fs::permissions(m_dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    return kestro_run_command_set_up(program, std::move(args), path("stdout"), path("stderr"), [folder, as_nobody] {
      if (::chdir(folder.c_str()) != 0) return false;
      return !as_nobody || (::setgid(65534) == 0 && ::setuid(65534) == 0);
    });
  }
};

TEST_F(HostReadmeLines, EveryQuotedFailureLineIsTheLinePrinted) {
  const std::string prose = readme_prose();
  const bool root = ::geteuid() == 0;
  const std::string sof = image("TKMM-SYN-T1");
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", path("in.rbf")}).status, 0);
  fs::create_symlink("/dev/null", path("x.rbf"));
  fs::create_symlink("in.rbf", path("r.dat"));
  fs::create_directory(path("ro"));
  ASSERT_EQ(::chmod(path("ro").c_str(), 0555), 0);
  if (root) {
    // Another user's link in a folder that every user may write to.
    fs::create_directory(path("st"));
    ASSERT_EQ(::chmod(path("st").c_str(), 01777), 0);
    fs::create_directory(path("target"));
    fs::create_symlink("../target", path("st/dl"));
    ASSERT_EQ(::lchown(path("st/dl").c_str(), 65534, static_cast<gid_t>(-1)), 0);
  }
  const std::vector<std::string> gen_cert = {"gen-cert", "--uid",       "0123456789ABCDEF",   "--flag",
                                             "0x100",    "--device-id", std::string(64, 'A'), "-o"};
  const auto with = [](std::vector<std::string> args, const std::string& last) {
    args.push_back(last);
    return args;
  };
  struct ROW {
    std::string quote;
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string prefix;               // before the quote in the line printed
    const FULL_KIND* full = nullptr;  // a full file system at "full"
    bool unprivileged = false;
    // The quote names its folder as a reader knows it (/tmp), the run the
    // test's own: a piece of the line printed and the quote's in its place.
    std::pair<std::string, std::string> shown_as = {};
  };
  std::vector<ROW> rows = {
      {"Cannot write x.rbf: it leads to /dev/null, a character device, not a regular file",
       KESTRO_HOST_COMMAND,
       {"--quiet", "create", "--sof", sof, "-o", "x.rbf"},
       1,
       "kestro create: "},
      {"Cannot write ro/new/x.dat: folder ro: Permission denied",
       KESTRO_HOST_COMMAND,
       {"dump", "in.rbf", "-o", "ro/new/x.dat"},
       1,
       "kestro dump: ",
       nullptr,
       true},
      {"Cannot write new/: it names a folder, not a file",
       KESTRO_SOFGEN_COMMAND,
       {"image", "--device", "TKMM-SYN-T1", "-o", "new/"},
       1,
       "kestro_sofgen: "},
      {"cannot read \"nope.sof\": No such file or directory",
       KESTRO_HOST_COMMAND,
       {"create", "--sof", "nope.sof"},
       1,
       "kestro create: "},
      {"kestro create: -o must name a file, not be empty",
       KESTRO_HOST_COMMAND,
       {"create", "--sof", sof, "-o", ""},
       2,
       ""},
      {"kestro io-flash: -o and --signature-output name one file, \"same.bin\": give each output a file of its own",
       KESTRO_HOST_COMMAND,
       {"io-flash", "d.bin", "s.bin", "--table", "t.xml", "-o", "same.bin", "--signature-output", "same.bin"},
       2,
       ""},
      {"kestro dump: its dump \"r.dat\" and the bitstream \"in.rbf\" that this run reads name one file: give the "
       "output a file of its own",
       KESTRO_HOST_COMMAND,
       {"dump", "--repair", "in.rbf", "-o", "r.rbf"},
       2,
       ""},
      {"kestro dump: the dump \"a\\in.rbf.dat\" holds a backslash, which the library's writer of dumps reads as a "
       "folder separator, so it would write another file: give the output another name with -o",
       KESTRO_HOST_COMMAND,
       {"dump", "a\\in.rbf"},
       2,
       ""},
      {"kestro cert list: Cannot write nn/..: it names a folder, not a file",
       KESTRO_HOST_COMMAND,
       {"cert", "--cert-db", "nn/..", "list"},
       1,
       ""},
  };
  if (root) {
    rows.push_back(
        {"Cannot follow the link /tmp/st/dl: it is in a sticky folder that every user may write to, and "
         "neither this user nor the folder's owner owns it",
         KESTRO_HOST_COMMAND,
         {"--quiet", "create", "--sof", sof, "-o", "st/dl/x.rbf"},
         1,
         "kestro create: ",
         nullptr,
         false,
         {"link st/dl:", "link /tmp/st/dl:"}});
    rows.push_back({"kestro create: Cannot create a temporary file beside full/o.rbf: No space left on device",
                    KESTRO_HOST_COMMAND,
                    {"--quiet", "create", "--sof", sof, "-o", "full/o.rbf"},
                    1,
                    "",
                    &NO_INODE_LEFT});
    rows.push_back({"kestro create: Cannot write full/o.rbf: No space left on device",
                    KESTRO_HOST_COMMAND,
                    {"--quiet", "create", "--sof", sof, "-o", "full/o.rbf"},
                    1,
                    "",
                    &NO_SPACE_LEFT});
    rows.push_back({"kestro gen-cert: Fail to open full/c.cert for writing: No space left on device",
                    KESTRO_HOST_COMMAND, with(gen_cert, "full/c.cert"), 1, "", &NO_INODE_LEFT});
    rows.push_back({"kestro gen-cert: Fail to write full/c.cert: No space left on device", KESTRO_HOST_COMMAND,
                    with(gen_cert, "full/c.cert"), 1, "", &NO_SPACE_LEFT});
  }
  // Quotes that tests of HostOutputs bring about: a path the README elides
  // (AnOutputThatCannotBeWrittenIsRefusedBeforeAnyWork), and a folder
  // replaced in the middle of a run (AFolderTheRunMadeIsNeverLookedUpAgain).
  const std::vector<std::string> run_elsewhere = {
      "Cannot write new1/nnn.../x.rbf: folder new1/nnn...: File name too long",
      "Cannot write nf/new/a/out.rbf: the folder nf/new/a that this run made was replaced meanwhile",
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.quote);
    EXPECT_NE(prose.find("\"" + row.quote + "\""), std::string::npos) << "the README does not quote it";
    std::unique_ptr<TMPFS> full;
    if (row.full != nullptr) {
      full = std::make_unique<TMPFS>(path("full"), row.full->options);
      ASSERT_TRUE(full->mounted()) << full->error();
      if (row.full == &NO_SPACE_LEFT) fill_to_the_last_byte(path("full"));
    }
    const RUN r = run_here(row.program, row.args, row.unprivileged);
    EXPECT_EQ(r.status, row.status) << r.err;
    std::string line = last_line(r.err);
    const size_t at = row.shown_as.first.empty() ? std::string::npos : line.find(row.shown_as.first);
    if (at != std::string::npos) line.replace(at, row.shown_as.first.size(), row.shown_as.second);
    EXPECT_EQ(line, row.prefix + row.quote);
  }
  // Every quote of the README has its check, here (as root) or elsewhere.
  for (const std::string& quote : quoted_failure_lines(prose)) {
    const bool checked = std::any_of(rows.begin(), rows.end(), [&](const ROW& row) { return row.quote == quote; }) ||
                         std::count(run_elsewhere.begin(), run_elsewhere.end(), quote) > 0;
    EXPECT_TRUE(checked || !root) << "the README quotes a line that no test brings about: " << quote;
  }
}

}  // namespace
