// Texts made from bytes: zero-terminated fields and the tool-version text.
#include <gtest/gtest.h>

#include "zav_common.h"

namespace {

TEST(ZavCommonText, NullTerminatedFields) {
  const uint8_t io[] = {'I', 'O', 0, 0};
  EXPECT_EQ(ZAV_COMMON::get_null_termination_string(io, 4), "IO");
  // No zero within the count: the whole count, nothing beyond it.
  const uint8_t core[] = {'C', 'O', 'R', 'E', 'X'};
  EXPECT_EQ(ZAV_COMMON::get_null_termination_string(core, 4), "CORE");
  EXPECT_EQ(ZAV_COMMON::get_null_termination_string(io, 0), "");
  EXPECT_EQ(ZAV_COMMON::get_null_termination_string(nullptr, 4), "");
}

TEST(ZavCommonText, ToolVersionText) {
  // Bits 24-31 major, 20-23 minor, 16-19 update; the low half is ignored.
  EXPECT_EQ(ZAV_COMMON::get_taviron_full_version_string(0x135A0000), "19.5.10");
  EXPECT_EQ(ZAV_COMMON::get_taviron_full_version_string(0x135AFFFF), "19.5.10");
  EXPECT_EQ(ZAV_COMMON::get_taviron_full_version_string(0xFFF00000), "255.15.0");
  EXPECT_EQ(ZAV_COMMON::get_taviron_full_version_string(0), "0.0.0");
}

}  // namespace
