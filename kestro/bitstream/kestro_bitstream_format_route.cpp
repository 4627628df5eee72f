// Route distribution: how many of a section's routes each hash block
// carries, and their 2-bit tables.
#include <algorithm>
#include <deque>

#include "kestro_bitstream_format.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// The code a hash block opens with, from the enum-name map.
const DWORD HASHES_ACTION = get_enum_from_string("ACTION", "HASHES_ACTION");
// Test layout: a later hash block's route byte.
constexpr BYTE TEST_LATER_HASH_ROUTE = 0x55;

// What the first pass learns of one hash block.
struct HASH_BLOCK_PLAN {
  BYTE* data;
  DWORD size;
  uint64_t accumulate_consumed;  // routed blocks after the first hash block, up to and including this one
  uint64_t block_consumed;       // routed blocks since the previous hash block
  DWORD hash_count;              // digests this hash block carries
};

// A section whose routes cannot be spread over its hash blocks within the
// device's route store.
#define ROUTE_CHECK(cond)                                                                               \
  do {                                                                                                  \
    if (!(cond))                                                                                        \
      KESTRO_ERROR(                                                                                     \
          "Unable to route the section within a store of %u routes: %s (hash block %u of %u, %u of %u " \
          "routes delivered)",                                                                          \
          MAX_SDM_ROUTE_STORE_COUNT, #cond, block_index + 1, block_total,                               \
          static_cast<unsigned>(block_accumulated_route), static_cast<unsigned>(total_routes));         \
  } while (0)
}  // namespace

