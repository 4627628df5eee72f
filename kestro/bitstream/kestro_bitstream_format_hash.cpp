// Hash-block insertion and the digests of a section, hashed on bounded
// worker threads.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "kestro_bitstream_format.h"
#include "kestro_jobs.h"
#include "zav_common.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// The test layout: 2-byte digests, one byte per route.
constexpr DWORD TEST_HASH_BYTE = 2;
constexpr BYTE TEST_LATER_HASH_DIGEST = 0xAA;
bool is_hash_block(const KESTRO_BITSTREAM_BLOCK& block) {
  return block.type == KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
         block.type == KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK;
}

// The route a block announces: its channel, or in test mode its first byte.
VOREN_TK_BLOCK_ROUTING block_route(const KESTRO_BITSTREAM_BLOCK& block, bool test) {
  return test ? static_cast<VOREN_TK_BLOCK_ROUTING>(block.data[0]) : block.routing;
}

// The route a block sends on in the stream, as the route tables announce it
// (test mode: 0x55 for a later hash block, else the first byte).
DWORD sent_route(const KESTRO_BITSTREAM_BLOCK& block, bool test) {
  if (!test) return block.routing;
  return block.type == KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK ? 0x55 : block.data[0];
}

// Appends the routes of one written hash block to the device's store.
void deliver_routes(const KESTRO_BITSTREAM_BLOCK& block, DWORD index, DWORD HASH_BYTE, bool test,
                    std::deque<DWORD>& store) {
  const KESTRO_BLOCK_READER reader(block.data, block.size);
  const KESTRO_HASH_BLOCK_HEADER header = kestro_read_hash_block_header(reader);
  const uint64_t table = kestro_hash_block_digest_offset(header.count, HASH_BYTE);
  const uint64_t table_bytes = test ? header.routes : kestro_hash_block_route_bytes(header.routes);
  KESTRO_CHECK_MSG(reader.holds(table, table_bytes),
                   "Route check: hash block %u holds %u digests and %u routes, more than its %u bytes", index,
                   header.count, header.routes, block.size);
  const BYTE* entries = reader.bytes(table, table_bytes, "route table");
  for (uint64_t j = 0; j < header.routes; ++j) store.push_back(test ? entries[j] : kestro_hash_block_route(entries, j));
}

// Reads the routes back as the device meets them: the main descriptor's
// first, then each hash block's table. Every block after the first hash
// block must find its own route waiting, and no delivery may raise the
// store above its capacity. A section the route rules cannot serve is
// refused here rather than written with a wrong table.
void check_route_store(const std::vector<KESTRO_BITSTREAM_BLOCK>& section,
                       const std::vector<VOREN_TK_BLOCK_ROUTING>& descriptor_routes, DWORD HASH_BYTE,
                       DWORD ROUTES_COUNT_TO_SKIP, DWORD MAX_SDM_ROUTE_STORE_COUNT, bool test) {
  KESTRO_CHECK(descriptor_routes.size() <= ROUTES_COUNT_TO_SKIP);
  std::deque<DWORD> store(descriptor_routes.begin(), descriptor_routes.end());
  bool started = false;
  for (DWORD i = 0; i < DWORD(section.size()); ++i) {
    const KESTRO_BITSTREAM_BLOCK& block = section[i];
    if (!started) {
      if (block.type != KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK) continue;
      started = true;
    } else {
      KESTRO_CHECK_MSG(!store.empty(), "Route check: block %u of the section finds no route in the store", i);
      KESTRO_CHECK_MSG(store.front() == sent_route(block, test),
                       "Route check: block %u is announced on route %u but sent on route %u", i, store.front(),
                       sent_route(block, test));
      store.pop_front();
      if (block.type != KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK) continue;
    }
    deliver_routes(block, i, HASH_BYTE, test, store);
    KESTRO_CHECK_MSG(store.size() <= MAX_SDM_ROUTE_STORE_COUNT,
                     "Route check: hash block %u raises the route store to %u routes, above %u", i,
                     static_cast<unsigned>(store.size()), MAX_SDM_ROUTE_STORE_COUNT);
  }
  KESTRO_CHECK_MSG(store.empty(), "Route check: %u routes are announced for blocks that never come",
                   static_cast<unsigned>(store.size()));
}

