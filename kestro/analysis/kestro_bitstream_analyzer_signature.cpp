// Signature descriptors: the digest of the first block, the chain table with
// every chain read and verified by the signature-chain reader, the family's
// root-style rule, the CRC and, for engineering certificates, the root-key
// hash. Chains are checked for consistency, not for trust (see the header).
#include <climits>

#include "kestro_analysis_print.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_block_reader.h"
#include "kestro_signature_chain_format.h"
#include "kestro_signing_key.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");
using namespace kestro_chain;

// The chain table starts here in the signature descriptor. A single-root slot is 8 bytes (entry
// count, then offset) and a multi-root slot is 4 bytes (offset only), so slot k sits at 0x40 + 8k
// or 0x40 + 4k.
constexpr uint64_t CHAIN_TABLE_OFFSET = 0x40;
constexpr DWORD SINGLE_ROOT_SLOTS = 4;
constexpr DWORD MULTI_ROOT_SLOTS = 8;
// Passed to verify_hash as the digest kind; the digest it is checked against is the first 48 bytes
// of the signature descriptor.
constexpr DWORD KIND_SHA384 = 1;
// A slot of the eight-slot table has no entry count: read to the final entry.
constexpr DWORD NO_ENTRY_COUNT = 0xFFFFFFFF;
// Where an engineering certificate keeps its root-key hash in the first block.
constexpr uint64_t ENGINEERING_ROOT_KEY_HASH_OFFSET = 0x80;
// Print depth for chain details, also handed to the chain reader so its own output lines up under
// the chain heading.
constexpr size_t CHAIN_INDENT = 5;

// Names of the permission bits of a chain, in the order they are listed.
struct PERMISSION_BIT {
  DWORD bit;
  const char* name;
};
// Bits 5-15 and 23-31 have no entry, so get_chain_permission_info leaves them out of its list.
constexpr PERMISSION_BIT PERMISSION_BITS[] = {
    {0, "SIGN_CODE"},   {1, "SIGN_CORE"},    {2, "SIGN_HPS"},         {3, "SIGN_DEBUG_ENABLE"},
    {4, "SIGN_BKP_DH"}, {16, "SIGN_CERT"},   {17, "SIGN_LICENCE"},    {18, "SIGN_UPGRADE"},
    {19, "SIGN_ENGUP"}, {20, "SIGN_UNLOCK"}, {21, "SIGN_ECIES_CMND"}, {22, "SIGN_ROMEXT"},
};

// The first chain found fixes the style; every later chain must have the same one.
enum class ROOT_STYLE { UNDECIDED, SINGLE_ROOT, MULTI_ROOT };

// The root-key hash of an engineering certificate: the fuse words of the
// chain's root key, little-endian at 0x80 of the first block.
void check_engineering_root_key_hash(const KESTRO_BLOCK_READER& first_block, const std::string& fuse_string) {
  // Splits the fuse string on spaces. Each piece must be 8 hex digits, that is one word, so 8 or
  // 12 pieces compare 32 or 48 bytes. Piece f is checked against the word at 0x80 + 4f; for
  // example f = 3 reads 0x8C.
  const std::vector<std::string> fuses =
      ZAV_COMMON::split_string(fuse_string, " ", false, true, 0xFFFFFFFFu, {}, "", true);
  KESTRO_CHECK_MSG(fuses.size() == 8 || fuses.size() == 12, "%s", "fuses.size() == 8 || fuses.size() == 12");
  for (size_t f = 0; f < fuses.size(); ++f) {
    KESTRO_CHECK_MSG(fuses.at(f).size() == 8, "%s", "fuses.at(f).size() == 8");
    bool valid = false;
    // The "0x" prefix makes the piece read as hex; a piece with a bad digit leaves valid false and
    // fails the check below.
    const DWORD fuse = ZAV_COMMON::convert_string_to_dword("0x" + fuses.at(f), true, &valid, nullptr, false);
    const DWORD stored = first_block.dword(ENGINEERING_ROOT_KEY_HASH_OFFSET + 4 * f, "engineering root key hash");
    KESTRO_CHECK_MSG(valid && fuse == stored, "%s", "Engineering Root Key Hash mismatch.");
  }
}
}  // namespace

