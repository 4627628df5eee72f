// Block geometry from the generator's parameters, tile register windows in a
// design-image record, register data and the user data files of a sector.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_common_dev.h"
#include "kestro_family_var1.h"
#include "kestro_scratch_dir.h"
#include "kestro_sof_reader.h"
#include "zav_voren.h"

namespace {

// A block whose parameters are tables of rows of `width` values.
class PARAM_BLOCK : public VOREN_IBLOCK {
 public:
  // Replaces any earlier table of the same name, so a test can rewrite one parameter between calls
  // and leave the others in place.
  void set(const std::string& name, DWORD width, std::vector<DWORD> values) { m_args[name] = {width, values}; }

  // The count is the total number of values, not the number of rows: width 3 with twelve values
  // gives 12. An unknown name gives 0.
  DWORD get_arg_count(const std::string& name) override { return find(name) ? DWORD(find(name)->second.size()) : 0; }
  // The size is reported the same as the count, so the assembler's "size >= 3" checks compare
  // against the total value count.
  DWORD get_arg_size(const std::string& name) override { return get_arg_count(name); }
  DWORD get_arg_width(const std::string& name) override { return find(name) ? find(name)->first : 0; }
  // An index past the end, or an unknown name, yields 0 rather than failing, so a short table
  // reads as zeros.
  DWORD get_arg_value(const std::string& name, DWORD index) override {
    const auto* arg = find(name);
    return arg && index < arg->second.size() ? arg->second[index] : 0;
  }
  // Rows are laid out one after another: with width 3, row 1 column 2 reads index 1 * 3 + 2 = 5.
  // An index past the end falls through to the 0 of get_arg_value.
  DWORD get_arg_value2(const std::string& name, DWORD row, DWORD column) override {
    const auto* arg = find(name);
    return arg ? get_arg_value(name, row * arg->first + column) : 0;
  }
  // The data, file and sizing overrides do nothing, so only the parameter tables above shape what
  // the assembler computes.
  void set_data(DWORD, const BYTE*, DWORD, const BYTE*) override {}
  void set_file(DWORD, const std::string&) override {}
  void set_frame_sizes(const DWORD*, DWORD) override {}
  void set_delay(DWORD) override {}
  bool process(bool) override { return true; }
  DWORD get_data_size() override { return 0; }
  void copy_data(BYTE*) override {}
  DWORD get_size() override { return 0; }
  bool get_option_location(const std::string&, const std::string&, DWORD&, DWORD&, DWORD&) override { return false; }
  DWORD get_option_size(const std::string&, const std::string&) override { return 0; }