// Blocks a worker takes at a time: runs of 64 KB keep the shared counter
// cold, yet leave the workers finishing within a few tens of microseconds of
// each other.
constexpr size_t HASH_BATCH_MAX = 16;
// How often the calling thread looks at a run it needs before it sleeps
// until a worker stores it.
constexpr unsigned HASH_RUN_LOOKS = 64;

// The blocks the digest workers hash: the hashable ones, later hash blocks
// aside (their bytes are complete only once the digests behind them are in).
bool hashed_by_workers(const KESTRO_BITSTREAM_BLOCK& block) {
  return block.hashable && block.type != KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK;
}

// The digest of one block as new[] bytes, after the checks of the block
// worker.
BYTE* block_digest(const KESTRO_BITSTREAM_BLOCK* block, bool sha384) {
  KESTRO_CHECK(block != NULL);
  KESTRO_CHECK(block->data != NULL);
  KESTRO_CHECK(block->size > 0);
  KESTRO_CHECK(block->hash_data == NULL);
  BYTE* digest =
      ZAV_COMMON::get_block_sha(block->data, block->size, KESTRO_BITSTREAM_FORMAT::get_hash_kind(sha384).digest_size);
  KESTRO_CHECK_MSG(digest != NULL, "SHA digest of %u bytes failed", block->size);
  return digest;
}

// The blocks of one hashing run, shared by its workers. Each worker takes
// the next run of blocks until none is left, so no worker waits for another
// to hand it work and a slow worker holds up no more than its last run.
// Digests go to one array, not to the blocks: the calling thread may copy
// the blocks meanwhile, and each worker frees its own digest buffers.
struct HASH_RUN {
  const KESTRO_BITSTREAM_BLOCK* const* blocks;
  size_t count;
  size_t batch;
  size_t batches;
  bool sha384;
  DWORD digest_size;
  BYTE* digests;
  // Per run of blocks: set once its digests are stored.
  std::unique_ptr<std::atomic<bool>[]> done;
  std::atomic<size_t> taken{0};
  // Set by a worker whose block failed, or by a caller that gives up: the
  // workers stop at their next run.
  std::atomic<bool> failed{false};
  // The calling thread asleep until a run is stored or a worker fails. A
  // worker stores, then looks at `waiters`; the caller counts itself in,
  // then looks at the run: one of them always sees the other.
  std::atomic<int> waiters{0};
  std::mutex mutex;
  std::condition_variable stored;

  void wake_caller() {
    if (waiters.load() == 0) return;
    { std::lock_guard<std::mutex> lock(mutex); }
    stored.notify_all();
  }
};

// The worker of a run. The last runs go first, so that the calling thread,
// which fills the hash blocks back to front, can follow the workers instead
// of waiting for all of them.
int hash_run_thread_callback(void* argument) {
  HASH_RUN* run = static_cast<HASH_RUN*>(argument);
  while (!run->failed.load(std::memory_order_relaxed)) {
    const size_t taken = run->taken.fetch_add(1, std::memory_order_relaxed);
    if (taken >= run->batches) break;
    const size_t index = run->batches - 1 - taken;
    const size_t end = std::min(run->count, (index + 1) * run->batch);
    // A failed block stops the other workers and wakes the caller; its error
    // leaves through the job.
    KESTRO_CLEANUP mark_failed([run] {
      run->failed.store(true);
      run->wake_caller();
    });
    for (size_t k = index * run->batch; k < end; ++k) {
      const std::unique_ptr<BYTE[]> digest(block_digest(run->blocks[k], run->sha384));
      std::memcpy(run->digests + k * run->digest_size, digest.get(), run->digest_size);
    }
    mark_failed.dismiss();
    run->done[index].store(true);
    run->wake_caller();
  }
  return 0;
}
}  // namespace

