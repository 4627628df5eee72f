// XML enum names: the table, name look-up, map values through shared names
// and CNT kind texts.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>

#include "kestro_common.h"
#include "kestro_test_support.h"
#include "zav_common.h"

namespace {

// Clears the recorded mails before each test so that mail counts start at zero. Afterwards it
// deletes the settings object, so settings such as standalone mode do not carry into the next
// test.
class XmlEnumTest : public ::testing::Test {
 protected:
  void SetUp() override { ZAV_COMMON::clear_sent_emails(); }
  void TearDown() override {
    ZAV_COMMON::clear_sent_emails();
    KESTRO_SETTING_MGR::delete_mgr();
  }
};

TEST_F(XmlEnumTest, TableHolds406DistinctNamesInValueOrder) {
  const std::vector<std::string>& names = M_KESTRO_XML_ENUM_NAMES;
  // 406 names cover values 0 (_INVALID__) to 405 (_MAX__); the set check shows that no name
  // repeats, so a look-up by name can match only one value.
  ASSERT_EQ(406u, names.size());
  EXPECT_EQ(406u, std::set<std::string>(names.begin(), names.end()).size());
  // Pairs an enum constant with its expected number and table text, so each case checks the value
  // and the table position together.
  struct CASE {
    ZAV_COMMON_XML_ENUM value;
    uint32_t number;
    const char* name;
  };
  const CASE cases[] = {
      {ZAV_COMMON_XML_ENUM__INVALID__, 0, "_INVALID__"},
      {ZAV_COMMON_XML_ENUM_WARMRST, 1, "WARMRST"},
      {ZAV_COMMON_XML_ENUM_SECTOR, 16, "SECTOR"},
      {ZAV_COMMON_XML_ENUM_ESRAM, 21, "ESRAM"},
      {ZAV_COMMON_XML_ENUM_nCONF_DONE, 44, "nCONF_DONE"},
      {ZAV_COMMON_XML_ENUM_TEST_EAST, 78, "TEST_EAST"},
      {ZAV_COMMON_XML_ENUM_100KHZ, 96, "100KHZ"},
      {ZAV_COMMON_XML_ENUM_0, 104, "0"},
      {ZAV_COMMON_XML_ENUM_3, 107, "3"},
      {ZAV_COMMON_XML_ENUM_ACTIVE, 110, "ACTIVE"},
      {ZAV_COMMON_XML_ENUM_LUT2_ONE, 132, "LUT2_ONE"},
      {ZAV_COMMON_XML_ENUM_SHA_256, 171, "SHA_256"},
      {ZAV_COMMON_XML_ENUM_FW_FILE, 175, "FW_FILE"},
      {ZAV_COMMON_XML_ENUM_VOREN, 284, "VOREN"},
      {ZAV_COMMON_XML_ENUM_SOF, 369, "SOF"},
      {ZAV_COMMON_XML_ENUM_1_5V, 377, "1_5V"},
      {ZAV_COMMON_XML_ENUM_INVALID, 385, "INVALID"},
      {ZAV_COMMON_XML_ENUM_JVR, 404, "JVR"},
      {ZAV_COMMON_XML_ENUM__MAX__, 405, "_MAX__"},
  };
  for (const CASE& c : cases) {
    // A wrong number is reported with the expected name, and a wrong name shows both texts.
    EXPECT_EQ(c.number, static_cast<uint32_t>(c.value)) << c.name;
    EXPECT_EQ(c.name, names[c.number]);
  }
}

TEST_F(XmlEnumTest, EveryNameButMaxRoundTrips) {
  const std::vector<std::string>& names = M_KESTRO_XML_ENUM_NAMES;
  // Stops below _MAX__ because a look-up of "_MAX__" is refused; every other value, _INVALID__
  // included, maps back from its own name.
  for (uint32_t i = 0; i < ZAV_COMMON_XML_ENUM__MAX__; ++i)
    EXPECT_EQ(i, static_cast<uint32_t>(KESTRO_COMMON::get_string_xml_enum(names[i]))) << names[i];
}

// A match must be exact: a lower-case name, a trailing space, an unknown name and _MAX__ all raise
// the same internal error, while the empty name fails an earlier check.
TEST_F(XmlEnumTest, NameLookUpIsExact) {
  EXPECT_EQ(ZAV_COMMON_XML_ENUM_SHA_384, KESTRO_COMMON::get_string_xml_enum("SHA_384"));
  EXPECT_EQ(172u, static_cast<uint32_t>(KESTRO_COMMON::get_string_xml_enum("SHA_384")));
  EXPECT_EQ(ZAV_COMMON_XML_ENUM__INVALID__, KESTRO_COMMON::get_string_xml_enum("_INVALID__"));
  for (const char* miss : {"sha_384", "_MAX__", "SHA_384 ", "cmf_section"})
    expect_internal_error([&] { KESTRO_COMMON::get_string_xml_enum(miss); }, "str_enum != ZAV_COMMON_XML_ENUM__MAX__");
  expect_internal_error([] { KESTRO_COMMON::get_string_xml_enum(""); }, "!string.empty()");
}

TEST_F(XmlEnumTest, MapValuesGoThroughTheSharedName) {
  // The map value comes from the enum's name looked up in the named category, not from the enum's
  // number, so CNOC_SEND_ACTION gives 22 in ACTION.
  EXPECT_EQ(22u, get_xml_enum_map_value("ACTION", ZAV_COMMON_XML_ENUM_CNOC_SEND_ACTION, false));
  EXPECT_EQ(4u, get_xml_enum_map_value("IPC_SOURCE", ZAV_COMMON_XML_ENUM_PALMO_SSM, false));
  EXPECT_EQ(2u, get_xml_enum_map_value("PR_MODE", ZAV_COMMON_XML_ENUM_SPARSE, false));
  EXPECT_EQ(1u, get_xml_enum_map_value("PIN_ROLE", ZAV_COMMON_XML_ENUM_KLST, false));
  // The shared runs line up with the map: formats, opcodes, pin roles.
  for (uint32_t i = 0; i < 7; ++i)
    EXPECT_EQ(i, get_xml_enum_map_value("IPC_FORMAT", static_cast<ZAV_COMMON_XML_ENUM>(ZAV_COMMON_XML_ENUM_WARMRST + i),
                                        false));
  // LUT2_ZERO and the 15 names after it map, in order, to opcodes 0 to 15.
  for (uint32_t i = 0; i < 16; ++i)
    EXPECT_EQ(i, get_xml_enum_map_value("BITLINE_OPCODE",
                                        static_cast<ZAV_COMMON_XML_ENUM>(ZAV_COMMON_XML_ENUM_LUT2_ZERO + i), false));
  // PIN_ROLE values do not follow enum order: KLST gives 1 and nLOADFACTORY gives 197.
  EXPECT_EQ(197u, get_xml_enum_map_value("PIN_ROLE", ZAV_COMMON_XML_ENUM_nLOADFACTORY, false));
  // A successful look-up sends no mail.
  EXPECT_TRUE(ZAV_COMMON::get_sent_emails().empty());
}

TEST_F(XmlEnumTest, MapValueMissFollowsTheMapRules) {
  std::vector<ZAV_COMMON_MSG_RECORD> printed;
  ZAV_COMMON_MSG::set_capture(&printed);
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  // With the third argument true, a name missing from the category returns 0, prints one warning
  // and sends one notification mail with the same text.
  EXPECT_EQ(0u, get_xml_enum_map_value("ACTION", ZAV_COMMON_XML_ENUM_FW_FILE, true));
  ZAV_COMMON_MSG::set_capture(nullptr);
  KESTRO_SETTING_MGR::set_standalone_exe(false);  // the errors below must not end the process
  ASSERT_EQ(1u, printed.size());
  EXPECT_EQ(static_cast<uint32_t>(ZAV_COMMON_MSG_WARNING), printed[0].type);
  EXPECT_EQ("Not able to find \"FW_FILE\" in category \"ACTION\" to get the enum", printed[0].text);
  std::vector<ZAV_COMMON_EMAIL_RECORD> mails = ZAV_COMMON::get_sent_emails();
  ASSERT_EQ(1u, mails.size());
  EXPECT_EQ("KESTRO notification", mails[0].subject);
  EXPECT_EQ("Not able to find \"FW_FILE\" in category \"ACTION\" to get the enum", mails[0].body);
  // With the third argument false, the same miss is an internal error that names the category and
  // the name.
  expect_internal_error([] { get_xml_enum_map_value("ACTION", ZAV_COMMON_XML_ENUM_FW_FILE, false); },
                        "Category ACTION, Name FW_FILE");
  // 406 is one past _MAX__ (405), so the range check fails before any look-up, even when the third
  // argument is true.
  expect_internal_error([] { get_xml_enum_map_value("ACTION", static_cast<ZAV_COMMON_XML_ENUM>(406), true); },
                        "value <= ZAV_COMMON_XML_ENUM__MAX__");
}

// The text depends on the kind: LSM and SECTOR give SECTOR, AIB and the PALMO kinds give AIB, and
// DIB gives DIB; an override other than _INVALID__ decides instead, as SECTOR overridden by IO
// shows.
TEST_F(XmlEnumTest, CntKindTexts) {
  struct CASE {
    ZAV_COMMON_XML_ENUM type;
    ZAV_COMMON_XML_ENUM override_type;
    const char* text;
  };
  const CASE cases[] = {
      {ZAV_COMMON_XML_ENUM_LSM, ZAV_COMMON_XML_ENUM__INVALID__, "SECTOR"},
      {ZAV_COMMON_XML_ENUM_SECTOR, ZAV_COMMON_XML_ENUM__INVALID__, "SECTOR"},
      {ZAV_COMMON_XML_ENUM_SECTOR, ZAV_COMMON_XML_ENUM_IO, "IO"},
      {ZAV_COMMON_XML_ENUM_AIB, ZAV_COMMON_XML_ENUM__INVALID__, "AIB"},
      {ZAV_COMMON_XML_ENUM_PALMO, ZAV_COMMON_XML_ENUM__INVALID__, "AIB"},
      {ZAV_COMMON_XML_ENUM_PALMO_CAL, ZAV_COMMON_XML_ENUM__INVALID__, "AIB"},
      {ZAV_COMMON_XML_ENUM_ESRAM, ZAV_COMMON_XML_ENUM_UIB, "UIB"},  // the override decides
      {ZAV_COMMON_XML_ENUM_DIB, ZAV_COMMON_XML_ENUM__INVALID__, "DIB"},
  };
  for (const CASE& c : cases)
    EXPECT_EQ(c.text, KESTRO_COMMON::get_sector_cnt_type_string(c.type, c.override_type, "caller.cpp", 7));
  // ESRAM with no override is unsupported, and the message carries the caller's file, the line and
  // the enum name.
  expect_internal_error(
      [] {
        KESTRO_COMMON::get_sector_cnt_type_string(ZAV_COMMON_XML_ENUM_ESRAM, ZAV_COMMON_XML_ENUM__INVALID__,
                                                  "caller.cpp", 42);
      },
      "Unsupported SECTOR CNT type at file caller.cpp line 42 - ESRAM");
  // The override is checked as well: an unsupported override fails even though SECTOR on its own
  // would pass.
  expect_internal_error(
      [] {
        KESTRO_COMMON::get_sector_cnt_type_string(ZAV_COMMON_XML_ENUM_SECTOR, ZAV_COMMON_XML_ENUM_PALMO3_SPICO, "x.cpp",
                                                  1);
      },
      "Unsupported SECTOR CNT type at file x.cpp line 1 - PALMO3_SPICO");
}

}  // namespace
