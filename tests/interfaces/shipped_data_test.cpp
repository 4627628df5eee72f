// The shipped synthetic data keeps the range rules that library code relies
// on, and its pieces (device set, parts list) agree with one another.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "standin_device_set.h"

namespace {

const std::string kShippedData = KESTRO_SOURCE_DATA_DIR;

std::shared_ptr<const STANDIN_DEVICE_SET> shipped() {
  std::string error;
  auto set = STANDIN_DEVICE_SET::read(kShippedData + "/device_set/standin_device_set.xml", error);
  EXPECT_TRUE(set) << error;
  return set;
}

bool parse_int(const std::string& text, int base, uint64_t& value) {
  if (text.empty()) return false;
  size_t used = 0;
  try {
    value = std::stoull(text, &used, base);
  } catch (...) {
    return false;
  }
  return used == text.size() && text[0] != '-' && text[0] != '+';
}

struct parts_line {
  int number;
  std::string name;
  uint64_t device_enum = 0;
  std::string device_pcf, family_pcf;
  uint64_t flag = 0, id = 0, mask = 0;
};

// Reads data/zav_parts.txt; every malformed line is a test failure.
std::vector<parts_line> read_parts_list() {
  std::ifstream in(kShippedData + "/zav_parts.txt");
  EXPECT_TRUE(in.good());
  std::vector<parts_line> lines;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    EXPECT_LT(text.size(), 1023u) << "line " << number;
    std::istringstream words(text);
    std::vector<std::string> tokens;
    for (std::string w; words >> w;) tokens.push_back(w);
    if (tokens.empty() || tokens[0][0] == '#') continue;
    EXPECT_EQ(tokens.size(), 14u) << "line " << number;
    if (tokens.size() != 14) continue;
    parts_line line;
    line.number = number;
    line.name = tokens[0];
    uint64_t ignored = 0;
    EXPECT_TRUE(parse_int(tokens[1], 10, line.device_enum)) << "line " << number;
    for (int i : {2, 3, 4, 5, 7, 8, 9, 10})
      EXPECT_TRUE(parse_int(tokens[i], 10, ignored)) << "line " << number << " token " << i + 1;
    EXPECT_TRUE(parse_int(tokens[11], 10, line.flag)) << "line " << number;
    for (int i : {12, 13}) {
      EXPECT_EQ(tokens[i].size(), 10u) << "line " << number;
      EXPECT_EQ(tokens[i].substr(0, 2), "0x") << "line " << number;
    }
    EXPECT_TRUE(parse_int(tokens[12].substr(2), 16, line.id)) << "line " << number;
    EXPECT_TRUE(parse_int(tokens[13].substr(2), 16, line.mask)) << "line " << number;
    size_t colon = tokens[6].find(':');
    EXPECT_NE(colon, std::string::npos) << "line " << number;
    line.device_pcf = tokens[6].substr(0, colon);
    line.family_pcf = colon == std::string::npos ? "" : tokens[6].substr(colon + 1);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

// Range rules of every shipped array, which library checks refuse when a
// fixture breaks them.
TEST(ShippedData, ArraysKeepTheLibraryRangeRules) {
  auto set = shipped();
  ASSERT_TRUE(set);
  EXPECT_EQ(set->devices().size(), 11u);
  for (const STANDIN_DEVICE& device : set->devices()) {
    SCOPED_TRACE(device.pcf);
    const DWORD tiles = device.tile_x * device.tile_y;
    EXPECT_GE(tiles, 1u);
    EXPECT_LE(tiles, 6u);
    for (DWORD code : device.tile_codes) EXPECT_LE(code, 4u);
    ASSERT_TRUE(device.find_array("SECTOR"));
    for (const STANDIN_ARRAY& array : device.arrays) {
      SCOPED_TRACE(array.cnt);
      const STANDIN_CNT_KIND* kind = device.family->find_cnt(array.cnt);
      ASSERT_TRUE(kind);
      const STANDIN_PARAM* count = array.find_param("ARRAY_COUNT");
      ASSERT_TRUE(count);
      ASSERT_EQ(count->values.size(), 2u);
      EXPECT_GT(count->values[0], 0u);
      EXPECT_GT(count->values[1], 0u);
      const STANDIN_PARAM* types = array.find_param("ARRAY_TYPE");
      ASSERT_TRUE(types);
      EXPECT_EQ(types->values.size(), array.max_x * array.max_y);
      for (DWORD t : types->values) EXPECT_LT(t, kind->types.size());
      const STANDIN_PARAM* cnoc = array.find_param("CNOC_ADDRESSES");
      ASSERT_TRUE(cnoc);
      ASSERT_EQ(cnoc->width, 4u);
      for (DWORD row = 0; row < cnoc->row_count(); ++row) {
        DWORD x = cnoc->values[row * 4], y = cnoc->values[row * 4 + 1];
        EXPECT_LE(x, 63u);
        EXPECT_LE(y, 63u);
        // 63 in x marks only the SDM cell (63, 63), and only in SECTOR arrays.
        if (x == 63) {
          EXPECT_EQ(y, 63u) << "row " << row;
          EXPECT_EQ(array.cnt, "SECTOR") << "row " << row;
        }
        EXPECT_LE(cnoc->values[row * 4 + 2], 1u) << "test flag, row " << row;
      }
      if (array.cnt == "SECTOR") {
        EXPECT_LE(array.max_x, 16u);
        EXPECT_LE(array.max_y, 16u);
      }
      if (array.cnt == "AIB") {
        // The AIB grid is the tile grid, and an AIB sector's default type is
        // the tile code at its place.
        EXPECT_EQ(array.max_x, device.tile_x);
        EXPECT_EQ(array.max_y, device.tile_y);
        EXPECT_LE(array.max_x, 2u);
        EXPECT_LE(array.max_y, 3u);
        EXPECT_EQ(types->values, device.tile_codes);
      }
    }
  }
}

// The parts list agrees with the device set, and its JTAG ids tell every
// device apart under every mask in use.
TEST(ShippedData, PartsListAgreesWithTheDeviceSet) {
  auto set = shipped();
  ASSERT_TRUE(set);
  std::vector<parts_line> lines = read_parts_list();
  EXPECT_EQ(lines.size(), 14u);
  std::map<std::string, parts_line> first_id;  // device pcf -> its first flag-1 line
  for (const parts_line& line : lines) {
    SCOPED_TRACE("line " + std::to_string(line.number) + " " + line.name);
    const STANDIN_DEVICE* device = set->find_device_by_enum(static_cast<DWORD>(line.device_enum));
    ASSERT_TRUE(device);
    EXPECT_EQ(line.device_pcf, device->pcf);
    EXPECT_EQ(line.family_pcf, device->family->family_pcf());
    // A name the set knows belongs to a part of that same device.
    if (const STANDIN_PART* part = set->find_part(line.name)) {
      EXPECT_EQ(part->device, device);
    }
    EXPECT_LE(line.flag, 1u);
    if (line.flag == 1) {
      EXPECT_NE(line.id, 0u);
      EXPECT_EQ(line.id & 0xFFF, 0xFFFu);  // the maker field names no maker
      EXPECT_EQ(line.id & line.mask, line.id);
      if (!first_id.count(device->pcf)) {
        first_id[device->pcf] = line;
      } else {
        // A further line for the device repeats its id.
        EXPECT_EQ(line.id, first_id[device->pcf].id);
        EXPECT_EQ(line.mask, first_id[device->pcf].mask);
      }
    }
  }
  for (const STANDIN_DEVICE& device : set->devices()) EXPECT_TRUE(first_id.count(device.pcf)) << device.pcf;
  // Shipped ids and masks do not move.
  const std::map<std::string, std::pair<uint64_t, uint64_t>> expected = {
      {"tk0", {0x01000FFF, 0xCFF07FFF}},         {"tk1", {0x01100FFF, 0xCFF07FFF}},
      {"tk2", {0x01200FFF, 0xCFF07FFF}},         {"tk4", {0x01400FFF, 0x4FF07FFF}},
      {"tk5", {0x01500FFF, 0x4FF07FFF}},         {"tk5revb", {0x02500FFF, 0x4FF07FFF}},
      {"tk6_4", {0x01600FFF, 0x8FF8FFFF}},       {"tk7", {0x01700FFF, 0xCFF07FFF}},
      {"tk_minichip", {0x01900FFF, 0xCFF07FFF}}, {"tk_miniminichip", {0x01A00FFF, 0xCFF07FFF}},
      {"wl6", {0x03600FFF, 0xCFF07FFF}}};
  std::set<uint64_t> masks;
  for (const auto& [pcf, line] : first_id) {
    ASSERT_TRUE(expected.count(pcf)) << pcf;
    EXPECT_EQ(line.id, expected.at(pcf).first) << pcf;
    EXPECT_EQ(line.mask, expected.at(pcf).second) << pcf;
    masks.insert(line.mask);
  }
  for (uint64_t mask : masks) {
    std::map<uint64_t, std::string> seen;
    for (const auto& [pcf, line] : first_id) {
      auto inserted = seen.emplace(line.id & mask, pcf);
      EXPECT_TRUE(inserted.second) << pcf << " and " << inserted.first->second << " agree under mask 0x" << std::hex
                                   << mask;
    }
  }
}

namespace {

// The tile code a die type stands for (generator type - 1): palmo1 0,
// palmo2p 1, palmo2e 2, palmo3 3 and kelp 4, in any revision; -1 otherwise.
int tile_code_of(DWORD die_type) {
  if (die_type >= 29 && die_type <= 40) return static_cast<int>((die_type - 29) / 3);
  if (die_type == 46) return 4;
  return -1;
}

}  // namespace

// Each part's transceiver dies sit where its device's tile grid puts them.
TEST(ShippedData, PartDiesMatchTheTileGrid) {
  auto set = shipped();
  ASSERT_TRUE(set);
  EXPECT_EQ(set->parts().size(), 14u);
  for (const STANDIN_PART& part : set->parts()) {
    SCOPED_TRACE(part.name);
    const STANDIN_DEVICE& device = *part.device;
    for (DWORD x = 0; x < 2; ++x) {
      for (DWORD y = 0; y < 3; ++y) {
        DWORD die = part.die_types[3 * x + y];  // HSSI_<y>_<x>
        SCOPED_TRACE("HSSI_" + std::to_string(y) + "_" + std::to_string(x));
        if (x >= device.tile_x || y >= device.tile_y) {
          EXPECT_EQ(die, STANDIN_DIE_TYPE_NONE);
          continue;
        }
        int code = static_cast<int>(device.tile_codes[y * device.tile_x + x]);
        // The one exception: a moss tile and an empty slot in place of tiles.
        if (part.name == "TK64-SYN-M1" && (die == 41 || die == STANDIN_DIE_TYPE_NONE)) continue;
        EXPECT_EQ(tile_code_of(die), code);
      }
    }
  }
  const STANDIN_PART* m1 = set->find_part("TK64-SYN-M1");
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->die_types[3], 41u);                    // HSSI_0_1
  EXPECT_EQ(m1->die_types[4], STANDIN_DIE_TYPE_NONE);  // HSSI_1_1
}
