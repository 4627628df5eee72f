// Device database, device grammar and part numbers over the shipped set.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kestro_test_fixtures.h"
#include "mek_dev.h"
#include "standin_device_set.h"
#include "zav_dev.h"

TEST(DeviceDatabase, PartFactsOfTheShippedSet) {
  DEV_PART_MANAGER mgr;
  DEV_PART_ENUM h1 = dstr_get_dev_part_enum_by_string("TK4-SYN-H1");
  ASSERT_NE(h1, DEV_PART_INVALID);
  // These exact values come from the shipped device set, so changing that data changes these
  // expectations.
  EXPECT_EQ(mgr.get_device_of(h1), 104u);
  EXPECT_EQ(mgr.get_family_variant_of(h1), 37u);
  EXPECT_EQ(mgr.get_device_die_type_of(h1, DEV_DIE_LOCATION_MAIN), DEV_DIE_TYPE_TK4_MAIN_REVA);
  EXPECT_EQ(mgr.get_device_die_type_of(h1, DEV_DIE_LOCATION_UIB_11), DEV_DIE_TYPE_UIB_HBM_REVA);
  EXPECT_EQ(mgr.get_hbm_code_of(h1), "A");
  EXPECT_EQ(mgr.get_device_resource_count_of(h1, 32), 1u);
  EXPECT_EQ(mgr.get_device_resource_count_of(h1, 31), 0u);
  EXPECT_FALSE(mgr.test_part_trait_of(h1, 48));

  // Orderable names only, any case; part enumeration = 2 + file position.
  EXPECT_EQ(dstr_get_dev_part_enum_by_string("tk5-syn-a1"), 7u);
  // Only the orderable name is looked up; the package form of the same part is not accepted.
  EXPECT_EQ(dstr_get_dev_part_enum_by_string("TK5-SYN-A1-PKG"), DEV_PART_INVALID);
  EXPECT_TRUE(mgr.test_part_trait_of(static_cast<DEV_PART_ENUM>(7), 48));
  EXPECT_FALSE(mgr.test_part_trait_of(static_cast<DEV_PART_ENUM>(7), 47));

  // 115 is tk5revb and 105 is the device of part 7, TK5-SYN-A1, so tk5revb has that device as its
  // base; 105 has no base and gives the invalid device.
  EXPECT_EQ(mgr.get_base_device_of(static_cast<DEV_DEVICE_ENUM>(115)), 105u);
  EXPECT_EQ(mgr.get_base_device_of(static_cast<DEV_DEVICE_ENUM>(105)), DEV_DEVICE_INVALID);

  // An unlisted die location reads as "no die".
  DEV_PART_ENUM m1 = dstr_get_dev_part_enum_by_string("TK64-SYN-M1");
  EXPECT_EQ(mgr.get_device_die_type_of(m1, DEV_DIE_LOCATION_HSSI_0_1), DEV_DIE_TYPE_MOSS_REVA);
  EXPECT_EQ(mgr.get_device_die_type_of(m1, DEV_DIE_LOCATION_HSSI_2_0), DEV_DIE_TYPE_NULL);
}

TEST(DeviceDatabase, UnknownValuesGiveTheInvalidAnswer) {
  DEV_PART_MANAGER mgr;
  // Below the first part, the generic part, one past the last, and the maximum.
  for (DWORD e : {0u, 1u, 16u, 0x10000u}) {
    DEV_PART_ENUM part = static_cast<DEV_PART_ENUM>(e);
    // Every getter answers an unknown part with its empty value: invalid device, zero count, zero
    // variant, the NULL die type, an empty code and a false trait.
    EXPECT_EQ(mgr.get_device_of(part), DEV_DEVICE_INVALID) << e;
    EXPECT_EQ(mgr.get_device_resource_count_of(part, 32), 0u) << e;
    EXPECT_EQ(mgr.get_family_variant_of(part), 0u) << e;
    EXPECT_EQ(mgr.get_device_die_type_of(part, DEV_DIE_LOCATION_MAIN), DEV_DIE_TYPE_NULL) << e;
    EXPECT_EQ(mgr.get_hbm_code_of(part), "") << e;
    EXPECT_FALSE(mgr.test_part_trait_of(part, 48)) << e;
  }
  // The last error is cleared so that the next expectation sees only what this call records.
  standin_set_last_error("");
  // Passing the invalid die location gives the NULL die type and records an error that names it as
  // 11.
  EXPECT_EQ(mgr.get_device_die_type_of(static_cast<DEV_PART_ENUM>(5), DEV_DIE_LOCATION_INVALID), DEV_DIE_TYPE_NULL);
  EXPECT_EQ(standin_last_error(), "invalid die location 11");
  EXPECT_EQ(mgr.get_base_device_of(static_cast<DEV_DEVICE_ENUM>(859)), DEV_DEVICE_INVALID);
  EXPECT_EQ(dstr_get_dev_device_enum_by_string("tk9"), DEV_DEVICE_INVALID);
  EXPECT_EQ(standin_last_error(), "unknown device \"tk9\"");
  // Values that have no name in the set give an empty string.
  EXPECT_EQ(dstr_get_user_string(static_cast<DEV_DEVICE_ENUM>(103)), "");
  EXPECT_EQ(dstr_get_user_string(static_cast<DEV_DIE_TYPE_ENUM>(24)), "");
}

