// Zip reader: every entry of an archive, the names from its directory, and
// single entries by name. An archive whose files read lists the same names.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zav_common_zip.h"

// The input is the archive.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  const std::string path = kestro_fuzz_write_file("archive.zip", data, size);
  if (path.empty()) return 0;
  kestro_fuzz_guard([&] {
    std::vector<ZAV_COMMON_ZIP_FILE*> files;
    const bool read = ZAV_COMMON_ZIP::get_files(path, files).empty();
    std::vector<std::string> listed;
    const bool named = ZAV_COMMON_ZIP::get_file_names(path, listed).empty();
    std::vector<std::string> names{"firmware.bin"};
    for (const ZAV_COMMON_ZIP_FILE* file : files) names.push_back(file->name);
    ZAV_COMMON_ZIP::delete_files(files);
    if (read && (!named || listed != std::vector<std::string>(names.begin() + 1, names.end()))) __builtin_trap();
    for (const std::string& name : names) {
      ZAV_COMMON_ZIP_FILE one;
      one.name = name;
      ZAV_COMMON_ZIP::get_file(path, one);
      delete[] one.data;
    }
  });
  return 0;
}
