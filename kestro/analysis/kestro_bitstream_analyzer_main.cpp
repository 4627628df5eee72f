// Main sections: the main descriptor, then every block along the hash chain
// that starts in the descriptor, each given its route and its type from what
// the blocks before it announced. A section whose description leaves out the
// signature descriptor has its first hash block at block 1: nothing in the
// main descriptor marks that layout, so it is told by the digest the
// descriptor holds for its first hash block.
#include <cstring>
#include <memory>

#include "kestro_analysis_print.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_block_reader.h"
#include "kestro_info.h"

namespace {
// The tag given here and in the integrity file is the same string, "KESTRO".
MEM_INITIALIZER g_mem_initializer("KESTRO");

// Word of the main descriptor whose low two bits select the digest: 1 means SHA-384 (48 bytes),
// any other value SHA-256 (32 bytes).
constexpr uint64_t HASH_WORD_OFFSET = 0x28;
constexpr uint64_t FORMAT_BYTE_OFFSET = 0x2B;
constexpr uint64_t SECTION_HASH_OFFSET = 0x3C;
// The descriptor packs 16 two-bit routes into one word, the first route in the lowest two bits.
constexpr DWORD DESCRIPTOR_ROUTES = 16;
// FIXED_ACTION: the number of firmware blocks it announces.
constexpr uint64_t FIXED_COUNT_OFFSET = 12;
// A set-up action names its channel in its word at byte 12.
constexpr uint64_t SETUP_CHANNEL_OFFSET = 12;
// Action code that a hash block must carry in its header.
constexpr DWORD HASHES_ACTION = 1;
// Upper bounds on the digests one hash block may announce, by digest size, and on routes per block
// and routes pending at once.
constexpr DWORD MAX_HASH_SHA384 = 84;
constexpr DWORD MAX_HASH_SHA256 = 126;
constexpr DWORD MAX_ROUTE_PER_BLOCK = 192;
constexpr DWORD MAX_SDM_ROUTE_STORE_COUNT = 240;
constexpr uint64_t TWO_BLOCKS = 2 * _4K_SIZE_;

// Two-bit route codes as read from the descriptor and hash-block route tables.
constexpr DWORD ROUTE_DC0 = 0;
constexpr DWORD ROUTE_DC1 = 1;
constexpr DWORD ROUTE_CPU = 2;
constexpr DWORD ROUTE_KEY = 3;

// verify_hash kinds.
constexpr DWORD KIND_SHA256 = 0;
constexpr DWORD KIND_SHA384 = 1;

// Looked up once on first call and cached in the static for every later section.
DWORD fixed_action_code() {
  static const DWORD code = get_enum_map_value("ACTION", "FIXED_ACTION");
  return code;
}

// The four first words of a block, for the DC0/DC1 route texts.
struct FIRST_WORDS {
  // Reads only bytes 0 to 15, so a routing error can show how the offending block starts.
  explicit FIRST_WORDS(const KESTRO_BLOCK_READER& block)
      : w{block.dword(0, "word 0"), block.dword(4, "word 1"), block.dword(8, "word 2"), block.dword(12, "word 3")} {}
  DWORD w[4];
};
}  // namespace

// The main descriptor names no layout, so the digest of block 1 is compared with the descriptor's
// first-hash digest. If they match, block 1 is the first hash block and the section has no
// signature descriptor. Otherwise block 1 is taken to be a signature descriptor.
bool KESTRO_BITSTREAM_ANALYZER::has_signature_descriptor(const BYTE* data, uint64_t size) {
  const KESTRO_BLOCK_READER section(data, size);
  const KESTRO_BLOCK_READER descriptor(section.bytes(0, _4K_SIZE_, "main descriptor"), _4K_SIZE_);
  // Example: a hash word ending in binary 01 gives 48, one ending in 10 gives 32.
  const DWORD length = (descriptor.dword(HASH_WORD_OFFSET, "hash word") & 0x3) == 1 ? 48 : 32;
  const std::unique_ptr<BYTE[]> digest(
      ZAV_COMMON::get_block_sha(section.bytes(_4K_SIZE_, _4K_SIZE_, "block 1"), _4K_SIZE_, length));
  KESTRO_CHECK(digest != NULL);
  return std::memcmp(digest.get(), descriptor.bytes(KESTRO_MAIN_DESCRIPTOR_FIRST_HASH_OFFSET, length, "first hash"),
                     length) != 0;
}

