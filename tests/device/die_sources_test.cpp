// Sources of a device's die grid and the retry order that combines them.
#include "kestro_common_dev.h"
#include "kestro_sof_reader.h"
#include "kestro_test_access.h"
#include "kestro_test_fixtures.h"
#include "kestro_test_support.h"
#include "rux_cfg_ini.h"
#include "standin_device_set.h"
#include "zav_options.h"

namespace {

class DieSources : public KestroTest {
 protected:
  void TearDown() override {
    cfg_remove_value("");
    KestroTest::TearDown();
  }
};

// Source codes of a retry code: count in bits 0-3, then one source per nibble.
uint32_t retry_code(std::initializer_list<uint32_t> sources) {
  // The low nibble holds the count and each source takes the next nibble, so {0, 1, 2} gives 3 | 0
  // << 4 | 1 << 8 | 2 << 12 = 0x2103.
  uint32_t code = static_cast<uint32_t>(sources.size());
  uint32_t shift = 4;
  for (uint32_t source : sources) {
    code |= source << shift;
    shift += 4;
  }
  return code;
}

// Two columns, three rows, then one generator code per die, two per row in row order; the length
// must be 2 + 2 * 3 = 8.
const std::vector<uint32_t> kTk5List = {2, 3, 0, 0, 3, 3, 1, 1};

// Copies the 12 packed bytes of a die info so that they compare as one vector.
std::vector<uint8_t> bytes(const uint8_t* data) { return std::vector<uint8_t>(data, data + 12); }

void expect_row_kinds(const KESTRO_DIE_INFO& info, const char* const names[3]) {
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 2; ++x) {
      const KESTRO_PALMO_DIE_INFO& die = info.palmo_die[x][y];
      // Both columns of a row must match the same map entry, and the revision stays zero when the
      // source gives none.
      const KESTRO_PALMO_INFO& row = M_KESTRO_PALMO_INFO_MAP.at(names[y]);
      EXPECT_EQ(die.type, row.type) << x << y;
      EXPECT_EQ(die.voren_type, row.voren_type) << x << y;
      EXPECT_EQ(die.variant, row.variant) << x << y;
      EXPECT_EQ(die.revision, 0u) << x << y;
    }
  }
}

// A tile sector of the options message at column x, row y.
void add_tile(PB::OPTIONS& options, uint32_t x, uint32_t y, const char* die, bool is_tile = true) {
  PB::OPTIONS_SECTOR* sector = options.add_sectors();
  sector->set_type(1);
  // In a sector, x0 holds the row and x1 the column.
  sector->set_x0(y);
  sector->set_x1(x);
  sector->set_is_tile(is_tile);
  // A non-tile sector carries no die name, state or compatibility.
  if (!is_tile) return;
  sector->set_palmo_type(die);
  sector->set_state(1);
  sector->set_compatibility(1);
}

PB::OPTIONS six_tiles() {
  PB::OPTIONS options;
  // Row 0 is lower case, yet it matches the upper-case Q4370A kind in kTk5Rows, so die names match
  // without regard to case.
  const char* rows[3] = {"q4370a", "Q4386A", "Q4372A"};
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 2; ++x) add_tile(options, x, y, rows[y]);
  // An ordinary sector is skipped.
  PB::OPTIONS_SECTOR* core = options.add_sectors();
  // Only type 1 sectors describe tiles, so this type 0 sector adds nothing to the grid.
  core->set_type(0);
  core->set_x0(0);
  core->set_x1(0);
  return options;
}

const char* const kTk5Rows[3] = {"Q4370A", "Q4386A", "Q4372A"};

