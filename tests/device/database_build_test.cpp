// Construction of the layout database from the generator over the shipped
// synthetic device set and a fixture set with broken arrays.
#include <memory>

#include "database_test_support.h"

namespace {

using DatabaseBuild = KestroTest;

TEST_F(DatabaseBuild, Tk5LayoutSectorsAndSeu) {
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  LAYOUT run("tuskar", "tk5");
  KESTRO_DATABASE& db = *run.db;
  // SECTOR 4 x 2, AIB 2 x 3, IO 2 x 1; no UIB, no DIB.
  EXPECT_EQ(db.m_sector_info_size, 16u);
  ASSERT_EQ(db.m_cnt_sector_info_list.size(), 3u);
  EXPECT_EQ(db.m_cnt_sector_info_list[1]->cnt_info->key, "AIB");
  EXPECT_EQ(db.m_cnt_sector_info_list[1]->sectors, &db.m_sector_list[8]);
  for (uint32_t i = 0; i < db.m_sector_info_size; ++i) EXPECT_EQ(db.get_sector_by_linear_index(i)->linear_index, i);
  std::vector<std::string> expected = {"Get SECTOR layout (Max X:   4, Max Y:   2)",
                                       "Get AIB    layout (Max X:   2, Max Y:   3)",
                                       "Get IO     layout (Max X:   2, Max Y:   1)"};
  EXPECT_EQ(printed_texts(), expected);

  // Sector x3 y1: f1 at CNOC 44,2, east.
  const KESTRO_SECTOR_INFO& s = db.m_sector_list[7];
  EXPECT_EQ(s.x, 3);
  EXPECT_EQ(s.y, 1);
  EXPECT_EQ(s.cnoc_x, 44);
  EXPECT_EQ(s.cnoc_y, 2);
  EXPECT_EQ(s.sector_type, 2);
  EXPECT_EQ(s.sector_type_name, "f1");
  EXPECT_EQ(s.dir, 1u);
  EXPECT_EQ(s.test_dir, 1u);
  EXPECT_EQ(s.parent, db.m_cnt_sector_info_list[0]);
  EXPECT_EQ(s.cnoc_flag, 1u);
  // x1 y1 (lr) is the one sector with CNOC flag 0.
  EXPECT_EQ(db.m_sector_list[5].cnoc_flag, 0u);
  EXPECT_EQ(db.m_sector_list[5].sector_type_name, "lr");
  // AIB x1 y2 is type "2" (index 1) at 48,6.
  EXPECT_EQ(db.m_sector_list[8 + 5].sector_type_name, "2");
  EXPECT_EQ(db.m_sector_list[8 + 5].cnoc_x, 48);
  EXPECT_EQ(db.get_max_seu_sectors(), 8u);
  EXPECT_EQ(db.get_lsm_seu_time(), 450000u);
}

TEST_F(DatabaseBuild, DirectionsPerDevice) {
  struct Case {
    const char* family;
    const char* device;
    uint32_t linear_index;
    uint16_t cnoc_x;
    uint32_t dir;
    uint32_t test_dir;
  };
  const Case cases[] = {
      // The column rule around the SDM, and the SDM cell itself.
      {"tuskar", "tk2", 4, 31, 0, 0},
      {"tuskar", "tk2", 5, 32, 1, 1},
      {"tuskar", "tk2", 1, 63, 4, 4},
      // The test chip splits the test side at column 5, not at 32.
      {"tuskar", "tk_minichip", 0, 2, 0, 2},
      {"tuskar", "tk_minichip", 1, 6, 0, 3},
      {"tuskar", "tk_minichip", 2, 40, 1, 1},
      // The same arrays on another device use the column rule.
      {"tuskar", "tk_miniminichip", 1, 6, 0, 2},
      // The second family is west throughout.
      {"wiralunde", "wl6", 2, 6, 0, 0},
      {"wiralunde", "wl6", 3, 2, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " #" + std::to_string(c.linear_index));
    LAYOUT run(c.family, c.device);
    const KESTRO_SECTOR_INFO* s = run.db->get_sector_by_linear_index(c.linear_index);
    EXPECT_EQ(s->cnoc_x, c.cnoc_x);
    EXPECT_EQ(s->dir, c.dir);
    EXPECT_EQ(s->test_dir, c.test_dir);
  }
  LAYOUT wl("wiralunde", "wl6");
  for (uint32_t i = 0; i < wl.db->m_sector_info_size; ++i) EXPECT_EQ(wl.db->m_sector_list[i].dir, 0u) << i;
  EXPECT_TRUE(wl.db->is_west_cnoc_x(50));
  LAYOUT tk("tuskar", "tk5");
  EXPECT_TRUE(tk.db->is_west_cnoc_x(31));
  EXPECT_FALSE(tk.db->is_west_cnoc_x(32));
}

TEST_F(DatabaseBuild, SeuValuesByDeviceThenFamily) {
  struct Case {
    const char* family;
    const char* device;
    uint32_t sectors;
    uint32_t time;
  };
  const Case cases[] = {{"tuskar", "tk5revb", 8, 450000},
                        {"tuskar", "tk7", 10, 450000},
                        {"tuskar", "tk_minichip", 2, 450000},
                        {"wiralunde", "wl6", 5, 540000}};
  for (const Case& c : cases) {
    LAYOUT run(c.family, c.device);
    EXPECT_EQ(run.db->get_max_seu_sectors(), c.sectors) << c.device;
    EXPECT_EQ(run.db->get_lsm_seu_time(), c.time) << c.device;
  }
}

TEST_F(DatabaseBuild, UibAndDibOnlyWhereTheDeviceHasThem) {
  LAYOUT tk2("tuskar", "tk2");
  std::vector<std::string> keys;
  for (const KESTRO_CNT_SECTOR_INFO* layout : tk2.db->m_cnt_sector_info_list) keys.push_back(layout->cnt_info->key);
  EXPECT_EQ(keys, (std::vector<std::string>{"SECTOR", "AIB", "IO", "UIB", "DIB"}));
  // 6 + 6 + 2 + 4 + 1 sectors; the DIB sector is the last one.
  EXPECT_EQ(tk2.db->m_sector_info_size, 19u);
  EXPECT_EQ(tk2.db->m_sector_list[18].parent->cnt_info->key, "DIB");
  LAYOUT wl6("wiralunde", "wl6");
  EXPECT_EQ(wl6.db->m_cnt_sector_info_list.back()->cnt_info->key, "ESRAM");
}

TEST_F(DatabaseBuild, RefusedArraysAndArguments) {
  STANDIN_DEVICE_SET_OVERRIDE fixture(device_set_fixture("layout_database.xml"));
  struct Case {
    const char* device;
    const char* text;
  };
  const Case cases[] = {
      {"fxsdmcol", "cnoc_x < M_SDM_X_ADDRESS"},
      {"fxcnoc64",
       "m_sector_list[cnt_index].cnoc_x <= M_SDM_X_ADDRESS && m_sector_list[cnt_index].cnoc_y <= M_SDM_Y_ADDRESS"},
      {"fxtest2", "cnoc_test == 0 || cnoc_test == 1"},
      // 257 must not pass as 1 once narrowed into the 8-bit field.
      {"fxtype257", "HOLV for CNT SECTOR has sector type index of 257, but KESTRO has database of size 26 only"},
  };
  KESTRO_SETTING_MGR::set_memory_track(true);
  for (const Case& c : cases) {
    GENERATOR run("tuskar", c.device);
    EXPECT_EQ(error_text([&] { KESTRO_DATABASE db(run.generator.get(), "tuskar", c.device); }), c.text) << c.device;
    // What was built before the failure is released.
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u) << c.device;
  }
  GENERATOR wl("wiralunde", "fxwl");
  EXPECT_EQ(error_text([&] { KESTRO_DATABASE db(wl.generator.get(), "wiralunde_family", "fxwl"); }),
            "Unsupported database family wiralunde_family");
  EXPECT_EQ(error_text([] { KESTRO_DATABASE db(nullptr, "tuskar", "tk5"); }), "generator != NULL");
}

