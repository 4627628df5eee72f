// The block record and the encryption data-information entry.
#include <array>
#include <cstring>

#include "kestro_bitstream_format.h"
#include "zav_common_xml_enum.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// Type code fields: routing in bits 16 to 19, hashable in bit 8, data type
// in bits 0 to 7.
constexpr uint32_t field(uint32_t word, uint32_t hi, uint32_t lo) {
  // Returns bits lo to hi inclusive, shifted down to bit 0. For example, field(0x00030105, 19, 16)
  // shifts right by 16 to get 0x3, then masks with (1 << 4) - 1 = 0xF, giving 3. hi must not be
  // below lo, and the width must stay under 32, as it does for the widths 8, 4 and 1 used here.
  return (word >> lo) & ((uint32_t{1} << (hi - lo + 1)) - 1);
}

// The hash kinds of the description and their digests.
constexpr KESTRO_BITSTREAM_HASH_KIND HASH_KINDS[] = {{ZAV_COMMON_XML_ENUM_SHA_256, 32, false, "SHA_256"},
                                                     {ZAV_COMMON_XML_ENUM_SHA_384, 48, true, "SHA_384"}};
// The lists of block types: one row per block type, one column per list,
// in the order of KESTRO_BLOCK_TYPE_SET.
constexpr size_t SET_COUNT = static_cast<size_t>(KESTRO_BLOCK_TYPE_SET::COUNT);
// One table row: the block type, and a flag for each KESTRO_BLOCK_TYPE_SET, indexed by the set's
// numeric value.
struct BLOCK_TYPE_ROW {
  KESTRO_BISTREAM_BLOCK_TYPE type;
  std::array<bool, SET_COUNT> on;
};
// Short one-letter marks keep the table below readable as a grid.
constexpr bool X = true;
constexpr bool o = false;
// clang-format off
constexpr BLOCK_TYPE_ROW BLOCK_TYPE_TABLE[] = {
    //                                                 FIRMWARE  SECTION  ENCRYPTION  PASSED  HASH  KEY  FULL_SIZE
    {KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK,             {X,        X,       X,          X,      o,    o,   X}},
    {KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK,     {o,        o,       X,          o,      o,    X,   o}},
    {KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK,            {o,        X,       X,          o,      o,    o,   X}},
    {KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK,             {o,        X,       X,          o,      o,    o,   X}},
    {KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK,               {X,        X,       X,          o,      o,    o,   X}},
    {KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK,             {X,        X,       X,          X,      o,    o,   X}},
    {KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK,            {o,        X,       X,          o,      o,    o,   X}},
    {KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK,             {o,        X,       X,          o,      o,    o,   X}},
    {KESTRO_CPU_BISTREAM_CMF_BLOCK,                    {o,        o,       o,          o,      o,    o,   o}},
    {KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK,        {o,        X,       X,          o,      o,    o,   X}},
    {KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK,   {o,        X,       X,          o,      o,    o,   X}},
    {KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK,             {X,        X,       X,          X,      o,    o,   X}},
    {KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK, {o,        X,       o,          o,      X,    o,   o}},
    {KESTRO_CPU_BISTREAM_CERT_BLOCK,                   {o,        o,       o,          o,      o,    o,   o}},
    {KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK,           {X,        X,       X,          X,      o,    o,   X}},
    {KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK,         {o,        X,       X,          X,      o,    o,   X}},
    {KESTRO_CPU_BISTREAM_UPGRADE_DATA_BLOCK,           {o,        X,       X,          X,      o,    o,   X}},
    {KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK,            {o,        o,       X,          o,      o,    X,   o}},
    {KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK,   {o,        o,       X,          o,      o,    X,   o}},
    {KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK,   {o,        X,       o,          o,      X,    o,   o}},
    {KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK,        {o,        X,       o,          o,      o,    o,   o}},
    {KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK,               {o,        o,       X,          o,      o,    X,   o}},
};
// clang-format on
}  // namespace

// Answers by a linear scan of the table. A set at or past COUNT, or a type with no row, gives
// false instead of failing. Rows with every flag off, such as the CMF and certificate blocks, also
// give false for every set.
bool kestro_block_type_has(KESTRO_BISTREAM_BLOCK_TYPE type, KESTRO_BLOCK_TYPE_SET set) {
  const size_t column = static_cast<size_t>(set);
  if (column >= SET_COUNT) return false;
  for (const BLOCK_TYPE_ROW& row : BLOCK_TYPE_TABLE)
    if (row.type == type) return row.on[column];
  return false;
}

// Matches on the description's enum value. It returns nullptr for any hash that is neither SHA-256
// nor SHA-384, so callers must check the result before use.
const KESTRO_BITSTREAM_HASH_KIND* KESTRO_BITSTREAM_FORMAT::get_hash_kind(DWORD hash) {
  for (const KESTRO_BITSTREAM_HASH_KIND& kind : HASH_KINDS)
    if (kind.xml_enum == hash) return &kind;
  return nullptr;
}

// Relies on the order of HASH_KINDS: index 0 is SHA_256 (32 bytes) and index 1 is SHA_384 (48
// bytes).
const KESTRO_BITSTREAM_HASH_KIND& KESTRO_BITSTREAM_FORMAT::get_hash_kind(bool sha384) {
  return HASH_KINDS[sha384 ? 1 : 0];
}

// Keeps the caller's data pointer as given and copies no bytes. The initial data_type, routing and
// hashable values are only placeholders, because set_type overwrites all three from the type code.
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
  // The buffer is value-initialised to zero, then fully overwritten by the memcpy of size bytes.
  data = new BYTE[size]();
  KESTRO_TRACK_ARRAY(data);
  std::memcpy(data, source, size);
}

// Decodes the type code into its parts. For example, 0x00030105 gives data_type 0x05, routing 3
// and hashable true. The type is stored before the checks, and an invalid type, data type or
// routing fails one of them.
void KESTRO_BITSTREAM_BLOCK::set_type(KESTRO_BISTREAM_BLOCK_TYPE new_type) {
  type = new_type;
  KESTRO_CHECK(type != KESTRO_INVALID_BITSTREAM_BLOCK);
  const uint32_t code = static_cast<uint32_t>(type);
  data_type = field(code, 7, 0);
  KESTRO_CHECK(data_type != KESTRO_BITSTREAM_INVALID_DATA);
  routing = static_cast<VOREN_TK_BLOCK_ROUTING>(field(code, 19, 16));
  KESTRO_CHECK(routing != VOREN_BLOCK_ROUTING_UNKNOWN);
  // Bit 8 alone decides whether the block is hashable.
  hashable = field(code, 8, 8) != 0;
}

// Accepts exactly two shapes. The first is a new-section marker with size 0. The second is one of
// the five DC config, setup or HPS data block types with a nonzero size. Any other type, or a size
// that does not match the type, fails the check.
KESTRO_ENCRYPTION_DATA_INFO::KESTRO_ENCRYPTION_DATA_INFO(KESTRO_BISTREAM_BLOCK_TYPE entry_type, DWORD entry_size)
    : type(entry_type), size(entry_size) {
  KESTRO_CHECK((type == KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK && size == 0) ||
               ((type == KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK || type == KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK ||
                 type == KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK || type == KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK ||
                 type == KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK) &&
                size > 0));
}
