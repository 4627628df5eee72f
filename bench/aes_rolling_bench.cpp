// Key-rolling AES in CTR mode with the reverse flag over 64 MiB, each run
// beside one plain EVP AES-256-CTR pass over the same bytes into a fresh
// buffer (the call returns a new buffer too). "ratio" is the call's time over
// the plain pass's time in the same iterations.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <vector>

#include "kestro_common.h"
#include "kestro_common_encryption.h"

namespace {
constexpr unsigned long DATA_SIZE = 64ul << 20;

struct FIXTURE {
  FIXTURE() : plain(DATA_SIZE), key(32, 16, 116) {
    for (unsigned long i = 0; i < DATA_SIZE; ++i) plain[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    for (uint32_t i = 0; i < 32; ++i) key.key[i] = static_cast<uint8_t>(0x60 + i);
    for (uint32_t i = 0; i < 16; ++i) key.iv[i] = static_cast<uint8_t>(0xF0 + i);
    for (uint32_t i = 0; i < 64; ++i) base_key[i] = static_cast<uint8_t>(i);
  }
  std::vector<uint8_t> plain;
  KESTRO_KEY key;
  uint8_t base_key[64];
};

FIXTURE& fixture() {
  static FIXTURE instance;
  return instance;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The reference: one EVP AES-256-CTR pass into a new buffer, or into `reused`
// (memory already in use: the cipher's own cost without first-touch faults).
double plain_evp_pass(const FIXTURE& f, uint8_t* reused = nullptr) {
  auto start = std::chrono::steady_clock::now();
  uint8_t* out = reused != nullptr ? reused : new uint8_t[DATA_SIZE];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int written = 0;
  EVP_EncryptInit_ex2(ctx, EVP_aes_256_ctr(), f.key.key, f.key.iv, nullptr);
  EVP_EncryptUpdate(ctx, out, &written, f.plain.data(), static_cast<int>(DATA_SIZE));
  EVP_CIPHER_CTX_free(ctx);
  benchmark::DoNotOptimize(out);
  benchmark::ClobberMemory();
  if (reused == nullptr) delete[] out;
  return seconds_since(start);
}

void BM_encrypt_ctr_reverse(benchmark::State& state) {
  FIXTURE& f = fixture();
  const uint32_t ratio = static_cast<uint32_t>(state.range(0));
  double encrypt_total = 0;
  double evp_total = 0;
  double evp_reused_total = 0;
  std::vector<uint8_t> reused(DATA_SIZE, 1);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    unsigned long out_size = 0;
    uint8_t* out = KESTRO_COMMON_ENCRYPTION::encrypt(KESTRO_COMMON_AES_CTR_MODE, f.plain.data(), DATA_SIZE, &f.key,
                                                     out_size, ratio, true, 2, 3, f.base_key, 64);
    benchmark::DoNotOptimize(out);
    KESTRO_RELEASE_ARRAY(out);
    double elapsed = seconds_since(start);
    encrypt_total += elapsed;
    state.SetIterationTime(elapsed);
    evp_total += plain_evp_pass(f);
    evp_reused_total += plain_evp_pass(f, reused.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(DATA_SIZE));
  state.counters["evp_ms"] = 1000.0 * evp_total / static_cast<double>(state.iterations());
  state.counters["evp_reused_ms"] = 1000.0 * evp_reused_total / static_cast<double>(state.iterations());
  state.counters["ratio"] = encrypt_total / evp_total;
}
BENCHMARK(BM_encrypt_ctr_reverse)
    ->ArgName("update_ratio")
    ->Arg(0)
    ->Arg(255)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
}  // namespace
