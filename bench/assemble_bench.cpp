// Whole assemblies through the public interface: create_bitstream on an
// opened design-image handle, output to items, for one large synthetic device
// of each family (a device set of the benchmark's own, loaded through the
// device-set override) and, for information, the largest shipped device; with
// 1, 2 and 8 threads, and beside it the run that writes the ".rbf" to disk.
// Every run happens in a child process, which reports:
//   assembly_ms   the assembly alone (the design image is already open);
//   digest_ms     one plain SHA-256 pass over the same output bytes;
//   ratio         assembly_ms / digest_ms;
//   output_MiB    the bitstream's size;
//   growth_MiB    the growth of the child's peak resident set over the
//                 assembly, and growth_per_output, its share of the output.
// The design images are made once per device by the builder, before any
// timing, in a child of their own so that the parent's heap stays small.
//
// The whole-road cases time what `kestro create` does: open the image from
// its file, assemble to items and write them as the ".rbf" (the host's
// all-or-nothing writer), beside a plain pass over the same bytes: read the
// image file, one SHA-256 of the ".rbf" bytes, write them to a file.
//   road_ms       the whole road; plain_ms the plain pass;
//   ratio         road_ms / plain_ms;
//   peak_per_output  the child's peak resident set over the road (from its
//                 start, the benchmark's own few MiB included) per output byte.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_family_name.h"
#include "kestro_mgr.h"
#include "kestro_mgr_assembler.h"
#include "kestro_mgr_internal.h"
#include "kestro_sof_helper.h"
#include "rux_whole_file.h"
#include "sofgen.h"
#include "standin_device_set.h"

// The generate entry point's seam: the argument record that create_bitstream
// fills, for the run that writes its ".rbf" itself.
class KESTRO_MGR_GENERATE_TEST_ACCESS {
 public:
  static void bitstream_arg(KESTRO_TUSKAR_ARG& argument, const KESTRO_SOF_DEVICE_INFO& opened, const std::string& sof,
                            void* reader, int threads) {
    KESTRO_MGR::INTERNAL::setup_bitstream_arg(argument, opened.metadata_info.device_name, opened.basic_info.device_pcf,
                                              KESTRO_FAMILY_NAME::pcf(opened.basic_info.family_pcf), sof, "", false, 0,
                                              0, "FULL", reader, threads);
  }
};

namespace {

enum DEVICE_ID { TK7_LARGE, WL6_LARGE, TK2_SHIPPED };

struct DEVICE {
  const char* key;
  const char* part;
  bool large;  // from the benchmark's own device set
};

const DEVICE DEVICES[] = {
    {"tk7_large", "TK7-SYN-X1", true}, {"wl6_large", "WL6-SYN-E1", true}, {"tk2_shipped", "TK2-SYN-U1", false}};

// What a child hands back through its pipe.
struct FIGURES {
  double assembly_seconds = 0;
  double digest_seconds = 0;
  uint64_t output_bytes = 0;
  uint64_t growth_bytes = 0;
  char error[480] = {};
};

// A scratch folder for the images and ".rbf" files, removed at exit.
class SCRATCH {
 public:
  SCRATCH() {
    char name[] = "/tmp/kestro_assemble_bench.XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("no scratch folder");
    folder = name;
  }
  ~SCRATCH() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string folder;
};

const std::string& scratch() {
  static const SCRATCH instance;
  return instance.folder;
}

// One field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when absent.
uint64_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0)
      return std::strtoull(line.c_str() + prefix.size(), nullptr, 10) << 10;
  }
  return 0;
}

// Resets the peak resident set to the current one; false where the kernel
// does not offer it (the peak then starts from the highest figure so far).
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

void copy_error(FIGURES& figures, const std::string& text) {
  std::snprintf(figures.error, sizeof(figures.error), "%s", text.c_str());
}

