/*
 * Holds the two out-of-line members of the bounded block reader: the constructor, which accepts a
 * null buffer only for an empty block, and the refusal report.
 */
#include "kestro_block_reader.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");
}  // namespace

KESTRO_BLOCK_READER::KESTRO_BLOCK_READER(const uint8_t* data, uint64_t size) : m_data(data), m_size(size) {
  KESTRO_CHECK(data != NULL || size == 0);
}

void KESTRO_BLOCK_READER::refuse(const char* field, uint64_t count, const char* unit, uint64_t offset) const {
  // A null field name is reported as the word "field".
  KESTRO_ERROR("Block read refused: the %s (%llu %s at byte %llu) runs past the end of a block of %llu bytes",
               field != NULL ? field : "field", static_cast<unsigned long long>(count), unit,
               static_cast<unsigned long long>(offset), static_cast<unsigned long long>(m_size));
}
