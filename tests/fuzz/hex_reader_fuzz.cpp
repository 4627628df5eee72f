// Hex-record text: an accepted text gives records that lie inside 32 bits,
// each with its bytes; a refused one gives no list and a reason. The same
// text as a boot-loader file gives the records again or a returned text.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kestro_common_action.h"
#include "zav_common_hex_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size > 0xFFFFFFFFu) return 0;
  size_t accepted = 0;
  bool read = false;
  kestro_fuzz_guard([&] {
    RODIR_HEX_READER reader;
    reader.set_data(data, static_cast<DWORD>(size));
    read = reader.read_hex_file(false, false);
    const std::vector<RODIR_HEX_RECORD>* records = reader.get_hex_records();
    if (!read) {
      if (records != nullptr || reader.get_error().empty()) __builtin_trap();
      return;
    }
    if (records == nullptr) __builtin_trap();
    unsigned sum = 0;
    for (const RODIR_HEX_RECORD& r : *records) {
      if (r.last_address < r.first_address || r.data == nullptr) __builtin_trap();
      if (static_cast<uint64_t>(r.address_base) + r.last_address > 0xFFFFFFFFull) __builtin_trap();
      const DWORD count = r.last_address - r.first_address + 1;
      if (count > 255) __builtin_trap();
      for (DWORD i = 0; i < count; ++i) sum += r.data[i];
    }
    (void)sum;
    accepted = records->size();
  });
  kestro_fuzz_guard([&] {
    const std::string file = kestro_fuzz_write_file("boot.hex", data, size);
    if (file.empty()) return;
    std::vector<ZAV_KESTRO_BOOTLOADER> list;
    std::string text;
    try {
      text = KESTRO_COMMON_ACTION::get_bootloader(file, list, 0xFFE00000, 0xFFE40000);
    } catch (...) {
      // A refused range hands out nothing.
      if (!list.empty()) __builtin_trap();
      throw;
    }
    if (text.empty() != read) __builtin_trap();
    if (text.empty() && list.size() != accepted) __builtin_trap();
    for (ZAV_KESTRO_BOOTLOADER& record : list) delete[] record.data;
  });
  return 0;
}
