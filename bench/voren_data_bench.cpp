// Throughput of the generator's data face: process() of every data block
// plus collect() of the block groups over a large synthetic sector grid,
// against plain memory copies of the same bytes. The generator must not be
// the bottleneck of an assembly run: the goal is at most twice a copy.
//
// Groups write their outputs into channel buffers that the run keeps for
// later groups, so from the second pass on a pass writes into memory already
// in use and compares with BM_MemcpyWarm; BM_MemcpyFresh shows what fresh
// pages would cost. With 8 threads the pass also starts its workers, twice;
// BM_WorkersOnly is that share alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "paired_plain.h"
#include "standin_device_set.h"
#include "zav_voren.h"

namespace {

// 16 x 16 sectors of 512 CRAM frames of 2048 bits: 128 KiB per sector,
// 32 MiB per pass, well past the caches.
constexpr DWORD GRID = 16;
constexpr DWORD FRAMES = 512;
constexpr DWORD FRAME_BITS = 2048;
constexpr size_t SECTOR_BYTES = size_t(FRAMES) * FRAME_BITS / 8;

std::string grid_device_set() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!-- Synthetic benchmark device set: one large sector grid. -->\n"
      "<device_set format=\"1\" synthetic=\"yes\">\n"
      "  <descriptor_layout name=\"BENCH_LAYOUT\" block=\"TK_MAIN_DESCR\" bytes=\"4096\">\n"
      "    <default byte=\"0\" value=\"0x97566593\"/>\n"
      "    <field id=\"302\" name=\"MAGIC_NUMBER\" byte=\"0\" width=\"32\"/>\n"
      "  </descriptor_layout>\n"
      "  <family name=\"tuskar\" code=\"0\" layout=\"BENCH_LAYOUT\">\n"
      "    <cnt_kind name=\"SECTOR\" types=\"dummy big\"/>\n"
      "    <sector_type cnt=\"SECTOR\" name=\"big\">\n"
      "      <block data=\"CRAM\"><param name=\"CRAM_FRAME_COUNT\" values=\"" +
      std::to_string(FRAMES) + "\"/><param name=\"CRAM_BIT_COUNT\" values=\"" + std::to_string(FRAME_BITS) +
      "\"/></block>\n"
      "    </sector_type>\n"
      "  </family>\n"
      "  <device pcf=\"bench1\" enum=\"400\" family=\"tuskar\" user_string=\"BENCH1\">\n"
      "    <tile_grid x=\"1\" y=\"1\" codes=\"0\"/>\n"
      "    <array cnt=\"SECTOR\" max_x=\"" +
      std::to_string(GRID) + "\" max_y=\"" + std::to_string(GRID) + "\">\n";
  for (DWORD y = 0; y < GRID; ++y) {
    for (DWORD x = 0; x < GRID; ++x) {
      xml += "      <sector x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" type=\"big\" cnoc_x=\"" +
             std::to_string(x * 4) + "\" cnoc_y=\"" + std::to_string(y + 1) + "\"/>\n";
    }
  }
  xml += "    </array>\n  </device>\n</device_set>\n";
  return xml;
}

// The grid's run: one array per sector, one input buffer per sector, one
// group per column (west columns on DC0, east on DC1).
struct GRID_RUN {
  std::string path;
  std::unique_ptr<STANDIN_DEVICE_SET_OVERRIDE> scope;
  std::unique_ptr<VOREN_IGEN_FACTORY> factory;
  std::unique_ptr<VOREN_IGENERATOR> generator;
  std::vector<VOREN_IARRAY*> arrays;
  std::vector<VOREN_IBLOCK*> blocks;
  std::vector<std::vector<BYTE>> inputs;

  GRID_RUN() {
    char name[] = "/tmp/voren_bench_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path = name;
    std::ofstream(path) << grid_device_set();
    scope = std::make_unique<STANDIN_DEVICE_SET_OVERRIDE>(path);
    factory.reset(voren_get_factory());
    generator.reset(factory->create_generator());
    generator->set_family_pcf("tuskar");
    generator->set_device_pcf("bench1");
    if (generator->process_pcfs(false, false) != VOREN_NO_ERROR) std::abort();
    for (DWORD y = 0; y < GRID; ++y) {
      for (DWORD x = 0; x < GRID; ++x) {
        VOREN_IARRAY* array = generator->create_array("SECTOR_ARRAY", x, y);
        if (array == nullptr) std::abort();
        arrays.push_back(array);
        blocks.push_back(array->get_generator()->get_block("CRAM", 0));
        inputs.emplace_back(SECTOR_BYTES);
        for (size_t i = 0; i < SECTOR_BYTES; ++i) inputs.back()[i] = static_cast<BYTE>(i * 31 + x + y);
      }
    }
  }
  ~GRID_RUN() {
    arrays.clear();
    blocks.clear();
    generator.reset();
    scope.reset();
    std::remove(path.c_str());
  }
  size_t total_bytes() const { return inputs.size() * SECTOR_BYTES; }

