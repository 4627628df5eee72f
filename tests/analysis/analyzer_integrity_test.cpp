// Part names of bitstreams, the integrity check and the block-order check.
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "analyzer_test_util.h"
#include "kestro_test_files.h"
#include "rux_cfg_ini.h"
#include "sofgen.h"

using namespace analyzer_test;

namespace {
// TK5-SYN-A1 of the synthetic parts list: part-number index 4, hash
// 0x5E0000000006, device tk5 (JTAG id 0x01500FFF).
constexpr QWORD TK5_INDEX_FIELD = 4 + 1;
constexpr QWORD TK5_HASH = 0x5E0000000006ull;
// Low 30 bits of the hash, kind 1 at bit 30, and the hash bits above 30 moved up 16 places, with
// 0x1234 placed at bit 32. This gives 6 | 0x40000000 | 0x5E00000000000000 | 0x0000123400000000 =
// 0x5E00123440000006.
constexpr QWORD TK5_HASH_FIELD =
    (TK5_HASH & 0x3FFFFFFF) | (QWORD{1} << 30) | ((TK5_HASH & ~QWORD{0x3FFFFFFF}) << 16) | (QWORD{0x1234} << 32);

// Builds a one-action main section with the given checksum and the part field written as eight
// bytes at 0x70. It then calls reseal_main over the edited bytes.
std::vector<BYTE> main_with_part(QWORD field, DWORD checksum = 0x00C0FFEE) {
  MAIN_SECTION plan = comment_section(1);
  plan.checksum = checksum;
  std::vector<BYTE> bytes = build(plan);
  // The field overlaps the word at 0x74; keep its low option bit as written.
  put_qword(bytes.data() + 0x70, field);
  reseal_main(bytes.data());
  return bytes;
}

// A copy of the bytes with one word replaced. The size check also tells the
// optimiser the copy is long enough (GCC 12 at -O2 otherwise warns of a
// write into an empty copy).
std::vector<BYTE> with_dword(std::vector<BYTE> bytes, size_t at, DWORD value) {
  if (bytes.size() < at + 4) throw std::out_of_range("with_dword");
  put_dword(bytes.data() + at, value);
  return bytes;
}

std::string opn(const std::vector<BYTE>& bytes) {
  return KESTRO_BITSTREAM_ANALYZER::get_opn_info(bytes.data(), DWORD(bytes.size()));
}

// Removes the CMF-in-RBF setting that a test may turn on, so later tests start without it.
class AnalyzerPartNumber : public AnalyzerTest {
 protected:
  void TearDown() override {
    cfg_remove_value("KESTRO_ALLOW_CMF_IN_RBF");
    AnalyzerTest::TearDown();
  }
};
class AnalyzerIntegrity : public AnalyzerTest {};
}  // namespace

TEST_F(AnalyzerPartNumber, MainDescriptorField) {
  const std::vector<BYTE> by_index = main_with_part(TK5_INDEX_FIELD);
  EXPECT_EQ(opn(by_index), "TK5-SYN-A1");
  EXPECT_EQ(opn(main_with_part(TK5_HASH_FIELD)), "TK5-SYN-A1");
  // Kinds 2 and 3 in bits 30-31, or an all-zero field, name no part.
  const QWORD kind_two = (TK5_INDEX_FIELD & 0x3FFFFFFF) | (QWORD{2} << 30);
  for (QWORD none : {kind_two, kind_two | (QWORD{1} << 30), QWORD{0}}) EXPECT_EQ(opn(main_with_part(none)), "") << none;
  // Later main sections must agree in part number and checksum.
  EXPECT_EQ(opn(join({by_index, main_with_part(TK5_INDEX_FIELD)})), "TK5-SYN-A1");
  EXPECT_EQ(opn(join({by_index, main_with_part(TK5_INDEX_FIELD, 0xBEEF)})), "");
  EXPECT_EQ(opn(join({by_index, main_with_part(TK5_INDEX_FIELD + 1)})), "");
  // A CMF image in front is passed over.
  SOFGEN_CMF_IMAGE cmf;
  cmf.jtagid = 0x01500FFF;
  EXPECT_EQ(opn(join({sofgen_cmf_image(cmf), by_index})), "TK5-SYN-A1");
}

