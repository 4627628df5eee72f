// The outputs of both programs under mistakes and interrupts: an output that
// is no regular file, sits behind a link planted in a shared folder, or
// would go into a folder that takes no new file is refused before any work
// (exit 1, one line naming it); an interrupt removes every temporary of the
// run, leaves every earlier output as it was and ends the run with the
// signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kestro_host_fixture.h"
#include "kestro_test_nodes.h"
#include "rux_gen.h"

namespace {

namespace fs = std::filesystem;

class HostOutputs : public KestroHostTest {
 protected:
  // kestro run as the user nobody when the test runs as root (a folder's
  // permission bits stop nobody else), else as the test's user.
  RUN kestro_unprivileged(std::vector<std::string> args) const {
    if (::geteuid() != 0) return kestro(args);
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    return kestro_run_command_set_up(KESTRO_HOST_COMMAND, std::move(args), path("stdout"), path("stderr"),
                                     [] { return ::setgid(65534) == 0 && ::setuid(65534) == 0; });
  }

  // `program` run with the writer's test pause: it stops at each file it
  // makes or stages and goes on when told, and gets `signal_number` once it
  // has stopped `events` times (0: never). The run's wait status; `seen`
  // receives the number of stops.
  int paused_run(const char* program, std::vector<std::string> args, int events, int signal_number, int& seen) const {
    return paused_run(
        program, std::move(args), [&](int stop) { return stop == events ? signal_number : 0; }, seen);
  }

  // The same with `at_stop(n)` called at the run's n-th stop (from 1): the
  // signal it returns ends the run there, 0 lets it go on.
  int paused_run(const char* program, std::vector<std::string> args, const std::function<int(int)>& at_stop,
                 int& seen) const {
    int told[2], resume[2];
    if (pipe(told) != 0 || pipe(resume) != 0) return -1;
    const std::string pause = std::to_string(told[1]) + "," + std::to_string(resume[0]);
    const pid_t pid = started(program, std::move(args), [&] {
      ::close(told[0]);
      ::close(resume[1]);
      return ::setenv("RUX_TEST_WRITE_PAUSE", pause.c_str(), 1) == 0;
    });
    ::close(told[1]);
    ::close(resume[0]);
    FILE* lines = fdopen(told[0], "r");
    seen = 0;
    char line[64];
    while (lines != nullptr && std::fgets(line, sizeof(line), lines) != nullptr) {
      const int signal_number = at_stop(++seen);
      if (signal_number != 0) {
        ::kill(pid, signal_number);
      } else if (::write(resume[1], "g", 1) != 1) {
        break;
      }
    }
    if (lines != nullptr) std::fclose(lines);
    ::close(resume[1]);
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
  }

  // `program` started with `args`, its stdout and stderr into the files of
  // those names, after `in_child` ran in the child (false: it ends there).
  pid_t started(const char* program, std::vector<std::string> args, const std::function<bool()>& in_child) const {
    return kestro_start_command_set_up(program, std::move(args), path("stdout"), path("stderr"), in_child);
  }

  // Every file under the test's folder (the captured streams aside), hidden
  // ones included, with its size and a digest of its bytes.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir)) {
      const std::string name = fs::relative(entry.path(), m_dir).string();
      if (name == "stdout" || name == "stderr") continue;
      const std::string bytes = entry.is_regular_file() ? read_text(entry.path().string()) : "";
      found[name] = kestro_test_node_kind(entry.path().string()) + " of " + std::to_string(bytes.size()) +
                    " bytes, digest " + std::to_string(std::hash<std::string>()(bytes));
    }
    return found;
  }
};

