// Certificates: the CERT section of a descriptor block and a signature
// block, checked against the rules of its kind; the kind names of the type
// flags, shared with the certificate writer.
#include "kestro_analysis_print.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_block_reader.h"
#include "zav_common.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// Two 4 KB blocks, the descriptor block and then the signature block; analyze_cert_bitstream
// accepts this size only.
constexpr uint64_t CERT_SIZE = 2 * _4K_SIZE_;
constexpr uint64_t CMF_VERSION_OFFSET = 0x020;
constexpr uint64_t FLAG_OFFSET = 0x024;
constexpr uint64_t DEVICE_ID_COUNT_OFFSET = 0x028;
constexpr uint64_t UID_OFFSET = 0x040;
// Eight bytes, so the UID becomes a 16-character hex string.
constexpr uint64_t UID_SIZE = 8;
// Engineering root-key hash area: zero unless ENGINEERING.
constexpr uint64_t ENGINEERING_HASH_OFFSET = 0x080;
// 0x080 + 64 ends at 0x0C0, short of the challenge area at 0x0D0.
constexpr uint64_t ENGINEERING_HASH_AREA = 64;
// Challenge area, to the start of the device IDs: zero unless UNLOCKING or
// DEBUG.
constexpr uint64_t CHALLENGE_OFFSET = 0x0D0;
constexpr uint64_t DEVICE_ID_OFFSET = 0x100;
// The IDs sit back to back from 0x100; for example, ID 3 starts at 0x100 + 3 * 32 = 0x160, and
// eight IDs end at 0x200.
constexpr uint64_t DEVICE_ID_SIZE = 32;
constexpr DWORD MAX_DEVICE_IDS = 8;
static_assert(DEVICE_ID_OFFSET + MAX_DEVICE_IDS * DEVICE_ID_SIZE <= KESTRO_DESCRIPTOR_CRC_OFFSET,
              "eight IDs fit the descriptor block");

// Several flags share a name (three RMA, three DEBUG), so the rules below compare names rather
// than flags.
struct CERT_KIND {
  DWORD flag;
  const char* name;
};
// Certificate kinds by type flag; any other flag has no kind.
constexpr CERT_KIND CERT_KINDS[] = {
    {0x1, "RMA"},           {0x2, "RMA"},         {0x3, "RMA"},         {0x100, "ENGINEERING"},
    {0x10000, "UNLOCKING"}, {0x1000000, "DEBUG"}, {0x2000000, "DEBUG"}, {0x3000000, "DEBUG"},
};
}  // namespace

// Matches the whole flag exactly, so a combined value such as 0x101 finds no kind and yields the
// empty string, which analyze_cert_bitstream refuses; 0x2000000 yields "DEBUG".
std::string KESTRO_BITSTREAM_ANALYZER::get_cert_name(DWORD flag) {
  for (const CERT_KIND& kind : CERT_KINDS)
    if (kind.flag == flag) return kind.name;
  return "";
}

// Runs a separate analyzer over the buffer and copies out its certificate info; the type must
// equal FILE_TYPE_CERT exactly, so a buffer that also sets another type bit fails.
void KESTRO_BITSTREAM_ANALYZER::analyze_cert(const BYTE* data, DWORD size, std::string family, KESTRO_CERT_INFO& info,
                                             bool quiet) {
  KESTRO_BITSTREAM_ANALYZER analyzer(data, size, std::move(family), 1, true, false, true, quiet);
  const DWORD file_type = analyzer.get_file_type();
  KESTRO_CHECK_MSG(file_type == FILE_TYPE_CERT, "%s", "file_type == 8");
  analyzer.get_cert_info(info);
}

