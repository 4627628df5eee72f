// Shared constant tables: option-bit names, generic values, record name.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "kestro_common.h"

namespace {

TEST(OptionBitNames, FixedIdsAndNames) {
  const std::vector<std::string>& names = KESTRO_OPTION_BIT_NAMES;
  // 441 entries, including the empty entry at id 0, leave 440 named bits; the set check below
  // proves that no name repeats.
  ASSERT_EQ(441u, names.size());
  ASSERT_EQ(KESTRO_OPTION_BIT_NAME_COUNT, names.size());
  EXPECT_EQ(441u, std::set<std::string>(names.begin(), names.end()).size());
  // Id 0 holds no name, so real bits start at 1.
  EXPECT_EQ("", names[0]);
  // First entry of each range, and the tables the assembler addresses by position.
  const std::pair<uint32_t, const char*> cases[] = {
      {1, "DUMMY1"},
      {31, "RESERVED25"},
      {32, "PREAMBLE"},
      {275, "SA_SEL_DLHV"},
      {276, "CNOC_HDR_X"},
      {301, "BBUS_HDR_SDL"},
      {302, "MAGIC_NUMBER"},
      {354, "PIN_FUNCTIONS"},
      {355, "POWER_TABLE"},
      {356, "QSPI_TABLE"},
      {357, "PAUSE_POINT_TABLE"},
      {358, "PROVIDED_SLOT_TABLE"},
      {359, "USED_SLOT_TABLE"},
      {360, "SECTION_CRC32"},
      {361, "DR_PROG_CLK_DELAY"},
      {398, "RSU_MAX_RETRY"},
      {399, "SO_JTAG_DISABLE"},
      {423, "SO_RESERVED3"},
      {424, "ATO_GLOBAL_TAMPER_DETECTION_ENABLE"},
      {437, "ATO_RESERVED4"},
      {438, "NON_AS_DEVICE"},
      {440, "FUSE_RESERVED0"},
  };
  // The id is streamed with the failure, so a mismatch names its position.
  for (const auto& c : cases) EXPECT_EQ(c.second, names[c.first]) << c.first;
  // Starts at 1 because entry 0 is empty; every other name may hold only upper-case letters,
  // digits and underscores.
  for (size_t i = 1; i < names.size(); ++i) {
    for (char ch : names[i]) ASSERT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_') << names[i];
  }
}

TEST(GenericEnum, ValuesAndNames) {
  const std::vector<std::string>& names = M_ZAV_KESTRO_GENERIC_ENUM_NAMES;
  // 22 names cover values 0 to 21: INVALID at 0 has the empty name and UNKNOWN is last at 21.
  ASSERT_EQ(22u, names.size());
  EXPECT_EQ("", names[ZAV_KESTRO_GENERIC_ENUM_INVALID]);
  // Values run in groups: HPS config order from 1 to 3, SOF file errors from 4 to 17 (REV4 at 11,
  // REV10 at 17), HPS DAP split mode from 18 to 20.
  EXPECT_EQ(1u, static_cast<uint32_t>(ZAV_KESTRO_GENERIC_ENUM_HPS_CONFIG_ORDER_HPS_FIRST));
  EXPECT_EQ("HPS_CONFIG_ORDER_HPS_BY_FPGA", names[3]);
  EXPECT_EQ(4u, static_cast<uint32_t>(ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_POF_ERROR));
  EXPECT_EQ("SOF_FILE_ERROR_PRSEC_ERROR", names[10]);
  EXPECT_EQ("SOF_FILE_ERROR_REV4", names[11]);
  EXPECT_EQ("SOF_FILE_ERROR_REV10", names[17]);
  EXPECT_EQ(18u, static_cast<uint32_t>(ZAV_KESTRO_GENERIC_ENUM_HPS_DAP_SPLIT_MODE_DISABLED));
  EXPECT_EQ("HPS_DAP_SPLIT_MODE_USE_HPS_PINS", names[20]);
  EXPECT_EQ(21u, static_cast<uint32_t>(ZAV_KESTRO_GENERIC_ENUM_UNKNOWN));
}

TEST(EncryptionDataInfoName, IsSixtyFourCharacters) {
  // strlen and the string's size both stop at the first null, so a null inside the name would fail
  // both checks.
  EXPECT_EQ(64u, std::strlen(KESTRO_ENCRYPTION_DATA_INFO_NAME));
  EXPECT_EQ(64u, std::string(KESTRO_ENCRYPTION_DATA_INFO_NAME).size());
}

}  // namespace
