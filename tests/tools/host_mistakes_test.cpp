// Ordinary mistakes with the host's files: a patch given the wrong block, a
// boot loader with no records, a split folder used twice, a setting of the
// run that does not fit, an input that is no regular file, a --threads that
// is no number or more than a run takes. Each ends in one line and the status of a user's mistake (1
// or 2, never 3), and no file changes that was not meant to.
#include <fcntl.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kestro_bitstream_builders.h"
#include "kestro_host_fixture.h"
#include "sofgen.h"
#include "standin_device_set.h"
#include "zav_common.h"

namespace {

namespace fs = std::filesystem;
using BYTES = std::vector<BYTE>;

class HostMistakes : public KestroHostTest {
 protected:
  // Every file of the test's folder (not the captured streams) with its
  // bytes, folders as "<folder>".
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir)) {
      const std::string name = entry.path().lexically_relative(m_dir).string();
      if (name == "stdout" || name == "stderr") continue;
      found[name] = entry.is_regular_file() ? read_text(entry.path().string()) : "<folder>";
    }
    return found;
  }
};

BYTES random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  BYTES bytes(size);
  for (BYTE& b : bytes) b = static_cast<BYTE>(generator());
  return bytes;
}

// A main descriptor of `section` with its QSPI table area at 0x200, and its
// CRC.
BYTES main_descriptor(const std::string& section) {
  BYTES d(4096, 0);
  put_dword(d.data(), 0x97566593);
  std::copy(section.begin(), section.end(), d.begin() + 12);
  d[161] = 0x02;
  kestro_builders::seal_block(d.data());
  return d;
}

