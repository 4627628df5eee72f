/*
 * Tests two routines of KESTRO_BITSTREAM_FORMAT: bitstream_resize_and_repack_data, which packs
 * action pieces and data blocks into fixed-size blocks, and analyze_aes_info, which walks the
 * actions of one block and reports where their AES slots lie. The tests tie analyze_aes_info's
 * return value to missing 16-byte slots and, when the bitmap flag is set, to bitmap growth. The
 * helpers build actions as plain byte vectors: action() for actions that announce nothing,
 * announce() for ones with a block count and AES flag, and sector_group() for a two-group
 * sector-group action. piece() turns bytes into a hashable action piece for packing. ACTION_BLOCK
 * holds the buffer that the analysis reads. Refusals are checked through error_text, and each
 * section keeps its size so release_section can free every buffer.
 */
#include "action_codes.h"
#include "bitstream_test_util.h"

using namespace bitstream_test;

namespace {
constexpr DWORD COMMENT_CODE = 2;  // any action that announces no data

// An action: code, size, then `size - 8` bytes of content (words as given,
// then a filler pattern).
std::vector<BYTE> action(DWORD code, DWORD size, const std::vector<std::pair<DWORD, DWORD>>& words = {}) {
  // Content from byte 8 gets the pattern 0x40 + i % 61, so misplaced bytes show in a memcmp. The
  // given words are written last, so they override the header and the filler; the overrun tests
  // use this to replace the size word.
  std::vector<BYTE> bytes(size);
  for (DWORD i = 8; i < size; ++i) bytes[i] = static_cast<BYTE>(0x40 + i % 61);
  put_dword(bytes.data(), code);
  put_dword(bytes.data() + 4, size);
  for (const auto& w : words) put_dword(bytes.data() + w.first, w.second);
  return bytes;
}

// An announcing action: block count at 8, AES flag at 20, body zeroed.
std::vector<BYTE> announce(DWORD code, DWORD size, DWORD block_count, DWORD aes) {
  // Every byte starts at zero, so any field left unset reads as 0; HPS download, for example,
  // reads the word at 16 as its address count.
  std::vector<BYTE> bytes(size, 0);
  put_dword(bytes.data(), code);
  put_dword(bytes.data() + 4, size);
  put_dword(bytes.data() + 8, block_count);
  put_dword(bytes.data() + 20, aes);
  return bytes;
}

// A sector-group action of two groups with one template each.
std::vector<BYTE> sector_group(DWORD block_count, DWORD aes) {
  // Each group is 12 + 24 bytes, plus 16 when the AES slot is present. With 100 blocks and no slot
  // a group is 36 bytes and the bitmap 4 * ((100 + 31) / 32) = 16 bytes, so the action is 24 + 72
  // + 16 = 112 bytes.
  const DWORD group = 12 + 24 + (aes ? 16 : 0);
  const DWORD size = 24 + 2 * group + 4 * ((block_count + 31) / 32);
  std::vector<BYTE> bytes = announce(SECTOR_GROUP, size, block_count, aes);
  // The word 4 bytes into each group is set to 1. The first word of each group stays 0; the
  // overflow test writes a thread count into the first group's.
  put_dword(bytes.data() + 24 + 4, 1);
  put_dword(bytes.data() + 24 + group + 4, 1);
  return bytes;
}

KESTRO_BITSTREAM_BLOCK piece(const std::vector<BYTE>& bytes) {
  return KESTRO_BITSTREAM_BLOCK(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, bytes.data(), DWORD(bytes.size()));
}

std::vector<BYTE> concat(const std::vector<std::vector<BYTE>>& parts) {
  std::vector<BYTE> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// An action block of `size` bytes holding `bytes` and then zeros.
struct ACTION_BLOCK {
  // The buffer is zero-filled before the copy, so everything after the given bytes is the zero
  // tail the walk checks. `bytes` must not be longer than `size`.
  explicit ACTION_BLOCK(const std::vector<BYTE>& bytes, DWORD size = 4096) : buffer(size, 0) {
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
  }
  // The returned block points into `buffer`, so this object must outlive every use of it.
  KESTRO_BITSTREAM_BLOCK block() {
    return KESTRO_BITSTREAM_BLOCK(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, DWORD(buffer.size()), buffer.data(), false,
                                  "");
  }
  std::vector<BYTE> buffer;
};

DWORD analyze(const std::vector<BYTE>& bytes, bool bitmap, std::vector<KESTRO_BITSTREAM_AES_INFO>* info = nullptr) {
  // The block is exactly as long as `bytes` and no zero tail is added, so the test's bytes decide
  // what follows the last action.
  ACTION_BLOCK b(bytes, DWORD(bytes.size()));
  return KESTRO_BITSTREAM_FORMAT::analyze_aes_info(b.block(), bitmap, info);
}
}  // namespace

TEST(ActionPacking, PiecesFillBlocksInOrder) {
  const auto a = action(COMMENT_CODE, 1000), b = action(COMMENT_CODE, 2000), c = action(COMMENT_CODE, 1500);
  std::vector<KESTRO_BITSTREAM_BLOCK> section = {piece(a), piece(b), piece(c)};
  // 1000 + 2000 = 3000 bytes fit one 4096-byte block. Adding 1500 would make 4500, so the third
  // piece opens the second block.
  KESTRO_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(section, false, 4096, false);
  ASSERT_EQ(section.size(), 2u);
  const std::vector<BYTE> first = concat({a, b}), second = c;
  for (size_t k = 0; k < 2; ++k) {
    const std::vector<BYTE>& want = k == 0 ? first : second;
    EXPECT_EQ(section[k].type, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
    EXPECT_EQ(section[k].size, 4096u);
    EXPECT_EQ(section[k].data_type, 12u);
    EXPECT_TRUE(section[k].hashable);
    EXPECT_EQ(0, std::memcmp(section[k].data, want.data(), want.size()));
    EXPECT_TRUE(KESTRO_COMMON::is_all_zero(section[k].data + want.size(), DWORD(4096 - want.size())));
  }
  release_section(section);
}

// A set-up action without its AES slot reserves 16 bytes in its block.
TEST(ActionPacking, AesReserveStartsANewBlockUnlessSwitchedOff) {
  for (bool no_reserve : {false, true}) {
    // 4064 + 24 = 4088 bytes fit in 4096, but with the 16-byte reserve they need 4104. The set-up
    // action therefore moves to a second block unless the reserve is switched off.
    std::vector<KESTRO_BITSTREAM_BLOCK> section = {piece(action(COMMENT_CODE, 4064)),
                                                   piece(announce(SETUP_DECOMP, 24, 1, 0))};
    KESTRO_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(section, false, 4096, no_reserve);
    EXPECT_EQ(section.size(), no_reserve ? 1u : 2u);
    release_section(section);
  }
}

TEST(ActionPacking, DecompressorDataKeepsTheActionBlockOpenOnRequest) {
  for (bool keep_open : {false, true}) {
    std::vector<KESTRO_BITSTREAM_BLOCK> section = {piece(action(COMMENT_CODE, 1000)),
                                                   make_block(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 4096, 3),
                                                   piece(action(COMMENT_CODE, 500))};
    BYTE* data_block = section[1].data;
    KESTRO_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(section, keep_open, 4096, false);
    // Kept open, the 500-byte piece joins the first action block at offset 1000 and the data block
    // follows. Otherwise the action block closes before the data block and the piece gets a third
    // block.
    if (keep_open) {
      ASSERT_EQ(section.size(), 2u);
      EXPECT_EQ(get_dword(section[0].data + 1000), COMMENT_CODE);
      EXPECT_EQ(section[1].data, data_block);
    } else {
      ASSERT_EQ(section.size(), 3u);
      EXPECT_EQ(section[1].data, data_block);
      EXPECT_EQ(get_dword(section[2].data + 4), 500u);
    }
    release_section(section);
  }
}

// A refused block leaves every buffer in the section for its holder.
TEST(ActionPacking, RefusedBlocksAreReportedAndNothingIsLost) {
  struct CASE {
    const char* what;
    std::vector<KESTRO_BITSTREAM_BLOCK> (*make)();
    std::string error;
  };
  const CASE cases[] = {
      {"pause point",
       [] {
         std::vector<KESTRO_BITSTREAM_BLOCK> s = {piece(action(COMMENT_CODE, 100))};
         s[0].pause_point = true;
         return s;
       },
       "!temp.front().pause_point"},
      {"short data block",
       [] { return std::vector<KESTRO_BITSTREAM_BLOCK>{make_block(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 2048, 1)}; },
       "Type 00D should be 0x00001000 size, but found 0x00000800 size"},
      {"firmware image",
       [] { return std::vector<KESTRO_BITSTREAM_BLOCK>{make_block(KESTRO_CPU_BISTREAM_CMF_BLOCK, 4096, 1)}; },
       "Unsupported bistream block type in bitstream_resize_and_repack_data(): 00020000"},
      {"oversized piece", [] { return std::vector<KESTRO_BITSTREAM_BLOCK>{piece(action(COMMENT_CODE, 5000))}; },
       "Type: 0x2010C, Size 5000 > 0 and 5000 <= 4096, First data [0x00000002]"},
      {"piece that cannot hold its own AES reserve",
       [] {
         return std::vector<KESTRO_BITSTREAM_BLOCK>{
             piece(concat({action(COMMENT_CODE, 4064), announce(SETUP_DECOMP, 24, 1, 0)}))};
       },
       "Action piece of 4088 bytes needs 16 bytes of AES reserve, more than a block of 4096 bytes holds"},
  };
  for (const CASE& c : cases) {
    // Each case follows a good 300-byte piece, so the refusal comes after work on the section has
    // begun. The size check then shows that no block was added or dropped.
    std::vector<KESTRO_BITSTREAM_BLOCK> section = {piece(action(COMMENT_CODE, 300))};
    for (const KESTRO_BITSTREAM_BLOCK& b : c.make()) section.push_back(b);
    const size_t given = section.size();
    EXPECT_EQ(
        error_text([&] { KESTRO_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(section, false, 4096, false); }),
        c.error)
        << c.what;
    EXPECT_EQ(section.size(), given) << c.what;
    release_section(section);
  }
  std::vector<KESTRO_BITSTREAM_BLOCK> empty;
  EXPECT_EQ(error_text([&] { KESTRO_BITSTREAM_FORMAT::bitstream_resize_and_repack_data(empty, false, 4096, false); }),
            "bitstream.size()");
}

TEST(AesInfo, SetupAndHpsActions) {
  std::vector<KESTRO_BITSTREAM_AES_INFO> info;
  std::vector<BYTE> with_slot = announce(SETUP_DECOMP, 40, 3, 1);
  ACTION_BLOCK b(with_slot, 40);
  // The set-up action already holds its slot at bytes 24 to 39, so nothing is added and the result
  // is 0. A 24-byte action without the slot needs 16.
  EXPECT_EQ(KESTRO_BITSTREAM_FORMAT::analyze_aes_info(b.block(), false, &info), 0u);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].data_type, 14u);
  EXPECT_TRUE(info[0].aes);
  EXPECT_EQ(info[0].block_count, 3u);
  EXPECT_EQ(info[0].pointer, b.buffer.data());
  EXPECT_EQ(info[0].offset, std::vector<DWORD>{24});
  EXPECT_EQ(info[0].action_code, SETUP_DECOMP);