void KESTRO_BITSTREAM_ANALYZER::analyze_main_section(const BYTE* data, uint64_t size, DWORD thread_count) {
  // The main-section bit is set before any check, so a section that fails still marks the file
  // type.
  m_file_type |= FILE_TYPE_MAIN;
  // A main section needs at least the descriptor and one more block, and it must be whole 4 KB
  // blocks.
  KESTRO_CHECK_MSG(size >= TWO_BLOCKS && (size % _4K_SIZE_) == 0 && data != NULL, "%s",
                   "size >= (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0 && data != NULL");
  const DWORD FIXED_ACTION = fixed_action_code();
  const KESTRO_BLOCK_READER section_bytes(data, size);
  const uint64_t n = size / _4K_SIZE_;
  // The first block of the hash chain: 2 behind a signature descriptor, else 1.
  const bool signature = has_signature_descriptor(data, size);
  // Example: 6 blocks with a signature descriptor give hash-chain blocks 2 to 5; without one,
  // blocks 1 to 5.
  const uint64_t first = signature ? 2 : 1;
  bool sha384 = false;
  std::vector<DWORD> routings;
  // Only when blocks follow the first chain block is data_follow true, and only then do the
  // first-hash pointer and the route list come back filled.
  const BYTE* first_block_hash = verify_main_descriptor(data, n > first, sha384, routings, size, first);
  // The check on the front route being 2 is the same requirement as ROUTE_CPU: the first chain
  // block must be a CPU-routed hash block.
  KESTRO_CHECK(routings.size() == 0 || routings.front() == 2);
  if (signature) verify_signature("Main Section", data, true, false);
  // The first section analysed fixes m_hash; every later section must use the same algorithm, or
  // the check throws.
  if (m_hash == 0) {
    m_hash = sha384 ? ZAV_COMMON_XML_ENUM_SHA_384 : ZAV_COMMON_XML_ENUM_SHA_256;
  } else if (sha384) {
    KESTRO_CHECK(m_hash == ZAV_COMMON_XML_ENUM_SHA_384);
  } else {
    KESTRO_CHECK(m_hash == ZAV_COMMON_XML_ENUM_SHA_256);
  }
  retrieve_bitstream_info(data);

  // The section's blocks as they are checked, handed on at the end.
  KESTRO_OWNED_BLOCKS section;
  // The list keeps file order: main descriptor, the optional signature descriptor, then the chain
  // blocks in the order the loop visits them.
  section.list.push_back(listed_block(KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK,
                                      section_bytes.bytes(0, _4K_SIZE_, "main descriptor"), _4K_SIZE_));
  if (signature)
    section.list.push_back(listed_block(KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK,
                                        section_bytes.bytes(_4K_SIZE_, _4K_SIZE_, "signature descriptor"), _4K_SIZE_));
  if (n > first) {
    KESTRO_CHECK(first_block_hash != NULL);
    // Pending digests, oldest first; each block checked consumes the front entry, and hash and
    // action blocks append new ones.
    std::vector<const BYTE*> hashes = {first_block_hash};
    // A descriptor route word of 0 leaves the list empty, so one CPU route is assumed for the
    // first hash block.
    if (routings.empty()) routings.push_back(ROUTE_CPU);
    // Routes beyond the blocks that exist are dropped. Example: n = 5 and first = 2 keep at most 3
    // of the 16 descriptor routes.
    if (routings.size() > n - first) routings.resize(n - first);
    // Same width as sha384 gives, since the checks above tie m_hash to it.
    const DWORD HASH_BYTE = m_hash == ZAV_COMMON_XML_ENUM_SHA_384 ? 48 : 32;
    DWORD firmware_blocks = 0, upgrade_blocks = 0, key_blocks = 0, key_challenge_blocks = 0;
    std::vector<KESTRO_BITSTREAM_AES_INFO> aes_info;
    // True only for the first chain block, which is always read as a hash block.
    bool next_is_hash_block = true;
    bool fixed_cover = false;
    // The first hash block is typed UNHASHABLE and every later one HASHABLE.
    KESTRO_BISTREAM_BLOCK_TYPE hash_block_type = KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK;
    for (uint64_t i = first; i < n; ++i) {
      const KESTRO_BLOCK_READER block(section_bytes.bytes(i * _4K_SIZE_, _4K_SIZE_, "block"), _4K_SIZE_);
      KESTRO_CHECK(routings.size());
      KESTRO_CHECK(hashes.size());
      // When the last pending digest is for a CPU-routed FIXED_ACTION, fixed_cover records whether
      // the firmware count it announces equals the blocks left after it. Example: n = 10 and i = 6
      // require a count of 3. The value stays until this condition holds again.
      if (hashes.size() == 1 && routings.front() == ROUTE_CPU && block.dword(0, "action code") == FIXED_ACTION)
        fixed_cover = block.dword(FIXED_COUNT_OFFSET, "firmware block count") == n - i - 1;
      // Besides the first block, a block is read as a hash block only when at least two blocks
      // follow it. Then either its route is the last one pending, or its digest is the last one
      // pending and no covering FIXED_ACTION has been seen.
      const bool is_hash_block =
          next_is_hash_block || (i < n - 2 && (routings.size() == 1 || (hashes.size() == 1 && !fixed_cover)));
      KESTRO_BISTREAM_BLOCK_TYPE type = KESTRO_INVALID_BITSTREAM_BLOCK;
      if (is_hash_block) {
        next_is_hash_block = false;
        // Consumes one digest and one route, then appends the digests and routes that the hash
        // block announces.
        verify_hash_block(block.data(), hashes, routings, sha384);
        type = hash_block_type;
        hash_block_type = KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK;
      } else {
        // Only an action block can be rebuilt: the data blocks behind an
        // action are checked against what the action announced.
        const bool repairable = firmware_blocks == 0 && upgrade_blocks == 0 && key_blocks == 0 &&
                                key_challenge_blocks == 0 && aes_info.empty();
        // The bool overload consumes the front digest whether it matches or not.
        verify_hash(sha384, block.data(), hashes, __LINE__, _4K_SIZE_, repairable);
        const DWORD route = routings.front();
        // Pending announcements are served in a fixed order: firmware, then upgrade, key, key
        // challenge, and finally the AES data entries. check_zero_blocks fails if anything later
        // in that order is still pending while an earlier kind is being served.
        if (firmware_blocks > 0) {
          check_zero_blocks(0, upgrade_blocks, key_blocks, key_challenge_blocks, aes_info.size(), __LINE__);
          if (route == ROUTE_CPU)
            type = KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK;
          else if (route == ROUTE_DC0)
            type = KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK;
          else if (route == ROUTE_DC1)
            type = KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK;
          else
            KESTRO_ERROR("Unexpected routing for firmware FIXED data: %d", int(route));
          --firmware_blocks;
        } else if (upgrade_blocks > 0) {
          check_zero_blocks(0, 0, key_blocks, key_challenge_blocks, aes_info.size(), __LINE__);
          KESTRO_CHECK_MSG(route == ROUTE_CPU, "Unexpected routing for upgrade data: %d", int(route));
          type = KESTRO_CPU_BISTREAM_UPGRADE_DATA_BLOCK;
          --upgrade_blocks;
        } else if (key_blocks > 0) {
          check_zero_blocks(0, 0, 0, key_challenge_blocks, aes_info.size(), __LINE__);
          KESTRO_CHECK_MSG(route == ROUTE_KEY, "Unexpected routing for key data: %d", int(route));
          type = KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK;
          --key_blocks;
        } else if (key_challenge_blocks > 0) {
          check_zero_blocks(0, 0, 0, 0, aes_info.size(), __LINE__);
          KESTRO_CHECK_MSG(route == ROUTE_DC0, "Unexpected routing for key challenge data: %d", int(route));
          type = KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK;
          --key_challenge_blocks;
        } else if (!aes_info.empty()) {
          // Each AES entry covers block_count consecutive blocks, and its data type decides which
          // routes are allowed.
          KESTRO_BITSTREAM_AES_INFO& front = aes_info.front();
          KESTRO_CHECK_MSG(front.block_count, "%s", "aes_info.front().block_count");
          const FIRST_WORDS f(block);
          if (front.data_type == KESTRO_BITSTREAM_CONFIG_DATA) {
            KESTRO_CHECK_MSG(route == ROUTE_DC0 || route == ROUTE_DC1,
                             "Unexpected routing for DC01 block for config data: %d (%08X %08X %08X %08X ...)",
                             int(route), f.w[0], f.w[1], f.w[2], f.w[3]);
            type = route == ROUTE_DC0 ? KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK : KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK;
          } else if (front.data_type == KESTRO_BITSTREAM_SETUP_DATA) {
            // The announcing action lies in an earlier block of this section;
            // its channel word was inside the action when it was listed.
            const DWORD channel = get_dword(front.pointer + SETUP_CHANNEL_OFFSET);
            if (route == ROUTE_DC0) {
              KESTRO_CHECK_MSG(channel == 0, "%s", "get_dword(aes_info.front().pointer + 12) == 0");
              type = KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK;
            } else if (route == ROUTE_DC1) {
              KESTRO_CHECK_MSG(channel == 1, "%s", "get_dword(aes_info.front().pointer + 12) == 1");
              type = KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK;
            } else {
              KESTRO_ERROR("Unexpected routing for DC01 block for setup data: %d (%08X %08X %08X %08X ...)", int(route),
                           f.w[0], f.w[1], f.w[2], f.w[3]);
            }
          } else if (front.data_type == KESTRO_BITSTREAM_HPS_DATA) {
            KESTRO_CHECK_MSG(route == ROUTE_DC0,
                             "Unexpected routing for DC01 block for hps data: %d (%08X %08X %08X %08X ...)", int(route),
                             f.w[0], f.w[1], f.w[2], f.w[3]);
            type = KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK;
          } else {
            KESTRO_ERROR("Unsupported DC01 data type: %d", int(front.data_type));
          }
          // The entry is dropped once its last block has been typed, so the next entry is served
          // from the following block.
          if (--front.block_count == 0) aes_info.erase(aes_info.begin());
        } else {
          KESTRO_CHECK_MSG(route == ROUTE_CPU, "Unexpected routing for action block: %d", int(route));
          // With nothing pending, the block must be a CPU action. Parsing it may append digests
          // and set the counters that type the blocks after it.
          type = KESTRO_BITSTREAM_FORMAT::retrieve_next_block_info(block.data(), _4K_SIZE_, hashes, HASH_BYTE,
                                                                   firmware_blocks, upgrade_blocks, key_blocks,
                                                                   key_challenge_blocks, aes_info);
        }
        // Each non-hash block uses one route; hash blocks drop theirs inside verify_hash_block.
        routings.erase(routings.begin());
      }
      section.list.push_back(listed_block(type, block.data(), _4K_SIZE_));
    }
    // When the chain ends, every announced block must have been seen and every digest and route
    // used up.
    check_zero_blocks(firmware_blocks, upgrade_blocks, key_blocks, key_challenge_blocks, aes_info.size(), __LINE__);
    KESTRO_CHECK_MSG(hashes.empty(), "Left %d hash block", int(hashes.size()));
    KESTRO_CHECK_MSG(routings.empty(), "Left %d routing block", int(routings.size()));
  }
  if (m_repair_needed) {
    // repair_section is given the index of the first chain block. The flag is cleared afterwards,
    // so the next section starts without a pending repair.
    repair_section(section.list, thread_count, DWORD(first));
    m_repair_needed = false;
  }
  // Each entry is appended to m_bitstream and its local pointer is cleared before the local list
  // is emptied. m_bitstream's entries are then the only ones that point at the data.
  for (KESTRO_BITSTREAM_BLOCK& block : section.list) {
    m_bitstream.list.push_back(block);
    block.data = nullptr;
  }
  section.list.clear();
}

