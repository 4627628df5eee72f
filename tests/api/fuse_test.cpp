// Key fuses and unsigned certificates through the public interface: the
// root-key digest of a ".zsg" chain, the root key of a ".zpk" file, and a
// certificate file that is written whole or not at all.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "kestro_bitstream_analyzer.h"
#include "kestro_cert_builder.h"
#include "kestro_chain_builder.h"
#include "kestro_mgr.h"
#include "kestro_scratch_dir.h"
#include "kestro_test_support.h"
#include "kestro_zpk_writer.h"
#include "rux_cfg_ini.h"
#include "zav_common_ini.h"

using kestro_chain_builder::BYTES;
using kestro_chain_builder::CHAIN;
using kestro_chain_builder::TEST_KEY;

class FuseTest : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    KESTRO_SETTING_MGR::set_test_assertion(true);
  }
  void TearDown() override {
    cfg_remove_value("");
    KestroTest::TearDown();
  }
  std::string write_file(const std::string& name, const BYTES& bytes) {
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  // The returned bytes, released.
  static BYTES take(uint8_t* data, uint32_t size) {
    const std::unique_ptr<uint8_t[]> owned(data);
    return data == nullptr ? BYTES{} : BYTES(data, data + size);
  }
  ScratchDir scratch{"kestro_fuse_"};
  const std::string folder = scratch.path();
};

TEST_F(FuseTest, ZsgFuseBytes) {
  uint32_t size = 7;
  expect_internal_error([&] { KESTRO_MGR::get_zsg_fuse_info("k.bin", size); },
                        "ZAV_COMMON::match_extension(zsg_file, {\".zsg\"})");

  // A secp384r1 single root: SHA-384 of its X||Y.
  const TEST_KEY root("secp384r1"), leaf("secp384r1");
  CHAIN chain;
  chain.root(root).public_key(leaf);
  const std::string zsg = write_file("p384.zsg", chain.bytes);
  const BYTES xy = root.xy();
  size = 0;
  uint8_t* fuse = KESTRO_MGR::get_zsg_fuse_info(zsg, size);
  EXPECT_EQ(size, 48u);
  EXPECT_EQ(take(fuse, size), kestro_chain_builder::digest(xy.data(), xy.size(), 48));
  // No fuse text file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);

  // A chain that ends with a final entry, and a file that is no chain: null
  // and 0, without an error.
  CHAIN signed_chain;
  const BYTES block(4096, 0x5A);
  signed_chain.root(root).public_key(leaf).final_entry(block.data());
  for (const BYTES& bytes : {signed_chain.bytes, BYTES(100, 0x11)}) {
    size = 7;
    EXPECT_EQ(KESTRO_MGR::get_zsg_fuse_info(write_file("other.zsg", bytes), size), nullptr);
    EXPECT_EQ(size, 0u);
  }
}

TEST_F(FuseTest, ZpkRootKey) {
  cfg_set_value(ZAV_COMMON_INI_INTEGER_2_KEY, "2");  // PBKDF2 rounds of the test files
  kestro_zpk_writer::ZPK z;
  const std::string zpk = folder + "/ladder.zpk";
  const BYTES image = kestro_zpk_writer::image(z);
  kestro_zpk_writer::write(zpk, image);
  KESTRO_SETTING_MGR::set_memory_track(true);
  const size_t records = KESTRO_SETTING_MGR::get_mem_record_count();

  uint32_t size = 0;
  uint8_t* key = KESTRO_MGR::get_zpk_fuse_info(zpk, z.password, size);
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(take(key, size), z.root);
  // The file is read, never advanced.
  std::ifstream in(zpk, std::ios::binary);
  EXPECT_EQ(BYTES(std::istreambuf_iterator<char>(in), {}), image);

  // A wrong password, a missing file, a short password, another extension:
  // null and 0, and nothing left tracked.
  for (const auto& call :
       {std::make_pair(zpk, std::string("wrong horse battery")), std::make_pair(folder + "/none.zpk", z.password),
        std::make_pair(zpk, std::string("short")), std::make_pair(folder + "/ladder.key", z.password)}) {
    size = 9;
    EXPECT_EQ(KESTRO_MGR::get_zpk_fuse_info(call.first, call.second, size), nullptr) << call.second;
    EXPECT_EQ(size, 0u);
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), records);
  // The caller's settings are as they were, and nothing was printed.
  EXPECT_TRUE(KESTRO_SETTING_MGR::get_assertion());
  EXPECT_TRUE(printed.empty());
}

TEST_F(FuseTest, UnsignedCertificateFile) {
  const BYTE uid[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const BYTES id = kestro_cert_builder::device_id(0x10);
  const std::string cert = folder + "/made/eng.cert";  // its folder is made
  KESTRO_MGR::gen_cert(cert, uid, 8, 0x100, nullptr, {id.data()}, 32, "tuskar", false);
  const BYTES written = kestro_cert_builder::read_file(cert);
  ASSERT_EQ(written.size(), 8192u);
  KESTRO_CERT_INFO info;
  KESTRO_BITSTREAM_ANALYZER::analyze_cert(written.data(), 8192, "tuskar", info, true);
  EXPECT_EQ(info.name, "ENGINEERING");
  EXPECT_EQ(info.uid, "0123456789ABCDEF");

  // An unsupported flag: refused before the file is opened.
  const std::string refused = folder + "/refused.cert";
  EXPECT_EQ(error_text([&] { KESTRO_MGR::gen_cert(refused, uid, 8, 0x4000000, nullptr, {id.data()}, 32, "", false); }),
            "Flag 0x04000000 is not supported by CERT");
  EXPECT_FALSE(std::filesystem::exists(refused));
}
