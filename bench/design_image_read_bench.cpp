// Reading a design image into the library: the device information (which
// reads the image through the design-image library) and then the sector data
// records, with swizzle off and on, over the builder's image enlarged to
// 64 MiB of section bytes, beside the plain work its format needs: the
// protobuf parse of the same sector records, one CRC-16 pass over the file
// and the CRC-32 pass over the sections. The whole reader (strict, no
// swizzle) over the same image as a file runs beside that plain work plus
// reading the file, and the reader's byte-wise operation of two such readers
// beside a plain byte loop over the same buffers.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kestro_common.h"
#include "kestro_sof_helper.h"
#include "kestro_sof_reader.h"
#include "paired_plain.h"
#include "pof_wire.pb.h"
#include "sofgen.h"
#include "zav_common.h"
#include "zav_options.h"
#include "zav_pof.h"

namespace {

constexpr uint32_t SECTION_BYTES = 64u << 20;
constexpr uint32_t BIG_SECTION = 1u << 20;

// The builder's default image of TK5-SYN-A1, enlarged by core sectors of one
// cram section each (1 MiB, the last one shorter) to 64 MiB of section bytes.
const std::vector<BYTE>& image_file() {
  static const std::vector<BYTE> file = [] {
    SOFGEN_IMAGE image;
    std::string error = sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_PATTERN, image);
    uint64_t total = 0;
    for (const SOFGEN_SECTOR& sector : image.sectors)
      for (const SOFGEN_SECTION& section : sector.sections) total += section.data.size();
    for (DWORD x = 0; error.empty() && total < SECTION_BYTES; ++x) {
      SOFGEN_SECTOR sector;
      sector.cnt_name = "core";
      sector.tile_type = "lab";
      sector.x = x;
      sector.y = 100;
      SOFGEN_SECTION section;
      section.data_name = "cram";
      section.data.resize(std::min<uint64_t>(BIG_SECTION, SECTION_BYTES - total));
      for (size_t k = 0; k < section.data.size(); ++k) section.data[k] = static_cast<BYTE>(k * 131 + x + (k >> 12));
      section.row = 1;
      section.col = static_cast<DWORD>(section.data.size() * 8);
      total += section.data.size();
      sector.sections.push_back(std::move(section));
      image.sectors.push_back(std::move(sector));
    }
    std::vector<BYTE> out;
    if (error.empty()) error = image.to_bytes(out);
    if (!error.empty()) std::fprintf(stderr, "builder: %s\n", error.c_str());
    return out;
  }();
  return file;
}

// The plain work of the format over the image's bytes: the sector records
// parsed by protobuf, one CRC-16 pass over the file and the CRC-32 pass over
// the sections.
void plain_work(const BYTE* data, size_t size) {
  WORD crc16 = ZAV_COMMON::calculate_sof_crc16(data, static_cast<DWORD>(size - 2), 0xFFFF, true);
  benchmark::DoNotOptimize(crc16);
  std::vector<POF_WIRE::SECTOR_RECORD> records;
  uLong crc = crc32(0, Z_NULL, 0);
  size_t offset = 12;
  while (offset + 6 < size) {
    const uint16_t ptag = get_word(data + offset);
    const uint32_t record_size = get_dword(data + offset + 2);
    if (ptag == 58) {
      records.emplace_back();
      records.back().ParseFromArray(data + offset + 6, static_cast<int>(record_size));
      for (const POF_WIRE::SECTION& section : records.back().sections())
        crc =
            crc32(crc, reinterpret_cast<const Bytef*>(section.data().data()), static_cast<uInt>(section.data().size()));
    }
    offset += 6 + record_size;
  }
  benchmark::DoNotOptimize(crc);
}

// The plain pass over the image as a file: reading it whole, then plain_work.
bool plain_file_pass(const std::string& path) {
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!ZAV_COMMON::zav_open_input_bin_file(path, data, size)) return false;
  std::unique_ptr<BYTE[]> owner(data);
  plain_work(data, size);
  return true;
}

