/*
 * Tests the writers for the fixed, generic and indexsize actions, each of which appends one block
 * to the fixture's `blocks` list, and the test reads it back with `piece` and `get_dword`. Each
 * test builds an action element from XML with `parse`, calls the writer, and checks the
 * little-endian words at fixed offsets. Values set on a `KESTRO_CMD_ARG` override the element's
 * own values, and an option with empty text falls back to the element. Every refusal is raised as
 * an internal error before a block is added, so the block count is checked to stay the same.
 */
#include "action_writer_test_util.h"

namespace {

// The fixture keeps `options` for the whole test, so a case that sets an option must set every
// option it relies on, including an empty text to clear the previous case's value.
class FirmwareWriter : public ActionWriterTest {
 protected:
  KESTRO_CMD_ARG options{KESTRO_FIRMWARE_ARG_NAMES};
};

// Builds a generic action element with one `raw_data` child per value, written in decimal; an
// empty vector gives an element with no children.
std::string raw_values(const std::vector<DWORD>& values) {
  std::string text = "<generic_action>";
  for (DWORD v : values) text += "<raw_data>" + std::to_string(v) + "</raw_data>";
  return text + "</generic_action>";
}

// Fixed block layout, traced from the first call: code 17, total size 88 (a 24-byte header plus
// two 32-byte hashes), id 0x51, hash count 2, flags 0, version 7, then the hashes in list order.
// The second call passes no hash list and gives the 24-byte header alone, with a count of 0.
TEST_F(FirmwareWriter, FixedActionCarriesIdCountFlagsVersionAndHashes) {
  auto* fixed = parse<VOREN(FIXED_ACTION)>(
      "<fixed_action><firmware_id>0x51</firmware_id><firmware_version>7</firmware_version></fixed_action>");
  BYTE first[32], second[32];
  // The two hashes hold different byte runs (0..31 and 0xA0..0xBF), so a swapped or shifted copy
  // shows up in the comparisons.
  for (int i = 0; i < 32; ++i) first[i] = BYTE(i), second[i] = BYTE(0xA0 + i);
  const std::vector<const BYTE*> hashes = {first, second};
  DWORD id = 0;
  bool pause = false;
  KESTRO_COMMON_ACTION::create_fixed_action(fixed, blocks, id, pause, &hashes, &options);
  KESTRO_COMMON_ACTION::create_fixed_action(fixed, blocks, id, pause, nullptr, &options);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(id, 0x51u);
  EXPECT_FALSE(pause);

  const std::vector<BYTE> with = piece(0);
  EXPECT_EQ(blocks[0].type, KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK);
  ASSERT_EQ(with.size(), 88u);
  EXPECT_EQ(get_dword(&with[0]), 17u);
  EXPECT_EQ(get_dword(&with[4]), 88u);
  EXPECT_EQ(get_dword(&with[8]), 0x51u);
  EXPECT_EQ(get_dword(&with[12]), 2u);
  EXPECT_EQ(get_dword(&with[16]), 0u);  // no FLAGS child
  EXPECT_EQ(get_dword(&with[20]), 7u);
  EXPECT_TRUE(std::equal(first, first + 32, with.begin() + 24));
  EXPECT_TRUE(std::equal(second, second + 32, with.begin() + 56));

  const std::vector<BYTE> without = piece(1);
  ASSERT_EQ(without.size(), 24u);
  EXPECT_EQ(get_dword(&without[4]), 24u);
  EXPECT_EQ(get_dword(&without[12]), 0u);
}

// Flags word: bit 0, bit 1 (pause point), bit 15, the number from bit 16.
TEST_F(FirmwareWriter, FlagsWordAndThePausePoint) {
  // Worked case: flag0 (1), flag15 (0x8000) and number 0x1234 << 16 (0x12340000) give 0x12348001.
  // `pause_point` alone sets bit 1, which is 2, and also reports `pause` as true.
  struct {
    const char* flags;
    DWORD word;
    bool pause;
  } cases[] = {
      {"<flags pause_point=\"ON\"/>", 2, true},
      {"<flags flag0=\"ON\" flag15=\"ON\" number=\"0x1234\"/>", 0x12348001, false},
      {"<flags/>", 0, false},
  };
  for (const auto& c : cases) {
    auto* fixed = parse<VOREN(FIXED_ACTION)>(std::string("<fixed_action>") + c.flags + "</fixed_action>");
    // `id` starts at 99 so the check proves that the writer overwrites it, even when neither the
    // element nor the options give a firmware id.
    DWORD id = 99;
    bool pause = false;
    KESTRO_COMMON_ACTION::create_fixed_action(fixed, blocks, id, pause, nullptr, &options);
    EXPECT_EQ(get_dword(blocks.back().data + 16), c.word) << c.flags;
    EXPECT_EQ(pause, c.pause) << c.flags;
    EXPECT_EQ(id, 0u) << "no id anywhere gives 0";
  }

  // A second FIXED action while the pause point is pending writes nothing.
  auto* fixed = parse<VOREN(FIXED_ACTION)>("<fixed_action/>");
  DWORD id = 0;
  // A pause point still pending from an earlier action makes the writer refuse before it appends
  // anything.
  bool pause = true;
  const size_t before = blocks.size();
  expect_internal_error([&] { KESTRO_COMMON_ACTION::create_fixed_action(fixed, blocks, id, pause, nullptr, &options); },
                        "!pause_point");
  EXPECT_EQ(blocks.size(), before);
  pause = false;
  fixed = parse<VOREN(FIXED_ACTION)>("<fixed_action/>");
  // A null options pointer is refused even when the element is valid.
  expect_internal_error([&] { KESTRO_COMMON_ACTION::create_fixed_action(fixed, blocks, id, pause, nullptr, nullptr); },
                        "action != NULL && arg != NULL");

  // The number has 16 bits of room; a wider one is refused, not cut.
  auto* wide = parse<VOREN(FIXED_ACTION)>("<fixed_action><flags number=\"0x10000\"/></fixed_action>");
  // 0x10000 is 65536, one past the largest 16-bit value 0xFFFF.
  expect_internal_error([&] { KESTRO_COMMON_ACTION::create_fixed_action(wide, blocks, id, pause, nullptr, &options); },
                        "FLAGS attribute number value 65536 does not fit in 16 bits");
  EXPECT_EQ(blocks.size(), before);
}

TEST_F(FirmwareWriter, OptionsTakePrecedenceOverTheElement) {
  auto* fixed = parse<VOREN(FIXED_ACTION)>(
      "<fixed_action><firmware_id>5</firmware_id><firmware_version>6</firmware_version></fixed_action>");
  // With empty option texts the element's id 5 and version 6 are used. Worked case: "19.5.10"
  // gives major 19 (0x13) in the top byte, minor 5 at bit 16 and update 10 (0x0A) at bit 8, so the
  // word is 0x13050A00. A plain number such as 4097 is written as it is.
  struct {
    const char* id;
    const char* version;
    DWORD want_id;
    DWORD want_version;
  } cases[] = {
      {"", "", 5, 6},
      {"0x1234", "", 0x1234, 6},
      // 24.1.2 is the version word 0x18120000; the action keeps the major
      // byte and moves minor and update to bits 16 and 8.
      {"", "24.1.2", 5, 0x18010200},
      {"", "19.5.10", 5, 0x13050A00},
      {"", "4097", 5, 4097},
  };
  for (const auto& c : cases) {
    options.set_arg("firmware_id", c.id);
    options.set_arg("firmware_version", c.version);
    DWORD id = 0;
    bool pause = false;
    KESTRO_COMMON_ACTION::create_fixed_action(fixed, blocks, id, pause, nullptr, &options);
    EXPECT_EQ(id, c.want_id) << c.id;
    // The id is read back at offset 8 and the version at offset 20, matching the layout checked in
    // the first test.
    EXPECT_EQ(get_dword(blocks.back().data + 8), c.want_id) << c.id;
    EXPECT_EQ(get_dword(blocks.back().data + 20), c.want_version) << c.version;
  }

  // Option texts that are not numbers or versions are refused, not read as 0.
  const struct {
    const char* name;
    const char* text;
    const char* error;
  } bad[] = {
      {"firmware_id", "12ab", "Firmware option firmware_id: \"12ab\" is not a number (not a number)"},
      {"firmware_version", "24.16.0", "Firmware option firmware_version: version minor 16 is not below 16"},
      {"firmware_version", "24.1",
       "Firmware option firmware_version: \"24.1\" is not a version <major>.<minor>.<update>"},
  };
  // An internal error releases what the request tracked: every case reads
  // its element afresh.
  for (const auto& b : bad) {
    fixed = parse<VOREN(FIXED_ACTION)>("<fixed_action/>");
    // Each bad case gets a fresh argument set, so only the one bad option is present and the
    // fixture's `options` stay untouched.
    KESTRO_CMD_ARG arg(KESTRO_FIRMWARE_ARG_NAMES);
    arg.set_arg(b.name, b.text);
    DWORD id = 0;
    bool pause = false;
    const size_t before = blocks.size();
    expect_internal_error([&] { KESTRO_COMMON_ACTION::create_fixed_action(fixed, blocks, id, pause, nullptr, &arg); },
                          b.error);
    EXPECT_EQ(blocks.size(), before) << b.text;
  }
}

TEST_F(FirmwareWriter, GenericActionBlockTypeFollowsTheFirstWord) {
  // The first raw word chooses the block type. 17 gives a fixed block, 16 upgrade, 2 keys and 32
  // key challenge, and any other code, such as 99, gives a hashable block. The second word must
  // equal the byte size, 4 per value; for example, three values give 12.
  struct {
    std::vector<DWORD> values;
    KESTRO_BISTREAM_BLOCK_TYPE type;
  } cases[] = {
      {{17, 8}, KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK},
      {{16, 12, 0xABCD}, KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK},
      {{2, 8}, KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK},
      {{32, 8}, KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK},
      {{99, 8}, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK},
  };
  for (const auto& c : cases) {
    KESTRO_COMMON_ACTION::create_generic_action(parse<VOREN(GENERIC_ACTION)>(raw_values(c.values)), blocks);
    const KESTRO_BITSTREAM_BLOCK& block = blocks.back();
    EXPECT_EQ(block.type, c.type) << c.values[0];
    ASSERT_EQ(block.size, 4 * c.values.size());
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(get_dword(block.data + 4 * i), c.values[i]);
  }

  // A whole block of values.
  std::vector<DWORD> full(1024, 0x5A5A5A5A);
  // 1024 values with a size word of 4096 (1024 × 4) are accepted, and the last value lands at byte
  // offset 4092.
  full[0] = 99;
  full[1] = 4096;
  KESTRO_COMMON_ACTION::create_generic_action(parse<VOREN(GENERIC_ACTION)>(raw_values(full)), blocks);
  EXPECT_EQ(blocks.back().size, 4096u);
  EXPECT_EQ(get_dword(blocks.back().data + 4092), 0x5A5A5A5Au);
}

TEST_F(FirmwareWriter, GenericActionRefusals) {
  const std::string usage =
      "Generic action is used incorrectly.\n"
      "    There must at least two raw data but less than 1024 raw data.\n"
      "    First data indicates the type.\n"
      "    Second data indicates the action size which need to match up as well";
  // The 1025 values carry the matching size word 4100, so only the value count causes the refusal.
  std::vector<DWORD> too_many(1025, 1);
  too_many[1] = 4100;
  const struct {
    std::vector<DWORD> values;
    std::string error;
  } cases[] = {
      {{}, usage},
      {{17}, usage},
      {too_many, usage},
      {{17, 12}, usage},
      {{17, 8, 1}, usage},
      // A zero first word is PADDING_ACTION and would hide what follows.
      {{0, 8}, usage + "\n    First data 0 is PADDING_ACTION, which ends the action list"},
  };
  for (const auto& c : cases) {
    auto* generic = parse<VOREN(GENERIC_ACTION)>(raw_values(c.values));
    expect_internal_error([&] { KESTRO_COMMON_ACTION::create_generic_action(generic, blocks); }, c.error);
  }
  // None of the refused calls added a block, and the fixture starts each test with no blocks.
  EXPECT_TRUE(blocks.empty());
  expect_internal_error([&] { KESTRO_COMMON_ACTION::create_generic_action(nullptr, blocks); }, "action != NULL");
}

TEST_F(FirmwareWriter, IndexsizeValuesFromOptionsOrElement) {
  // Block layout: code 39, size 24, then eight 16-bit words. These are the flags and then areg1 to
  // areg7, each taken from the options where they are given and from these attributes otherwise.
  auto* indexsize = parse<VOREN(INDEXSIZE_ACTION)>(
      "<indexsize_action flags=\"1\" areg1=\"11\" areg2=\"12\" areg3=\"13\" areg4=\"14\" areg5=\"15\" areg6=\"16\" "
      "areg7=\"0xFFFF\"/>");
  // In the aregs list, position n sets aregn, and -1 keeps the element's value; spaces around an
  // item are accepted. With eight items only the first seven fill areg1 to areg7, and the eighth
  // does not appear in the block.
  struct {
    const char* flags;
    const char* aregs;
    std::vector<WORD> want;
  } cases[] = {
      {"", "", {1, 11, 12, 13, 14, 15, 16, 0xFFFF}},
      {"", "-1,5", {1, 11, 5, 13, 14, 15, 16, 0xFFFF}},
      {"0x22", "7", {0x22, 7, 12, 13, 14, 15, 16, 0xFFFF}},
      // Options are read afresh on every call: nothing of the last one stays.
      {"", "1,2,3,4,5,6,7,8", {1, 1, 2, 3, 4, 5, 6, 7}},
      {"", "-1, -1 ,9", {1, 11, 12, 9, 14, 15, 16, 0xFFFF}},
  };
  for (const auto& c : cases) {
    options.set_arg("indexsize_flags", c.flags);
    options.set_arg("indexsize_aregs", c.aregs);
    KESTRO_COMMON_ACTION::create_indexsize_action(indexsize, blocks, &options);
    const std::vector<BYTE> bytes = piece(blocks.size() - 1);
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(get_dword(&bytes[0]), 39u);
    EXPECT_EQ(get_dword(&bytes[4]), 24u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(get_word(&bytes[8 + 2 * i]), c.want[i]) << c.aregs << " value " << i;
  }
}

TEST_F(FirmwareWriter, IndexsizeRefusals) {
  // Any value wider than 16 bits is refused, whether it comes from an element attribute, the flags
  // option or an aregs item. A non-numeric item is refused, and so is an empty item between two
  // commas.
  const struct {
    const char* element;
    const char* flags;
    const char* aregs;
    std::string error;
  } cases[] = {
      {"<indexsize_action areg3=\"0x10000\"/>", "", "", "(value & 0xFFFF0000) == 0"},
      {"<indexsize_action/>", "0x10000", "", "(value & 0xFFFF0000) == 0"},
      {"<indexsize_action/>", "", "-1,65536", "(value & 0xFFFF0000) == 0"},
      {"<indexsize_action/>", "", "1,x", "Firmware option indexsize_aregs: \"x\" is not a number (not a number)"},
      {"<indexsize_action/>", "", "1,,2", "Firmware option indexsize_aregs: \"\" is not a number (empty number)"},
  };
  for (const auto& c : cases) {
    options.set_arg("indexsize_flags", c.flags);
    options.set_arg("indexsize_aregs", c.aregs);
    auto* element = parse<VOREN(INDEXSIZE_ACTION)>(c.element);
    expect_internal_error([&] { KESTRO_COMMON_ACTION::create_indexsize_action(element, blocks, &options); }, c.error);
  }
  EXPECT_TRUE(blocks.empty());
  auto* plain = parse<VOREN(INDEXSIZE_ACTION)>("<indexsize_action/>");
  // A null options pointer is refused even for an element with no attributes.
  expect_internal_error([&] { KESTRO_COMMON_ACTION::create_indexsize_action(plain, blocks, nullptr); }, "arg != NULL");
  expect_internal_error([&] { KESTRO_COMMON_ACTION::create_indexsize_action(nullptr, blocks, &options); },
                        "action != NULL");
}

}  // namespace