// The workers hashing the given blocks, started on construction. The calling
// thread reads the digest of the index-th block through digest(), which
// waits for its run; finish joins the workers and raises the first error on
// the calling thread. Left by an exception, the workers stop after their
// current run and are joined.
class KESTRO_HASHING_WORKERS {
 public:
  KESTRO_HASHING_WORKERS(std::vector<const KESTRO_BITSTREAM_BLOCK*> blocks, bool sha384, DWORD thread_count)
      : m_blocks(std::move(blocks)) {
    m_run.blocks = m_blocks.data();
    m_run.count = m_blocks.size();
    m_run.batch = std::max<size_t>(1, std::min<size_t>(HASH_BATCH_MAX, m_blocks.size() / (uint64_t{thread_count} * 8)));
    m_run.batches = (m_run.count + m_run.batch - 1) / m_run.batch;
    m_run.sha384 = sha384;
    m_run.digest_size = KESTRO_BITSTREAM_FORMAT::get_hash_kind(sha384).digest_size;
    m_digests.reset(new BYTE[m_run.count * m_run.digest_size]);
    m_run.digests = m_digests.get();
    m_run.done.reset(new std::atomic<bool>[m_run.batches]());
    // The thread count is an upper bound: no more workers than runs.
    m_jobs.emplace(static_cast<DWORD>(std::min<size_t>(thread_count, m_run.batches)), "threads[active] != 0");
    for (DWORD started = 0; started < m_jobs->thread_count(); ++started)
      if (!m_jobs->start(KESTRO_JOB{hash_run_thread_callback, &m_run})) break;
    // A failed start is raised once the started workers are done.
    if (m_jobs->failed()) {
      m_run.failed.store(true);
      finish();
    }
  }

  // The workers still hashing stop after their current run and are joined
  // (m_jobs, the last member).
  ~KESTRO_HASHING_WORKERS() { m_run.failed.store(true); }

  KESTRO_HASHING_WORKERS(const KESTRO_HASHING_WORKERS&) = delete;
  KESTRO_HASHING_WORKERS& operator=(const KESTRO_HASHING_WORKERS&) = delete;

  size_t count() const { return m_run.count; }

  // The digest of the index-th given block, once its run is done.
  const BYTE* digest(size_t index) {
    KESTRO_CHECK(index < m_run.count);
    std::atomic<bool>& done = m_run.done[index / m_run.batch];
    const auto ended = [&] { return done.load() || m_run.failed.load(); };
    for (unsigned looks = 0; !ended(); ++looks) {
      if (looks < HASH_RUN_LOOKS) continue;
      m_run.waiters.fetch_add(1);
      {
        std::unique_lock<std::mutex> lock(m_run.mutex);
        m_run.stored.wait(lock, ended);
      }
      m_run.waiters.fetch_sub(1);
    }
    if (!done.load()) {
      finish();
      KESTRO_ERROR("%s", "A hashing worker stopped without an error");
    }
    return m_digests.get() + index * m_run.digest_size;
  }

  void finish() { m_jobs->finish(); }

 private:
  std::vector<const KESTRO_BITSTREAM_BLOCK*> m_blocks;
  std::unique_ptr<BYTE[]> m_digests;
  HASH_RUN m_run;
  // Last: the workers are joined before the run and the blocks go.
  std::optional<KESTRO_JOBS> m_jobs;
};