// Reads two blocks: the signed first block and the signature descriptor behind it. Checks the
// digest, walks the chain table, then checks the descriptor CRC. Returns how many slots held a
// chain; the root-key hash is checked only when that count is above zero.
DWORD KESTRO_BITSTREAM_ANALYZER::verify_signature(const std::string& /*name*/, const BYTE* data, bool repairable,
                                                  bool check_root_key_hash) {
  const KESTRO_BLOCK_READER section(data, 2 * uint64_t{_4K_SIZE_});
  const KESTRO_BLOCK_READER first_block(section.bytes(0, _4K_SIZE_, "first block"), _4K_SIZE_);
  const KESTRO_BLOCK_READER signature(section.bytes(_4K_SIZE_, _4K_SIZE_, "signature descriptor"), _4K_SIZE_);
  KESTRO_ANALYSIS_SHOWN(3, "%s", "Signature Descriptor ...");
  KESTRO_ANALYSIS_INFO(4, "%s", "SHA384");
  verify_hash(KIND_SHA384, first_block.data(), signature.bytes(0, 48, "descriptor digest"), __LINE__, _4K_SIZE_,
              repairable);

  // Claim map: only the chain area starts unclaimed, so chains neither
  // overlap nor leave it.
  std::vector<bool> tracking(_4K_SIZE_, false);
  // Every byte outside the chain area stays false, so any chain byte that lands there, or on a
  // byte already claimed, fails the tracking check below.
  for (DWORD j = CHAIN_AREA_START; j < CHAIN_AREA_END; ++j) tracking[j] = true;

  // The first family uses the four-slot table that stores entry counts; every other family uses
  // the eight-slot table without them.
  const bool single_root = is_first_family();
  const DWORD slots = single_root ? SINGLE_ROOT_SLOTS : MULTI_ROOT_SLOTS;
  DWORD chains = 0;
  std::string fuses;
  ROOT_STYLE root_style = ROOT_STYLE::UNDECIDED;
  for (DWORD k = 0; k < slots; ++k) {
    DWORD entries = NO_ENTRY_COUNT;
    DWORD offset = 0;
    if (single_root) {
      entries = signature.dword(CHAIN_TABLE_OFFSET + 8 * k, "chain entry count");
      offset = signature.dword(CHAIN_TABLE_OFFSET + 8 * k + 4, "chain offset");
    } else {
      offset = signature.dword(CHAIN_TABLE_OFFSET + 4 * k, "chain offset");
    }
    KESTRO_ANALYSIS_SHOWN(4, "Signature chain #%d (entries: %d, offset: %d)", int(k), int(entries), int(offset));
    // In the single-root table a slot with either field zero is empty, and then both must be zero;
    // a slot with a count but no offset is refused.
    if (single_root && (entries == 0 || offset == 0)) {
      KESTRO_CHECK_MSG(entries == 0 && offset == 0, "%s", "entries == 0 && offset == 0");
      continue;
    }
    // A multi-root slot is empty when its offset is zero.
    if (offset == 0) continue;
    ++chains;
    if (single_root) {
      // Read as a signed count: one of 2^31 or more is no count.
      KESTRO_CHECK_MSG(entries >= 2 && entries <= INT32_MAX, "%s", "int(entries) >= 2");
    } else {
      KESTRO_CHECK_MSG(entries == NO_ENTRY_COUNT, "%s", "int(entries) == -1");
    }
    KESTRO_CHECK_MSG(offset >= CHAIN_AREA_START && offset < CHAIN_AREA_END, "%s", "offset >= 0x60 && offset < 0xF00");
    const BYTE* chain = signature.bytes(offset, CHAIN_AREA_END - offset, "signature chain");
    // The count goes in as signed, so NO_ENTRY_COUNT becomes -1, and the reader then reads up to
    // the final entry. A size of 0 means no chain could be read within the area.
    const DWORD chain_size =
        KESTRO_ZSG_READER::get_chain_size(chain, CHAIN_AREA_END - offset, static_cast<int32_t>(entries));
    KESTRO_CHECK_MSG(chain_size != 0, "%s", "chain_size");
    // Claims every byte of the chain. For example, a chain at 0x60 of size 0x100 claims
    // 0x60-0x15F, so a second chain starting at 0x100 fails on tracking[j].
    for (uint64_t j = offset; j < uint64_t{offset} + chain_size; ++j) {
      KESTRO_CHECK_MSG(j >= CHAIN_AREA_START && j < CHAIN_AREA_END, "%s", "j >= 0x60 && j < 0xF00");
      KESTRO_CHECK_MSG(tracking[j], "%s", "tracking[j]");
      tracking[j] = false;
    }

    // The reader checks the chain against the first block, the data the chain signs.
    const KESTRO_ZSG_READER zsg_reader(chain, chain_size, first_block.data(), true, CHAIN_INDENT);
    const KESTRO_ZSG_INFO* info = zsg_reader.get_info();
    KESTRO_CHECK_MSG(zsg_reader.check_zsg(), "%s", "zsg_reader.check_zsg()");
    // For multi-root slots no count was stored, so only single-root chains must match the reader's
    // entry count.
    KESTRO_CHECK_MSG(info->entries == entries || entries == NO_ENTRY_COUNT, "%s",
                     "zsg_reader.get_info()->entries == entries || entries == DWORD(-1)");
    KESTRO_ANALYSIS_SHOWN(CHAIN_INDENT, "Keychain permission: %s", get_chain_permission_info(info->permission).c_str());
    if (!info->cancel_id_string.empty())
      KESTRO_ANALYSIS_SHOWN(CHAIN_INDENT, "Keychain can be cancelled by ID: %s", info->cancel_id_string.c_str());
    // Only the last chain's key hash is kept; this is the one compared against the engineering
    // certificate.
    fuses = info->public_key_hash;

    const ROOT_STYLE style = info->multiroot ? ROOT_STYLE::MULTI_ROOT : ROOT_STYLE::SINGLE_ROOT;
    if (root_style == ROOT_STYLE::UNDECIDED) root_style = style;
    KESTRO_CHECK_MSG(root_style == style, "%s", "Detect mix of signle-root and multi-root signing format");
    if (single_root) {
      KESTRO_CHECK_MSG(!info->multiroot, "Family %s should not have multi-Root ZSG", m_family.c_str());
    } else {
      KESTRO_CHECK_MSG(info->multiroot, "Family %s should have multi-Root ZSG", m_family.c_str());
    }
  }

  KESTRO_ANALYSIS_INFO(4, "%s", "CRC32");
  const DWORD stored = signature.dword(KESTRO_DESCRIPTOR_CRC_OFFSET, "CRC");
  // The CRC covers every byte before its own field.
  const DWORD crc = KESTRO_COMMON::get_descriptor_crc(signature.data(), KESTRO_DESCRIPTOR_CRC_OFFSET);
  KESTRO_CHECK_MSG(crc == stored, "Signature Block CRC mismatch, expect 0x%08X but found 0x%08X", stored, crc);

  if (chains > 0 && check_root_key_hash) check_engineering_root_key_hash(first_block, fuses);
  return chains;
}

