// Successful runs of the host's subcommands on real inputs: special
// bitstreams, boot loaders, write-back messages, official firmware, flash
// patches of CMF images and IO descriptors, and the small queries; and the
// refusals that must leave every file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kestro_bitstream_builders.h"
#include "kestro_host_fixture.h"
#include "sofgen.h"
#include "writeback.pb.h"
#include "zav_common.h"
#include "zav_common_zip.h"

namespace {

using BYTES = std::vector<BYTE>;
namespace fs = std::filesystem;

BYTES bytes_of(const std::string& text) { return BYTES(text.begin(), text.end()); }

// The CRC word of the 4 KB block at `block` matches its bytes.
void expect_crc(const BYTE* block) {
  EXPECT_EQ(get_dword(block + 0xFFC), kestro_builders::descriptor_crc(block, 0xFFC));
}

class HostRuns : public KestroHostTest {
 protected:
  // A programmer folder: the shipped files (with the official firmware
  // archives) and the description of a special bitstream "demo" of tuskar.
  std::string programmer() {
    const std::string folder = path("programmer") + "/";
    if (fs::exists(folder)) return folder;
    fs::copy(ZAV_COMMON::zav_get_common_programmer(), folder, fs::copy_options::recursive);
    fs::copy_file(folder + "xml/tuskar_family.xml", folder + "xml/tuskar_family_demo.xml");
    return folder;
  }
};

// A design image whose reader records an error is refused with the error's
// type, reason and text on one line, exit 1, and no file written: an
// earlier output stays as it was.
TEST_F(HostRuns, ImageWithARecordedErrorWritesNothing) {
  const std::string plain = image("TK5-SYN-A1");
  write_bytes(path("handoff.bin"), std::string("\xA0\xA1\xA2"));
  const std::string hps = image("TK5-SYN-A1", {"--handoff", path("handoff.bin")}, "hps.sof");
  const std::string bytes = read_text(plain);
  write_bytes(path("truncated.sof"), bytes.substr(0, 3000));
  std::string flipped = bytes;
  flipped[flipped.size() / 2] ^= 0x5A;
  write_bytes(path("flipped.sof"), flipped);
  struct CASE {
    std::string sof;
    std::string line;
  };
  const CASE cases[] = {
      {hps,
       "design image error: type SOF_FILE_ERROR_INCOMPLETE_HPS_BOOTLOADER, reason incomplete, HPS is present but "
       "bootloader information is missing"},
      {path("truncated.sof"), "design image error: type SOF_FILE_ERROR_POF_ERROR, reason corrupted, Invalid container"},
      {path("flipped.sof"), "design image error: type SOF_FILE_ERROR_POF_ERROR, reason corrupted, Invalid container"},
  };
  write_bytes(path("out.rbf"), std::string("old"));
  const std::vector<std::string> before = files();
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.sof);
    const RUN created = kestro({"create", "--sof", c.sof, "-o", path("out.rbf")});
    EXPECT_EQ(created.status, 1);
    expect_one_line(created, "kestro create: " + c.line, "");
    const RUN info = kestro({"info", c.sof});
    EXPECT_EQ(info.status, 1);
    expect_one_line(info, "kestro info: " + c.line, "");
    EXPECT_EQ(read_text(path("out.rbf")), "old");
    EXPECT_EQ(files(), before);
  }
}

// An HPS image without its boot loader takes one into a copy; the copy is
// a complete image that builds.
TEST_F(HostRuns, BootLoaderCompletesAnHpsImage) {
  write_bytes(path("handoff.bin"), std::string("\xA0\xA1\xA2"));
  const std::string hps = image("TK5-SYN-A1", {"--handoff", path("handoff.bin")}, "hps.sof");
  // Sixteen bytes at the start of the boot-loader window 0xFFE00000.
  std::ofstream(path("boot.hex")) << ":02000004FFE01B\n"
                                     ":10000000404142434445464748494A4B4C4D4E4F78\n"
                                     ":00000001FF\n";
  const std::string loaded = path("loaded.sof");
  const RUN embedded = kestro({"embed-bootloader", hps, loaded, "--hex", path("boot.hex")});
  ASSERT_EQ(embedded.status, 0) << embedded.err;
  // The library's word on the boot loader is an information line: on
  // stderr with -v, else nowhere.
  EXPECT_EQ(embedded.err.find("bootloader data"), std::string::npos) << embedded.err;
  const RUN shown = kestro({"-v", "embed-bootloader", hps, path("shown.sof"), "--hex", path("boot.hex")});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.err.find("Add bootloader data in the SOF\n"), std::string::npos) << shown.err;
  EXPECT_EQ(shown.out, path("shown.sof") + ": design image with the boot loader of " + path("boot.hex") + "\n");
  EXPECT_EQ(kestro({"info", loaded}).status, 0);
  const RUN created = kestro({"--quiet", "create", "--sof", loaded, "-o", path("loaded.rbf")});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(kestro({"verify", path("loaded.rbf")}).status, 0);

  // The image of a device without HPS refuses one, and nothing is written.
  const RUN refused =
      kestro({"embed-bootloader", image("TK5-SYN-A1"), path("plain_loaded.sof"), "--hex", path("boot.hex")});
  EXPECT_EQ(refused.status, 1);
  expect_one_line(refused, "kestro embed-bootloader: ", "HPS does not present");
  EXPECT_FALSE(fs::exists(path("plain_loaded.sof")));
}