BYTES join(std::initializer_list<BYTES> parts) {
  BYTES all;
  for (const BYTES& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Each flash patch reads every block it is given and refuses one of the
// wrong kind (swapped arguments, random bytes, zeros) before it changes
// anything: exit 1, one line naming the file, what it must be and what it
// holds, and every file as it was.
TEST_F(HostMistakes, FlashPatchesRefuseBlocksOfTheWrongKind) {
  const BYTES cmf = sofgen_cmf_image(SOFGEN_CMF_IMAGE{});
  const BYTES descriptor(cmf.begin(), cmf.begin() + 4096), signature(cmf.begin() + 4096, cmf.begin() + 8192);
  const BYTES io = main_descriptor("IO"), core = main_descriptor("CORE");
  BYTES io_signature(4096, 0), core_signature(4096, 0);
  kestro_builders::seal_signature(io.data(), io_signature.data());
  kestro_builders::seal_signature(core.data(), core_signature.data());
  BYTES stale = signature;
  stale[0x40] ^= 1;
  // IO descriptors of sections without a signature descriptor, holding the
  // SHA-384 or the SHA-256 digest of their first hash block.
  const BYTES first_hash = random_bytes(4096, 4);
  BYTES io_unsigned = io, io_unsigned_256 = io;
  for (const auto& held : {std::make_pair(&io_unsigned, 384u), std::make_pair(&io_unsigned_256, 256u)}) {
    const BYTES digest = kestro_builders::sha(first_hash.data(), first_hash.size(), held.second);
    std::copy(digest.begin(), digest.end(), held.first->begin() + 0xC0);
    kestro_builders::seal_block(held.first->data());
  }
  const std::map<std::string, BYTES> files = {
      {"image.cmf", cmf},
      {"swapped.cmf", join({signature, descriptor, BYTES(cmf.begin() + 8192, cmf.end())})},
      {"random.cmf", random_bytes(12288, 1)},
      {"zeros.cmf", BYTES(8192, 0)},
      {"random_second.cmf", join({descriptor, random_bytes(4096, 2)})},
      {"descriptor.bin", descriptor},
      {"signature.bin", signature},
      {"stale.bin", stale},
      {"random.bin", random_bytes(4096, 3)},
      {"zeros.bin", BYTES(4096, 0)},
      {"io.bin", io},
      {"core.bin", core},
      {"io_signature.bin", io_signature},
      {"core_signature.bin", core_signature},
      {"first_hash.bin", first_hash},
      {"io_unsigned.bin", io_unsigned},
      {"io_unsigned_256.bin", io_unsigned_256},
  };
  for (const auto& file : files) write_bytes(path(file.first), file.second);
  std::ofstream(path("table.xml")) << "<qspi_table chip_select=\"INACTIVE\" flash0_map=\"0\">"
                                      "<device_settings word0=\"1\"/></qspi_table>\n";
  const std::string unknown = "no block of a bitstream (its first word 0x";
  struct CASE {
    std::vector<std::string> args;  // the file names are the test folder's
    std::string line;               // the failure line after "kestro <subcommand>: ", or its start
  };
  const auto other_section = [&](const char* name) {
    return "signature block \"" + path(name) +
           "\" belongs to another section's descriptor: the digest it holds is not that of the main descriptor \"" +
           path("io.bin") + "\"";
  };
  const auto first_hash_block = [&](const char* descriptor) {
    return "\"" + path("first_hash.bin") + "\" is the first hash block of the section of main descriptor \"" +
           path(descriptor) +
           "\", not its signature block: the signature block of a section is the item right behind its main "
           "descriptor; for a section without one (its first hash block right behind the main descriptor), give "
           "--no-signature-block";
  };
  const auto cmf_image = [&](const char* name, const std::string& holds) {
    return "CMF image \"" + path(name) + "\" must start with a CMF descriptor, but its first block holds " + holds;
  };
  const std::vector<CASE> cases = {
      {{"cmf-count", "swapped.cmf", "--count", "0"}, cmf_image("swapped.cmf", "a signature block")},
      {{"cmf-count", "random.cmf", "--count", "0"}, cmf_image("random.cmf", unknown)},
      {{"cmf-count", "zeros.cmf", "--count", "0"}, cmf_image("zeros.cmf", "only zero bytes")},
      // The kinds come before the count, which random bytes do not hold.
      {{"cmf-count", "random.cmf", "--count", "3"}, cmf_image("random.cmf", unknown)},
      {{"cmf-count", "random_second.cmf", "--count", "0"},
       "CMF image \"" + path("random_second.cmf") +
           "\" must hold its signature block second, but its second block holds " + unknown},
      {{"cmf-pointers", "swapped.cmf", "--pointer", "0x1000"}, cmf_image("swapped.cmf", "a signature block")},
      {{"cmf-pointers", "random.cmf", "--pointer", "0x1000"}, cmf_image("random.cmf", unknown)},
      {{"cmf-pointers", "zeros.cmf", "--rsu-pointer", "0x1000"}, cmf_image("zeros.cmf", "only zero bytes")},
      {{"cmf-sig-hash", "descriptor.bin", "--source", "signature.bin"},
       "\"" + path("descriptor.bin") +
           "\" must be a signature block, but it holds a CMF descriptor (the first block of a CMF image)"},
      {{"cmf-sig-hash", "random.bin", "--source", "descriptor.bin"},
       "\"" + path("random.bin") + "\" must be a signature block, but it holds " + unknown},
      {{"cmf-sig-hash", "stale.bin", "--source", "descriptor.bin"},
       "\"" + path("stale.bin") + "\" must be a signature block, but it holds " + unknown},
      {{"cmf-sig-hash", "signature.bin", "--source", "zeros.bin"},
       "--source \"" + path("zeros.bin") +
           "\" must be a block that a signature block signs (a CMF descriptor or a main descriptor), but it holds "
           "only zero bytes"},
      {{"cmf-sig-hash", "signature.bin", "--source", "io_signature.bin"},
       "--source \"" + path("io_signature.bin") +
           "\" must be a block that a signature block signs (a CMF descriptor or a main descriptor), but it holds a "
           "signature block"},
      {{"io-flash", "io_signature.bin", "io.bin", "--table", "table.xml"},
       "\"" + path("io_signature.bin") + "\" must be the IO section's main descriptor, but it holds a signature block"},
      {{"io-flash", "io.bin", "core.bin", "--table", "table.xml"},
       "\"" + path("core.bin") + "\" must be a signature block, but it holds the main descriptor of the CORE section"},
      {{"io-flash", "random.bin", "io_signature.bin", "--table", "table.xml"},
       "\"" + path("random.bin") + "\" must be the IO section's main descriptor, but it holds " + unknown},
      {{"io-flash", "io.bin", "random.bin", "--table", "table.xml"},
       "\"" + path("random.bin") + "\" must be a signature block, but it holds " + unknown},
      {{"io-flash", "zeros.bin", "io_signature.bin", "--table", "table.xml"},
       "\"" + path("zeros.bin") + "\" must be the IO section's main descriptor, but it holds only zero bytes"},
      // Signature blocks of the right kind that hold another descriptor's
      // digest: a CORE section's, a CMF image's.
      {{"io-flash", "io.bin", "core_signature.bin", "--table", "table.xml"}, other_section("core_signature.bin")},
      {{"io-flash", "io.bin", "signature.bin", "--table", "table.xml"}, other_section("signature.bin")},
      // The first hash block of the descriptor's section (the block whose
      // digest it holds), given as its signature block.
      {{"io-flash", "io_unsigned.bin", "first_hash.bin", "--table", "table.xml"}, first_hash_block("io_unsigned.bin")},
      {{"io-flash", "io_unsigned_256.bin", "first_hash.bin", "--table", "table.xml"},
       first_hash_block("io_unsigned_256.bin")},
      {{"io-flash", "io.bin", "first_hash.bin", "--table", "table.xml"},
       "\"" + path("first_hash.bin") + "\" must be a signature block, but it holds " + unknown},
  };
  const std::map<std::string, std::string> before = contents();
  for (const CASE& c : cases) {
    std::vector<std::string> args = c.args;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i].find('.') != std::string::npos && args[i].rfind("0x", 0) != 0) args[i] = path(args[i]);
    }
    SCOPED_TRACE(args[0] + " " + c.args[1]);
    const RUN r = kestro(args);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string start = "kestro " + args[0] + ": " + c.line;
    EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
    if (c.line.find(unknown) == std::string::npos) {
      EXPECT_EQ(r.err, start + "\n");
    } else {
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contents() == before);
  }
  // The blocks of the right kinds go through, blank signature blocks too:
  // one of zeros, one whose digest was cleared (a CMF image's, an IO
  // section's).
  write_bytes(path("blank.bin"), BYTES(4096, 0));
  write_bytes(path("io_blank.bin"), BYTES(4096, 0));
  BYTES cleared = signature, io_cleared = core_signature;
  std::fill(cleared.begin(), cleared.begin() + 48, 0);
  std::fill(io_cleared.begin(), io_cleared.begin() + 48, 0);
  write_bytes(path("cleared.bin"), cleared);
  write_bytes(path("io_cleared.bin"), io_cleared);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"cmf-count", path("image.cmf"), "--count", "0"},
           {"cmf-pointers", path("image.cmf"), "--pointer", "0x1000"},
           {"cmf-sig-hash", path("signature.bin"), "--source", path("descriptor.bin")},
           {"cmf-sig-hash", path("blank.bin"), "--source", path("io.bin")},
           {"cmf-sig-hash", path("cleared.bin"), "--source", path("descriptor.bin")},
           {"io-flash", path("io.bin"), path("io_signature.bin"), "--table", path("table.xml")},
           // The pair as the run before left it.
           {"io-flash", path("io.bin"), path("io_signature.bin"), "--table", path("table.xml")},
           {"io-flash", path("io.bin"), path("io_blank.bin"), "--table", path("table.xml")},
           {"io-flash", path("io.bin"), path("io_cleared.bin"), "--table", path("table.xml")},
           // The main descriptor alone, as the user says.
           {"io-flash", path("io_unsigned.bin"), "--table", path("table.xml"), "--no-signature-block"},
       }) {
    const RUN r = kestro(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
}

// Nothing in a main descriptor tells whether a signature block follows it:
// the descriptor goes alone only with --no-signature-block, which excludes a
// signature block and its output. Each mistake is a usage error (exit 2)
// before any file is read, and every file stays as it was.
TEST_F(HostMistakes, IoFlashTakesTheDescriptorAloneOnlyWhenTold) {
  write_bytes(path("io.bin"), main_descriptor("IO"));
  write_bytes(path("io_signature.bin"), BYTES(4096, 0));
  std::ofstream(path("table.xml")) << "<qspi_table chip_select=\"INACTIVE\" flash0_map=\"0\">"
                                      "<device_settings word0=\"1\"/></qspi_table>\n";
  const std::string io = path("io.bin"), signature = path("io_signature.bin"), out = path("out_signature.bin");
  const std::string told = "kestro io-flash: --no-signature-block says that the section of \"" + io +
                           "\" has no signature block, but \"" + signature + "\" is given as its signature block\n";
  const std::string untold = "kestro io-flash: give the signature block of main descriptor \"" + io +
                             "\" too (the item right behind the descriptor), or --no-signature-block for a section "
                             "without one\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"io-flash", io, "--table", path("table.xml")}, untold},
      {{"io-flash", io, "--table", path("table.xml"), "-o", path("out.bin")}, untold},
      {{"io-flash", io, "--table", path("table.xml"), "--signature-output", out}, untold},
      {{"io-flash", io, signature, "--table", path("table.xml"), "--no-signature-block"}, told},
      {{"io-flash", io, signature, "--table", path("table.xml"), "--no-signature-block", "--signature-output", out},
       told},
      {{"io-flash", io, "--table", path("table.xml"), "--no-signature-block", "--signature-output", out},
       "kestro io-flash: --signature-output \"" + out +
           "\" needs the signature block: with --no-signature-block the main descriptor goes alone\n"},
  };
  const std::map<std::string, std::string> before = contents();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RUN r = kestro(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contents() == before);
  }
}

