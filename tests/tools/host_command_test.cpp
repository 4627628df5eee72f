// The command kestro run as a program: the main road from a builder image to
// a verified bitstream, and the exit statuses and one-line failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_host_fixture.h"
#include "kestro_test_child.h"
#include "sofgen.h"
#include "zav_common.h"
#include "zip_fixture.h"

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

// The library's information lines go to stderr with -v, into the progress
// line on stderr, or nowhere; the host's own result line stays on stdout.
TEST_F(HostCommand, InformationLinesQuietOrAsProgress) {
  const std::string sof = image("TK5-SYN-A1");
  const std::string rbf = path("design.rbf");
  const RUN plain = kestro({"create", "--sof", sof, "-o", rbf});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("Read "), std::string::npos) << plain.out;
  EXPECT_EQ(plain.err.find("Read "), std::string::npos) << plain.err;
  const RUN verbose = kestro({"-v", "create", "--sof", sof, "-o", rbf});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_EQ(verbose.out.find("Read "), std::string::npos) << verbose.out;
  EXPECT_NE(verbose.err.find("Read "), std::string::npos) << verbose.err;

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

// Which kinds of line reach which stream: stdout holds the result alone;
// the library's information lines reach stderr with -v (-vv raises the print
// level and shows the same kinds); warnings reach stderr unless --quiet,
// which also drops the line naming the written file.
TEST_F(HostCommand, EachKindOfLineOnItsStream) {
  const std::string sof = image("TK5-SYN-A1");
  const std::string rbf = path("design.rbf");
  struct CASE {
    std::vector<std::string> options;
    bool information;  // "Read <image> ..." on stderr
    bool warnings;     // "Warning: " lines on stderr
    bool result;       // "<rbf>: N blocks" on stdout
  };
  const CASE cases[] = {
      {{}, false, true, true},      {{"-v"}, true, true, true},         {{"-vv"}, true, true, true},
      {{"-vvv"}, true, true, true}, {{"--quiet"}, false, false, false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "(none)" : c.options.front());
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"create", "--sof", sof, "-o", rbf});
    const RUN r = kestro(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.result ? rbf + ": " + std::to_string(read_text(rbf).size() / 4096) + " blocks\n" : "");
    EXPECT_EQ(r.err.find("Read " + sof) != std::string::npos, c.information) << r.err;
    EXPECT_EQ(r.err.find("Warning: ") != std::string::npos, c.warnings) << r.err;
    // Every line on stderr is an information line or a warning: no failure.
    EXPECT_EQ(r.err.find("kestro create: "), std::string::npos) << r.err;
  }
  // verify's report is all its stdout; the integrity check's reporting lines
  // are information.
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verify -v" : "verify");
    std::vector<std::string> args = {"verify", rbf, "--integrity", "0"};
    if (verbose) args.insert(args.begin(), "-v");
    const RUN r = kestro(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("part number: TK5-SYN-A1\nfamily: tuskar\nblocks: ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 9), "verified\n");
    EXPECT_EQ(r.err.find("Integrity status: OK") != std::string::npos, verbose) << r.err;
  }
  // -v and --quiet ask for opposite things.
  EXPECT_EQ(kestro({"-v", "--quiet", "create", "--sof", sof}).status, 2);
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

  // The image's lines come before its last step, the carried bitstream's
  // write: a run that fails there prints none of them.
  const std::string plain = image("TKMM-SYN-T1");
  const RUN none = kestro({"info", "--use-embedded", plain, "-o", path("none.rbf")});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "kestro info: \"" + plain + "\" carries no bitstream\n");
  EXPECT_EQ(none.out, "");

  // Flash-block patches take whole CMF images of two blocks or more, and
  // leave a refused file as it was: here a CMF image's first block alone.
  const std::vector<BYTE> cmf = sofgen_cmf_image(SOFGEN_CMF_IMAGE{});
  const std::string first(cmf.begin(), cmf.begin() + 4096);
  const std::string half = path("half.cmf");
  write_bytes(half, first);
  for (const char* sub : {"cmf-count", "cmf-pointers"}) {
    SCOPED_TRACE(sub);
    std::vector<std::string> args = {sub, half};
    if (std::string(sub) == "cmf-count") args.insert(args.end(), {"--count", "0"});
    if (std::string(sub) == "cmf-pointers") args.insert(args.end(), {"--pointer", "0x1000"});
    const RUN r = kestro(args);
    EXPECT_EQ(r.status, 1);
    expect_one_line(r, std::string("kestro ") + sub + ": ",
                    "must be at least 8192 bytes and a multiple of 4096, but has 4096");
    EXPECT_TRUE(read_text(half) == first);
  }
}