// A special bitstream is built from its named description without an image
// of its own; the description finds the image through the replacements.
TEST_F(HostRuns, SpecialBitstreamOfANamedDescription) {
  const std::string folder = programmer();
  const std::string sof = image("TK5-SYN-A1");
  const std::string rbf = path("special.rbf");
  const RUN r = kestro({"--programmer-dir", folder, "special", "--part", "TK5-SYN-A1", "--name", "demo", "--replace",
                        "KESTRO_XML_DESIGN_FILE=" + sof, "-o", rbf});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t size = read_text(rbf).size();
  ASSERT_GT(size, 0u);
  EXPECT_EQ(size % 4096, 0u);
  const std::string result = rbf + ": " + std::to_string(size / 4096) + " blocks\n";
  EXPECT_EQ(r.out, result);
  const RUN verified = kestro({"verify", rbf});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_NE(verified.out.find("family: tuskar\n"), std::string::npos) << verified.out;

  // A name without a description is refused with the names there are.
  const RUN unknown = kestro(
      {"--programmer-dir", folder, "special", "--part", "TK5-SYN-A1", "--name", "nothing", "-o", path("nothing.rbf")});
  EXPECT_EQ(unknown.status, 2);
  expect_one_line(unknown,
                  "kestro special: --name \"nothing\" has no description \"" + folder +
                      "xml/tuskar_family_nothing.xml\"; the special names of tuskar there: ",
                  "demo");
  EXPECT_FALSE(fs::exists(path("nothing.rbf")));
}

// A write-back message of either file form names its device and runs on the
// shipped data into the same bitstream, which the analyser accepts.
TEST_F(HostRuns, WriteBackMessageOfEitherForm) {
  PB::WRITEBACK message;
  message.set_device("WL6-SYN-E1");
  PB::WRITEBACK_WRITEBACK_REG* reg = message.add_register_();
  reg->set_id(0x0300);
  reg->set_value(true);
  write_bytes(path("message.wbf"), message.SerializeAsString());
  write_bytes(path("message.wbftxt"), std::string("device: \"WL6-SYN-E1\"\nregister {\n  id: 768\n  value: true\n}\n"));

  std::vector<std::string> bitstreams;
  for (const char* name : {"message.wbf", "message.wbftxt"}) {
    SCOPED_TRACE(name);
    const RUN device = kestro({"writeback-device", path(name)});
    EXPECT_EQ(device.status, 0) << device.err;
    EXPECT_EQ(device.out, "WL6-SYN-E1\n");
    const std::string rbf = path(std::string(name) + ".rbf");
    const RUN r = kestro({"writeback", path(name), "-o", rbf});
    ASSERT_EQ(r.status, 0) << r.err;
    bitstreams.push_back(read_text(rbf));
    const std::string result = rbf + ": " + std::to_string(bitstreams.back().size()) + " bytes\n";
    ASSERT_GE(r.out.size(), result.size());
    EXPECT_EQ(r.out.substr(r.out.size() - result.size()), result);
    EXPECT_EQ(bitstreams.back().size() % 4096, 0u);
    const RUN verified = kestro({"verify", rbf});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find("family: wiralunde\n"), std::string::npos) << verified.out;
  }
  ASSERT_EQ(bitstreams.size(), 2u);
  EXPECT_FALSE(bitstreams[0].empty());
  EXPECT_TRUE(bitstreams[0] == bitstreams[1]);
}

