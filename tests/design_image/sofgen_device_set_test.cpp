// Every device and part of the set: the builder's default image names each
// section as the layout database does, and each section's geometry is what
// the generator stand-in expects of that block.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "device_set_walk.h"
#include "kestro_database.h"
#include "kestro_test_support.h"
#include "sofgen.h"
#include "standin_device_set.h"
#include "zav_pof.h"
#include "zav_voren.h"

namespace {

using SofgenDeviceSet = KestroTest;

struct SECTION_VIEW {
  const POF_SECTION* section;
  std::string tile_type;
};

bool keeps_klmm2(const std::string& tile) {
  return tile == "q4371a" || tile == "q4371b" || tile == "q4386a" || tile == "q4394a";
}

void check_image(const std::string& name, const STANDIN_DEVICE& device) {
  SOFGEN_IMAGE image;
  ASSERT_EQ(sofgen_from_device(name, ".sof", SOFGEN_FILL_PATTERN, image), "");
  std::vector<BYTE> bytes;
  ASSERT_EQ(image.to_bytes(bytes), "");
  POF_TRANSPORT in(bytes);
  std::unique_ptr<POF_SECTORS> sectors(pof_get_io_factory()->new_sectors());
  ASSERT_TRUE(pof_get_io_factory()->read_sof(&in, sectors.get())) << pof_get_io_factory()->get_last_error();

  // Every section of the image under the record name the library gives it.
  std::map<std::string, SECTION_VIEW> in_image;
  for (DWORD i = 0; i < sectors->get_sector_count(); ++i) {
    const POF_TYPE_SECTOR& type = *sectors->get_type_sector(i);
    for (DWORD id : sectors->get_sector(i)->get_section_set()) {
      const POF_SECTION* section = sectors->get_sector(i)->get_section(id);
      const std::string record = KESTRO_DATABASE::make_sof_data_name(
          type.get_cnt_name(), section->get_section_type().get_data_name(), type.get_x(), type.get_y());
      EXPECT_TRUE(in_image.emplace(record, SECTION_VIEW{section, type.get_tile_type()}).second) << record;
    }
  }

  size_t matched = 0;
  std::map<std::string, bool> counted;
  const DEVICE_SET_WALK walk(device);
  walk.for_each_block([&](const STANDIN_CNT_KIND& cnt_kind, const STANDIN_SECTOR& sector, const STANDIN_BLOCK& block,
                          const std::string& record) {
    const std::string where = name + " " + record;
    auto found = in_image.find(record);
    if (device_set_data_type_of(block.data) == VOREN_TK_DATA_KLMM) {
      // Register kinds share one section of 32 bytes; klmm2 only on its four tiles.
      if (found == in_image.end()) {
        EXPECT_NE(record.find("klmm2"), std::string::npos) << where;
        return;
      }
      EXPECT_TRUE(record.find("klmm2") == std::string::npos || keeps_klmm2(found->second.tile_type)) << where;
      EXPECT_EQ(found->second.section->get_size(), 32u) << where;
    } else if (found == in_image.end()) {
      // Only an IO sector without its aux master and with one offset has no bits.
      EXPECT_EQ(block.data, "IO_CSR") << where;
      return;
    } else {
      const POF_SECTION& section = *found->second.section;
      const POF_SECTION_TYPE& geometry = section.get_section_type();
      const uint64_t bits = uint64_t{geometry.get_col()} * geometry.get_row();
      EXPECT_EQ(bits, uint64_t{section.get_size()} * 8) << where;
      walk.expect_accepted(cnt_kind, sector, block, section.get_data(), bits, where);
    }
    if (!counted[record]) {
      counted[record] = true;
      ++matched;
    }
  });
  // Nothing in the image that the layout database does not name.
  EXPECT_EQ(matched, in_image.size()) << name;
}

TEST_F(SofgenDeviceSet, EveryDeviceAndPart) {
  std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
  for (const STANDIN_DEVICE& device : set->devices()) check_image(device.pcf, device);
  for (const STANDIN_PART& part : set->parts()) check_image(part.name, *part.device);
}

}  // namespace
