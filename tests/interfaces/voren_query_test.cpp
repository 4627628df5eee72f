// The generator's query face over the shipped device set: run set-up, the
// top parameter blocks, die arrays and the main-descriptor block.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestro_test_fixtures.h"
#include "standin_device_set.h"
#include "zav_voren.h"

namespace {

// Holds one factory and the generator it made; members are built in declaration order, so the
// factory exists before create_generator runs, and destroyed in reverse, so the generator goes
// first.
struct QUERY_RUN {
  std::unique_ptr<VOREN_IGEN_FACTORY> factory{voren_get_factory()};
  std::unique_ptr<VOREN_IGENERATOR> generator{factory->create_generator()};

  // Names the family and device, then runs process_pcfs with both flags false and returns its
  // status code; calling it again on the same run restarts the generator, which StartErrors relies
  // on.
  DWORD start(const std::string& family, const std::string& device) {
    generator->set_family_pcf(family);
    generator->set_device_pcf(device);
    return generator->process_pcfs(false, false);
  }
};

}  // namespace

// Starts a fresh run for every device in the shipped set and checks each counter kind of its
// family against the device's declared arrays.
TEST(VorenQuery, EveryShippedDeviceStartsAndAnswersItsArrays) {
  std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
  for (const STANDIN_DEVICE& device : set->devices()) {
    SCOPED_TRACE(device.pcf);
    QUERY_RUN run;
    // Family given in its "_family" form and the device by user string.
    ASSERT_EQ(run.start(device.family->family_pcf(), device.user_string), VOREN_NO_ERROR) << standin_last_error();
    for (const STANDIN_CNT_KIND& kind : device.family->cnt_kinds) {
      VOREN_IBLOCK* block = run.generator->get_block(kind.name + "_ARRAY", 0);
      const STANDIN_ARRAY* array = device.find_array(kind.name);
      // Presence must match both ways: a block with no declared array, or an array with no block,
      // fails with the kind name.
      ASSERT_EQ(block != nullptr, array != nullptr) << kind.name;
      if (array == nullptr) continue;
      // ARRAY_COUNT holds the x extent at index 0 and the y extent at index 1, and ARRAY_TYPE
      // holds one value per grid cell, so a 4 x 2 grid gives 8.
      EXPECT_EQ(block->get_arg_value("ARRAY_COUNT", 0), array->max_x);
      EXPECT_EQ(block->get_arg_value("ARRAY_COUNT", 1), array->max_y);
      EXPECT_EQ(block->get_arg_count("ARRAY_TYPE"), array->max_x * array->max_y);
      // Every row of CNOC_ADDRESSES has four columns; Tk5SectorArray reads columns 0, 1 and 3 of
      // them.
      EXPECT_EQ(block->get_arg_width("CNOC_ADDRESSES"), 4u);
      // A parameter block has nothing to process and no output.
      EXPECT_FALSE(block->process(false));
      EXPECT_EQ(block->get_data_size(), 0u);
    }
    // Each successful start also builds the main-descriptor block.
    ASSERT_NE(run.generator->get_block("TK_MAIN_DESCR", 0), nullptr);
  }
}

