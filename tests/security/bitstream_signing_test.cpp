// The signing helper: certificate layout and refusals, fuse bytes and the
// fuse text file of ".zsg" key chains, pass-phrase files, and outputs that
// are written whole or not at all.
#include <cstring>
#include <filesystem>

#include "kestro_bitstream_signing.h"
#include "kestro_cert_builder.h"
#include "kestro_engineering_root_key.h"
#include "kestro_test_child.h"
#include "kestro_test_fixtures.h"
#include "signing_test_util.h"

using namespace signing_test;
using namespace kestro_cert_builder;
using kestro_cert_builder::BYTES;

class KESTRO_BITSTREAM_SIGNING_TEST_ACCESS {
 public:
  static const char* passphrase(const KESTRO_BITSTREAM_SIGNING& signing) {
    return reinterpret_cast<const char*>(signing.m_passphrase);
  }
};

namespace {
// X||Y of the P-384 test key of RFC 6979 (A.2.6).
const char RFC6979_P384_XY[] =
    "EC3A4E415B4E19A4568618029F427FA5DA9A8BC4AE92E02E06AAE5286B300C64DEF8F0EA9055866064A254515480BC13"
    "8015D9B72D7D57244EA8EF9AC0C621896708A59367F9DFB9F54CA84B3F1C9DB1288B231C3AE0D4FE7344FD2533264720";

std::string fuse_file_text(const std::string& zsg, const std::string& fuse) {
  return "#################################################\n"
         "#\n"
         "# This is ZSG root key\n"
         "#\n"
         "# ZSG input: " +
         zsg +
         "\n"
         "#\n"
         "#     Format (data is in hexadecimal character):\n"
         "#\n"
         "#        <Word #0> <Word #1> <Word #2> <Word #3> <Word #3> ... <Word #n-2> <Word #n-1>\n"
         "#\n"
         "#        Each word is 32bits or 4Bytes with following order\n"
         "#\n"
         "#           word = <Byte #3><Byte #2><Byte #1><Byte #0>\n"
         "#\n"
         "#           Example word = 12345678\n"
         "#                   Byte #0 is 0x78\n"
         "#                   Byte #1 is 0x56\n"
         "#                   Byte #2 is 0x34\n"
         "#                   Byte #3 is 0x12\n"
         "#\n"
         "#################################################\n"
         "\n"
         "Fuse: " +
         fuse;
}

std::string text_of(const BYTES& bytes) { return std::string(bytes.begin(), bytes.end()); }
}  // namespace

class BitstreamSigning : public SigningTest {
 protected:
  BYTES cert(const CERT_PLAN& plan) { return gen_cert(folder + "/out.cert", plan); }
  std::string cert_error(const CERT_PLAN& plan) {
    return error_text([&] { cert(plan); });
  }
  // Fuse bytes of a ".zsg" file, and the fuse text file when `output` is set.
  BYTES fuse_bytes(const std::string& zsg, const std::string& output = "") {
    BYTE* fuse = nullptr;
    DWORD size = 99;
    KESTRO_BITSTREAM_SIGNING signing(output, "");
    signing.get_zsg_fuse_info(zsg, &fuse, &size);
    if (fuse == nullptr) {
      EXPECT_EQ(size, 0u);
      return {};
    }
    BYTES out(fuse, fuse + size);
    delete[] fuse;
    return out;
  }
};

