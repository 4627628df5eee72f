// The label equation "A | B ~& C" evaluated by the design-image manager over
// three readers of 64 MiB of section bytes each (opened once, outside the
// timing: the reader benchmark measures opening), beside a plain byte loop
// that computes the same bytes from the same buffers into a new buffer per
// record, and beside the same plain loops and the manager's own operations in
// the order of work before the equations were fused (a copy of the first
// term, then one pass per operator).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kestro_common.h"
#include "kestro_sof_manager.h"
#include "kestro_sof_reader.h"
#include "paired_plain.h"
#include "sofgen.h"

namespace {

constexpr uint32_t SECTION_BYTES = 64u << 20;
constexpr uint32_t BIG_SECTION = 1u << 20;

// The builder's default image of TK5-SYN-A1, enlarged by core sectors of one
// cram section each (1 MiB, the last one shorter) to 64 MiB of section bytes,
// with bytes that differ per image.
std::string write_image(const std::string& folder, const std::string& name, BYTE salt) {
  SOFGEN_IMAGE image;
  std::string error = sofgen_from_device("TK5-SYN-A1", ".sof", SOFGEN_FILL_PATTERN, image);
  uint64_t total = 0;
  for (SOFGEN_SECTOR& sector : image.sectors) {
    for (SOFGEN_SECTION& section : sector.sections) {
      for (BYTE& b : section.data) b = static_cast<BYTE>(b ^ salt);
      total += section.data.size();
    }
  }
  for (DWORD x = 0; error.empty() && total < SECTION_BYTES; ++x) {
    SOFGEN_SECTOR sector;
    sector.cnt_name = "core";
    sector.tile_type = "lab";
    sector.x = x;
    sector.y = 100;
    SOFGEN_SECTION section;
    section.data_name = "cram";
    section.data.resize(std::min<uint64_t>(BIG_SECTION, SECTION_BYTES - total));
    for (size_t k = 0; k < section.data.size(); ++k)
      section.data[k] = static_cast<BYTE>((k * 131 + x + (k >> 12)) ^ salt);
    section.row = 1;
    section.col = static_cast<DWORD>(section.data.size() * 8);
    total += section.data.size();
    sector.sections.push_back(std::move(section));
    image.sectors.push_back(std::move(sector));
  }
  const std::string path = folder + "/" + name;
  if (error.empty()) error = image.write(path);
  if (!error.empty()) std::fprintf(stderr, "builder: %s\n", error.c_str());
  return path;
}

// The three readers A, B and C, opened once.
struct OPERANDS {
  OPERANDS() {
    std::string pattern = "/tmp/kestro_equation_bench_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return;
    folder = pattern;
    const BYTE salts[3] = {0x00, 0x5A, 0xC3};
    const char* names[3] = {"a.sof", "b.sof", "c.sof"};
    for (int i = 0; i < 3; ++i) {
      files[i] = write_image(folder, names[i], salts[i]);
      readers[i].reset(new KESTRO_SOF_READER(files[i], "", "", false, false, 1, nullptr));
    }
  }
  ~OPERANDS() {
    for (const std::string& file : files) std::remove(file.c_str());
    rmdir(folder.c_str());
  }
  std::string folder;
  std::string files[3];
  std::unique_ptr<KESTRO_SOF_READER> readers[3];
};

OPERANDS& operands() {
  static OPERANDS o;
  return o;
}

// NOT((A OR B) AND C) byte by byte into a new buffer per record, records
// paired in order.
void equation_plain(const OPERANDS& o) {
  const std::vector<KESTRO_SOF_DATA*>& a = *o.readers[0]->get_data_list();
  const std::vector<KESTRO_SOF_DATA*>& b = *o.readers[1]->get_data_list();
  const std::vector<KESTRO_SOF_DATA*>& c = *o.readers[2]->get_data_list();
  std::vector<std::unique_ptr<uint8_t[]>> results;
  results.reserve(a.size());
  for (size_t r = 0; r < a.size(); ++r) {
    const uint32_t size = a[r]->size;
    results.emplace_back(new uint8_t[size]);
    uint8_t* out = results.back().get();
    const uint8_t* pa = a[r]->data;
    const uint8_t* pb = b[r]->data;
    const uint8_t* pc = c[r]->data;
    for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(~((pa[i] | pb[i]) & pc[i]));
  }
  benchmark::DoNotOptimize(results.back().get());
  benchmark::ClobberMemory();
}

// A manager per iteration over the opened readers; the request evaluates the
// equation once and the release frees its image. "ratio" here and below: the
// manager's time over equation_plain's.
void BM_Equation(benchmark::State& state) {
  OPERANDS& o = operands();
  PAIRED_PLAIN paired(state);
  for (auto _ : state) {
    paired.begin();
    {
      KESTRO_SOF_MANAGER manager("bench.xml", "tk5", false);
      manager.add_sof("A", o.files[0], false, o.readers[0].get(), "");
      manager.add_sof("B", o.files[1], false, o.readers[1].get(), "");
      manager.add_sof("C", o.files[2], false, o.readers[2].get(), "");
      manager.add_sof("X", "A | B ~& C", true, nullptr, "");
      benchmark::DoNotOptimize(manager.get_sof_reader("X")->get_data_list()->back()->data);
      manager.release_infos();
    }
    paired.end();
    paired.plain([&] { equation_plain(o); });
  }
  paired.report();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SECTION_BYTES));
}
BENCHMARK(BM_Equation)->Unit(benchmark::kMillisecond);

