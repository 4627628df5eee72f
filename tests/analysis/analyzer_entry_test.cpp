// Entry points: files, sizes, switches, ownership of blocks on failure,
// signature descriptors without chains, and repair through the test seam.
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "analyzer_test_util.h"
#include "kestro_test_access.h"
#include "kestro_test_files.h"
#include "kestro_test_fixtures.h"

using namespace analyzer_test;

namespace {
// Analyses a file by path for family tuskar and returns the text that error_text captures from the
// failure.
std::string analyze_file_error(const std::string& path) {
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  DWORD hash = 0;
  return error_text(
      [&] { KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(path, "tuskar", 1, blocks, hash, false, true); });
}

}  // namespace

class AnalyzerEntry : public AnalyzerTest {};

// good.rbf reads back as five blocks with a SHA-256 digest and file type 2; each block's data is
// the caller's to release.
TEST_F(AnalyzerEntry, FixtureFiles) {
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  DWORD hash = 0;
  BYTE file_type = 0;
  KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(kestro_fixture_path("analysis/good.rbf"), "tuskar", 1, blocks, hash,
                                               true, true, &file_type);
  EXPECT_EQ(blocks.size(), 5u);
  EXPECT_EQ(hash, SHA_256);
  EXPECT_EQ(file_type, 2);
  for (auto& b : blocks) KESTRO_RELEASE_ARRAY(b.data);

  struct CASE {
    const char* file;
    const char* error;
  };
  // A wrong magic number and a file cut short fail with the exact condition text; the CRC and
  // digest failures below are matched by prefix only, since those messages go on with values.
  for (const CASE& c : {CASE{"bad_magic.rbf", "magic_num == 0x62294895 || magic_num == 0x97566593"},
                        CASE{"truncated.rbf", "index == size"}}) {
    EXPECT_EQ(analyze_file_error(kestro_fixture_path(std::string("analysis/") + c.file)), c.error) << c.file;
  }
  EXPECT_EQ(analyze_file_error(kestro_fixture_path("analysis/bad_crc.rbf")).rfind("Main Descriptor CRC mismatch", 0),
            0u);
  EXPECT_EQ(
      analyze_file_error(kestro_fixture_path("analysis/bad_digest.rbf")).rfind("verify_hash() sha256 mismatch", 0), 0u);
}

TEST_F(AnalyzerEntry, RefusedBeforeAnySectionIsRead) {
  // The extension is refused before the file is opened, so x.bin need not exist.
  EXPECT_EQ(analyze_file_error("x.bin"), "extension_index");
  // A 4095-byte file and a missing one fail the same check: the data must be present, non-empty
  // and a whole number of 4K blocks.
  EXPECT_EQ(analyze_file_error(kestro_test_temp_file("short.rbf", std::vector<BYTE>(4095))),
            "data != NULL && size > 0 && (size % _4K_SIZE_) == 0");
  EXPECT_EQ(analyze_file_error(testing::TempDir() + "missing.rbf"),
            "data != NULL && size > 0 && (size % _4K_SIZE_) == 0");
  const std::vector<BYTE> good = build(comment_section(2));
  // analyze_memory_with_repair is refused with "!m_repair" even for a good section, so repair in
  // this file goes through repair_file instead.
  EXPECT_EQ(error_text([&] {
              KESTRO_BITSTREAM_ANALYZER_TEST_ACCESS::analyze_memory_with_repair(good.data(), DWORD(good.size()),
                                                                                "tuskar");
            }),
            "!m_repair");
  RESULT r;
  EXPECT_EQ(error_text([&] {
              // The memory entry applies the same size check as the file entry: 4095 bytes of a
              // valid section are refused.
              KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(good.data(), 4095, "tuskar", 1, r.blocks, r.info, r.hash,
                                                           false, true);
            }),
            "data != NULL && size > 0 && (size % _4K_SIZE_) == 0");
  // An unknown family is refused by the family check, whose text names tuskar.
  EXPECT_EQ(analyze_error(good, "nofamily"), "KESTRO_COMMON_DEV::supported_family_base_flow(m_family, \"tuskar\")");
  // A size field of 0 is refused by the section's own check, not looped on.
  std::vector<BYTE> zero = good;
  put_dword(zero.data() + 8, 0);
  // reseal_main renews the descriptor's sums, so the zero size reaches the section's size check
  // rather than a CRC error.
  reseal_main(zero.data());
  EXPECT_EQ(analyze_error(zero), "size >= (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0 && data != NULL");
  // Sizes that add up to less than the data: the rest is read as a section.
  std::vector<BYTE> tail = good;
  // One zero-filled 4K block after the section is taken as the start of another section and fails
  // its magic check.
  tail.resize(tail.size() + BLOCK);
  EXPECT_EQ(analyze_error(tail), "magic_num == 0x62294895 || magic_num == 0x97566593");
}

