// Certificates read back: what the writer's certificates say about
// themselves, the rules of each kind, broken and cut certificates, a second
// certificate, and ENGINEERING certificates signed by a chain.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "analyzer_test_util.h"
#include "kestro_cert_builder.h"
#include "kestro_chain_builder.h"
#include "kestro_scratch_dir.h"

using namespace analyzer_test;
using namespace kestro_cert_builder;
using kestro_chain_builder::CHAIN;
using kestro_chain_builder::TEST_KEY;

namespace {
std::string cert_error(const std::vector<BYTE>& bytes, const char* family = "tuskar") {
  KESTRO_CERT_INFO info;
  return error_text(
      [&] { KESTRO_BITSTREAM_ANALYZER::analyze_cert(bytes.data(), DWORD(bytes.size()), family, info, true); });
}
KESTRO_CERT_INFO analyze_cert(const std::vector<BYTE>& bytes) {
  KESTRO_CERT_INFO info;
  KESTRO_BITSTREAM_ANALYZER::analyze_cert(bytes.data(), DWORD(bytes.size()), "tuskar", info, true);
  return info;
}
}  // namespace

class AnalyzerCert : public AnalyzerTest {
 protected:
  std::vector<BYTE> cert(const CERT_PLAN& plan) { return gen_cert(folder + "/made.cert", plan); }
  ScratchDir scratch{"kestro_cert_"};
  const std::string folder = scratch.path();
};

TEST_F(AnalyzerCert, WrittenCertificatesReadBack) {
  const std::vector<BYTE> engineering = cert(CERT_PLAN{});
  const KESTRO_CERT_INFO info = analyze_cert(engineering);
  EXPECT_EQ(info.name, "ENGINEERING");
  EXPECT_EQ(info.flag, 0x100u);
  EXPECT_EQ(info.cmf_version, 0u);
  EXPECT_FALSE(info.signed_);
  EXPECT_TRUE(info.engineering);  // the digest is there, unsigned
  EXPECT_EQ(info.uid, "0123456789ABCDEF");
  ASSERT_EQ(info.device_identities.size(), 2u);
  EXPECT_EQ(info.device_identities[1],
            ZAV_COMMON::convert_byte_array_to_standard_hex_string(device_id(0x20).data(), 32, false, false));
  EXPECT_EQ(info.device_identities[1].size(), 64u);

  // Without the family's digest an unsigned ENGINEERING certificate is no
  // engineering one.
  CERT_PLAN no_family;
  no_family.family = "";
  EXPECT_FALSE(analyze_cert(cert(no_family)).engineering);
  // UNLOCKING and DEBUG certificates may carry any challenge.
  for (DWORD flag : {DWORD{0x10000}, DWORD{0x3000000}}) {
    CERT_PLAN plan;
    plan.flag = flag;
    plan.with_challenge = true;
    if (flag != 0x10000) plan.ids.clear();
    const KESTRO_CERT_INFO kind = analyze_cert(cert(plan));
    EXPECT_EQ(kind.name, flag == 0x10000 ? "UNLOCKING" : "DEBUG");
    EXPECT_FALSE(kind.engineering);
    EXPECT_EQ(kind.device_identities.size(), flag == 0x10000 ? 2u : 0u);
  }

  // As a ".cert" file: file-type bits 8 and one certificate block.
  const std::string file = folder + "/alone.cert";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(engineering.data()), engineering.size());
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  DWORD hash = 0;
  BYTE file_type = 0;
  KESTRO_CERT_INFO file_info;
  KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(file, "tuskar", 1, blocks, hash, false, true, &file_type, &file_info);
  EXPECT_EQ(file_type, 8);
  EXPECT_EQ(file_info.uid, "0123456789ABCDEF");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].type, KESTRO_CPU_BISTREAM_CERT_BLOCK);
  EXPECT_EQ(std::vector<BYTE>(blocks[0].data, blocks[0].data + blocks[0].size), engineering);
  for (KESTRO_BITSTREAM_BLOCK& b : blocks) KESTRO_RELEASE_ARRAY(b.data);

  // Behind a main section in one bitstream.
  RESULT r;
  analyze(join({build(comment_section(2)), engineering}), r);
  EXPECT_EQ(r.types().back(), KESTRO_CPU_BISTREAM_CERT_BLOCK);
}

