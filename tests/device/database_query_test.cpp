// Cursor, sector, address and direction queries of the layout database.
#include <algorithm>

#include "database_test_support.h"

namespace {

using DatabaseQuery = KestroTest;

// Values the address type is expected to hold after a query; the test compares them and nothing
// more.
constexpr uint32_t XML_SECTOR = 16;
constexpr uint32_t XML_AIB = 17;
constexpr uint32_t XML_LSM = 9;

// Packs a position as y << 16 | x, the form used by the position lists and the filter: pos(2, 1)
// is 65538.
uint32_t pos(uint32_t x, uint32_t y) { return y << 16 | x; }

// Sets position and type only; a query by position fills in the CNOC fields and the linear index.
ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS address_at(uint32_t x, uint32_t y, uint32_t type = 0) {
  ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS a;
  a.x = x;
  a.y = y;
  a.type = static_cast<ZAV_COMMON_XML_ENUM>(type);
  return a;
}

// Sets CNOC address and type only; a query by CNOC fills in x, y and the linear index.
ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS address_by_cnoc(uint32_t cnoc_x, uint32_t cnoc_y, uint32_t type = 0) {
  ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS a;
  a.cnoc_x = cnoc_x;
  a.cnoc_y = cnoc_y;
  a.type = static_cast<ZAV_COMMON_XML_ENUM>(type);
  return a;
}

TEST_F(DatabaseQuery, CntLoop) {
  LAYOUT run("tuskar", "tk5");
  KESTRO_DATABASE& db = *run.db;
  // A walk starts from a reset cursor. lsm matches the SECTOR layout once; the next call returns
  // false and clears the current layout, after which get_cnt_sector_info is refused.
  db.reset_cnt_loop();
  ASSERT_TRUE(db.get_possible_cnt_in_loop("lsm"));
  EXPECT_EQ(db.get_cnt_sector_info()->cnt_info->key, "SECTOR");
  EXPECT_EQ(db.get_cnt_sector_info()->max_x, 4);
  EXPECT_FALSE(db.get_possible_cnt_in_loop("lsm"));
  EXPECT_EQ(db.m_current_cnt_sector_info, nullptr);
  EXPECT_EQ(error_text([&] { db.get_cnt_sector_info(); }), "m_current_cnt_sector_info != NULL");

  db.reset_cnt_loop();
  // Palmo matches the AIB layout without regard to case.
  ASSERT_TRUE(db.get_possible_cnt_in_loop("Palmo"));
  EXPECT_EQ(db.get_cnt_sector_info()->cnt_info->key, "AIB");

  // An empty name walks every layout once, in list order.
  db.reset_cnt_loop();
  std::vector<std::string> keys;
  while (db.get_possible_cnt_in_loop("")) keys.push_back(db.get_cnt_sector_info()->cnt_info->key);
  EXPECT_EQ(keys, (std::vector<std::string>{"SECTOR", "AIB", "IO"}));

  // select_cnt runs the loop for one name and is refused when no layout matches: tk5 has no UIB,
  // and an empty name is rejected outright.
  EXPECT_EQ(db.select_cnt("io")->cnt_info->key, "IO");
  EXPECT_EQ(error_text([&] { db.select_cnt("UIB"); }), "get_possible_cnt_in_loop(cnt_name)");
  EXPECT_EQ(error_text([&] { db.select_cnt(""); }), "!cnt_name.empty()");
  // lsm maps to SECTOR and palmo to AIB; dib comes back upper-cased.
  EXPECT_EQ(KESTRO_DATABASE::normalize_cnt_name("lsm"), "SECTOR");
  EXPECT_EQ(KESTRO_DATABASE::normalize_cnt_name("palmo"), "AIB");
  EXPECT_EQ(KESTRO_DATABASE::normalize_cnt_name("dib"), "DIB");
}

TEST_F(DatabaseQuery, FindCntByDataName) {
  LAYOUT run("tuskar", "tk2");
  KESTRO_DATABASE& db = *run.db;
  // The data name must match exactly. A hit stores the name in m_data_name; the lower-case form
  // misses and clears it.
  KESTRO_CNT_SECTOR_INFO* uib = db.find_cnt_by_data_name("UIB_BBUS");
  ASSERT_NE(uib, nullptr);
  EXPECT_EQ(uib->cnt_info->key, "UIB");
  EXPECT_EQ(db.m_data_name, "UIB_BBUS");
  EXPECT_EQ(db.find_cnt_by_data_name("uib_bbus"), nullptr);
  EXPECT_EQ(db.m_data_name, "");
  EXPECT_EQ(db.find_cnt_by_data_name("CRAM")->cnt_info->key, "SECTOR");
  // tk5 has no UIB array, so nothing holds the UIB data.
  LAYOUT tk5("tuskar", "tk5");
  EXPECT_EQ(tk5.db->find_cnt_by_data_name("UIB_CSR"), nullptr);
}

TEST_F(DatabaseQuery, SectorSelection) {
  LAYOUT run("tuskar", "tk5");
  KESTRO_DATABASE& db = *run.db;
  // set_sector needs a selected layout and get_sector a selected sector; positions are checked
  // against the layout's max_x and max_y.
  EXPECT_EQ(error_text([&] { db.set_sector(0, 0); }), "m_current_cnt_sector_info != NULL");
  db.select_cnt("SECTOR");
  EXPECT_EQ(error_text([&] { db.get_sector(); }), "m_sector != NULL");
  // The linear index is the layout's first index plus y * max_x + x: 0 + 1 * 4 + 2 = 6.
  EXPECT_EQ(db.set_sector(2, 1)->linear_index, 6u);
  EXPECT_EQ(db.get_sector()->sector_type_name, "pr");
  EXPECT_EQ(error_text([&] { db.set_sector(4, 0); }), "x < m_current_cnt_sector_info->max_x");
  EXPECT_EQ(error_text([&] { db.set_sector(0, 2); }), "y < m_current_cnt_sector_info->max_y");
  // Linear indexes run on across layouts, 8 SECTOR, then 6 AIB, then 2 IO, so 15 is the last IO
  // sector and 16 lies past the end.
  EXPECT_EQ(db.get_sector_by_linear_index(15)->parent->cnt_info->key, "IO");
  EXPECT_EQ(error_text([&] { db.get_sector_by_linear_index(16); }), "linear_index < m_sector_info_size");
  // By CNOC address: the first layout holding it, with the cursor on it.
  KESTRO_SECTOR_INFO* aib = db.set_sector_by_cnoc(48, 5);
  ASSERT_NE(aib, nullptr);
  EXPECT_EQ(aib->linear_index, 8u + 3u);
  EXPECT_EQ(db.get_cnt_sector_info()->cnt_info->key, "AIB");
  EXPECT_EQ(db.set_sector_by_cnoc(48, 7), nullptr);
  EXPECT_EQ(db.m_current_cnt_sector_info, nullptr);

  STANDIN_DEVICE_SET_OVERRIDE fixture(device_set_fixture("layout_database.xml"));
  // In the fixture device two layouts share one CNOC address; SECTOR comes first in the list and
  // wins.
  LAYOUT shared("tuskar", "fxshared");
  EXPECT_EQ(shared.db->set_sector_by_cnoc(2, 1)->parent->cnt_info->key, "SECTOR");
}

TEST_F(DatabaseQuery, XyAddressByPosition) {
  LAYOUT run("tuskar", "tk5");
  KESTRO_DATABASE& db = *run.db;
  auto a = address_at(3, 1);
  // A query by position fills the linear index, CNOC address and type and leaves the cursor on the
  // sector. For x3 y1 the index is 1 * 4 + 3 = 7, at CNOC 44,2.
  EXPECT_EQ(db.get_xy_address_info(true, a, "SECTOR"), "SECTOR");
  EXPECT_EQ(a.linear_index, 7u);
  EXPECT_EQ(a.cnoc_x, 44u);
  EXPECT_EQ(a.cnoc_y, 2u);
  EXPECT_EQ(static_cast<uint32_t>(a.type), XML_SECTOR);
  EXPECT_EQ(db.get_sector()->linear_index, 7u);

  // The type alone names the kind.
  auto b = address_at(1, 2, XML_AIB);
  // AIB x1 y2 is 8 + 2 * 2 + 1 = 13.
  EXPECT_EQ(db.get_xy_address_info(true, b, ""), "AIB");
  EXPECT_EQ(b.linear_index, 13u);
  EXPECT_EQ(b.cnoc_x, 48u);
  EXPECT_EQ(b.cnoc_y, 6u);

  struct Case {
    ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS address;
    const char* cnt;
    const char* text;
  };
  // Refused cases: a type that disagrees with the named kind, no kind at all, positions past
  // max_x, LSM as a type, and a kind with no layout on tk5.
  const Case cases[] = {
      {address_at(0, 0, XML_AIB), "SECTOR", "get_xy_address_info() Mismatch sector name"},
      {address_at(0, 0), "", "Missing Sector CNT information to get_xy_address_info()"},
      {address_at(4, 0), "SECTOR", "CNT SECTOR x4y0 out of range (max x4y2"},
      // A position beyond 16 bits must not wrap onto sector x0.
      {address_at(65536, 0), "SECTOR", "CNT SECTOR x65536y0 out of range (max x4y2"},
      // LSM selects the SECTOR layout but is no sector type of an address.
      {address_at(0, 0), "LSM", "get_xy_address_info() Invalid sector type"},
      {address_at(0, 0), "UIB", "get_possible_cnt_in_loop(cnt_name)"},
  };
  for (const Case& c : cases) {
    auto address = c.address;
    EXPECT_EQ(error_text([&] { db.get_xy_address_info(true, address, c.cnt); }), c.text) << c.text;
  }
  // The LSM type is written into the address before the query is refused, so it can be read back
  // after the error.
  auto lsm = address_at(0, 0);
  error_text([&] { db.get_xy_address_info(true, lsm, "LSM"); });
  EXPECT_EQ(static_cast<uint32_t>(lsm.type), XML_LSM);
}

TEST_F(DatabaseQuery, XyAddressByCnoc) {
  LAYOUT run("tuskar", "tk5");
  KESTRO_DATABASE& db = *run.db;
  auto a = address_by_cnoc(40, 2);
  // The query runs the other way: 40,2 resolves to x2 y1, linear index 6. With an empty kind, the
  // layout found names the kind.
  EXPECT_EQ(db.get_xy_address_info(false, a, ""), "SECTOR");
  EXPECT_EQ(a.x, 2u);
  EXPECT_EQ(a.y, 1u);
  EXPECT_EQ(a.linear_index, 6u);
  EXPECT_EQ(static_cast<uint32_t>(a.type), XML_SECTOR);
  auto b = address_by_cnoc(0, 6, XML_AIB);
  EXPECT_EQ(db.get_xy_address_info(false, b, "AIB"), "AIB");
  EXPECT_EQ(b.y, 2u);

  struct Case {
    ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS address;
    const char* cnt;
    const char* text;
  };
  // A CNOC address that no sector holds ends as no sector selected; 65536 + 40 does not wrap onto
  // 40. A type or kind that disagrees with the layout found is refused.
  const Case cases[] = {
      {address_by_cnoc(40, 3), "", "m_sector != NULL"},
      {address_by_cnoc(65536 + 40, 2), "", "m_sector != NULL"},
      {address_by_cnoc(40, 2, XML_AIB), "", "get_xy_address_info() Mismatch layout name"},
      {address_by_cnoc(40, 2), "AIB", "get_xy_address_info() Mismatch sector name"},
  };
  for (const Case& c : cases) {
    auto address = c.address;
    EXPECT_EQ(error_text([&] { db.get_xy_address_info(false, address, c.cnt); }), c.text) << c.text;
  }
}

TEST_F(DatabaseQuery, XyAddressOfTheSdmCell) {
  LAYOUT run("tuskar", "tk2");
  // The SDM cell of tk2, SECTOR x1 y0 at 63,63 with both directions 4, is refused by both kinds of
  // query with this one text.
  const std::string text =
      "CNT \"SECTOR\", get_xy_address_info() CNOC x,y (63, 63) out of range (x, y, cnoc_x, cnoc_y, dir, test_dir) = "
      "(1, 0, 63, 63 4 4)";
  auto by_cnoc = address_by_cnoc(63, 63);
  EXPECT_EQ(error_text([&] { run.db->get_xy_address_info(false, by_cnoc, ""); }), text);
  auto by_xy = address_at(1, 0);
  EXPECT_EQ(error_text([&] { run.db->get_xy_address_info(true, by_xy, "SECTOR"); }), text);
}

TEST_F(DatabaseQuery, SectorAddressNeedsASector) {
  LAYOUT run("tuskar", "tk5");
  ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS a;
  // A default address carries 0xFFFFFFFF as its linear index, and with no sector selected the
  // query is refused.
  EXPECT_EQ(a.linear_index, 0xFFFFFFFFu);
  EXPECT_EQ(error_text([&] { run.db->get_sector_address(a); }), "m_sector != NULL");
  run.db->select_cnt("IO");
  run.db->set_sector(1, 0);
  a.type = static_cast<ZAV_COMMON_XML_ENUM>(XML_AIB);
  // Fields come from the selected sector: IO x1 y0 is 8 + 6 + 1 = 15 at CNOC x 52, and the type
  // stays as the caller set it.
  run.db->get_sector_address(a);
  EXPECT_EQ(a.linear_index, 15u);
  EXPECT_EQ(a.cnoc_x, 52u);
  EXPECT_EQ(a.x, 1u);
  // The kind is left as it was.
  EXPECT_EQ(static_cast<uint32_t>(a.type), XML_AIB);
}

TEST_F(DatabaseQuery, DirectionEnumsAndBits) {
  LAYOUT tk("tuskar", "tk5");
  LAYOUT wl("wiralunde", "wl6");
  struct Case {
    uint32_t dir, test_dir;
    bool force_west, split_test;
    uint32_t tuskar, wiralunde;  // 0: an error on the first family
  };
  // On tuskar, force_west gives 75 whatever the directions. Without split_test, test_dir is
  // ignored, so {1, 3} gives 76 just as {1, 1} does. Dir 4 is refused unless forced west.
  // Wiralunde gives 75 in every case.
  const Case cases[] = {{0, 0, false, false, 75, 75}, {1, 1, false, false, 76, 75}, {1, 3, false, true, 78, 75},
                        {0, 2, false, true, 77, 75},  {1, 3, false, false, 76, 75}, {1, 3, true, true, 75, 75},
                        {4, 4, true, false, 75, 75},  {4, 4, false, false, 0, 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dir) + "/" + std::to_string(c.test_dir));
    if (c.tuskar != 0) {
      EXPECT_EQ(static_cast<uint32_t>(tk.db->get_cnoc_dir_enum(c.dir, c.test_dir, c.force_west, c.split_test)),
                c.tuskar);
      // The bit is the enum's offset from 75: 78 gives 1 << 3 = 8.
      EXPECT_EQ(tk.db->get_cnoc_dir_bit(c.dir, c.test_dir, c.force_west, c.split_test), 1u << (c.tuskar - 75));
    } else {
      EXPECT_EQ(error_text([&] { tk.db->get_cnoc_dir_enum(c.dir, c.test_dir, c.force_west, c.split_test); }),
                "Unsupported DIR 4");
    }
    EXPECT_EQ(static_cast<uint32_t>(wl.db->get_cnoc_dir_enum(c.dir, c.test_dir, c.force_west, c.split_test)),
              c.wiralunde);
  }
}