// Checks the concrete tk5 sector and IO parameters; ARRAY_COUNT is one row of width 2, matching
// the "(2 values)" message in the range test.
TEST(VorenQuery, Tk5SectorArray) {
  QUERY_RUN run;
  ASSERT_EQ(run.start("tuskar", "tk5"), VOREN_NO_ERROR);
  VOREN_IBLOCK* sector = run.generator->get_block("SECTOR_ARRAY", 0);
  ASSERT_NE(sector, nullptr);
  EXPECT_EQ(sector->get_arg_value("ARRAY_COUNT", 0), 4u);
  EXPECT_EQ(sector->get_arg_value("ARRAY_COUNT", 1), 2u);
  EXPECT_EQ(sector->get_arg_width("ARRAY_COUNT"), 2u);
  // f1 = 2, ir = 5, pr = 12, lr = 9, row = y * 4 + x
  const std::vector<DWORD> types = {2, 5, 5, 2, 12, 9, 12, 2};
  ASSERT_EQ(sector->get_arg_count("ARRAY_TYPE"), types.size());
  // Index i is row y * 4 + x, so types[4] = 12 is cell (0, 1) and types[5] = 9 is cell (1, 1).
  for (DWORD i = 0; i < types.size(); ++i) EXPECT_EQ(sector->get_arg_value("ARRAY_TYPE", i), types[i]) << i;
  // Row 5 is (1, 1): lr at CNOC (6, 2) with flag 0.
  EXPECT_EQ(sector->get_arg_value2("CNOC_ADDRESSES", 5, 0), 6u);
  EXPECT_EQ(sector->get_arg_value2("CNOC_ADDRESSES", 5, 1), 2u);
  // Column 3 is the flag: row 5 has 0 while row 0 has 1.
  EXPECT_EQ(sector->get_arg_value2("CNOC_ADDRESSES", 5, 3), 0u);
  EXPECT_EQ(sector->get_arg_value2("CNOC_ADDRESSES", 0, 3), 1u);
  // 32 equals 8 rows times the width of 4.
  EXPECT_EQ(sector->get_arg_size("CNOC_ADDRESSES"), 32u);
  // Chains padded to the longest list: row 4 (pr) has one chain.
  EXPECT_EQ(sector->get_arg_width("BBUS_CHAIN_SIZES"), 2u);
  // Row 4 has a single chain of 13; its second column is padding and reads 0.
  EXPECT_EQ(sector->get_arg_value2("BBUS_CHAIN_SIZES", 4, 0), 13u);
  EXPECT_EQ(sector->get_arg_value2("BBUS_CHAIN_SIZES", 4, 1), 0u);
  VOREN_IBLOCK* io = run.generator->get_block("IO_ARRAY", 0);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->get_arg_value("IOSSM_AUX_MASTER", 0), 1u);
  EXPECT_EQ(io->get_arg_value("IOSSM_AUX_MASTER", 1), 0u);
}

