// Comments of the main descriptor (per bit, placed from the family's
// option-bit list and decoded for a few value fields) and the fixed field
// maps of the CMF and certificate descriptors.
#include <memory>

#include "kestro_bitstream_format_dump.h"
#include "kestro_common_dev.h"
#include "kestro_family_name.h"
#include "zav_common.h"
#include "zav_dev.h"
#include "zav_holv.h"

namespace {
using kestro_dump::BIT_COMMENT_COUNT;
using kestro_dump::BYTE_COMMENT_COUNT;
using kestro_dump::COMMENT_ARRAY;

// Option bits of the two slot tables: their names are placed from the
// offsets that the descriptor itself carries.
constexpr uint32_t PROVIDED_SLOT_TABLE_ID = 358;
// Option bits with these two ids get no name in get_pcf_main_descriptor, because their places come
// from offsets read out of the descriptor's own bytes.
constexpr uint32_t USED_SLOT_TABLE_ID = 359;
// Default places of the slot tables and the place of the pause-point table.
constexpr uint32_t DEFAULT_PROVIDED_SLOT_TABLE = 1024;
// Both defaults are byte offsets, while the main descriptor's comment array is indexed by bit, so
// place_slot_tables stores each name at offset << 3; 1024 lands on bit 8192 and 2048 on bit 16384.
constexpr uint32_t DEFAULT_USED_SLOT_TABLE = 2048;
// A slot table may take this byte only when the descriptor's pause-point offset is 0, and then
// only over the name PAUSE_POINT_TABLE.
constexpr uint32_t PAUSE_POINT_TABLE_PLACE = 816;

// Part-number word: bits 30-31 give its form, bits 0-29 the enum or the low
// hash bits; the following word's bits 14-31 are hash bits 30-47.
constexpr uint32_t OPN_FORM_SHIFT = 30;
constexpr uint32_t OPN_LOW_MASK = 0x3FFFFFFF;
constexpr uint32_t OPN_HIGH_MASK = 0xFFFFC000;

// A value field is read at the byte of its first bit; it must lie in the
// block whatever position the parameter data gave.
const uint8_t* field_bytes(const uint8_t* data, uint32_t bit, uint32_t bytes, const std::string& name) {
  // The reader spans one 4096-byte block, so the field must fit inside it. A 4-byte field at bit
  // 32752 starts at byte 4094, would need bytes 4094 to 4097, and fails the check.
  const KESTRO_BLOCK_READER block(data, _4K_SIZE_);
  // Any bit inside a byte maps to that byte: bit 8195 reads from byte 1024, the same as bit 8192.
  const uint64_t byte = bit / 8;
  KESTRO_CHECK_MSG(block.holds(byte, bytes), "Field %s of %u bytes at byte %llu runs past the 4096-byte block",
                   name.c_str(), bytes, static_cast<unsigned long long>(byte));
  return block.bytes(byte, bytes, name.c_str());
}

// Three 10-bit tile codes (or masks) of one compatibility word, tiles x0 or
// x1, rows y0 to y2.
std::string tile_words(const std::string& name, uint32_t column, uint32_t value, bool mask) {
  std::string text[3];
  for (uint32_t k = 0; k < 3; ++k) {
    // Code k takes bits 10k to 10k+9, so rows y0, y1 and y2 come from bits 0-9, 10-19 and 20-29;
    // bits 30-31 are not shown.
    const uint32_t code = (value >> (10 * k)) & 0x3FF;
    text[k] = mask ? KESTRO_COMMON_DEV::get_palmo_mask_info(code) : KESTRO_COMMON_DEV::get_palmo_name_info(code);
  }
  return stl_sprintf("%s ([PALMO x%uy0 %s], [PALMO x%uy1 %s], [PALMO x%uy2 %s])", name.c_str(), column, text[0].c_str(),
                     column, text[1].c_str(), column, text[2].c_str());
}

// Describes the part-number field by the form in its top two bits. Form 0 is an enum looked up as
// enum minus one, form 1 is a 48-bit hash spread over this word and the next, and forms 2 and 3
// get a fixed message.
std::string opn_text(const std::string& name, const uint8_t* data, uint32_t bit) {
  const uint32_t v = get_dword(field_bytes(data, bit, 4, name));
  switch (v >> OPN_FORM_SHIFT) {
    case 0: {
      // Enum 0 names no part and shows as Unknown; enum 5 is looked up as index 4.
      std::string part = v == 0 ? std::string() : ZAVDEV_MGR::get_opn(v - 1);
      if (part.empty()) part = "Unknown";
      return stl_sprintf("%s (Enum: %u, Part: %s)", name.c_str(), v, part.c_str());
    }
    case 1: {
      // Only the hash form reads 8 bytes, so only it needs the following word to lie in the block
      // as well.
      const uint32_t w = get_dword(field_bytes(data, bit, 8, name) + 4);
      // Shifting by 16 moves bit 14 of the next word to hash bit 30. For example, w = 0x0000C000
      // gives 0xC0000000, which sets hash bits 30 and 31 just above the 30 low bits taken from v.
      const uint64_t hash = (static_cast<uint64_t>(w & OPN_HIGH_MASK) << 16) | (v & OPN_LOW_MASK);
      std::string part = ZAVDEV_MGR::get_opn_from_hash(hash);
      if (part.empty()) part = "Unknown";
      // The hash prints as its 16 high bits in 4 hex digits followed by its 32 low bits in 8
      // digits.
      return stl_sprintf("OPN_HASH (Hash: 0x%04X%08X, Part: %s)", static_cast<uint32_t>(hash >> 32),
                         static_cast<uint32_t>(hash), part.c_str());
    }
    default:
      return "Do not know how to interpret OPN ID";
  }
}

// A slot table named at the offset the descriptor gives. Only the absent
// pause-point table's name at its fixed place may give way.
void place_slot_table(std::string* comments, uint32_t offset, uint32_t pause_point_table, const char* name,
                      bool provided) {
  // Keeping the offset below 4096 keeps offset << 3 below the 32768 bit slots of the array.
  KESTRO_CHECK_MSG(offset < _4K_SIZE_, "%s offset %u is outside the 4096-byte block",
                   provided ? "PROVIDED_SLOT_TABLE" : "USED_SLOT_TABLE", offset);
  // Only the absent pause-point table's own name may stand there.
  const std::string& taken = comments[offset << 3];
  const bool free =
      taken.empty() || (pause_point_table == 0 && offset == PAUSE_POINT_TABLE_PLACE && taken == "PAUSE_POINT_TABLE");
  KESTRO_CHECK_MSG(free, "%s",
                   provided ? "comments[provided_table << 3].empty() || (pause_point_table == 0 && provided_table == "
                              "816 && comments[provided_table << 3] == \"PAUSE_POINT_TABLE\")"
                            : "comments[used_table << 3].empty() || (pause_point_table == 0 && used_table == 816 && "
                              "comments[used_table << 3] == \"PAUSE_POINT_TABLE\")");
  // In the one allowed case, this overwrites the absent pause-point table's name.
  comments[offset << 3] = name;
}

void place_slot_tables(std::string* comments, uint32_t pause_point_table, uint32_t provided_table,
                       uint32_t used_table) {
  // An offset of 0 counts as the default place. Both offsets being 0, the default, or a mix of the
  // two sends both names to bytes 1024 and 2048.
  const bool provided_default = provided_table == 0 || provided_table == DEFAULT_PROVIDED_SLOT_TABLE;
  const bool used_default = used_table == 0 || used_table == DEFAULT_USED_SLOT_TABLE;
  // On this path the slots must be empty outright, since neither default byte is 816, where the
  // pause-point name may give way.
  if (provided_default && used_default) {
    KESTRO_CHECK_MSG(comments[DEFAULT_PROVIDED_SLOT_TABLE << 3].empty(), "%s", "comments[1024 << 3].empty()");
    comments[DEFAULT_PROVIDED_SLOT_TABLE << 3] = "PROVIDED_SLOT_TABLE";
    KESTRO_CHECK_MSG(comments[DEFAULT_USED_SLOT_TABLE << 3].empty(), "%s", "comments[2048 << 3].empty()");
    comments[DEFAULT_USED_SLOT_TABLE << 3] = "USED_SLOT_TABLE";
    return;
  }
  // Otherwise each nonzero offset is placed where the descriptor says and a zero offset gets no
  // name. For example, provided 1500 with used 0 names only byte 1500.
  if (provided_table != 0) place_slot_table(comments, provided_table, pause_point_table, "PROVIDED_SLOT_TABLE", true);
  if (used_table != 0) place_slot_table(comments, used_table, pause_point_table, "USED_SLOT_TABLE", false);
}

// A byte offset within a descriptor and the name commented at that byte.
struct FIELD_PLACE {
  uint32_t byte;
  const char* name;
};

// Byte offsets of the CMF descriptor; CHECKSUM and SHA_TYPE each appear at two different bytes.
const FIELD_PLACE CMF_DESCRIPTOR_FIELDS[] = {{0, "MAGIC_NUMBER"},
                                             {4, "FORMAT_VERSION"},
                                             {12, "FLAGS"},
                                             {16, "CREATION_DATE"},
                                             {124, "CHECKSUM"},
                                             {128, "TOOL_INFO"},
                                             {256, "SSBL_CODE_SIZE"},
                                             {260, "SSBL_CODE_ADDR"},
                                             {264, "SSBL_CODE_OFFSET"},
                                             {272, "SSBL_CODE_KEY_ID"},
                                             {276, "SSBL_CODE_CRC32"},
                                             {316, "SHA_TYPE"},
                                             {320, "SSBL_CODE_SHA_384"},
                                             {384, "JTAGID_VALUE"},
                                             {388, "JTAGID_MASK"},
                                             {948, "CRC32"},
                                             {952, "CHECKSUM"},
                                             {956, "SHA_TYPE"},
                                             {960, "SHA_384"}};

const FIELD_PLACE CERT_DESCRIPTOR_FIELDS[] = {{0, "MAGIC_NUMBER"},
                                              {4, "PUBLIC_VERSION"},
                                              {8, "SIZE"},
                                              {12, "TYPE"},
                                              {32, "VERSION"},
                                              {36, "FLAGS"},
                                              {40, "Number of DEVICE_IDENTITY"},
                                              {64, "UID"},
                                              {128, "ENGINEERING_ROOT_KEY_HASH"},
                                              {4092, "CRC32"}};
// Eight device identities of 32 bytes from byte 256.
constexpr uint32_t CERT_IDENTITY_FIRST = 256;
constexpr uint32_t CERT_IDENTITY_SIZE = 32;
// The eight identities start at bytes 256, 288, and so on up to 480; the last one ends at byte
// 511.
constexpr uint32_t CERT_IDENTITY_COUNT = 8;

template <size_t N>
std::string* create_field_map(const FIELD_PLACE (&fields)[N]) {
  // These maps are indexed by byte rather than by bit, so field.byte is used as it stands; the
  // array is returned to the caller.
  std::string* comments = KESTRO_COMMON::create_comment_array(BYTE_COMMENT_COUNT);
  for (const FIELD_PLACE& field : fields) comments[field.byte] = field.name;
  return comments;
}
}  // namespace

