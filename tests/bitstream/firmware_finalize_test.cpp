// Firmware sections: IF merging, CPU routing optimisation, the FIXED
// action's digest table and the packing that the table describes.
#include <algorithm>

#include "action_codes.h"
#include "bitstream_test_util.h"
#include "kestro_test_support.h"

using namespace bitstream_test;

namespace {

// An action piece: code, size, then a pattern from `seed`.
KESTRO_BITSTREAM_BLOCK action_piece(KESTRO_BISTREAM_BLOCK_TYPE type, DWORD code, DWORD size, DWORD seed) {
  KESTRO_BITSTREAM_BLOCK block = make_block(type, size, seed);
  if (size >= 8) {
    put_dword(block.data, code);
    put_dword(block.data + 4, size);
  }
  return block;
}

KESTRO_BITSTREAM_BLOCK fixed_piece(DWORD size) {
  return action_piece(KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, FIXED, size, 1);
}

KESTRO_BITSTREAM_BLOCK cpu_piece(DWORD size, DWORD seed) {
  return action_piece(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, COMMENT, size, seed);
}

KESTRO_BITSTREAM_BLOCK data_block(DWORD seed, DWORD size = 4096,
                                  KESTRO_BISTREAM_BLOCK_TYPE type = KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK) {
  return make_block(type, size, seed);
}

// An IF action of 12 bytes that covers the next `count` CPU actions.
KESTRO_BITSTREAM_BLOCK if_piece(DWORD count) {
  KESTRO_BITSTREAM_BLOCK block = action_piece(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, IF, 12, 7);
  put_dword(block.data + 8, count);
  return block;
}

std::vector<BYTE> bytes_of(const KESTRO_BITSTREAM_BLOCK& block) {
  return std::vector<BYTE>(block.data, block.data + block.size);
}

// Every packed block after the first has its digest in the FIXED action's
// table, in order, and the table has no other entry.
void expect_table_matches(const std::vector<KESTRO_BITSTREAM_BLOCK>& packed, bool sha384) {
  const DWORD hb = sha384 ? 48 : 32;
  ASSERT_FALSE(packed.empty());
  const BYTE* fixed = packed.front().data;
  ASSERT_EQ(get_dword(fixed + 12), packed.size() - 1);
  for (size_t i = 1; i < packed.size(); ++i) {
    ASSERT_EQ(packed[i].size, 4096u);
    const std::vector<BYTE> want = digest(packed[i].data, 4096, sha384);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), fixed + 24 + (i - 1) * hb)) << "block " << i;
  }
}

std::vector<DWORD> types_of(const std::vector<KESTRO_BITSTREAM_BLOCK>& section) {
  std::vector<DWORD> types;
  for (const KESTRO_BITSTREAM_BLOCK& b : section) types.push_back(static_cast<DWORD>(b.type));
  return types;
}

class FirmwareFinalize : public KestroTest {
 protected:
  void TearDown() override {
    release_section(firmware);
    KestroTest::TearDown();
  }
  size_t printed_count(const std::string& text) const {
    const std::vector<std::string> texts = printed_texts();
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
  }
  std::vector<KESTRO_BITSTREAM_BLOCK> firmware;
};

const char STATIC_TEXT[] = "Try to optimize CPU routing ... static packing";
const char DYNAMIC_TEXT[] = "Try to optimize CPU routing ... dynamic packing";
}  // namespace