// The keys of a special bitstream's description are named before any work:
// an entry of --replace that is no KEY=VALUE, a key the description does not
// hold and a key it holds that --replace leaves open are each refused in
// one line (exit 2) that names the description and its keys, and nothing is
// written. A description of one's own with two keys takes both; the key of
// an element that its condition drops is none. A description that does not
// read is refused as a file, with the reader's reason.
TEST_F(HostMistakes, SpecialReplaceNamesTheKeys) {
  const std::string persona = image("TKMM-SYN-T1", {"--kind", "pmsf"}, "persona.pmsf");
  const std::string shipped = ZAV_COMMON::zav_get_common_programmer();
  const std::string folder = path("programmer") + "/";
  fs::copy(shipped, folder, fs::copy_options::recursive);
  // The persona's label as a second key, one letter of it written as a
  // character reference.
  std::string two = read_text(folder + "xml/tuskar_family_pr.xml");
  for (size_t at = two.find("\"PMSF\""); at != std::string::npos; at = two.find("\"PMSF\"", at))
    two.replace(at, 6, "\"KESTRO_&#x50;MSF_LABEL\"");
  ASSERT_EQ(two.find("PMSF\""), std::string::npos);
  write_bytes(folder + "xml/tuskar_family_two.xml", two);
  const std::string input = "<pmsf_file label=\"PMSF\" file=\"KESTRO_XML_DESIGN_FILE\"/>";
  std::string mine = read_text(folder + "xml/tuskar_family_pr.xml");
  ASSERT_NE(mine.find(input), std::string::npos);
  mine.insert(mine.find(input) + input.size(),
              "\n    <pmsf_file label=\"OTHER\" file=\"KESTRO_XML_OTHER_FILE\" __if_continue__=\"NEVER_SET\"/>");
  write_bytes(folder + "xml/tuskar_family_mine.xml", mine);
  std::string unread = mine;
  unread.replace(unread.find(input), input.size(),
                 "<pmsf_file label=\"PMSF\" file=\"KESTRO_XML_DESIGN_FILE\" nope=\"1\"/>");
  write_bytes(folder + "xml/tuskar_family_unread.xml", unread);
  const std::string unread_xml = folder + "xml/tuskar_family_unread.xml";
  const std::string pr = "the description of pr (\"" + folder + "xml/tuskar_family_pr.xml\")";
  const std::string of_two = "the description of two (\"" + folder + "xml/tuskar_family_two.xml\")";
  const std::string of_mine = "the description of mine (\"" + folder + "xml/tuskar_family_mine.xml\")";
  const std::string design = "KESTRO_XML_DESIGN_FILE=" + persona;
  const std::string whole = image("TKMM-SYN-T1");
  const std::string long_key(100000, 'K');
  const std::string shown_key = std::string(200, 'K') + "... (100,000 characters)";
  struct CASE {
    std::string name;
    std::vector<std::string> replace;  // --replace and its value, when given
    std::string line;                  // after "kestro special: "
    int status = 2;
  };
  const std::vector<CASE> cases = {
      {"pr",
       {},
       "--name \"pr\" needs --replace KESTRO_XML_DESIGN_FILE=VALUE: " + pr +
           " leaves the key KESTRO_XML_DESIGN_FILE open"},
      {"pr",
       {"--replace", "NOPE=" + persona},
       "--replace: " + pr + " has no key NOPE; its key is KESTRO_XML_DESIGN_FILE"},
      {"pr",
       {"--replace", design + "|NOPE=1"},
       "--replace: " + pr + " has no key NOPE; its key is KESTRO_XML_DESIGN_FILE"},
      {"pr",
       {"--replace", persona},
       "--replace: \"" + persona + "\" is no KEY=VALUE entry for " + pr + "; its key is KESTRO_XML_DESIGN_FILE"},
      {"pr",
       {"--replace", "=" + persona},
       "--replace: \"=" + persona + "\" is no KEY=VALUE entry for " + pr + "; its key is KESTRO_XML_DESIGN_FILE"},
      {"two",
       {},
       "--name \"two\" needs --replace \"KESTRO_PMSF_LABEL=VALUE|KESTRO_XML_DESIGN_FILE=VALUE\": " + of_two +
           " leaves the keys KESTRO_PMSF_LABEL and KESTRO_XML_DESIGN_FILE open"},
      {"two",
       {"--replace", design},
       "--name \"two\" needs --replace KESTRO_PMSF_LABEL=VALUE: " + of_two + " leaves the key KESTRO_PMSF_LABEL open"},
      {"two",
       {"--replace", "PMSF=X"},
       "--replace: " + of_two + " has no key PMSF; its keys are KESTRO_PMSF_LABEL and KESTRO_XML_DESIGN_FILE"},
      {"mine",
       {"--replace", design + "|KESTRO_XML_OTHER_FILE=" + persona},
       "--replace: " + of_mine + " has no key KESTRO_XML_OTHER_FILE; its key is KESTRO_XML_DESIGN_FILE"},
      // A key is taken as written: blanks around it make another key, shown
      // in quotes so that they are seen.
      {"pr",
       {"--replace", "KESTRO_XML_DESIGN_FILE = " + persona},
       "--replace: " + pr +
           " has no key \"KESTRO_XML_DESIGN_FILE \" (a key takes no blanks around it); its key is "
           "KESTRO_XML_DESIGN_FILE"},
      {"pr",
       {"--replace", design + "|\tKESTRO_XML_DESIGN_FILE=" + persona},
       "--replace: " + pr +
           " has no key \"\\tKESTRO_XML_DESIGN_FILE\" (a key takes no blanks around it); its key is "
           "KESTRO_XML_DESIGN_FILE"},
      // A user's long words are shown within bounds.
      {"pr",
       {"--replace", long_key + "=" + persona},
       "--replace: " + pr + " has no key " + shown_key + "; its key is KESTRO_XML_DESIGN_FILE"},
      {"pr",
       {"--replace", long_key},
       "--replace: \"" + shown_key + "\" is no KEY=VALUE entry for " + pr + "; its key is KESTRO_XML_DESIGN_FILE"},
      // A value the description's reader refuses as its design image's file:
      // the key and what it must be, no check of code.
      {"pr",
       {"--replace", "KESTRO_XML_DESIGN_FILE="},
       "--replace: KESTRO_XML_DESIGN_FILE has no value, and " + pr +
           " reads it as a design image: give a \".pmsf\" or \".dmsf\" file that exists"},
      {"pr",
       {"--replace", "KESTRO_XML_DESIGN_FILE=" + whole},
       "--replace: KESTRO_XML_DESIGN_FILE is \"" + whole + "\", and " + pr +
           " reads it as a design image: give a \".pmsf\" or \".dmsf\" file that exists"},
      {"mine",
       {"--replace", design + "|KESTRO_XML_DESIGN_FILE=" + persona + ".sof"},
       "--replace: KESTRO_XML_DESIGN_FILE is \"" + persona + ".sof\", and " + of_mine +
           " reads it as a design image: give a \".pmsf\" or \".dmsf\" file that exists"},
      {"unread",
       {"--replace", design},
       "description \"" + unread_xml + "\" does not read: " + unread_xml +
           ":12: Element 'pmsf_file', attribute 'nope': The attribute 'nope' is not allowed.",
       1},
  };
  const std::map<std::string, std::string> before = contents();
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> args = {"--programmer-dir", folder, "special", "--part", "TKMM-SYN-T1", "--name", c.name};
    args.insert(args.end(), c.replace.begin(), c.replace.end());
    args.insert(args.end(), {"-o", path("special.rbf")});
    const RUN r = kestro(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "kestro special: " + c.line + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contents() == before);
  }
  // Every key given, empty entries aside: the persona's PR bitstream.
  for (const auto& run : std::vector<std::pair<std::string, std::string>>{
           {"pr", design}, {"pr", "|" + design + "|"}, {"two", design + "|KESTRO_PMSF_LABEL=PMSF"}, {"mine", design}}) {
    const std::string& name = run.first;
    const RUN r = kestro({"--programmer-dir", folder, "special", "--part", "TKMM-SYN-T1", "--name", name, "--replace",
                          run.second, "-o", path(name + ".rbf")});
    EXPECT_EQ(r.status, 0) << run.second << ": " << r.err;
    EXPECT_EQ(r.out, path(name + ".rbf") + ": 11 blocks\n");
  }
  EXPECT_TRUE(read_text(path("pr.rbf")) == read_text(path("two.rbf")));
  EXPECT_TRUE(read_text(path("pr.rbf")) == read_text(path("mine.rbf")));
  EXPECT_EQ(kestro({"verify", path("mine.rbf")}).status, 0);
}

