// The name of the firmware that a firmware action block belongs to: the
// digest of a "NameHash:" comment looked up in the firmware name table. The
// search checks the action headers of the block as it goes.
#include "kestro_bitstream_format_dump.h"
#include "kestro_common_firmware.h"
#include "kestro_enum_map.h"
#include "zav_common.h"

namespace {
constexpr uint64_t ACTION_HEADER_BYTES = 8;  // code and size
}  // namespace

std::string KESTRO_COMMON::search_firmware_name(const uint8_t* data, unsigned long data_size) {
  KESTRO_CHECK(data != NULL && data_size == _4K_SIZE_);
  std::string result;
  uint64_t byte = 0;
  while (byte < _4K_SIZE_) {
    const uint32_t code = get_dword(data + byte);
    if (code == 0) {
      kestro_dump::check_zero_tail(data, byte);
      break;
    }
    KESTRO_CHECK((byte + 4) < _4K_SIZE_);
    const uint64_t size = get_dword(data + byte + 4);
    KESTRO_CHECK(size >= 8 && (size % 4) == 0 && (byte + size) <= _4K_SIZE_);
    // A comment without content holds no text, as in the debug dump.
    if (get_enum_map_name("ACTION", code, true, "UNKNOWN_ACTION") == "COMMENT_ACTION" && size > ACTION_HEADER_BYTES) {
      const uint8_t* content = data + byte + ACTION_HEADER_BYTES;
      const uint64_t content_bytes = size - ACTION_HEADER_BYTES;
      const bool data_info = size == _4K_SIZE_ && kestro_dump::begins_with_data_info_marker(content, content_bytes);
      if (!data_info) {
        const std::string text = ZAV_COMMON::get_null_termination_string(content, static_cast<uint32_t>(content_bytes));
        std::string digest;
        if (kestro_dump::is_name_hash_record(text, digest))
          result = KESTRO_COMMON_FIRMWARE::get_firmware_from_hashname(digest);
      }
    }
    byte += size;
  }
  return result;
}
