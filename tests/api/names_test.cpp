// The names a caller gives: the families by their spellings, and the parts of
// the parts list by any of their names, or by their device PCF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro_mgr.h"
#include "kestro_test_support.h"

namespace {

class Names : public KestroTest {};

TEST_F(Names, FamiliesByEverySpelling) {
  EXPECT_EQ(KESTRO_MGR::get_family_names(false), (std::vector<std::string>{"tuskar", "wiralunde"}));
  EXPECT_EQ(KESTRO_MGR::get_family_names(true), (std::vector<std::string>{"tuskar"}));
  for (const char* spelling : {"tuskar", "TUSKAR", "tuskar_family", "Tuskar_Family"})
    EXPECT_EQ(KESTRO_MGR::get_family_name(spelling), "tuskar") << spelling;
  for (const char* spelling : {"", "tusk", "tuskar_", "family", "tk5"})
    EXPECT_EQ(KESTRO_MGR::get_family_name(spelling), "") << spelling;
}

TEST_F(Names, ListedPartsByAnyOfTheirNames) {
  struct CASE {
    std::string name;
    std::string listed, device_pcf, family;
  };
  const std::vector<CASE> cases = {// Listed by the orderable name, the package name, the programming name.
                                   {"TK5-SYN-A1", "TK5-SYN-A1", "tk5", "tuskar"},
                                   {"TK5SYNA1", "TK5-SYN-A1", "tk5", "tuskar"},
                                   {"TK5-SYN-S1", "TK5-SYN-S1-PKG", "tk5", "tuskar"},
                                   {"tk5syns1", "TK5-SYN-S1-PKG", "tk5", "tuskar"},
                                   {"TK5R-SYN-B1-PKG", "TK5RSYNB1", "tk5revb", "tuskar"},
                                   {"WL6-SYN-E1-PKG", "WL6-SYN-E1", "wl6", "wiralunde"},
                                   // Listed, though the device set no longer holds it.
                                   {"TK5-SYN-OLD1", "TK5-SYN-OLD1", "tk5", "tuskar"},
                                   // A part of the device set that the list does not hold, a device, nothing.
                                   {"TK64-SYN-M1", "", "", ""},
                                   {"tk5", "", "", ""},
                                   {"NOPE", "", "", ""},
                                   {"", "", "", ""}};
  for (const CASE& c : cases) {
    std::string device_pcf = "stale", family = "stale";
    EXPECT_EQ(KESTRO_MGR::find_listed_part(c.name, device_pcf, family), c.listed) << c.name;
    EXPECT_EQ(device_pcf, c.device_pcf) << c.name;
    EXPECT_EQ(family, c.family) << c.name;
  }
}

// The parts a bitstream of a device PCF can name: listed and known to the
// device set, by their orderable names.
TEST_F(Names, ListedPartsOfADevicePcf) {
  EXPECT_EQ(KESTRO_MGR::get_listed_parts("tk5"), (std::vector<std::string>{"TK5-SYN-A1", "TK5-SYN-S1"}));
  EXPECT_EQ(KESTRO_MGR::get_listed_parts("TK5REVB"), (std::vector<std::string>{"TK5R-SYN-B1"}));
  EXPECT_EQ(KESTRO_MGR::get_listed_parts("tk4"), (std::vector<std::string>{"TK4-SYN-H1", "TK4-SYN-H2"}));
  EXPECT_TRUE(KESTRO_MGR::get_listed_parts("nope").empty());
}

}  // namespace
