// Analysing a main section of 64 MiB of action blocks, beside one plain
// digest pass over the same bytes, with the blocks copied out and without.
// Sections are built once per kind; the section hash (a SHA-256 pass of its
// own) is measured on and off.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <map>
#include <vector>

#include "kestro_bitstream_analyzer.h"
#include "kestro_bitstream_builders.h"
#include "paired_plain.h"

namespace {
constexpr DWORD DATA_BLOCKS = 16384;  // 64 MiB

const std::vector<BYTE>& section(bool sha384, bool section_hash) {
  static std::map<int, std::vector<BYTE>> built;
  std::vector<BYTE>& bytes = built[int(sha384) * 2 + int(section_hash)];
  if (bytes.empty()) {
    kestro_builders::MAIN_SECTION plan;
    plan.sha384 = sha384;
    plan.section_hash = section_hash;
    for (DWORD i = 0; i < DATA_BLOCKS; ++i)
      plan.blocks.push_back({KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, kestro_builders::comment_block(i)});
    bytes = kestro_builders::build(plan);
  }
  return bytes;
}

// One plain digest pass over the bytes.
void plain_digest(const std::vector<BYTE>& bytes, bool sha384) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &length, sha384 ? EVP_sha384() : EVP_sha256(), nullptr);
  benchmark::DoNotOptimize(out);
}

// Runs `analyze` over the section of the state's arguments; "ratio": each
// run over one plain digest pass of the same bytes.
template <class ANALYZE>
void paired_analysis(benchmark::State& state, ANALYZE analyze) {
  const bool sha384 = state.range(0) == 384;
  const std::vector<BYTE>& bytes = section(sha384, state.range(1) != 0);
  PAIRED_PLAIN paired(state);
  for (auto _ : state) {
    paired.begin();
    analyze(bytes);
    paired.end();
    paired.plain([&] { plain_digest(bytes, sha384); });
  }
  paired.report();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_analyze_bitstream(benchmark::State& state) {
  paired_analysis(state, [](const std::vector<BYTE>& bytes) {
    std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
    KESTRO_BITSTREAM_INFO info;
    DWORD hash = 0;
    KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(bytes.data(), DWORD(bytes.size()), "tuskar", 1, blocks, info, hash,
                                                 false, true);
    for (KESTRO_BITSTREAM_BLOCK& b : blocks) KESTRO_RELEASE_ARRAY(b.data);
  });
}

// The same check keeping no block bytes (the host's verify): the blocks are
// checked where they lie.
void BM_analyze_bitstream_layout(benchmark::State& state) {
  paired_analysis(state, [](const std::vector<BYTE>& bytes) {
    std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
    KESTRO_BITSTREAM_INFO info;
    KESTRO_BITSTREAM_ANALYZER::analyze_bitstream_layout(bytes.data(), DWORD(bytes.size()), "tuskar", blocks, info);
    benchmark::DoNotOptimize(blocks.data());
  });
}

void BM_plain_digest(benchmark::State& state) {
  const bool sha384 = state.range(0) == 384;
  const std::vector<BYTE>& bytes = section(sha384, false);
  for (auto _ : state) plain_digest(bytes, sha384);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
}  // namespace

BENCHMARK(BM_plain_digest)->Arg(256)->Arg(384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_analyze_bitstream)
    ->Args({256, 0})
    ->Args({256, 1})
    ->Args({384, 0})
    ->Args({384, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_analyze_bitstream_layout)
    ->Args({256, 0})
    ->Args({256, 1})
    ->Args({384, 0})
    ->Args({384, 1})
    ->Unit(benchmark::kMillisecond);
