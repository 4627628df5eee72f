// The active frame ranges of a reader's CRAM and ERAM records. Beside the
// design-image code rather than the records, as it asks the family traits.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kestro_common.h"
#include "kestro_family_traits.h"
#include "kestro_sof_reader.h"

namespace {

// ERAM frames: each is a 40-bit column slice of one 512-row block.
constexpr uint32_t ERAM_BLOCK_ROWS = 512;
constexpr uint32_t ERAM_GROUP_BITS = 40;

// The runs of consecutive non-zero frames, as inclusive (first, last) pairs.
template <class IS_ZERO>
void collect_ranges(uint32_t first, uint32_t end, uint32_t offset, IS_ZERO is_zero,
                    std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
  bool open = false;
  uint32_t start = 0;
  for (uint32_t j = first; j < end; ++j) {
    if (!is_zero(j)) {
      if (!open) start = j - offset;
      open = true;
    } else if (open) {
      ranges.push_back({start, j - 1 - offset});
      open = false;
    }
  }
  if (open) ranges.push_back({start, end - 1 - offset});
}

}  // namespace

void KESTRO_SOF_READER::find_data_frame_ranges() {
  // A family that numbers ERAM frames from 0 keeps the first block; the
  // others skip it.
  const KESTRO_FAMILY_TRAITS* family =
      KESTRO_FAMILY_TRAITS::find(m_device_info.basic_info.family_pcf, KESTRO_FAMILY_SPELLING::NORMAL);
  const bool family_numbers_eram_from_zero = family != nullptr && family->eram_frames_from_zero;
  for (KESTRO_SOF_DATA* data : m_data_list) {
    if (data == nullptr || !data->active_frames.empty()) continue;
    std::string kind;
    for (const auto& entry : M_KESTRO_SOF_DATA_KIND_MAP) {
      if (std::find(entry.second.begin(), entry.second.end(), data->data_name) != entry.second.end()) {
        kind = entry.first;
        break;
      }
    }
    if (kind == "cram") {
      KESTRO_CHECK(data->col > 0 && (data->col % 8) == 0);
      const uint32_t frame_bytes = data->col / 8;
      // The frames come from the image: they must lie inside the bytes.
      KESTRO_CHECK_MSG(static_cast<uint64_t>(data->row) * frame_bytes <= data->size,
                       "%s holds %u bytes, fewer than %u rows of %u bytes", data->name.c_str(), data->size, data->row,
                       frame_bytes);
      const uint8_t* bytes = data->data;
      collect_ranges(
          0, data->row, 0,
          [&](uint32_t j) {
            return KESTRO_COMMON::is_all_zero(bytes + static_cast<size_t>(j) * frame_bytes, frame_bytes);
          },
          data->active_frames);
    } else if (kind == "eram") {
      KESTRO_CHECK_MSG(data->row % ERAM_BLOCK_ROWS == 0 && data->col % ERAM_GROUP_BITS == 0,
                       "eram data row (%d) must be dividable by %d, col (%d) must be dividable by %d",
                       static_cast<int>(data->row), static_cast<int>(ERAM_BLOCK_ROWS), static_cast<int>(data->col),
                       static_cast<int>(ERAM_GROUP_BITS));
      const uint32_t groups = data->col / ERAM_GROUP_BITS;
      if (groups == 0) continue;
      const uint64_t needed = static_cast<uint64_t>(data->row) * data->col / 8;
      KESTRO_CHECK_MSG(needed <= data->size, "%s holds %u bytes, fewer than %u rows of %u bits", data->name.c_str(),
                       data->size, data->row, data->col);
      const uint64_t frames = static_cast<uint64_t>(data->row / ERAM_BLOCK_ROWS) * groups;
      const uint32_t stride = data->col / 8;
      const uint32_t first = family_numbers_eram_from_zero ? 0 : groups;
      const uint8_t* bytes = data->data;
      const uint32_t size = data->size;
      const uint32_t col = data->col;
      collect_ranges(
          first, static_cast<uint32_t>(frames), first,
          [&](uint32_t j) {
            const uint64_t block = j / groups;
            const uint64_t group = j % groups;
            // The block's last row first; each earlier row one stride back.
            const uint64_t bit = block * col * ERAM_BLOCK_ROWS + static_cast<uint64_t>(col) * (ERAM_BLOCK_ROWS - 1) +
                                 group * ERAM_GROUP_BITS;
            return KESTRO_COMMON::is_frame_column_all_zero(bytes, static_cast<uint32_t>(bit / 8), ERAM_GROUP_BITS / 8,
                                                           stride, ERAM_BLOCK_ROWS, size);
          },
          data->active_frames);
    }
  }
}
