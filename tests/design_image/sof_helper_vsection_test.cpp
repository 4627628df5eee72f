// Vsections and sector data of an opened design image: the option messages,
// vdata records, data records with the "klmm2" rule, swizzling, and refusals
// that hand out nothing.
#include "kestro_sof_helper.h"
#include "kestro_standin_extras_off.h"
#include "rux_cfg_ini.h"
#include "sof_image_support.h"

namespace {

class SofVsection : public KestroTest {
 protected:
  // The tracker is switched on so that the refusal tests can check, through get_mem_record_count,
  // that whatever the helper made before refusing has been freed.
  void SetUp() override {
    KestroTest::SetUp();
    // Refusals leave the caller's objects alive; what the helper made must
    // go back to the tracker by itself.
    KESTRO_SETTING_MGR::set_memory_track(true);
    KESTRO_SETTING_MGR::set_test_assertion(true);
  }
  void TearDown() override {
    cfg_remove_value("");
    release();
    KestroTest::TearDown();
  }
  // Passes the address of each output so that the helper can fill it; with verbose set, the
  // vsection listing is added to printed.
  void read(POF_SECTORS& sectors, bool verbose = false) {
    KESTRO_SOF_HELPER::read_vsections(vdata, &options, &pr_options, &handoff, &sectors, verbose);
  }
  // Frees every output and empties vdata. The read preconditions require each of the three
  // pointers to be null before the next read.
  void release() {
    for (KESTRO_SOF_VDATA*& v : vdata) KESTRO_RELEASE_OBJECT(v);
    vdata.clear();
    KESTRO_RELEASE_OBJECT(options);
    KESTRO_RELEASE_OBJECT(pr_options);
    KESTRO_RELEASE_OBJECT(handoff);
  }
  std::vector<KESTRO_SOF_VDATA*> vdata;
  PB::OPTIONS* options = nullptr;
  PB::OPTIONS* pr_options = nullptr;
  PB::HANDOFF_HPS* handoff = nullptr;
};

// A handoff message with only the device's handoff_binary set; the tests read "HPS" back to
// confirm that the message was parsed.
PB::HANDOFF_HPS test_handoff() {
  PB::HANDOFF_HPS handoff;
  handoff.mutable_device()->set_handoff_binary("HPS");
  return handoff;
}

// Type 1 vsections become messages by name, even when HANDOFF shares subtype 10 with OPTIONS. The
// type 2 and type 3 vsections become vdata records, kept in the order the image holds them.
TEST_F(SofVsection, OptionMessagesAndVdataInImageOrder) {
  POF_SECTORS sectors;
  PB::OPTIONS pr;
  pr.add_prpof_id()->set_rid(0x100000);
  sectors.add_vsection(POF_IVSECTION("TORVANE_DEBUG_FILES", 2, 0, {1, 2, 3}));
  sectors.add_vsection(POF_IVSECTION("OPTIONS", 1, 10, message_bytes(test_options())));
  sectors.add_vsection(POF_IVSECTION("PR_OPTIONS", 1, 11, message_bytes(pr)));
  sectors.add_vsection(POF_IVSECTION("HANDOFF", 1, 10, message_bytes(test_handoff())));
  sectors.add_vsection(POF_IVSECTION("ENCRYPTED_IP_CORE_STRINGS", 3, 4, {9}));
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  read(sectors, true);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->SerializeAsString(), test_options().SerializeAsString());
  ASSERT_NE(pr_options, nullptr);
  EXPECT_EQ(pr_options->prpof_id(0).rid(), 0x100000u);
  ASSERT_NE(handoff, nullptr);
  EXPECT_EQ(handoff->device().handoff_binary(), "HPS");
  ASSERT_EQ(vdata.size(), 2u);
  EXPECT_EQ(vdata[0]->name, "TORVANE_DEBUG_FILES");
  EXPECT_EQ(vdata[0]->type, 2u);
  EXPECT_EQ(std::vector<uint8_t>(vdata[0]->data, vdata[0]->data + vdata[0]->size), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(vdata[1]->name, "ENCRYPTED_IP_CORE_STRINGS");
  EXPECT_EQ(vdata[1]->subtype, 4u);
  // Six lines: the "VSections:" heading plus one line for each of the five vsections, numbered
  // from 1, with each entry indented one level below the heading.
  ASSERT_EQ(printed.size(), 6u);
  EXPECT_EQ(printed[0].text, "VSections:");
  EXPECT_EQ(printed[1].text, "1) TORVANE_DEBUG_FILES (type 2, subtype 0 and data size 3)");
  EXPECT_EQ(printed[2].indent, printed[0].indent + 1);
}

// An empty image yields no outputs, and a verbose read of it prints nothing, not even the heading.
TEST_F(SofVsection, NoVsectionsOrHandoffAlone) {
  POF_SECTORS empty;
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  read(empty, true);
  EXPECT_EQ(options, nullptr);
  EXPECT_EQ(pr_options, nullptr);
  EXPECT_EQ(handoff, nullptr);
  EXPECT_TRUE(vdata.empty());
  EXPECT_TRUE(printed.empty());

  POF_SECTORS handoff_only;
  handoff_only.add_vsection(POF_IVSECTION("HANDOFF", 1, 10, message_bytes(test_handoff())));
  // No release is needed first, because the empty read left all three pointers null. A HANDOFF
  // vsection is accepted without OPTIONS.
  read(handoff_only);
  EXPECT_EQ(options, nullptr);
  EXPECT_NE(handoff, nullptr);
}

// Each case is refused as a whole. Messages or vdata already made from earlier vsections, such as
// the DEBUG record or the first good OPTIONS, are freed rather than handed out.
TEST_F(SofVsection, RefusalsHandOutNothing) {
  const std::vector<BYTE> good = message_bytes(test_options());
  struct CASE {
    std::vector<POF_IVSECTION> vsections;
    std::string error;
  };
  const std::vector<CASE> cases = {
      {{{"OPTIONS", 1, 10, good}, {"OPTIONS", 1, 10, good}}, "There should be one option data"},
      {{{"OPTIONS", 1, 11, good}}, "vsection.get_subtype() == POF_IVSECTION::OPTIONS_GENERIC"},
      {{{"HANDOFF", 1, 10, {}}, {"HANDOFF", 1, 10, {}}}, "There should be one handoff data"},
      {{{"HANDOFF", 1, 11, {}}}, "vsection.get_subtype() == POF_IVSECTION::OPTIONS_GENERIC"},
      {{{"PR_OPTIONS", 1, 11, {}}, {"PR_OPTIONS", 1, 11, {}}}, "There should be one PR option data"},
      {{{"PR_OPTIONS", 1, 10, {}}}, "vsection.get_subtype() == POF_IVSECTION::SUBTYPE::OPTIONS_PARTIAL_RECONFIG"},
      {{{"OPTIONS", 1, 10, good}, {"SETTINGS", 1, 10, good}},
       "Currently POF_IVSECTION::TYPE::T_OPTIONS only support \"OPTIONS\" and \"HANDOFF\" and \"PR_OPTIONS\""},
      {{{"DEBUG", 2, 0, {1}}, {"EMPTY", 2, 0, {}}},
       "Try to set data for EMPTY KESTRO_SOF_VDATA, but the size is 0 and data pointer is NULL"},
      // Bytes that are not a message are refused instead of kept half-parsed.
      {{{"DEBUG", 2, 0, {1}}, {"OPTIONS", 1, 10, {0xFF, 0xFF, 0xFF, 0xFF}}},
       "Vsection OPTIONS (type 1, subtype 10) of 4 bytes is not a valid options message"},
      {{{"HANDOFF", 1, 10, {0x0A, 0x05, 0x01}}},
       "Vsection HANDOFF (type 1, subtype 10) of 3 bytes is not a valid "
       "handoff message"},
      {{{"PR_OPTIONS", 1, 11, {0x08}}},
       "Vsection PR_OPTIONS (type 1, subtype 11) of 1 bytes is not a valid PR "
       "options message"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.error);
    POF_SECTORS sectors;
    for (const POF_IVSECTION& v : c.vsections) sectors.add_vsection(v);
    expect_internal_error([&] { read(sectors); }, c.error);
    EXPECT_EQ(options, nullptr);
    EXPECT_EQ(pr_options, nullptr);
    EXPECT_EQ(handoff, nullptr);
    EXPECT_TRUE(vdata.empty());
    // Zero shows that the objects built before the refusal went back to the tracker, since the
    // fixture released nothing.
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  }
}

// The sectors argument and each output slot are checked: every slot must be given and must point
// to null. A slot that already holds a message is refused.
TEST_F(SofVsection, Preconditions) {
  POF_SECTORS sectors;
  PB::OPTIONS earlier;
  PB::OPTIONS* not_null = &earlier;
  expect_internal_error(
      [&] { KESTRO_SOF_HELPER::read_vsections(vdata, &options, &pr_options, &handoff, nullptr, false); },
      "sectors != NULL");
  expect_internal_error(
      [&] { KESTRO_SOF_HELPER::read_vsections(vdata, &not_null, &pr_options, &handoff, &sectors, false); },
      "option_data != NULL && *option_data == NULL");
  expect_internal_error([&] { KESTRO_SOF_HELPER::read_vsections(vdata, &options, nullptr, &handoff, &sectors, false); },
                        "pr_option_data != NULL && *pr_option_data == NULL");
  expect_internal_error(
      [&] { KESTRO_SOF_HELPER::read_vsections(vdata, &options, &pr_options, nullptr, &sectors, false); },
      "hps_handoff != NULL && *hps_handoff == NULL");
}

// ---------------------------------------------------------------------------
// Sector data

class SofData : public SofVsection {
 protected:
  // The data records are freed before the base teardown frees the vsection outputs.
  void TearDown() override {
    release_data();
    SofVsection::TearDown();
  }
  void release_data() {
    for (KESTRO_SOF_DATA*& d : data) KESTRO_RELEASE_OBJECT(d);
    data.clear();
  }
  // KEEP leaves the sections in the sectors. RELEASE drops each sector's sections as its records
  // are read.
  void read_data(POF_SECTORS& sectors, bool swizzle = false, bool unswizzle = false,
                 KESTRO_SOF_HELPER::SECTIONS_AFTER_READ after = KESTRO_SOF_HELPER::SECTIONS_AFTER_READ::KEEP) {
    KESTRO_SOF_HELPER::read_sof_data(data, &sectors, swizzle, unswizzle, false, after);
  }
  std::vector<KESTRO_SOF_DATA*> data;
};

// One sector holding one section of the given data name and bytes.
void add_section(POF_SECTORS& sectors, const std::string& cnt, const std::string& tile, DWORD x, DWORD y, DWORD id,
                 const std::string& data_name, const std::vector<BYTE>& bytes) {
  // The descriptor is {id, name, row, col, size}, with one row of 8 bits per byte. A 4-byte
  // section therefore gets row 1, col 32, size 4, which matches the eram section's row 4 × col 16
  // = 64 bits = 8 bytes.
  DWORD index =
      sectors.add_sector(cnt, tile, x, y, {{id, data_name, 1, 8 * DWORD(bytes.size()), DWORD(bytes.size())}}, true);
  BYTE* section = sectors.get_sector(index)->add_section(id)->get_data();
  std::copy(bytes.begin(), bytes.end(), section);
}

// Sectors without data give no record. Names follow cnt_<cnt>_data_<data name>_x<x>_y<y>. Within
// the f1 sector, the eram record comes before cff even though cff is declared first.
TEST_F(SofData, RecordsInSectorAndSectionOrder) {
  POF_SECTORS sectors;
  sectors.add_sector("core", "lab", 1, 0, {{0, "cram", 1, 64, 8}}, false);  // no data: skipped
  DWORD index = sectors.add_sector("core", "f1", 2, 3, {{5, "cff", 1, 8, 1}, {2, "eram", 4, 16, 8}}, true);
  sectors.get_sector(index)->add_section(5)->get_data()[0] = 0x55;
  BYTE* eram = sectors.get_sector(index)->add_section(2)->get_data();
  for (BYTE i = 0; i < 8; ++i) eram[i] = static_cast<BYTE>(0x20 + i);
  add_section(sectors, "hssi", "q4386a", 0, 1, 7, "klmm2", {1, 2, 3, 4});
  read_data(sectors);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0]->name, "cnt_core_data_eram_x2_y3");
  EXPECT_EQ(data[0]->cnt_name, "core");
  EXPECT_EQ(data[0]->tile_type, "f1");
  EXPECT_EQ(data[0]->x, 2u);
  EXPECT_EQ(data[0]->y, 3u);
  EXPECT_EQ(data[0]->col, 16u);
  EXPECT_EQ(data[0]->row, 4u);
  EXPECT_EQ(data[0]->size, 8u);
  EXPECT_EQ(data[0]->data[7], 0x27);
  EXPECT_EQ(data[1]->name, "cnt_core_data_cff_x2_y3");
  EXPECT_EQ(data[2]->name, "cnt_hssi_data_klmm2_x0_y1");
  // Under KEEP, sector 1 (the f1 sector) still holds both sections after the read.
  EXPECT_EQ(sectors.get_sector(1)->get_section_set().size(), 2u);

  std::vector<std::vector<BYTE>> kept;
  for (const KESTRO_SOF_DATA* d : data) kept.emplace_back(d->data, d->data + d->size);
  const auto expect_kept_records = [&] {
    ASSERT_EQ(data.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i)
      EXPECT_EQ(std::vector<BYTE>(data[i]->data, data[i]->data + data[i]->size), kept[i]) << i;
  };

  // Where the sectors cannot drop their sections (as with a design-image
  // library that lacks the call), the same records, and the sections stay.
  release_data();
  {
    STANDIN_EXTRAS_OFF extras_off;
    read_data(sectors, false, false, KESTRO_SOF_HELPER::SECTIONS_AFTER_READ::RELEASE);
  }
  // Same records and bytes as the first read, even though the sections could not be dropped.
  expect_kept_records();
  EXPECT_EQ(sectors.get_sector(1)->get_section_set().size(), 2u);
  EXPECT_EQ(sectors.get_sector(1)->get_section(5)->get_data()[0], 0x55);

  // Released as they are read: the same records, and the sectors hold no
  // section bytes afterwards.
  release_data();
  // With sections dropped during the read, the records still carry their bytes, so the record data
  // does not depend on the sections staying in place.
  read_data(sectors, false, false, KESTRO_SOF_HELPER::SECTIONS_AFTER_READ::RELEASE);
  expect_kept_records();
  for (DWORD i = 0; i < sectors.get_sector_count(); ++i) {
    EXPECT_TRUE(sectors.get_sector(i)->get_section_set().empty()) << i;
    EXPECT_EQ(sectors.get_sector(i)->get_section(5), nullptr) << i;
  }
}