namespace {
// Starts the workers on the blocks they hash; null when there are none.
std::unique_ptr<KESTRO_HASHING_WORKERS> start_hashing(const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, bool sha384,
                                                      DWORD thread_count) {
  std::vector<const KESTRO_BITSTREAM_BLOCK*> hashed;
  for (const KESTRO_BITSTREAM_BLOCK& block : bitstream)
    if (hashed_by_workers(block)) hashed.push_back(&block);
  if (hashed.empty()) return nullptr;
  return std::make_unique<KESTRO_HASHING_WORKERS>(std::move(hashed), sha384, thread_count);
}

// Releases what a failed run made: digests that the given section did not
// hold, and the buffers of the inserted hash blocks.
void release_failed_run(std::vector<KESTRO_BITSTREAM_BLOCK>& section,
                        const std::unordered_set<const BYTE*>& given_digests,
                        std::vector<BYTE*>& hash_buffers) noexcept {
  for (KESTRO_BITSTREAM_BLOCK& block : section) {
    if (block.hash_data != nullptr && given_digests.count(block.hash_data) == 0) delete[] block.hash_data;
    block.hash_data = nullptr;
  }
  for (BYTE*& buffer : hash_buffers) kestro_release_owned_record(buffer, true);
}

// The parameters of one run, as the caller gives them.
struct HASH_RUN_PARAMETERS {
  DWORD first_insertion_index;
  DWORD routes_to_skip;  // routes the main descriptor carries
  DWORD block_size;
  DWORD routes_per_block;
  DWORD route_store;
  DWORD route_alignment;
  bool test;
};

// The hash block layout that the parameters give.
struct HASH_BLOCK_LAYOUT {
  const KESTRO_BITSTREAM_HASH_KIND* kind;
  DWORD hash_byte;
  DWORD hash_count_per_block;
};

// Checks the parameters and the given blocks before anything changes, and
// works out how many digests a hash block holds.
HASH_BLOCK_LAYOUT check_parameters(const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, DWORD hash,
                                   const HASH_RUN_PARAMETERS& run) {
  KESTRO_CHECK_MSG(!bitstream.empty(), "%s", "bitstream.size()");
  KESTRO_CHECK_MSG(run.first_insertion_index < bitstream.size(), "%s",
                   "FIRST_HASH_INSERTION_INDEX < DWORD(bitstream.size())");
  const KESTRO_BITSTREAM_HASH_KIND* kind = KESTRO_BITSTREAM_FORMAT::get_hash_kind(hash);
  KESTRO_CHECK_MSG(kind != nullptr, "%s", "hash == ZAV_COMMON_XML_ENUM_SHA_256 || hash == ZAV_COMMON_XML_ENUM_SHA_384");
  // A full route table fills whole bytes.
  KESTRO_CHECK_MSG(run.routes_per_block % KESTRO_HASH_BLOCK_ROUTES_PER_BYTE == 0, "%s",
                   "((MAX_ROUTE_PER_BLOCK * 2) % 8) == 0");
  KESTRO_CHECK_MSG(run.routes_per_block <= run.route_store, "%s", "MAX_ROUTE_PER_BLOCK <= MAX_SDM_ROUTE_STORE_COUNT");
  KESTRO_CHECK_MSG(uint64_t{run.routes_per_block} + run.routes_to_skip <= run.route_store, "%s",
                   "(MAX_ROUTE_PER_BLOCK + ROUTES_COUNT_TO_SKIP) <= MAX_SDM_ROUTE_STORE_COUNT");
  // Batches are multiples of the alignment, which must not be 0.
  KESTRO_CHECK_MSG(run.route_alignment > 0, "%s", "ROUTE_ALIGNEMENT > 0");
  KESTRO_CHECK_MSG(run.routes_per_block % run.route_alignment == 0, "%s",
                   "(MAX_ROUTE_PER_BLOCK % ROUTE_ALIGNEMENT) == 0");
  KESTRO_CHECK_MSG(run.route_store % run.route_alignment == 0, "%s",
                   "(MAX_SDM_ROUTE_STORE_COUNT % ROUTE_ALIGNEMENT) == 0");
  const DWORD hash_byte = run.test ? TEST_HASH_BYTE : kind->digest_size;
  // The room kept for the entries of a full route table (test layout: a
  // byte per route).
  const uint64_t route_table_bytes =
      run.test ? uint64_t{run.routes_per_block} : kestro_hash_block_route_bytes(run.routes_per_block);
  KESTRO_CHECK_MSG(route_table_bytes + KESTRO_HASH_BLOCK_HEADER_SIZE < run.block_size,
                   "Block size %u cannot hold a hash block header and a route table of %u bytes", run.block_size,
                   static_cast<unsigned>(route_table_bytes));
  const uint64_t digest_bytes = run.block_size - route_table_bytes - KESTRO_HASH_BLOCK_HEADER_SIZE;
  KESTRO_CHECK_MSG(digest_bytes % hash_byte == 0, "%s", "(HASH_COUNT_PER_BLOCK % HASH_BYTE) == 0");
  const DWORD hash_count_per_block = static_cast<DWORD>(digest_bytes / hash_byte);
  // One slot chains the next hash block, so a hash block needs a second one
  // for the blocks it covers.
  KESTRO_CHECK_MSG(hash_count_per_block >= 2, "A hash block of %u bytes holds %u digests; at least 2 are needed",
                   run.block_size, hash_count_per_block);
  for (const KESTRO_BITSTREAM_BLOCK& block : bitstream) {
    KESTRO_CHECK(
        block.type != KESTRO_CPU_BISTREAM_CMF_BLOCK && block.type != KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK &&
        block.type != KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK && block.type != KESTRO_INVALID_BITSTREAM_BLOCK);
    KESTRO_CHECK_MSG(block.size == run.block_size, "%s", "block.size == BLOCK_SIZE");
    // The test layout reads each block's first byte.
    if (run.test) KESTRO_CHECK(block.data != NULL);
  }
  return {kind, hash_byte, hash_count_per_block};
}

// The section with its hash blocks in place: the blocks before the
// insertion index, then a hash block wherever the digest slots or the
// device's route store call for one. The new hash blocks are empty.
struct HASH_BLOCK_PLACEMENT {
  std::vector<KESTRO_BITSTREAM_BLOCK> section;
  std::vector<BYTE*> hash_buffers;                        // of the inserted hash blocks
  std::vector<VOREN_TK_BLOCK_ROUTING> descriptor_routes;  // the routes the main descriptor carries
  size_t hash_blocks = 0;
};

void place_hash_blocks(const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, const std::vector<DWORD>& hashable_after,
                       const HASH_BLOCK_LAYOUT& layout, const HASH_RUN_PARAMETERS& run,
                       HASH_BLOCK_PLACEMENT& placement) {
  const DWORD block_count = DWORD(bitstream.size());
  const DWORD first = run.first_insertion_index;
  const uint64_t skipped = std::min<uint64_t>(block_count - first, run.routes_to_skip);
  std::vector<KESTRO_BITSTREAM_BLOCK>& section = placement.section;
  section.reserve(block_count + block_count / (layout.hash_count_per_block - 1) + 2);

  uint64_t total_routes = block_count - first;
  uint64_t accumulate_routes = skipped;
  uint64_t current_sdm_route_count = skipped;
  uint64_t free_digest_slots = 0;
  for (DWORD i = 0; i < block_count; ++i) {
    const KESTRO_BITSTREAM_BLOCK& block = bitstream[i];
    if (i < first) {
      section.push_back(block);
      continue;
    }
    KESTRO_CHECK(total_routes >= accumulate_routes);
    const uint64_t hashable_left = hashable_after[i];
    // A hash block goes here for the first block, for the last free digest
    // slot when more hashable blocks follow, and whenever the device would
    // otherwise hold its last route with more to come (the hash block uses
    // that route itself and delivers the rest).
    const bool insert = i == first || (free_digest_slots == 1 && hashable_left >= 2) ||
                        (current_sdm_route_count == 1 && total_routes - accumulate_routes >= 1);
    if (insert) {
      const bool first_hash_block = placement.hash_blocks == 0;
      BYTE* buffer = new BYTE[run.block_size]();
      KESTRO_TRACK_ARRAY(buffer);
      placement.hash_buffers.push_back(buffer);
      section.emplace_back(first_hash_block ? KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK
                                            : KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK,
                           run.block_size, buffer, false, std::string());
      placement.hash_blocks += 1;
      if (!first_hash_block) total_routes += 1;
      free_digest_slots = std::min<uint64_t>(hashable_left, layout.hash_count_per_block);
      if (first_hash_block) {
        for (uint64_t k = 0; k < skipped; ++k)
          placement.descriptor_routes.push_back(block_route(bitstream[first + k], run.test));
      } else {
        KESTRO_CHECK(current_sdm_route_count > 0);
        current_sdm_route_count -= 1;
      }
      uint64_t planned = std::min<uint64_t>(total_routes - accumulate_routes, run.routes_per_block);
      if (planned + current_sdm_route_count > run.route_store)
        planned = (run.route_store - current_sdm_route_count) / run.route_alignment * run.route_alignment;
      current_sdm_route_count += planned;
      accumulate_routes += planned;
    }
    KESTRO_CHECK(current_sdm_route_count > 0);
    current_sdm_route_count -= 1;
    if (free_digest_slots > 0 && block.hashable) free_digest_slots -= 1;
    section.push_back(block);
  }
}
}  // namespace