// Every subcommand with an output, each given an output it may not write:
// refused with exit 1 and one line that names the output and what it is (or
// the folder and the system's reason), before any work and with nothing
// written; the node stays as it was. Each subcommand also meets a missing
// folder that cannot be made, in a read-only folder (every output makes its
// missing folders). The inputs need not exist: the output is checked first.
TEST_F(HostOutputs, AnOutputThatCannotBeWrittenIsRefusedBeforeAnyWork) {
  const std::string sof = image("TK5-SYN-A1");
  const std::string uid = "0123456789ABCDEF";
  struct ROW {
    std::string subcommand;
    std::vector<std::string> args;  // "OUT" stands for the output
    std::string extension;
  };
  const ROW rows[] = {
      {"info", {"info", sof, "--use-embedded", "-o", "OUT"}, ".rbf"},
      {"create", {"create", "--sof", sof, "-o", "OUT"}, ".rbf"},
      {"dump", {"dump", path("in.rbf"), "-o", "OUT"}, ".dat"},
      {"dump", {"dump", path("in.rbf"), "--repair", "-o", "OUT"}, ".rbf"},
      {"special", {"special", "--part", "TK5-SYN-A1", "--name", "pr", "-o", "OUT"}, ".rbf"},
      {"writeback", {"writeback", path("in.wbf"), "-o", "OUT"}, ".rbf"},
      {"embed-rbf", {"embed-rbf", sof, "OUT"}, ".sof"},
      {"embed-bootloader", {"embed-bootloader", sof, "OUT", "--hex", path("in.hex")}, ".sof"},
      {"firmware",
       {"firmware", "--family", "tuskar", "--device-pcf", "tk5", "--file", "main.cmf", "-o", "OUT"},
       ".cmf"},
      {"cmf-count", {"cmf-count", "OUT", "--count", "0"}, ".cmf"},
      {"cmf-pointers", {"cmf-pointers", path("in.cmf"), "--pointer", "0", "-o", "OUT"}, ".cmf"},
      {"cmf-sig-hash", {"cmf-sig-hash", path("in.bin"), "--source", path("in.bin"), "-o", "OUT"}, ".bin"},
      {"io-flash", {"io-flash", path("d.bin"), path("s.bin"), "--table", path("t.xml"), "-o", "OUT"}, ".bin"},
      // Its -o where the user nobody may write, so that the signature's is
      // the output refused.
      {"io-flash",
       {"io-flash", path("d.bin"), path("s.bin"), "--table", path("t.xml"), "-o", path("open/d.bin"),
        "--signature-output", "OUT"},
       ".bin"},
      {"cert read", {"cert", "read", uid, "--cert-db", path("in.db"), "-o", "OUT"}, ".cert"},
      {"cert delete",
       {"cert", "delete", uid, "--cert-db", path("in.db"), "--mail-spool", m_dir.string(), "-o", "OUT"},
       ".cert"},
      {"zsg-fuse", {"zsg-fuse", path("in.zsg"), "-o", "OUT"}, ".bin"},
      {"zpk-fuse", {"zpk-fuse", path("in.zpk"), "--password-file", path("in.txt"), "-o", "OUT"}, ".bin"},
      {"gen-cert",
       {"gen-cert", "--uid", uid, "--flag", "0x100", "--device-id", std::string(64, 'A'), "-o", "OUT"},
       ".cert"},
  };
  const bool root = ::geteuid() == 0;
  fs::create_directory(path("read_only"));
  ASSERT_EQ(::chmod(path("read_only").c_str(), 0555), 0);
  fs::create_directory(path("open"));
  ASSERT_EQ(::chmod(path("open").c_str(), 0777), 0);
  if (root) {
    fs::create_directory(path("shared"));
    ASSERT_EQ(::chmod(path("shared").c_str(), 01777), 0);
  }
  // What the links to a device lead to (a FIFO without root).
  ASSERT_EQ(
      root ? ::mknod(path("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) : ::mkfifo(path("device").c_str(), 0644),
      0);
  // The kinds of output, taken in turn; those that take root to make give
  // way to a FIFO without it.
  enum KIND { FIFO, DEVICE, LINK_TO_DEVICE, FOLDER, SOCKET, READ_ONLY, PLANTED_LINK, KINDS };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    const ROW& row = rows[i];
    KIND kind = KIND(i % KINDS);
    if (!root && (kind == DEVICE || kind == PLANTED_LINK)) kind = FIFO;
    const std::string name = std::to_string(i) + row.extension;
    std::string output = path(name), said;
    switch (kind) {
      case FIFO:
        ASSERT_EQ(::mkfifo(output.c_str(), 0644), 0);
        said = ": it is a FIFO, not a regular file";
        break;
      case DEVICE:
        // A null device of the test's own: a failure cannot replace the system's.
        ASSERT_EQ(::mknod(output.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        said = ": it is a character device, not a regular file";
        break;
      case LINK_TO_DEVICE:
        fs::create_symlink("device", output);
        said =
            ": it leads to " + path("device") + (root ? ", a character device" : ", a FIFO") + ", not a regular file";
        break;
      case FOLDER:
        fs::create_directory(output);
        said = ": it is a folder, not a regular file";
        break;
      case SOCKET:
        ASSERT_TRUE(kestro_test_make_socket_node(output));
        said = ": it is a socket, not a regular file";
        break;
      case READ_ONLY:
        output = path("read_only/" + name);
        said = ": folder " + path("read_only") + ": Permission denied";
        break;
      case PLANTED_LINK:
        output = path("shared/" + name);
        fs::create_symlink("../" + name, output);
        ASSERT_EQ(::lchown(output.c_str(), 4242, static_cast<gid_t>(-1)), 0);
        said = "";
        break;
      case KINDS:
        break;
    }
    const std::string expected = kind == PLANTED_LINK ? "Cannot follow the link " + output +
                                                            ": it is in a sticky folder that every user may write to, "
                                                            "and neither this user nor the folder's owner owns it"
                                                      : "Cannot write " + output + said;
    // The output itself; below a missing folder that cannot be made; below
    // a missing folder whose name no folder takes (longer than the file
    // system's names), which makes no folder either.
    const std::string long_name = "new1/" + std::string(300, 'n');
    for (const int variant : {0, 1, 2}) {
      const std::string target = variant == 0   ? output
                                 : variant == 1 ? path("read_only/nodir/" + name)
                                                : path(long_name + "/" + name);
      SCOPED_TRACE(row.subcommand + " " + target);
      std::vector<std::string> args = row.args;
      for (std::string& arg : args) {
        if (arg == "OUT") arg = target;
      }
      const auto before = snapshot();
      const std::string node = kestro_test_node_kind(target);
      const bool read_only = variant == 1 || (variant == 0 && kind == READ_ONLY);
      const RUN r = read_only ? kestro_unprivileged(args) : kestro(args);
      EXPECT_EQ(r.status, 1) << r.err;
      expect_one_line(r, "kestro " + row.subcommand + ": ",
                      variant == 0 ? expected
                      : variant == 1
                          ? "Cannot write " + target + ": folder " + path("read_only") + ": Permission denied"
                          : "Cannot write " + gen_shown_words(target) + ": folder " + gen_shown_words(path(long_name)) +
                                ": File name too long");
      EXPECT_EQ(snapshot(), before);
      EXPECT_EQ(kestro_test_node_kind(target), node);
    }
  }
}

// A folder link that another user planted in a shared folder (sticky and
// writable by every user) is refused wherever it stands on an output path:
// as the --split folder, on the way to -o (itself or through a chain of
// links), on the way to a file whose folders the library makes, on the way
// to the builder's outputs and the folders it makes for them. Exit 1, one
// line naming the link, before any work, and the folder it leads to keeps
// every file, an item file of no run included. The caller's own link there, another user's link in a plain
// folder, and a link that the user running the program owns are followed.
TEST_F(HostOutputs, AFolderLinkPlantedInASharedFolderIsRefusedOnEveryOutputPath) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user takes root to make";
  const uid_t nobody = 65534;
  const std::string sof = image("TKMM-SYN-T1");
  fs::create_directory(path("st"));
  ASSERT_EQ(::chmod(path("st").c_str(), 01777), 0);
  fs::create_directory(path("target"));
  write_bytes(path("target/item_00099_CORE.bin"), std::string("no run wrote this"));
  const std::string planted = path("st/dl");
  fs::create_symlink("../target", planted);
  ASSERT_EQ(::lchown(planted.c_str(), nobody, static_cast<gid_t>(-1)), 0);
  fs::create_symlink("st/dl", path("via"));
  const std::string refusal = "Cannot follow the link " + planted +
                              ": it is in a sticky folder that every user may write to, and neither this user nor "
                              "the folder's owner owns it";
  struct ROW {
    const char* program;
    std::vector<std::string> args;
    const char* prefix;
  };
  const ROW rows[] = {
      {KESTRO_HOST_COMMAND, {"create", "--sof", sof, "-o", path("out.rbf"), "--split", planted}, "kestro create: "},
      {KESTRO_HOST_COMMAND, {"create", "--sof", sof, "-o", planted + "/x.rbf"}, "kestro create: "},
      {KESTRO_HOST_COMMAND, {"create", "--sof", sof, "-o", path("via/x.rbf")}, "kestro create: "},
      {KESTRO_HOST_COMMAND, {"dump", path("in.rbf"), "--repair", "-o", planted + "/new/x.rbf"}, "kestro dump: "},
      {KESTRO_SOFGEN_COMMAND, {"image", "--device", "TKMM-SYN-T1", "-o", planted + "/x.sof"}, "kestro_sofgen: "},
      {KESTRO_SOFGEN_COMMAND, {"meta", "--device", "tk5", "-o", planted + "/x.pb"}, "kestro_sofgen: "},
      {KESTRO_SOFGEN_COMMAND, {"firmware", "--all", "--dir", planted + "/firmware"}, "kestro_sofgen: "},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args.back());
    const auto before = snapshot();
    const RUN r = run(row.program, row.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, row.prefix + refusal + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(snapshot(), before);
  }

  // The caller's own link in the shared folder, and another user's link in
  // a plain folder, are followed: the items go where the link leads, and
  // replace or remove the item files there.
  fs::create_symlink("../target", path("st/mine"));
  fs::create_directory(path("plain"));
  fs::create_symlink("../target", path("plain/dl"));
  ASSERT_EQ(::lchown(path("plain/dl").c_str(), nobody, static_cast<gid_t>(-1)), 0);
  const RUN followed =
      kestro({"--quiet", "create", "--sof", sof, "-o", path("plain/dl/out.rbf"), "--split", path("st/mine")});
  EXPECT_EQ(followed.status, 0) << followed.err;
  EXPECT_TRUE(fs::is_regular_file(path("target/out.rbf")));
  EXPECT_TRUE(fs::is_regular_file(path("target/item_00000_CMF.bin")));
  EXPECT_FALSE(fs::exists(path("target/item_00099_CORE.bin")));
  EXPECT_TRUE(fs::is_symlink(path("st/mine")));

  // A link in the shared folder that the user running the program owns.
  fs::create_directory(path("open"));
  ASSERT_EQ(::chmod(path("open").c_str(), 0777), 0);
  fs::create_symlink("../open", path("st/nobodys"));
  ASSERT_EQ(::lchown(path("st/nobodys").c_str(), nobody, static_cast<gid_t>(-1)), 0);
  const RUN own = kestro_unprivileged({"--quiet", "create", "--sof", sof, "-o", path("st/nobodys/x.rbf")});
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_TRUE(fs::is_regular_file(path("open/x.rbf")));
}

// Two outputs of one run that name one file once their links are followed
// are refused before any work, exit 2 and one line naming both: one result
// would take the other's place. The bitstream and the item files of
// `create --split` are apart when the bitstream lands on no item file's
// name of the split folder and no item file there is a link to it.
TEST_F(HostOutputs, TwoOutputsThatNameOneFileAreRefused) {
  const std::string sof = image("TKMM-SYN-T1");
  const std::string same = path("same.bin"), to_same = path("to_same.bin"), items = path("items");
  fs::create_directory(items);
  fs::create_symlink("same.bin", to_same);
  fs::create_symlink("x.rbf", path("x.dat"));
  fs::create_symlink("items/item_00003_CORE.bin", path("into_items.rbf"));
  const std::string own = ": give each output a file of its own";
  const std::vector<std::string> io_flash = {"io-flash", path("d.bin"), path("s.bin"), "--table", path("t.xml")};
  const auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct ROW {
    std::vector<std::string> args;
    std::string line;
  };
  const ROW rows[] = {
      {with(io_flash, {"-o", same, "--signature-output", same}),
       "kestro io-flash: -o and --signature-output name one file, \"" + same + "\"" + own},
      {with(io_flash, {"-o", same, "--signature-output", to_same}),
       "kestro io-flash: -o \"" + same + "\" and --signature-output \"" + to_same + "\" name one file" + own},
      {{"io-flash", same, same, "--table", path("t.xml")},
       "kestro io-flash: the descriptor (in place) and the signature block (in place) name one file, \"" + same + "\"" +
           own},
      {{"dump", path("in.rbf"), "--repair", "-o", path("x.rbf")},
       "kestro dump: -o \"" + path("x.rbf") + "\" and its dump \"" + path("x.dat") + "\" name one file" + own},
      {{"create", "--sof", sof, "-o", path("into_items.rbf"), "--split", items},
       "kestro create: -o \"" + path("into_items.rbf") + "\" and --split \"" + items +
           "\" name one file: -o leads to item_00003_CORE.bin in the split folder, a name of its item files" + own},
      // Spelled apart through folders still to be made: "." and ".." read
      // as the kernel reads them once the folders are made.
      {with(io_flash, {"-o", path("n/a.bin"), "--signature-output", path("n/./a.bin")}),
       "kestro io-flash: -o \"" + path("n/a.bin") + "\" and --signature-output \"" + path("n/./a.bin") +
           "\" name one file" + own},
      {with(io_flash, {"-o", path("n/a.bin"), "--signature-output", path("n/../n/a.bin")}),
       "kestro io-flash: -o \"" + path("n/a.bin") + "\" and --signature-output \"" + path("n/../n/a.bin") +
           "\" name one file" + own},
      {with(io_flash, {"-o", path("n/a.bin"), "--signature-output", path("m/../n//a.bin")}),
       "kestro io-flash: -o \"" + path("n/a.bin") + "\" and --signature-output \"" + path("m/../n//a.bin") +
           "\" name one file" + own},
      // The bitstream on its own split folder's name, neither there yet.
      {{"create", "--sof", sof, "-o", path("o.rbf"), "--split", path("o.rbf")},
       "kestro create: -o and --split name one file, \"" + path("o.rbf") + "\"" + own},
      {{"create", "--sof", sof, "-o", path("n/x.rbf"), "--split", path("n/./x.rbf")},
       "kestro create: -o \"" + path("n/x.rbf") + "\" and --split \"" + path("n/./x.rbf") + "\" name one file" + own},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.line);
    const auto before = snapshot();
    const RUN r = kestro(row.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, row.line + "\n");
    EXPECT_EQ(snapshot(), before);
  }
  // A hard link is another name, replaced on its own: the outputs pass this
  // check, and the run goes on to its inputs.
  write_bytes(same, std::string("old"));
  fs::create_hard_link(same, path("hard.bin"));
  const RUN hard = kestro(with(io_flash, {"-o", same, "--signature-output", path("hard.bin")}));
  EXPECT_EQ(hard.status, 1) << hard.err;
  EXPECT_EQ(hard.err.find("name one file"), std::string::npos) << hard.err;
}

// An output that lands on a file its run reads (named, or through the
// user's own link) is refused before any work, exit 2 and one line naming
// both, with nothing made: the run would replace what it reads. A
// subcommand's use in place is the one exception, for the output that
// replaces that input alone: the repaired bitstream (not its dump), a CMF
// patch, a design image copied over itself.
TEST_F(HostOutputs, AnOutputOverAnInputOfItsRunIsRefused) {
  const std::string sof = image("TKMM-SYN-T1");
  const std::string in = path("in.rbf"), cmf = path("main.cmf"), table = path("t.xml"), hex = path("boot.hex");
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", in}).status, 0);
  ASSERT_EQ(kestro({"--quiet", "firmware", "--family", "tuskar", "--device-pcf", "tk_miniminichip", "--file",
                    "main.cmf", "--sha", "SHA_256", "-o", cmf})
                .status,
            0);
  for (const std::string& file : {table, hex, path("d.bin"), path("s.bin"), path("h.bin")})
    write_bytes(file, std::string("kept"));
  fs::create_symlink("in.rbf", path("x.dat"));
  fs::create_symlink("boot.hex", path("loaded.sof"));
  fs::create_symlink("main.cmf", path("to_main.cmf"));
  const std::string own = " that this run reads name one file: give the output a file of its own";
  struct ROW {
    const char* program;
    std::vector<std::string> args;
    std::string line;
  };
  const ROW rows[] = {
      {KESTRO_HOST_COMMAND,
       {"dump", in, "--repair", "-o", path("x.rbf")},
       "kestro dump: its dump \"" + path("x.dat") + "\" and the bitstream \"" + in + "\"" + own},
      {KESTRO_HOST_COMMAND,
       {"dump", in, "-o", path("x.dat")},
       "kestro dump: -o \"" + path("x.dat") + "\" and the bitstream \"" + in + "\"" + own},
      {KESTRO_HOST_COMMAND,
       {"embed-bootloader", sof, path("loaded.sof"), "--hex", hex},
       "kestro embed-bootloader: output \"" + path("loaded.sof") + "\" and the boot loader \"" + hex + "\"" + own},
      {KESTRO_HOST_COMMAND,
       {"cmf-sig-hash", path("s.bin"), "--source", path("d.bin"), "-o", path("d.bin")},
       "kestro cmf-sig-hash: -o \"" + path("d.bin") + "\" and the file \"" + path("d.bin") + "\"" + own},
      {KESTRO_HOST_COMMAND,
       {"io-flash", path("d.bin"), path("s.bin"), "--table", table, "-o", table},
       "kestro io-flash: -o \"" + table + "\" and the document \"" + table + "\"" + own},
      // Each block may replace its own input, not the other's.
      {KESTRO_HOST_COMMAND,
       {"io-flash", path("d.bin"), path("s.bin"), "--table", table, "-o", path("o.bin"), "--signature-output",
        path("d.bin")},
       "kestro io-flash: --signature-output \"" + path("d.bin") + "\" and the file \"" + path("d.bin") + "\"" + own},
      {KESTRO_SOFGEN_COMMAND,
       {"image", "--device", "TKMM-SYN-T1", "--handoff", path("h.bin"), "-o", path("h.bin")},
       "kestro_sofgen: -o \"" + path("h.bin") + "\" and the file \"" + path("h.bin") + "\"" + own},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.line);
    const auto before = snapshot();
    const RUN r = run(row.program, row.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, row.line + "\n");
    EXPECT_EQ(snapshot(), before);
  }
  // The uses in place, by name or through a link to the input.
  const std::string built = read_text(in);
  const RUN repair = kestro({"--quiet", "dump", in, "--repair", "-o", in});
  ASSERT_EQ(repair.status, 0) << repair.err;
  EXPECT_EQ(read_text(in), built);
  EXPECT_NE(read_text(path("in.dat")).find("OPN_ENUM"), std::string::npos);
  const RUN count = kestro({"--quiet", "cmf-count", cmf, "--count", "1", "-o", path("to_main.cmf")});
  ASSERT_EQ(count.status, 0) << count.err;
  EXPECT_TRUE(fs::is_symlink(path("to_main.cmf")));
  EXPECT_EQ(kestro({"cmf-count", cmf, "--count", "2"}).status, 0) << "the count of 1 is in main.cmf";
  const RUN embedded = kestro({"--quiet", "embed-rbf", sof, sof});
  ASSERT_EQ(embedded.status, 0) << embedded.err;
  const RUN carried = kestro({"--quiet", "info", "--use-embedded", sof, "-o", path("carried.rbf")});
  ASSERT_EQ(carried.status, 0) << carried.err;
  EXPECT_EQ(read_text(path("carried.rbf")), built);
}

