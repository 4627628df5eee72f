// End to end through the programs of the build, on the shipped data alone:
// every part of the device set from the builder's image to a verified and
// dumped bitstream that starts with the device's CMF image and whose IO
// blocks take a QSPI table, and for each
// family the PR, CvP, encrypted, thread-count, embedding, write-back and
// firmware roads. The parts and families come from the device set the
// programs load, so a part added there is a new case here.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kestro_scratch_dir.h"
#include "kestro_test_command.h"
#include "standin_device_set.h"

namespace {

namespace fs = std::filesystem;
using RUN = KESTRO_COMMAND_RUN;

constexpr size_t BLOCK_SIZE = 4096;
// The host's exit status for an internal error of the library.
// Main descriptor: the AES root key select word; 0 in a plain section.
constexpr size_t KEY_SELECT_OFFSET = 0xFF0;
// Key select 1 of the options is the engine's key 2, its section key stored
// in plain (the top bit).
constexpr uint32_t KEY_SELECT_OF_OPTION_1 = 0x80000002;
// The CMF data-structure hash: in a main descriptor, and in a CMF image.
constexpr size_t DATA_STRUCTURE_HASH = 0x24;
constexpr size_t DATA_STRUCTURE_HASH_IN_CMF = 0x424;

struct PART_CASE {
  std::string name;    // orderable name
  std::string family;  // as the analyser names it
  std::string device_pcf;
};

struct FAMILY_CASE {
  std::string family;
  std::string part;  // the family's first part in the device set
  std::string device_pcf;
};

void PrintTo(const PART_CASE& part, std::ostream* out) { *out << part.name; }
void PrintTo(const FAMILY_CASE& family, std::ostream* out) { *out << family.family << " (" << family.part << ")"; }

std::vector<PART_CASE> device_set_parts() {
  std::vector<PART_CASE> parts;
  for (const STANDIN_PART& part : STANDIN_DEVICE_SET::get()->parts())
    parts.push_back({part.name, part.device->family->name, part.device->pcf});
  return parts;
}

std::vector<FAMILY_CASE> device_set_families() {
  std::vector<FAMILY_CASE> families;
  for (const PART_CASE& part : device_set_parts()) {
    bool known = false;
    for (const FAMILY_CASE& family : families) known = known || family.family == part.family;
    if (!known) families.push_back({part.family, part.name, part.device_pcf});
  }
  return families;
}

// A test name from any text: letters and digits kept, the rest '_'.
std::string test_name(std::string text) {
  for (char& c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return text;
}

// The last non-empty line of a program's stderr: the host's own error line
// comes after the library's warnings.
std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);  // npos + 1 is 0: a single line
}