// The same equation term by term through the manager's apply_operation: a
// copy of A, then one whole-image pass per operator, the order of work of
// the equations before they were fused.
void BM_EquationPassByPass(benchmark::State& state) {
  OPERANDS& o = operands();
  PAIRED_PLAIN paired(state);
  for (auto _ : state) {
    paired.begin();
    {
      KESTRO_SOF_MANAGER manager("bench.xml", "tk5", false);
      manager.add_sof("A", o.files[0], false, o.readers[0].get(), "");
      manager.add_sof("B", o.files[1], false, o.readers[1].get(), "");
      manager.add_sof("C", o.files[2], false, o.readers[2].get(), "");
      KESTRO_SOF_READER* result = nullptr;
      std::string trace;
      manager.apply_operation({}, "A", false, &result, 0xFFFFFFFF, trace);
      manager.apply_operation({}, "B", false, &result, 0, trace);
      manager.apply_operation({}, "C", false, &result, 4, trace);
      benchmark::DoNotOptimize(result->get_data_list()->back()->data);
      KESTRO_RELEASE_OBJECT(result);
      manager.release_infos();
    }
    paired.end();
    paired.plain([&] { equation_plain(o); });
  }
  paired.report();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SECTION_BYTES));
}
BENCHMARK(BM_EquationPassByPass)->Unit(benchmark::kMillisecond);

void BM_EquationPlain(benchmark::State& state) {
  OPERANDS& o = operands();
  for (auto _ : state) equation_plain(o);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SECTION_BYTES));
}
BENCHMARK(BM_EquationPlain)->Unit(benchmark::kMillisecond);

// The same bytes in the manager's order of work: a copy of A, then one pass
// per operator (OR with B, NAND with C), as plain loops over the same
// buffers; it shows how much of BM_Equation is the order of work rather than
// the manager.
void BM_EquationPlainPasses(benchmark::State& state) {
  OPERANDS& o = operands();
  const std::vector<KESTRO_SOF_DATA*>& a = *o.readers[0]->get_data_list();
  const std::vector<KESTRO_SOF_DATA*>& b = *o.readers[1]->get_data_list();
  const std::vector<KESTRO_SOF_DATA*>& c = *o.readers[2]->get_data_list();
  for (auto _ : state) {
    std::vector<std::unique_ptr<uint8_t[]>> results;
    results.reserve(a.size());
    for (size_t r = 0; r < a.size(); ++r) {
      results.emplace_back(new uint8_t[a[r]->size]);
      std::memcpy(results.back().get(), a[r]->data, a[r]->size);
    }
    for (size_t r = 0; r < a.size(); ++r) {
      uint8_t* out = results[r].get();
      const uint8_t* pb = b[r]->data;
      const uint32_t size = a[r]->size;
      for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(out[i] | pb[i]);
    }
    for (size_t r = 0; r < a.size(); ++r) {
      uint8_t* out = results[r].get();
      const uint8_t* pc = c[r]->data;
      const uint32_t size = a[r]->size;
      for (uint32_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(~(out[i] & pc[i]));
    }
    benchmark::DoNotOptimize(results.back().get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SECTION_BYTES));
}
BENCHMARK(BM_EquationPlainPasses)->Unit(benchmark::kMillisecond);

}  // namespace
