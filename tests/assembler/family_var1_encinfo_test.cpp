// Encryption data information: the run's entry list, the 4 KB record blocks
// of a section, their continuation when a record fills, and the encryption
// engine reading back what the assembler wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "family_var1_fixture.h"
#include "kestro_data_info_record.h"
#include "kestro_encryption_test_access.h"

namespace {

class FamilyVar1EncInfo : public FamilyVar1Fixture<> {
 protected:
  void SetUp() override {
    FamilyVar1Fixture::SetUp();
    new_assembler("tk5");
  }
  void TearDown() override {
    // Blocks do not own their bytes: the section's holder releases them.
    if (record_unplaced()) KESTRO_RELEASE_ARRAY(assembler->m_encryption_data_info_pointer);
    for (KESTRO_BITSTREAM_BLOCK& block : section) KESTRO_RELEASE_ARRAY(block.data);
    FamilyVar1Fixture::TearDown();
  }
  bool record_unplaced() const {
    for (const KESTRO_BITSTREAM_BLOCK& block : section)
      if (block.data == assembler->m_encryption_data_info_pointer) return false;
    return assembler->m_encryption_data_info_pointer != nullptr;
  }

  // A section as the section writer leaves it: main and signature
  // descriptors, the section marker in the list, record 0 behind the
  // descriptors and the insertion index just behind it; then one data block.
  void start_section() {
    for (KESTRO_BISTREAM_BLOCK_TYPE type :
         {KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK, KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK}) {
      BYTE* data = new BYTE[4096]();
      KESTRO_TRACK_ARRAY(data);
      section.push_back(KESTRO_BITSTREAM_BLOCK(type, 4096, data, false, ""));
    }
    assembler->m_section_bitstream = &section;
    assembler->add_encryption_data_info(KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK, 0);
    assembler->add_encryption_data_info_name(0);
    assembler->add_bitstream(4096, assembler->m_encryption_data_info_pointer, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK,
                             false, "");
    assembler->m_encryption_data_info_block = static_cast<DWORD>(section.size());
    BYTE* data = new BYTE[4096]();
    KESTRO_TRACK_ARRAY(data);
    section.push_back(KESTRO_BITSTREAM_BLOCK(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 4096, data, false, "d"));
  }

  static DWORD word(const BYTE* record, DWORD offset) { return get_dword(record + offset); }
  // The CRC register over bytes 0 to 4091, from the descriptor CRC (its
  // complement), so the check does not lean on the writer's own helper.
  static DWORD crc_register(const BYTE* record) { return ~KESTRO_COMMON::get_descriptor_crc(record, 4092); }