  // Frames 1 .. FRAMES - 1 of every sector, or all of them.
  void select(bool drop_first_frame) {
    for (VOREN_IARRAY* array : arrays) {
      VOREN_MGR_PARAM* record = array->get_generator()->get_mgr_param();
      record->cram_gen_start_frame = drop_first_frame ? 1 : 0;
      record->cram_gen_end_frame = drop_first_frame ? FRAMES - 1 : VOREN_GEN_FRAME_ALL;
    }
  }

  // One pass: new input, process every block, collect every group. Jobs go
  // to `threads` workers that take the next one from a shared counter.
  size_t pass(unsigned threads) {
    for (size_t i = 0; i < blocks.size(); ++i) {
      blocks[i]->set_data(VOREN_TK_DATA_CRAM, inputs[i].data(), FRAMES * FRAME_BITS, nullptr);
    }
    std::vector<std::unique_ptr<VOREN_IBLOCK_GROUP>> groups;
    for (DWORD x = 0; x < GRID; ++x) {
      groups.emplace_back(generator->create_block_group());
      for (DWORD y = 0; y < GRID; ++y) groups.back()->add_block(blocks[y * GRID + x], x < GRID / 2 ? 0 : 1);
    }
    run_jobs(threads, blocks.size(), [&](size_t i) { blocks[i]->process(threads > 1); });
    run_jobs(threads, groups.size(), [&](size_t i) { groups[i]->collect(threads > 1); });
    size_t collected = 0;
    for (const auto& group : groups) collected += group->get_thread_data_size(0) + group->get_thread_data_size(1);
    return collected;
  }

  template <class JOB>
  static void run_jobs(unsigned threads, size_t count, JOB job) {
    if (threads <= 1) {
      for (size_t i = 0; i < count; ++i) job(i);
      return;
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (size_t i = next++; i < count; i = next++) job(i);
      });
    }
    for (std::thread& w : workers) w.join();
  }
};

GRID_RUN& grid() {
  static GRID_RUN run;
  return run;
}

// Baseline: the same copy into fresh buffers of one column each, all alive
// until the pass ends, as the collector's outputs are: the allocation and
// first-touch cost of new memory is part of the copy.
void memcpy_fresh(const GRID_RUN& run) {
  const size_t column = GRID * SECTOR_BYTES;
  std::vector<std::unique_ptr<BYTE[]>> columns;
  for (DWORD x = 0; x < GRID; ++x) {
    columns.emplace_back(new BYTE[column]);
    for (DWORD y = 0; y < GRID; ++y) {
      std::memcpy(columns.back().get() + y * SECTOR_BYTES, run.inputs[y * GRID + x].data(), SECTOR_BYTES);
    }
    benchmark::DoNotOptimize(columns.back().get());
  }
  benchmark::ClobberMemory();
}

// process + collect of the whole grid, timed beside memcpy_fresh ("ratio"
// here and below: the pass's time over memcpy_fresh's).
void process_collect(benchmark::State& state, bool selected) {
  GRID_RUN& run = grid();
  run.select(selected);
  PAIRED_PLAIN paired(state);
  for (auto _ : state) {
    paired.begin();
    benchmark::DoNotOptimize(run.pass(static_cast<unsigned>(state.range(0))));
    paired.end();
    paired.plain([&] { memcpy_fresh(run); });
  }
  paired.report();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * run.total_bytes()));
  run.select(false);
}

// Every frame selected: the output is the input.
void BM_ProcessCollectAllFrames(benchmark::State& state) { process_collect(state, false); }
BENCHMARK(BM_ProcessCollectAllFrames)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// A generated range: every block cuts its frames.
void BM_ProcessCollectSelectedFrames(benchmark::State& state) { process_collect(state, true); }
BENCHMARK(BM_ProcessCollectSelectedFrames)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: one memcpy of the same bytes into a destination reused across
// iterations (already faulted in: the fastest copy there is).
void BM_MemcpyWarm(benchmark::State& state) {
  GRID_RUN& run = grid();
  std::vector<BYTE> dst(run.total_bytes());
  for (auto _ : state) {
    size_t at = 0;
    for (const auto& input : run.inputs) {
      std::memcpy(dst.data() + at, input.data(), input.size());
      at += input.size();
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * run.total_bytes()));
}
BENCHMARK(BM_MemcpyWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyFresh(benchmark::State& state) {
  GRID_RUN& run = grid();
  for (auto _ : state) memcpy_fresh(run);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * run.total_bytes()));
}
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the workers of a pass with 8 threads and nothing to do, started
// as pass() starts them (one set for the blocks, one for the groups).
void BM_WorkersOnly(benchmark::State& state) {
  const size_t blocks = size_t(GRID) * GRID;
  for (auto _ : state) {
    std::atomic<size_t> done{0};
    GRID_RUN::run_jobs(8, blocks, [&](size_t) { ++done; });
    GRID_RUN::run_jobs(8, GRID, [&](size_t) { ++done; });
    benchmark::DoNotOptimize(done.load());
  }
}
BENCHMARK(BM_WorkersOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
