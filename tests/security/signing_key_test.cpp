// Signing keys: raw keys and their bytes, ECDSA vectors, signing, copies,
// curve look-ups and PEM files (line check, key kinds, curves, pass
// phrases).
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "signing_test_util.h"

using namespace signing_test;

namespace {
// RFC 6979, message "sample": A.2.5 (P-256, SHA-256) and A.2.6 (P-384, SHA-384).
struct VECTOR {
  // The curve NID, the digest size in bytes, and the public key and signature coordinates as hex,
  // two digits per byte.
  uint32_t nid;
  uint32_t sha_size;
  const char* x;
  const char* y;
  const char* r;
  const char* s;
};
const VECTOR VECTORS[] = {
    {415, 32, "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6",
     "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299",
     "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
     "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
    {715, 48, "EC3A4E415B4E19A4568618029F427FA5DA9A8BC4AE92E02E06AAE5286B300C64DEF8F0EA9055866064A254515480BC13",
     "8015D9B72D7D57244EA8EF9AC0C621896708A59367F9DFB9F54CA84B3F1C9DB1288B231C3AE0D4FE7344FD2533264720",
     "94EDBB92A5ECB8AAD4736E56C691916B3F88140666CE9FA73D64C4EA95AD133C81A648152E44ACF96E36DD1E80FABE46",
     "99EF4AEB15F178CEA1FE40DB2603138F130E740A19624526203B6351D0A3A94FA329C145786E679E7B82C71A38628AC8"},
};
// There is no terminating zero, so sizeof(SAMPLE) is 6, the message length used throughout.
const BYTE SAMPLE[] = {'s', 'a', 'm', 'p', 'l', 'e'};
}  // namespace

class SigningKey : public SigningTest {};

TEST_F(SigningKey, VerifiesTheStandardVectorsAndRefusesAnyFlippedBit) {
  for (const VECTOR& v : VECTORS) {
    BYTES xy = from_hex(std::string(v.x) + v.y);
    // X||Y holds both coordinates, so half its bytes is the coordinate size. For P-256, 128 hex
    // digits give 64 bytes and n = 32; for P-384, 96 bytes give n = 48. Signatures are R||S of 2 *
    // n bytes.
    const uint32_t n = static_cast<uint32_t>(xy.size() / 2);
    const KESTRO_PUBLIC_SIGNING_KEY key("vector", xy.data(), n, v.nid, false, 0);
    BYTES rs = from_hex(std::string(v.r) + v.s);
    // verify reports failure by raising an internal error, so returning here means the vector
    // passed.
    key.verify(SAMPLE, sizeof(SAMPLE), v.sha_size, rs.data(), 2 * n, 0);
    BYTES data(SAMPLE, SAMPLE + sizeof(SAMPLE));
    // Flipping one bit of the message's third byte must make the same signature fail.
    data[2] ^= 0x10;
    expect_internal_error([&] { key.verify(data.data(), 6, v.sha_size, rs.data(), 2 * n, 0); },
                          "Failed to verify signature");
    // Flipping the last bit of S, with the original message, must also fail. rs stays corrupted
    // for the two checks below.
    rs[2 * n - 1] ^= 1;
    expect_internal_error([&] { key.verify(SAMPLE, 6, v.sha_size, rs.data(), 2 * n, 0); },
                          "Failed to verify signature");
    // A digest size other than 32, 48 or 64 bytes, and an R||S of only n bytes, are refused by
    // argument checks, which are reported even though rs is already corrupted.
    expect_internal_error([&] { key.verify(SAMPLE, 6, 80, rs.data(), 2 * n, 0); },
                          "sha_size == 32 || sha_size == 48 || sha_size == 64");
    expect_internal_error([&] { key.verify(SAMPLE, 6, 32, rs.data(), n, 0); }, "rs_size == (2 * m_byte_size)");
  }
}

TEST_F(SigningKey, RawKeysKeepTheirBytesAndRefuseOffCurvePoints) {
  // A P-256 key whose X begins with a zero byte.
  BYTES xy;
  // Keys are drawn until X starts with a zero byte, roughly one key in 256. The 20000 tries bound
  // the loop, and the assert stops the test if no such key turned up.
  for (int i = 0; i < 20000 && (xy.empty() || xy[0] != 0); ++i) xy = TEST_KEY("prime256v1").xy();
  ASSERT_EQ(xy[0], 0);
  const KESTRO_PUBLIC_SIGNING_KEY key("leading zero", xy.data(), 32, 415, false, 0);
  // The leading zero is kept: all 64 bytes match, and Y lies directly after X in one buffer.
  EXPECT_EQ(0, std::memcmp(key.get_x(), xy.data(), 64));
  EXPECT_EQ(key.get_y(), key.get_x() + 32);
  EXPECT_EQ(key.get_magic_num(), 0x21339360u);
  EXPECT_EQ(key.get_hash_magic_num(), 0x00113305u);
  EXPECT_EQ(key.get_families(), (std::vector<std::string>{"tuskar", "wiralunde"}));
  EXPECT_EQ(key.get_filename(), "leading zero");

  // off flips the last bit of Y, so the point leaves the curve. padded appends 32 zero bytes, so
  // the same bytes are read as a 48-byte P-384 point, which is also refused.
  BYTES off = xy;
  off[63] ^= 1;
  BYTES padded = xy;
  padded.resize(96);
  struct CASE {
    const BYTE* xy;
    uint32_t size;
    uint32_t nid;
    const char* error;
  };
  // In the third case NID 714 fails the curve check; in the fourth a coordinate size of 24 fails
  // the size check.
  for (const CASE& c : {CASE{off.data(), 32, 415, "Invalid key"}, CASE{padded.data(), 48, 715, "Invalid key"},
                        CASE{xy.data(), 32, 714,
                             "m_nid == NID_X9_62_prime256v1 || m_nid == NID_secp384r1 || m_nid == NID_brainpoolP384r1"},
                        CASE{xy.data(), 24, 415, "size == 32 || size == 48"}}) {
    // Each construction must raise its case's error; bad is never used.
    expect_internal_error([&] { KESTRO_PUBLIC_SIGNING_KEY bad("bad", c.xy, c.size, c.nid, false, 0); }, c.error);
  }
}

TEST_F(SigningKey, PrintsTheCoordinatesOfARawKeyWhenVerbose) {
  const VECTOR& v = VECTORS[0];
  const BYTES xy = from_hex(std::string(v.x) + v.y);
  // With print level 1 and the verbose flag set, the header is printed at the passed indent 2, and
  // later lines, such as the fourth, one level deeper at 3.
  KESTRO_SETTING_MGR::set_print_level(1);
  KESTRO_PUBLIC_SIGNING_KEY key("vector", xy.data(), 32, 415, true, 2);
  ASSERT_EQ(printed.size(), 4u);
  EXPECT_EQ(printed[0].text, "Generate key ...");
  EXPECT_EQ(printed[0].indent, 2u);
  EXPECT_EQ(printed[1].text, "Curve : prime256v1");
  EXPECT_EQ(printed[2].text, std::string("X     : ") + v.x);
  EXPECT_EQ(printed[3].indent, 3u);
}

TEST_F(SigningKey, SignsOnEveryCurveAndCopiesOutliveTheirSource) {
  for (const char* curve : {"prime256v1", "secp384r1", "brainpoolP384r1"}) {
    // For each curve, the copy must outlive its deleted source, and assigned is assigned twice, so
    // assignment over an existing key is exercised.
    TEST_KEY made(curve);
    const std::string pem = write_file(std::string(curve) + ".pem", made.ec_private_pem());
    auto* source = new KESTRO_PRIVATE_SIGNING_KEY(pem, nullptr, 0);
    const KESTRO_PRIVATE_SIGNING_KEY copy(*source);
    KESTRO_PUBLIC_SIGNING_KEY assigned(pem, 0);
    const uint32_t n = source->get_byte_size();
    EXPECT_EQ(n, made.n());
    delete source;
    // This assigns a key of another key pair; its XY is saved before the next assignment replaces
    // it.
    assigned = KESTRO_PUBLIC_SIGNING_KEY(write_file("other.pem", TEST_KEY(curve).public_pem()), 0);
    const BYTES other_xy(assigned.get_x(), assigned.get_x() + 2 * n);
    assigned = KESTRO_PUBLIC_SIGNING_KEY(pem, 0);
    // match_key raises an error on any difference, so passing means the copy still holds the
    // source's XY.
    copy.match_key(assigned, 0, "");
    for (uint32_t sha_size : {32u, 48u}) {
      // sign takes a digest computed here, while verify takes the message and the digest size.
      // Both digest sizes are tried on each curve, and both the private copy and the public key
      // must accept the signature.
      const BYTES digest_bytes = digest(SAMPLE, 6, sha_size);
      BYTES rs(2 * n);
      copy.sign(digest_bytes.data(), sha_size, rs.data());
      copy.verify(SAMPLE, 6, sha_size, rs.data(), 2 * n, 0);
      assigned.verify(SAMPLE, 6, sha_size, rs.data(), 2 * n, 0);
    }
    // Same curve, other XY: the error names the copy's PEM path and the stranger's name.
    const KESTRO_PUBLIC_SIGNING_KEY stranger("stranger", other_xy.data(), n, copy.get_nid(), false, 0);
    expect_internal_error([&] { copy.match_key(stranger, 0, ""); },
                          "File " + pem + " XY does not match with file stranger XY");
  }
  // Short R or S come back left-padded and still verify.
  TEST_KEY made("prime256v1");
  const KESTRO_PRIVATE_SIGNING_KEY key(write_file("short.pem", made.ec_private_pem()), nullptr, 0);
  const BYTES d = digest(SAMPLE, 6, 32);
  BYTES rs(64);
  int tries = 0;
  // Signing is repeated until R or S begins with a zero byte, about 2 chances in 256 per
  // signature, so each call must yield a new signature. verify must then accept the left-padded
  // R||S.
  do {
    key.sign(d.data(), 32, rs.data());
  } while (rs[0] != 0 && rs[32] != 0 && ++tries < 20000);
  ASSERT_TRUE(rs[0] == 0 || rs[32] == 0);
  key.verify(SAMPLE, 6, 32, rs.data(), 64, 0);
}

// Null out pointers are allowed for values that are not wanted. Names are case sensitive, so
// Prime256v1 is refused, and for an unsupported NID the error still names the curve.
TEST_F(SigningKey, CurveLookUps) {
  uint32_t nid = 0, size = 0, magic = 0, hash = 0;
  std::string name;
  std::vector<std::string> families;
  KESTRO_SIGNING_KEY::get_curve_info_from_name("brainpoolP384r1", &nid, &size, &magic, &hash, &families);
  EXPECT_EQ(nid, 931u);
  EXPECT_EQ(size, 48u);
  EXPECT_EQ(magic, 0x38183011u);
  EXPECT_EQ(hash, 0x30548820u);
  EXPECT_EQ(families, std::vector<std::string>{"wiralunde"});
  KESTRO_SIGNING_KEY::get_curve_info_from_magic_num(0x54326648, &name, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(name, "secp384r1");
  KESTRO_SIGNING_KEY::get_curve_info_from_nid(415, &name, &size, nullptr, nullptr, nullptr);
  EXPECT_EQ(name, "prime256v1");
  EXPECT_EQ(size, 32u);
  expect_internal_error(
      [] { KESTRO_SIGNING_KEY::get_curve_info_from_name("Prime256v1", nullptr, nullptr, nullptr, nullptr, nullptr); },
      "Curve Prime256v1 is not supported");
  expect_internal_error(
      [] {
        KESTRO_SIGNING_KEY::get_curve_info_from_magic_num(0x94912983, nullptr, nullptr, nullptr, nullptr, nullptr);
      },
      "Curve magic number 0x94912983 is not supported");
  expect_internal_error(
      [] { KESTRO_SIGNING_KEY::get_curve_info_from_nid(714, nullptr, nullptr, nullptr, nullptr, nullptr); },
      "Curve NID 714 (secp256k1) is not supported");
}

TEST_F(SigningKey, PemFilesOfEveryKind) {
  TEST_KEY made("secp384r1");
  const std::string ec_private = write_file("ec.pem", made.ec_private_pem());
  const std::string pub = write_file("pub.pem", made.public_pem());
  const std::string encrypted = write_file("enc.pem", made.encrypted_pem("open sesame"));
  // With the standalone flag set, reading a PEM prints its path first.
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  // A public key can be read from an EC private PEM. It and the key from the encrypted PEM must
  // both match the public PEM's XY.
  const KESTRO_PUBLIC_SIGNING_KEY from_private(ec_private, 1);
  EXPECT_EQ(printed.at(0).text, "Read PEM file: " + ec_private);
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  const KESTRO_PUBLIC_SIGNING_KEY from_public(pub, 0);
  const KESTRO_PRIVATE_SIGNING_KEY from_encrypted(encrypted, "open sesame", 0);
  from_private.match_key(from_public, 0, "");
  from_encrypted.match_key(from_public, 0, "");
  EXPECT_EQ(0, std::memcmp(from_public.get_x(), made.xy().data(), 96));
  // A public PEM is refused as a private key, and a wrong pass phrase fails the read.
  expect_internal_error([&] { KESTRO_PRIVATE_SIGNING_KEY bad(pub, nullptr, 0); },
                        "Expect PEM file " + pub + " to be private key, but found public key");
  expect_internal_error([&] { KESTRO_PRIVATE_SIGNING_KEY bad(encrypted, "wrong", 0); },
                        "Fail to read EC Key from PEM file " + encrypted);

  // Without a pass phrase the read fails at once: nothing is taken from
  // standard input, which here holds a waiting pass phrase.
  int pipe_fds[2];
  // The pass phrase and its newline, 12 bytes, wait in a pipe that is then made standard input.
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(write(pipe_fds[1], "open sesame\n", 12), 12);
  const int saved_stdin = dup(0);
  dup2(pipe_fds[0], 0);
  const std::string error = error_text([&] { KESTRO_PRIVATE_SIGNING_KEY bad(encrypted, nullptr, 0); });
  // Non-blocking, so the read returns at once instead of hanging if the pipe were empty. Getting
  // all 12 bytes back shows the library read none of them.
  fcntl(0, F_SETFL, O_NONBLOCK);
  char left[32] = {0};
  const ssize_t unread = read(0, left, sizeof(left));
  // Standard input is restored and the pipe closed before the expectations run.
  dup2(saved_stdin, 0);
  close(saved_stdin);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_EQ(error, "Fail to read EC Key from PEM file " + encrypted);
  EXPECT_EQ(unread, 12);

  // A curve outside the table.
  const std::string k1 = write_file("k1.pem", TEST_KEY("secp256k1").ec_private_pem());
  // secp256k1 and SM2 keys are both refused, with the message naming the curve the key reports and
  // the PEM path.
  expect_internal_error([&] { KESTRO_PRIVATE_SIGNING_KEY bad(k1, nullptr, 0); },
                        "KESTRO expects the ECDSA curve type to be either prime256v1, secp384r1, brainpoolP384r1 or "
                        "sm2 but the generated key is secp256k1 from PEM file " +
                            k1);
  const std::string sm2 = write_file("sm2.pem", TEST_KEY("SM2").ec_private_pem());
  expect_internal_error([&] { KESTRO_PRIVATE_SIGNING_KEY bad(sm2, nullptr, 0); },
                        "KESTRO expects the ECDSA curve type to be either prime256v1, secp384r1, brainpoolP384r1 or "
                        "sm2 but the generated key is SM2 from PEM file " +
                            sm2);
  // A missing path fails the existence check; a folder exists but fails to open as lines.
  expect_internal_error([&] { KESTRO_PUBLIC_SIGNING_KEY bad(folder + "/none.pem", 0); },
                        "FIO_FILE_SYSTEM::exists(pem.c_str())");
  // There, but not readable as lines: a folder.
  expect_internal_error([&] { KESTRO_PUBLIC_SIGNING_KEY bad(folder, 0); },
                        "ZAV_COMMON::zav_open_input_file(pem, lines, 0, false, true)");
}

TEST_F(SigningKey, PemLineCheck) {
  TEST_KEY made("prime256v1");
  const std::string ec_private = made.ec_private_pem();
  const std::string pub = made.public_pem();
  const std::string begin_pub = "-----BEGIN PUBLIC KEY-----";
  const std::string end_pub = "-----END PUBLIC KEY-----";
  // body is the text between the begin line and the end marker, with the last body newline kept.
  // The begin marker and its newline are skipped, and the length drops both markers and two
  // newlines: 26 + 1 + B + 24 + 1 bytes give B.
  const std::string body = pub.substr(begin_pub.size() + 1, pub.size() - begin_pub.size() - end_pub.size() - 2);
  struct CASE {
    std::string text;
    std::string reason;
  };
  // Each case breaks one rule of the marker scan: two keys, a missing end marker, a doubled begin
  // marker, an end marker first, a doubled end marker, a marker with a trailing blank, and no
  // marker at all.
  const CASE cases[] = {
      {ec_private + pub, "EC Private Key is already detected"},
      {begin_pub + "\n" + body, "Problem in detected EC Private, Encrypted Private, or Public Key"},
      {begin_pub + "\n" + begin_pub + "\n" + body + end_pub + "\n",
       "Keyword \"-----BEGIN PUBLIC KEY-----\" is detected twice"},
      {end_pub + "\n" + pub,
       "Keyword \"-----BEGIN PUBLIC KEY-----\" is not detected before keyword \"-----END PUBLIC KEY-----\""},
      {pub + end_pub + "\n", "Keyword \"-----END PUBLIC KEY-----\" is detected twice"},
      // A marker with a trailing blank is no marker.
      {begin_pub + "\n" + body + end_pub + " \n", "Problem in detected EC Private, Encrypted Private, or Public Key"},
      {"no key here\n", "Problem in detected EC Private, Encrypted Private, or Public Key"},
  };
  int i = 0;
  for (const CASE& c : cases) {
    // i gives each case its own file, and the expected error carries that path and the case's
    // reason.
    const std::string path = write_file("case" + std::to_string(i++) + ".pem", c.text);
    expect_internal_error([&] { KESTRO_PUBLIC_SIGNING_KEY bad(path, 0); },
                          "Basic checking on " + path + " failed. " + c.reason);
  }
  // Lines around the block and CRLF line ends are fine.
  std::string crlf = "comment\r\n";
  // Every LF becomes CRLF, after a leading comment line.
  for (char ch : pub) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  KESTRO_PUBLIC_SIGNING_KEY fine(write_file("crlf.pem", crlf), 0);
  // 32 bytes is the prime256v1 coordinate size.
  EXPECT_EQ(fine.get_byte_size(), 32u);
}

TEST_F(SigningKey, MatchKeyNamesTheFirstDifference) {
  const KESTRO_PUBLIC_SIGNING_KEY p256("a.pem", from_hex(std::string(VECTORS[0].x) + VECTORS[0].y).data(), 32, 415,
                                       false, 0);
  const KESTRO_PUBLIC_SIGNING_KEY p384("b.pem", from_hex(std::string(VECTORS[1].x) + VECTORS[1].y).data(), 48, 715,
                                       false, 0);
  // A non-empty third argument replaces the other key's name in the error.
  expect_internal_error([&] { p256.match_key(p384, 0, ""); },
                        "File a.pem with curve prime256v1 does not match with file b.pem with curve secp384r1");
  expect_internal_error([&] { p256.match_key(p384, 0, "c.pem"); },
                        "File a.pem with curve prime256v1 does not match with file c.pem with curve secp384r1");
  const KESTRO_PUBLIC_SIGNING_KEY unnamed("", from_hex(std::string(VECTORS[0].x) + VECTORS[0].y).data(), 32, 415, false,
                                          0);
  // A key with no name can only be matched when a name is passed; with one given, the same XY
  // matches.
  expect_internal_error([&] { p256.match_key(unnamed, 0, ""); }, "filename.size()");
  p256.match_key(unnamed, 0, "same key");
}

TEST_F(SigningKey, TrackedBuffersAreReleasedWithTheKey) {
  // With tracking on, each key here adds one record: the key and its copy add two, and both are
  // gone once they leave scope.
  KESTRO_SETTING_MGR::set_memory_track(true);
  const size_t before = KESTRO_SETTING_MGR::get_mem_record_count();
  {
    const BYTES xy = from_hex(std::string(VECTORS[0].x) + VECTORS[0].y);
    const KESTRO_PUBLIC_SIGNING_KEY key("tracked", xy.data(), 32, 415, false, 0);
    const KESTRO_PUBLIC_SIGNING_KEY copy(key);
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before + 2);
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), before);
}