 private:
  // Returns a pointer into the map, or null for an unknown name. std::map keeps element addresses
  // stable when other names are inserted later.
  const std::pair<DWORD, std::vector<DWORD>>* find(const std::string& name) const {
    auto found = m_args.find(name);
    return found == m_args.end() ? nullptr : &found->second;
  }
  std::map<std::string, std::pair<DWORD, std::vector<DWORD>>> m_args;
};

// The generator of one array: it only hands out its blocks by name.
class PARAM_GENERATOR : public VOREN_IGENERATOR {
 public:
  // std::map keeps element addresses stable on insertion, so a block pointer handed out by
  // get_block stays valid while tests add more blocks.
  std::map<std::string, PARAM_BLOCK> blocks;
  // An unknown name gives null, which the assembler reports as the "iblock != NULL" check or as a
  // "Fail to get iblock" message.
  VOREN_IBLOCK* get_block(const std::string& name, DWORD) override {
    auto found = blocks.find(name);
    return found == blocks.end() ? nullptr : &found->second;
  }
  // The rest of the interface does nothing or returns null or 0, because the tested methods only
  // look blocks up by name.
  void set_family_pcf(const std::string&) override {}
  void set_device_pcf(const std::string&) override {}
  void add_die_array(const std::string&, DWORD, DWORD, DWORD) override {}
  DWORD process_pcfs(bool, bool, bool, const void*, DWORD) override { return 0; }
  VOREN_IARRAY* create_array(const std::string&, DWORD, DWORD) override { return nullptr; }
  VOREN_IBLOCK_GROUP* create_block_group() override { return nullptr; }
  VOREN_MGR_PARAM* get_mgr_param() override { return nullptr; }
  void run_all_blocks() override {}
  void end_threaded_run() override {}
  void end_section_pass() override {}
  void dump_golden_data(const std::string&) override {}
  void end_golden_dump(DWORD) override {}
  DWORD get_lib_count() override { return 0; }
  DWORD get_lib_value(DWORD) override { return 0; }
  DWORD get_direction_value(DWORD) override { return 0; }
  DWORD get_2d_lib_size() override { return 0; }
  void copy_2d_lib(BYTE*, DWORD) override {}
  DWORD get_s4_setup_size() override { return 0; }
  void copy_s4_setup(BYTE*, DWORD) override {}
  DWORD get_morvex_codebook_size(DWORD) override { return 0; }
  DWORD copy_morvex_codebook(BYTE*, DWORD, DWORD, DWORD) override { return 0; }
};

// Holds its generator by value, so blocks set through array.generator are the ones the assembler
// finds through get_generator.
class PARAM_ARRAY : public VOREN_IARRAY {
 public:
  PARAM_GENERATOR generator;
  VOREN_IGENERATOR* get_generator() override { return &generator; }
};

// Sets only x and y. The other address fields, such as cnoc_x and cnoc_y, keep what the default
// constructor gives.
ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS at(uint32_t x, uint32_t y) {
  ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS address;
  address.x = x;
  address.y = y;
  return address;
}

// Opens in binary mode and truncates, so "\r\n" and raw bytes reach the file unchanged and a
// rewrite replaces the earlier content.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A tk5 assembler with a first-family die model, a scratch folder and an
// input-file element.
class FamilyVar1Sizes : public FamilyVar1Fixture<> {
 protected:
  // The base fixture must be set up before new_assembler, and the assembler must exist before its
  // die info and input file are assigned.
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    new_assembler("tk5");
    KESTRO_DIE_INFO* die = new KESTRO_TUSKAR_DIE_INFO();
    KESTRO_TRACK_OBJECT(die);
    assembler->m_die_info = die;
    // add_child appends the element to the voren's input file list, and the assembler points at
    // it; later dat-directory children hang under it.
    voren->add_child(new ZAV_COMMON_XML_VOREN_ASSEMBLER_INPUT_FILE());
    assembler->m_input_file = voren->input_file.front();
  }
  void TearDown() override {
    // The assembler is released before the reader because it was given the reader's raw pointer
    // through set_sof_reader.
    assembler.reset();
    reader.reset();
    FamilyVar1Fixture::TearDown();
  }
  // Keeps the three names consistent: "HIP_KLMM" also sets "hip_klmm", which appears in user file
  // names such as "cram_x1_y2.dat".
  void set_data_name(const std::string& cnt, const std::string& upper) {
    assembler->m_cnt_name = cnt;
    assembler->m_uppercase_data_name = upper;
    std::string lower = upper;
    stl_tolower(lower);
    assembler->m_lowercase_data_name = lower;
  }
  void use_dat_directory() {
    // Points the input file's data directory at the scratch folder, which is where the user data
    // files are then looked for.
    auto* child = new ZAV_COMMON_XML_VOREN_ASSEMBLER_DAT_DIRECTORY();
    child->write_string(folder);
    assembler->m_input_file->add_child(child);
  }
  // A type-3 tile at (1, 2) whose HIP_KLMM block gives start, end and base.
  void tile_window(DWORD start, DWORD end, DWORD base, DWORD type = 3) {
    assembler->m_die_info->palmo_die[1][2].voren_type = type;
    // The block is keyed by the current uppercase data name, so set_data_name must run first. It
    // stores one row of width 3: start, end, base.
    array.generator.blocks[assembler->m_uppercase_data_name].set("SOF_OFFSETS", 3, {start, end, base});
  }
  // Copies the first `bytes` bytes and then releases the assembler's buffer, so the caller must
  // not ask for more than was allocated.
  std::vector<BYTE> take(BYTE* data, DWORD bytes) {
    std::vector<BYTE> copy(data, data + bytes);
    KESTRO_RELEASE_ARRAY(data);
    return copy;
  }

