// Shared pieces of the encryption engine tests: a run of the engine over
// builder sections, the analysis of its output, and the look-ups the checks
// need.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestro_bitstream_analyzer.h"
#include "kestro_bitstream_encryption.h"
#include "kestro_encryption_builders.h"
#include "rux_cfg_ini.h"
#include "security_test_util.h"
#include "zav_common_ini.h"

namespace encryption_test {
using namespace kestro_encryption_builders;
using kestro_builders::build;
using kestro_builders::data_block;

// One block of an analysed output, copied out.
struct BLOCK_COPY {
  KESTRO_BISTREAM_BLOCK_TYPE type;
  std::vector<BYTE> bytes;
};

// Releases the blocks of an engine's output.
struct OUTPUT_BLOCKS {
  std::vector<KESTRO_BITSTREAM_BLOCK> list;
  ~OUTPUT_BLOCKS() {
    for (KESTRO_BITSTREAM_BLOCK& b : list) KESTRO_RELEASE_ARRAY(b.data);
  }
  std::vector<BYTE> join() const {
    std::vector<BYTE> all;
    for (const KESTRO_BITSTREAM_BLOCK& b : list) all.insert(all.end(), b.data, b.data + b.size);
    return all;
  }
};

struct RUN_OPTIONS {
  std::string key_spec = "RANDOM";
  DWORD key_select = 1;
  DWORD ratio = 0;
  DWORD cnoc = 0;
  BYTE operation = 1;
  std::vector<KESTRO_ENCRYPTION_DATA_INFO>* info = nullptr;
  std::string password;
};

// The engine's output bytes.
inline std::vector<BYTE> run_engine(const std::vector<BYTE>& input, const RUN_OPTIONS& options = RUN_OPTIONS()) {
  OUTPUT_BLOCKS out;
  KESTRO_BITSTREAM_ENCRYPTION engine(input.data(), DWORD(input.size()), out.list, "tuskar", options.key_spec,
                                     options.key_select, options.ratio, 2, options.cnoc, options.operation,
                                     options.info, options.password);
  return out.join();
}

// The analyser's blocks of a bitstream (no hash blocks), copied out.
inline std::vector<BLOCK_COPY> analyse(const std::vector<BYTE>& bytes) {
  OUTPUT_BLOCKS blocks;
  KESTRO_BITSTREAM_INFO info;
  DWORD hash = 0;
  KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(bytes.data(), DWORD(bytes.size()), "tuskar", 2, blocks.list, info, hash,
                                               false, true);
  std::vector<BLOCK_COPY> copies;
  for (const KESTRO_BITSTREAM_BLOCK& b : blocks.list) copies.push_back({b.type, {b.data, b.data + b.size}});
  return copies;
}

inline std::vector<KESTRO_BISTREAM_BLOCK_TYPE> types(const std::vector<BLOCK_COPY>& blocks) {
  std::vector<KESTRO_BISTREAM_BLOCK_TYPE> t;
  for (const BLOCK_COPY& b : blocks) t.push_back(b.type);
  return t;
}
// The n-th block of a type.
inline const BLOCK_COPY& find(const std::vector<BLOCK_COPY>& blocks, KESTRO_BISTREAM_BLOCK_TYPE type, size_t n = 0) {
  for (const BLOCK_COPY& b : blocks)
    if (b.type == type && n-- == 0) return b;
  throw std::runtime_error("no such block");
}
// The payloads of every block of a type, joined in order.
inline std::vector<BYTE> joined(const std::vector<BLOCK_COPY>& blocks, KESTRO_BISTREAM_BLOCK_TYPE type) {
  std::vector<BYTE> all;
  for (const BLOCK_COPY& b : blocks)
    if (b.type == type) all.insert(all.end(), b.bytes.begin(), b.bytes.end());
  return all;
}

// The plain keys of a closed key data block: its used slots decrypted under
// the key that its keys action announces.
inline std::vector<BYTE> open_key_block(const BYTE* block_key, const BLOCK_COPY& keys_action,
                                        const BLOCK_COPY& key_data) {
  const DWORD padding = get_dword(&keys_action.bytes[8]);
  return reversed_ctr(block_key, &keys_action.bytes[16], &key_data.bytes[padding], BLOCK - padding);
}

// Exception mode with no bulk release, so that whatever a refused run leaves
// registered is a leak of its own; unit-test mode for the challenge counter.
class EncryptionTest : public SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    KESTRO_SETTING_MGR::set_assertion(false);
    KESTRO_SETTING_MGR::set_test_assertion(true);
    KESTRO_SETTING_MGR::set_unit_test(true);
  }
  void TearDown() override {
    cfg_remove_value("");
    SecurityTest::TearDown();
  }
  void set_base_key_file(const std::vector<BYTE>& content) {
    const std::string path = folder + "/base.key";
    write_file(path, std::string(content.begin(), content.end()));
    cfg_set_value(ZAV_COMMON_INI_STRING_1_KEY, path);
  }
  // Decrypts `encrypted` (an output of `original` under `options`) and checks
  // the plain result: cleared AES fields in every main descriptor, no key blocks, and per channel the
  // real data back (at most one zero-filled block longer under key rolling).
  // Sections whose key is stored in plain open without a key text.
  std::vector<BYTE> decrypt_and_compare(const std::vector<BYTE>& original, const std::vector<BYTE>& encrypted,
                                        const RUN_OPTIONS& options) {
    RUN_OPTIONS decrypt;
    decrypt.key_spec = options.key_spec;
    decrypt.password = options.password;
    decrypt.operation = 2;
    const std::vector<BYTE> plain = run_engine(encrypted, decrypt);
    const std::vector<BLOCK_COPY> blocks = analyse(plain);
    for (const BLOCK_COPY& b : blocks) {
      if (b.type == KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) {
        EXPECT_EQ(0u, get_dword(&b.bytes[0x114]));
        EXPECT_EQ(0u, get_dword(&b.bytes[0x11C]));
        EXPECT_EQ(std::vector<BYTE>(0xFF8 - 0xC00, 0), std::vector<BYTE>(&b.bytes[0xC00], &b.bytes[0xFF8]));
      }
      EXPECT_NE(KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK, b.type);
      EXPECT_NE(KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK, b.type);
      EXPECT_NE(KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK, b.type);
      EXPECT_NE(KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK, b.type);
    }
    const std::vector<BLOCK_COPY> before = analyse(original);
    for (KESTRO_BISTREAM_BLOCK_TYPE type : {KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK,
                                            KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK,
                                            KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK, KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK}) {
      const std::vector<BYTE> want = joined(before, type);
      const std::vector<BYTE> got = joined(blocks, type);
      EXPECT_GE(got.size(), want.size()) << "channel " << std::hex << type;
      EXPECT_LE(got.size(), want.size() + BLOCK) << "channel " << std::hex << type;
      if (got.size() >= want.size()) {
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << "channel " << std::hex << type;
        EXPECT_EQ(std::vector<BYTE>(got.size() - want.size(), 0),
                  std::vector<BYTE>(got.begin() + want.size(), got.end()))
            << "channel " << std::hex << type;
      }
    }
    return plain;
  }
  // An encrypting run whose output must also decrypt back to `input`.
  std::vector<BYTE> encrypt(const std::vector<BYTE>& input, const RUN_OPTIONS& options = RUN_OPTIONS()) {
    const std::vector<BYTE> out = run_engine(input, options);
    decrypt_and_compare(input, out, options);
    return out;
  }
  // The refusal text of a run; the run must leave nothing registered.
  std::string refusal(const std::vector<BYTE>& input, const RUN_OPTIONS& options = RUN_OPTIONS()) {
    KESTRO_SETTING_MGR::set_memory_track(true);
    std::string text = error_text([&] { run_engine(input, options); });
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u) << text;
    KESTRO_SETTING_MGR::set_memory_track(false);
    return text;
  }
};

}  // namespace encryption_test
