// A user's words in the lines of both programs, whoever builds the line (the
// host, the library, the builder): shown within bounds and escaped, so that
// no word can flood a line or change the terminal; an input that cannot be
// read refused with the system's reason; an output named by an empty word,
// or a --split folder that is a regular file, refused for what it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestro_host_fixture.h"

namespace {

namespace fs = std::filesystem;

class HostWords : public KestroHostTest {
 protected:
  // `program` run as the user nobody when the test runs as root (whom no
  // permission bit stops), else as the test's user.
  RUN run_unprivileged(const char* program, std::vector<std::string> args) const {
    if (::geteuid() != 0) return run(program, args);
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    return kestro_run_command_set_up(program, std::move(args), path("stdout"), path("stderr"),
                                     [] { return ::setgid(65534) == 0 && ::setuid(65534) == 0; });
  }
};

// Nothing in `text` that a terminal would act on: no control byte but the
// line feeds, no control character of two bytes (U+0080 to U+009F), and no
// byte outside a UTF-8 sequence.
::testing::AssertionResult safe_for_a_terminal(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const size_t bytes = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool safe = bytes > 0 && at + bytes <= text.size() && ((c >= 0x20 && c != 0x7F) || c == '\n');
    for (size_t i = 1; safe && i < bytes; ++i) safe = (static_cast<unsigned char>(text[at + i]) & 0xC0) == 0x80;
    if (safe && c == 0xC2) safe = static_cast<unsigned char>(text[at + 1]) >= 0xA0;
    if (!safe)
      return ::testing::AssertionFailure() << "byte " << int(c) << " at " << at << " of " << text.substr(0, 400);
    at += bytes;
  }
  return ::testing::AssertionSuccess();
}

// An escape character, a line feed and bytes of no UTF-8 character in a
// word of the user's, wherever a line quotes it: the library's sentence of a
// --replace value, the host's of a --part or a path, the builder's of a
// --device, and the result line naming an output.
TEST_F(HostWords, ControlBytesOfAWordAreShownEscaped) {
  const std::string sof = image("TKMM-SYN-T1");
  const std::string out = path("out.rbf");
  const std::string not_built =
      "kestro special: special bitstream \"pr\" does not build from its description with the values given "
      "(--replace names the files it reads): SOF file ";
  std::string binary = "KESTRO_XML_DESIGN_FILE=";
  for (int c = 1; c < 256; ++c) {
    if (c != '|' && c != '=') binary += static_cast<char>(c);
  }
  binary += ".pmsf";
  struct CASE {
    const char* program;
    std::vector<std::string> args;
    int status;
    std::string line;  // the whole of stderr, or its start when `start` is set
    bool start = false;
  };
  const std::vector<CASE> cases = {
      {KESTRO_HOST_COMMAND,
       {"special", "--part", "TKMM-SYN-T1", "--name", "pr", "--replace",
        "KESTRO_XML_DESIGN_FILE=a kestro: fake line\033[2J\nb.pmsf", "-o", out},
       2,
       not_built + "a kestro: fake line\\033[2J\\nb.pmsf does not exist\n"},
      {KESTRO_HOST_COMMAND,
       {"special", "--part", "TKMM-SYN-T1", "--name", "pr", "--replace", "KESTRO_XML_DESIGN_FILE=\xFF\xFE.pmsf", "-o",
        out},
       2,
       not_built + "\\xff\\xfe.pmsf does not exist\n"},
      {KESTRO_HOST_COMMAND,
       {"special", "--part", "TKMM-SYN-T1", "--name", "pr", "--replace", binary, "-o", out},
       2,
       not_built + "\\001\\002\\003\\004\\005\\006\\007\\010\\t\\n\\013",
       true},
      {KESTRO_HOST_COMMAND,
       {"create", "--sof", sof, "--part", "\xFF\xFF\xFF", "-o", out},
       2,
       "kestro create: --part \"\\xff\\xff\\xff\" is no part of the parts list ",
       true},
      {KESTRO_HOST_COMMAND,
       {"create", "--sof", sof, "--part",
        "\033[2J\n\xC2\x9B"
        "2J\xC3\xA9",
        "-o", out},
       2,
       "kestro create: --part \"\\033[2J\\n\\xc2\\x9b2J\xC3\xA9\" is no part of the parts list ",
       true},
      {KESTRO_HOST_COMMAND,
       {"verify", path("a\033[2Jb.rbf")},
       1,
       "kestro verify: cannot read \"" + path("a\\033[2Jb.rbf") + "\": No such file or directory\n"},
      {KESTRO_SOFGEN_COMMAND,
       {"image", "--device", "\033]0;title\007", "-o", path("x.sof")},
       1,
       "kestro_sofgen: Unknown device or part \"\\033]0;title\\007\"; kestro_sofgen image --help lists the parts "
       "and devices\n"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.line);
    const RUN r = run(c.program, c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.start) {
      EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    } else {
      EXPECT_EQ(r.err, c.line);
    }
    EXPECT_TRUE(safe_for_a_terminal(r.err));
    EXPECT_EQ(r.out, "");
  }
  // The one line a run prints on stdout names its output the same way.
  const RUN written = kestro({"create", "--sof", sof, "-o", path("o\033[2J.rbf")});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out.rfind(path("o\\033[2J.rbf") + ": ", 0), 0u) << written.out;
  EXPECT_TRUE(safe_for_a_terminal(written.out));
  EXPECT_TRUE(fs::is_regular_file(path("o\033[2J.rbf")));
}

