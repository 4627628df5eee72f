// `kestro create` and `kestro verify` on what a description decides: main
// sections without their signature descriptor verify, and an encrypted run
// of them is refused before the encryption engine; encrypted sections whose
// main descriptor holds what the engine refuses are refused by `verify`,
// each with the engine's own words in the reason line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "kestro_bitstream_builders.h"
#include "kestro_encryption_builders.h"
#include "kestro_host_fixture.h"
#include "zav_common.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t VERIFY_BLOCK = 4096;
// Main-descriptor words of the encryption state.
constexpr size_t VERIFY_UPDATE_RATIO = 0x114;
constexpr size_t VERIFY_CNOC_SCRAMBLING = 0x11C;
constexpr size_t VERIFY_KEY_SELECT = 0xFF0;
// The part-number field of TK5-SYN-A1 (index 4 of the synthetic parts
// list, stored + 1).
constexpr uint64_t VERIFY_TK5_PART_FIELD = 4 + 1;
const char ENCRYPTED_SETTINGS[] = "<settings encryption=\"ON\" encryption_key_select=\"1\" encryption_update_ratio=\"";

// `text` with its main_descriptor elements from the `first`-th to the
// `last`-th (counted from 1) told to leave out their signature descriptor.
std::string without_signature(std::string text, int first, int last) {
  const std::string element = "<main_descriptor/>";
  size_t at = 0;
  for (int n = 1; (at = text.find(element, at)) != std::string::npos; ++n) {
    if (n >= first && n <= last) text.replace(at, element.size(), "<main_descriptor signature=\"OFF\"/>");
    at += element.size();
  }
  return text;
}

// The first block of each section of an ".rbf" (a CMF image keeps its size
// at 0x408).
std::vector<size_t> starts_of_sections(const std::string& file) {
  std::vector<size_t> starts;
  for (size_t at = 0; at + VERIFY_BLOCK <= file.size();) {
    starts.push_back(at / VERIFY_BLOCK);
    const BYTE* section = reinterpret_cast<const BYTE*>(file.data() + at);
    const DWORD size = get_dword(section + (get_dword(section) == KESTRO_CMF_MAGIC ? 0x408 : 8));
    if (size == 0) break;
    at += size;
  }
  return starts;
}

class HostVerify : public KestroHostTest {
 protected:
  // A programmer folder whose descriptions are the shipped ones through
  // `edit`; the other files are the shipped ones.
  std::string programmer(const std::string& name, const std::function<std::string(std::string)>& edit) const {
    const std::string shipped = ZAV_COMMON::zav_get_common_programmer();
    const std::string folder = path(name) + "/";
    fs::create_directories(folder + "xml");
    for (const auto& entry : fs::directory_iterator(shipped)) {
      if (entry.path().filename() != "xml") fs::create_symlink(entry.path(), folder + entry.path().filename().string());
    }
    for (const auto& entry : fs::directory_iterator(shipped + "xml"))
      write_bytes(folder + "xml/" + entry.path().filename().string(), edit(read_text(entry.path().string())));
    return folder;
  }
  // The bitstream of `device` as `rbf`, made by descriptions that turn
  // encryption on with key select 1 and UPDATE ratio 255; its bytes.
  std::string encrypted_rbf(const std::string& device, const std::string& rbf) {
    const std::string keyed = programmer("rolling", [](std::string text) {
      const size_t settings = text.find("<settings/>");
      if (settings != std::string::npos) text.replace(settings, 11, std::string(ENCRYPTED_SETTINGS) + "255\"/>");
      return text;
    });
    const RUN created = kestro({"--programmer-dir", keyed, "create", "--sof", image(device), "-o", rbf});
    EXPECT_EQ(created.status, 0) << created.err;
    return read_text(rbf);
  }
  // The result line of a verify that fails for the file's main descriptor.
  // `bytes` written as NAME.rbf: `verify` refuses it with `text`, exit 1,
  // nothing on stdout.
  template <typename BYTES>
  void expect_refused(const std::string& name, const BYTES& bytes, const std::string& text) {
    SCOPED_TRACE(name);
    const std::string file = path(name + ".rbf");
    write_bytes(file, bytes);
    const RUN verified = kestro({"verify", file});
    EXPECT_EQ(verified.status, 1);
    EXPECT_EQ(verified.err, refused_line(file, text));
    EXPECT_EQ(verified.out, "");
  }
  std::string refused_line(const std::string& rbf, const std::string& text) const {
    return "kestro verify: " + rbf + ": Fail to check bitstream integrity: " + text + "\n";
  }
};

