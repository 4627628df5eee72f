// The tool's version word from its dotted text.
#include <gtest/gtest.h>

#include "zav_common.h"

namespace {

TEST(ZavCommonVersion, DottedTextToVersionWordAndBack) {
  // Each text must parse as valid, print back unchanged through the shared formatter, and leave
  // the low 16 bits zero.
  for (const char* text : {"24.1.2", "19.5.10", "255.15.15", "0.0.0"}) {
    bool valid = false;
    const uint32_t version = ZAV_COMMON::get_taviron_version(text, &valid);
    EXPECT_TRUE(valid) << text;
    EXPECT_EQ(ZAV_COMMON::get_taviron_full_version_string(version), text);
    EXPECT_EQ(version & 0xFFFF, 0u) << text;
  }
  // 24 is 0x18 in bits 24-31, 1 goes in bits 20-23 and 2 in bits 16-19, giving 0x18120000. The
  // second call shows that blanks around parts and dots are ignored, and both calls leave out the
  // outputs for validity and error.
  EXPECT_EQ(ZAV_COMMON::get_taviron_version("24.1.2"), 0x18120000u);
  EXPECT_EQ(ZAV_COMMON::get_taviron_version(" 24 . 1 . 2 "), 0x18120000u);
}

// A part that does not fit its field would spill into its neighbour.
TEST(ZavCommonVersion, RefusedTexts) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"24.16.0", "version minor 16 is not below 16"},
      {"24.1.16", "version update 16 is not below 16"},
      {"256.0.0", "version major 256 is not below 256"},
      {"24.1", "\"24.1\" is not a version <major>.<minor>.<update>"},
      {"24.1.2.3", "\"24.1.2.3\" is not a version <major>.<minor>.<update>"},
      {"24..2", "version minor \"\": empty number"},
      {"24.0x1.2", "version minor \"0x1\": not a number"},
      {"-1.0.0", "version major \"-1\": negative number"},
  };
  for (const auto& c : cases) {
    // Starts true, so the check below proves the call writes false on refusal.
    bool valid = true;
    std::string error;
    // Every refused text gives version 0 together with its listed detail text.
    EXPECT_EQ(ZAV_COMMON::get_taviron_version(c.text, &valid, &error), 0u) << c.text;
    EXPECT_FALSE(valid) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
