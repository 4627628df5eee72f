// The block record and the encryption data-information entry.
#include <cstring>

#include "kestro_bitstream_format.h"
#include "zav_common_xml_enum.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// Type code fields: routing in bits 16 to 19, hashable in bit 8, data type
// in bits 0 to 7.
constexpr uint32_t field(uint32_t word, uint32_t hi, uint32_t lo) {
  return (word >> lo) & ((uint32_t{1} << (hi - lo + 1)) - 1);
}

// The hash kinds of the description and their digests.
constexpr KESTRO_BITSTREAM_HASH_KIND HASH_KINDS[] = {{ZAV_COMMON_XML_ENUM_SHA_256, 32, false, "SHA_256"},
                                                     {ZAV_COMMON_XML_ENUM_SHA_384, 48, true, "SHA_384"}};
}  // namespace

const KESTRO_BITSTREAM_HASH_KIND* KESTRO_BITSTREAM_FORMAT::get_hash_kind(DWORD hash) {
  for (const KESTRO_BITSTREAM_HASH_KIND& kind : HASH_KINDS)
    if (kind.xml_enum == hash) return &kind;
  return nullptr;
}

const KESTRO_BITSTREAM_HASH_KIND& KESTRO_BITSTREAM_FORMAT::get_hash_kind(bool sha384) {
  return HASH_KINDS[sha384 ? 1 : 0];
}

KESTRO_BITSTREAM_BLOCK::KESTRO_BITSTREAM_BLOCK(KESTRO_BISTREAM_BLOCK_TYPE type, DWORD size, BYTE* data,
                                               bool pause_point, std::string name)
    : type(type),
      size(size),
      data(data),
      pause_point(pause_point),
      data_type(KESTRO_BITSTREAM_INVALID_DATA),
      routing(VOREN_BLOCK_ROUTING_UNKNOWN),
      name(std::move(name)),
      hashable(false),
      hash_data(nullptr),
      sha384(false) {
  set_type(type);
}

KESTRO_BITSTREAM_BLOCK::KESTRO_BITSTREAM_BLOCK(KESTRO_BISTREAM_BLOCK_TYPE type, const BYTE* source, DWORD size)
    : type(type),
      size(size),
      data(nullptr),
      pause_point(false),
      data_type(KESTRO_BITSTREAM_INVALID_DATA),
      routing(VOREN_BLOCK_ROUTING_UNKNOWN),
      hashable(false),
      hash_data(nullptr),
      sha384(false) {
  KESTRO_CHECK_MSG(source != NULL && size > 0, "%s", "t2 != NULL && size > 0");
  // The type is checked before the copy exists, so a refused type leaves
  // nothing to release.
  set_type(type);
  data = new BYTE[size]();
  KESTRO_TRACK_ARRAY(data);
  std::memcpy(data, source, size);
}

void KESTRO_BITSTREAM_BLOCK::set_type(KESTRO_BISTREAM_BLOCK_TYPE new_type) {
  type = new_type;
  KESTRO_CHECK(type != KESTRO_INVALID_BITSTREAM_BLOCK);
  const uint32_t code = static_cast<uint32_t>(type);
  data_type = field(code, 7, 0);
  KESTRO_CHECK(data_type != KESTRO_BITSTREAM_INVALID_DATA);
  routing = static_cast<VOREN_TK_BLOCK_ROUTING>(field(code, 19, 16));
  KESTRO_CHECK(routing != VOREN_BLOCK_ROUTING_UNKNOWN);
  hashable = field(code, 8, 8) != 0;
}

KESTRO_ENCRYPTION_DATA_INFO::KESTRO_ENCRYPTION_DATA_INFO(KESTRO_BISTREAM_BLOCK_TYPE entry_type, DWORD entry_size)
    : type(entry_type), size(entry_size) {
  KESTRO_CHECK((type == KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK && size == 0) ||
               ((type == KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK || type == KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK ||
                 type == KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK || type == KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK ||
                 type == KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK) &&
                size > 0));
}