int hash_block_thread_callback(void* argument) {
  KESTRO_BITSTREAM_BLOCK* block = static_cast<KESTRO_BITSTREAM_BLOCK*>(argument);
  KESTRO_CHECK(block != NULL);
  block->hash_data = block_digest(block, block->sha384);
  return 0;
}

std::vector<VOREN_TK_BLOCK_ROUTING> KESTRO_BITSTREAM_FORMAT::hash_and_route_data(
    std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, DWORD hash, DWORD thread_count, DWORD FIRST_HASH_INSERTION_INDEX,
    DWORD ROUTES_COUNT_TO_SKIP, DWORD BLOCK_SIZE, DWORD MAX_ROUTE_PER_BLOCK, DWORD MAX_SDM_ROUTE_STORE_COUNT,
    DWORD ROUTE_ALIGNEMENT, bool test) {
  const HASH_RUN_PARAMETERS run{FIRST_HASH_INSERTION_INDEX, ROUTES_COUNT_TO_SKIP, BLOCK_SIZE, MAX_ROUTE_PER_BLOCK,
                                MAX_SDM_ROUTE_STORE_COUNT,  ROUTE_ALIGNEMENT,     test};
  const HASH_BLOCK_LAYOUT layout = check_parameters(bitstream, hash, run);

  const DWORD block_count = DWORD(bitstream.size());
  // hashable_after[i]: hashable blocks at or after index i.
  std::vector<DWORD> hashable_after(block_count + 1, 0);
  for (DWORD i = block_count; i > 0; --i)
    hashable_after[i - 1] = hashable_after[i] + (bitstream[i - 1].hashable ? 1 : 0);

  // A short section without hashable blocks: the main descriptor carries
  // every route and no hash block is needed.
  if (hashable_after[FIRST_HASH_INSERTION_INDEX] == 0 &&
      block_count - FIRST_HASH_INSERTION_INDEX <= ROUTES_COUNT_TO_SKIP) {
    std::vector<VOREN_TK_BLOCK_ROUTING> routes;
    for (DWORD i = FIRST_HASH_INSERTION_INDEX; i < block_count; ++i) routes.push_back(block_route(bitstream[i], test));
    KESTRO_CHECK_MSG(DWORD(routes.size()) <= ROUTES_COUNT_TO_SKIP, "%s",
                     "DWORD(skipped_routes.size()) <= ROUTES_COUNT_TO_SKIP");
    return routes;
  }

  // The given blocks are hashed from here on, while the section is laid out
  // and routed.
  std::unique_ptr<KESTRO_HASHING_WORKERS> workers;
  if (!test && thread_count >= 2) workers = start_hashing(bitstream, layout.kind->sha384, thread_count);

  std::unordered_set<const BYTE*> given_digests;
  for (const KESTRO_BITSTREAM_BLOCK& block : bitstream)
    if (block.hash_data != nullptr) given_digests.insert(block.hash_data);

  // The run builds the new section aside; the caller's section changes only
  // when everything has succeeded.
  HASH_BLOCK_PLACEMENT placement;
  KESTRO_CLEANUP undo([&] { release_failed_run(placement.section, given_digests, placement.hash_buffers); });
  place_hash_blocks(bitstream, hashable_after, layout, run, placement);
  // Route tables, then their check as the device reads them, then the
  // digests (a later hash block's digest covers its route table).
  hash_data_update_route(placement.section, layout.hash_byte, ROUTES_COUNT_TO_SKIP, MAX_ROUTE_PER_BLOCK,
                         MAX_SDM_ROUTE_STORE_COUNT, ROUTE_ALIGNEMENT, test);
  check_route_store(placement.section, placement.descriptor_routes, layout.hash_byte, ROUTES_COUNT_TO_SKIP,
                    MAX_SDM_ROUTE_STORE_COUNT, test);
  hash_data_update_hash(placement.section, hash, thread_count, layout.hash_count_per_block, placement.hash_blocks > 1,
                        test, workers.get());
  undo.dismiss();
  bitstream.swap(placement.section);
  return placement.descriptor_routes;
}