// Tile types q4386a and q4394a keep the data name klmm2, while q4371b turns it into klmm, which
// also changes the record name. The kestro_overwrite_palmo_name setting replaces the tile type
// before this rule runs: q4370a becomes q4394a, and "N/A" becomes q4371a.
TEST_F(SofData, Klmm2TileTypes) {
  struct CASE {
    const char* tile;
    const char* ini;  // null: not set
    const char* tile_after;
    const char* name;
  };
  const std::vector<CASE> cases = {
      {"q4386a", nullptr, "q4386a", "cnt_hssi_data_klmm2_x0_y1"},
      {"q4394a", nullptr, "q4394a", "cnt_hssi_data_klmm2_x0_y1"},
      {"q4371b", nullptr, "q4371b", "cnt_hssi_data_klmm_x0_y1"},
      {"q4370a", "q4394a", "q4394a", "cnt_hssi_data_klmm2_x0_y1"},
      {"N/A", "q4371a", "q4371a", "cnt_hssi_data_klmm_x0_y1"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.tile);
    if (c.ini != nullptr) cfg_set_value("kestro_overwrite_palmo_name", c.ini);
    POF_SECTORS sectors;
    add_section(sectors, "hssi", c.tile, 0, 1, 7, "klmm2", {1, 2, 3, 4});
    read_data(sectors);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0]->tile_type, c.tile_after);
    EXPECT_EQ(data[0]->name, c.name);
    EXPECT_EQ(data[0]->data_name, std::string(c.name).find("klmm2") == std::string::npos ? "klmm" : "klmm2");
    // The setting and the records are cleared per case, so an override cannot leak into the next
    // case.
    cfg_remove_value("");
    release_data();
  }
  // q4370a is not among the accepted types, so this image is refused. The cram sector read
  // alongside it yields no record, and nothing is left in the tracker.
  POF_SECTORS other;
  add_section(other, "hssi", "q4370a", 0, 1, 7, "klmm2", {1});
  add_section(other, "core", "f1", 0, 0, 0, "cram", {1});
  cfg_set_value("kestro_overwrite_palmo_name", "q4370a");
  expect_internal_error(
      [&] { read_data(other); },
      "Configure data klmm2 expects to have palmo type of q4371a, q4371b , q4386a or q4394a, but found "
      "\"q4370a\"");
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// The same two bytes {0x01, 0x80} are read five ways. swizzle gives {0x02, 0x01}, unswizzle gives
// {0x80, 0x40}, and with both set the swizzle result wins. With swizzler kind 0, swizzling leaves
// the bytes as stored.
TEST_F(SofData, SwizzleWinsOverUnswizzle) {
  struct CASE {
    bool swizzle, unswizzle, has_swizzler;
    std::vector<uint8_t> bytes;
  };
  const std::vector<CASE> cases = {
      {false, false, true, {0x01, 0x80}}, {true, false, true, {0x02, 0x01}},  {false, true, true, {0x80, 0x40}},
      {true, true, true, {0x02, 0x01}},   {true, false, false, {0x01, 0x80}},
  };
  for (const CASE& c : cases) {
    POF_SECTORS sectors;
    add_section(sectors, "core", "f1", 0, 0, 0, "cram", {0x01, 0x80});
    sectors.set_swizzler_kind(c.has_swizzler ? 1 : 0);
    read_data(sectors, c.swizzle, c.unswizzle);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(data[0]->data, data[0]->data + 2), c.bytes);
    release_data();
  }
}

