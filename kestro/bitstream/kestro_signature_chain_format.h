// The signature-chain format in one place: entry and key magics, structure
// sizes, the hash tags of signatures and the curve table of the signing
// keys. The debug dump, the signing keys, the chain reader and the analyser
// all read chains through these names, so the format cannot drift between
// them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kestro_chain {

// Entry header: magic, length, data length, signature length, SHA length,
// reserve (root hash select in a root entry).
constexpr uint32_t ENTRY_HEADER_SIZE = 24;
constexpr uint32_t SINGLE_ROOT_ENTRY_MAGIC = 0x89259036;
constexpr uint32_t MULTI_ROOT_ENTRY_MAGIC = 0x36733624;
constexpr uint32_t PUBLIC_KEY_ENTRY_MAGIC = 0x92540917;
// The final entry signs block 0 of its section.
constexpr uint32_t FINAL_ENTRY_MAGIC = 0x15364367;
// Entries are whole 8-byte granules of at most the chain area's size.
constexpr uint32_t ENTRY_GRANULE = 8;
constexpr uint32_t MAX_ENTRY_LENGTH = 3744;
// No entry may end past this byte of its chain (nor of a signature block).
constexpr uint32_t CHAIN_AREA_END = 0xF00;
// The chain area of a signature block, where the key records begin after.
constexpr uint32_t CHAIN_AREA_START = 0x60;
static_assert(CHAIN_AREA_START + MAX_ENTRY_LENGTH == CHAIN_AREA_END, "one entry may fill the chain area");
// A root entry selects one of the root hashes 0 to 5.
constexpr uint32_t MAX_ROOT_HASH_SELECT = 5;

// Public-key structure: key tag, X size, Y size, curve tag, permission,
// cancel ID, then X and Y big-endian.
constexpr uint32_t KEY_HEADER_SIZE = 24;
constexpr uint32_t SINGLE_ROOT_KEY_MAGIC = 0x58700660;
constexpr uint32_t MULTI_ROOT_KEY_MAGIC = 0x40656643;
// Root entry data: the root key hash word and the key selection come first.
constexpr uint32_t ROOT_LEADING_BYTES = 8;
// A root key may do anything and can never be cancelled.
constexpr uint32_t FULL_PERMISSION = 0xFFFFFFFF;
constexpr uint32_t NO_CANCEL_ID = 0xFFFFFFFF;

// Signature structure: tag, R size, S size, hash tag, then R and S.
constexpr uint32_t SIGNATURE_MAGIC = 0x74881520;
constexpr uint32_t SIGNATURE_HEADER_SIZE = 16;

// Curve tags, also those listed for root keys; the last one is in no row of
// the curve table.
constexpr uint32_t PRIME256V1_MAGIC = 0x21339360;
constexpr uint32_t SECP384R1_MAGIC = 0x54326648;
constexpr uint32_t BRAINPOOLP384R1_MAGIC = 0x38183011;
constexpr uint32_t SM2_MAGIC = 0x94912983;
// Curve tags listed for the root keys of each chain style. Only the
// multi-root list is enforced.
constexpr uint32_t SINGLE_ROOT_CURVE_MAGICS[] = {PRIME256V1_MAGIC, SECP384R1_MAGIC};
constexpr uint32_t MULTI_ROOT_CURVE_MAGICS[] = {PRIME256V1_MAGIC, SECP384R1_MAGIC, BRAINPOOLP384R1_MAGIC, SM2_MAGIC};

// Hash tags of signatures and curves, with their digest size.
struct HASH_KIND {
  uint32_t magic_num;
  uint32_t digest_size;
  const char* name;
};
constexpr uint32_t SHA256_MAGIC = 0x00113305;
constexpr uint32_t SHA384_MAGIC = 0x30548820;
constexpr uint32_t SHA512_MAGIC = 0x46652138;
inline constexpr HASH_KIND HASH_KINDS[] = {
    {SHA256_MAGIC, 32, "SHA256"}, {SHA384_MAGIC, 48, "SHA384"}, {SHA512_MAGIC, 64, "SHA512"}};

// The hash kind of a tag, or null.
inline const HASH_KIND* find_hash_kind(uint32_t magic_num) {
  for (const HASH_KIND& kind : HASH_KINDS)
    if (kind.magic_num == magic_num) return &kind;
  return nullptr;
}

}  // namespace kestro_chain

// One supported curve: OpenSSL's name and NID, the coordinate size, the
// curve and hash tags that chains and signature blocks carry, and the
// families that accept it.
struct KESTRO_CURVE_INFO {
  const char* name;
  uint32_t nid;
  uint32_t byte_size;
  uint32_t magic_num;
  uint32_t hash_magic_num;
  // How the debug dump names the curve.
  const char* dump_name;
  // Up to two families; null ends the list.
  const char* families[2];
};

// The curve table, in look-up order.
inline constexpr KESTRO_CURVE_INFO KESTRO_CURVE_TABLE[] = {
    {"prime256v1",
     415,
     32,
     kestro_chain::PRIME256V1_MAGIC,
     kestro_chain::SHA256_MAGIC,
     "secp256r1/prime256v1",
     {"tuskar", "wiralunde"}},
    {"secp384r1",
     715,
     48,
     kestro_chain::SECP384R1_MAGIC,
     kestro_chain::SHA384_MAGIC,
     "secp384r1",
     {"tuskar", "wiralunde"}},
    {"brainpoolP384r1",
     931,
     48,
     kestro_chain::BRAINPOOLP384R1_MAGIC,
     kestro_chain::SHA384_MAGIC,
     "brainpoolP384r1",
     {"wiralunde", nullptr}},
};

namespace kestro_chain {
// The first row with this curve tag, or null.
inline const KESTRO_CURVE_INFO* find_curve_by_magic(uint32_t magic_num) {
  for (const KESTRO_CURVE_INFO& row : KESTRO_CURVE_TABLE)
    if (row.magic_num == magic_num) return &row;
  return nullptr;
}
}  // namespace kestro_chain