TEST_F(DatabaseBuild, TypeIndexOnePastTheList) {
  STANDIN_DEVICE_SET_OVERRIDE fixture(device_set_fixture("array_type_26.xml"));
  GENERATOR run("tuskar", "fx1");
  EXPECT_EQ(error_text([&] { KESTRO_DATABASE db(run.generator.get(), "tuskar", "fx1"); }),
            "HOLV for CNT SECTOR has sector type index of 26, but KESTRO has database of size 26 only");
}

TEST_F(DatabaseBuild, NameConversionConstructor) {
  KESTRO_DATABASE plain("tuskar", "tk5", "");
  EXPECT_EQ(plain.m_active_cnt_info_index, 0u);
  EXPECT_EQ(plain.m_sector_info_size, 0u);
  EXPECT_EQ(plain.m_sector_list, nullptr);
  EXPECT_EQ(plain.get_lsm_seu_time(), 0u);
  EXPECT_EQ(plain.get_max_seu_sectors(), 0u);
  EXPECT_EQ(KESTRO_DATABASE("tuskar", "tk2", "uib").m_active_cnt_info_index, 3u);
  EXPECT_EQ(KESTRO_DATABASE("wiralunde", "wl6", "Uib").m_active_cnt_info_index, 3u);
  EXPECT_EQ(KESTRO_DATABASE("wiralunde", "wl6", "esram").m_active_cnt_info_index, 4u);
  EXPECT_EQ(error_text([] { KESTRO_DATABASE db("tuskar", "tk2", "esram"); }), "cnt_iter != M_MAP->end()");
  // Only the CNT loop maps LSM to SECTOR.
  EXPECT_EQ(error_text([] { KESTRO_DATABASE db("tuskar", "tk2", "lsm"); }), "cnt_iter != M_MAP->end()");
  EXPECT_EQ(error_text([] { KESTRO_DATABASE db("other", "tk2", ""); }), "Unsupported database family other");
}