// An interrupt at any file of a `create --split` run, and at each file of a
// plain `create` and of the builder's `image`: the run ends with the signal,
// no temporary is left, and every earlier output (the bitstream and items
// of another part's run) is as it was.
TEST_F(HostOutputs, AnInterruptLeavesNoTemporaryAndEveryEarlierOutput) {
  const std::string earlier = image("TK5-SYN-A1");
  const std::string sof = image("TK4-SYN-H1");
  // A run without an interrupt stops twice per file: made and staged.
  fs::create_directory(path("counted"));
  int events = 0;
  const int whole = paused_run(
      KESTRO_HOST_COMMAND, {"--quiet", "create", "--sof", sof, "-o", path("counted.rbf"), "--split", path("counted")},
      0, 0, events);
  ASSERT_TRUE(WIFEXITED(whole) && WEXITSTATUS(whole) == 0) << read_text(path("stderr"));
  ASSERT_GT(events, 40);
  fs::remove_all(path("counted"));
  fs::remove(path("counted.rbf"));

  // The earlier outputs: another part's bitstream and items, and image.
  fs::create_directory(path("items"));
  const RUN first = kestro({"--quiet", "create", "--sof", earlier, "-o", path("out.rbf"), "--split", path("items")});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(run(KESTRO_SOFGEN_COMMAND, {"image", "--device", "TK5-SYN-A1", "-o", path("built.sof")}).status, 0);
  const auto before = snapshot();
  const std::vector<std::string> create = {"--quiet", "create",        "--sof",   sof,
                                           "-o",      path("out.rbf"), "--split", path("items")};

  struct MOMENT {
    const char* program;
    std::vector<std::string> args;
    int event;
    int signal_number;
  };
  std::vector<MOMENT> moments;
  // Twenty moments spread over the run, each file's two stops among them.
  for (int k = 0; k < 20; ++k)
    moments.push_back({KESTRO_HOST_COMMAND, create, 1 + k * (events - 1) / 19, k % 7 == 3 ? SIGTERM : SIGINT});
  moments.push_back({KESTRO_HOST_COMMAND, create, events / 2 + 1, SIGHUP});
  for (const int event : {1, 2}) {
    moments.push_back({KESTRO_HOST_COMMAND, {"--quiet", "create", "--sof", sof, "-o", path("out.rbf")}, event, SIGINT});
    moments.push_back(
        {KESTRO_SOFGEN_COMMAND, {"image", "--device", "TK4-SYN-H1", "-o", path("built.sof")}, event, SIGTERM});
  }
  for (const MOMENT& m : moments) {
    SCOPED_TRACE(std::string(m.program) + " at stop " + std::to_string(m.event) + ", signal " +
                 std::to_string(m.signal_number));
    int seen = 0;
    const int status = paused_run(m.program, m.args, m.event, m.signal_number, seen);
    EXPECT_EQ(seen, m.event);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == m.signal_number) << std::hex << status;
    EXPECT_EQ(snapshot(), before);
  }
}

