// Section data set-up: one pass over a section's children turns the data
// elements into block groups of the generator; after the generator has run,
// the two data-channel outputs of a group become 4 KB section blocks with
// their routing.
#include <cstring>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_family_var1.h"
#include "zav_voren.h"

namespace {

constexpr DWORD BLOCK_SIZE = 4096;

// Generator mode bits of 2-D compression: the kind, then how its targets are
// chosen.
constexpr DWORD TWO_D_MODE_CRAM = 1;
constexpr DWORD TWO_D_MODE_ERAM = 2;
constexpr DWORD TWO_D_MODE_TARGET = 8;
constexpr DWORD TWO_D_MODE_ADVANCE = 16;

// A new zero-filled tracked 4 KB array.
BYTE* new_block() {
  BYTE* block = new BYTE[BLOCK_SIZE]();
  KESTRO_TRACK_ARRAY(block);
  return block;
}

}  // namespace

bool KESTRO_FAMILY_VAR1::is_2d_compression_target(bool two_d_compression, const std::string& data_name,
                                                  ZAV_COMMON_XML_ENUM two_d_value, bool semi_allowed, DWORD* mode) {
  if (!two_d_compression) return false;
  bool target = false;
  bool semi = false;
  DWORD bits = 0;
  if (data_name == "CRAM") {
    bits = TWO_D_MODE_CRAM;
    switch (two_d_value) {
      case ZAV_COMMON_XML_ENUM_SEMI_ON:
      case ZAV_COMMON_XML_ENUM_CRAM_ONLY_SEMI_ON:
        semi = true;
        [[fallthrough]];
      case ZAV_COMMON_XML_ENUM_ON:
      case ZAV_COMMON_XML_ENUM_CRAM_ONLY_ON:
        target = true;
        break;
      case ZAV_COMMON_XML_ENUM_SEMI_TARGET_ON:
      case ZAV_COMMON_XML_ENUM_CRAM_ONLY_SEMI_TARGET_ON:
        semi = true;
        [[fallthrough]];
      case ZAV_COMMON_XML_ENUM_TARGET_ON:
      case ZAV_COMMON_XML_ENUM_CRAM_ONLY_TARGET_ON:
        target = true;
        bits |= TWO_D_MODE_TARGET;
        break;
      case ZAV_COMMON_XML_ENUM_SEMI_ADVANCE_ON:
      case ZAV_COMMON_XML_ENUM_CRAM_ONLY_SEMI_ADVANCE_ON:
        semi = true;
        [[fallthrough]];
      case ZAV_COMMON_XML_ENUM_ADVANCE_ON:
      case ZAV_COMMON_XML_ENUM_CRAM_ONLY_ADVANCE_ON:
        target = true;
        bits |= TWO_D_MODE_ADVANCE;
        break;
      default:
        break;
    }
  } else if (data_name == "ERAM") {
    // ERAM has no advanced targets: ADVANCE_ON compresses it plainly.
    bits = TWO_D_MODE_ERAM;
    switch (two_d_value) {
      case ZAV_COMMON_XML_ENUM_SEMI_ON:
      case ZAV_COMMON_XML_ENUM_SEMI_ADVANCE_ON:
      case ZAV_COMMON_XML_ENUM_ERAM_ONLY_SEMI_ON:
        semi = true;
        [[fallthrough]];
      case ZAV_COMMON_XML_ENUM_ON:
      case ZAV_COMMON_XML_ENUM_ADVANCE_ON:
      case ZAV_COMMON_XML_ENUM_ERAM_ONLY_ON:
        target = true;
        break;
      case ZAV_COMMON_XML_ENUM_SEMI_TARGET_ON:
      case ZAV_COMMON_XML_ENUM_ERAM_ONLY_SEMI_TARGET_ON:
        semi = true;
        [[fallthrough]];
      case ZAV_COMMON_XML_ENUM_TARGET_ON:
      case ZAV_COMMON_XML_ENUM_ERAM_ONLY_TARGET_ON:
        target = true;
        bits |= TWO_D_MODE_TARGET;
        break;
      default:
        break;
    }
  }
  if (!target || (semi && !semi_allowed)) return false;
  if (mode != NULL) *mode = bits;
  return true;
}

void KESTRO_FAMILY_VAR1::split_thread_data(BYTE*& data, DWORD size, std::vector<BYTE*>& group_data) {
  KESTRO_CHECK(data != NULL || size == 0);
  // 64-bit steps: the last step past a size near 4 GiB must not wrap.
  for (uint64_t offset = 0; offset < size; offset += BLOCK_SIZE) {
    BYTE* block = new_block();
    const size_t chunk = static_cast<size_t>(size - offset < BLOCK_SIZE ? size - offset : BLOCK_SIZE);
    memcpy(block, data + offset, chunk);
    group_data.push_back(block);
  }
  KESTRO_RELEASE_ARRAY(data);
}
