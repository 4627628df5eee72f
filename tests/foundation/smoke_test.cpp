/*
 * Confirms the test binary links and that assertion checks start switched on.
 */
#include <gtest/gtest.h>
#include "kestro_common.h"
TEST(Smoke, Builds) { EXPECT_TRUE(KESTRO_SETTING_MGR::get_assertion()); }