TEST_F(DieSources, ParameterListWhenNoSourceAnswers) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_TUSKAR_DIE_INFO info;
  // With no reader and an empty part name, all three sources fail, and the grid comes from
  // kTk5List, with 4 returned.
  EXPECT_EQ(KESTRO_COMMON_DEV::retry_to_get_die_info(nullptr, "tk5", kTk5List, &info, retry_code({0, 1, 2}), ""), 4u);
  expect_row_kinds(info, kTk5Rows);
  EXPECT_EQ(info.palmo_die[1][2].mask, 0x3CFu);
  EXPECT_EQ(info.palmo_die[0][0].state, 1u);
  for (uint32_t x = 0; x < 2; ++x)
    for (uint32_t y = 0; y < 2; ++y) EXPECT_EQ(info.uib_die[x][y].mask, 0u);
  // Codes 0x001, 0x005, 0x003 per column; masks 0x3CF; no UIB bits.
  EXPECT_EQ(bytes(info.compatible_id_value),
            (std::vector<uint8_t>{0x01, 0x14, 0x30, 0x00, 0x01, 0x14, 0x30, 0x00, 0, 0, 0, 0}));
  // The masks 0x3CF at bits 0, 10 and 20 OR to 0x3CFF3FCF, which gives the bytes CF 3F FF 3C; both
  // columns are the same.
  EXPECT_EQ(bytes(info.compatible_id_mask),
            (std::vector<uint8_t>{0xCF, 0x3F, 0xFF, 0x3C, 0xCF, 0x3F, 0xFF, 0x3C, 0, 0, 0, 0}));
  // Messages come in source order 0, 1, 2 for the palmo grid, then the UIB grid is tried from SOF
  // data and DEV on its own.
  const std::vector<std::string> expected = {
      "Get PALMO die information from SOF option",
      "SOF Reader is not available to get the PALMO die information from SOF option",
      "Get PALMO die information from SOF data",
      "SOF Reader is not available to get the PALMO die information from SOF data",
      "Get PALMO die information from DEV",
      "SOF Reader is not available to get the PALMO die information from DEV (need part name)",
      "External part name is not available to get the PALMO die information from DEV",
      "SOF Reader is not available to get the UIB die information from SOF data",
      "External part name is not available to get the UIB die information from DEV"};
  EXPECT_EQ(printed_texts(), expected);
}