// Returns "Full" only for the exact FULL_PERMISSION value. Otherwise it lists the named bits in
// table order, or returns "None" when no named bit is set. For example, 0x10003 gives "SIGN_CODE,
// SIGN_CORE, SIGN_CERT".
std::string KESTRO_BITSTREAM_ANALYZER::get_chain_permission_info(DWORD permission) {
  if (permission == FULL_PERMISSION) return "Full";
  std::string names;
  for (const PERMISSION_BIT& bit : PERMISSION_BITS) {
    if ((permission & (DWORD{1} << bit.bit)) == 0) continue;
    if (!names.empty()) names += ", ";
    names += bit.name;
  }
  return names.empty() ? "None" : names;
}

// Checks one chain entry whose 24-byte header is at offset. It claims the entry's granules in
// tracking, one flag per ENTRY_GRANULE bytes, so entries cannot overlap. It then checks the magic
// and which lengths may be nonzero for the entry's role, sets multiroot only for a root entry, and
// moves offset just past the header.
void KESTRO_BITSTREAM_ANALYZER::get_signature_entry_info(const BYTE* data, DWORD& offset, DWORD& length,
                                                         DWORD& data_length, DWORD& signature_length, DWORD& sha_length,
                                                         std::vector<bool>& tracking, bool is_root_entry,
                                                         bool is_final_entry, bool& multiroot) {
  KESTRO_CHECK_MSG(data != nullptr, "%s", "data != NULL");
  const KESTRO_BLOCK_READER block(data, _4K_SIZE_);
  // The offset comes from the host: the header itself must lie in the chain
  // area before any of it is read.
  KESTRO_CHECK_MSG(uint64_t{offset} + ENTRY_HEADER_SIZE <= CHAIN_AREA_END, "%s", "(offset + 24) <= 0xF00");
  const DWORD magic = block.dword(offset, "entry magic");
  length = block.dword(uint64_t{offset} + 4, "entry length");
  data_length = block.dword(uint64_t{offset} + 8, "entry data length");
  signature_length = block.dword(uint64_t{offset} + 12, "entry signature length");
  sha_length = block.dword(uint64_t{offset} + 16, "entry SHA length");
  const DWORD reserve = block.dword(uint64_t{offset} + 20, "entry reserve");
  // The length must be a nonzero whole number of granules and no longer than MAX_ENTRY_LENGTH.
  KESTRO_CHECK_MSG(length != 0 && length % ENTRY_GRANULE == 0 && length <= MAX_ENTRY_LENGTH,
                   "Invalid signature entry length %d (offset %d)", int(length), int(offset));
  KESTRO_CHECK_MSG(uint64_t{offset} + length <= CHAIN_AREA_END, "%s", "(offset + length) <= 0xF00");
  // The check before the loop makes sure every granule index the loop touches exists in tracking.
  KESTRO_CHECK_MSG(tracking.size() >= (uint64_t{offset} + length + ENTRY_GRANULE - 1) / ENTRY_GRANULE, "%s",
                   "tracking.size() >= (offset + length + 7) / 8");
  for (uint64_t k = offset; k < uint64_t{offset} + length; k += ENTRY_GRANULE) {
    KESTRO_CHECK_MSG(tracking[k / ENTRY_GRANULE], "%s", "tracking[k/8]");
    tracking[k / ENTRY_GRANULE] = false;
  }
  KESTRO_CHECK_MSG(data_length % 4 == 0, "%s", "(data_length % 4) == 0");
  KESTRO_CHECK_MSG(signature_length % 4 == 0, "%s", "(signature_length % 4) == 0");
  KESTRO_CHECK_MSG(sha_length % 4 == 0, "%s", "(sha_length % 4) == 0");
  // The header and the three payloads must fill the entry exactly. For example, data 0x68 plus
  // signature 0x60 needs length 0x18 + 0x68 + 0x60 = 0xE0.
  KESTRO_CHECK_MSG(uint64_t{ENTRY_HEADER_SIZE} + data_length + signature_length + sha_length == length, "%s",
                   "(0x18 + data_length + signature_length + sha_length) == length");
  // A root entry carries only data, a final entry only a signature, and any other entry carries
  // both; none carries a SHA part.
  if (is_root_entry) {
    KESTRO_CHECK_MSG(magic == SINGLE_ROOT_ENTRY_MAGIC || magic == MULTI_ROOT_ENTRY_MAGIC, "%s",
                     "root_entry_magic_num == 0x89259036 || root_entry_magic_num == 0x36733624");
    KESTRO_CHECK_MSG(data_length > 0 && signature_length == 0 && sha_length == 0, "%s",
                     "data_length > 0 && signature_length == 0 && sha_length == 0");
    multiroot = magic == MULTI_ROOT_ENTRY_MAGIC;
    // For a root entry the reserve word picks a root hash and is bounded by MAX_ROOT_HASH_SELECT;
    // other entries must leave it 0.
    KESTRO_CHECK_MSG(reserve <= MAX_ROOT_HASH_SELECT, "%s", "reserve >= 0 && reserve <= 5");
  } else if (is_final_entry) {
    KESTRO_CHECK_MSG(magic == FINAL_ENTRY_MAGIC, "%s", "get_dword(&data[offset]) == 0x15364367");
    KESTRO_CHECK_MSG(data_length == 0 && signature_length > 0 && sha_length == 0, "%s",
                     "data_length == 0 && signature_length > 0 && sha_length == 0");
    KESTRO_CHECK_MSG(reserve == 0, "%s", "reserve == 0");
  } else {
    KESTRO_CHECK_MSG(magic == PUBLIC_KEY_ENTRY_MAGIC, "%s", "get_dword(&data[offset]) == 0x92540917");
    KESTRO_CHECK_MSG(data_length > 0 && signature_length > 0 && sha_length == 0, "%s",
                     "data_length > 0 && signature_length > 0 && sha_length == 0");
    KESTRO_CHECK_MSG(reserve == 0, "%s", "reserve == 0");
  }
  // Only the header is skipped, so the caller reads the entry's payload starting from the new
  // offset.
  offset += ENTRY_HEADER_SIZE;
}
