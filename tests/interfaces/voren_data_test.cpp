// The generator's data face over the shipped device set: sector arrays, the
// identity transform with its frame selection, block groups with their
// channel outputs and descriptor, and the firmware blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestro_scratch_dir.h"
#include "kestro_test_fixtures.h"
#include "standin_device_set.h"
#include "zav_voren.h"

namespace {

using BYTES = std::vector<BYTE>;

// Owns one generator set up for a device of a family. factory is declared first, so it is built
// before, and destroyed after, the generator it creates. start_code keeps the result of
// process_pcfs for the tests that check it.
struct RUN {
  std::unique_ptr<VOREN_IGEN_FACTORY> factory{voren_get_factory()};
  std::unique_ptr<VOREN_IGENERATOR> generator{factory->create_generator()};

  explicit RUN(const std::string& device = "tk5", const std::string& family = "tuskar") {
    generator->set_family_pcf(family);
    generator->set_device_pcf(device);
    // Arrays can be created only after process_pcfs has succeeded; after a failed call,
    // create_array returns null.
    start_code = generator->process_pcfs(false, false);
  }
  VOREN_IBLOCK* block(const std::string& array, DWORD x, DWORD y, const std::string& kind) {
    VOREN_IARRAY* a = generator->create_array(array, x, y);
    // A refused array also gives null, so callers test a missing array and a missing block the
    // same way.
    return a == nullptr ? nullptr : a->get_generator()->get_block(kind, 0);
  }
  DWORD start_code;
};

// n little-endian words first, first + step, ...
BYTES words(DWORD n, DWORD first, DWORD step) {
  // For example, words(2, 0xA0, 1) gives A0 00 00 00 A1 00 00 00.
  BYTES out(n * 4);
  for (DWORD i = 0; i < n; ++i) {
    const DWORD v = first + i * step;
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<BYTE>(v >> (8 * b));
  }
  return out;
}

BYTES output(VOREN_IBLOCK* block) {
  BYTES out(block->get_data_size());
  // copy_data is called only when there is room; an unprocessed block reports size 0.
  if (!out.empty()) block->copy_data(out.data());
  return out;
}

// The channel's copy; its view in place must show the same bytes.
BYTES channel(VOREN_IBLOCK_GROUP* group, DWORD dc) {
  // The buffer is sized from get_thread_data_size because get_thread_data writes nothing unless
  // the size given matches exactly.
  BYTES out(group->get_thread_data_size(dc));
  group->get_thread_data(out.data(), static_cast<DWORD>(out.size()), dc);
  const BYTE* view = group->view_thread_data(dc);
  // A channel without data must have no view, and a channel with data must have one.
  EXPECT_EQ(view == nullptr, out.empty());
  if (view != nullptr) {
    EXPECT_EQ(BYTES(view, view + out.size()), out);
  }
  return out;
}

std::vector<DWORD> descriptor_words(VOREN_IBLOCK_GROUP* group) {
  BYTES bytes(group->get_descriptor_size());
  group->copy_descriptor(bytes.data(), static_cast<DWORD>(bytes.size()));
  std::vector<DWORD> out(bytes.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    // The top byte is cast to DWORD before its shift, so byte values of 0x80 and above do not
    // shift into the sign bit of an int.
    out[i] = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 | static_cast<DWORD>(bytes[4 * i + 3]) << 24;
  }
  return out;
}

BYTES slice(const BYTES& bytes, size_t from, size_t count) {
  // There is no bounds check, so callers keep from + count within bytes.
  return BYTES(bytes.begin() + from, bytes.begin() + from + count);
}

}  // namespace

TEST(VorenData, CramIdentityAndFrameSelection) {
  // f1 at (0, 0) of tk5: 8 frames of 64 bits, fed FIX words 1, 3, 5, ...
  const BYTES input = words(16, 1, 2);
  struct CASE {
    const char* what;
    DWORD gen_start, gen_end;
    std::vector<std::pair<DWORD, DWORD>> active;
    BYTES expected;
  };
  // Generated range 2..3 keeps bytes 16..31. Active ranges {0..1, 4..4} override it and give bytes
  // 0..15 and then 32..39.
  const CASE cases[] = {
      {"all frames", 0, VOREN_GEN_FRAME_ALL, {}, input},
      {"generated range 2..3", 2, 3, {}, slice(input, 16, 16)},
      {"reversed generated range selects all", 3, 2, {}, input},
      {"generated range past the end selects all", 0, 8, {}, input},
      {"active ranges win over the generated range",
       2,
       3,
       {{0, 1}, {4, 4}},
       [&] {
         BYTES e = slice(input, 0, 16);
         BYTES f4 = slice(input, 32, 8);
         e.insert(e.end(), f4.begin(), f4.end());
         return e;
       }()},
      {"active ranges keep their order",
       0,
       VOREN_GEN_FRAME_ALL,
       {{7, 7}, {0, 0}},
       [&] {
         BYTES e = slice(input, 56, 8);
         BYTES f0 = slice(input, 0, 8);
         e.insert(e.end(), f0.begin(), f0.end());
         return e;
       }()},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    RUN run;
    VOREN_IARRAY* array = run.generator->create_array("SECTOR_ARRAY", 0, 0);
    ASSERT_NE(array, nullptr) << standin_last_error();
    VOREN_IBLOCK* cram = array->get_generator()->get_block("CRAM", 0);
    ASSERT_NE(cram, nullptr);
    // The generated range is read from the array generator's own record, not from the top
    // generator's.
    array->get_generator()->get_mgr_param()->cram_gen_start_frame = c.gen_start;
    array->get_generator()->get_mgr_param()->cram_gen_end_frame = c.gen_end;
    // 8 * 64 bits is the exact CRAM size of f1; one bit more or less is refused.
    cram->set_data(VOREN_TK_DATA_CRAM, input.data(), 8 * 64, nullptr);
    std::unique_ptr<VOREN_IBLOCK_GROUP> group(run.generator->create_block_group());
    group->add_array(array, 0);
    // The third and fourth arguments are the channel and the block's place on it, as the error
    // texts in CollectFailures show. Here every range is for block 0 on channel 0.
    for (const auto& range : c.active) group->add_active_frames(range.first, range.second, 0, 0, 0, "CRAM", false);
    ASSERT_TRUE(cram->process(false)) << standin_last_error();
    EXPECT_EQ(output(cram), c.expected);
    // get_size must agree with the output length after frame selection.
    EXPECT_EQ(cram->get_size(), c.expected.size());
  }
}

