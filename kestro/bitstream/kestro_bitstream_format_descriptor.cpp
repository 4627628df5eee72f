// The main descriptor's first-hash and route fields, and the section hash.
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "kestro_bitstream_format.h"
#include "kestro_info.h"
#include "zav_common.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// The first routes word: bits 0 and 1 route the first hash block itself
// (CPU); route k of the list follows in bits 2k + 2 and 2k + 3.
constexpr DWORD MAIN_DESCRIPTOR_ROUTE_OFFSET = KESTRO_MAIN_DESCRIPTOR_ROUTES_OFFSET;
// The bounds check reserves this many bytes at hash_offset, whatever digest size the chosen hash
// kind then writes there.
constexpr DWORD MAIN_DESCRIPTOR_HASH_CAPACITY = KESTRO_MAIN_DESCRIPTOR_FIRST_HASH_SIZE;
// This route sits in bits 0 and 1 of the routes word, below every listed route.
constexpr DWORD FIRST_HASH_BLOCK_ROUTE = VOREN_BLOCK_ROUTING_TYPE1;
// The word has 32 bits and the first hash block takes 2 of them, so at most 15 two-bit routes fit.
constexpr DWORD FIRST_ROUTES_MAX = 15;
// SHA-256 digest length; the finalize step requires exactly this many bytes.
constexpr DWORD SECTION_HASH_SIZE = 32;

// Deleter for the unique_ptr, so the digest context is freed on every exit, including an error
// that unwinds.
struct EVP_MD_CTX_FREE {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
}  // namespace

// Writes the digest of the first 4 KB of the hash block into the main descriptor at hash_offset.
// When routes are given, it also packs them into the routes word at the fixed
// MAIN_DESCRIPTOR_ROUTE_OFFSET. The route offset argument is ignored.
void KESTRO_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream,
                                                                    DWORD hash,
                                                                    std::vector<VOREN_TK_BLOCK_ROUTING> routes,
                                                                    DWORD main_descriptor_index, DWORD hash_block_index,
                                                                    DWORD hash_offset, DWORD /*route_offset*/) {
  const bool standalone = KESTRO_SETTING_MGR::is_standalone_exe();
  // The main descriptor must come before the hash block it names; otherwise nothing is written and
  // only a stand-alone run warns.
  if (main_descriptor_index >= hash_block_index) {
    if (standalone)
      KESTRO_INFO::warning(stl_sprintf(
          "Skip inserting hash and route info to main descriptor (index %d) because the hash block index is %d",
          main_descriptor_index, hash_block_index));
    return;
  }
  if (standalone)
    ZAV_COMMON_MSG::print_msg(0, KESTRO_SETTING_MGR::get_info_offset() + 2,
                              "Inserting hash value to main descriptor at index %d, BYTE offset of %d",
                              main_descriptor_index, hash_offset);
  KESTRO_CHECK(main_descriptor_index < DWORD(bitstream.size()));
  KESTRO_CHECK(hash_block_index < DWORD(bitstream.size()));
  const KESTRO_BITSTREAM_HASH_KIND* kind = get_hash_kind(hash);
  KESTRO_CHECK_MSG(kind != nullptr, "%s", "hash == ZAV_COMMON_XML_ENUM_SHA_256 || hash == ZAV_COMMON_XML_ENUM_SHA_384");
  KESTRO_BITSTREAM_BLOCK& main_descriptor = bitstream[main_descriptor_index];
  const KESTRO_BITSTREAM_BLOCK& hash_block = bitstream[hash_block_index];
  // Null data yields a null address that the next check rejects, instead of offsetting a null
  // pointer.
  BYTE* hash_addr = main_descriptor.data == nullptr ? nullptr : main_descriptor.data + hash_offset;
  KESTRO_CHECK(hash_addr != NULL);
  // Both fields and the hashed block must lie inside their buffers.
  KESTRO_CHECK_MSG(uint64_t{hash_offset} + MAIN_DESCRIPTOR_HASH_CAPACITY <= main_descriptor.size,
                   "Main descriptor hash field at offset %u does not fit a block of %u bytes", hash_offset,
                   main_descriptor.size);
  KESTRO_CHECK_MSG(MAIN_DESCRIPTOR_ROUTE_OFFSET + 4 <= main_descriptor.size,
                   "Main descriptor route field at offset %u does not fit a block of %u bytes",
                   MAIN_DESCRIPTOR_ROUTE_OFFSET, main_descriptor.size);
  KESTRO_CHECK_MSG(hash_block.data != NULL && hash_block.size >= _4K_SIZE_,
                   "Hash block at index %u holds %u bytes, fewer than the %u it is hashed over", hash_block_index,
                   hash_block.size, _4K_SIZE_);

  // Routes are checked before anything is written.
  DWORD word = 0;
  const bool has_routes = !routes.empty();
  if (has_routes) {
    // Fifteen routes and the first hash block's own fill the word.
    static_assert(FIRST_ROUTES_MAX * 2 + 2 == 32, "fifteen routes fill the word");
    KESTRO_CHECK_MSG(routes.size() <= FIRST_ROUTES_MAX, "%s", "routes.size() < 16");
    // Routes are popped from the back, so the last route ends up highest. With routes {1, 2}: word
    // = 0*4+2 = 2, then 2*4+1 = 9, then 9*4 + FIRST_HASH_BLOCK_ROUTE. That puts route 0 in bits
    // 2-3 and route 1 in bits 4-5. `routes` is a copy, so the caller's vector keeps its entries.
    while (!routes.empty()) {
      // Each route must fit its two bits.
      KESTRO_CHECK(DWORD(routes.back()) <= 3);
      word = word * 4 + DWORD(routes.back());
      routes.pop_back();
    }
    word = word * 4 + FIRST_HASH_BLOCK_ROUTE;
  }

  // Only the first 4 KB of the hash block is hashed; the returned buffer is released with delete[]
  // once copied.
  BYTE* digest = ZAV_COMMON::get_block_sha(hash_block.data, _4K_SIZE_, kind->digest_size);
  KESTRO_CHECK_MSG(digest != NULL, "SHA digest of %u bytes failed", _4K_SIZE_);
  std::memcpy(hash_addr, digest, kind->digest_size);
  delete[] digest;

  // With no routes, the route field keeps whatever it held before; it is not cleared.
  if (has_routes) {
    if (standalone)
      ZAV_COMMON_MSG::print_msg(0, KESTRO_SETTING_MGR::get_info_offset() + 2,
                                "Inserting route value to main descriptor at index %d, BYTE offset of %d",
                                main_descriptor_index, MAIN_DESCRIPTOR_ROUTE_OFFSET);
    KESTRO_CHECK(main_descriptor_index < DWORD(bitstream.size()));
    KESTRO_CHECK(hash_block_index < DWORD(bitstream.size()));
    put_dword(main_descriptor.data + MAIN_DESCRIPTOR_ROUTE_OFFSET, word);
  }
}

