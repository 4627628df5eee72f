/*
 * Checks the piece builder behind common actions and the mapping from XML action tags to action
 * codes. Each built piece is appended to a block list as a header of two dwords, code then total
 * size, followed by zeroed content. A refused size leaves the list untouched. The fixture turns on
 * memory tracking, so TearDown can release every block's data and then require that no tracked
 * allocation is left.
 */
#include "kestro_test_access.h"
#include "kestro_test_support.h"

namespace {

class ActionPiece : public KestroTest {
 protected:
  void SetUp() override {
    KestroTest::SetUp();
    KESTRO_SETTING_MGR::set_memory_track(true);
  }
  void TearDown() override {
    // Each block's data is a tracked allocation, so it must be released here before the record
    // count is checked.
    for (KESTRO_BITSTREAM_BLOCK& block : blocks) KESTRO_RELEASE_ARRAY(block.data);
    blocks.clear();
    EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
    KestroTest::TearDown();
  }
  std::vector<KESTRO_BITSTREAM_BLOCK> blocks;
};

TEST_F(ActionPiece, SizeIsAtLeastTheHeaderAndWholeWords) {
  // Each size breaks a rule: 4, 0 and 6 are shorter than the 8-byte header, and 10 and 0xFFFFFFFE
  // leave a remainder of 2 when divided by 4.
  for (DWORD size : {4u, 10u, 0u, 6u, 0xFFFFFFFEu}) {
    expect_internal_error([&] { KESTRO_COMMON_ACTION_TEST_ACCESS::create(blocks, size); },
                          "size >= 8 && (size % 4) == 0");
    expect_internal_error([&] { KESTRO_COMMON_ACTION_TEST_ACCESS::create(blocks, 15, size); },
                          "size >= 8 && (size % 4) == 0");
    EXPECT_TRUE(blocks.empty()) << size;
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);

  // With only a size, the returned pointer is the block start itself and both header dwords stay
  // 0, unlike the coded form below, which returns the content just past the header.
  BYTE* header_only = KESTRO_COMMON_ACTION_TEST_ACCESS::create(blocks, 8);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].data, header_only);
  EXPECT_EQ(get_dword(header_only), 0u);
  EXPECT_EQ(get_dword(header_only + 4), 0u);
}

TEST_F(ActionPiece, PiecesAreZeroFilledTrackedAndAppendedInCallOrder) {
  BYTE* content = KESTRO_COMMON_ACTION_TEST_ACCESS::create(blocks, 15, 16);
  // A writer that copies five bytes leaves the last three at 0.
  const BYTE text[] = {'a', 'b', 'c', 'd', 'e'};
  std::copy(text, text + 5, content);
  KESTRO_COMMON_ACTION_TEST_ACCESS::create(blocks, 17, 24, KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK);
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 2u);

  ASSERT_EQ(blocks.size(), 2u);
  const KESTRO_BITSTREAM_BLOCK& first = blocks[0];
  EXPECT_EQ(content, first.data + 8);
  EXPECT_EQ(first.type, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  EXPECT_EQ(first.size, 16u);
  EXPECT_FALSE(first.pause_point);
  EXPECT_EQ(first.name, "");
  // The header is little-endian, code 15 then size 16, followed by the five copied bytes and three
  // zero bytes.
  const std::vector<BYTE> expected = {15, 0, 0, 0, 16, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0};
  EXPECT_EQ(std::vector<BYTE>(first.data, first.data + first.size), expected);

  const KESTRO_BITSTREAM_BLOCK& second = blocks[1];
  EXPECT_EQ(second.type, KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK);
  EXPECT_EQ(get_dword(second.data), 17u);
  EXPECT_EQ(get_dword(second.data + 4), 24u);
  // The 24-byte fixed piece has 16 content bytes after its header, and all of them are zero.
  EXPECT_EQ(std::count(second.data + 8, second.data + 24, 0), 16);
}

// The code is the "ACTION" value of the tag's name, whatever class serves it.
TEST_F(ActionPiece, CodeIsTheActionValueOfTheTagName) {
  struct {
    ZAV_COMMON_XML_ELEMENT* element;
    const char* name;
  } cases[] = {
      {new ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMENT_ACTION, "COMMENT_ACTION"},
      {new ZAV_COMMON_XML_VOREN_ASSEMBLER_CASTING_ACTION(ZAV_COMMON_XML_ENUM_MULTICAST_ACTION), "MULTICAST_ACTION"},
      {new ZAV_COMMON_XML_VOREN_ASSEMBLER_CASTING_ACTION(ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION),
       "MCAST_FILTER_ACTION"},
      {new ZAV_COMMON_XML_VOREN_ASSEMBLER_FIXED_ACTION, "FIXED_ACTION"},
      {new ZAV_COMMON_XML_VOREN_ASSEMBLER_CONFIG_DXR_ESRAM_ACTION, "CONFIG_DXR_ESRAM_ACTION"},
      {new ZAV_COMMON_XML_VOREN_ASSEMBLER_HPS_DOWNLOAD_ACTION, "HPS_DOWNLOAD_ACTION"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KESTRO_COMMON_ACTION_TEST_ACCESS::code(c.element), get_enum_from_string("ACTION", c.name)) << c.name;
    ZAV_COMMON_XML_ELEMENT::release(c.element);
  }
  // A tag without a code ends in the look-up's own error.
  ZAV_COMMON_XML_VOREN_ASSEMBLER_FLUSH flush;
  std::string lookup = error_text([] { get_enum_from_string("ACTION", "FLUSH"); });
  EXPECT_EQ(lookup, "Category ACTION, Name FLUSH");
  // Calling code() on a tag that has no ACTION value fails with exactly the look-up's message.
  expect_internal_error([&] { KESTRO_COMMON_ACTION_TEST_ACCESS::code(&flush); }, lookup);
  expect_internal_error([&] { KESTRO_COMMON_ACTION_TEST_ACCESS::code(nullptr); }, "action != NULL");
}

}  // namespace