TEST(VorenData, ProcessRefusesBadInput) {
  // One buffer is large enough for every case; only the bit count passed to set_data differs.
  const BYTES big(8192, 0x5A);
  struct CASE {
    const char* what;
    const char* kind;
    DWORD type, bits;
    std::vector<DWORD> frame_sizes;
    std::vector<std::pair<DWORD, DWORD>> active;
    const char* error;  // the reason the stand-in gives
  };
  const CASE cases[] = {
      {"CRAM one bit short", "CRAM", VOREN_TK_DATA_CRAM, 511, {}, {}, "CRAM: bit size 511, expected 512"},
      {"CRAM one bit over", "CRAM", VOREN_TK_DATA_CRAM, 513, {}, {}, "CRAM: bit size 513, expected 512"},
      {"CRAM passed as ERAM", "CRAM", VOREN_TK_DATA_ERAM, 512, {}, {}, "CRAM: data type 1, expected 0"},
      {"ERAM size", "ERAM", VOREN_TK_DATA_ERAM, 512 * 40, {}, {}, "ERAM: bit size 20480, expected 40960"},
      {"BBUS chains 13 and 16 pad to 32 bits",
       "BBUS",
       VOREN_TK_DATA_BBUS,
       29,
       {},
       {},
       "BBUS: bit size 29, expected 32"},
      {"REGSCAN with no bits", "REGSCAN", VOREN_TK_DATA_REGSCAN, 0, {}, {}, "REGSCAN: the input has 0 bits"},
      {"REGSCAN frame sizes do not add up",
       "REGSCAN",
       VOREN_TK_DATA_REGSCAN,
       96,
       {1, 1},
       {},
       "REGSCAN: frame sizes give 64 bits, the input has 96"},
      {"active range reaches past the frames",
       "CRAM",
       VOREN_TK_DATA_CRAM,
       512,
       {},
       {{0, 1}, {6, 8}},
       "CRAM: active range 6..8 reaches past 8 frames"},
      {"reversed active range", "CRAM", VOREN_TK_DATA_CRAM, 512, {}, {{3, 2}}, "CRAM: active range 3..2 is reversed"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    RUN run;
    VOREN_IARRAY* array = run.generator->create_array("SECTOR_ARRAY", 0, 0);
    VOREN_IBLOCK* block = array->get_generator()->get_block(c.kind, 0);
    ASSERT_NE(block, nullptr);
    // The same bytes are given each time; the type and bit count decide whether process accepts
    // them.
    block->set_data(c.type, big.data(), c.bits, nullptr);
    // For REGSCAN, frame sizes {1, 1} give (1 + 1) * 32 = 64 bits, which do not match the 96 bits
    // of input.
    if (!c.frame_sizes.empty()) block->set_frame_sizes(c.frame_sizes.data(), static_cast<DWORD>(c.frame_sizes.size()));
    std::unique_ptr<VOREN_IBLOCK_GROUP> group(run.generator->create_block_group());
    group->add_array(array, 0);
    for (const auto& range : c.active) group->add_active_frames(range.first, range.second, 0, 0, 0, "", false);
    // Clearing the last error first makes each expected text come from this process call alone.
    standin_set_last_error("");
    EXPECT_FALSE(block->process(false));
    EXPECT_EQ(standin_last_error(), c.error);
    EXPECT_EQ(block->get_data_size(), 0u);
    // The failure stays on the block, so its group cannot collect.
    group->collect(false);
    EXPECT_EQ(group->get_thread_data_size(0), 0u);
    EXPECT_EQ(group->get_descriptor_size(), 0u);
  }

  // No input at all, and input released again.
  RUN run;
  // A block without input refuses to process. After 512 bits it gives 64 bytes.
  VOREN_IBLOCK* cram = run.block("SECTOR_ARRAY", 0, 0, "CRAM");
  ASSERT_NE(cram, nullptr);
  EXPECT_FALSE(cram->process(false));
  cram->set_data(VOREN_TK_DATA_CRAM, big.data(), 512, nullptr);
  ASSERT_TRUE(cram->process(false));
  EXPECT_EQ(cram->get_data_size(), 64u);
  // Null data with 0 bits drops both the input and the output, so processing fails again.
  cram->set_data(VOREN_TK_DATA_CRAM, nullptr, 0, nullptr);
  EXPECT_EQ(cram->get_data_size(), 0u);
  EXPECT_FALSE(cram->process(false));
}

TEST(VorenData, SizesFollowTheSectorGeometry) {
  RUN run;
  // Adding a die array changes the layout, so process_pcfs runs again before any array is created.
  run.generator->add_die_array("AIB_ARRAY", 1, 2, 4);
  ASSERT_EQ(run.generator->process_pcfs(false, false), VOREN_NO_ERROR);
  const BYTES big(8192, 0xC3);
  struct CASE {
    const char* array;
    DWORD x, y;
    const char* kind;
    DWORD type, bits, out_bytes;
  };
  // Output is the input rounded up to a multiple of 32 bits: 40 bits give 8 bytes, 13 give 4 and
  // 77 give 12. Fixed-size kinds must get their exact size, e.g. 8 * 128 bits of lr CRAM give 128
  // bytes.
  const CASE cases[] = {
      {"SECTOR_ARRAY", 0, 0, "ERAM", VOREN_TK_DATA_ERAM, 512 * 80, 5120},   // f1
      {"SECTOR_ARRAY", 1, 0, "CRAM", VOREN_TK_DATA_CRAM, 4 * 96, 48},       // ir
      {"SECTOR_ARRAY", 1, 0, "CRAM_HIPI", VOREN_TK_DATA_CRAM, 4 * 96, 48},  // ir
      {"SECTOR_ARRAY", 0, 0, "BBUS", VOREN_TK_DATA_BBUS, 16 + 16, 4},       // chains 13 16
      {"SECTOR_ARRAY", 0, 1, "BBUS", VOREN_TK_DATA_BBUS, 16, 4},            // pr: one chain of 13
      {"SECTOR_ARRAY", 1, 1, "CRAM", VOREN_TK_DATA_CRAM, 8 * 128, 128},     // lr
      {"SECTOR_ARRAY", 0, 0, "REGSCAN", VOREN_TK_DATA_REGSCAN, 40, 8},      // any size, padded to 32 bits
      {"IO_ARRAY", 0, 0, "IO_CSR", VOREN_TK_DATA_CSR, 32 + 40 + 24, 12},    // aux master
      {"IO_ARRAY", 1, 0, "IO_CSR", VOREN_TK_DATA_CSR, 0, 0},                // not aux master: "64" less one
      {"AIB_ARRAY", 0, 0, "AIB_CSR", VOREN_TK_DATA_CSR, 64, 8},
      {"AIB_ARRAY", 0, 0, "HIP_KLMM", VOREN_TK_DATA_KLMM, 13, 4},
      {"AIB_ARRAY", 1, 2, "KLMM2", VOREN_TK_DATA_KLMM, 77, 12},  // type "5" from the die array
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.array) + " " + c.kind);
    VOREN_IBLOCK* block = run.block(c.array, c.x, c.y, c.kind);
    ASSERT_NE(block, nullptr) << standin_last_error();
    block->set_data(c.type, big.data(), c.bits, nullptr);
    ASSERT_TRUE(block->process(false)) << standin_last_error();
    const BYTES out = output(block);
    ASSERT_EQ(out.size(), c.out_bytes);
    // Every input bit comes out unchanged; bits past the input are 0.
    for (DWORD bit = 0; bit < out.size() * 8; ++bit) {
      // Bit b is in byte b / 8 at position b % 8, counting from the least significant bit.
      const int expected = bit < c.bits ? (big[bit / 8] >> (bit % 8)) & 1 : 0;
      ASSERT_EQ((out[bit / 8] >> (bit % 8)) & 1, expected) << bit;
    }
    // Eight bits more is refused by every fixed-size type; only KLMM and REGSCAN accept any size.
    block->set_data(c.type, big.data(), c.bits + 8, nullptr);
    EXPECT_EQ(block->process(false), c.type == VOREN_TK_DATA_KLMM || c.type == VOREN_TK_DATA_REGSCAN);
  }
  // Sector types decide which blocks exist.
  EXPECT_EQ(run.block("SECTOR_ARRAY", 1, 1, "ERAM"), nullptr);   // lr has no ERAM
  EXPECT_EQ(run.block("AIB_ARRAY", 1, 2, "HIP_KLMM"), nullptr);  // type "5" has KLMM2 instead
  // Die array type 4, set above, gives sector (0, 1) an AIBAUX_REFCLK block.
  EXPECT_NE(run.block("AIB_ARRAY", 0, 1, "AIBAUX_REFCLK"), nullptr);
  EXPECT_EQ(run.block("SECTOR_ARRAY", 0, 0, "cram"), nullptr);

  // REGSCAN with frame sizes: their sum times 32 bits.
  VOREN_IBLOCK* regscan = run.block("SECTOR_ARRAY", 0, 0, "REGSCAN");
  // The frame sizes 2 and 1 sum to 3, and 3 * 32 = 96 matches the input.
  const DWORD sizes[] = {2, 1};
  regscan->set_frame_sizes(sizes, 2);
  regscan->set_delay(7);
  regscan->set_data(VOREN_TK_DATA_REGSCAN, big.data(), 96, nullptr);
  EXPECT_TRUE(regscan->process(false)) << standin_last_error();
}