// Every byte of an ENGINEERING certificate of the first family, against a
// certificate put together here field by field.
TEST_F(BitstreamSigning, EngineeringCertificateLayout) {
  const BYTES written = cert(CERT_PLAN{});
  ASSERT_EQ(written.size(), 8192u);
  BYTES expected(8192);
  put_dword(&expected[0x000], 0x97566593);
  put_dword(&expected[0x008], 0x2000);
  std::memcpy(&expected[0x00C], "CERT", 4);
  put_dword(&expected[0x024], 0x100);
  put_dword(&expected[0x028], 2);
  std::memcpy(&expected[0x040], UID, 8);
  // The synthetic engineering digest is SHA-384 of the test key's X||Y.
  const BYTES xy = from_hex(RFC6979_P384_XY);
  const BYTES digest384 = digest(xy.data(), xy.size(), 48);
  std::memcpy(&expected[0x080], digest384.data(), 48);
  for (uint32_t w = 0; w < KESTRO_ENGINEERING_ROOT_KEY_HASH_WORDS; ++w)
    EXPECT_EQ(get_dword(&expected[0x080 + 4 * w]), KESTRO_ENGINEERING_ROOT_KEY_HASH[w]) << w;
  const BYTES first = device_id(0x10), second = device_id(0x20);
  std::memcpy(&expected[0x100], first.data(), 32);
  std::memcpy(&expected[0x120], second.data(), 32);
  reseal(expected.data());
  EXPECT_EQ(written, expected);
  // The stored CRCs are complements of the register: check one by hand.
  EXPECT_EQ(get_dword(&written[0xFFC]), kestro_builders::descriptor_crc(written.data(), 0xFFC));
  EXPECT_EQ(BYTES(written.begin() + 0x1000, written.begin() + 0x1030), digest(written.data(), 4096, 48));

  // The version bit, and the family in another spelling.
  CERT_PLAN versioned;
  versioned.version_flag = true;
  versioned.family = "TUSKAR_family";
  const BYTES other = cert(versioned);
  EXPECT_EQ(get_dword(&other[0x004]), 0x80000000u);
  EXPECT_EQ(BYTES(other.begin() + 0x80, other.begin() + 0xB0), digest384);
}

TEST_F(BitstreamSigning, KindsDecideWhatACertificateCarries) {
  CERT_PLAN no_family;
  no_family.family = "";
  const BYTES plain = cert(no_family);
  EXPECT_TRUE(KESTRO_COMMON::is_all_zero(&plain[0x80], 0x80));  // no digest, no challenge

  // DEBUG: no device IDs even when some are given, the challenge at 0x0D0.
  for (size_t ids : {size_t{0}, size_t{2}}) {
    CERT_PLAN debug;
    debug.flag = 0x2000000;
    debug.with_challenge = true;
    debug.ids.resize(ids, device_id(0x30));
    const BYTES d = cert(debug);
    EXPECT_EQ(get_dword(&d[0x028]), 0u);
    EXPECT_EQ(BYTES(d.begin() + 0xD0, d.begin() + 0x100), challenge());
    EXPECT_TRUE(KESTRO_COMMON::is_all_zero(&d[0x100], 0x40));
    EXPECT_TRUE(KESTRO_COMMON::is_all_zero(&d[0x80], 0x40));
  }
  // UNLOCKING: challenge and device IDs; RMA: neither digest nor challenge.
  CERT_PLAN unlocking;
  unlocking.flag = 0x10000;
  unlocking.with_challenge = true;
  unlocking.ids.assign(8, device_id(0x40));
  const BYTES u = cert(unlocking);
  EXPECT_EQ(get_dword(&u[0x028]), 8u);
  EXPECT_EQ(BYTES(u.begin() + 0xD0, u.begin() + 0x100), challenge());
  EXPECT_EQ(BYTES(u.begin() + 0x1E0, u.begin() + 0x200), device_id(0x40));
  CERT_PLAN rma;
  rma.flag = 3;
  const BYTES r = cert(rma);
  EXPECT_TRUE(KESTRO_COMMON::is_all_zero(&r[0x80], 0x80));
}