// A firmware file comes whole out of the device's shipped official archive;
// a missing entry is a content failure with no file.
TEST_F(HostRuns, OfficialFirmwareOutOfTheArchive) {
  ZAV_COMMON_ZIP_FILE entry;
  entry.name = "wl6/SHA_256/main.cmf";
  ASSERT_EQ(ZAV_COMMON_ZIP::get_file(ZAV_COMMON::zav_get_common_programmer() + "firmware/wiralunde.zip", entry), "");
  const std::string shipped(reinterpret_cast<const char*>(entry.data), entry.size);
  delete[] entry.data;
  const std::string out = path("main.cmf");
  const RUN r = kestro({"firmware", "--family", "wiralunde", "--device-pcf", "wl6", "--file", "main.cmf", "--sha",
                        "SHA_256", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_text(out) == shipped);

  const RUN missing = kestro({"firmware", "--family", "wiralunde", "--device-pcf", "wl6", "--file", "other.cmf",
                              "--sha", "SHA_384", "-o", path("other.cmf")});
  EXPECT_EQ(missing.status, 1);
  expect_one_line(missing, "kestro firmware: ", "");
  EXPECT_GT(missing.err.size(), std::string("kestro firmware: \n").size());
  EXPECT_FALSE(fs::exists(path("other.cmf")));
}

// The flash fields of a CMF image's second block: each accepted patch
// changes its field and the block's CRC and nothing else, and the image
// still analyses; a refused one leaves the file as it was.
TEST_F(HostRuns, FlashFieldsOfACmfImage) {
  const BYTES cmf = sofgen_cmf_image(SOFGEN_CMF_IMAGE{});
  const std::string file = path("image.cmf");
  write_bytes(file, cmf);
  struct CASE {
    std::vector<std::string> args;
    int status;
    std::vector<std::pair<uint32_t, uint64_t>> qwords;  // (image offset, value) after the run
    std::vector<std::pair<uint32_t, uint32_t>> dwords;
  };
  const CASE cases[] = {
      {{"cmf-count", file, "--count", "1"}, 0, {}, {{0x1F00, 1}}},
      {{"cmf-count", file, "--count", "2"}, 0, {}, {{0x1F00, 2}}},
      // Images are added one at a time (a count that does not follow the
      // image's own is refused as the option's); 0 starts over.
      {{"cmf-count", file, "--count", "2"}, 2, {}, {{0x1F00, 2}}},
      {{"cmf-count", file, "--count", "4"}, 2, {}, {{0x1F00, 2}}},
      {{"cmf-count", file, "--count", "5"}, 2, {}, {{0x1F00, 2}}},
      {{"cmf-count", file, "--count", "0"}, 0, {}, {{0x1F00, 0}}},
      {{"cmf-pointers", file, "--pointer", "0x100000", "--pointer", "0x2000000000"},
       0,
       {{0x1F08, 0x100000}, {0x1F10, 0x2000000000}},
       {}},
      {{"cmf-pointers", file, "--rsu-pointer", "0x300000", "--rsu-pointer", "0x400000"},
       0,
       {{0x1F08, 0x100000}, {0x1F30, 0x300000}, {0x1F38, 0x400000}},
       {}},
      {{"cmf-pointers", file, "--pointer", "1", "--pointer", "2", "--pointer", "3", "--pointer", "4", "--pointer", "5"},
       2,
       {{0x1F08, 0x100000}},
       {}},
      // The slots hold 64-bit flash addresses: the largest is taken, in
      // either base; a sign or a value past it is refused.
      {{"cmf-pointers", file, "--pointer", "18446744073709551615", "--pointer", "0xFFFFFFFFFFFFFFFE"},
       0,
       {{0x1F08, ~uint64_t{0}}, {0x1F10, ~uint64_t{1}}},
       {}},
      {{"cmf-pointers", file, "--pointer", "+1"}, 2, {{0x1F08, ~uint64_t{0}}}, {}},
      {{"cmf-pointers", file, "--rsu-pointer", "0x10000000000000000"}, 2, {{0x1F30, 0x300000}}, {}},
      {{"cmf-pointers", file, "--pointer", "0x100000", "--pointer", "0x2000000000"},
       0,
       {{0x1F08, 0x100000}, {0x1F10, 0x2000000000}},
       {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2] + " " + c.args[3] + " (" + std::to_string(c.args.size()) + ")");
    const BYTES before = bytes_of(read_text(file));
    const RUN r = kestro(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const BYTES after = bytes_of(read_text(file));
    ASSERT_EQ(after.size(), cmf.size());
    for (const auto& q : c.qwords) EXPECT_EQ(get_qword(&after[q.first]), q.second) << std::hex << q.first;
    for (const auto& d : c.dwords) EXPECT_EQ(get_dword(&after[d.first]), d.second) << std::hex << d.first;
    if (c.status != 0) {
      expect_one_line(r, "kestro " + c.args[0] + ": ", "");
      EXPECT_EQ(after, before);
      continue;
    }
    EXPECT_EQ(r.err, "");
    expect_crc(&after[0x1000]);
    // Only the flash area of the second block and its CRC moved.
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 0x1F00, cmf.begin()));
    EXPECT_TRUE(std::equal(after.begin() + 0x2000, after.end(), cmf.begin() + 0x2000));
  }

  // Written elsewhere, the input stays; the patched image still analyses as
  // the CMF section of a bitstream.
  const std::string copy = path("copy.cmf");
  const RUN elsewhere = kestro({"cmf-count", file, "--count", "1", "-o", copy});
  ASSERT_EQ(elsewhere.status, 0) << elsewhere.err;
  const BYTES patched = bytes_of(read_text(copy));
  EXPECT_EQ(get_dword(&patched[0x1F00]), 1u);
  EXPECT_EQ(get_dword(&bytes_of(read_text(file))[0x1F00]), 0u);
  kestro_builders::MAIN_SECTION io;
  io.sha384 = true;
  io.blocks.push_back({KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, kestro_builders::comment_block(1)});
  BYTES section = kestro_builders::build(io);
  put_qword(&section[0x70], 4 + 1);  // TK5-SYN-A1 of the parts list
  kestro_builders::reseal_main(section.data());
  write_bytes(path("patched.rbf"), kestro_builders::join({patched, section}));
  const RUN verified = kestro({"verify", path("patched.rbf")});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_NE(verified.out.find("sections: CMF(3) IO("), std::string::npos) << verified.out;

  // The hash kind of the image's descriptor.
  for (const DWORD mode : {1u, 3u}) {
    SOFGEN_CMF_IMAGE plan;
    plan.hash_mode = mode;
    write_bytes(path("kind.cmf"), sofgen_cmf_image(plan));
    const RUN kind = kestro({"hash-kind", path("kind.cmf"), "--cmf"});
    EXPECT_EQ(kind.status, 0) << kind.err;
    EXPECT_EQ(kind.out, mode == 1 ? "SHA_384\n" : "SHA_256\n");
  }
}

