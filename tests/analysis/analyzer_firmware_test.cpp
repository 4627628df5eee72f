// Firmware images: the split into typed blocks, the manifest, channels and
// pause points, and the FIXED and UPGRADE action checks.
#include <unistd.h>

#include "analyzer_test_util.h"
#include "kestro_firmware_builders.h"
#include "kestro_scratch_dir.h"
#include "kestro_test_access.h"

using namespace analyzer_test;

namespace {
// Holds what analyze_firmware fills in. The destructor releases each block's data, so blocks are
// still freed when an ASSERT ends a test early.
struct FIRMWARE_RESULT {
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  KESTRO_FIRMWARE_MFEST_INFO info;
  ~FIRMWARE_RESULT() {
    for (KESTRO_BITSTREAM_BLOCK& b : blocks) KESTRO_RELEASE_ARRAY(b.data);
  }
};

class AnalyzerFirmware : public AnalyzerTest {
 protected:
  // Every image goes to "<scratch>/image.fw", so each call overwrites the previous file; tests
  // analyse the returned bytes, not the file.
  std::string path(const std::string& name) const { return m_scratch.path() + "/" + name + ".fw"; }
  std::vector<BYTE> image(const SOFGEN_FIRMWARE_IMAGE& plan) { return build_firmware(path("image"), plan); }
  // Takes raw blocks and manifest text, so a test can pair blocks with a manifest the planner
  // would never write.
  std::vector<BYTE> image(const std::vector<std::vector<BYTE>>& blocks, const std::string& manifest) {
    return write_firmware(path("image"), blocks, manifest);
  }
  static void analyze(const std::vector<BYTE>& bytes, FIRMWARE_RESULT& r, bool strict = false) {
    KESTRO_BITSTREAM_ANALYZER::analyze_firmware(bytes.data(), bytes.size(), "tuskar", r.blocks, r.info, strict, true);
  }
  // A fresh result per call means blocks gathered before a failed check are released when this
  // returns.
  static std::string error(const std::vector<BYTE>& bytes, bool strict = false) {
    FIRMWARE_RESULT r;
    return error_text([&] { analyze(bytes, r, strict); });
  }

  ScratchDir m_scratch{"analyzer_firmware_"};
};
}  // namespace

// The default plan yields three blocks, one per DataRouting entry {2, 0, 1}; the trailing MFST
// block is read into info and is not among them. The two data blocks differ only in the upper half
// of their type word, matching routings 0 and 1.
TEST_F(AnalyzerFirmware, FixedImageGivesItsBlocksAndManifest) {
  SOFGEN_FIRMWARE_IMAGE plan;
  FIRMWARE_RESULT r;
  analyze(image(plan), r);
  ASSERT_EQ(r.blocks.size(), 3u);
  EXPECT_EQ(r.blocks[0].type, 0x20103);
  EXPECT_EQ(r.blocks[1].type, 0x4);
  EXPECT_EQ(r.blocks[2].type, 0x10004);
  EXPECT_EQ(r.blocks[2].routing, VOREN_BLOCK_ROUTING_FIFO1);
  EXPECT_EQ(0, std::memcmp(r.blocks[1].data, data_block(100).data(), BLOCK));
  EXPECT_EQ(r.info.name, "fw_main");
  EXPECT_EQ(r.info.firmware_id, 7u);
  EXPECT_EQ(r.info.jtagid, 0x0345A0DDu);
  EXPECT_EQ(r.info.pcf_name, "tk5_test");
  EXPECT_EQ(r.info.routings, (std::vector<uint32_t>{2, 0, 1}));
  EXPECT_EQ(r.info.blocks_to_hash, 1u);
  EXPECT_EQ(r.info.sha384, 0);
  EXPECT_EQ(r.info.mfest_string, sofgen_firmware_manifest(plan));
}

