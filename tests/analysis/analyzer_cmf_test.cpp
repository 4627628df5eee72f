// CMF images and the descriptor formats they share with main sections.
#include <cstring>

#include "analyzer_test_util.h"
#include "sofgen.h"

using namespace analyzer_test;

// Each test builds CMF images with sofgen_cmf_image and main sections with build, joins them, and
// checks either the analysis result or the exact error text the analyser raises.
class CmfImage : public AnalyzerTest {};

TEST_F(CmfImage, FormatsAgreeAcrossSectionsAndFamilies) {
  MAIN_SECTION full = comment_section(2, true);
  full.format = 1;
  RESULT r;
  // A full-format CMF image followed by two full-format sections analyses cleanly; the CMF comes
  // back as one block of three 4K blocks and sets the stream digest to SHA-384.
  analyze(join({sofgen_cmf_image(SOFGEN_CMF_IMAGE{}), build(full), build(full)}), r);
  EXPECT_EQ(r.hash, SHA_384);
  EXPECT_EQ(r.blocks.front().type, KESTRO_CPU_BISTREAM_CMF_BLOCK);
  EXPECT_EQ(r.blocks.front().size, 3 * BLOCK);

  MAIN_SECTION lite = full;
  lite.format = 0;
  // Once the CMF has set the full format, a later lite section is refused by name, so sections
  // after the CMF must keep its format.
  EXPECT_EQ(analyze_error(join({sofgen_cmf_image(SOFGEN_CMF_IMAGE{}), build(lite)})),
            "Inconsistent descriptor format, was TK-SDM-Full but found TK-SDM-Lite");
  SOFGEN_CMF_IMAGE lite_cmf;
  lite_cmf.format = 0;
  // The lite format is refused for a CMF image of the wiralunde family, with its CMF version
  // printed in hex.
  EXPECT_EQ(analyze_error(sofgen_cmf_image(lite_cmf), "wiralunde"),
            "Family wiralunde has invalid CMF version of 0x00000000 (TK-SDM-Lite)");
  MAIN_SECTION es = full;
  es.format = 2;
  // A main section on its own is refused for format 2 on tuskar, so the format check is not made
  // only for CMF images.
  EXPECT_EQ(analyze_error(build(es)), "Family tuskar has invalid CMF version of 0x02 (WL6-ES)");
  SOFGEN_CMF_IMAGE odd;
  odd.format = 8;
  EXPECT_EQ(analyze_error(sofgen_cmf_image(odd)), "Descriptor format 0x00000008 is not supported");
  // A SHA-256 section after a SHA-384 CMF.
  MAIN_SECTION sha256 = comment_section(2, false);
  // comment_section(2, false) builds a SHA-256 section; after a SHA-384 CMF the analyser's check
  // that the hash in force is SHA-256 fails.
  EXPECT_EQ(analyze_error(join({sofgen_cmf_image(SOFGEN_CMF_IMAGE{}), build(sha256)})),
            "m_hash == ZAV_COMMON_XML_ENUM_SHA_256");
}

TEST_F(CmfImage, DigestKindFollowsTheFormat) {
  struct CASE {
    DWORD format;
    const char* family;
    const char* sha;
  };
  // Formats 0, 16 and 32 select sha384, sha512 and sha512 digests; the trailing space in each
  // string stands for the space before "mismatch" in the error.
  for (const CASE& c :
       {CASE{0, "tuskar", "sha384 "}, CASE{16, "tuskar", "sha512 "}, CASE{32, "wiralunde", "sha512 "}}) {
    SOFGEN_CMF_IMAGE plan;
    plan.format = c.format;
    std::vector<BYTE> bytes = sofgen_cmf_image(plan);
    KESTRO_CMF_INFO info;
    KESTRO_BITSTREAM_ANALYZER::analyze_cmf(bytes.data(), DWORD(bytes.size()), c.family, info, true);
    EXPECT_EQ(info.jtagid, plan.jtagid);
    EXPECT_EQ(info.jtagid_mask, plan.jtagid_mask);
    EXPECT_EQ(info.cmf_version, plan.cmf_version);
    // info.sha384 is expected true for all three formats, including the two whose digest is
    // sha512.
    EXPECT_TRUE(info.sha384);
    // A byte at 0x3C0 is flipped and the image resealed through seal_signature, so the digest
    // check fails and its error names the digest kind of the format.
    bytes[0x3C0] ^= 1;
    seal_signature(bytes.data(), bytes.data() + BLOCK);
    const std::string text = analyze_error(bytes, c.family);
    EXPECT_EQ(text.rfind(std::string("verify_hash() ") + c.sha + "mismatch", 0), 0u) << text;
  }
}