TEST_F(DieSources, OptionsAnswerFirst) {
  KESTRO_SOF_READER reader;
  reader.set_device_name("TK5-SYN-A1");
  KESTRO_SOF_READER_TEST_ACCESS::set_option_data(reader, six_tiles());
  KESTRO_TUSKAR_DIE_INFO info;
  // The option data answers first, so source 0 is returned.
  EXPECT_EQ(KESTRO_COMMON_DEV::retry_to_get_die_info(&reader, "tk5", kTk5List, &info, retry_code({0, 1, 2}), ""), 0u);
  expect_row_kinds(info, kTk5Rows);
  // The UIB positions of a part without UIB dies keep the UIB mask.
  for (uint32_t x = 0; x < 2; ++x)
    for (uint32_t y = 0; y < 2; ++y) {
      EXPECT_EQ(info.uib_die[x][y].mask, 511u);
      EXPECT_EQ(info.uib_die[x][y].id, 0u);
    }
  EXPECT_EQ(bytes(info.compatible_id_value),
            (std::vector<uint8_t>{0x01, 0x14, 0x30, 0x00, 0x01, 0x14, 0x30, 0x00, 0, 0, 0, 0}));
  // The UIB masks 511 fill bits 64 to 95 and also set bits 30 to 31 and 62 to 63, which turns
  // bytes 3 and 7 from 0x3C into 0xFC.
  EXPECT_EQ(bytes(info.compatible_id_mask),
            (std::vector<uint8_t>{0xCF, 0x3F, 0xFF, 0xFC, 0xCF, 0x3F, 0xFF, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(DieSources, DeviceDatabaseAnswersFirstInItsOrder) {
  KESTRO_SOF_READER reader;
  reader.set_device_name("TK2-SYN-U1");
  KESTRO_SOF_READER_TEST_ACCESS::set_option_data(reader, six_tiles());
  KESTRO_TUSKAR_DIE_INFO info;
  // The code tries DEV first, so the device database answers and 2 is returned, even though the
  // option data would also answer.
  EXPECT_EQ(KESTRO_COMMON_DEV::retry_to_get_die_info(&reader, "tk2", kTk5List, &info, retry_code({2, 0, 1}), ""), 2u);
  // HSSI_<y>_<x> of the part: 0_0 29, 0_1 32, 1_0 35, 1_1 38, 2_0 46, 2_1 29.
  const uint32_t variants[3][2] = {{43700, 43720}, {43710, 43860}, {43940, 43700}};
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 2; ++x) EXPECT_EQ(info.palmo_die[x][y].variant, variants[y][x]) << x << y;
  // Row 2 of column 0 takes its type from the part's own tile, not from the row kind of the option
  // data.
  EXPECT_EQ(info.palmo_die[0][2].type, 7u);
  // The UIB ASIC at UIB_00.
  EXPECT_EQ(info.uib_die[0][0].type, 2u);
  EXPECT_EQ(info.uib_die[0][0].id, 20u);
  EXPECT_EQ(info.uib_die[0][0].get_code(), 2u);
  // Only UIB_00 holds an ASIC in this part; the other positions keep id 0.
  EXPECT_EQ(info.uib_die[1][1].id, 0u);
}

TEST_F(DieSources, RetryCodeAndListChecks) {
  KESTRO_TUSKAR_DIE_INFO info;
  const char* const length_check =
      "DWORD(palmo_pcf_info.size()) == (2 + (palmo_pcf_info.at(0) * palmo_pcf_info.at(1)))";
  struct CASE {
    const char* device;
    std::vector<uint32_t> list;
    bool with_info;
    uint32_t code;
    const char* error;
  };
  // retry_code({1, 1}) names source 1 twice, and the second use is refused.
  const CASE cases[] = {
      {"tk5", kTk5List, true, retry_code({1, 1}), "(tracking & 2) == 0"},
      // The list is refused before the code is even looked at.
      {"tk5", {2, 3, 0, 0, 3}, true, 0, length_check},
      // A column count that wraps in 32 bits must not pass the length check.
      {"tk5", {0x80000001u, 2, 0, 0}, true, 0x201, length_check},
      {"tk5", {2, 3}, true, 0x201, "palmo_pcf_info.size() > 2"},
      {"tk5", kTk5List, true, 4, "retry_count >= 1 && retry_count <= 3"},
      {"tk5", kTk5List, true, 0x31, "source < 3"},
      {"", kTk5List, true, 0x21, "device_pcf.size()"},
      {"tk5", kTk5List, false, 0x21, "info != NULL"},
  };
  // The code and list are checked before any source is tried, so no reader is needed for these
  // errors.
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << c.device << " code 0x" << std::hex << c.code);
    EXPECT_EQ(error_text([&] {
                KESTRO_COMMON_DEV::retry_to_get_die_info(nullptr, c.device, c.list, c.with_info ? &info : nullptr,
                                                         c.code, "");
              }),
              c.error);
  }
  // A code with no generator row.
  EXPECT_EQ(error_text([&] {
              // A list of one die with generator code 7 fails the map lookup.
              KESTRO_COMMON_DEV_TEST_ACCESS::from_pcf(&info, {1, 1, 7});
            }),
            "i != M_KESTRO_PALMO_INFO_MAP.end()");
  EXPECT_EQ(error_text([&] {
              // A column count of 3 passes the length check, since 2 + 3 * 1 = 5, but it exceeds
              // the grid's two columns.
              KESTRO_COMMON_DEV_TEST_ACCESS::from_pcf(&info, {3, 1, 0, 0, 0});
            }),
            "x < info->MAX_PALMO_X");
}

TEST_F(DieSources, CompatibilityMaskSettings) {
  KESTRO_TUSKAR_DIE_INFO info;
  KESTRO_COMMON_DEV_TEST_ACCESS::from_pcf(&info, kTk5List);
  EXPECT_EQ(info.palmo_die[0][0].mask, 0x3CFu);
  // 0xFFF is kept to the 10 bits of a palmo mask, giving 0x3FF.
  cfg_set_value("KESTRO_COMPAT_ID_PALMO_MASK", "0xFFF");
  KESTRO_COMMON_DEV_TEST_ACCESS::from_pcf(&info, kTk5List);
  EXPECT_EQ(info.palmo_die[0][0].mask, 0x3FFu);
  // A per-kind key beats the general one.
  cfg_set_value("KESTRO_COMPAT_ID_PALMO_PALMO3_REVA_MASK", "0x10F");
  KESTRO_COMMON_DEV_TEST_ACCESS::from_pcf(&info, kTk5List);
  EXPECT_EQ(info.palmo_die[0][0].mask, 0x3FFu);
  // The per-kind key changes only row 1, while row 0 keeps the general 0x3FF.
  EXPECT_EQ(info.palmo_die[0][1].mask, 0x10Fu);
  // A UIB mask is stored as read, and the packing then refuses it.
  cfg_set_value("KESTRO_COMPAT_ID_UIB_MASK", "512");
  // Source 2 with a part name reads the UIB masks from the configuration, and packing then refuses
  // 512.
  EXPECT_EQ(error_text(
                [&] { KESTRO_COMMON_DEV::retry_to_get_die_info(nullptr, "tk5", kTk5List, &info, 0x21, "TK5-SYN-A1"); }),
            "mask < 512");
  // The UIB mask is not clipped the way the palmo mask is, so the refused value stays in the
  // record.
  EXPECT_EQ(info.uib_die[0][0].mask, 512u);
}

TEST_F(DieSources, OptionSectorRules) {
  KESTRO_TUSKAR_DIE_INFO info;
  // Without an options message, or without sectors, the options source gives no answer rather than
  // an error.
  EXPECT_FALSE(KESTRO_COMMON_DEV_TEST_ACCESS::from_option(nullptr, "P", &info));
  PB::OPTIONS options;
  EXPECT_FALSE(KESTRO_COMMON_DEV_TEST_ACCESS::from_option(&options, "P", &info));
  // Once sectors exist, the part name is required and is checked before the sectors are read.
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV_TEST_ACCESS::from_option(&options, "", &info); }), "!part_name.empty()");

  // Three tiles, one of them an empty slot: the slot keeps mask 0x3FF only.
  add_tile(options, 0, 0, "Q4371B");
  add_tile(options, 1, 0, "", false);
  add_tile(options, 0, 1, "q6620a");
  // State 0 is allowed; only values other than 0 and 1 are refused.
  options.mutable_sectors(2)->set_state(0);
  ASSERT_TRUE(KESTRO_COMMON_DEV_TEST_ACCESS::from_option(&options, "P", &info));
  // The variant and revision are taken from the die name Q4371B.
  EXPECT_EQ(info.palmo_die[0][0].variant, 43711u);
  EXPECT_EQ(info.palmo_die[0][0].revision, 1u);
  EXPECT_EQ(info.palmo_die[1][0].type, 0u);
  EXPECT_EQ(info.palmo_die[1][0].mask, 0x3FFu);
  EXPECT_EQ(info.palmo_die[0][1].type, 9u);
  EXPECT_EQ(info.palmo_die[0][1].state, 0u);
  EXPECT_EQ(info.palmo_die[0][1].compatibility, 1u);

  struct CASE {
    void (*edit)(PB::OPTIONS&);
    const char* error;
  };
  // Taking type 1 away from sector 0 leaves two tile sectors, and only 1, 3, 4 or 6 are accepted.
  const CASE cases[] = {
      {[](PB::OPTIONS& o) { o.mutable_sectors(1)->clear_x0(); },
       "sector.has_type() && sector.has_x0() && sector.has_x1()"},
      {[](PB::OPTIONS& o) { o.mutable_sectors(1)->set_x1(2); }, "sector.x1() < info->MAX_PALMO_X"},
      {[](PB::OPTIONS& o) { o.mutable_sectors(1)->set_x0(3); }, "sector.x0() < info->MAX_PALMO_Y"},
      {[](PB::OPTIONS& o) { o.mutable_sectors(0)->set_state(2); },
       "info->palmo_die[x][y].state == 0 || info->palmo_die[x][y].state == 1"},
      {[](PB::OPTIONS& o) { o.mutable_sectors(0)->set_compatibility(2); },
       "info->palmo_die[x][y].compatibility == 0 || info->palmo_die[x][y].compatibility == 1"},
      {[](PB::OPTIONS& o) { o.mutable_sectors(0)->set_type(0); },
       "hssi_sector_size == 1 || hssi_sector_size == 3 || hssi_sector_size == 4 || hssi_sector_size == 6"},
      {[](PB::OPTIONS& o) { o.mutable_sectors(0)->set_palmo_type("q9999a"); },
       "Part P has unsupported palmo type q9999a"},
  };
  for (const CASE& c : cases) {
    // Each edit applies to a copy, so every case starts from the same three valid sectors.
    PB::OPTIONS edited = options;
    c.edit(edited);
    EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV_TEST_ACCESS::from_option(&edited, "P", &info); }), c.error);
  }
}