// Builds the per-bit name array of the main descriptor from the family's parameter data. It finds
// the main-descriptor block and its option-bit item, then writes each option bit's name at that
// bit's index. decode_main_descriptor_values later turns some of these names into decoded values.
std::string* KESTRO_BITSTREAM_FORMAT::get_pcf_main_descriptor(std::string family) {
  // The parameter data knows the family by its plain name.
  const std::string family_pcf = KESTRO_FAMILY_NAME::pcf(KESTRO_COMMON_DEV::simplify_family_name(family));
  // The info object is owned here and released on return; the family, block and item pointers read
  // from it are used only before then.
  std::unique_ptr<HOLV_INFO> pcf_info(HOLV_DATA_SERVER::taviron_get_holv_info(family_pcf, false, false, true));
  KESTRO_CHECK(pcf_info != NULL);
  const HOLV_FAMILY_INFO* family_info = pcf_info->get_family_info();
  KESTRO_CHECK(family_info != NULL);
  const std::vector<HOLV_BLOCK*>* block_list = family_info->get_block_list();
  KESTRO_CHECK(block_list != NULL);
  auto iter = block_list->begin();
  while (iter != block_list->end() && (*iter)->get_kind() != HOLV_BLOCK_KIND_MAIN_DESCR) ++iter;
  KESTRO_CHECK(iter != block_list->end());
  const HOLV_BLOCK* block = *iter;
  // The block length is counted in 4-byte words, so 4096 / 4 = 1024.
  KESTRO_CHECK_MSG(block->get_length() == (_4K_SIZE_ / 4), "%s", "block->get_length() == (_4K_SIZE_/4)");
  const std::vector<HOLV_DYN_ITEM*>* dyn_list = block->get_dyn_list();
  KESTRO_CHECK(dyn_list != NULL && dyn_list->size() > 0);
  auto dyn_iter = dyn_list->begin();
  while (dyn_iter != dyn_list->end() && (*dyn_iter)->get_kind() != HOLV_DYN_KIND_OPTION_BITS) ++dyn_iter;
  KESTRO_CHECK(dyn_iter != dyn_list->end());
  // The option-bit item must cover all 32768 bits of the block.
  KESTRO_CHECK((*dyn_iter)->get_length() == (_4K_SIZE_ * 8));
  const std::vector<HOLV_OPTION_BIT*>* ob_list = (*dyn_iter)->get_ob_list();
  KESTRO_CHECK(ob_list != NULL);

  // take() at the end passes the array to the caller.
  COMMENT_ARRAY comments(KESTRO_COMMON::create_comment_array(BIT_COMMENT_COUNT));
  const std::vector<std::string>& names = KESTRO_OPTION_BIT_NAMES;
  for (auto ob_iter = ob_list->begin(); ob_iter != ob_list->end(); ++ob_iter) {
    // Every option bit must start at offset 0 of its bit index, because names are placed at the
    // index alone.
    KESTRO_CHECK((*ob_iter)->get_bit_offset() == 0);
    const uint32_t bit = (*ob_iter)->get_bit_index();
    const uint32_t id = (*ob_iter)->get_id();
    // The parameter data is outside input: its positions and ids must fit.
    KESTRO_CHECK_MSG(bit < BIT_COMMENT_COUNT, "Option bit %u starts at bit %u, outside the 32768-bit descriptor", id,
                     bit);
    KESTRO_CHECK_MSG(id < names.size(), "Option bit id %u at bit %u is outside the %u names of the option-bit table",
                     id, bit, static_cast<uint32_t>(names.size()));
    // A slot-table id leaves its index empty, so only bits that received a name count as taken.
    KESTRO_CHECK(comments[(*ob_iter)->get_bit_index()].empty());
    if (id == PROVIDED_SLOT_TABLE_ID || id == USED_SLOT_TABLE_ID) continue;
    comments[bit] = names[id];
  }
  return comments.take();
}