TEST_F(AnalyzerPartNumber, UnreadableWalksGiveNothing) {
  const std::vector<BYTE> good = main_with_part(TK5_INDEX_FIELD);
  // The section size at offset 8 is made to reach past the data or cover a single block; offset 12
  // holds the section name and offset 0 its magic. Each change stops the walk with an empty name.
  const std::vector<BYTE> past = with_dword(good, 8, DWORD(good.size() + BLOCK));
  const std::vector<BYTE> small = with_dword(good, 8, BLOCK);
  const std::vector<BYTE> name = with_dword(good, 12, get_dword(reinterpret_cast<const BYTE*>("XX\0\0")));
  const std::vector<BYTE> magic = with_dword(good, 0, 0x12345678);
  for (const std::vector<BYTE>* bytes : {&past, &small, &name, &magic}) EXPECT_EQ(opn(*bytes), "");
  // Only the exact data is read (ASan): a section claiming more ends the walk.
  std::vector<BYTE> exact(past.begin(), past.end());
  EXPECT_EQ(KESTRO_BITSTREAM_ANALYZER::get_opn_info(exact.data(), DWORD(exact.size())), "");
  // One block is below the two-block minimum and fails the precondition instead of giving an empty
  // name.
  EXPECT_EQ(error_text([&] { KESTRO_BITSTREAM_ANALYZER::get_opn_info(good.data(), BLOCK); }),
            "data != NULL && size >= (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0");
}

TEST_F(AnalyzerPartNumber, LoneCmfImageByItsJtagId) {
  SOFGEN_CMF_IMAGE plan;
  plan.jtagid = 0x01500FFF;
  plan.jtagid_mask = 0x4FF07FFF;
  const std::vector<BYTE> cmf = sofgen_cmf_image(plan);
  EXPECT_EQ(opn(cmf), "");
  // A lone CMF image is named from its JTAG id only when KESTRO_ALLOW_CMF_IN_RBF is ON.
  cfg_set_value("KESTRO_ALLOW_CMF_IN_RBF", "ON");
  EXPECT_EQ(opn(cmf), "TK5-SYN-A1");
  // Format 48 names the second family here, where no tk5 is.
  plan.format = 48;
  EXPECT_EQ(opn(sofgen_cmf_image(plan)), "");
  plan.format = 16;
  plan.jtagid = 0x0FFFFFFF;
  EXPECT_EQ(opn(sofgen_cmf_image(plan)), "");
}

TEST_F(AnalyzerIntegrity, FileAndFamilyTexts) {
  EXPECT_EQ(KESTRO_BITSTREAM_ANALYZER::check_bitstream_integrity(
                kestro_test_temp_file("odd.rbf", std::vector<BYTE>(5000)), 0),
            "File size is 5000 Bytes, which is not multiple of 4 KBytes");
  const std::string missing = testing::TempDir() + "missing_integrity.rbf";
  EXPECT_EQ(KESTRO_BITSTREAM_ANALYZER::check_bitstream_integrity(missing, 0),
            "Fail to read " + missing + " or the file is empty");

  SOFGEN_CMF_IMAGE cmf;
  cmf.format = 48;
  // A CERT section built by hand: magic at 0, size at 8, name at 12. A CERT must span exactly two
  // blocks, so the three-block copy after it is refused at block #2.
  std::vector<BYTE> cert(2 * BLOCK);
  put_dword(cert.data(), 0x97566593);
  put_dword(cert.data() + 8, 2 * BLOCK);
  std::memcpy(cert.data() + 12, "CERT", 4);
  std::vector<BYTE> big_cert = cert;
  put_dword(big_cert.data() + 8, 3 * BLOCK);
  big_cert.resize(3 * BLOCK);
  std::vector<BYTE> unknown = cert;
  std::memcpy(unknown.data() + 12, "XYZ\0", 4);
  MAIN_SECTION odd_format = comment_section(1);
  odd_format.format = 7;
  struct CASE {
    std::vector<BYTE> bytes;
    const char* text;
  };
  // Format 48 is shown as 0x00000030, its hex form.
  const CASE cases[] = {
      {sofgen_cmf_image(cmf), "Unrecognized CMF descriptor format 0x00000030"},
      {join({cert, big_cert}), "Invalid CERT section size 12288 Bytes at block #2"},
      {join({cert, unknown}), "Unrecognized section XYZ at block #2"},
      {std::vector<BYTE>(BLOCK, 0x11), "Unrecognized section magic number 0x11111111 at block #0"},
      {build(odd_format), "Unrecognized main section IO descriptor format 0x07"},
  };
  for (const CASE& c : cases)
    EXPECT_EQ(KESTRO_BITSTREAM_ANALYZER::check_bitstream_integrity(c.bytes.data(), DWORD(c.bytes.size())), c.text);
}

TEST_F(AnalyzerIntegrity, SoundBitstreamReportsOkBetweenThePasses) {
  const std::vector<BYTE> good = build(comment_section(3));
  // Print level 0 silences the first pass. The OK status is still printed first, then the
  // reporting pass prints one "Section" line, and printing is left off afterwards.
  KESTRO_SETTING_MGR::set_print_level(0);
  EXPECT_EQ(KESTRO_BITSTREAM_ANALYZER::check_bitstream_integrity(kestro_test_temp_file("sound.rbf", good), 0), "");
  const std::vector<std::string> texts = printed_texts();
  ASSERT_GE(texts.size(), 2u);
  // Nothing from the silent pass, the status once, then the reporting pass.
  EXPECT_EQ(texts.front(), "Integrity status: OK");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Integrity status: OK"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Section"), 1);
  EXPECT_FALSE(KESTRO_SETTING_MGR::is_print_enabled(0));
}