// The bytes of every file in `folder`, by name.
std::map<std::string, std::string> contents(const std::string& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::directory_iterator(folder))
    found[entry.path().filename().string()] = kestro_read_text(entry.path().string());
  return found;
}

// The output folder renamed and replaced by a link to another folder while a
// run holds its temporary (made, or staged), with and without an interrupt
// then: the bitstream lands in the folder the walk found, or the interrupt
// leaves nothing there; the link's folder, planted with a file of the
// temporary's name, is neither written nor removed from.
TEST_F(HostOutputs, AnOutputFolderSwappedForALinkMidRunChangesNothing) {
  const std::string sof = image("TK5-SYN-A1");
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", path("reference.rbf")}).status, 0);
  const std::string reference = read_text(path("reference.rbf"));
  struct CASE {
    int stop;  // 1: the temporary made, 2: staged
    int signal_number;
  };
  const CASE cases[] = {{1, 0}, {2, 0}, {1, SIGINT}, {2, SIGTERM}};
  int n = 0;
  for (const CASE& c : cases) {
    SCOPED_TRACE("stop " + std::to_string(c.stop) + ", signal " + std::to_string(c.signal_number));
    const std::string out = path("d" + std::to_string(n)), moved = path("moved" + std::to_string(n));
    const std::string other = path("other" + std::to_string(n++));
    fs::create_directory(out);
    fs::create_directory(other);
    write_bytes(other + "/out.rbf", std::string("theirs"));
    std::map<std::string, std::string> planted;
    int seen = 0;
    const int status = paused_run(
        KESTRO_HOST_COMMAND, {"--quiet", "create", "--sof", sof, "-o", out + "/out.rbf"},
        [&](int stop) {
          if (stop != c.stop) return 0;
          fs::rename(out, moved);
          fs::create_symlink(other, out);
          for (const auto& entry : fs::directory_iterator(moved))
            write_bytes(other + "/" + entry.path().filename().string(), std::string("planted"));
          planted = contents(other);
          return c.signal_number;
        },
        seen);
    if (c.signal_number == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_text(path("stderr"));
      EXPECT_EQ(contents(moved), (std::map<std::string, std::string>{{"out.rbf", reference}}));
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << std::hex << status;
      EXPECT_TRUE(contents(moved).empty());
    }
    EXPECT_EQ(planted.size(), 2u);
    EXPECT_EQ(contents(other), planted);
  }
}