// A part and the shipped description its bitstream is built from.
struct UNSIGNED_PART {
  std::string name;
  std::string description;  // file of the programmer folder's xml/
};
void PrintTo(const UNSIGNED_PART& part, std::ostream* out) { *out << part.name; }

class HostVerifyUnsigned : public HostVerify, public ::testing::WithParamInterface<UNSIGNED_PART> {};

// The signature descriptor of IO, CORE or both left out: each bitstream is
// one block shorter per such section than the shipped description's and
// verifies. The same descriptions with encryption on are refused before the
// engine runs, naming the first such section and the description, and
// write nothing.
TEST_P(HostVerifyUnsigned, SectionsWithoutSignatureDescriptorVerifyAndAreNotEncrypted) {
  const UNSIGNED_PART& part = GetParam();
  const std::string sof = image(part.name);
  const RUN signed_run = kestro({"create", "--sof", sof, "-o", path("signed.rbf")});
  ASSERT_EQ(signed_run.status, 0) << signed_run.err;
  const size_t signed_blocks = read_text(path("signed.rbf")).size() / VERIFY_BLOCK;

  struct VARIANT {
    const char* name;
    int first, last;      // the main_descriptor elements edited, counted from 1
    const char* refused;  // the section the encrypted run names
  };
  for (const VARIANT& v : {VARIANT{"IO", 1, 1, "IO"}, VARIANT{"CORE", 2, 2, "CORE"}, VARIANT{"both", 1, 2, "IO"}}) {
    SCOPED_TRACE(std::string("without the signature descriptor of ") + v.name);
    const std::string plain = programmer(std::string("plain_") + v.name,
                                         [&v](std::string text) { return without_signature(text, v.first, v.last); });
    const std::string encrypted = programmer(std::string("encrypted_") + v.name, [&v](std::string text) {
      const size_t settings = text.find("<settings/>");
      if (settings != std::string::npos) text.replace(settings, 11, std::string(ENCRYPTED_SETTINGS) + "0\"/>");
      return without_signature(text, v.first, v.last);
    });
    const std::string rbf = path(std::string(v.name) + ".rbf");
    const RUN created = kestro({"--programmer-dir", plain, "create", "--sof", sof, "-o", rbf});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(read_text(rbf).size() / VERIFY_BLOCK, signed_blocks - size_t(v.last - v.first + 1));
    const RUN verified = kestro({"verify", rbf});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find("\nverified\n"), std::string::npos) << verified.out;

    const std::string refused_rbf = path(std::string(v.name) + "_encrypted.rbf");
    const RUN refused = kestro({"--programmer-dir", encrypted, "create", "--sof", sof, "-o", refused_rbf});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_EQ(last_line(refused.err),
              std::string("kestro create: Section ") + v.refused +
                  " has no signature descriptor (its description's main_descriptor element turns it off), but the "
                  "run encrypts it: an encrypted section needs its signature descriptor (in \"" +
                  encrypted + "xml/" + part.description + "\")");
    EXPECT_FALSE(fs::exists(refused_rbf));
  }
}