// A boot loader without data records is refused before the library sees it
// (which would take it as the removal of the image's boot loader): exit 1,
// naming the file, and no image written.
TEST_F(HostMistakes, BootLoaderWithoutRecordsIsRefused) {
  write_bytes(path("handoff.bin"), std::string("\xA0\xA1\xA2"));
  const std::string hps = image("TK5-SYN-A1", {"--handoff", path("handoff.bin")}, "hps.sof");
  const std::map<std::string, std::string> hex = {
      {"empty.hex", ""},
      {"end.hex", ":00000001FF\n"},
      {"address.hex", ":02000004FFE01B\n:00000001FF\n"},
  };
  for (const auto& file : hex) {
    SCOPED_TRACE(file.first);
    write_bytes(path(file.first), file.second);
    const RUN r = kestro({"embed-bootloader", hps, path("out.sof"), "--hex", path(file.first)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kestro embed-bootloader: boot loader \"" + path(file.first) +
                         "\" holds no boot-loader records: it has no data record to embed\n");
    EXPECT_FALSE(fs::exists(path("out.sof")));
  }
}

// A split folder holds the items of the last run only: after runs of two
// parts into one folder, its items put together are the last bitstream,
// which verifies. Item files of the earlier run that the last one did not
// replace are removed, and the result line says how many; other files (and
// names that only look like items) stay. A run that fails leaves the
// earlier items as they were.
TEST_F(HostMistakes, SplitFolderHoldsOneBitstream) {
  const std::string big = image("TK5-SYN-A1"), small = image("TKMM-SYN-T1");
  const std::string split = path("items");
  fs::create_directories(split + "/item_00099_IO.bin");
  const std::vector<std::string> others = {"notes.txt", "item_1_IO.bin", "item_00001_IO.bin.old",
                                           "item_00001_BOGUS.bin"};
  for (const std::string& name : others) write_bytes(split + "/" + name, name);
  const auto items = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(split)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && std::find(others.begin(), others.end(), name) == others.end())
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", big, "-o", path("big.rbf"), "--split", split}).status, 0);
  const std::vector<std::string> first = items();

  const RUN second = kestro({"create", "--sof", small, "-o", path("small.rbf"), "--split", split});
  ASSERT_EQ(second.status, 0) << second.err;
  const std::vector<std::string> last = items();
  ASSERT_LT(last.size(), first.size());
  size_t replaced = 0;
  for (const std::string& name : last) replaced += std::count(first.begin(), first.end(), name);
  const size_t removed = first.size() - replaced;
  ASSERT_GT(removed, 0u);
  EXPECT_EQ(second.out, path("small.rbf") + ": " + std::to_string(read_text(path("small.rbf")).size() / 4096) +
                            " blocks, and " + std::to_string(last.size()) + " item files in " + split + " (" +
                            std::to_string(removed) + " item files of an earlier run removed)\n");
  for (const std::string& name : others) EXPECT_EQ(read_text(split + "/" + name), name);
  EXPECT_TRUE(fs::is_directory(split + "/item_00099_IO.bin"));

  // `cat items/*` of the README, once the other files are gone.
  for (const std::string& name : others) fs::remove(split + "/" + name);
  fs::remove(split + "/item_00099_IO.bin");
  std::string joined;
  for (const std::string& name : items()) joined += read_text(split + "/" + name);
  EXPECT_TRUE(joined == read_text(path("small.rbf")));
  write_bytes(path("flash.rbf"), joined);
  const RUN verified = kestro({"verify", path("flash.rbf")});
  EXPECT_EQ(verified.status, 0) << verified.err;

  // A run that fails removes nothing.
  write_bytes(path("broken.sof"), std::string(100, 'x'));
  const std::map<std::string, std::string> before = contents();
  EXPECT_EQ(kestro({"--quiet", "create", "--sof", path("broken.sof"), "-o", path("x.rbf"), "--split", split}).status,
            1);
  EXPECT_TRUE(contents() == before);
}