// The signature block of a CMF image takes the digest of its changed
// descriptor block, or a digest given as is.
TEST_F(HostRuns, DigestIntoACmfSignatureBlock) {
  BYTES cmf = sofgen_cmf_image(SOFGEN_CMF_IMAGE{});
  cmf[0x20] ^= 0xFF;  // the descriptor changes after it was signed
  BYTES expected(cmf.begin() + 0x1000, cmf.begin() + 0x2000);
  kestro_builders::seal_signature(cmf.data(), expected.data());
  const std::string descriptor = path("descriptor.bin"), signature = path("signature.bin");
  write_bytes(descriptor, BYTES(cmf.begin(), cmf.begin() + 0x1000));
  write_bytes(signature, BYTES(cmf.begin() + 0x1000, cmf.begin() + 0x2000));
  const RUN hashed = kestro({"cmf-sig-hash", signature, "--source", descriptor});
  ASSERT_EQ(hashed.status, 0) << hashed.err;
  EXPECT_TRUE(bytes_of(read_text(signature)) == expected);

  BYTES digest(48);
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = BYTE(0xC0 + i);
  write_bytes(path("digest.bin"), digest);
  const RUN copied =
      kestro({"cmf-sig-hash", signature, "--source", path("digest.bin"), "--digest", "-o", path("copied.bin")});
  ASSERT_EQ(copied.status, 0) << copied.err;
  const BYTES out = bytes_of(read_text(path("copied.bin")));
  ASSERT_EQ(out.size(), 4096u);
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), out.begin()));
  EXPECT_TRUE(std::equal(out.begin() + 48, out.begin() + 0xFFC, expected.begin() + 48));
  expect_crc(out.data());
  EXPECT_TRUE(bytes_of(read_text(signature)) == expected);
}

// The first hash block of a section given as its signature block is refused
// by what it is and where the signature block is, in a section with one and
// in a section without.
std::string first_hash_refusal(const std::string& block, const std::string& descriptor) {
  return "kestro io-flash: \"" + block + "\" is the first hash block of the section of main descriptor \"" +
         descriptor +
         "\", not its signature block: the signature block of a section is the item right behind its main "
         "descriptor; for a section without one (its first hash block right behind the main descriptor), give "
         "--no-signature-block\n";
}