TEST(VorenData, EramFramesAndUnalignedFrames) {
  // f1 ERAM of 512 x 80 bits is two frames of 20480 bits.
  RUN run;
  VOREN_IARRAY* array = run.generator->create_array("SECTOR_ARRAY", 3, 1);
  VOREN_IBLOCK* eram = array->get_generator()->get_block("ERAM", 0);
  BYTES input(5120);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<BYTE>(i * 7);
  array->get_generator()->get_mgr_param()->eram_gen_start_frame = 1;
  array->get_generator()->get_mgr_param()->eram_gen_end_frame = 1;
  // The CRAM range belongs to CRAM only.
  array->get_generator()->get_mgr_param()->cram_gen_start_frame = 0;
  array->get_generator()->get_mgr_param()->cram_gen_end_frame = 0;
  eram->set_data(VOREN_TK_DATA_ERAM, input.data(), 512 * 80, nullptr);
  ASSERT_TRUE(eram->process(false));
  // Frame 1 starts at 20480 / 8 = 2560 bytes and is 2560 bytes long.
  EXPECT_EQ(output(eram), slice(input, 2560, 2560));

  // A fixture with 12-bit CRAM frames and an ERAM whose last frame is 8 bits.
  STANDIN_DEVICE_SET_OVERRIDE scope(device_set_fixture("odd_geometry.xml"));
  // Device fx2 comes from the fixture set just installed.
  RUN odd("fx2");
  ASSERT_EQ(odd.start_code, VOREN_NO_ERROR) << standin_last_error();
  VOREN_IARRAY* a = odd.generator->create_array("SECTOR_ARRAY", 0, 0);
  ASSERT_NE(a, nullptr);
  const BYTES bits = {0x21, 0x43, 0x65, 0x87, 0x09};  // 36 bits used: frames 0x321, 0x654, 0x987
  VOREN_IBLOCK* cram = a->get_generator()->get_block("CRAM", 0);
  cram->set_data(VOREN_TK_DATA_CRAM, bits.data(), 36, nullptr);
  std::unique_ptr<VOREN_IBLOCK_GROUP> group(odd.generator->create_block_group());
  group->add_array(a, 0);
  // The ranges are given for frame 2 first and then frame 0, and their order is kept.
  group->add_active_frames(2, 2, 0, 0, 0, "", false);
  group->add_active_frames(0, 0, 0, 0, 0, "", false);
  ASSERT_TRUE(cram->process(false)) << standin_last_error();
  // The 12-bit frames are packed back to back: 0x987 in bits 0..11 and 0x321 in bits 12..23 make
  // 0x321987. That is stored as 87 19 32 and padded with 00 to 32 bits.
  EXPECT_EQ(output(cram), (BYTES{0x87, 0x19, 0x32, 0x00}));  // 0x987 then 0x321
  // All frames: the input padded, with the unused top bits of byte 4 cleared.
  RUN plain("fx2");
  VOREN_IBLOCK* whole = plain.block("SECTOR_ARRAY", 0, 0, "CRAM");
  const BYTES dirty = {0x21, 0x43, 0x65, 0x87, 0xF9};
  // 36 bits use only the low nibble of byte 4, so 0xF9 comes out as 0x09, and the output is padded
  // to 64 bits, 8 bytes.
  whole->set_data(VOREN_TK_DATA_CRAM, dirty.data(), 36, nullptr);
  ASSERT_TRUE(whole->process(false));
  EXPECT_EQ(output(whole), (BYTES{0x21, 0x43, 0x65, 0x87, 0x09, 0, 0, 0}));

  VOREN_IBLOCK* short_eram = plain.block("SECTOR_ARRAY", 0, 0, "ERAM");
  BYTES e(2561, 0xAB);
  // 2 * 10244 = 20488 bits fill all 2561 bytes. Block 0 on channel 1 selects frame 1, the last 8
  // bits, which are 0xAB padded to 4 bytes.
  short_eram->set_data(VOREN_TK_DATA_ERAM, e.data(), 2 * 10244, nullptr);
  std::unique_ptr<VOREN_IBLOCK_GROUP> g2(plain.generator->create_block_group());
  g2->add_block(short_eram, 1);
  g2->add_active_frames(1, 1, 1, 0, 0, "", false);
  ASSERT_TRUE(short_eram->process(false));
  EXPECT_EQ(output(short_eram), (BYTES{0xAB, 0, 0, 0}));

  // A data kind the generator does not know exists but never processes.
  VOREN_IBLOCK* unknown = plain.block("SECTOR_ARRAY", 0, 0, "NO_SUCH_KIND");
  ASSERT_NE(unknown, nullptr);
  unknown->set_data(0, bits.data(), 8, nullptr);
  // Any type and size is refused for this kind.
  EXPECT_FALSE(unknown->process(false));
}

