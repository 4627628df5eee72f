/*
 * Checks how a main descriptor block receives the digest of a hash block and a packed route word,
 * and how get_section_hash reduces a section's SHA-256 to one word. DESCRIPTOR_SECTION builds a
 * section, retypes block 2 as the hash block and snapshots block 0. Each test can then call insert
 * and ask changed() which descriptor bytes moved. Refused calls are checked through error_text,
 * and the skipped case through captured messages.
 */
#include "bitstream_test_util.h"
#include "zav_common.h"

using namespace bitstream_test;

namespace {
// A main descriptor, a signature descriptor and a hash block at index 2.
struct DESCRIPTOR_SECTION {
  DESCRIPTOR_SECTION() : blocks(make_section(1, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK)) {
    blocks[2].set_type(KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK);
    // The snapshot is taken after block 2 is retyped, so changed() reports only what insert writes
    // into block 0.
    before.assign(blocks[0].data, blocks[0].data + 4096);
  }
  ~DESCRIPTOR_SECTION() { release_section(blocks); }
  // Byte 192 of the main descriptor holds the digest and byte 188 the route word.
  void insert(DWORD hash, std::vector<VOREN_TK_BLOCK_ROUTING> routes, DWORD main_index = 0, DWORD hash_index = 2) {
    KESTRO_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(blocks, hash, std::move(routes), main_index,
                                                                   hash_index, 192, 188);
  }
  // Offsets of the main descriptor bytes that changed.
  std::vector<DWORD> changed() const {
    std::vector<DWORD> at;
    for (DWORD i = 0; i < 4096; ++i)
      if (blocks[0].data[i] != before[i]) at.push_back(i);
    return at;
  }
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
  std::vector<BYTE> before;
};
}  // namespace

TEST(MainDescriptor, RouteWordPacksTwoBitsPerRouteAfterTheHashBlocksOwn) {
  DESCRIPTOR_SECTION s;
  s.insert(SHA_256, {VOREN_BLOCK_ROUTING_FIFO0, VOREN_BLOCK_ROUTING_FIFO1, VOREN_BLOCK_ROUTING_TYPE2});
  // From the low end, 0xD2 holds the pairs 2, 0, 1 and 3: the hash block's own route first, then
  // FIFO0, FIFO1 and TYPE2 in list order.
  EXPECT_EQ(get_dword(s.blocks[0].data + 188), 0xD2u);
  s.insert(SHA_256, std::vector<VOREN_TK_BLOCK_ROUTING>(15, VOREN_BLOCK_ROUTING_TYPE2));
  // The low pair 2 and 15 pairs of 3 fill all 32 bits as 0xFFFFFFFE, so 15 routes is the most that
  // fits.
  EXPECT_EQ(get_dword(s.blocks[0].data + 188), 0xFFFFFFFEu);
  // Refused route lists write nothing at all.
  DESCRIPTOR_SECTION t;
  EXPECT_EQ(error_text([&] { t.insert(SHA_256, std::vector<VOREN_TK_BLOCK_ROUTING>(16, VOREN_BLOCK_ROUTING_TYPE2)); }),
            "routes.size() < 16");
  EXPECT_EQ(error_text([&] {
              t.insert(SHA_256, {VOREN_BLOCK_ROUTING_FIFO0, VOREN_BLOCK_ROUTING_UNKNOWN});
            }),
            "DWORD(routes.back()) <= 3");
  EXPECT_TRUE(t.changed().empty());
}

TEST(MainDescriptor, DigestOfTheFirstHashBlockFillsOnlyItsWidth) {
  // SHA-256 fills bytes 192 to 223, and SHA-384 fills bytes 192 to 239.
  for (bool sha384 : {false, true}) {
    DESCRIPTOR_SECTION s;
    s.insert(sha384 ? SHA_384 : SHA_256, {});
    const std::vector<BYTE> want = digest(s.blocks[2].data, 4096, sha384);
    EXPECT_EQ(0, std::memcmp(s.blocks[0].data + 192, want.data(), want.size()));
    const std::vector<DWORD> changed = s.changed();
    ASSERT_FALSE(changed.empty());
    EXPECT_GE(changed.front(), 192u);
    EXPECT_LE(changed.back(), sha384 ? 239u : 223u);
  }
}

TEST(MainDescriptor, DescriptorNotBeforeTheHashBlockIsSkippedWithAWarning) {
  DESCRIPTOR_SECTION s;
  std::vector<ZAV_COMMON_MSG_RECORD> printed;
  ZAV_COMMON_MSG::set_capture(&printed);
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  // Main index 2 is not before hash index 2, so only a warning is printed.
  s.insert(SHA_256, {VOREN_BLOCK_ROUTING_FIFO0}, 2, 2);
  KESTRO_SETTING_MGR::set_standalone_exe(false);
  ZAV_COMMON_MSG::set_capture(nullptr);
  EXPECT_TRUE(s.changed().empty());
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].type, 1u);
  EXPECT_EQ(printed[0].text,
            "Skip inserting hash and route info to main descriptor (index 2) because the hash block index is 2");
  EXPECT_EQ(error_text([&] { s.insert(SHA_256, {}, 0, 3); }), "hash_block_index < DWORD(bitstream.size())");
  EXPECT_EQ(error_text([&] {
              // A direct call can pass a hash offset other than 192, and that offset is checked
              // against the block size.
              KESTRO_BITSTREAM_FORMAT::insert_main_descriptor_hash_and_route(s.blocks, SHA_256, {}, 0, 2, 4060, 188);
            }),
            "Main descriptor hash field at offset 4060 does not fit a block of 4096 bytes");
}

TEST(SectionHash, FirstWordOfTheSha256OfTheBlocksFromTheIndex) {
  std::vector<KESTRO_BITSTREAM_BLOCK> s = make_section(1, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  EXPECT_EQ(KESTRO_BITSTREAM_FORMAT::get_section_hash(s, 3), 0u);
  EXPECT_EQ(KESTRO_BITSTREAM_FORMAT::get_section_hash(s, 2), get_dword(digest(s[2].data, 4096, false).data()));
  // From index 1, the digest covers blocks 1 and 2 joined.
  std::vector<BYTE> all(s[1].data, s[1].data + 4096);
  all.insert(all.end(), s[2].data, s[2].data + 4096);
  EXPECT_EQ(KESTRO_BITSTREAM_FORMAT::get_section_hash(s, 1), get_dword(digest(all.data(), all.size(), false).data()));
  release_section(s);
}
