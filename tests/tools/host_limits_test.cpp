// Both programs under a file-size limit, as `ulimit -f` sets one, and on a
// full file system: a write past the limit or into no room fails as a write
// (exit 1, one line naming the output and the reason), never as the signal
// the limit sends nor as a fault of the program; the earlier output stays
// and no temporary is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kestro_host_fixture.h"
#include "kestro_test_tmpfs.h"
#include "sofgen.h"

namespace {

class HostLimits : public KestroHostTest {
 protected:
  // kestro in a child process whose files may not grow past `limit` bytes,
  // with SIGXFSZ at its default action (which ends a process that does not
  // ignore it). `signal` receives the signal that ended it, or 0.
  RUN limited(rlim_t limit, std::vector<std::string> args, int& signal) const {
    return limited_program(KESTRO_HOST_COMMAND, limit, std::move(args), signal);
  }
  // The same for any program of the build.
  RUN limited_program(const char* program, rlim_t limit, std::vector<std::string> args, int& signal) const {
    return kestro_run_command_set_up(
        program, std::move(args), path("stdout"), path("stderr"),
        [limit] {
          ::signal(SIGXFSZ, SIG_DFL);
          const rlimit rl = {limit, limit};
          return setrlimit(RLIMIT_FSIZE, &rl) == 0;
        },
        &signal);
  }
};

// Every kind of writer the host reaches: its own (create), and the library's
// dump, repaired bitstream, design image and certificate. The repaired
// bitstream's line is the library's fixed text, which names the file only.
TEST_F(HostLimits, AWritePastAFileSizeLimitFailsAsAWrite) {
  const std::string sof = image("TK5-SYN-A1");
  const std::string rbf = path("full.rbf");
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", rbf}).status, 0);
  const std::vector<std::string> cert = {
      "--quiet", "gen-cert", "--uid", "0123456789ABCDEF", "--flag", "0x100", "--device-id", std::string(64, 'A'), "-o"};
  struct CASE {
    std::vector<std::string> args;  // the output's name follows
    std::string output;
    std::string reason;
  };
  const CASE cases[] = {
      {{"--quiet", "create", "--sof", sof, "-o"}, "out.rbf", "File too large"},
      {{"--quiet", "dump", rbf, "-o"}, "out.dat", "File too large"},
      {{"--quiet", "dump", rbf, "--repair", "-o"}, "repaired.rbf", "is not good to write"},
      {{"--quiet", "embed-rbf", sof}, "carrying.sof", "File too large"},
      {cert, "eng.cert", "File too large"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = c.args;
    args.push_back(path("full_" + c.output));
    const RUN full = kestro(args);
    ASSERT_EQ(full.status, 0) << full.err;
    const std::string output = path(c.output);
    args.back() = output;
    write_bytes(output, std::string("old"));
    const std::vector<std::string> before = files();
    int signal = 0;
    const RUN r = limited(std::filesystem::file_size(path("full_" + c.output)) / 2, args, signal);
    EXPECT_EQ(signal, 0);
    EXPECT_EQ(r.status, 1) << r.err;
    // The failure is the last line, after any warnings of the run.
    const size_t last = r.err.rfind('\n', r.err.size() - 2);
    const std::string line = r.err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(line.rfind("kestro " + c.args[1] + ": ", 0), 0u) << r.err;
    EXPECT_NE(line.find(output), std::string::npos) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    EXPECT_EQ(read_text(output), "old");
    EXPECT_EQ(files(), before);
  }
}

// The builder under the same limit: the image it cannot write whole fails
// as a write, with exit 1 and one line naming it; the old image stays, and
// no temporary and no core are left.
TEST_F(HostLimits, TheBuilderFailsAWritePastAFileSizeLimitAsAWrite) {
  const std::string full = image("TK5-SYN-A1", {}, "full.sof");
  const std::string output = path("out.sof");
  write_bytes(output, std::string("old"));
  const std::vector<std::string> before = files();
  int signal = 0;
  const RUN r = limited_program(KESTRO_SOFGEN_COMMAND, std::filesystem::file_size(full) / 2,
                                {"image", "--device", "TK5-SYN-A1", "-o", output}, signal);
  EXPECT_EQ(signal, 0);
  EXPECT_EQ(r.status, 1) << r.err;
  expect_one_line(r, "kestro_sofgen: ", output);
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_EQ(read_text(output), "old");
  EXPECT_EQ(files(), before);
}

// Every file under `folder`, hidden ones included, with its size.
std::map<std::string, uintmax_t> sizes_under(const std::string& folder) {
  std::map<std::string, uintmax_t> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    found[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
  return found;
}

// Every kind of output of both programs on a file system that takes nothing
// more: one with no inode left, where the temporary cannot be made, and one
// with no byte left, where its first write fails. Each run ends with exit 1
// and one line naming the output and the system's reason, and leaves the
// file system as it was.
TEST_F(HostLimits, AFullFileSystemFailsEveryOutputWithTheReason) {
  const std::string sof = image("TK5-SYN-A1");
  const std::string rbf = path("in.rbf");
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", rbf}).status, 0);
  write_bytes(path("handoff.bin"), std::string("\xA0\xA1\xA2"));
  const std::string hps = image("TK5-SYN-A1", {"--handoff", path("handoff.bin")}, "hps.sof");
  std::ofstream(path("boot.hex")) << ":02000004FFE01B\n"
                                     ":10000000404142434445464748494A4B4C4D4E4F78\n"
                                     ":00000001FF\n";
  write_bytes(path("image.cmf"), sofgen_cmf_image(SOFGEN_CMF_IMAGE{}));
  struct CASE {
    const char* program;
    std::vector<std::string> args;  // "OUT" stands for the output
    std::string output;
    std::string prefix;
  };
  const CASE cases[] = {
      {KESTRO_HOST_COMMAND, {"create", "--sof", sof, "-o", "OUT"}, "o.rbf", "kestro create: "},
      {KESTRO_HOST_COMMAND, {"dump", rbf, "-o", "OUT"}, "d.dat", "kestro dump: "},
      {KESTRO_HOST_COMMAND, {"dump", rbf, "--repair", "-o", "OUT"}, "r.rbf", "kestro dump: "},
      {KESTRO_HOST_COMMAND, {"embed-rbf", sof, "OUT"}, "e.sof", "kestro embed-rbf: "},
      {KESTRO_HOST_COMMAND,
       {"embed-bootloader", hps, "OUT", "--hex", path("boot.hex")},
       "b.sof",
       "kestro embed-bootloader: "},
      {KESTRO_HOST_COMMAND,
       {"cmf-count", path("image.cmf"), "--count", "1", "-o", "OUT"},
       "c.cmf",
       "kestro cmf-count: "},
      {KESTRO_HOST_COMMAND,
       {"gen-cert", "--uid", "0123456789ABCDEF", "--flag", "0x100", "--device-id", std::string(64, 'A'), "-o", "OUT"},
       "g.cert",
       "kestro gen-cert: "},
      {KESTRO_SOFGEN_COMMAND, {"image", "--device", "TK5-SYN-A1", "-o", "OUT"}, "i.sof", "kestro_sofgen: "},
      {KESTRO_SOFGEN_COMMAND, {"meta", "--device", "tk5", "-o", "OUT"}, "m.pb", "kestro_sofgen: "},
  };
  // The root folder takes the only inode of the first; the second is filled
  // to its last byte.
  for (const FULL_KIND& kind : {NO_INODE_LEFT, NO_SPACE_LEFT}) {
    SCOPED_TRACE(kind.name);
    const std::string full = path(kind.name);
    const TMPFS tmpfs(full, kind.options);
    if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (it takes root): " << tmpfs.error();
    if (std::string(kind.name) == NO_SPACE_LEFT.name) fill_to_the_last_byte(full);
    const auto before = sizes_under(full);
    for (const CASE& c : cases) {
      const std::string output = full + "/" + c.output;
      SCOPED_TRACE(output);
      std::vector<std::string> args = c.args;
      for (std::string& arg : args) {
        if (arg == "OUT") arg = output;
      }
      // Without the warnings of a run, the failure is the one line.
      if (c.program == std::string(KESTRO_HOST_COMMAND)) args.insert(args.begin(), "--quiet");
      const RUN r = run(c.program, args);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.out, "");
      expect_one_line(r, c.prefix, output);
      EXPECT_NE(r.err.find(": No space left on device\n"), std::string::npos) << r.err;
      EXPECT_EQ(sizes_under(full), before);
    }
  }
}

}  // namespace
