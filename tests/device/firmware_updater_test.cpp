/*
 * Tests the firmware-updater table, which maps JTAG ids to device names within a named family. The
 * tests look up devices by id and ids by device, and check both the returned values and the
 * assertion texts raised on failure. Each table row is round-tripped through both look-ups. The
 * table is also checked row by row against the shipped parts list.
 */
#include <fstream>
#include <sstream>

#include "kestro_common_firmware.h"
#include "kestro_test_support.h"

namespace {

using FirmwareUpdater = KestroTest;

// The last argument picks the miss behaviour: true gives an empty name, false raises the error
// checked below.
TEST_F(FirmwareUpdater, DeviceOfAJtagId) {
  struct Case {
    std::string family;
    DWORD id;
    DWORD mask;
    bool row_mask;
    std::string device;
  };
  const Case cases[] = {
      {"tuskar", 0x01700FFF, 0xFFFFFFFF, false, "tk7"},
      // Bits outside the row's mask do not count.
      {"tuskar", 0x31500FFF, 0, true, "tk5"},
      {"tuskar", 0x02500FFF, 0xFFFFFFFF, true, "tk5revb"},
      {"tuskar", 0x01670FFF, 0xFFFFFFFF, true, "tk6_4"},
      {"tuskar", 0x01000FFF, 0xFFFFFFFF, true, "tk0"},
      // The caller's mask of 0 matches the first row.
      {"tuskar", 0x12345678, 0, false, "tk7"},
      // The caller's mask is ignored with the row mask.
      {"tuskar", 0x01200FFF, 0, true, "tk2"},
      {"tuskar", 0x0AB00FFF, 0xFFFFFFFF, true, ""},
      {"wiralunde", 0x03600FFF, 0xFFFFFFFF, true, "wl6"},
      {"wiralunde", 0x01700FFF, 0xFFFFFFFF, true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_device(c.family, c.id, c.mask, c.row_mask, true), c.device)
        << std::hex << c.id;
  }
  EXPECT_EQ(error_text([] { KESTRO_COMMON_FIRMWARE::get_device("tuskar", 0x0AB00FFF, 0xFFFFFFFF, true, false); }),
            "Fail to get_device() for JTAGID of 0x0AB00FFF");
  // Family keys match only exactly, so upper case or a "_family" suffix finds no family.
  for (const char* family : {"TUSKAR", "tuskar_family", "other"}) {
    EXPECT_EQ(error_text([&] { KESTRO_COMMON_FIRMWARE::get_device(family, 0x01700FFF, 0, true, true); }),
              "i != M_BITSTREAM_FIRMWARE_UPDATER_DATABASE.end()");
    EXPECT_EQ(error_text([&] { KESTRO_COMMON_FIRMWARE::get_jtagid(family, "tk7"); }),
              "i != M_BITSTREAM_FIRMWARE_UPDATER_DATABASE.end()");
  }
}

TEST_F(FirmwareUpdater, JtagIdOfADevice) {
  EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_jtagid("tuskar", "tk6_4"), 0x01600FFFu);
  // Device names, unlike family names, match in any case.
  EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_jtagid("tuskar", "TK5REVB"), 0x02500FFFu);
  EXPECT_EQ(error_text([] { KESTRO_COMMON_FIRMWARE::get_jtagid("tuskar", "wl6"); }),
            "Fail to get_jtagid() for device wl6");
  EXPECT_EQ(error_text([] { KESTRO_COMMON_FIRMWARE::get_jtagid("tuskar", "tk_minichip"); }),
            "Fail to get_jtagid() for device tk_minichip");
  // Each row's id names its own device back, so no row hides behind an
  // earlier one.
  for (const auto& family : KESTRO_COMMON_FIRMWARE::M_BITSTREAM_FIRMWARE_UPDATER_DATABASE) {
    for (const KESTRO_FW_UPDATER_INFO& row : family.second) {
      // A mask of 0 with the row mask on means each row is matched under its own mask only.
      EXPECT_EQ(KESTRO_COMMON_FIRMWARE::get_device(family.first, row.jtagid, 0, true, false), row.device);
    }
  }
}

// The table carries the ids and masks of the shipped parts list: the first
// line with an id of each device.
TEST_F(FirmwareUpdater, AgreesWithTheShippedPartsList) {
  std::ifstream parts(std::string(KESTRO_SOURCE_DATA_DIR) + "/zav_parts.txt");
  ASSERT_TRUE(parts) << "parts list missing";
  struct Ids {
    std::string family;
    DWORD id;
    DWORD mask;
  };
  std::map<std::string, Ids> first_ids;
  std::string line;
  while (std::getline(parts, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream tokens(line);
    std::vector<std::string> t;
    std::string token;
    while (tokens >> token) t.push_back(token);
    // Every non-comment line must split into exactly 14 whitespace-separated fields.
    ASSERT_EQ(t.size(), 14u) << line;
    // Lines whose flag field is "0" carry no id and are passed over.
    if (t[11] == "0") continue;
    // Field 6 reads "device:family_family"; for example, "tk5:tuskar_family" yields device "tk5"
    // and family "tuskar".
    std::string device = t[6].substr(0, t[6].find(':'));
    std::string family = t[6].substr(t[6].find(':') + 1);
    family = family.substr(0, family.find("_family"));
    // map::insert keeps an existing key, so only the first flagged line of each device counts.
    first_ids.insert({device,
                      {family, static_cast<DWORD>(std::stoul(t[12], nullptr, 16)),
                       static_cast<DWORD>(std::stoul(t[13], nullptr, 16))}});
  }
  size_t rows = 0;
  for (const auto& family : KESTRO_COMMON_FIRMWARE::M_BITSTREAM_FIRMWARE_UPDATER_DATABASE) {
    for (const KESTRO_FW_UPDATER_INFO& row : family.second) {
      ++rows;
      auto i = first_ids.find(row.device);
      ASSERT_NE(i, first_ids.end()) << row.device;
      EXPECT_EQ(i->second.family, family.first) << row.device;
      EXPECT_EQ(i->second.id, row.jtagid) << row.device;
      EXPECT_EQ(i->second.mask, row.jtagmask) << row.device;
    }
  }
  // Guards against rows silently dropped from the table: nine in all families together.
  EXPECT_EQ(rows, 9u);
}

}  // namespace
