// Reading a design image into the library: the device information (which
// reads the image through the design-image library) and then the sector data
// records, with swizzle off and on, over an image of 64 MiB of section bytes,
// beside the plain work its format needs: the protobuf parse of the same
// sector records, one CRC-16 pass over the file and the CRC-32 pass over the
// sections.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <memory>

#include "kestro_common.h"
#include "kestro_sof_helper.h"
#include "pof_wire.pb.h"
#include "zav_common.h"
#include "zav_options.h"
#include "zav_pof.h"

namespace {

constexpr uint32_t SECTION_BYTES = 64u << 20;
constexpr uint32_t SECTION_SIZE = 1u << 20;  // 64 core sectors of one 1 MiB cram section

std::vector<BYTE> options_bytes() {
  PB::OPTIONS options;
  PB::OPTIONS::FEATURE* feature = options.add_features();
  feature->set_id(0);
  feature->set_name("base");
  const std::string text = options.SerializeAsString();
  return std::vector<BYTE>(text.begin(), text.end());
}

const std::vector<BYTE>& image_file() {
  static const std::vector<BYTE> file = [] {
    POF_SECTORS s;
    s.set_device_name("TK5-SYN-A1");
    s.set_creator("Synthetic design-image builder");
    s.set_jtag_user_code(0x12345678);
    s.set_swizzler_kind(1);
    s.add_vsection(POF_IVSECTION("OPTIONS", 1, 10, options_bytes()));
    for (uint32_t i = 0; i < SECTION_BYTES / SECTION_SIZE; ++i) {
      DWORD index = s.add_sector("core", "lab", i, 0, {{0, "cram", 1, SECTION_SIZE * 8, SECTION_SIZE}}, true);
      BYTE* data = s.get_sector(index)->add_section(0)->get_data();
      for (uint32_t k = 0; k < SECTION_SIZE; ++k) data[k] = static_cast<BYTE>(k * 131 + i + (k >> 12));
    }
    std::vector<BYTE> out;
    POF_TRANSPORT_WRITER writer(&out);
    pof_get_io_factory()->write_sof(&writer, &s);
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
