// Small texts made from bytes: zero-terminated fields and tool versions.
#include <cstring>

#include "zav_common.h"

std::string ZAV_COMMON::get_null_termination_string(const uint8_t* data, uint32_t count) {
  if (data == nullptr) return std::string();
  const void* zero = std::memchr(data, 0, count);
  const size_t length = zero == nullptr ? count : static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
  return std::string(reinterpret_cast<const char*>(data), length);
}

std::string ZAV_COMMON::get_taviron_full_version_string(uint32_t version) {
  const unsigned major = version >> 24;
  const unsigned minor = (version >> 20) & 0xF;
  const unsigned update = (version >> 16) & 0xF;
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(update);
}
