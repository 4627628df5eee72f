// ROM extensions: where the second-stage boot loader of a CMF image lies and
// where the ROM extension lies inside it. Nothing else of the image is
// checked here.
#include "kestro_bitstream_analyzer.h"
#include "kestro_block_reader.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// Fields of the CMF image.
constexpr uint64_t ROM_EXT_OFFSET_OFFSET = 0x0F8;
constexpr uint64_t SSBL_LENGTH_OFFSET = 0x100;
constexpr uint64_t SSBL_OFFSET_OFFSET = 0x108;
// The SSBL follows the CMF descriptor and signature blocks.
constexpr uint64_t MIN_SSBL_OFFSET = 2 * _4K_SIZE_;
// The ROM-extension header: magic, length, a reserved word, header word.
constexpr DWORD ROM_EXT_MAGIC = 0x70539217;
constexpr uint64_t ROM_EXT_HEADER_SIZE = 16;
constexpr uint64_t ROM_EXT_LENGTH_OFFSET = 0x04;
constexpr uint64_t ROM_EXT_HEADER_WORD_OFFSET = 0x0C;
}  // namespace

void KESTRO_BITSTREAM_ANALYZER::analyze_rom_extension(const BYTE* data, DWORD size, KESTRO_ROM_EXT_INFO& info) {
  KESTRO_CHECK_MSG(data != NULL && size > (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0, "%s",
                   "data != NULL && size > (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0");
  const KESTRO_BLOCK_READER image(data, size);
  KESTRO_CHECK_MSG(image.dword(0, "CMF magic") == CMF_MAGIC, "%s", "get_dword(data) == 0x62294895");
  info.rom_ext_offset = image.dword(ROM_EXT_OFFSET_OFFSET, "ROM extension offset");
  info.ssbl_length = image.dword(SSBL_LENGTH_OFFSET, "SSBL length");
  info.ssbl_offset = image.dword(SSBL_OFFSET_OFFSET, "SSBL offset");

  // Offsets and lengths are added in 64 bits: values near 2^32 must not wrap
  // back into the image.
  KESTRO_CHECK_MSG(
      info.ssbl_offset >= MIN_SSBL_OFFSET && info.ssbl_offset < size && (info.ssbl_offset % _4K_SIZE_) == 0, "%s",
      "info.ssbl_offset >= (2 * _4K_SIZE_) && info.ssbl_offset < size && (info.ssbl_offset % _4K_SIZE_) "
      "== 0");
  KESTRO_CHECK_MSG(info.ssbl_length >= _4K_SIZE_ && (info.ssbl_length % _4K_SIZE_) == 0, "%s",
                   "info.ssbl_length >= _4K_SIZE_ && (info.ssbl_length % _4K_SIZE_) == 0");
  KESTRO_CHECK_MSG(uint64_t{info.ssbl_offset} + info.ssbl_length <= size, "%s",
                   "(info.ssbl_offset + info.ssbl_length) <= size");
  KESTRO_CHECK_MSG(uint64_t{info.rom_ext_offset} + ROM_EXT_HEADER_SIZE < info.ssbl_length, "%s",
                   "info.rom_ext_offset + 16 < info.ssbl_length");

  const uint64_t rom_ext_start = uint64_t{info.ssbl_offset} + info.rom_ext_offset;
  const KESTRO_BLOCK_READER header(image.bytes(rom_ext_start, ROM_EXT_HEADER_SIZE, "ROM extension header"),
                                   ROM_EXT_HEADER_SIZE);
  info.rom_ext = header.data();
  KESTRO_CHECK_MSG(header.dword(0, "ROM extension magic") == ROM_EXT_MAGIC, "%s",
                   "get_dword(info.rom_ext) == 0x70539217");
  info.rom_ext_length = header.dword(ROM_EXT_LENGTH_OFFSET, "ROM extension length");
  KESTRO_CHECK_MSG(info.rom_ext_length > ROM_EXT_HEADER_SIZE && (info.rom_ext_length % 4) == 0, "%s",
                   "info.rom_ext_length > 16 && (info.rom_ext_length % 4) == 0");
  info.rom_ext_header_word = header.dword(ROM_EXT_HEADER_WORD_OFFSET, "ROM extension header word");
  KESTRO_CHECK_MSG(uint64_t{info.rom_ext_offset} + info.rom_ext_length <= info.ssbl_length, "%s",
                   "info.rom_ext_offset + info.rom_ext_length <= info.ssbl_length");
}
