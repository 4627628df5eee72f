// Temporary stand-in until the shared bounded reader lands in kestro/bitstream.
#pragma once
#include <cstdint>

#include "kestro_common.h"

class KESTRO_BLOCK_READER {
 public:
  KESTRO_BLOCK_READER(const uint8_t* data, uint64_t size) : m_data(data), m_size(size) {
    KESTRO_CHECK(data != NULL || size == 0);
  }

  const uint8_t* data() const { return m_data; }
  uint64_t size() const { return m_size; }

  // Whether `count` bytes from byte `offset` on lie inside the block.
  bool holds(uint64_t offset, uint64_t count) const { return offset <= m_size && count <= m_size - offset; }
  // Refuses unless they do.
  void need(uint64_t offset, uint64_t count, const char* field) const {
    if (!holds(offset, count)) refuse(field, count, "bytes", offset);
  }
  // Refuses unless `count` 32-bit words from byte `offset` on lie inside the
  // block (a count near 2^64 cannot wrap into a small one).
  void need_dwords(uint64_t offset, uint64_t count, const char* field) const {
    if (offset > m_size || count > (m_size - offset) / 4) refuse(field, count, "words", offset);
  }
  // The offset `count` bytes behind `offset`: at most the block's end.
  uint64_t skip(uint64_t offset, uint64_t count, const char* field) const {
    need(offset, count, field);
    return offset + count;
  }

  // Little-endian fields at byte `offset`.
  uint16_t word(uint64_t offset, const char* field) const {
    need(offset, 2, field);
    return get_word(m_data + offset);
  }
  uint32_t dword(uint64_t offset, const char* field) const {
    need(offset, 4, field);
    return get_dword(m_data + offset);
  }
  uint64_t qword(uint64_t offset, const char* field) const {
    need(offset, 8, field);
    return get_qword(m_data + offset);
  }
  // `count` bytes at `offset`, read in place.
  const uint8_t* bytes(uint64_t offset, uint64_t count, const char* field) const {
    need(offset, count, field);
    return m_data + offset;
  }

 private:
  [[noreturn]] void refuse(const char* field, uint64_t count, const char* unit, uint64_t offset) const {
    KESTRO_ERROR("Block read refused: the %s (%llu %s at byte %llu) runs past the end of a block of %llu bytes",
                 field != NULL ? field : "field", static_cast<unsigned long long>(count), unit,
                 static_cast<unsigned long long>(offset), static_cast<unsigned long long>(m_size));
  }

  const uint8_t* m_data;
  uint64_t m_size;
};

#include "kestro_bitstream_format.h"  // the hash-block constants
// Route table: two bits per route, four routes per byte, and the table is
// padded to whole 32-bit words of sixteen routes.
constexpr DWORD KESTRO_HASH_BLOCK_ROUTE_BITS = 2;
constexpr DWORD KESTRO_HASH_BLOCK_ROUTES_PER_BYTE = 8 / KESTRO_HASH_BLOCK_ROUTE_BITS;
constexpr DWORD KESTRO_HASH_BLOCK_ROUTES_PER_WORD = 4 * KESTRO_HASH_BLOCK_ROUTES_PER_BYTE;

// The four header words of a hash block.
struct KESTRO_HASH_BLOCK_HEADER {
  DWORD code;    // action code of HASHES_ACTION
  DWORD size;    // action size in bytes: header, digests and route table
  DWORD count;   // K, digests
  DWORD routes;  // R, routes
};

// Reads the header of a hash block; a block too short for it is refused.
inline KESTRO_HASH_BLOCK_HEADER kestro_read_hash_block_header(const KESTRO_BLOCK_READER& block) {
  return {block.dword(KESTRO_HASH_BLOCK_CODE_OFFSET, "hash block action code"),
          block.dword(KESTRO_HASH_BLOCK_SIZE_OFFSET, "hash block action size"),
          block.dword(KESTRO_HASH_BLOCK_COUNT_OFFSET, "hash block digest count"),
          block.dword(KESTRO_HASH_BLOCK_ROUTE_COUNT_OFFSET, "hash block route count")};
}
// Byte offset of digest slot `slot`; with slot = K, the route table's.
inline uint64_t kestro_hash_block_digest_offset(uint64_t slot, uint64_t digest_size) {
  return KESTRO_HASH_BLOCK_HEADER_SIZE + slot * digest_size;
}
// Bytes that the entries of `routes` routes occupy.
inline uint64_t kestro_hash_block_route_bytes(uint64_t routes) {
  return (routes + KESTRO_HASH_BLOCK_ROUTES_PER_BYTE - 1) / KESTRO_HASH_BLOCK_ROUTES_PER_BYTE;
}
// Bytes of the route table of `routes` routes, padded to whole words.
inline uint64_t kestro_hash_block_route_table_size(uint64_t routes) {
  return (routes + KESTRO_HASH_BLOCK_ROUTES_PER_WORD - 1) / KESTRO_HASH_BLOCK_ROUTES_PER_WORD * 4;
}
// Route `index` of a route table, least significant pair first.
inline DWORD kestro_hash_block_route(const BYTE* table, uint64_t index) {
  const uint32_t shift = KESTRO_HASH_BLOCK_ROUTE_BITS * (index % KESTRO_HASH_BLOCK_ROUTES_PER_BYTE);
  return (table[index / KESTRO_HASH_BLOCK_ROUTES_PER_BYTE] >> shift) & 0x3;
}