const BYTE* KESTRO_BITSTREAM_ANALYZER::verify_main_descriptor(const BYTE* data, bool data_follow, bool& sha384,
                                                              std::vector<DWORD>& routings, uint64_t section_size,
                                                              uint64_t first_hashed) {
  KESTRO_CHECK_MSG(section_size >= TWO_BLOCKS && (section_size % _4K_SIZE_) == 0 && data != NULL, "%s",
                   "section_size >= (2 * _4K_SIZE_) && (section_size % _4K_SIZE_) == 0 && data != NULL");
  const KESTRO_BLOCK_READER section(data, section_size);
  const KESTRO_BLOCK_READER descriptor(data, _4K_SIZE_);
  KESTRO_ANALYSIS_INFO(3, "%s", "Main Descriptor ...");
  check_main_descriptor_format(*descriptor.bytes(FORMAT_BYTE_OFFSET, 1, "descriptor format"));
  // The caller must pass an empty list, since the descriptor's routes are appended here.
  KESTRO_CHECK(routings.size() == 0);
  // Only the descriptor's hash word decides sha384; the caller then checks it against m_hash.
  sha384 = (descriptor.dword(HASH_WORD_OFFSET, "hash word") & 0x3) == 1;
  KESTRO_ANALYSIS_INFO(4, "SHA type: %d", sha384 ? 384 : 256);
  const DWORD route_word = descriptor.dword(KESTRO_MAIN_DESCRIPTOR_ROUTES_OFFSET, "routes");
  if (data_follow && route_word != 0) {
    // Example: route word 0x6 gives routes 2, 1, then fourteen 0s, i.e. CPU, DC1 and DC0 for the
    // rest.
    for (DWORD k = 0; k < DESCRIPTOR_ROUTES; ++k) routings.push_back((route_word >> (2 * k)) & 0x3);
    KESTRO_CHECK_MSG(routings.front() == ROUTE_CPU,
                     "Routing retrieve from main descriptor must start with routing CPU (2), but found %d",
                     int(routings.front()));
  }
  // The section hash covers the blocks of the hash chain.
  const uint64_t hashed_from = first_hashed * _4K_SIZE_;
  // A section that ends at its first chain block has no chain data, so no section hash is checked.
  if (section_size > hashed_from) {
    // The stored value is compared with the first four bytes of a SHA-256 over the chain blocks,
    // whatever the chain's own digest width. A stored 0 only warns.
    const DWORD section_hash = descriptor.dword(SECTION_HASH_OFFSET, "section hash");
    if (section_hash != 0) {
      std::unique_ptr<BYTE[]> sha(ZAV_COMMON::get_block_sha256(
          section.bytes(hashed_from, section_size - hashed_from, "section data"), section_size - hashed_from));
      KESTRO_CHECK(sha != NULL);
      const DWORD computed = get_dword(sha.get());
      KESTRO_CHECK_MSG(computed == section_hash, "Section hash mismatch, expect 0x%08X but found 0x%08X", section_hash,
                       computed);
    } else {
      KESTRO_INFO::warning(
          "This bitstream might be generated by older tool which still does not support "
          "section hash yet");
    }
  }
  const DWORD stored = descriptor.dword(KESTRO_DESCRIPTOR_CRC_OFFSET, "CRC");
  const DWORD crc = KESTRO_COMMON::get_descriptor_crc(data, KESTRO_DESCRIPTOR_CRC_OFFSET);
  // A CRC mismatch throws unless m_repair is set, and then it only warns.
  if (crc != stored) {
    if (!m_repair) KESTRO_ERROR("Main Descriptor CRC mismatch, expect 0x%08X but found 0x%08X", stored, crc);
    KESTRO_INFO::warning("Detect CRC mismatched at main descriptor");
    // Without a signature descriptor no digest covers the main descriptor:
    // its CRC alone tells that it changed, and the repair renews it.
    if (first_hashed == 1) m_repair_needed = true;
  }
  KESTRO_ANALYSIS_INFO(4, "%s", "CRC32");
  // The first-hash pointer is KESTRO_MAIN_DESCRIPTOR_FIRST_HASH_SIZE bytes into the descriptor
  // block and stays valid as long as the caller's data does.
  return data_follow ? descriptor.bytes(KESTRO_MAIN_DESCRIPTOR_FIRST_HASH_OFFSET,
                                        KESTRO_MAIN_DESCRIPTOR_FIRST_HASH_SIZE, "first hash")
                     : nullptr;
}

