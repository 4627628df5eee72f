/*
 * Tests the CMF data structure hash check: check_firmware_compatible picks the list for a device
 * or family from the built-in tables, passes the newest hash silently, and turns out-dated or
 * unknown hashes into errors, or into warnings when bypass is set. The fixture points the
 * unshipped programmer folder at a scratch directory, where write_hash_list stores an encoded
 * external hash list that can admit further hashes; TearDown resets that folder and the list
 * keyword so later tests see the defaults. Further tests pin the rules of a hand-made list, the
 * keyword setting, the digest-to-firmware-name table and the shape of the built-in table.
 */
#include <filesystem>

#include "kestro_common_firmware.h"
#include "kestro_test_support.h"
#include "zav_common_security.h"
#include "zip_fixture.h"

namespace {

// Collects warnings in messages and turns each check into its error text, so one test can compare
// both results per case.
class FirmwareCompat : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    ZAV_COMMON::zav_set_unshipped_programmer(dir.path());
  }
  void TearDown() override {
    // Both settings are global, so they are reset before the base TearDown to keep one test's list
    // or keyword out of the next.
    ZAV_COMMON::zav_set_unshipped_programmer("");
    KESTRO_COMMON_FIRMWARE::set_hash_list_keyword("");
    KestroTest::TearDown();
  }
  // The default keyword is the one get_hash_list_keyword returns before any set, so a list written
  // with it is readable without further setup.
  void write_hash_list(const std::string& text, const std::string& keyword = "QWERTYLOCK") {
    ASSERT_TRUE(
        ZAV_COMMON_SECURITY::encode_data_to_file(dir.file("kestro_db/datastructure_hashes.txt"), text, keyword));
  }
  // Only the message texts, in the order raised, so cases can compare a plain vector of strings.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const KESTRO_MSG& m : messages) out.push_back(m.text);
    return out;
  }
  // Clears messages first so texts() afterwards reflects this one call only.
  std::string check(DWORD hash, bool bypass, const std::string& device, const std::string& family) {
    messages.clear();
    return error_text(
        [&] { KESTRO_COMMON_FIRMWARE::check_firmware_compatible(&messages, hash, bypass, device, family); });
  }

  ScratchDir dir;
  std::vector<KESTRO_MSG> messages;
};

// Both formats take the current hash, the latest entry's hash text and the latest entry's name, in
// that order.
const char* const NO_MATCH =
    "Current CMF data structure hash (0x%08X) does not match with any database. Expect latest CMF data structure "
    "hash should be %s [%s]";
const char* const OUT_DATED =
    "Current CMF data structure hash (0x%08X) is out-dated and you should update your CMF to latest version with "
    "hash %s [%s]";

