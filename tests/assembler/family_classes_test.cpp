// The family manager and the family classes' own operations: which class a
// family gets, the automatic grouping style, the PR sector limit and the
// GZIP switch.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestro_family_manager.h"
#include "kestro_test_support.h"
#include "kestro_tuskar.h"
#include "kestro_wiralunde.h"
#include "zav_common_xml_export.h"

namespace {

// Reads the protected short name of any assembler.
struct SHORT_NAME : KESTRO_FAMILY_VAR1 {
  // The member pointer is formed through the derived class, which may name the protected member,
  // and is then applied to any assembler, so the short name of an object of either family can be
  // read without a subclass of that family.
  static const std::string& of(const KESTRO_FAMILY_VAR1& assembler) {
    return assembler.*(&SHORT_NAME::m_family_short_name);
  }
};

// Both family classes keep all their state in the base object.
static_assert(sizeof(KESTRO_TUSKAR) == sizeof(KESTRO_FAMILY_VAR1), "first family adds members");
// A failed size check stops the build, so any member a family class adds shows up at compile time
// rather than as a wrong answer.
static_assert(sizeof(KESTRO_WIRALUNDE) == sizeof(KESTRO_FAMILY_VAR1), "second family adds members");

// TearDown releases whatever `created` holds last. A test that releases the object itself, as the
// first test does, must create again before it ends, or leave `created` at nullptr.
class FamilyClasses : public KestroTest {
 protected:
  void TearDown() override {
    if (created != nullptr) KESTRO_RELEASE_OBJECT(created);
    KestroTest::TearDown();
  }
  // Both names go into the shared argument record before the call, because the manager reads and
  // may rewrite that record. For example, a family given as "WIRALUNDE_family" comes back as
  // "wiralunde". `created` is only assigned when the call returns, so after a refusal it keeps its
  // earlier value.
  KESTRO_FAMILY_VAR1* create(const std::string& device, const std::string& family) {
    argument.device_pcf = device;
    argument.family_pcf = family;
    created = KESTRO_FAMILY_MANAGER::create_family_assembler(device, family, &argument, false, false);
    return created;
  }
  // One record for every create of a test; each call overwrites its device and family, and
  // whatever else the manager wrote there stays.
  KESTRO_TUSKAR_ARG argument;
  KESTRO_FAMILY_VAR1* created = nullptr;
};

TEST_F(FamilyClasses, ManagerCreatesTheClassOfTheFamily) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
  // No family given: the device's family decides.
  KESTRO_FAMILY_VAR1* tk = create("tk5", "");
  // The dynamic_cast proves that the device's family, not a default, chose the class: "tk5" with
  // no family gives the first family's class.
  ASSERT_NE(dynamic_cast<KESTRO_TUSKAR*>(tk), nullptr);
  EXPECT_EQ(SHORT_NAME::of(*tk), "tk");
  // An empty family is filled in from the device, so the record reads "tuskar" afterwards.
  EXPECT_EQ(argument.family_pcf, "tuskar");
  // The new object is known to the tracker and goes with one release.
  EXPECT_GT(KESTRO_SETTING_MGR::get_mem_record_count(), before);
  // Releasing by hand here lets the count check show that one release removes every record the
  // creation added.
  KESTRO_RELEASE_OBJECT(created);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before);

  KESTRO_FAMILY_VAR1* wl = create("wl6", "WIRALUNDE_family");
  ASSERT_NE(dynamic_cast<KESTRO_WIRALUNDE*>(wl), nullptr);
  EXPECT_EQ(SHORT_NAME::of(*wl), "wl");
  EXPECT_EQ(argument.family_pcf, "wiralunde");
}

TEST_F(FamilyClasses, ManagerRefusesAnUnknownFamilyBeforeConstructing) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
  // The refusal names the family lowercased and without its "_family" suffix. The record itself is
  // left as given, which shows that no base object was built.
  expect_internal_error([&] { create("tk5", "Nosuch_Family"); }, "Family PCF \"nosuch\" is not supported");
  EXPECT_EQ(created, nullptr);
  // A constructed base would have normalised the record.
  EXPECT_EQ(argument.family_pcf, "Nosuch_Family");
  EXPECT_EQ(argument.device_pcf, "tk5");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before);
}