TEST_F(DatabaseQuery, DirectionMasks) {
  LAYOUT tk5("tuskar", "tk5");
  // The mask ORs the bits of the kind's sectors: tk5 sectors give 75 and 76, so 1 | 2 = 3, and
  // force_west leaves only bit 1.
  EXPECT_EQ(tk5.db->get_cnt_direction_mask("SECTOR", false, false), 3u);
  EXPECT_EQ(tk5.db->get_cnt_direction_mask("LSM", true, false), 1u);
  // The cursor stays on the kind and its last sector.
  EXPECT_EQ(tk5.db->get_sector()->linear_index, 7u);
  LAYOUT wl6("wiralunde", "wl6");
  EXPECT_EQ(wl6.db->get_cnt_direction_mask("SECTOR", false, true), 1u);
  LAYOUT mini("tuskar", "tk_minichip");
  // tk_minichip with split_test: dir 0 with test_dir 2 and 3 gives 4 and 8, dir 1 with test_dir 1
  // gives 2. Without split_test, dir 0 and 1 give 1 | 2.
  EXPECT_EQ(mini.db->get_cnt_direction_mask("SECTOR", false, true), 2u | 4u | 8u);
  EXPECT_EQ(mini.db->get_cnt_direction_mask("SECTOR", false, false), 1u | 2u);
  // The SDM cell adds nothing.
  LAYOUT tk2("tuskar", "tk2");
  EXPECT_EQ(tk2.db->get_cnt_direction_mask("DIB", false, false), 1u);
}

