// CMF images: the descriptor block's checksums, CRC and digest, the hash
// kind and the device's JTAG id.
#include "kestro_analysis_print.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_block_reader.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

constexpr uint64_t CMF_FORMAT_OFFSET = 0x004;
constexpr uint64_t FIRST_CHECKSUM_OFFSET = 0x07C;
constexpr uint64_t JTAGID_OFFSET = 0x180;
constexpr uint64_t JTAGID_MASK_OFFSET = 0x184;
constexpr uint64_t CRC_OFFSET = 0x3B4;
constexpr uint64_t SECOND_CHECKSUM_OFFSET = 0x3B8;
constexpr uint64_t DIGEST_OFFSET = 0x3C0;
constexpr uint64_t CMF_VERSION_OFFSET = 0x420;
constexpr uint64_t HASH_WORD_OFFSET = 0x428;
// verify_hash kinds.
constexpr DWORD KIND_SHA384 = 1;
constexpr DWORD KIND_SHA512 = 2;
}  // namespace

void KESTRO_BITSTREAM_ANALYZER::analyze_cmf_bitstream(const BYTE* data, uint64_t size) {
  m_file_type |= FILE_TYPE_CMF;
  // The image must be longer than two 4 KB blocks and made of whole blocks; for example, 12 KB
  // passes while 8 KB or 12 KB + 1 fails.
  KESTRO_CHECK_MSG(size > (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0 && data != NULL, "%s",
                   "size > (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0 && data != NULL");
  const KESTRO_BLOCK_READER image(data, size);
  KESTRO_CHECK_MSG(image.dword(0, "CMF magic") == 0x62294895, "%s", "get_dword(data) == 0x62294895");
  m_cmf_info.cmf_version = image.dword(CMF_VERSION_OFFSET, "CMF version");
  // Only the low two bits count; with bit 1 refused, the mode is 0 (SHA-256) or 1 (SHA-384).
  const DWORD mode = image.dword(HASH_WORD_OFFSET, "CMF hash word") & 0x3;
  // The text names the wrong field; hosts match it as it is.
  KESTRO_CHECK_MSG((mode & 0x2) == 0, "%s", "m_cmf_info.jtagid == 0 || m_cmf_info.jtagid == 1");
  const bool sha384 = mode == 1;
  // The first CMF image fixes the analyzer's hash, and any later image must use the same one.
  if (m_hash == 0) {
    m_hash = sha384 ? ZAV_COMMON_XML_ENUM_SHA_384 : ZAV_COMMON_XML_ENUM_SHA_256;
  } else if (sha384) {
    KESTRO_CHECK(m_hash == ZAV_COMMON_XML_ENUM_SHA_384);
  } else {
    KESTRO_CHECK(m_hash == ZAV_COMMON_XML_ENUM_SHA_256);
  }
  m_cmf_info.sha384 = sha384;
  m_cmf_info.jtagid = image.dword(JTAGID_OFFSET, "JTAG id");
  m_cmf_info.jtagid_mask = image.dword(JTAGID_MASK_OFFSET, "JTAG id mask");
  // The descriptor checks run before the signature check, and the image is listed only after both
  // have passed.
  verify_cmf_bitstream(data);
  verify_signature("CMF", data, false, false);
  m_bitstream.list.push_back(listed_block(KESTRO_CPU_BISTREAM_CMF_BLOCK, data, static_cast<DWORD>(size)));
}

void KESTRO_BITSTREAM_ANALYZER::verify_cmf_bitstream(const BYTE* data) {
  // Every read below stays within the image's first 4 KB block.
  const KESTRO_BLOCK_READER block(data, _4K_SIZE_);
  KESTRO_ANALYSIS_INFO(3, "%s", "CMF Descriptor ...");
  const DWORD format = block.dword(CMF_FORMAT_OFFSET, "descriptor format");
  check_cmf_descriptor_format(format);
  KESTRO_ANALYSIS_INFO(4, "%s", "Checksum");
  // Sums bytes 0x000 to 0x07B and compares the result with the word that follows them.
  const DWORD checksum = checksum_data(block.bytes(0, FIRST_CHECKSUM_OFFSET, "checked bytes"), FIRST_CHECKSUM_OFFSET);
  KESTRO_CHECK_MSG(checksum == block.dword(FIRST_CHECKSUM_OFFSET, "checksum"), "%s",
                   "checksum == get_dword(&data[0x7C])");
  KESTRO_ANALYSIS_INFO(4, "%s", "CRC32");
  const DWORD stored_crc = block.dword(CRC_OFFSET, "CRC");
  const DWORD crc = KESTRO_COMMON::get_descriptor_crc(data, CRC_OFFSET);
  KESTRO_CHECK_MSG(crc == stored_crc, "Main Descriptor CRC mismatch, expect 0x%08X but found 0x%08X", stored_crc, crc);
  KESTRO_ANALYSIS_INFO(4, "%s", "Checksum");
  const DWORD stored_sum = block.dword(SECOND_CHECKSUM_OFFSET, "checksum");
  // This sum covers bytes up to 0x3B7, including the CRC word at 0x3B4, so the CRC is checked
  // first.
  const DWORD sum = checksum_data(data, SECOND_CHECKSUM_OFFSET);
  KESTRO_CHECK_MSG(sum == stored_sum, "Main Descriptor checksum mismatch, expect 0x%08X but found 0x%08X", stored_sum,
                   sum);
  // Format 0 selects SHA-384 and any other format SHA-512.
  const DWORD kind = format == 0 ? KIND_SHA384 : KIND_SHA512;
  KESTRO_ANALYSIS_INFO(4, "%s", kind == KIND_SHA384 ? "SHA384" : "SHA512");
  // The digest is (kind + 2) * 16 bytes: 48 for SHA-384, 64 for SHA-512, read from 0x3C0.
  verify_hash(kind, data, block.bytes(DIGEST_OFFSET, (kind + 2) * 16, "CMF digest"), __LINE__, DIGEST_OFFSET, false);
}