  // Members are initialised in declaration order, so scratch exists before folder reads its path.
  ScratchDir scratch{"kestro_sizes_"};
  const std::string folder = scratch.path();
  std::unique_ptr<ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN> voren{new ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN()};
  std::unique_ptr<KESTRO_SOF_READER> reader;
  PARAM_ARRAY array;
  // A top block with no parameters, for calls that only need a non-null top block.
  PARAM_BLOCK top;
};

TEST_F(FamilyVar1Sizes, BlockGeometryByKind) {
  struct CASE {
    std::string kind;
    uint32_t x, y;
    bool aux_master;  // the top block carries IOSSM_AUX_MASTER
    DWORD rows, columns, pad;
  };
  // Layout 2 columns wide: (1, 1) is parameter row 3, (1, 0) row 1.
  const CASE cases[] = {
      {"CRAM", 0, 0, false, 8, 64, 0},       {"CRAM_HIPI", 0, 0, false, 8, 64, 0}, {"ERAM", 0, 0, false, 512, 80, 0},
      {"BBUS", 1, 1, false, 1, 29, 3},       {"IO_CSR", 1, 0, true, 1, 20, 4},     {"IO_CSR", 0, 0, true, 1, 25, 7},
      {"ESRAM_BBUS", 1, 0, false, 1, 25, 7},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.kind + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
    set_data_name("SECTOR", c.kind);
    PARAM_BLOCK& block = array.generator.blocks[c.kind];
    // Every kind gets all the parameters, so which ones the assembler reads depends on the kind
    // alone. The repeated IO_CSR entry is simply overwritten.
    block.set("CRAM_FRAME_COUNT", 1, {8});
    block.set("CRAM_BIT_COUNT", 1, {64});
    block.set("ERAM_ROW_COUNT", 1, {512});
    block.set("ERAM_COL_COUNT", 1, {80});
    block.set("BBUS_BIT_COUNT", 1, {2});
    block.set("CSR_OFFSETS", 1, {8, 12, 5});
    // A fresh top block per case, since set never removes a name and IOSSM_AUX_MASTER would
    // otherwise carry over into later cases.
    PARAM_BLOCK case_top;
    // Width 3 gives four rows. The BBUS case at row 3 reads {13, 16, 99}, and its expected 29
    // columns are 13 + 16.
    case_top.set("BBUS_CHAIN_SIZES", 3, {1, 1, 1, 2, 2, 2, 3, 3, 3, 13, 16, 99});
    // With width 1, position 0 reads 1 and position 1 reads 0, so the two IO_CSR cases differ in
    // this flag as well as in position.
    if (c.aux_master) case_top.set("IOSSM_AUX_MASTER", 1, {1, 0});
    DWORD rows = 0, columns = 0, pad = 0;
    // The 2 is the layout width that maps (x, y) to a parameter row in the comment above.
    assembler->get_block_parameter(&array, &case_top, at(c.x, c.y), 2, rows, columns, pad);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(columns, c.columns);
    EXPECT_EQ(pad, c.pad);
  }
}

TEST_F(FamilyVar1Sizes, BlockGeometryErrors) {
  DWORD rows = 0, columns = 0, pad = 0;
  set_data_name("SECTOR", "CRAM");
  expect_internal_error([&] { assembler->get_block_parameter(&array, nullptr, at(0, 0), 2, rows, columns, pad); },
                        "block != NULL && top_param_block != NULL");
  // No CRAM block was added to the generator in this test, so the name lookup returns null.
  expect_internal_error([&] { assembler->get_block_parameter(&array, &top, at(0, 0), 2, rows, columns, pad); },
                        "iblock != NULL");
  set_data_name("SECTOR", "REGSCAN");
  // operator[] inserts an empty block, so the lookup succeeds and the kind check is reached.
  array.generator.blocks["REGSCAN"];
  expect_internal_error([&] { assembler->get_block_parameter(&array, &top, at(0, 0), 2, rows, columns, pad); },
                        "Unsupported data type REGSCAN");
  // Offsets whose sum needs more than 32 bits would size a short buffer.
  set_data_name("IO", "IO_CSR");
  // 0xFFFFFFF8 + 16 is 0x100000008, which wraps to 8 in 32-bit arithmetic.
  array.generator.blocks["IO_CSR"].set("CSR_OFFSETS", 1, {0xFFFFFFF8u, 16});
  const std::string text =
      error_text([&] { assembler->get_block_parameter(&array, &top, at(0, 0), 2, rows, columns, pad); });
  EXPECT_NE(text.find("does not fit a 32-bit size"), std::string::npos) << text;
}