// The library's own lines under -v (lines it writes for standard output,
// which the host shows on stderr) follow the rule of every other line: the
// --cmf-source a run takes, and the image whose device carries no
// bitstreams. Without -v they are shown nowhere.
TEST_F(HostWords, TheLibrarysOwnLinesFollowTheRule) {
  const std::string sof = image("TKMM-SYN-T1");
  const std::string archive = path("fw\033[7mX.zip");
  fs::copy_file(std::string(KESTRO_SOURCE_DATA_DIR) + "/programmer/firmware/tuskar.zip", archive);
  const RUN shown = kestro({"-v", "create", "--sof", sof, "--cmf-source", archive, "-o", path("shown.rbf")});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.err.find("\nCMF Firmware source: " + path("fw\\033[7mX.zip") + "\n"), std::string::npos) << shown.err;
  EXPECT_TRUE(safe_for_a_terminal(shown.err));
  const RUN plain = kestro({"create", "--sof", sof, "--cmf-source", archive, "-o", path("plain.rbf")});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err.find("CMF Firmware source"), std::string::npos) << plain.err;
  EXPECT_EQ(plain.out, path("plain.rbf") + ": 24 blocks\n");

  const std::string odd = image("TKMM-SYN-T1", {"--device-name", "A\033B\xFF"}, "odd.sof");
  const RUN refused = kestro({"-v", "embed-rbf", odd, path("carrying.sof")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("\nError: File " + odd +
                             " with device A\\033B\\xff does not support bitstream embedded in SOF\n"),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(safe_for_a_terminal(refused.err));
  EXPECT_EQ(refused.out, "");
}

// The answers of info and legacy show the texts of the file escaped, each
// on its one line: an image received from anyone cannot colour or retitle
// the terminal of whoever inspects it.
TEST_F(HostWords, TheTextsOfAFileInAnAnswerAreEscaped) {
  const std::string sof = image("TKMM-SYN-T1",
                                {"--device-name", "A\033]0;T\007B\xFF", "--creator",
                                 "c\xC2\x9B"
                                 "1m\xC3\xA9",
                                 "--comment", "\033[31mred\xFF\nnext"},
                                "odd.sof");
  const std::string device = "device: A\\033]0;T\\007B\\xff\n", creator = "creator: c\\xc2\\x9b1m\xC3\xA9\n",
                    comment = "comment: \\033[31mred\\xff\\nnext\n";
  const RUN info = kestro({"info", sof});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out.rfind(device, 0), 0u) << info.out;
  EXPECT_NE(info.out.find("\n" + creator + comment), std::string::npos) << info.out;
  EXPECT_TRUE(safe_for_a_terminal(info.out));
  const RUN legacy = kestro({"legacy", sof});
  EXPECT_EQ(legacy.status, 0) << legacy.err;
  EXPECT_EQ(legacy.out.substr(legacy.out.find('\n') + 1), creator + comment);
  EXPECT_TRUE(safe_for_a_terminal(legacy.out));
}

