// Write-back arrays of device tk5: sector (0, 0) is an f1 sector (CRAM 64
// columns x 8 rows, ERAM 80 x 512, 4 register-scan words), sector (1, 0) an
// ir sector with 2 register-scan words.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestro_test_support.h"
#include "kestro_writeback_mgr.h"
#include "writeback_test_files.h"

namespace {

// The part every message here names; it belongs to PCF tk5, which every manager in this file is
// built for.
const char PART[] = "TK5-SYN-A1";

// One array read back through get_data.
struct ARRAY {
  std::vector<uint8_t> bytes;
  uint32_t type = 0, columns = 0, rows = 0;
  bool found = false;
};

class WriteBack : public WriteBackFileTest {
 protected:
  WriteBack() : WriteBackFileTest("wb_") {}

  // The message as a wire-form file.
  std::string wire_file(const PB::WRITEBACK& wb) { return write_file("message.wbf", wb.SerializeAsString()); }

  // Copies the array out and frees get_data's buffer with delete[], so the caller of get_data owns
  // what it returns. Kind names match without regard to case, since both REGSCAN and regscan are
  // found.
  static ARRAY array(const KESTRO_WRITEBACK_MGR& mgr, const std::string& name, uint32_t x, uint32_t y) {
    ARRAY a;
    uint32_t size = 0;
    uint8_t* data = mgr.get_data(name, x, y, size, a.type, a.columns, a.rows, true);
    a.found = data != nullptr;
    if (data != nullptr) a.bytes.assign(data, data + size);
    delete[] data;
    return a;
  }

  static PB::WRITEBACK message() {
    PB::WRITEBACK wb;
    wb.set_device(PART);
    return wb;
  }