TEST_F(AnalyzerEntry, QuietKeepsTheStandAloneSwitchAndPrintsNothing) {
  const std::vector<BYTE> good = build(comment_section(3));
  std::vector<BYTE> bad = good;
  bad[good.size() - 1] ^= 1;
  // &bad is cast to const so both pointers have one type and the braced list deduces a single
  // element type.
  for (const std::vector<BYTE>* bytes : {&good, const_cast<const std::vector<BYTE>*>(&bad)}) {
    // The stand-alone switch is set before each run so the test sees whether quiet analysis, good
    // or failing, changes it.
    KESTRO_SETTING_MGR::set_standalone_exe(true);
    printed.clear();
    RESULT r;
    error_text([&] { analyze(*bytes, r); });
    EXPECT_TRUE(KESTRO_SETTING_MGR::is_standalone_exe());
    EXPECT_TRUE(printed.empty()) << printed.front().text;
  }
  // Not quiet, the progress shows.
  RESULT r;
  // The last argument false turns quiet off, so progress reaches printed.
  KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(good.data(), DWORD(good.size()), "tuskar", 1, r.blocks, r.info, r.hash,
                                               false, false);
  EXPECT_FALSE(printed.empty());
}

TEST_F(AnalyzerEntry, FailuresLeaveTrackedBuffersAlone) {
  // With tracking on, the record count shows whether the analyser leaves its own buffers recorded
  // after a failure.
  KESTRO_SETTING_MGR::set_memory_track(true);
  std::vector<BYTE> bad = build(comment_section(6));
  // Flipping the last byte and resealing the main descriptor lets the stream pass the descriptor
  // checks and fail past them.
  bad[bad.size() - 1] ^= 1;
  reseal_main(bad.data());
  // A tracked buffer of the caller's own is held across the failure: the count must match
  // afterwards, and the buffer is written to show it is still usable.
  BYTE* mine = new BYTE[16]();
  KESTRO_TRACK_ARRAY(mine);
  const size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
  EXPECT_NE(analyze_error(bad), "<no error>");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before);
  mine[15] = 1;  // still the caller's
  KESTRO_RELEASE_ARRAY(mine);

  // With the assertion switch on the bulk release frees the blocks once; the
  // analyser's own releases on unwinding are no-ops.
  KESTRO_SETTING_MGR::set_assertion(true);
  // With both switches set, a failed run must end with no memory records at all.
  KESTRO_SETTING_MGR::set_test_assertion(true);
  EXPECT_NE(analyze_error(bad), "<no error>");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

TEST_F(AnalyzerEntry, SignatureDescriptorWithoutChains) {
  std::vector<BYTE> bytes = build(comment_section(2));
  BYTE* sig = bytes.data() + BLOCK;
  // The stored CRC at the end of the signature block is flipped, so the signature block's own CRC
  // check is what fails.
  put_dword(sig + 0xFFC, get_dword(sig + 0xFFC) ^ 1);
  EXPECT_EQ(analyze_error(bytes).rfind("Signature Block CRC mismatch", 0), 0u);
  struct CASE {
    DWORD entries, offset;
    const char* family;
    const char* error;
  };
  // A signature block without chains must have both entry count and offset zero; an offset alone
  // or an entry count alone is refused.
  for (const CASE& c :
       {CASE{0, 0x100, "tuskar", "entries == 0 && offset == 0"}, CASE{1, 0, "tuskar", "entries == 0 && offset == 0"}}) {
    MAIN_SECTION plan = comment_section(2);
    if (std::string(c.family) != "tuskar") plan.format = 2;
    std::vector<BYTE> b = build(plan);
    BYTE* s = b.data() + BLOCK;
    if (std::string(c.family) == "tuskar") {
      put_dword(s + 0x40, c.entries);
      put_dword(s + 0x44, c.offset);
    } else {
      put_dword(s + 0x40, c.offset);
    }
    // seal_block renews the signature block's CRC so the changed fields, not the CRC, cause the
    // refusal.
    seal_block(s);
    EXPECT_EQ(analyze_error(b, c.family).rfind(c.error, 0), 0u) << analyze_error(b, c.family);
  }
  // A changed main descriptor no longer matches its digest.
  std::vector<BYTE> changed = build(comment_section(2));
  changed[0x200] ^= 1;
  // Resealing the main descriptor's CRC after the change moves the failure to the sha384 digest
  // check.
  seal_block(changed.data());
  EXPECT_EQ(analyze_error(changed).rfind("verify_hash() sha384 mismatch", 0), 0u);
}

