// Throughput of the two text readers of HPS data over 64 MiB files: the
// hex-record reader (RODIR_HEX_READER) and the debug-dump reader
// (ZAV_COMMON::convert_dat_to_rbf), each beside a plain line read of the same
// file with std::getline and strtoul. Goal: at most 1.5 times the plain read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "paired_plain.h"
#include "zav_common.h"
#include "zav_common_hex_reader.h"

namespace {

constexpr size_t FILE_BYTES = 64ull << 20;

// The two files, written once per process and removed at exit.
struct FILES {
  std::string folder, hex, dat;
  FILES() {
    char pattern[] = "/tmp/kestro_hex_dat_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    folder = pattern;
    hex = folder + "/data.hex";
    dat = folder + "/data.dat";
    write_hex();
    write_dat();
  }
  ~FILES() {
    std::remove(hex.c_str());
    std::remove(dat.c_str());
    rmdir(folder.c_str());
  }
  // 16-byte data records under a new linear base every 64 KiB.
  void write_hex() const {
    std::string text;
    text.reserve(FILE_BYTES + 64);
    DWORD address = 0;
    char line[64];
    while (text.size() < FILE_BYTES) {
      if ((address & 0xFFFF) == 0) {
        const unsigned high = address >> 16;
        const unsigned sum = 2 + 4 + (high >> 8) + (high & 0xFF);
        std::snprintf(line, sizeof(line), ":02000004%04X%02X\n", high, (0x100 - (sum & 0xFF)) & 0xFF);
        text += line;
      }
      const unsigned offset = address & 0xFFFF;
      unsigned sum = 16 + (offset >> 8) + (offset & 0xFF);
      int at = std::snprintf(line, sizeof(line), ":10%04X00", offset);
      for (int i = 0; i < 16; ++i) {
        const unsigned byte = (address + i * 37u) & 0xFF;
        sum += byte;
        at += std::snprintf(line + at, sizeof(line) - at, "%02X", byte);
      }
      std::snprintf(line + at, sizeof(line) - at, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
      text += line;
      address += 16;
    }
    text += ":00000001FF\n";
    std::ofstream(hex, std::ios::binary) << text;
  }
  // Whole 4 KB blocks of "XXXXXXXX // comment" lines.
  void write_dat() const {
    std::string text;
    text.reserve(FILE_BYTES + 64);
    char line[64];
    for (DWORD i = 0; text.size() < FILE_BYTES || i % 1024 != 0; ++i) {
      std::snprintf(line, sizeof(line), i % 8 == 0 ? "%08X // word\n" : "%08X\n", i * 2654435761u);
      text += line;
    }
    std::ofstream(dat, std::ios::binary) << text;
  }
};

const FILES& files() {
  static const FILES made;
  return made;
}

// The plain read: every line, every byte pair through strtoul.
void hex_plain_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::vector<BYTE> bytes;
  char pair[3] = {0, 0, 0};
  while (std::getline(in, line)) {
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
      pair[0] = line[i];
      pair[1] = line[i + 1];
      bytes.push_back(static_cast<BYTE>(std::strtoul(pair, nullptr, 16)));
    }
  }
  benchmark::DoNotOptimize(bytes.data());
}

// The plain read: every line's first word through strtoul.
void dat_plain_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::vector<DWORD> words;
  while (std::getline(in, line)) words.push_back(static_cast<DWORD>(std::strtoul(line.c_str(), nullptr, 16)));
  benchmark::DoNotOptimize(words.data());
}

// "ratio": the reader over its plain read of the same file.
void BM_HexReader(benchmark::State& state) {
  const std::string path = files().hex;
  PAIRED_PLAIN paired(state);
  for (auto _ : state) {
    paired.begin();
    {
      RODIR_HEX_READER reader;
      if (!reader.set_file(path) || !reader.read_hex_file(false, false)) state.SkipWithError("hex read failed");
      benchmark::DoNotOptimize(reader.get_hex_records()->size());
    }
    paired.end();
    paired.plain([&] { hex_plain_lines(path); });
  }
  paired.report();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_BYTES));
}

void BM_HexPlainLines(benchmark::State& state) {
  const std::string path = files().hex;
  for (auto _ : state) hex_plain_lines(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_BYTES));
}

void BM_DatReader(benchmark::State& state) {
  const std::string path = files().dat;
  PAIRED_PLAIN paired(state);
  for (auto _ : state) {
    paired.begin();
    {
      DWORD size = 0;
      std::unique_ptr<BYTE[]> bytes(ZAV_COMMON::convert_dat_to_rbf(path, size));
      if (!bytes) state.SkipWithError("dat read failed");
      benchmark::DoNotOptimize(bytes.get());
    }
    paired.end();
    paired.plain([&] { dat_plain_lines(path); });
  }
  paired.report();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_BYTES));
}

void BM_DatPlainLines(benchmark::State& state) {
  const std::string path = files().dat;
  for (auto _ : state) dat_plain_lines(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_BYTES));
}

BENCHMARK(BM_HexReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexPlainLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatPlainLines)->Unit(benchmark::kMillisecond);

}  // namespace