TEST_F(FamilyVar1Sizes, TileWindowOfType3) {
  set_data_name("AIB", "HIP_KLMM");
  tile_window(2, 5, 1);
  DWORD offset = 0, size = 0;
  // The results match byte offsets: (start + base) * 4 = (2 + 1) * 4 = 12, and (end - start + 1) *
  // 4 = 4 * 4 = 16. The window's last byte is 27, inside 28.
  assembler->get_klmm_data_offset_and_size(&array, at(1, 2), 28, offset, size);
  EXPECT_EQ(offset, 12u);
  EXPECT_EQ(size, 16u);

  // The message gives start, end and base in DWORDs, while the tails below give byte addresses.
  const auto prefix = [](DWORD end) {
    return "Invalid SOF_OFFSETS for data HIP_KLMM in AIB PALMO X1Y2 (type 3) => Start 2, End " + std::to_string(end) +
           ", Offset 1 (DWORD)\n    ";
  };
  struct CASE {
    DWORD end, data_size;
    std::string tail;
  };
  // The expected byte addresses match the same arithmetic. Start is (2 + 1) * 4 = 12, which is not
  // below 12. The last byte is (5 + 1) * 4 + 3 = 27, which is not below 27.
  const CASE cases[] = {
      {1, 28, "[End must be equal or great than start]"},
      {5, 12, "[Start address 12 must be less than data size 12 (BYTE)]"},
      // The missing "]" is the message's own.
      {5, 27, "[End address 27 must be less than data size 27 (BYTE)"},
  };
  for (const CASE& c : cases) {
    tile_window(2, c.end, 1);
    expect_internal_error(
        [&] { assembler->get_klmm_data_offset_and_size(&array, at(1, 2), c.data_size, offset, size); },
        prefix(c.end) + c.tail);
  }
}

TEST_F(FamilyVar1Sizes, TileKindsAndNames) {
  struct CASE {
    DWORD type;
    std::string kind;
    std::string error;  // empty: offset 0 and the whole record
  };
  const CASE cases[] = {
      {5, "KLMM2", ""},
      {1, "HIP_KLMM", ""},
      {2, "HIP_KLMM", ""},
      {5, "HIP_KLMM", "m_uppercase_data_name == \"KLMM2\""},
      {2, "KLMM2", "m_uppercase_data_name == \"HIP_KLMM\""},
      {0, "HIP_KLMM",
       "m_die_info->palmo_die[xy_address.x][xy_address.y].voren_type == 1 || "
       "m_die_info->palmo_die[xy_address.x][xy_address.y].voren_type == 2"},
      {3, "KLMM2", "ZAV_COMMON::compare_strings(m_uppercase_data_name, { \"HIP_KLMM\", \"EHIP_KLMM\" })"},
      {4, "HIP_KLMM", "ZAV_COMMON::compare_strings(m_uppercase_data_name, { \"KLMM2\", \"AIBAUX_REFCLK\" })"},
      {4, "AIBAUX_REFCLK", "Fail to get iblock of AIBAUX_REFCLK when determine get_klmm_data_offset_and_size()"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.kind + " on type " + std::to_string(c.type));
    set_data_name("AIB", c.kind);
    assembler->m_die_info->palmo_die[1][2].voren_type = c.type;
    // The 7s show that a passing call overwrites both outputs.
    DWORD offset = 7, size = 7;
    if (c.error.empty()) {
      // No block is registered in this test, so types 1, 2 and 5 succeed without consulting any
      // block and cover the whole 40 bytes.
      assembler->get_klmm_data_offset_and_size(&array, at(1, 2), 40, offset, size);
      EXPECT_EQ(offset, 0u);
      EXPECT_EQ(size, 40u);
    } else {
      expect_internal_error([&] { assembler->get_klmm_data_offset_and_size(&array, at(1, 2), 40, offset, size); },
                            c.error);
    }
  }
  // Fewer than three offsets a row.
  set_data_name("AIB", "EHIP_KLMM");
  assembler->m_die_info->palmo_die[1][2].voren_type = 3;
  // Four values give the size check a pass, but width 2 fails the width >= 3 half.
  array.generator.blocks["EHIP_KLMM"].set("SOF_OFFSETS", 2, {1, 2, 3, 4});
  DWORD offset = 0, size = 0;
  expect_internal_error([&] { assembler->get_klmm_data_offset_and_size(&array, at(1, 2), 40, offset, size); },
                        "iblock->get_arg_width(\"SOF_OFFSETS\") >= 3 && iblock->get_arg_size(\"SOF_OFFSETS\") >= 3");
  // A position outside the tile grid is refused before it is read.
  expect_internal_error([&] { assembler->get_klmm_data_offset_and_size(&array, at(2, 0), 40, offset, size); },
                        "Tile x=2, y=0 is outside the 2x3 tile grid");
}

