// Test seam of the encryption engine: its record reader and the section-key
// writer, reached without a whole run.
#pragma once
#include <string>
#include <vector>

#include "kestro_bitstream_encryption.h"

class KESTRO_BITSTREAM_ENCRYPTION_TEST_ACCESS {
 public:
  static void get_encryption_data_info(const std::vector<KESTRO_BITSTREAM_BLOCK>& section,
                                       std::vector<KESTRO_ENCRYPTION_DATA_INFO>& info) {
    KESTRO_BITSTREAM_ENCRYPTION::get_encryption_data_info(section, info);
  }
  // Writes the section key into `descriptor` (4096 bytes) as an engine with
  // these fields would, under the key ladder (empty: stored in plain).
  static void write_section_key(BYTE* descriptor, const KESTRO_KEY* key, const std::vector<KESTRO_KEY*>& ladder,
                                DWORD key_select, DWORD update_ratio, DWORD cnoc_scrambling) {
    KESTRO_BITSTREAM_ENCRYPTION engine("tuskar", key_select, update_ratio, cnoc_scrambling);
    KESTRO_BITSTREAM_BLOCK block(KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, 4096, descriptor, false, "");
    engine.write_section_key(block, key, ladder);
  }
};