// Both families; the family description and the two device descriptions of
// the first.
INSTANTIATE_TEST_SUITE_P(FiveParts, HostVerifyUnsigned,
                         ::testing::Values(UNSIGNED_PART{"TKMM-SYN-T1", "tuskar_family.xml"},
                                           UNSIGNED_PART{"TK5-SYN-A1", "tuskar_family.xml"},
                                           UNSIGNED_PART{"TK2-SYN-U1", "tk2.xml"},
                                           UNSIGNED_PART{"TK4-SYN-H1", "tk4.xml"},
                                           UNSIGNED_PART{"WL6-SYN-E1", "wiralunde_family.xml"}),
                         [](const ::testing::TestParamInfo<UNSIGNED_PART>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

// Encrypted sections whose main descriptor holds what the encryption engine
// refuses, each resealed (CRC and signature digest) so that only the
// engine's rule sees it, and a section whose key select says encrypted in
// front of plain sector-group actions: `verify` refuses each with the
// engine's text; the bitstreams they were made from verify.
TEST_F(HostVerify, WhatTheEngineRefusesVerifyRefuses) {
  const std::string rbf = path("encrypted.rbf");
  const std::string encrypted = encrypted_rbf("TKMM-SYN-T1", rbf);
  const std::vector<size_t> starts = starts_of_sections(encrypted);
  ASSERT_EQ(starts.size(), 3u);  // CMF, IO, CORE
  ASSERT_EQ(kestro({"verify", rbf}).status, 0);

  // An IO section (TK5-SYN-A1) whose key select says encrypted, with its
  // key blocks, in front of a sector-group action whose data is plain.
  kestro_encryption_builders::SECTION_PLAN plain_io;
  plain_io.plan.sha384 = true;
  std::vector<BYTE> keys_action(VERIFY_BLOCK), challenge_action(VERIFY_BLOCK);
  put_dword(keys_action.data(), kestro_encryption_builders::KEYS_ACTION);
  put_dword(keys_action.data() + 4, 32);
  put_dword(challenge_action.data(), kestro_encryption_builders::KEY_CHALLENGE_ACTION);
  put_dword(challenge_action.data() + 4, 32);
  plain_io.add(KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK, keys_action);
  plain_io.data(KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK, 1, 1);
  plain_io.add(KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK, challenge_action);
  plain_io.data(KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK, 1, 2);
  plain_io.action({kestro_encryption_builders::sector_group_action(2, true, true)});
  plain_io.data(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 1, 3);
  plain_io.data(KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, 1, 4);
  std::vector<BYTE> keyed_plain = kestro_builders::build(plain_io.plan);
  put_qword(keyed_plain.data() + 0x70, VERIFY_TK5_PART_FIELD);
  put_dword(keyed_plain.data() + VERIFY_KEY_SELECT, 0x80000002);
  kestro_builders::reseal_main(keyed_plain.data());

  struct CASE {
    const char* name;
    size_t section;  // of `encrypted`; 0 for the hand-built IO section
    size_t offset;
    DWORD value;
    std::string text;
  };
  const CASE cases[] = {
      {"ratio_254", 1, VERIFY_UPDATE_RATIO, 254,
       "Encryption key UPDATE ratio must be ((power of 2) - 1), but found 254"},
      {"ratio_511", 2, VERIFY_UPDATE_RATIO, 511,
       "Encryption key UPDATE ratio must be in range 0 - 255 (inclusive), but found 511"},
      {"cnoc_3", 1, VERIFY_CNOC_SCRAMBLING, 3,
       "CNOC scrambling value 0x00000003 of section IO is not one of 0, 1, 2, 4, 8, 16, 32, 64 or 0xFFFFFFFF"},
      {"key_select", 2, VERIFY_KEY_SELECT, 0x80010001, "Invalid AES root key select: 0x80010001"},
      {"keyed_plain", 0, 0, 0,
       "Within section IO, the sector group, setup decompression and/or hps download does not align with sector "
       "main descriptor"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> bytes(keyed_plain);
    if (c.section != 0) {
      bytes.assign(encrypted.begin(), encrypted.end());
      BYTE* section = bytes.data() + starts[c.section] * VERIFY_BLOCK;
      put_dword(section + c.offset, c.value);
      kestro_builders::reseal_main(section);
    }
    const std::string file = path(std::string(c.name) + ".rbf");
    write_bytes(file, bytes);
    const RUN verified = kestro({"verify", file});
    EXPECT_EQ(verified.status, 1);
    EXPECT_EQ(verified.err, refused_line(file, c.text));
    EXPECT_EQ(verified.out, "");
  }
}

// The CORE of an encrypted bitstream of TK5-SYN-A1 made again with key
// select, UPDATE ratio and CNOC value 0 and without its key blocks while its
// data actions keep their AES flags, and that copy with one AES flag
// cleared, each sealed again: `verify` refuses each with the engine's text.
TEST_F(HostVerify, ActionsThatDisagreeWithTheirSectionAreRefused) {
  using namespace kestro_encryption_builders;
  const std::string text = encrypted_rbf("TK5-SYN-A1", path("encrypted.rbf"));
  ASSERT_FALSE(HasFailure());
  const std::vector<BYTE> encrypted(text.begin(), text.end());
  const std::vector<BYTE> as_plain = with_section_remade(encrypted, "tuskar", 1, [](TYPED_BLOCKS& blocks) {
    for (const size_t offset : {VERIFY_KEY_SELECT, VERIFY_UPDATE_RATIO, VERIFY_CNOC_SCRAMBLING})
      put_dword(&blocks[0].second[offset], 0);
    blocks.erase(
        std::remove_if(blocks.begin(), blocks.end(),
                       [](const auto& b) { return kestro_block_type_has(b.first, KESTRO_BLOCK_TYPE_SET::KEY); }),
        blocks.end());
  });
  const std::vector<BYTE> one_cleared =
      with_section_remade(as_plain, "tuskar", 1, [](TYPED_BLOCKS& blocks) { clear_aes_flag(blocks, 1); });

  struct CASE {
    const char* name;
    const std::vector<BYTE>& bytes;
    std::string text;
  };
  for (const CASE& c : {CASE{"as_plain", as_plain,
                             "Within section CORE, the sector group, setup decompression and/or hps download does not "
                             "align with sector main descriptor"},
                        CASE{"one_cleared", one_cleared,
                             "Within section CORE, the sector group, setup decompression and/or hps download have mix "
                             "encryption"}}) {
    expect_refused(c.name, c.bytes, c.text);
  }
}

// The CMF image and IO section of one bitstream of TK5-SYN-A1 in front of
// the CORE of the other, the one encrypted and the other plain, each way:
// every digest and CRC holds, and `verify` refuses each with the engine's
// text for sections of two encryption states.
TEST_F(HostVerify, SectionsOfTwoEncryptionStatesAreRefused) {
  const std::string encrypted = encrypted_rbf("TK5-SYN-A1", path("encrypted.rbf"));
  const RUN created = kestro({"create", "--sof", image("TK5-SYN-A1"), "-o", path("plain.rbf")});
  ASSERT_EQ(created.status, 0) << created.err;
  const std::string plain = read_text(path("plain.rbf"));
  ASSERT_EQ(starts_of_sections(encrypted).size(), 3u);
  ASSERT_EQ(starts_of_sections(plain).size(), 3u);
  auto spliced = [](const std::string& front, const std::string& back) {
    return front.substr(0, starts_of_sections(front)[2] * VERIFY_BLOCK) +
           back.substr(starts_of_sections(back)[2] * VERIFY_BLOCK);
  };

  struct CASE {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const std::string conflict = "Conflict encryption status between sections. Previous section(s) has ";
  for (const CASE& c : {CASE{"encrypted_io", spliced(encrypted, plain),
                             conflict + "been encrypted, current section CORE has not been encrypted"},
                        CASE{"plain_io", spliced(plain, encrypted),
                             conflict + "not been encrypted, current section CORE has been encrypted"}}) {
    expect_refused(c.name, c.bytes, c.text);
  }
}

}  // namespace
