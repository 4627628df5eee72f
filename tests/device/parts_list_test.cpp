// Parts list, PCF and JTAG look-ups, and the family-variant tags of a part.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kestro_common_dev.h"
#include "kestro_scratch_dir.h"
#include "kestro_sof_helper.h"
#include "kestro_test_access.h"
#include "kestro_test_support.h"
#include "rux_gen.h"

namespace {

// The shipped parts list lies beside the test program; tests that need their
// own list write it into a fresh module folder.
class PartsLookup : public KestroTest {
 protected:
  void TearDown() override {
    gen_set_module_path("");
    KestroTest::TearDown();
  }
  void use_parts_list(const std::string& text) {
    new_folder();
    std::ofstream(folder_ + "/zav_parts.txt") << text;
    gen_set_module_path(folder_);
  }
  void use_missing_parts_list() {
    new_folder();
    gen_set_module_path(folder_);
  }
  // A fresh module folder of the test's own.
  void new_folder() {
    scratch_.reset(new ScratchDir("kestro_parts_"));
    folder_ = scratch_->path();
  }
  std::unique_ptr<ScratchDir> scratch_;
  std::string folder_;
};

std::string line(const std::string& name, uint32_t device, const std::string& pcf, uint32_t flag,
                 const std::string& id) {
  return name + " " + std::to_string(device) + " 0 0 0 0 " + pcf + " 0 0 0 0 " + std::to_string(flag) + " " + id +
         " 0xFFFFFFFF\n";
}

TEST_F(PartsLookup, PcfFieldForms) {
  use_parts_list("# comment line\n" + line("PCFA", 105, "tk5:TUSKAR_FAMILY", 1, "0x1") +
                 line("PCFA", 107, "tk7:other_family", 1, "0x1") + line("PCFB", 105, "NONE:tuskar_family", 1, "0x1") +
                 line("PCFC", 105, "tk7", 1, "0x1") + line("PCFN", 105, "NONE", 1, "0x1") +
                 line("PCFD", 105, "tk5:tuskar", 1, "0x1"));
  struct CASE {
    const char* part;
    const char* device_pcf;
    const char* family_pcf;
  };
  // Outputs start as "old"/"old_family": a form that sets nothing leaves them.
  const CASE cases[] = {
      {"pcfa", "tk5", "tuskar"},  // first of two lines counts; the part matches in any case
      {"PCFB", "", "tuskar"},     // NONE before the colon
      {"PCFC", "tk7", "old"},     // no colon: the family stays
      {"PCFN", "old", "old"},     // NONE alone sets nothing
      {"PCFX", "old", "old"},     // no line for the part
  };
  for (const CASE& c : cases) {
    std::string device_pcf = "old";
    std::string family_pcf = "old";
    KESTRO_COMMON_DEV::read_pcf_from_zav_parts(c.part, device_pcf, family_pcf);
    EXPECT_EQ(device_pcf, c.device_pcf) << c.part;
    EXPECT_EQ(family_pcf, c.family_pcf) << c.part;
  }
  std::string device_pcf;
  std::string family_pcf;
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::read_pcf_from_zav_parts("PCFD", device_pcf, family_pcf); }),
            "Family PCF \"tuskar\" missing keyword \"_family\"");
}