TEST_F(FirmwareCompat, BuiltInTables) {
  struct Case {
    DWORD hash;
    bool bypass;
    std::string device;
    std::string family;
    std::string error;
    std::vector<std::string> warnings;
  };
  // Hash text of the newest entry in the tuskar list; every tuskar error below names it as the
  // expected hash.
  const std::string tk_latest = "{ 0x5A170003 }";
  const Case cases[] = {
      // The newest entry passes silently, whatever the letter case.
      {0x5A170003, false, "tk2", "tuskar", "<no error>", {}},
      {0x3C1D0005, false, "WL6", "WiraLunde", "<no error>", {}},
      {0x5A175001, false, "TK5", "tuskar", "<no error>", {}},
      // A tk5 device is judged by its own list only.
      {0x5A170003,
       false,
       "tk5",
       "tuskar",
       stl_sprintf(NO_MATCH, 0x5A170003u, "{ 0x5A175001 }", "synthetic tk5 kit 1.0"),
       {}},
      // Out-dated entries fail, or pass with a warning under bypass.
      {0x5A170001,
       false,
       "tk2",
       "tuskar",
       stl_sprintf(OUT_DATED, 0x5A170001u, tk_latest.c_str(), "synthetic kit 2.0"),
       {}},
      {0x3C1D0002,
       true,
       "wl6",
       "wiralunde",
       "<no error>",
       {"Bypass error. " + stl_sprintf(OUT_DATED, 0x3C1D0002u, "{ 0x3C1D0005 }", "synthetic kit 2.0")}},
      // Unknown hashes fail, or pass with a warning under bypass.
      {0x12345678,
       false,
       "tk2",
       "tuskar",
       "Current CMF data structure hash (0x12345678) does not match with any database. Expect latest CMF data "
       "structure hash should be { 0x5A170003 } [synthetic kit 2.0]",
       {}},
      {0x12345678,
       true,
       "tk2",
       "tuskar",
       "<no error>",
       {"Bypass error. " + stl_sprintf(NO_MATCH, 0x12345678u, tk_latest.c_str(), "synthetic kit 2.0")}},
  };
  // The index goes into each failure message so a broken row can be found in the table.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(check(c.hash, c.bypass, c.device, c.family), c.error) << i;
    EXPECT_EQ(texts(), c.warnings) << i;
  }
  // The family is simplified before the look-up, so "Tuskar_Family" reaches the tuskar list.
  EXPECT_EQ(check(0x5A170003, false, "tk2", "Tuskar_Family"), "<no error>");
  // A family with no list fails even for a hash that passes elsewhere, and the error names both
  // device and family as given.
  EXPECT_EQ(check(0x5A170003, false, "tk2", "other_family"),
            "Could not find any valid firmware compatible check list for device \"tk2\" and family \"other_family\"");
  // An empty family is refused by a precondition before any look-up.
  EXPECT_EQ(check(0x5A170003, false, "tk2", ""), "!family.empty()");
}

TEST_F(FirmwareCompat, EntryListRules) {
  // The last entry is the latest; an earlier entry either fails when matched (KESTRO_FW_EXPIRES)
  // or passes with a warning (KESTRO_ALLOWS_FW).
  const KESTRO_FW_COMPATIBLE_LIST allowed = {
      KESTRO_FW_COMPATIBLE_INFO({0x11}, KESTRO_FW_EXPIRES, "one"),
      KESTRO_FW_COMPATIBLE_INFO({0x22, 0x123456789ull}, KESTRO_ALLOWS_FW, "two"),
      KESTRO_FW_COMPATIBLE_INFO({0x33}, KESTRO_ALLOWS_FW, "three"),
  };
  // Each hash is printed at eight hex digits, but 0x123456789, wider than 32 bits, takes sixteen.
  EXPECT_EQ(allowed[1].hash_text, "{ 0x00000022, 0x0000000123456789 }");
  auto run = [&](const KESTRO_FW_COMPATIBLE_LIST* list, DWORD hash, bool bypass) {
    messages.clear();
    return error_text(
        [&] { KESTRO_COMMON_FIRMWARE::check_firmware_compatible_list(&messages, hash, bypass, "dev", "fam", list); });
  };
  // An older allowed hash passes with a warning, bypass or not.
  for (bool bypass : {false, true}) {
    // 0x22 is allowed but not latest: no error with or without bypass, and one warning naming the
    // last entry, { 0x00000033 } [three].
    EXPECT_EQ(run(&allowed, 0x22, bypass), "<no error>");
    EXPECT_EQ(texts(), std::vector<std::string>{
                           "Current CMF data structure hash (0x00000022) is older version than latest CMF data "
                           "structure but still allowable.\nThis might be transition period. You should update your "
                           "CMF to latest version with hash { 0x00000033 } [three]"});
  }
  // Matching the latest entry passes without any message.
  EXPECT_EQ(run(&allowed, 0x33, false), "<no error>");
  EXPECT_TRUE(messages.empty());

  // A skip entry at the head lets any hash pass, here 0x77 which is in no entry, with one notice
  // naming family and device.
  const KESTRO_FW_COMPATIBLE_LIST skips = {KESTRO_FW_COMPATIBLE_INFO({0x1}, KESTRO_SKIPS_CHECK, "any"),
                                           KESTRO_FW_COMPATIBLE_INFO({0x2}, KESTRO_ALLOWS_FW, "new")};
  EXPECT_EQ(run(&skips, 0x77, false), "<no error>");
  EXPECT_EQ(texts(), std::vector<std::string>{"This special support of datastructure hash for family fam device dev, "
                                              "all datastructure hash will be passing for now, until developer "
                                              "figure the appropriate way to get hash database"});

  // A skip entry is only accepted in first place; in second place the list breaks its rule and the
  // check fails with that condition before judging the hash.
  const KESTRO_FW_COMPATIBLE_LIST late_skip = {KESTRO_FW_COMPATIBLE_INFO({0x1}, KESTRO_FW_EXPIRES, "old"),
                                               KESTRO_FW_COMPATIBLE_INFO({0x2}, KESTRO_SKIPS_CHECK, "any")};
  EXPECT_EQ(run(&late_skip, 0x77, false),
            "(*i).allow == KESTRO_FW_EXPIRES || (*i).allow == KESTRO_ALLOWS_FW || ((*i).allow == KESTRO_SKIPS_CHECK "
            "&& match_index == 0)");
  // The last entry must allow or skip, so a list ending in an expired entry fails even when the
  // hash matches it.
  const KESTRO_FW_COMPATIBLE_LIST expired_last = {KESTRO_FW_COMPATIBLE_INFO({0x1}, KESTRO_FW_EXPIRES, "old")};
  EXPECT_EQ(run(&expired_last, 0x1, false), "(*i).allow == KESTRO_ALLOWS_FW || (*i).allow == KESTRO_SKIPS_CHECK");
  // An empty list is refused with the device and family it was looked up for.
  const KESTRO_FW_COMPATIBLE_LIST empty;
  EXPECT_EQ(run(&empty, 0x1, false),
            "Firmware compatible check list for device \"dev\" and family \"fam\" cannot be empty");
  // An entry holds one or two hashes; zero or three are refused as the entry is built.
  EXPECT_EQ(error_text([] { KESTRO_FW_COMPATIBLE_INFO({}, KESTRO_ALLOWS_FW, "none"); }),
            "hashes.size() >= 1 && hashes.size() <= 2");
  EXPECT_EQ(error_text([] {
              KESTRO_FW_COMPATIBLE_INFO({1, 2, 3}, KESTRO_ALLOWS_FW, "three");
            }),
            "hashes.size() >= 1 && hashes.size() <= 2");
}

