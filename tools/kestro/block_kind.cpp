#include "block_kind.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "kestro_mgr.h"

namespace kestro_host {

namespace {
// A signature block: the digest of the block it signs, then the table of its
// signature chains (a count and an offset each, or offsets alone) before the
// area the chains take.
constexpr uint32_t SIGNATURE_DIGEST_SIZE = 48;
constexpr uint32_t CHAIN_TABLE_OFFSET = 0x40;
constexpr uint32_t CHAIN_AREA_START = 0x60;
constexpr uint32_t CHAIN_AREA_END = 0xF00;
}  // namespace

BLOCK_KIND block_kind(const uint8_t* block) {
  const uint32_t first = get_dword(block);
  if (first == KESTRO_CMF_MAGIC) return BLOCK_KIND::CMF_DESCRIPTOR;
  if (first == KESTRO_DESCRIPTOR_MAGIC) return BLOCK_KIND::MAIN_DESCRIPTOR;
  bool zeros = true;
  for (uint32_t i = 0; zeros && i < _4K_SIZE_; ++i) zeros = block[i] == 0;
  if (zeros) return BLOCK_KIND::ZEROS;
  if (get_dword(block + KESTRO_DESCRIPTOR_CRC_OFFSET) ==
      KESTRO_COMMON::get_descriptor_crc(block, KESTRO_DESCRIPTOR_CRC_OFFSET))
    return BLOCK_KIND::SIGNATURE_BLOCK;
  bool blank_digest = true;
  for (uint32_t i = 0; blank_digest && i < SIGNATURE_DIGEST_SIZE; ++i) blank_digest = block[i] == 0;
  bool chain_table = true;
  for (uint32_t at = CHAIN_TABLE_OFFSET; chain_table && at < CHAIN_AREA_START; at += 4)
    chain_table = get_dword(block + at) < CHAIN_AREA_END;
  return blank_digest && chain_table ? BLOCK_KIND::SIGNATURE_BLOCK : BLOCK_KIND::UNKNOWN;
}

std::string block_kind_words(const uint8_t* block) {
  switch (block_kind(block)) {
    case BLOCK_KIND::CMF_DESCRIPTOR:
      return "a CMF descriptor (the first block of a CMF image)";
    case BLOCK_KIND::MAIN_DESCRIPTOR: {
      // The section's name: up to four capital letters or digits, zero-padded.
      std::string name;
      for (uint32_t i = 0; i < KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_SIZE; ++i) {
        const uint8_t c = block[KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_OFFSET + i];
        if (c == 0) break;
        if ((c < 'A' || c > 'Z') && (c < '0' || c > '9')) return "a main descriptor";
        name += static_cast<char>(c);
      }
      return name.empty() ? "a main descriptor" : "the main descriptor of the " + name + " section";
    }
    case BLOCK_KIND::SIGNATURE_BLOCK:
      return "a signature block";
    case BLOCK_KIND::ZEROS:
      return "only zero bytes";
    case BLOCK_KIND::UNKNOWN:
      break;
  }
  char first[16];
  std::snprintf(first, sizeof(first), "0x%08X", get_dword(block));
  return std::string("no block of a bitstream (its first word ") + first +
         " is no descriptor's, and its last word is no CRC of its bytes)";
}

bool signature_block_signs(const uint8_t* signature, const uint8_t* descriptor) {
  bool blank = true;
  for (uint32_t i = 0; blank && i < SIGNATURE_DIGEST_SIZE; ++i) blank = signature[i] == 0;
  if (blank) return true;
  // The library's own digest of a block as a signature block holds it
  // (cmf-sig-hash's call), made in a scratch block.
  std::vector<uint8_t> scratch(_4K_SIZE_, 0);
  KESTRO_MGR::update_cmf_hash_in_signature_block(scratch.data(), descriptor, true);
  return std::memcmp(scratch.data(), signature, SIGNATURE_DIGEST_SIZE) == 0;
}

bool is_first_hash_block(const uint8_t* block, const uint8_t* descriptor) {
  const uint8_t* held = descriptor + KESTRO_MAIN_DESCRIPTOR_FIRST_HASH_OFFSET;
  // A section of SHA-256 keeps its 32-byte digest at the front of the field.
  constexpr uint32_t SHA256_SIZE = 32;
  const std::string sha256 = KESTRO_COMMON::get_block_sha256_string(block, _4K_SIZE_, true);
  std::string held_sha256;
  for (uint32_t i = 0; i < SHA256_SIZE; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof(digits), "%02x", held[i]);
    held_sha256 += digits;
  }
  if (sha256 == held_sha256) return true;
  std::vector<uint8_t> scratch(_4K_SIZE_, 0);
  KESTRO_MGR::update_cmf_hash_in_signature_block(scratch.data(), block, true);
  return std::memcmp(scratch.data(), held, KESTRO_MAIN_DESCRIPTOR_FIRST_HASH_SIZE) == 0;
}

}  // namespace kestro_host
