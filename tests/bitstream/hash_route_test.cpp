
#include "bitstream_test_util.h"

using namespace bitstream_test;

namespace {
// The parameters every caller passes: insertion index 2, 15 routes in the
// main descriptor, 4 KB blocks, 192 routes per hash block, a store of 240,
// batches of 16.
std::vector<VOREN_TK_BLOCK_ROUTING> run(std::vector<KESTRO_BITSTREAM_BLOCK>& section, DWORD hash, DWORD threads,
                                        DWORD store = 240, bool test = false) {
  return KESTRO_BITSTREAM_FORMAT::hash_and_route_data(section, hash, threads, 2, 15, 4096, 192, store, 16, test);
}

std::vector<DWORD> hash_block_indexes(const std::vector<KESTRO_BITSTREAM_BLOCK>& section) {
  std::vector<DWORD> indexes;
  for (DWORD i = 0; i < section.size(); ++i)
    if (is_hash(section[i])) indexes.push_back(i);
  return indexes;
}

// Releases the section's buffers: its own and the inserted hash blocks'.
struct SECTION {
  explicit SECTION(std::vector<KESTRO_BITSTREAM_BLOCK> s) : blocks(std::move(s)) {}
  ~SECTION() { release_section(blocks); }
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
};
}  // namespace

// 2 descriptors + 300 action blocks, SHA-256: hash blocks at 2, 128 and
// 254 with the header words and the chain the device expects.
TEST(HashAndRoute, ThreeHashBlocksOfAnSha256Section) {
  SECTION s(make_section(300, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK));
  std::vector<BYTE*> given;
  for (const auto& b : s.blocks) given.push_back(b.data);
  const std::vector<VOREN_TK_BLOCK_ROUTING> routes = run(s.blocks, SHA_256, 8);
  ASSERT_EQ(s.blocks.size(), 305u);
  EXPECT_EQ(hash_block_indexes(s.blocks), (std::vector<DWORD>{2, 128, 254}));
  EXPECT_EQ(s.blocks[2].type, KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK);
  EXPECT_EQ(s.blocks[128].type, KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK);
  EXPECT_EQ(s.blocks[254].type, KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK);
  const DWORD words[3][4] = {{1, 4096, 126, 192}, {1, 4072, 126, 95}, {1, 1616, 50, 0}};
  const DWORD at[3] = {2, 128, 254};
  for (int k = 0; k < 3; ++k)
    for (int w = 0; w < 4; ++w) EXPECT_EQ(get_dword(s.blocks[at[k]].data + 4 * w), words[k][w]) << k << "/" << w;
  EXPECT_EQ(routes, std::vector<VOREN_TK_BLOCK_ROUTING>(15, VOREN_BLOCK_ROUTING_TYPE1));
  verify_section(s.blocks, routes, false, 240);
  // The given blocks keep their order and buffers around the hash blocks.
  std::vector<BYTE*> kept;
  for (const auto& b : s.blocks)
    if (!is_hash(b)) kept.push_back(b.data);
  EXPECT_EQ(kept, given);
}

TEST(HashAndRoute, OneThreadGivesTheSameBytes) {
  for (DWORD hash : {SHA_256, SHA_384}) {
    SECTION one(make_section(300, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK));
    SECTION eight(make_section(300, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK));
    EXPECT_EQ(run(one.blocks, hash, 1), run(eight.blocks, hash, 8));
    ASSERT_EQ(one.blocks.size(), eight.blocks.size());
    for (size_t i = 0; i < one.blocks.size(); ++i) {
      EXPECT_EQ(one.blocks[i].type, eight.blocks[i].type);
      EXPECT_EQ(0, std::memcmp(one.blocks[i].data, eight.blocks[i].data, 4096)) << "block " << i;
    }
  }
}

// SHA-384 digests: 84 per hash block, a later hash block after every 83.
TEST(HashAndRoute, Sha384PlacesLaterHashBlocksEvery83Digests) {
  SECTION s(make_section(300, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK));
  const auto routes = run(s.blocks, SHA_384, 4);
  EXPECT_EQ(hash_block_indexes(s.blocks), (std::vector<DWORD>{2, 86, 170, 254}));
  EXPECT_EQ(get_dword(s.blocks[2].data + 8), 84u);
  verify_section(s.blocks, routes, true, 240);
}

// Every all-hashable section is hashed and routed, for any size and both
// kinds, with a chain and route tables the device accepts.
TEST(HashAndRoute, SweepOfAllHashableSections) {
  std::vector<DWORD> sizes;
  for (DWORD n = 1; n <= 400; ++n) sizes.push_back(n);
  for (DWORD n : {500u, 627u, 628u, 1000u, 1500u, 2048u}) sizes.push_back(n);
  for (bool sha384 : {false, true}) {
    for (DWORD n : sizes) {
      SECTION s(
          make_section(n, n % 3 ? KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK : KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK));
      std::vector<VOREN_TK_BLOCK_ROUTING> routes;
      const std::string error = error_text([&] { routes = run(s.blocks, sha384 ? SHA_384 : SHA_256, 1); });
      ASSERT_EQ(error, "<no error>") << n << (sha384 ? " SHA-384" : " SHA-256");
      EXPECT_EQ(routes.size(), std::min<size_t>(n, 15));
      verify_section(s.blocks, routes, sha384, 240);
      if (HasFailure()) FAIL() << n << (sha384 ? " SHA-384" : " SHA-256");
    }
  }
}

