// Firmware images (".fw") written through the library's manifest writer:
// the blocks and the manifest text come from the design-image builder
// (SOFGEN_FIRMWARE_IMAGE), and KESTRO_COMMON_FIRMWARE::write_out_mfest
// appends the MFST block, so the tests read what the library writes.
#pragma once
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestro_common_firmware.h"
#include "sofgen.h"

namespace kestro_builders {

inline std::vector<BYTE> read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `blocks` to `path` (a ".fw" name), lets the manifest writer append
// the MFST block of `manifest`, and returns the image's bytes.
inline std::vector<BYTE> write_firmware(const std::string& path, const std::vector<std::vector<BYTE>>& blocks,
                                        const std::string& manifest) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& b : blocks) out.write(reinterpret_cast<const char*>(b.data()), b.size());
  }
  KESTRO_COMMON_FIRMWARE::write_out_mfest(path, manifest);
  return read_file_bytes(path);
}

inline std::vector<BYTE> build_firmware(const std::string& path, const SOFGEN_FIRMWARE_IMAGE& plan) {
  return write_firmware(path, sofgen_firmware_blocks(plan), sofgen_firmware_manifest(plan));
}

}  // namespace kestro_builders
