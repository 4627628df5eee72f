// The command kestro_sofgen: images with their edits, the report with its
// exit status, the usage and content errors, and its help.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "kestro_scratch_dir.h"
#include "kestro_test_command.h"
#include "sofgen.h"
#include "standin_device_set.h"
#include "zav_pof.h"

namespace {

using RUN = KESTRO_COMMAND_RUN;

// Each test gets its own scratch folder. stdout and stderr are captured into files there, and a
// later run overwrites them.
class SofgenCommand : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (m_dir / name).string(); }

  // Runs the command with stdout and stderr into files; its exit status and stdout.
  RUN run(const std::vector<std::string>& args) const {
    // RUN carries the exit status and the captured stdout and stderr as `status`, `out` and `err`.
    return kestro_run_command(KESTRO_SOFGEN_COMMAND, args, path("stdout"), path("stderr"));
  }

  static std::string read_text(const std::string& file) { return kestro_read_text(file); }
  static std::vector<BYTE> read_bytes(const std::string& file) {
    // Goes through the text reader and copies each char as one byte.
    const std::string text = read_text(file);
    return std::vector<BYTE>(text.begin(), text.end());
  }
  static void write_bytes(const std::string& file, const std::vector<BYTE>& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  static std::string last_line(const std::string& text) {
    // Drops one trailing newline. For "a\nResult: PASS\n" (15 chars), end is 14 and the last '\n'
    // before index 14 is at 1, so the result is substr(2, 12) = "Result: PASS". Text with no
    // newline is returned whole, and empty text gives "".
    const size_t end = text.size() > 0 && text.back() == '\n' ? text.size() - 1 : text.size();
    const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
  }

  // Must be declared before m_dir, since members are built in declaration order and m_dir reads
  // m_scratch.path().
  ScratchDir m_scratch{"sofgen_command_"};
  const std::filesystem::path m_dir{m_scratch.path()};
};

std::unique_ptr<POF_SECTORS> read_sof(const std::vector<BYTE>& bytes) {
  POF_TRANSPORT in(bytes);
  std::unique_ptr<POF_SECTORS> sectors(pof_get_io_factory()->new_sectors());
  // EXPECT rather than ASSERT, so the sectors come back even when the read fails and the caller's
  // checks report the failure.
  EXPECT_TRUE(pof_get_io_factory()->read_sof(&in, sectors.get())) << pof_get_io_factory()->get_last_error();
  return sectors;
}

TEST_F(SofgenCommand, ImageAndReport) {
  // Into folders that do not exist yet: they are made.
  ASSERT_EQ(run({"image", "--device", "TK5-SYN-A1", "-o", path("nod/a/a.sof")}).status, 0);
  SOFGEN_IMAGE image;
  ASSERT_EQ(sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_PATTERN, image), "");
  std::vector<BYTE> bytes;
  ASSERT_EQ(image.to_bytes(bytes), "");
  // The command's output equals the image generated in-process with the same device and fill.
  EXPECT_EQ(read_bytes(path("nod/a/a.sof")), bytes);

  RUN pass = run({"report", path("nod/a/a.sof")});
  EXPECT_EQ(pass.status, 0);
  // The report's verdict is its last line, and its exit status matches it: 0 for PASS, 1 for FAIL.
  EXPECT_EQ(last_line(pass.out), "Result: PASS");
  EXPECT_NE(pass.out.find("Sectors: 21, sections: 58, section bytes: 27046, CRC-32: 0xAA435EE0\n"), std::string::npos);

  // Only the container's CRC-16 is broken, so the report fails on that check.
  image.faults.flip_crc = true;
  ASSERT_EQ(image.write(path("flipped.sof")), "");
  RUN fail = run({"report", path("flipped.sof")});
  EXPECT_EQ(fail.status, 1);
  EXPECT_EQ(last_line(fail.out).rfind("Result: FAIL - Invalid container (CRC-16 0x", 0), 0u) << fail.out;
}