void KESTRO_BITSTREAM_ANALYZER::verify_hash_block(const BYTE* data, std::vector<const BYTE*>& hashes,
                                                  std::vector<DWORD>& routings, bool sha384) {
  // A hash block is reached only when its own digest is the one left pending. It is checked with
  // repair off, so a mismatch always throws.
  KESTRO_CHECK(hashes.size() == 1);
  KESTRO_CHECK(routings.size() != 0);
  KESTRO_CHECK_MSG(routings.front() == ROUTE_CPU, "Expect Hash Block routiing to be 2, but found %d ",
                   int(routings.front()));
  verify_hash(sha384 ? KIND_SHA384 : KIND_SHA256, data, hashes.front(), __LINE__, _4K_SIZE_, false);
  hashes.erase(hashes.begin());
  routings.erase(routings.begin());
  KESTRO_ANALYSIS_INFO(3, "%s", "Hash Block ...");
  const KESTRO_BLOCK_READER block(data, _4K_SIZE_);
  const KESTRO_HASH_BLOCK_HEADER header = kestro_read_hash_block_header(block);
  KESTRO_CHECK_MSG(header.code == HASHES_ACTION, "Expect it is a hash block, but found action %d", int(header.code));
  const DWORD hash_count = header.count;
  const DWORD routing_count = header.routes;
  // A hash block that announces neither digests nor routes is refused.
  KESTRO_CHECK(hash_count != 0 || routing_count != 0);
  if (sha384)
    KESTRO_CHECK_MSG(hash_count <= MAX_HASH_SHA384, "%s", "hash_count <= 84");
  else
    KESTRO_CHECK_MSG(hash_count <= MAX_HASH_SHA256, "%s", "hash_count <= 126");
  KESTRO_CHECK_MSG(routing_count <= MAX_ROUTE_PER_BLOCK, "%s", "routing_count <= 192");
  KESTRO_ANALYSIS_INFO(4, "Hash count: %d", int(hash_count));
  KESTRO_ANALYSIS_INFO(4, "Routing count: %d", int(routing_count));
  const DWORD temp = header.size;
  KESTRO_CHECK(temp <= _4K_SIZE_);
  const uint64_t digest_size = sha384 ? 48 : 32;
  // The size in the header must end exactly where the digests and the route table together end,
  // and it must fit in one 4 KB block.
  KESTRO_CHECK_MSG(temp == kestro_hash_block_digest_offset(hash_count, digest_size) +
                               kestro_hash_block_route_table_size(routing_count),
                   "%s", "temp == (16 + (hash_count * (sha384 ? 48 : 32)) + (((routing_count + 15)/16) * 4))");
  // Digest k is read in place from the block, so the pointers depend on the section data staying
  // alive.
  for (DWORD k = 0; k < hash_count; ++k)
    hashes.push_back(block.bytes(kestro_hash_block_digest_offset(k, digest_size), digest_size, "digest"));
  const BYTE* table = block.bytes(kestro_hash_block_digest_offset(hash_count, digest_size),
                                  kestro_hash_block_route_bytes(routing_count), "route table");
  for (DWORD j = 0; j < routing_count; ++j) routings.push_back(kestro_hash_block_route(table, j));
  // The total pending routes, including those left from earlier blocks, may not exceed 240.
  KESTRO_CHECK_MSG(routings.size() <= MAX_SDM_ROUTE_STORE_COUNT, "%s", "routings.size() <= 240");
}