// 500 + 3000 bytes fill the first block, 700 opens the second, then ten data
// blocks: 12 blocks before and after the 11 x 48 table bytes.
TEST_F(FirmwareFinalize, Sha384TableDescribesThePackedBlocks) {
  firmware.push_back(fixed_piece(500));
  firmware.push_back(cpu_piece(3000, 2));
  firmware.push_back(cpu_piece(700, 3));
  for (DWORD i = 0; i < 10; ++i) firmware.push_back(data_block(100 + i));
  const std::vector<BYTE> fixed_before = bytes_of(firmware[0]);
  const std::vector<BYTE> piece_3000 = bytes_of(firmware[1]), piece_700 = bytes_of(firmware[2]);

  KESTRO_BITSTREAM_FORMAT::finalize_firmware(firmware, 0, SHA_384, false);
  ASSERT_EQ(firmware.size(), 13u);
  const KESTRO_BITSTREAM_BLOCK& fixed = firmware[0];
  ASSERT_EQ(fixed.size, 1028u);
  EXPECT_EQ(get_dword(fixed.data + 4), 1028u);
  EXPECT_EQ(get_dword(fixed.data + 12), 11u);
  // Header words kept; what stood behind byte 24 now follows the table.
  EXPECT_TRUE(std::equal(fixed_before.begin(), fixed_before.begin() + 4, fixed.data));
  EXPECT_TRUE(std::equal(fixed_before.begin() + 8, fixed_before.begin() + 12, fixed.data + 8));
  EXPECT_TRUE(std::equal(fixed_before.begin() + 16, fixed_before.begin() + 24, fixed.data + 16));
  EXPECT_TRUE(std::equal(fixed_before.begin() + 24, fixed_before.end(), fixed.data + 24 + 528));

  KESTRO_BITSTREAM_FORMAT::firmware_resize_and_repack_data(firmware, 4096);
  ASSERT_EQ(firmware.size(), 12u);
  EXPECT_EQ(firmware[0].type, KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK);
  EXPECT_TRUE(firmware[0].hashable);
  EXPECT_EQ(firmware[1].type, KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK);
  EXPECT_EQ(firmware[1].data_type, 4u);
  EXPECT_FALSE(firmware[1].hashable);
  for (size_t i = 2; i < 12; ++i) EXPECT_EQ(firmware[i].type, KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK);
  // Block 0: the grown FIXED action, the 3000-byte piece, zeros.
  EXPECT_TRUE(std::equal(piece_3000.begin(), piece_3000.end(), firmware[0].data + 1028));
  EXPECT_TRUE(KESTRO_COMMON::is_all_zero(firmware[0].data + 4028, 4096 - 4028));
  EXPECT_TRUE(std::equal(piece_700.begin(), piece_700.end(), firmware[1].data));
  EXPECT_TRUE(KESTRO_COMMON::is_all_zero(firmware[1].data + 700, 4096 - 700));
  expect_table_matches(firmware, true);
}

// FIXED action then data blocks only: one track, nothing is reordered, and
// the table lists every data block.
TEST_F(FirmwareFinalize, OneTrackRunsNoOptimisation) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  firmware.push_back(fixed_piece(24));
  for (DWORD i = 0; i < 3; ++i) firmware.push_back(data_block(10 + i, 4096, KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK));
  const std::vector<DWORD> before = types_of(firmware);
  KESTRO_BITSTREAM_FORMAT::finalize_firmware(firmware, 0xFFFFFFFF, SHA_256, false);
  EXPECT_EQ(types_of(firmware), before);
  EXPECT_EQ(printed_count(STATIC_TEXT) + printed_count(DYNAMIC_TEXT), 0u);
  EXPECT_EQ(printed_count("Update FIXED action"), 1u);
  EXPECT_EQ(firmware[0].size, 24u + 3 * 32);
  KESTRO_BITSTREAM_FORMAT::firmware_resize_and_repack_data(firmware, 4096);
  ASSERT_EQ(firmware.size(), 4u);
  expect_table_matches(firmware, false);
}

// A FIXED action that alone fills one block gets no table.
TEST_F(FirmwareFinalize, SingleBlockNeedsNoTable) {
  firmware.push_back(fixed_piece(24));
  firmware.push_back(cpu_piece(400, 2));
  KESTRO_BITSTREAM_FORMAT::finalize_firmware(firmware, 0, SHA_384, false);
  EXPECT_EQ(firmware[0].size, 24u);
  KESTRO_BITSTREAM_FORMAT::firmware_resize_and_repack_data(firmware, 4096);
  ASSERT_EQ(firmware.size(), 1u);
  EXPECT_EQ(firmware[0].type, KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK);
}

