// Bounded reads of one block's bytes. Blocks read back from a bitstream or
// handed to a dump come from outside, so every field read from them goes
// through here and the check that its bytes exist sits in one place: offsets
// and counts are compared with the block size in 64 bits before any byte is
// touched, and a refusal is an internal error that names the field, its byte
// offset and the block size.
#pragma once
#include <cstdint>

#include "kestro_common.h"

class KESTRO_BLOCK_READER {
 public:
  KESTRO_BLOCK_READER(const uint8_t* data, uint64_t size);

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
  [[noreturn]] void refuse(const char* field, uint64_t count, const char* unit, uint64_t offset) const;

  const uint8_t* m_data;
  uint64_t m_size;
};