// read_device_info (read_sof inside) and then read_sof_data; "ratio" is
// its time over plain_work's in the same iterations.
void BM_ReadImage(benchmark::State& state) {
  const bool swizzle = state.range(0) != 0;
  POF_TRANSPORT in(image_file());
  PAIRED_PLAIN paired(state);
  for (auto _ : state) {
    paired.begin();
    KESTRO_SOF_DEVICE_INFO info;
    std::unique_ptr<POF_SECTORS> sectors(KESTRO_SOF_HELPER::read_device_info("bench.sof", &in, info, "", 1, 1));
    if (sectors == nullptr) state.SkipWithError("read_device_info failed");
    std::vector<KESTRO_SOF_DATA*> records;
    KESTRO_SOF_HELPER::read_sof_data(records, sectors.get(), swizzle, false, false);
    benchmark::DoNotOptimize(records.back()->data);
    for (KESTRO_SOF_DATA*& record : records) KESTRO_RELEASE_OBJECT(record);
    paired.end();
    paired.plain([] { plain_work(image_file().data(), image_file().size()); });
  }
  paired.report();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SECTION_BYTES));
}
BENCHMARK(BM_ReadImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The sector records parsed by protobuf, one CRC-16 pass over the file and
// the CRC-32 pass over the sections.
void BM_ReadImagePlain(benchmark::State& state) {
  const std::vector<BYTE>& file = image_file();
  for (auto _ : state) plain_work(file.data(), file.size());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SECTION_BYTES));
}
BENCHMARK(BM_ReadImagePlain)->Unit(benchmark::kMillisecond);

// The image as a file, for the reader (which opens files only).
const std::string& image_path() {
  static const std::string path = [] {
    std::string pattern = "/tmp/kestro_read_bench_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return std::string();
    const std::string file = pattern + "/bench.sof";
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return std::string();
    const std::vector<BYTE>& bytes = image_file();
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) return std::string();
    static const std::string folder = pattern;
    std::atexit([] {
      std::remove((folder + "/bench.sof").c_str());
      rmdir(folder.c_str());
    });
    return file;
  }();
  return path;
}

// The whole reader, strict, no swizzle; "ratio" is its time over reading
// the file plus plain_work in the same iterations.
void BM_SofReader(benchmark::State& state) {
  const std::string& path = image_path();
  PAIRED_PLAIN paired(state);
  for (auto _ : state) {
    paired.begin();
    {
      KESTRO_SOF_READER reader(path, "", "", false, false, 1, nullptr);
      benchmark::DoNotOptimize(reader.get_data_list()->back()->data);
    }
    paired.end();
    paired.plain([&] {
      if (!plain_file_pass(path)) state.SkipWithError("cannot read the image");
    });
  }
  paired.report();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SECTION_BYTES));
}
BENCHMARK(BM_SofReader)->Unit(benchmark::kMillisecond);

// Reading the file whole, then the plain work of BM_ReadImagePlain.
void BM_SofReaderPlain(benchmark::State& state) {
  const std::string& path = image_path();
  for (auto _ : state) {
    if (!plain_file_pass(path)) state.SkipWithError("cannot read the image");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SECTION_BYTES));
}
BENCHMARK(BM_SofReaderPlain)->Unit(benchmark::kMillisecond);

// Two readers of the image, made once.
KESTRO_SOF_READER& operand(int which) {
  static KESTRO_SOF_READER first(image_path(), "", "", false, false, 1, nullptr);
  static KESTRO_SOF_READER second(image_path(), "", "", false, false, 1, nullptr);
  return which == 0 ? first : second;
}

// XOR of two readers' records, record by record.
void BM_ApplyOperation(benchmark::State& state) {
  KESTRO_SOF_READER& left = operand(0);
  KESTRO_SOF_READER& right = operand(1);
  for (auto _ : state) {
    left.apply_operation(2, &right);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SECTION_BYTES));
}
BENCHMARK(BM_ApplyOperation)->Unit(benchmark::kMillisecond);

// The same XOR as a plain byte loop over the same buffers, paired in order.
void BM_ApplyOperationPlain(benchmark::State& state) {
  std::vector<KESTRO_SOF_DATA*>& left = *operand(0).get_data_list();
  std::vector<KESTRO_SOF_DATA*>& right = *operand(1).get_data_list();
  for (auto _ : state) {
    for (size_t r = 0; r < left.size() && r < right.size(); ++r) {
      uint8_t* out = left[r]->data;
      const uint8_t* in = right[r]->data;
      const uint32_t size = left[r]->size;
      for (uint32_t i = 0; i < size; ++i) out[i] ^= in[i];
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SECTION_BYTES));
}
BENCHMARK(BM_ApplyOperationPlain)->Unit(benchmark::kMillisecond);

}  // namespace