TEST(VorenData, CreateArrayRefusals) {
  RUN before("tk5");
  before.generator->set_device_pcf("tk9");
  // A failed process_pcfs on a new device leaves no usable layout, even though tk5 was set up
  // before.
  EXPECT_NE(before.generator->process_pcfs(false, false), VOREN_NO_ERROR);
  EXPECT_EQ(before.generator->create_array("SECTOR_ARRAY", 0, 0), nullptr);

  RUN run;
  struct CASE {
    const char* name;
    DWORD x, y;
    const char* error;
  };
  // Names must match exactly, case included. For SECTOR_ARRAY, x must be below 4 and y below 2.
  const CASE cases[] = {{"ESRAM_ARRAY", 0, 0, "create_array: no array \"ESRAM_ARRAY\" on \"tk5\""},
                        {"SECTOR_ARRAY", 4, 0, "create_array: (4, 0) lies outside the 4 x 2 grid of SECTOR_ARRAY"},
                        {"SECTOR_ARRAY", 0, 2, "create_array: (0, 2) lies outside the 4 x 2 grid of SECTOR_ARRAY"},
                        {"TK_MAIN_DESCR", 0, 0, "create_array: no array \"TK_MAIN_DESCR\" on \"tk5\""},
                        {"SECTOR", 0, 0, "create_array: no array \"SECTOR\" on \"tk5\""},
                        {"sector_array", 0, 0, "create_array: no array \"sector_array\" on \"tk5\""},
                        {"_ARRAY", 0, 0, "create_array: no array \"_ARRAY\" on \"tk5\""}};
  for (const CASE& c : cases) {
    standin_set_last_error("");
    EXPECT_EQ(run.generator->create_array(c.name, c.x, c.y), nullptr) << c.name;
    EXPECT_EQ(standin_last_error(), c.error) << c.name;
  }
  // An array generator answers its blocks and its own record only.
  VOREN_IARRAY* array = run.generator->create_array("SECTOR_ARRAY", 0, 0);
  VOREN_IGENERATOR* g = array->get_generator();
  // Each array generator has its own record, which starts with the generated end frame at
  // VOREN_GEN_FRAME_ALL.
  EXPECT_NE(g->get_mgr_param(), run.generator->get_mgr_param());
  EXPECT_EQ(g->get_mgr_param()->cram_gen_end_frame, VOREN_GEN_FRAME_ALL);
  EXPECT_EQ(g->get_block("CRAM", 1), nullptr);
  // An array generator cannot create arrays, groups or a new setup.
  EXPECT_EQ(g->create_array("SECTOR_ARRAY", 0, 0), nullptr);
  EXPECT_EQ(g->create_block_group(), nullptr);
  EXPECT_EQ(g->process_pcfs(false, false), VOREN_ERROR_NOT_READY);
  EXPECT_EQ(g->get_s4_setup_size(), 0u);

  // The SDM cell of tk2 is an array without data blocks.
  RUN tk2("tk2");
  // Sector (1, 0) of tk2 still gives an array, but it has no CRAM block.
  VOREN_IARRAY* sdm = tk2.generator->create_array("SECTOR_ARRAY", 1, 0);
  ASSERT_NE(sdm, nullptr);
  EXPECT_EQ(sdm->get_generator()->get_block("CRAM", 0), nullptr);
  EXPECT_NE(tk2.block("DIB_ARRAY", 0, 0, "DIB_BBUS"), nullptr);
}

TEST(VorenGroup, InterleaveOnAndOff) {
  // A holds 2 words and B 3. B is given 80 bits, which pad to 96, so both blocks give whole words.
  const BYTES a = words(2, 0xA0, 1), b = words(3, 0xB0, 1);
  for (bool interleave : {true, false}) {
    SCOPED_TRACE(interleave);
    RUN run;
    VOREN_IBLOCK* block_a = run.block("SECTOR_ARRAY", 0, 0, "REGSCAN");
    VOREN_IBLOCK* block_b = run.block("SECTOR_ARRAY", 0, 1, "REGSCAN");
    block_a->set_data(VOREN_TK_DATA_REGSCAN, a.data(), 64, nullptr);
    // 80 bits: B is padded, so the collector copies it instead of reading the input.
    block_b->set_data(VOREN_TK_DATA_REGSCAN, b.data(), 80, nullptr);
    std::unique_ptr<VOREN_IBLOCK_GROUP> group(run.generator->create_block_group());
    group->set_interleave(interleave);
    group->add_block(block_a, 0);
    group->add_block(block_b, 0);
    // Blocks must be processed before collect; run_all_blocks processes every block that has
    // input.
    run.generator->run_all_blocks();
    group->collect(false);
    const std::vector<DWORD> got = [&] {
      BYTES bytes = channel(group.get(), 0);
      std::vector<DWORD> w(bytes.size() / 4);
      // Only the low byte of each word is kept, which is enough to tell A0 to B2 apart.
      for (size_t i = 0; i < w.size(); ++i) w[i] = bytes[4 * i];
      return w;
    }();
    EXPECT_EQ(got, interleave ? (std::vector<DWORD>{0xA0, 0xB0, 0xA1, 0xB1, 0xB2})
                              : (std::vector<DWORD>{0xA0, 0xA1, 0xB0, 0xB1, 0xB2}));
    // Every block was added on channel 0, so channel 1 stays empty.
    EXPECT_EQ(group->get_thread_data_size(1), 0u);
  }
}