  EXPECT_EQ(analyze(announce(SETUP_DECOMP, 24, 1, 0), true), 16u);
  EXPECT_EQ(error_text([] { analyze(announce(SETUP_DECOMP, 40, 1, 0), true); }), "action_size == 24");
  EXPECT_EQ(error_text([] { analyze(announce(SETUP_DECOMP, 24, 0, 0), true); }), "block_count > 0");
  EXPECT_EQ(error_text([] { analyze(announce(SETUP_DECOMP, 24, 1, 2), true); }), "aes == 0 || aes == 1");

  // HPS download: 24 + 8 bytes per address without the slot.
  std::vector<BYTE> hps = announce(HPS_DOWNLOAD, 40, 2, 0);
  // The word at 16 is the address count: 24 + 2 * 8 = 40 matches the size. Without the slot the
  // analysis asks for 16 bytes.
  put_dword(hps.data() + 16, 2);
  info.clear();
  EXPECT_EQ(analyze(hps, false, &info), 16u);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].data_type, 15u);
  EXPECT_EQ(info[0].offset, std::vector<DWORD>{24});
}

TEST(AesInfo, SectorGroupSlotsAndBitmap) {
  std::vector<KESTRO_BITSTREAM_AES_INFO> info;
  EXPECT_EQ(analyze(sector_group(100, 0), false, &info), 32u);
  // With the bitmap flag, 100 blocks at two bits each need (200 + 31) / 32 = 7 words instead of 4,
  // adding 12 bytes to the 32 for the two slots.
  EXPECT_EQ(analyze(sector_group(100, 0), true), 32u + 4 * 7 - 4 * 4);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].data_type, 13u);
  EXPECT_FALSE(info[0].aes);
  // Each offset is 36 bytes past its group's start: 24 + 36 = 60 and 60 + 36 = 96.
  EXPECT_EQ(info[0].offset, (std::vector<DWORD>{60, 96}));
  // With the slots in place nothing is added, whatever the bitmap flag.
  info.clear();
  EXPECT_EQ(analyze(sector_group(100, 1), true, &info), 0u);
  // With 52-byte groups the second group starts at 76, so its offset is 76 + 36 = 112.
  EXPECT_EQ(info[0].offset, (std::vector<DWORD>{60, 112}));
  std::vector<BYTE> wrong = sector_group(100, 0);
  // 200 blocks make the bitmap 7 words, so the expected size becomes 24 + 72 + 28 = 124, while the
  // action says 112.
  put_dword(wrong.data() + 8, 200);
  EXPECT_EQ(error_text([&] { analyze(wrong, false); }), "Sector Group action size: expect 124 but found 112");
}