  std::vector<KESTRO_BITSTREAM_BLOCK> section;
};

TEST_F(FamilyVar1EncInfo, RecordHeaderAndEntryWords) {
  assembler->add_encryption_data_info_name(7);
  const BYTE* record = assembler->m_encryption_data_info_pointer;
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(word(record, 0), static_cast<DWORD>(get_enum_from_string("ACTION", "COMMENT_ACTION")));
  EXPECT_EQ(word(record, 4), 4096u);
  EXPECT_EQ(std::memcmp(record + 8, KESTRO_ENCRYPTION_DATA_INFO_NAME, 64), 0);
  EXPECT_EQ(word(record, 72), 7u);
  EXPECT_EQ(assembler->m_encryption_data_info_index, 76u);
  EXPECT_EQ(word(record, 4092), crc_register(record));

  // code | size << 8: DC0 set-up is code 3.
  assembler->add_encryption_data_info(KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK, 0x10000);
  assembler->add_encryption_data_info(KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK, 0xFFFFFF);
  EXPECT_EQ(word(record, 76), 0x01000003u);
  EXPECT_EQ(word(record, 80), 0xFFFFFF02u);
  EXPECT_EQ(assembler->m_encryption_data_info_index, 84u);
  // The CRC is the register itself, renewed with every entry.
  EXPECT_EQ(word(record, 4092), crc_register(record));
  EXPECT_NE(word(record, 4092), KESTRO_COMMON::get_descriptor_crc(record, 4092));
  for (DWORD at = 84; at < 4092; at += 4) ASSERT_EQ(word(record, at), 0u) << at;
  ASSERT_EQ(assembler->m_encryption_data_info.size(), 2u);
  EXPECT_EQ(assembler->m_encryption_data_info[0].type, KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK);
  EXPECT_EQ(assembler->m_encryption_data_info[0].size, 0x10000u);
}

TEST_F(FamilyVar1EncInfo, WithoutARecordOnlyTheListGrows) {
  assembler->add_encryption_data_info(KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK, 0);
  assembler->add_encryption_data_info(KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK, 5);
  EXPECT_EQ(assembler->m_encryption_data_info.size(), 2u);
  EXPECT_EQ(assembler->m_encryption_data_info_pointer, nullptr);
  EXPECT_EQ(assembler->m_encryption_data_info_index, 0u);
}

TEST_F(FamilyVar1EncInfo, InvalidEntriesAreRefusedBeforeAnythingIsWritten) {
  assembler->add_encryption_data_info_name(0);
  const BYTE* record = assembler->m_encryption_data_info_pointer;
  const std::vector<BYTE> before(record, record + 4096);
  // The entry's own check: the marker only with size 0, data only above 0,
  // no DC1 HPS data and no other block type.
  const struct {
    KESTRO_BISTREAM_BLOCK_TYPE type;
    DWORD size;
  } refused[] = {{KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 0},
                 {KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK, 1},
                 {static_cast<KESTRO_BISTREAM_BLOCK_TYPE>(0x1010F), 16},
                 {KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 16}};
  for (const auto& entry : refused) {
    try {
      assembler->add_encryption_data_info(entry.type, entry.size);
      ADD_FAILURE() << std::hex << entry.type << " " << entry.size;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("(type == KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK && size == 0)", 0), 0u)
          << e.what();
    }
  }
  EXPECT_TRUE(assembler->m_encryption_data_info.empty());
  // A size past 24 bits cannot be written into a record.
  expect_internal_error([&] { assembler->add_encryption_data_info(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 0x1000000); },
                        "size <= 0xFFFFFF");
  EXPECT_EQ(std::vector<BYTE>(record, record + 4096), before);
  EXPECT_EQ(assembler->m_encryption_data_info_index, 76u);
}

TEST_F(FamilyVar1EncInfo, RecordStateIsChecked) {
  assembler->add_encryption_data_info_name(0);
  expect_internal_error([&] { assembler->add_encryption_data_info_name(1); }, "m_encryption_data_info_pointer == NULL");
  // A write position that is not a slot of the record.
  const struct {
    DWORD index;
    const char* text;
  } bad_index[] = {
      {0, "m_encryption_data_info_index > 0 && m_encryption_data_info_index < _4K_SIZE_"},
      {4096, "m_encryption_data_info_index > 0 && m_encryption_data_info_index < _4K_SIZE_"},
      {78, "(m_encryption_data_info_index % 4) == 0"},
  };
  for (const auto& c : bad_index) {
    assembler->m_encryption_data_info_index = c.index;
    expect_internal_error([&] { assembler->add_encryption_data_info(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 4); },
                          c.text);
  }
  // No record, yet a write position left over.
  KESTRO_RELEASE_ARRAY(assembler->m_encryption_data_info_pointer);
  assembler->m_encryption_data_info_index = 80;
  expect_internal_error([&] { assembler->add_encryption_data_info_name(0); }, "m_encryption_data_info_index == 0");
  EXPECT_EQ(assembler->m_encryption_data_info_pointer, nullptr);
}