// Each bad read must return 0 and leave a last-error text naming the block, the parameter and the
// limit that was passed.
TEST(VorenQuery, ReadsOutOfRangeGiveZeroAndAReason) {
  QUERY_RUN run;
  ASSERT_EQ(run.start("tuskar", "tk5"), VOREN_NO_ERROR);
  VOREN_IBLOCK* sector = run.generator->get_block("SECTOR_ARRAY", 0);
  ASSERT_NE(sector, nullptr);
  struct CASE {
    const char* name;
    DWORD row, column;
    const char* error;
  };
  // Past the last value, past the row width, a missing parameter, and a row
  // whose product with the width would wrap in 32 bits.
  const CASE cases[] = {
      {"ARRAY_TYPE", 8, 0, "SECTOR_ARRAY: row 8 column 0 is out of range (width 1) of ARRAY_TYPE"},
      {"CNOC_ADDRESSES", 0, 4, "SECTOR_ARRAY: row 0 column 4 is out of range (width 4) of CNOC_ADDRESSES"},
      {"NO_SUCH", 0, 0, "SECTOR_ARRAY: no parameter NO_SUCH"},
      {"CNOC_ADDRESSES", 0x40000000, 0,
       "SECTOR_ARRAY: row 1073741824 column 0 is out of range (width 4) of CNOC_ADDRESSES"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    // The error text is cleared first, so the comparison sees only what this read wrote.
    standin_set_last_error("");
    // For row 0x40000000 the product with width 4 is 2^32, which wraps to 0 in a DWORD; the
    // expected text shows the row is still rejected.
    EXPECT_EQ(sector->get_arg_value2(c.name, c.row, c.column), 0u);
    EXPECT_EQ(standin_last_error(), c.error);
  }
  standin_set_last_error("");
  // ARRAY_COUNT has two values, so index 2 is one past the end.
  EXPECT_EQ(sector->get_arg_value("ARRAY_COUNT", 2), 0u);
  EXPECT_EQ(standin_last_error(), "SECTOR_ARRAY: value 2 is out of range (2 values) of ARRAY_COUNT");
  // A missing parameter reports a count and width of 0.
  EXPECT_EQ(sector->get_arg_count("NO_SUCH"), 0u);
  EXPECT_EQ(sector->get_arg_width("NO_SUCH"), 0u);
}

// Before any start every block lookup gives null; after it, block names and instance indexes must
// match exactly.
TEST(VorenQuery, MissingBlocksAndStates) {
  QUERY_RUN run;
  // Nothing is answered before a successful start.
  EXPECT_EQ(run.generator->get_block("SECTOR_ARRAY", 0), nullptr);
  EXPECT_EQ(run.generator->get_block("TK_MAIN_DESCR", 0), nullptr);
  // The start accepts upper-case family and device names and the "_FAMILY" form, unlike block
  // names, where "sector_array" is not found.
  ASSERT_EQ(run.start("TUSKAR_FAMILY", "TK5"), VOREN_NO_ERROR);
  for (const char* name : {"ESRAM_ARRAY", "UIB_ARRAY", "DIB_ARRAY", "NO_SUCH", "sector_array"}) {
    EXPECT_EQ(run.generator->get_block(name, 0), nullptr) << name;
  }
  // SECTOR_ARRAY has only instance 0.
  EXPECT_EQ(run.generator->get_block("SECTOR_ARRAY", 1), nullptr);
  ASSERT_NE(run.generator->get_mgr_param(), nullptr);
  // After start the manager parameters exist, and the CRAM end frame defaults to
  // VOREN_GEN_FRAME_ALL.
  EXPECT_EQ(run.generator->get_mgr_param()->cram_gen_end_frame, VOREN_GEN_FRAME_ALL);

  // tk2 has UIB and DIB, wl6 has ESRAM.
  QUERY_RUN tk2;
  ASSERT_EQ(tk2.start("tuskar", "tk2"), VOREN_NO_ERROR);
  EXPECT_NE(tk2.generator->get_block("UIB_ARRAY", 0), nullptr);
  EXPECT_NE(tk2.generator->get_block("DIB_ARRAY", 0), nullptr);
  QUERY_RUN wl6;
  ASSERT_EQ(wl6.start("wiralunde", "wl6"), VOREN_NO_ERROR);
  EXPECT_NE(wl6.generator->get_block("ESRAM_ARRAY", 0), nullptr);
}

// Each failing start must return its code, set the exact text and leave no blocks; the empty
// family takes the unknown-family path, and a "wiralunde_family" name is reported as "wiralunde".
TEST(VorenQuery, StartErrors) {
  struct CASE {
    const char* family;
    const char* device;
    DWORD code;
    const char* error;
  };
  const CASE cases[] = {
      {"no_such_family", "tk5", VOREN_ERROR_UNKNOWN_FAMILY, "process_pcfs: unknown family \"no_such_family\""},
      {"", "tk5", VOREN_ERROR_UNKNOWN_FAMILY, "process_pcfs: unknown family \"\""},
      {"tuskar", "tk9", VOREN_ERROR_UNKNOWN_DEVICE, "process_pcfs: unknown device \"tk9\""},
      {"wiralunde_family", "tk5", VOREN_ERROR_FAMILY_MISMATCH,
       "process_pcfs: device \"tk5\" is not of family \"wiralunde\""},
      {"tuskar", "wl6", VOREN_ERROR_FAMILY_MISMATCH, "process_pcfs: device \"wl6\" is not of family \"tuskar\""},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.family) + "/" + c.device);
    QUERY_RUN run;
    EXPECT_EQ(run.start(c.family, c.device), c.code);
    EXPECT_EQ(standin_last_error(), c.error);
    EXPECT_EQ(run.generator->get_block("SECTOR_ARRAY", 0), nullptr);
  }
  // A failed restart drops what the earlier run built.
  QUERY_RUN run;
  ASSERT_EQ(run.start("tuskar", "tk5"), VOREN_NO_ERROR);
  ASSERT_NE(run.generator->get_block("SECTOR_ARRAY", 0), nullptr);
  // The restart fails, and the sector block from the first start is no longer reachable.
  EXPECT_EQ(run.start("tuskar", "tk9"), VOREN_ERROR_UNKNOWN_DEVICE);
  EXPECT_EQ(run.generator->get_block("SECTOR_ARRAY", 0), nullptr);
}