TEST_F(AnalyzerIntegrity, FailureTextLeavesTheCallerAsItWas) {
  std::vector<BYTE> bad = build(comment_section(2));
  // Bit 4 of the stored CRC at 0xFFC is flipped. The expected CRC is computed over the 0xFFC bytes
  // before it.
  const DWORD stored = get_dword(bad.data() + 0xFFC) ^ 0x10;
  put_dword(bad.data() + 0xFFC, stored);
  const DWORD computed = descriptor_crc(bad.data(), 0xFFC);
  // For both assertion settings, the failure text must leave the assertion flag, print level 3 (2
  // enabled, 3 not) and the memory records as the caller set them. A tracked array allocated
  // beforehand must stay usable and be released only by the caller.
  for (bool assertion : {false, true}) {
    KESTRO_SETTING_MGR::set_assertion(assertion);
    KESTRO_SETTING_MGR::set_test_assertion(true);
    KESTRO_SETTING_MGR::set_print_level(3);
    KESTRO_SETTING_MGR::set_memory_track(true);
    BYTE* mine = new BYTE[16]();
    KESTRO_TRACK_ARRAY(mine);
    const size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
    EXPECT_EQ(KESTRO_BITSTREAM_ANALYZER::check_bitstream_integrity(bad.data(), DWORD(bad.size())),
              stl_sprintf("Main Descriptor CRC mismatch, expect 0x%08X but found 0x%08X", stored, computed));
    EXPECT_EQ(KESTRO_SETTING_MGR::get_assertion(), assertion);
    EXPECT_TRUE(KESTRO_SETTING_MGR::is_print_enabled(2));
    EXPECT_FALSE(KESTRO_SETTING_MGR::is_print_enabled(3));
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before);
    mine[15] = 1;  // still the caller's
    KESTRO_RELEASE_ARRAY(mine);
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
    KESTRO_SETTING_MGR::set_memory_track(false);
  }
}

TEST_F(AnalyzerIntegrity, BlockSequence) {
  auto block = [](KESTRO_BISTREAM_BLOCK_TYPE type, DWORD size = BLOCK) {
    // Blocks have null data, so the sequence check can rely only on each block's type and size.
    return KESTRO_BITSTREAM_BLOCK(type, size, nullptr, false, "");
  };
  const KESTRO_BITSTREAM_BLOCK cert = block(KESTRO_CPU_BISTREAM_CERT_BLOCK, 2 * BLOCK);
  const KESTRO_BITSTREAM_BLOCK cmf = block(KESTRO_CPU_BISTREAM_CMF_BLOCK, 3 * BLOCK);
  const KESTRO_BITSTREAM_BLOCK main = block(KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK);
  const KESTRO_BITSTREAM_BLOCK signature = block(KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK);
  const KESTRO_BITSTREAM_BLOCK action = block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  auto sequence = [](const std::vector<KESTRO_BITSTREAM_BLOCK>& list) {
    return KESTRO_BITSTREAM_ANALYZER::check_bitstream_sequence(list);
  };
  // {cert, cmf} gives 9, a full section run gives 3, and an empty list gives 0.
  EXPECT_EQ(sequence({cert, cmf}), 9);
  EXPECT_EQ(sequence({cmf, main, signature, action, main, signature}), 3);
  EXPECT_EQ(sequence({}), 0);
  struct CASE {
    std::vector<KESTRO_BITSTREAM_BLOCK> list;
    const char* error;
  };
  // A CMF may not follow a main section, come twice or precede a CERT. Main and signature
  // descriptors must pair before an action. Sizes: a CMF spans more than two blocks, a CERT
  // exactly two, and a main descriptor one block.
  const CASE cases[] = {
      {{main, signature, cmf}, "(bitstream_sequence & 2) == 0"},
      {{cmf, cmf}, "(bitstream_sequence & 1) == 0"},
      {{cmf, cert}, "bitstream_sequence == 0"},
      {{main, action, signature}, "is_section_main_descriptor && is_section_signature_descriptor"},
      {{main, main}, "is_section_main_descriptor == is_section_signature_descriptor"},
      {{signature}, "is_section_main_descriptor && !is_section_signature_descriptor"},
      {{block(KESTRO_CPU_BISTREAM_CMF_BLOCK, 2 * BLOCK)}, "block.size > (2 * _4K_SIZE_)"},
      {{block(KESTRO_CPU_BISTREAM_CERT_BLOCK, 3 * BLOCK)}, "block.size == (2 * _4K_SIZE_)"},
      {{block(KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, 2 * BLOCK)}, "block.size == _4K_SIZE_"},
      {{block(KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, 100)},
       "block.size >= _4K_SIZE_ && (block.size % _4K_SIZE_) == 0"},
  };
  for (const CASE& c : cases) EXPECT_EQ(error_text([&] { sequence(c.list); }), c.error) << c.error;
}
