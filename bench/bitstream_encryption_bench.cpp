// The encryption engine over one section of 64 MiB of sector-group data
// (8192 DC0 and 8192 DC1 blocks in groups of 16 + 16, eight groups to an
// action block, so that key rolling can grow each group and its channel map)
// at UPDATE ratio 0 and 1, each run beside, in the same iterations, one plain
// EVP AES-256-CTR pass over the 64 MiB and one analysis plus
// hash_and_route_data pass over the same section: the engine's own share is
// its time less those two passes. "excess_ratio" is that share over the
// plain CTR pass (into memory already in use); "excess_ratio_less_sha" takes
// off one plain SHA-256 pass over the section too, the section hash that
// the engine renews besides hash_and_route_data. The "_cpu" counters are
// the same figures in process CPU time, which a loaded machine disturbs far
// less than the wall clock (time spent waiting for a core is left out).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "kestro_bitstream_analyzer.h"
#include "kestro_bitstream_encryption.h"
#include "kestro_encryption_builders.h"

namespace {
constexpr DWORD CHANNEL_BLOCKS = 8192;
constexpr DWORD GROUP_CHANNEL_BLOCKS = 16;
constexpr DWORD GROUPS_PER_ACTION_BLOCK = 8;
constexpr uint64_t DATA_SIZE = uint64_t{2} * CHANNEL_BLOCKS * _4K_SIZE_;  // 64 MiB
constexpr DWORD THREADS = 1;

const std::vector<BYTE>& section() {
  static const std::vector<BYTE> bytes = [] {
    using namespace kestro_encryption_builders;
    SECTION_PLAN s;
    s.plan.name = "CORE";
    const DWORD groups = CHANNEL_BLOCKS / GROUP_CHANNEL_BLOCKS;
    for (DWORD g = 0; g < groups; g += GROUPS_PER_ACTION_BLOCK) {
      s.action(std::vector<std::vector<BYTE>>(GROUPS_PER_ACTION_BLOCK,
                                              sector_group_action(2 * GROUP_CHANNEL_BLOCKS, true, true)));
      for (DWORD i = 0; i < GROUPS_PER_ACTION_BLOCK; ++i) {
        s.data(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, GROUP_CHANNEL_BLOCKS, g + i);
        s.data(KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, GROUP_CHANNEL_BLOCKS, g + i + 7);
      }
    }
    return kestro_builders::build(s.plan);
  }();
  return bytes;
}

// The real sizes of every channel, behind the section marker.
std::vector<KESTRO_ENCRYPTION_DATA_INFO> data_info() {
  std::vector<KESTRO_ENCRYPTION_DATA_INFO> info = {{KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK, 0}};
  for (DWORD g = 0; g < CHANNEL_BLOCKS / GROUP_CHANNEL_BLOCKS; ++g) {
    info.push_back({KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, GROUP_CHANNEL_BLOCKS * _4K_SIZE_});
    info.push_back({KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, GROUP_CHANNEL_BLOCKS * _4K_SIZE_});
  }
  return info;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Wall and CPU seconds of one call.
struct SPENT {
  double wall = 0;
  double cpu = 0;
  void operator+=(const SPENT& other) {
    wall += other.wall;
    cpu += other.cpu;
  }
};
template <typename F>
SPENT measure(F&& f) {
  const double cpu_start = cpu_seconds();
  const double wall = f();
  return SPENT{wall, cpu_seconds() - cpu_start};
}

void release(std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
  for (KESTRO_BITSTREAM_BLOCK& b : blocks) KESTRO_RELEASE_ARRAY(b.data);
}

// One EVP AES-256-CTR pass over the section's data into a new buffer, or
// into `reused` (memory already in use: the cipher's own cost without
// first-touch faults).
double plain_ctr_pass(const std::vector<BYTE>& bytes, BYTE* reused = nullptr) {
  const BYTE key[32] = {1, 2, 3};
  const BYTE iv[16] = {4, 5, 6};
  auto start = std::chrono::steady_clock::now();
  BYTE* out = reused != nullptr ? reused : new BYTE[DATA_SIZE];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int written = 0;
  EVP_EncryptInit_ex2(ctx, EVP_aes_256_ctr(), key, iv, nullptr);
  EVP_EncryptUpdate(ctx, out, &written, bytes.data() + 2 * _4K_SIZE_, static_cast<int>(DATA_SIZE));
  EVP_CIPHER_CTX_free(ctx);
  benchmark::DoNotOptimize(out);
  benchmark::ClobberMemory();
  if (reused == nullptr) delete[] out;
  return seconds_since(start);
}

// One SHA-256 over the section's blocks behind the descriptors.
double sha_pass(const std::vector<BYTE>& bytes) {
  auto start = std::chrono::steady_clock::now();
  BYTE digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data() + 2 * _4K_SIZE_, bytes.size() - 2 * _4K_SIZE_, digest, &length, EVP_sha256(), nullptr);
  benchmark::DoNotOptimize(digest);
  return seconds_since(start);
}

// The analysis and the re-hashing the engine does besides its own work.
double analysis_and_hash_pass(const std::vector<BYTE>& bytes) {
  auto start = std::chrono::steady_clock::now();
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  KESTRO_BITSTREAM_INFO info;
  DWORD hash = 0;
  KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(bytes.data(), DWORD(bytes.size()), "tuskar", THREADS, blocks, info, hash,
                                               false, true);
  std::vector<VOREN_TK_BLOCK_ROUTING> routes =
      KESTRO_BITSTREAM_FORMAT::hash_and_route_data(blocks, hash, THREADS, 2, 15, 4096, 192, 240, 16, false);
  benchmark::DoNotOptimize(routes);
  release(blocks);
  return seconds_since(start);
}

void BM_bitstream_encryption(benchmark::State& state) {
  const std::vector<BYTE>& bytes = section();
  const DWORD ratio = static_cast<DWORD>(state.range(0));
  SPENT engine_total;
  SPENT ctr_total;
  SPENT ctr_reused_total;
  SPENT analysis_total;
  SPENT sha_total;
  std::vector<BYTE> reused(DATA_SIZE, 1);
  for (auto _ : state) {
    std::vector<KESTRO_ENCRYPTION_DATA_INFO> info = data_info();
    const SPENT engine = measure([&] {
      auto start = std::chrono::steady_clock::now();
      std::vector<KESTRO_BITSTREAM_BLOCK> out;
      KESTRO_BITSTREAM_ENCRYPTION run(bytes.data(), DWORD(bytes.size()), out, "tuskar", "RANDOM", 1, ratio, THREADS, 0,
                                      1, ratio == 0 ? nullptr : &info);
      release(out);
      return seconds_since(start);
    });
    engine_total += engine;
    state.SetIterationTime(engine.wall);
    ctr_total += measure([&] { return plain_ctr_pass(bytes); });
    ctr_reused_total += measure([&] { return plain_ctr_pass(bytes, reused.data()); });
    analysis_total += measure([&] { return analysis_and_hash_pass(bytes); });
    sha_total += measure([&] { return sha_pass(bytes); });
  }
  const double n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(DATA_SIZE));
  state.counters["engine_ms"] = 1000.0 * engine_total.wall / n;
  state.counters["ctr_ms"] = 1000.0 * ctr_total.wall / n;
  state.counters["ctr_reused_ms"] = 1000.0 * ctr_reused_total.wall / n;
  state.counters["analysis_hash_ms"] = 1000.0 * analysis_total.wall / n;
  state.counters["sha_ms"] = 1000.0 * sha_total.wall / n;
  state.counters["excess_ratio"] =
      (engine_total.wall - analysis_total.wall - ctr_reused_total.wall) / ctr_reused_total.wall;
  state.counters["excess_ratio_less_sha"] =
      (engine_total.wall - analysis_total.wall - ctr_reused_total.wall - sha_total.wall) / ctr_reused_total.wall;
  state.counters["engine_cpu_ms"] = 1000.0 * engine_total.cpu / n;
  state.counters["ctr_reused_cpu_ms"] = 1000.0 * ctr_reused_total.cpu / n;
  state.counters["analysis_hash_cpu_ms"] = 1000.0 * analysis_total.cpu / n;
  state.counters["sha_cpu_ms"] = 1000.0 * sha_total.cpu / n;
  state.counters["excess_ratio_cpu"] =
      (engine_total.cpu - analysis_total.cpu - ctr_reused_total.cpu) / ctr_reused_total.cpu;
  state.counters["excess_ratio_less_sha_cpu"] =
      (engine_total.cpu - analysis_total.cpu - ctr_reused_total.cpu - sha_total.cpu) / ctr_reused_total.cpu;
}
BENCHMARK(BM_bitstream_encryption)
    ->ArgName("update_ratio")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