// The QSPI table goes into the IO main descriptor of a built bitstream: both
// blocks keep valid CRCs, the signature block holds the new descriptor's
// digest, and the bitstream put back together still verifies. Another
// section's signature block, the section's first hash block (one item too
// far) and the descriptor alone are refused, and no item changes.
TEST_F(HostRuns, QspiTableIntoABuiltIoDescriptor) {
  const std::string sof = image("TK5-SYN-A1");
  fs::create_directories(path("items"));
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", path("design.rbf"), "--split", path("items")}).status, 0);
  std::vector<std::string> items;
  for (const auto& entry : fs::directory_iterator(path("items"))) items.push_back(entry.path().string());
  std::sort(items.begin(), items.end());
  // The CMF image first, then the IO section's descriptor, signature and
  // first hash block.
  ASSERT_GE(items.size(), 4u);
  ASSERT_NE(items[0].find("_CMF.bin"), std::string::npos) << items[0];
  ASSERT_NE(items[1].find("_IO.bin"), std::string::npos) << items[1];
  const std::string descriptor = items[1], signature = items[2];
  const BYTES before = bytes_of(read_text(descriptor));
  const uint32_t offset = get_word(&before[160]);
  ASSERT_LE(offset + 208, 0xFFCu);

  std::ofstream(path("table.xml")) << "<qspi_table chip_select=\"INACTIVE\" flash0_map=\"0\">"
                                      "<device_settings word0=\"287454020\"/></qspi_table>\n";
  // The signature blocks of the other sections hold their own descriptors'
  // digests: the CORE section's (behind its descriptor item) and the CMF
  // image's (its second block). Each is refused, and no item changes.
  const auto core = std::find_if(items.begin(), items.end(),
                                 [](const std::string& item) { return item.find("_CORE.bin") != std::string::npos; });
  ASSERT_TRUE(core != items.end() && core + 1 != items.end());
  write_bytes(path("cmf_signature.bin"), read_text(items[0]).substr(4096, 4096));
  std::map<std::string, std::string> unchanged;
  for (const std::string& item : items) unchanged[item] = read_text(item);
  for (const std::string& other : {*(core + 1), path("cmf_signature.bin")}) {
    const RUN refused = kestro({"io-flash", descriptor, other, "--table", path("table.xml")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "kestro io-flash: signature block \"" + other +
                               "\" belongs to another section's descriptor: the digest it holds is not that of the "
                               "main descriptor \"" +
                               descriptor + "\"\n");
    for (const auto& item : unchanged) EXPECT_TRUE(read_text(item.first) == item.second) << item.first;
  }
  const RUN too_far = kestro({"io-flash", descriptor, items[3], "--table", path("table.xml")});
  EXPECT_EQ(too_far.status, 1);
  EXPECT_EQ(too_far.err, first_hash_refusal(items[3], descriptor));
  // Its signature block would keep the old descriptor's digest.
  for (const std::vector<std::string>& alone :
       {std::vector<std::string>{"io-flash", descriptor, "--table", path("table.xml")},
        std::vector<std::string>{"io-flash", descriptor, "--table", path("table.xml"), "-o", path("out.bin")}}) {
    const RUN refused = kestro(alone);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "kestro io-flash: give the signature block of main descriptor \"" + descriptor +
                               "\" too (the item right behind the descriptor), or --no-signature-block for a "
                               "section without one\n");
  }
  EXPECT_FALSE(fs::exists(path("out.bin")));
  for (const auto& item : unchanged) EXPECT_TRUE(read_text(item.first) == item.second) << item.first;

  const RUN r = kestro({"io-flash", descriptor, signature, "--table", path("table.xml")});
  ASSERT_EQ(r.status, 0) << r.err;
  const BYTES d = bytes_of(read_text(descriptor)), s = bytes_of(read_text(signature));
  EXPECT_EQ(get_dword(&d[offset + 8]), 0x11223344u);
  expect_crc(d.data());
  BYTES expected = bytes_of(read_text(signature));
  kestro_builders::seal_signature(d.data(), expected.data());
  EXPECT_TRUE(s == expected);
  EXPECT_TRUE(std::equal(d.begin(), d.begin() + offset, before.begin()));

  std::string joined;
  for (const std::string& item : items) joined += read_text(item);
  write_bytes(path("flash.rbf"), joined);
  const RUN verified = kestro({"verify", path("flash.rbf")});
  EXPECT_EQ(verified.status, 0) << verified.err;
}