  // tk5's layout record as the data server reads it. Tests change one field and pass the record to
  // the manager in place of the one it would read itself.
  static ZAV_DEV_INFO tk5_layout() {
    ZAV_DEV_INFO info;
    EXPECT_TRUE(HOLV_DATA_SERVER::read_zav_device_info(info, "tk5"));
    return info;
  }
};

void add_register(PB::WRITEBACK& wb, uint32_t id, bool value) {
  PB::WRITEBACK_WRITEBACK_REG* entry = wb.add_register_();
  entry->set_id(id);
  entry->set_value(value);
}

void add_m20k(PB::WRITEBACK& wb, uint32_t id, const std::string& value) {
  PB::WRITEBACK_WRITEBACK_M20K* entry = wb.add_m20k();
  entry->set_id(id);
  entry->set_value(value);
}

void add_lutram(PB::WRITEBACK& wb, uint32_t id, const std::string& value) {
  PB::WRITEBACK_WRITEBACK_LUTRAM* entry = wb.add_lutram();
  entry->set_id(id);
  entry->set_value(value);
}

// An M20K value whose row w holds the bytes w, w+1, ..., w+4 (mod 256).
std::string m20k_value(uint32_t size = 2560) {
  std::string value(size, '\0');
  for (uint32_t i = 0; i < size; ++i) value[i] = static_cast<char>(i / 5 + i % 5);
  return value;
}

// Only bit 0 of the four-byte LUTRAM value is set.
const std::string LUTRAM_BIT0("\x01\x00\x00\x00", 4);

TEST_F(WriteBack, RegisterEntrySetsItsBit) {
  PB::WRITEBACK wb = message();
  // Register 40 of sector (1, 0): dword 1, bit 9.
  add_register(wb, 0x2810, true);
  add_register(wb, 0x0001, false);  // sector (0, 1): its zero array only
  KESTRO_WRITEBACK_MGR mgr("tk5", wire_file(wb), nullptr);
  EXPECT_EQ(mgr.get_device(), PART);
  EXPECT_EQ(mgr.get_sector_x_count(), 4u);
  EXPECT_EQ(mgr.get_sector_y_count(), 2u);

  ARRAY set = array(mgr, "REGSCAN", 1, 0);
  ASSERT_TRUE(set.found);
  std::vector<uint8_t> expected(8, 0);
  // Dword 1 starts at byte 4, and bit 9 is bit 1 of its second byte, so byte 5 holds 0x02.
  expected[5] = 0x02;
  EXPECT_EQ(set.bytes, expected);
  EXPECT_EQ(set.type, 5u);
  // Checks both shape fields in one compare: 2 rows of 32 columns, one 32-bit row per
  // register-scan word.
  EXPECT_EQ(set.rows << 16 | set.columns, 0x00020020u);

  // A false register still creates its sector's array, which stays all zero.
  ARRAY clear = array(mgr, "regscan", 0, 1);
  ASSERT_TRUE(clear.found);
  EXPECT_EQ(clear.bytes, std::vector<uint8_t>(clear.bytes.size(), 0));
  // Only the kinds that entries name exist.
  EXPECT_FALSE(array(mgr, "cram", 1, 0).found);
  EXPECT_FALSE(array(mgr, "eram", 1, 0).found);
}

TEST_F(WriteBack, StandAloneLinesNameOnlyTheKindsPresent) {
  // In stand-alone mode the constructor prints what it loads, and the lines checked below are what
  // it printed.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  PB::WRITEBACK wb = message();
  add_lutram(wb, 0x0000, LUTRAM_BIT0);
  KESTRO_WRITEBACK_MGR mgr("tk5", wire_file(wb), nullptr);
  // All three CRAM arrays are announced, the cram array first.
  EXPECT_EQ(printed_texts(),
            (std::vector<std::string>{
                "Part: TK5-SYN-A1", "PCF:  tk5", "lutram:", "Initialize WRITEBACK data cram_x0_y0",
                "Initialize WRITEBACK data cram_clear_x0_y0", "Initialize WRITEBACK data region_mask_lutram_x0_y0"}));
  // Besides its text, each printed line has a type and an indent. The part line is type 0, the
  // kind heading is indented once and each array line twice.
  ASSERT_EQ(printed.size(), 6u);
  EXPECT_EQ(printed[0].type, 0u);
  EXPECT_EQ(printed[2].indent, 1u);
  EXPECT_EQ(printed[3].indent, 2u);
}

TEST_F(WriteBack, RegisterPlacesFromARecordPassedIn) {
  ZAV_DEV_INFO layout = tk5_layout();
  // Register 40 of the ir type moved to dword 1 bit 30, then bit 31.
  layout.unique_sectors[5].register_places[40] = 1 | 30u << 16;
  PB::WRITEBACK wb = message();
  add_register(wb, 0x2810, true);
  {
    KESTRO_WRITEBACK_MGR mgr("tk5", wire_file(wb), &layout);
    EXPECT_EQ(array(mgr, "regscan", 1, 0).bytes[7], 0x40);
  }
  // Bit 31 is refused, so a register place may use only bits 0..30.
  layout.unique_sectors[5].register_places[40] = 1 | 31u << 16;
  expect_internal_error([&] { KESTRO_WRITEBACK_MGR("tk5", wire_file(wb), &layout); },
                        "dword < unique_sector->regscan_dword_size && bit < 31");
  // Dword 2 lies past the two register-scan words of the ir sector.
  layout.unique_sectors[5].register_places[40] = 2;
  expect_internal_error([&] { KESTRO_WRITEBACK_MGR("tk5", wire_file(wb), &layout); },
                        "dword < unique_sector->regscan_dword_size && bit < 31");
}

TEST_F(WriteBack, M20kFillsItsColumnsOfEveryRow) {
  PB::WRITEBACK wb = message();
  const std::string value = m20k_value();
  add_m20k(wb, 0x0100, value);  // M20K 1 of sector (0, 0): ERAM columns 40..79
  KESTRO_WRITEBACK_MGR mgr("tk5", wire_file(wb), nullptr);
  ARRAY eram = array(mgr, "eram", 0, 0);
  ARRAY mask = array(mgr, "region_mask_eram", 0, 0);
  // 80 columns of 512 rows is 10 bytes a row, 5120 in all. M20K 1 fills bytes 5..9 of each row.
  ASSERT_EQ(eram.bytes.size(), 80u * 512 / 8);
  EXPECT_EQ(eram.type, 2u);
  EXPECT_EQ(eram.columns, 80u);
  EXPECT_EQ(eram.rows, 512u);
  ASSERT_EQ(mask.bytes.size(), eram.bytes.size());
  for (uint32_t row = 0; row < 512; ++row) {
    for (uint32_t i = 0; i < 10; ++i) {
      const size_t at = row * 10 + i;
      // Bytes 0..4 of each row belong to M20K 0, which has no entry, so both arrays stay zero
      // there. The mask is 0xFF wherever the value was written.
      const bool written = i >= 5;
      ASSERT_EQ(eram.bytes[at], written ? static_cast<uint8_t>(value[row * 5 + i - 5]) : 0) << at;
      ASSERT_EQ(mask.bytes[at], written ? 0xFF : 0) << at;
    }
  }
}

// Each case builds a fresh message and expects construction to stop at the named assertion.
TEST_F(WriteBack, EntryRefusals) {
  struct CASE {
    const char* what;
    void (*add)(PB::WRITEBACK&);
    const char* text;
  };
  // Id 0x0040 is x 4 of 4 columns and 0x0002 is y 2 of 2 rows, so both are out of range. A LUTRAM
  // group number sits from bit 24 and must be a multiple of 3 below 60, so 60 and 4 are refused.
  const std::vector<CASE> cases = {
      {"register column", [](PB::WRITEBACK& wb) { add_register(wb, 0x0040, true); },
       "x < device->sector_x_count && y < device->sector_y_count"},
      {"m20k row", [](PB::WRITEBACK& wb) { add_m20k(wb, 0x0002, m20k_value()); },
       "x < device->sector_x_count && y < device->sector_y_count"},
      {"lutram column", [](PB::WRITEBACK& wb) { add_lutram(wb, 0x0040, LUTRAM_BIT0); },
       "x < device->sector_x_count && y < device->sector_y_count"},
      {"m20k 2559", [](PB::WRITEBACK& wb) { add_m20k(wb, 0x0000, m20k_value(2559)); }, "m20k_data.size() == 2560"},
      {"m20k 2561", [](PB::WRITEBACK& wb) { add_m20k(wb, 0x0000, m20k_value(2561)); }, "m20k_data.size() == 2560"},
      {"m20k twice",
       [](PB::WRITEBACK& wb) {
         // The second write of the same M20K finds its mask bytes already set, so a repeated place
         // is refused.
         add_m20k(wb, 0x0000, m20k_value());
         add_m20k(wb, 0x0000, m20k_value());
       },
       "memcmp(&data_mask->data[k], (BYTE *)(\"\\x00\\x00\\x00\\x00\\x00\"), 5) == 0"},
      // The lr sector (1, 1) has no ERAM.
      {"m20k without eram", [](PB::WRITEBACK& wb) { add_m20k(wb, 0x0011, m20k_value()); },
       "eram_col < unique_sector->eram_col && eram_row < unique_sector->eram_row"},
      {"lutram_n 60", [](PB::WRITEBACK& wb) { add_lutram(wb, 60u << 24, LUTRAM_BIT0); }, "(lutram_n / 3) < 20"},
      {"lutram_n 4", [](PB::WRITEBACK& wb) { add_lutram(wb, 4u << 24, LUTRAM_BIT0); }, "(lutram_n % 3) == 0"},
      {"lutram 3 bytes", [](PB::WRITEBACK& wb) { add_lutram(wb, 0, std::string(3, '\0')); }, "lutram_data.size() == 4"},
      // A 1 bit twice, and a 0 bit twice: the target bit itself is tested.
      {"lutram ones twice",
       [](PB::WRITEBACK& wb) {
         // The second entry finds bit 0 already set in the cram array. With zero values, the same
         // clash is found in cram_clear instead.
         add_lutram(wb, 0, LUTRAM_BIT0);
         add_lutram(wb, 0, LUTRAM_BIT0);
       },
       "(data->data[lutram_addr] & lutram_bit) == 0"},
      {"lutram zeros twice",
       [](PB::WRITEBACK& wb) {
         add_lutram(wb, 0, std::string(4, '\0'));
         add_lutram(wb, 0, std::string(4, '\0'));
       },
       "(data_clear->data[lutram_addr] & lutram_bit) == 0"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    PB::WRITEBACK wb = message();
    c.add(wb);
    expect_internal_error([&] { KESTRO_WRITEBACK_MGR("tk5", wire_file(wb), nullptr); }, c.text);
  }
}

TEST_F(WriteBack, LutramBitsClearsAndMask) {
  PB::WRITEBACK wb = message();
  // With only bit 0 set, the cram array gets that one bit and cram_clear the other 31.
  add_lutram(wb, 0x0000, LUTRAM_BIT0);
  // LUTRAM 1 (columns 8 on) of the last group: no clash with LUTRAM 0.
  add_lutram(wb, 57u << 24 | 0x0100, std::string("\xFF\xFF\xFF\xFF", 4));
  KESTRO_WRITEBACK_MGR mgr("tk5", wire_file(wb), nullptr);
  ARRAY cram = array(mgr, "CRAM", 0, 0);
  ARRAY clear = array(mgr, "cram_clear", 0, 0);
  ARRAY mask = array(mgr, "region_mask_lutram", 0, 0);
  ASSERT_TRUE(cram.found);
  EXPECT_EQ(cram.type, 2u);
  EXPECT_EQ(cram.columns, 64u);
  EXPECT_EQ(cram.rows, 8u);
  // Rows of 8 bytes; LUTRAM 0 bit b is column 4 + b % 8 of row b / 8,
  // LUTRAM 1 the same 8 columns further.
  std::vector<uint8_t> want_cram(64, 0), want_clear(64, 0), want_mask(64, 0);
  // Column c is bit c % 8 of byte c / 8 within its row, lowest bit first. LUTRAM 0 bit 0 is row 0
  // column 4, so byte 0 is 0x10.
  want_cram[0] = 0x10;
  // The 31 cleared bits are columns 5..11 of row 0, giving 0xE0 and 0x0F, and columns 4..11 of
  // rows 1..3.
  want_clear[0] = 0xE0;
  want_clear[1] = 0x0F;
  for (int row = 0; row < 4; ++row) {
    if (row > 0) {
      want_clear[row * 8] = 0xF0;
      want_clear[row * 8 + 1] = 0x0F;
    }
    // LUTRAM 1 sets all 32 bits, columns 12..19 of rows 0..3: the top half of byte 1 and the low
    // half of byte 2.
    want_cram[row * 8 + 1] |= 0xF0;
    want_cram[row * 8 + 2] |= 0x0F;
    // The mask covers every bit either entry reached, columns 4..19 of rows 0..3, whatever value
    // was written there.
    want_mask[row * 8] = 0xF0;
    want_mask[row * 8 + 1] = 0xFF;
    want_mask[row * 8 + 2] = 0x0F;
  }
  EXPECT_EQ(cram.bytes, want_cram);
  EXPECT_EQ(clear.bytes, want_clear);
  EXPECT_EQ(mask.bytes, want_mask);
  // A sector without entries has none.
  uint32_t size = 7, type = 9, columns = 9, rows = 9;
  EXPECT_EQ(mgr.get_data("cram", 1, 0, size, type, columns, rows), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(type, 9u);
}

TEST_F(WriteBack, LutramTargetsOutsideTheSectorAreRefused) {
  PB::WRITEBACK wb = message();
  add_lutram(wb, 0x0000, LUTRAM_BIT0);
  struct CASE {
    const char* what;
    void (*change)(ZAV_DEV_INFO&);
    const char* text;
  };
  // Places hold the column in the low 16 bits and the row above them. Mask values and bit-table
  // entries are packed the same way: 8u << 16 is row 8, and 4 | 96u << 16 is address 96, bit 4.
  const std::vector<CASE> cases = {
      // Column 56 plus bit offsets 4..11 passes the 64 columns of the last row.
      {"place plus bit column", [](ZAV_DEV_INFO& d) { d.unique_sectors[2].lutram_places[0] = 56 | 7u << 16; },
       "lutram_bit < unique_sector->cram_col && lutram_addr < unique_sector->cram_row"},
      // Row 7 plus addresses 0..3 passes the 8 rows.
      {"place plus bit row", [](ZAV_DEV_INFO& d) { d.unique_sectors[2].lutram_places[0] = 7u << 16; },
       "lutram_bit < unique_sector->cram_col && lutram_addr < unique_sector->cram_row"},
      {"mask column", [](ZAV_DEV_INFO& d) { d.masks["LUTRAM"].push_back(64); }, "col_mask < unique_sector->cram_col"},
      {"mask row", [](ZAV_DEV_INFO& d) { d.masks["LUTRAM"].push_back(8u << 16); },
       "row_mask < unique_sector->cram_row"},
      {"place column", [](ZAV_DEV_INFO& d) { d.unique_sectors[2].lutram_places[0] = 64; },
       "cram_col < unique_sector->cram_col && cram_row < unique_sector->cram_row"},
      {"place off a byte", [](ZAV_DEV_INFO& d) { d.unique_sectors[2].lutram_places[0] = 4; }, "(cram_col % 8) == 0"},
      // Rows and columns are packed into 16 bits each.
      {"rows beyond the shape", [](ZAV_DEV_INFO& d) { d.unique_sectors[2].cram_row = 0x10000; },
       "WRITEBACK data cram_x0_y0 of 65536 rows and 64 columns is out of range"},
      {"no mask", [](ZAV_DEV_INFO& d) { d.masks.clear(); }, "device->masks.find(\"LUTRAM\") != device->masks.end()"},
      {"empty mask", [](ZAV_DEV_INFO& d) { d.masks["LUTRAM"].clear(); }, "masks.size()"},
      {"bit table address", [](ZAV_DEV_INFO& d) { d.lutram_bits[0] = 4 | 96u << 16; }, "lutram_addr < 96"},
      {"bit table bit", [](ZAV_DEV_INFO& d) { d.lutram_bits[0] = 12; }, "lutram_bit >= 4 && lutram_bit < 12"},
  };
  // Each case starts from an unchanged layout, so only its one change is tested.
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    ZAV_DEV_INFO layout = tk5_layout();
    c.change(layout);
    expect_internal_error([&] { KESTRO_WRITEBACK_MGR("tk5", wire_file(wb), &layout); }, c.text);
  }
}

TEST_F(WriteBack, DeviceOfAnotherPcfIsRefused) {
  // A part of another PCF and an unknown part are both refused.
  for (const char* part : {"TK2-SYN-U1", "NO-SUCH-PART"}) {
    SCOPED_TRACE(part);
    PB::WRITEBACK wb = message();
    wb.set_device(part);
    expect_internal_error([&] { KESTRO_WRITEBACK_MGR("tk5", wire_file(wb), nullptr); },
                          "ZAV_COMMON::compare_string(part_pcf, pcf)");
  }
  // The PCF is compared without regard to case.
  KESTRO_WRITEBACK_MGR mgr("TK5", wire_file(message()), nullptr);
  EXPECT_EQ(mgr.get_device(), PART);
}

TEST_F(WriteBack, TrackedArraysAndReleaseAfterARefusal) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  PB::WRITEBACK wb = message();
  add_register(wb, 0x2810, true);
  add_lutram(wb, 0x0000, LUTRAM_BIT0);
  {
    // The register entry makes one array for sector (1, 0), and the LUTRAM entry makes three for
    // (0, 0).
    KESTRO_WRITEBACK_MGR mgr("tk5", wire_file(wb), nullptr);
    // Four arrays; the message and the layout record are gone.
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 4u);
    uint32_t size = 0, type = 0, columns = 0, rows = 0;
    // Without the trailing true, get_data's copy is a tracked record, which raises the count to 5.
    // It is therefore freed with KESTRO_RELEASE_ARRAY rather than delete[].
    uint8_t* copy = mgr.get_data("regscan", 1, 0, size, type, columns, rows);
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 5u);
    KESTRO_RELEASE_ARRAY(copy);
  }
  // Destroying the manager releases its four arrays.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  // Without the bulk release, a refusal part way still releases everything
  // it made: arrays, message and layout record.
  KESTRO_SETTING_MGR::set_test_assertion(true);
  // The message already holds this entry, so the second one hits the ones-twice refusal during
  // construction.
  add_lutram(wb, 0x0000, LUTRAM_BIT0);
  expect_internal_error([&] { KESTRO_WRITEBACK_MGR("tk5", wire_file(wb), nullptr); },
                        "(data->data[lutram_addr] & lutram_bit) == 0");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

}  // namespace