void KESTRO_BITSTREAM_FORMAT::hash_data_update_hash(std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, DWORD hash,
                                                    DWORD thread_count, DWORD HASH_COUNT_PER_BLOCK,
                                                    bool several_hash_blocks, bool test,
                                                    KESTRO_HASHING_WORKERS* workers) {
  const KESTRO_BITSTREAM_HASH_KIND* kind = get_hash_kind(hash);
  KESTRO_CHECK_MSG(kind != nullptr, "%s", "hash == ZAV_COMMON_XML_ENUM_SHA_256 || hash == ZAV_COMMON_XML_ENUM_SHA_384");
  KESTRO_CHECK(bitstream.size() > 1);
  KESTRO_CHECK(bitstream.back().type != KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK &&
               bitstream.back().type != KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK);
  if (several_hash_blocks) {
    KESTRO_CHECK_MSG(bitstream.at(bitstream.size() - 2).type != KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK &&
                         bitstream.at(bitstream.size() - 2).type != KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK,
                     "%s",
                     "bitstream.at(bitstream.size()-2).type != KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK && "
                     "bitstream.at(bitstream.size()-2).type != KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK");
  }
  const DWORD HASH_BYTE = test ? TEST_HASH_BYTE : kind->digest_size;
  // With workers, the calling thread fills the hash blocks while they hash,
  // taking each digest as soon as its run is done.
  size_t worker_digests = 0;
  if (workers != nullptr) {
    worker_digests = static_cast<size_t>(std::count_if(bitstream.begin(), bitstream.end(), hashed_by_workers));
    KESTRO_CHECK(worker_digests == workers->count());
  } else if (!test) {
    multithread_hash_calculation(bitstream, hash, thread_count);
  }

  // Back to front: each hash block takes the digests gathered behind it, and
  // a later hash block's own digest (over its filled bytes) joins the list.
  std::deque<const BYTE*> hashes;
  // The gathered digests this function owns.
  std::vector<std::unique_ptr<BYTE[]>> owned;
  auto iter = bitstream.end();
  while (iter != bitstream.begin()) {
    --iter;
    if (is_hash_block(*iter)) {
      KESTRO_CHECK(DWORD(hashes.size()) <= HASH_COUNT_PER_BLOCK);
      const KESTRO_BLOCK_READER block((*iter).data, (*iter).size);
      const DWORD written = kestro_read_hash_block_header(block).count;
      KESTRO_CHECK_MSG(written == hashes.size(), "Previous calculation expect there is %d hash size, but found %d",
                       written, static_cast<int>(hashes.size()));
      // The route writer has placed the table behind these slots.
      uint64_t slot = 0;
      for (const BYTE* digest : hashes)
        std::memcpy((*iter).data + kestro_hash_block_digest_offset(slot++, HASH_BYTE), digest, HASH_BYTE);
      hashes.clear();
      owned.clear();
      KESTRO_CHECK((*iter).hash_data == NULL);
      if ((*iter).type == KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK && !test) {
        (*iter).hash_data = ZAV_COMMON::get_block_sha((*iter).data, (*iter).size, HASH_BYTE);
        KESTRO_CHECK_MSG((*iter).hash_data != NULL, "SHA digest of %u bytes failed", (*iter).size);
      }
    }
    if (!(*iter).hashable) continue;
    if (test) {
      const BYTE value =
          (*iter).type == KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK ? TEST_LATER_HASH_DIGEST : (*iter).data[0];
      owned.emplace_back(new BYTE[TEST_HASH_BYTE]{value, value});
      hashes.push_front(owned.back().get());
    } else if (workers != nullptr && hashed_by_workers(*iter)) {
      hashes.push_front(workers->digest(--worker_digests));
    } else {
      KESTRO_CHECK((*iter).hash_data != NULL);
      owned.emplace_back((*iter).hash_data);
      (*iter).hash_data = nullptr;
      hashes.push_front(owned.back().get());
    }
  }
  if (workers != nullptr) workers->finish();
  KESTRO_CHECK(hashes.size() == 0);
}