// CPU, data, CPU, data (3 tracks): only the dynamic step runs, and the
// second CPU piece joins the first block ahead of the data.
TEST_F(FirmwareFinalize, ThreeTracksRunTheDynamicStep) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  firmware.push_back(fixed_piece(24));
  firmware.push_back(cpu_piece(100, 2));
  firmware.push_back(data_block(10));
  firmware.push_back(cpu_piece(200, 3));
  firmware.push_back(data_block(11, 4096, KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK));
  const BYTE* second_piece = firmware[3].data;
  KESTRO_BITSTREAM_FORMAT::finalize_firmware(firmware, 0, SHA_384, false);
  EXPECT_EQ(printed_count(DYNAMIC_TEXT), 1u);
  EXPECT_EQ(printed_count(STATIC_TEXT), 0u);
  ASSERT_EQ(firmware.size(), 5u);
  EXPECT_EQ(firmware[2].data, second_piece);
  EXPECT_EQ(types_of(firmware), (std::vector<DWORD>{0x20103, 0x2010C, 0x2010C, 0x00004, 0x0010F}));
  KESTRO_BITSTREAM_FORMAT::firmware_resize_and_repack_data(firmware, 4096);
  ASSERT_EQ(firmware.size(), 3u);
  expect_table_matches(firmware, true);
}

// CPU, data, CPU, data, CPU (4 tracks): the static step moves the CPU
// pieces ahead of the second data run, then the dynamic step pulls them into
// the first block.
TEST_F(FirmwareFinalize, FourTracksRunTheStaticStepFirst) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_unit_test(true);
  firmware.push_back(fixed_piece(24));
  firmware.push_back(data_block(10));
  firmware.push_back(cpu_piece(100, 2));
  firmware.push_back(data_block(11));
  firmware.push_back(cpu_piece(100, 3));
  const BYTE* data_10 = firmware[1].data;
  const BYTE* data_11 = firmware[3].data;
  KESTRO_BITSTREAM_FORMAT::finalize_firmware(firmware, 0, SHA_256, false);
  const std::vector<std::string> texts = printed_texts();
  const auto first_static = std::find(texts.begin(), texts.end(), STATIC_TEXT);
  const auto first_dynamic = std::find(texts.begin(), texts.end(), DYNAMIC_TEXT);
  ASSERT_NE(first_static, texts.end());
  ASSERT_NE(first_dynamic, texts.end());
  EXPECT_LT(first_static, first_dynamic);
  // Warnings go out as unit-test warnings at indent 0.
  for (const ZAV_COMMON_MSG_RECORD& m : printed)
    if (m.text == STATIC_TEXT) {
      EXPECT_EQ(m.type, 5u);
      EXPECT_EQ(m.indent, 0u);
    }
  ASSERT_EQ(firmware.size(), 5u);
  EXPECT_EQ(types_of(firmware), (std::vector<DWORD>{0x20103, 0x2010C, 0x2010C, 0x00004, 0x00004}));
  EXPECT_EQ(firmware[3].data, data_10);
  EXPECT_EQ(firmware[4].data, data_11);
  KESTRO_BITSTREAM_FORMAT::firmware_resize_and_repack_data(firmware, 4096);
  ASSERT_EQ(firmware.size(), 3u);
  expect_table_matches(firmware, false);
}

// A CPU piece that does not fit the first block stays behind the data, and
// the table still matches the packing (CPU pieces after data are hashed as
// packed blocks).
TEST_F(FirmwareFinalize, PiecesThatDoNotFitStayInPlace) {
  firmware.push_back(fixed_piece(24));
  firmware.push_back(cpu_piece(3000, 2));
  firmware.push_back(data_block(10));
  firmware.push_back(cpu_piece(2000, 3));
  firmware.push_back(cpu_piece(2000, 4));
  firmware.push_back(cpu_piece(4096, 5));
  firmware.push_back(data_block(11));
  KESTRO_BITSTREAM_FORMAT::finalize_firmware(firmware, 0, SHA_256, false);
  EXPECT_EQ(types_of(firmware), (std::vector<DWORD>{0x20103, 0x2010C, 0x00004, 0x2010C, 0x2010C, 0x2010C, 0x00004}));
  KESTRO_BITSTREAM_FORMAT::firmware_resize_and_repack_data(firmware, 4096);
  // FIXED + 3000, data, 2000 + 2000, the full piece, data.
  ASSERT_EQ(firmware.size(), 5u);
  EXPECT_EQ(firmware[3].type, KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK);
  expect_table_matches(firmware, false);
}

