// ROM extensions of CMF images: the SSBL and ROM-extension bounds at their
// limits, offsets and lengths near 2^32, and the record pointing into the
// caller's image.
#include "analyzer_test_util.h"

using namespace analyzer_test;

namespace {
// Fields are in the order the cases' brace lists fill them, so {6, 0x2000, 0x4000, 0x100, 0x200}
// sets the block count, SSBL offset and length and ROM-extension offset and length, and leaves
// both magics at their defaults. The defaults give a six-block image (0x6000 bytes) that passes
// every check.
struct IMAGE {
  DWORD blocks = 6;
  DWORD ssbl_offset = 0x2000;
  DWORD ssbl_length = 0x3000;
  DWORD rom_ext_offset = 0x100;
  DWORD rom_ext_length = 0x200;
  DWORD magic = 0x62294895;
  DWORD rom_ext_magic = 0x70539217;
};

// A CMF-like image: the three fields of the CMF image and a ROM-extension
// header where they point, when it lies inside the image.
std::vector<BYTE> build(const IMAGE& plan) {
  // Filler bytes are 0x5A rather than zero, so no check can pass on a field the builder left
  // unwritten.
  std::vector<BYTE> bytes(size_t(plan.blocks) * BLOCK, 0x5A);
  put_dword(&bytes[0x000], plan.magic);
  put_dword(&bytes[0x0F8], plan.rom_ext_offset);
  put_dword(&bytes[0x100], plan.ssbl_length);
  put_dword(&bytes[0x108], plan.ssbl_offset);
  // The sum is taken in 64 bits so an offset near 2^32 cannot wrap back into the image: 0x2000 +
  // 0xFFFFFFF8 lies far past 0x6000, so no header is written and the analyzer's own bound check is
  // what refuses the case.
  const uint64_t at = uint64_t{plan.ssbl_offset} + plan.rom_ext_offset;
  // The header is written only when all 16 bytes fit: magic at +0, length at +4, header word at
  // +12.
  if (at + 16 <= bytes.size()) {
    put_dword(&bytes[at], plan.rom_ext_magic);
    put_dword(&bytes[at + 4], plan.rom_ext_length);
    put_dword(&bytes[at + 12], 0xABCD0123);
  }
  return bytes;
}

// A passing call yields "<no error>", which the bound cases compare against.
std::string rom_ext_error(const std::vector<BYTE>& bytes) {
  KESTRO_ROM_EXT_INFO info;
  return error_text([&] { KESTRO_BITSTREAM_ANALYZER::analyze_rom_extension(bytes.data(), DWORD(bytes.size()), info); });
}
}  // namespace

class RomExtension : public AnalyzerTest {};

TEST_F(RomExtension, RecordPointsIntoTheImage) {
  const std::vector<BYTE> bytes = build(IMAGE{});
  KESTRO_ROM_EXT_INFO info;
  KESTRO_BITSTREAM_ANALYZER::analyze_rom_extension(bytes.data(), DWORD(bytes.size()), info);
  EXPECT_EQ(info.ssbl_offset, 0x2000u);
  EXPECT_EQ(info.ssbl_length, 0x3000u);
  EXPECT_EQ(info.rom_ext_offset, 0x100u);
  // The record holds a pointer into the caller's buffer at ssbl_offset + rom_ext_offset, 0x2000 +
  // 0x100 = 0x2100.
  EXPECT_EQ(info.rom_ext, bytes.data() + 0x2100);
  EXPECT_EQ(info.rom_ext_length, 0x200u);
  EXPECT_EQ(info.rom_ext_header_word, 0xABCD0123u);
}

