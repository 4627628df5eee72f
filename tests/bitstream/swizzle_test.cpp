// Sector-data swizzle: patterns read from sector parameter files, each
// swizzle type on hand-checked bytes, and the refusals.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bitstream_test_util.h"
#include "kestro_scratch_dir.h"
#include "kestro_test_support.h"
#include "zav_common.h"

using namespace bitstream_test;

namespace {
constexpr DWORD CRAM = 37;
constexpr DWORD CRAM_HIPI = 65;
// Data index 100 + t of the fixture "t": 1 row of 64 bits, entry {0, t}.
constexpr DWORD TYPE_INDEX = 100;

// One row-count, bits-per-row and pattern entry set of a sector file.
std::string pattern(DWORD data_index, DWORD rows, DWORD bits, const std::string& entries) {
  return stl_sprintf(
      "  <param id=\"5\" data_index=\"%u\" values=\"%u\"/>\n  <param id=\"6\" data_index=\"%u\" values=\"%u\"/>\n"
      "  <arg id=\"32\" data_index=\"%u\" width=\"2\" values=\"%s\"/>\n",
      data_index, rows, data_index, bits, data_index, entries.c_str());
}

class Swizzle : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    std::string t = pattern(CRAM, 1, 64, "0 4") + pattern(CRAM_HIPI, 1, 64, "1 4");
    for (DWORD type = 0; type <= 6; ++type) t += pattern(TYPE_INDEX + type, 1, 64, stl_sprintf("0 %u", type));
    write("tk_sector_t.mek", t);
    write("wl_sector_w.mek", pattern(CRAM, 2, 64, "0 4 8 3"));
    // Rows of 32 bits: every type but 0 and 3 reaches past the row.
    std::string narrow;
    for (DWORD type = 0; type <= 5; ++type) narrow += pattern(TYPE_INDEX + type, 1, 32, stl_sprintf("0 %u", type));
    write("tk_sector_narrow.mek", narrow);
    write("tk_sector_bad.mek",
          "  <param id=\"5\" data_index=\"1\" values=\"1 1\"/>\n  <param id=\"6\" data_index=\"1\" values=\"64\"/>\n"
          "  <param id=\"6\" data_index=\"2\" values=\"64\"/>\n"
          "  <param id=\"5\" data_index=\"3\" values=\"1\"/>\n  <param id=\"6\" data_index=\"3\" values=\"64\"/>\n"
          "  <arg id=\"32\" data_index=\"3\" width=\"3\" values=\"0 4 0\"/>\n"
          "  <param id=\"5\" data_index=\"4\" values=\"1\"/>\n  <param id=\"6\" data_index=\"4\" values=\"64\"/>\n");
    write("tk_sector_noargs.mek",
          "  <param id=\"5\" data_index=\"37\" values=\"1\"/>\n  <param id=\"6\" data_index=\"37\" values=\"64\"/>\n");
    ZAV_COMMON::zav_set_common_programmer(m_dir.string() + "/");
  }
  void TearDown() override {
    ZAV_COMMON::zav_set_common_programmer("");
    std::filesystem::remove_all(m_dir);
    KestroTest::TearDown();
  }
  void write(const std::string& name, const std::string& body) {
    std::ofstream((m_dir / name).string(), std::ios::binary) << "<holv_info>\n" << body << "</holv_info>\n";
  }
  // Runs the swizzle on `bytes` (size in bits = bytes x 8 unless given).
  void apply(std::vector<BYTE>& bytes, DWORD data_index, const std::string& type_name,
             const std::string& family = "tuskar", bool direction = true, DWORD bits = 0) {
    BYTE* data = bytes.data();
    KESTRO_BITSTREAM_FORMAT::apply_swizzle_data(&data, bits ? bits : DWORD(bytes.size() * 8), direction, data_index,
                                                type_name, family, "DEVICE");
  }
  ScratchDir m_scratch{"swizzle_"};
  const std::filesystem::path m_dir{m_scratch.path()};
};

bool bit(const std::vector<BYTE>& bytes, size_t b) { return (bytes[b / 8] >> (b % 8)) & 1; }

std::vector<BYTE> seeded(size_t size, DWORD seed) {
  std::vector<BYTE> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>((seed * 167 + i * 29 + (i >> 3)) & 0xFF);
  return bytes;
}
}  // namespace

// Entry {0, 4} swaps bits 0 and 56 (and 1 and 57); a second call restores.
TEST_F(Swizzle, TypeFourSwapsAndRestores) {
  std::vector<BYTE> bytes(8, 0);
  bytes[0] = 0x01;
  apply(bytes, CRAM, "t");
  EXPECT_FALSE(bit(bytes, 0));
  EXPECT_TRUE(bit(bytes, 56));
  EXPECT_EQ(bytes, (std::vector<BYTE>{0, 0, 0, 0, 0, 0, 0, 0x01}));
  apply(bytes, CRAM, "t");
  EXPECT_EQ(bytes, (std::vector<BYTE>{0x01, 0, 0, 0, 0, 0, 0, 0}));
  // CRAM_HIPI reads its own entry {1, 4}: bits 1 and 57, 2 and 58.
  bytes = {0x06, 0, 0, 0, 0, 0, 0, 0};
  apply(bytes, CRAM_HIPI, "t");
  EXPECT_EQ(bytes, (std::vector<BYTE>{0, 0, 0, 0, 0, 0, 0, 0x06}));
}