// A `dump --repair` run writes the repaired bitstream, reads it back and
// dumps it beside it. Its output folder renamed and replaced by a link to
// another folder, planted with files of the run's names, while the
// bitstream's temporary is held (made, staged) or the dump's is made: both
// files land in the folder found first, with the bytes of an undisturbed
// run, and the link's folder is neither read, written nor removed from.
TEST_F(HostOutputs, ARepairFolderSwappedForALinkKeepsTheBitstreamAndItsDumpTogether) {
  const std::string sof = image("TK5-SYN-A1");
  const std::string rbf = path("design.rbf");
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", rbf}).status, 0);
  fs::create_directory(path("reference"));
  const RUN whole = kestro({"--quiet", "dump", rbf, "--repair", "-o", path("reference/x.rbf")});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const auto reference = contents(path("reference"));
  ASSERT_EQ(reference.size(), 2u);
  // Stops: 1 and 2 the bitstream's temporary made and staged, 3 the dump's
  // made (the bitstream in place and read back).
  for (const int at : {1, 2, 3}) {
    SCOPED_TRACE("stop " + std::to_string(at));
    const std::string n = std::to_string(at);
    const std::string out = path("d" + n), moved = path("moved" + n), other = path("other" + n);
    fs::create_directory(out);
    fs::create_directory(other);
    // The link's folder holds a sound bitstream of the output's name, so a
    // run that read the bitstream back there would go on without a word.
    write_bytes(other + "/x.rbf", read_text(rbf));
    write_bytes(other + "/x.dat", std::string("theirs"));
    std::map<std::string, std::string> planted;
    int seen = 0;
    const int status = paused_run(
        KESTRO_HOST_COMMAND, {"--quiet", "dump", rbf, "--repair", "-o", out + "/x.rbf"},
        [&](int stop) {
          if (stop != at) return 0;
          fs::rename(out, moved);
          fs::create_symlink(other, out);
          for (const auto& entry : fs::directory_iterator(moved))
            write_bytes(other + "/" + entry.path().filename().string(), std::string("planted"));
          planted = contents(other);
          return 0;
        },
        seen);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_text(path("stderr"));
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(contents(moved), reference);
    EXPECT_EQ(contents(other), planted);
  }
}