// Interleave takes one whole word of every block in turn while all have
// words left, then goes on over the blocks that still have some.
TEST(VorenGroup, InterleaveRoundsOverBlocksOfUnequalLength) {
  // Word i of block k: all four bytes tell it apart.
  const auto word = [](DWORD k, DWORD i) { return 0xC0DE0000u + (k << 8) + i; };
  struct CASE {
    std::vector<DWORD> word_counts;
    std::vector<std::pair<DWORD, DWORD>> expected;  // {block, word} in channel order
  };
  // With {3, 1}, one round gives A0 and B0, and then block 0 alone gives A1 and A2. With {1, 3,
  // 4}, one full round is followed by blocks 1 and 2 alternating, and block 2 ends alone.
  const CASE cases[] = {{{2, 2}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
                        {{3, 1}, {{0, 0}, {1, 0}, {0, 1}, {0, 2}}},
                        {{1, 3, 4}, {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {2, 1}, {1, 2}, {2, 2}, {2, 3}}}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.word_counts));
    RUN run;
    std::unique_ptr<VOREN_IBLOCK_GROUP> group(run.generator->create_block_group());
    group->set_interleave(true);
    std::vector<BYTES> inputs(c.word_counts.size());
    for (DWORD k = 0; k < c.word_counts.size(); ++k) {
      inputs[k] = words(c.word_counts[k], word(k, 0), 1);
      // Blocks k = 0, 1 and 2 are at sectors (0, 0), (0, 1) and (1, 0).
      VOREN_IBLOCK* block = run.block("SECTOR_ARRAY", k / 2, k % 2, "REGSCAN");
      ASSERT_NE(block, nullptr);
      // Whole words only, so padding does not change the word counts.
      block->set_data(VOREN_TK_DATA_REGSCAN, inputs[k].data(), c.word_counts[k] * 32, nullptr);
      group->add_block(block, 0);
    }
    run.generator->run_all_blocks();
    group->collect(false);
    const BYTES bytes = channel(group.get(), 0);
    std::vector<DWORD> got(bytes.size() / 4);
    for (size_t i = 0; i < got.size(); ++i)
      for (int b = 0; b < 4; ++b) got[i] |= DWORD{bytes[4 * i + b]} << (8 * b);
    std::vector<DWORD> expected;
    for (const auto& at : c.expected) expected.push_back(word(at.first, at.second));
    EXPECT_EQ(got, expected);
  }
}

TEST(VorenGroup, RegscanDescriptorOnBothChannels) {
  RUN run;
  VOREN_IBLOCK* west = run.block("SECTOR_ARRAY", 0, 0, "REGSCAN");
  VOREN_IBLOCK* east = run.block("SECTOR_ARRAY", 3, 0, "REGSCAN");
  BYTES w(5000), e(9000);
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<BYTE>(i);
  for (size_t i = 0; i < e.size(); ++i) e[i] = static_cast<BYTE>(i * 3);
  west->set_data(VOREN_TK_DATA_REGSCAN, w.data(), 5000 * 8, nullptr);
  east->set_data(VOREN_TK_DATA_REGSCAN, e.data(), 9000 * 8, nullptr);
  std::unique_ptr<VOREN_IBLOCK_GROUP> group(run.generator->create_block_group());
  group->set_names("REGSCAN", "");
  group->add_block(west, 0);
  // West is on DC0 and east on DC1.
  group->add_block(east, 1);
  // The group has no descriptor before collect.
  EXPECT_EQ(group->get_descriptor_size(), 0u);
  run.generator->run_all_blocks();
  group->collect(true);
  // 100 bytes are 25 words: 6 header words, 9 for each channel and 1 bitmap word.
  ASSERT_EQ(group->get_descriptor_size(), 100u) << standin_last_error();
  // Word 2 counts 5 for 5000 bytes on DC0 and 9000 on DC1. The bitmap 0x1A has bits 1, 3 and 4
  // set.
  const std::vector<DWORD> expected = {23,  100, 5, 0, 5,    0,           // header
                                       0,   1,   0, 0, 5000, 0, 0, 0, 0,  // DC0
                                       0,   1,   0, 0, 9000, 0, 0, 0, 0,  // DC1
                                       0x1A};
  EXPECT_EQ(descriptor_words(group.get()), expected);
  EXPECT_EQ(channel(group.get(), 0), w);
  EXPECT_EQ(channel(group.get(), 1), e);
  // Only channels 0 and 1 exist.
  EXPECT_EQ(group->view_thread_data(2), nullptr);
  EXPECT_EQ(group->get_2d_setup_size(0), 0u);
  EXPECT_EQ(group->get_2d_setup_data(nullptr, 0), 0u);

  // A copy of the wrong size writes nothing.
  BYTES small(99, 0xEE);
  // 99 bytes is one short of the descriptor, so the copy is refused and the buffer stays 0xEE.
  group->copy_descriptor(small.data(), 99);
  EXPECT_EQ(small, BYTES(99, 0xEE));
  BYTES short_channel(4999, 0xEE);
  group->get_thread_data(short_channel.data(), 4999, 0);
  EXPECT_EQ(short_channel, BYTES(4999, 0xEE));
}

TEST(VorenGroup, DescriptorShapes) {
  // CRAM of two f1 sectors, west on DC0 and east on DC1: 64 bytes each.
  RUN run;
  const BYTES fix = words(16, 1, 2);
  VOREN_IBLOCK* west = run.block("SECTOR_ARRAY", 0, 0, "CRAM");
  VOREN_IBLOCK* east = run.block("SECTOR_ARRAY", 3, 0, "CRAM");
  west->set_data(VOREN_TK_DATA_CRAM, fix.data(), 512, nullptr);
  east->set_data(VOREN_TK_DATA_CRAM, fix.data(), 512, nullptr);
  std::unique_ptr<VOREN_IBLOCK_GROUP> both(run.generator->create_block_group());
  both->add_block(west, 0);
  both->add_block(east, 1);
  run.generator->run_all_blocks();
  both->collect(false);
  // Each channel section carries the 64 bytes of its block, and bitmap 0b10 sets bit 1 only.
  EXPECT_EQ(descriptor_words(both.get()),
            (std::vector<DWORD>{23, 100, 2, 0, 1, 0, 0, 1, 0, 0, 64, 0, 0, 0, 0, 0, 1, 0, 0, 64, 0, 0, 0, 0, 0b10}));
  EXPECT_EQ(channel(both.get(), 1), fix);

  // One channel only: no template on the other, every bitmap bit for DC1.
  std::unique_ptr<VOREN_IBLOCK_GROUP> east_only(run.generator->create_block_group());
  // east was processed by run_all_blocks above, so this group can collect without another run.
  east_only->add_block(east, 1);
  east_only->collect(false);
  // 76 bytes are 19 words: 6 header words, 3 for the empty DC0, 9 for DC1 and a bitmap word of 1.
  EXPECT_EQ(descriptor_words(east_only.get()),
            (std::vector<DWORD>{23, 76, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 64, 0, 0, 0, 0, 1}));

  // ERAM with interleave marks both channel sections; 40 blocks need two
  // bitmap words: 2 chunks of DC0 (5120 bytes) alternate with the first 2
  // of the 38 of DC1 (153600 bytes).
  std::vector<BYTES> inputs;
  std::unique_ptr<VOREN_IBLOCK_GROUP> eram(run.generator->create_block_group());
  eram->set_interleave(true);
  VOREN_IBLOCK* w = run.block("SECTOR_ARRAY", 0, 0, "ERAM");
  inputs.emplace_back(5120, 1);
  w->set_data(VOREN_TK_DATA_ERAM, inputs.back().data(), 512 * 80, nullptr);
  eram->add_block(w, 0);
  // 30 inputs of 5120 bytes make 153600 bytes on DC1, the 38 chunks counted with DC0's 2.
  for (DWORD i = 0; i < 30; ++i) {
    VOREN_IBLOCK* e = run.block("SECTOR_ARRAY", 3, i % 2, "ERAM");
    inputs.emplace_back(5120, static_cast<BYTE>(i));
    e->set_data(VOREN_TK_DATA_ERAM, inputs.back().data(), 512 * 80, nullptr);
    eram->add_block(e, 1);
  }
  run.generator->run_all_blocks();
  eram->collect(false);
  const std::vector<DWORD> d = descriptor_words(eram.get());
  // 26 words: 6 header words, 9 for each channel and 2 bitmap words for 40 chunks.
  ASSERT_EQ(d.size(), 26u);  // 24 + 36 + 36 + 8 bytes
  EXPECT_EQ(d[1], 104u);
  EXPECT_EQ(d[2], 40u);
  EXPECT_EQ(d[4], 2u);
  EXPECT_EQ(d[7], 1u | 1u << 16);
  EXPECT_EQ(d[16], 1u | 1u << 16);
  // Order DC0, DC1, DC0, DC1, then DC1 alone: bits 1 and 3 to 39 are set.
  EXPECT_EQ(d[24], 0xFFFFFFFAu);
  EXPECT_EQ(d[25], 0xFFu);
}

