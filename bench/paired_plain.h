// A benchmark's plain reference pass timed beside each of its iterations, so
// that its ratio comes from the same run: the measured work is timed between
// begin() and end(), the plain pass runs in plain() outside the benchmark's
// own time, and report() sets "plain_ms" and "ratio" (the measured work's
// time over the plain pass's).
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>

class PAIRED_PLAIN {
 public:
  explicit PAIRED_PLAIN(benchmark::State& state) : m_state(state) {}
  void begin() { m_start = std::chrono::steady_clock::now(); }
  void end() { m_ours += since(m_start); }
  template <class PLAIN>
  void plain(PLAIN pass) {
    m_state.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    pass();
    m_plain += since(start);
    m_state.ResumeTiming();
  }
  void report() {
    const double runs = m_state.iterations() > 0 ? static_cast<double>(m_state.iterations()) : 1.0;
    m_state.counters["plain_ms"] = 1000.0 * m_plain / runs;
    m_state.counters["ratio"] = m_plain > 0 ? m_ours / m_plain : 0;
  }

 private:
  static double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  benchmark::State& m_state;
  std::chrono::steady_clock::time_point m_start;
  double m_ours = 0;
  double m_plain = 0;
};