TEST_F(AnalyzerEntry, RepairRebuildsTheHashBlocksOfChangedActions) {
  std::vector<BYTE> bytes = build(comment_section(300));
  // The dword at 0x3C is zeroed and a byte in action block 150 flipped; reseal_main then makes the
  // descriptor consistent again while the action block no longer matches.
  put_dword(bytes.data() + 0x3C, 0);
  bytes[150 * BLOCK + 64] ^= 0xFF;  // an action block
  reseal_main(bytes.data());
  const std::string path = kestro_test_temp_file("repair.rbf", bytes);
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  // repair_file hands back blocks that, joined, must be as long as the input.
  KESTRO_BITSTREAM_ANALYZER_TEST_ACCESS::repair_file(path, "tuskar", 2, blocks);
  std::vector<BYTE> repaired;
  for (auto& b : blocks) {
    repaired.insert(repaired.end(), b.data, b.data + b.size);
    KESTRO_RELEASE_ARRAY(b.data);
  }
  ASSERT_EQ(repaired.size(), bytes.size());
  // After repair the 32 bytes at 0xC0 must differ, the CRC at 0xFFC must match the descriptor
  // again, and the signature block must begin with the SHA-384 of the descriptor.
  EXPECT_NE(0, std::memcmp(repaired.data() + 0xC0, bytes.data() + 0xC0, 32));
  EXPECT_EQ(get_dword(repaired.data() + 0xFFC), descriptor_crc(repaired.data(), 0xFFC));
  EXPECT_EQ(0, std::memcmp(repaired.data() + BLOCK, sha(repaired.data(), BLOCK, 384).data(), 48));
  RESULT r;
  // The repaired stream analyses cleanly into the 300 planned blocks plus two.
  analyze(repaired, r);
  EXPECT_EQ(r.blocks.size(), 300u + 2);

  // A changed firmware block is not repaired.
  MAIN_SECTION plan = comment_section(2);
  // The fixed action block carries at offset 24 the SHA-256 of the firmware data block that
  // follows it.
  std::vector<BYTE> fixed(BLOCK);
  put_dword(fixed.data(), 17);
  put_dword(fixed.data() + 4, 24 + 32);
  put_dword(fixed.data() + 12, 1);
  const std::vector<BYTE> fw = data_block(9);
  std::memcpy(fixed.data() + 24, sha(fw.data(), BLOCK, 256).data(), 32);
  plan.blocks.push_back({KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, fixed});
  plan.blocks.push_back({KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK, fw});
  plan.section_hash = false;
  std::vector<BYTE> firmware = build(plan);
  // Flipping the firmware's last byte breaks that SHA-256; repair refuses with the digest error
  // and leaves none empty.
  firmware[firmware.size() - 1] ^= 1;
  const std::string fw_path = kestro_test_temp_file("repair_fw.rbf", firmware);
  std::vector<KESTRO_BITSTREAM_BLOCK> none;
  EXPECT_EQ(error_text([&] {
              KESTRO_BITSTREAM_ANALYZER_TEST_ACCESS::repair_file(fw_path, "tuskar", 1, none);
            }).rfind("verify_hash() sha256 mismatch", 0),
            0u);
  EXPECT_TRUE(none.empty());
}

// The ".dat" text that the debug dump writes of a bitstream reads back to the
// same blocks as its ".rbf".
TEST_F(AnalyzerEntry, DebugDumpReadsBackAsItsBitstream) {
  const std::string rbf = kestro_fixture_path("analysis/good.rbf");
  std::vector<KESTRO_BITSTREAM_BLOCK> from_rbf, from_dat;
  DWORD hash = 0;
  KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(rbf, "tuskar", 1, from_rbf, hash, true, true);
  // debug_bitstream writes each block as text with one counter passed to every call; the .dat is
  // then read back as a bitstream.
  const std::string dat = testing::TempDir() + std::to_string(getpid()) + "_good.dat";
  FILE* out = fopen(dat.c_str(), "w");
  ASSERT_NE(out, nullptr);
  unsigned long counter = 0;
  for (const auto& b : from_rbf)
    KESTRO_BITSTREAM_FORMAT::debug_bitstream(out, b, counter, 32, "tuskar", nullptr, nullptr);
  fclose(out);
  KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(dat, "tuskar", 1, from_dat, hash, true, true);
  ASSERT_EQ(from_dat.size(), from_rbf.size());
  // Types and bytes must match block for block, so the text dump keeps everything the analyser
  // reads.
  for (size_t i = 0; i < from_rbf.size(); ++i) {
    EXPECT_EQ(from_dat[i].type, from_rbf[i].type);
    EXPECT_EQ(0, std::memcmp(from_dat[i].data, from_rbf[i].data, from_rbf[i].size)) << i;
  }
  for (auto* list : {&from_rbf, &from_dat})
    for (auto& b : *list) KESTRO_RELEASE_ARRAY(b.data);
}
