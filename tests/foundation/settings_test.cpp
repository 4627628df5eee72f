/*
 * Checks the static settings manager: the answers of a fresh object, the level and offset
 * arithmetic, how delete_mgr restores defaults, case-insensitive unit-test features, family
 * filtering, and the user key and IV overrides. All setters and getters act on one shared object,
 * so delete_mgr puts the switches tested here back to their defaults. Failing checks are read
 * through error_text once assertion is off. The overrides exist only in unit-test plus stand-alone
 * mode, and each held override is a tracked array that must be released whether or not its record
 * is found.
 */
#include <cstring>

#include "kestro_test_support.h"

namespace {

using Settings = KestroTest;

TEST_F(Settings, FreshObjectAnswersDefaults) {
  EXPECT_TRUE(KESTRO_SETTING_MGR::get_assertion());
  EXPECT_FALSE(KESTRO_SETTING_MGR::is_standalone_exe());
  EXPECT_FALSE(KESTRO_SETTING_MGR::is_unit_test());
  EXPECT_FALSE(KESTRO_SETTING_MGR::get_test_assertion());
  EXPECT_FALSE(KESTRO_SETTING_MGR::get_memory_track(false));
  EXPECT_EQ(KESTRO_SETTING_MGR::get_info_offset(), 0u);
  EXPECT_TRUE(KESTRO_SETTING_MGR::is_debug_enable(0));
  EXPECT_FALSE(KESTRO_SETTING_MGR::is_debug_enable(1));
  // Print is enabled only for levels below the print level, which starts at 0: level 0 is off and
  // -1 is on.
  EXPECT_FALSE(KESTRO_SETTING_MGR::is_print_enabled(0));
  EXPECT_TRUE(KESTRO_SETTING_MGR::is_print_enabled(-1));
  EXPECT_EQ(KESTRO_SETTING_MGR::get_assertion_error(), "");
}

TEST_F(Settings, LevelsAndOffsetArithmetic) {
  // set_print_level returns the previous level, 0 at first and then 3.
  EXPECT_EQ(KESTRO_SETTING_MGR::set_print_level(3), 0);
  EXPECT_EQ(KESTRO_SETTING_MGR::set_print_level(1), 3);
  EXPECT_TRUE(KESTRO_SETTING_MGR::is_print_enabled(0));
  EXPECT_FALSE(KESTRO_SETTING_MGR::is_print_enabled(1));
  KESTRO_SETTING_MGR::set_debug_level(-2);
  EXPECT_FALSE(KESTRO_SETTING_MGR::is_debug_enable(0));
  EXPECT_TRUE(KESTRO_SETTING_MGR::is_debug_enable(-3));
  KESTRO_SETTING_MGR::modify_info_offset(-1);
  // The offset is unsigned: 0 - 1 wraps to 0xFFFFFFFF, and adding 2 wraps again to 1.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_info_offset(), 0xFFFFFFFFu);
  KESTRO_SETTING_MGR::modify_info_offset(2);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_info_offset(), 1u);
}

TEST_F(Settings, DeleteMgrRestoresDefaults) {
  KESTRO_SETTING_MGR::set_assertion(false);
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_info_offset(7);
  KESTRO_SETTING_MGR::set_print_level(4);
  KESTRO_SETTING_MGR::set_assertion_error("old");
  KESTRO_SETTING_MGR::delete_mgr();
  KESTRO_SETTING_MGR::delete_mgr();  // a second call has nothing to delete
  EXPECT_TRUE(KESTRO_SETTING_MGR::get_assertion());
  EXPECT_FALSE(KESTRO_SETTING_MGR::is_standalone_exe());
  EXPECT_EQ(KESTRO_SETTING_MGR::get_info_offset(), 0u);
  // Level 0 printing off again means the print level went back to 0.
  EXPECT_FALSE(KESTRO_SETTING_MGR::is_print_enabled(0));
  EXPECT_EQ(KESTRO_SETTING_MGR::get_assertion_error(), "");
}

TEST_F(Settings, UnitTestFeaturesIgnoreCase) {
  // The features form a bar-separated list matched case-insensitively; an empty list clears them,
  // but asking about an empty name fails a check.
  KESTRO_SETTING_MGR::set_unit_test_feature("hash|Route");
  EXPECT_TRUE(KESTRO_SETTING_MGR::is_unit_test_feature("HASH"));
  EXPECT_TRUE(KESTRO_SETTING_MGR::is_unit_test_feature("route"));
  EXPECT_FALSE(KESTRO_SETTING_MGR::is_unit_test_feature("dump"));
  KESTRO_SETTING_MGR::set_unit_test_feature("");
  EXPECT_FALSE(KESTRO_SETTING_MGR::is_unit_test_feature("hash"));
  KESTRO_SETTING_MGR::set_assertion(false);
  EXPECT_EQ(error_text([] { KESTRO_SETTING_MGR::is_unit_test_feature(""); }), "debug_feature.size()");
}

