// The reader's records, its data list and the tile die names it reports.
#include "kestro_sof_reader.h"
#include "kestro_test_access.h"
#include "kestro_test_support.h"
#include "zav_options.h"

namespace {

using SofReader = KestroTest;

const uint8_t kBytes[4] = {1, 2, 3, 4};

// Record names follow the pattern cnt_hssi_data_<data>_x<x>_y<y>; for example, (1, 0, "cff") gives
// cnt_hssi_data_cff_x1_y0. Every record carries the same four bytes, kBytes.
void add_hssi(KESTRO_SOF_READER& reader, uint32_t x, uint32_t y, const std::string& data_name,
              const std::string& tile_type) {
  std::string name = "cnt_hssi_data_" + data_name + "_x" + std::to_string(x) + "_y" + std::to_string(y);
  reader.add_data("hssi", data_name, name, tile_type, x, y, 32, 1, 4, kBytes);
}

// At (0,0) both records agree on q4370a, so that name is reported; (1,0) holds only "N/A" and
// gives ""; (0,1) holds only an aib record and gives ""; at (1,1) the two types disagree, and the
// error lists both with their data names.
TEST_F(SofReader, TileDieNames) {
  KESTRO_SOF_READER reader;
  add_hssi(reader, 0, 0, "cff", "q4370a");
  add_hssi(reader, 0, 0, "klmm", "q4370a");
  add_hssi(reader, 1, 0, "cff", "N/A");
  add_hssi(reader, 1, 1, "cff", "q4371a");
  add_hssi(reader, 1, 1, "klmm2", "q4372a");
  // A record of another CNT at the same place does not count.
  reader.add_data("aib", "cff", "cnt_aib_data_cff_x0_y1", "1", 0, 1, 32, 1, 4, kBytes);
  EXPECT_EQ(reader.get_palmo_die_info(0, 0), "q4370a");
  EXPECT_EQ(reader.get_palmo_die_info(1, 0), "");
  EXPECT_EQ(reader.get_palmo_die_info(0, 1), "");
  EXPECT_EQ(error_text([&] { reader.get_palmo_die_info(1, 1); }),
            "KESTRO_SOF_READER::get_palmo_die_info(): q4371a [cff] vs q4372a [klmm2]");
}

TEST_F(SofReader, DataList) {
  // Tracked, and kept alive across the errors this test provokes.
  KESTRO_SETTING_MGR::set_memory_track(true);
  KESTRO_SETTING_MGR::set_test_assertion(true);
  {
    KESTRO_SOF_READER reader;
    add_hssi(reader, 0, 0, "cff", "q4370a");
    // Lookup by name with an empty second argument finds the record, while "klmm" as the second
    // argument does not.
    KESTRO_SOF_DATA* data = reader.get_data("cnt_hssi_data_cff_x0_y0", "");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(reader.get_data("cnt_hssi_data_cff_x0_y0", "klmm"), nullptr);
    // A second record with the same name and data name is refused.
    EXPECT_EQ(error_text([&] { add_hssi(reader, 0, 0, "cff", "q4370a"); }), "get_data(t3, t2) == NULL");
    EXPECT_EQ(error_text([&] { reader.add_data("hssi", "cff", "", "q", 0, 0, 8, 1, 4, kBytes); }),
              "t1.size() && t2.size() && t3.size() && t9 > 0 && t10 != NULL");
    EXPECT_EQ(error_text([&] { reader.append_data(nullptr); }), "data != NULL");

    // A copied record has its own bytes and no frame ranges.
    data->active_frames.push_back({0, 0});
    // The copy is allocated here and handed to the reader; the test never deletes it, and the zero
    // record count at the end shows that the reader released it.
    KESTRO_SOF_DATA* copy = new KESTRO_SOF_DATA(*data);
    KESTRO_TRACK_OBJECT(copy);
    reader.append_data(copy);
    EXPECT_NE(copy->data, data->data);
    EXPECT_EQ(std::vector<uint8_t>(copy->data, copy->data + copy->size), std::vector<uint8_t>(kBytes, kBytes + 4));
    EXPECT_TRUE(copy->active_frames.empty());
    // A zero size is refused.
    EXPECT_EQ(error_text([&] { copy->set_data(0, kBytes); }), "s > 0 && d != NULL");
    EXPECT_EQ(reader.get_data_list()->size(), 2u);
  }
  // Records, their bytes and the messages all went back to the tracker.
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

// A fresh reader holds no option data; the test-access hook installs some, and the zero count
// after the scope shows that the reader released the options along with itself.
TEST_F(SofReader, OptionsBelongToTheReader) {
  KESTRO_SETTING_MGR::set_memory_track(true);
  {
    KESTRO_SOF_READER reader;
    EXPECT_EQ(reader.get_option_data(), nullptr);
    EXPECT_EQ(reader.get_pr_option_data(), nullptr);
    PB::OPTIONS options;
    options.add_features()->set_id(0);
    KESTRO_SOF_READER_TEST_ACCESS::set_option_data(reader, options);
    ASSERT_NE(reader.get_option_data(), nullptr);
    EXPECT_EQ(reader.get_option_data()->features_size(), 1);
    reader.set_device_name("TK5-SYN-A1");
    EXPECT_EQ(reader.get_device_info()->metadata_info.device_name, "TK5-SYN-A1");
  }
  EXPECT_EQ(KESTRO_SETTING_MGR::get_mem_record_count(), 0u);
}

TEST_F(SofReader, NamedValues) {
  KESTRO_SOF_VALUE_INFO values;
  const std::string longest(255, 'n');
  // Names may be 1 to 255 characters long, so 255 is accepted here and 256 is refused below.
  values.set_bool(longest, true, false);
  EXPECT_EQ(error_text([&] { values.set_bool(std::string(256, 'n'), true, true); }),
            "name.size() > 0 && name.size() < 256");
  EXPECT_EQ(error_text([&] { values.set_dword("", 1, true); }), "name.size() > 0 && name.size() < 256");
  // The last argument allows duplication: without it, setting an existing name again is refused,
  // and with it the value is overwritten.
  EXPECT_EQ(error_text([&] { values.set_bool(longest, false, false); }), "allow_duplication");
  values.set_bool(longest, false, true);
  bool found = false;
  EXPECT_FALSE(values.get_bool(longest, &found, false, true));
  EXPECT_TRUE(found);
  // A missing name returns the given default of true and clears found; the call below, with no
  // found pointer and false as its last argument, treats the missing name as an error.
  EXPECT_TRUE(values.get_bool("hps_present", &found, true, true));
  EXPECT_FALSE(found);
  EXPECT_EQ(error_text([&] { values.get_bool("hps_present", nullptr, false, false); }),
            "Cannot locate name hps_present");

  values.set_bytes("design_hash", {1, 2, 3}, true);
  // Duplication is allowed, so {9} replaces {1, 2, 3} completely and is not appended to it.
  values.set_bytes("design_hash", {9}, true);
  EXPECT_EQ(values.byte_values.at("design_hash"), std::vector<uint8_t>{9});
  values.set_enum("hps_config_order", static_cast<ZAV_KESTRO_GENERIC_ENUM>(3), false);
  EXPECT_EQ(static_cast<uint32_t>(values.enum_values.at("hps_config_order")), 3u);
  values.set_dword("crc", 7, false);
  EXPECT_EQ(values.dword_values.at("crc"), 7u);

  KESTRO_SOF_DEVICE_INFO info;
  // A default-constructed device info starts false and zero throughout.
  EXPECT_FALSE(info.basic_info.support_kestro);
  EXPECT_EQ(info.error_info.flag, 0);
  EXPECT_EQ(static_cast<uint32_t>(info.error_info.type), 0u);
  EXPECT_EQ(info.firmware_name_width, 0u);
}

}  // namespace
