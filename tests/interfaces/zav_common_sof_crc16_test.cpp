// The design-image CRC-16: the table form against a bit-at-a-time register,
// and the combination of two pieces' values against one pass over both.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "zav_common.h"

namespace {

// One bit per step, reflected polynomial 0x1021; no final complement.
WORD bitwise_crc16(const std::vector<BYTE>& bytes, size_t from, size_t count, WORD init) {
  uint32_t crc = init;
  for (size_t i = from; i < from + count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0x8408u : (crc >> 1);
  }
  return static_cast<WORD>(crc);
}

std::vector<BYTE> random_bytes(std::mt19937& rng, size_t size) {
  std::vector<BYTE> bytes(size);
  for (BYTE& b : bytes) b = static_cast<BYTE>(rng());
  return bytes;
}

TEST(ZavCommonSofCrc16, MatchesTheBitwiseRegisterAtEveryLengthAndAlignment) {
  std::mt19937 rng(19);
  const std::vector<BYTE> bytes = random_bytes(rng, 4096 + 64);
  // Lengths around the eight-byte steps, starts off any alignment, both
  // ends (complemented or running).
  for (size_t count : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 4096u}) {
    for (size_t from : {0u, 1u, 3u, 7u}) {
      const WORD init = static_cast<WORD>(rng());
      const WORD expected = bitwise_crc16(bytes, from, count, init);
      EXPECT_EQ(expected, ZAV_COMMON::calculate_sof_crc16(bytes.data() + from, static_cast<DWORD>(count), init, false))
          << count << " bytes from " << from;
      EXPECT_EQ(expected ^ 0xFFFF,
                ZAV_COMMON::calculate_sof_crc16(bytes.data() + from, static_cast<DWORD>(count), init, true));
    }
  }
}

TEST(ZavCommonSofCrc16, CombinedPiecesEqualOnePass) {
  std::mt19937 rng(48);
  for (int round = 0; round < 200; ++round) {
    const size_t size = rng() % (round < 100 ? 64 : 70000);
    const std::vector<BYTE> bytes = random_bytes(rng, size);
    const size_t split = size == 0 ? 0 : rng() % (size + 1);  // either piece may be empty
    const WORD init = round % 2 ? 0xFFFF : static_cast<WORD>(rng());
    const WORD whole = ZAV_COMMON::calculate_sof_crc16(bytes.data(), static_cast<DWORD>(size), init, false);
    const WORD first = ZAV_COMMON::calculate_sof_crc16(bytes.data(), static_cast<DWORD>(split), init, false);
    const WORD second =
        ZAV_COMMON::calculate_sof_crc16(bytes.data() + split, static_cast<DWORD>(size - split), 0, false);
    EXPECT_EQ(whole, ZAV_COMMON::combine_sof_crc16(first, second, size - split)) << size << " bytes split at " << split;
  }
}

TEST(ZavCommonSofCrc16, CombinesZeroRunsBeyondThirtyTwoBits) {
  // Zero bytes start at 0 and stay 0, so a long zero run composes from two
  // halves; the counts pass 4 GiB, which no buffer here could hold.
  const WORD start = 0xBEEF;
  for (uint64_t half : {uint64_t{1} << 31, (uint64_t{1} << 32) + 12345, uint64_t{1} << 62}) {
    const WORD once = ZAV_COMMON::combine_sof_crc16(start, 0, 2 * half);
    const WORD twice = ZAV_COMMON::combine_sof_crc16(ZAV_COMMON::combine_sof_crc16(start, 0, half), 0, half);
    EXPECT_EQ(once, twice) << half;
  }
  // Against real zeros for a short run.
  const std::vector<BYTE> zeros(1000, 0);
  EXPECT_EQ(bitwise_crc16(zeros, 0, zeros.size(), start), ZAV_COMMON::combine_sof_crc16(start, 0, zeros.size()));
  EXPECT_EQ(start, ZAV_COMMON::combine_sof_crc16(start, 0, 0));
}

}  // namespace