// Every edit of the command line, read back.
TEST_F(SofgenCommand, Edits) {
  write_bytes(path("handoff.bin"), {7, 7});
  write_bytes(path("blob.bin"), {1, 2, 3});
  write_bytes(path("io.bin"), std::vector<BYTE>(12, 0xAB));
  write_bytes(path("options.txt"),
              {'f', 'e', 'a', 't', 'u', 'r', 'e', 's', ' ', '{', ' ', 'i', 'd', ':', ' ', '5', ' ', '}'});
  // The device is given as "tk5" here rather than the full part name.
  const RUN r = run({"image",
                     "--device",
                     "tk5",
                     "--kind",
                     "pmsf",
                     "--fill",
                     "zero",
                     "--options",
                     path("options.txt"),
                     "--handoff",
                     path("handoff.bin"),
                     "--bootloader",
                     "0x100:" + path("blob.bin"),
                     "--vsection",
                     "EXTRA:2:0:" + path("blob.bin"),
                     "--section",
                     "io:cff:0:0:" + path("io.bin"),
                     "--only",
                     "io:0:0",
                     "--only",
                     "core:3:1",
                     "--device-name",
                     "TK5-SYN-Q9",
                     "--creator",
                     "c",
                     "--comment",
                     "d",
                     "--jtag-user-code",
                     "0x99",
                     "--no-swizzler",
                     "-o",
                     path("b.pmsf")});
  ASSERT_EQ(r.status, 0);
  std::unique_ptr<POF_SECTORS> s = read_sof(read_bytes(path("b.pmsf")));
  // "--kind pmsf" shows up as container kind 2.
  EXPECT_EQ(s->get_container_kind(), 2u);
  EXPECT_EQ(s->get_device_name(), "TK5-SYN-Q9");
  EXPECT_EQ(s->get_creator(), "c");
  EXPECT_EQ(s->get_comment(), "d");
  EXPECT_EQ(s->get_jtag_user_code(), 0x99u);
  EXPECT_EQ(s->get_swizzler(), nullptr);
  // Two sectors, from the two "--only" options.
  ASSERT_EQ(s->get_sector_count(), 2u);
  // Kept sectors stay in image order.
  EXPECT_EQ(s->get_type_sector(0)->get_cnt_name(), "core");
  EXPECT_EQ(s->get_type_sector(1)->get_cnt_name(), "io");
  // io.bin holds 12 bytes of 0xAB, so index 11 is the last byte given by "--section".
  EXPECT_EQ(s->get_sector(1)->get_section(5)->get_data()[11], 0xAB);
  std::vector<std::string> names;
  for (const POF_IVSECTION& v : s->get_vsections()) names.push_back(v.get_name());
  // OPTIONS and PR_OPTIONS come first, then HANDOFF from "--handoff", then the "--vsection" EXTRA.
  EXPECT_EQ(names, (std::vector<std::string>{"OPTIONS", "PR_OPTIONS", "HANDOFF", "EXTRA"}));
  PB::OPTIONS options;
  // The text file "features { id: 5 }" was stored as a parsed OPTIONS message, which reads back
  // with feature id 5.
  ASSERT_TRUE(options.ParseFromArray(s->get_vsections()[0].get_data(), s->get_vsections()[0].get_size()));
  EXPECT_EQ(options.features(0).id(), 5u);
  EXPECT_TRUE(options.device().hps().hps_present());
  ASSERT_EQ(s->get_extra_records().size(), 1u);
  // The one extra record is the boot loader from "--bootloader".
  EXPECT_EQ(s->get_extra_records()[0].ptag, 62);

  ASSERT_EQ(run({"image", "--device", "tk5", "--no-options", "-o", path("c.sof")}).status, 0);
  // "--no-options" leaves the image with no vsections at all.
  EXPECT_TRUE(read_sof(read_bytes(path("c.sof")))->get_vsections().empty());
}

