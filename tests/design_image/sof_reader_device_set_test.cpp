// Every device and part of the set through the reader: the builder's default
// ".sof" opens strict without error, each record carries the name the layout
// database gives its block, and its geometry is what the generator stand-in
// takes for that block.
#include <map>
#include <memory>

#include "device_set_walk.h"
#include "kestro_database.h"
#include "kestro_sof_reader.h"
#include "sof_image_support.h"
#include "sofgen.h"
#include "standin_device_set.h"
#include "zav_voren.h"

namespace {

using SofReaderDeviceSet = SofImageTest;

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

  std::map<std::string, bool> matched;
  const DEVICE_SET_WALK walk(device);
  walk.for_each_block([&](const STANDIN_CNT_KIND& cnt_kind, const STANDIN_SECTOR& sector, const STANDIN_BLOCK& block,
                          const std::string& record) {
    auto found = records.find(record);
    if (found == records.end()) return;  // kinds without bits, klmm2 off its tiles
    matched[record] = true;
    if (device_set_data_type_of(block.data) == VOREN_TK_DATA_KLMM) return;
    const KESTRO_SOF_DATA& data = *found->second;
    const uint64_t bits = uint64_t{data.col} * data.row;
    EXPECT_EQ(bits, uint64_t{data.size} * 8) << name << " " << record;
    walk.expect_accepted(cnt_kind, sector, block, data.data, bits, name + " " + record);
  });
  // Every record has the layout database's name.
  EXPECT_EQ(matched.size(), records.size()) << name;
}

TEST_F(SofReaderDeviceSet, EveryDeviceAndPartOpensStrict) {
  std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
  for (const STANDIN_DEVICE& device : set->devices()) check_reader(device.pcf, device, folder);
  for (const STANDIN_PART& part : set->parts()) check_reader(part.name, *part.device, folder);
}

}  // namespace