// A malformed, truncated or missing input file, or one whose content is
// refused, is the file's fault in every subcommand that reads one: exit 1
// and one line that names the file and says in words what is wrong (the
// library's check following, if it has one; after the library's warnings,
// if any), never exit 3, a bare check or a core file. The same bytes give
// the same status whichever subcommand reads them.
TEST_F(HostCommand, MalformedInputFilesExitOne) {
  const std::string sof = image("TK5-SYN-A1");
  const std::string rbf = path("design.rbf");
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", rbf}).status, 0);
  const std::string good = read_text(rbf);
  // The first section's size field (at 8 of its descriptor, which a CMF
  // image keeps at 0x400) claims 4 GiB.
  std::string huge = good;
  const bool cmf_first = good.compare(0, 4, "\x95\x48\x29\x62") == 0;
  huge.replace(cmf_first ? 0x408 : 8, 4, std::string("\x00\xF0\xFF\xFF", 4));
  write_bytes(path("huge.rbf"), huge);
  std::string damaged = good;
  damaged[5000] ^= 1;
  write_bytes(path("damaged.rbf"), damaged);
  // Cut before its last section, the CORE one that the IO section before it
  // counts: every block left is sound.
  size_t last = 0;
  for (size_t at = 0; at < good.size();) {
    last = at;
    const size_t size_at = at + (good.compare(at, 4, "\x95\x48\x29\x62") == 0 ? 0x408 : 8);
    at += get_dword(reinterpret_cast<const uint8_t*>(&good[size_at]));
  }
  write_bytes(path("cut.rbf"), good.substr(0, last));
  // The main descriptor after the CMF image places its provided slot table
  // past its block: a repair mends its CRC, and the dump of the repaired
  // bytes refuses the input.
  std::string slot = good;
  slot.replace((cmf_first ? get_dword(reinterpret_cast<const uint8_t*>(&good[0x408])) : 0) + 0xA8, 4,
               std::string("\xFF\xFF\xFF\xFF", 4));
  write_bytes(path("slot.rbf"), slot);
  for (const char* name : {"zeros.rbf", "zeros.cmf", "zeros.cert"}) write_bytes(path(name), std::string(8192, '\0'));
  for (const char* name : {"five.sof", "five.rbf", "five.hex", "five.zsg", "five.zpk", "five.bin"})
    write_bytes(path(name), std::string("\x01\x02\x03\x04\x05", 5));
  write_bytes(path("empty.wbf"), std::string());
  write_bytes(path("password.txt"), std::string("secret\n"));
  // A message of a device whose firmware archive the programmer folder lacks.
  write_bytes(path("message.wbftxt"), std::string("device: \"WL6-SYN-E1\"\nregister {\n  id: 768\n  value: true\n}\n"));
  const std::string programmer = path("programmer") + "/";
  std::filesystem::copy(ZAV_COMMON::zav_get_common_programmer(), programmer, std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(programmer + "firmware");
  // Every folder has the description of the special bitstream "demo".
  std::filesystem::copy_file(programmer + "xml/wiralunde_family.xml", programmer + "xml/wiralunde_family_demo.xml");
  // A second folder whose official archive of that device is no zip.
  const std::string broken = path("broken") + "/";
  std::filesystem::copy(programmer, broken, std::filesystem::copy_options::recursive);
  std::filesystem::create_directories(broken + "firmware");
  write_bytes(broken + "firmware/wiralunde_wl6.zip", std::string(3000, 'z'));
  const std::string wl6 = image("WL6-SYN-E1");
  // An IO descriptor block with its QSPI table at 0x200, a CORE one, and a
  // table that the descriptor cannot take (two flashes' settings for one).
  auto descriptor = [](const char* name) {
    std::string d(4096, '\0');
    d.replace(0, 4, "\x93\x65\x56\x97");
    d.replace(12, std::string(name).size(), name);
    d[161] = 0x02;
    return d;
  };
  write_bytes(path("io.bin"), descriptor("IO"));
  write_bytes(path("core.bin"), descriptor("CORE"));
  write_bytes(path("signature.bin"), std::string(4096, '\0'));
  std::ofstream(path("table.xml")) << "<qspi_table chip_select=\"INACTIVE\" flash0_map=\"0\">"
                                      "<device_settings word0=\"1\"/></qspi_table>\n";
  std::ofstream(path("two.xml")) << "<qspi_table chip_select=\"INACTIVE\" flash0_map=\"0\">"
                                    "<device_settings word0=\"1\"/><device_settings word0=\"2\"/></qspi_table>\n";
  std::ofstream(path("bad.xml")) << "<qspi_table chip_select=\"BOGUS\"/>\n";
  // Inputs beyond their readers' bounds, made sparse: each is refused from
  // its size (a bitstream also from its first word) before it is read.
  auto sparse = [&](const std::string& name, uintmax_t size) {
    const std::string file = path(name);
    write_bytes(file, std::string());
    std::filesystem::resize_file(file, size);
    return file;
  };
  const std::string big_sof = sparse("big.sof", (uintmax_t{1} << 30) + 1);
  const std::string big_rbf = sparse("big.rbf", uintmax_t{1} << 30);
  const std::string big_hex = sparse("big.hex", (uintmax_t{256} << 20) + 1);
  // An image that takes a boot loader.
  write_bytes(path("handoff.bin"), std::string("\xA0\xA1\xA2"));
  const std::string hps = image("TK5-SYN-A1", {"--handoff", path("handoff.bin")}, "hps.sof");
  const std::string big_xml = sparse("big.xml", (uintmax_t{64} << 20) + 1);
  // Past what a 32-bit size can count.
  for (const char* name : {"big.bin", "big.cert", "big.zsg", "big.zpk", "big.wbf"}) sparse(name, uintmax_t{5} << 30);
  // A third folder whose official archive of that device holds an entry
  // that inflates 2 MiB from a few kilobytes.
  const std::string bomb = path("bomb") + "/";
  std::filesystem::copy(programmer, bomb, std::filesystem::copy_options::recursive);
  std::filesystem::create_directories(bomb + "firmware");
  const std::string bomb_zip = bomb + "firmware/wiralunde_wl6.zip";
  ASSERT_TRUE(write_test_zip(bomb_zip, {{"wl6/SHA_256/main.cmf", std::string(2u << 20, '\0')}}));
  // A folder with the shipped archives, for the special bitstream's image.
  const std::string shipped = path("shipped") + "/";
  std::filesystem::copy(ZAV_COMMON::zav_get_common_programmer(), shipped, std::filesystem::copy_options::recursive);
  std::filesystem::copy_file(programmer + "xml/wiralunde_family_demo.xml", shipped + "xml/wiralunde_family_demo.xml");
  // The special bitstream's arguments, with its image `sof` from `folder`.
  auto special = [&](const std::string& folder, const std::string& sof) {
    return std::vector<std::string>{"--programmer-dir",
                                    folder,
                                    "special",
                                    "--part",
                                    "WL6-SYN-E1",
                                    "--name",
                                    "demo",
                                    "--replace",
                                    "KESTRO_XML_DESIGN_FILE=" + sof,
                                    "-o",
                                    path("out.rbf")};
  };

  // Messages refused for what they ask: settings a TK5 device does not
  // take, a device no list knows, text that is no message.
  write_bytes(path("tk5.wbftxt"), std::string("device: \"TK5-SYN-A1\"\nregister {\n  id: 768\n  value: true\n}\n"));
  write_bytes(path("nope.wbftxt"), std::string("device: \"NOPE\"\n"));
  write_bytes(path("bad.wbftxt"), std::string("device {{{\n"));
  // Certificates the database does not keep: an unsigned engineering one
  // and a (signed or not) RMA one.
  const std::string id(64, 'A');
  for (const auto& cert :
       std::vector<std::pair<std::string, std::string>>{{"unsigned.cert", "0x100"}, {"rma.cert", "0x1"}})
    ASSERT_EQ(kestro({"gen-cert", "-o", path(cert.first), "--uid", "0123456789ABCDEF", "--flag", cert.second,
                      "--device-id", id})
                  .status,
              0);
  auto cert_add = [&](const std::string& cert) {
    return std::vector<std::string>{"cert", "--cert-db", path("certs.sqlite"), "--mail-spool", m_dir.string(),
                                    "add",  cert};
  };

  struct CASE {
    std::vector<std::string> args;
    std::string start;       // of the failure line
    std::string file;        // the file it names
    std::string check = "";  // the library's own text, kept in the line
  };
  const std::string five = path("five.sof"), zeros = path("zeros.rbf");
  const CASE cases[] = {
      {{"info", five}, "kestro info: design image error: ", five},
      {{"info", "--use-embedded", five}, "kestro info: SOF/PMSF/DMSF file ", five},
      {{"--programmer-dir", broken, "info", wl6}, "kestro info: ", broken + "firmware/wiralunde_wl6.zip"},
      {{"create", "--sof", five, "-o", path("out.rbf")}, "kestro create: design image error: ", five},
      {{"verify", zeros}, "kestro verify: ", zeros},
      {{"verify", path("damaged.rbf"), "--integrity", "0"}, "kestro verify: ", path("damaged.rbf")},
      // The analysis's summary, then the failed check's own words.
      {{"verify", path("damaged.rbf")},
       "kestro verify: " + path("damaged.rbf") + ": Fail to check bitstream integrity: ",
       path("damaged.rbf"),
       "CRC mismatch, expect 0x"},
      {{"verify", path("cut.rbf")},
       "kestro verify: " + path("cut.rbf") + ": Fail to check bitstream integrity: Section IO at block #",
       path("cut.rbf"),
       "counts 1 section(s) behind it in its signature descriptor, but the file holds 0 after it: the bitstream is "
       "cut short"},
      {{"dump", zeros, "--family", "tuskar", "-o", path("out.dat")}, "kestro dump: ", zeros},
      {{"dump", path("zeros.cmf"), "--family", "tuskar", "-o", path("out.dat")}, "kestro dump: ", path("zeros.cmf")},
      {{"dump", path("huge.rbf"), "--family", "tuskar", "-o", path("out.dat")},
       "kestro dump: bitstream \"" + path("huge.rbf") + "\" holds a section that runs past the end of the file",
       path("huge.rbf"),
       "(index == size)"},
      {{"dump", path("damaged.rbf"), "--family", "tuskar", "--repair", "-o", path("out.rbf")},
       "kestro dump: ",
       path("damaged.rbf")},
      {{"dump", path("slot.rbf"), "--family", "tuskar", "--repair", "-o", path("out.rbf")},
       "kestro dump: PROVIDED_SLOT_TABLE offset 65535 is outside the 4096-byte block (in \"" + path("slot.rbf") + "\")",
       path("slot.rbf")},
      {{"embed-rbf", five, path("out.sof")}, "kestro embed-rbf: ", five},
      {{"embed-bootloader", five, path("out.sof"), "--hex", path("five.hex")}, "kestro embed-bootloader: ", five},
      {{"writeback", path("empty.wbf"), "-o", path("out.rbf")},
       "kestro writeback: write-back message \"" + path("empty.wbf") + "\" is empty or cannot be read whole",
       path("empty.wbf"),
       "(file_size > 0 && file_data != NULL)"},
      {{"writeback", path("bad.wbftxt"), "-o", path("out.rbf")},
       "kestro writeback: write-back message \"" + path("bad.wbftxt") + "\" is not a write-back message in text form",
       path("bad.wbftxt"),
       "(google::protobuf::TextFormat::ParseFromString(wb_string, wb))"},
      {{"writeback", path("tk5.wbftxt"), "-o", path("out.rbf")},
       "kestro writeback: write-back message \"" + path("tk5.wbftxt") +
           "\" asks for settings that TK5-SYN-A1 does not take: ",
       path("tk5.wbftxt"),
       "Illegal setting to turn ON 2d compression but turn OFF S4 redundancy"},
      {{"writeback", path("nope.wbftxt"), "-o", path("out.rbf")},
       "kestro writeback: write-back message \"" + path("nope.wbftxt") +
           "\" names device \"NOPE\", which is no part of the parts list ",
       path("nope.wbftxt")},
      {{"writeback-device", path("nope.wbftxt")},
       "kestro writeback-device: write-back message \"" + path("nope.wbftxt") +
           "\" names device \"NOPE\", which is no part of the parts list ",
       path("nope.wbftxt")},
      {{"--programmer-dir", programmer, "writeback", path("message.wbftxt"), "-o", path("out.rbf")},
       "kestro writeback: Firmware zip ",
       programmer + "firmware/"},
      {{"--programmer-dir", broken, "writeback", path("message.wbftxt"), "-o", path("out.rbf")},
       "kestro writeback: ",
       broken + "firmware/wiralunde_wl6.zip"},
      {{"writeback-device", path("empty.wbf")},
       "kestro writeback-device: write-back message \"" + path("empty.wbf") + "\" is empty or cannot be read whole",
       path("empty.wbf"),
       "(file_size > 0 && file_data != NULL)"},
      {{"legacy", five}, "kestro legacy: SOF/PMSF/DMSF file ", five},
      {{"opn", path("five.rbf")}, "kestro opn: ", path("five.rbf")},
      {{"hash-kind", path("five.rbf")}, "kestro hash-kind: ", path("five.rbf")},
      {{"sof-integrity", five}, "kestro sof-integrity: ", five},
      {{"--programmer-dir", broken, "firmware", "--family", "wiralunde", "--device-pcf", "wl6", "--file", "main.cmf",
        "--sha", "SHA_256", "-o", path("out.cmf")},
       "kestro firmware: ",
       broken + "firmware/wiralunde_wl6.zip"},
      {{"cmf-pointers", path("five.bin"), "--pointer", "4096"}, "kestro cmf-pointers: ", path("five.bin")},
      {{"cmf-sig-hash", path("five.bin"), "--source", path("signature.bin")},
       "kestro cmf-sig-hash: ",
       path("five.bin")},
      {{"io-flash", path("core.bin"), path("signature.bin"), "--table", path("table.xml"), "-o", path("out.bin")},
       "kestro io-flash: main descriptor block \"" + path("core.bin") +
           "\" is the main descriptor of the CORE section, ",
       path("core.bin"),
       "(main_descriptor_data[12] == 0x49"},
      {{"io-flash", path("io.bin"), path("signature.bin"), "--table", path("two.xml"), "-o", path("out.bin")},
       "kestro io-flash: document \"" + path("two.xml") + "\" holds more device settings than it has flashes",
       path("two.xml"),
       "(DWORD(qspi_table->device_settings.size()) <= "},
      {{"io-flash", path("io.bin"), path("signature.bin"), "--table", path("bad.xml"), "-o", path("out.bin")},
       "kestro io-flash: \"" + path("bad.xml") + "\" is no description document: ",
       path("bad.xml")},
      {{"cert", "--cert-db", path("certs.sqlite"), "--mail-spool", m_dir.string(), "add", path("zeros.cert")},
       "kestro cert add: ",
       path("zeros.cert")},
      {cert_add(path("unsigned.cert")), "kestro cert add: certificate \"" + path("unsigned.cert") + "\" is not signed",
       path("unsigned.cert")},
      {cert_add(path("rma.cert")),
       "kestro cert add: certificate \"" + path("rma.cert") + "\" is RMA, and the database keeps ENGINEERING",
       path("rma.cert")},
      // A certificate store that is no database.
      {{"cert", "--cert-db", path("five.bin"), "list"},
       "kestro cert list: Cannot open certificate database (SQLite file " + path("five.bin") + "): ",
       path("five.bin")},
      {{"cert", "--cert-db", path("zeros.cert"), "read", "0123456789ABCDEF"},
       "kestro cert read: Cannot open certificate database (SQLite file " + path("zeros.cert") + "): ",
       path("zeros.cert")},
      {{"zsg-fuse", path("five.zsg")}, "kestro zsg-fuse: ", path("five.zsg")},
      {{"zpk-fuse", path("five.zpk"), "--password-file", path("password.txt")}, "kestro zpk-fuse: ", path("five.zpk")},
      // Beyond the bounds.
      {{"info", big_sof}, "kestro info: design image error: ", big_sof},
      {{"info", "--use-embedded", big_sof},
       "kestro info: SOF file " + big_sof + " does not match the file type",
       big_sof},
      {{"create", "--sof", big_sof, "-o", path("out.rbf")}, "kestro create: design image error: ", big_sof},
      {{"embed-rbf", big_sof, path("out.sof")}, "kestro embed-rbf: ", big_sof},
      {{"embed-bootloader", big_sof, path("out.sof"), "--hex", path("five.hex")},
       "kestro embed-bootloader: File " + big_sof + " is corrupted - File too large (1073741825 bytes)",
       big_sof},
      {{"embed-bootloader", hps, path("out.sof"), "--hex", big_hex},
       "kestro embed-bootloader: Fail to read hex file ",
       big_hex},
      {{"legacy", big_sof}, "kestro legacy: SOF file " + big_sof + " does not match the file type", big_sof},
      {{"sof-integrity", big_sof}, "kestro sof-integrity: the design image failed its integrity check", big_sof},
      {special(shipped, five), "kestro special: File " + five + " is corrupted - Invalid container", five},
      {special(shipped, big_sof), "kestro special: File " + big_sof + " is corrupted - File too large", big_sof},
      {{"verify", big_rbf}, "kestro verify: Magic word expects to be ", big_rbf},
      {{"dump", big_rbf, "--family", "tuskar", "-o", path("out.dat")},
       "kestro dump: bitstream \"" + big_rbf + "\" starts with neither a CMF image nor a section descriptor",
       big_rbf,
       "(magic_num == 0x62294895 || magic_num == 0x97566593)"},
      {{"opn", big_rbf}, "kestro opn: ", big_rbf},
      {{"hash-kind", path("big.bin")}, "kestro hash-kind: cannot read ", path("big.bin")},
      {{"cmf-count", path("big.bin"), "--count", "1"}, "kestro cmf-count: cannot read ", path("big.bin")},
      {{"cmf-pointers", path("big.bin"), "--pointer", "4096"}, "kestro cmf-pointers: cannot read ", path("big.bin")},
      {{"cmf-sig-hash", path("signature.bin"), "--source", path("big.bin")},
       "kestro cmf-sig-hash: source block \"" + path("big.bin") + "\" must be 4096 bytes, but has 5368709120",
       path("big.bin")},
      {{"io-flash", path("big.bin"), path("signature.bin"), "--table", path("table.xml")},
       "kestro io-flash: main descriptor block \"" + path("big.bin") + "\" must be 4096 bytes, but has 5368709120",
       path("big.bin")},
      {{"io-flash", path("io.bin"), path("signature.bin"), "--table", big_xml, "-o", path("out.bin")},
       "kestro io-flash: \"" + big_xml + "\" is no description document: " + big_xml +
           ":0: the file is larger than 64 MiB",
       big_xml},
      {{"writeback", path("big.wbf"), "-o", path("out.rbf")},
       "kestro writeback: write-back message \"" + path("big.wbf") + "\" is empty or cannot be read whole",
       path("big.wbf"),
       "(file_size > 0 && file_data != NULL)"},
      {{"writeback-device", path("big.wbf")},
       "kestro writeback-device: write-back message \"" + path("big.wbf") + "\" is empty or cannot be read whole",
       path("big.wbf"),
       "(file_size > 0 && file_data != NULL)"},
      {{"cert", "--cert-db", path("certs.sqlite"), "--mail-spool", m_dir.string(), "add", path("big.cert")},
       "kestro cert add: certificate \"" + path("big.cert") + "\" must be 8192 bytes, but has 5368709120",
       path("big.cert")},
      {{"zsg-fuse", path("big.zsg")}, "kestro zsg-fuse: ", path("big.zsg")},
      {{"zpk-fuse", path("big.zpk"), "--password-file", path("password.txt")}, "kestro zpk-fuse: ", path("big.zpk")},
      // The official archive of the device holds a bomb.
      {{"--programmer-dir", bomb, "info", wl6}, "kestro info: Zip entry ", bomb_zip},
      {{"--programmer-dir", bomb, "create", "--sof", wl6, "-o", path("out.rbf")},
       "kestro create: Zip entry ",
       bomb_zip},
      {{"--programmer-dir", bomb, "writeback", path("message.wbftxt"), "-o", path("out.rbf")},
       "kestro writeback: Zip entry ",
       bomb_zip},
      {{"--programmer-dir", bomb, "firmware", "--family", "wiralunde", "--device-pcf", "wl6", "--file", "main.cmf",
        "--sha", "SHA_256", "-o", path("out.cmf")},
       "kestro firmware: Zip entry ",
       bomb_zip},
      {special(bomb, wl6), "kestro special: Zip entry ", bomb_zip},
      {special(broken, wl6), "kestro special: Cannot open zip file ", broken + "firmware/wiralunde_wl6.zip"},
      {{"--programmer-dir", bomb, "embed-rbf", wl6, path("out.sof")}, "kestro embed-rbf: Zip entry ", bomb_zip},
      {{"create", "--sof", wl6, "--cmf-source", bomb_zip, "-o", path("out.rbf")},
       "kestro create: Zip entry ",
       bomb_zip},
      {{"create", "--sof", wl6, "--cmf-source", broken + "firmware/wiralunde_wl6.zip", "-o", path("out.rbf")},
       "kestro create: Cannot open zip file ",
       broken + "firmware/wiralunde_wl6.zip"},
  };
  write_bytes(path("out.dat"), std::string("old"));
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.start);
    std::vector<std::string> args = {"--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RUN r = kestro(args);
    EXPECT_EQ(r.status, 1) << r.err;
    // The failure is the last line; any before it are the library's warnings.
    ASSERT_FALSE(r.err.empty());
    const size_t last = r.err.rfind('\n', r.err.size() - 2) + 1;
    const std::string line = r.err.substr(last);
    EXPECT_EQ(line.rfind(c.start, 0), 0u) << line;
    EXPECT_NE(line.find(c.file), std::string::npos) << line;
    EXPECT_NE(line.find(c.check), std::string::npos) << line;
    // A sentence of the host's, never a bare check of code alone.
    EXPECT_TRUE(holds_sentence(line)) << line;
    // Nothing on stdout but the integrity check's report, which says FAIL.
    if (c.start.rfind("kestro sof-integrity: ", 0) != 0) {
      EXPECT_EQ(r.out, "");
    }
    std::istringstream before(r.err.substr(0, last));
    for (std::string warning; std::getline(before, warning);) EXPECT_EQ(warning.rfind("Warning: ", 0), 0u) << r.err;
    for (const char* out : {"out.rbf", "out.sof", "out.cmf", "out.bin"})
      EXPECT_FALSE(std::filesystem::exists(path(out))) << out;
  }
  EXPECT_EQ(read_text(path("out.dat")), "old");
}

