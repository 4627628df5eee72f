#include "kestro_sof_helper.h"

#include <cstring>

#include "kestro_common.h"

namespace {

void check_value_name(const std::string& name) { KESTRO_CHECK(name.size() > 0 && name.size() < 256); }

// Inserts or, when allowed, overwrites one named value.
template <typename MAP, typename VALUE>
void set_value(MAP& values, const std::string& name, VALUE&& value, bool allow_duplication) {
  check_value_name(name);
  auto it = values.find(name);
  if (it == values.end()) {
    values.emplace(name, std::forward<VALUE>(value));
    return;
  }
  KESTRO_CHECK(allow_duplication);
  it->second = std::forward<VALUE>(value);
}

}  // namespace

void KESTRO_SOF_VALUE_INFO::set_bool(const std::string& name, bool value, bool allow_duplication) {
  set_value(bool_values, name, value, allow_duplication);
}

void KESTRO_SOF_VALUE_INFO::set_dword(const std::string& name, uint32_t value, bool allow_duplication) {
  set_value(dword_values, name, value, allow_duplication);
}

void KESTRO_SOF_VALUE_INFO::set_enum(const std::string& name, ZAV_KESTRO_GENERIC_ENUM value, bool allow_duplication) {
  set_value(enum_values, name, value, allow_duplication);
}

void KESTRO_SOF_VALUE_INFO::set_bytes(const std::string& name, std::vector<uint8_t> value, bool allow_duplication) {
  set_value(byte_values, name, std::move(value), allow_duplication);
}

bool KESTRO_SOF_VALUE_INFO::get_bool(const std::string& name, bool* found, bool allow_missing,
                                     bool default_value) const {
  check_value_name(name);
  if (found != nullptr) *found = false;
  auto it = bool_values.find(name);
  if (it == bool_values.end()) {
    KESTRO_CHECK_MSG(allow_missing, "Cannot locate name %s", name.c_str());
    return default_value;
  }
  if (found != nullptr) *found = true;
  return it->second;
}

KESTRO_SOF_DATA::KESTRO_SOF_DATA(const std::string& cnt_name_, const std::string& data_name_, const std::string& name_,
                                 const std::string& tile_type_, uint32_t x_, uint32_t y_, uint32_t col_, uint32_t row_,
                                 uint32_t size_, const uint8_t* data_)
    : cnt_name(cnt_name_),
      data_name(data_name_),
      name(name_),
      tile_type(tile_type_),
      x(x_),
      y(y_),
      col(col_),
      row(row_) {
  set_data(size_, data_);
}

KESTRO_SOF_DATA::KESTRO_SOF_DATA(const KESTRO_SOF_DATA& other)
    : cnt_name(other.cnt_name),
      data_name(other.data_name),
      name(other.name),
      tile_type(other.tile_type),
      x(other.x),
      y(other.y),
      col(other.col),
      row(other.row) {
  set_data(other.size, other.data);
}

KESTRO_SOF_DATA::~KESTRO_SOF_DATA() { KESTRO_RELEASE_ARRAY(data); }

void KESTRO_SOF_DATA::set_data(uint32_t s, const uint8_t* d) {
  KESTRO_CHECK(s > 0 && d != NULL);
  KESTRO_RELEASE_ARRAY(data);
  size = 0;
  data = new uint8_t[s]();
  KESTRO_TRACK_ARRAY(data);
  size = s;
  KESTRO_CHECK(size == s && data != NULL);
  std::memcpy(data, d, s);
}
