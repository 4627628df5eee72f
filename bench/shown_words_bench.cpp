// The showing of a finished line, as both programs show each of their lines
// (the run's words found in it, then the escape of the rest): a run whose
// command line holds no word to show, the most common, must cost no more
// than the escape alone; one whose words the escape covers costs little
// more; a long word is cut where the line holds it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "rux_gen.h"

namespace {

// An information line of the library, as -v prints many of them.
const std::string LINE = "Read /home/user/designs/top_level_design.sof ... section CORE 14 blocks, 57344 bytes";

void show_line(benchmark::State& state, const std::string& line, const std::vector<std::string>& words) {
  for (auto _ : state) {
    std::string shown = gen_shown_text(gen_shown_words_in(line, words), true);
    benchmark::DoNotOptimize(shown);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}

void BM_ShownLineWithoutWords(benchmark::State& state) { show_line(state, LINE, {}); }
BENCHMARK(BM_ShownLineWithoutWords);

// Words that show otherwise only by an escape: left to the escape.
void BM_ShownLineWithEscapedWords(benchmark::State& state) {
  show_line(state, LINE, {"--cmf-source", "fw\033[7mX.zip", "--replace", "KEY=a\xFF|B=c:d\te"});
}
BENCHMARK(BM_ShownLineWithEscapedWords);

// A word of 1,000 characters that the line holds twice, and a piece of it.
void BM_ShownLineWithALongWord(benchmark::State& state) {
  const std::string value(1000, 'v');
  show_line(state, "SOF file " + value + " does not exist; " + value + " is read as " + value,
            {"--replace", "KEY=" + value + "|X=y"});
}
BENCHMARK(BM_ShownLineWithALongWord);

}  // namespace