TEST_F(CmfImage, Refusals) {
  SOFGEN_CMF_IMAGE named_io;
  named_io.name = "IO";
  EXPECT_EQ(analyze_error(sofgen_cmf_image(named_io)), "gen_strcmp(section_type.c_str(), \"CMF\") == 0");
  MAIN_SECTION named_cmf = comment_section(1);
  named_cmf.name = "CMF";
  EXPECT_EQ(analyze_error(build(named_cmf)), "gen_strcmp(section_type.c_str(), \"CMF\") != 0");
  SOFGEN_CMF_IMAGE mode;
  mode.hash_mode = 2;
  // A hash_mode of 2 is refused, and the text the analyser reports is its jtagid condition.
  EXPECT_EQ(analyze_error(sofgen_cmf_image(mode)), "m_cmf_info.jtagid == 0 || m_cmf_info.jtagid == 1");
  SOFGEN_CMF_IMAGE type;
  type.cmf_type = 4;
  EXPECT_EQ(analyze_error(sofgen_cmf_image(type)), "Unknown CMF type 4");

  // The stored CRC at 0x3B4 is flipped and the byte sum at 0x7C renewed, so the sum check passes
  // and the CRC check reports good ^ 1 as expected and the computed good as found.
  std::vector<BYTE> crc = sofgen_cmf_image(SOFGEN_CMF_IMAGE{});
  const DWORD good = get_dword(crc.data() + 0x3B4);
  put_dword(crc.data() + 0x3B4, good ^ 1);
  put_dword(crc.data() + 0x7C, byte_sum(crc.data(), 0x7C));
  char want[80];
  snprintf(want, sizeof want, "Main Descriptor CRC mismatch, expect 0x%08X but found 0x%08X", good ^ 1, good);
  EXPECT_EQ(analyze_error(crc), want);

  std::vector<BYTE> sum = sofgen_cmf_image(SOFGEN_CMF_IMAGE{});
  // The byte sum at 0x7C is not renewed here, so a changed byte at 0x20 trips the sum check.
  sum[0x20] ^= 1;
  EXPECT_EQ(analyze_error(sum), "checksum == get_dword(&data[0x7C])");

  // A lone CMF only.
  const std::vector<BYTE> both = join({sofgen_cmf_image(SOFGEN_CMF_IMAGE{}), build(comment_section(2, true))});
  // A CMF followed by a section is refused by analyze_cmf's file-type check, as analyze_cert
  // refuses anything but a lone certificate.
  KESTRO_CMF_INFO info;
  EXPECT_EQ(error_text(
                [&] { KESTRO_BITSTREAM_ANALYZER::analyze_cmf(both.data(), DWORD(both.size()), "tuskar", info, true); }),
            "file_type == 1");
}

// The digests the CMF and signature checks rest on, against the published
// "abc" vectors, by every length the analyser asks for.
TEST_F(CmfImage, DigestsMatchPublishedVectors) {
  const BYTE abc[] = {'a', 'b', 'c'};
  struct CASE {
    uint32_t length;
    const char* hex;
  };
  for (const CASE& c :
       {CASE{32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        CASE{48, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        CASE{64,
             "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
             "454d4423643ce80e2a9ac94fa54ca49f"}}) {
    // get_block_sha picks the digest by its length in bytes, 32, 48 or 64, and returns a new[]
    // buffer that the test frees with delete[].
    BYTE* d = ZAV_COMMON::get_block_sha(abc, 3, c.length);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ZAV_COMMON::convert_byte_array_to_standard_hex_string(d, c.length, true, false), c.hex);
    delete[] d;
  }
  // get_block_sha512 must agree with the 64-byte result of get_block_sha; only its first four
  // bytes are compared.
  BYTE* d512 = ZAV_COMMON::get_block_sha512(abc, 3);
  EXPECT_EQ(ZAV_COMMON::convert_byte_array_to_standard_hex_string(d512, 64, true, false).substr(0, 8), "ddaf35a1");
  delete[] d512;
}