TEST(VorenGroup, CollectFailures) {
  RUN run;
  const BYTES fix = words(16, 1, 2);
  VOREN_IBLOCK* cram = run.block("SECTOR_ARRAY", 0, 0, "CRAM");
  cram->set_data(VOREN_TK_DATA_CRAM, fix.data(), 512, nullptr);
  ASSERT_TRUE(cram->process(false));

  struct CASE {
    const char* what;
    const char* error;
    void (*setup)(VOREN_IBLOCK_GROUP*, VOREN_IBLOCK*, VOREN_IGENERATOR*);
  };
  // Every case builds a group whose collect must fail, leaving both channels and the descriptor
  // empty.
  const CASE cases[] = {
      {"empty group", "block group: both channels are empty",
       [](VOREN_IBLOCK_GROUP*, VOREN_IBLOCK*, VOREN_IGENERATOR*) {}},
      {"channel 2", "block group: no block of this generator, or channel 2 is not 0 or 1",
       [](VOREN_IBLOCK_GROUP* g, VOREN_IBLOCK* b, VOREN_IGENERATOR*) {
         g->add_block(b, 0);
         g->add_block(b, 2);
       }},
      {"no block", "block group: no block of this generator, or channel 1 is not 0 or 1",
       [](VOREN_IBLOCK_GROUP* g, VOREN_IBLOCK* b, VOREN_IGENERATOR*) {
         g->add_block(b, 0);
         g->add_block(nullptr, 1);
       }},
      {"frames for a block not added", "block group: no block 1 on channel 0 for frames 0..0",
       [](VOREN_IBLOCK_GROUP* g, VOREN_IBLOCK* b, VOREN_IGENERATOR*) {
         g->add_block(b, 0);
         g->add_active_frames(0, 0, 0, 1, 0, "", false);
       }},
      {"frames for a parameter block", "block group: block FW_PARAMS_WEST takes no frame ranges",
       [](VOREN_IBLOCK_GROUP* g, VOREN_IBLOCK* b, VOREN_IGENERATOR* gen) {
         g->add_block(b, 0);
         g->add_block(gen->get_block("FW_PARAMS_WEST", 0), 1);
         // FW_PARAMS_WEST is block 0 on channel 1, and a frame range for it is refused.
         g->add_active_frames(0, 0, 1, 0, 0, "", false);
       }},
      {"array without input", "block group: both channels are empty",
       [](VOREN_IBLOCK_GROUP* g, VOREN_IBLOCK*, VOREN_IGENERATOR* gen) {
         // The array's blocks got no input, so they add nothing and both channels count as empty.
         g->add_array(gen->create_array("SECTOR_ARRAY", 1, 0), 0);
       }},
      {"block made unprocessed by a new range", "block group: channel 0: block CRAM: not processed",
       [](VOREN_IBLOCK_GROUP* g, VOREN_IBLOCK* b, VOREN_IGENERATOR*) {
         g->add_block(b, 0);
         // The new range for this block marks it unprocessed, so collect finds it not processed.
         g->add_active_frames(0, 0, 0, 0, 0, "", false);
       }},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    // The last case leaves cram unprocessed, so each round processes it again first.
    ASSERT_TRUE(cram->process(false));
    std::unique_ptr<VOREN_IBLOCK_GROUP> group(run.generator->create_block_group());
    c.setup(group.get(), cram, run.generator.get());
    standin_set_last_error("");
    group->collect(false);
    EXPECT_EQ(standin_last_error(), c.error);
    EXPECT_EQ(group->get_thread_data_size(0), 0u);
    EXPECT_EQ(group->get_thread_data_size(1), 0u);
    EXPECT_EQ(group->view_thread_data(0), nullptr);
    EXPECT_EQ(group->get_descriptor_size(), 0u);
  }

  // A group collected once and then failing keeps nothing of the first pass.
  VOREN_IBLOCK* fresh = run.block("SECTOR_ARRAY", 0, 0, "CRAM");
  fresh->set_data(VOREN_TK_DATA_CRAM, fix.data(), 512, nullptr);
  ASSERT_TRUE(fresh->process(false));
  std::unique_ptr<VOREN_IBLOCK_GROUP> group(run.generator->create_block_group());
  group->add_block(fresh, 0);
  group->collect(false);
  ASSERT_EQ(group->get_thread_data_size(0), 64u);
  // A new set_data drops the block's output, so the second collect fails and clears what the first
  // pass kept.
  fresh->set_data(VOREN_TK_DATA_CRAM, fix.data(), 512, nullptr);
  group->collect(false);
  EXPECT_EQ(group->get_thread_data_size(0), 0u);
  EXPECT_EQ(group->view_thread_data(0), nullptr);
  EXPECT_EQ(group->get_descriptor_size(), 0u);
}

