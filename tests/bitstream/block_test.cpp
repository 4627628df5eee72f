/*
 * Checks how the block type builds itself from a type code. Each code alone fixes the data type,
 * routing channel and hashable flag. A code with no valid data type or routing is refused, and the
 * failed condition comes back as the error text. The copying constructor takes a buffer of its
 * own. Last, it checks which type and size pairs the encryption data information accepts, and the
 * map from encryption types to bytes.
 */
#include "bitstream_test_util.h"

using namespace bitstream_test;

// Every type code derives its data type, channel and hashable flag.
TEST(BitstreamBlock, TypeFieldsFollowTheCode) {
  struct CASE {
    KESTRO_BISTREAM_BLOCK_TYPE type;
    DWORD data_type;
    VOREN_TK_BLOCK_ROUTING routing;
    bool hashable;
  };
  const CASE cases[] = {
      {KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 12, VOREN_BLOCK_ROUTING_TYPE1, true},
      {KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK, 8, VOREN_BLOCK_ROUTING_TYPE2, true},
      {KESTRO_CPU_BISTREAM_CMF_BLOCK, 0, VOREN_BLOCK_ROUTING_TYPE1, false},
      {KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK, 14, VOREN_BLOCK_ROUTING_FIFO1, true},
      {KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK, 4, VOREN_BLOCK_ROUTING_FIFO0, false},
      {KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK, 11, VOREN_BLOCK_ROUTING_TYPE1, false},
  };
  BYTE byte = 0;
  // One shared byte serves every case, since the fields under test depend only on the type code;
  // hash_data and sha384 come out null and false for each type, and the name is the one passed in.
  for (const CASE& c : cases) {
    KESTRO_BITSTREAM_BLOCK block(c.type, 1, &byte, true, "group");
    EXPECT_EQ(block.data_type, c.data_type) << std::hex << c.type;
    EXPECT_EQ(block.routing, c.routing) << std::hex << c.type;
    EXPECT_EQ(block.hashable, c.hashable) << std::hex << c.type;
    EXPECT_EQ(block.hash_data, nullptr);
    EXPECT_FALSE(block.sha384);
    EXPECT_EQ(block.name, "group");
  }
}

TEST(BitstreamBlock, InvalidTypesAreRefused) {
  BYTE byte = 0;
  // Each code fails a different check: the invalid type fails the type check, the new-section
  // marker has no data type, and 0x4010C has a data type but no routing.
  EXPECT_EQ(error_text([&] { KESTRO_BITSTREAM_BLOCK(KESTRO_INVALID_BITSTREAM_BLOCK, 1, &byte, false, ""); }),
            "type != KESTRO_INVALID_BITSTREAM_BLOCK");
  EXPECT_EQ(error_text([&] { KESTRO_BITSTREAM_BLOCK(KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK, 1, &byte, false, ""); }),
            "data_type != KESTRO_BITSTREAM_INVALID_DATA");
  EXPECT_EQ(error_text(
                [&] { KESTRO_BITSTREAM_BLOCK(static_cast<KESTRO_BISTREAM_BLOCK_TYPE>(0x4010C), 1, &byte, false, ""); }),
            "routing != VOREN_BLOCK_ROUTING_UNKNOWN");
  // set_type leaves the refused value in `type`.
  KESTRO_BITSTREAM_BLOCK block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 1, &byte, false, "");
  EXPECT_NE(error_text([&] { block.set_type(KESTRO_INVALID_BITSTREAM_BLOCK); }), "<no error>");
  EXPECT_EQ(block.type, KESTRO_INVALID_BITSTREAM_BLOCK);
}

TEST(BitstreamBlock, CopyingConstructorOwnsACopy) {
  const BYTE source[5] = {1, 2, 3, 4, 5};
  // Copying needs a non-null source and a size above zero; a zero size and a null source both
  // report that same condition.
  EXPECT_EQ(error_text([&] { KESTRO_BITSTREAM_BLOCK(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, source, 0); }),
            "t2 != NULL && size > 0");
  EXPECT_EQ(error_text([&] { KESTRO_BITSTREAM_BLOCK(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, nullptr, 4); }),
            "t2 != NULL && size > 0");
  KESTRO_BITSTREAM_BLOCK block(KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK, source, 5);
  // The block holds its own copy rather than the caller's array, so the test must release
  // block.data itself at the end; pause_point defaults to false and the name to empty.
  EXPECT_NE(block.data, source);
  EXPECT_EQ(0, std::memcmp(block.data, source, 5));
  EXPECT_EQ(block.size, 5u);
  EXPECT_FALSE(block.pause_point);
  EXPECT_TRUE(block.name.empty());
  EXPECT_EQ(block.data_type, 8u);
  KESTRO_RELEASE_ARRAY(block.data);
}

TEST(BitstreamBlock, EncryptionDataInfoCombinations) {
  struct CASE {
    KESTRO_BISTREAM_BLOCK_TYPE type;
    DWORD size;
    bool accepted;
  };
  // The new-section marker is accepted only with size 0, and the five listed data types only with
  // a size above 0; a marker of size 1, a data type of size 0 and 0x1010F of size 5 fall outside
  // both.
  const CASE cases[] = {{KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK, 0, true},
                        {KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK, 1, true},
                        {KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK, 7, true},
                        {KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK, 1, false},
                        {static_cast<KESTRO_BISTREAM_BLOCK_TYPE>(0x1010F), 5, false},
                        {KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 0, false}};
  for (const CASE& c : cases) {
    // A refusal yields the whole failed condition, so every refused case expects the same long
    // string, and an accepted one yields "<no error>".
    std::string error = error_text([&] { KESTRO_ENCRYPTION_DATA_INFO(c.type, c.size); });
    if (c.accepted) {
      EXPECT_EQ(error, "<no error>") << std::hex << c.type;
    } else {
      EXPECT_EQ(error,
                "(type == KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK && size == 0) || ((type == "
                "KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK || type == KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK || type == "
                "KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK || type == KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK || type == "
                "KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK) && size > 0)");
    }
  }
  // The map has six entries; setup data of DC1 maps to 4, and key challenge data has no entry at
  // all.
  EXPECT_EQ(M_KESTRO_ENCRYPTION_ENUM_TO_BYTE_MAP.at(KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK), 4);
  EXPECT_EQ(M_KESTRO_ENCRYPTION_ENUM_TO_BYTE_MAP.count(KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK), 0u);
  EXPECT_EQ(M_KESTRO_ENCRYPTION_ENUM_TO_BYTE_MAP.size(), 6u);
}