TEST(DeviceDatabase, NamesAndLocations) {
  // Name lookups ignore case: "Tk_MiniChip" finds 120 and "hssi_2_1" finds 5. User strings come
  // back in upper case.
  EXPECT_EQ(dstr_get_dev_device_enum_by_string("tk5revb"), 115u);
  EXPECT_EQ(dstr_get_dev_device_enum_by_string("Tk_MiniChip"), 120u);
  EXPECT_EQ(dstr_get_user_string(static_cast<DEV_DEVICE_ENUM>(121)), "TK_MINIMINICHIP");
  EXPECT_EQ(dstr_get_user_string(DEV_DIE_TYPE_PALMO2E_REVB), "PALMO2E_REVB");
  EXPECT_EQ(dstr_get_user_string(DEV_DIE_TYPE_NULL), "NULL");
  EXPECT_EQ(dstr_get_user_string(DEV_DIE_TYPE_KELP_REVA), "KELP_REVA");
  const struct {
    const char* name;
    DWORD location;
  } locations[] = {{"HSSI_2_0", 2}, {"HSSI_0_1", 3},  {"hssi_2_1", 5}, {"MAIN", 6}, {"UIB_01", 8},
                   {"UIB_11", 10},  {"HSSI_3_0", 11}, {"UIB_2", 11},   {"", 11}};
  // Unknown location names, including the empty one, give 11, the same value reported as an
  // invalid die location above.
  for (const auto& l : locations) EXPECT_EQ(dstr_get_dev_die_location_enum_by_string(l.name), l.location) << l.name;
}

TEST(DeviceDatabase, ManagerKeepsItsSnapshotAcrossAnOverride) {
  // A manager keeps the device set it was built from. Once the override is active, a new manager
  // answers from the fixture, where part 2 is device 301 and part 7 does not exist, while the
  // older manager still maps part 7 to 105.
  DEV_PART_MANAGER before;
  STANDIN_DEVICE_SET_OVERRIDE scope(device_set_fixture("array_type_26.xml"));
  DEV_PART_MANAGER during;
  EXPECT_EQ(before.get_device_of(static_cast<DEV_PART_ENUM>(7)), 105u);
  EXPECT_EQ(during.get_device_of(static_cast<DEV_PART_ENUM>(2)), 301u);
  EXPECT_EQ(during.get_device_of(static_cast<DEV_PART_ENUM>(7)), DEV_DEVICE_INVALID);
}

TEST(DeviceGrammar, FamiliesAndPcfs) {
  // The device lookup ignores case ("WL6"); an unknown device gives an empty family.
  EXPECT_EQ(ZAVDEV_DEVICE_GRAMMAR_MGR::get_pcf_family_pcf("tk5"), "tuskar_family");
  EXPECT_EQ(ZAVDEV_DEVICE_GRAMMAR_MGR::get_pcf_family_pcf("WL6"), "wiralunde_family");
  EXPECT_EQ(ZAVDEV_DEVICE_GRAMMAR_MGR::get_pcf_family_pcf("tk9"), "");

  // Any of the three part names; unknown names leave the outputs alone.
  const struct {
    const char* name;
    const char* device;
    const char* family;
  } parts[] = {{"TK5-SYN-S1-PKG", "tk5", "tuskar_family"},
               {"tk5rsynb1", "tk5revb", "tuskar_family"},
               {"WL6-SYN-E1", "wl6", "wiralunde_family"},
               {"TK5-SYN-OLD1", "keep", "keep"},
               {"", "keep", "keep"}};
  for (const auto& p : parts) {
    // The "keep" placeholders show whether the call wrote the outputs at all.
    std::string device = "keep", family = "keep";
    ZAVDEV_DEVICE_GRAMMAR_MGR::get_zav_pcfs(p.name, device, family);
    EXPECT_EQ(device, p.device) << p.name;
    EXPECT_EQ(family, p.family) << p.name;
  }
  std::string device, family;
  // This lookup takes a device user name and gives the lower-case device pcf; a part name fills in
  // neither output.
  ZAVDEV_DEVICE_GRAMMAR_MGR::get_dev_pcfs("TK_MINIMINICHIP", device, family);
  EXPECT_EQ(device, "tk_miniminichip");
  EXPECT_EQ(family, "tuskar_family");
  device = family = "";
  ZAVDEV_DEVICE_GRAMMAR_MGR::get_dev_pcfs("TK5-SYN-A1", device, family);
  EXPECT_EQ(device + family, "");

  // With these flags the part name loses its dashes and is upper-cased; an unknown name comes back
  // as it was.
  EXPECT_EQ(ZAVDEV_DEVICE_GRAMMAR_MGR::get_zav_name("tk5r-syn-b1", true, false), "TK5RSYNB1");
  EXPECT_EQ(ZAVDEV_DEVICE_GRAMMAR_MGR::get_zav_name("NOT-A-PART", false, false), "NOT-A-PART");
  // The dashed package name with "-PKG" is rebuilt from the undashed form; an unknown name is
  // returned unchanged.
  EXPECT_EQ(ZAVDEV_DEVICE_GRAMMAR_MGR::get_package_name("TK64SYNM1", false), "TK64-SYN-M1-PKG");
  EXPECT_EQ(ZAVDEV_DEVICE_GRAMMAR_MGR::get_package_name("tk9", false), "tk9");
}

