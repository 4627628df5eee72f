// Filling the table of temporaries from empty: a set of many files holds one
// slot per file until it is renamed into place, so every reservation finds
// the slots before it held. Each iteration is a forked child (the table only
// grows within a process) that reserves the given number of slots and ends;
// its CPU time, user and system, is the figure.
//   cpu_ns_per_slot  that time over the slots reserved.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rux_temporaries.h"

namespace {

double seconds(const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) * 1e-6; }

void BM_fill_table(benchmark::State& state) {
  const int slots = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int n = 0; n < slots; ++n)
        if (rux_temporary_reserve() < 0) _exit(1);
      _exit(0);
    }
    int status = -1;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the child did not reserve every slot");
      return;
    }
    const double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    state.SetIterationTime(cpu);
    state.counters["cpu_ns_per_slot"] = cpu * 1e9 / slots;
  }
}

// The 16,984 items of the benchmark's large device, rounded, up to the limit.
BENCHMARK(BM_fill_table)->Arg(16384)->Arg(131072)->Arg(1048576)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
