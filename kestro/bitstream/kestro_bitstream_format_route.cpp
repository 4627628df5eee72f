// Route distribution: how many of a section's routes each hash block
// carries, and their 2-bit tables.
#include <algorithm>
#include <vector>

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

// The routes still to go into route tables, in stream order.
struct ROUTE_QUEUE {
  std::vector<BYTE> routes;
  size_t taken = 0;
  size_t left() const { return routes.size() - taken; }
};

// The limits of the device's route store that the tables must respect.
struct ROUTE_LIMITS {
  DWORD skipped;    // routes the main descriptor carries
  DWORD per_block;  // routes one hash block may carry
  DWORD store;      // routes the device holds at most
  DWORD alignment;  // a cut batch is a multiple of this
};

// Where the second pass stands: the store's fill and the routes delivered.
struct ROUTE_PROGRESS {
  uint64_t total_routes;
  uint64_t store_count;
  uint64_t delivered;
  DWORD block_index;
  DWORD block_total;
};

// A section whose routes cannot be spread over its hash blocks within the
// device's route store; `condition` is the rule that failed.
void route_check(bool holds, const char* condition, const ROUTE_LIMITS& limits, const ROUTE_PROGRESS& progress) {
  if (holds) return;
  KESTRO_ERROR(
      "Unable to route the section within a store of %u routes: %s (hash block %u of %u, %u of %u routes delivered)",
      limits.store, condition, progress.block_index + 1, progress.block_total,
      static_cast<unsigned>(progress.delivered), static_cast<unsigned>(progress.total_routes));
}

// The route a table announces for a block (test layout: 0x55 for a later
// hash block, else the block's first byte).
BYTE table_route(const KESTRO_BITSTREAM_BLOCK& block, bool test) {
  if (!test) return static_cast<BYTE>(block.routing);
  return block.type == KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK ? TEST_LATER_HASH_ROUTE : block.data[0];
}

// First pass: the hash blocks in order with what each has consumed and must
// cover, and the routes to deliver (all but the ones the main descriptor
// carries). Blocks before the first hash block are not routed here.
std::vector<HASH_BLOCK_PLAN> plan_hash_blocks(const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, DWORD skipped,
                                              bool test, ROUTE_QUEUE& queue) {
  std::vector<HASH_BLOCK_PLAN> plans;
  bool started = false;
  uint64_t routed = 0;
  uint64_t previous_consumed = 0;
  DWORD hash_count = 0;
  for (const KESTRO_BITSTREAM_BLOCK& block : bitstream) {
    const bool first_hash = block.type == KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK;
    const bool later_hash = block.type == KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK;
    if (first_hash) {
      KESTRO_CHECK(!started);
      started = true;
      KESTRO_CHECK(hash_count == 0);
    } else {
      if (later_hash) KESTRO_CHECK(started);
      if (!started) continue;
      if (routed >= skipped) queue.routes.push_back(table_route(block, test));
      routed += 1;
      if (block.hashable) hash_count += 1;
      if (!later_hash) continue;
      // A later hash block's own digest closes the previous one's list.
      plans.back().hash_count = hash_count;
      hash_count = 0;
    }
    plans.push_back({block.data, block.size, routed, routed - previous_consumed, 0});
    previous_consumed = routed;
  }
  KESTRO_CHECK_MSG(!plans.empty(), "%s",
                   "hash_block_datas.size() > 0 && hash_block_datas.size() == accumulate_consumed.size() && "
                   "hash_block_datas.size() == block_consumed.size() && hash_block_datas.size() == hash_counts.size()");
  plans.back().hash_count = hash_count;
  return plans;
}

