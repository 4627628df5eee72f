/*
 * Tests the library's byte helpers: little-endian reads and writes of 16-, 32- and 64-bit values,
 * bit copies from a value or between arrays, zero tests over a buffer or over one column of a run
 * of frames, microsecond and clock-cycle arithmetic, and comment arrays under memory tracking.
 * Every test runs in the Bytes fixture. The fixture turns assertion off after the base setup, and
 * each test reads a failed precondition back as its checked text through error_text.
 */
#include <cstring>

#include "kestro_test_support.h"

namespace {

class Bytes : public KestroTest {
 protected:
  // The base SetUp runs first, so the assertion setting is off before any test body of this
  // fixture runs.
  void SetUp() override {
    KestroTest::SetUp();
    KESTRO_SETTING_MGR::set_assertion(false);
  }
};

TEST_F(Bytes, LittleEndianRoundTrips) {
  uint8_t b[8] = {};
  put_dword(b, 0x12345678);
  // The lowest byte is stored first: 0x12345678 lays down 78 56 34 12.
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(get_dword(b), 0x12345678u);
  put_word(b, 0xBEEF);
  EXPECT_EQ(b[0], 0xEF);
  EXPECT_EQ(b[1], 0xBE);
  EXPECT_EQ(get_word(b), 0xBEEF);
  put_qword(b, 0x0102030405060708ull);
  EXPECT_EQ(b[0], 0x08);
  EXPECT_EQ(b[7], 0x01);
  EXPECT_EQ(get_qword(b), 0x0102030405060708ull);
  // Any alignment.
  uint8_t odd[9] = {};
  // The store starts one byte past the array start, so the dword is not 4-byte aligned.
  put_dword(odd + 1, 0xA1B2C3D4);
  EXPECT_EQ(get_dword(odd + 1), 0xA1B2C3D4u);
}

TEST_F(Bytes, CopyBitsFromValue) {
  uint8_t dst[2] = {0, 0};
  // The low four bits 1,1,0,1 land on destination bits 6 to 9. Bits 6 and 7 give 0xC0 in byte 0,
  // and bit 9 gives 0x02 in byte 1.
  KESTRO_COMMON::copy_bits(0b1011u, 0, dst, 6, 4);
  EXPECT_EQ(dst[0], 0xC0);
  EXPECT_EQ(dst[1], 0x02);
  // Clearing bits keeps the neighbours.
  uint8_t ones[2] = {0xFF, 0xFF};
  // Seven zero bits from bit 3 clear bits 3 to 7 of byte 0, leaving 0x07, and bits 8 and 9,
  // leaving 0xFC.
  KESTRO_COMMON::copy_bits(0u, 0, ones, 3, 7);
  EXPECT_EQ(ones[0], 0x07);
  EXPECT_EQ(ones[1], 0xFC);
  uint8_t top[1] = {0};
  // Source bit 31 goes to destination bit 5, which is 0x20.
  KESTRO_COMMON::copy_bits(0x80000000u, 31, top, 5, 1);
  EXPECT_EQ(top[0], 0x20);
  uint8_t same[1] = {0x5A};
  // A size of zero writes nothing.
  KESTRO_COMMON::copy_bits(0xFFFFFFFFu, 4, same, 0, 0);
  EXPECT_EQ(same[0], 0x5A);

  // 31 + 2 is 33, which is past the 32 source bits.
  EXPECT_EQ(error_text([&] { KESTRO_COMMON::copy_bits(1u, 31, dst, 0, 2); }), "(src_index + size) <= 32");
  EXPECT_EQ(error_text([&] { KESTRO_COMMON::copy_bits(1u, 32, dst, 0, 0); }), "src_index < 32");
  // A size that would wrap a 32-bit sum to a small value still fails the sum check.
  EXPECT_EQ(error_text([&] { KESTRO_COMMON::copy_bits(1u, 4, dst, 0, 0xFFFFFFFFu); }), "(src_index + size) <= 32");
}

TEST_F(Bytes, CopyBitsBetweenArraysAtOddOffsets) {
  const uint8_t src[3] = {0b10110100, 0b01101001, 0xFF};
  uint8_t dst[3] = {0, 0, 0};
  KESTRO_COMMON::copy_bits(src, 3, dst, 5, 11);
  for (uint32_t i = 0; i < 11; ++i) {
    uint32_t s = 3 + i, d = 5 + i;
    EXPECT_EQ((dst[d / 8] >> (d % 8)) & 1, (src[s / 8] >> (s % 8)) & 1) << i;
  }
  EXPECT_EQ(dst[0] & 0x1F, 0);  // bits below the destination untouched
  EXPECT_EQ(dst[2], 0);
}

TEST_F(Bytes, ZeroTests) {
  const uint8_t zeros[4] = {};
  EXPECT_TRUE(KESTRO_COMMON::is_all_zero(zeros, 4));
  const uint8_t some[4] = {0, 0, 0, 1};
  EXPECT_FALSE(KESTRO_COMMON::is_all_zero(some, 4));
  EXPECT_EQ(error_text([&] { KESTRO_COMMON::is_all_zero(zeros, 0); }), "ptr != NULL && byte_size > 0");
  EXPECT_EQ(error_text([&] { KESTRO_COMMON::is_all_zero(nullptr, 4); }), "ptr != NULL && byte_size > 0");

  // Three frames of 10 bytes; the column is 2 bytes at offset 7 of each frame.
  uint8_t frames[30] = {};
  // The walk starts at byte 27, the column of the last frame, and steps down one frame of 10 bytes
  // at a time: 27, 17 and 7.
  EXPECT_TRUE(KESTRO_COMMON::is_frame_column_all_zero(frames, 27, 2, 10, 3, 30));
  frames[17] = 1;  // the middle frame: the walk stops there, before frame 0
  // With a count of 5, the walk would go below byte 0. It returns false at byte 17 first.
  EXPECT_FALSE(KESTRO_COMMON::is_frame_column_all_zero(frames, 27, 2, 10, 5, 30));
  // A count of zero checks nothing, so the result is true.
  EXPECT_TRUE(KESTRO_COMMON::is_frame_column_all_zero(frames, 27, 2, 10, 0, 30));
  const std::string range = "BYTE0 < SIZE && ((BYTE0 + COL_BYTE_PER_FRAME) <= SIZE)";
  // 29 + 2 is 31, which is past the size of 30.
  EXPECT_EQ(error_text([&] { KESTRO_COMMON::is_frame_column_all_zero(frames, 29, 2, 10, 1, 30); }), range);
  // Walking below the start wraps and fails the range check.
  uint8_t clean[30] = {};
  EXPECT_EQ(error_text([&] { KESTRO_COMMON::is_frame_column_all_zero(clean, 7, 2, 10, 2, 30); }), range);
}

TEST_F(Bytes, ClockArithmetic) {
  struct Case {
    uint32_t clock, cycles;
    uint8_t rounding;
    uint32_t expected;
  };
  // 250 cycles at clock 100 is 2.5: rounding 0 gives 3 and rounding 2 gives 2. At 240 cycles they
  // give 3 and 2 again.
  const Case cases[] = {{100, 250, 0, 3}, {100, 250, 1, 3}, {100, 250, 2, 2}, {100, 240, 0, 3}, {100, 240, 1, 2},
                        {100, 240, 2, 2}, {100, 200, 0, 2}, {3, 4, 1, 2},     {3, 4, 2, 1},     {7, 0, 0, 0},
                        {1, 5, 1, 5},     {1, 5, 0, 5},     {2, 5, 1, 3},     {2, 4, 1, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(KESTRO_COMMON::calculate_microseconds(c.clock, c.cycles, c.rounding), c.expected)
        << c.clock << " " << c.cycles << " " << int(c.rounding);
  }
  EXPECT_EQ(error_text([] { KESTRO_COMMON::calculate_microseconds(0, 10, 0); }), "clock > 0");
  EXPECT_EQ(KESTRO_COMMON::calculate_clock_cycle(100, 5000, 0), 500000u);
  // 0x10000 times 0x10001 is 0x100010000, and only its low 32 bits, 0x10000, come back.
  EXPECT_EQ(KESTRO_COMMON::calculate_clock_cycle(0x10000, 0x10001, 0), 0x10000u);  // kept to 32 bits
}

TEST_F(Bytes, CommentArraysAreTracked) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  std::string* comments = KESTRO_COMMON::create_comment_array(4096);
  EXPECT_TRUE(comments[4095].empty());
  comments[10] = "field";
  std::string* none = KESTRO_COMMON::create_comment_array(0);
  // The empty array counts as a tracked record too.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 2u);
  KESTRO_RELEASE_ARRAY(none);
  KESTRO_RELEASE_ARRAY(comments);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  // A bulk release runs the string destructors (no leak under ASan).
  std::string* lost = KESTRO_COMMON::create_comment_array(3);
  lost[0] = std::string(100, 'x');
  KESTRO_SETTING_MGR::delete_all_mem_ptr(false);
  KESTRO_RELEASE_ARRAY(lost);
}

}  // namespace
