// A program built against an installed kestro: opens a design image and makes
// its bitstream through the public interface.
//   kestro_consumer IMAGE DEVICE DEVICE_PCF FAMILY_PCF DATA_DIR
// DATA_DIR is the installed data folder, which the library must be using.
#include <kestro/kestro_mgr.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

// Not in the public headers: the folder the library reads its data from.
std::string gen_get_data_dir();

namespace {

std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

struct READER_RELEASE {
  void operator()(void* reader) const { KESTRO_MGR::delete_sof_reader_ptr(reader); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: kestro_consumer IMAGE DEVICE DEVICE_PCF FAMILY_PCF DATA_DIR\n");
    return 2;
  }
  const std::string image = argv[1];
  const std::string data_dir = real_path(gen_get_data_dir());
  if (data_dir != real_path(argv[5])) {
    std::fprintf(stderr, "the library reads its data from %s, not from the installed %s\n", data_dir.c_str(), argv[5]);
    return 1;
  }
  try {
    std::vector<KESTRO_DATA> full, io;
    std::vector<KESTRO_MSG> msgs;
    std::unique_ptr<void, READER_RELEASE> reader(
        KESTRO_MGR::get_sof_reader_ptr(image, "", nullptr, false, false, false, full, io, msgs, nullptr));
    std::vector<KESTRO_DATA> items = KESTRO_MGR::create_bitstream(argv[2], argv[3], argv[4], image, "", false, 0, 0,
                                                                  "FULL", nullptr, reader.get(), 1, msgs);
    size_t total = 0;
    bool whole_blocks = true;
    for (KESTRO_DATA& item : items) {
      total += item.size;
      whole_blocks = whole_blocks && item.size % 4096 == 0;
      delete[] item.data;
    }
    if (total == 0 || !whole_blocks) {
      std::fprintf(stderr, "bitstream of %zu bytes in %zu items, not whole 4096-byte blocks\n", total, items.size());
      return 1;
    }
    std::printf("%s: %zu bytes\n", image.c_str(), total);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
