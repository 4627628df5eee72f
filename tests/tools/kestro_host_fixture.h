// A scratch folder per test and the two programs of the build it runs: the
// design-image builder's command and the host `kestro`.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro_scratch_dir.h"
#include "kestro_test_command.h"

class KestroHostTest : public ::testing::Test {
 protected:
  using RUN = KESTRO_COMMAND_RUN;

  std::string path(const std::string& name) const { return (m_dir / name).string(); }

  // Runs `program` with stdout and stderr into files of the test's folder.
  RUN run(const char* program, const std::vector<std::string>& args) const {
    return kestro_run_command(program, args, path("stdout"), path("stderr"));
  }
  RUN kestro(const std::vector<std::string>& args) const { return run(KESTRO_HOST_COMMAND, args); }

  // The builder's default image of `device` (with the builder's `extra`
  // options) as `name`, by default "<device>.sof".
  std::string image(const std::string& device, const std::vector<std::string>& extra = {},
                    std::string name = "") const {
    if (name.empty()) name = device + ".sof";
    const std::string sof = path(name);
    std::vector<std::string> args = {"image", "--device", device, "-o", sof};
    args.insert(args.end(), extra.begin(), extra.end());
    const RUN built = run(KESTRO_SOFGEN_COMMAND, args);
    EXPECT_EQ(built.status, 0) << built.err;
    return sof;
  }

  // The files of the test's folder other than the captured streams.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
      const std::string name = entry.path().filename().string();
      if (name != "stdout" && name != "stderr") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string read_text(const std::string& file) { return kestro_read_text(file); }
  template <class BYTES>
  static void write_bytes(const std::string& file, const BYTES& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  ScratchDir m_scratch{"kestro_host_"};
  const std::filesystem::path m_dir{m_scratch.path()};
};

// A failure is exactly one line on stderr, naming the subcommand.
inline void expect_one_line(const KESTRO_COMMAND_RUN& r, const std::string& prefix, const std::string& text) {
  EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
}

// True when a failure line's text (after "kestro <subcommand>: ") holds a
// sentence: two words side by side (of letters, or an option such as
// "--part"), which a bare check of code ("index == size", "extension_index",
// "f(x) != NULL") never has.
inline bool holds_sentence(const std::string& line) {
  const size_t colon = line.find(": ");
  std::istringstream words(colon == std::string::npos ? line : line.substr(colon + 2));
  bool last = false;
  for (std::string word; words >> word;) {
    while (!word.empty() && std::string(",.:;").find(word.back()) != std::string::npos) word.pop_back();
    if (word.size() > 2 && word.compare(0, 2, "--") == 0) word = word.substr(2);
    bool letters = !word.empty() && word[0] != '-';
    for (char c : word) letters = letters && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-');
    if (letters && last) return true;
    last = letters;
  }
  return false;
}

// The last line of a run's stderr (its failure line), without its end.
inline std::string last_line(std::string err) {
  if (!err.empty() && err.back() == '\n') err.pop_back();
  return err.substr(err.rfind('\n') + 1);
}
