// The command kestro run as a program: the main road from a builder image to
// a verified bitstream, and the exit statuses and one-line failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kestro_host_fixture.h"

namespace {

class HostCommand : public KestroHostTest {};

// The main road of both synthetic families (the README's main job): builder
// image, create, verify; the file is whole blocks, the items split out of it
// (one per block, but the CMF image of the shipped firmware archive is one
// item of three) concatenate to the same bytes, and verify lists the
// sections of their types with their block counts.
TEST_F(HostCommand, CreateThenVerifyTheBuildersImage) {
  for (const std::string device : {"TK5-SYN-A1", "WL6-SYN-E1"}) {
    SCOPED_TRACE(device);
    const std::string sof = image(device);
    const std::string rbf = path(device + ".rbf");
    const std::string split = path(device + "_items");
    std::filesystem::create_directories(split);
    const RUN created = kestro({"create", "--sof", sof, "-o", rbf, "--split", split});
    ASSERT_EQ(created.status, 0) << created.err;
    const std::string bytes = read_text(rbf);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.size() % 4096, 0u);
    EXPECT_NE(created.out.find(rbf + ": " + std::to_string(bytes.size() / 4096) + " blocks"), std::string::npos)
        << created.out;

    std::vector<std::string> items;
    for (const auto& entry : std::filesystem::directory_iterator(split)) items.push_back(entry.path().string());
    std::sort(items.begin(), items.end());
    std::string joined, sections;
    size_t count = 0;
    for (const std::string& item : items) {
      const std::string item_bytes = read_text(item);
      joined += item_bytes;
      EXPECT_EQ(item_bytes.size() % 4096, 0u) << item;
      // "item_NNNNN_<type>.bin": a type other than NEXT starts a section.
      const std::string type = item.substr(item.rfind('_') + 1, item.size() - item.rfind('_') - 5);
      if (type == "NEXT") {
        count += item_bytes.size() / 4096;
        continue;
      }
      if (count) sections += "(" + std::to_string(count) + ") ";
      sections += type;
      count = item_bytes.size() / 4096;
    }
    sections += "(" + std::to_string(count) + ")";
    EXPECT_EQ(items.size(), bytes.size() / 4096 - 2);
    EXPECT_TRUE(joined == bytes);
    EXPECT_EQ(sections.rfind("CMF(3) IO(", 0), 0u) << sections;

    const RUN verified = kestro({"verify", rbf});
    ASSERT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find("part number: " + device + "\n"), std::string::npos) << verified.out;
    EXPECT_NE(verified.out.find("blocks: " + std::to_string(bytes.size() / 4096) + "\n"), std::string::npos)
        << verified.out;
    EXPECT_NE(verified.out.find("sections: " + sections + "\nverified\n"), std::string::npos) << verified.out;
    EXPECT_EQ(verified.err, "");

    const RUN info = kestro({"info", sof});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("device: " + device), std::string::npos) << info.out;
  }
}

// The library's information lines go to stdout, into the progress line on
// stderr, or nowhere; the host's own result line stays on stdout.
TEST_F(HostCommand, InformationLinesQuietOrAsProgress) {
  const std::string sof = image("TK5-SYN-A1");
  const std::string rbf = path("design.rbf");
  const RUN plain = kestro({"create", "--sof", sof, "-o", rbf});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out.find("Read "), std::string::npos) << plain.out;

  const RUN quiet = kestro({"--quiet", "create", "--sof", sof, "-o", rbf});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");

  const RUN progress = kestro({"create", "--progress", "--sof", sof, "-o", rbf});
  ASSERT_EQ(progress.status, 0) << progress.err;
  EXPECT_EQ(progress.out.find("Read "), std::string::npos) << progress.out;
  EXPECT_EQ(progress.out.substr(progress.out.find(rbf)),
            rbf + ": " + std::to_string(read_text(rbf).size() / 4096) + " blocks\n");
  EXPECT_NE(progress.err.find("\r\033[Kkestro create: "), std::string::npos);
  // The progress line is ended (cleared) before the run finishes.
  EXPECT_EQ(progress.err.substr(progress.err.size() - 4), "\r\033[K");
}