// A line too long to be a parts-list line is skipped with a warning; the
// lines after it still count.
TEST_F(PartsLookup, LongLineHidesNothing) {
  std::string long_line = "LONGPART 105 0 0 0 0 tk5:tuskar_family 0 0 0 0 1 0x1 0x1 #" + std::string(1100, 'x') + "\n";
  use_parts_list(long_line + line("AFTERLONG", 703, "afterlong:tuskar_family", 1, "0x0ABCDFFF"));
  std::string device_pcf;
  std::string family_pcf;
  KESTRO_COMMON_DEV::read_pcf_from_zav_parts("AFTERLONG", device_pcf, family_pcf);
  EXPECT_EQ(device_pcf, "afterlong");
  uint32_t id = 0;
  uint32_t mask = 0;
  EXPECT_TRUE(KESTRO_COMMON_DEV_TEST_ACCESS::read_jtag_by_part("AFTERLONG", id, mask));
  EXPECT_EQ(id, 0x0ABCDFFFu);
  DEV_DEVICE_ENUM device = DEV_DEVICE_ENUM(703);
  id = 0;
  EXPECT_TRUE(KESTRO_COMMON_DEV_TEST_ACCESS::read_jtag_by_name(device, "", id, mask));
  EXPECT_EQ(id, 0x0ABCDFFFu);
  // Found in the second pass; the long line is reported once all the same.
  device = DEV_DEVICE_INVALID;
  id = 0;
  EXPECT_TRUE(KESTRO_COMMON_DEV_TEST_ACCESS::read_jtag_by_name(device, "afterlong", id, mask));
  EXPECT_EQ(id, 0x0ABCDFFFu);
  // The long line itself gives nothing.
  KESTRO_COMMON_DEV::read_pcf_from_zav_parts("LONGPART", device_pcf, family_pcf);
  EXPECT_EQ(device_pcf, "afterlong");
  std::string expected = "Line 1 of parts list " + folder_ + "/zav_parts.txt has " +
                         std::to_string(long_line.size() - 1) + " characters and is skipped";
  EXPECT_EQ(printed_texts(), std::vector<std::string>(5, expected));
}

// The parts list is bounded: one of 16 MiB is read, one byte more is refused
// from its size, unread.
TEST_F(PartsLookup, ListAboveTheBoundIsRefusedUnread) {
  use_parts_list(line("BIGLIST", 704, "biglist:tuskar_family", 1, "0x0ABCEFFF"));
  const std::string path = folder_ + "/zav_parts.txt";
  std::filesystem::resize_file(path, 16u << 20);
  std::string device_pcf;
  std::string family_pcf;
  KESTRO_COMMON_DEV::read_pcf_from_zav_parts("BIGLIST", device_pcf, family_pcf);
  EXPECT_EQ(device_pcf, "biglist");
  std::filesystem::resize_file(path, (16u << 20) + 1);
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::read_pcf_from_zav_parts("BIGLIST", device_pcf, family_pcf); }),
            "Bad " + path);
}

TEST_F(PartsLookup, LookupByPartStopsAtFirstLine) {
  use_parts_list(line("OLDPART", 105, "tk5:tuskar_family", 0, "0x00000000") +
                 line("OLDPART", 105, "tk5:tuskar_family", 1, "0x0EEEEFFF") +
                 line("BADID", 105, "tk5:tuskar_family", 1, "0x1G"));
  uint32_t id = 7;
  uint32_t mask = 7;
  EXPECT_FALSE(KESTRO_COMMON_DEV_TEST_ACCESS::read_jtag_by_part("oldpart", id, mask));
  EXPECT_FALSE(KESTRO_COMMON_DEV_TEST_ACCESS::read_jtag_by_part("NOSUCHPART", id, mask));
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV_TEST_ACCESS::read_jtag_by_part("BADID", id, mask); }), "valid");
}

TEST_F(PartsLookup, LookupByDevicePassesOverFlagZero) {
  use_parts_list(line("D1", 700, "dev700:tuskar_family", 0, "0x00000000") +
                 line("D2", 700, "dev700:tuskar_family", 1, "0x0DDDDFFF"));
  DEV_DEVICE_ENUM device = DEV_DEVICE_ENUM(700);
  uint32_t id = 0;
  uint32_t mask = 0;
  EXPECT_TRUE(KESTRO_COMMON_DEV_TEST_ACCESS::read_jtag_by_name(device, "", id, mask));
  EXPECT_EQ(id, 0x0DDDDFFFu);
  EXPECT_EQ(mask, 0xFFFFFFFFu);
  device = DEV_DEVICE_ENUM(701);
  EXPECT_FALSE(KESTRO_COMMON_DEV_TEST_ACCESS::read_jtag_by_name(device, "", id, mask));
}