// The manifest-only form gives the same record and keeps no block.
TEST_F(AnalyzerFirmware, ManifestOnlyForm) {
  const SOFGEN_FIRMWARE_IMAGE plan;
  const std::vector<BYTE> bytes = image(plan);
  // Tracking is switched on just before the call, so a record count of 0 afterwards shows that
  // this overload leaves no tracked allocation behind.
  KESTRO_SETTING_MGR::set_memory_track(true);
  KESTRO_FIRMWARE_MFEST_INFO only;
  KESTRO_BITSTREAM_ANALYZER::analyze_firmware(bytes.data(), bytes.size(), "tuskar", only, true, true);
  EXPECT_EQ(only.mfest_string, sofgen_firmware_manifest(plan));
  EXPECT_EQ(only.routings, (std::vector<uint32_t>{2, 0, 1}));
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

TEST_F(AnalyzerFirmware, UpgradeLeads) {
  for (SOFGEN_FIRMWARE_IMAGE::LEAD lead : {SOFGEN_FIRMWARE_IMAGE::COMBINED, SOFGEN_FIRMWARE_IMAGE::UPGRADE}) {
    SOFGEN_FIRMWARE_IMAGE plan;
    plan.lead = lead;
    plan.sha384 = true;
    plan.data_routings = {2, 0};
    FIRMWARE_RESULT r;
    analyze(image(plan), r, true);
    // COMBINED leads with two FIXED actions. UPGRADE leads with its own action and data block
    // before the FIXED pair, one block more in all.
    const std::vector<KESTRO_BISTREAM_BLOCK_TYPE> expected =
        lead == SOFGEN_FIRMWARE_IMAGE::COMBINED
            ? std::vector<KESTRO_BISTREAM_BLOCK_TYPE>{KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK,
                                                      KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK,
                                                      KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK,
                                                      KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK}
            : std::vector<KESTRO_BISTREAM_BLOCK_TYPE>{
                  KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK, KESTRO_CPU_BISTREAM_UPGRADE_DATA_BLOCK,
                  KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK,
                  KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK};
    std::vector<KESTRO_BISTREAM_BLOCK_TYPE> types;
    for (const auto& b : r.blocks) types.push_back(b.type);
    EXPECT_EQ(types, expected) << lead;
    EXPECT_EQ(r.info.sha384, 1);
    // The BlocksToHash read back follows the lead: 2 for COMBINED and 3 for UPGRADE.
    EXPECT_EQ(r.info.blocks_to_hash, lead == SOFGEN_FIRMWARE_IMAGE::COMBINED ? 2u : 3u);
  }
  // An UPGRADE action of two data blocks leaves no FIXED action third.
  SOFGEN_FIRMWARE_IMAGE plan;
  plan.lead = SOFGEN_FIRMWARE_IMAGE::UPGRADE;
  std::vector<std::vector<BYTE>> blocks = sofgen_firmware_blocks(plan);
  // The UPGRADE action's count at offset 8 is raised to 2, and a second data block is inserted
  // after it. Block 2 is then data where the FIXED action must stand.
  put_dword(blocks[0].data() + 8, 2);
  blocks.insert(blocks.begin() + 1, data_block(98));
  std::string text = sofgen_firmware_manifest(plan);
  // Offset 12 is just past "DataRouting=". Inserting "2 " there adds one routing entry, so the
  // route count still matches the block count and only the order check can fail.
  text.replace(text.find("DataRouting=") + 12, 0, "2 ");
  EXPECT_EQ(error(image(blocks, text)), "m_bitstream.at(2).type == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK");
}

TEST_F(AnalyzerFirmware, PausePointsAreMatchedInBlockOrder) {
  struct CASE {
    const char* pause_points;
    std::vector<bool> marked;
  };
  // Points are byte offsets that mark the block ending there: 4096 marks block 0 and 8192 marks
  // block 1. They are matched in block order, so in "12288 8192" only 12288 is found and 8192 is
  // passed over. The value 999 matches no block.
  for (const CASE& c : {CASE{"8192", {false, true, false}}, CASE{"12288 8192", {false, false, true}},
                        CASE{"4096 8192 12288", {true, true, true}}, CASE{"999", {false, false, false}}}) {
    SOFGEN_FIRMWARE_IMAGE plan;
    plan.pause_points = c.pause_points;
    FIRMWARE_RESULT r;
    analyze(image(plan), r);
    std::vector<bool> marked;
    for (const auto& b : r.blocks) marked.push_back(b.pause_point);
    EXPECT_EQ(marked, c.marked) << c.pause_points;
  }
}

TEST_F(AnalyzerFirmware, ManifestFields) {
  // Without BlocksToHash the lead is taken as 1, unless the manifest must be
  // strict; without JTAGID the id is 0. Both warn in stand-alone mode.
  SOFGEN_FIRMWARE_IMAGE plan;
  plan.blocks_to_hash = "";
  plan.jtagid = "8";  // "JTAGID=8" is too short to count
  const std::vector<BYTE> loose = image(plan);
  // In stand-alone mode the missing key is reported through the printed messages, not as a
  // failure.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  FIRMWARE_RESULT r;
  KESTRO_BITSTREAM_ANALYZER::analyze_firmware(loose.data(), loose.size(), "tuskar", r.blocks, r.info, false, false);
  EXPECT_EQ(r.info.blocks_to_hash, 1u);
  EXPECT_EQ(r.info.jtagid, 0u);
  bool warned = false;
  for (const auto& m : printed)
    warned = warned ||
             m.text == "Cannot locate BlocksToHash in MFEST info. Force it to 1. You should regenerate your FW file.";
  EXPECT_TRUE(warned);
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  // With strict set, the same image fails on the missing BlocksToHash instead of falling back to
  // 1.
  EXPECT_EQ(error(loose, true), "Cannot locate BlocksToHash in MFEST info. You should regenerate your FW file.");

  // The default blocks are reused with each bad manifest, so only the manifest text decides the
  // error.
  const std::vector<std::vector<BYTE>> blocks = sofgen_firmware_blocks(SOFGEN_FIRMWARE_IMAGE());
  struct CASE {
    const char* manifest;
    const char* error;
  };
  // The duplicate cases show that checked[0] tracks FirmwareId and checked[4] tracks BlocksToHash.
  // A missing FirmwareId fails the "checked[0] && checked[2]" check. BlocksToHash must be 1, 2 or
  // 3. The routing count plus one for MFST must equal the block count, and FirmwareId must equal
  // the FIXED action's id of 7.
  const CASE cases[] = {
      {"[fw]\nFirmwareId=7\nDataRouting=2 0 1\n", "lines.size() >= 4"},
      {"fw\nFirmwareId=7\nDataRouting=2 0 1\nBlocksToHash=1\n",
       "m_mfest_info.name.size() >= 2 && m_mfest_info.name.front() == '[' && m_mfest_info.name.back() == ']'"},
      {"[fw]\nFirmwareId=7\nDataRouting=0 0 1\nBlocksToHash=1\n",
       "m_mfest_info.routings.at(block_index) == VOREN_BLOCK_ROUTING_TYPE1"},
      {"[fw]\nFirmwareId=7\nDataRouting=2 3 1\nBlocksToHash=1\n",
       "ZAV_COMMON::convert_string_to_dword(routing_string) < DWORD(VOREN_BLOCK_ROUTING_TYPE2)"},
      // A value that is not a number is refused, not read as 0 (DC0).
      {"[fw]\nFirmwareId=7\nDataRouting=2 x 1\nBlocksToHash=1\n",
       "Manifest value \"x\" of DataRouting= is not a number"},
      {"[fw]\nFirmwareId=seven\nDataRouting=2 0 1\nBlocksToHash=1\n",
       "Manifest value \"seven\" of FirmwareId= is not a number"},
      {"[fw]\nFirmwareId=7\nDataRouting=2 0 1\nFirmwareId=7\n", "!checked[0]"},
      {"[fw]\nFirmwareId=7\nDataRouting=2 0 1\nBlocksToHash=1\nBlocksToHash=1\n", "!checked[4]"},
      {"[fw]\nJTAGID=0x1234\nDataRouting=2 0 1\nBlocksToHash=1\n", "checked[0] && checked[2]"},
      // Lines are taken as written: a key counts only at the start of its
      // line, and a key followed by blanks only has an empty value.
      {"[fw]\n FirmwareId=7\nDataRouting=2 0 1\nBlocksToHash=1\n", "checked[0] && checked[2]"},
      {"[fw]\nFirmwareId=7\n\tDataRouting=2 0 1\nBlocksToHash=1\n", "checked[0] && checked[2]"},
      {"[fw]\nFirmwareId= \nDataRouting=2 0 1\nBlocksToHash=1\n", "!line.empty()"},
      {"[fw]\nFirmwareId=7\nDataRouting=2 0 1\nBlocksToHash=4\n",
       "m_mfest_info.blocks_to_hash == 1 || m_mfest_info.blocks_to_hash == 2 || m_mfest_info.blocks_to_hash == 3"},
      {"[fw]\nFirmwareId=7\nDataRouting=2 0\nBlocksToHash=1\n",
       "(size / _4K_SIZE_) == DWORD(m_mfest_info.routings.size() + 1)"},
      {"[fw]\nFirmwareId=8\nDataRouting=2 0 1\nBlocksToHash=1\n", "MFST ID is 8, but FIXED action ID is 7"},
  };
  for (const CASE& c : cases) EXPECT_EQ(error(image(blocks, c.manifest)), c.error) << c.manifest;
}

TEST_F(AnalyzerFirmware, BlockOrder) {
  const SOFGEN_FIRMWARE_IMAGE plan;
  const std::vector<std::vector<BYTE>> blocks = sofgen_firmware_blocks(plan);
  const std::string text = sofgen_firmware_manifest(plan);
  std::vector<BYTE> good = image(blocks, text);
  // The last block of a good image is its MFST block, reused below to misplace it.
  const std::vector<BYTE> mfst(good.end() - BLOCK, good.end());

  {
    FIRMWARE_RESULT r;
    EXPECT_EQ(error_text([&] {
                // A size of one block is too small. The message embeds the data pointer, so the
                // expected text formats that same pointer with %p.
                KESTRO_BITSTREAM_ANALYZER::analyze_firmware(good.data(), BLOCK, "tuskar", r.blocks, r.info, false,
                                                            true);
              }),
              "Firmware data cannot be NULL (" + stl_sprintf("%p", static_cast<const void*>(good.data())) +
                  "), multiple of 4K size and at least two block (4096 1 0) - one for FIXED and one for MFEST");
  }
  EXPECT_EQ(error(join({mfst, blocks[0]})), "In firmware file, first block can only be a FIXED block or Upgrade Block");
  EXPECT_EQ(error(join({blocks[0], blocks[1], blocks[2], mfst, mfst})),
            "MFEST info can only exist at the end of the firmware file");
  // Cut before the MFST block.
  EXPECT_EQ(error(std::vector<BYTE>(good.begin(), good.end() - BLOCK)),
            "There must be MFEST info at the end of the file");
  // A block of no known kind is skipped by the split and then miscounted.
  std::string four = text;
  // A fourth routing entry makes the manifest expect four blocks. The 0xEE block is of no known
  // kind and is dropped by the split, which leaves 3 against 4.
  four.replace(four.find("2 0 1"), 5, "2 0 1 0");
  EXPECT_EQ(error(image({blocks[0], blocks[1], blocks[2], std::vector<BYTE>(BLOCK, 0xEE)}, four)),
            "Block size is 3 but route size is 4");
  // FIXED data announced past the end: the MFST block is taken as data and
  // the rest is missing.
  std::vector<BYTE> more = blocks[0];
  // Offset 12 of the FIXED action holds its data block count. With 5 against the 2 data blocks
  // plus MFST present, the MFST block is taken as data and the image comes up 2 short.
  put_dword(more.data() + 12, 5);
  EXPECT_EQ(error(image({more, blocks[1], blocks[2]}, text)),
            "FIXED action at block #0 announces 5 firmware data blocks, but the image ends 2 blocks short");
  // A changed data block no longer matches its digest.
  std::vector<BYTE> changed = good;
  changed[2 * BLOCK + 5] ^= 1;
  // Only the prefix is compared, so the digests appended after it are not pinned.
  EXPECT_EQ(error(changed).rfind("verify_hash() sha256 mismatch", 0), 0u);
  // The bitstream entry points refuse a firmware image.
  const std::string fw = path("entry");
  write_firmware(fw, blocks, text);
  std::vector<KESTRO_BITSTREAM_BLOCK> none;
  DWORD hash = 0;
  // A .fw file given to the bitstream entry fails its file-type check.
  EXPECT_EQ(error_text([&] { KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(fw, "tuskar", 1, none, hash, false, true); }),
            "(file_type & 0xFFFFFFF4) == 0");
}

// Offset 4 of the FIXED action holds its byte size: 24 bytes plus one digest per data block. For
// example, 100 SHA-384 digests give 24 + 100 * 48 = 4824, past 4096. A size of 24 + 2 * 40 implies
// 40-byte digests, which fit neither 32 nor 48. With 101, the 77 bytes after 24 do not split
// evenly between 2 blocks. With 24 there are no digests at all.
TEST_F(AnalyzerFirmware, FixedActionSizes) {
  const SOFGEN_FIRMWARE_IMAGE plan;
  const std::vector<std::vector<BYTE>> blocks = sofgen_firmware_blocks(plan);
  struct CASE {
    DWORD size, count;
    const char* error;
  };
  // Sizes past the block are refused before any digest slot is made.
  const CASE cases[] = {
      {0x2000, 2, "FIXED action of 8192 bytes (2 firmware block digests) is larger than its block of 4096 bytes"},
      {24 + 100 * 48, 100,
       "FIXED action of 4824 bytes (100 firmware block digests) is larger than its block of 4096 bytes"},
      {24 + 2 * 40, 2, "hash_byte == 32 || hash_byte == 48"},
      {101, 2, "(size - 24) % fixed_count == 0"},
      {24, 2, "size > 24"},
  };
  for (const CASE& c : cases) {
    std::vector<BYTE> action = blocks[0];
    put_dword(action.data() + 4, c.size);
    std::vector<std::vector<BYTE>> copy = blocks;
    copy[0] = action;
    std::string text = sofgen_firmware_manifest(plan);
    // For counts other than 2, the count, the data blocks and the DataRouting line are all
    // extended to match. Only the size check can then fail.
    if (c.count != 2) {
      put_dword(copy[0].data() + 12, c.count);
      for (DWORD k = 2; k < c.count; ++k) copy.push_back(data_block(k));
      std::string routes = "DataRouting=2";
      for (DWORD k = 0; k < c.count; ++k) routes += " 0";
      // The old DataRouting line, up to its newline, is replaced by "2" followed by one " 0" per
      // data block.
      text.replace(text.find("DataRouting="), text.find('\n', text.find("DataRouting=")) - text.find("DataRouting="),
                   routes);
    }
    EXPECT_EQ(error(image(copy, text)), c.error) << c.size;
  }
  // Three SHA-384 digests: the image's hash kind is SHA-384.
  SOFGEN_FIRMWARE_IMAGE three;
  three.sha384 = true;
  three.data_routings = {0, 0, 1};
  const std::vector<BYTE> bytes = image(three);
  // Three SHA-384 digests make the action 24 + 3 * 48 = 168 bytes.
  EXPECT_EQ(get_dword(bytes.data() + 4), 24u + 3 * 48);
  FIRMWARE_RESULT r;
  analyze(bytes, r);
  EXPECT_EQ(r.info.sha384, 1);
  EXPECT_EQ(KESTRO_BITSTREAM_ANALYZER_TEST_ACCESS::firmware_hash(bytes.data(), DWORD(bytes.size())), SHA_384);
}
