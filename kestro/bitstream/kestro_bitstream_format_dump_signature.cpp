// Comments of a signature descriptor: the digest of the descriptor before it,
// the chain table, and every entry of every signature chain, checked on the
// way (sizes, magic numbers, curves, no overlaps) so that a malformed chain
// stops the dump instead of producing misleading names.
#include "kestro_bitstream_format_dump.h"
#include "kestro_family_traits.h"
#include "kestro_signature_chain_format.h"
#include "zav_common.h"

namespace {
using kestro_dump::BYTE_COMMENT_COUNT;
using kestro_dump::COMMENT_ARRAY;

// Block layout.
constexpr uint32_t CHAIN_TABLE_OFFSET = 64;
constexpr uint32_t ENTRY_AREA_START = kestro_chain::CHAIN_AREA_START;
constexpr uint32_t ENTRY_AREA_SIZE = kestro_chain::MAX_ENTRY_LENGTH;
constexpr uint32_t CRC_OFFSET = 4092;
static_assert(ENTRY_AREA_START + ENTRY_AREA_SIZE == 3840, "entries end where the key records begin");
static_assert(CRC_OFFSET + 4 == _4K_SIZE_, "the CRC closes the block");

// Use map: one flag per 8-byte granule; only the entry area starts free.
constexpr uint32_t GRANULE = kestro_chain::ENTRY_GRANULE;
constexpr uint32_t GRANULE_COUNT = _4K_SIZE_ / GRANULE;

// The chain format, shared with the chain reader and the analyser.
using kestro_chain::ENTRY_HEADER_SIZE;
using kestro_chain::KEY_HEADER_SIZE;
using kestro_chain::MAX_ROOT_HASH_SELECT;
using kestro_chain::ROOT_LEADING_BYTES;
using kestro_chain::SIGNATURE_HEADER_SIZE;
using kestro_chain::SIGNATURE_MAGIC;
constexpr uint32_t SINGLE_ROOT_ROOT_MAGIC = kestro_chain::SINGLE_ROOT_ENTRY_MAGIC;
constexpr uint32_t MULTI_ROOT_ROOT_MAGIC = kestro_chain::MULTI_ROOT_ENTRY_MAGIC;
constexpr uint32_t PUBLIC_KEY_ENTRY_MAGIC = kestro_chain::PUBLIC_KEY_ENTRY_MAGIC;
constexpr uint32_t BLOCK0_ENTRY_MAGIC = kestro_chain::FINAL_ENTRY_MAGIC;
constexpr uint32_t SINGLE_ROOT_KEY_MAGIC = kestro_chain::SINGLE_ROOT_KEY_MAGIC;
constexpr uint32_t MULTI_ROOT_KEY_MAGIC = kestro_chain::MULTI_ROOT_KEY_MAGIC;

struct CURVE {
  const char* name;
  uint32_t size;
};
// The dump's own name for the one listed root curve that no key row has.
constexpr CURVE SM2_CURVE = {"sm2", 32};

// The curve of a key among those listed for the family's root keys, or
// false when the family does not know it.
bool find_curve(uint32_t magic, bool is_single_root_family, CURVE& curve) {
  bool listed = false;
  if (is_single_root_family) {
    for (uint32_t m : kestro_chain::SINGLE_ROOT_CURVE_MAGICS) listed = listed || m == magic;
  } else {
    for (uint32_t m : kestro_chain::MULTI_ROOT_CURVE_MAGICS) listed = listed || m == magic;
  }
  if (!listed) return false;
  const KESTRO_CURVE_INFO* row = kestro_chain::find_curve_by_magic(magic);
  curve = row != nullptr ? CURVE{row->dump_name, row->byte_size} : SM2_CURVE;
  return true;
}

const char* const ORDINALS[] = {"1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th"};

// Every entry starts inside the entry area, where the use map also keeps it.
bool in_entry_area(uint64_t offset) {
  return offset >= ENTRY_AREA_START && offset < ENTRY_AREA_START + ENTRY_AREA_SIZE;
}

// State of one call: the block, its comments, the family's structure and
// the use map shared by the entries of all chains.
struct SIGNATURE_WALK {
  KESTRO_BLOCK_READER block;
  std::string* comments;
  bool is_single_root_family;
  uint8_t* tracking;  // non-zero: granule free
  // Per chain.
  uint32_t entries = 0;
  uint32_t chain_curve_magic_number = 0;
  uint32_t curve_size = 0;
};

void name_at(SIGNATURE_WALK& walk, uint64_t offset, const std::string& text) {
  KESTRO_CHECK_MSG(offset < _4K_SIZE_, "Signature descriptor comment at byte %llu is outside the block",
                   static_cast<unsigned long long>(offset));
  walk.comments[offset] = text;
}

// The public keys of one entry's data area, from `offset` to `end_offset`.
void read_keys(SIGNATURE_WALK& walk, uint32_t entry, uint32_t offset, uint32_t end_offset, uint32_t data_length) {
  const KESTRO_BLOCK_READER& block = walk.block;
  const bool is_single_root_family = walk.is_single_root_family;
  uint32_t extra_offset = 0;
  uint32_t root_selection = 0;
  if (entry == 0) {
    // Two leading words: the hash over the public key, the root selection.
    name_at(walk, offset, "Data to be signed - Hash over public key");
    root_selection = block.dword(offset + 4, "root selection");
    if (is_single_root_family) KESTRO_CHECK_MSG(root_selection == 0, "%s", "get_dword(&data[offset + 4]) == 0");
    extra_offset = ROOT_LEADING_BYTES;
  }
  const uint32_t first_key = offset + extra_offset;
  const uint32_t magic_number = block.dword(first_key, "public key magic");
  if (is_single_root_family) {
    KESTRO_CHECK_MSG(magic_number == SINGLE_ROOT_KEY_MAGIC, "%s", "magic_number == 0x58700660");
  } else {
    KESTRO_CHECK_MSG(magic_number == MULTI_ROOT_KEY_MAGIC, "%s", "magic_number == 0x40656643");
  }

  uint32_t key = first_key;
  // Entries lie in bytes 96 to 3839, so a key that overruns its area is
  // still read inside the block; the length checks then refuse it.
  while (key < end_offset) {
    const uint32_t xsize = block.dword(key + 4, "public key X size");
    const uint32_t ysize = block.dword(key + 8, "public key Y size");
    const uint32_t curve_magic_number = block.dword(key + 12, "curve magic");
    CURVE curve{};
    const bool known = find_curve(curve_magic_number, is_single_root_family, curve);
    if (is_single_root_family) {
      KESTRO_CHECK_MSG(known, "%s", "curve_magic_number == 0x21339360 || curve_magic_number == 0x54326648");
    } else {
      KESTRO_CHECK_MSG(known, "%s",
                       "curve_magic_number == 0x21339360 || curve_magic_number == 0x54326648 || "
                       "curve_magic_number == 0x38183011 || curve_magic_number == 0x94912983");
    }
    const uint32_t current_curve_size = curve.size;

    // Comments of the key.
    if (key == first_key) {
      name_at(walk, key,
              is_single_root_family && entry == 0 ? "Public key Magic number (only XY is hashed)"
                                                  : "Public key Magic number");
    }
    name_at(walk, key + 4, is_single_root_family ? "Public Key X Size" : (entry == 0 ? "Fuse Enablement" : "Reserved"));
    name_at(walk, key + 8, is_single_root_family ? "Public Key Y Size" : (entry == 0 ? "Contribution" : "Reserved"));
    name_at(walk, key + 12, stl_sprintf("Curve Magic number - %s", curve.name));
    name_at(walk, key + 16, "Public key permission");
    name_at(walk, key + 20, "Public key cancellation");
    name_at(walk, key + KEY_HEADER_SIZE, "X");
    name_at(walk, key + KEY_HEADER_SIZE + current_curve_size, "Y");

    if (walk.chain_curve_magic_number != 0) {
      KESTRO_CHECK_MSG(walk.chain_curve_magic_number == curve_magic_number,
                       "Mix of curve type, previous detected curve is 0x%08X, current detected curve is 0x%08X",
                       walk.chain_curve_magic_number, curve_magic_number);
    }
    KESTRO_CHECK_MSG(walk.curve_size == 0 || walk.curve_size == current_curve_size, "%s",
                     "curve_size == 0 || curve_size == current_curve_size");
    const bool is_root = is_single_root_family || (entry == 0 && key - first_key == root_selection);
    if (is_root) {
      walk.chain_curve_magic_number = curve_magic_number;
      walk.curve_size = current_curve_size;
    }
    const uint32_t key_length = extra_offset + KEY_HEADER_SIZE + 2 * current_curve_size;
    if (is_single_root_family || entry != 0) {
      KESTRO_CHECK_MSG(data_length == key_length, "%s",
                       "data_length == (extra_offset + 24 + (2 * current_curve_size))");
    } else {
      KESTRO_CHECK_MSG(data_length >= key_length, "%s",
                       "data_length >= (extra_offset + 24 + (2 * current_curve_size))");
    }
    if (is_single_root_family) {
      KESTRO_CHECK(current_curve_size == xsize && current_curve_size == ysize);
    } else {
      KESTRO_CHECK_MSG(entry == 0 || (xsize == 0 && ysize == 0), "%s", "entry == 0 || xsize == 0 && ysize == 0");
    }
    key += KEY_HEADER_SIZE + 2 * current_curve_size;
  }
  offset = key;
  KESTRO_CHECK(offset == end_offset);
  // The root key was among the keys.
  KESTRO_CHECK_MSG(walk.chain_curve_magic_number != 0, "%s", "chain_curve_magic_number");
}

void read_signature(SIGNATURE_WALK& walk, uint32_t offset, uint32_t signature_length) {
  const KESTRO_BLOCK_READER& block = walk.block;
  const bool is_single_root_family = walk.is_single_root_family;
  const uint32_t curve_size = walk.curve_size;
  KESTRO_CHECK(curve_size == 32 || curve_size == 48);
  // The header words are read before the length is compared; the entry
  // area ends 256 bytes before the block, so they stay inside it.
  const uint32_t signature_magic = block.dword(offset, "signature magic");
  KESTRO_CHECK_MSG(signature_magic == SIGNATURE_MAGIC, "%s", "get_dword(&data[offset]) == 0x74881520");
  const uint32_t rsize = block.dword(offset + 4, "signature R size");
  const uint32_t ssize = block.dword(offset + 8, "signature S size");
  if (is_single_root_family) {
    KESTRO_CHECK(rsize > 0 && ssize > 0);
  } else {
    KESTRO_CHECK(rsize == 0 && ssize == 0);
  }
  KESTRO_CHECK_MSG(SIGNATURE_HEADER_SIZE + 2 * curve_size == signature_length, "%s",
                   "(16 + (2 * curve_size)) == signature_length");
  KESTRO_CHECK((curve_size == rsize && curve_size == ssize) || !is_single_root_family);
  const uint32_t signature_hash_magic = block.dword(offset + 12, "signature hash magic");
  const kestro_chain::HASH_KIND* hash = kestro_chain::find_hash_kind(signature_hash_magic);
  KESTRO_CHECK_MSG(hash != nullptr, "%s",
                   "signature_hash_magic == 0x00113305 || signature_hash_magic == 0x30548820 || "
                   "signature_hash_magic == 0x46652138");
  name_at(walk, offset, "Magic number - Signature over data");
  name_at(walk, offset + 4, is_single_root_family ? "Signature R Size" : "Reserved");
  name_at(walk, offset + 8, is_single_root_family ? "Signature S Size" : "Reserved");
  name_at(walk, offset + 12, hash->name);
  name_at(walk, offset + SIGNATURE_HEADER_SIZE, "R");
  name_at(walk, offset + SIGNATURE_HEADER_SIZE + curve_size, "S");
}

// One chain from its first entry; ends after the Block0 entry.
void read_chain(SIGNATURE_WALK& walk, uint32_t first_offset) {
  const KESTRO_BLOCK_READER& block = walk.block;
  const bool is_single_root_family = walk.is_single_root_family;
  const uint32_t entries = walk.entries;
  walk.chain_curve_magic_number = 0;
  walk.curve_size = 0;
  uint32_t offset = first_offset;
  bool block0 = false;
  for (uint32_t entry = 0; !block0; ++entry) {
    KESTRO_CHECK_MSG(in_entry_area(offset), "%s", "offset >= 0x60 && offset < (0x60+3744)");
    name_at(walk, offset, stl_sprintf("Entry #%u - ", entry));
    const uint32_t length = block.dword(offset + 4, "entry length");
    KESTRO_CHECK_MSG(length > 0 && length % GRANULE == 0 && length <= ENTRY_AREA_SIZE, "%s",
                     "length > 0 && (length % 8) == 0 && length <= 3744");
    KESTRO_CHECK((offset + length) <= _4K_SIZE_);
    for (uint32_t k = 0; k < length; k += GRANULE) {
      const uint32_t granule = (offset + k) / GRANULE;
      KESTRO_CHECK_MSG(walk.tracking[granule] != 0, "%s", "tracking[k/8]");
      walk.tracking[granule] = 0;
    }
    const uint32_t data_length = block.dword(offset + 8, "entry data length");
    const uint32_t signature_length = block.dword(offset + 12, "entry signature length");
    const uint32_t sha_length = block.dword(offset + 16, "entry SHA length");
    const uint32_t root_hash_select_or_reserved = block.dword(offset + 20, "root hash selection");
    KESTRO_CHECK((data_length % 4) == 0);
    KESTRO_CHECK((signature_length % 4) == 0);
    KESTRO_CHECK((sha_length % 4) == 0);
    if (entry == 0) {
      KESTRO_CHECK_MSG(root_hash_select_or_reserved <= MAX_ROOT_HASH_SELECT, "%s",
                       "root_hash_select_or_reserved >= 0 && root_hash_select_or_reserved <= 5");
    } else {
      KESTRO_CHECK(root_hash_select_or_reserved == 0);
    }
    // In 64 bits: three lengths near 2^32 must not wrap onto the entry length.
    KESTRO_CHECK_MSG(uint64_t{ENTRY_HEADER_SIZE} + data_length + signature_length + sha_length == length, "%s",
                     "(0x18 + data_length + signature_length + sha_length) == length");

    // Magic and the rest of the header comment.
    const std::string header = walk.comments[offset];
    const uint32_t magic = block.dword(offset, "entry magic");
    if (entry == 0) {
      if (is_single_root_family) {
        KESTRO_CHECK_MSG(magic == SINGLE_ROOT_ROOT_MAGIC, "%s", "get_dword(&data[offset]) == 0x89259036");
      } else {
        KESTRO_CHECK_MSG(magic == MULTI_ROOT_ROOT_MAGIC, "%s", "get_dword(&data[offset]) == 0x36733624");
      }
      walk.comments[offset] = stl_sprintf("%sRoot Magic Number", header.c_str());
    } else if (magic == BLOCK0_ENTRY_MAGIC) {
      KESTRO_CHECK(!is_single_root_family || entry == (entries - 1));
      walk.comments[offset] = stl_sprintf("%sBlock0 Magic Number", header.c_str());
      block0 = true;
    } else {
      KESTRO_CHECK_MSG(magic == PUBLIC_KEY_ENTRY_MAGIC, "%s", "get_dword(&data[offset]) == 0x92540917");
      KESTRO_CHECK(!is_single_root_family || entry < (entries - 1));
      walk.comments[offset] = stl_sprintf("%sPublic Key Magic Number", header.c_str());
    }

    // The areas follow the header without gaps; the sum above keeps them
    // inside the entry, and the entry is inside the block.
    const uint32_t data_offset = offset + ENTRY_HEADER_SIZE;
    const uint32_t signature_offset = data_offset + data_length;
    const uint32_t sha_offset = signature_offset + signature_length;
    if (data_length != 0) read_keys(walk, entry, data_offset, signature_offset, data_length);
    if (signature_length != 0) read_signature(walk, signature_offset, signature_length);
    if (sha_length != 0) name_at(walk, sha_offset, "SHA value");
    offset = sha_offset + sha_length;
  }
}
}  // namespace

