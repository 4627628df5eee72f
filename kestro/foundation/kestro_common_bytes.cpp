// Bit copies, zero tests, clock arithmetic and comment arrays.
#include "kestro_common.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

inline void write_bit(uint8_t* dst, uint32_t index, bool set) {
  uint8_t mask = static_cast<uint8_t>(1u << (index % 8));
  if (set)
    dst[index / 8] |= mask;
  else
    dst[index / 8] &= static_cast<uint8_t>(~mask);
}
}  // namespace

void KESTRO_COMMON::copy_bits(uint32_t value, uint32_t src_index, uint8_t* dst, uint32_t dst_index, uint32_t size) {
  KESTRO_CHECK(src_index < 32);
  // 64-bit sum: a huge size must not wrap past the check.
  KESTRO_CHECK_MSG(static_cast<uint64_t>(src_index) + size <= 32, "%s", "(src_index + size) <= 32");
  for (uint32_t i = 0; i < size; ++i) write_bit(dst, dst_index + i, ((value >> (src_index + i)) & 1u) != 0);
}

void KESTRO_COMMON::copy_bits(const uint8_t* src, uint32_t src_index, uint8_t* dst, uint32_t dst_index, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    uint32_t s = src_index + i;
    write_bit(dst, dst_index + i, ((src[s / 8] >> (s % 8)) & 1u) != 0);
  }
}

bool KESTRO_COMMON::is_all_zero(const uint8_t* ptr, uint32_t byte_size) {
  KESTRO_CHECK(ptr != NULL && byte_size > 0);
  for (uint32_t i = 0; i < byte_size; ++i) {
    if (ptr[i] != 0) return false;
  }
  return true;
}

bool KESTRO_COMMON::is_frame_column_all_zero(const uint8_t* data, uint32_t BYTE0, uint32_t COL_BYTE_PER_FRAME,
                                             uint32_t stride, uint32_t count, uint32_t SIZE) {
  uint32_t position = BYTE0;
  bool result = true;
  for (uint32_t frame = 0; frame < count && result; ++frame) {
    KESTRO_CHECK_MSG(position < SIZE && static_cast<uint64_t>(position) + COL_BYTE_PER_FRAME <= SIZE, "%s",
                     "BYTE0 < SIZE && ((BYTE0 + COL_BYTE_PER_FRAME) <= SIZE)");
    result = is_all_zero(data + position, COL_BYTE_PER_FRAME);
    // Frames are walked towards the start of the buffer; going below 0 wraps
    // and fails the range check of the next frame.
    position -= stride;
  }
  return result;
}

uint32_t KESTRO_COMMON::calculate_clock_cycle(uint32_t clock, uint32_t value, uint8_t) {
  return static_cast<uint32_t>(static_cast<uint64_t>(clock) * value);
}

uint32_t KESTRO_COMMON::calculate_microseconds(uint32_t clock, uint32_t cycles, uint8_t rounding) {
  // A clock of 0 has no answer; refuse it rather than divide by zero.
  KESTRO_CHECK(clock > 0);
  uint32_t q = cycles / clock;
  uint32_t r = cycles % clock;
  switch (rounding) {
    case 0:
      return r != 0 ? q + 1 : q;
    case 1:
      // Nearest, halves up. A whole number of microseconds stays as it is:
      // with clock 1 the half is 0 and would otherwise add one to every
      // exact result.
      return r != 0 && r >= clock / 2 ? q + 1 : q;
    default:
      return q;
  }
}

std::string* KESTRO_COMMON::create_comment_array(uint32_t count) {
  std::string* comments = new std::string[count];
  KESTRO_TRACK_ARRAY(comments);
  return comments;
}
