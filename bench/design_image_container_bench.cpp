// Design-image container and image codecs beside the plain work their
// formats need: the container reader and writer over 256 MiB of records
// against one CRC-16 pass plus the copy of the record bytes; read_sof and
// write_sof over 64 MiB of section bytes against the protobuf parse or
// serialise of the same records plus one CRC-16 pass (and, for reading, the
// CRC-32 pass over the sections).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>

#include "kestro_common.h"
#include "kestro_sof_helper.h"
#include "paired_plain.h"
#include "pof_wire.pb.h"
#include "zav_common.h"
#include "zav_pof.h"

namespace {

// 256 MiB of container payload; with 16 MiB records this makes 256 / 16 = 16 records, and every
// offset loop below steps by CONTAINER_RECORD, so the total must stay a whole multiple of the
// record size.
constexpr uint32_t CONTAINER_BYTES = 256u << 20;
constexpr uint32_t CONTAINER_RECORD = 16u << 20;  // 16 records of 16 MiB
constexpr uint32_t SECTION_BYTES = 64u << 20;
// 64 MiB split into 1 MiB sections gives 64 sectors. compose, read_sof_plain and write_sof_plain
// all take each sector's bytes at i * SECTION_SIZE.
constexpr uint32_t SECTION_SIZE = 1u << 20;  // 64 sectors of one 1 MiB section

// Byte i is the low 8 bits of i * 131 + (i >> 12). For example, i = 1 gives 131 and i = 4096 gives
// 1, so each 4 KiB block is shifted by one from the last.
std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
  return bytes;
}

// Record k gets a fresh 16 MiB copy of payload bytes [k * 16 MiB, (k + 1) * 16 MiB) under ptag 61.
// Both the record and its array go through the tracking macros before sof holds them.
void fill_container(KESTRO_SOF_CONTAINER& sof, const std::vector<uint8_t>& payload) {
  std::memcpy(sof.type, "SOF", 3);
  for (uint32_t offset = 0; offset < CONTAINER_BYTES; offset += CONTAINER_RECORD) {
    auto* record = new KESTRO_POF_PTAG_DATA();
    KESTRO_TRACK_OBJECT(record);
    record->ptag = 61;
    record->size = CONTAINER_RECORD;
    record->data = new uint8_t[CONTAINER_RECORD];
    KESTRO_TRACK_ARRAY(record->data);
    std::memcpy(record->data, payload.data() + offset, CONTAINER_RECORD);
    sof.datas.push_back(record);
  }
  // ptag_count is one more than the number of records, which is 17 for the 16 built here.
  sof.ptag_count = static_cast<uint32_t>(sof.datas.size() + 1);
}

// The file is built on the first call and kept in a function-local static. Both container
// benchmarks call this before their timing loops, so the build and its write_sof_data are never
// timed.
const std::vector<uint8_t>& container_file() {
  static const std::vector<uint8_t> file = [] {
    std::vector<uint8_t> payload = pattern(CONTAINER_BYTES);
    KESTRO_SOF_CONTAINER sof;
    fill_container(sof, payload);
    std::vector<uint8_t> out;
    KESTRO_SOF_HELPER::write_sof_data(sof, out);
    return out;
  }();
  return file;
}

// What any reader of the format does: one CRC-16 pass and a copy of each
// record into its own buffer.
void container_read_plain(const std::vector<uint8_t>& file) {
  // The CRC-16 covers the whole file except its final two bytes.
  WORD crc = ZAV_COMMON::calculate_sof_crc16(file.data(), static_cast<DWORD>(file.size() - 2), 0xFFFF, true);
  benchmark::DoNotOptimize(crc);
  std::vector<std::unique_ptr<uint8_t[]>> records;
  for (uint32_t offset = 0; offset < CONTAINER_BYTES; offset += CONTAINER_RECORD) {
    records.emplace_back(new uint8_t[CONTAINER_RECORD]);
    // The offset of record k's data is a 12-byte file header, then k whole records of a 6-byte tag
    // header plus 16 MiB, then the record's own 6-byte header. For k = 1 this is 12 + 16777222 + 6
    // = 16777240.
    std::memcpy(records.back().get(), file.data() + 12 + 6 + (offset / CONTAINER_RECORD) * (6 + CONTAINER_RECORD),
                CONTAINER_RECORD);
  }
  benchmark::DoNotOptimize(records.back().get());
}