// The store would run dry with one route still to deliver: a hash block is
// inserted to deliver it (2 descriptors + 208 unhashable blocks).
TEST(HashAndRoute, LastUndeliveredRouteGetsAHashBlock) {
  for (DWORD n : {208u, 209u, 215u}) {
    SECTION s(make_section(n, KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK));
    std::vector<VOREN_TK_BLOCK_ROUTING> routes;
    ASSERT_EQ(error_text([&] { routes = run(s.blocks, SHA_256, 8); }), "<no error>") << n;
    EXPECT_EQ(hash_block_indexes(s.blocks), (std::vector<DWORD>{2, 209})) << n;
    verify_section(s.blocks, routes, false, 240);
  }
}

// Long unhashable runs that the route rules cannot serve are refused with a
// clear error, and the caller's section is left as it was; hashing workers
// already busy with the section's hashable head are stopped and joined.
TEST(HashAndRoute, UnroutableSectionIsRefusedAndLeftUnchanged) {
  for (DWORD hashable_head : {0u, 2000u}) {
    SECTION s(make_section(hashable_head, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK));
    for (DWORD i = 0; i < 400; ++i)
      s.blocks.push_back(make_block(KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK, 4096, 5000 + i));
    const std::vector<KESTRO_BITSTREAM_BLOCK> before = s.blocks;
    const std::string error = error_text([&] { run(s.blocks, SHA_256, 8); });
    EXPECT_EQ(error.rfind("Unable to route the section within a store of 240 routes: ", 0), 0u) << error;
    ASSERT_EQ(s.blocks.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(s.blocks[i].data, before[i].data);
      EXPECT_EQ(s.blocks[i].hash_data, nullptr);
    }
  }
}

TEST(HashAndRoute, ShortSectionWithoutHashableBlocksGetsNoHashBlock) {
  SECTION s(make_section(0, KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK));
  s.blocks.push_back(make_block(KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK, 4096, 5));
  s.blocks.push_back(make_block(KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK, 4096, 6));
  s.blocks.push_back(make_block(KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK, 4096, 7));
  EXPECT_EQ(run(s.blocks, SHA_256, 8),
            (std::vector<VOREN_TK_BLOCK_ROUTING>{VOREN_BLOCK_ROUTING_FIFO1, VOREN_BLOCK_ROUTING_TYPE1,
                                                 VOREN_BLOCK_ROUTING_FIFO0}));
  EXPECT_EQ(s.blocks.size(), 5u);
}

TEST(HashAndRoute, RefusedParametersAndBlocks) {
  SECTION s(make_section(20, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK));
  auto call = [&](DWORD hash, DWORD first, DWORD skip, DWORD per_block, DWORD store, DWORD align) {
    return error_text([&] {
      KESTRO_BITSTREAM_FORMAT::hash_and_route_data(s.blocks, hash, 8, first, skip, 4096, per_block, store, align,
                                                   false);
    });
  };
  EXPECT_EQ(call(SHA_256, 2, 15, 192, 200, 16),
            "(MAX_ROUTE_PER_BLOCK + ROUTES_COUNT_TO_SKIP) <= MAX_SDM_ROUTE_STORE_COUNT");
  EXPECT_EQ(call(SHA_256, 22, 15, 192, 240, 16), "FIRST_HASH_INSERTION_INDEX < DWORD(bitstream.size())");
  EXPECT_EQ(call(170, 2, 15, 192, 240, 16),
            "hash == ZAV_COMMON_XML_ENUM_SHA_256 || hash == ZAV_COMMON_XML_ENUM_SHA_384");
  EXPECT_EQ(call(SHA_256, 2, 15, 193, 240, 16), "((MAX_ROUTE_PER_BLOCK * 2) % 8) == 0");
  EXPECT_EQ(call(SHA_256, 2, 15, 248, 240, 8), "MAX_ROUTE_PER_BLOCK <= MAX_SDM_ROUTE_STORE_COUNT");
  EXPECT_EQ(call(SHA_256, 2, 15, 192, 240, 0), "ROUTE_ALIGNEMENT > 0");
  EXPECT_EQ(call(SHA_256, 2, 15, 192, 248, 16), "(MAX_SDM_ROUTE_STORE_COUNT % ROUTE_ALIGNEMENT) == 0");
  EXPECT_EQ(call(SHA_384, 2, 15, 184, 240, 8), "(HASH_COUNT_PER_BLOCK % HASH_BYTE) == 0");

  SECTION short_block(make_section(3, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK));
  KESTRO_RELEASE_ARRAY(short_block.blocks[3].data);
  short_block.blocks[3] = make_block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 2048, 9);
  EXPECT_EQ(error_text([&] { run(short_block.blocks, SHA_256, 8); }), "block.size == BLOCK_SIZE");
  SECTION cmf(make_section(3, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK));
  cmf.blocks[3].set_type(KESTRO_CPU_BISTREAM_CMF_BLOCK);
  EXPECT_EQ(error_text([&] { run(cmf.blocks, SHA_256, 8); }),
            "block.type != KESTRO_CPU_BISTREAM_CMF_BLOCK && block.type != "
            "KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK && block.type != "
            "KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK && block.type != KESTRO_INVALID_BITSTREAM_BLOCK");
  std::vector<KESTRO_BITSTREAM_BLOCK> empty;
  EXPECT_EQ(error_text([&] { run(empty, SHA_256, 8); }), "bitstream.size()");
}