// A setting of the run that does not fit: a folder that is no programmer
// folder, a copy whose schema link leads nowhere, a CvP condition for an
// image without a CvP hash, a programmer folder without a description for
// the image, a description whose encryption ratio is refused. Each is a
// user's mistake (exit 2 for a setting, 1 for a file) with one line naming
// what is wrong, never exit 3, and nothing is written.
TEST_F(HostMistakes, SettingsThatDoNotFitAreNoFaults) {
  const std::string sof = image("TKMM-SYN-T1");
  const std::string shipped = ZAV_COMMON::zav_get_common_programmer();
  const std::string data = fs::path(shipped).parent_path().parent_path().string() + "/";
  fs::create_directories(path("empty"));
  // A copy that keeps the relative schema link, which then leads nowhere.
  const std::string copied = path("copied") + "/";
  fs::copy(shipped, copied, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  ASSERT_TRUE(fs::is_symlink(copied + "xsd"));
  // Copies that follow the link: one with only the other family's
  // description, one whose description turns encryption on.
  const std::string half = path("half") + "/", encrypting = path("encrypting") + "/";
  for (const std::string& folder : {half, encrypting}) fs::copy(shipped, folder, fs::copy_options::recursive);
  fs::remove(half + "xml/tuskar_family.xml");
  std::string description = read_text(encrypting + "xml/tuskar_family.xml");
  const size_t settings = description.find("<settings/>");
  ASSERT_NE(settings, std::string::npos);
  description.replace(settings, 11, "<settings encryption=\"ON\"/>");
  write_bytes(encrypting + "xml/tuskar_family.xml", description);

  const std::string out = path("out.rbf");
  const auto no_programmer_folder = [](const std::string& folder) {
    return "the programmer folder \"" + folder +
           "\" (--programmer-dir names it) is no programmer folder: it lacks the description of every family "
           "(xml/tuskar_family.xml and xml/wiralunde_family.xml)";
  };
  const auto cvp = [&](const std::string& condition) {
    return "--condition \"" + condition + "\" needs a design image whose options carry a CvP hash, and those of \"" +
           sof + "\" carry none (option->device().has_cvp_hash())";
  };
  struct CASE {
    std::vector<std::string> args;
    int status;
    std::string line;  // after "kestro <subcommand>: "
  };
  const std::vector<CASE> cases = {
      {{"--programmer-dir", path("empty"), "create", "--sof", sof, "-o", out},
       2,
       no_programmer_folder(path("empty") + "/")},
      {{"--programmer-dir", data, "create", "--sof", sof, "-o", out}, 2, no_programmer_folder(data)},
      {{"--programmer-dir", path("empty"), "verify", path("any.rbf")}, 2, no_programmer_folder(path("empty") + "/")},
      {{"--programmer-dir", copied, "create", "--sof", sof, "-o", out},
       1,
       "the schema link \"" + copied +
           "xsd\" of the programmer folder (--programmer-dir names it) leads to \"../xsd\", "
           "which does not exist: copy a programmer folder with \"cp -rL\", which copies the schemas in its place"},
      {{"create", "--sof", sof, "-o", out, "--condition", "FULL|CVP_CAPABLE"}, 2, cvp("FULL|CVP_CAPABLE")},
      {{"create", "--sof", sof, "-o", out, "--condition", "FULL|FPGA_FIRST|CVP_CAPABLE"},
       2,
       cvp("FULL|FPGA_FIRST|CVP_CAPABLE")},
      {{"create", "--sof", sof, "-o", out, "--condition", "PERIPH|CVP_CAPABLE"}, 2, cvp("PERIPH|CVP_CAPABLE")},
      {{"--programmer-dir", half, "create", "--sof", sof, "-o", out},
       2,
       "the programmer folder \"" + half +
           "\" holds no description for the design image: neither xml/tk_miniminichip.xml nor xml/tuskar_family.xml "
           "(FIO_FILE_SYSTEM::exists(xml.c_str()))"},
      {{"--programmer-dir", half, "embed-rbf", sof, path("out.sof")},
       2,
       "the programmer folder \"" + half +
           "\" holds no description for the design image: neither xml/tk_miniminichip.xml nor xml/tuskar_family.xml "
           "(FIO_FILE_SYSTEM::exists(xml.c_str()))"},
      {{"--programmer-dir", encrypting, "create", "--sof", sof, "-o", out},
       1,
       "description \"" + encrypting +
           "xml/tuskar_family.xml\" turns encryption on in its <settings> with a refused UPDATE ratio "
           "(encryption_update_ratio, 128 when it is left out): Encryption key UPDATE ratio must be ((power of 2) - "
           "1), but found 128"},
  };
  const std::map<std::string, std::string> before = contents();
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> args = {"--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RUN r = kestro(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::string subcommand = *std::find_if(c.args.begin(), c.args.end(), [](const std::string& a) {
      return a == "create" || a == "verify" || a == "embed-rbf";
    });
    EXPECT_EQ(r.err, "kestro " + subcommand + ": " + c.line + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contents() == before);
  }
  // The copy that follows its link, as the README makes one, builds.
  const RUN built = kestro({"--quiet", "--programmer-dir", half, "create", "--sof", image("WL6-SYN-E1"), "-o", out});
  EXPECT_EQ(built.status, 0) << built.err;
}