// The small query subcommands on the same image and bitstream.
TEST_F(HostCommand, QueriesOfAnImageAndItsBitstream) {
  const std::string sof = image("TK5-SYN-A1");
  const std::string rbf = path("design.rbf");
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", rbf}).status, 0);
  struct CASE {
    std::vector<std::string> args;
    std::string text;
  };
  for (const CASE& c : std::vector<CASE>{
           {{"opn", rbf}, "part number: TK5-SYN-A1\nfamily: tuskar\n"},
           {{"hash-kind", rbf}, "SHA_"},
           {{"sof-integrity", sof}, "Result: PASS"},
           {{"legacy", sof}, "creator: Synthetic design-image builder"},
       }) {
    SCOPED_TRACE(c.args.front());
    const RUN r = kestro(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  }
  // The dump goes whole to its ".dat"; a repair needs somewhere to go.
  const RUN dump = kestro({"--quiet", "dump", rbf, "-o", path("design.dat")});
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_FALSE(read_text(path("design.dat")).empty());
  EXPECT_EQ(kestro({"dump", rbf, "--repair"}).status, 2);

  // A block past the end is the file's problem, not the library's.
  const RUN beyond = kestro({"hash-kind", rbf, "--block", "100000"});
  EXPECT_EQ(beyond.status, 1);
  expect_one_line(beyond, "kestro hash-kind: ", "has no block 100000");
}

// An image carrying its bitstreams is written whole beside the input.
TEST_F(HostCommand, EmbedBitstreamsIntoACopy) {
  const std::string sof = image("TK5-SYN-A1");
  const std::string out = path("carrying.sof");
  const RUN r = kestro({"embed-rbf", sof, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(read_text(out).size(), read_text(sof).size());
  EXPECT_EQ(kestro({"info", out}).status, 0);
  // The copy keeps the input's kind.
  const RUN kind = kestro({"embed-rbf", sof, path("carrying.pmsf")});
  EXPECT_EQ(kind.status, 2);
  expect_one_line(kind, "kestro embed-rbf: ", "\".sof\"");
}

TEST_F(HostCommand, ContentFailuresExitOne) {
  const std::string small = path("small.rbf");
  write_bytes(small, std::vector<char>(4096, 0));
  const RUN r = kestro({"verify", small});
  EXPECT_EQ(r.status, 1);
  expect_one_line(
      r, "kestro verify: ", "File size must be at least 8K Bytes and multiple of 4K Byts, but found 4096 Bytes");
  EXPECT_EQ(r.out, "");

  const RUN missing = kestro({"verify", path("missing.rbf")});
  EXPECT_EQ(missing.status, 1);
  expect_one_line(missing, "kestro verify: ", "missing.rbf");

  // Flash-block patches take whole CMF images of two blocks or more, and
  // leave a refused file as it was.
  for (const char* sub : {"cmf-count", "cmf-pointers"}) {
    SCOPED_TRACE(sub);
    std::vector<std::string> args = {sub, small};
    if (std::string(sub) == "cmf-count") args.insert(args.end(), {"--count", "0"});
    if (std::string(sub) == "cmf-pointers") args.insert(args.end(), {"--pointer", "0x1000"});
    const RUN r = kestro(args);
    EXPECT_EQ(r.status, 1);
    expect_one_line(r, std::string("kestro ") + sub + ": ",
                    "must be at least 8192 bytes and a multiple of 4096, but has 4096");
    EXPECT_EQ(read_text(small), std::string(4096, '\0'));
  }
}

// A failed write leaves the earlier output untouched and no temporary behind.
TEST_F(HostCommand, FailedCreateLeavesAnEarlierFileUntouched) {
  const std::string rbf = path("out.rbf");
  write_bytes(rbf, std::string("old"));
  write_bytes(path("broken.sof"), std::vector<char>(100, 'x'));
  const RUN r = kestro({"create", "--sof", path("broken.sof"), "-o", rbf});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.status, 2);
  expect_one_line(r, "kestro create: ", "");
  EXPECT_EQ(read_text(rbf), "old");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir)) files += entry.path().filename() != "stdout";
  EXPECT_EQ(files, 3u);  // out.rbf, broken.sof, stderr
}

