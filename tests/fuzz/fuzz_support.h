// Shared set-up of the fuzz targets: every target calls kestro_fuzz_init()
// first and runs the code under test inside kestro_fuzz_guard().
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "zav_common.h"

// libFuzzer's entry point, defined once by each target.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Printed messages go here instead of the terminal; each guarded run empties it.
inline std::vector<ZAV_COMMON_MSG_RECORD>& kestro_fuzz_messages() {
  static std::vector<ZAV_COMMON_MSG_RECORD> messages;
  return messages;
}

// Exception mode: a refused input throws and the caller's own releases run,
// so no bulk release frees blocks behind a live owner. Nothing prints and no
// failure ends the process.
inline void kestro_fuzz_init() {
  static const bool done = [] {
    KESTRO_SETTING_MGR::set_assertion(false);
    KESTRO_SETTING_MGR::set_test_assertion(false);
    KESTRO_SETTING_MGR::set_standalone_exe(false);
    KESTRO_SETTING_MGR::set_print_level(0);
    ZAV_COMMON_MSG::set_capture(&kestro_fuzz_messages());
    return true;
  }();
  (void)done;
}

// A refusal (any std::exception) is the expected answer to bad input, not a
// finding; sanitizer reports and leaks are.
template <class F>
void kestro_fuzz_guard(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
  kestro_fuzz_messages().clear();
}

// For readers that take only a file name: writes the input to `name` in a
// folder of this process (made once, removed at exit) and gives its path.
// An empty text when it cannot be written.
inline std::string kestro_fuzz_write_file(const std::string& name, const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/kestro_fuzz_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return std::string();
    static const std::string made = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return pattern;
  }();
  if (folder.empty()) return std::string();
  const std::string path = folder + "/" + name;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return std::string();
  const bool written = (size == 0 || std::fwrite(data, 1, size, out) == size);
  if (std::fclose(out) != 0 || !written) return std::string();
  return path;
}