TEST_F(AnalyzerCert, KindRules) {
  struct CASE {
    const char* name;
    CERT_PLAN plan;
    size_t offset;  // a byte set to 1 (0: none)
    DWORD device_id_count;
    std::string error;
    DWORD flag = 0xFFFFFFFF;  // written over the writer's flag
  };
  const DWORD KEEP = 0xFFFFFFFF;
  std::vector<CASE> cases;
  cases.push_back({"RMA with a root-key hash byte", CERT_PLAN{}, 0xBF, KEEP,
                   "None Engineering CERT [RMA] must not have engineering root key hash set"});
  cases.back().plan.flag = 2;
  cases.push_back({"RMA with a challenge byte", CERT_PLAN{}, 0xFF, KEEP,
                   "None Unlocking/Debug CERT must not have challenge data set"});
  cases.back().plan.flag = 1;
  cases.push_back({"DEBUG naming a device", CERT_PLAN{}, 0, 1, "device_id_count == 0"});
  cases.back().plan.flag = 0x1000000;
  cases.back().plan.with_challenge = true;
  cases.push_back({"UNLOCKING naming nine devices", CERT_PLAN{}, 0, 9, "device_id_count > 0 && device_id_count <= 8"});
  cases.back().plan.flag = 0x10000;
  cases.back().plan.with_challenge = true;
  cases.push_back({"ENGINEERING naming no device", CERT_PLAN{}, 0, 0, "device_id_count > 0 && device_id_count <= 8"});
  cases.push_back({"unknown flag", CERT_PLAN{}, 0, KEEP, "Flag 0x04000000 is not supported by CERT", 0x4000000});
  for (const CASE& c : cases) {
    std::vector<BYTE> bytes = cert(c.plan);
    if (c.offset != 0) bytes[c.offset] = 1;
    if (c.device_id_count != KEEP) put_dword(&bytes[0x28], c.device_id_count);
    if (c.flag != KEEP) put_dword(&bytes[0x24], c.flag);
    reseal(bytes.data());
    EXPECT_EQ(cert_error(bytes), c.error) << c.name;
  }
  EXPECT_EQ(KESTRO_BITSTREAM_ANALYZER::get_cert_name(0x3000000), "DEBUG");
  EXPECT_EQ(KESTRO_BITSTREAM_ANALYZER::get_cert_name(0x4000000), "");
  EXPECT_EQ(KESTRO_BITSTREAM_ANALYZER::get_cert_name(0), "");
}

TEST_F(AnalyzerCert, BrokenCutAndRepeatedCertificates) {
  const std::vector<BYTE> good = cert(CERT_PLAN{});
  std::vector<BYTE> changed = good;
  changed[0x130] ^= 0x40;  // a device ID byte
  const DWORD stored = get_dword(&good[0xFFC]);
  const DWORD computed = kestro_builders::descriptor_crc(changed.data(), 0xFFC);
  EXPECT_EQ(cert_error(changed),
            stl_sprintf("CERT Descriptor Block CRC mismatch, expect 0x%08X but found 0x%08X", stored, computed));
  // With the CRC renewed, the digest in the signature block disagrees.
  kestro_builders::seal_block(changed.data());
  EXPECT_EQ(cert_error(changed).rfind("verify_hash() sha384 mismatch", 0), 0u);

  // Cut to one block: refused before the missing block is read (ASan).
  const std::vector<BYTE> cut(good.begin(), good.begin() + 4096);
  EXPECT_EQ(cert_error(cut), "index == size");
  EXPECT_EQ(cert_error(join({good, good})), "(m_file_type & 8) == 0");
  // A section that says it is a certificate of three blocks.
  std::vector<BYTE> long_cert = good;
  long_cert.resize(3 * 4096);
  put_dword(&long_cert[8], 3 * 4096);
  reseal(long_cert.data());
  EXPECT_EQ(cert_error(long_cert), "size == (2 * _4K_SIZE_) && data != NULL");
  // analyze_cert takes nothing but a lone certificate.
  EXPECT_EQ(cert_error(build(comment_section(2))), "file_type == 8");
  EXPECT_EQ(cert_error(join({build(comment_section(2)), good})), "file_type == 8");
}