TEST_F(FamilyVar1Sizes, RegisterDataFromDesignImage) {
  reader.reset(new KESTRO_SOF_READER());
  std::vector<uint8_t> bytes(32);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  // The record is 32 bytes holding 0 to 31, so each byte of a returned window shows its own
  // offset.
  reader->add_data("hssi", "klmm", "cnt_hssi_data_klmm_x1_y2", "", 1, 2, 0, 0, 32, bytes.data());
  reader->add_data("core", "regscan", "cnt_core_data_regscan_x0_y0", "", 0, 0, 0, 0, 8, bytes.data());
  reader->add_data("core", "regscan", "cnt_core_data_regscan_x1_y0", "", 1, 0, 0, 0, 6, bytes.data());
  assembler->set_sof_reader(reader.get());
  const ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA_SOURCE image;

  // The tile's window of the record: words 3 to 6.
  set_data_name("AIB", "HIP_KLMM");
  tile_window(2, 5, 1);
  DWORD data_size = 0;
  // data_size comes back in DWORDs: 4 words, the bytes 12 to 27 of the record.
  BYTE* data = assembler->get_sof_register_data(&array, image, at(1, 2), "", "", data_size, false, nullptr, nullptr);
  EXPECT_EQ(data_size, 4u);
  EXPECT_EQ(take(data, 16), std::vector<BYTE>(bytes.begin() + 12, bytes.begin() + 28));
  // A window that runs past the record's end is refused.
  tile_window(6, 7, 1);
  EXPECT_NE(error_text([&] {
              assembler->get_sof_register_data(&array, image, at(1, 2), "", "", data_size, false, nullptr, nullptr);
            }).find("[End address 35 must be less than data size 32 (BYTE)"),
            std::string::npos);

  // A register scan takes the whole record, and only in an ASIC section.
  set_data_name("SECTOR", "REGSCAN");
  expect_internal_error(
      [&] { assembler->get_sof_register_data(&array, image, at(0, 0), "", "", data_size, false, nullptr, nullptr); },
      "REGSCAN info does not exist in SOF file, you need to use FIX, RANDOM or DAT data pattern for now");
  // Passing true in the seventh argument is what lets REGSCAN through. The 8-byte record at x0 y0
  // becomes 2 words.
  data = assembler->get_sof_register_data(&array, image, at(0, 0), "", "", data_size, true, nullptr, nullptr);
  EXPECT_EQ(data_size, 2u);
  EXPECT_EQ(take(data, 8), std::vector<BYTE>(bytes.begin(), bytes.begin() + 8));
  // The x1 y0 record is 6 bytes, which is not a whole number of words.
  expect_internal_error(
      [&] { assembler->get_sof_register_data(&array, image, at(1, 0), "", "", data_size, true, nullptr, nullptr); },
      "sof_data->size > 0 && (sof_data->size % sizeof(DWORD)) == 0");
  // No record exists at x2 y0. The CNOC coordinates only show up in the message.
  auto cnoc = at(2, 0);
  cnoc.cnoc_x = 4;
  cnoc.cnoc_y = 5;
  expect_internal_error(
      [&] { assembler->get_sof_register_data(&array, image, cnoc, "", "", data_size, true, nullptr, nullptr); },
      "Could not locate REGSCAN data from SECTOR SSM X2Y0 (CNOC X4Y5)");

  // CRAM is neither a KLMM-related name nor REGSCAN, so the image path refuses it.
  set_data_name("SECTOR", "CRAM");
  expect_internal_error(
      [&] { assembler->get_sof_register_data(&array, image, at(0, 0), "", "", data_size, true, nullptr, nullptr); },
      "is_klmm_related_data_name(m_uppercase_data_name) || m_uppercase_data_name == \"REGSCAN\"");
}