// Die-array entries are queued before start and applied by process_pcfs as (x, y, type); the (0,
// 0, 0) entry writes the type cell (0, 0) already has.
TEST(VorenQuery, DieArraysSetAibTypes) {
  QUERY_RUN run;
  run.generator->add_die_array("AIB_ARRAY", 1, 2, 4);
  run.generator->add_die_array("AIB_ARRAY", 0, 0, 0);
  ASSERT_EQ(run.start("tuskar", "tk5"), VOREN_NO_ERROR);
  VOREN_IBLOCK* aib = run.generator->get_block("AIB_ARRAY", 0);
  ASSERT_NE(aib, nullptr);
  // Row 5 = (1, 2): its tile type 2 ("2" at index 1) becomes 4; the rest keep
  // the tile codes 0 0 / 3 3 / 1 1.
  const std::vector<DWORD> expected = {0, 0, 3, 3, 1, 4};
  for (DWORD i = 0; i < expected.size(); ++i) EXPECT_EQ(aib->get_arg_value("ARRAY_TYPE", i), expected[i]) << i;

  // The device set itself is not changed: a second run without die arrays
  // sees the default type again.
  QUERY_RUN plain;
  ASSERT_EQ(plain.start("tuskar", "tk5"), VOREN_NO_ERROR);
  // Index 5 reads 1 again, the value the die array replaced with 4 in the run above.
  EXPECT_EQ(plain.generator->get_block("AIB_ARRAY", 0)->get_arg_value("ARRAY_TYPE", 5), 1u);

  struct CASE {
    const char* name;
    DWORD x, y, type;
  };
  const CASE bad[] = {
      {"AIB_ARRAY", 2, 0, 0},  // x outside the 2 x 3 grid
      {"AIB_ARRAY", 0, 3, 0},  // y outside
      {"AIB_ARRAY", 0, 0, 5},  // type above 4
      {"IO_ARRAY", 0, 0, 0},   // not the die array
      {"aib_array", 0, 0, 0},  // names are exact
  };
  // Each bad entry alone makes the whole start fail with VOREN_ERROR_BAD_DIE_ARRAY, and no AIB
  // block is left.
  for (const CASE& c : bad) {
    SCOPED_TRACE(c.name);
    QUERY_RUN failing;
    failing.generator->add_die_array(c.name, c.x, c.y, c.type);
    EXPECT_EQ(failing.start("tuskar", "tk5"), VOREN_ERROR_BAD_DIE_ARRAY);
    EXPECT_EQ(failing.generator->get_block("AIB_ARRAY", 0), nullptr);
  }
}

