// The ".dat" line format and the choice of title and comments per block type.
#include "dump_test_support.h"

namespace {
using dump_test::BLOCK_BYTES;
using dump_test::comment_of;
using dump_test::dump_block;
using dump_test::dump_lines;

using DumpPrint = KestroTest;

TEST_F(DumpPrint, BlockWithoutCommentsGivesPlainWords) {
  BLOCK_BYTES b;
  b.bytes[0] = 0x93;
  b.bytes[1] = 0x65;
  b.bytes[2] = 0x56;
  b.bytes[3] = 0x97;
  b.put(4092, 0x0000ABCD);
  auto lines = dump_lines([&](FILE* out) {
    KESTRO_COMMON::print_debug_bitstream(out, nullptr, _4K_SIZE_, b.data(), "Block #7 (Data) - Routing: DC0", false);
  });
  ASSERT_EQ(lines.size(), 1024u);
  EXPECT_EQ(lines[0], "97566593 // { Block #7 (Data) - Routing: DC0 }");
  EXPECT_EQ(lines[1], "00000000");
  EXPECT_EQ(lines[1023], "0000ABCD");
  // Without comments no line after the first carries the "//" separator, not even an empty one.
  for (size_t i = 1; i < lines.size(); ++i) ASSERT_EQ(lines[i].find("//"), std::string::npos) << i;
}

TEST_F(DumpPrint, CommentsOfOneWordAreJoinedInUnitOrder) {
  BLOCK_BYTES b;
  std::string* comments = KESTRO_COMMON::create_comment_array(_4K_SIZE_);
  comments[0] = "first";
  comments[6] = "B";
  // Byte 5 is set after byte 6, yet "A" is printed first: the join follows the byte order, not the
  // order the comments were written.
  comments[5] = "A";
  comments[4095] = "last";
  auto lines = dump_lines(
      [&](FILE* out) { KESTRO_COMMON::print_debug_bitstream(out, comments, _4K_SIZE_, b.data(), "T", false); });
  ASSERT_EQ(lines.size(), 1024u);
  // A comment on the first word comes before the braced title on the same line.
  EXPECT_EQ(lines[0], "00000000 // first { T }");
  EXPECT_EQ(lines[1], "00000000 // A + B");
  EXPECT_EQ(lines[1023], "00000000 // last");
}

// With the bit flag the array holds 8 entries per byte, so 32 entries make one printed word.
TEST_F(DumpPrint, BitModeGathersThirtyTwoBitsPerLine) {
  BLOCK_BYTES b;
  b.put(4, 0x12345678);
  std::string* comments = KESTRO_COMMON::create_comment_array(_4K_SIZE_ * 8);
  comments[32 + 31] = "TOP";
  comments[32 + 0] = "LOW";
  comments[32767] = "END";
  auto lines = dump_lines(
      [&](FILE* out) { KESTRO_COMMON::print_debug_bitstream(out, comments, _4K_SIZE_ * 8, b.data(), "T", true); });
  ASSERT_EQ(lines.size(), 1024u);
  EXPECT_EQ(lines[0], "00000000 // { T }");
  EXPECT_EQ(lines[1], "12345678 // LOW + TOP");
  EXPECT_EQ(lines[1023], "00000000 // END");
}

TEST_F(DumpPrint, PreconditionsAndWriteFailures) {
  BLOCK_BYTES b;
  const std::string byte_text = "output != NULL && block_size == _4K_SIZE_ && data != NULL && block_info.size()";
  const std::string bit_text = "output != NULL && block_size == (_4K_SIZE_ * 8) && data != NULL && block_info.size()";
  // An empty title, a null stream and a size that does not match the mode all fail the same
  // combined condition, so the message tells the input apart only by its text.
  expect_internal_error([&] { KESTRO_COMMON::print_debug_bitstream(stdout, nullptr, 4096, b.data(), "", false); },
                        byte_text);
  expect_internal_error([&] { KESTRO_COMMON::print_debug_bitstream(nullptr, nullptr, 4096, b.data(), "T", false); },
                        byte_text);
  // In bit mode 4096 is too small; the size must be 8 times the block's 4096 bytes.
  expect_internal_error([&] { KESTRO_COMMON::print_debug_bitstream(stdout, nullptr, 4096, b.data(), "T", true); },
                        bit_text);
  // The array is released also when the dump refuses it.
  KESTRO_SETTING_MGR::set_memory_track(true);
  std::string* comments = KESTRO_COMMON::create_comment_array(_4K_SIZE_);
  expect_internal_error([&] { KESTRO_COMMON::print_debug_bitstream(stdout, comments, 8192, nullptr, "T", false); },
                        byte_text);
  // No release follows the refused call, and the record count of zero shows the array was freed by
  // the call itself.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);

  // A stream that refuses the text is an error, not a silent success.
  FILE* read_only = std::fopen("/dev/null", "r");
  ASSERT_NE(read_only, nullptr);
  // A stream opened only for reading takes no output, and the error names the block by its title.
  expect_internal_error(
      [&] { KESTRO_COMMON::print_debug_bitstream(read_only, nullptr, 4096, b.data(), "Block #1", false); },
      "Failed to write the debug text of block \"Block #1\"");
  std::fclose(read_only);
}

// Each dump of an all-zero block is given counter 5, so every title carries "Block #5", and one
// block moves the counter to 6.
TEST_F(DumpPrint, TitlesByBlockType) {
  struct CASE {
    KESTRO_BISTREAM_BLOCK_TYPE type;
    const char* name;
    const char* title;
  };
  const CASE cases[] = {
      {KESTRO_CPU_BISTREAM_UPGRADE_DATA_BLOCK, "", "Block #5 (Upgrade Signature Descriptor) - Routing: CPU"},
      {KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK, "", "Block #5 (Firmware) - Routing: DC0"},
      {KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK, "", "Block #5 (Key Challenge data) - Routing: DC0"},
      {KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, "", "Block #5 (Data) - Routing: DC0"},
      {KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, "CRAM", "Block #5 (Data) - Routing: DC0 (data => CRAM)"},
      {KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK, "S", "Block #5 (Setup Data) - Routing: DC0"},
      {KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK, "", "Block #5 (HPS Data) - Routing: DC0"},
      {KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK, "", "Block #5 (Firmware) - Routing: DC1"},
      {KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, "ERAM", "Block #5 (Data) - Routing: DC1 (data => ERAM)"},
      {KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK, "", "Block #5 (Setup Data) - Routing: DC1"},
      {KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK, "", "Block #5 (Key Data) - Routing: KEY"},
      // Action blocks: an all-zero block holds no action.
      {KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, "", "Block #5 (Bitstream Action) - Routing: CPU"},
      {KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK, "", "Block #5 (Bitstream Action) - Routing: CPU"},
      {KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK, "", "Block #5 (Bitstream Action) - Routing: CPU"},
      {KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, "", "Block #5 (Firmware action) - Routing: CPU"},
      {KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK, "", "Block #5 (Firmware action) - Routing: CPU"},
      {KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK, "", "Block #5 (Signed Upgrader) - Routing: CPU"},
      // A signature descriptor without chains.
      {KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK, "", "Block #5 (Signature Descriptor) - Routing: CPU"},
  };
  for (const CASE& c : cases) {
    BLOCK_BYTES b;
    unsigned long counter = 5;
    auto lines = dump_block(b.block(c.type, c.name), counter);
    ASSERT_EQ(lines.size(), 1024u) << c.title;
    // The text before the brace may hold a field comment, so only the part from the title's brace
    // on is compared.
    EXPECT_EQ(lines[0].substr(lines[0].find('{')), std::string("{ ") + c.title + " }");
    EXPECT_EQ(counter, 6u) << c.title;
  }
}

TEST_F(DumpPrint, CmfSectionIsDumpedBlockByBlock) {
  // One block: only the descriptor, with the CMF field names.
  BLOCK_BYTES one(_4K_SIZE_);
  one.put(0, 0x62294895);
  unsigned long counter = 0;
  auto lines = dump_block(one.block(KESTRO_CPU_BISTREAM_CMF_BLOCK), counter);
  ASSERT_EQ(lines.size(), 1024u);
  EXPECT_EQ(lines[0], "62294895 // MAGIC_NUMBER { Block #0 (CMF Descriptor) - Routing: CPU }");
  EXPECT_EQ(comment_of(lines[80]), "SSBL_CODE_SHA_384");
  EXPECT_EQ(comment_of(lines[240]), "SHA_384");
  EXPECT_EQ(counter, 1u);

  // Three blocks: descriptor, signature descriptor (no chains), plain CMF.
  BLOCK_BYTES three(3 * _4K_SIZE_);
  // The counter moves from 10 to 13, one number per 4096-byte block of the section.
  counter = 10;
  lines = dump_block(three.block(KESTRO_CPU_BISTREAM_CMF_BLOCK), counter);
  ASSERT_EQ(lines.size(), 3072u);
  EXPECT_EQ(lines[0], "00000000 // MAGIC_NUMBER { Block #10 (CMF Descriptor) - Routing: CPU }");
  EXPECT_EQ(
      lines[1024],
      "00000000 // SHA384 Hash over CMF descriptor block { Block #11 (CMF Signature Descriptor) - Routing: CPU }");
  EXPECT_EQ(lines[2048], "00000000 // { Block #12 (CMF) - Routing: CPU }");
  EXPECT_EQ(counter, 13u);

  // A family outside the first base flow: no descriptor comments, no error.
  counter = 0;
  // For an unsupported family the descriptor keeps its title but loses its field names, and the
  // call does not fail.
  lines = dump_block(one.block(KESTRO_CPU_BISTREAM_CMF_BLOCK), counter, "otherfamily");
  EXPECT_EQ(lines[0], "62294895 // { Block #0 (CMF Descriptor) - Routing: CPU }");
}

TEST_F(DumpPrint, CertificateIsTwoBlocks) {
  BLOCK_BYTES cert(2 * _4K_SIZE_);
  unsigned long counter = 2;
  // The family is passed in the "_family" form with upper case and still yields the field names.
  auto lines = dump_block(cert.block(KESTRO_CPU_BISTREAM_CERT_BLOCK), counter, "TUSKAR_family");
  ASSERT_EQ(lines.size(), 2048u);
  EXPECT_EQ(lines[0], "00000000 // MAGIC_NUMBER { Block #2 (CERT Descriptor) - Routing: CPU }");
  EXPECT_EQ(comment_of(lines[64]), "DEVICE_IDENTITY #1");
  EXPECT_EQ(comment_of(lines[120]), "DEVICE_IDENTITY #8");
  // CRC32 names the last word of the first block, and the second block opens as the signature
  // descriptor.
  EXPECT_EQ(comment_of(lines[1023]), "CRC32");
  EXPECT_EQ(
      lines[1024],
      "00000000 // SHA384 Hash over CERT descriptor block { Block #3 (CERT Signature Descriptor) - Routing: CPU }");
  EXPECT_EQ(counter, 4u);
}

TEST_F(DumpPrint, BlockShapeErrors) {
  unsigned long counter = 0;
  BLOCK_BYTES single;
  // A certificate must be exactly two blocks; a single block is refused before any line is
  // written.
  expect_internal_error([&] { dump_block(single.block(KESTRO_CPU_BISTREAM_CERT_BLOCK), counter); },
                        "block_size == (2 * _4K_SIZE_)");
  BLOCK_BYTES two(2 * _4K_SIZE_);
  expect_internal_error([&] { dump_block(two.block(KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK), counter); },
                        "block.size == _4K_SIZE_");
  BLOCK_BYTES odd(100);
  expect_internal_error([&] { dump_block(odd.block(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK), counter); },
                        "block.size > 0 && (block.size % _4K_SIZE_) == 0");
  // A CMF section marked hashable.
  BLOCK_BYTES cmf;
  KESTRO_BITSTREAM_BLOCK hashable = cmf.block(KESTRO_CPU_BISTREAM_CMF_BLOCK);
  hashable.hashable = true;
  // A CMF section must have the first routing type and must not be hashable; setting the flag
  // alone is enough to refuse it.
  expect_internal_error([&] { dump_block(hashable, counter); },
                        "block.routing == VOREN_BLOCK_ROUTING_TYPE1 && !block.hashable");
  // A type that no table row names.
  BLOCK_BYTES other;
  expect_internal_error([&] { dump_block(other.block(static_cast<KESTRO_BISTREAM_BLOCK_TYPE>(0x20003)), counter); },
                        "Unknown bitstream block 00020003");
  // None of the refused dumps moved the counter, so a failed dump uses no block number.
  EXPECT_EQ(counter, 0u);
}

}  // namespace