// The QSPI table of a document lands in the IO descriptor in place and the
// signature block changes with it; a descriptor of another section is
// refused with both files as they were.
TEST_F(HostCommand, QspiTableIntoAnIoDescriptor) {
  auto block = [](const char* name) {
    std::vector<char> d(4096, 0);
    const unsigned char magic[] = {0x93, 0x65, 0x56, 0x97};
    std::copy(magic, magic + 4, d.begin());
    std::copy(name, name + std::string(name).size(), d.begin() + 12);
    d[160] = 0x00;  // table at 0x200
    d[161] = 0x02;
    return d;
  };
  const std::string table = path("table.xml"), signature = path("signature.bin");
  std::ofstream(table) << "<qspi_table chip_select=\"INACTIVE\" flash0_map=\"0\">"
                          "<device_settings word0=\"287454020\"/></qspi_table>\n";
  for (const char* name : {"IO", "CORE"}) {
    SCOPED_TRACE(name);
    const std::string descriptor = path(std::string(name) + ".bin");
    write_bytes(descriptor, block(name));
    write_bytes(signature, std::vector<char>(4096, 0));
    const RUN r = kestro({"io-flash", descriptor, signature, "--table", table});
    const std::string patched = read_text(descriptor);
    if (std::string(name) == "IO") {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(patched.substr(0x200, 12), std::string("\x01\0\0\0\0\0\0\0\x44\x33\x22\x11", 12));
      EXPECT_NE(read_text(signature), std::string(4096, '\0'));
    } else {
      EXPECT_EQ(r.status, 3);
      expect_one_line(r, "kestro io-flash: ", "main_descriptor_data[12] == 0x49");
      EXPECT_TRUE(patched == std::string(block(name).data(), 4096));
      EXPECT_EQ(read_text(signature), std::string(4096, '\0'));
    }
  }
}

// A broken precondition inside the library reaches the host as one line and
// exit 3; the earlier output stays as it was and no temporary is left.
TEST_F(HostCommand, InternalErrorExitsThree) {
  const std::string sof = image("TK5-SYN-A1");
  const std::string rbf = path("design.rbf");
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", rbf}).status, 0);
  std::string damaged = read_text(rbf);
  damaged[5000] ^= 1;
  write_bytes(path("damaged.rbf"), damaged);
  struct CASE {
    std::vector<std::string> args;
    std::string text;
  };
  const CASE cases[] = {
      {{"firmware", "--family", "tuskar", "--device-pcf", "tk5", "--file", "x.cmf", "--sha", "SHA_512", "-o",
        path("out.cmf")},
       "sha == \"SHA_256\" || sha == \"SHA_384\""},
      {{"create", "--sof", sof, "--condition", "BOGUS", "-o", path("out.rbf")}, "if_continue_condition == \"FULL\""},
      {{"dump", path("damaged.rbf"), "--family", "tuskar", "-o", path("out.dat")}, "CRC mismatch"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.args.front());
    const std::string out = c.args.back();
    write_bytes(out, std::string("old"));
    std::vector<std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir)) before.push_back(entry.path().string());
    const RUN r = kestro(c.args);
    EXPECT_EQ(r.status, 3);
    expect_one_line(r, "kestro " + c.args.front() + ": ", c.text);
    EXPECT_EQ(read_text(out), "old");
    std::vector<std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir)) after.push_back(entry.path().string());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
  }
}