// Owns the four output arrays of get_data_direction_list. They start null, the query allocates
// them, and the destructor releases them, so memory tracking counts them only while a lists object
// lives.
struct DIRECTION_LISTS {
  std::vector<uint32_t>* west = nullptr;
  std::vector<uint32_t>* test_west = nullptr;
  std::vector<uint32_t>* east = nullptr;
  std::vector<uint32_t>* test_east = nullptr;
  uint32_t type_count = 0;
  ~DIRECTION_LISTS() {
    KESTRO_RELEASE_ARRAY(west);
    KESTRO_RELEASE_ARRAY(test_west);
    KESTRO_RELEASE_ARRAY(east);
    KESTRO_RELEASE_ARRAY(test_east);
  }
  void get(KESTRO_DATABASE& db, const std::string& data, bool only_flagged, bool only_palmo, bool split_test,
           const std::vector<uint32_t>& filter) {
    // type_count receives the length of each array, one vector per sector type index: 26 for
    // tuskar sectors, 5 for AIB.
    db.get_data_direction_list(data, west, test_west, east, test_east, type_count, only_flagged, only_palmo, split_test,
                               filter);
  }
  // Non-empty lists as (type index, positions).
  static std::map<uint32_t, std::vector<uint32_t>> used(const std::vector<uint32_t>* lists, uint32_t count) {
    std::map<uint32_t, std::vector<uint32_t>> result;
    for (uint32_t i = 0; i < count; ++i)
      if (!lists[i].empty()) result[i] = lists[i];
    return result;
  }
};

