// Enum-name map: look-ups by name and value, misses, name lists and IPC
// header decoding.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "kestro_common.h"
#include "kestro_test_support.h"
#include "zav_common.h"

namespace {

// The record of sent mails is emptied before and after each test, so the mail counts below start
// from zero. TearDown also drops the message capture and the modes set through the setting
// manager.
class EnumMapTest : public ::testing::Test {
 protected:
  void SetUp() override { ZAV_COMMON::clear_sent_emails(); }
  void TearDown() override {
    ZAV_COMMON_MSG::set_capture(nullptr);
    ZAV_COMMON::clear_sent_emails();
    KESTRO_SETTING_MGR::delete_mgr();
  }
};

// The map has 19 categories holding 323 entries in all. Adding or removing an entry in any
// category changes these expected counts.
TEST_F(EnumMapTest, HoldsNineteenCategoriesOf323Entries) {
  const std::map<std::string, size_t> sizes = {{"PIN_STATE", 2},
                                               {"PIN_ROLE", 39},
                                               {"ACTION", 31},
                                               {"IPC_MESSAGE", 12},
                                               {"IPC_SOURCE", 8},
                                               {"IPC_FORMAT", 7},
                                               {"SOF_OPERATION", 7},
                                               {"IPC_TARGET", 10},
                                               {"COMMON_IPC_COMMAND", 13},
                                               {"LSM_IPC_COMMAND", 50},
                                               {"IOSSM_IPC_COMMAND", 14},
                                               {"AIB_IPC_COMMAND", 34},
                                               {"PALMO_IPC_COMMAND", 25},
                                               {"CVP_IPC_COMMAND", 11},
                                               {"UIB_IPC_COMMAND", 27},
                                               {"DIB_IPC_COMMAND", 3},
                                               {"BITLINE_OPCODE", 16},
                                               {"IF_VARIABLE", 10},
                                               {"PR_MODE", 4}};
  // Equal category counts, together with the count(category.first) check for each map category
  // below, mean the two category sets are the same.
  ASSERT_EQ(sizes.size(), M_KESTRO_ENUM_NAME_MAP.size());
  size_t total = 0;
  for (const auto& category : M_KESTRO_ENUM_NAME_MAP) {
    ASSERT_EQ(1u, sizes.count(category.first)) << category.first;
    EXPECT_EQ(sizes.at(category.first), category.second.size()) << category.first;
    total += category.second.size();
  }
  EXPECT_EQ(323u, total);
  // The same table answers every caller.
  EXPECT_EQ(&get_enum_name_map(), &M_KESTRO_ENUM_NAME_MAP);
}

// Names are compared exactly. The LSM entry "POST_USER_MODE " carries a trailing blank and value
// 38, while the COMMON entry without the blank is 10. Operator characters such as "=" and "!" are
// names too.
TEST_F(EnumMapTest, FindsNamesExactly) {
  struct CASE {
    const char* category;
    const char* name;
    uint32_t value;
  };
  const CASE cases[] = {
      {"ACTION", "IF_ACTION", 37},
      {"ACTION", "CONFIG_DXR_ESRAM_ACTION", 47},
      {"SOF_OPERATION", "=", 6},
      {"SOF_OPERATION", "!", 3},
      {"LSM_IPC_COMMAND", "POST_USER_MODE ", 38},
      {"COMMON_IPC_COMMAND", "POST_USER_MODE", 10},
      {"COMMON_IPC_COMMAND", "CVP_CREDIT", 253},
      {"COMMON_IPC_COMMAND", "ERAM_ABORT_FLUSH", 240},
      {"PIN_ROLE", "nLOADFACTORY", 197},
      {"AIB_IPC_COMMAND", "TEST_READ_PALMO_EFUSE", 257},
      {"IF_VARIABLE", "PROTECT_CVP", 1},
      {"IF_VARIABLE", "HPS_FIRST", 0x103},
      {"BITLINE_OPCODE", "LUT2_XOR", 6},
      {"PR_MODE", "CHECK", 3},
  };
  for (const CASE& c : cases) {
    bool found = false;
    // Each case must be a hit, with found set to true.
    EXPECT_EQ(c.value, get_enum_from_string(c.category, c.name, false, &found)) << c.category << " " << c.name;
    EXPECT_TRUE(found);
  }
  EXPECT_EQ(37u, get_enum_map_value("ACTION", "IF_ACTION"));
  // Each bit-line opcode is the truth table of its function: bit (2a + b).
  EXPECT_EQ(0x8u, get_enum_from_string("BITLINE_OPCODE", "LUT2_AND"));
  EXPECT_EQ(0xCu, get_enum_from_string("BITLINE_OPCODE", "LUT2_A"));
}

// With a found pointer and the allow flag, a miss returns 0 and sets found to false even though it
// started true, and no mail goes out. Case matters ("if_action"), the missing trailing blank
// matters, and an empty name misses.
TEST_F(EnumMapTest, SilentMissClearsTheFlagAndSendsNothing) {
  const char* misses[][2] = {{"ACTION", "if_action"}, {"LSM_IPC_COMMAND", "POST_USER_MODE"}, {"IPC_MESSAGE", ""}};
  for (const auto& miss : misses) {
    bool found = true;
    EXPECT_EQ(0u, get_enum_from_string(miss[0], miss[1], true, &found));
    EXPECT_FALSE(found);
  }
  EXPECT_TRUE(ZAV_COMMON::get_sent_emails().empty());
}

// An unknown category is an internal error in all three look-ups, and category names are case
// sensitive, so "action" fails.
TEST_F(EnumMapTest, UnknownCategoryFailsInEveryLookUp) {
  bool found = false;
  expect_internal_error([&] { get_enum_from_string("NO_SUCH", "X", true, &found); },
                        "Category NO_SUCH is invalid for enum mapping");
  EXPECT_TRUE(found);  // set before the category is looked up
  expect_internal_error([] { get_enum_map_name("action", 0, true, ""); },
                        "Category action is invalid for enum mapping");
  expect_internal_error([] { get_enum_map_name_list("DFT_IPC_COMMAND"); },
                        "Category DFT_IPC_COMMAND is invalid for enum mapping");
}

// Without the allow flag, a missing name raises an internal error naming both category and name.
// get_enum_map_name with allow_unknown false does the same for an unmapped value.
TEST_F(EnumMapTest, StrictMissesAreInternalErrors) {
  expect_internal_error([] { get_enum_from_string("ACTION", "NOT_AN_ACTION"); }, "Category ACTION, Name NOT_AN_ACTION");
  expect_internal_error([] { get_enum_map_name("ACTION", 3, false, "UNKNOWN_ACTION"); },
                        "(m != (* map).second.end() && !string.empty()) || allow_unknown");
}

// With the allow flag but no found pointer, a miss returns 0 and sends one automatic mail each
// time, with no merging of repeats. Two equal misses give two mails, each to recipient 0, with no
// attachment and no extra lines.
TEST_F(EnumMapTest, NoisyMissSendsOneMailPerMiss) {
  EXPECT_EQ(0u, get_enum_from_string("ACTION", "NOT_AN_ACTION", true));
  EXPECT_EQ(0u, get_enum_from_string("ACTION", "NOT_AN_ACTION", true));
  std::vector<ZAV_COMMON_EMAIL_RECORD> mails = ZAV_COMMON::get_sent_emails();
  ASSERT_EQ(2u, mails.size());
  const ZAV_COMMON_EMAIL_RECORD& mail = mails[0];
  ASSERT_EQ(1u, mail.recipients.size());
  EXPECT_EQ(0u, static_cast<uint32_t>(mail.recipients[0]));
  EXPECT_EQ("KESTRO notification", mail.subject);
  EXPECT_EQ("Not able to find \"NOT_AN_ACTION\" in category \"ACTION\" to get the enum", mail.body);
  EXPECT_TRUE(mail.automatic);
  EXPECT_EQ("", mail.attachment);
  EXPECT_TRUE(mail.extra_lines.empty());
}

// The warning is printed only in stand-alone mode, and with unit-test mode also on its type
// becomes the unit-test warning. A mail goes out on each of the three misses, while only two lines
// are printed.
TEST_F(EnumMapTest, NoisyMissWarnsOnlyInStandaloneMode) {
  std::vector<ZAV_COMMON_MSG_RECORD> printed;
  ZAV_COMMON_MSG::set_capture(&printed);
  get_enum_from_string("PR_MODE", "FULL", true);
  EXPECT_TRUE(printed.empty());

  KESTRO_SETTING_MGR::set_standalone_exe(true);
  get_enum_from_string("PR_MODE", "FULL", true);
  KESTRO_SETTING_MGR::set_unit_test(true);
  get_enum_from_string("PR_MODE", "FULL", true);
  ASSERT_EQ(2u, printed.size());
  EXPECT_EQ(static_cast<uint32_t>(ZAV_COMMON_MSG_WARNING), printed[0].type);
  EXPECT_EQ(static_cast<uint32_t>(ZAV_COMMON_MSG_UT_WARNING), printed[1].type);
  EXPECT_EQ(0u, printed[0].indent);
  EXPECT_EQ("Not able to find \"FULL\" in category \"PR_MODE\" to get the enum", printed[0].text);
  EXPECT_EQ(3u, ZAV_COMMON::get_sent_emails().size());
}

// A value with several names maps back to the first: IF_VARIABLE value 1 gives "CVP" although
// "PROTECT_CVP" is also 1. With allow_unknown, an unmapped value gives the placeholder, or
// "Unknown" when it is empty, then decimal and hex; the "Unknown" form has two blanks before "or".
TEST_F(EnumMapTest, NamesValuesByFirstEntryOrPlaceholder) {
  EXPECT_EQ("CVP", get_enum_map_name("IF_VARIABLE", 1, false, ""));
  EXPECT_EQ("POST_USER_MODE ", get_enum_map_name("LSM_IPC_COMMAND", 38));
  EXPECT_EQ("Unknown { 3  or 0x3 }", get_enum_map_name("ACTION", 3, true, ""));
  EXPECT_EQ("UNKNOWN_ACTION { 3 or 0x3 }", get_enum_map_name("ACTION", 3, true, "UNKNOWN_ACTION"));
  EXPECT_EQ("UNKNOWN_ACTION { 255 or 0xFF }", get_enum_map_name("ACTION", 255, true, "UNKNOWN_ACTION"));
  // A code read from a block may use all 32 bits; it prints unsigned.
  EXPECT_EQ("Unknown { 4294967295  or 0xFFFFFFFF }", get_enum_map_name("ACTION", 0xFFFFFFFF, true, ""));
}

// Names come in map order, each in double quotes, joined by ", " with " or " before the last one.
TEST_F(EnumMapTest, NameListsQuoteAndJoin) {
  EXPECT_EQ("\"NONE\", \"DENSE\", \"SPARSE\" or \"CHECK\"", get_enum_map_name_list("PR_MODE"));
  EXPECT_EQ("\"DEASSERT\" or \"ASSERT\"", get_enum_map_name_list("PIN_STATE"));
  EXPECT_EQ("\"START\", \"NFRZDRV_DEASSERTION\" or \"NFRZDRV_ASSERTION\"", get_enum_map_name_list("DIB_IPC_COMMAND"));
}

// Bits 12..15 of the header choose the target and the lower bits the command, so 0x1028 is target
// 1 (LSM) with command 0x28. Both outputs start as "stale" to show they are overwritten: the
// command is empty when the target has no command category, the target is unknown, or the code is
// unmapped.
TEST_F(EnumMapTest, DecodesIpcHeaders) {
  struct CASE {
    uint32_t header;
    const char* target;
    const char* command;
  };
  const CASE cases[] = {
      {0x1028, "LSM", "GPO_SETUP_UNFREEZE"},
      {0x202A, "AIB", "IGNORE_PLM_FWD_DATA"},
      {0x3010, "PALMO", "PIO_RELEASE_PLM_ALL"},
      {0x6005, "DFT", ""},  // no command category
      {0x7000, "DV", ""},
      {0xA000, "UNKNOWN_TARGET { 10 or 0xA }", ""},
      {0x1063, "LSM", ""},  // 99 is no LSM command
      {0x00FD, "COMMON", "CVP_CREDIT"},
      {0xABCD00FD, "COMMON", "CVP_CREDIT"},  // bits above 15 do not matter
      {0x9002, "DIB", "NFRZDRV_ASSERTION"},
  };
  for (const CASE& c : cases) {
    std::string target = "stale";
    std::string command = "stale";
    KESTRO_COMMON::get_ipc_packet_info(c.header, target, command);
    EXPECT_EQ(c.target, target) << std::hex << c.header;
    EXPECT_EQ(c.command, command) << std::hex << c.header;
  }
}

}  // namespace