TEST_F(SofgenCommand, Errors) {
  write_bytes(path("short.bin"), {1});
  write_bytes(path("bad.txt"), {'n', 'o', 'p', 'e'});
  struct CASE {
    std::vector<std::string> args;
    // Status 2 marks a usage error found from the arguments alone. Status 1 marks a content error:
    // an unknown device, an out-of-range "--only", a short section file, unparsable options, or a
    // missing input.
    int status;
  } cases[] = {
      {{}, 2},
      {{"meta"}, 2},
      {{"image", "-o", path("x.sof")}, 2},
      {{"image", "--device", "tk5"}, 2},
      {{"image", "--device", "tk5", "--kind", "rbf", "-o", path("x.sof")}, 2},
      {{"image", "--device", "tk5", "--jtag-user-code", "0x1ffffffff", "-o", path("x.sof")}, 2},
      {{"image", "--device", "tk5", "--only", "core:0", "-o", path("x.sof")}, 2},
      {{"image", "--device", "tk5", "--frobnicate", "-o", path("x.sof")}, 2},
      {{"report"}, 2},
      {{"image", "--device", "TK9-SYN-Z9", "-o", path("x.sof")}, 1},
      {{"image", "--device", "tk5", "--only", "core:9:9", "-o", path("x.sof")}, 1},
      {{"image", "--device", "tk5", "--section", "io:cff:0:0:" + path("short.bin"), "-o", path("x.sof")}, 1},
      {{"image", "--device", "tk5", "--options", path("bad.txt"), "-o", path("x.sof")}, 1},
      {{"image", "--device", "tk5", "--handoff", path("missing.bin"), "-o", path("x.sof")}, 1},
      {{"report", path("missing.sof")}, 1},
  };
  for (const CASE& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(run(c.args).status, c.status) << line;
  }
  // No case, usage error or content error, left x.sof behind.
  EXPECT_FALSE(std::filesystem::exists(path("x.sof")));

  // Inputs above their bound are refused from their size, unread.
  struct BOUND {
    const char* option;
    uintmax_t size;
  } bounds[] = {{"--options", (uintmax_t{16} << 20) + 1}, {"--handoff", (uintmax_t{256} << 20) + 1}};
  for (const BOUND& b : bounds) {
    const std::string input = path("big.bin");
    write_bytes(input, {});
    // resize_file makes the file the right size without writing its contents, so only its size can
    // trip the refusal.
    std::filesystem::resize_file(input, b.size);
    EXPECT_EQ(run({"image", "--device", "tk5", b.option, input, "-o", path("x.sof")}).status, 1) << b.option;
    // For "--options" the expected line reads "... has 16777217 bytes, more than 16777216".
    EXPECT_EQ(last_line(read_text(path("stderr"))), "kestro_sofgen: " + input + " has " + std::to_string(b.size) +
                                                        " bytes, more than " + std::to_string(b.size - 1))
        << b.option;
  }
  EXPECT_FALSE(std::filesystem::exists(path("x.sof")));
}

// The meta subcommand: the shipped check, one meta on demand (into folders
// that do not exist yet), a failed check and the usage errors.
TEST_F(SofgenCommand, Meta) {
  EXPECT_EQ(run({"meta", "--check", std::string(KESTRO_SOURCE_DATA_DIR) + "/device_db"}).status, 0);

  // Two devices are named on the command line in the order tk6_4, tk4. The output file must equal
  // sofgen_make_meta called with tk4 first.
  ASSERT_EQ(run({"meta", "--device", "tk6_4", "tk4", "-o", path("nod/b/tk4h.pb")}).status, 0);
  std::vector<BYTE> made;
  ASSERT_EQ(sofgen_make_meta({"tk4", "tk6_4"}, made), "");
  EXPECT_EQ(read_bytes(path("nod/b/tk4h.pb")), made);
  // A device name with "../" is refused with status 1, and no file is written.
  EXPECT_EQ(run({"meta", "--device", "../tk4", "-o", path("bad.pb")}).status, 1);
  EXPECT_FALSE(std::filesystem::exists(path("bad.pb")));

  ASSERT_EQ(run({"meta", "--all", "--db", path("db")}).status, 0);
  EXPECT_EQ(run({"meta", "--check", path("db")}).status, 0);
  // Removing one generated meta file is enough for "--check" to fail.
  std::filesystem::remove(path("db/10nm/wl6/sof_meta.pb"));
  EXPECT_EQ(run({"meta", "--check", path("db")}).status, 1);

  // Each case is missing a required option, mixes "--all"/"--db" with "--check", gives "--device"
  // no value, lacks "-o", or uses an unknown option.
  for (const std::vector<std::string>& usage : {std::vector<std::string>{"meta"},
                                                {"meta", "--all"},
                                                {"meta", "--device", "-o", path("x.pb")},
                                                {"meta", "--all", "--db", path("db"), "--check", path("db")},
                                                {"meta", "--device", "tk5"},
                                                {"meta", "--bogus"}}) {
    EXPECT_EQ(run(usage).status, 2) << usage.size();
  }
}

