// Sector-data swizzle: some sector types keep their configuration bits in
// the design image in another order than the configuration network sends
// them. The pattern of a type lives in the family's sector parameter file:
// rows x bits per row, and a list of (bit offset, swizzle type) entries
// applied at the same offsets in every row.
#include <memory>

#include "kestro_bitstream_format.h"
#include "kestro_common_dev.h"
#include "zav_common.h"
#include "zav_holv.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// One step of a swizzle type: exchange bits a and b of the entry, or copy
// the two bits at a to b.
struct SWIZZLE_STEP {
  bool copy;
  DWORD a;
  DWORD b;
};
constexpr DWORD COPY_BITS = 2;

// The step sequence of each swizzle type, forward (direction true) and
// back; the back sequence undoes the forward one.
struct SWIZZLE_TYPE {
  std::vector<SWIZZLE_STEP> forward;
  std::vector<SWIZZLE_STEP> back;
};

const std::vector<SWIZZLE_TYPE>& swizzle_types() {
  static const std::vector<SWIZZLE_TYPE> types = {
      // 0
      {{{false, 5, 6}, {false, 3, 6}, {false, 2, 4}, {false, 1, 2}},
       {{false, 1, 2}, {false, 2, 4}, {false, 3, 6}, {false, 5, 6}}},
      // 1
      {{{true, 32, 3}}, {{true, 3, 32}}},
      // 2
      {{{true, 60, 0}}, {{true, 0, 60}}},
      // 3
      {{}, {}},
      // 4
      {{{false, 0, 56}, {false, 1, 57}}, {{false, 0, 56}, {false, 1, 57}}},
      // 5
      {{{false, 5, 7}, {false, 4, 5}, {false, 3, 4}, {false, 2, 4}, {false, 1, 6}, {false, 0, 4}},
       {{false, 0, 4}, {false, 1, 6}, {false, 2, 4}, {false, 3, 4}, {false, 4, 5}, {false, 5, 7}}},
  };
  return types;
}

bool get_bit(const BYTE* data, uint64_t bit) { return (data[bit / 8] >> (bit % 8)) & 1; }

void flip_bit(BYTE* data, uint64_t bit) { data[bit / 8] ^= static_cast<BYTE>(1u << (bit % 8)); }

// The single value of a row-count or bits-per-row parameter.
DWORD single_value(const std::vector<HOLV_PARAMETER*>* list, DWORD id, DWORD data_index) {
  const HOLV_PARAMETER* parameter = HOLV_MANAGER::search_parameter_from_list(id, list, data_index);
  KESTRO_CHECK(parameter != NULL);
  KESTRO_CHECK(parameter->get_length() == 1);
  return parameter->get_const_value(0);
}
}  // namespace

void KESTRO_BITSTREAM_FORMAT::swizzle_data(BYTE* data, uint64_t bit0, uint64_t bit1, uint64_t max_bit) {
  KESTRO_CHECK(data != NULL);
  KESTRO_CHECK(bit0 < max_bit);
  KESTRO_CHECK(bit1 < max_bit);
  if (get_bit(data, bit0) != get_bit(data, bit1)) {
    flip_bit(data, bit0);
    flip_bit(data, bit1);
  }
}

void KESTRO_BITSTREAM_FORMAT::copy_data(BYTE* data, uint64_t src, uint64_t dest, uint64_t count, uint64_t max_bit) {
  KESTRO_CHECK(data != NULL);
  for (uint64_t i = 0; i < count; ++i, ++src, ++dest) {
    KESTRO_CHECK(src < max_bit);
    KESTRO_CHECK(dest < max_bit);
    if (get_bit(data, src) != get_bit(data, dest)) flip_bit(data, dest);
  }
}

void KESTRO_BITSTREAM_FORMAT::apply_swizzle_data(BYTE** data, DWORD size, bool direction, DWORD data_index,
                                                 std::string type_name, std::string family, std::string /*device*/) {
  KESTRO_CHECK(data != NULL);
  KESTRO_CHECK_MSG(*data != NULL, "%s", "(* data) != NULL");
  KESTRO_CHECK(size > 0);
  KESTRO_CHECK(!type_name.empty());
  const std::string path = KESTRO_COMMON_DEV::get_sector_file_path(family, type_name);
  KESTRO_CHECK_MSG(!path.empty(), "Unsupported family (%s) for data swizzling", family.c_str());
  const std::unique_ptr<HOLV_INFO> pcf_info(HOLV_DATA_SERVER::get_holv_info(path, true));
  KESTRO_CHECK(pcf_info != NULL);
  const HOLV_DEVICE_INFO* device_info = pcf_info->get_device_info();
  KESTRO_CHECK(device_info != NULL);

  const DWORD rows = single_value(device_info->get_parameter_list(), HOLV_PARAM_ROWS, data_index);
  const DWORD bits_per_row = single_value(device_info->get_parameter_list(), HOLV_PARAM_BITS_PER_ROW, data_index);
  KESTRO_CHECK_MSG(uint64_t{rows} * bits_per_row == size, "%d x %d = %d", static_cast<int>(rows),
                   static_cast<int>(bits_per_row), static_cast<int>(size));

  const std::vector<HOLV_ARG*>* arg_list = device_info->get_argument_list();
  KESTRO_CHECK(arg_list != NULL && arg_list->size() > 0);
  const HOLV_ARG* swap_idx_arg = HOLV_MANAGER::search_argument_from_list(HOLV_ARG_SWAP_LIST, arg_list, data_index);
  KESTRO_CHECK(swap_idx_arg != NULL);
  DWORD arg_width = 0;
  const std::vector<const DWORD*> entries = HOLV_MANAGER::get_uint_arg_list(swap_idx_arg, arg_width);
  KESTRO_CHECK(arg_width == 2);

  BYTE* bits = *data;
  const std::vector<SWIZZLE_TYPE>& types = swizzle_types();
  for (uint64_t row = 0; row < rows; ++row) {
    for (const DWORD* entry : entries) {
      const DWORD offset = entry[0];
      const DWORD type = entry[1];
      KESTRO_CHECK_MSG(type < types.size(), "Unsupported swizzling of type %d", static_cast<int>(type));
      const uint64_t p = row * bits_per_row + offset;
      for (const SWIZZLE_STEP& step : direction ? types[type].forward : types[type].back) {
        if (step.copy)
          copy_data(bits, p + step.a, p + step.b, COPY_BITS, size);
        else
          swizzle_data(bits, p + step.a, p + step.b, size);
      }
    }
  }
}
