// Write-back messages from outside: the first byte picks the form and the
// road, the rest is the message.
//   bit 0: text form (else wire form)
//   bit 1: read through a ".wbftxt" or ".wbf" file (else from the bytes)
//   bit 2: build the arrays of device tk5 from the message, named by its
//          pseudo name, and read every array back
// A message that parses must survive the array building or be refused; the
// registry must forget it once it is freed.
#include <google/protobuf/stubs/logging.h>

#include <string>

#include "fuzz_support.h"
#include "kestro_writeback_mgr.h"

namespace {

const ZAV_DEV_INFO& tk5_layout() {
  static const ZAV_DEV_INFO layout = [] {
    ZAV_DEV_INFO info;
    if (!HOLV_DATA_SERVER::read_zav_device_info(info, "tk5")) std::abort();
    return info;
  }();
  return layout;
}

// Frees the message on every way out, as its owner would.
struct OWNED_MESSAGE {
  PB::WRITEBACK* wb = nullptr;
  ~OWNED_MESSAGE() {
    if (wb != nullptr) KESTRO_WRITEBACK_MGR::delete_writeback(wb, "");
  }
};

void read_back_arrays(const KESTRO_WRITEBACK_MGR& mgr) {
  for (const char* name : {"regscan", "eram", "region_mask_eram", "cram", "cram_clear", "region_mask_lutram"}) {
    for (uint32_t x = 0; x < mgr.get_sector_x_count(); ++x) {
      for (uint32_t y = 0; y < mgr.get_sector_y_count(); ++y) {
        uint32_t size = 0, type = 0, columns = 0, rows = 0;
        uint8_t* data = mgr.get_data(name, x, y, size, type, columns, rows, true);
        if ((data == nullptr) != (size == 0)) std::abort();
        if (data != nullptr && uint64_t{columns} * rows != uint64_t{size} * 8) std::abort();
        delete[] data;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  // Texts that are not UTF-8 are kept, only logged: the log is noise here.
  static const bool quiet = [] {
    google::protobuf::SetLogHandler(nullptr);
    return true;
  }();
  (void)quiet;
  if (size < 2 || size > (1u << 20)) return 0;
  const uint8_t mode = data[0];
  const bool text = (mode & 1) != 0;
  const uint8_t* body = data + 1;
  const uint32_t body_size = static_cast<uint32_t>(size - 1);
  kestro_fuzz_guard([&] {
    OWNED_MESSAGE owned;
    if (mode & 2) {
      const std::string path = kestro_fuzz_write_file(text ? "message.wbftxt" : "message.wbf", body, body_size);
      if (path.empty()) return;
      owned.wb = KESTRO_WRITEBACK_MGR::read_writeback(path);
    } else {
      owned.wb = KESTRO_WRITEBACK_MGR::parse_writeback(body_size, body, text);
    }
    if ((mode & 4) == 0) return;
    owned.wb->set_device("TK5-SYN-A1");
    const std::string name = KESTRO_WRITEBACK_MGR::get_pointer_file_name(owned.wb);
    {
      KESTRO_WRITEBACK_MGR mgr("tk5", name, &tk5_layout());
      read_back_arrays(mgr);
    }
    PB::WRITEBACK* wb = owned.wb;
    owned.wb = nullptr;
    KESTRO_WRITEBACK_MGR::delete_writeback(wb, "");
    bool refused = false;
    try {
      KESTRO_WRITEBACK_MGR::read_writeback(name);
    } catch (const std::exception&) {
      refused = true;
    }
    if (!refused) std::abort();
  });
  return 0;
}