// A signed ENGINEERING certificate must carry its chain's root-key fuse
// words at 0x080.
TEST_F(AnalyzerCert, SignedEngineeringCertificates) {
  TEST_KEY root("secp384r1"), leaf("secp384r1");
  const auto signed_cert = [&](const std::vector<BYTE>& base, bool fuse_words) {
    std::vector<BYTE> bytes = base;
    if (fuse_words) {
      const std::vector<BYTE> xy = root.xy();
      const std::vector<BYTE> d = sha(xy.data(), xy.size(), 384);
      std::memcpy(&bytes[0x80], d.data(), d.size());
    }
    reseal(bytes.data());
    CHAIN chain;
    chain.root(root).public_key(leaf).final_entry(bytes.data());
    place_chain(bytes.data(), chain.bytes, 3);
    return bytes;
  };
  CERT_PLAN no_family;
  no_family.family = "";
  const std::vector<BYTE> plain = cert(no_family);
  const KESTRO_CERT_INFO info = analyze_cert(signed_cert(plain, true));
  EXPECT_TRUE(info.signed_);
  EXPECT_TRUE(info.engineering);
  // The synthetic digest of the family, or none, is not this root's.
  EXPECT_EQ(cert_error(signed_cert(cert(CERT_PLAN{}), false)), "Engineering Root Key Hash mismatch.");
  EXPECT_EQ(cert_error(signed_cert(plain, false)), "Engineering Root Key Hash mismatch.");
  // Another kind is signed without the rule.
  CERT_PLAN rma;
  rma.flag = 1;
  const KESTRO_CERT_INFO rma_info = analyze_cert(signed_cert(cert(rma), false));
  EXPECT_TRUE(rma_info.signed_);
  EXPECT_FALSE(rma_info.engineering);
}

// A file of nothing but a certificate: the integrity check takes the first
// family and finds it sound, and the file analysis dumps both of its blocks
// in full (no summary form for a ".cert" input); the dump reads back as it.
TEST_F(AnalyzerCert, CertificateFilesInTheIntegrityCheckAndTheDump) {
  const std::vector<BYTE> bytes = cert(CERT_PLAN{});
  const std::string file = folder + "/alone.cert";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  EXPECT_EQ(KESTRO_BITSTREAM_ANALYZER::check_bitstream_integrity(file, 0), "");
  std::vector<BYTE> broken = bytes;
  broken[0x40] ^= 1;
  EXPECT_EQ(KESTRO_BITSTREAM_ANALYZER::check_bitstream_integrity(broken.data(), DWORD(broken.size()))
                .rfind("CERT Descriptor Block CRC mismatch", 0),
            0u);

  const std::string dump = folder + "/alone.dat";
  KESTRO_BITSTREAM_ANALYZER::analyze_file(file, dump, "tuskar", 1, false, true, 1);
  std::ifstream in(dump);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Block #0 (CERT Descriptor) - Routing: CPU"), std::string::npos);
  EXPECT_NE(text.find("Block #1 (CERT Signature Descriptor) - Routing: CPU"), std::string::npos);
  EXPECT_EQ(text.find("????????"), std::string::npos);
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  DWORD hash = 0;
  KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(dump, "tuskar", 1, blocks, hash, false, true);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(std::vector<BYTE>(blocks[0].data, blocks[0].data + blocks[0].size), bytes);
  for (KESTRO_BITSTREAM_BLOCK& b : blocks) KESTRO_RELEASE_ARRAY(b.data);
}

// A record copy takes up to eight identities; more are refused by name.
TEST_F(AnalyzerCert, RecordCopyTakesAtMostEightIdentities) {
  KESTRO_CERT_INFO source;
  source.name = "UNLOCKING";
  source.device_identities.assign(8, std::string(64, 'A'));
  KESTRO_CERT_INFO copy;
  copy.copy_from(&source);
  EXPECT_EQ(copy.device_identities, source.device_identities);
  EXPECT_EQ(copy.name, "UNLOCKING");
  source.device_identities.push_back(std::string(64, 'B'));
  EXPECT_EQ(error_text([&] { copy.copy_from(&source); }), "device_identities.size() <= 8");
}