TEST_F(FamilyClasses, GroupingStyles) {
  KESTRO_TUSKAR_ARG tk_argument;
  tk_argument.device_pcf = "tk5";
  // Both family objects are built directly, not through the manager, so only their own grouping
  // code is checked.
  KESTRO_TUSKAR tk(&tk_argument, false, false);
  KESTRO_TUSKAR_ARG wl_argument;
  wl_argument.device_pcf = "wl6";
  KESTRO_WIRALUNDE wl(&wl_argument, false, false);
  struct CASE {
    ZAV_COMMON_XML_ENUM data_type;
    bool one_per_sector;
    DWORD style;
    bool restricted;
    DWORD tuskar;  // 0: an error
    DWORD wiralunde;
  };
  // Rows are {data type, one per sector, explicit style, restricted, first family, second family}.
  // Any nonzero explicit style is returned unchanged. For ERAM, the restricted flag gives 4 rather
  // than 3 in the first family, while the second family gives 5 either way.
  const CASE cases[] = {
      // An explicit style wins for any data type.
      {ZAV_COMMON_XML_ENUM_CRAM, true, 7, true, 7, 7},
      {ZAV_COMMON_XML_ENUM_ESRAM_BBUS, false, 7, false, 7, 7},
      {ZAV_COMMON_XML_ENUM_IOSSM_PARAM_TABLE, false, 7, false, 7, 7},
      // BBUS: one per sector comes first in the first family only.
      {ZAV_COMMON_XML_ENUM_BBUS, true, 0, false, 1, 2},
      {ZAV_COMMON_XML_ENUM_BBUS, false, 0, true, 2, 2},
      {ZAV_COMMON_XML_ENUM_ERAM, false, 0, true, 4, 5},
      {ZAV_COMMON_XML_ENUM_ERAM, false, 0, false, 3, 5},
      {ZAV_COMMON_XML_ENUM_REGSCAN, true, 0, false, 1, 6},
      {ZAV_COMMON_XML_ENUM_CRAM_HIPI, true, 0, false, 1, 8},
      {ZAV_COMMON_XML_ENUM_CRAM_HIPI, false, 0, false, 3, 7},
      {ZAV_COMMON_XML_ENUM_DIB_BBUS, false, 0, true, 4, 7},
      {ZAV_COMMON_XML_ENUM_ESRAM_BBUS, false, 0, false, 0, 1},
      {ZAV_COMMON_XML_ENUM_PR_CRAM_WORKAROUND, false, 0, false, 0, 7},
      {ZAV_COMMON_XML_ENUM_IOSSM_PARAM_TABLE, true, 0, false, 1, 8},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(ZAV_COMMON_XML::get_enum_name(c.data_type) + " style " + std::to_string(c.style));
    // A zero first-family entry means that family refuses the data type, with a text built from
    // the enum's name.
    if (c.tuskar == 0) {
      expect_internal_error([&] { tk.get_sector_grouping_style(c.data_type, c.one_per_sector, c.style, c.restricted); },
                            "Unsupported " + ZAV_COMMON_XML::get_enum_name(c.data_type) + " data for auto-creation");
    } else {
      EXPECT_EQ(tk.get_sector_grouping_style(c.data_type, c.one_per_sector, c.style, c.restricted), c.tuskar);
    }
    // Every listed row has a nonzero second-family answer, so that family is never expected to
    // refuse here.
    EXPECT_EQ(wl.get_sector_grouping_style(c.data_type, c.one_per_sector, c.style, c.restricted), c.wiralunde);
  }
}

TEST_F(FamilyClasses, PrSectorLimitsAndGzipSwitch) {
  KESTRO_TUSKAR_ARG tk_argument;
  tk_argument.device_pcf = "tk5";
  KESTRO_TUSKAR tk(&tk_argument, false, false);
  KESTRO_TUSKAR_ARG wl_argument;
  wl_argument.device_pcf = "wl6";
  KESTRO_WIRALUNDE wl(&wl_argument, false, false);

  // Two sectors on each side is exactly the first family's limit and passes; three on the west
  // side is refused.
  tk.check_pr_sector_count({2, 2});
  expect_internal_error(
      [&] {
        tk.check_pr_sector_count({3, 0});
      },
      "Invalid grouping of PR CRAM/ERAM sectors, each direction can only have maximum of 2 sectors, "
      "but detected 3 (WEST) sectors + 0 (EAST) sectors");
  // The second family allows four per direction, so {4, 4} passes and five on the east side is
  // refused.
  wl.check_pr_sector_count({4, 4});
  expect_internal_error(
      [&] {
        wl.check_pr_sector_count({0, 5});
      },
      "Invalid grouping of PR CRAM/ERAM sectors, each direction can only have maximum of 4 sectors, "
      "but detected 0 (WEST) sectors + 5 (EAST) sectors");

  // {compression, attribute (0 OFF, 1 ON, 2 tristate)} -> second family's mode.
  struct CASE {
    bool compression;
    uint8_t attribute;
    bool wiralunde;
  };
  // Only compression with attribute 1 (ON) turns the second family's mode on. OFF and tristate
  // leave it off, and so does any attribute without compression.
  const CASE cases[] = {{false, 0, false}, {false, 1, false}, {false, 2, false},
                        {true, 0, false},  {true, 1, true},   {true, 2, false}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::to_string(c.compression) + " " + std::to_string(c.attribute));
    // The mode starts opposite to the expected answer, so a call that left it untouched would fail
    // the check.
    bool mode = !c.wiralunde;
    wl.resolve_gzip_morvex_mode(mode, c.compression, c.attribute);
    EXPECT_EQ(mode, c.wiralunde);
    // Starting from true shows that the first family always clears the mode, whatever the inputs.
    mode = true;
    tk.resolve_gzip_morvex_mode(mode, c.compression, c.attribute);
    EXPECT_FALSE(mode);
  }
}

}  // namespace