// An image with no sectors is refused by the sector count check before any section is looked at.
TEST_F(SofData, RefusedImages) {
  POF_SECTORS none;
  expect_internal_error([&] { read_data(none); }, "n_sectors > 0 && type_n_sectors == n_sectors");

  // A sector with data whose second declared section is left out.
  POF_SECTORS missing;
  // The first sector is complete, so the refusal comes from the second sector after a record has
  // already been made. The zero count below shows that record was freed.
  add_section(missing, "core", "f1", 0, 0, 0, "cram", {1, 2});
  DWORD index = missing.add_sector("core", "f1", 1, 0, {{0, "cram", 1, 8, 1}, {1, "eram", 1, 8, 1}}, true);
  missing.get_sector(index)->add_section(0);
  expect_internal_error([&] { read_data(missing); }, "type_sector.get_section_set().size() == n_blocks");
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);

  // read_sof_data requires an empty output vector, so one placeholder entry is enough to be
  // refused. It is removed again before the null-sectors check.
  data.push_back(nullptr);
  expect_internal_error([&] { read_data(missing); }, "sof_data.size() == 0");
  data.clear();
  expect_internal_error([&] { KESTRO_SOF_HELPER::read_sof_data(data, nullptr, false, false, false); },
                        "sectors != NULL");
}

}  // namespace
