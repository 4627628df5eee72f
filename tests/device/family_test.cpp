/*
 * Checks the family-name queries of KESTRO_COMMON_DEV against one table of spellings: which names
 * count as natural or supported, the base flow each reports, the voren number, and the error texts
 * for unknown or empty names. It also pins how simplify_family_name lower-cases a name and strips
 * a trailing "_family", and the codes that convert_section_name_to_rodir_data_type_map gives each
 * section kind. Every refused call is observed through error_text, which returns the raised
 * message, or "<no error>" when nothing is raised.
 */
#include "kestro_common_dev.h"
#include "kestro_test_support.h"

namespace {

using Family = KestroTest;

TEST_F(Family, QueriesPerFamilyName) {
  struct Case {
    const char* name;
    bool natural;
    bool supported;
    const char* base_flow;
    int voren;  // -1: not a generator family
  };
  // A natural name is the bare family spelling in any letter case, while the "_family" form is
  // supported but not natural; both families report "tuskar" as their base flow, and unknown names
  // report an empty one.
  const Case cases[] = {{"tuskar", true, true, "tuskar", 0},
                        {"TUSKAR", true, true, "tuskar", 0},
                        {"TUSKAR_FAMILY", false, true, "tuskar", 0},
                        {"wiralunde", true, true, "tuskar", 1},
                        {"wiralunde_family", false, true, "tuskar", 1},
                        {"NoNe", false, false, "", -1},
                        {"other_family", false, false, "", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded with a sentinel so the next check can show that natural_supported_family leaves the
    // output alone when it returns false.
    std::string natural_flow = "unchanged";
    EXPECT_EQ(KESTRO_COMMON_DEV::natural_supported_family(c.name, &natural_flow), c.natural);
    EXPECT_EQ(natural_flow, c.natural ? c.base_flow : "unchanged");
    std::string flow;
    // With an empty list, supported_family only judges the name itself and still writes the base
    // flow, which is empty for an unsupported name.
    EXPECT_EQ(KESTRO_COMMON_DEV::supported_family(c.name, {}, &flow), c.supported);
    EXPECT_EQ(flow, c.base_flow);
    EXPECT_EQ(KESTRO_COMMON_DEV::family_is_tuskar_base_flow(c.name), c.supported);
    if (c.voren >= 0) {
      EXPECT_EQ(KESTRO_COMMON_DEV::get_voren_family(c.name), static_cast<uint32_t>(c.voren));
    } else {
      // The error names the simplified spelling, so for "NoNe" the expected text reads "Family
      // none is not supported by VOREN".
      std::string normal = KESTRO_COMMON_DEV::simplify_family_name(c.name);
      EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::get_voren_family(c.name); }),
                "Family " + normal + " is not supported by VOREN");
    }
  }
}

TEST_F(Family, SupportedFamilyWithList) {
  EXPECT_TRUE(KESTRO_COMMON_DEV::supported_family("Tuskar_Family", {"tuskar"}));
  EXPECT_FALSE(KESTRO_COMMON_DEV::supported_family("wiralunde_family", {"tuskar"}));
  EXPECT_TRUE(KESTRO_COMMON_DEV::supported_family("wiralunde", {"tuskar", "WIRALUNDE"}));
  // Every listed family is checked, also after the match.
  EXPECT_EQ(error_text([] {
              // The expected text is a failed condition: "other" is no natural family, so checking
              // the second list entry fails even though "tuskar" already matched.
              KESTRO_COMMON_DEV::supported_family("tuskar", {"tuskar", "other"});
            }),
            "natural_supported_family(*i)");
  // An empty name with an empty list is just unsupported, but natural_supported_family refuses an
  // empty name outright.
  EXPECT_FALSE(KESTRO_COMMON_DEV::supported_family("", {}));
  EXPECT_EQ(error_text([] { KESTRO_COMMON_DEV::natural_supported_family(""); }), "!family_pcf.empty()");
}

TEST_F(Family, BaseFlowChecks) {
  // The base flow is compared without regard to letter case, so "TUSKAR" matches; a family's own
  // name is not its base flow.
  EXPECT_TRUE(KESTRO_COMMON_DEV::supported_family_base_flow("wiralunde_family", "TUSKAR"));
  EXPECT_FALSE(KESTRO_COMMON_DEV::supported_family_base_flow("wiralunde_family", "wiralunde"));
  EXPECT_FALSE(KESTRO_COMMON_DEV::supported_family_base_flow("none", "tuskar"));
  EXPECT_EQ(error_text([] { KESTRO_COMMON_DEV::supported_family_base_flow("", "tuskar"); }),
            "!pcf.empty() && !base_flow.empty()");
  EXPECT_EQ(error_text([] { KESTRO_COMMON_DEV::supported_family_base_flow("tuskar", ""); }),
            "!pcf.empty() && !base_flow.empty()");
}

TEST_F(Family, SimplifyFamilyName) {
  bool suffix = true;
  // A bare "_family" is kept whole, since stripping would leave nothing, and the flag reports that
  // no suffix was removed.
  EXPECT_EQ(KESTRO_COMMON_DEV::simplify_family_name("_family", &suffix), "_family");
  EXPECT_FALSE(suffix);
  EXPECT_EQ(KESTRO_COMMON_DEV::simplify_family_name("x_family", &suffix), "x");
  EXPECT_TRUE(suffix);
  EXPECT_EQ(KESTRO_COMMON_DEV::simplify_family_name("Tuskar_FAMILY", &suffix), "tuskar");
  EXPECT_TRUE(suffix);
  // Only a trailing suffix counts; a leading "family_" is kept.
  EXPECT_EQ(KESTRO_COMMON_DEV::simplify_family_name("family_tuskar", &suffix), "family_tuskar");
  EXPECT_FALSE(suffix);
  EXPECT_EQ(KESTRO_COMMON_DEV::simplify_family_name("WL"), "wl");
}

TEST_F(Family, SectionKindCodes) {
  struct Case {
    const char* name;
    uint32_t code;
  };
  const Case cases[] = {{"CMF", 2},  {"IO", 3},   {"CORE", 4}, {"PR", 5},    {"ASIC", 6},
                        {"HPIO", 7}, {"DCIO", 8}, {"HPS", 9},  {"TEST", 10}, {"CERT", 11}};
  for (const Case& c : cases) {
    EXPECT_EQ(KESTRO_COMMON_DEV::convert_section_name_to_rodir_data_type_map(c.name, 0), c.code) << c.name;
    // Block index 0 gives each kind its own code, 2 through 11 in table order; any other index (5
    // here) gives 1 for every known kind. The look-up is exact, so lower-case "cmf" is refused
    // below while "CMF" maps to 2.
    EXPECT_EQ(KESTRO_COMMON_DEV::convert_section_name_to_rodir_data_type_map(c.name, 5), 1u) << c.name;
  }
  // The look-up comes first: an unknown kind fails for follow-on blocks too.
  EXPECT_EQ(error_text([] { KESTRO_COMMON_DEV::convert_section_name_to_rodir_data_type_map("cmf", 0); }),
            "Unsupported main section descriptor type cmf");
  EXPECT_EQ(error_text([] { KESTRO_COMMON_DEV::convert_section_name_to_rodir_data_type_map("FPGA", 3); }),
            "Unsupported main section descriptor type FPGA");
}

}  // namespace
