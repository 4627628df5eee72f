// Multicast filters with firmware, IO calibration firmware and parameter
// tables.
#include "expansion_test_support.h"

namespace {

using ExpansionFirmware = ExpansionTest;
using CAST = ZAV_COMMON_XML_VOREN_ASSEMBLER_CASTING_ACTION;
using FIRMWARE = ZAV_COMMON_XML_VOREN_ASSEMBLER_FIRMWARE;
using TABLE = ZAV_COMMON_XML_VOREN_ASSEMBLER_PARAM_TABLE;

// Casts to a casting action and checks that it is a multicast filter. A failed cast is recorded as
// a test failure and null is returned.
const CAST* filter_of(const ZAV_COMMON_XML_ELEMENT* element) {
  const auto* filter = dynamic_cast<const CAST*>(element);
  EXPECT_NE(filter, nullptr);
  if (filter != nullptr) {
    EXPECT_EQ(filter->get_sub_class_type(), ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION);
  }
  return filter;
}

// Casts to a firmware element. When the element is something else, a test failure is recorded and
// null is returned.
const FIRMWARE* firmware_of(const ZAV_COMMON_XML_ELEMENT* element) {
  const auto* firmware = dynamic_cast<const FIRMWARE*>(element);
  EXPECT_NE(firmware, nullptr);
  return firmware;
}

TEST_F(ExpansionFirmware, FilterInNetworkOrderWithADatabaseInGivenOrderWithout) {
  KESTRO_DATABASE* db = layout("tuskar", "tk5");
  // With a database, the positions are looked up on the tk5 layout of tuskar, given CNoC
  // coordinates and sorted into network order.
  CAST* ordered = own(KESTRO_COMMON_EXPANSION::create_mcast_filter_action("SECTOR", {pos(3, 0), pos(0, 1)}, db));
  EXPECT_EQ(ordered->attribute.type, "SECTOR");
  ASSERT_EQ(ordered->address.size(), 2u);
  // (2, 2) is in a later row than (44, 1).
  EXPECT_EQ(ordered->address[0]->attribute.xy_address.cnoc_x, 44u);
  EXPECT_EQ(ordered->address[0]->attribute.xy_address.x, 3u);
  EXPECT_EQ(ordered->address[1]->attribute.xy_address.cnoc_y, 2u);
  EXPECT_EQ(ordered->address[1]->attribute.xy_address.y, 1u);

  // Without a database, the positions stay in the given order and the CNoC coordinates stay zero.
  CAST* plain = own(KESTRO_COMMON_EXPANSION::create_mcast_filter_action("IO", {pos(1, 0), pos(0, 0)}, nullptr));
  ASSERT_EQ(plain->address.size(), 2u);
  EXPECT_EQ(plain->address[0]->attribute.xy_address.x, 1u);
  EXPECT_EQ(plain->address[0]->attribute.xy_address.cnoc_x, 0u);
  EXPECT_EQ(plain->address[1]->attribute.xy_address.cnoc_y, 0u);
}

TEST_F(ExpansionFirmware, LoadModesDecideFilterAndFirmware) {
  KESTRO_DATABASE* db = layout("tuskar", "tk5");
  // Builds a SECTOR filter and firmware from fixed firmware texts. Only `known`, the mode and the
  // active list change between calls.
  auto build = [&](bool known, ZAV_COMMON_XML_ENUM mode, std::vector<uint32_t> active) {
    return own(KESTRO_COMMON_EXPANSION::create_filtered_firmware(known, mode, active, db, "SECTOR", "USER", "fw.hex",
                                                                 "PROD", "fw_fail.hex", "no image"));
  };
  // When known with ACTIVE_ONLY, the filter lists the two active positions in network order, and
  // (0,0) comes first.
  std::vector<ZAV_COMMON_XML_ELEMENT*> made = build(true, ZAV_COMMON_XML_ENUM_ACTIVE_ONLY, {pos(3, 0), pos(0, 0)});
  ASSERT_EQ(made.size(), 2u);
  ASSERT_EQ(filter_of(made[0])->address.size(), 2u);
  EXPECT_EQ(filter_of(made[0])->address[0]->attribute.xy_address.x, 0u);
  const FIRMWARE* firmware = firmware_of(made[1]);
  EXPECT_EQ(firmware->attribute.source, "USER");
  EXPECT_EQ(firmware->attribute.filepath, "fw.hex");
  EXPECT_EQ(firmware->attribute.source_if_fail, "PROD");
  EXPECT_EQ(firmware->attribute.filepath_if_fail, "fw_fail.hex");

  struct {
    bool known;
    ZAV_COMMON_XML_ENUM mode;
    std::vector<uint32_t> active;
    size_t elements;  // 0 nothing, 2 an empty filter and a firmware
  } cases[] = {
      {true, ZAV_COMMON_XML_ENUM_ACTIVE_ONLY, {}, 0},
      {true, ZAV_COMMON_XML_ENUM_ACTIVE_OR_ALL, {}, 2},
      {true, ZAV_COMMON_XML_ENUM_LOAD_ALL_IF_ANY_ACTIVE, {pos(1, 0)}, 2},
      {true, ZAV_COMMON_XML_ENUM_LOAD_ALL_IF_ANY_ACTIVE, {}, 0},
      {false, ZAV_COMMON_XML_ENUM_ACTIVE_ONLY, {pos(1, 0)}, 2},
      {false, ZAV_COMMON_XML_ENUM_ACTIVE_OR_ALL, {}, 2},
      {false, ZAV_COMMON_XML_ENUM_LOAD_ALL_IF_ANY_ACTIVE, {pos(1, 0)}, 2},
  };
  // The table sets the outcomes. When not known, every mode gives an empty filter followed by the
  // firmware. When known, ACTIVE_OR_ALL with no active position and LOAD_ALL_IF_ANY_ACTIVE with
  // one give the same pair, while ACTIVE_ONLY or LOAD_ALL_IF_ANY_ACTIVE with none active give
  // nothing.
  for (const auto& c : cases) {
    made = build(c.known, c.mode, c.active);
    ASSERT_EQ(made.size(), c.elements) << c.mode << " " << c.known;
    if (made.empty()) continue;
    EXPECT_TRUE(filter_of(made[0])->address.empty());
    EXPECT_EQ(firmware_of(made[1])->attribute.filepath, "fw.hex");
  }
  // All four texts are written, an empty one too, so each is given.
  made = own(KESTRO_COMMON_EXPANSION::create_filtered_firmware(false, ZAV_COMMON_XML_ENUM_ACTIVE_ONLY, {}, db, "IO",
                                                               "SOF", "fw", "", "", ""));
  ASSERT_EQ(made.size(), 2u);
  for (const char* name : {"source", "filepath", "source_if_fail", "filepath_if_fail"})
    EXPECT_FALSE(firmware_of(made[1])->is_attribute_empty(name)) << name;
  EXPECT_EQ(firmware_of(made[1])->attribute.source_if_fail, "");
  // Any mode outside the three load modes is refused.
  expect_internal_error(
      [&] { build(true, ZAV_COMMON_XML_ENUM_ON, {}); },
      "mode == ZAV_COMMON_XML_ENUM_ACTIVE_ONLY || mode == ZAV_COMMON_XML_ENUM_ACTIVE_OR_ALL || mode == "
      "ZAV_COMMON_XML_ENUM_LOAD_ALL_IF_ANY_ACTIVE");
}

TEST_F(ExpansionFirmware, IoCalibrationFirmwarePerLocationThenAnEmptyFilter) {
  // The two locations are kept in the given order because no database is passed.
  std::vector<ZAV_COMMON_XML_ELEMENT*> made =
      own(KESTRO_COMMON_EXPANSION::create_iossm_firmwares({pos(1, 0), pos(0, 0)}, "PROD", "io_fail"));
  // A filter and a firmware per location (2 × 2) plus one closing filter make five elements.
  ASSERT_EQ(made.size(), 5u);
  for (size_t n = 0; n < 2; ++n) {
    const CAST* filter = filter_of(made[2 * n]);
    EXPECT_EQ(filter->attribute.type, "IO");
    ASSERT_EQ(filter->address.size(), 1u);
    EXPECT_EQ(filter->address[0]->attribute.xy_address.x, n == 0 ? 1u : 0u);
    const FIRMWARE* firmware = firmware_of(made[2 * n + 1]);
    EXPECT_EQ(firmware->attribute.source, "SOF");
    // Firmware names are numbered by each location's place in the list, not by its coordinates.
    EXPECT_EQ(firmware->attribute.filepath, "IO_FW_CALCODE_" + std::to_string(n));
    EXPECT_EQ(firmware->attribute.source_if_fail, "PROD");
    EXPECT_EQ(firmware->attribute.filepath_if_fail, "io_fail");
  }
  // The last filter is of IO type and has no address.
  EXPECT_TRUE(filter_of(made[4])->address.empty());
  EXPECT_EQ(filter_of(made[4])->attribute.type, "IO");
  // An empty location list is refused.
  expect_internal_error([] { KESTRO_COMMON_EXPANSION::create_iossm_firmwares({}, "", ""); }, "firmware_list.size()");
}

TEST_F(ExpansionFirmware, ParameterTablesNamedByFamilyAndKind) {
  // The template gives no attributes, so every table gets the defaults checked below.
  TABLE* io = own(new TABLE(ZAV_COMMON_XML_ENUM_IOSSM_PARAM_TABLE));
  struct {
    ZAV_COMMON_XML_ENUM tag;
    const char* family;
    std::vector<uint32_t> positions;
    std::vector<std::string> names;
  } cases[] = {
      {ZAV_COMMON_XML_ENUM_IOSSM_PARAM_TABLE, "wiralunde", {0x00020005}, {"IO_PARAM_TABLE_PIO_SR2_SC5"}},
      {ZAV_COMMON_XML_ENUM_IOSSM_PARAM_TABLE,
       "Tuskar_Family",
       {pos(1, 0), pos(0, 0)},
       {"IO_PARAM_TABLE_0", "IO_PARAM_TABLE_1"}},
      {ZAV_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE, "tuskar", {pos(1, 1)}, {"UIB_PARAM_TABLE_SR1_SC1"}},
      {ZAV_COMMON_XML_ENUM_DIBSSM_PARAM_TABLE, "wiralunde", {pos(0, 3)}, {"DIB_PARAM_TABLE_SR3_SC0"}},
  };
  // Names follow the family and the kind. For wiralunde IO, the raw position 0x00020005 (x 5, y 2)
  // gives SR2_SC5, so SR takes y and SC takes x. For Tuskar_Family IO, the tables are numbered 0
  // and 1 in list order. UIB and DIB names use SR and SC as well.
  for (const auto& c : cases) {
    // The tag decides the table kind, not the template's own subclass, so the IO template also
    // serves the UIB and DIB cases.
    std::vector<TABLE*> tables = own(KESTRO_COMMON_EXPANSION::create_param_tables(c.positions, io, c.tag, c.family));
    ASSERT_EQ(tables.size(), c.names.size());
    for (size_t n = 0; n < tables.size(); ++n) {
      EXPECT_EQ(tables[n]->get_sub_class_type(), c.tag);
      EXPECT_EQ(tables[n]->attribute.filepath, c.names[n]);
      EXPECT_EQ(tables[n]->attribute.source, "SOF");
      EXPECT_EQ(tables[n]->attribute.package_size, 2048u);
      EXPECT_EQ(tables[n]->attribute.interrupt_wait_time, 1000u);
      // The default package size is written and so counts as given.
      EXPECT_FALSE(tables[n]->is_attribute_empty("package_size"));
      EXPECT_EQ(tables[n]->attribute.xy_address.x, c.positions[n] & 0xFFFF);
      EXPECT_EQ(tables[n]->attribute.xy_address.y, c.positions[n] >> 16);
    }
  }
  // On every table made, values given on the template win over the defaults and over the generated
  // name.
  TABLE* given = own(with(new TABLE(ZAV_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE),
                          {{"package_size", "4096"}, {"source", "USER"}, {"filepath", "mine.bin"}}));
  for (TABLE* table : own(KESTRO_COMMON_EXPANSION::create_param_tables(
           {pos(0, 0), pos(1, 0)}, given, ZAV_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE, "tuskar"))) {
    EXPECT_EQ(table->attribute.package_size, 4096u);
    EXPECT_EQ(table->attribute.source, "USER");
    EXPECT_EQ(table->attribute.filepath, "mine.bin");
  }
  // {1} is the raw position x 1, y 0. A family that matches neither listed name is refused, while
  // "Tuskar_Family" above passes.
  expect_internal_error(
      [&] { KESTRO_COMMON_EXPANSION::create_param_tables({1}, io, ZAV_COMMON_XML_ENUM_IOSSM_PARAM_TABLE, "other"); },
      "ZAV_COMMON::compare_strings(family, { \"tuskar\", \"wiralunde\" })");
}

}  // namespace
