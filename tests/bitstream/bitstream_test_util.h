// Shared helpers of the bitstream tests: error texts, section fixtures and
// a reader that re-checks hash chains and route tables independently.
#pragma once
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestro_bitstream_format.h"
#include "kestro_test_support.h"

namespace bitstream_test {

constexpr DWORD SHA_256 = 171;
constexpr DWORD SHA_384 = 172;

// A tracked buffer of `size` bytes, each byte seeded from `seed`.
inline BYTE* make_buffer(DWORD size, DWORD seed) {
  BYTE* data = new BYTE[size]();
  KESTRO_TRACK_ARRAY(data);
  for (DWORD i = 0; i < size; ++i) data[i] = static_cast<BYTE>((seed * 131 + i * 7 + (i >> 8)) & 0xFF);
  return data;
}

inline KESTRO_BITSTREAM_BLOCK make_block(KESTRO_BISTREAM_BLOCK_TYPE type, DWORD size, DWORD seed) {
  return KESTRO_BITSTREAM_BLOCK(type, size, make_buffer(size, seed), false, std::string());
}

// Main and signature descriptor, then `count` blocks of `type`.
inline std::vector<KESTRO_BITSTREAM_BLOCK> make_section(DWORD count, KESTRO_BISTREAM_BLOCK_TYPE type) {
  std::vector<KESTRO_BITSTREAM_BLOCK> section;
  section.push_back(make_block(KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, 4096, 1));
  section.push_back(make_block(KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, 4096, 2));
  for (DWORD i = 0; i < count; ++i) section.push_back(make_block(type, 4096, 10 + i));
  return section;
}

// The holder's release of a section.
inline void release_section(std::vector<KESTRO_BITSTREAM_BLOCK>& section) {
  for (KESTRO_BITSTREAM_BLOCK& block : section) KESTRO_RELEASE_ARRAY(block.data);
  section.clear();
}

inline std::vector<BYTE> digest(const BYTE* data, size_t size, bool sha384) {
  std::vector<BYTE> out(sha384 ? 48 : 32);
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data, size, out.data(), &length, sha384 ? EVP_sha384() : EVP_sha256(), nullptr), 1);
  return out;
}

inline bool is_hash(const KESTRO_BITSTREAM_BLOCK& b) {
  return b.type == KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
         b.type == KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK;
}

// Re-reads a hashed section as the device would: every hash block holds
// the digests of the hashable blocks behind it and, last, of the next hash
// block; the descriptor routes and the route tables announce every block
// after the first hash block in order, with the store never empty before a
// block and never above `store_max`.
inline void verify_section(const std::vector<KESTRO_BITSTREAM_BLOCK>& s,
                           const std::vector<VOREN_TK_BLOCK_ROUTING>& first_routes, bool sha384, DWORD store_max) {
  const DWORD hb = sha384 ? 48 : 32;
  size_t first = 0;
  while (first < s.size() && !is_hash(s[first])) ++first;
  ASSERT_LT(first, s.size());
  std::deque<DWORD> store(first_routes.begin(), first_routes.end());
  for (size_t i = first; i < s.size(); ++i) {
    const KESTRO_BITSTREAM_BLOCK& b = s[i];
    EXPECT_EQ(b.hash_data, nullptr);
    if (i > first) {
      ASSERT_FALSE(store.empty()) << "no route for block " << i;
      EXPECT_EQ(store.front(), DWORD(b.routing)) << "block " << i;
      store.pop_front();
    }
    if (!is_hash(b)) continue;
    EXPECT_EQ(get_dword(b.data), 1u);
    const DWORD K = get_dword(b.data + 8), R = get_dword(b.data + 12);
    EXPECT_EQ(get_dword(b.data + 4), 16 + K * hb + 4 * ((R + 15) / 16));
    // Digests of what follows up to and including the next hash block.
    std::vector<std::vector<BYTE>> expected;
    for (size_t j = i + 1; j < s.size(); ++j) {
      if (s[j].hashable) expected.push_back(digest(s[j].data, s[j].size, sha384));
      if (is_hash(s[j])) break;
    }
    ASSERT_EQ(K, expected.size()) << "hash block " << i;
    for (DWORD k = 0; k < K; ++k)
      EXPECT_EQ(0, std::memcmp(b.data + 16 + k * hb, expected[k].data(), hb)) << "hash block " << i << " digest " << k;
    for (DWORD j = 0; j < R; ++j) store.push_back((b.data[16 + K * hb + j / 4] >> (2 * (j % 4))) & 3);
    EXPECT_LE(store.size(), store_max) << "hash block " << i;
    for (size_t z = 16 + K * hb + (R + 3) / 4; z < b.size; ++z) ASSERT_EQ(b.data[z], 0) << "tail of hash block " << i;
  }
  EXPECT_TRUE(store.empty());
}

}  // namespace bitstream_test