// An error on a hashing worker reaches the caller once, on its own thread,
// after every worker has ended; the section is left as it was.
TEST(HashAndRoute, WorkerErrorIsRaisedOnTheCallingThread) {
  for (DWORD threads : {8u, 1u}) {
    SECTION s(make_section(600, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK));
    BYTE* lost = s.blocks[400].data;
    s.blocks[400].data = nullptr;
    const size_t given = s.blocks.size();
    const std::string error = error_text([&] { run(s.blocks, SHA_256, threads); });
    EXPECT_EQ(error,
              threads > 1 ? "block->data != NULL" : "block.data != NULL && block.size > 0 && block.hash_data == NULL");
    EXPECT_EQ(s.blocks.size(), given);
    for (const auto& b : s.blocks) EXPECT_EQ(b.hash_data, nullptr);
    s.blocks[400].data = lost;
  }
}

// A hashing worker the system cannot start (none at all, or the second) is
// a refusal for lack of resources with the start's check text, raised once
// the started worker ended; the section is left as it was.
TEST(HashAndRoute, WorkerThatCannotStartIsAResourceRefusal) {
  for (size_t allowed : {0u, 1u}) {
    SCOPED_TRACE(allowed);
    SECTION s(make_section(600, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK));
    const size_t given = s.blocks.size();
    {
      THREAD_STARTS_LIMIT limit(allowed);
      EXPECT_EQ(resource_refusal_text([&] { run(s.blocks, SHA_256, 8); }), "threads[active] != 0");
    }
    EXPECT_EQ(s.blocks.size(), given);
    for (const auto& b : s.blocks) EXPECT_EQ(b.hash_data, nullptr);
  }
}

// The test layout: 2-byte digests from first bytes and one byte per route.
TEST(HashAndRoute, TestLayoutUsesFirstBytes) {
  const DWORD block_size = 16 + 16 + 2 * 4;  // header, 16 route bytes, 4 digests
  std::vector<KESTRO_BITSTREAM_BLOCK> s;
  for (DWORD i = 0; i < 8; ++i) {
    BYTE* data = new BYTE[block_size]();
    KESTRO_TRACK_ARRAY(data);
    data[0] = static_cast<BYTE>(i < 2 ? 0x30 + i : i % 4);
    s.emplace_back(i < 2 ? KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK : KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK,
                   block_size, data, false, "");
  }
  const auto routes = KESTRO_BITSTREAM_FORMAT::hash_and_route_data(s, SHA_256, 8, 2, 2, block_size, 16, 32, 16, true);
  // Blocks 2..7 carry first bytes 2 3 0 1 2 3; hash blocks at 2 and 6.
  EXPECT_EQ(routes, (std::vector<VOREN_TK_BLOCK_ROUTING>{VOREN_TK_BLOCK_ROUTING(2), VOREN_TK_BLOCK_ROUTING(3)}));
  ASSERT_EQ(hash_block_indexes(s), (std::vector<DWORD>{2, 6}));
  const BYTE* h1 = s[2].data;
  EXPECT_EQ(get_dword(h1 + 8), 4u);
  EXPECT_EQ(get_dword(h1 + 12), 5u);
  EXPECT_EQ(get_dword(h1 + 4), 16u + 8 + 5);
  const BYTE digests[8] = {2, 2, 3, 3, 0, 0, 0xAA, 0xAA};
  EXPECT_EQ(0, std::memcmp(h1 + 16, digests, 8));
  const BYTE table[5] = {0, 0x55, 1, 2, 3};
  EXPECT_EQ(0, std::memcmp(h1 + 24, table, 5));
  release_section(s);
}

// A thread count far above the work is only an upper bound: the run uses no
// more workers than it has jobs and gives the bytes of a one-thread run.
TEST(HashAndRoute, HugeThreadCountIsAnUpperBound) {
  for (DWORD threads : {0x40000000u, 0xFFFFFFFFu}) {
    SECTION one(make_section(20, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK));
    SECTION many(make_section(20, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK));
    EXPECT_EQ(run(one.blocks, SHA_256, 1), run(many.blocks, SHA_256, threads));
    ASSERT_EQ(one.blocks.size(), many.blocks.size());
    for (size_t i = 0; i < one.blocks.size(); ++i)
      EXPECT_EQ(0, std::memcmp(one.blocks[i].data, many.blocks[i].data, 4096)) << threads << " block " << i;
  }
}