TEST_F(FamilyVar1EncInfo, FullRecordOpensTheNextRightBehindIt) {
  start_section();
  BYTE* record0 = assembler->m_encryption_data_info_pointer;
  for (DWORD i = 1; i <= 1003; ++i) assembler->add_encryption_data_info(KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK, i);
  EXPECT_EQ(assembler->m_encryption_data_info_index, 4088u);
  EXPECT_EQ(section.size(), 4u);
  // The 1004th entry takes the last slot and opens record 1 at once.
  assembler->add_encryption_data_info(KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK, 0xABCDEF);
  EXPECT_EQ(word(record0, 4088), 0xABCDEF05u);
  EXPECT_EQ(word(record0, 4092), crc_register(record0));
  ASSERT_EQ(section.size(), 5u);
  EXPECT_EQ(section[2].data, record0);
  const KESTRO_BITSTREAM_BLOCK& next = section[3];
  EXPECT_EQ(next.type, KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  EXPECT_EQ(next.size, 4096u);
  EXPECT_FALSE(next.pause_point);
  EXPECT_EQ(next.name, "");
  EXPECT_EQ(next.data, assembler->m_encryption_data_info_pointer);
  EXPECT_EQ(word(next.data, 72), 1u);
  EXPECT_EQ(word(next.data, 76), 0u);
  EXPECT_EQ(word(next.data, 4092), crc_register(next.data));
  EXPECT_EQ(assembler->m_encryption_data_info_index, 76u);
  EXPECT_EQ(assembler->m_encryption_data_info_block, 4u);
  EXPECT_EQ(section[4].type, KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK);
  // Later entries go into the new record.
  assembler->add_encryption_data_info(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 9);
  EXPECT_EQ(word(next.data, 76), 0x901u);
}

TEST_F(FamilyVar1EncInfo, EngineReadsBackExactlyTheEntriesWritten) {
  start_section();
  // Three records' worth, every valid data type and sizes up to 24 bits.
  const KESTRO_BISTREAM_BLOCK_TYPE types[] = {
      KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, KESTRO_DC1_BISTREAM_CONFIG_DATA_BLOCK,
      KESTRO_DC0_BISTREAM_SETUP_DATA_BLOCK, KESTRO_DC1_BISTREAM_SETUP_DATA_BLOCK, KESTRO_DC0_BISTREAM_HPS_DATA_BLOCK};
  for (DWORD i = 0; i < 2100; ++i)
    assembler->add_encryption_data_info(types[i % 5], ((i * 2654435761u) & 0xFFFFFF) | 1);
  EXPECT_EQ(section.size(), 6u);
  EXPECT_EQ(assembler->m_encryption_data_info_block, 5u);

  std::vector<KESTRO_ENCRYPTION_DATA_INFO> read;
  KESTRO_BITSTREAM_ENCRYPTION_TEST_ACCESS::get_encryption_data_info(section, read);
  const std::vector<KESTRO_ENCRYPTION_DATA_INFO>& written = assembler->m_encryption_data_info;
  // The section marker lives only in the list.
  ASSERT_EQ(written.front().type, KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK);
  ASSERT_EQ(read.size(), written.size() - 1);
  for (size_t i = 0; i < read.size(); ++i) {
    ASSERT_EQ(read[i].type, written[i + 1].type) << i;
    ASSERT_EQ(read[i].size, written[i + 1].size) << i;
  }
}

TEST_F(FamilyVar1EncInfo, ContinuationNeedsAPlaceInTheSection) {
  start_section();
  assembler->m_encryption_data_info_block = 9;
  for (DWORD i = 1; i <= 1003; ++i) assembler->add_encryption_data_info(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, i);
  expect_internal_error([&] { assembler->add_encryption_data_info(KESTRO_DC0_BISTREAM_CONFIG_DATA_BLOCK, 1); },
                        "Record insertion index 9 is past the section's 4 blocks");
  EXPECT_EQ(section.size(), 4u);
}

}  // namespace
