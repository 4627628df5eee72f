// Signature descriptors: the digest of the first block, the chain table and
// the CRC. Chains themselves are read by the signature-chain reader, which
// is not built yet, so a slot that names a chain is refused for now.
#include "kestro_analysis_print.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_block_reader.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

constexpr uint64_t CHAIN_TABLE_OFFSET = 0x40;
constexpr DWORD SINGLE_ROOT_SLOTS = 4;
constexpr DWORD MULTI_ROOT_SLOTS = 8;
constexpr DWORD KIND_SHA384 = 1;
constexpr DWORD NO_ENTRY_COUNT = 0xFFFFFFFF;
}  // namespace

DWORD KESTRO_BITSTREAM_ANALYZER::verify_signature(const std::string& /*name*/, const BYTE* data, bool repairable,
                                                  bool /*check_root_key_hash*/) {
  const KESTRO_BLOCK_READER section(data, 2 * uint64_t{_4K_SIZE_});
  const KESTRO_BLOCK_READER signature(section.bytes(_4K_SIZE_, _4K_SIZE_, "signature descriptor"), _4K_SIZE_);
  KESTRO_ANALYSIS_SHOWN(3, "%s", "Signature Descriptor ...");
  KESTRO_ANALYSIS_INFO(4, "%s", "SHA384");
  verify_hash(KIND_SHA384, section.bytes(0, _4K_SIZE_, "first block"), signature.bytes(0, 48, "descriptor digest"),
              __LINE__, _4K_SIZE_, repairable);
  const bool single_root = is_first_family();
  const DWORD slots = single_root ? SINGLE_ROOT_SLOTS : MULTI_ROOT_SLOTS;
  DWORD chains = 0;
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
    if (single_root && (entries == 0 || offset == 0)) {
      KESTRO_CHECK_MSG(entries == 0 && offset == 0, "%s", "entries == 0 && offset == 0");
      continue;
    }
    if (offset == 0) continue;
    KESTRO_ERROR("Signature chain #%d at offset 0x%X cannot be read: signature chains are not supported yet", int(k),
                 offset);
  }
  KESTRO_ANALYSIS_INFO(4, "%s", "CRC32");
  const DWORD stored = signature.dword(KESTRO_DESCRIPTOR_CRC_OFFSET, "CRC");
  const DWORD crc = KESTRO_COMMON::get_descriptor_crc(signature.data(), KESTRO_DESCRIPTOR_CRC_OFFSET);
  KESTRO_CHECK_MSG(crc == stored, "Signature Block CRC mismatch, expect 0x%08X but found 0x%08X", stored, crc);
  return chains;
}