// An IO section built without a signature descriptor: the item behind its
// main descriptor is its first hash block, which io-flash refuses by that
// name; with --no-signature-block the descriptor alone takes the table, no
// other item changes, and the bitstream put back together verifies.
TEST_F(HostRuns, QspiTableIntoAnIoDescriptorWithoutSignature) {
  const std::string folder = programmer();
  std::string description = read_text(folder + "xml/tuskar_family.xml");
  const size_t io = description.find("<io_main_section>");
  const size_t at = description.find("<main_descriptor/>", io);
  ASSERT_TRUE(io != std::string::npos && at != std::string::npos);
  description.replace(at, 18, "<main_descriptor signature=\"OFF\"/>");
  write_bytes(folder + "xml/tuskar_family.xml", description);
  fs::create_directories(path("items"));
  ASSERT_EQ(kestro({"--quiet", "--programmer-dir", folder, "create", "--sof", image("TK5-SYN-A1"), "-o",
                    path("design.rbf"), "--split", path("items")})
                .status,
            0);
  std::vector<std::string> items;
  for (const auto& entry : fs::directory_iterator(path("items"))) items.push_back(entry.path().string());
  std::sort(items.begin(), items.end());
  ASSERT_GE(items.size(), 3u);
  ASSERT_NE(items[1].find("_IO.bin"), std::string::npos) << items[1];
  const std::string descriptor = items[1], next = items[2];
  std::ofstream(path("table.xml")) << "<qspi_table chip_select=\"INACTIVE\" flash0_map=\"0\">"
                                      "<device_settings word0=\"287454020\"/></qspi_table>\n";
  std::map<std::string, std::string> before;
  for (const std::string& item : items) before[item] = read_text(item);

  const RUN refused = kestro({"io-flash", descriptor, next, "--table", path("table.xml")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, first_hash_refusal(next, descriptor));
  for (const auto& item : before) EXPECT_TRUE(read_text(item.first) == item.second) << item.first;

  const RUN r = kestro({"io-flash", descriptor, "--table", path("table.xml"), "--no-signature-block"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, descriptor + ": QSPI table of " + path("table.xml") + "\n");
  const BYTES d = bytes_of(read_text(descriptor));
  EXPECT_EQ(get_dword(&d[get_word(&d[160]) + 8]), 0x11223344u);
  expect_crc(d.data());
  std::string joined;
  for (const std::string& item : items) {
    if (item != descriptor) {
      EXPECT_TRUE(read_text(item) == before[item]) << item;
    }
    joined += read_text(item);
  }
  write_bytes(path("flash.rbf"), joined);
  const RUN verified = kestro({"verify", path("flash.rbf")});
  EXPECT_EQ(verified.status, 0) << verified.err;
}

// Each subcommand that writes files ends with one line on stdout, the
// file and what was written, and prints nothing else there. An output in
// folders that do not exist yet gets them, whichever writer writes it: the
// host's (create and its --split folder), or the library's (the repaired
// bitstream and its dump, a dump, a design image, a certificate).
TEST_F(HostRuns, ResultLineOfEachFileWritingSubcommand) {
  const std::string folder = programmer();
  const std::string sof = image("TK5-SYN-A1");
  write_bytes(path("handoff.bin"), std::string("\xA0\xA1\xA2"));
  const std::string hps = image("TK5-SYN-A1", {"--handoff", path("handoff.bin")}, "hps.sof");
  std::ofstream(path("boot.hex")) << ":02000004FFE01B\n"
                                     ":10000000404142434445464748494A4B4C4D4E4F78\n"
                                     ":00000001FF\n";
  write_bytes(path("message.wbftxt"), std::string("device: \"WL6-SYN-E1\"\nregister {\n  id: 768\n  value: true\n}\n"));
  const BYTES cmf = sofgen_cmf_image(SOFGEN_CMF_IMAGE{});
  write_bytes(path("image.cmf"), cmf);
  write_bytes(path("descriptor.bin"), BYTES(cmf.begin(), cmf.begin() + 0x1000));
  write_bytes(path("signature.bin"), BYTES(cmf.begin() + 0x1000, cmf.begin() + 0x2000));
  // An IO main descriptor with its QSPI table at 0x200, and its signature.
  BYTES io(4096, 0);
  put_dword(io.data(), 0x97566593);
  io[12] = 'I';
  io[13] = 'O';
  io[161] = 0x02;
  write_bytes(path("io.bin"), io);
  write_bytes(path("io_signature.bin"), BYTES(4096, 0));
  std::ofstream(path("table.xml")) << "<qspi_table chip_select=\"INACTIVE\" flash0_map=\"0\">"
                                      "<device_settings word0=\"1\"/></qspi_table>\n";
  const auto blocks = [&](const std::string& name) {
    return [this, name] { return std::to_string(fs::file_size(path(name)) / 4096) + " blocks"; };
  };
  const auto fixed = [](const std::string& what) { return [what] { return what; }; };
  struct CASE {
    std::vector<std::string> args;
    std::string file;
    std::function<std::string()> what;
  };
  const CASE cases[] = {
      {{"create", "--sof", sof, "-o", path("design.rbf")}, path("design.rbf"), blocks("design.rbf")},
      {{"--programmer-dir", folder, "special", "--part", "TK5-SYN-A1", "--name", "demo", "--replace",
        "KESTRO_XML_DESIGN_FILE=" + sof, "-o", path("special.rbf")},
       path("special.rbf"),
       blocks("special.rbf")},
      {{"embed-rbf", sof, path("carrying.sof")}, path("carrying.sof"), fixed("design image carrying its bitstreams")},
      {{"embed-bootloader", hps, path("loaded.sof"), "--hex", path("boot.hex")},
       path("loaded.sof"),
       fixed("design image with the boot loader of " + path("boot.hex"))},
      {{"firmware", "--family", "wiralunde", "--device-pcf", "wl6", "--file", "main.cmf", "--sha", "SHA_256", "-o",
        path("main.cmf")},
       path("main.cmf"),
       [this] { return std::to_string(fs::file_size(path("main.cmf"))) + " bytes of wl6/SHA_256/main.cmf"; }},
      {{"writeback", path("message.wbftxt"), "-o", path("writeback.rbf")},
       path("writeback.rbf"),
       [this] { return std::to_string(fs::file_size(path("writeback.rbf"))) + " bytes"; }},
      {{"cmf-count", path("image.cmf"), "--count", "1", "-o", path("counted.cmf")},
       path("counted.cmf"),
       fixed("main image count 1")},
      {{"cmf-pointers", path("image.cmf"), "--pointer", "0x100000", "--rsu-pointer", "1", "--rsu-pointer", "2"},
       path("image.cmf"),
       fixed("1 main image pointer and 2 remote-update pointers set")},
      {{"cmf-sig-hash", path("signature.bin"), "--source", path("descriptor.bin")},
       path("signature.bin"),
       fixed("signature block with the digest of " + path("descriptor.bin"))},
      {{"io-flash", path("io.bin"), path("io_signature.bin"), "--table", path("table.xml")},
       path("io.bin"),
       fixed("QSPI table of " + path("table.xml") + ", with its signature block " + path("io_signature.bin"))},
      {{"gen-cert", "-o", path("eng.cert"), "--uid", "0123456789ABCDEF", "--flag", "0x100", "--device-id",
        std::string(64, 'A')},
       path("eng.cert"),
       fixed("unsigned ENGINEERING certificate, 8192 bytes")},
      {{"create", "--sof", sof, "-o", path("nod/a/design.rbf"), "--split", path("nod/items")},
       path("nod/a/design.rbf"),
       [this] {
         const auto items = std::distance(fs::directory_iterator(path("nod/items")), fs::directory_iterator());
         return std::to_string(fs::file_size(path("nod/a/design.rbf")) / 4096) + " blocks, and " +
                std::to_string(items) + " item files in " + path("nod/items");
       }},
      {{"dump", path("design.rbf"), "--repair", "-o", path("nod/b/repaired.rbf")},
       path("nod/b/repaired.rbf"),
       fixed("repaired " + path("design.rbf") + ", dumped into " + path("nod/b/repaired.dat"))},
      {{"dump", path("design.rbf"), "-o", path("nod/d/design.dat")},
       path("nod/d/design.dat"),
       fixed("dump of " + path("design.rbf"))},
      {{"embed-rbf", sof, path("nod/e/carrying.sof")},
       path("nod/e/carrying.sof"),
       fixed("design image carrying its bitstreams")},
      {{"gen-cert", "-o", path("nod/c/eng.cert"), "--uid", "0123456789ABCDEF", "--flag", "0x100", "--device-id",
        std::string(64, 'A')},
       path("nod/c/eng.cert"),
       fixed("unsigned ENGINEERING certificate, 8192 bytes")},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.file);
    const RUN r = kestro(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.file + ": " + c.what() + "\n");
    EXPECT_EQ(r.err.find("kestro "), std::string::npos) << r.err;
  }
}

// The options of create reach the bitstream or say why not: another part of
// the image's device PCF, by any of its names, names the bitstream; a CMF
// firmware source the run
// drops is said to be replaced (and changes nothing); the item files come
// with the whole bitstream, whose name defaults to the image's.
TEST_F(HostRuns, CreateOptionsReachTheOutput) {
  const std::string sof = image("TK5-SYN-A1");
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", path("plain.rbf")}).status, 0);
  const std::string plain = read_text(path("plain.rbf"));

  const RUN part = kestro({"--quiet", "create", "--sof", sof, "--part", "TK5-SYN-S1-PKG", "-o", path("part.rbf")});
  ASSERT_EQ(part.status, 0) << part.err;
  EXPECT_EQ(kestro({"opn", path("plain.rbf")}).out, "part number: TK5-SYN-A1\nfamily: tuskar\n");
  EXPECT_EQ(kestro({"opn", path("part.rbf")}).out, "part number: TK5-SYN-S1\nfamily: tuskar\n");
  EXPECT_EQ(read_text(path("part.rbf")).size(), plain.size());
  // The parts list holds that part by its package name; its orderable and
  // programming names, which opn and the builder print, build the same.
  for (const char* name : {"TK5-SYN-S1", "TK5SYNS1"}) {
    const RUN alias = kestro({"--quiet", "create", "--sof", sof, "--part", name, "-o", path("alias.rbf")});
    ASSERT_EQ(alias.status, 0) << name << ": " << alias.err;
    EXPECT_TRUE(read_text(path("alias.rbf")) == read_text(path("part.rbf"))) << name;
  }

  const std::string said = "Warning: --cmf-source \"" + path("nope.zip") +
                           "\" is no existing \".zip\" archive: it is replaced by the firmware source that the "
                           "description names";
  const RUN dropped = kestro({"create", "--sof", sof, "--cmf-source", path("nope.zip"), "-o", path("dropped.rbf")});
  ASSERT_EQ(dropped.status, 0) << dropped.err;
  EXPECT_EQ(dropped.err.rfind(said, 0), 0u) << dropped.err;
  EXPECT_TRUE(read_text(path("dropped.rbf")) == plain);
  const RUN quiet =
      kestro({"--quiet", "create", "--sof", sof, "--cmf-source", path("nope.zip"), "-o", path("dropped.rbf")});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");

  fs::create_directories(path("items"));
  const RUN split = kestro({"create", "--sof", sof, "--split", path("items")});
  ASSERT_EQ(split.status, 0) << split.err;
  const std::string rbf = path("TK5-SYN-A1.rbf");
  EXPECT_TRUE(read_text(rbf) == plain);
  size_t items = 0;
  for (const auto& entry : fs::directory_iterator(path("items"))) items += entry.is_regular_file();
  EXPECT_EQ(split.out, rbf + ": " + std::to_string(plain.size() / 4096) + " blocks, and " + std::to_string(items) +
                           " item files in " + path("items") + "\n");
}

// Without --cmf the block's first word says where its hash kind is: a CMF
// image's field or a main descriptor's; any other block is refused.
TEST_F(HostRuns, HashKindByTheBlocksFirstWord) {
  // A CMF image of SHA-384 whose main-descriptor field would say SHA-256.
  SOFGEN_CMF_IMAGE plan;
  plan.hash_mode = 1;
  write_bytes(path("kind.cmf"), sofgen_cmf_image(plan));
  // An IO section's main descriptor of SHA-384 after that image.
  kestro_builders::MAIN_SECTION io;
  io.sha384 = true;
  io.blocks.push_back({KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, kestro_builders::comment_block(1)});
  BYTES section = kestro_builders::build(io);
  put_qword(&section[0x70], 4 + 1);
  kestro_builders::reseal_main(section.data());
  const BYTES cmf = bytes_of(read_text(path("kind.cmf")));
  write_bytes(path("kind.rbf"), kestro_builders::join({cmf, section}));
  write_bytes(path("text.log"), std::string(8192, 'x'));
  const std::string main_block = std::to_string(cmf.size() / 4096);
  struct CASE {
    std::vector<std::string> args;
    std::string out;         // "" for a refusal
    std::string block = "";  // the refused block
  };
  const CASE cases[] = {
      {{"hash-kind", path("kind.cmf")}, "SHA_384\n"},
      {{"hash-kind", path("kind.cmf"), "--cmf"}, "SHA_384\n"},
      {{"hash-kind", path("kind.rbf")}, "SHA_384\n"},
      {{"hash-kind", path("kind.rbf"), "--block", main_block}, "SHA_384\n"},
      {{"hash-kind", path("text.log")}, "", "0"},
      {{"hash-kind", path("kind.rbf"), "--block", "1"}, "", "1"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + std::to_string(c.args.size()));
    const RUN r = kestro(c.args);
    EXPECT_EQ(r.status, c.out.empty() ? 1 : 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.out.empty())
      expect_one_line(r, "kestro hash-kind: block " + c.block + " of \"" + c.args[1] + "\" starts with 0x",
                      "neither a CMF image (0x62294895) nor a main descriptor (0x97566593)");
  }
}

// What an image says about itself, with its core strings on one line and
// the size of its debug files.
TEST_F(HostRuns, InfoOfAnImageWithCoreStringsAndDebugFiles) {
  write_bytes(path("cores.txt"), std::string("core A\ncore B\n"));
  write_bytes(path("debug.bin"), std::string(1234, '\x5A'));
  const std::string sof =
      image("TK5-SYN-A1", {"--vsection", "ENCRYPTED_IP_CORE_STRINGS:3:0:" + path("cores.txt"), "--vsection",
                           "TORVANE_DEBUG_FILES:2:0:" + path("debug.bin"), "--comment", "with extras"});
  const RUN r = kestro({"--quiet", "info", sof});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "device: TK5-SYN-A1\ndevice pcf: tk5\nfamily pcf: tuskar\ncreator: Synthetic design-image builder\n"
            "comment: with extras\ncores: core A core B\ndebug files: 1234 bytes\n");
}