// Runs `work` in a child and returns what it wrote into its figures.
template <typename WORK>
FIGURES in_child(WORK work) {
  FIGURES figures;
  int fds[2];
  if (pipe(fds) != 0) {
    copy_error(figures, "pipe failed");
    return figures;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    FIGURES own;
    try {
      work(own);
    } catch (const std::exception& error) {
      copy_error(own, error.what());
    }
    ssize_t ignored = write(fds[1], &own, sizeof(own));
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  size_t got = 0;
  while (pid > 0 && got < sizeof(figures)) {
    const ssize_t n = read(fds[0], reinterpret_cast<char*>(&figures) + got, sizeof(figures) - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || got != sizeof(figures) || !WIFEXITED(status))
    copy_error(figures, "the child process failed");
  return figures;
}

std::unique_ptr<STANDIN_DEVICE_SET_OVERRIDE> device_set_of(const DEVICE& device) {
  if (!device.large) return nullptr;
  return std::unique_ptr<STANDIN_DEVICE_SET_OVERRIDE>(new STANDIN_DEVICE_SET_OVERRIDE(KESTRO_BENCH_DEVICE_SET));
}

// The builder's default ".sof" of the device, made once.
std::string design_image(const DEVICE& device, std::string& error) {
  static std::map<std::string, std::string> made;
  const std::string path = scratch() + "/" + device.key + ".sof";
  if (made.count(path) != 0) return made[path];
  FIGURES built = in_child([&](FIGURES& figures) {
    std::unique_ptr<STANDIN_DEVICE_SET_OVERRIDE> set = device_set_of(device);
    SOFGEN_IMAGE image;
    std::string text = sofgen_from_device(device.part, ".sof", SOFGEN_FILL_PATTERN, image);
    if (text.empty()) text = image.write(path);
    copy_error(figures, text);
  });
  error = built.error;
  if (error.empty()) made[path] = path;
  return error.empty() ? path : std::string();
}

// One plain SHA-256 pass over the pieces, in order.
double digest_seconds(const std::vector<std::pair<const uint8_t*, size_t>>& pieces) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const auto start = std::chrono::steady_clock::now();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  for (const auto& piece : pieces) EVP_DigestUpdate(context, piece.first, piece.second);
  EVP_DigestFinal_ex(context, digest, &length);
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
  EVP_MD_CTX_free(context);
  benchmark::DoNotOptimize(digest);
  return taken.count();
}

// Opens the design image; null (the error in `figures`) when it does not open.
void* open_image(const std::string& sof, KESTRO_SOF_DEVICE_INFO& opened, std::vector<KESTRO_MSG>& msgs,
                 FIGURES& figures) {
  std::vector<KESTRO_DATA> full, io;
  void* reader = KESTRO_MGR::get_sof_reader_ptr(sof, "", &opened, false, false, false, full, io, msgs, nullptr);
  if (reader != nullptr && opened.error_info.msg.empty()) return reader;
  if (reader != nullptr) KESTRO_MGR::delete_sof_reader_ptr(reader);
  copy_error(figures, "opening " + sof + ": " + opened.error_info.msg);
  return nullptr;
}

// One assembly in this (child) process: open the image, then measure.
void assemble_once(const DEVICE& device, const std::string& sof, int threads, bool to_file, FIGURES& figures) {
  std::unique_ptr<STANDIN_DEVICE_SET_OVERRIDE> set = device_set_of(device);
  KESTRO_SOF_DEVICE_INFO opened;
  std::vector<KESTRO_MSG> msgs;
  void* reader = open_image(sof, opened, msgs, figures);
  if (reader == nullptr) return;
  const std::string rbf = scratch() + "/" + device.key + "_" + std::to_string(getpid()) + ".rbf";

  // The baseline: what stays resident with the image open, free heap given back.
  malloc_trim(0);
  const uint64_t resident = status_bytes("VmRSS");
  const uint64_t peak_before = reset_peak() ? resident : status_bytes("VmHWM");

  KESTRO_DATA_ITEMS items;
  const auto start = std::chrono::steady_clock::now();
  if (!to_file) {
    items.list = KESTRO_MGR::create_bitstream(opened.metadata_info.device_name, opened.basic_info.device_pcf,
                                              KESTRO_FAMILY_NAME::pcf(opened.basic_info.family_pcf), sof, "", false, 0,
                                              0, "FULL", nullptr, reader, threads, msgs);
  } else {
    KESTRO_TUSKAR_ARG argument;
    KESTRO_MGR_GENERATE_TEST_ACCESS::bitstream_arg(argument, opened, sof, reader, threads);
    argument.output = rbf;
    KESTRO_MGR_ASSEMBLER assembler = kestro_mgr_create_assembler(
        opened.basic_info.device_pcf, KESTRO_FAMILY_NAME::pcf(opened.basic_info.family_pcf), &argument, false, false);
    assembler->set_messages(&msgs);
    assembler->set_sof_reader(static_cast<KESTRO_SOF_READER*>(reader));
    assembler->assemble(nullptr, nullptr, false);
  }
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
  const uint64_t peak = status_bytes("VmHWM");
  figures.assembly_seconds = taken.count();
  figures.growth_bytes = peak > peak_before ? peak - peak_before : 0;

  std::vector<std::pair<const uint8_t*, size_t>> pieces;
  std::vector<uint8_t> file;
  if (!to_file) {
    for (const KESTRO_DATA& item : items.list) pieces.emplace_back(item.data, item.size);
  } else {
    std::ifstream in(rbf, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    pieces.emplace_back(file.data(), file.size());
    std::remove(rbf.c_str());
  }
  for (const auto& piece : pieces) figures.output_bytes += piece.second;
  if (figures.output_bytes == 0) copy_error(figures, "no bitstream was built");
  figures.digest_seconds = digest_seconds(pieces);
  KESTRO_MGR::delete_sof_reader_ptr(reader);
}

// The whole road in this (child) process, then the plain pass over its bytes.
void whole_road_once(const DEVICE& device, const std::string& sof, int threads, FIGURES& figures) {
  std::unique_ptr<STANDIN_DEVICE_SET_OVERRIDE> set = device_set_of(device);
  const std::string rbf = scratch() + "/" + device.key + "_road_" + std::to_string(getpid()) + ".rbf";
  const std::string plain_rbf = rbf + ".plain";
  reset_peak();  // the peak counts from here where the kernel offers it

  const auto start = std::chrono::steady_clock::now();
  KESTRO_SOF_DEVICE_INFO opened;
  std::vector<KESTRO_MSG> msgs;
  void* reader = open_image(sof, opened, msgs, figures);
  if (reader == nullptr) return;
  KESTRO_DATA_ITEMS items;
  items.list = KESTRO_MGR::create_bitstream(opened.metadata_info.device_name, opened.basic_info.device_pcf,
                                            KESTRO_FAMILY_NAME::pcf(opened.basic_info.family_pcf), sof, "", false, 0, 0,
                                            "FULL", nullptr, reader, threads, msgs);
  RUX_WHOLE_FILE out;
  bool written = out.open(rbf);
  for (const KESTRO_DATA& item : items.list) written = written && out.write(item.data, item.size);
  if (!(written && out.commit())) copy_error(figures, "writing " + rbf + ": " + out.error());
  KESTRO_MGR::delete_sof_reader_ptr(reader);
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
  figures.assembly_seconds = taken.count();
  figures.growth_bytes = status_bytes("VmHWM");  // the peak itself, not a growth
  for (const KESTRO_DATA& item : items.list) figures.output_bytes += item.size;
  if (figures.output_bytes == 0) copy_error(figures, "no bitstream was built");

  // The plain pass: the ".rbf" bytes as one buffer (made before timing).
  std::vector<uint8_t> bytes;
  bytes.reserve(figures.output_bytes);
  for (const KESTRO_DATA& item : items.list) bytes.insert(bytes.end(), item.data, item.data + item.size);
  const auto plain_start = std::chrono::steady_clock::now();
  {
    std::ifstream in(sof, std::ios::binary | std::ios::ate);
    std::vector<char> image(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(image.data(), static_cast<std::streamsize>(image.size()));
    benchmark::DoNotOptimize(image.data());
  }
  double digest = digest_seconds({{bytes.data(), bytes.size()}});
  benchmark::DoNotOptimize(digest);
  RUX_WHOLE_FILE plain;
  if (!(plain.open(plain_rbf) && plain.write(bytes.data(), bytes.size()) && plain.commit()))
    copy_error(figures, "writing " + plain_rbf + ": " + plain.error());
  const std::chrono::duration<double> plain_taken = std::chrono::steady_clock::now() - plain_start;
  figures.digest_seconds = plain_taken.count();
  std::remove(rbf.c_str());
  std::remove(plain_rbf.c_str());
}

// Runs `once` (one child process per iteration) and sums its figures; false
// when the image could not be made or a run failed (the case is skipped).
template <class ONCE>
bool run_children(benchmark::State& state, DEVICE_ID id, ONCE once, double& timed, double& plain, double& output,
                  double& peak) {
  const DEVICE& device = DEVICES[id];
  const int threads = static_cast<int>(state.range(0));
  std::string error;
  const std::string sof = design_image(device, error);
  if (!error.empty()) {
    state.SkipWithError(("design image: " + error).c_str());
    return false;
  }
  timed = plain = output = peak = 0;
  for (auto _ : state) {
    const FIGURES figures = in_child([&](FIGURES& own) { once(device, sof, threads, own); });
    if (figures.error[0] != 0) {
      state.SkipWithError(figures.error);
      return false;
    }
    state.SetIterationTime(figures.assembly_seconds);
    timed += figures.assembly_seconds;
    plain += figures.digest_seconds;
    output = double(figures.output_bytes);
    peak = std::max(peak, double(figures.growth_bytes));
  }
  return true;
}

void BM_whole_road(benchmark::State& state, DEVICE_ID id) {
  double road = 0, plain = 0, output = 0, peak = 0;
  if (!run_children(state, id, whole_road_once, road, plain, output, peak)) return;
  const double runs = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["road_ms"] = road / runs * 1e3;
  state.counters["plain_ms"] = plain / runs * 1e3;
  state.counters["ratio"] = plain > 0 ? road / plain : 0;
  state.counters["output_MiB"] = output / (1024.0 * 1024.0);
  state.counters["peak_per_output"] = output > 0 ? peak / output : 0;
  state.SetBytesProcessed(static_cast<int64_t>(output * runs));
}

void BM_assemble(benchmark::State& state, DEVICE_ID id, bool to_file) {
  double assembly = 0, digest = 0, output = 0, growth = 0;
  const auto once = [to_file](const DEVICE& device, const std::string& sof, int threads, FIGURES& own) {
    assemble_once(device, sof, threads, to_file, own);
  };
  if (!run_children(state, id, once, assembly, digest, output, growth)) return;
  const double runs = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
  const double mib = 1024.0 * 1024.0;
  state.counters["assembly_ms"] = assembly / runs * 1e3;
  state.counters["digest_ms"] = digest / runs * 1e3;
  state.counters["ratio"] = digest > 0 ? assembly / digest : 0;
  state.counters["output_MiB"] = output / mib;
  state.counters["growth_MiB"] = growth / mib;
  state.counters["growth_per_output"] = output > 0 ? growth / output : 0;
  state.SetBytesProcessed(static_cast<int64_t>(output * runs));
}

// Every case: thread counts 1, 2 and 8, a few whole assemblies, timed by the
// children themselves.
void assembly_case(benchmark::internal::Benchmark* b) {
  b->ArgName("threads")->Arg(1)->Arg(2)->Arg(8)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK_CAPTURE(BM_assemble, tk7_large_items, TK7_LARGE, false)->Apply(assembly_case);
BENCHMARK_CAPTURE(BM_assemble, tk7_large_rbf, TK7_LARGE, true)->Apply(assembly_case);
BENCHMARK_CAPTURE(BM_assemble, wl6_large_items, WL6_LARGE, false)->Apply(assembly_case);
BENCHMARK_CAPTURE(BM_assemble, wl6_large_rbf, WL6_LARGE, true)->Apply(assembly_case);
BENCHMARK_CAPTURE(BM_assemble, tk2_shipped_items, TK2_SHIPPED, false)->Apply(assembly_case);
BENCHMARK_CAPTURE(BM_whole_road, tk7_large, TK7_LARGE)->Apply(assembly_case);
BENCHMARK_CAPTURE(BM_whole_road, wl6_large, WL6_LARGE)->Apply(assembly_case);
