// Hex text of a number: padding, prefix and letter case.
#include <gtest/gtest.h>

#include "zav_common.h"

namespace {

TEST(ZavCommonHexText, DwordToHexString) {
  EXPECT_EQ(ZAV_COMMON::convert_dword_to_hex_string(16, 4, true), "0x0010");
  EXPECT_EQ(ZAV_COMMON::convert_dword_to_hex_string(0xABCD, 4, true), "0xABCD");
  EXPECT_EQ(ZAV_COMMON::convert_dword_to_hex_string(0, 4, false), "0000");
  // Digits are a least count: a wider value keeps all of its digits.
  EXPECT_EQ(ZAV_COMMON::convert_dword_to_hex_string(0x12345, 4, true), "0x12345");
  EXPECT_EQ(ZAV_COMMON::convert_dword_to_hex_string(0xFFFFFFFF, 0, false), "FFFFFFFF");
  EXPECT_EQ(ZAV_COMMON::convert_dword_to_hex_string(1, 10, false), "0000000001");
}

}  // namespace