// SHA-256 over every block from `index` to the end of the bitstream, reduced to its first word. An
// index past the end returns 0 without hashing.
DWORD KESTRO_BITSTREAM_FORMAT::get_section_hash(const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, DWORD index) {
  if (index >= bitstream.size()) return 0;
  // Zero-initialized and tracked; every path releases it, including those that raise an error.
  BYTE* section_sha = new BYTE[SECTION_HASH_SIZE]();
  KESTRO_TRACK_ARRAY(section_sha);
  std::unique_ptr<EVP_MD_CTX, EVP_MD_CTX_FREE> sha256(EVP_MD_CTX_new());
  bool ok = sha256 != nullptr && EVP_DigestInit_ex(sha256.get(), EVP_sha256(), nullptr) == 1;
  for (size_t i = index; ok && i < bitstream.size(); ++i) {
    const KESTRO_BITSTREAM_BLOCK& block = bitstream[i];
    // Empty blocks are passed over, so a zero-size block may have null data.
    if (block.size == 0) continue;
    if (block.data == nullptr) {
      // Released first because KESTRO_ERROR does not come back to this function.
      KESTRO_RELEASE_ARRAY(section_sha);
      KESTRO_ERROR("Block %u of the section has %u bytes but no data", static_cast<unsigned>(i), block.size);
    }
    ok = EVP_DigestUpdate(sha256.get(), block.data, block.size) == 1;
  }
  unsigned int length = 0;
  // The length check ensures the whole 32-byte buffer was filled before its first word is read.
  ok = ok && EVP_DigestFinal_ex(sha256.get(), section_sha, &length) == 1 && length == SECTION_HASH_SIZE;
  if (!ok) {
    KESTRO_RELEASE_ARRAY(section_sha);
    KESTRO_ERROR("%s", "SHA256_Final(section_sha, &sha256) == 1");
  }
  const DWORD value = get_dword(section_sha);
  KESTRO_RELEASE_ARRAY(section_sha);
  return value;
}