// A long output name is cut wherever a line names it, the name the dump
// derives from it included, however the name is spelled.
TEST_F(HostWords, ALongOutputNameIsCutInEveryLine) {
  const std::string sof = image("TKMM-SYN-T1");
  const std::string rbf = path("in.rbf");
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", rbf}).status, 0);
  const std::string letters(230, 'L');
  const auto cut = [](const std::string& name) {
    return name.substr(0, 200) + "... (" + std::to_string(name.size()) + " characters)";
  };
  const std::string repaired = path("Q/" + letters + "/" + letters + ".rbf");
  const RUN r = kestro({"dump", rbf, "--repair", "--mode", "1", "-o", repaired});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, cut(repaired) + ": repaired " + rbf + ", dumped into " +
                       cut(path("Q/" + letters + "/" + letters + ".dat")) + "\n");
  // Spelled with backslashes, the name is refused before any work (the
  // writer of dumps would read them as separators), and the refusal names
  // it cut as well.
  const std::string spelled = path("P\\" + letters + "\\" + letters + ".rbf");
  const RUN other = kestro({"dump", rbf, "--repair", "--mode", "1", "-o", spelled});
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(other.err, "kestro dump: -o \"" + cut(spelled) +
                           "\" holds a backslash, which the library's writer of dumps reads as a folder separator, so "
                           "it would write another file: give the output another name\n");
}