TEST_F(RomExtension, BoundsAtTheirLimits) {
  struct CASE {
    const char* name;
    IMAGE plan;
    std::string error;  // empty: passes
  };
  const std::string ssbl_end = "(info.ssbl_offset + info.ssbl_length) <= size";
  const std::string header_inside = "info.rom_ext_offset + 16 < info.ssbl_length";
  const std::string rom_ext_end = "info.rom_ext_offset + info.rom_ext_length <= info.ssbl_length";
  // The pairs sit on each side of a limit. For example, 0x2000 + 0x4000 ends exactly at 0x6000 and
  // passes, while 0x5000 overshoots. A header at 0x1000 - 16 ends at the SSBL length and fails the
  // strict <. One byte earlier it passes that check and fails instead on a length of 0x10 not
  // above 16. 0x100 + 0xF00 reaches the SSBL end and passes, while 0xF04 does not.
  std::vector<CASE> cases = {
      {"SSBL to the end of the image", {6, 0x2000, 0x4000, 0x100, 0x200}, ""},
      {"SSBL one block past the end", {6, 0x2000, 0x5000, 0x100, 0x200}, ssbl_end},
      {"SSBL length wrapping in 32 bits", {6, 0x2000, 0xFFFFF000, 0x100, 0x200}, ssbl_end},
      {"SSBL inside the CMF descriptor",
       {6, 0x1000, 0x1000, 0x100, 0x200},
       "info.ssbl_offset >= (2 * _4K_SIZE_) && info.ssbl_offset < size && (info.ssbl_offset % _4K_SIZE_) == 0"},
      {"SSBL offset off a block",
       {6, 0x2800, 0x1000, 0x100, 0x200},
       "info.ssbl_offset >= (2 * _4K_SIZE_) && info.ssbl_offset < size && (info.ssbl_offset % _4K_SIZE_) == 0"},
      {"SSBL offset at the end",
       {6, 0x6000, 0x1000, 0x100, 0x200},
       "info.ssbl_offset >= (2 * _4K_SIZE_) && info.ssbl_offset < size && (info.ssbl_offset % _4K_SIZE_) == 0"},
      {"SSBL length off a block",
       {6, 0x2000, 0x1800, 0x100, 0x200},
       "info.ssbl_length >= _4K_SIZE_ && (info.ssbl_length % _4K_SIZE_) == 0"},
      {"header at the SSBL end less 16", {6, 0x2000, 0x1000, 0x1000 - 16, 0x20}, header_inside},
      {"header one byte earlier",
       {6, 0x2000, 0x1000, 0x1000 - 17, 0x10},
       "info.rom_ext_length > 16 && (info.rom_ext_length % 4) == 0"},
      {"ROM extension offset near 2^32", {6, 0x2000, 0x1000, 0xFFFFFFF8, 0x20}, header_inside},
      {"ROM extension of 16 bytes",
       {6, 0x2000, 0x1000, 0x100, 16},
       "info.rom_ext_length > 16 && (info.rom_ext_length % 4) == 0"},
      {"ROM extension length off a word",
       {6, 0x2000, 0x1000, 0x100, 0x22},
       "info.rom_ext_length > 16 && (info.rom_ext_length % 4) == 0"},
      {"ROM extension to the SSBL end", {6, 0x2000, 0x1000, 0x100, 0xF00}, ""},
      {"ROM extension one word past", {6, 0x2000, 0x1000, 0x100, 0xF04}, rom_ext_end},
      {"ROM extension length wrapping in 32 bits", {6, 0x2000, 0x1000, 0x100, 0xFFFFFF00}, rom_ext_end},
      {"CMF magic", {6, 0x2000, 0x1000, 0x100, 0x200, 0x97566593}, "get_dword(data) == 0x62294895"},
      {"ROM extension magic",
       {6, 0x2000, 0x1000, 0x100, 0x200, 0x62294895, 0x70539218},
       "get_dword(info.rom_ext) == 0x70539217"},
      {"image of two blocks",
       {2, 0x2000, 0x1000, 0x100, 0x200},
       "data != NULL && size > (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0"},
  };
  // Each case builds its own image, so no edit carries over to the next case.
  for (const CASE& c : cases) {
    const std::string error = rom_ext_error(build(c.plan));
    EXPECT_EQ(error, c.error.empty() ? "<no error>" : c.error) << c.name;
  }
  // Cutting 4 bytes leaves a size that is not a multiple of 4K, which the first check refuses.
  std::vector<BYTE> odd = build(IMAGE{});
  odd.resize(odd.size() - 4);
  EXPECT_EQ(rom_ext_error(odd), "data != NULL && size > (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0");
}
