// The build's product name and version texts and the tool version word made
// from them.
#include "rux_ver.h"

#include <gtest/gtest.h>

#include "zav_common.h"

namespace {

TEST(RuxVer, VersionTextsAndWordAgree) {
  const std::string version = ver_get_full_version(false);
  const std::string full = ver_get_full_version(true);
  // The full form extends the short one: "<version> Build <n> <m/d/y> <site> ..."
  ASSERT_EQ(full.compare(0, version.size() + 7, version + " Build "), 0) << full;
  EXPECT_FALSE(ver_get_morvex_product_name().empty());
  // The word reads back as the same text, so the layout is the one the
  // version text function expects.
  const uint32_t word = ZAV_COMMON::get_taviron_full_version();
  EXPECT_EQ(ZAV_COMMON::get_taviron_full_version_string(word), version);
  EXPECT_EQ(word & 0xFFFF, 0u);
}

// The build's default constants (a build may set others).
TEST(RuxVer, DefaultBuildConstants) {
  if (ver_get_full_version(false) != "19.5.10") GTEST_SKIP() << "built with other version constants";
  EXPECT_EQ(ZAV_COMMON::get_taviron_full_version(), 0x135A0000u);
  EXPECT_EQ(ver_get_morvex_product_name() + " " + ver_get_full_version(true),
            "Taviron Prime Version 19.5.10 Build 100 12/01/2026 QX Synthetic Edition");
}

}  // namespace