void KESTRO_BITSTREAM_ANALYZER::analyze_cert_bitstream(const BYTE* data, uint64_t size) {
  // The bit is set before any further check, so a second certificate in the same analyzer fails
  // here.
  KESTRO_CHECK_MSG((m_file_type & FILE_TYPE_CERT) == 0, "%s", "(m_file_type & 8) == 0");
  m_file_type |= FILE_TYPE_CERT;
  KESTRO_CHECK_MSG(size == CERT_SIZE && data != NULL, "%s", "size == (2 * _4K_SIZE_) && data != NULL");
  // The reader spans only the descriptor block, so every field read below stays inside the first 4
  // KB.
  const KESTRO_BLOCK_READER block(data, _4K_SIZE_);
  KESTRO_CHECK_MSG(block.dword(0, "certificate magic") == DESCRIPTOR_MAGIC, "%s", "get_dword(data) == 0x97566593");

  m_cert_info.cmf_version = block.dword(CMF_VERSION_OFFSET, "CMF version");
  m_cert_info.flag = block.dword(FLAG_OFFSET, "certificate type flag");
  m_cert_info.name = get_cert_name(m_cert_info.flag);
  KESTRO_CHECK_MSG(!m_cert_info.name.empty(), "Flag 0x%08X is not supported by CERT", m_cert_info.flag);
  const bool debug = m_cert_info.name == "DEBUG";
  const bool engineering = m_cert_info.name == "ENGINEERING";

  // DEBUG certificates must carry no device IDs; every other kind carries 1 to 8, so a count of 0
  // or 9 fails.
  const DWORD device_id_count = block.dword(DEVICE_ID_COUNT_OFFSET, "device ID count");
  if (debug) {
    KESTRO_CHECK_MSG(device_id_count == 0, "%s", "device_id_count == 0");
  } else {
    KESTRO_CHECK_MSG(device_id_count > 0 && device_id_count <= MAX_DEVICE_IDS, "%s",
                     "device_id_count > 0 && device_id_count <= 8");
  }
  // Cleared first so that a reused info object does not gather IDs from an earlier certificate.
  m_cert_info.device_identities.clear();
  m_cert_info.uid = ZAV_COMMON::convert_byte_array_to_standard_hex_string(block.bytes(UID_OFFSET, UID_SIZE, "UID"),
                                                                          UID_SIZE, false, false);
  for (DWORD i = 0; i < device_id_count; ++i) {
    const BYTE* identity = block.bytes(DEVICE_ID_OFFSET + i * DEVICE_ID_SIZE, DEVICE_ID_SIZE, "device ID");
    m_cert_info.device_identities.push_back(
        ZAV_COMMON::convert_byte_array_to_standard_hex_string(identity, DEVICE_ID_SIZE, false, false));
  }

  KESTRO_ANALYSIS_INFO(3, "%s", "CRC32");
  const DWORD stored = block.dword(KESTRO_DESCRIPTOR_CRC_OFFSET, "CRC");
  // The CRC covers the bytes in front of its own word; the message reports the stored value as
  // expected and the computed value as found.
  const DWORD crc = KESTRO_COMMON::get_descriptor_crc(data, KESTRO_DESCRIPTOR_CRC_OFFSET);
  KESTRO_CHECK_MSG(crc == stored, "CERT Descriptor Block CRC mismatch, expect 0x%08X but found 0x%08X", stored, crc);

  // Signed: at least one chain, each verified along itself; an ENGINEERING
  // certificate's chain must have the root key whose hash it carries.
  m_cert_info.signed_ = verify_signature("CERT", data, false, engineering) > 0;
  // Set only for an ENGINEERING certificate, and then when it is signed or carries a hash; an
  // unsigned ENGINEERING certificate with an all-zero hash area ends false.
  m_cert_info.engineering = false;
  const bool hash_area_zero = KESTRO_COMMON::is_all_zero(
      block.bytes(ENGINEERING_HASH_OFFSET, ENGINEERING_HASH_AREA, "engineering root key hash"), ENGINEERING_HASH_AREA);
  if (engineering) {
    m_cert_info.engineering = m_cert_info.signed_ || !hash_area_zero;
  } else {
    KESTRO_CHECK_MSG(hash_area_zero, "None Engineering CERT [%s] must not have engineering root key hash set",
                     m_cert_info.name.c_str());
  }
  // RMA and ENGINEERING certificates must leave the challenge area zero; UNLOCKING and DEBUG may
  // fill it.
  if (!debug && m_cert_info.name != "UNLOCKING") {
    // 0x100 - 0x0D0 = 0x30, so the challenge area is 48 bytes.
    const uint64_t challenge_area = DEVICE_ID_OFFSET - CHALLENGE_OFFSET;
    KESTRO_CHECK_MSG(
        KESTRO_COMMON::is_all_zero(block.bytes(CHALLENGE_OFFSET, challenge_area, "challenge"), challenge_area), "%s",
        "None Unlocking/Debug CERT must not have challenge data set");
  }
  // Listed as one 8 KB block, and only once every check above has passed.
  m_bitstream.list.push_back(listed_block(KESTRO_CPU_BISTREAM_CERT_BLOCK, data, DWORD{CERT_SIZE}));
}
