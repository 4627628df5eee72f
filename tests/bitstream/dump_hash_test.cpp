// Hash-block comments: names of the header fields, digests and route table,
// and the header checks against the digest size.
#include "dump_test_support.h"

namespace {
using dump_test::BLOCK_BYTES;
using dump_test::comment_of;
using dump_test::dump_block;

using DumpHash = KestroTest;

BLOCK_BYTES hash_block(uint32_t type, uint32_t size, uint32_t count, uint32_t routes) {
  BLOCK_BYTES b;
  b.put(0, type);
  b.put(4, size);
  b.put(8, count);
  b.put(12, routes);
  for (uint32_t i = 16; i < 4096; ++i) b.bytes[i] = static_cast<BYTE>(i * 7);
  return b;
}

// Runs the decoder; the array is the caller's whether or not the block passes.
std::string decode(BLOCK_BYTES& b, unsigned long hash_size, std::vector<std::string>* out = nullptr,
                   unsigned long* count = nullptr) {
  std::string* comments = nullptr;
  std::string error = error_text([&] {
    unsigned long n = KESTRO_COMMON::get_hash_block_debug_bitstream(&comments, _4K_SIZE_, b.data(), hash_size);
    if (count != nullptr) *count = n;
  });
  EXPECT_NE(comments, nullptr);
  if (out != nullptr && comments != nullptr) out->assign(comments, comments + _4K_SIZE_);
  KESTRO_RELEASE_ARRAY(comments);
  return error;
}

TEST_F(DumpHash, Sha384BlockWithTwoHashesAndFifteenRoutes) {
  BLOCK_BYTES b = hash_block(1, 116, 2, 15);
  std::vector<std::string> comments;
  unsigned long count = 0;
  ASSERT_EQ(decode(b, 48, &comments, &count), "<no error>");
  EXPECT_EQ(count, 2u);
  for (uint32_t i = 0; i < _4K_SIZE_; ++i) {
    const char* expected = i == 8     ? "Number of hashes 2"
                           : i == 12  ? "Number of data routing 15"
                           : i == 16  ? "Hash #0"
                           : i == 64  ? "Hash #1"
                           : i == 112 ? "Routes"
                                      : "";
    EXPECT_EQ(comments[i], expected) << i;
  }

  // The same block in the dump, with the counter at 3.
  unsigned long counter = 3;
  auto lines = dump_block(b.block(KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK), counter, "tuskar", 48);
  ASSERT_EQ(lines.size(), 1024u);
  EXPECT_EQ(lines[0], "00000001 // { Block #3 (Hash Block) - Routing: CPU }");
  EXPECT_EQ(lines[1], "00000074");
  EXPECT_EQ(lines[2], "00000002 // Number of hashes 2");
  EXPECT_EQ(lines[3], "0000000F // Number of data routing 15");
  EXPECT_EQ(lines[4].size(), 8 + std::string(" // Hash #0").size());
  EXPECT_EQ(comment_of(lines[4]), "Hash #0");
  EXPECT_EQ(comment_of(lines[28]), "Routes");
  EXPECT_EQ(counter, 4u);
}

TEST_F(DumpHash, RouteTableRightAfterTheLastHash) {
  // No routes: "Routes" marks the byte after the last digest.
  BLOCK_BYTES b = hash_block(1, 16 + 3 * 32, 3, 0);
  std::vector<std::string> comments;
  ASSERT_EQ(decode(b, 32, &comments), "<no error>");
  EXPECT_EQ(comments[16 + 3 * 32], "Routes");
  // A block filled with digests to its last byte has no route byte to name.
  BLOCK_BYTES full = hash_block(1, 4096, 85, 0);
  ASSERT_EQ(decode(full, 48, &comments), "<no error>");
  EXPECT_EQ(comments[16 + 84 * 48], "Hash #84");
}

TEST_F(DumpHash, HeaderErrors) {
  struct CASE {
    uint32_t type, size, count, routes;
    unsigned long hash_size;
    const char* error;
  };
  const CASE cases[] = {
      {2, 116, 2, 15, 48, "type == 1"},
      {1, 16, 2, 15, 48, "size > 16 && size <= _4K_SIZE_"},
      {1, 4100, 2, 15, 48, "size > 16 && size <= _4K_SIZE_"},
      {1, 116, 0, 15, 48, "count > 0"},
      // 96 bytes of digests hold three of 32 bytes, not two.
      {1, 116, 2, 15, 32, "((raw_hash_size - routing_data_byte)/ hash_byte_size) == count"},
      // 80 bytes are no whole number of 48-byte digests.
      {1, 100, 2, 15, 48, "((raw_hash_size - routing_data_byte) % hash_byte_size) == 0"},
      // A route count near 2^32 must not wrap into a small route table.
      {1, 116, 2, 0xFFFFFFF1, 48,
       "Hash block of 116 bytes cannot hold the route table of 4294967281 routes "
       "(1073741824 bytes)"},
      {1, 116, 2, 0xFFFFFFFF, 48,
       "Hash block of 116 bytes cannot hold the route table of 4294967295 routes "
       "(1073741824 bytes)"},
      // A digest size of 0 never reaches the division.
      {1, 116, 2, 15, 0, "hash_byte_size > 0"},
  };
  for (const CASE& c : cases) {
    BLOCK_BYTES b = hash_block(c.type, c.size, c.count, c.routes);
    EXPECT_EQ(decode(b, c.hash_size), c.error) << c.size << " " << c.routes;
  }
}

TEST_F(DumpHash, ArgumentErrors) {
  BLOCK_BYTES b = hash_block(1, 116, 2, 15);
  std::string* comments = nullptr;
  expect_internal_error([&] { KESTRO_COMMON::get_hash_block_debug_bitstream(&comments, 8192, b.data(), 48); },
                        "block_size == _4K_SIZE_");
  expect_internal_error([&] { KESTRO_COMMON::get_hash_block_debug_bitstream(nullptr, 4096, b.data(), 48); },
                        "comments != NULL && * comments == NULL");
  std::string* taken = KESTRO_COMMON::create_comment_array(4);
  comments = taken;
  expect_internal_error([&] { KESTRO_COMMON::get_hash_block_debug_bitstream(&comments, 4096, b.data(), 48); },
                        "comments != NULL && * comments == NULL");
  EXPECT_EQ(comments, taken);
  KESTRO_RELEASE_ARRAY(taken);

  // The dump releases the array of a refused hash block.
  BLOCK_BYTES bad = hash_block(1, 116, 2, 15);
  unsigned long counter = 0;
  KESTRO_SETTING_MGR::set_memory_track(true);
  KESTRO_SETTING_MGR::set_assertion(false);
  expect_internal_error(
      [&] { dump_block(bad.block(KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK), counter, "tuskar", 32); },
      "((raw_hash_size - routing_data_byte)/ hash_byte_size) == count");
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
  EXPECT_EQ(counter, 0u);
}

}  // namespace
