// Comments of a hash block: digest count, route count, each digest and the
// route table, after checking that the header's size and counts fit the
// digest size they are read with.
#include "kestro_bitstream_format_dump.h"

namespace {
// The only action code a hash block carries.
constexpr uint32_t HASH_BLOCK_TYPE = 1;
}  // namespace

unsigned long KESTRO_COMMON::get_hash_block_debug_bitstream(std::string** comments, unsigned long block_size,
                                                            const uint8_t* data, unsigned long hash_byte_size) {
  KESTRO_CHECK(block_size == _4K_SIZE_);
  KESTRO_CHECK_MSG(comments != NULL && *comments == NULL, "%s", "comments != NULL && * comments == NULL");
  *comments = KESTRO_COMMON::create_comment_array(_4K_SIZE_);
  KESTRO_CHECK(data != NULL);
  // A digest size of 0 would reach the division below.
  KESTRO_CHECK(hash_byte_size > 0);

  const KESTRO_HASH_BLOCK_HEADER header = kestro_read_hash_block_header(KESTRO_BLOCK_READER(data, _4K_SIZE_));
  const uint32_t size = header.size;
  const uint32_t count = header.count;
  const uint32_t routes = header.routes;
  KESTRO_CHECK_MSG(header.code == HASH_BLOCK_TYPE, "%s", "type == 1");
  KESTRO_CHECK_MSG(size > KESTRO_HASH_BLOCK_HEADER_SIZE && size <= _4K_SIZE_, "%s", "size > 16 && size <= _4K_SIZE_");
  KESTRO_CHECK(count > 0);

  // In 64 bits, so that a route count near 2^32 cannot wrap into a small
  // table and pass the checks below.
  const uint64_t raw_hash_size = static_cast<uint64_t>(size) - KESTRO_HASH_BLOCK_HEADER_SIZE;
  const uint64_t routing_data_byte = kestro_hash_block_route_table_size(routes);
  KESTRO_CHECK_MSG(routing_data_byte <= raw_hash_size,
                   "Hash block of %u bytes cannot hold the route table of %u routes (%llu bytes)", size, routes,
                   static_cast<unsigned long long>(routing_data_byte));
  const uint64_t digest_bytes = raw_hash_size - routing_data_byte;
  KESTRO_CHECK_MSG(digest_bytes % hash_byte_size == 0, "%s",
                   "((raw_hash_size - routing_data_byte) % hash_byte_size) == 0");
  KESTRO_CHECK_MSG(digest_bytes / hash_byte_size == count, "%s",
                   "((raw_hash_size - routing_data_byte)/ hash_byte_size) == count");

  std::string* names = *comments;
  names[KESTRO_HASH_BLOCK_COUNT_OFFSET] = stl_sprintf("Number of hashes %u", count);
  names[KESTRO_HASH_BLOCK_ROUTE_COUNT_OFFSET] = stl_sprintf("Number of data routing %u", routes);
  // The digests lie inside the block: count * hash_byte_size <= size - 16.
  for (uint64_t i = 0; i < count; ++i)
    names[kestro_hash_block_digest_offset(i, hash_byte_size)] =
        stl_sprintf("Hash #%llu", static_cast<unsigned long long>(i));
  // A block filled to its last byte with digests has no route table byte to
  // name.
  const uint64_t route_table = kestro_hash_block_digest_offset(count, hash_byte_size);
  if (route_table < _4K_SIZE_) names[route_table] = "Routes";
  return count;
}