TEST_F(FamilyVar1Sizes, RegisterDataFromPatternAndFile) {
  set_data_name("SECTOR", "REGSCAN");
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA_SOURCE fix;
  fix.data_pattern = ZAV_COMMON_XML_ENUM_FIX;
  fix.value = 1;
  fix.incr = 2;
  // For a FIX pattern data_size is the requested word count. It starts at value 1 and steps by
  // incr 2, giving 1, 3, 5 in little-endian words.
  DWORD data_size = 3;
  BYTE* data = assembler->get_sof_register_data(&array, fix, at(0, 0), "", "", data_size, false, nullptr, nullptr);
  EXPECT_EQ(data_size, 3u);
  EXPECT_EQ(take(data, 12), (std::vector<BYTE>{1, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0}));
  data_size = 0;
  expect_internal_error(
      [&] { assembler->get_sof_register_data(&array, fix, at(0, 0), "", "", data_size, false, nullptr, nullptr); },
      "auto_gen_data_size > 0");

  // A user file of two words; the register scan also gets the file's
  // header texts.
  use_dat_directory();
  // The name combines the lowercase data name and the tile position. "12345678 AB" gives two
  // words, each stored little-endian.
  write_file(folder + "/regscan_x0_y0.dat", "// Frame Size: 32,32\n// Delay: 5\n12345678 AB\n");
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA_SOURCE dat;
  dat.data_pattern = ZAV_COMMON_XML_ENUM_DAT;
  std::string frame_size = "stale", delay = "stale";
  // data_size was left at 0 by the error above, and the file alone decides the count of 2.
  data = assembler->get_sof_register_data(&array, dat, at(0, 0), "", "", data_size, false, &frame_size, &delay);
  EXPECT_EQ(data_size, 2u);
  EXPECT_EQ(take(data, 8), (std::vector<BYTE>{0x78, 0x56, 0x34, 0x12, 0xAB, 0, 0, 0}));
  // The value keeps the space that follows the colon, and "stale" is replaced.
  EXPECT_EQ(frame_size, " 32,32");
  EXPECT_EQ(delay, " 5");
}

