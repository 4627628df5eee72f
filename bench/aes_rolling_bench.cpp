// Key-rolling AES in CTR mode with the reverse flag over 64 MiB, each run
// beside one plain EVP AES-256-CTR pass over the same bytes into a fresh
// buffer (the call returns a new buffer too). "ratio" is the call's time over
// the plain pass's time in the same iterations.
//
// A key after every block (update ratio 1) is all key set-up, so that case
// runs over 8 MiB beside a bare loop of the same work with the algorithms
// fetched and the contexts made once: per block the data, the next key's
// HMAC, the key written under the current one and the new key schedule.
// "roll_ratio" is the call's time over the bare loop's.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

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

// The bare rolling loop of update ratio 1: what the call does, without the
// library around it. `out` has room for the blocks and the keys between them.
double bare_rolling_pass(const FIXTURE& f, unsigned long size, uint8_t* out) {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
  auto start = std::chrono::steady_clock::now();
  EVP_MAC_CTX* mac_ctx = EVP_MAC_CTX_new(mac);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
  EVP_MAC_init(mac_ctx, f.base_key, sizeof(f.base_key), params);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  uint8_t counter[16];
  for (int i = 0; i < 16; ++i) counter[i] = f.key.iv[15 - i];
  EVP_EncryptInit_ex2(ctx, cipher, f.key.key, counter, nullptr);
  uint8_t kdf[116];
  std::copy(f.key.kdf, f.key.kdf + 116, kdf);
  uint8_t next[32];
  const unsigned long blocks = size / 16;
  int written = 0;
  for (unsigned long b = 0; b < blocks; ++b) {
    EVP_EncryptUpdate(ctx, out, &written, f.plain.data() + 16 * b, 16);
    out += 16;
    if (b + 1 == blocks) break;
    for (int i = 0; i < 32 && ++kdf[i] == 0; ++i) {
    }
    size_t length = 0;
    EVP_MAC_init(mac_ctx, nullptr, 0, nullptr);
    EVP_MAC_update(mac_ctx, kdf, sizeof(kdf));
    EVP_MAC_final(mac_ctx, next, &length, sizeof(next));
    EVP_EncryptUpdate(ctx, out, &written, next, 32);
    out += 32;
    // The count carries on from where the key left it (little-endian +3).
    for (int i = 15, carry = 3; i >= 0 && carry != 0; --i) {
      int sum = counter[i] + carry;
      counter[i] = static_cast<uint8_t>(sum);
      carry = sum >> 8;
    }
    EVP_EncryptInit_ex2(ctx, nullptr, next, counter, nullptr);
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_MAC_CTX_free(mac_ctx);
  benchmark::DoNotOptimize(out);
  benchmark::ClobberMemory();
  return seconds_since(start);
}

void BM_encrypt_ctr_reverse_every_block(benchmark::State& state) {
  FIXTURE& f = fixture();
  constexpr unsigned long SIZE = 8ul << 20;
  double encrypt_total = 0;
  double bare_total = 0;
  std::vector<uint8_t> bare_out(SIZE * 3);
  for (auto _ : state) {
    // Each call rolls from the same derivation counter.
    std::vector<uint8_t> kdf(f.key.kdf, f.key.kdf + f.key.kdf_size);
    auto start = std::chrono::steady_clock::now();
    unsigned long out_size = 0;
    uint8_t* out = KESTRO_COMMON_ENCRYPTION::encrypt(KESTRO_COMMON_AES_CTR_MODE, f.plain.data(), SIZE, &f.key, out_size,
                                                     1, true, 0, 0, f.base_key, 64);
    benchmark::DoNotOptimize(out);
    KESTRO_RELEASE_ARRAY(out);
    double elapsed = seconds_since(start);
    std::copy(kdf.begin(), kdf.end(), f.key.kdf);
    encrypt_total += elapsed;
    state.SetIterationTime(elapsed);
    bare_total += bare_rolling_pass(f, SIZE, bare_out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(SIZE));
  state.counters["bare_ms"] = 1000.0 * bare_total / static_cast<double>(state.iterations());
  state.counters["roll_ratio"] = encrypt_total / bare_total;
}
BENCHMARK(BM_encrypt_ctr_reverse_every_block)->UseManualTime()->Unit(benchmark::kMillisecond);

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
