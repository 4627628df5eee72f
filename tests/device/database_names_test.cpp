// Names, firmware kinds and device parameters of the layout database, and the
// family PCF of a device.
#include "database_test_support.h"

namespace {

using DatabaseNames = KestroTest;

// Sets only the position; every other field keeps the default of the address type.
ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS at(uint32_t x, uint32_t y) {
  ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS a;
  a.x = x;
  a.y = y;
  return a;
}

TEST_F(DatabaseNames, SectorTypeNames) {
  KESTRO_DATABASE tk("tuskar", "tk5", "sector");
  KESTRO_DATABASE wl("wiralunde", "wl6", "sector");
  // One index names different types in the two families: index 2 is f1 on tuskar and apls on
  // wiralunde.
  EXPECT_EQ(tk.get_sector_type_name("sector", 2), "f1");
  EXPECT_EQ(wl.get_sector_type_name("sector", 2), "apls");
  // The empty kind keeps SECTOR, chosen on the line before; the next call switches to AIB, whose
  // names stop at index 4, so index 5 further down is refused.
  EXPECT_EQ(tk.get_sector_type_name("", 25), "mp");
  EXPECT_EQ(tk.get_sector_type_name("AIB", 4), "5");
  // An empty kind keeps the one chosen before.
  EXPECT_EQ(tk.get_sector_type_name("", 0), "1");
  EXPECT_EQ(error_text([&] { tk.get_sector_type_name("AIB", 5); }),
            "type < DWORD(M_MAP->at(m_active_cnt_info_index).type.size())");
  EXPECT_EQ(error_text([&] { wl.get_sector_type_name("sector", 7); }),
            "type < DWORD(M_MAP->at(m_active_cnt_info_index).type.size())");
}

TEST_F(DatabaseNames, DesignImageDataNames) {
  // The name is built as cnt_<cnt>_data_<data>_x<x>_y<y> in lower case.
  EXPECT_EQ(KESTRO_DATABASE::make_sof_data_name("core", "cram", 3, 5), "cnt_core_data_cram_x3_y5");
  struct Case {
    const char* family;
    const char* cnt;
    const char* data;
    uint32_t x, y;
    const char* name;
  };
  // Family, layout and data names match without regard to case, and the family picks the IO
  // prefix: io on tuskar, pio on wiralunde. Some data words are replaced, for instance BBUS
  // becomes beadbus.
  const Case cases[] = {
      {"tuskar", "Sector", "Cram", 3, 5, "cnt_core_data_cram_x3_y5"},
      {"tuskar", "SECTOR", "CRAM", 3, 5, "cnt_core_data_cram_x3_y5"},
      {"tuskar", "SECTOR", "BBUS", 0, 0, "cnt_core_data_beadbus_x0_y0"},
      {"wiralunde", "sector", "cram_hipi", 1, 2, "cnt_core_data_hipi_x1_y2"},
      {"tuskar", "IO", "IO_CSR", 0, 1, "cnt_io_data_cff_x0_y1"},
      {"wiralunde", "IO", "IO_CSR", 0, 1, "cnt_pio_data_cff_x0_y1"},
      {"WIRALUNDE", "io", "io_csr", 1, 0, "cnt_pio_data_cff_x1_y0"},
      {"tuskar", "AIB", "PALMO_CSR", 1, 2, "cnt_hssi_data_cff_x1_y2"},
      {"tuskar", "AIB", "AIB_CSR", 1, 2, "cnt_aib_data_cff_x1_y2"},
      {"tuskar", "AIB", "AIBAUX_REFCLK", 0, 0, "cnt_hssi_data_klmm2_x0_y0"},
      // The table is not divided by family.
      {"tuskar", "ESRAM", "ESRAM_BBUS", 0, 0, "cnt_esram_data_beadbus_x0_y0"},
      {"wiralunde", "DIB", "DIB_BBUS", 0, 0, "cnt_dib_data_beadbus_x0_y0"},
  };
  for (const Case& c : cases) {
    auto a = at(c.x, c.y);
    EXPECT_EQ(KESTRO_DATABASE::convert_cnt_data_name_to_sof_data_name(c.family, c.cnt, c.data, &a), c.name);
  }
  auto a = at(0, 0);
  EXPECT_EQ(error_text([&] { KESTRO_DATABASE::convert_cnt_data_name_to_sof_data_name("tuskar", "UIB", "CRAM", &a); }),
            "Unsupported CNT Data name uib+cram to convert to SOF data name");
  // The family is checked before any name.
  EXPECT_EQ(error_text([&] { KESTRO_DATABASE::convert_cnt_data_name_to_sof_data_name("tk5", "", "", &a); }),
            "ZAV_COMMON::compare_strings(family, { \"tuskar\", \"wiralunde\" })");
  EXPECT_EQ(error_text([&] { KESTRO_DATABASE::convert_cnt_data_name_to_sof_data_name("tuskar", "", "CRAM", &a); }),
            "!cnt_name.empty()");
  EXPECT_EQ(error_text([&] { KESTRO_DATABASE::convert_cnt_data_name_to_sof_data_name("tuskar", "IO", "", &a); }),
            "!data_name.empty()");
}

TEST_F(DatabaseNames, FirmwareKinds) {
  KESTRO_DATABASE tk("tuskar", "tk5", "");
  KESTRO_DATABASE wl("wiralunde", "wl6", "");
  struct Case {
    KESTRO_DATABASE* db;
    const char* name;
    uint32_t fw_type, size;
  };
  // The names without a firmware kind for that family, DIB on wiralunde and palmo on tuskar, leave
  // fw_type as it was and size at 0, so the sentinel 9 shows that nothing was written.
  const uint32_t unchanged = 9;
  const Case cases[] = {{&tk, "IO", 2, 96},         {&wl, "IO", 2, 120},         {&tk, "LSM", 0, 16},
                        {&tk, "PALMO_CAL", 4, 32},  {&wl, "UIB", 5, 128},        {&tk, "DIB", 8, 64},
                        {&wl, "DIB", unchanged, 0}, {&tk, "palmo", unchanged, 0}};
  for (const Case& c : cases) {
    uint32_t fw_type = unchanged;
    uint32_t size = 0;
    c.db->get_cnt_type_info(c.name, fw_type, size);
    EXPECT_EQ(fw_type, c.fw_type) << c.name;
    EXPECT_EQ(size, c.size) << c.name;
  }
}

TEST_F(DatabaseNames, DieModelOfTheDatabase) {
  LAYOUT run("tuskar", "tk5");
  KESTRO_TUSKAR_DIE_INFO assembler_dies;
  assembler_dies.palmo_die[0][1].type = 2;
  assembler_dies.palmo_die[0][1].variant = 4371;
  // The die model is copied into the database's own. palmo_die[0][1] belongs to AIB x0 y1, which
  // is linear index 8 + 1 * 2 + 0 = 10 on a 2 x 3 grid; its position packed as y << 16 | x is 1 <<
  // 16.
  run.db->get_tuskar_die_info().copy_from(assembler_dies);
  EXPECT_EQ(run.db->get_aib_palmo_sector_list(1), (std::vector<uint32_t>{1u << 16}));
  // Building the list leaves the cursor on the last AIB sector, x1 y2 at 8 + 5. After the call,
  // the die id can be read on the sector the die belongs to.
  EXPECT_EQ(run.db->get_sector()->linear_index, 8u + 5u);
  EXPECT_EQ(run.db->get_sector_by_linear_index(8 + 2)->palmo_die_id, 4371u);
}

TEST_F(DatabaseNames, TileGridOfADevice) {
  // The answer is the grid size followed by one code per tile: TK5 has a 2 x 3 grid and so 2 + 6
  // values, tk6_4 a 2 x 2 grid and 6 values, tk_minichip a 1 x 1 grid and 3 values. Device names
  // match without regard to case.
  EXPECT_EQ(KESTRO_DATABASE::get_palmo_pcf_info("TK5", 54), (std::vector<uint32_t>{2, 3, 0, 0, 3, 3, 1, 1}));
  EXPECT_EQ(KESTRO_DATABASE::get_palmo_pcf_info("tk6_4", 54), (std::vector<uint32_t>{2, 2, 0, 0, 1, 1}));
  EXPECT_EQ(KESTRO_DATABASE::get_palmo_pcf_info("tk_minichip", 54), (std::vector<uint32_t>{1, 1, 0}));
  // No tile-grid parameter under that key: an empty answer, no error.
  EXPECT_TRUE(KESTRO_DATABASE::get_palmo_pcf_info("tk5", 7).empty());
  EXPECT_EQ(error_text([] { KESTRO_DATABASE::get_palmo_pcf_info("tk9", 54); }), "pcf_info != NULL");
  // A family name has no device information.
  EXPECT_EQ(error_text([] { KESTRO_DATABASE::get_palmo_pcf_info("tuskar_family", 54); }), "device_info != NULL");
  // While fixture lives, the fixture device set takes the place of the shipped one.
  STANDIN_DEVICE_SET_OVERRIDE fixture(device_set_fixture("layout_database.xml"));
  // Five codes for a 2 x 3 grid.
  EXPECT_EQ(error_text([] { KESTRO_DATABASE::get_palmo_pcf_info("fxtiles", 54); }), "parameter->get_length() == count");
}

TEST_F(DatabaseNames, FamilyPcfOfADevice) {
  // With the second argument true, an unknown device raises an error; with false it yields an
  // empty name. An empty device name is refused either way.
  EXPECT_EQ(KESTRO_COMMON_DEV::get_pcf_family_pcf("tk5", true), "tuskar");
  EXPECT_EQ(KESTRO_COMMON_DEV::get_pcf_family_pcf("WL6", false), "wiralunde");
  EXPECT_EQ(KESTRO_COMMON_DEV::get_pcf_family_pcf("tk9", false), "");
  EXPECT_EQ(error_text([] { KESTRO_COMMON_DEV::get_pcf_family_pcf("tk9", true); }),
            "Fail to ZAVDEV_DEVICE_GRAMMAR_MGR::get_pcf_family_pcf() for tk9");
  EXPECT_EQ(error_text([] { KESTRO_COMMON_DEV::get_pcf_family_pcf("", false); }), "device_pcf.size()");
  // wl6 also counts as a tuskar base flow device.
  EXPECT_TRUE(KESTRO_COMMON_DEV::device_is_tuskar_base_flow("wl6"));
  EXPECT_TRUE(KESTRO_COMMON_DEV::device_is_tuskar_base_flow("tk_minichip"));
}

}  // namespace