TEST_F(FamilyVar1Sizes, UserDataFileCandidates) {
  set_data_name("SECTOR", "CRAM");
  DWORD bits = 0;
  // Without a data folder the names are bare, and all four are listed.
  assembler->m_input_file = nullptr;
  expect_internal_error([&] { assembler->read_user_data_file(at(1, 2), bits, nullptr, nullptr); },
                        "cnt_core_data_cram_x1_y2.bin, cnt_core_data_cram_x1_y2.dat, x1_y2.cram and "
                        "cram_x1_y2.dat do not exist");
  assembler->m_input_file = voren->input_file.front();
  use_dat_directory();

  // Each candidate holds its own index; the first that exists wins, and
  // the ".bin" and data-name extensions are binary.
  struct CANDIDATE {
    std::string name, content;
    BYTE first;
    DWORD bits;
  };
  // The expected bits follow from each file's content: one .bin byte gives 8, one hex word gives
  // 32, two .cram bytes give 16, and two words give 64.
  const CANDIDATE candidates[] = {{"cnt_core_data_cram_x1_y2.bin", std::string(1, '\x0A'), 0x0A, 8},
                                  {"cnt_core_data_cram_x1_y2.dat", "B\n", 0x0B, 32},
                                  {"x1_y2.cram", std::string(2, '\x0C'), 0x0C, 16},
                                  {"cram_x1_y2.dat", "D 0\n", 0x0D, 64}};
  // The expected "Read ..." line below is checked under these settings.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_debug_level(1);
  // Files are written from the last candidate to the first, so each new file outranks all those
  // already present and must become the one read.
  for (int last = 3; last >= 0; --last) {
    SCOPED_TRACE(candidates[last].name);
    write_file(folder + "/" + candidates[last].name, candidates[last].content);
    printed.clear();
    BYTE* data = assembler->read_user_data_file(at(1, 2), bits, nullptr, nullptr);
    EXPECT_EQ(bits, candidates[last].bits);
    EXPECT_EQ(take(data, 1)[0], candidates[last].first);
    EXPECT_EQ(printed_texts(), std::vector<std::string>{"Read " + folder + "/" + candidates[last].name + " ..."});
  }
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  // A text file that breaks the format gives no data.
  std::filesystem::remove(folder + "/cnt_core_data_cram_x1_y2.bin");
  write_file(folder + "/cnt_core_data_cram_x1_y2.dat", "not hex\n");
  expect_internal_error([&] { assembler->read_user_data_file(at(1, 2), bits, nullptr, nullptr); }, "data != NULL");
}

TEST_F(FamilyVar1Sizes, FrameSizeAndDelayHeaders) {
  struct CASE {
    std::string text;
    std::string frame_size, delay, error;
  };
  // The "stale" outputs are expected to come back empty when no header appears, so the function
  // clears both outputs before reading.
  const CASE cases[] = {
      {"// Delay: 5\n// Frame Size: 100\n0\n", " 100", " 5", ""},
      {"// Frame Size: 7\r\n0\r\n", " 7", "", ""},
      // Only the first two lines can be headers.
      {"0\n1\n// Frame Size: 100\n", "", "", ""},
      {"// Delay: 5\n// Delay: 6\n", "", "", "(*delay).empty()"},
      {"// Frame Size: 1\n// Frame Size: 2\n", "", "", "(*frame_size).empty()"},
  };
  const std::string file = folder + "/headers.dat";
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(file, c.text);
    std::string frame_size = "stale", delay = "stale";
    if (c.error.empty()) {
      KESTRO_FAMILY_VAR1::read_frame_size_and_delay(file, &frame_size, &delay);
      EXPECT_EQ(frame_size, c.frame_size);
      EXPECT_EQ(delay, c.delay);
    } else {
      expect_internal_error([&] { KESTRO_FAMILY_VAR1::read_frame_size_and_delay(file, &frame_size, &delay); }, c.error);
    }
  }
  std::string text;
  // A missing file with both outputs null is accepted without an error.
  KESTRO_FAMILY_VAR1::read_frame_size_and_delay(folder + "/missing", nullptr, nullptr);
  // The two output pointers must be both null or both given; a mismatch in either direction fails.
  expect_internal_error([&] { KESTRO_FAMILY_VAR1::read_frame_size_and_delay(file, nullptr, &text); }, "delay == NULL");
  expect_internal_error([&] { KESTRO_FAMILY_VAR1::read_frame_size_and_delay(file, &text, nullptr); }, "delay != NULL");
  std::string delay;
  // Once outputs are requested, a missing file fails on opening.
  expect_internal_error([&] { KESTRO_FAMILY_VAR1::read_frame_size_and_delay(folder + "/missing", &text, &delay); },
                        "ZAV_COMMON::zav_open_input_file(filename.c_str(), input, 0, false)");
}

}  // namespace
