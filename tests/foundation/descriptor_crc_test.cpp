// Descriptor-block CRC, signature-block update and digest text.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "kestro_common.h"
#include "kestro_test_support.h"
#include "zav_common.h"

namespace {

// Turns a hex string into bytes, two digits at a time. The condition i + 1 < size drops a trailing
// odd digit, and stoul throws on a pair that is not hex. For example, "0aFF" gives {0x0A, 0xFF}.
std::vector<uint8_t> hex_bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// SHA-384 of 4096 zero bytes, and of the zero block once its CRC is stored.
const char* const SHA384_ZERO_BLOCK =
    "c0e59a3e3ffbd3b5c75428fb36432facabc745944296ff515f737c4fef4efc64586809f7a16f56354a1eaecf2aa8d774";
// This is the digest expected once update({}, {}, {}) has stored the CRC in the last four bytes of
// a zero block. It is used in the second half of SignatureBlockGetsDigestCountAndCrc.
const char* const SHA384_ZERO_DESCRIPTOR =
    "ac8332dc7dd1ca45c00c57f2f35fa236a0141a299908bf0d141c9216c6136ea019c8c2162044435fda8c052022cacb74";
// Complemented MSB-first CRC-32 of 4092 zero bytes.
constexpr uint32_t ZERO_BLOCK_CRC = 0x9120DC06;

// Each test starts from a fresh 4096-byte zero block. TearDown drops the message capture and the
// setting manager, so stand-alone mode or a capture turned on by one test does not reach the next.
class DescriptorCrcTest : public ::testing::Test {
 protected:
  void SetUp() override { block.assign(4096, 0); }
  void TearDown() override {
    ZAV_COMMON_MSG::set_capture(nullptr);
    KESTRO_SETTING_MGR::delete_mgr();
  }
  // The three lists are parallel: entry i writes size[i] bytes from data[i] at offset index[i] of
  // the block. The cases below show that the CRC over bytes 0..4091 is then stored at 0xFFC.
  void update(std::vector<uint32_t> index, std::vector<uint32_t> size, std::vector<uint8_t*> data) {
    uint8_t* p = block.data();
    KESTRO_COMMON::update_block_with_crc(p, index, size, data);
  }
  std::vector<uint8_t> block;
};

// With no patches, only the CRC field changes. 0xFFC is 4092, so the CRC covers 4092 bytes (4092 *
// 8 bits in the calls below). It is stored least significant byte first, so block[0xFFC] holds
// 0x06 of 0x9120DC06.
TEST_F(DescriptorCrcTest, EmptyListsOnlyRenewTheCrc) {
  update({}, {}, {});
  EXPECT_EQ(ZERO_BLOCK_CRC, get_dword(&block[0xFFC]));
  EXPECT_EQ(0x06, block[0xFFC]);  // least significant byte first
  EXPECT_TRUE(KESTRO_COMMON::is_all_zero(block.data(), 0xFFC));
}

// Patches apply in list order. The second patch (offset 0x12, 2 bytes) overwrites the last two
// bytes of the first (0x10..0x13), so {1, 2, 3, 4} ends as {1, 2, 9, 9}. The expected CRC is
// MSB-first, starts at 0xFFFFFFFF, uses polynomial 0x04C11DB7 and is complemented.
TEST_F(DescriptorCrcTest, PatchesApplyInOrderAndTheCrcCoversThem) {
  uint8_t first[4] = {1, 2, 3, 4};
  uint8_t second[2] = {9, 9};
  update({0x10, 0x12}, {4, 2}, {first, second});
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 9, 9}), std::vector<uint8_t>(block.begin() + 0x10, block.begin() + 0x14));
  EXPECT_EQ(~ZAV_COMMON::msb_calculate_crc32(block.data(), 0, 4092 * 8, 0xFFFFFFFF, 0x04C11DB7, true),
            get_dword(&block[0xFFC]));
  EXPECT_NE(ZERO_BLOCK_CRC, get_dword(&block[0xFFC]));
}