// The item files and the whole bitstream of `create --split` appear together
// or not at all: when a write fails after every item was written, no new
// file is left and the earlier ones are as they were.
TEST_F(HostCommand, SplitWritesAllOrNothing) {
  const std::string sof = image("TK5-SYN-A1");
  // A run without a limit shows the item names and sizes.
  const std::string shown = path("shown");
  std::filesystem::create_directories(shown);
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", path("shown.rbf"), "--split", shown}).status, 0);
  std::vector<std::string> items;
  uintmax_t largest = 0;
  for (const auto& entry : std::filesystem::directory_iterator(shown)) {
    items.push_back(entry.path().filename().string());
    largest = std::max(largest, entry.file_size());
  }
  std::sort(items.begin(), items.end());
  ASSERT_GT(items.size(), 1u);
  ASSERT_GT(std::filesystem::file_size(path("shown.rbf")), largest);
  std::filesystem::remove_all(shown);
  std::filesystem::remove(path("shown.rbf"));

  const std::string split = path("items"), rbf = path("out.rbf");
  std::filesystem::create_directories(split);
  write_bytes(split + "/" + items.front(), std::string("old item"));
  write_bytes(rbf, std::string("old"));
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir)) {
      const std::string name = entry.path().filename().string();
      if (name != "stdout" && name != "stderr") found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> before = names();
  // Files may not grow past the largest item: every item is written, the
  // whole bitstream is not. The failure is the last line, after the
  // assembly's warnings.
  EXPECT_EQ(0, with_file_size_limit(largest, [&] {
              const RUN r = kestro({"--quiet", "create", "--sof", sof, "-o", rbf, "--split", split});
              const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
              return r.status == 1 && last.rfind("kestro create: Cannot write " + rbf + ": File too large", 0) == 0;
            }));
  EXPECT_EQ(names(), before);
  EXPECT_EQ(read_text(rbf), "old");
  EXPECT_EQ(read_text(split + "/" + items.front()), "old item");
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
      EXPECT_EQ(r.status, 1);
      expect_one_line(r, "kestro io-flash: ", "main_descriptor_data[12] == 0x49");
      EXPECT_TRUE(patched == std::string(block(name).data(), 4096));
      EXPECT_EQ(read_text(signature), std::string(4096, '\0'));
    }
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