TEST_F(DatabaseQuery, DataDirectionLists) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  // Exception mode: the databases survive the refused look-up below.
  KESTRO_SETTING_MGR::set_assertion(false);
  LAYOUT run("tuskar", "tk5");
  using LISTS = std::map<uint32_t, std::vector<uint32_t>>;
  const uint32_t f1 = 2, ir = 5, lr = 9, pr = 12;
  {
    DIRECTION_LISTS lists;
    // CRAM puts each of the 8 SECTOR sectors into west or east by dir, in a list per type index.
    // Without split_test the test lists stay empty.
    lists.get(*run.db, "CRAM", false, false, false, {});
    EXPECT_EQ(lists.type_count, 26u);
    EXPECT_EQ(DIRECTION_LISTS::used(lists.west, 26),
              (LISTS{{f1, {pos(0, 0)}}, {ir, {pos(1, 0)}}, {lr, {pos(1, 1)}}, {pr, {pos(0, 1)}}}));
    // x outer, y inner: x3 y0 before x3 y1.
    EXPECT_EQ(DIRECTION_LISTS::used(lists.east, 26),
              (LISTS{{f1, {pos(3, 0), pos(3, 1)}}, {ir, {pos(2, 0)}}, {pr, {pos(2, 1)}}}));
    EXPECT_TRUE(DIRECTION_LISTS::used(lists.test_west, 26).empty());
    EXPECT_TRUE(DIRECTION_LISTS::used(lists.test_east, 26).empty());
  }
  {
    DIRECTION_LISTS lists;
    // only_flagged drops sectors whose CNOC flag is 0, so lr at x1 y1 is missing from west.
    lists.get(*run.db, "ERAM", true, false, false, {});
    EXPECT_EQ(DIRECTION_LISTS::used(lists.west, 26), (LISTS{{f1, {pos(0, 0)}}, {ir, {pos(1, 0)}}, {pr, {pos(0, 1)}}}));
  }
  {
    DIRECTION_LISTS lists;
    // The filter holds packed positions, and only pos(2, 1), which is 1 << 16 | 2, is kept.
    lists.get(*run.db, "BBUS", false, false, false, {1u << 16 | 2});
    EXPECT_TRUE(DIRECTION_LISTS::used(lists.west, 26).empty());
    EXPECT_EQ(DIRECTION_LISTS::used(lists.east, 26), (LISTS{{pr, {pos(2, 1)}}}));
  }
  LAYOUT mini("tuskar", "tk_minichip");
  {
    DIRECTION_LISTS lists;
    // With split_test, tk_minichip's dir 0 sectors go to the test lists by test_dir, 2 to west and
    // 3 to east, while the dir 1 sectors stay in east.
    lists.get(*mini.db, "REGSCAN", false, false, true, {});
    EXPECT_EQ(DIRECTION_LISTS::used(lists.test_west, 26), (LISTS{{f1, {pos(0, 0)}}}));
    EXPECT_EQ(DIRECTION_LISTS::used(lists.test_east, 26), (LISTS{{f1, {pos(1, 0)}}}));
    EXPECT_EQ(DIRECTION_LISTS::used(lists.east, 26), (LISTS{{ir, {pos(2, 0), pos(3, 0)}}}));
    EXPECT_TRUE(DIRECTION_LISTS::used(lists.west, 26).empty());
  }
  {
    DIRECTION_LISTS lists;
    // tk5 has no UIB layout, so the look-up is refused; in exception mode the lists object is
    // still destroyed.
    EXPECT_EQ(error_text([&] { lists.get(*run.db, "UIB_CSR", false, false, false, {}); }),
              "m_current_cnt_sector_info != NULL");
  }
  // Each tk5 or tk_minichip layout holds 8 die blocks, its sector array and one record per layout,
  // 3 here. By this point all lists objects have released their arrays.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 8u + 1u + 3u + 8u + 1u + 3u);
}

