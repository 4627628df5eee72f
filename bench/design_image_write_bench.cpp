// The design-image writer's container jobs beside the plain work their
// output needs: boot-loader embedding and bitstream embedding (64 MiB of
// bitstream items) on a 256 MiB image file, each against one copy of the
// output container's bytes and one CRC-16 pass over them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "kestro_common.h"
#include "kestro_sof_helper.h"
#include "kestro_sof_writer.h"
#include "paired_plain.h"
#include "zav_common.h"

namespace {

constexpr uint32_t IMAGE_BYTES = 256u << 20;
constexpr uint32_t IMAGE_RECORD = 16u << 20;  // 16 records of 16 MiB
constexpr uint32_t BITSTREAM_BYTES = 64u << 20;
constexpr uint32_t BITSTREAM_ITEM = 1u << 20;  // 64 items of 1 MiB

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 12) + seed);
  return bytes;
}

// A folder holding the input image, removed at exit.
class IMAGE_FOLDER {
 public:
  IMAGE_FOLDER() {
    std::string pattern_text = std::filesystem::temp_directory_path().string() + "/kestro_write_bench_XXXXXX";
    if (mkdtemp(&pattern_text[0]) == nullptr) return;
    m_folder = pattern_text;
    KESTRO_SOF_CONTAINER sof;
    std::memcpy(sof.type, "SOF", 3);
    const std::vector<uint8_t> payload = pattern(IMAGE_BYTES, 0);
    for (uint32_t offset = 0; offset < IMAGE_BYTES; offset += IMAGE_RECORD) {
      auto* record = new KESTRO_POF_PTAG_DATA();
      KESTRO_TRACK_OBJECT(record);
      sof.datas.push_back(record);
      record->ptag = 58;
      record->size = IMAGE_RECORD;
      record->data = new uint8_t[IMAGE_RECORD];
      KESTRO_TRACK_ARRAY(record->data);
      std::memcpy(record->data, payload.data() + offset, IMAGE_RECORD);
    }
    sof.ptag_count = static_cast<uint32_t>(sof.datas.size() + 1);
    KESTRO_SOF_HELPER::write_sof_file(input(), sof);
  }
  ~IMAGE_FOLDER() {
    std::error_code ec;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
  }
  std::string input() const { return m_folder + "/in.sof"; }
  std::string output() const { return m_folder + "/out.sof"; }
  bool ok() const { return !m_folder.empty(); }

 private:
  std::string m_folder;
};

const IMAGE_FOLDER& image() {
  static const IMAGE_FOLDER folder;
  return folder;
}

// The plain work for an output of `source`'s size: one copy and one CRC-16
// pass.
void plain_pass(const std::vector<uint8_t>& source) {
  const size_t size = source.size();
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
  std::memcpy(copy.get(), source.data(), size);
  WORD crc = ZAV_COMMON::calculate_sof_crc16(copy.get(), static_cast<DWORD>(size), 0xFFFF, true);
  benchmark::DoNotOptimize(crc);
  benchmark::DoNotOptimize(copy.get());
}

void plain_work(benchmark::State& state, size_t size) {
  const std::vector<uint8_t> source = pattern(size, 1);
  for (auto _ : state) plain_pass(source);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

// Boot-loader embedding: the list is small, the image carries the cost.
// "ratio" here and below: the work's time over plain_pass's for its output.
void BM_BootloaderEmbed(benchmark::State& state) {
  if (!image().ok()) state.SkipWithError("no image folder");
  std::vector<uint8_t> loader = pattern(4096, 2);
  const std::vector<ZAV_KESTRO_BOOTLOADER> list = {{0xFFE00000, static_cast<DWORD>(loader.size()), loader.data()}};
  const std::vector<uint8_t> source = pattern(IMAGE_BYTES, 1);
  PAIRED_PLAIN paired(state);
  for (auto _ : state) {
    paired.begin();
    {
      KESTRO_SOF_WRITER writer(image().input(), image().output(), list);
      benchmark::DoNotOptimize(&writer);
    }
    paired.end();
    paired.plain([&] { plain_pass(source); });
  }
  paired.report();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(IMAGE_BYTES));
}

void BM_BootloaderEmbedPlain(benchmark::State& state) { plain_work(state, IMAGE_BYTES); }

void BM_BitstreamEmbed(benchmark::State& state) {
  if (!image().ok()) state.SkipWithError("no image folder");
  std::vector<uint8_t> bytes = pattern(BITSTREAM_BYTES, 3);
  std::vector<KESTRO_DATA> full;
  for (uint32_t offset = 0; offset < BITSTREAM_BYTES; offset += BITSTREAM_ITEM)
    full.push_back({BITSTREAM_ITEM, bytes.data() + offset, offset == 0 ? 2u : 1u});
  const std::vector<KESTRO_DATA> io;
  KESTRO_SOF_DEVICE_INFO info;
  info.basic_info.device_pcf = "tk5";
  info.basic_info.family_pcf = "tuskar";
  info.basic_info.support_kestro = true;
  const std::vector<uint8_t> source = pattern(size_t{IMAGE_BYTES} + BITSTREAM_BYTES, 1);
  PAIRED_PLAIN paired(state);
  for (auto _ : state) {
    paired.begin();
    {
      KESTRO_SOF_WRITER writer(image().input(), image().output(), &full, &io, &info);
      benchmark::DoNotOptimize(&writer);
    }
    paired.end();
    paired.plain([&] { plain_pass(source); });
  }
  paired.report();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(IMAGE_BYTES + BITSTREAM_BYTES));
}

void BM_BitstreamEmbedPlain(benchmark::State& state) { plain_work(state, size_t{IMAGE_BYTES} + BITSTREAM_BYTES); }

// The floor both jobs stand on: the container read (with its CRC-16 check)
// and written back (with a new CRC-16) unchanged.
void BM_ContainerRoundTrip(benchmark::State& state) {
  if (!image().ok()) state.SkipWithError("no image folder");
  const std::vector<uint8_t> source = pattern(IMAGE_BYTES, 1);
  PAIRED_PLAIN paired(state);
  for (auto _ : state) {
    paired.begin();
    {
      KESTRO_SOF_CONTAINER sof;
      KESTRO_SOF_HELPER::read_sof_file(image().input(), sof, false);
      KESTRO_SOF_HELPER::write_sof_file(image().output(), sof);
    }
    paired.end();
    paired.plain([&] { plain_pass(source); });
  }
  paired.report();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(IMAGE_BYTES));
}

// Plain and library side by side, so their ratio comes from one run.
BENCHMARK(BM_BootloaderEmbedPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BootloaderEmbed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitstreamEmbedPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitstreamEmbed)->Unit(benchmark::kMillisecond);

}  // namespace
