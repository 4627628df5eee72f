// The container of a design image: its CRC-16 and its check in memory.
#include "zav_pof_container.h"

#include <cstdarg>
#include <cstdio>

#include "zav_common.h"

namespace POF_CODEC {

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char buffer[512];
  std::vsnprintf(buffer, sizeof(buffer), fmt, args);
  va_end(args);
  return buffer;
}

WORD file_crc16(const BYTE* data, uint64_t size, const std::vector<CRC_GAP>& gaps,
                const std::function<void(uint64_t)>& progress) {
  WORD crc = 0xFFFF;
  uint64_t done = 0;
  size_t gap = 0;
  do {
    if (gap < gaps.size() && gaps[gap].offset == done) {
      crc = ZAV_COMMON::combine_sof_crc16(crc, gaps[gap].crc, gaps[gap].size);
      done += gaps[gap++].size;
    } else {
      const uint64_t end = gap < gaps.size() ? gaps[gap].offset : size;
      const uint64_t piece = std::min(end - done, CRC_PIECE);
      // The terminator's header always follows the last gap: the last piece
      // is bytes, and it takes the final complement.
      crc = pof_crc16(data + done, piece, crc, done + piece == size);
      done += piece;
    }
    if (progress) progress(done);
  } while (done < size);
  return crc;
}

std::string check_container(const BYTE* data, uint64_t size, CONTAINER_VIEW& view, KEEP keep) {
  CONTAINER_WALK walk(keep);
  std::string detail = walk.start(data, size, view);
  if (detail.empty()) detail = walk.walk(data, size, view);
  if (detail.empty()) detail = walk.finish(data, view);
  return detail;
}

}  // namespace POF_CODEC

WORD pof_crc16(const BYTE* data, size_t count, WORD init, bool final) {
  // One CRC-16 for the whole tool family: the common library's; fed in pieces
  // below 4 GiB, each running value the next piece's start.
  WORD crc = init;
  do {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(count, 0x80000000u));
    const bool last = piece == count;
    crc = ZAV_COMMON::calculate_sof_crc16(data, piece, crc, last && final);
    if (data != nullptr) data += piece;
    count -= piece;
  } while (count > 0);
  return crc;
}
