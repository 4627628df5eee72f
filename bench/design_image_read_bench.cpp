// Reading a design image into the library: the device information (which
// reads the image through the design-image library) and then the sector data
// records, with swizzle off and on, over the builder's image enlarged to
// 64 MiB of section bytes, beside the plain work its format needs: the
// protobuf parse of the same sector records, one CRC-16 pass over the file
// and the CRC-32 pass over the sections.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kestro_common.h"
#include "kestro_sof_helper.h"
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

// read_device_info (read_sof inside) and then read_sof_data.
void BM_ReadImage(benchmark::State& state) {
  const bool swizzle = state.range(0) != 0;
  POF_TRANSPORT in(image_file());
  for (auto _ : state) {
    KESTRO_SOF_DEVICE_INFO info;
    std::unique_ptr<POF_SECTORS> sectors(KESTRO_SOF_HELPER::read_device_info("bench.sof", &in, info, "", 1, 1));
    if (sectors == nullptr) state.SkipWithError("read_device_info failed");
    std::vector<KESTRO_SOF_DATA*> records;
    KESTRO_SOF_HELPER::read_sof_data(records, sectors.get(), swizzle, false, false);
    benchmark::DoNotOptimize(records.back()->data);
    for (KESTRO_SOF_DATA*& record : records) KESTRO_RELEASE_OBJECT(record);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SECTION_BYTES));
}
BENCHMARK(BM_ReadImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The sector records parsed by protobuf, one CRC-16 pass over the file and
// the CRC-32 pass over the sections.
void BM_ReadImagePlain(benchmark::State& state) {
  const std::vector<BYTE>& file = image_file();
  for (auto _ : state) {
    WORD crc16 = ZAV_COMMON::calculate_sof_crc16(file.data(), static_cast<DWORD>(file.size() - 2), 0xFFFF, true);
    benchmark::DoNotOptimize(crc16);
    std::vector<POF_WIRE::SECTOR_RECORD> records;
    uLong crc = crc32(0, Z_NULL, 0);
    size_t offset = 12;
    while (offset + 6 < file.size()) {
      const uint16_t ptag = get_word(file.data() + offset);
      const uint32_t size = get_dword(file.data() + offset + 2);
      if (ptag == 58) {
        records.emplace_back();
        records.back().ParseFromArray(file.data() + offset + 6, static_cast<int>(size));
        for (const POF_WIRE::SECTION& section : records.back().sections())
          crc = crc32(crc, reinterpret_cast<const Bytef*>(section.data().data()),
                      static_cast<uInt>(section.data().size()));
      }
      offset += 6 + size;
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SECTION_BYTES));
}
BENCHMARK(BM_ReadImagePlain)->Unit(benchmark::kMillisecond);

}  // namespace