void BM_ContainerRead(benchmark::State& state) {
  const std::vector<uint8_t>& file = container_file();
  PAIRED_PLAIN paired(state);
  for (auto _ : state) {
    paired.begin();
    {
      KESTRO_SOF_CONTAINER sof;
      KESTRO_SOF_HELPER::read_sof_data("bench.sof", 1, file.data(), static_cast<uint32_t>(file.size()), sof, false);
      benchmark::DoNotOptimize(sof.datas.size());
    }
    paired.end();
    paired.plain([&] { container_read_plain(file); });
  }
  paired.report();
  // The byte count is the whole file, headers included, so it is slightly more than 256 MiB.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}

void BM_ContainerReadPlain(benchmark::State& state) {
  const std::vector<uint8_t>& file = container_file();
  for (auto _ : state) container_read_plain(file);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}

// One CRC-16 pass over the bytes and their copy into the output.
void container_write_plain(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out;
  // The extra 1 KiB keeps the 256 MiB insert from reallocating, so the pass measures one copy
  // only.
  out.reserve(CONTAINER_BYTES + 1024);
  out.insert(out.end(), payload.begin(), payload.end());
  WORD crc = ZAV_COMMON::calculate_sof_crc16(out.data(), static_cast<DWORD>(out.size()), 0xFFFF, true);
  benchmark::DoNotOptimize(crc);
  benchmark::DoNotOptimize(out.data());
}

void BM_ContainerWrite(benchmark::State& state) {
  std::vector<uint8_t> payload = pattern(CONTAINER_BYTES);
  PAIRED_PLAIN paired(state);
  for (auto _ : state) {
    // Building the container copies 256 MiB into fresh records. Pausing keeps that copy out of
    // both the library span and the plain span.
    state.PauseTiming();
    KESTRO_SOF_CONTAINER sof;
    fill_container(sof, payload);
    std::vector<uint8_t> out;
    state.ResumeTiming();
    paired.begin();
    KESTRO_SOF_HELPER::write_sof_data(sof, out);
    benchmark::DoNotOptimize(out.data());
    paired.end();
    paired.plain([&] { container_write_plain(payload); });
  }
  paired.report();
  // The count is the payload size, not the size of the written file, so read and write rates stay
  // comparable to the plain passes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(CONTAINER_BYTES));
}

void BM_ContainerWritePlain(benchmark::State& state) {
  std::vector<uint8_t> payload = pattern(CONTAINER_BYTES);
  for (auto _ : state) container_write_plain(payload);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(CONTAINER_BYTES));
}

// Sector i gets one section type (id 0, "cram", 1 row, SECTION_SIZE * 8 columns, SECTION_SIZE
// bytes) and is filled from payload offset i * SECTION_SIZE. For example, sector 3 starts at
// 3145728.
void compose(POF_SECTORS& s, const std::vector<uint8_t>& payload) {
  s.set_device_name("TK5-SYN-A1");
  for (uint32_t i = 0; i < SECTION_BYTES / SECTION_SIZE; ++i) {
    DWORD index = s.add_sector("core", "lab", i, 0, {{0, "cram", 1, SECTION_SIZE * 8, SECTION_SIZE}}, true);
    std::memcpy(s.get_sector(index)->add_section(0)->get_data(), payload.data() + i * SECTION_SIZE, SECTION_SIZE);
  }
}

const std::vector<BYTE>& image_file() {
  static const std::vector<BYTE> file = [] {
    POF_SECTORS s;
    compose(s, pattern(SECTION_BYTES));
    std::vector<BYTE> out;
    POF_TRANSPORT_WRITER writer(&out);
    pof_get_io_factory()->write_sof(&writer, &s);
    return out;
  }();
  return file;
}

// The sector records parsed by protobuf, one CRC-16 pass over the file and
// the CRC-32 pass over the sections.
void read_sof_plain(const std::vector<BYTE>& file) {
  WORD crc16 = ZAV_COMMON::calculate_sof_crc16(file.data(), static_cast<DWORD>(file.size() - 2), 0xFFFF, true);
  benchmark::DoNotOptimize(crc16);
  std::vector<POF_WIRE::SECTOR_RECORD> records;
  uLong crc = crc32(0, Z_NULL, 0);
  // Parsing starts past the 12-byte file header. Each tag is a 2-byte ptag followed by a 4-byte
  // size, then the record body.
  size_t offset = 12;
  // The loop stops once 6 or fewer bytes remain, so the trailing bytes left out of the CRC are
  // never read as a tag.
  while (offset + 6 < file.size()) {
    const uint16_t ptag = get_word(file.data() + offset);
    const uint32_t size = get_dword(file.data() + offset + 2);
    // Only ptag 58 records are parsed. Every other tag is stepped over using its size.
    if (ptag == 58) {
      records.emplace_back();
      records.back().ParseFromArray(file.data() + offset + 6, static_cast<int>(size));
      // Only section 0 is checksummed, which matches compose's single section per sector.
      const std::string& data = records.back().sections(0).data();
      crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    }
    offset += 6 + size;
  }
  benchmark::DoNotOptimize(crc);
}