TEST_F(DatabaseBuild, TrackedStorageIsReleased) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  {
    LAYOUT run("tuskar", "tk2");
    // Die model (8 blocks), the sector array and one record per layout.
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 8u + 1u + 5u);
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// Every shipped device builds, with one layout per array, each sector's
// linear index at its place, and SEU values from the table.
TEST_F(DatabaseBuild, EveryShippedDeviceBuilds) {
  std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
  for (const STANDIN_DEVICE& device : set->devices()) {
    SCOPED_TRACE(device.pcf);
    LAYOUT run(device.family_name, device.pcf);
    uint32_t sectors = 0;
    for (const STANDIN_ARRAY& array : device.arrays) sectors += array.max_x * array.max_y;
    EXPECT_EQ(run.db->m_sector_info_size, sectors);
    EXPECT_EQ(run.db->m_cnt_sector_info_list.size(), device.arrays.size());
    for (uint32_t i = 0; i < sectors; ++i) {
      const KESTRO_SECTOR_INFO& s = run.db->m_sector_list[i];
      EXPECT_EQ(s.linear_index, i);
      EXPECT_LE(s.dir, 4u);
      EXPECT_LE(s.test_dir, 4u);
      EXPECT_EQ(&s.parent->sectors[s.y * s.parent->max_x + s.x], &s);
    }
    EXPECT_GT(run.db->get_max_seu_sectors(), 0u);
  }
}

// The device set's CNT kinds must be the database's own, kind by kind.
TEST_F(DatabaseBuild, ShippedFamiliesMatchTheCntTable) {
  std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
  const auto& table = KESTRO_DATABASE::get_cnt_list_table();
  ASSERT_EQ(table.size(), 2u);
  for (const auto& entry : table) {
    SCOPED_TRACE(entry.first);
    const STANDIN_FAMILY* family = set->find_family(entry.first);
    ASSERT_NE(family, nullptr);
    ASSERT_EQ(family->cnt_kinds.size(), entry.second.size());
    for (size_t i = 0; i < entry.second.size(); ++i) {
      EXPECT_EQ(family->cnt_kinds[i].name, entry.second[i].key);
      EXPECT_EQ(family->cnt_kinds[i].types, entry.second[i].type);
    }
  }
}

}  // namespace