void KESTRO_BITSTREAM_FORMAT::multithread_hash_calculation(std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, DWORD hash,
                                                           DWORD thread_count) {
  const KESTRO_BITSTREAM_HASH_KIND* kind = get_hash_kind(hash);
  KESTRO_CHECK_MSG(kind != nullptr, "%s", "hash == ZAV_COMMON_XML_ENUM_SHA_256 || hash == ZAV_COMMON_XML_ENUM_SHA_384");
  if (thread_count < 2) {
    for (KESTRO_BITSTREAM_BLOCK& block : bitstream) {
      if (!hashed_by_workers(block)) continue;
      KESTRO_CHECK(block.data != NULL && block.size > 0 && block.hash_data == NULL);
      block.hash_data = ZAV_COMMON::get_block_sha(block.data, block.size, kind->digest_size);
      KESTRO_CHECK_MSG(block.hash_data != NULL, "SHA digest of %u bytes failed", block.size);
    }
    return;
  }
  std::unique_ptr<KESTRO_HASHING_WORKERS> workers = start_hashing(bitstream, kind->sha384, thread_count);
  if (workers == nullptr) return;
  workers->finish();
  size_t index = 0;
  for (KESTRO_BITSTREAM_BLOCK& block : bitstream) {
    if (!hashed_by_workers(block)) continue;
    block.hash_data = new BYTE[kind->digest_size];
    std::memcpy(block.hash_data, workers->digest(index++), kind->digest_size);
  }
}

DWORD KESTRO_BITSTREAM_FORMAT::get_hashasble_count(const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, DWORD index) {
  DWORD count = 0;
  for (size_t i = index; i < bitstream.size(); ++i)
    if (bitstream[i].hashable) ++count;
  return count;
}

bool KESTRO_BITSTREAM_FORMAT::make_sure_all_previous_cpu_is_marked(const std::vector<bool>& flags, DWORD n) {
  if (n > flags.size()) return false;
  return std::all_of(flags.begin(), flags.begin() + n, [](bool flag) { return flag; });
}