// A design image whose fields no run can take: a device name that is no
// device of the device set, or options whose values no bitstream is built
// from. Each is the image's fault, never exit 3: exit 1 and one line naming
// the image and the value (in the library's words where they name it, with
// the failed check after a sentence where they do not), and nothing is
// written. A CvP condition for an image whose options say it is not
// CvP-capable is a setting that does not fit the image (exit 2), as its
// siblings are.
TEST_F(HostMistakes, ImageFieldsThatNoRunTakesAreTheImagesFault) {
  using EDIT = std::function<void(PB::OPTIONS&)>;
  struct CASE {
    std::string what;
    std::string device;                // of the builder's image
    std::vector<std::string> builder;  // the builder's edits
    EDIT options;                      // an edit of the device's default options, or none
    std::vector<std::string> run;      // "SOF" stands for the image, "OUT" for the output
    int status;
    std::string line;  // after "kestro <subcommand>: "; "SOF" stands for the image
  };
  const std::string no_device = "\", which is no device of the device set " + STANDIN_DEVICE_SET::default_path();
  const std::vector<std::string> create = {"create", "--sof", "SOF", "-o", "OUT"};
  const auto sdm = [](PB::OPTIONS& o) { return o.mutable_device()->mutable_sdm(); };
  const auto power = [&](PB::OPTIONS& o) { return sdm(o)->mutable_power_management(); };
  const std::vector<CASE> cases = {
      {"a device name of no device",
       "TK5-SYN-A1",
       {"--device-name", "aXb"},
       nullptr,
       create,
       1,
       "design image \"SOF\" names device \"AXB" + no_device},
      {"a byte that is no UTF-8",
       "TK5-SYN-A1",
       {"--device-name", "\xff"},
       nullptr,
       create,
       1,
       "design image \"SOF\" names device \"\\xff" + no_device},
      {"an escape",
       "TK5-SYN-A1",
       {"--device-name", "\x1b[1m"},
       nullptr,
       create,
       1,
       "design image \"SOF\" names device \"\\033[1M" + no_device},
      {"a part of its own given",
       "TK5-SYN-A1",
       {"--device-name", "aXb"},
       nullptr,
       {"create", "--sof", "SOF", "--part", "TK5-SYN-A1", "-o", "OUT"},
       1,
       "design image \"SOF\" names device \"AXB" + no_device},
      {"a persona image",
       "TKMM-SYN-T1",
       {"--kind", "pmsf", "--device-name", "aXb"},
       nullptr,
       {"create", "--sof", "SOF", "--condition", "PR", "-o", "OUT"},
       1,
       "design image \"SOF\" names device \"AXB" + no_device},
      {"an RSU retry count",
       "TKMM-SYN-T1",
       {},
       [&](PB::OPTIONS& o) { sdm(o)->set_rsu_max_retry_count(4); },
       create,
       1,
       "design image \"SOF\" gives rsu_max_retry_count 4 in its options, where 0 to 3 are taken (temp >= 0 && temp <= "
       "3)"},
      {"the same for embed-rbf",
       "TKMM-SYN-T1",
       {},
       [&](PB::OPTIONS& o) { sdm(o)->set_rsu_max_retry_count(4); },
       {"embed-rbf", "SOF", "OUT"},
       1,
       "design image \"SOF\" gives rsu_max_retry_count 4 in its options, where 0 to 3 are taken (temp >= 0 && temp <= "
       "3)"},
      {"a scrambler ratio",
       "TKMM-SYN-T1",
       {},
       [](PB::OPTIONS& o) { o.mutable_device()->set_bitstream_scrambler_ratio(3); },
       create,
       1,
       "design image \"SOF\" gives bitstream_scrambler_ratio 3 in its options, where 0, 1, 2, 4, 8, 16, 32, 64 or "
       "4294967295 are taken (temp == 0 || temp == 1 || temp == 2 || temp == 4 || temp == 8 || temp == 16 || temp == "
       "32 || temp == 64 || temp == DWORD(-1))"},
      {"an anti-tamper temperature",
       "TKMM-SYN-T1",
       {},
       [](PB::OPTIONS& o) {
         PB::OPTIONS_ANTI_TAMPER* anti_tamper = o.mutable_device()->mutable_anti_tamper();
         anti_tamper->set_response(PB::OPTIONS_ANTI_TAMPER::TYPEII);
         anti_tamper->set_temperature_detection_upper_value(1000);
       },
       create,
       1,
       "design image \"SOF\" gives an anti-tamper temperature of 1000 in its options, where -128 to 127 are taken "
       "(int(temp) >= -128 && int(temp) < 128)"},
      {"a device clock",
       "TKMM-SYN-T1",
       {},
       [](PB::OPTIONS& o) { o.mutable_device()->set_device_init_clock_hz(0xFFFFFFFF); },
       create,
       1,
       "design image \"SOF\" gives device_init_clock_hz 4294967295 in its options, more than 268435455 (value <= "
       "0xFFFFFFF)"},
      {"seven regulator addresses",
       "TKMM-SYN-T1",
       {},
       [&](PB::OPTIONS& o) { power(o)->mutable_slave_address()->RemoveLast(); },
       create,
       1,
       "design image \"SOF\" describes 7 regulator addresses in its power-management options, where 8 are needed "
       "(power_management.slave_address_size() == 8)"},
      {"a power-management mode",
       "TKMM-SYN-T1",
       {},
       [&](PB::OPTIONS& o) { power(o)->set_mode(3); },
       create,
       1,
       "Unsupported Power Management Mode (in \"SOF\")"},
      {"a power-table value too wide",
       "TKMM-SYN-T1",
       {},
       [&](PB::OPTIONS& o) { power(o)->set_fpga_release_delay_millis(256); },
       create,
       1,
       "POWER_TABLE attribute fpga_release_delay value 256 does not fit in 8 bits (in \"SOF\")"},
      {"an IO hash",
       "TKMM-SYN-T1",
       {},
       [](PB::OPTIONS& o) { o.mutable_device()->set_io_hash("\x1b"); },
       create,
       1,
       "design image \"SOF\" gives io_hash \"\\033\" in its options, where 64 hexadecimal digits are needed "
       "(io_hash.size() == 64)"},
      {"a pin role",
       "TKMM-SYN-T1",
       {},
       [&](PB::OPTIONS& o) { sdm(o)->mutable_pinmux(3)->set_usage("bogus"); },
       create,
       1,
       "Category PIN_ROLE, Name bogus (in \"SOF\")"},
      {"an ordinary sector and no tile sector",
       "TKMM-SYN-T1",
       {},
       [](PB::OPTIONS& o) {
         o.clear_sectors();
         PB::OPTIONS_SECTOR* sector = o.add_sectors();
         sector->set_type(0);
         sector->set_x0(0);
         sector->set_x1(0);
       },
       create,
       1,
       "design image \"SOF\" describes 0 transceiver-tile sectors in its options, where 1, 3, 4 or 6 are taken "
       "(hssi_sector_size == 1 || hssi_sector_size == 3 || hssi_sector_size == 4 || hssi_sector_size == 6)"},
      {"a tile of no kind",
       "TKMM-SYN-T1",
       {},
       [](PB::OPTIONS& o) {
         PB::OPTIONS_SECTOR* tile = o.mutable_sectors(0);
         tile->set_is_tile(true);
         tile->set_palmo_type("\xff");
       },
       create,
       1,
       "Part TKMM-SYN-T1 has unsupported palmo type \\xff (in \"SOF\")"},
      {"encryption without a key",
       "TKMM-SYN-T1",
       {},
       [&](PB::OPTIONS& o) { sdm(o)->set_encryption(true); },
       create,
       1,
       "design image \"SOF\" holds options that no bitstream is built from "
       "(device.sdm().has_encryption_key_select())"},
      {"an update ratio the engine refuses",
       "TKMM-SYN-T1",
       {},
       [&](PB::OPTIONS& o) {
         sdm(o)->set_encryption(true);
         sdm(o)->set_encryption_key_select(0);
         sdm(o)->set_encryption_update_ratio(128);
       },
       create,
       1,
       "Encryption key UPDATE ratio must be ((power of 2) - 1), but found 128 (in \"SOF\")"},
      {"not CvP-capable",
       "TKMM-SYN-T1",
       {},
       [](PB::OPTIONS& o) {
         o.mutable_device()->set_cvp_capable(false);
         o.mutable_device()->set_cvp_hash(std::string(64, 'A'));
       },
       {"create", "--sof", "SOF", "--condition", "FULL|CVP_CAPABLE", "-o", "OUT"},
       2,
       "--condition \"FULL|CVP_CAPABLE\" needs a design image whose options say it is CvP-capable, and those of "
       "\"SOF\" say it is not (SOF must be CvP capabled)"},
  };
  const auto replaced = [](std::string text, const std::string& mark, const std::string& by) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
      text.replace(at, mark.size(), by);
    return text;
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const CASE& c = cases[i];
    SCOPED_TRACE(c.what);
    std::vector<std::string> edits = c.builder;
    if (c.options) {
      PB::OPTIONS options;
      ASSERT_EQ(sofgen_default_options(c.device, options), "");
      c.options(options);
      std::string text;
      ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(options, &text));
      write_bytes(path("options.txt"), text);
      edits.insert(edits.end(), {"--options", path("options.txt")});
    }
    const bool persona = std::find(edits.begin(), edits.end(), "pmsf") != edits.end();
    const std::string sof = image(c.device, edits, "case" + std::to_string(i) + (persona ? ".pmsf" : ".sof"));
    const std::string out = path(c.run[0] != "embed-rbf" ? "out.rbf" : persona ? "out.pmsf" : "out.sof");
    std::vector<std::string> args = {"--quiet"};
    for (const std::string& arg : c.run) args.push_back(arg == "SOF" ? sof : arg == "OUT" ? out : arg);
    const RUN r = kestro(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The failure is the last line; a debug build's protobuf may warn of a
    // name that is no UTF-8 before it.
    EXPECT_EQ(last_line(r.err), "kestro " + c.run[0] + ": " + replaced(c.line, "\"SOF\"", "\"" + sof + "\""));
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(out));
  }
}