// The walk ends at a zero action code; the zero tail reaches the block end.
TEST(AesInfo, ZeroCodeEndsTheActionList) {
  // 100 + 24 + 3972 = 4096 bytes. The walk stops at the zero code after the set-up action and asks
  // 16 bytes for its missing slot.
  EXPECT_EQ(
      analyze(concat({action(COMMENT_CODE, 100), announce(SETUP_DECOMP, 24, 1, 0), std::vector<BYTE>(3972)}), true),
      16u);
  std::vector<BYTE> dirty = concat({action(COMMENT_CODE, 100), std::vector<BYTE>(3996)});
  // Byte 4000 lies in the zero tail after the only action, and a nonzero byte there is refused.
  dirty[4000] = 1;
  EXPECT_EQ(error_text([&] { analyze(dirty, true); }), "*temp == 0");
  EXPECT_EQ(error_text([] {
              analyze(std::vector<BYTE>{2, 0, 0, 0}, true);
            }),
            "Action 0x00000002 at offset 0x00000000 has no size word in a block of 4 bytes");
  EXPECT_EQ(error_text([] {
              // The size word claims 16 bytes while the block holds only 12.
              analyze(action(COMMENT_CODE, 12, {{4, 16}}), true);
            }),
            "(index + action_size) <= block.size");
  EXPECT_EQ(error_text([] {
              analyze(action(COMMENT_CODE, 12, {{4, 6}}), true);
            }),
            "action_size >= 8 && (action_size % 4) == 0");
}

// Counts from the block are multiplied in 64 bits: a product that wraps in
// 32 bits must not pass the size checks.
TEST(AesInfo, CountsFromTheBlockDoNotWrap) {
  std::vector<BYTE> threads = sector_group(100, 0);
  put_dword(threads.data() + 24, 0x40000000);  // 0x40000000 * 68 wraps to 0
  // If the product wrapped to 0, 24 + 0 < 112 would pass. The 64-bit product is far above the
  // action size, so the check refuses it.
  EXPECT_EQ(error_text([&] { analyze(threads, false); }), "(current_index + (decmp_threads * 17 * 4)) < action_size");
  std::vector<BYTE> hps = announce(HPS_DOWNLOAD, 40, 1, 0);
  put_dword(hps.data() + 16, 0x20000002);  // 8 * 0x20000002 wraps to 16
  EXPECT_EQ(error_text([&] { analyze(hps, false); }), "(24 + (address_count * 8)) == action_size");
}