TEST_F(FirmwareCompat, ExternalListAdmitsHashesOfItsFamily) {
  // Fields are family;hash;author;database. The malformed second and third lines raise no error,
  // and the fifth line spells 0x12345678 in decimal (305419896) with blanks round the fields yet
  // is the same hash.
  write_hash_list(
      "tuskar;0x12345678;first author;db A\n"
      "tuskar;bad;x;y\n"
      "tuskar;0x12345678\n"
      "wiralunde;0x0BADF00D;w author;db W\n"
      "tuskar ; 305419896 ; second author ; db B\n"
      "TUSKAR;0x5A170001;caps;db C\n"
      "tuskar;0x5A170002;third author;db D\n");
  // With two lines for one family and hash, the later line is named.
  EXPECT_EQ(check(0x12345678, false, "tk2", "Tuskar_family"), "<no error>");
  // The note names the database and author of the later of the two matching lines.
  EXPECT_EQ(texts(), std::vector<std::string>{
                         "Current CMF data structure hash (0x12345678) match with external database [db B] added by "
                         "second author"});
  // Out-dated built-in hashes may be admitted too; family names in the list
  // are compared in lower case exactly.
  EXPECT_EQ(check(0x5A170002, false, "tk2", "tuskar"), "<no error>");
  // One note again: an externally listed hash passes with a note instead of the built-in verdict.
  EXPECT_EQ(texts().size(), 1u);
  // Only the upper-case "TUSKAR" line names 0x5A170001, so the built-in out-dated error stands.
  EXPECT_EQ(check(0x5A170001, false, "tk2", "tuskar"),
            stl_sprintf(OUT_DATED, 0x5A170001u, "{ 0x5A170003 }", "synthetic kit 2.0"));
  // A hash listed for wiralunde does nothing for a tuskar check.
  EXPECT_EQ(check(0x0BADF00D, false, "tk2", "tuskar"),
            stl_sprintf(NO_MATCH, 0x0BADF00Du, "{ 0x5A170003 }", "synthetic kit 2.0"));
  // Bypass never consults the list.
  EXPECT_EQ(check(0x12345678, true, "tk2", "tuskar"), "<no error>");
  EXPECT_EQ(texts().size(), 1u);
  // The single message is the bypass warning, not the external-list note.
  EXPECT_EQ(texts()[0].rfind("Bypass error.", 0), 0u);
}