TEST_F(Settings, UnitTestFamilies) {
  const std::vector<std::string> supported = {"tuskar", "wiralunde"};
  // An empty filter returns every supported family; a comma list keeps only the supported names,
  // so "other" is dropped.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_unit_test_families("", supported), supported);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_unit_test_families("other,wiralunde", supported),
            std::vector<std::string>{"wiralunde"});
  // With no supported list, wiralunde is accepted and tuskar refused; a list naming tuskar accepts
  // it.
  EXPECT_TRUE(KESTRO_SETTING_MGR::is_family_support_unit_test("wiralunde", {}));
  EXPECT_FALSE(KESTRO_SETTING_MGR::is_family_support_unit_test("tuskar", {}));
  EXPECT_TRUE(KESTRO_SETTING_MGR::is_family_support_unit_test("tuskar", supported));
  KESTRO_SETTING_MGR::set_assertion(false);
  // A non-empty filter with an empty supported list fails a check, while the family test just
  // answers false.
  EXPECT_EQ(error_text([] { KESTRO_SETTING_MGR::get_unit_test_families("tuskar", {}); }), "SUPPORTED_FAMILIES.size()");
  EXPECT_FALSE(KESTRO_SETTING_MGR::is_family_support_unit_test("tuskar", {}));
}

TEST_F(Settings, UserKeyAndIvOverrides) {
  const std::string key_hex(128, 'A');
  uint8_t out[100];
  uint8_t* p = out;

  // Outside unit-test plus stand-alone mode an override is only removed.
  KESTRO_SETTING_MGR::set_user_base_key(key_hex);
  EXPECT_FALSE(KESTRO_SETTING_MGR::get_user_base_key_if_any(p, 64));

  KESTRO_SETTING_MGR::set_unit_test(true);
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_memory_track(true);
  KESTRO_SETTING_MGR::set_user_base_key(key_hex);
  KESTRO_SETTING_MGR::set_user_iv("00112233445566778899aabbccddeeff");
  // Each override is held as a tracked array, hence two records.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 2u);

  std::memset(out, 0, sizeof(out));
  // The 128 hex digits give 64 bytes of 0xAA; a request copies only the count asked for, capped at
  // 64.
  ASSERT_TRUE(KESTRO_SETTING_MGR::get_user_base_key_if_any(p, 16));
  EXPECT_EQ(out[15], 0xAA);
  EXPECT_EQ(out[16], 0x00);  // only the asked 16 bytes
  std::memset(out, 0, sizeof(out));
  ASSERT_TRUE(KESTRO_SETTING_MGR::get_user_base_key_if_any(p, 100));
  EXPECT_EQ(out[63], 0xAA);
  EXPECT_EQ(out[64], 0x00);  // never more than 64
  // The 32 hex digits of the IV give 16 bytes, the first 0x00 and the last 0xFF.
  ASSERT_TRUE(KESTRO_SETTING_MGR::get_user_iv_if_any(p));
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[15], 0xFF);

  KESTRO_SETTING_MGR::set_assertion(false);
  // A string that does not convert fails the check on the converted value.
  EXPECT_EQ(error_text([] { KESTRO_SETTING_MGR::set_user_iv("xyz"); }), "temp != NULL");
  EXPECT_FALSE(KESTRO_SETTING_MGR::get_user_iv_if_any(p));  // the old IV went first
  // An empty key removes that override, and with both gone no records remain.
  KESTRO_SETTING_MGR::set_user_base_key("");
  EXPECT_FALSE(KESTRO_SETTING_MGR::get_user_base_key_if_any(p, 64));
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

TEST_F(Settings, OverrideWithoutRecordIsStillFreedWhenTheCheckOutFails) {
  // A key set while tracking was off has no record; switching tracking on
  // later makes its release a reported misuse, which must not leak the key.
  KESTRO_SETTING_MGR::set_unit_test(true);
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_assertion(false);
  KESTRO_SETTING_MGR::set_user_iv("00112233445566778899aabbccddeeff");
  KESTRO_SETTING_MGR::set_memory_track(true);
  uint8_t* other = new uint8_t[4];
  KESTRO_TRACK_ARRAY(other);
  // Replacing an IV that has no record makes the tracker refuse its release, and the reported text
  // starts with the tracker's message; the IV is still gone afterwards.
  EXPECT_EQ(error_text([] { KESTRO_SETTING_MGR::set_user_iv(""); }).rfind("Not able to find memory delete", 0), 0u);
  uint8_t out[16];
  uint8_t* p = out;
  EXPECT_FALSE(KESTRO_SETTING_MGR::get_user_iv_if_any(p));
  // The same misuse inside the destructor, where the report is swallowed
  // (LeakSanitizer sees a key that is not freed).
  KESTRO_SETTING_MGR::set_memory_track(false);
  // This key also has no record, so its release inside delete_mgr with tracking on is refused
  // there too.
  KESTRO_SETTING_MGR::set_user_base_key(std::string(128, 'B'));
  KESTRO_SETTING_MGR::set_memory_track(true);
  KESTRO_SETTING_MGR::delete_mgr();
  KESTRO_RELEASE_ARRAY(other);
}

}  // namespace
