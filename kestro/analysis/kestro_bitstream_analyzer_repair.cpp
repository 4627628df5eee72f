// Repair of a main section whose action blocks no longer match their
// digests: new hash blocks, first hash and routes, CRC and signature digest.
// The section hash at 0x3C is left as it is, so a section that carries one
// cannot be repaired (its mismatch fails first).
#include <algorithm>

#include "kestro_analysis_print.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_info.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

constexpr DWORD FIRST_HASH_INSERTION_INDEX = 2;
constexpr DWORD ROUTES_COUNT_TO_SKIP = 15;
constexpr DWORD MAX_ROUTE_PER_BLOCK = 192;
constexpr DWORD MAX_SDM_ROUTE_STORE_COUNT = 240;
constexpr DWORD ROUTE_ALIGNEMENT = 16;
}  // namespace

void KESTRO_BITSTREAM_ANALYZER::repair_section(std::vector<KESTRO_BITSTREAM_BLOCK>& section, DWORD thread_count) {
  KESTRO_INFO::warning("Repair the hash block");
  KESTRO_CHECK(section.size() >= 2);
  for (KESTRO_BITSTREAM_BLOCK& block : section) {
    if (block.type == KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
        block.type == KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK)
      KESTRO_RELEASE_ARRAY(block.data);
  }
  section.erase(std::remove_if(section.begin(), section.end(),
                               [](const KESTRO_BITSTREAM_BLOCK& block) { return block.data == nullptr; }),
                section.end());
  const std::vector<VOREN_TK_BLOCK_ROUTING> routes = KESTRO_BITSTREAM_FORMAT::hash_and_route_data(
      section, m_hash, thread_count, FIRST_HASH_INSERTION_INDEX, ROUTES_COUNT_TO_SKIP, _4K_SIZE_, MAX_ROUTE_PER_BLOCK,
      MAX_SDM_ROUTE_STORE_COUNT, ROUTE_ALIGNEMENT, false);
  KESTRO_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(section, m_hash, routes, 0, FIRST_HASH_INSERTION_INDEX,
                                                                 KESTRO_MAIN_DESCRIPTOR_FIRST_HASH_OFFSET,
                                                                 KESTRO_MAIN_DESCRIPTOR_ROUTES_OFFSET);
  KESTRO_COMMON::update_block_with_crc(section[0].data, {}, {}, {});
  KESTRO_COMMON::update_signature_block(section[0].data, section[1].data, 0, {});
}