TEST_F(DieSources, DieNames) {
  uint32_t type = 0, voren_type = 0, variant = 0, mask = 0;
  // A lower-case name resolves like its upper-case form, and the empty argument gives the default
  // palmo mask 0x3CF.
  KESTRO_COMMON_DEV::get_die_info("q4372c", type, voren_type, variant, mask, "");
  EXPECT_EQ(type, 3u);
  EXPECT_EQ(voren_type, 2u);
  EXPECT_EQ(variant, 43722u);
  EXPECT_EQ(mask, 0x3CFu);
  // An unknown revision letter is refused even when the base name is known.
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV::get_die_info("q4370z", type, voren_type, variant, mask, ""); }),
            "Palmo type q4370z is not supported");
}

TEST_F(DieSources, ImageTileRecords) {
  KESTRO_SOF_READER reader;
  reader.set_device_name("TK5-SYN-A1");
  const uint8_t byte = 1;
  // Two records name the same tile at x1 y2, and the die there is taken from its name, q4386b.
  reader.add_data("hssi", "cff", "cnt_hssi_data_cff_x1_y2", "q4386b", 1, 2, 8, 1, 1, &byte);
  reader.add_data("hssi", "klmm", "cnt_hssi_data_klmm_x1_y2", "q4386b", 1, 2, 32, 1, 1, &byte);
  // A die name of "N/A" leaves slot x0 y0 untouched.
  reader.add_data("hssi", "cff", "cnt_hssi_data_cff_x0_y0", "N/A", 0, 0, 8, 1, 1, &byte);
  // An aib record does not set a palmo slot, so x0 y1 stays empty.
  reader.add_data("aib", "cff", "cnt_aib_data_cff_x0_y1", "1", 0, 1, 8, 1, 1, &byte);
  KESTRO_TUSKAR_DIE_INFO info;
  ASSERT_TRUE(KESTRO_COMMON_DEV_TEST_ACCESS::from_sof_data(&reader, &info));
  EXPECT_EQ(info.palmo_die[1][2].variant, 43861u);
  EXPECT_EQ(info.palmo_die[1][2].revision, 1u);
  EXPECT_EQ(info.palmo_die[1][2].state, 1u);
  EXPECT_EQ(info.palmo_die[0][0].type, 0u);
  EXPECT_EQ(info.palmo_die[0][1].type, 0u);

  KESTRO_SOF_READER empty;
  // A reader with no records gives no answer, while a null reader is an error.
  EXPECT_FALSE(KESTRO_COMMON_DEV_TEST_ACCESS::from_sof_data(&empty, &info));
  EXPECT_EQ(error_text([&] { KESTRO_COMMON_DEV_TEST_ACCESS::from_sof_data(nullptr, &info); }), "sof_reader != NULL");
}