// An IF action covering two actions takes in the next two CPU pieces, even
// across data blocks; the count of blocks drops by two.
TEST_F(FirmwareFinalize, IfActionAbsorbsTheActionsItCovers) {
  firmware.push_back(fixed_piece(24));
  firmware.push_back(if_piece(2));
  firmware.push_back(data_block(10));
  firmware.push_back(cpu_piece(100, 2));
  firmware.push_back(data_block(11));
  firmware.push_back(cpu_piece(60, 3));
  firmware.push_back(cpu_piece(40, 4));
  std::vector<BYTE> merged = bytes_of(firmware[1]);
  for (size_t i : {3, 5}) {
    const std::vector<BYTE> part = bytes_of(firmware[i]);
    merged.insert(merged.end(), part.begin(), part.end());
  }
  KESTRO_BITSTREAM_FORMAT::finalize_firmware(firmware, 0, SHA_256, false);
  ASSERT_EQ(firmware.size(), 5u);
  EXPECT_EQ(firmware[1].size, 172u);
  EXPECT_EQ(bytes_of(firmware[1]), merged);
  // The IF action keeps its own size word.
  EXPECT_EQ(get_dword(firmware[1].data + 4), 12u);
  KESTRO_BITSTREAM_FORMAT::firmware_resize_and_repack_data(firmware, 4096);
  expect_table_matches(firmware, false);
}

// Test mode: 64-byte blocks, table entries of the block index and a fixed
// marker instead of digests.
TEST_F(FirmwareFinalize, TestModeWritesIndexEntries) {
  firmware.push_back(action_piece(KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, 0, 24, 1));
  firmware.push_back(data_block(10, 64));
  firmware.push_back(cpu_piece(16, 2));
  firmware.push_back(data_block(11, 64));
  firmware.push_back(cpu_piece(40, 3));
  KESTRO_BITSTREAM_FORMAT::finalize_firmware(firmware, 0, SHA_384, true);
  // The 16-byte piece fills the first block beside the FIXED action and its
  // 3 entries; the 40-byte piece gets a block of its own.
  ASSERT_EQ(types_of(firmware), (std::vector<DWORD>{0x20103, 0x2010C, 0x00004, 0x2010C, 0x00004}));
  const DWORD entries = get_dword(firmware[0].data + 12);
  ASSERT_EQ(entries, 3u);
  ASSERT_EQ(firmware[0].size, 24 + entries * 8);
  for (DWORD k = 0; k < entries; ++k) {
    const BYTE* entry = firmware[0].data + 24 + k * 8;
    EXPECT_EQ(get_dword(entry), k + 1);
    EXPECT_EQ(std::vector<BYTE>(entry + 4, entry + 8), (std::vector<BYTE>{0x78, 0x56, 0x34, 0x12}));
  }
  KESTRO_BITSTREAM_FORMAT::firmware_resize_and_repack_data(firmware, 64);
  EXPECT_EQ(firmware.size(), entries + 1);
  for (const KESTRO_BITSTREAM_BLOCK& b : firmware) EXPECT_EQ(b.size, 64u);
}