namespace {

struct TEMP_DIR {
  ScratchDir scratch{"voren_test_"};
  const std::filesystem::path path{scratch.path()};
  // Writes the content byte for byte and returns the full path, as set_file needs.
  std::string write(const std::string& name, const std::string& content) const {
    const std::filesystem::path file = path / name;
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }
};

BYTES read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return BYTES(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(VorenFirmware, ImagesFromHexAndRawFiles) {
  TEMP_DIR dir;
  // Two data records under a linear base of 0x0001_0000 and one under a
  // segment base that lands 0x10 bytes higher; a type-03 record is ignored.
  const std::string hex =
      ":020000040001F9\n"
      ":04000000DEADBEEFC4\n"
      ":0400000301020304EF\n"
      ":020000021001EB\n"
      ":020000001122CB\n"
      ":00000001FF\n"
      ":0400000001020304F2\n";  // after the end record: not read
  struct CASE {
    const char* what;
    std::string name, content;
    DWORD size;
    BYTES expected;  // empty: process fails
  };
  // The linear base puts DEADBEEF at image offset 0, and segment 0x1001 times 16 is 0x10010, so 11
  // 22 lands at offset 0x10. The image is tk_fw_size bytes, padded with zeros, so sizes 20 and 18
  // hold byte 17 and size 17 does not.
  const CASE cases[] = {
      {"hex", "fw.hex", hex, 20, {0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0, 0}},
      {"ihex in upper case",
       "FW.IHEX",
       hex,
       18,
       {0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22}},
      {"hex past the size", "fw.hex", hex, 17, {}},
      {"bad checksum", "fw.hex", ":04000000DEADBEEFC5\n", 8, {}},
      {"short record", "fw.hex", ":04000000DEADBE\n", 8, {}},
      {"not a record", "fw.hex", "DEADBEEF\n", 8, {}},
      {"rom", "fw.rom", "\x01\x02\x03", 6, {1, 2, 3, 0, 0, 0}},
      {"rom past the size", "fw.rom", "\x01\x02\x03", 2, {}},
      {"other extension", "fw.bin", "\x01", 6, {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    RUN run;
    // The firmware image size is read from the top generator's record.
    run.generator->get_mgr_param()->tk_fw_size = c.size;
    VOREN_IBLOCK* fw = run.generator->get_block("CNT_FW", 0);
    ASSERT_NE(fw, nullptr);
    // The extension decides the format, in either case: hex and ihex are Intel hex, rom is raw
    // bytes, and others are refused.
    fw->set_file(VOREN_TK_DATA_FIRMWARE, dir.write(c.name, c.content));
    EXPECT_EQ(fw->process(false), !c.expected.empty()) << standin_last_error();
    EXPECT_EQ(output(fw), c.expected);
  }
  RUN run;
  run.generator->get_mgr_param()->tk_fw_size = 8;
  VOREN_IBLOCK* cal = run.generator->get_block("PALMO_CAL", 0);
  cal->set_file(VOREN_TK_DATA_FIRMWARE, (dir.path / "missing.rom").string());
  EXPECT_FALSE(cal->process(false));
  // A file given with a non-firmware type is also refused.
  cal->set_file(VOREN_TK_DATA_CRAM, dir.write("ok.rom", "x"));
  EXPECT_FALSE(cal->process(false));
}

TEST(VorenFirmware, FirmwareGroupAndSectionPass) {
  TEMP_DIR dir;
  RUN run;
  VOREN_MGR_PARAM* record = run.generator->get_mgr_param();
  record->tk_fw_type = 3;
  // 4104 is 0x1008, which appears as bytes 8 and 16 in the parameter block.
  record->tk_fw_size = 4096 + 8;
  VOREN_IBLOCK* fw = run.generator->get_block("CNT_FW", 0);
  // 4100 bytes of 0x7F in a 4104-byte image leave 4 bytes of zero padding at the end.
  fw->set_file(VOREN_TK_DATA_FIRMWARE, dir.write("fw.rom", std::string(4100, '\x7F')));
  VOREN_IBLOCK* west = run.generator->get_block("FW_PARAMS_WEST", 0);
  VOREN_IBLOCK* east = run.generator->get_block("FW_PARAMS_EAST", 0);
  EXPECT_TRUE(east->process(false));
  // Bytes 0 to 3 hold tk_fw_type 3, and bytes 4 to 7 hold tk_fw_size 4104, little-endian.
  EXPECT_EQ(output(east), (BYTES{3, 0, 0, 0, 8, 16, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));

  std::unique_ptr<VOREN_IBLOCK_GROUP> group(run.generator->create_block_group());
  group->set_names("FW", "CNT_FW");
  group->add_block(west, 0);
  group->add_block(fw, 0);
  group->add_block(east, 1);
  run.generator->run_all_blocks();
  group->collect(false);
  const std::vector<DWORD> d = descriptor_words(group.get());
  ASSERT_EQ(d.size(), 25u);
  EXPECT_EQ(d[2], 3u);  // 4120 bytes on DC0 are two blocks
  EXPECT_EQ(d[4], 4u);  // firmware
  EXPECT_EQ(d[10], 4120u);
  EXPECT_EQ(d[24], 0b010u);
  // DC0 holds 16 parameter bytes before the image, so the firmware starts at byte 16, and 16 +
  // 4104 = 4120.
  const BYTES dc0 = channel(group.get(), 0);
  EXPECT_EQ(dc0[16], 0x7F);
  EXPECT_EQ(dc0[16 + 4099], 0x7F);
  EXPECT_EQ(dc0[16 + 4100], 0);

  // The next section pass drops the firmware output; the next run redoes it.
  run.generator->end_section_pass();
  EXPECT_EQ(fw->get_data_size(), 0u);
  run.generator->run_all_blocks();
  EXPECT_EQ(fw->get_data_size(), 4104u);
}

TEST(VorenRun, RunAllBlocksSectionPassAndGoldenData) {
  TEMP_DIR dir;
  RUN run;
  const BYTES fix = words(16, 1, 2);
  const BYTES regscan = words(3, 9, 1);
  VOREN_IARRAY* a = run.generator->create_array("SECTOR_ARRAY", 3, 1);
  VOREN_IBLOCK* cram = a->get_generator()->get_block("CRAM", 0);
  VOREN_IBLOCK* reg = a->get_generator()->get_block("REGSCAN", 0);
  VOREN_IBLOCK* eram = a->get_generator()->get_block("ERAM", 0);
  cram->set_data(VOREN_TK_DATA_CRAM, fix.data(), 512, nullptr);
  // 90 bits round up to 96, so the output is 12 bytes.
  reg->set_data(VOREN_TK_DATA_REGSCAN, regscan.data(), 90, nullptr);
  run.generator->run_all_blocks();
  EXPECT_EQ(output(cram), fix);
  EXPECT_EQ(reg->get_data_size(), 12u);
  // run_all_blocks skips blocks without input instead of failing.
  EXPECT_EQ(eram->get_data_size(), 0u);  // no input: skipped

  // Processed blocks are not redone: a later range change shows only after
  // the block is processed again.
  a->get_generator()->get_mgr_param()->cram_gen_start_frame = 0;
  a->get_generator()->get_mgr_param()->cram_gen_end_frame = 0;
  run.generator->run_all_blocks();
  // The second run skipped the already-processed CRAM, so it still holds all 64 bytes.
  EXPECT_EQ(cram->get_data_size(), 64u);
  ASSERT_TRUE(cram->process(false));
  EXPECT_EQ(cram->get_data_size(), 8u);

  // The dump writes each array's inputs, not its outputs. CRAM.bin is the whole 64-byte input
  // although the output is now 8 bytes, and REGSCAN.bin holds the 90 input bits as 12 whole bytes.
  run.generator->dump_golden_data(dir.path.string());
  const std::filesystem::path folder = dir.path / "SECTOR_ARRAYX3Y1";
  EXPECT_EQ(read_file(folder / "CRAM.bin"), fix);
  EXPECT_EQ(read_file(folder / "REGSCAN.bin"), slice(regscan, 0, 12));  // 90 bits are 12 bytes
  EXPECT_FALSE(std::filesystem::exists(folder / "ERAM.bin"));

  // After the pass the arrays are gone: a new dump writes nothing, and new
  // arrays start from the defaults.
  run.generator->end_section_pass();
  TEMP_DIR empty;
  run.generator->dump_golden_data(empty.path.string());
  EXPECT_TRUE(std::filesystem::is_empty(empty.path));
  VOREN_IARRAY* next = run.generator->create_array("SECTOR_ARRAY", 3, 1);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->get_generator()->get_mgr_param()->cram_gen_end_frame, VOREN_GEN_FRAME_ALL);
  run.generator->run_all_blocks();
}

namespace {

// One section pass over every SECTOR sector of tk5: CRAM, ERAM and REGSCAN
// groups, west sectors on DC0 and east on DC1, with frame ranges, generated
// ranges and interleave mixed in. Blocks and groups run on `threads` workers
// that take the next job from a shared counter.
std::vector<BYTES> section_pass(unsigned threads) {
  RUN run;
  std::vector<BYTES> inputs;
  inputs.reserve(64);
  std::vector<VOREN_IBLOCK*> blocks;
  std::unique_ptr<VOREN_IBLOCK_GROUP> groups[3];
  for (auto& group : groups) group.reset(run.generator->create_block_group());
  groups[1]->set_interleave(true);
  // The device set is read so that exactly the sectors of tk5 are visited, each with an input
  // sized from its sector type.
  std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
  const STANDIN_DEVICE* device = set->find_device("tk5");
  const STANDIN_CNT_KIND* kind = device->family->find_cnt("SECTOR");
  DWORD seed = 1;
  for (const STANDIN_SECTOR& sector : device->find_array("SECTOR")->sectors) {
    VOREN_IARRAY* array = run.generator->create_array("SECTOR_ARRAY", sector.x, sector.y);
    const STANDIN_SECTOR_TYPE* type = kind->find_sector_type(sector.type);
    // Sectors with cnoc_x below 32 go to DC0, the rest to DC1.
    const DWORD dc = sector.cnoc_x < 32 ? 0 : 1;
    // CRAM bits are frames times bits per frame and ERAM bits are rows times columns, so each
    // fixed-size block gets its exact size. REGSCAN takes 32 * (x + 3) bits, which differs by
    // column.
    const DWORD cram_bits = type->block_value("CRAM", "CRAM_FRAME_COUNT") * type->block_value("CRAM", "CRAM_BIT_COUNT");
    const DWORD eram_bits = type->block_value("ERAM", "ERAM_ROW_COUNT") * type->block_value("ERAM", "ERAM_COL_COUNT");
    struct INPUT {
      const char* kind;
      DWORD type, bits, group;
    };
    const INPUT wanted[] = {{"CRAM", VOREN_TK_DATA_CRAM, cram_bits, 0},
                            {"ERAM", VOREN_TK_DATA_ERAM, eram_bits, 1},
                            {"REGSCAN", VOREN_TK_DATA_REGSCAN, 32 * (sector.x + 3), 2}};
    for (const INPUT& in : wanted) {
      VOREN_IBLOCK* block = array->get_generator()->get_block(in.kind, 0);
      // A sector type without this kind gives no block and no input.
      if (block == nullptr) continue;
      inputs.emplace_back((in.bits + 7) / 8);
      for (BYTE& b : inputs.back()) {
        // A fixed linear congruential sequence seeded with 1 makes every call of section_pass feed
        // the same bytes.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<BYTE>(seed >> 16);
      }
      block->set_data(in.type, inputs.back().data(), in.bits, nullptr);
      blocks.push_back(block);
    }
    // Sectors in column 1 get generated range 1..2.
    if (sector.x == 1) {
      array->get_generator()->get_mgr_param()->cram_gen_start_frame = 1;
      array->get_generator()->get_mgr_param()->cram_gen_end_frame = 2;
    }
    groups[0]->add_block(array->get_generator()->get_block("CRAM", 0), dc);
    // ERAM goes to the interleaved group only where the sector type has one.
    if (VOREN_IBLOCK* eram = array->get_generator()->get_block("ERAM", 0)) groups[1]->add_block(eram, dc);
    groups[2]->add_block(array->get_generator()->get_block("REGSCAN", 0), dc);
  }
  // The CRAM group gets frames 0 and 3..5 for block 1 on DC1.
  groups[0]->add_active_frames(0, 0, 1, 1, 0, "CRAM", false);
  groups[0]->add_active_frames(3, 5, 1, 1, 0, "CRAM", false);

  auto run_jobs = [threads](size_t count, const std::function<void(size_t)>& job) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        // next++ reads and claims an index in one atomic step, so each index runs exactly once,
        // whatever the worker count.
        for (size_t i = next++; i < count; i = next++) job(i);
      });
    }
    for (std::thread& w : workers) w.join();
  };
  // All blocks are processed before any group collects, because collect refuses unprocessed
  // blocks.
  run_jobs(blocks.size(), [&](size_t i) { blocks[i]->process(true); });
  run_jobs(3, [&](size_t i) { groups[i]->collect(true); });

  // For each group, channel 0, channel 1 and the descriptor, nine results in all.
  std::vector<BYTES> out;
  for (auto& group : groups) {
    out.push_back(channel(group.get(), 0));
    out.push_back(channel(group.get(), 1));
    BYTES d(group->get_descriptor_size());
    group->copy_descriptor(d.data(), static_cast<DWORD>(d.size()));
    out.push_back(d);
  }
  return out;
}

}  // namespace

TEST(VorenThreads, OneAndEightWorkersGiveTheSameBytes) {
  const std::vector<BYTES> one = section_pass(1);
  const std::vector<BYTES> eight = section_pass(8);
  // 3 groups, each with 2 channels and a descriptor.
  ASSERT_EQ(one.size(), 9u);
  for (size_t i = 0; i < one.size(); ++i) {
    // Each result must be non-empty, so every channel and descriptor took part in the comparison.
    EXPECT_FALSE(one[i].empty()) << i;
    EXPECT_EQ(one[i], eight[i]) << i;
  }
}