// The small queries print exactly their answer.
TEST_F(HostRuns, QueriesPrintTheirAnswer) {
  const std::string sof = image("TK5-SYN-A1", {"--creator", "Maker 7", "--comment", "two  blanks"});
  const std::string rbf = path("design.rbf");
  ASSERT_EQ(kestro({"--quiet", "create", "--sof", sof, "-o", rbf}).status, 0);
  const std::string bytes = read_text(sof);
  // The terminator record's CRC is the file's last word.
  char crc[16];
  std::snprintf(crc, sizeof(crc), "0x%04X",
                unsigned(BYTE(bytes[bytes.size() - 2])) | unsigned(BYTE(bytes[bytes.size() - 1])) << 8);
  struct CASE {
    std::vector<std::string> args;
    std::string ending;
  };
  const CASE cases[] = {
      {{"--quiet", "legacy", sof}, std::string("crc: ") + crc + "\ncreator: Maker 7\ncomment: two  blanks\n"},
      {{"opn", rbf}, "part number: TK5-SYN-A1\nfamily: tuskar\n"},
      {{"hash-kind", rbf}, "SHA_256\n"},
      {{"sof-integrity", sof}, "\nResult: PASS\n"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    const RUN r = kestro(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_GE(r.out.size(), c.ending.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.ending.size()), c.ending);
  }

  // A damaged image fails its check: the report, then exit 1.
  std::string flipped = bytes;
  flipped[flipped.size() / 2] ^= 0x5A;
  write_bytes(path("flipped.sof"), flipped);
  const RUN failed = kestro({"sof-integrity", path("flipped.sof")});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("Result: FAIL"), std::string::npos) << failed.out;
  expect_one_line(failed, "kestro sof-integrity: ", "failed its integrity check");
}

}  // namespace
