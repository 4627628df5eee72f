// Developer settings of bitstream generation and the worker count of a run:
// each setting under its own key, empty/false/0 by default, never reached by
// the plain indexed settings.
#include <gtest/gtest.h>

#include <thread>

#include "rux_cfg_ini.h"
#include "zav_common.h"
#include "zav_common_ini.h"

namespace {

TEST(ZavCommonDeveloperSettings, OwnKeysAndEmptyDefaults) {
  cfg_remove_value("");
  // With no keys set, developer strings 0 to 6 all read as empty.
  for (uint32_t index = 0; index <= 6; ++index) EXPECT_EQ(ZAV_COMMON_INI::get_encrypted_string(index, false), "");
  EXPECT_FALSE(ZAV_COMMON_INI::get_encrypted_boolean(1, false, false));
  EXPECT_EQ(ZAV_COMMON_INI::get_encrypted_integer(1, 0, false), 0);
  // The timing boolean takes the false default when its key is absent.
  EXPECT_FALSE(ZAV_COMMON_INI::get_encrypted_timing_boolean(3, false, true, true, nullptr, nullptr));

  // The plain settings' keys of the same index do not reach them.
  cfg_set_value(ZAV_COMMON_INI_STRING_1_KEY, "base.key");
  // The plain string and integer keys of index 1 are set so the test can show they stay apart from
  // the developer settings of the same index.
  cfg_set_value(ZAV_COMMON_INI_INTEGER_1_KEY, "7");
  EXPECT_EQ(ZAV_COMMON_INI::get_encrypted_string(1, false), "");
  EXPECT_EQ(ZAV_COMMON_INI::get_encrypted_integer(1, 0, false), 0);
  EXPECT_EQ(ZAV_COMMON_INI::get_string(1), "base.key");
  EXPECT_EQ(ZAV_COMMON_INI::get_integer(1), 7);

  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_STRING_0_KEY, "/dev/xml/custom.xml");
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_STRING_6_KEY, "A=1");
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_BOOLEAN_1_KEY, "ON");
  // A 0x prefix is accepted, so this integer setting reads back as 5.
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_INTEGER_1_KEY, "0x5");
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_TIMING_BOOLEAN_3_KEY, "1");
  EXPECT_EQ(ZAV_COMMON_INI::get_encrypted_string(0, false), "/dev/xml/custom.xml");
  EXPECT_EQ(ZAV_COMMON_INI::get_encrypted_string(6, false), "A=1");
  // Index 7 has no developer string key at all and reads as empty even with other keys set.
  EXPECT_EQ(ZAV_COMMON_INI::get_encrypted_string(7, false), "");
  EXPECT_TRUE(ZAV_COMMON_INI::get_encrypted_boolean(1, false, false));
  // The two-argument form of the boolean getter reads the same key as the three-argument form.
  EXPECT_TRUE(ZAV_COMMON_INI::get_encrypted_boolean(1, false));
  EXPECT_EQ(ZAV_COMMON_INI::get_encrypted_integer(1, 0, false), 5);
  // Index 2 has no key set, so the caller's default of 9 comes back.
  EXPECT_EQ(ZAV_COMMON_INI::get_encrypted_integer(2, 9, false), 9);
  EXPECT_TRUE(ZAV_COMMON_INI::get_encrypted_timing_boolean(3, false, true, true, nullptr, nullptr));
  EXPECT_FALSE(ZAV_COMMON_INI::get_encrypted_timing_boolean(2, false, true, true, nullptr, nullptr));
  cfg_remove_value("");
}

TEST(ZavCommonThreadCount, BelowOneIsCoresCappedAtSixtyFour) {
  const unsigned cores = std::thread::hardware_concurrency();
  // The value expected for a count below 1: hardware_concurrency may return 0, which becomes 1,
  // and anything above 64 is capped; for example 8 cores give 8 and 128 give 64.
  const int expected_cores = cores == 0 ? 1 : static_cast<int>(cores < 64 ? cores : 64);
  struct CASE {
    int given;
    int expected;
  };
  // Counts from 1 to 64 are kept as given, larger ones are capped at 64, and 0 or negative ones
  // take the core-based value.
  for (const CASE& c : {CASE{8, 8}, CASE{1, 1}, CASE{64, 64}, CASE{65, 64}, CASE{100000, 64}, CASE{0, expected_cores},
                        CASE{-3, expected_cores}}) {
    int count = c.given;
    // The count is passed by reference and rewritten in place.
    ZAV_COMMON::get_thread_count(count, true);
    EXPECT_EQ(count, c.expected) << c.given;
  }
}

}  // namespace