TEST_F(DieSources, DeviceDatabaseTiles) {
  KESTRO_TUSKAR_DIE_INFO info;
  // The tk6_4 grid has two rows, so row 2 keeps the empty-slot mask 0x3FF.
  ASSERT_TRUE(KESTRO_COMMON_DEV::get_die_info_from_dev("TK64-SYN-M1", &info));
  // HSSI_0_1 holds moss, HSSI_1_1 nothing; the tk6_4 grid has no third row.
  EXPECT_EQ(info.palmo_die[1][0].type, 9u);
  EXPECT_EQ(info.palmo_die[1][0].voren_type, 0u);
  EXPECT_EQ(info.palmo_die[1][1].type, 0u);
  EXPECT_EQ(info.palmo_die[1][1].mask, 0x3FFu);
  EXPECT_EQ(info.palmo_die[1][1].state, 0u);
  EXPECT_EQ(info.palmo_die[0][2].mask, 0x3FFu);

  KESTRO_SETTING_MGR::set_standalone_exe(true);
  // An unknown part name gives false and prints why, in standalone mode.
  EXPECT_FALSE(KESTRO_COMMON_DEV::get_die_info_from_dev("NOT-A-PART", &info));
  EXPECT_EQ(printed_texts(), std::vector<std::string>{"Part \"NOT-A-PART\" is not a valid Taviron part"});
}

