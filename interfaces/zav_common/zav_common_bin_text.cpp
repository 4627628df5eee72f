// A buffer as rows of '0'/'1' text: the golden images of memory blocks are
// compared line by line with the generator's own dumps.
#include <string>

#include "rux_whole_file.h"
#include "zav_common.h"

bool ZAV_COMMON::print_bin_text_file(const std::string& file, const BYTE* data, uint64_t size, DWORD rows,
                                     DWORD bits_per_row, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  // rows x bits fits 64 bits; the buffer's bit count may not (size near 2^64).
  const uint64_t bits = static_cast<uint64_t>(rows) * bits_per_row;
  if (data == nullptr && bits > 0) return fail("no data to write to " + file);
  if (size < (bits + 7) / 8) {
    return fail(std::to_string(rows) + " rows of " + std::to_string(bits_per_row) + " bits need more than the " +
                std::to_string(size) + " bytes given");
  }
  std::string text;
  text.reserve(static_cast<size_t>(bits + rows));
  uint64_t bit = 0;
  for (DWORD row = 0; row < rows; ++row) {
    for (DWORD column = 0; column < bits_per_row; ++column, ++bit)
      text.push_back(((data[bit / 8] >> (bit % 8)) & 1) != 0 ? '1' : '0');
    text.push_back('\n');
  }
  std::string reason;
  if (!rux_write_whole_file(file, text.data(), text.size(), &reason)) return fail(reason);
  if (error != nullptr) error->clear();
  return true;
}