// A message in memory cannot be named from a command line: a ".wbfptr" name
// in any place of any subcommand is a usage error before anything is read.
TEST_F(HostCommand, WbfptrArgumentsExitTwo) {
  const std::string p = path("0x1234.wbfptr");
  const std::string sof = path("a.sof"), rbf = path("a.rbf"), bin = path("a.bin");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"info", p},
           {"create", "--sof", p},
           {"create", "--sof", sof, "-o", p},
           {"create", "--sof", sof, "--split", p},
           {"verify", p},
           {"dump", p},
           {"dump", rbf, "-o", p},
           {"special", "--part", "TK5-SYN-A1", "--name", "demo", "-o", p},
           {"embed-rbf", p, sof},
           {"embed-rbf", sof, p},
           {"embed-bootloader", sof, path("b.sof"), "--hex", p},
           {"writeback", p, "-o", rbf},
           {"writeback", path("m.wbf"), "-o", p},
           {"writeback-device", p},
           {"legacy", p},
           {"opn", p},
           {"hash-kind", p},
           {"sof-integrity", p},
           {"firmware", "--family", "tuskar", "--device-pcf", "tk5", "--file", "main.cmf", "-o", p},
           {"cmf-count", p, "--count", "0"},
           {"cmf-pointers", p, "--pointer", "1"},
           {"cmf-sig-hash", bin, "--source", p},
           {"io-flash", bin, p, "--table", path("t.xml")},
           {"io-flash", bin, bin, "--table", p},
       }) {
    SCOPED_TRACE(args.front() + " " + args[1]);
    const RUN r = kestro(args);
    EXPECT_EQ(r.status, 2);
    expect_one_line(r, "kestro " + args.front() + ": ", "a \".wbfptr\" name cannot be given here");
    EXPECT_EQ(r.out, "");
  }
  // Nothing was made.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir))
    files += entry.path().filename() != "stdout" && entry.path().filename() != "stderr";
  EXPECT_EQ(files, 0u);
}

TEST_F(HostCommand, UsageErrorsExitTwo) {
  struct CASE {
    std::vector<std::string> args;
    std::string prefix;
  };
  for (const CASE& c : std::vector<CASE>{
           {{"verify", "message.wbfptr"}, "kestro verify: "},
           {{"create", "--sof", "a.sof", "-o", "0x1234.WBFPTR"}, "kestro create: "},
           {{"verify", "design.sof"}, "kestro verify: "},
           {{"create", "--sof", "design.rbf"}, "kestro create: "},
           {{"verify", "--no-such-option", "a.rbf"}, "kestro verify: "},
           {{"create"}, "kestro create: "},
           {{"writeback", "message.bin", "-o", "out.rbf"}, "kestro writeback: "},
           {{"cmf-count", "image.cmf", "--count", "5"}, "kestro cmf-count: "},
           {{"cmf-pointers", "image.cmf"}, "kestro cmf-pointers: "},
           {{"no-such-subcommand"}, "kestro: "},
           {{}, "kestro: "},
       }) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    const RUN r = kestro(c.args);
    EXPECT_EQ(r.status, 2);
    expect_one_line(r, c.prefix, "");
  }
}

// Every subcommand that `kestro --help` lists has a help of its own; the
// list holds at least the subcommands of the library's entry points.
TEST_F(HostCommand, HelpAndVersionExitZero) {
  const RUN top = kestro({"--help"});
  ASSERT_EQ(top.status, 0) << top.err;
  std::vector<std::string> listed;
  const size_t list = top.out.find("Subcommands:\n");
  ASSERT_NE(list, std::string::npos) << top.out;
  std::istringstream lines(top.out.substr(list + 13));
  std::string line;
  while (std::getline(lines, line) && !line.empty()) {
    std::istringstream words(line);
    std::string name;
    if (words >> name) listed.push_back(name);
  }
  for (const char* sub : {"info", "create", "verify", "dump", "special", "embed-rbf", "embed-bootloader", "writeback",
                          "writeback-device", "legacy", "opn", "hash-kind", "sof-integrity", "firmware", "cmf-count",
                          "cmf-pointers", "cmf-sig-hash", "io-flash"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), sub), listed.end()) << sub;
  for (const std::string& sub : listed) {
    SCOPED_TRACE(sub);
    const RUN r = kestro({sub, "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("--help"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  const RUN version = kestro({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("kestro ", 0), 0u) << version.out;
}

}  // namespace