TEST_F(BitstreamSigning, RefusedCertificates) {
  struct CASE {
    const char* name;
    CERT_PLAN plan;
    std::string error;
  };
  const std::string id_text =
      "ZAV_COMMON::compare_strings(cert_name, {\"DEBUG\"}) != 0 || (device_ids.size() > 0 && device_ids.size() <= 8 "
      "&& device_id_size == 32)";
  std::vector<CASE> cases;
  cases.push_back({"unknown flag", CERT_PLAN{}, "Flag 0x04000000 is not supported by CERT"});
  cases.back().plan.flag = 0x4000000;
  cases.push_back({"unlocking without challenge", CERT_PLAN{}, "Unlocking CERT must have challenge data"});
  cases.back().plan.flag = 0x10000;
  cases.push_back({"debug without challenge", CERT_PLAN{}, "Unlocking CERT must have challenge data"});
  cases.back().plan.flag = 0x1000000;
  cases.push_back({"nine IDs", CERT_PLAN{}, id_text});
  cases.back().plan.ids.assign(9, device_id(1));
  cases.push_back({"no IDs", CERT_PLAN{}, id_text});
  cases.back().plan.ids.clear();
  cases.push_back({"48-byte IDs", CERT_PLAN{}, id_text});
  cases.back().plan.ids = {BYTES(48, 1)};
  cases.push_back({"other family", CERT_PLAN{}, "family == \"\" || family == \"tuskar\""});
  cases.back().plan.family = "wiralunde";
  for (const CASE& c : cases) EXPECT_EQ(cert_error(c.plan), c.error) << c.name;

  KESTRO_BITSTREAM_SIGNING signing(folder + "/x.cert", "");
  const BYTES id = device_id(1);
  for (DWORD uid_size : {DWORD{7}, DWORD{8}}) {
    expect_internal_error(
        [&] { signing.gen_cert(uid_size == 8 ? nullptr : UID, uid_size, 0x100, nullptr, {id.data()}, 32, false, ""); },
        "uid != NULL && uid_size == 8");
  }
  expect_internal_error([&] { signing.gen_cert(UID, 8, 0x100, nullptr, {nullptr}, 32, false, ""); },
                        "device_ids[i] != NULL");
  EXPECT_FALSE(std::filesystem::exists(folder + "/x.cert"));
}

// The RFC 6979 P-256 key alone as a key chain: the fuse bytes are its fuse
// words, least significant byte first, i.e. SHA-256 of X||Y.
TEST_F(BitstreamSigning, FuseBytesAndFuseTextFile) {
  const std::string p256 = kestro_fixture_path("signing/p256_root.zsg");
  const std::string fuse_file = folder + "/fuse/p256.txt";  // its folder is made
  const BYTES p256_fuse = fuse_bytes(p256, fuse_file);
  EXPECT_EQ(p256_fuse, from_hex("d6c23e2744a840cb3a5a14b6554cce7c070057c4e3298cb93577de687eece659"));
  EXPECT_EQ(text_of(read_file(fuse_file)),
            fuse_file_text(p256, "273EC2D6 CB40A844 B6145A3A 7CCE4C55 C4570007 B98C29E3 68DE7735 59E6EC7E"));

  // A secp384r1 root: 48 bytes of SHA-384.
  CHAIN chain;
  TEST_KEY root("secp384r1"), leaf("secp384r1");
  chain.root(root).public_key(leaf);
  const std::string p384 = write_file("p384.zsg", chain.bytes);
  const BYTES xy = root.xy();
  EXPECT_EQ(fuse_bytes(p384), digest(xy.data(), xy.size(), 48));

  // No key chain: no bytes, no file, no error.
  BYTES odd = chain.bytes;
  odd.resize(3748);
  const std::string odd_output = folder + "/odd.txt";
  EXPECT_EQ(fuse_bytes(write_file("odd.zsg", odd), odd_output), BYTES{});
  EXPECT_FALSE(std::filesystem::exists(odd_output));
  // Only the text file, without bytes.
  const std::string text_only = folder + "/text_only.txt";
  KESTRO_BITSTREAM_SIGNING(text_only, "").get_zsg_fuse_info(p256, nullptr, nullptr);
  EXPECT_EQ(read_file(text_only), read_file(fuse_file));

  KESTRO_BITSTREAM_SIGNING signing("", "");
  DWORD size = 0;
  expect_internal_error([&] { signing.get_zsg_fuse_info(p256, nullptr, &size); }, "size == NULL");
  BYTE* fuse = nullptr;
  expect_internal_error([&] { signing.get_zsg_fuse_info(p256, &fuse, nullptr); }, "size != NULL");
  BYTE held = 0;
  fuse = &held;
  expect_internal_error([&] { signing.get_zsg_fuse_info(p256, &fuse, &size); }, "(* fuse) == NULL");
}