TEST_F(DieSources, HbmCodes) {
  KESTRO_TUSKAR_DIE_INFO info;
  KESTRO_COMMON_DEV::get_uib_die_info("TK4-SYN-H1", &info);
  for (uint32_t x = 0; x < 2; ++x)
    for (uint32_t y = 0; y < 2; ++y) {
      const KESTRO_UIB_DIE_INFO& die = info.uib_die[x][y];
      // Every UIB position of this part gets the same code, with the full 9-bit mask.
      EXPECT_EQ(die.type, 1u);
      EXPECT_EQ(die.density, 0u);
      EXPECT_EQ(die.mfg_id, 1u);
      EXPECT_EQ(die.revision, 0u);
      EXPECT_EQ(die.id, 10u);
      EXPECT_EQ(die.mask, 511u);
    }
  // The H2 part differs in density and id at UIB position [1][1].
  KESTRO_COMMON_DEV::get_uib_die_info("TK4-SYN-H2", &info);
  EXPECT_EQ(info.uib_die[1][1].density, 1u);
  EXPECT_EQ(info.uib_die[1][1].id, 11u);

  // Parts of a fixture set with the codes B, D and none.
  std::string fixture = device_set_fixture("hbm_codes.xml");
  // From here until the default set is loaded again, part lookups use the fixture's parts.
  ASSERT_EQ(STANDIN_DEVICE_SET::load(fixture), "");
  KESTRO_TUSKAR_DIE_INFO fx;
  KESTRO_COMMON_DEV::get_uib_die_info("FX1-SYN-B1", &fx);
  EXPECT_EQ(fx.uib_die[1][1].density, 0u);
  EXPECT_EQ(fx.uib_die[1][1].mfg_id, 1u);
  EXPECT_EQ(fx.uib_die[1][1].revision, 1u);
  // The error is kept as text so that it is compared only after the default set is back.
  std::string d_error = error_text([&] { KESTRO_COMMON_DEV::get_uib_die_info("FX1-SYN-D1", &fx); });
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_TUSKAR_DIE_INFO none;
  // An empty HBM code is not an error: it prints a warning in standalone mode and leaves mfg_id 0.
  KESTRO_COMMON_DEV::get_uib_die_info("FX1-SYN-N1", &none);
  // Unknown parts leave the grid alone.
  none.uib_die[1][0].mask = 7;
  // An unknown part changes nothing, so the mask 7 that was set by hand survives.
  KESTRO_COMMON_DEV::get_uib_die_info("NOT-A-PART", &none);
  // The default set is loaded again before any expectation, so a failure below cannot leave the
  // fixture set loaded for later tests.
  ASSERT_EQ(STANDIN_DEVICE_SET::load(STANDIN_DEVICE_SET::default_path()), "");
  EXPECT_EQ(d_error,
            "Part FX1-SYN-D1 has HBM die of UIB_HBM_REVA, expects HBM code to be empty, A, B, C, J, K, L but found "
            "\"D\"");
  EXPECT_EQ(none.uib_die[0][0].type, 1u);
  EXPECT_EQ(none.uib_die[0][0].mfg_id, 0u);
  EXPECT_EQ(none.uib_die[1][0].mask, 7u);
  EXPECT_EQ(printed_texts(),
            std::vector<std::string>{"Part FX1-SYN-N1 has HBM die of UIB_HBM_REVA, but its HBM code is empty"});
}

}  // namespace
