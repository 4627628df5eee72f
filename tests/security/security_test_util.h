// Shared helpers of the key and AES tests.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestro_common_encryption.h"
#include "kestro_scratch_dir.h"
#include "kestro_test_support.h"
#include "zav_common.h"

// The library returns a new array and its length through size; it is copied into the vector and
// freed here with delete[], so callers only ever hold the vector.
inline std::vector<uint8_t> hex(const std::string& text) {
  uint32_t size = 0;
  uint8_t* bytes = ZAV_COMMON::convert_standard_hex_string_to_byte_array(text, 0, &size, false, nullptr);
  std::vector<uint8_t> out(bytes, bytes + size);
  delete[] bytes;
  return out;
}

inline std::string to_hex(const uint8_t* data, size_t size) {
  return ZAV_COMMON::convert_byte_array_to_standard_hex_string(data, static_cast<uint32_t>(size), true, false);
}

// Tests with their own machine id (the IVs need one) and a scratch folder.
class SecurityTest : public KestroTest {
 protected:
  // Writes a machine-id file into this test's scratch folder and points the library at it before
  // the test body runs.
  void SetUp() override {
    KestroTest::SetUp();
    machine_id_file = folder + "/machine-id";
    write_file(machine_id_file, "0123456789abcdef0123456789abcdef\n");
    ZAV_COMMON::zav_set_machine_id_file(machine_id_file);
  }
  // Resets the machine-id file setting and the nano time a test may have changed, before the base
  // class tears down, so no later test inherits them.
  void TearDown() override {
    ZAV_COMMON::zav_set_machine_id_file("");
    ZAV_COMMON::zav_set_nano_time(0);
    KestroTest::TearDown();
  }
  static void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  // A registered key record holding `key` and `iv`.
  static KESTRO_KEY* make_key(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv) {
    // The record is sized from the key length. The IV is set only when one is given, and always as
    // 16 bytes, so a non-empty iv must hold at least 16. The caller owns the returned record.
    KESTRO_KEY* record = new KESTRO_KEY(static_cast<uint32_t>(key.size()), 16, 116);
    record->set_key(key.data(), static_cast<uint32_t>(key.size()), 0);
    if (!iv.empty()) record->set_iv(iv.data(), 16, 0);
    return record;
  }
  // scratch is declared before folder, so it is built first and folder can take its path.
  ScratchDir scratch{"kestro_security_"};
  const std::string folder = scratch.path();
  std::string machine_id_file;
};
