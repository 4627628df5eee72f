// Encryption under a key ladder and decryption back to plain sections.
#include "encryption_test_util.h"
#include "kestro_encryption_test_access.h"
#include "kestro_zpk_writer.h"

namespace {
using namespace encryption_test;
using kestro_zpk_writer::ZPK;

// Fixture for round trips through the engine: each test gets the base fixture's folder, a ladder
// file path and the same input section from group_section.
class DecryptionTest : public EncryptionTest {
 protected:
  void SetUp() override {
    EncryptionTest::SetUp();
    // Set after the base SetUp, so the value is in place before any engine run in these tests.
    cfg_set_value(ZAV_COMMON_INI_INTEGER_2_KEY, "2");
    // One path serves both the ZPK writer and stored(), so a test can compare the file's bytes
    // before and after a run.
    zpk_file = folder + "/ladder.zpk";
  }
  std::vector<BYTE> stored() const {
    std::ifstream in(zpk_file, std::ios::binary);
    // Reads the whole file as raw bytes; binary mode keeps them unchanged, and a missing file
    // gives an empty vector.
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
  }
  // A section with a sector group (both channels) and a comment block.
  static std::vector<BYTE> group_section() {
    SECTION_PLAN s;
    s.action({sector_group_action(3, true, true)});
    // Two DC0 blocks from seed 10 and one DC1 block from seed 20 make up the group's count of 3.
    s.data(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 2, 10);
    s.data(KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, 1, 20);
    s.add(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, kestro_builders::comment_block(3));
    return build(s.plan);
  }
  std::string zpk_file;
};

TEST_F(DecryptionTest, SectionKeysStoredInPlainRoundTrip) {
  const std::vector<BYTE> input = group_section();
  write_file(folder + "/keys.key", "name\t000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n");
  struct CASE {
    const char* what;
    std::string key_spec;
    DWORD key_select, ratio;
  };
  // A nonzero ratio turns on key rolling, which is why only those cases hand the engine the data
  // information list.
  const CASE cases[] = {
      {"random", "RANDOM", 1, 0},       {"key file", folder + "/keys.key:name", 1, 0},
      {"key select 3", "RANDOM", 3, 0}, {"ratio 1", "RANDOM", 1, 1},
      {"ratio 3", "RANDOM", 2, 3},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilt on each pass because an encryption run with a ratio empties the list; the sizes are
    // 2 DC0 blocks (8192) and 1 DC1 block (4096), after the section marker.
    std::vector<KESTRO_ENCRYPTION_DATA_INFO> info = {{KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK, 0},
                                                     {KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 8192},
                                                     {KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, 4096}};
    RUN_OPTIONS encrypt;
    encrypt.key_spec = c.key_spec;
    encrypt.key_select = c.key_select;
    encrypt.ratio = c.ratio;
    if (c.ratio != 0) encrypt.info = &info;
    const std::vector<BYTE> encrypted = run_engine(input, encrypt);
    // With the section key stored in the section, the word at 0xFF0 is the key select with its top
    // bit set, e.g. 0x80000003 for key select 3.
    EXPECT_EQ(0x80000000u | c.key_select, get_dword(&encrypted[0xFF0]));
    KESTRO_SETTING_MGR::set_standalone_exe(true);
    RUN_OPTIONS decrypt;
    // An empty key spec leaves only the key stored in the section, which the printed line checked
    // below confirms.
    decrypt.key_spec = "";
    decrypt_and_compare(input, encrypted, decrypt);
    KESTRO_SETTING_MGR::set_standalone_exe(false);
    const std::vector<std::string> texts = printed_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Use section key directly"), texts.end());
  }
}

TEST_F(DecryptionTest, KeyLadderRoundTripAndSkip) {
  ZPK z;
  kestro_zpk_writer::write(zpk_file, kestro_zpk_writer::image(z));
  const std::vector<BYTE> input = group_section();
  RUN_OPTIONS ladder;
  ladder.key_spec = zpk_file;
  ladder.password = z.password;
  const std::vector<BYTE> encrypted = run_engine(input, ladder);
  // Snapshot taken after encryption, so the check after decryption shows that decryption leaves
  // the ladder file as it was.
  const std::vector<BYTE> after_encryption = stored();
  decrypt_and_compare(input, encrypted, ladder);
  EXPECT_EQ(after_encryption, stored());

  KESTRO_SETTING_MGR::set_standalone_exe(true);
  RUN_OPTIONS none;
  none.key_spec = "";
  // With no key the engine passes the encrypted section through unchanged and reports the skip.
  none.operation = 2;
  const std::vector<BYTE> skipped = run_engine(encrypted, none);
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  EXPECT_EQ(encrypted, skipped);
  analyse(skipped);
  const std::vector<std::string> texts = printed_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Skip section IO as the key is not specified"), texts.end());
}

TEST_F(DecryptionTest, KeyLadderEncryptionStoresTheLadderAndAdvancesTheFile) {
  ZPK z;
  z.step = 2;
  kestro_zpk_writer::write(zpk_file, kestro_zpk_writer::image(z));
  RUN_OPTIONS ladder;
  ladder.key_spec = zpk_file;
  ladder.password = z.password;
  const std::vector<BYTE> out = encrypt(group_section(), ladder);
  // Under a ladder the key select is written without the top bit; with step 2 the two intermediate
  // key records start at 0xF60, which is 0xFC0 less 2 × 48 bytes.
  EXPECT_EQ(1u, get_dword(&out[0xFF0]));
  EXPECT_EQ(0xF60u, get_word(&out[0xFF4]));
  EXPECT_EQ(2u, get_word(&out[0xFF6]));
  // The qword at byte 40 of the ladder file must read 2 after the run.
  EXPECT_EQ(2u, get_qword(&stored()[40]));
  analyse(out);
}
TEST_F(DecryptionTest, TamperedOrWronglyKeyedSectionsAreRefused) {
  using BLOCKS = std::vector<std::pair<KESTRO_BISTREAM_BLOCK_TYPE, std::vector<BYTE>>>;
  BLOCKS blocks;
  for (const BLOCK_COPY& b : analyse(encrypt(group_section()))) blocks.push_back({b.type, b.bytes});
  // Blocks run main descriptor, signature descriptor, keys action, key data, key challenge action,
  // so index 4 is the challenge action whose size word at byte 12 the first cases edit.
  ASSERT_EQ(KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK, blocks[4].first);
  auto decrypt = [](const BLOCKS& section) {
    // Empty key spec and password: the section must be opened with the key stored in it.
    return KESTRO_BITSTREAM_ENCRYPTION_TEST_ACCESS::decrypt_section(section, "", "");
  };
  // The untampered section has to decrypt, so each refusal below comes from its single edit.
  EXPECT_FALSE(decrypt(blocks).empty());

  struct CASE {
    const char* what;
    void (*tamper)(BLOCKS&);
    std::string error;  // a prefix of the text
  };
  // Challenge sizes from 2048 to 4096 are accepted, so 2047 and 4097 sit just outside; flipping a
  // bit of the stored section key at 0xFD0 only shows as a CRC mismatch of the decrypted
  // challenge.
  const CASE cases[] = {
      {"challenge of 2047 bytes", [](BLOCKS& b) { put_dword(&b[4].second[12], 2047); },
       "number_of_challenge_data >= _2K_SIZE_ && number_of_challenge_data <= _4K_SIZE_"},
      {"challenge of 4097 bytes", [](BLOCKS& b) { put_dword(&b[4].second[12], 4097); },
       "number_of_challenge_data >= _2K_SIZE_ && number_of_challenge_data <= _4K_SIZE_"},
      {"key data padding", [](BLOCKS& b) { b[3].second[0] = 1; },
       "Padding byte 0 of the key data block is 0x01, expected zero"},
      {"wrong section key", [](BLOCKS& b) { b[0].second[0xFD0] ^= 1; },
       "Fail to challenge the data because CRC mismatch: 0x"},
      {"21 intermediate keys", [](BLOCKS& b) { put_word(&b[0].second[0xFF6], 21); }, "ik_count <= 20"},
      {"blocks out of order", [](BLOCKS& b) { std::swap(b[2], b[3]); },
       "For an encrypted section bitstream, the first six block of data should be Main Descriptor, Signature "
       "Descriptor, Keys Action, Key data, Key Challenge Action, Key Challenge Data"},
  };
  // Memory tracking lets each case check that a refused decryption leaves no recorded allocation.
  KESTRO_SETTING_MGR::set_memory_track(true);
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    BLOCKS tampered = blocks;
    c.tamper(tampered);
    const std::string error = error_text([&] { decrypt(tampered); });
    // find returning 0 means the error text begins with the expected prefix.
    EXPECT_EQ(0u, error.find(c.error)) << error;
    EXPECT_EQ(0u, KESTRO_SETTING_MGR::get_mem_record_count());
  }
}
}  // namespace