// An ordinary mistake in an option, its value or a setting of the run is a
// usage error: exit 2 and one sentence that names the option and the value
// (and what it may be), before anything is written: an earlier output stays
// as it was and no file or temporary is left.
TEST_F(HostCommand, UsageErrorsExitTwo) {
  const std::string sof = image("TK5-SYN-A1");
  write_bytes(path("handoff.bin"), std::string("\xA0\xA1\xA2"));
  const std::string hps = image("TK5-SYN-A1", {"--handoff", path("handoff.bin")}, "hps.sof");
  // Sixteen bytes at address 0, far below the boot-loader window.
  std::ofstream(path("zero.hex")) << ":10000000404142434445464748494A4B4C4D4E4F78\n:00000001FF\n";
  // A CMF image that holds no main image yet.
  write_bytes(path("fresh.cmf"), sofgen_cmf_image(SOFGEN_CMF_IMAGE{}));
  const std::string out = path("out.rbf");
  struct CASE {
    std::vector<std::string> args;
    std::string start;                             // of the failure line
    std::pair<std::string, std::string> env = {};  // an environment setting of the run
  };
  const std::vector<CASE> cases = {
      {{"verify", "message.wbfptr"}, "kestro verify: "},
      {{"create", "--sof", "a.sof", "-o", "0x1234.WBFPTR"}, "kestro create: "},
      {{"verify", "design.sof"}, "kestro verify: "},
      {{"create", "--sof", "design.rbf"}, "kestro create: "},
      {{"create", "--sof", "a.sof", "--condition", "BOGUS"}, "kestro create: --condition: BOGUS not in {FULL,"},
      {{"verify", "--no-such-option", "a.rbf"}, "kestro verify: "},
      {{"create"}, "kestro create: "},
      {{"writeback", "message.bin", "-o", "out.rbf"}, "kestro writeback: "},
      {{"cmf-count", "image.cmf", "--count", "5"}, "kestro cmf-count: "},
      {{"cmf-pointers", "image.cmf"}, "kestro cmf-pointers: "},
      {{"no-such-subcommand"}, "kestro: "},
      {{}, "kestro: "},
      // A value the option does not take, with the values it does.
      {{"special", "--part", "TK5-SYN-A1", "--name", "foo", "-o", out},
       "kestro special: --name \"foo\" has no description \"" + ZAV_COMMON::zav_get_common_programmer() +
           "xml/tuskar_family_foo.xml\"; the special names of tuskar there: "},
      {{"special", "--part", "TK5-SYN-A1", "--name", "asic_writeback", "-o", out},
       "kestro special: --name \"asic_writeback\" is built from a write-back message: use \"kestro writeback "},
      {{"special", "--part", "TK5-SYN-A1", "--name", "pr", "-o", out},
       "kestro special: --name \"pr\" needs --replace KESTRO_XML_DESIGN_FILE=VALUE: the description of pr (\"" +
           ZAV_COMMON::zav_get_common_programmer() +
           "xml/tuskar_family_pr.xml\") leaves the key KESTRO_XML_DESIGN_FILE open"},
      {{"special", "--part", "NOPE", "--name", "foo", "-o", out},
       "kestro special: --part \"NOPE\" is no part of the parts list "},
      {{"--programmer-dir", path("nonexistent"), "special", "--part", "TK5-SYN-A1", "--name", "demo", "-o", out},
       "kestro special: --programmer-dir: Directory does not exist: "},
      {{"firmware", "--family", "nope", "--device-pcf", "tk5", "--file", "main.cmf", "-o", path("out.cmf")},
       "kestro firmware: --family \"nope\" is no family: choose tuskar, wiralunde"},
      {{"firmware", "--family", "tuskar", "--device-pcf", "tk5", "--file", "main.cmf", "--sha", "SHA_1", "-o",
        path("out.cmf")},
       "kestro firmware: --sha: SHA_1 not in {SHA_256,SHA_384}"},
      {{"firmware", "--family", "tuskar", "--device-pcf", "tk5", "--file", "x.cmf", "--sha", "SHA_512", "-o",
        path("out.cmf")},
       "kestro firmware: --sha: SHA_512 not in {SHA_256,SHA_384}"},
      {{"create", "--sof", sof, "--device-pcf", "nope", "-o", out},
       "kestro create: --device-pcf \"nope\" is not the device PCF of the design image \"" + sof + "\", which is tk5"},
      {{"create", "--sof", sof, "--family-pcf", "nope", "-o", out},
       "kestro create: --family-pcf \"nope\" is not the family of the design image \"" + sof + "\", which is tuskar"},
      {{"create", "--sof", sof, "--part", "NOPE", "-o", out},
       "kestro create: --part \"NOPE\" is no part of the parts list "},
      {{"create", "--sof", sof, "--part", "WL6-SYN-E1", "-o", out},
       "kestro create: --part \"WL6-SYN-E1\" is a part of device PCF wl6, but the design image \"" + sof +
           "\" is of device PCF tk5"},
      {{"create", "--sof", sof, "--part", "TK5R-SYN-B1", "-o", out},
       "kestro create: --part \"TK5R-SYN-B1\" is a part of device PCF tk5revb, but the design image \"" + sof +
           "\" is of device PCF tk5"},
      // A device's name, the image's or another's: the image's parts.
      {{"create", "--sof", sof, "--part", "tk5", "-o", out},
       "kestro create: --part \"tk5\" names a device, not a part: the design image \"" + sof +
           "\" is of device PCF tk5, whose parts are TK5-SYN-A1 and TK5-SYN-S1"},
      {{"create", "--sof", sof, "--part", "WL6", "-o", out},
       "kestro create: --part \"WL6\" names a device, not a part: the design image \"" + sof +
           "\" is of device PCF tk5, whose parts are TK5-SYN-A1 and TK5-SYN-S1"},
      {{"gen-cert", "-o", path("out.cert"), "--uid", "0123456789ABCDEF", "--flag", "0x100"},
       "kestro gen-cert: --flag 0x100 (ENGINEERING) needs --device-id, 1 to 8 times"},
      {{"embed-bootloader", hps, path("out.sof"), "--hex", path("zero.hex")},
       "kestro embed-bootloader: --hex \"" + path("zero.hex") +
           "\" must hold data in the boot-loader window 0xFFE00000 - 0xFFE40000 (Valid address range is "},
      {{"cmf-count", path("fresh.cmf"), "--count", "2", "-o", path("out.cmf")},
       "kestro cmf-count: --count 2 does not follow the count of \"" + path("fresh.cmf") +
           "\", which holds 0 main images: give 1 to add the next one, or 0 to start over"},
      {{"cmf-pointers", path("fresh.cmf"), "--pointer", "-1", "-o", path("out.cmf")},
       "kestro cmf-pointers: --pointer \"-1\" is no unsigned 64-bit number"},
      {{"cmf-pointers", path("fresh.cmf"), "--rsu-pointer", "18446744073709551616", "-o", path("out.cmf")},
       "kestro cmf-pointers: --rsu-pointer \"18446744073709551616\" is no unsigned 64-bit number"},
      {{"cmf-pointers", path("fresh.cmf"), "--pointer", " 1", "-o", path("out.cmf")},
       "kestro cmf-pointers: --pointer \" 1\" is no unsigned 64-bit number"},
      {{"dump", sof, "--family", "tuskar", "-o", path("out.dat")},
       "kestro dump: input \"" + sof + "\" must have the extension \".rbf\", \".dat\", \".cmf\", \".fw\" or \".cert\""},
      {{"dump", path("a.rbf"), "--family", "nope", "-o", path("out.dat")},
       "kestro dump: --family \"nope\" is no family: choose tuskar, wiralunde"},
      {{"dump", path("a.rbf"), "--mode", "3", "-o", path("out.dat")},
       "kestro dump: --mode: Value 3 not in range 0 to 2"},
      // The data folders a run reads, named by the environment.
      {{"create", "--sof", sof, "-o", out},
       "kestro create: the device set \"" + path("none.xml") + "\" does not exist (KESTRO_DEVICE_SET names it)",
       {"KESTRO_DEVICE_SET", path("none.xml")}},
      {{"create", "--sof", sof, "-o", out},
       "kestro create: the programmer folder \"" + path("none") + "/\" does not exist (KESTRO_PROGRAMMER_DIR names it)",
       {"KESTRO_PROGRAMMER_DIR", path("none")}},
  };
  const std::vector<std::string> outputs = {"out.rbf", "out.cmf", "out.cert", "out.sof", "out.dat"};
  for (const std::string& name : outputs) write_bytes(path(name), std::string("old"));
  write_bytes(path("stdout"), std::string());
  write_bytes(path("stderr"), std::string());
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir)) found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> before = names();
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back() + " " + c.start);
    if (!c.env.first.empty()) setenv(c.env.first.c_str(), c.env.second.c_str(), 1);
    const RUN r = kestro(c.args);
    if (!c.env.first.empty()) unsetenv(c.env.first.c_str());
    EXPECT_EQ(r.status, 2);
    expect_one_line(r, c.start, "");
    EXPECT_TRUE(holds_sentence(r.err)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(names(), before);
  for (const std::string& name : outputs) EXPECT_EQ(read_text(path(name)), "old") << name;
}

