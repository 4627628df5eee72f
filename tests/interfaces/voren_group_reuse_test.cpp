// Block groups write into channel buffers that earlier groups of the run gave
// back, taken on collect or reserved before it: a reused buffer must not leak
// its old bytes into padding or into a shorter output.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestro_test_fixtures.h"
#include "standin_device_set.h"
#include "zav_voren.h"

namespace {

using BYTES = std::vector<BYTE>;

BYTES reuse_channel(VOREN_IBLOCK_GROUP* group, DWORD dc) {
  BYTES out(group->get_thread_data_size(dc));
  group->get_thread_data(out.data(), static_cast<DWORD>(out.size()), dc);
  return out;
}

}  // namespace

TEST(VorenGroupReuse, ReusedBuffersCarryNoOldBytes) {
  STANDIN_DEVICE_SET_OVERRIDE scope(device_set_fixture("odd_geometry.xml"));
  std::unique_ptr<VOREN_IGEN_FACTORY> factory(voren_get_factory());
  std::unique_ptr<VOREN_IGENERATOR> generator(factory->create_generator());
  generator->set_family_pcf("tuskar");
  generator->set_device_pcf("fx2");
  ASSERT_EQ(generator->process_pcfs(false, false), VOREN_NO_ERROR) << standin_last_error();
  // 36 bits used: frames 0x321, 0x654, 0x987; the top bits of byte 4 are not input.
  const BYTES bits = {0x21, 0x43, 0x65, 0x87, 0xF9};
  const BYTES filler(2561, 0xFF);

  struct CASE {
    const char* what;
    std::vector<std::pair<DWORD, DWORD>> active;
    BYTES expected;
  };
  const CASE cases[] = {
      {"all frames, padded", {}, {0x21, 0x43, 0x65, 0x87, 0x09, 0, 0, 0}},
      {"frames 2 and 0", {{2, 2}, {0, 0}}, {0x87, 0x19, 0x32, 0x00}},
  };
  // The channel memory comes from the pool on collect, or earlier from
  // reserve_thread_data: ignored before the block is processed, taken after.
  enum RESERVE { NONE, BEFORE_PROCESS, AFTER_PROCESS };
  for (const CASE& c : cases) {
    for (RESERVE reserve : {NONE, BEFORE_PROCESS, AFTER_PROCESS}) {
      SCOPED_TRACE(std::string(c.what) + ", reserve " + std::to_string(reserve));
      // A fresh array: a block keeps the frame ranges added to it.
      VOREN_IARRAY* array = generator->create_array("SECTOR_ARRAY", 0, 0);
      ASSERT_NE(array, nullptr) << standin_last_error();
      VOREN_IBLOCK* eram = array->get_generator()->get_block("ERAM", 0);
      VOREN_IBLOCK* cram = array->get_generator()->get_block("CRAM", 0);
      ASSERT_NE(eram, nullptr);
      ASSERT_NE(cram, nullptr);
      {
        // A large output of all ones, handed back when the group goes.
        eram->set_data(VOREN_TK_DATA_ERAM, filler.data(), 2 * 10244, nullptr);
        ASSERT_TRUE(eram->process(false)) << standin_last_error();
        std::unique_ptr<VOREN_IBLOCK_GROUP> dirty(generator->create_block_group());
        dirty->add_block(eram, 0);
        dirty->collect(false);
        ASSERT_EQ(dirty->get_thread_data_size(0), 2564u);
        eram->set_data(VOREN_TK_DATA_ERAM, nullptr, 0, nullptr);
      }
      cram->set_data(VOREN_TK_DATA_CRAM, bits.data(), 36, nullptr);
      std::unique_ptr<VOREN_IBLOCK_GROUP> group(generator->create_block_group());
      group->add_block(cram, 0);
      for (const auto& range : c.active) group->add_active_frames(range.first, range.second, 0, 0, 0, "", false);
      if (reserve == BEFORE_PROCESS) group->reserve_thread_data();
      ASSERT_TRUE(cram->process(false)) << standin_last_error();
      if (reserve == AFTER_PROCESS) group->reserve_thread_data();
      group->collect(reserve != NONE);
      EXPECT_EQ(reuse_channel(group.get(), 0), c.expected);
      cram->set_data(VOREN_TK_DATA_CRAM, nullptr, 0, nullptr);
    }
  }
}