// The passes of the look-up by name, on devices of the shipped set: 115
// (TK5REVB) has the base device 105 (TK5); 700 is no device of the set.
TEST_F(PartsLookup, LookupByNamePasses) {
  use_parts_list(
      // "tk5": the line of 115 matches in pass 1, the later line of 105 in pass 0, which wins
      line("Q1", 115, "tk5:tuskar_family", 1, "0x0AAAAFFF") + line("Q2", 105, "tk5:tuskar_family", 1, "0x0BBBBFFF") +
      // "nobase": 115 matches only in pass 3, 700 (no base device) already in pass 1
      line("N1", 115, "nobase:tuskar_family", 1, "0x01111FFF") +
      line("N2", 700, "nobase:tuskar_family", 1, "0x02222FFF") +
      // "pcfonly": only pass 3; a flag-0 candidate moves the device all the same
      line("P1", 115, "pcfonly:tuskar_family", 1, "0x03333FFF") +
      line("Z1", 105, "zeroflag:tuskar_family", 0, "0x00000000"));
  struct CASE {
    const char* name;
    bool found;
    uint32_t device;
    uint32_t id;
  };
  const CASE cases[] = {
      {"tk5", true, 105, 0x0BBBBFFF},
      {"nobase", true, 700, 0x02222FFF},
      {"pcfonly", true, 115, 0x03333FFF},
      {"zeroflag", false, 105, 0},
  };
  for (const CASE& c : cases) {
    DEV_DEVICE_ENUM device = DEV_DEVICE_INVALID;
    uint32_t id = 0;
    uint32_t mask = 0;
    EXPECT_EQ(KESTRO_COMMON_DEV_TEST_ACCESS::read_jtag_by_name(device, c.name, id, mask), c.found) << c.name;
    EXPECT_EQ(uint32_t(device), c.device) << c.name;
    EXPECT_EQ(id, c.id) << c.name;
  }
}

TEST_F(PartsLookup, MissingListFindsNothing) {
  use_missing_parts_list();
  std::string device_pcf = "old";
  std::string family_pcf = "old";
  KESTRO_COMMON_DEV::read_pcf_from_zav_parts("TK5-SYN-A1", device_pcf, family_pcf);
  EXPECT_EQ(device_pcf, "old");
  uint32_t id = 0;
  uint32_t mask = 0;
  EXPECT_FALSE(KESTRO_COMMON_DEV_TEST_ACCESS::read_jtag_by_part("TK5-SYN-A1", id, mask));
  DEV_DEVICE_ENUM device = DEV_DEVICE_ENUM(702);
  EXPECT_FALSE(KESTRO_COMMON_DEV_TEST_ACCESS::read_jtag_by_name(device, "", id, mask));
}

TEST_F(PartsLookup, DevicePcfs) {
  struct CASE {
    const char* part;
    const char* device_pcf;
    const char* family_pcf;
  };
  const CASE cases[] = {
      {"TK5-SYN-A1", "tk5", "tuskar"},     // a known part
      {"tk5rsynb1", "tk5revb", "tuskar"},  // its programming name
      {"WL6", "wl6", "wiralunde"},         // a device name
      {"TK5-SYN-OLD1", "tk5", "tuskar"},   // known only to the parts list
      {"NOWHERE", "", ""},
  };
  for (const CASE& c : cases) {
    std::string device_pcf;
    std::string family_pcf;
    KESTRO_COMMON_DEV::get_device_pcfs(c.part, device_pcf, family_pcf);
    EXPECT_EQ(device_pcf, c.device_pcf) << c.part;
    EXPECT_EQ(family_pcf, c.family_pcf) << c.part;
  }
  std::string device_pcf;
  std::string family_pcf;
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::get_device_pcfs("", device_pcf, family_pcf); }),
            "part_name.size() > 0");
}