// The --split folder renamed and replaced by a link to a folder of an
// earlier run's items between two items: every item lands in the folder
// checked before any work, and the other folder keeps its items.
TEST_F(HostOutputs, ASplitFolderSwappedBetweenItemsKeepsEveryItemInPlace) {
  const std::string sof = image("TK5-SYN-A1");
  fs::create_directory(path("reference"));
  ASSERT_EQ(
      kestro({"--quiet", "create", "--sof", sof, "-o", path("reference.rbf"), "--split", path("reference")}).status, 0);
  const auto reference = contents(path("reference"));
  ASSERT_GT(reference.size(), 2u);
  fs::create_directory(path("items"));
  fs::create_directory(path("other"));
  for (const auto& item : reference) write_bytes(path("other/" + item.first), std::string("earlier"));
  const auto other = contents(path("other"));
  int seen = 0;
  // Stop 2: the first item staged; stop 3: the second one made.
  const int status = paused_run(
      KESTRO_HOST_COMMAND, {"--quiet", "create", "--sof", sof, "-o", path("out.rbf"), "--split", path("items")},
      [&](int stop) {
        if (stop == 2) {
          fs::rename(path("items"), path("moved"));
          fs::create_symlink(path("other"), path("items"));
        }
        return 0;
      },
      seen);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_text(path("stderr"));
  EXPECT_EQ(contents(path("moved")), reference);
  EXPECT_EQ(contents(path("other")), other);
  EXPECT_EQ(read_text(path("out.rbf")), read_text(path("reference.rbf")));
}

// `dump --repair` over an earlier repaired bitstream and its dump,
// interrupted at each file of the pair (the bitstream's temporary made and
// staged, the dump's made and staged): both earlier files stay, and no
// temporary is left. Undisturbed, both new files land together.
TEST_F(HostOutputs, AnInterruptedRepairLeavesBothEarlierFiles) {
  const std::string earlier = path("earlier.rbf"), input = path("input.rbf");
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", image("TK5-SYN-A1"), "-o", earlier}).status, 0);
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", image("TK4-SYN-H1"), "-o", input}).status, 0);
  ASSERT_EQ(kestro({"--quiet", "dump", earlier, "--repair", "-o", path("r.rbf")}).status, 0);
  const auto before = snapshot();
  const std::vector<std::string> repair = {"--quiet", "dump", input, "--repair", "-o", path("r.rbf")};
  for (const int stop : {1, 2, 3, 4}) {
    SCOPED_TRACE("stop " + std::to_string(stop));
    int seen = 0;
    const int status = paused_run(KESTRO_HOST_COMMAND, repair, stop, SIGINT, seen);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << std::hex << status;
    EXPECT_EQ(snapshot(), before);
  }
  const std::string earlier_dump = read_text(path("r.dat"));
  fs::create_directory(path("reference"));
  ASSERT_EQ(kestro({"--quiet", "dump", input, "--repair", "-o", path("reference/r.rbf")}).status, 0);
  const RUN whole = kestro(repair);
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(read_text(path("r.rbf")), read_text(input));
  EXPECT_EQ(read_text(path("r.dat")), read_text(path("reference/r.dat")));
  EXPECT_NE(read_text(path("r.dat")), earlier_dump);
}

// The missing folders of an output are made when it is written, from the
// folder its check found: one the run has just made, replaced by a link
// before the file is opened, is refused (exit 1, a line naming it), and
// nothing is made or written where the link leads; for the bitstream the
// program writes, and for the certificate the library writes.
TEST_F(HostOutputs, AFolderTheRunMadeIsNeverLookedUpAgain) {
  fs::create_directory(path("victim"));
  const std::string uid = "0123456789ABCDEF";
  const std::string sof = image("TK5-SYN-A1");
  struct ROW {
    std::string subcommand;
    std::vector<std::string> args;  // "OUT" stands for the output
  };
  const ROW rows[] = {
      {"create", {"--quiet", "create", "--sof", sof, "-o", "OUT"}},
      {"gen-cert", {"gen-cert", "--uid", uid, "--flag", "0x100", "--device-id", std::string(64, 'A'), "-o", "OUT"}},
  };
  int n = 0;
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.subcommand);
    const std::string top = path("nf" + std::to_string(n++));
    fs::create_directory(top);
    const std::string target = top + "/new/a/out" + (row.subcommand == "create" ? ".rbf" : ".cert");
    std::vector<std::string> args = row.args;
    for (std::string& arg : args) {
      if (arg == "OUT") arg = target;
    }
    // Stops: "new" made, "a" made, then the file's temporary made.
    int seen = 0;
    const int status = paused_run(
        KESTRO_HOST_COMMAND, args,
        [&](int stop) {
          if (stop == 2) {
            fs::rename(top + "/new/a", top + "/new/moved");
            fs::create_symlink(path("victim"), top + "/new/a");
          }
          return 0;
        },
        seen);
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << std::hex << status;
    const RUN r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(path("stdout")), read_text(path("stderr"))};
    expect_one_line(r, "kestro " + row.subcommand + ": ",
                    "the folder " + top + "/new/a that this run made was replaced meanwhile");
    // The line names the file once.
    EXPECT_EQ(r.err.find(target), r.err.rfind(target)) << r.err;
    EXPECT_TRUE(fs::is_empty(path("victim")));
    EXPECT_TRUE(fs::is_empty(top + "/new/moved"));
  }
}

