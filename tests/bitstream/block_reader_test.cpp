// The bounded reader of block bytes and the hash-block layout helpers.
#include <functional>

#include "bitstream_test_util.h"

using namespace bitstream_test;

namespace {
const BYTE BYTES[12] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
}  // namespace

TEST(BlockReader, LittleEndianFieldsUpToTheLastByte) {
  const KESTRO_BLOCK_READER block(BYTES, sizeof(BYTES));
  EXPECT_EQ(block.word(10, "w"), 0x0C0Bu);
  EXPECT_EQ(block.dword(8, "d"), 0x0C0B0A09u);
  EXPECT_EQ(block.qword(4, "q"), 0x0C0B0A0908070605ull);
  EXPECT_EQ(block.bytes(12, 0, "empty tail"), BYTES + 12);
  EXPECT_EQ(block.skip(4, 8, "s"), 12u);
  block.need_dwords(4, 2, "n");
}

// Every refusal names the field, the offset and the block size; offsets and
// counts near 2^64 do not wrap into a small range.
TEST(BlockReader, RefusalsNameFieldOffsetAndSize) {
  const KESTRO_BLOCK_READER block(BYTES, sizeof(BYTES));
  struct CASE {
    std::function<void()> read;
    const char* error;
  };
  const CASE cases[] = {
      {[&] { block.dword(9, "digest count"); },
       "Block read refused: the digest count (4 bytes at byte 9) runs past the end of a block of 12 bytes"},
      {[&] { block.word(11, "flags"); },
       "Block read refused: the flags (2 bytes at byte 11) runs past the end of a block of 12 bytes"},
      {[&] { block.qword(UINT64_MAX - 3, "size"); },
       "Block read refused: the size (8 bytes at byte 18446744073709551612) runs past the end of a block of 12 bytes"},
      {[&] { block.bytes(4, UINT64_MAX, "table"); },
       "Block read refused: the table (18446744073709551615 bytes at byte 4) runs past the end of a block of 12 "
       "bytes"},
      {[&] { block.skip(13, 0, "gap"); },
       "Block read refused: the gap (0 bytes at byte 13) runs past the end of a block of 12 bytes"},
      // 2^62 words would be 0 bytes in 64-bit arithmetic.
      {[&] { block.need_dwords(0, uint64_t{1} << 62, "entries"); },
       "Block read refused: the entries (4611686018427387904 words at byte 0) runs past the end of a block of 12 "
       "bytes"},
      {[&] { block.need_dwords(8, 2, "entries"); },
       "Block read refused: the entries (2 words at byte 8) runs past the end of a block of 12 bytes"},
  };
  for (const CASE& c : cases) EXPECT_EQ(error_text(c.read), c.error);
  EXPECT_EQ(error_text([] { KESTRO_BLOCK_READER(nullptr, 4); }), "data != NULL || size == 0");
  EXPECT_FALSE(KESTRO_BLOCK_READER(nullptr, 0).holds(0, 1));
}

// Header, digest slots and route table of one hash block, written and read
// back through the helpers.
TEST(HashBlockLayout, HeaderSlotsAndRouteTable) {
  std::vector<BYTE> block(96, 0);
  kestro_write_hash_block_header(block.data(), {1, 16 + 2 * 32 + 4, 2, 5});
  EXPECT_EQ(get_dword(block.data() + 4), 84u);
  const KESTRO_HASH_BLOCK_HEADER header = kestro_read_hash_block_header(KESTRO_BLOCK_READER(block.data(), 96));
  EXPECT_EQ(header.code, 1u);
  EXPECT_EQ(header.size, 84u);
  EXPECT_EQ(header.count, 2u);
  EXPECT_EQ(header.routes, 5u);
  EXPECT_EQ(kestro_hash_block_digest_offset(1, 32), 48u);

  // Routes 2 3 0 1 3: two bits each, least significant pair first.
  BYTE* table = block.data() + kestro_hash_block_digest_offset(2, 32);
  const DWORD routes[5] = {2, 3, 0, 1, 3};
  table[1] = 0xFC;  // bits the entry must keep
  for (int j = 0; j < 5; ++j) kestro_set_hash_block_route(table, j, routes[j]);
  EXPECT_EQ(table[0], 0x4E);
  EXPECT_EQ(table[1], 0xFF);
  kestro_set_hash_block_route(table, 4, 0);
  EXPECT_EQ(table[1], 0xFC);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(kestro_hash_block_route(table, j), routes[j]) << j;

  EXPECT_EQ(error_text([&] { kestro_read_hash_block_header(KESTRO_BLOCK_READER(block.data(), 15)); }),
            "Block read refused: the hash block route count (4 bytes at byte 12) runs past the end of a block of 15 "
            "bytes");
}

TEST(HashBlockLayout, RouteTableSizes) {
  struct CASE {
    uint64_t routes, entry_bytes, table_bytes;
  };
  const CASE cases[] = {{0, 0, 0},  {1, 1, 4},  {4, 1, 4},     {5, 2, 4},
                        {16, 4, 4}, {17, 5, 8}, {192, 48, 48}, {0xFFFFFFFF, 0x40000000, 0x40000000}};
  for (const CASE& c : cases) {
    EXPECT_EQ(kestro_hash_block_route_bytes(c.routes), c.entry_bytes) << c.routes;
    EXPECT_EQ(kestro_hash_block_route_table_size(c.routes), c.table_bytes) << c.routes;
  }
}
