// Boolean settings by index.
#include <gtest/gtest.h>

#include "rux_cfg_ini.h"
#include "zav_common_ini.h"

namespace {

TEST(ZavCommonIniBoolean, SettingNineIsASwitchKey) {
  cfg_remove_value(ZAV_COMMON_INI_BOOLEAN_9_KEY);
  EXPECT_FALSE(ZAV_COMMON_INI::get_boolean(9, false));
  EXPECT_TRUE(ZAV_COMMON_INI::get_boolean(9, true));
  cfg_set_value(ZAV_COMMON_INI_BOOLEAN_9_KEY, "on");
  EXPECT_TRUE(ZAV_COMMON_INI::get_boolean(9, false));
  cfg_set_value(ZAV_COMMON_INI_BOOLEAN_9_KEY, "0");
  EXPECT_FALSE(ZAV_COMMON_INI::get_boolean(9, true));
  // Not a switch text: the default.
  cfg_set_value(ZAV_COMMON_INI_BOOLEAN_9_KEY, "maybe");
  EXPECT_TRUE(ZAV_COMMON_INI::get_boolean(9, true));
  // An index without a key never reads another index's key.
  cfg_set_value(ZAV_COMMON_INI_BOOLEAN_9_KEY, "ON");
  EXPECT_FALSE(ZAV_COMMON_INI::get_boolean(8, false));
  cfg_remove_value(ZAV_COMMON_INI_BOOLEAN_9_KEY);
}

}  // namespace