void KESTRO_BITSTREAM_ANALYZER::verify_hash(DWORD kind, const BYTE* data, const BYTE* hash_data, DWORD check,
                                            DWORD size, bool repairable) {
  KESTRO_CHECK(data != NULL && hash_data != NULL);
  // Kind 0 gives 32 bytes (SHA-256) and kind 1 gives 48 bytes (SHA-384).
  const DWORD length = (kind + 2) * 16;
  std::unique_ptr<BYTE[]> computed;
  // A digest from ahead_digest is used when available. Otherwise one is computed here, and
  // computed owns that buffer only.
  const BYTE* sha = ahead_digest(data, size, length);
  if (sha == NULL) {
    computed.reset(ZAV_COMMON::get_block_sha(data, size, length));
    sha = computed.get();
  }
  KESTRO_CHECK(sha != NULL);
  if (std::memcmp(sha, hash_data, length) == 0) return;
  // In repair mode a repairable mismatch only marks the section for repair; any other mismatch
  // throws with both digests in hex and the caller's line.
  if (m_repair && repairable) {
    m_repair_needed = true;
    KESTRO_INFO::warning("Detect sha/hash mismatched");
    return;
  }
  KESTRO_ERROR("verify_hash() sha%d mismatch %s [recalculate] vs %s [in file] at line %d", int(length * 8),
               ZAV_COMMON::convert_byte_array_to_standard_hex_string(sha, length, false, false).c_str(),
               ZAV_COMMON::convert_byte_array_to_standard_hex_string(hash_data, length, false, false).c_str(),
               int(check));
}

// Checks the block against the oldest pending digest and removes that digest from the list.
void KESTRO_BITSTREAM_ANALYZER::verify_hash(bool sha384, const BYTE* data, std::vector<const BYTE*>& hashes,
                                            DWORD check, DWORD size, bool repairable) {
  KESTRO_CHECK(hashes.size() != 0);
  verify_hash(sha384 ? KIND_SHA384 : KIND_SHA256, data, hashes.front(), check, size, repairable);
  hashes.erase(hashes.begin());
}

// Every count must be zero. Callers pass 0 for the kind they are serving and for the kinds before
// it in the order, so any other pending announcement fails here.
void KESTRO_BITSTREAM_ANALYZER::check_zero_blocks(DWORD firmware, DWORD upgrade, DWORD key, DWORD key_challenge,
                                                  size_t dc01, DWORD check) {
  KESTRO_CHECK_MSG(firmware == 0 && upgrade == 0 && key == 0 && key_challenge == 0 && dc01 == 0,
                   "check_zero_blocks at line %d: firmware %d, upgrade %d, key %d, key challenge %d, dc01 %d",
                   int(check), int(firmware), int(upgrade), int(key), int(key_challenge), int(dc01));
}
