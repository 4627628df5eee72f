// Layout of the encryption data information records of a section, shared by
// the assembler that writes them and the encryption engine that reads them
// back, so neither can place a field the other does not expect.
#pragma once
#include <cstdint>

#include "kestro_tables.h"

// One record: a COMMENT action filling a 4 KB block (code, then its size 4096), the marker, the
// record number (0 for a section's first record), entries of code | size << 8
// up to the last slot, then the CRC of the bytes before it.
constexpr uint64_t KESTRO_DATA_INFO_RECORD_SIZE = 4096;
constexpr uint64_t KESTRO_DATA_INFO_RECORD_NAME_OFFSET = 8;
constexpr uint64_t KESTRO_DATA_INFO_RECORD_NAME_SIZE = sizeof(KESTRO_ENCRYPTION_DATA_INFO_NAME) - 1;
constexpr uint64_t KESTRO_DATA_INFO_RECORD_NUMBER_OFFSET = 72;
constexpr uint64_t KESTRO_DATA_INFO_RECORD_ENTRY_OFFSET = 76;
constexpr uint64_t KESTRO_DATA_INFO_RECORD_LAST_ENTRY_OFFSET = 4088;
constexpr uint64_t KESTRO_DATA_INFO_RECORD_CRC_OFFSET = 4092;
static_assert(KESTRO_DATA_INFO_RECORD_NAME_OFFSET + KESTRO_DATA_INFO_RECORD_NAME_SIZE ==
                  KESTRO_DATA_INFO_RECORD_NUMBER_OFFSET,
              "the record number follows the marker");
static_assert(KESTRO_DATA_INFO_RECORD_NUMBER_OFFSET + 4 == KESTRO_DATA_INFO_RECORD_ENTRY_OFFSET,
              "the entries follow the record number");
static_assert(KESTRO_DATA_INFO_RECORD_LAST_ENTRY_OFFSET + 4 == KESTRO_DATA_INFO_RECORD_CRC_OFFSET,
              "the last entry sits right before the CRC");
static_assert(KESTRO_DATA_INFO_RECORD_CRC_OFFSET + 4 == KESTRO_DATA_INFO_RECORD_SIZE, "the CRC closes the record");
// The CRC a record stores at its CRC offset over the bytes before it: the
// CRC-32 register as computed (MSB first, from all ones), not complemented
// like a descriptor's.
uint32_t kestro_data_info_record_crc(const uint8_t* record);