TEST_F(FirmwareCompat, ExternalListKeywordIsASetting) {
  EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_hash_list_keyword(), "QWERTYLOCK");
  write_hash_list("tuskar;0x12345678;someone;db\n", "SITE-KEYWORD");
  // A list encoded with a different keyword does not decode, and the check fails on the decode
  // condition instead of ignoring the file.
  EXPECT_EQ(check(0x12345678, false, "tk2", "tuskar"), "!filestring.empty() && fail_reason == 0");
  KESTRO_COMMON_FIRMWARE::set_hash_list_keyword("SITE-KEYWORD");
  // Once the keyword setting matches the one the list was written with, the hash is admitted.
  EXPECT_EQ(check(0x12345678, false, "tk2", "tuskar"), "<no error>");
  write_hash_list("", "SITE-KEYWORD");
  // An empty decoded list fails the same condition as an unreadable one.
  EXPECT_EQ(check(0x12345678, false, "tk2", "tuskar"), "!filestring.empty() && fail_reason == 0");
}

TEST_F(FirmwareCompat, FirmwareNamesByDigest) {
  // Every row names the synthetic firmware file whose digest is its key.
  for (int n = 1; n <= 61; ++n) {
    std::string content = "kestro synthetic firmware " + std::to_string(n) + "\n";
    // The 32-byte digest comes back in a new[] buffer, freed with delete[] two lines on.
    uint8_t* digest = ZAV_COMMON::get_block_sha256(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    std::string hex = ZAV_COMMON::convert_byte_array_to_standard_hex_string(digest, 32, false, false);
    delete[] digest;
    std::string expected = std::string(n <= 40 ? "tuskar" : "wiralunde") + " synthetic cmf 1." + std::to_string(n);
    EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_firmware_from_hashname(hex), expected);
    // The key must match exactly: a lower-cased or blank-prefixed spelling of a real key is
    // unknown.
    if (n == 7) {
      std::string lower = hex;
      stl_tolower(lower);
      EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_firmware_from_hashname(lower), "Unknown Firmware");
      EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_firmware_from_hashname(" " + hex), "Unknown Firmware");
    }
  }
  // Together with the loop this shows the table holds exactly these 61 rows and no others.
  EXPECT_EQ(KESTRO_COMMON_FIRMWARE::M_KESTRO_FW_HASHNAME_MAP.size(), 61u);
  EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_firmware_from_hashname(""), "Unknown Firmware");
}

// The lists gathered from the family records: the keys, the order and the
// allow level of every entry are fixed; a device key sits beside its family.
TEST(FirmwareCompatTable, KeysOrderAndAllowLevels) {
  // Each list ends in its single KESTRO_ALLOWS_FW entry; the tk5 key sits beside the tuskar key
  // with a list of its own.
  const std::map<std::string, std::vector<KESTRO_FW_ALLOW>> expected = {
      {"tuskar", {KESTRO_FW_EXPIRES, KESTRO_FW_EXPIRES, KESTRO_ALLOWS_FW}},
      {"tk5", {KESTRO_ALLOWS_FW}},
      {"wiralunde", {KESTRO_FW_EXPIRES, KESTRO_FW_EXPIRES, KESTRO_FW_EXPIRES, KESTRO_FW_EXPIRES, KESTRO_ALLOWS_FW}}};
  std::map<std::string, std::vector<KESTRO_FW_ALLOW>> found;
  // Both sides are std::map, so the table's iteration order does not affect the comparison.
  for (const auto& entry : KESTRO_COMMON_FIRMWARE::M_KESTRO_FW_COMPATIBLE_MAP) {
    for (const KESTRO_FW_COMPATIBLE_INFO& info : entry.second) found[entry.first].push_back(info.allow);
  }
  EXPECT_EQ(found, expected);
}

}  // namespace