TEST_F(PartsLookup, JtagInfoOfDevicesAndParts) {
  uint32_t id = 0;
  uint32_t mask = 0;
  uint32_t base_id = 0;
  uint32_t base_mask = 0;
  // A part of a device with a base device: own and base pairs differ.
  KESTRO_COMMON_DEV::get_jtag_info("TK5R-SYN-B1", "tk5revb", id, mask, base_id, base_mask);
  EXPECT_EQ(id, 0x02500FFFu);
  EXPECT_EQ(mask, 0x4FF07FFFu);
  EXPECT_EQ(base_id, 0x01500FFFu);
  EXPECT_EQ(base_mask, 0x4FF07FFFu);
  // A device without one: the base pair copies its own.
  KESTRO_COMMON_DEV::get_jtag_info("tk6_4", "tk6_4", id, mask, base_id, base_mask);
  EXPECT_EQ(id, 0x01600FFFu);
  EXPECT_EQ(base_mask, 0x8FF8FFFFu);
  // Neither device nor part: the look-up goes by the device PCF, and both
  // pairs hold the base device's values.
  KESTRO_COMMON_DEV::get_jtag_info("SOME-DESIGN", "tk5revb", id, mask, base_id, base_mask);
  EXPECT_EQ(id, 0x01500FFFu);
  EXPECT_EQ(base_id, 0x01500FFFu);

  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::get_jtag_info("TK5-SYN-A1", "", id, mask, base_id, base_mask); }),
            "!device_pcf.empty()");
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::get_jtag_info("X", "nodevice", id, mask, base_id, base_mask); }),
            "read_jtag_from_zav_parts(device_enum, device_pcf, id, mask)");
}

TEST_F(PartsLookup, PartJtagFallbacks) {
  struct CASE {
    const char* part;
    const char* device_pcf;
    uint32_t id;
    uint32_t mask;
  };
  const CASE cases[] = {
      {"TK7-SYN-X1", "tk7", 0x01700FFF, 0xCFF07FFF},       // its own line
      {"tk5-syn-s1", "tk5", 0x01500FFF, 0x4FF07FFF},       // through its package name
      {"TK5R-SYN-B1", "tk5revb", 0x02500FFF, 0x4FF07FFF},  // through its programming name
      {"TK64-SYN-M1", "tk6_4", 0x01600FFF, 0x8FF8FFFF},    // no line: from its device
  };
  for (const CASE& c : cases) {
    uint32_t id = 0;
    uint32_t mask = 0;
    KESTRO_COMMON_DEV::get_part_jtag_info(c.part, c.device_pcf, id, mask);
    EXPECT_EQ(id, c.id) << c.part;
    EXPECT_EQ(mask, c.mask) << c.part;
  }
  uint32_t id = 0;
  uint32_t mask = 0;
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::get_part_jtag_info("TK7-SYN-X1", "", id, mask); }),
            "Missing PCF to get_part_jtag_info() for device \"TK7-SYN-X1\"");
}

TEST_F(PartsLookup, FamilyVariantTags) {
  struct CASE {
    const char* part;
    std::vector<std::string> tags;
  };
  const CASE cases[] = {
      // the ASIC tag, last, keeps the HBM tags out although the main die is of the HBM kind
      {"TK2-SYN-U1", {"PART_IS_SOC", "PART_HAS_UIB", "PART_HAS_UIB_ASIC"}},
      {"TK4-SYN-H1", {"PART_IS_SOC", "PART_HAS_UIB", "TK4_PART_HAS_UIB_HBM_REVA"}},
      {"TK4-SYN-H2", {"PART_IS_SOC", "PART_HAS_UIB", "TK4_PART_HAS_UIB_HBM_REVB"}},
      {"WL6-SYN-E1", {"PART_IS_SOC", "WL6_REVA"}},
      {"TK5-SYN-A1", {}},
      {"NOT-A-PART", {}},
  };
  for (const CASE& c : cases) {
    KESTRO_SOF_BASIC_INFO info;
    KESTRO_COMMON_DEV::get_dev_part_info(c.part, info);
    EXPECT_EQ(info.family_variant, c.tags) << c.part;
  }
  KESTRO_SOF_BASIC_INFO info;
  info.family_variant.push_back("PART_IS_SOC");
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::get_dev_part_info("TK2-SYN-U1", info); }),
            "info.family_variant.size() == 0");
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::get_dev_part_info("", info); }), "!part_name.empty()");
}

}  // namespace