// Both part-number forms are inverse pairs over one table; hashes fit 48 bits.
TEST(PartNumbers, EveryPartRoundTrips) {
  auto set = STANDIN_DEVICE_SET::get();
  std::set<QWORD> hashes;
  std::set<DWORD> indexes;
  for (const STANDIN_PART& part : set->parts()) {
    // Each of a part's three names must give the same index and hash, and both reverse lookups
    // must give the orderable name.
    for (const std::string& name : {part.name, part.package, part.zav_name}) {
      DWORD index = ZAVDEV_MGR::get_opn_enum(name);
      if (part.has_opn_index) {
        EXPECT_EQ(ZAVDEV_MGR::get_opn(index), part.name) << name;
      } else {
        // A part without an index gives the same 0xFFFFFFFF as an unknown name.
        EXPECT_EQ(index, 0xFFFFFFFFu) << name;
      }
      QWORD hash = ZAVDEV_MGR::get_opn_hash(name);
      EXPECT_LT(hash, 1ull << 48) << name;
      EXPECT_EQ(ZAVDEV_MGR::get_opn_from_hash(hash), part.name) << name;
      // Only bits 0-47 identify the part.
      EXPECT_EQ(ZAVDEV_MGR::get_opn_from_hash(hash | (0xABCDull << 48)), part.name) << name;
    }
    // Set insertion fails on a repeat, so these checks show that no two parts share a hash or an
    // index.
    EXPECT_TRUE(hashes.insert(part.opn_hash).second) << part.name;
    if (part.has_opn_index) {
      EXPECT_TRUE(indexes.insert(part.opn_index).second) << part.name;
    }
  }
  // The shipped set has 14 parts, 11 of them with an index.
  EXPECT_EQ(hashes.size(), 14u);
  EXPECT_EQ(indexes.size(), 11u);  // three parts are hash only
  EXPECT_EQ(ZAVDEV_MGR::get_opn_enum("TK4-SYN-H2"), 0xFFFFFFFFu);
  EXPECT_EQ(ZAVDEV_MGR::get_opn_enum("nope"), 0xFFFFFFFFu);
  // The not-found hash is all ones, above 48 bits, so it cannot equal the hash of a real part.
  EXPECT_EQ(ZAVDEV_MGR::get_opn_hash("nope"), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(ZAVDEV_MGR::get_opn(0xFFFFFFFF), "");
  EXPECT_EQ(ZAVDEV_MGR::get_opn_from_hash(0xFFFFFFFFFFFFFFFFull), "");
  EXPECT_EQ(ZAVDEV_MGR::get_opn_hash("TK0-SYN-X1"), 0x5E0000000001ull);
  EXPECT_EQ(ZAVDEV_MGR::get_opn(10), "WL6-SYN-E1");
}

TEST(PartNumbers, FirstPartOfADevice) {
  // The device name is matched in any case ("TK4"); an unknown device gives an empty part name.
  EXPECT_EQ(ZAVDEV_MGR::get_part_name_from_pcf("tk5"), "TK5-SYN-A1");
  EXPECT_EQ(ZAVDEV_MGR::get_part_name_from_pcf("TK4"), "TK4-SYN-H1");
  EXPECT_EQ(ZAVDEV_MGR::get_part_name_from_pcf("tk9"), "");
}