TEST_F(BitstreamSigning, PassPhraseFiles) {
  struct CASE {
    std::string text;
    const char* passphrase;  // null: none
    bool warned;
  };
  const CASE cases[] = {
      {"Pass phrase: ", nullptr, false},
      {"Pass phrase: ab", "ab", true},
      {"Pass phrase: four\nsecond line", "four", false},
      {"pass phrase: lower case", nullptr, false},
      {"Pass phrase:x", nullptr, false},
      {"", nullptr, false},
  };
  KESTRO_SETTING_MGR::set_memory_track(true);
  const size_t records = KESTRO_SETTING_MGR::get_mem_record_count();
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  for (const CASE& c : cases) {
    printed.clear();
    const std::string file = write_file("pass.txt", c.text);
    KESTRO_BITSTREAM_SIGNING signing("", file);
    const char* held = KESTRO_BITSTREAM_SIGNING_TEST_ACCESS::passphrase(signing);
    if (c.passphrase == nullptr) {
      EXPECT_EQ(held, nullptr) << c.text;
    } else {
      ASSERT_NE(held, nullptr) << c.text;
      EXPECT_STREQ(held, c.passphrase);
    }
    const bool warned =
        !printed.empty() && printed.back().type == ZAV_COMMON_MSG_WARNING &&
        printed.back().text == "PEM pass phrase length is less than 4 characters, which might cause problem";
    EXPECT_EQ(warned, c.warned) << c.text;
    // Reading another file drops the pass phrase held.
    signing.set_passphrase(folder + "/missing.txt");
    EXPECT_EQ(KESTRO_BITSTREAM_SIGNING_TEST_ACCESS::passphrase(signing), nullptr);
    signing.set_passphrase(file);
  }
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), records);
}

// A certificate or fuse text file that cannot be made or written whole is
// refused as that file with the system's reason, and the older file stays
// as it was.
TEST_F(BitstreamSigning, FailedWritesKeepTheOlderFile) {
  const std::string cert_file = folder + "/old.cert";
  const std::string fuse_file = folder + "/old.txt";
  write_file("old.cert", std::string(100, 'c'));
  write_file("old.txt", std::string(100, 'f'));
  const std::string p256 = kestro_fixture_path("signing/p256_root.zsg");
  // The limit lets the old files stand but neither new one be written.
  const auto failed = [&](const std::string& path, char old, auto write) {
    return with_file_size_limit(400, [&] {
      const std::string error = error_text(write);
      return error.rfind("Fail to write " + path + ": ", 0) == 0 && read_file(path) == BYTES(100, old);
    });
  };
  EXPECT_EQ(failed(cert_file, 'c', [&] { gen_cert(cert_file, CERT_PLAN{}); }), 0);
  EXPECT_EQ(failed(fuse_file, 'f',
                   [&] { KESTRO_BITSTREAM_SIGNING(fuse_file, "").get_zsg_fuse_info(p256, nullptr, nullptr); }),
            0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
  const std::string behind_file = folder + "/old.cert/x.cert";
  try {
    gen_cert(behind_file, CERT_PLAN{});
    ADD_FAILURE() << "written behind a file";
  } catch (const KESTRO_INPUT_REFUSAL& refusal) {
    EXPECT_EQ(refusal.source(), behind_file);
    EXPECT_EQ(std::string(refusal.what()),
              "Fail to open " + behind_file + " for writing: folder " + cert_file + ": Not a directory");
  }
}