std::string* KESTRO_BITSTREAM_FORMAT::debug_signature_bitstream(const BYTE* data, std::string descriptor_name,
                                                                std::string family) {
  KESTRO_CHECK(data != NULL);
  COMMENT_ARRAY comments(KESTRO_COMMON::create_comment_array(BYTE_COMMENT_COUNT));
  const KESTRO_FAMILY_TRAITS* traits = KESTRO_FAMILY_TRAITS::find(family);
  const bool is_single_root_family =
      traits != nullptr && traits->root_chain_kind == KESTRO_ROOT_CHAIN_KIND::SINGLE_ROOT;
  const uint32_t chain_count = is_single_root_family ? 4 : 8;

  comments[0] = "SHA384 Hash over " + descriptor_name + " descriptor block";
  for (uint32_t k = 0; k < chain_count; ++k) {
    if (is_single_root_family) {
      comments[CHAIN_TABLE_OFFSET + 8 * k] = stl_sprintf("%s signature chain - number of entries", ORDINALS[k]);
      comments[CHAIN_TABLE_OFFSET + 8 * k + 4] = stl_sprintf("%s signature chain - first entry offset", ORDINALS[k]);
    } else {
      comments[CHAIN_TABLE_OFFSET + 4 * k] = stl_sprintf("%s signature chain - first entry offset", ORDINALS[k]);
    }
  }
  comments[CRC_OFFSET] = "CRC32";

  // The use map: granules 12 to 479 (bytes 96 to 3839) start free.
  const KESTRO_OWNED_BUFFER tracking_owner = kestro_new_owned_bytes(GRANULE_COUNT);
  uint8_t* tracking = tracking_owner.get();
  for (uint32_t g = ENTRY_AREA_START / GRANULE; g < (ENTRY_AREA_START + ENTRY_AREA_SIZE) / GRANULE; ++g)
    tracking[g] = 1;

  const KESTRO_BLOCK_READER block(data, _4K_SIZE_);
  SIGNATURE_WALK walk{block, comments.get(), is_single_root_family, tracking};
  for (uint32_t k = 0; k < chain_count; ++k) {
    uint32_t entries = 0;
    uint32_t offset = 0;
    if (is_single_root_family) {
      entries = block.dword(CHAIN_TABLE_OFFSET + 8 * k, "chain entry count");
      offset = block.dword(CHAIN_TABLE_OFFSET + 8 * k + 4, "chain first entry offset");
      if (entries == 0) {
        KESTRO_CHECK_MSG(offset == 0, "%s", "entries == 0 && offset == 0");
        continue;
      }
      // Read as a signed count: one of 2^31 or more is no count.
      KESTRO_CHECK_MSG(entries >= 2 && entries <= INT32_MAX, "%s", "int(entries) >= 2");
    } else {
      offset = block.dword(CHAIN_TABLE_OFFSET + 4 * k, "chain first entry offset");
      if (offset == 0) continue;
    }
    KESTRO_CHECK_MSG(in_entry_area(offset), "%s", "offset >= 0x60 && offset < (0x60+3744)");
    walk.entries = entries;
    read_chain(walk, offset);
  }
  return comments.take();
}