// Where a finished line is rewritten, a piece of a user's word is found
// only as the user's: never inside a character of the line, and never as
// one of the line's own line breaks.
TEST_F(HostWords, APieceOfAWordIsFoundOnlyAsTheUsers) {
  const RUN threads = kestro({"--threads", "\xC3\xA9:\xA9", "create", "--sof", path("x.sof")});
  EXPECT_EQ(threads.status, 2);
  EXPECT_EQ(threads.err, "kestro create: --threads: \"\xC3\xA9:\\xa9\" is not a whole number from 0 up\n");
  const RUN check = run(KESTRO_SOFGEN_COMMAND, {"firmware", "--check", "a:\n:b"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err,
            "kestro_sofgen: Cannot read a:\\n:b/tuskar.zip: No such file or directory\n"
            "Cannot read a:\\n:b/wiralunde.zip: No such file or directory\n");
}

// An input that cannot be read is refused with the system's reason, for the
// host's readers and the builder's: missing, behind a name that is no
// folder, or (for another user than root) without the permission to read it.
TEST_F(HostWords, AnInputThatCannotBeReadSaysWhy) {
  const std::string sof = image("TKMM-SYN-T1");
  write_bytes(path("plain"), std::string("a regular file"));
  write_bytes(path("locked.rbf"), std::string("no one may read this"));
  ASSERT_EQ(::chmod(path("locked.rbf").c_str(), 0), 0);
  fs::create_directory(path("open"));
  ASSERT_EQ(::chmod(path("open").c_str(), 0777), 0);
  const std::string missing = ": No such file or directory\n";
  struct CASE {
    const char* program;
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<CASE> cases = {
      {KESTRO_HOST_COMMAND,
       {"create", "--sof", path("nope.sof")},
       "kestro create: cannot read \"" + path("nope.sof") + "\""},
      {KESTRO_HOST_COMMAND, {"verify", path("nope.rbf")}, "kestro verify: cannot read \"" + path("nope.rbf") + "\""},
      {KESTRO_HOST_COMMAND,
       {"embed-bootloader", sof, path("out.sof"), "--hex", path("plain/x.hex")},
       "kestro embed-bootloader: cannot read \"" + path("plain/x.hex") + "\": Not a directory\n"},
      {KESTRO_HOST_COMMAND,
       {"hash-kind", path("plain/x.rbf")},
       "kestro hash-kind: cannot read \"" + path("plain/x.rbf") + "\": Not a directory\n"},
      {KESTRO_SOFGEN_COMMAND,
       {"image", "--device", "TKMM-SYN-T1", "--handoff", path("nope.bin"), "-o", path("x.sof")},
       "kestro_sofgen: Cannot read " + path("nope.bin")},
      {KESTRO_SOFGEN_COMMAND, {"report", path("nope.sof")}, "kestro_sofgen: Cannot open " + path("nope.sof")},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.line);
    const RUN r = run(c.program, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line.back() == '\n' ? c.line : c.line + missing);
    EXPECT_EQ(r.out, "");
  }
  const RUN locked = run_unprivileged(KESTRO_HOST_COMMAND, {"verify", path("locked.rbf")});
  EXPECT_EQ(locked.status, 1);
  EXPECT_EQ(locked.err, "kestro verify: cannot read \"" + path("locked.rbf") + "\": Permission denied\n");
  const RUN locked_handoff = run_unprivileged(KESTRO_SOFGEN_COMMAND, {"image", "--device", "TKMM-SYN-T1", "--handoff",
                                                                      path("locked.rbf"), "-o", path("open/x.sof")});
  EXPECT_EQ(locked_handoff.status, 1);
  EXPECT_EQ(locked_handoff.err, "kestro_sofgen: Cannot read " + path("locked.rbf") + ": Permission denied\n");
}

// An output option given an empty word names no output: it is refused (exit
// 2, one line naming the option) rather than read as the option left out,
// which would write the default file or the input in place. A --split
// folder that is a regular file is refused as one.
TEST_F(HostWords, AnOutputMustNameOne) {
  const std::string sof = image("TKMM-SYN-T1");
  write_bytes(path("image.cmf"), std::string(8192, '\0'));
  struct CASE {
    const char* program;
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<CASE> cases = {
      {KESTRO_HOST_COMMAND, {"create", "--sof", sof, "-o", ""}, "kestro create: -o must name a file, not be empty"},
      {KESTRO_HOST_COMMAND,
       {"create", "--sof", sof, "--output", ""},
       "kestro create: -o must name a file, not be empty"},
      {KESTRO_HOST_COMMAND,
       {"create", "--sof", sof, "--split", ""},
       "kestro create: --split must name a folder, not be empty"},
      {KESTRO_HOST_COMMAND, {"dump", path("x.rbf"), "-o", ""}, "kestro dump: -o must name a file, not be empty"},
      {KESTRO_HOST_COMMAND,
       {"cmf-count", path("image.cmf"), "--count", "1", "-o", ""},
       "kestro cmf-count: -o must name a file, not be empty"},
      {KESTRO_HOST_COMMAND,
       {"io-flash", path("d.bin"), path("s.bin"), "--table", path("t.xml"), "--signature-output", ""},
       "kestro io-flash: --signature-output must name a file, not be empty"},
      {KESTRO_HOST_COMMAND, {"embed-rbf", sof, ""}, "kestro embed-rbf: the output must name a file, not be empty"},
      {KESTRO_HOST_COMMAND,
       {"zsg-fuse", path("k.zsg"), "-o", ""},
       "kestro zsg-fuse: -o must name a file, not be empty"},
      {KESTRO_HOST_COMMAND,
       {"gen-cert", "--uid", "0123456789ABCDEF", "--flag", "0x100", "--device-id", std::string(64, 'A'), "-o", ""},
       "kestro gen-cert: -o must name a file, not be empty"},
      {KESTRO_SOFGEN_COMMAND, {"image", "--device", "TKMM-SYN-T1", "-o", ""}, "kestro_sofgen: -o must name a file"},
      {KESTRO_SOFGEN_COMMAND, {"meta", "--device", "tk5", "-o", ""}, "kestro_sofgen: -o must name a file"},
      {KESTRO_SOFGEN_COMMAND, {"meta", "--all", "--db", ""}, "kestro_sofgen: --db must name a folder"},
      {KESTRO_SOFGEN_COMMAND, {"firmware", "--all", "--dir", ""}, "kestro_sofgen: --dir must name a folder"},
  };
  const std::vector<std::string> before = files();
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.line);
    const RUN r = run(c.program, c.args);
    EXPECT_EQ(r.status, 2);
    // The builder's usage follows its line.
    const bool builder = c.program == std::string(KESTRO_SOFGEN_COMMAND);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.line + (builder ? ", not be empty\n" : "\n"));
    if (!builder) {
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(files(), before);
  }
  write_bytes(path("t.sof"), std::string("a regular file"));
  const RUN split = kestro({"create", "--sof", sof, "-o", path("o.rbf"), "--split", path("t.sof")});
  EXPECT_EQ(split.status, 1);
  EXPECT_EQ(split.err, "kestro create: Cannot write into " + path("t.sof") + ": it is a regular file, not a folder\n");
  EXPECT_FALSE(fs::exists(path("o.rbf")));
}

}  // namespace