TEST(VorenQuery, MainDescriptorBlock) {
  QUERY_RUN run;
  ASSERT_EQ(run.start("tuskar", "tk5"), VOREN_NO_ERROR);
  VOREN_IBLOCK* descr = run.generator->get_block("TK_MAIN_DESCR", 0);
  ASSERT_NE(descr, nullptr);
  EXPECT_TRUE(descr->process(false));
  ASSERT_EQ(descr->get_data_size(), 4096u);
  EXPECT_EQ(descr->get_size(), 4096u);
  // Filling with 0xEE shows any byte copy_data skips; the test requires bytes 5 onward to be
  // written as 0.
  std::vector<BYTE> bytes(4096, 0xEE);
  descr->copy_data(bytes.data());
  EXPECT_EQ(bytes[0], 0x93);
  EXPECT_EQ(bytes[1], 0x65);
  EXPECT_EQ(bytes[2], 0x56);
  EXPECT_EQ(bytes[3], 0x97);
  EXPECT_EQ(bytes[4], 1);
  for (size_t i = 5; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;

  DWORD location = 99, offset = 99, width = 99;
  // The three out values are location, offset and width; OPN_ENUM0 sits at 928 with offset 14 and
  // width 18.
  ASSERT_TRUE(descr->get_option_location("OPN_ENUM0", "TK_MAIN_DESCR", location, offset, width));
  EXPECT_EQ(location, 928u);
  EXPECT_EQ(offset, 14u);
  EXPECT_EQ(width, 18u);
  ASSERT_TRUE(descr->get_option_location("SECTION_MODE_FLAGS_DEVICE_TYPE", "TK_MAIN_DESCR", location, offset, width));
  // Only the sum and the offset are fixed here, so the location must be 344 - 24 = 320.
  EXPECT_EQ(location + offset, 344u);
  EXPECT_EQ(offset, 24u);
  EXPECT_EQ(descr->get_option_size("SECTION_HASH", "TK_MAIN_DESCR"), 32u);
  EXPECT_EQ(descr->get_option_size("QSPI_TABLE", "TK_MAIN_DESCR"), 1664u);
  EXPECT_EQ(descr->get_option_size("NO_SUCH", "TK_MAIN_DESCR"), 0u);
  // Another block name, or a name that differs in case, is not this layout.
  EXPECT_EQ(descr->get_option_size("SECTION_HASH", "OTHER_DESCR"), 0u);
  EXPECT_EQ(descr->get_option_size("section_hash", "TK_MAIN_DESCR"), 0u);
  // Setting the outputs to 99 first lets the test see that a failed lookup writes zeros into all
  // three.
  location = offset = width = 99;
  EXPECT_FALSE(descr->get_option_location("NO_SUCH", "TK_MAIN_DESCR", location, offset, width));
  EXPECT_EQ(location + offset + width, 0u);

  // Only the main-descriptor block answers layout questions.
  VOREN_IBLOCK* sector = run.generator->get_block("SECTOR_ARRAY", 0);
  location = offset = width = 99;
  // The sector block gives false and zeros even for a name the descriptor knows.
  EXPECT_FALSE(sector->get_option_location("SECTION_HASH", "TK_MAIN_DESCR", location, offset, width));
  EXPECT_EQ(location + offset + width, 0u);
  EXPECT_EQ(sector->get_option_size("SECTION_HASH", "TK_MAIN_DESCR"), 0u);
}

// On wl6 every library, direction and codebook query gives 0, while the S4 setup is 48 bytes built
// from manager fields.
TEST(VorenQuery, SetupQueriesAnnounceNothingCompressed) {
  QUERY_RUN run;
  ASSERT_EQ(run.start("wiralunde", "wl6"), VOREN_NO_ERROR);
  VOREN_IGENERATOR* g = run.generator.get();
  EXPECT_EQ(g->get_lib_count(), 0u);
  EXPECT_EQ(g->get_lib_value(0), 0u);
  EXPECT_EQ(g->get_direction_value(1), 0u);
  EXPECT_EQ(g->get_2d_lib_size(), 0u);
  EXPECT_EQ(g->get_morvex_codebook_size(1), 0u);
  ASSERT_EQ(g->get_s4_setup_size(), 48u);
  // These fields are changed after start through the manager pointer, and copy_s4_setup picks them
  // up: mode at byte 0, dummy at 4, SDM full at 8, the rest zero.
  g->get_mgr_param()->tk_s4_mode = 2;
  g->get_mgr_param()->tk_dummy_s4 = 1;
  g->get_mgr_param()->tk_sdm_full = 1;
  std::vector<BYTE> setup(48, 0xEE);
  g->copy_s4_setup(setup.data(), 48);
  std::vector<BYTE> expected(48, 0);
  expected[0] = 2;
  expected[4] = 1;
  expected[8] = 1;
  EXPECT_EQ(setup, expected);
  // A wrong size writes nothing.
  std::vector<BYTE> small(12, 0xEE);
  // The size must match the setup size of 48 exactly; with 12 the buffer keeps its 0xEE.
  g->copy_s4_setup(small.data(), 12);
  EXPECT_EQ(small, std::vector<BYTE>(12, 0xEE));
}

// The factory is deleted right after it makes the generator; the generator must still start and
// answer on its own, here with both process_pcfs flags true.
TEST(VorenQuery, GeneratorOutlivesFactoryAndKeepsItsSnapshot) {
  VOREN_IGEN_FACTORY* factory = voren_get_factory();
  ASSERT_NE(factory, nullptr);
  std::unique_ptr<VOREN_IGENERATOR> generator(factory->create_generator());
  delete factory;
  ASSERT_NE(generator, nullptr);
  generator->set_family_pcf("tuskar");
  generator->set_device_pcf("tk6_4");
  ASSERT_EQ(generator->process_pcfs(true, true), VOREN_NO_ERROR);
  VOREN_IBLOCK* sector = generator->get_block("SECTOR_ARRAY", 0);
  ASSERT_NE(sector, nullptr);
  EXPECT_EQ(sector->get_arg_value("ARRAY_COUNT", 0), 2u);
  // A group can be made and deleted before the generator.
  std::unique_ptr<VOREN_IBLOCK_GROUP> group(generator->create_block_group());
  EXPECT_NE(group, nullptr);
  // A new group reports a descriptor size of 0.
  EXPECT_EQ(group->get_descriptor_size(), 0u);
}

// While the override scope lives, the device set comes from the fixture file: fx1 starts and tk5
// is unknown.
TEST(VorenQuery, OverrideFixtureReachesTheParameterBlocks) {
  const std::string path = device_set_fixture("array_type_26.xml");
  {
    STANDIN_DEVICE_SET_OVERRIDE scope(path);
    QUERY_RUN run;
    ASSERT_EQ(run.start("tuskar", "fx1"), VOREN_NO_ERROR) << standin_last_error();
    // The loader does not judge type indexes; the library's checks must.
    EXPECT_EQ(run.generator->get_block("SECTOR_ARRAY", 0)->get_arg_value("ARRAY_TYPE", 0), 26u);
    QUERY_RUN gone;
    EXPECT_EQ(gone.start("tuskar", "tk5"), VOREN_ERROR_UNKNOWN_DEVICE);
  }
  // Once the scope has ended, the shipped set is in use again and tk5 starts.
  QUERY_RUN back;
  EXPECT_EQ(back.start("tuskar", "tk5"), VOREN_NO_ERROR);
}