// Rewrites the names from get_pcf_main_descriptor in place, using the descriptor bytes. Some names
// gain a decoded value, the three table offsets are collected, two names are cleared, and the
// slot-table names are placed once the whole scan is done.
void kestro_dump::decode_main_descriptor_values(std::string* comments, const BYTE* data) {
  KESTRO_CHECK(comments != NULL && data != NULL);
  uint32_t pause_point_table = 0;
  uint32_t provided_table = 0;
  uint32_t used_table = 0;
  for (uint32_t i = 0; i < BIT_COMMENT_COUNT; ++i) {
    std::string& entry = comments[i];
    if (entry.empty()) continue;
    // The name is copied because several branches overwrite entry.
    const std::string name = entry;
    if (name == "SECTION_TYPE") {
      // SECTION_TYPE must start on a byte boundary because its four bytes are read as text.
      KESTRO_CHECK((i % 8) == 0);
      const uint8_t* bytes = field_bytes(data, i, 4, name);
      entry = stl_sprintf("%s (%s)", name.c_str(), ZAV_COMMON::get_null_termination_string(bytes, 4).c_str());
    } else if (name == "TOOL_VERSION") {
      const uint32_t version = get_dword(field_bytes(data, i, 4, name));
      KESTRO_CHECK((version & 0x00F00000) == 0 && (version & 0x0000F000) == 0);
      // Bits 8-11 move to 16-19, bits 16-19 move to 20-23, bits 24-31 stay, and the low byte
      // drops. For example, 0x17040300 packs to 0x17430000.
      const uint32_t packed = ((version & 0xF00) << 8) | ((version & 0xF0000) << 4) | (version & 0xFF000000);
      entry = stl_sprintf("%s (%s)", name.c_str(), ZAV_COMMON::get_taviron_full_version_string(packed).c_str());
    } else if (name == "TOOL_BUILD_NUMBER") {
      entry = stl_sprintf("%s (Build %u)", name.c_str(), get_dword(field_bytes(data, i, 4, name)));
    } else if (name == "COMPATIBLE_ID0_VALUE") {
      entry = tile_words(name, 0, get_dword(field_bytes(data, i, 4, name)), false);
    } else if (name == "COMPATIBLE_ID0_MASK") {
      entry = tile_words(name, 0, get_dword(field_bytes(data, i, 4, name)), true);
    } else if (name == "COMPATIBLE_ID1_VALUE") {
      entry = tile_words(name, 1, get_dword(field_bytes(data, i, 4, name)), false);
    } else if (name == "COMPATIBLE_ID1_MASK") {
      entry = tile_words(name, 1, get_dword(field_bytes(data, i, 4, name)), true);
    } else if (name == "PAUSE_POINT_TABLE_OFFSET") {
      // Each table offset is 2 bytes and keeps its own name as a comment; if a name occurs twice,
      // the last value read wins.
      pause_point_table = get_word(field_bytes(data, i, 2, name));
    } else if (name == "PROVIDED_SLOT_TABLE_OFFSET") {
      provided_table = get_word(field_bytes(data, i, 2, name));
    } else if (name == "USED_SLOT_TABLE_OFFSET") {
      used_table = get_word(field_bytes(data, i, 2, name));
    } else if (name == "OPN_ENUM") {
      entry = opn_text(name, data, i);
    } else if (name == "OPN_ENUM0" || name == "OPN_ENUM_REVISION") {
      // These two fields end up with no comment.
      entry.clear();
    }
  }
  // Runs after the loop because all three offsets must be known first, and they may appear in any
  // bit order.
  place_slot_tables(comments, pause_point_table, provided_table, used_table);
}

// Returns the byte-indexed name map of the CMF descriptor's fixed fields.
std::string* kestro_dump::create_cmf_descriptor_comments() { return create_field_map(CMF_DESCRIPTOR_FIELDS); }

std::string* kestro_dump::create_cert_descriptor_comments() {
  std::string* comments = create_field_map(CERT_DESCRIPTOR_FIELDS);
  // k counts from 1 for the names, so #1 sits at byte 256 and #8 at byte 480.
  for (uint32_t k = 1; k <= CERT_IDENTITY_COUNT; ++k) {
    comments[CERT_IDENTITY_FIRST + CERT_IDENTITY_SIZE * (k - 1)] = stl_sprintf("DEVICE_IDENTITY #%u", k);
  }
  return comments;
}