// io-flash makes the missing folders of its two outputs, as every output
// does, and writes both blocks there.
TEST_F(HostOutputs, IoFlashMakesTheFoldersOfItsOutputs) {
  fs::create_directory(path("items"));
  ASSERT_EQ(
      kestro({"--quiet", "create", "--sof", image("TK5-SYN-A1"), "-o", path("split.rbf"), "--split", path("items")})
          .status,
      0);
  write_bytes(path("table.xml"), std::string("<qspi_table chip_select=\"INACTIVE\" flash0_map=\"0\">"
                                             "<device_settings word0=\"1\"/></qspi_table>\n"));
  const RUN r =
      kestro({"--quiet", "io-flash", path("items/item_00001_IO.bin"), path("items/item_00002_NEXT.bin"), "--table",
              path("table.xml"), "-o", path("newdir/deeper/d.bin"), "--signature-output", path("newdir/s.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(path("newdir/deeper/d.bin")).size(), 4096u);
  EXPECT_EQ(read_text(path("newdir/s.bin")).size(), 4096u);
}

// The folder of -o and of --split renamed and replaced by the user's own
// link while the run waits for its design image (a FIFO): the bitstream
// and its items (their folder made then) land together in the folder the
// check found, and nothing goes where the link leads.
TEST_F(HostOutputs, OneRunsOutputsLandTogetherWhereTheCheckFoundThem) {
  const std::string sof = image("TK5-SYN-A1");
  fs::create_directory(path("reference"));
  ASSERT_EQ(
      kestro({"--quiet", "create", "--sof", sof, "-o", path("reference.rbf"), "--split", path("reference")}).status, 0);
  fs::create_directory(path("out"));
  fs::create_directory(path("elsewhere"));
  ASSERT_EQ(::mkfifo(path("img.sof").c_str(), 0644), 0);
  const pid_t pid =
      started(KESTRO_HOST_COMMAND,
              {"--quiet", "create", "--sof", path("img.sof"), "-o", path("out/x.rbf"), "--split", path("out/items")},
              [] { return true; });
  ASSERT_GT(pid, 0);
  // The run has checked its outputs once it opens the image to read it: a
  // writer's open without waiting succeeds only then.
  int fifo = -1;
  while ((fifo = ::open(path("img.sof").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO)
    ::usleep(1000);
  ASSERT_GE(fifo, 0) << std::strerror(errno);
  fs::rename(path("out"), path("out.old"));
  fs::create_symlink(path("elsewhere"), path("out"));
  ASSERT_EQ(::fcntl(fifo, F_SETFL, 0), 0);
  const std::string bytes = read_text(sof);
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::write(fifo, bytes.data() + sent, bytes.size() - sent);
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
  }
  ::close(fifo);
  int status = -1;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_text(path("stderr"));
  EXPECT_EQ(read_text(path("out.old/x.rbf")), read_text(path("reference.rbf")));
  EXPECT_EQ(contents(path("out.old/items")), contents(path("reference")));
  EXPECT_TRUE(fs::is_empty(path("elsewhere")));
}

// The writer's test pause tells its events only on a pipe or a FIFO: given
// a regular file (or the output's own temporary, whose descriptor a user
// may guess), it writes nothing there and the run's output is whole.
TEST_F(HostOutputs, TheWritersTestPauseNeverWritesIntoAFile) {
  const std::string sof = image("TKMM-SYN-T1");
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", path("reference.rbf")}).status, 0);
  write_bytes(path("told.txt"), std::string());
  // Descriptor 9: the regular file; 8: an input that ends at once. Every
  // descriptor from 3 to 20 as <out>, so that the temporary's own is among
  // them.
  for (int out = 3; out <= 20; ++out) {
    SCOPED_TRACE(out);
    const std::string pause = std::to_string(out) + ",8";
    const std::string told = path("told.txt");
    const pid_t pid = started(KESTRO_HOST_COMMAND, {"--quiet", "create", "--sof", sof, "-o", path("out.rbf")}, [&] {
      const int file = ::open(told.c_str(), O_WRONLY | O_APPEND);
      const int none = ::open("/dev/null", O_RDONLY);
      return file >= 0 && none >= 0 && dup2(file, 9) >= 0 && dup2(none, 8) >= 0 &&
             ::setenv("RUX_TEST_WRITE_PAUSE", pause.c_str(), 1) == 0;
    });
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
    EXPECT_EQ(read_text(path("out.rbf")), read_text(path("reference.rbf")));
    EXPECT_EQ(read_text(told), "");
  }
}

// An item name in the split folder that is a link, the user's own or one
// planted there: the item replaces the link as a name, and the file where
// it led keeps its bytes.
TEST_F(HostOutputs, AnItemNameThatIsALinkIsReplacedAsAName) {
  fs::create_directories(path("items"));
  fs::create_directories(path("victim"));
  write_bytes(path("victim/keep"), std::string("keep"));
  fs::create_symlink("../victim/keep", path("items/item_00001_IO.bin"));
  const RUN r =
      kestro({"--quiet", "create", "--sof", image("TK5-SYN-A1"), "-o", path("out.rbf"), "--split", path("items")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(path("victim/keep")), "keep");
  EXPECT_EQ(kestro_test_node_kind(path("items/item_00001_IO.bin")), "file");
  EXPECT_GT(read_text(path("items/item_00001_IO.bin")).size(), 0u);
}

// A backslash is a character of a name, as the kernel reads it, for every
// output of both programs. A use in place of an input named with one
// patches that input, as a run into a file of its own would write it, and
// the file at the name a backslash would split into (another file of the
// user's, or a folder not there) stays as it was; an output named from
// such an input lands beside it. The library's writer of dumps reads a
// backslash as a folder separator, so a dump's name that holds one is
// refused before any work (exit 2), with nothing made.
TEST_F(HostOutputs, ABackslashIsACharacterOfAName) {
  const std::string sof = image("TK5-SYN-A1");
  fs::create_directory(path("items"));
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", path("in.rbf"), "--split", path("items")}).status, 0);
  ASSERT_EQ(kestro({"--quiet", "firmware", "--family", "tuskar", "--device-pcf", "tk5", "--file", "main.cmf", "-o",
                    path("c\\m.cmf")})
                .status,
            0);
  write_bytes(path("t.xml"), std::string("<qspi_table chip_select=\"INACTIVE\" flash0_map=\"0\">"
                                         "<device_settings word0=\"1\"/></qspi_table>\n"));
  fs::copy_file(path("items/item_00001_IO.bin"), path("e\\d.bin"));
  fs::copy_file(path("items/item_00002_NEXT.bin"), path("e\\s.bin"));
  fs::copy_file(sof, path("f\\t.sof"));
  fs::copy_file(path("in.rbf"), path("a\\in.rbf"));
  // Another file of the user's where "c\" and "e\" would split; no folder
  // "f" or "a".
  for (const char* other : {"c/m.cmf", "e/d.bin", "e/s.bin"}) {
    fs::create_directories(fs::path(path(other)).parent_path());
    write_bytes(path(other), std::string("another file"));
  }
  struct ROW {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string line;  // stdout when the run passes, stderr when refused
    // The files the run writes, each with the same run's output into a
    // file of its own (its args with these after them).
    std::vector<std::pair<std::string, std::vector<std::string>>> written;
  };
  const std::string refused =
      "\" holds a backslash, which the library's writer of dumps reads as a folder separator, so it would write "
      "another file: give the output another name";
  const ROW rows[] = {
      {KESTRO_HOST_COMMAND,
       {"cmf-count", path("c\\m.cmf"), "--count", "1"},
       0,
       path("c\\m.cmf") + ": main image count 1",
       {{path("c\\m.cmf"), {"-o", path("ref.cmf")}}}},
      {KESTRO_HOST_COMMAND,
       {"cmf-pointers", path("c\\m.cmf"), "--pointer", "4096"},
       0,
       path("c\\m.cmf") + ": 1 main image pointer and 0 remote-update pointers set",
       {{path("c\\m.cmf"), {"-o", path("ref.cmf")}}}},
      {KESTRO_HOST_COMMAND,
       {"io-flash", path("e\\d.bin"), path("e\\s.bin"), "--table", path("t.xml")},
       0,
       path("e\\d.bin") + ": QSPI table of " + path("t.xml") + ", with its signature block " + path("e\\s.bin"),
       {{path("e\\d.bin"), {"-o", path("ref_d.bin")}}, {path("e\\s.bin"), {"--signature-output", path("ref_s.bin")}}}},
      {KESTRO_HOST_COMMAND,
       {"cmf-sig-hash", path("e\\s.bin"), "--source", path("e\\d.bin")},
       0,
       path("e\\s.bin") + ": signature block with the digest of " + path("e\\d.bin"),
       {{path("e\\s.bin"), {"-o", path("ref_s.bin")}}}},
      {KESTRO_HOST_COMMAND,
       {"create", "--sof", path("f\\t.sof")},
       0,
       path("f\\t.rbf") + ": 41 blocks",
       {{path("f\\t.rbf"), {"-o", path("ref.rbf")}}}},
      {KESTRO_HOST_COMMAND,
       {"dump", path("a\\in.rbf"), "--repair", "-o", path("a\\in.rbf")},
       2,
       "kestro dump: -o \"" + path("a\\in.rbf") + refused,
       {}},
      {KESTRO_HOST_COMMAND,
       {"dump", path("a\\in.rbf")},
       2,
       "kestro dump: the dump \"" + path("a\\in.rbf.dat") + refused + " with -o",
       {}},
      {KESTRO_HOST_COMMAND,
       {"dump", path("in.rbf"), "-o", path("a\\b.dat")},
       2,
       "kestro dump: -o \"" + path("a\\b.dat") + refused,
       {}},
      {KESTRO_SOFGEN_COMMAND, {"meta", "--all", "--db", path("j\\db")}, 0, "", {{path("j\\db"), {}}}},
      {KESTRO_SOFGEN_COMMAND, {"firmware", "--all", "--dir", path("k\\fw")}, 0, "", {{path("k\\fw"), {}}}},
      {KESTRO_SOFGEN_COMMAND,
       {"image", "--device", "TKMM-SYN-T1", "-o", path("x\\y.sof")},
       0,
       "",
       {{path("x\\y.sof"), {}}}},
      // The embedding last: it changes the image the rows above read.
      {KESTRO_HOST_COMMAND,
       {"embed-rbf", path("f\\t.sof"), path("f\\t.sof")},
       0,
       path("f\\t.sof") + ": design image carrying its bitstreams",
       {{path("f\\t.sof"), {}}}},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.args[0] + " " + row.args[1]);
    // The run into files of their own first, from the same inputs.
    std::vector<std::string> own = row.args;
    for (const auto& file : row.written) own.insert(own.end(), file.second.begin(), file.second.end());
    if (own.size() > row.args.size()) {
      ASSERT_EQ(run(row.program, own).status, 0) << read_text(path("stderr"));
    }
    auto before = snapshot();
    const RUN r = run(row.program, row.args);
    ASSERT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(row.status == 0 ? r.out : r.err, row.line.empty() ? "" : row.line + "\n");
    auto after = snapshot();
    for (const auto& file : row.written) {
      const std::string name = fs::relative(file.first, path("")).string();
      EXPECT_TRUE(after.count(name)) << name;
      if (!file.second.empty()) {
        EXPECT_EQ(read_text(file.first), read_text(file.second.back()));
      }
      // A folder's entries go with it.
      for (auto* files : {&before, &after}) {
        for (auto entry = files->begin(); entry != files->end();)
          entry = entry->first.compare(0, name.size(), name) == 0 ? files->erase(entry) : std::next(entry);
      }
    }
    EXPECT_EQ(after, before);
  }
  EXPECT_EQ(read_text(path("c/m.cmf")), "another file");
  EXPECT_EQ(read_text(path("e/d.bin")), "another file");
  EXPECT_EQ(read_text(path("e/s.bin")), "another file");
}

// Odd names are names: a bitstream named ".rbf" is repaired with its dump
// beside it as ".dat", and a certificate store named as a folder is
// refused as every output named so is.
TEST_F(HostOutputs, AnOddNameIsTakenAsAName) {
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", image("TK5-SYN-A1"), "-o", path("in.rbf")}).status, 0);
  const RUN repaired =
      kestro_run_command_set_up(KESTRO_HOST_COMMAND, {"dump", "in.rbf", "--repair", "-o", ".rbf"}, path("stdout"),
                                path("stderr"), [&] { return ::chdir(path("").c_str()) == 0; });
  ASSERT_EQ(repaired.status, 0) << repaired.err;
  EXPECT_EQ(repaired.out, ".rbf: repaired in.rbf, dumped into .dat\n");
  EXPECT_EQ(read_text(path(".rbf")), read_text(path("in.rbf")));
  EXPECT_NE(read_text(path(".dat")).find("OPN_ENUM"), std::string::npos);

  const auto before = snapshot();
  const RUN store = kestro({"cert", "--cert-db", path("nn/.."), "list"});
  EXPECT_EQ(store.status, 1);
  EXPECT_EQ(store.err, "kestro cert list: Cannot write " + path("nn/..") + ": it names a folder, not a file\n");
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