void BM_ReadSof(benchmark::State& state) {
  const std::vector<BYTE>& file = image_file();
  POF_TRANSPORT in(file);
  PAIRED_PLAIN paired(state);
  for (auto _ : state) {
    paired.begin();
    {
      std::unique_ptr<POF_SECTORS> s(pof_get_io_factory()->new_sectors());
      if (!pof_get_io_factory()->read_sof(&in, s.get())) state.SkipWithError("read_sof failed");
      benchmark::DoNotOptimize(s->get_crc().get_value());
    }
    paired.end();
    paired.plain([&] { read_sof_plain(file); });
  }
  paired.report();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SECTION_BYTES));
}

void BM_ReadSofPlain(benchmark::State& state) {
  const std::vector<BYTE>& file = image_file();
  for (auto _ : state) read_sof_plain(file);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SECTION_BYTES));
}

// The same sector records serialised by protobuf and one CRC-16 pass.
void write_sof_plain(const std::vector<uint8_t>& payload) {
  std::vector<BYTE> out;
  // The 64 KiB beyond the section bytes leaves room for the per-record protobuf fields.
  out.reserve(SECTION_BYTES + (1 << 16));
  // The CRC is seeded once and chained record by record. The last argument is false here, unlike
  // the whole-buffer passes, which pass true.
  WORD crc = 0xFFFF;
  for (uint32_t i = 0; i < SECTION_BYTES / SECTION_SIZE; ++i) {
    POF_WIRE::SECTOR_RECORD record;
    // These fields repeat compose's add_sector arguments for sector i, so the bytes serialised
    // match what write_sof is given.
    record.set_cnt_name("core");
    record.set_tile_type("lab");
    record.set_x(i);
    record.set_y(0);
    POF_WIRE::SECTION_TYPE* type = record.add_types();
    type->set_id(0);
    type->set_data_name("cram");
    type->set_row(1);
    type->set_col(SECTION_SIZE * 8);
    type->set_size(SECTION_SIZE);
    record.set_has_data(true);
    POF_WIRE::SECTION* section = record.add_sections();
    section->set_id(0);
    section->set_data(payload.data() + i * SECTION_SIZE, SECTION_SIZE);
    const size_t start = out.size();
    // The vector grows by exactly the record's encoded size and the record is serialised in place.
    // Records therefore sit back to back with no tag headers between them.
    out.resize(start + record.ByteSizeLong());
    record.SerializeToArray(out.data() + start, static_cast<int>(out.size() - start));
    crc = ZAV_COMMON::calculate_sof_crc16(out.data() + start, static_cast<DWORD>(out.size() - start), crc, false);
  }
  benchmark::DoNotOptimize(crc);
}

void BM_WriteSof(benchmark::State& state) {
  const std::vector<uint8_t> payload = pattern(SECTION_BYTES);
  // The sectors are composed once, outside the loop, and every iteration writes the same sectors.
  POF_SECTORS s;
  compose(s, payload);
  PAIRED_PLAIN paired(state);
  for (auto _ : state) {
    paired.begin();
    {
      std::vector<BYTE> out;
      POF_TRANSPORT_WRITER writer(&out);
      if (!pof_get_io_factory()->write_sof(&writer, &s)) state.SkipWithError("write_sof failed");
      benchmark::DoNotOptimize(out.data());
    }
    paired.end();
    paired.plain([&] { write_sof_plain(payload); });
  }
  paired.report();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SECTION_BYTES));
}

void BM_WriteSofPlain(benchmark::State& state) {
  std::vector<uint8_t> payload = pattern(SECTION_BYTES);
  for (auto _ : state) write_sof_plain(payload);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SECTION_BYTES));
}

// Plain and library side by side, so their ratio comes from one run.
BENCHMARK(BM_ContainerReadPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerWritePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContainerWrite)->Unit(benchmark::kMillisecond);
// The plain reader registers first, so its setup call builds image_file before any timed loop.
// BM_ReadSof then reuses the same static bytes.
BENCHMARK(BM_ReadSofPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSof)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSofPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSof)->Unit(benchmark::kMillisecond);

}  // namespace
