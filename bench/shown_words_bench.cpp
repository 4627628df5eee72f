// The showing of a finished line as both programs show each of their lines
// (the run's words found in it by gen_shown_words_in, then the escape of the
// rest by gen_shown_text), beside the plain escape of the same line. Goal: a
// run whose command line holds no word to show, the most common, costs what
// the escape costs (ratio about 1); one whose words the escape covers costs
// little more; a long word, cut where the line holds it, costs a few escapes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "paired_plain.h"
#include "rux_gen.h"

namespace {

// An information line of the library, as -v prints many of them.
const std::string LINE = "Read /home/user/designs/top_level_design.sof ... section CORE 14 blocks, 57344 bytes";

// Lines shown per timed pass, so that a pass is long enough to time.
constexpr int LINES = 100;

void show_lines(benchmark::State& state, const std::string& line, const std::vector<std::string>& words) {
  PAIRED_PLAIN paired(state);
  for (auto _ : state) {
    paired.begin();
    for (int i = 0; i < LINES; ++i) {
      std::string shown = gen_shown_text(gen_shown_words_in(line, words), true);
      benchmark::DoNotOptimize(shown);
    }
    paired.end();
    paired.plain([&] {
      for (int i = 0; i < LINES; ++i) {
        std::string shown = gen_shown_text(line, true);
        benchmark::DoNotOptimize(shown);
      }
    });
  }
  paired.report();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * LINES * static_cast<int64_t>(line.size()));
}

void BM_ShownLineWithoutWords(benchmark::State& state) { show_lines(state, LINE, {}); }
BENCHMARK(BM_ShownLineWithoutWords);

// Words that show otherwise only by an escape: left to the escape.
void BM_ShownLineWithEscapedWords(benchmark::State& state) {
  show_lines(state, LINE, {"--cmf-source", "fw\033[7mX.zip", "--replace", "KEY=a\xFF|B=c:d\te"});
}
BENCHMARK(BM_ShownLineWithEscapedWords);

// A word of 1,000 characters that the line holds three times, and a piece
// of it.
void BM_ShownLineWithALongWord(benchmark::State& state) {
  const std::string value(1000, 'v');
  show_lines(state, "SOF file " + value + " does not exist; " + value + " is read as " + value,
             {"--replace", "KEY=" + value + "|X=y"});
}
BENCHMARK(BM_ShownLineWithALongWord);

}  // namespace