void KESTRO_BITSTREAM_FORMAT::hash_data_update_route(std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, DWORD HASH_BYTE,
                                                     DWORD ROUTES_COUNT_TO_SKIP, DWORD MAX_ROUTE_PER_BLOCK,
                                                     DWORD MAX_SDM_ROUTE_STORE_COUNT, DWORD ROUTE_ALIGNEMENT,
                                                     bool test) {
  // First pass: the routes to deliver (all but the ones the main descriptor
  // carries) and, per hash block, what it has consumed and must cover.
  bool started = false;
  uint64_t n = 0;
  DWORD hash_count = 0;
  uint64_t previous_consumed = 0;
  std::deque<BYTE> routings;
  std::deque<BYTE*> hash_block_datas;
  std::deque<uint64_t> accumulate_consumed;
  std::deque<uint64_t> block_consumed;
  std::deque<DWORD> hash_counts;
  std::deque<DWORD> hash_block_sizes;
  for (const KESTRO_BITSTREAM_BLOCK& block : bitstream) {
    if (block.type == KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK) {
      KESTRO_CHECK(!started);
      started = true;
      KESTRO_CHECK(hash_count == 0);
      hash_block_datas.push_back(block.data);
      hash_block_sizes.push_back(block.size);
      accumulate_consumed.push_back(n);
      block_consumed.push_back(n - previous_consumed);
      previous_consumed = n;
      continue;
    }
    if (block.type == KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK) KESTRO_CHECK(started);
    if (!started) continue;
    if (n >= ROUTES_COUNT_TO_SKIP) {
      if (test)
        routings.push_back(block.type == KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK ? TEST_LATER_HASH_ROUTE
                                                                                        : block.data[0]);
      else
        routings.push_back(static_cast<BYTE>(block.routing));
    }
    n += 1;
    if (block.hashable) hash_count += 1;
    if (block.type == KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK) {
      hash_block_datas.push_back(block.data);
      hash_block_sizes.push_back(block.size);
      accumulate_consumed.push_back(n);
      block_consumed.push_back(n - previous_consumed);
      previous_consumed = n;
      hash_counts.push_back(hash_count);
      hash_count = 0;
    }
  }
  hash_counts.push_back(hash_count);
  KESTRO_CHECK(hash_block_datas.size() > 0 && hash_block_datas.size() == accumulate_consumed.size() &&
               hash_block_datas.size() == block_consumed.size() && hash_block_datas.size() == hash_counts.size());

  // Second pass: each hash block delivers what the coming blocks need, as far
  // as the store allows, in batches of the alignment.
  const uint64_t total_routes = routings.size();
  uint64_t current_sdm_route_count = std::min<uint64_t>(ROUTES_COUNT_TO_SKIP, total_routes);
  uint64_t block_accumulated_route = 0;
  KESTRO_CHECK(started);
  const DWORD block_total = DWORD(hash_block_datas.size());
  for (DWORD block_index = 0; block_index < block_total; ++block_index) {
    BYTE* data = hash_block_datas.front();
    const uint64_t K = hash_counts.front();
    const uint64_t digests_end = KESTRO_HASH_BLOCK_HEADER_SIZE + K * HASH_BYTE;
    KESTRO_CHECK_MSG(digests_end <= hash_block_sizes.front(),
                     "Hash block %u of %u must hold %u digests, more than its %u bytes", block_index + 1, block_total,
                     static_cast<unsigned>(K), hash_block_sizes.front());
    put_dword(data + KESTRO_HASH_BLOCK_CODE_OFFSET, HASHES_ACTION);
    put_dword(data + KESTRO_HASH_BLOCK_COUNT_OFFSET, static_cast<DWORD>(K));
    if (block_accumulated_route >= total_routes) {
      put_dword(data + KESTRO_HASH_BLOCK_SIZE_OFFSET, static_cast<DWORD>(digests_end));
    } else {
      // Routes still wanted after this block. Near the end of a section the
      // consumed count can pass the queue's length (the queue leaves out the
      // main descriptor's routes); that hash block then delivers the rest,
      // as the last one does.
      uint64_t current_route_count =
          total_routes > accumulate_consumed.front() ? total_routes - accumulate_consumed.front() : 0;
      if (current_route_count == 0) {
        ROUTE_CHECK(hash_block_datas.size() == 1);
        current_route_count = routings.size();
        ROUTE_CHECK(current_route_count <= MAX_ROUTE_PER_BLOCK);
      }
      ROUTE_CHECK(current_sdm_route_count >= block_consumed.front());
      const uint64_t held = current_sdm_route_count - block_consumed.front();
      uint64_t R = std::min<uint64_t>(MAX_ROUTE_PER_BLOCK, current_route_count);
      if (held + R > MAX_SDM_ROUTE_STORE_COUNT)
        R = (MAX_SDM_ROUTE_STORE_COUNT - held) / ROUTE_ALIGNEMENT * ROUTE_ALIGNEMENT;
      R = std::min<uint64_t>(R, routings.size());
      ROUTE_CHECK(routings.size());
      const uint64_t table_bytes = test ? R : 4 * ((R + 15) / 16);
      KESTRO_CHECK_MSG(digests_end + table_bytes <= hash_block_sizes.front(),
                       "Hash block %u of %u must hold %u digests and %u routes, more than its %u bytes",
                       block_index + 1, block_total, static_cast<unsigned>(K), static_cast<unsigned>(R),
                       hash_block_sizes.front());
      put_dword(data + KESTRO_HASH_BLOCK_ROUTE_COUNT_OFFSET, static_cast<DWORD>(R));
      put_dword(data + KESTRO_HASH_BLOCK_SIZE_OFFSET, static_cast<DWORD>(digests_end + table_bytes));
      BYTE* table = data + digests_end;
      for (uint64_t j = 0; j < R; ++j) {
        if (test)
          table[j] = routings.front();
        else
          KESTRO_COMMON::copy_bits(routings.front(), 0, table, static_cast<uint32_t>(2 * j), 2);
        routings.pop_front();
      }
      current_sdm_route_count = held + R;
      block_accumulated_route += R;
      ROUTE_CHECK(block_accumulated_route <= total_routes);
    }
    hash_block_datas.pop_front();
    hash_block_sizes.pop_front();
    accumulate_consumed.pop_front();
    block_consumed.pop_front();
    hash_counts.pop_front();
  }
  {
    const DWORD block_index = block_total - 1;
    ROUTE_CHECK(routings.size() == 0);
  }
}