TEST_F(DatabaseQuery, DataDirectionListsNeedEmptyOutputs) {
  LAYOUT run("tuskar", "tk5");
  std::vector<uint32_t> dummy;
  const char* texts[] = {"west_data == NULL", "test_west_data == NULL", "east_data == NULL", "test_east_data == NULL"};
  // Every output must be null on entry; setting one at a time shows that each is checked with its
  // own text.
  for (int i = 0; i < 4; ++i) {
    std::vector<uint32_t>* out[4] = {nullptr, nullptr, nullptr, nullptr};
    out[i] = &dummy;
    uint32_t count = 0;
    EXPECT_EQ(error_text([&] {
                run.db->get_data_direction_list("CRAM", out[0], out[1], out[2], out[3], count, false, false, false, {});
              }),
              texts[i]);
  }
}

TEST_F(DatabaseQuery, AibPalmoSectors) {
  LAYOUT run("tuskar", "tk5");
  KESTRO_DATABASE& db = *run.db;
  // Condition 0 lists the AIB positions without a usable tile die, condition 1 those with one; at
  // the start no sector has a die.
  const std::vector<uint32_t> all = {pos(0, 0), pos(0, 1), pos(0, 2), pos(1, 0), pos(1, 1), pos(1, 2)};
  EXPECT_EQ(db.get_aib_palmo_sector_list(0), all);
  EXPECT_TRUE(db.get_aib_palmo_sector_list(1).empty());

  KESTRO_TUSKAR_DIE_INFO& dies = db.get_tuskar_die_info();
  // Dies are indexed [x][y]. The die at x1 y2 is usable, and its type and id reach sector 8 + 5
  // when the list is built; the two dies marked not usable leave their sectors in condition 0.
  dies.palmo_die[1][2] = {3, 4, 0, 2, 0, 0, 0, 4372};
  dies.palmo_die[0][1] = {2, 1, 0, 0, 0, 1, 0, 4370};  // state set: not usable
  dies.palmo_die[0][2] = {2, 1, 0, 0, 0, 0, 1, 4370};  // incompatible: not usable
  EXPECT_EQ(db.get_aib_palmo_sector_list(1), (std::vector<uint32_t>{pos(1, 2)}));
  const KESTRO_SECTOR_INFO* aib = db.get_sector_by_linear_index(8 + 5);
  EXPECT_EQ(aib->palmo_die_type, 3);
  EXPECT_EQ(aib->palmo_die_id, 4372u);
  EXPECT_EQ(db.get_aib_palmo_sector_list(0),
            (std::vector<uint32_t>{pos(0, 0), pos(0, 1), pos(0, 2), pos(1, 0), pos(1, 1)}));
  // Only conditions 0 and 1 are accepted, and the AIB layout may hold at most 6 sectors.
  EXPECT_EQ(error_text([&] { db.get_aib_palmo_sector_list(2); }), "condition == 0 || condition == 1");
  {
    STANDIN_DEVICE_SET_OVERRIDE fixture(device_set_fixture("layout_database.xml"));
    LAYOUT wide("tuskar", "fxaib7");
    EXPECT_EQ(error_text([&] { wide.db->get_aib_palmo_sector_list(0); }),
              "(m_current_cnt_sector_info->max_x * m_current_cnt_sector_info->max_y) <= 6");
  }

  // Only sectors with a tile die take tile data.
  DIRECTION_LISTS lists;
  // only_palmo keeps sectors with a tile die, here just x1 y2, filed east under type index 1.
  lists.get(db, "PALMO_CSR", false, true, false, {});
  EXPECT_EQ(lists.type_count, 5u);
  EXPECT_TRUE(DIRECTION_LISTS::used(lists.west, 5).empty());
  EXPECT_EQ(DIRECTION_LISTS::used(lists.east, 5), (std::map<uint32_t, std::vector<uint32_t>>{{1, {pos(1, 2)}}}));
}

