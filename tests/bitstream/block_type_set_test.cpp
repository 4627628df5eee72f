/*
 * Compares the library's membership table of block type sets with lists written out by hand.
 * ALL_TYPES holds the block types to check, and SET_CASES holds one list per set. The first test
 * asks every set about every type, so a type wrongly added to a set or dropped from one fails at
 * that set and type. The section marker and the invalid type are not in ALL_TYPES, so they are
 * checked on their own. The second test checks the relations between sets that the set's users
 * rely on, for every type.
 */
#include <algorithm>
#include <vector>

#include "gtest/gtest.h"
#include "kestro_bitstream_format.h"

namespace {

using SET = KESTRO_BLOCK_TYPE_SET;

// Every type the lists are compared over; the new-section marker and the invalid type are left out
// here and tested separately, and a type missing from this list is never compared against any set.
const std::vector<KESTRO_BISTREAM_BLOCK_TYPE> ALL_TYPES = {KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK,
                                                           KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK,
                                                           KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK,
                                                           KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK,
                                                           KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK,
                                                           KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK,
                                                           KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK,
                                                           KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK,
                                                           KESTRO_CPU_BISTREAM_CMF_BLOCK,
                                                           KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK,
                                                           KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK,
                                                           KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK,
                                                           KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK,
                                                           KESTRO_CPU_BISTREAM_CERT_BLOCK,
                                                           KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK,
                                                           KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK,
                                                           KESTRO_CPU_BISTREAM_UPGRADE_DATA_BLOCK,
                                                           KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK,
                                                           KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK,
                                                           KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK,
                                                           KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK,
                                                           KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK};

// One set, a name used only in failure messages, and the exact types the set must hold.
struct SET_CASE {
  SET set;
  const char* name;
  std::vector<KESTRO_BISTREAM_BLOCK_TYPE> members;
};

// Each list written out by hand, as the writers, the encryption engine and
// the repacking use it.
const std::vector<SET_CASE> SET_CASES = {
    {SET::FIRMWARE_FILE,
     "firmware file",
     {KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK,
      KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK, KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK, KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK}},
    {SET::BITSTREAM_SECTION,
     "bitstream section",
     {KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK,
      KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK,
      KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK, KESTRO_CPU_BISTREAM_UPGRADE_DATA_BLOCK,
      KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK, KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK,
      KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK,
      KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK, KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK,
      KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK, KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK,
      KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK}},
    {SET::ENCRYPTION_SECTION,
     "encryption section",
     {KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK,
      KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK,
      KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK, KESTRO_CPU_BISTREAM_UPGRADE_DATA_BLOCK,
      KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK, KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK,
      KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK, KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK,
      KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK,
      KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK, KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK, KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK,
      KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK, KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK}},
    {SET::PASSED_THROUGH,
     "passed through",
     {KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK,
      KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK, KESTRO_CPU_BISTREAM_UPGRADE_DATA_BLOCK,
      KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK, KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK}},
    {SET::HASH,
     "hash",
     {KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK, KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK}},
    {SET::KEY,
     "key",
     {KESTRO_CPU_BISTREAM_KEYS_ACTION_BLOCK, KESTRO_CPU_BISTREAM_KEY_CHALLENGE_ACTION_BLOCK,
      KESTRO_DC0_BISTREAM_KEY_CHALLENGE_DATA_BLOCK, KESTRO_KEY_BISTREAM_KEY_DATA_BLOCK}},
    {SET::FULL_SIZE_DATA,
     "full-size data",
     {KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK,
      KESTRO_CPU_BISTREAM_FIXED_ACTION_BLOCK, KESTRO_DC0_BISTREAM_FIXED_DATA_BLOCK,
      KESTRO_DC1_BISTREAM_FIXED_DATA_BLOCK, KESTRO_CPU_BISTREAM_FIXED_DATA_BLOCK,
      KESTRO_CPU_BISTREAM_UPGRADE_ACTION_BLOCK, KESTRO_CPU_BISTREAM_UPGRADE_DATA_BLOCK,
      KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK,
      KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK, KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK, KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK}},
};

// True when the type appears in the list; order and repeats in the hand-written lists make no
// difference.
bool member(const std::vector<KESTRO_BISTREAM_BLOCK_TYPE>& list, KESTRO_BISTREAM_BLOCK_TYPE type) {
  return std::find(list.begin(), list.end(), type) != list.end();
}

TEST(BlockTypeSets, EveryListHoldsExactlyItsTypes) {
  // One case per set: with fewer cases some set would go unchecked, and with more the cases and
  // the set enum would be out of step.
  ASSERT_EQ(SET_CASES.size(), static_cast<size_t>(SET::COUNT));
  for (const SET_CASE& c : SET_CASES) {
    for (KESTRO_BISTREAM_BLOCK_TYPE type : ALL_TYPES) {
      // Checked both ways, so a type in the list must be in the set and a type left out of the
      // list must not be; failures name the list and the type in hex.
      EXPECT_EQ(kestro_block_type_has(type, c.set), member(c.members, type))
          << c.name << " list, type " << std::hex << static_cast<int32_t>(type);
    }
    // No list holds the section marker of the encryption data information
    // or the invalid type.
    EXPECT_FALSE(kestro_block_type_has(KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK, c.set)) << c.name;
    // Both codes are outside ALL_TYPES, so the loop above never reaches them and they are asked
    // about here.
    EXPECT_FALSE(kestro_block_type_has(KESTRO_INVALID_BITSTREAM_BLOCK, c.set)) << c.name;
  }
  // COUNT is only the bound of the enum, not a set, and asking it about a type gives false.
  EXPECT_FALSE(kestro_block_type_has(KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, SET::COUNT));
}

// How the lists relate, which is what their users rely on: what the
// encryption passes through sits in every packed section and is repacked
// whole; hash and key blocks never reach the assembler's packing.
TEST(BlockTypeSets, ListsRelateAsTheirUsersRelyOn) {
  for (KESTRO_BISTREAM_BLOCK_TYPE type : ALL_TYPES) {
    // Every failure below is tagged with the type in hex, because the checks themselves do not
    // name it.
    SCOPED_TRACE(testing::Message() << std::hex << static_cast<int32_t>(type));
    auto has = [&](SET set) { return kestro_block_type_has(type, set); };
    // Only one direction is checked: a firmware file type must also be a bitstream section and
    // full-size data type, as the DC0 HPS data type is in all three lists above.
    if (has(SET::FIRMWARE_FILE)) {
      EXPECT_TRUE(has(SET::BITSTREAM_SECTION) && has(SET::FULL_SIZE_DATA));
    }
    // Passed-through types, such as the DC1 fixed data type, must lie in the bitstream section,
    // encryption section and full-size data lists together.
    if (has(SET::PASSED_THROUGH)) {
      EXPECT_TRUE(has(SET::BITSTREAM_SECTION) && has(SET::ENCRYPTION_SECTION) && has(SET::FULL_SIZE_DATA));
    }
    // Key types belong to the encryption section but never to the bitstream section; the DC0 key
    // challenge data type is in one list and not the other.
    if (has(SET::KEY)) {
      EXPECT_TRUE(has(SET::ENCRYPTION_SECTION) && !has(SET::BITSTREAM_SECTION));
    }
    // Hash types are kept out of the encryption section, the full-size data and the key sets
    // alike.
    if (has(SET::HASH)) {
      EXPECT_TRUE(!has(SET::ENCRYPTION_SECTION) && !has(SET::FULL_SIZE_DATA) && !has(SET::KEY));
    }
  }
}

}  // namespace
