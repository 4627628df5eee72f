// `kestro create` of the benchmark's large TK7 device, side by side: the
// bitstream alone, the bitstream with its item files (--split, one file per
// item: 16,984 of them) into an empty folder, and into a folder that holds
// the earlier run's items (every item replaces a file). Each run is the
// whole program, timed from its start to its exit; the median of the runs
// is the figure to compare. The scratch folder is made in TMPDIR (default
// /tmp): point it at the file system to measure.
//   items         item files written by the run;
//   ratio         (split cases) this case's median over the plain create's,
//                 measured in the same process.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sofgen.h"
#include "standin_device_set.h"

namespace {

namespace fs = std::filesystem;

const char* const PART = "TK7-SYN-X1";

// A scratch folder for the image and the outputs, removed at exit.
class SCRATCH {
 public:
  SCRATCH() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/kestro_split_bench.XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("no scratch folder");
    folder = pattern;
  }
  ~SCRATCH() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  std::string folder;
};

const std::string& scratch() {
  static const SCRATCH instance;
  return instance.folder;
}

// The builder's default ".sof" of the device, made once in a child (the
// device set's override stays out of this process); "" when it fails.
const std::string& design_image() {
  static const std::string made = [] {
    const std::string path = scratch() + "/tk7_large.sof";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      STANDIN_DEVICE_SET_OVERRIDE set(KESTRO_BENCH_DEVICE_SET);
      SOFGEN_IMAGE image;
      std::string text = sofgen_from_device(PART, ".sof", SOFGEN_FILL_PATTERN, image);
      if (text.empty()) text = image.write(path);
      if (!text.empty()) std::fprintf(stderr, "%s\n", text.c_str());
      _exit(text.empty() ? 0 : 1);
    }
    int status = -1;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? path
                                                                                                       : std::string();
  }();
  return made;
}

// One `kestro create` of the image into `rbf`, with --split `split` unless
// empty; its wall time in seconds, or a negative figure when it failed.
double create_once(const std::string& rbf, const std::string& split) {
  std::vector<std::string> args = {KESTRO_BENCH_HOST, "--quiet", "create", "--sof", design_image(), "-o", rbf};
  if (!split.empty()) {
    args.push_back("--split");
    args.push_back(split);
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    ::setenv("KESTRO_DEVICE_SET", KESTRO_BENCH_DEVICE_SET, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
  return taken.count();
}

enum class CASE { PLAIN, SPLIT_EMPTY, SPLIT_OVER_EARLIER };

// The median of each case so far in this process, for the ratio.
double g_plain_median = 0;

double median(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return runs.empty() ? 0 : runs[runs.size() / 2];
}

void BM_create(benchmark::State& state, CASE which) {
  if (design_image().empty()) {
    state.SkipWithError("the design image could not be made");
    return;
  }
  const std::string rbf = scratch() + "/out.rbf";
  const std::string split = which == CASE::PLAIN ? std::string() : scratch() + "/items";
  std::error_code ignored;
  fs::remove_all(split.empty() ? scratch() + "/none" : split, ignored);
  if (!split.empty()) fs::create_directory(split);
  // The earlier run's set, written before timing.
  if (which == CASE::SPLIT_OVER_EARLIER && create_once(rbf, split) < 0) {
    state.SkipWithError("the earlier run failed");
    return;
  }
  std::vector<double> runs;
  for (auto _ : state) {
    state.PauseTiming();
    if (which == CASE::SPLIT_EMPTY) {
      fs::remove_all(split, ignored);
      fs::create_directory(split);
    }
    // Every run starts on a settled disk: the work left by the run before
    // (the removal, or the old files its renames replaced) stays out of it.
    ::sync();
    state.ResumeTiming();
    const double taken = create_once(rbf, split);
    if (taken < 0) {
      state.SkipWithError("kestro create failed");
      return;
    }
    state.SetIterationTime(taken);
    runs.push_back(taken);
  }
  const double middle = median(runs);
  state.counters["median_ms"] = middle * 1e3;
  if (which == CASE::PLAIN) g_plain_median = middle;
  if (which != CASE::PLAIN && g_plain_median > 0) state.counters["ratio"] = middle / g_plain_median;
  if (!split.empty()) {
    size_t items = 0;
    for (const auto& entry : fs::directory_iterator(split)) items += entry.is_regular_file() ? 1 : 0;
    state.counters["items"] = double(items);
  }
  fs::remove_all(split.empty() ? scratch() + "/none" : split, ignored);
}

void create_case(benchmark::internal::Benchmark* b) {
  b->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK_CAPTURE(BM_create, tk7_large_plain, CASE::PLAIN)->Apply(create_case);
BENCHMARK_CAPTURE(BM_create, tk7_large_split_empty, CASE::SPLIT_EMPTY)->Apply(create_case);
BENCHMARK_CAPTURE(BM_create, tk7_large_split_over_earlier, CASE::SPLIT_OVER_EARLIER)->Apply(create_case);