TEST_F(DatabaseQuery, DataMarks) {
  LAYOUT run("tuskar", "tk5");
  KESTRO_DATABASE& db = *run.db;
  // Marking needs a selected sector. The first mark of a data name returns true, and a repeat
  // returns false.
  EXPECT_EQ(error_text([&] { db.mark_sector_data("CRAM"); }), "m_sector != NULL");
  db.select_cnt("SECTOR");
  db.set_sector(1, 1);
  EXPECT_TRUE(db.mark_sector_data("CRAM"));
  EXPECT_FALSE(db.mark_sector_data("CRAM"));
  EXPECT_TRUE(db.mark_sector_data("REGSCAN"));
  // Each data name sets its own bit, here bit 0 for CRAM and bit 4 for REGSCAN. A name missing
  // from the layout's data list is refused.
  EXPECT_EQ(db.get_sector()->used_data_bits, 1u | 1u << 4);
  EXPECT_EQ(error_text([&] { db.mark_sector_data("IO_CSR"); }), "i != m_sector->parent->cnt_info->data.end()");
  db.select_cnt("IO");
  db.set_sector(0, 0);
  EXPECT_TRUE(db.mark_sector_data("IO_CSR"));
  // Clearing resets the bits of every sector and leaves no layout or sector selected, so a new
  // selection is needed before marking again.
  db.clear_sector_data_marks();
  // The loop ends exhausted.
  EXPECT_EQ(db.m_current_cnt_sector_info, nullptr);
  EXPECT_EQ(db.m_sector, nullptr);
  for (uint32_t i = 0; i < db.m_sector_info_size; ++i) EXPECT_EQ(db.m_sector_list[i].used_data_bits, 0u) << i;
  db.select_cnt("SECTOR");
  db.set_sector(1, 1);
  EXPECT_TRUE(db.mark_sector_data("CRAM"));
}

}  // namespace
