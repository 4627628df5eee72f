// Every device and part of the set through the reader: the builder's default
// ".sof" opens strict without error, each record carries the name the layout
// database gives its block, and its geometry is what the generator stand-in
// takes for that block.
#include <map>
#include <memory>

#include "kestro_database.h"
#include "kestro_sof_reader.h"
#include "sof_image_support.h"
#include "sofgen.h"
#include "standin_device_set.h"
#include "zav_voren.h"

namespace {

using SofReaderDeviceSet = SofImageTest;

DWORD data_type_of(const std::string& kind) {
  if (kind == "CRAM" || kind == "CRAM_HIPI") return VOREN_TK_DATA_CRAM;
  if (kind == "ERAM") return VOREN_TK_DATA_ERAM;
  if (kind == "BBUS") return VOREN_TK_DATA_BBUS;
  if (kind == "REGSCAN") return VOREN_TK_DATA_REGSCAN;
  if (kind == "HIP_KLMM" || kind == "EHIP_KLMM" || kind == "KLMM2" || kind == "AIBAUX_REFCLK")
    return VOREN_TK_DATA_KLMM;
  return VOREN_TK_DATA_CSR;
}

void check_reader(const std::string& name, const STANDIN_DEVICE& device, const std::string& folder) {
  SOFGEN_IMAGE image;
  ASSERT_EQ(sofgen_from_device(name, ".sof", SOFGEN_FILL_PATTERN, image), "");
  const std::string path = folder + "/image.sof";
  ASSERT_EQ(image.write(path), "");
  KESTRO_SOF_READER reader(path, "", "", false, false, 1, nullptr);
  ASSERT_EQ(reader.get_device_info()->error_info.msg, "") << name;
  std::map<std::string, KESTRO_SOF_DATA*> records;
  for (KESTRO_SOF_DATA* data : *reader.get_data_list()) records[data->name] = data;
  EXPECT_EQ(records.size(), reader.get_data_list()->size()) << name;

  std::unique_ptr<VOREN_IGEN_FACTORY> factory(voren_get_factory());
  std::unique_ptr<VOREN_IGENERATOR> generator(factory->create_generator());
  generator->set_family_pcf(device.family->name);
  generator->set_device_pcf(device.pcf);
  generator->process_pcfs(false, false);
  std::map<std::string, bool> matched;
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
        auto found = records.find(record);
        const DWORD data_type = data_type_of(block.data);
        if (found == records.end()) continue;  // kinds without bits, klmm2 off its tiles
        matched[record] = true;
        if (data_type == VOREN_TK_DATA_KLMM) continue;
        const KESTRO_SOF_DATA& data = *found->second;
        const uint64_t bits = uint64_t{data.col} * data.row;
        EXPECT_EQ(bits, uint64_t{data.size} * 8) << name << " " << record;
        VOREN_IARRAY* generator_array = generator->create_array(cnt_kind.name + "_ARRAY", sector.x, sector.y);
        ASSERT_NE(generator_array, nullptr) << name << " " << record;
        VOREN_IBLOCK* generator_block = generator_array->get_generator()->get_block(block.data, 0);
        ASSERT_NE(generator_block, nullptr) << name << " " << record;
        generator_block->set_data(data_type, data.data, static_cast<DWORD>(bits), nullptr);
        EXPECT_TRUE(generator_block->process(false)) << name << " " << record << ": " << standin_last_error();
        generator_block->set_data(data_type, nullptr, 0, nullptr);
      }
    }
  }
  // Every record has the layout database's name.
  EXPECT_EQ(matched.size(), records.size()) << name;
}

TEST_F(SofReaderDeviceSet, EveryDeviceAndPartOpensStrict) {
  std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
  for (const STANDIN_DEVICE& device : set->devices()) check_reader(device.pcf, device, folder);
  for (const STANDIN_PART& part : set->parts()) check_reader(part.name, *part.device, folder);
}

}  // namespace
