// Hashing and routing a 64 MiB section of action blocks with 1 to 8 workers,
// beside one plain digest pass over the same bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "kestro_bitstream_format.h"
#include "paired_plain.h"

namespace {
constexpr DWORD SHA_256 = 171;  // XML enum codes of the hash kinds
constexpr DWORD SHA_384 = 172;
constexpr DWORD DESCRIPTORS = 2;
constexpr DWORD DATA_BLOCKS = 16384;  // 64 MiB of hashable blocks

// The given section, built once; each run hashes a copy of its block list.
struct SECTION_FIXTURE {
  SECTION_FIXTURE() {
    for (DWORD i = 0; i < DESCRIPTORS + DATA_BLOCKS; ++i) {
      BYTE* data = new BYTE[_4K_SIZE_];
      for (DWORD k = 0; k < _4K_SIZE_; ++k) data[k] = static_cast<BYTE>(i * 31 + k * 7);
      const KESTRO_BISTREAM_BLOCK_TYPE type = i == 0 ? KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK
                                                     : (i == 1 ? KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK
                                                               : KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
      blocks.emplace_back(type, _4K_SIZE_, data, false, std::string());
    }
  }
  ~SECTION_FIXTURE() {
    for (KESTRO_BITSTREAM_BLOCK& block : blocks) delete[] block.data;
  }
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
};

const SECTION_FIXTURE& fixture() {
  static const SECTION_FIXTURE instance;
  return instance;
}

// One digest over the data blocks' bytes, block after block.
void plain_evp_digest(DWORD hash) {
  const EVP_MD* md = hash == SHA_384 ? EVP_sha384() : EVP_sha256();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  BYTE out[EVP_MAX_MD_SIZE];
  EVP_DigestInit_ex(ctx, md, nullptr);
  for (DWORD i = DESCRIPTORS; i < DESCRIPTORS + DATA_BLOCKS; ++i)
    EVP_DigestUpdate(ctx, fixture().blocks[i].data, _4K_SIZE_);
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, out, &length);
  benchmark::DoNotOptimize(out);
  EVP_MD_CTX_free(ctx);
}

// "ratio": hashing and routing over one plain digest pass of the data blocks.
void BM_hash_and_route_data(benchmark::State& state) {
  const DWORD hash = static_cast<DWORD>(state.range(0));
  const DWORD threads = static_cast<DWORD>(state.range(1));
  PAIRED_PLAIN paired(state);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<KESTRO_BITSTREAM_BLOCK> section = fixture().blocks;
    state.ResumeTiming();
    paired.begin();
    std::vector<VOREN_TK_BLOCK_ROUTING> routes =
        KESTRO_BITSTREAM_FORMAT::hash_and_route_data(section, hash, threads, 2, 15, _4K_SIZE_, 192, 240, 16, false);
    benchmark::DoNotOptimize(routes.data());
    paired.end();
    paired.plain([&] { plain_evp_digest(hash); });
    state.PauseTiming();
    for (KESTRO_BITSTREAM_BLOCK& block : section) {
      if (block.type == KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
          block.type == KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK)
        KESTRO_RELEASE_ARRAY(block.data);
    }
    state.ResumeTiming();
  }
  paired.report();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * DATA_BLOCKS * _4K_SIZE_);
}

void BM_plain_evp_digest(benchmark::State& state) {
  for (auto _ : state) plain_evp_digest(static_cast<DWORD>(state.range(0)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * DATA_BLOCKS * _4K_SIZE_);
}
}  // namespace

BENCHMARK(BM_plain_evp_digest)->Arg(SHA_256)->Arg(SHA_384)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_hash_and_route_data)
    ->ArgsProduct({{SHA_256, SHA_384}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
