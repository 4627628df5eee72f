// Comments of a hash block: digest count, route count, each digest and the
// route table, after checking that the header's size and counts fit the
// digest size they are read with.
#include "kestro_bitstream_format_dump.h"

namespace {
// The only action code a hash block carries.
constexpr uint32_t HASH_BLOCK_TYPE = 1;
// Route table: two bits per route, padded to whole 32-bit words.
constexpr uint64_t ROUTES_PER_TABLE_WORD = 16;
}  // namespace

unsigned long KESTRO_COMMON::get_hash_block_debug_bitstream(std::string** comments, unsigned long block_size,
                                                            const uint8_t* data, unsigned long hash_byte_size) {
  KESTRO_CHECK(block_size == _4K_SIZE_);
  KESTRO_CHECK_MSG(comments != NULL && *comments == NULL, "%s", "comments != NULL && * comments == NULL");
  *comments = KESTRO_COMMON::create_comment_array(_4K_SIZE_);
  KESTRO_CHECK(data != NULL);
  // A digest size of 0 would reach the division below.
  KESTRO_CHECK(hash_byte_size > 0);

  const uint32_t type = get_dword(data + KESTRO_HASH_BLOCK_CODE_OFFSET);
  const uint32_t size = get_dword(data + KESTRO_HASH_BLOCK_SIZE_OFFSET);
  const uint32_t count = get_dword(data + KESTRO_HASH_BLOCK_COUNT_OFFSET);
  const uint32_t routes = get_dword(data + KESTRO_HASH_BLOCK_ROUTE_COUNT_OFFSET);
  KESTRO_CHECK(type == 1);
  static_assert(HASH_BLOCK_TYPE == 1, "the check text names the code");
  KESTRO_CHECK(size > 16 && size <= _4K_SIZE_);
  KESTRO_CHECK(count > 0);

  // In 64 bits, so that a route count near 2^32 cannot wrap into a small
  // table and pass the checks below.
  const uint64_t raw_hash_size = static_cast<uint64_t>(size) - KESTRO_HASH_BLOCK_HEADER_SIZE;
  const uint64_t routing_data_byte =
      ((static_cast<uint64_t>(routes) + ROUTES_PER_TABLE_WORD - 1) / ROUTES_PER_TABLE_WORD) * 4;
  KESTRO_CHECK_MSG(routing_data_byte <= raw_hash_size,
                   "Hash block of %u bytes cannot hold the route table of %u routes (%llu bytes)", size, routes,
                   static_cast<unsigned long long>(routing_data_byte));
  KESTRO_CHECK(((raw_hash_size - routing_data_byte) % hash_byte_size) == 0);
  KESTRO_CHECK_MSG(((raw_hash_size - routing_data_byte) / hash_byte_size) == count, "%s",
                   "((raw_hash_size - routing_data_byte)/ hash_byte_size) == count");

  std::string* names = *comments;
  names[KESTRO_HASH_BLOCK_COUNT_OFFSET] = stl_sprintf("Number of hashes %u", count);
  names[KESTRO_HASH_BLOCK_ROUTE_COUNT_OFFSET] = stl_sprintf("Number of data routing %u", routes);
  // The digests lie inside the block: count * hash_byte_size <= size - 16.
  for (uint64_t i = 0; i < count; ++i) {
    names[KESTRO_HASH_BLOCK_HEADER_SIZE + i * hash_byte_size] =
        stl_sprintf("Hash #%llu", static_cast<unsigned long long>(i));
  }
  // A block filled to its last byte with digests has no route table byte to
  // name.
  const uint64_t route_table = KESTRO_HASH_BLOCK_HEADER_SIZE + static_cast<uint64_t>(count) * hash_byte_size;
  if (route_table < _4K_SIZE_) names[route_table] = "Routes";
  return count;
}