// The firmware subcommand: the shipped check, written archives and their
// check, a missing archive named, and the usage errors.
TEST_F(SofgenCommand, Firmware) {
  EXPECT_EQ(run({"firmware", "--check", std::string(KESTRO_SOURCE_DATA_DIR) + "/programmer/firmware"}).status, 0);
  ASSERT_EQ(run({"firmware", "--all", "--dir", path("firmware")}).status, 0);
  EXPECT_EQ(run({"firmware", "--check", path("firmware")}).status, 0);
  std::filesystem::remove(path("firmware/tuskar.zip"));
  const RUN missing = run({"firmware", "--check", path("firmware")});
  EXPECT_EQ(missing.status, 1);
  // The missing archive is named in stderr, with the system's error text.
  EXPECT_EQ(missing.err, "kestro_sofgen: Cannot read " + path("firmware/tuskar.zip") + ": No such file or directory\n");

  for (const std::vector<std::string>& usage : {std::vector<std::string>{"firmware"},
                                                {"firmware", "--all"},
                                                {"firmware", "--check"},
                                                {"firmware", "--all", "--dir", path("f"), "--check", path("f")},
                                                {"firmware", "--check", path("f"), "--dir", path("f")},
                                                {"firmware", "--bogus", "x"}}) {
    EXPECT_EQ(run(usage).status, 2) << usage.size();
  }
  // None of the usage errors created the folder "f".
  EXPECT_FALSE(std::filesystem::exists(path("f")));
}

// The help of the command and of each subcommand names every option the
// subcommand takes; the image help lists every part of the device set. Help
// wins wherever it stands, and goes to stdout with status 0.
TEST_F(SofgenCommand, Help) {
  const RUN help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* sub : {"image", "report", "meta", "firmware", "--version"})
    EXPECT_NE(help.out.find(sub), std::string::npos) << sub;
  // "-h" and "--help" print the same text.
  EXPECT_EQ(run({"-h"}).out, help.out);

  struct CASE {
    std::vector<std::string> args;
    std::vector<std::string> options;
  } cases[] = {
      {{"image", "--help"},
       {"--device",     "-o",        "--kind",    "sof",           "pmsf",         "dmsf",      "--fill",
        "pattern",      "zero",      "--options", "--pr-options",  "--no-options", "--handoff", "--bootloader",
        "--vsection",   "--section", "--only",    "--device-name", "--creator",    "--comment", "--jtag-user-code",
        "--no-swizzler"}},
      {{"report", "-h"}, {"FILE"}},
      {{"meta", "--help"}, {"--all", "--db", "--check", "--device", "-o"}},
      {{"firmware", "--help"}, {"--all", "--dir", "--check"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RUN r = run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& option : c.options) EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  // "--help" after a complete image command still prints help and writes no image. The help lists
  // every part of the device set.
  const RUN image = run({"image", "--device", "tk5", "-o", path("x.sof"), "--help"});
  EXPECT_EQ(image.status, 0) << image.err;
  for (const STANDIN_PART& part : STANDIN_DEVICE_SET::get()->parts())
    EXPECT_NE(image.out.find(part.name), std::string::npos) << part.name;
  EXPECT_FALSE(std::filesystem::exists(path("x.sof")));

  const RUN version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  // The version line begins with the command's name.
  EXPECT_EQ(version.out.rfind("kestro_sofgen ", 0), 0u) << version.out;
}

}  // namespace