// A 6-byte patch at 4090 reaches byte 4095. Bytes 4092..4095 are then replaced by the CRC, so only
// 0xAA and 0xBB at 4090 and 4091 survive, and the CRC covers them, as the 4092-byte expected
// buffer shows.
TEST_F(DescriptorCrcTest, PatchIntoTheCrcFieldIsOverwritten) {
  uint8_t patch[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  update({4090}, {6}, {patch});
  EXPECT_EQ(0xAA, block[4090]);
  EXPECT_EQ(0xBB, block[4091]);
  std::vector<uint8_t> expected(4092, 0);
  expected[4090] = 0xAA;
  expected[4091] = 0xBB;
  EXPECT_EQ(~ZAV_COMMON::msb_calculate_crc32(expected.data(), 0, 4092 * 8, 0xFFFFFFFF, 0x04C11DB7, true),
            get_dword(&block[0xFFC]));
}

// Every list is checked before any byte is written. The first call fails on its second patch (4094
// + 4 = 4098 > 4096) although its first patch is in range, and the comparison with `before` shows
// the block is untouched after all six failures.
TEST_F(DescriptorCrcTest, BadPatchesFailBeforeAnyByteChanges) {
  uint8_t patch[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const std::vector<uint8_t> before = block;
  expect_internal_error(
      [&] {
        update({0, 4094}, {4, 4}, {patch, patch});
      },
      "(update_index.front() + update_size.front()) <= _4K_SIZE_");
  // An index of 4096 is refused even with size 0, so the start itself must lie inside the block.
  expect_internal_error([&] { update({0, 4096}, {4, 0}, {patch, patch}); }, "update_index.front() < _4K_SIZE_");
  // 32-bit index + size would wrap to a small number.
  expect_internal_error([&] { update({16}, {0xFFFFFFF8}, {patch}); },
                        "(update_index.front() + update_size.front()) <= _4K_SIZE_");
  // Lists of different lengths are refused: here two indices meet one size, and below one index
  // meets no data pointer.
  expect_internal_error(
      [&] {
        update({0, 8}, {4}, {patch, patch});
      },
      "update_index.size() == update_size.size() && update_index.size() == update_data.size()");
  expect_internal_error([&] { update({0}, {4}, {}); },
                        "update_index.size() == update_size.size() && update_index.size() == update_data.size()");
  // A null data pointer passes only with size 0, as the check text says.
  expect_internal_error([&] { update({0}, {4}, {nullptr}); },
                        "update_data.front() != NULL || update_size.front() == 0");
  EXPECT_EQ(before, block);
  // A null block is refused even when all three lists are empty.
  uint8_t* null_block = nullptr;
  expect_internal_error([&] { KESTRO_COMMON::update_block_with_crc(null_block, {}, {}, {}); }, "block != NULL");
}

// The SHA-384 of the 4096-byte main descriptor goes into the first 48 bytes of the signature
// block, and byte 48 keeps its 0x5A fill. The list length is written as a dword at 0xF00 (3 for
// {7, 8, 9}), and the CRC of the signature block's first 4092 bytes goes to 0xFFC.
TEST_F(DescriptorCrcTest, SignatureBlockGetsDigestCountAndCrc) {
  std::vector<uint8_t> main_descriptor(4096, 0);
  std::vector<uint8_t> signature(4096, 0x5A);
  KESTRO_COMMON::update_signature_block(main_descriptor.data(), signature.data(), 0, {7, 8, 9});
  EXPECT_EQ(hex_bytes(SHA384_ZERO_BLOCK), std::vector<uint8_t>(signature.begin(), signature.begin() + 48));
  EXPECT_EQ(0x5A, signature[48]);
  EXPECT_EQ(3u, get_dword(&signature[0xF00]));
  // With an empty list, the count field at 0xF00 keeps its old fill instead of becoming 0.
  std::vector<uint8_t> no_entries(4096, 0x5A);
  KESTRO_COMMON::update_signature_block(main_descriptor.data(), no_entries.data(), 0, {});
  EXPECT_EQ(0x5A5A5A5Au, get_dword(&no_entries[0xF00]));  // an empty list writes no count
  EXPECT_EQ(~ZAV_COMMON::msb_calculate_crc32(signature.data(), 0, 4092 * 8, 0xFFFFFFFF, 0x04C11DB7, true),
            get_dword(&signature[0xFFC]));

  // The usual order: main descriptor CRC first, then the signature block.
  std::vector<uint8_t> zero_signature(4096, 0);
  // Storing the main block's CRC first changes the bytes the digest covers. The signature
  // therefore holds the digest of the zero block with its CRC, not of plain zeros; updating the
  // signature first would leave it with a digest of the block before its CRC.
  update({}, {}, {});
  KESTRO_COMMON::update_signature_block(block.data(), zero_signature.data(), 0, {1, 2, 3});
  EXPECT_EQ(hex_bytes(SHA384_ZERO_DESCRIPTOR),
            std::vector<uint8_t>(zero_signature.begin(), zero_signature.begin() + 48));
  EXPECT_EQ(0x73C75DA5u, get_dword(&zero_signature[0xFFC]));
}

// A null main descriptor with an empty list writes neither digest nor count. Bytes 0..4091 keep
// 0x5A and only the CRC is stored, while a null signature block is refused.
TEST_F(DescriptorCrcTest, NullMainDescriptorAndEmptyListTouchOnlyTheCrc) {
  std::vector<uint8_t> signature(4096, 0x5A);
  KESTRO_COMMON::update_signature_block(nullptr, signature.data(), 0, {});
  for (size_t i = 0; i < 4092; ++i) ASSERT_EQ(0x5A, signature[i]) << i;
  EXPECT_EQ(~ZAV_COMMON::msb_calculate_crc32(signature.data(), 0, 4092 * 8, 0xFFFFFFFF, 0x04C11DB7, true),
            get_dword(&signature[0xFFC]));
  expect_internal_error([] { KESTRO_COMMON::update_signature_block(nullptr, nullptr, 0, {}); },
                        "signature_block != NULL");
}

// One changed main byte at offset 100 changes bytes 0..47 of the signature block and, through
// them, its CRC. Bytes 48..4091 stay equal.
TEST_F(DescriptorCrcTest, OneChangedMainByteChangesDigestAndCrc) {
  std::vector<uint8_t> main_descriptor(4096, 0);
  std::vector<uint8_t> a(4096, 0);
  std::vector<uint8_t> b(4096, 0);
  KESTRO_COMMON::update_signature_block(main_descriptor.data(), a.data(), 0, {});
  main_descriptor[100] = 1;
  KESTRO_COMMON::update_signature_block(main_descriptor.data(), b.data(), 0, {});
  EXPECT_NE(std::vector<uint8_t>(a.begin(), a.begin() + 48), std::vector<uint8_t>(b.begin(), b.begin() + 48));
  EXPECT_EQ(std::vector<uint8_t>(a.begin() + 48, a.begin() + 4092),
            std::vector<uint8_t>(b.begin() + 48, b.begin() + 4092));
  EXPECT_NE(get_dword(&a[0xFFC]), get_dword(&b[0xFFC]));
}

// The progress line appears only in stand-alone mode and only for a non-zero index. Its indent is
// the info offset (2 here) and its type is 0, so neither the first call (not stand-alone) nor the
// third (index 0) prints.
TEST_F(DescriptorCrcTest, MessageOnlyForNonZeroIndexInStandaloneMode) {
  std::vector<ZAV_COMMON_MSG_RECORD> printed;
  ZAV_COMMON_MSG::set_capture(&printed);
  std::vector<uint8_t> main_descriptor(4096, 0);
  std::vector<uint8_t> signature(4096, 0);
  KESTRO_COMMON::update_signature_block(main_descriptor.data(), signature.data(), 5, {});
  EXPECT_TRUE(printed.empty());
  KESTRO_SETTING_MGR::set_standalone_exe(true);
  KESTRO_SETTING_MGR::set_info_offset(2);
  KESTRO_COMMON::update_signature_block(main_descriptor.data(), signature.data(), 0, {});
  EXPECT_TRUE(printed.empty());
  KESTRO_COMMON::update_signature_block(main_descriptor.data(), signature.data(), 5, {});
  ASSERT_EQ(1u, printed.size());
  EXPECT_EQ(0u, printed[0].type);
  EXPECT_EQ(2u, printed[0].indent);
  EXPECT_EQ("Inserting hash value of main descriptor to signature descriptor at index 5", printed[0].text);
}

// The flag picks lower-case (true) or upper-case (false) hex text for the same SHA-256 of the
// three bytes.
TEST_F(DescriptorCrcTest, Sha256TextKeepsTheCaseFlag) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
            KESTRO_COMMON::get_block_sha256_string(abc, 3, true));
  EXPECT_EQ("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
            KESTRO_COMMON::get_block_sha256_string(abc, 3, false));
}

}  // namespace
