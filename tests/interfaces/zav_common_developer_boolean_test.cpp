// Developer booleans of the common library's settings by index: a key of
// their own, read as a switch, the caller's default otherwise.
#include <gtest/gtest.h>

#include "rux_cfg_ini.h"
#include "zav_common_ini.h"

namespace {

TEST(ZavCommonDeveloperBoolean, KeyAsSwitchElseCallersDefault) {
  cfg_remove_value("");
  // Not set: the caller's default, either way.
  EXPECT_TRUE(ZAV_COMMON_INI::get_encrypted_boolean(4, true));
  EXPECT_FALSE(ZAV_COMMON_INI::get_encrypted_boolean(4, false));
  struct CASE {
    const char* text;
    bool default_value;
    bool expected;
  };
  for (const CASE& c : {CASE{"ON", false, true}, CASE{"1", false, true}, CASE{"off", true, false},
                        CASE{"0", true, false}, CASE{"maybe", true, true}, CASE{"maybe", false, false}}) {
    cfg_set_value(ZAV_COMMON_INI_DEVELOPER_BOOLEAN_4_KEY, c.text);
    EXPECT_EQ(ZAV_COMMON_INI::get_encrypted_boolean(4, c.default_value), c.expected) << c.text;
  }
  // The key is index 4's alone: another index keeps its default, and the
  // plain settings' keys do not reach it.
  cfg_set_value(ZAV_COMMON_INI_DEVELOPER_BOOLEAN_4_KEY, "ON");
  EXPECT_FALSE(ZAV_COMMON_INI::get_encrypted_boolean(9, false));
  EXPECT_FALSE(ZAV_COMMON_INI::get_encrypted_boolean(3, false));
  cfg_remove_value(ZAV_COMMON_INI_DEVELOPER_BOOLEAN_4_KEY);
  cfg_set_value("zav_common_integer_4", "1");
  EXPECT_FALSE(ZAV_COMMON_INI::get_encrypted_boolean(4, false));
  cfg_remove_value("");
}

}  // namespace