TEST_F(FirmwareFinalize, RefusedSections) {
  struct CASE {
    const char* name;
    std::vector<KESTRO_BITSTREAM_BLOCK> (*make)();
    const char* error;
  };
  const CASE cases[] = {
      {"key data block",
       [] {
         return std::vector<KESTRO_BITSTREAM_BLOCK>{fixed_piece(24),
                                                    data_block(10, 4096, KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK)};
       },
       "check_fixed_action_in_firmware() - Invaid block type 0x00030108"},
      {"second FIXED action",
       [] {
         return std::vector<KESTRO_BITSTREAM_BLOCK>{fixed_piece(24), data_block(10), fixed_piece(24)};
       },
       "fixed_action_count == 1"},
      {"half data block",
       [] {
         return std::vector<KESTRO_BITSTREAM_BLOCK>{fixed_piece(24), data_block(10, 2048)};
       },
       "block.size == BLOCK_SIZE"},
      {"no FIXED action first",
       [] {
         return std::vector<KESTRO_BITSTREAM_BLOCK>{cpu_piece(24, 2), fixed_piece(24)};
       },
       "block.type == KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK"},
      {"FIXED action too short", [] { return std::vector<KESTRO_BITSTREAM_BLOCK>{fixed_piece(20)}; },
       "test || block.size >= 24"},
      {"FIXED action size word",
       [] {
         std::vector<KESTRO_BITSTREAM_BLOCK> s{fixed_piece(24)};
         put_dword(s[0].data + 4, 28);
         return s;
       },
       "test || get_dword(block.data + 4) == block.size"},
      {"IF count left over",
       [] {
         return std::vector<KESTRO_BITSTREAM_BLOCK>{fixed_piece(24), if_piece(3), cpu_piece(8, 2), cpu_piece(8, 3)};
       },
       "if_action_count == 0"},
      {"IF action with a piece of two actions",
       [] {
         std::vector<KESTRO_BITSTREAM_BLOCK> s{fixed_piece(24), if_piece(1), cpu_piece(16, 2)};
         put_dword(s[2].data + 4, 8);
         return s;
       },
       "temp.front().size == get_dword(temp.front().data + 4)"},
      {"piece not in words",
       [] {
         return std::vector<KESTRO_BITSTREAM_BLOCK>{fixed_piece(24), cpu_piece(10, 2)};
       },
       "temp.front().size > 0 && (temp.front().size % 4) == 0"},
      {"IF merge past a block",
       [] {
         return std::vector<KESTRO_BITSTREAM_BLOCK>{fixed_piece(24), if_piece(1), cpu_piece(4092, 2)};
       },
       "(firmware.at(if_start_index).size + temp.front().size) <= BLOCK_SIZE"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    firmware = c.make();
    expect_internal_error([&] { KESTRO_BITSTREAM_FORMAT::finalize_firmware(firmware, 0, SHA_256, false); }, c.error);
    release_section(firmware);
  }
  firmware = {fixed_piece(24)};
  expect_internal_error([&] { KESTRO_BITSTREAM_FORMAT::finalize_firmware(firmware, 0, 170, false); },
                        "hash == ZAV_COMMON_XML_ENUM_SHA_256 || hash == ZAV_COMMON_XML_ENUM_SHA_384");
}

// The FIXED action and its table must fit one block: 84 SHA-384 digests do
// not fit beside a 24-byte action and 4096 bytes of the first block.
TEST_F(FirmwareFinalize, TableLargerThanTheFirstBlockIsRefused) {
  firmware.push_back(fixed_piece(24));
  for (DWORD i = 0; i < 85; ++i) firmware.push_back(data_block(10 + i));
  expect_internal_error([&] { KESTRO_BITSTREAM_FORMAT::finalize_firmware(firmware, 0, SHA_384, false); },
                        "Size 4104 exceed maximum block size of 4096");
}

TEST_F(FirmwareFinalize, RepackerRefusesAndKeepsEveryBuffer) {
  firmware = {fixed_piece(24), cpu_piece(100, 2), data_block(10)};
  firmware[1].pause_point = true;
  expect_internal_error([&] { KESTRO_BITSTREAM_FORMAT::firmware_resize_and_repack_data(firmware, 4096); },
                        "!temp.front().pause_point");
  // The packed FIXED block and the pieces not yet handled are all still held.
  EXPECT_EQ(firmware.size(), 3u);
  release_section(firmware);

  firmware = {fixed_piece(24), data_block(10, 4096, KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK)};
  firmware[1].size = 2048;
  expect_internal_error([&] { KESTRO_BITSTREAM_FORMAT::firmware_resize_and_repack_data(firmware, 4096); },
                        "Type 004 should be 0x00001000 size, but found 0x00000800 size");
  firmware[1].size = 4096;
  release_section(firmware);

  firmware = {fixed_piece(24), cpu_piece(4096, 2)};
  KESTRO_BITSTREAM_FORMAT::firmware_resize_and_repack_data(firmware, 4096);
  ASSERT_EQ(firmware.size(), 2u);
  // A full action piece stays as it is, retyped as firmware data.
  EXPECT_EQ(firmware[1].type, KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK);
  EXPECT_EQ(firmware[1].size, 4096u);
}