// Every subcommand that `kestro --help` lists has a help of its own; the
// list holds the subcommands of the library's entry points, in a fixed order.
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
  // One fixed order: the entry points' subcommands, then the certificate and
  // key-fuse ones.
  EXPECT_EQ(
      listed,
      (std::vector<std::string>{
          "info",      "create",           "verify",       "dump",     "special",   "embed-rbf",     "embed-bootloader",
          "writeback", "writeback-device", "legacy",       "opn",      "hash-kind", "sof-integrity", "firmware",
          "cmf-count", "cmf-pointers",     "cmf-sig-hash", "io-flash", "cert",      "zsg-fuse",      "zpk-fuse",
          "gen-cert"}));
  for (const std::string& sub : listed) {
    SCOPED_TRACE(sub);
    const RUN r = kestro({sub, "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("--help"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  // --threads means one thing wherever it is given.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"create", "--help"}, {"dump", "--help"}, {"embed-rbf", "--help"}}) {
    SCOPED_TRACE(args.front());
    const std::string help = kestro(args).out;
    const size_t at = help.find("--threads");
    ASSERT_NE(at, std::string::npos) << help;
    const std::string line = help.substr(at, help.find('\n', at) - at);
    EXPECT_NE(line.find(" Worker threads in all, 0 to 64: 0 (the default) one per core, N at most N"),
              std::string::npos)
        << line;
  }
  // Options that are taken but change nothing say so; choices are listed.
  EXPECT_NE(kestro({"verify", "--help"}).out.find("the value is handed to the check and has no effect"),
            std::string::npos);
  const std::string dump = kestro({"dump", "--help"}).out;
  for (const char* mode : {"0 every block in full", "1 a summary with block numbers", "2 a summary without them"})
    EXPECT_NE(dump.find(mode), std::string::npos) << dump;
  const RUN version = kestro({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("kestro ", 0), 0u) << version.out;
}

}  // namespace
