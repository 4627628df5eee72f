// Repair of a main section (`dump --repair`): when its main descriptor or
// an action block no longer matches, it gets new hash blocks, first hash and
// routes, main-descriptor CRC and the digest in its signature descriptor. A
// section without signature descriptor gets its hash blocks from block 1 on,
// a changed main descriptor being told there by its CRC, and has no
// signature block to touch. The section hash at 0x3C is never rewritten, so
// a changed action block is repaired only in a section whose section hash
// is 0 (this system always writes one): a section whose hashed blocks no
// longer match a stored section hash fails on it as without repair, and a
// changed data block (behind an action, or firmware) fails in every mode.
#include <algorithm>

#include "kestro_analysis_print.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_info.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

constexpr DWORD ROUTES_COUNT_TO_SKIP = 15;
constexpr DWORD MAX_ROUTE_PER_BLOCK = 192;
constexpr DWORD MAX_SDM_ROUTE_STORE_COUNT = 240;
constexpr DWORD ROUTE_ALIGNEMENT = 16;
// Behind a signature descriptor the hash chain starts at block 2.
constexpr DWORD SIGNED_FIRST_HASHED = 2;
}  // namespace

void KESTRO_BITSTREAM_ANALYZER::repair_section(std::vector<KESTRO_BITSTREAM_BLOCK>& section, DWORD thread_count,
                                               DWORD first_hashed) {
  KESTRO_INFO::warning("Repair the hash block");
  KESTRO_CHECK(first_hashed == 1 || first_hashed == SIGNED_FIRST_HASHED);
  KESTRO_CHECK(section.size() >= first_hashed);
  for (KESTRO_BITSTREAM_BLOCK& block : section) {
    if (block.type == KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
        block.type == KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK)
      KESTRO_RELEASE_ARRAY(block.data);
  }
  section.erase(std::remove_if(section.begin(), section.end(),
                               [](const KESTRO_BITSTREAM_BLOCK& block) { return block.data == nullptr; }),
                section.end());
  const std::vector<VOREN_TK_BLOCK_ROUTING> routes = KESTRO_BITSTREAM_FORMAT::hash_and_route_data(
      section, m_hash, thread_count, first_hashed, ROUTES_COUNT_TO_SKIP, _4K_SIZE_, MAX_ROUTE_PER_BLOCK,
      MAX_SDM_ROUTE_STORE_COUNT, ROUTE_ALIGNEMENT, false);
  KESTRO_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(section, m_hash, routes, 0, first_hashed,
                                                                 KESTRO_MAIN_DESCRIPTOR_FIRST_HASH_OFFSET,
                                                                 KESTRO_MAIN_DESCRIPTOR_ROUTES_OFFSET);
  KESTRO_COMMON::update_block_with_crc(section[0].data, {}, {}, {});
  if (first_hashed == SIGNED_FIRST_HASHED)
    KESTRO_COMMON::update_signature_block(section[0].data, section[1].data, 0, {});
}