// A step's result; a failure names the part, the step and the program's
// one-line error.
::testing::AssertionResult succeeded(const RUN& r, const std::string& part, const std::string& step) {
  if (r.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << part << ": " << step << " exited " << r.status << ": " << last_line(r.err);
}

// The "sections:" line of verify: each section's kind and block count.
std::vector<std::pair<std::string, size_t>> sections_of(const std::string& verify_out) {
  std::vector<std::pair<std::string, size_t>> sections;
  const std::string key = "sections: ";
  const size_t start = verify_out.find(key);
  if (start == std::string::npos) return sections;
  const std::string line = verify_out.substr(start + key.size(), verify_out.find('\n', start) - start - key.size());
  size_t at = 0;
  while (at < line.size()) {
    const size_t open = line.find('(', at), close = line.find(')', at);
    if (open == std::string::npos || close == std::string::npos || close < open) break;
    sections.emplace_back(line.substr(at, open - at), std::stoul(line.substr(open + 1, close - open - 1)));
    at = close + 2;
  }
  return sections;
}

// The items a bitstream is carried in: the CMF image is one item of several
// blocks, every other section one item per block.
size_t items_of(const std::vector<std::pair<std::string, size_t>>& sections) {
  size_t items = 0;
  for (const auto& section : sections) items += section.first == "CMF" ? 1 : section.second;
  return items;
}

uint32_t word_at(const std::string& bytes, size_t offset) {
  uint32_t word = 0;
  for (size_t i = 0; i < 4; ++i) word |= uint32_t(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  return word;
}

// Each main section's AES root key select, from its main descriptor (its
// first block); the CMF image has none.
std::vector<uint32_t> key_selects(const std::string& rbf, const std::vector<std::pair<std::string, size_t>>& sections) {
  std::vector<uint32_t> words;
  size_t block = 0;
  for (const auto& section : sections) {
    if ((block + 1) * BLOCK_SIZE > rbf.size()) break;
    if (section.first != "CMF") words.push_back(word_at(rbf, block * BLOCK_SIZE + KEY_SELECT_OFFSET));
    block += section.second;
  }
  return words;
}

class EndToEnd {
 protected:
  std::string path(const std::string& name) const { return (m_dir / name).string(); }

  // Runs a program of the build with its streams in the case's folder.
  RUN run(const char* program, const std::vector<std::string>& args) const {
    return kestro_run_command(program, args, path("stdout"), path("stderr"));
  }
  RUN sofgen(const std::vector<std::string>& args) const { return run(KESTRO_SOFGEN_COMMAND, args); }
  RUN kestro(const std::vector<std::string>& args) const { return run(KESTRO_HOST_COMMAND, args); }

  // `io-flash` of the IO section's main descriptor and its signature block
  // (the first two blocks of the second section) as `create --split` gives
  // them: the signature block holds the descriptor's digest, so the pair is
  // taken; the CORE section's signature block is not, nor the section's
  // first hash block (its third block), whatever digest the part's sections
  // hold.
  ::testing::AssertionResult io_pair_taken(const std::string& rbf,
                                           const std::vector<std::pair<std::string, size_t>>& sections) {
    const std::string bytes = kestro_read_text(rbf);
    if (sections.size() != 3 || sections[1].first != "IO" || sections[1].second < 3 ||
        bytes.size() < (sections[0].second + 3) * BLOCK_SIZE)
      return ::testing::AssertionFailure() << "no IO section to patch";
    const auto block = [&](size_t index, const std::string& name) {
      std::ofstream(path(name), std::ios::binary) << bytes.substr(index * BLOCK_SIZE, BLOCK_SIZE);
      return path(name);
    };
    const size_t io = sections[0].second, core = io + sections[1].second;
    const std::string descriptor = block(io, "io.bin"), signature = block(io + 1, "io_signature.bin");
    const std::string core_signature = block(core + 1, "core_signature.bin");
    const std::string first_hash = block(io + 2, "io_first_hash.bin");
    std::ofstream(path("table.xml")) << "<qspi_table chip_select=\"INACTIVE\" flash0_map=\"0\">"
                                        "<device_settings word0=\"1\"/></qspi_table>\n";
    const RUN taken = kestro({"io-flash", descriptor, signature, "--table", path("table.xml"), "-o", path("io_out.bin"),
                              "--signature-output", path("io_signature_out.bin")});
    if (taken.status != 0) return ::testing::AssertionFailure() << "io-flash: " << last_line(taken.err);
    const RUN other = kestro({"io-flash", descriptor, core_signature, "--table", path("table.xml"), "-o",
                              path("core_out.bin"), "--signature-output", path("core_signature_out.bin")});
    if (other.status != 1 || other.err.find("belongs to another section's descriptor") == std::string::npos)
      return ::testing::AssertionFailure()
             << "io-flash with the CORE's signature block exited " << other.status << ": " << last_line(other.err);
    const RUN hash = kestro({"io-flash", descriptor, first_hash, "--table", path("table.xml"), "-o",
                             path("hash_out.bin"), "--signature-output", path("hash_signature_out.bin")});
    if (hash.status != 1 || hash.err.find("is the first hash block of the section") == std::string::npos)
      return ::testing::AssertionFailure()
             << "io-flash with the first hash block exited " << hash.status << ": " << last_line(hash.err);
    return ::testing::AssertionSuccess();
  }

  ScratchDir m_scratch{"kestro_e2e_"};
  const fs::path m_dir{m_scratch.path()};
};

class EveryPart : public EndToEnd, public ::testing::TestWithParam<PART_CASE> {};

// The builder's default image, a FULL bitstream of it, which verifies as the
// part and family, starts with the device's CMF image from the shipped
// firmware archive and whose blocks are the whole file, and its dump.
TEST_P(EveryPart, ImageCreateVerifyDump) {
  const PART_CASE& part = GetParam();
  const std::string sof = path("design.sof"), rbf = path("design.rbf"), dat = path("design.dat");
  ASSERT_TRUE(succeeded(sofgen({"image", "--device", part.name, "-o", sof}), part.name, "image"));
  ASSERT_TRUE(
      succeeded(kestro({"--quiet", "create", "--sof", sof, "--condition", "FULL", "-o", rbf}), part.name, "create"));

  const RUN verified = kestro({"verify", rbf});
  ASSERT_TRUE(succeeded(verified, part.name, "verify"));
  const size_t blocks = fs::file_size(rbf) / BLOCK_SIZE;
  EXPECT_EQ(fs::file_size(rbf) % BLOCK_SIZE, 0u) << part.name << ": create";
  EXPECT_EQ(
      verified.out.rfind(
          "part number: " + part.name + "\nfamily: " + part.family + "\nblocks: " + std::to_string(blocks) + "\n", 0),
      0u)
      << part.name << ": verify: " << verified.out;
  const auto sections = sections_of(verified.out);
  ASSERT_EQ(sections.size(), 3u) << part.name << ": verify: " << verified.out;
  EXPECT_EQ(sections[0].first, "CMF") << part.name << ": verify: " << verified.out;
  EXPECT_EQ(sections[1].first, "IO") << part.name << ": verify: " << verified.out;
  EXPECT_EQ(sections[2].first, "CORE") << part.name << ": verify: " << verified.out;
  EXPECT_EQ(sections[0].second + sections[1].second + sections[2].second, blocks)
      << part.name << ": verify: " << verified.out;
  EXPECT_TRUE(io_pair_taken(rbf, sections)) << part.name;

  const RUN dumped = kestro({"--quiet", "dump", rbf, "-o", dat});
  ASSERT_TRUE(succeeded(dumped, part.name, "dump"));
  EXPECT_GT(fs::file_size(dat), 0u) << part.name << ": dump";
}

INSTANTIATE_TEST_SUITE_P(DeviceSet, EveryPart, ::testing::ValuesIn(device_set_parts()),
                         [](const ::testing::TestParamInfo<PART_CASE>& info) { return test_name(info.param.name); });

class EachFamily : public EndToEnd, public ::testing::TestWithParam<FAMILY_CASE> {
 protected:
  // The builder's image of the family's part; `options` adds arguments.
  std::string image(const std::string& name, std::vector<std::string> options = {}) {
    const std::string file = path(name);
    std::vector<std::string> args = {"image", "--device", GetParam().part, "-o", file};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_TRUE(succeeded(sofgen(args), GetParam().part, "image " + name));
    return file;
  }
  // A bitstream of `sof` by `kestro create` with `options` (global ones may
  // follow the subcommand).
  ::testing::AssertionResult create(const std::string& sof, const std::string& rbf,
                                    const std::vector<std::string>& options, const std::string& step) {
    std::vector<std::string> args = {"--quiet", "create", "--sof", sof, "-o", rbf};
    args.insert(args.end(), options.begin(), options.end());
    return succeeded(kestro(args), GetParam().part, step);
  }
  // The device's CMF image of the shipped archive (SHA-256 folder), as
  // `kestro firmware` extracts it into `name`.
  std::string shipped_cmf(const std::string& name) {
    const std::string file = path(name);
    EXPECT_TRUE(succeeded(kestro({"firmware", "--family", GetParam().family, "--device-pcf", GetParam().device_pcf,
                                  "--file", "main.cmf", "--sha", "SHA_256", "-o", file}),
                          GetParam().part, "firmware"));
    return kestro_read_text(file);
  }
  // verify's output, which must name the part and the family.
  std::string verify(const std::string& rbf, const std::string& step) {
    const RUN verified = kestro({"verify", rbf});
    EXPECT_TRUE(succeeded(verified, GetParam().part, step));
    EXPECT_EQ(verified.out.rfind("part number: " + GetParam().part + "\nfamily: " + GetParam().family + "\n", 0), 0u)
        << GetParam().part << ": " << step << ": " << verified.out;
    return verified.out;
  }
};

// A persona image with the condition "PR" gives one PR section, with no CMF
// image in front.
TEST_P(EachFamily, PersonaWithConditionPr) {
  const std::string pmsf = image("persona.pmsf", {"--kind", "pmsf"});
  const std::string rbf = path("persona.rbf");
  ASSERT_TRUE(create(pmsf, rbf, {"--condition", "PR"}, "create PR"));
  const std::string out = verify(rbf, "verify PR");
  const auto sections = sections_of(out);
  ASSERT_EQ(sections.size(), 1u) << GetParam().part << ": verify PR: " << out;
  EXPECT_EQ(sections[0].first, "PR");
  EXPECT_EQ(sections[0].second * BLOCK_SIZE, fs::file_size(rbf));
  // The device's CMF image is not in a persona's bitstream, yet it served
  // the compatibility check: its data-structure hash is in the main
  // descriptor.
  const std::string cmf = shipped_cmf("main.cmf");
  ASSERT_GT(cmf.size(), DATA_STRUCTURE_HASH_IN_CMF + 4);
  EXPECT_EQ(word_at(kestro_read_text(rbf), DATA_STRUCTURE_HASH), word_at(cmf, DATA_STRUCTURE_HASH_IN_CMF));
}

// Options that ask for encryption give a bitstream that verifies and whose
// every main section carries the options' key select; the default image's
// sections carry none.
TEST_P(EachFamily, EncryptionFromTheOptions) {
  const std::string options = std::string(KESTRO_TEST_FIXTURE_DIR) + "/e2e/encrypted_options.txt";
  const std::string encrypted_sof = image("encrypted.sof", {"--options", options});
  const std::string plain_sof = image("plain.sof");
  const std::string encrypted = path("encrypted.rbf"), plain = path("plain.rbf");
  ASSERT_TRUE(create(encrypted_sof, encrypted, {}, "create encrypted"));
  ASSERT_TRUE(create(plain_sof, plain, {}, "create plain"));

  const auto encrypted_sections = sections_of(verify(encrypted, "verify encrypted"));
  const auto plain_sections = sections_of(verify(plain, "verify plain"));
  ASSERT_EQ(encrypted_sections.size(), 3u);
  ASSERT_EQ(plain_sections.size(), 3u);
  EXPECT_EQ(key_selects(kestro_read_text(encrypted), encrypted_sections),
            std::vector<uint32_t>(2, KEY_SELECT_OF_OPTION_1))
      << GetParam().part << ": encrypted";
  EXPECT_EQ(key_selects(kestro_read_text(plain), plain_sections), std::vector<uint32_t>(2, 0u))
      << GetParam().part << ": plain";
  EXPECT_TRUE(io_pair_taken(encrypted, encrypted_sections)) << GetParam().part << ": encrypted";
}

// The worker threads change no byte of the bitstream.
TEST_P(EachFamily, OneThreadAndEightGiveTheSameBytes) {
  const std::string sof = image("design.sof");
  const std::string one = path("one.rbf"), eight = path("eight.rbf");
  ASSERT_TRUE(create(sof, one, {"--threads", "1"}, "create with 1 thread"));
  ASSERT_TRUE(create(sof, eight, {"--threads", "8"}, "create with 8 threads"));
  const std::string bytes = kestro_read_text(one);
  EXPECT_GT(bytes.size(), 2 * BLOCK_SIZE);
  EXPECT_TRUE(bytes == kestro_read_text(eight)) << GetParam().part << ": 1 and 8 threads differ";
}

// An image carrying its bitstream gives back the items a create of the same
// image builds (both with the device's own JTAG id and mask); an id of the
// caller's makes another bitstream.
TEST_P(EachFamily, EmbeddedBitstreamComesBack) {
  const std::string sof = image("design.sof");
  const std::string carrying = path("carrying.sof"), back = path("back.rbf"), direct = path("direct.rbf");
  ASSERT_TRUE(succeeded(kestro({"--quiet", "embed-rbf", sof, carrying}), GetParam().part, "embed-rbf"));
  const RUN info = kestro({"--quiet", "info", "--use-embedded", carrying, "-o", back});
  ASSERT_TRUE(succeeded(info, GetParam().part, "info --use-embedded"));
  ASSERT_TRUE(create(sof, direct, {}, "create"));
  const std::string own_id = path("own_id.rbf"), other_id = path("other_id.rbf");
  ASSERT_TRUE(create(sof, own_id, {"--ignore-jtag"}, "create --ignore-jtag"));
  ASSERT_TRUE(create(sof, other_id, {"--jtagid", "0x12345678"}, "create --jtagid"));
  EXPECT_TRUE(kestro_read_text(own_id) == kestro_read_text(direct)) << GetParam().part << ": --ignore-jtag differs";
  EXPECT_FALSE(kestro_read_text(other_id) == kestro_read_text(direct)) << GetParam().part << ": --jtagid ignored";

  const std::string bytes = kestro_read_text(direct);
  // One item per block, but the CMF image is one item.
  const auto sections = sections_of(verify(direct, "verify"));
  ASSERT_FALSE(sections.empty());
  const size_t items = bytes.size() / BLOCK_SIZE - sections[0].second + 1;
  EXPECT_NE(info.out.find("embedded items: " + std::to_string(items) + "\nembedded periphery items: 0\n"),
            std::string::npos)
      << GetParam().part << ": info --use-embedded: " << info.out;
  EXPECT_TRUE(kestro_read_text(back) == bytes) << GetParam().part << ": the carried bitstream differs";

  // The plain image carries nothing to write back.
  const RUN none = kestro({"--quiet", "info", "--use-embedded", sof, "-o", path("none.rbf")});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(last_line(none.err), "kestro info: \"" + sof + "\" carries no bitstream");
  EXPECT_FALSE(fs::exists(path("none.rbf")));
}

// A write-back message of the family's part names its device and runs on
// the shipped data into a bitstream that verifies as the family's; its
// firmware (the CMF image for the compatibility check, the PR firmware
// "lsm_pr.fw") comes from the shipped archive.
TEST_P(EachFamily, WriteBackMessage) {
  const FAMILY_CASE& family = GetParam();
  const std::string message = path("message.wbftxt"), rbf = path("writeback.rbf");
  {
    std::ofstream out(message);
    out << "device: \"" << family.part << "\"\nregister {\n  id: 768\n  value: true\n}\n";
  }
  const RUN device = kestro({"writeback-device", message});
  ASSERT_TRUE(succeeded(device, family.part, "writeback-device"));
  EXPECT_EQ(device.out, family.part + "\n");
  ASSERT_TRUE(succeeded(kestro({"--quiet", "writeback", message, "-o", rbf}), family.part, "writeback"));
  EXPECT_GT(fs::file_size(rbf), 0u) << family.part << ": writeback";
  EXPECT_EQ(fs::file_size(rbf) % BLOCK_SIZE, 0u) << family.part << ": writeback";

  const RUN verified = kestro({"verify", rbf});
  ASSERT_TRUE(succeeded(verified, family.part, "verify"));
  EXPECT_NE(verified.out.find("family: " + family.family + "\n"), std::string::npos)
      << family.part << ": verify: " << verified.out;
  const auto sections = sections_of(verified.out);
  ASSERT_EQ(sections.size(), 1u) << family.part << ": verify: " << verified.out;
  EXPECT_EQ(sections[0].first, "ASIC") << family.part << ": verify: " << verified.out;
  // The CMF image only served the check; its data-structure hash is in the
  // main descriptor.
  const std::string cmf = shipped_cmf("main.cmf");
  ASSERT_GT(cmf.size(), DATA_STRUCTURE_HASH_IN_CMF + 4);
  EXPECT_EQ(word_at(kestro_read_text(rbf), DATA_STRUCTURE_HASH), word_at(cmf, DATA_STRUCTURE_HASH_IN_CMF));
}

// The CMF image of the family's part comes out of the shipped archive. The
// flash fields of its second block take the host's patches, and with the
// count of the sections behind it the image is the CMF section of the part's
// bitstream; its signature block takes the digest of its descriptor block.
TEST_P(EachFamily, FirmwareOutOfTheShippedArchive) {
  const std::string cmf = path("main.cmf");
  const std::string extracted = shipped_cmf("main.cmf");
  ASSERT_GT(extracted.size(), 2 * BLOCK_SIZE);
  EXPECT_EQ(word_at(extracted, 0), 0x62294895u) << GetParam().part << ": firmware";
  const RUN kind = kestro({"hash-kind", cmf, "--cmf"});
  ASSERT_TRUE(succeeded(kind, GetParam().part, "hash-kind"));
  EXPECT_EQ(kind.out, "SHA_256\n");

  // The signature block, its digest cleared, gets it back from the
  // descriptor block.
  const std::string descriptor = path("descriptor.bin"), signature = path("signature.bin");
  std::ofstream(descriptor, std::ios::binary) << extracted.substr(0, BLOCK_SIZE);
  std::ofstream(signature, std::ios::binary)
      << std::string(48, '\0') << extracted.substr(BLOCK_SIZE + 48, BLOCK_SIZE - 48);
  ASSERT_TRUE(succeeded(kestro({"cmf-sig-hash", signature, "--source", descriptor}), GetParam().part, "cmf-sig-hash"));
  EXPECT_TRUE(kestro_read_text(signature) == extracted.substr(BLOCK_SIZE, BLOCK_SIZE))
      << GetParam().part << ": cmf-sig-hash";

  // The count of the sections behind the image, as a run writes it.
  const std::string sof = image("design.sof"), rbf = path("design.rbf");
  ASSERT_TRUE(create(sof, rbf, {}, "create"));
  const auto sections = sections_of(verify(rbf, "verify"));
  ASSERT_FALSE(sections.empty());
  ASSERT_EQ(sections[0].first, "CMF");
  for (size_t count = 1; count < sections.size(); ++count) {
    ASSERT_TRUE(succeeded(kestro({"cmf-count", cmf, "--count", std::to_string(count)}), GetParam().part,
                          "cmf-count " + std::to_string(count)));
  }
  EXPECT_TRUE(kestro_read_text(cmf) == kestro_read_text(rbf).substr(0, extracted.size()))
      << GetParam().part << ": the bitstream's CMF section differs";

  const std::string pointed = path("pointed.cmf");
  ASSERT_TRUE(
      succeeded(kestro({"cmf-pointers", cmf, "--pointer", "0x100000", "--rsu-pointer", "0x2000000", "-o", pointed}),
                GetParam().part, "cmf-pointers"));
  const std::string patched = kestro_read_text(pointed);
  ASSERT_EQ(patched.size(), extracted.size());
  EXPECT_EQ(word_at(patched, 0x1F08), 0x100000u);
  EXPECT_EQ(word_at(patched, 0x1F30), 0x2000000u);
}

// A CvP-capable image builds with both CvP conditions from the shipped
// descriptions, and an image carrying its bitstreams gives back both: the
// FULL one as built and a periphery one beside it.
TEST_P(EachFamily, CvpCapableImageCreatesAndEmbeds) {
  const std::string options = std::string(KESTRO_TEST_FIXTURE_DIR) + "/e2e/cvp_options.txt";
  const std::string sof = image("cvp.sof", {"--options", options});
  const std::string full = path("full.rbf"), periphery = path("periphery.rbf");
  ASSERT_TRUE(create(sof, full, {"--condition", "FULL|CVP_CAPABLE"}, "create FULL|CVP_CAPABLE"));
  ASSERT_TRUE(create(sof, periphery, {"--condition", "PERIPH|CVP_CAPABLE"}, "create PERIPH|CVP_CAPABLE"));
  const size_t full_items = items_of(sections_of(verify(full, "verify FULL|CVP_CAPABLE")));
  const size_t periphery_items = items_of(sections_of(verify(periphery, "verify PERIPH|CVP_CAPABLE")));

  const std::string carrying = path("carrying.sof"), back = path("back.rbf");
  ASSERT_TRUE(succeeded(kestro({"--quiet", "embed-rbf", sof, carrying}), GetParam().part, "embed-rbf"));
  const RUN info = kestro({"--quiet", "info", "--use-embedded", carrying, "-o", back});
  ASSERT_TRUE(succeeded(info, GetParam().part, "info --use-embedded"));
  const std::string bytes = kestro_read_text(full);
  EXPECT_NE(info.out.find("embedded items: " + std::to_string(full_items) +
                          "\nembedded periphery items: " + std::to_string(periphery_items) + "\n"),
            std::string::npos)
      << GetParam().part << ": info --use-embedded: " << info.out;
  EXPECT_TRUE(kestro_read_text(back) == bytes) << GetParam().part << ": the carried bitstream differs";
}

INSTANTIATE_TEST_SUITE_P(DeviceSet, EachFamily, ::testing::ValuesIn(device_set_families()),
                         [](const ::testing::TestParamInfo<FAMILY_CASE>& info) {
                           return test_name(info.param.family);
                         });

}  // namespace