// Routes one hash block delivers: what the coming blocks need, as far as
// the store allows, cut to a multiple of the alignment.
uint64_t routes_to_deliver(const HASH_BLOCK_PLAN& plan, bool last, const ROUTE_QUEUE& queue, const ROUTE_LIMITS& limits,
                           const ROUTE_PROGRESS& progress) {
  // Routes still wanted after this block. Near the end of a section the
  // consumed count can pass the queue's length (the queue leaves out the
  // main descriptor's routes); that hash block then delivers the rest, as
  // the last one does.
  uint64_t wanted =
      progress.total_routes > plan.accumulate_consumed ? progress.total_routes - plan.accumulate_consumed : 0;
  if (wanted == 0) {
    route_check(last, "hash_block_datas.size() == 1", limits, progress);
    wanted = queue.left();
    route_check(wanted <= limits.per_block, "current_route_count <= MAX_ROUTE_PER_BLOCK", limits, progress);
  }
  route_check(progress.store_count >= plan.block_consumed, "current_sdm_route_count >= block_consumed.front()", limits,
              progress);
  const uint64_t held = progress.store_count - plan.block_consumed;
  uint64_t routes = std::min<uint64_t>(limits.per_block, wanted);
  if (held + routes > limits.store) routes = (limits.store - held) / limits.alignment * limits.alignment;
  routes = std::min<uint64_t>(routes, queue.left());
  route_check(queue.left() != 0, "routings.size()", limits, progress);
  return routes;
}

// Second pass, one hash block: its header and route table.
void write_hash_block(const HASH_BLOCK_PLAN& plan, bool last, DWORD HASH_BYTE, bool test, const ROUTE_LIMITS& limits,
                      ROUTE_QUEUE& queue, ROUTE_PROGRESS& progress) {
  const uint64_t digests_end = kestro_hash_block_digest_offset(plan.hash_count, HASH_BYTE);
  KESTRO_CHECK_MSG(digests_end <= plan.size, "Hash block %u of %u must hold %u digests, more than its %u bytes",
                   progress.block_index + 1, progress.block_total, plan.hash_count, plan.size);
  KESTRO_HASH_BLOCK_HEADER header{HASHES_ACTION, static_cast<DWORD>(digests_end), plan.hash_count, 0};
  if (progress.delivered < progress.total_routes) {
    const uint64_t routes = routes_to_deliver(plan, last, queue, limits, progress);
    const uint64_t table_bytes = test ? routes : kestro_hash_block_route_table_size(routes);
    KESTRO_CHECK_MSG(digests_end + table_bytes <= plan.size,
                     "Hash block %u of %u must hold %u digests and %u routes, more than its %u bytes",
                     progress.block_index + 1, progress.block_total, plan.hash_count, static_cast<unsigned>(routes),
                     plan.size);
    header.routes = static_cast<DWORD>(routes);
    header.size = static_cast<DWORD>(digests_end + table_bytes);
    BYTE* table = plan.data + digests_end;
    for (uint64_t j = 0; j < routes; ++j) {
      const BYTE route = queue.routes[queue.taken++];
      if (test)
        table[j] = route;
      else
        kestro_set_hash_block_route(table, j, route);
    }
    progress.store_count = progress.store_count - plan.block_consumed + routes;
    progress.delivered += routes;
    route_check(progress.delivered <= progress.total_routes, "block_accumulated_route <= total_routes", limits,
                progress);
  }
  kestro_write_hash_block_header(plan.data, header);
}
}  // namespace

void KESTRO_BITSTREAM_FORMAT::hash_data_update_route(std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, DWORD HASH_BYTE,
                                                     DWORD ROUTES_COUNT_TO_SKIP, DWORD MAX_ROUTE_PER_BLOCK,
                                                     DWORD MAX_SDM_ROUTE_STORE_COUNT, DWORD ROUTE_ALIGNEMENT,
                                                     bool test) {
  const ROUTE_LIMITS limits{ROUTES_COUNT_TO_SKIP, MAX_ROUTE_PER_BLOCK, MAX_SDM_ROUTE_STORE_COUNT, ROUTE_ALIGNEMENT};
  ROUTE_QUEUE queue;
  const std::vector<HASH_BLOCK_PLAN> plans = plan_hash_blocks(bitstream, ROUTES_COUNT_TO_SKIP, test, queue);

  const uint64_t total_routes = queue.routes.size();
  ROUTE_PROGRESS progress{total_routes, std::min<uint64_t>(ROUTES_COUNT_TO_SKIP, total_routes), 0, 0,
                          DWORD(plans.size())};
  for (; progress.block_index < progress.block_total; ++progress.block_index) {
    const bool last = progress.block_index + 1 == progress.block_total;
    write_hash_block(plans[progress.block_index], last, HASH_BYTE, test, limits, queue, progress);
  }
  progress.block_index = progress.block_total - 1;
  route_check(queue.left() == 0, "routings.size() == 0", limits, progress);
}
