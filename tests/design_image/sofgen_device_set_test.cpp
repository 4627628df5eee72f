// Every device and part of the set: the builder's default image names each
// section as the layout database does, and each section's geometry is what
// the generator stand-in expects of that block.
#include <gtest/gtest.h>

#include <map>
#include <memory>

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

DWORD data_type_of(const std::string& kind) {
  if (kind == "CRAM" || kind == "CRAM_HIPI") return VOREN_TK_DATA_CRAM;
  if (kind == "ERAM") return VOREN_TK_DATA_ERAM;
  if (kind == "BBUS") return VOREN_TK_DATA_BBUS;
  if (kind == "REGSCAN") return VOREN_TK_DATA_REGSCAN;
  if (kind == "HIP_KLMM" || kind == "EHIP_KLMM" || kind == "KLMM2" || kind == "AIBAUX_REFCLK")
    return VOREN_TK_DATA_KLMM;
  return VOREN_TK_DATA_CSR;
}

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

  std::unique_ptr<VOREN_IGEN_FACTORY> factory(voren_get_factory());
  std::unique_ptr<VOREN_IGENERATOR> generator(factory->create_generator());
  generator->set_family_pcf(device.family->name);
  generator->set_device_pcf(device.pcf);
  generator->process_pcfs(false, false);
  size_t matched = 0;
  std::map<std::string, bool> counted;
  for (const STANDIN_CNT_KIND& cnt_kind : device.family->cnt_kinds) {
    const STANDIN_ARRAY* array = device.find_array(cnt_kind.name);
    if (array == nullptr) continue;
    for (const STANDIN_SECTOR& sector : array->sectors) {
      const STANDIN_SECTOR_TYPE* type = cnt_kind.find_sector_type(sector.type);
      if (type == nullptr) continue;
      ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS address;
      address.x = sector.x;
      address.y = sector.y;
      for (const STANDIN_BLOCK& block : type->blocks) {
        const std::string record = KESTRO_DATABASE::convert_cnt_data_name_to_sof_data_name(
            device.family->name, cnt_kind.name, block.data, &address);
        const std::string where = name + " " + record;
        auto found = in_image.find(record);
        const DWORD data_type = data_type_of(block.data);
        if (data_type == VOREN_TK_DATA_KLMM) {
          // Register kinds share one section of 32 bytes; klmm2 only on its four tiles.
          if (found == in_image.end()) {
            EXPECT_NE(record.find("klmm2"), std::string::npos) << where;
            continue;
          }
          EXPECT_TRUE(record.find("klmm2") == std::string::npos || keeps_klmm2(found->second.tile_type)) << where;
          EXPECT_EQ(found->second.section->get_size(), 32u) << where;
        } else if (found == in_image.end()) {
          // Only an IO sector without its aux master and with one offset has no bits.
          EXPECT_EQ(block.data, "IO_CSR") << where;
          continue;
        } else {
          const POF_SECTION& section = *found->second.section;
          const POF_SECTION_TYPE& geometry = section.get_section_type();
          const uint64_t bits = uint64_t{geometry.get_col()} * geometry.get_row();
          EXPECT_EQ(bits, uint64_t{section.get_size()} * 8) << where;
          VOREN_IARRAY* generator_array = generator->create_array(cnt_kind.name + "_ARRAY", sector.x, sector.y);
          ASSERT_NE(generator_array, nullptr) << where;
          VOREN_IBLOCK* generator_block = generator_array->get_generator()->get_block(block.data, 0);
          ASSERT_NE(generator_block, nullptr) << where;
          generator_block->set_data(data_type, section.get_data(), static_cast<DWORD>(bits), nullptr);
          EXPECT_TRUE(generator_block->process(false)) << where << ": " << standin_last_error();
          generator_block->set_data(data_type, nullptr, 0, nullptr);
        }
        if (!counted[record]) {
          counted[record] = true;
          ++matched;
        }
      }
    }
  }
  // Nothing in the image that the layout database does not name.
  EXPECT_EQ(matched, in_image.size()) << name;
}

TEST_F(SofgenDeviceSet, EveryDeviceAndPart) {
  std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
  for (const STANDIN_DEVICE& device : set->devices()) check_image(device.pcf, device);
  for (const STANDIN_PART& part : set->parts()) check_image(part.name, *part.device);
}

}  // namespace
