// Encryption under a key ladder and decryption back to plain sections.
#include "encryption_test_util.h"
#include "kestro_zpk_writer.h"

namespace {
using namespace encryption_test;
using kestro_zpk_writer::ZPK;

class DecryptionTest : public EncryptionTest {
 protected:
  void SetUp() override {
    EncryptionTest::SetUp();
    cfg_set_value(ZAV_COMMON_INI_INTEGER_2_KEY, "2");
    zpk_file = folder + "/ladder.zpk";
  }
  std::vector<BYTE> stored() const {
    std::ifstream in(zpk_file, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
  }
  // A section with a sector group (both channels) and a comment block.
  static std::vector<BYTE> group_section() {
    SECTION_PLAN s;
    s.action({sector_group_action(3, true, true)});
    s.data(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 2, 10);
    s.data(KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, 1, 20);
    s.add(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, kestro_builders::comment_block(3));
    return build(s.plan);
  }
  std::string zpk_file;
};

TEST_F(DecryptionTest, KeyLadderEncryptionStoresTheLadderAndAdvancesTheFile) {
  ZPK z;
  z.step = 2;
  kestro_zpk_writer::write(zpk_file, kestro_zpk_writer::image(z));
  RUN_OPTIONS ladder;
  ladder.key_spec = zpk_file;
  ladder.password = z.password;
  const std::vector<BYTE> out = run_engine(group_section(), ladder);
  EXPECT_EQ(1u, get_dword(&out[0xFF0]));
  EXPECT_EQ(0xF60u, get_word(&out[0xFF4]));
  EXPECT_EQ(2u, get_word(&out[0xFF6]));
  EXPECT_EQ(2u, get_qword(&stored()[40]));
  analyse(out);
}
}  // namespace
