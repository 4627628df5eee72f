// Descriptor-block CRC, the signature descriptor's copy of the main
// descriptor digest, and digest text.
#include <cstring>

#include "kestro_common.h"
#include "zav_common.h"

namespace {

// Signature descriptor: main-descriptor SHA-384 first, entry count at 0xF00.
constexpr uint32_t SHA384_SIZE = 48;
constexpr uint32_t SHA256_SIZE = 32;
constexpr uint32_t SIGNATURE_ENTRY_COUNT_OFFSET = 0xF00;
static_assert(SIGNATURE_ENTRY_COUNT_OFFSET + 4 <= KESTRO_DESCRIPTOR_CRC_OFFSET, "count lies before the CRC");

void store_descriptor_crc(uint8_t* block) {
  put_dword(block + KESTRO_DESCRIPTOR_CRC_OFFSET,
            KESTRO_COMMON::get_descriptor_crc(block, KESTRO_DESCRIPTOR_CRC_OFFSET));
}

}  // namespace

// The one CRC-32 call of the library: MSB first, register from all ones.
uint32_t KESTRO_COMMON::get_descriptor_crc(const uint8_t* data, uint64_t size) {
  return ~ZAV_COMMON::msb_calculate_crc32(data, 0, size * 8, 0xFFFFFFFF, 0x04C11DB7, true);
}

uint32_t kestro_data_info_record_crc(const uint8_t* record) {
  return ZAV_COMMON::msb_calculate_crc32(record, 0, KESTRO_DATA_INFO_RECORD_CRC_OFFSET * 8, 0xFFFFFFFF, 0x04C11DB7,
                                         true);
}

void KESTRO_COMMON::update_block_with_crc(uint8_t*& block, std::vector<uint32_t> update_index,
                                          std::vector<uint32_t> update_size, std::vector<uint8_t*> update_data) {
  KESTRO_CHECK(block != NULL);
  KESTRO_CHECK(update_index.size() == update_size.size() && update_index.size() == update_data.size());
  // Every patch is checked before the first byte moves, so a bad entry leaves
  // the block as it was.
  for (size_t k = 0; k < update_index.size(); ++k) {
    KESTRO_CHECK_MSG(update_index[k] < _4K_SIZE_, "%s", "update_index.front() < _4K_SIZE_");
    KESTRO_CHECK_MSG(uint64_t{update_index[k]} + update_size[k] <= _4K_SIZE_, "%s",
                     "(update_index.front() + update_size.front()) <= _4K_SIZE_");
    KESTRO_CHECK_MSG(update_data[k] != NULL || update_size[k] == 0, "%s",
                     "update_data.front() != NULL || update_size.front() == 0");
  }
  // In list order: a later patch wins where two overlap.
  for (size_t k = 0; k < update_index.size(); ++k) {
    if (update_size[k] > 0) std::memmove(block + update_index[k], update_data[k], update_size[k]);
  }
  store_descriptor_crc(block);
}

void KESTRO_COMMON::update_signature_block(const uint8_t* main_descriptor, uint8_t* signature_block, uint32_t index,
                                           const std::vector<uint32_t>& entries) {
  KESTRO_CHECK(signature_block != NULL);
  if (main_descriptor != NULL) {
    if (index != 0 && KESTRO_SETTING_MGR::is_standalone_exe())
      ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, KESTRO_SETTING_MGR::get_info_offset(),
                                "Inserting hash value of main descriptor to signature descriptor at index %u", index);
    uint8_t* digest = ZAV_COMMON::get_block_sha384(main_descriptor, _4K_SIZE_);
    KESTRO_CHECK(digest != NULL);
    std::memcpy(signature_block, digest, SHA384_SIZE);
    delete[] digest;
  }
  if (!entries.empty())
    put_dword(signature_block + SIGNATURE_ENTRY_COUNT_OFFSET, static_cast<uint32_t>(entries.size()));
  store_descriptor_crc(signature_block);
}

std::string KESTRO_COMMON::get_block_sha256_string(const uint8_t* data, uint32_t length, bool lower_case) {
  uint8_t* digest = ZAV_COMMON::get_block_sha256(data, length);
  KESTRO_CHECK(digest != NULL);
  std::string text = ZAV_COMMON::convert_byte_array_to_standard_hex_string(digest, SHA256_SIZE, lower_case, false);
  delete[] digest;
  return text;
}
