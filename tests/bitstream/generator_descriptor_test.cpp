// The generator's group descriptor read back by the block model's action
// analysis: the slots it finds are where encryption will insert its IVs.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kestro_bitstream_format.h"
#include "zav_voren.h"

namespace {

struct DESCRIPTOR_RUN {
  std::unique_ptr<VOREN_IGEN_FACTORY> factory{voren_get_factory()};
  std::unique_ptr<VOREN_IGENERATOR> generator{factory->create_generator()};
  std::unique_ptr<VOREN_IBLOCK_GROUP> group;
  std::vector<BYTE> west, east;

  // REGSCAN blocks of `w` bytes on DC0 (a west sector) and `e` bytes on DC1.
  DESCRIPTOR_RUN(DWORD w, DWORD e) : west(w, 0x11), east(e, 0x22) {
    generator->set_family_pcf("tuskar");
    generator->set_device_pcf("tk5");
    EXPECT_EQ(generator->process_pcfs(false, false), VOREN_NO_ERROR);
    group.reset(generator->create_block_group());
    group->set_names("REGSCAN", "");
    if (w > 0) add(0, 0, west, 0);
    if (e > 0) add(3, 0, east, 1);
    generator->run_all_blocks();
    group->collect(false);
  }
  void add(DWORD x, DWORD y, const std::vector<BYTE>& data, DWORD dc) {
    VOREN_IBLOCK* block = generator->create_array("SECTOR_ARRAY", x, y)->get_generator()->get_block("REGSCAN", 0);
    block->set_data(VOREN_TK_DATA_REGSCAN, data.data(), static_cast<DWORD>(data.size() * 8), nullptr);
    group->add_block(block, dc);
  }
  // The descriptor at the start of an otherwise empty 4 KB action block.
  std::vector<BYTE> action_block() {
    std::vector<BYTE> block(4096, 0);
    group->copy_descriptor(block.data(), group->get_descriptor_size());
    return block;
  }
};

}  // namespace

TEST(GeneratorDescriptor, ActionAnalysisFindsBothSlots) {
  DESCRIPTOR_RUN run(5000, 9000);
  ASSERT_EQ(run.group->get_descriptor_size(), 100u);
  std::vector<BYTE> bytes = run.action_block();
  KESTRO_BITSTREAM_BLOCK block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 4096, bytes.data(), false, "");
  std::vector<KESTRO_BITSTREAM_AES_INFO> info;
  EXPECT_EQ(KESTRO_BITSTREAM_FORMAT::analyze_aes_info(block, false, &info), 32u);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].data_type, 13u);
  EXPECT_FALSE(info[0].aes);
  EXPECT_EQ(info[0].block_count, 5u);
  EXPECT_EQ(info[0].pointer, bytes.data());
  EXPECT_EQ(info[0].offset, (std::vector<DWORD>{60, 96}));
  EXPECT_EQ(info[0].action_code, 23u);
  // Five blocks fit one bitmap word with one bit or with two per block.
  EXPECT_EQ(KESTRO_BITSTREAM_FORMAT::analyze_aes_info(block, true, nullptr), 32u);
}

TEST(GeneratorDescriptor, OneChannelHasOneSlot) {
  // DC1 only: the DC0 group has no template, so its slot offset is 0; 40
  // blocks take two bitmap words, and four with two bits per block.
  DESCRIPTOR_RUN run(0, 40 * 4096);
  std::vector<BYTE> bytes = run.action_block();
  KESTRO_BITSTREAM_BLOCK block(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, 4096, bytes.data(), false, "");
  std::vector<KESTRO_BITSTREAM_AES_INFO> info;
  EXPECT_EQ(KESTRO_BITSTREAM_FORMAT::analyze_aes_info(block, false, &info), 16u);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].block_count, 40u);
  EXPECT_EQ(info[0].offset, (std::vector<DWORD>{0, 72}));
  EXPECT_EQ(KESTRO_BITSTREAM_FORMAT::analyze_aes_info(block, true, nullptr), 16u + 4 * 3 - 4 * 2);
}