// Writes `bytes` into the FIFO `fifo` from a child process, which waits for
// a reader; the caller ends it with end_feed once the reader is done. The
// child exits 0 only when the reader took every byte: a reader that stops
// early leaves it to the broken pipe.
pid_t feed(const std::string& fifo, const std::string& bytes) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(fifo.c_str(), O_WRONLY);
    size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(done == bytes.size() ? 0 : 1);
  }
  return pid;
}
void end_feed(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// An input that is no regular file: the host's own readers and the design
// image's reader take a FIFO as a stream; every other reader, and the
// certificate store, refuse a FIFO, a device or a folder from its status
// without opening it (exit 1, naming it and what it is). A FIFO that nobody
// writes is refused rather than waited on.
TEST_F(HostMistakes, InputsThatAreNoRegularFiles) {
  const std::string sof = image("TKMM-SYN-T1");
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", path("design.rbf")}).status, 0);
  const std::string rbf = read_text(path("design.rbf"));
  const BYTES cmf = sofgen_cmf_image(SOFGEN_CMF_IMAGE{});
  write_bytes(path("signature.bin"), BYTES(cmf.begin() + 4096, cmf.begin() + 8192));
  fs::create_directories(path("folder.rbf"));
  fs::create_directories(path("folder.sqlite"));
  const auto fifo = [&](const std::string& name) {
    const std::string file = path(name);
    EXPECT_EQ(mkfifo(file.c_str(), 0600), 0);
    return file;
  };
  const std::string refuse =
      ", not a regular file: its reader takes the size of the file before it reads it, and "
      "a FIFO has none\n";
  struct CASE {
    std::vector<std::string> args;
    std::string fed;  // bytes a writer feeds into the FIFO "fed.*" of the arguments
    int status;
    std::string out;  // on success; on failure the line on stderr
  };
  const std::string fed_rbf = fifo("fed.rbf"), fed_cmf = fifo("fed.cmf"), fed_sof = fifo("fed.sof");
  const std::string fed_bin = fifo("fed.bin"), idle_rbf = fifo("idle.rbf"), idle_sqlite = fifo("idle.sqlite");
  const std::string idle_cnf = fifo("idle.cnf");
  const std::vector<CASE> cases = {
      {{"hash-kind", fed_rbf}, rbf, 0, "SHA_256\n"},
      {{"hash-kind", fed_rbf, "--block", "3"}, rbf, 0, "SHA_256\n"},
      {{"cmf-count", fed_cmf, "--count", "0", "-o", path("counted.cmf")},
       std::string(cmf.begin(), cmf.end()),
       0,
       path("counted.cmf") + ": main image count 0\n"},
      {{"cmf-sig-hash", path("signature.bin"), "--source", fed_bin, "-o", path("signed.bin")},
       std::string(cmf.begin(), cmf.begin() + 4096),
       0,
       path("signed.bin") + ": signature block with the digest of " + fed_bin + "\n"},
      {{"--quiet", "create", "--sof", fed_sof, "-o", path("streamed.rbf")}, read_text(sof), 0, ""},
      {{"verify", idle_rbf}, "", 1, "kestro verify: bitstream \"" + idle_rbf + "\" is a FIFO" + refuse},
      {{"verify", path("folder.rbf")},
       "",
       1,
       "kestro verify: bitstream \"" + path("folder.rbf") + "\" is a folder, not a regular file\n"},
      {{"hash-kind", path("folder.rbf")},
       "",
       1,
       "kestro hash-kind: bitstream \"" + path("folder.rbf") + "\" is a folder, not a regular file\n"},
      {{"cert", "--cert-db", idle_sqlite, "list"},
       "",
       1,
       "kestro cert list: the certificate store \"" + idle_sqlite + "\" is a FIFO, not a regular file\n"},
      {{"cert", "--cert-db", path("folder.sqlite"), "read", "0123456789ABCDEF"},
       "",
       1,
       "kestro cert read: the certificate store \"" + path("folder.sqlite") + "\" is a folder, not a regular file\n"},
      {{"cert", "--cert-db", "/dev/null", "list"},
       "",
       1,
       "kestro cert list: the certificate store \"/dev/null\" is a character device, not a regular file\n"},
      {{"cert", "--set", "KESTRO_CERT_DB_MYSQL_CONFIG=" + idle_cnf, "list"},
       "",
       1,
       "kestro cert list: the certificate-store configuration \"" + idle_cnf + "\" is a FIFO, not a regular file\n"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    pid_t writer = -1;
    for (const std::string& arg : c.args) {
      if (arg.find("/fed.") != std::string::npos) writer = feed(arg, c.fed);
    }
    const RUN r = kestro(c.args);
    if (writer > 0) end_feed(writer);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(c.status == 0 ? r.out : r.err, c.out);
  }
  EXPECT_TRUE(read_text(path("streamed.rbf")) == rbf);
}

// A stream is checked as it arrives: a pipe of zeros is refused once its
// first block is in, with the line a file of zeros gets, and its writer is
// left with the rest (the reader read no further). An input of a fixed size
// is read no further than one byte past it.
TEST_F(HostMistakes, StreamsAreRefusedByTheirFirstBlock) {
  const std::string zeros(16u << 20, '\0');
  write_bytes(path("table.xml"), std::string("<qspi_table chip_select=\"INACTIVE\" flash0_map=\"0\">"
                                             "<device_settings word0=\"1\"/></qspi_table>\n"));
  write_bytes(path("signature.bin"), BYTES(4096, 0));
  struct CASE {
    std::vector<std::string> args;  // "IN" stands for the input
    std::string extension;
    std::string line;  // the failure line, "IN" its input; "" for the line of a file of zeros
  };
  const std::vector<CASE> cases = {
      {{"cmf-count", "IN", "--count", "3", "-o", path("out.cmf")}, ".cmf", ""},
      {{"cmf-pointers", "IN", "--pointer", "0x1000", "-o", path("out.cmf")}, ".cmf", ""},
      {{"create", "--sof", "IN", "-o", path("out.rbf")}, ".sof", ""},
      {{"info", "IN"}, ".sof", ""},
      {{"io-flash", "IN", path("signature.bin"), "--table", path("table.xml"), "-o", path("out.bin")},
       ".bin",
       "kestro io-flash: cannot read \"IN\": it has more than 4096 bytes, and this input has at most 4096"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const std::string file = path("zeros" + c.extension), fifo = path("fed" + c.extension);
    write_bytes(file, zeros);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> on_file = c.args, on_fifo = c.args;
    std::replace(on_file.begin(), on_file.end(), std::string("IN"), file);
    std::replace(on_fifo.begin(), on_fifo.end(), std::string("IN"), fifo);
    const RUN from_file = kestro(on_file);
    const pid_t writer = feed(fifo, zeros);
    const RUN from_fifo = kestro(on_fifo);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader took the whole stream";
    EXPECT_EQ(from_fifo.status, 1) << from_fifo.err;
    // The line, its input named as the FIFO.
    std::string line = c.line.empty() ? from_file.err : c.line + "\n";
    const std::string named = c.line.empty() ? file : "IN";
    if (c.line.empty()) {
      EXPECT_EQ(from_file.status, 1) << from_file.err;
    }
    for (size_t at = line.find(named); at != std::string::npos; at = line.find(named, at + fifo.size()))
      line.replace(at, named.size(), fifo);
    EXPECT_EQ(from_fifo.err, line);
    fs::remove(fifo);
  }
}

// hash-kind reads the one block it looks at: a file of 4 GiB less a block,
// a bitstream's first blocks and then a hole, answers at once.
TEST_F(HostMistakes, HashKindReadsOneBlockOfALargeFile) {
  const std::string sof = image("TKMM-SYN-T1");
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", path("design.rbf")}).status, 0);
  fs::copy_file(path("design.rbf"), path("large.rbf"));
  fs::resize_file(path("large.rbf"), (uintmax_t{1} << 32) - 4096);
  const RUN r = kestro({"hash-kind", path("large.rbf"), "--block", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "SHA_256\n");
  const RUN last = kestro({"hash-kind", path("large.rbf"), "--block", std::to_string((uint64_t{1} << 20) - 2)});
  EXPECT_EQ(last.status, 1);
  EXPECT_NE(last.err.find(" starts with 0x00000000, the mark of neither"), std::string::npos) << last.err;
}

// A --threads value that is no whole number from 0 up to the 64 threads a
// run of the library takes is refused with one sentence in both places it
// is given, for every subcommand, however large the number.
TEST_F(HostMistakes, ThreadsTakesAWholeNumberUpTo64) {
  const auto places = [](const std::string& value) {
    return std::vector<std::vector<std::string>>{
        {"--threads", value, "verify", "a.rbf"},
        {"--threads", value, "cert", "list"},
        {"create", "--threads", value, "--sof", "a.sof"},
        {"dump", "a.rbf", "--threads", value},
        {"embed-rbf", "--threads", value, "a.sof", "b.sof"},
        {"hash-kind", "a.rbf", "--threads", value},
    };
  };
  const auto no_number = [](const std::string& value) { return "\"" + value + "\" is not a whole number from 0 up"; };
  const auto too_many = [](const std::string& value) {
    return "\"" + value + "\" is more than the 64 threads a run takes: give 0 to 64";
  };
  struct CASE {
    std::string value;
    std::vector<std::string> args;
    std::string text;
  };
  // Every value in one place, one value of each kind in every place.
  std::vector<CASE> cases;
  for (const std::string value : {"-1", "junk", "", "1.5", "+3", " 3", "0x4"})
    cases.push_back({value, places(value)[0], no_number(value)});
  for (const std::string value : {"65", "0065", "100", "4294967297", "99999999999999999999"})
    cases.push_back({value, places(value)[0], too_many(value)});
  for (const std::vector<std::string>& args : places("-1")) cases.push_back({"-1", args, no_number("-1")});
  for (const std::vector<std::string>& args : places("65")) cases.push_back({"65", args, too_many("65")});
  for (const CASE& c : cases) {
    const std::string subcommand = c.args[0] == "--threads" ? c.args[2] : c.args[0];
    SCOPED_TRACE(subcommand + " [" + c.value + "]");
    const RUN r = kestro(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kestro " + subcommand + (subcommand == "cert" ? " list" : "") + ": --threads: " + c.text + "\n");
    EXPECT_EQ(r.out, "");
  }
  const std::string sof = image("TKMM-SYN-T1");
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", path("design.rbf")}).status, 0);
  for (const std::string value : {"0", "007", "64", "0064"}) {
    const RUN r = kestro({"--threads", value, "verify", path("design.rbf")});
    EXPECT_EQ(r.status, 0) << value << ": " << r.err;
  }
}

// A user's long word (an option's value, an unknown word, a part, a name, a
// path) is quoted by its first 200 characters and its length, whichever
// part of either program refuses it: the line stays short.
TEST_F(HostMistakes, LongWordsAreShownWithinBounds) {
  const std::string word(131000, 'W');
  const std::string sof = image("TKMM-SYN-T1");
  const std::string out = path("out.rbf");
  struct CASE {
    const char* program;
    std::vector<std::string> args;
    int status;
    // How long the word that the line cuts is, when not the word itself.
    std::string length = "131,000 characters)";
  };
  const std::vector<CASE> cases = {
      {KESTRO_HOST_COMMAND, {word}, 2},
      {KESTRO_HOST_COMMAND, {"create", "--sof", sof, word}, 2},
      {KESTRO_HOST_COMMAND, {"create", "--sof", sof, "--condition", word}, 2},
      {KESTRO_HOST_COMMAND, {"create", "--sof", sof, "--jtagid=" + word}, 2},
      {KESTRO_HOST_COMMAND, {"--threads", word, "verify", "a.rbf"}, 2},
      {KESTRO_HOST_COMMAND, {"create", "--sof", sof, "--part", word, "-o", out}, 2},
      {KESTRO_HOST_COMMAND, {"create", "--sof", word, "-o", out}, 2},
      {KESTRO_HOST_COMMAND, {"create", "--sof", path(word + ".sof"), "-o", out}, 1},
      {KESTRO_HOST_COMMAND, {"special", "--part", "TKMM-SYN-T1", "--name", word, "-o", out}, 2},
      {KESTRO_HOST_COMMAND, {"special", "--part", word, "--name", "pr", "-o", out}, 2},
      // The library's sentence of a design image that does not exist.
      {KESTRO_HOST_COMMAND,
       {"special", "--part", "TKMM-SYN-T1", "--name", "pr", "--replace", "KESTRO_XML_DESIGN_FILE=" + word + ".pmsf",
        "-o", out},
       2,
       "131,005 characters)"},
      {KESTRO_SOFGEN_COMMAND, {word}, 2},
      {KESTRO_SOFGEN_COMMAND, {"image", "--device", word, "-o", path("x.sof")}, 1},
      {KESTRO_SOFGEN_COMMAND, {"image", "--device", "TKMM-SYN-T1", "--kind", word, "-o", path("x.sof")}, 2},
      {KESTRO_SOFGEN_COMMAND, {"image", "--device", "TKMM-SYN-T1", word}, 2},
  };
  for (const CASE& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += " " + arg.substr(0, 40);
    SCOPED_TRACE(shown);
    const RUN r = run(c.program, c.args);
    EXPECT_EQ(r.status, c.status);
    const std::string line = r.err.substr(0, r.err.find('\n'));
    EXPECT_LT(line.size(), 700u) << line.substr(0, 700);
    // A path is cut with its folder.
    const bool in_folder = std::count(c.args.begin(), c.args.end(), path(word + ".sof")) > 0;
    const std::string length = in_folder ? "131,0" : c.length;
    EXPECT_NE(line.find(std::string(100, 'W') + "... (" + length), std::string::npos) << line.substr(0, 700);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
