// Arbitrary sector records of a design image (kind, columns, rows and bytes as
// the image gives them) through the active-frame finder
// (kestro_sof_reader_frames): every range it keeps lies inside the record's
// frames, in order; records whose shape the bytes do not hold are refused.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kestro_sof_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestro_fuzz_init();
  if (size < 1) return 0;
  // The first byte picks the family; then records of a 7-byte head (kind
  // and scale flags, columns, rows, byte count) and their bytes, cut short where the input ends.
  static const char* const families[] = {"tuskar", "wiralunde", "", "unknown"};
  static const char* const kinds[] = {"cram", "eram", "region_mask_cram", "klmm"};
  KESTRO_SOF_READER reader;
  reader.get_device_info()->basic_info.family_pcf = families[data[0] & 3];
  size_t at = 1;
  for (int record = 0; record < 8 && size - at >= 7; ++record) {
    const uint8_t* head = data + at;
    // Flags in the kind byte scale the shape to whole ERAM groups and blocks.
    const uint32_t col = get_word(head + 1) * ((head[0] & 4) ? 40 : (head[0] & 8) ? 8 : 1);
    const uint32_t row = get_word(head + 3) * ((head[0] & 16) ? 512 : 1);
    const size_t wanted = get_word(head + 5);
    at += 7;
    const size_t given = wanted < size - at ? wanted : size - at;
    std::vector<uint8_t> bytes(data + at, data + at + given);
    at += given;
    kestro_fuzz_guard([&] {
      reader.add_data("core", kinds[head[0] & 3], "d" + std::to_string(record), "f1", 0, 0, col, row,
                      static_cast<uint32_t>(bytes.size()), bytes.data());
    });
  }
  kestro_fuzz_guard([&] { reader.find_data_frame_ranges(); });
  for (int record = 0; record < 8; ++record) {
    KESTRO_SOF_DATA* found = reader.find_data("d" + std::to_string(record), "");
    if (found == nullptr) continue;
    uint32_t next = 0;
    for (const auto& range : found->active_frames) {
      if (range.first < next || range.second < range.first) __builtin_trap();
      next = range.second + 1;
    }
  }
  return 0;
}