// Each type on a hand-worked first byte (bits 0 to 7) or its copies.
TEST_F(Swizzle, EachTypeOnHandCheckedBits) {
  struct CASE {
    DWORD type;
    std::vector<BYTE> in;
    std::vector<BYTE> out;
  };
  const CASE cases[] = {
      // bits 1, 2, 5 go to 2, 4, 3
      {0, {0x26, 0, 0, 0, 0, 0, 0, 0}, {0x1C, 0, 0, 0, 0, 0, 0, 0}},
      // bits 32 and 33 are copied to 3 and 4 and stay
      {1, {0xFF, 0, 0, 0, 0x02, 0, 0, 0}, {0xF7, 0, 0, 0, 0x02, 0, 0, 0}},
      // bits 60 and 61 are copied to 0 and 1
      {2, {0x02, 0, 0, 0, 0, 0, 0, 0x10}, {0x01, 0, 0, 0, 0, 0, 0, 0x10}},
      {3, {0x5A, 1, 2, 3, 4, 5, 6, 7}, {0x5A, 1, 2, 3, 4, 5, 6, 7}},
      {4, {0x03, 0, 0, 0, 0, 0, 0, 0x02}, {0x02, 0, 0, 0, 0, 0, 0, 0x03}},
      // bits 0, 2, 7 go to 4, 0, 3
      {5, {0x85, 0, 0, 0, 0, 0, 0, 0}, {0x19, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.type);
    std::vector<BYTE> bytes = c.in;
    apply(bytes, TYPE_INDEX + c.type, "t");
    EXPECT_EQ(bytes, c.out);
  }
}

// The back direction undoes the forward one for the exchanging types, and
// copies the other way for the copying ones.
TEST_F(Swizzle, BackDirection) {
  for (DWORD type : {0u, 3u, 4u, 5u}) {
    SCOPED_TRACE(type);
    for (DWORD seed = 0; seed < 16; ++seed) {
      const std::vector<BYTE> original = seeded(8, seed);
      std::vector<BYTE> bytes = original;
      apply(bytes, TYPE_INDEX + type, "t", "tuskar", true);
      apply(bytes, TYPE_INDEX + type, "t", "tuskar", false);
      EXPECT_EQ(bytes, original);
    }
  }
  std::vector<BYTE> bytes = {0x18, 0, 0, 0, 0, 0, 0, 0};
  apply(bytes, TYPE_INDEX + 1, "t", "tuskar", false);
  EXPECT_EQ(bytes, (std::vector<BYTE>{0x18, 0, 0, 0, 0x03, 0, 0, 0}));
  bytes = {0x03, 0, 0, 0, 0, 0, 0, 0};
  apply(bytes, TYPE_INDEX + 2, "t", "tuskar", false);
  EXPECT_EQ(bytes, (std::vector<BYTE>{0x03, 0, 0, 0, 0, 0, 0, 0x30}));
}

// Entries apply at the same offsets in every row, in file order; the
// family name is compared in its normal form.
TEST_F(Swizzle, EveryRowAndFamilyNames) {
  std::vector<BYTE> bytes(16, 0);
  bytes[0] = 0x01;  // row 0, bit 0
  bytes[9] = 0x01;  // row 1, bit 8
  apply(bytes, CRAM, "w", "Wiralunde_Family");
  // {0, 4} moves bit 0 of each row to 56; {8, 3} changes nothing.
  std::vector<BYTE> want(16, 0);
  want[7] = 0x01;
  want[9] = 0x01;
  EXPECT_EQ(bytes, want);
  std::vector<BYTE> t(8, 0);
  t[0] = 1;
  apply(t, CRAM, "t", "tuskar_family");
  EXPECT_EQ(t[7], 0x01);
}

// The shipped f1 sector file: 8 rows of 64 bits with entry {0, 4}.
TEST_F(Swizzle, ShippedSectorFile) {
  ZAV_COMMON::zav_set_common_programmer("");
  const std::vector<BYTE> original = seeded(64, 3);
  std::vector<BYTE> bytes = original;
  apply(bytes, CRAM, "f1");
  for (size_t row = 0; row < 8; ++row) {
    for (size_t b = 0; b < 64; ++b) {
      size_t from = b;
      if (b == 0 || b == 1) from = b + 56;
      if (b == 56 || b == 57) from = b - 56;
      EXPECT_EQ(bit(bytes, row * 64 + b), bit(original, row * 64 + from)) << row << " " << b;
    }
  }
}

TEST_F(Swizzle, Refusals) {
  struct CASE {
    const char* name;
    DWORD data_index;
    const char* type_name;
    const char* family;
    bool direction;
    DWORD bits;
    const char* error;
  };
  const CASE cases[] = {
      {"type 6", TYPE_INDEX + 6, "t", "tuskar", true, 0, "Unsupported swizzling of type 6"},
      {"size not rows x bits", CRAM, "t", "tuskar", true, 128, "1 x 64 = 128"},
      {"other family", CRAM, "t", "other", true, 0, "Unsupported family (other) for data swizzling"},
      {"missing file", CRAM, "none", "tuskar", true, 0, "pcf_info != NULL"},
      {"missing file of the other family", CRAM, "t", "wiralunde", true, 0, "pcf_info != NULL"},
      {"empty type name", CRAM, "", "tuskar", true, 0, "!type_name.empty()"},
      {"type name with a slash", CRAM, "../programmer/t", "tuskar", true, 0,
       "Sector type name (../programmer/t) must not contain '/', '\\' or \"..\""},
      {"type name with a backslash", CRAM, "x\\t", "tuskar", true, 0,
       "Sector type name (x\\t) must not contain '/', '\\' or \"..\""},
      {"type name with dots", CRAM, "..t", "tuskar", true, 0,
       "Sector type name (..t) must not contain '/', '\\' or \"..\""},
      {"no rows parameter", 2, "bad", "tuskar", true, 0, "parameter != NULL"},
      {"rows of two values", 1, "bad", "tuskar", true, 0, "parameter->get_length() == 1"},
      {"pattern width 3", 3, "bad", "tuskar", true, 0, "arg_width == 2"},
      {"no pattern", 4, "bad", "tuskar", true, 0, "swap_idx_arg != NULL"},
      {"no arguments", CRAM, "noargs", "tuskar", true, 0, "arg_list != NULL && arg_list->size() > 0"},
      // Rows of 32 bits: the first access past the data fails.
      {"exchange past the data", TYPE_INDEX + 4, "narrow", "tuskar", true, 32, "bit1 < max_bit"},
      {"copy from past the data", TYPE_INDEX + 1, "narrow", "tuskar", true, 32, "src < max_bit"},
      {"copy to past the data", TYPE_INDEX + 1, "narrow", "tuskar", false, 32, "dest < max_bit"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BYTE> original = seeded(16, 1);
    std::vector<BYTE> bytes = original;
    expect_internal_error([&] { apply(bytes, c.data_index, c.type_name, c.family, c.direction, c.bits ? c.bits : 64); },
                          c.error);
    // These all fail before a bit moves.
    EXPECT_EQ(bytes, original);
  }
  BYTE* null_data = nullptr;
  expect_internal_error(
      [&] { KESTRO_BITSTREAM_FORMAT::apply_swizzle_data(nullptr, 64, true, CRAM, "t", "tuskar", "D"); },
      "data != NULL");
  expect_internal_error(
      [&] { KESTRO_BITSTREAM_FORMAT::apply_swizzle_data(&null_data, 64, true, CRAM, "t", "tuskar", "D"); },
      "(* data) != NULL");
  std::vector<BYTE> bytes(8, 0);
  expect_internal_error([&] { apply(bytes, CRAM, "t", "tuskar", true, 0xFFFFFFFF); }, "1 x 64 = -1");
  BYTE* data = bytes.data();
  expect_internal_error([&] { KESTRO_BITSTREAM_FORMAT::apply_swizzle_data(&data, 0, true, CRAM, "t", "tuskar", "D"); },
                        "size > 0");
}

TEST_F(Swizzle, BitHelpers) {
  std::vector<BYTE> bytes = {0x01, 0x00};
  KESTRO_BITSTREAM_FORMAT::swizzle_data(bytes.data(), 0, 15, 16);
  EXPECT_EQ(bytes, (std::vector<BYTE>{0x00, 0x80}));
  // Equal bits stay.
  KESTRO_BITSTREAM_FORMAT::swizzle_data(bytes.data(), 1, 2, 16);
  EXPECT_EQ(bytes, (std::vector<BYTE>{0x00, 0x80}));
  // Copies run upward one bit at a time: an overlapping copy repeats bit 15.
  bytes = {0x00, 0x80, 0x00};
  KESTRO_BITSTREAM_FORMAT::copy_data(bytes.data(), 15, 16, 3, 24);
  EXPECT_EQ(bytes, (std::vector<BYTE>{0x00, 0x80, 0x07}));
  expect_internal_error([&] { KESTRO_BITSTREAM_FORMAT::swizzle_data(bytes.data(), 24, 0, 24); }, "bit0 < max_bit");
  expect_internal_error([&] { KESTRO_BITSTREAM_FORMAT::copy_data(bytes.data(), 22, 0, 3, 24); }, "src < max_bit");
}
