// Error recording, vsection bytes and copies of device and error
// information through their serialised form.
#include <cstring>

#include "kestro_sof_helper.h"
#include "kestro_test_support.h"
#include "zav_holv.h"

namespace {

using SofRecords = KestroTest;

TEST_F(SofRecords, FirstErrorStays) {
  KESTRO_SOF_ERROR_INFO info;
  info.flag = 1;
  // The first call records its type, its reason and the formatted message ("bad %d" with 7 gives
  // "bad 7"), even though flag is already 1.
  KESTRO_SOF_HELPER::set_sof_error(info, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_POF_ERROR, "corrupted", "bad %d", 7);
  EXPECT_EQ(stdout_of([&] {
              // The later error is only printed to stdout, and the recorded type, reason, message
              // and flag all stay as they were.
              KESTRO_SOF_HELPER::set_sof_error(info, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_PRSEC_ERROR, "invalid",
                                               "%s", "later");
            }),
            "SOF/PMSF/DMSF error already exists. Additional erorr is detected. File is invalid - later\n");
  EXPECT_EQ(info.type, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_POF_ERROR);
  EXPECT_EQ(info.reason, "corrupted");
  EXPECT_EQ(info.msg, "bad 7");
  EXPECT_EQ(info.flag, 1);
}

TEST_F(SofRecords, ErrorPreconditions) {
  KESTRO_SOF_ERROR_INFO info;
  const std::string type_text =
      "reason_type != ZAV_KESTRO_GENERIC_ENUM_INVALID && reason_type != ZAV_KESTRO_GENERIC_ENUM_UNKNOWN";
  for (ZAV_KESTRO_GENERIC_ENUM type : {ZAV_KESTRO_GENERIC_ENUM_INVALID, ZAV_KESTRO_GENERIC_ENUM_UNKNOWN})
    expect_internal_error([&] { KESTRO_SOF_HELPER::set_sof_error(info, type, "invalid", "x"); }, type_text);
  expect_internal_error(
      [&] { KESTRO_SOF_HELPER::set_sof_error(info, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_REV4, "", "x"); },
      "reason.size()");
  // The format "%s" with "" produces an empty message, which is refused; that is why msg stays
  // empty afterwards.
  expect_internal_error(
      [&] { KESTRO_SOF_HELPER::set_sof_error(info, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_REV4, "invalid", "%s", ""); },
      "msg.size()");
  EXPECT_TRUE(info.msg.empty());
}

TEST_F(SofRecords, VdataBytes) {
  const uint8_t bytes[3] = {7, 8, 9};
  KESTRO_SOF_VDATA vdata("FW", 0, 1, 3, bytes);
  // The copy gets its own buffer holding the same three bytes and keeps subtype 1.
  KESTRO_SOF_VDATA copy(vdata);
  EXPECT_NE(copy.data, vdata.data);
  EXPECT_EQ(std::memcmp(copy.data, bytes, 3), 0);
  EXPECT_EQ(copy.subtype, 1u);
  // A zero size is refused whether the data pointer is null or not, and the two cases give
  // different texts.
  expect_internal_error([&] { vdata.set_data(0, bytes); },
                        "Try to set data for FW KESTRO_SOF_VDATA, but the size is 0 and data pointer is not NULL");
  expect_internal_error([&] { vdata.set_data(0, nullptr); },
                        "Try to set data for FW KESTRO_SOF_VDATA, but the size is 0 and data pointer is NULL");
}

// Fills every field, including a three-byte string with an embedded NUL, an empty byte vector and
// a 32-byte hash, so a round trip has to keep exact lengths instead of stopping at a zero byte.
KESTRO_SOF_DEVICE_INFO filled_device_info() {
  KESTRO_SOF_DEVICE_INFO info;
  info.basic_info.device_pcf = "tk5";
  info.basic_info.family_pcf = "tuskar";
  info.basic_info.support_kestro = true;
  info.basic_info.family_variant = {"PART_IS_SOC", "PART_HAS_UIB"};
  info.metadata_info = {"TK5-SYN-A1", "creator", "text3", "", "comment"};
  info.value_info.set_bool("hps_present", true, true);
  info.value_info.set_bool("asic", false, true);
  info.value_info.set_dword("crc", 0xDEADBEEF, true);
  info.value_info.string_values["note"] = std::string("a\0b", 3);
  info.value_info.set_enum("hps_config_order", ZAV_KESTRO_GENERIC_ENUM_HPS_CONFIG_ORDER_HPS_BY_FPGA, true);
  info.value_info.set_bytes("design_hash", std::vector<uint8_t>(32, 0x5A), true);
  info.value_info.set_bytes("device_design_zsg", {}, true);
  info.error_info = {1, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_INCOMPLETE_POWER_MANAGEMENT, "incomplete", "VID"};
  info.firmware_name_width = 9;
  info.firmware_list = {{"CMF", "1.2"}, {"Firmware", "x"}};
  return info;
}

// Compares every field that filled_device_info sets, so a field lost in serialisation shows up as
// a separate failure.
void expect_equal(const KESTRO_SOF_DEVICE_INFO& a, const KESTRO_SOF_DEVICE_INFO& b) {
  EXPECT_EQ(a.basic_info.device_pcf, b.basic_info.device_pcf);
  EXPECT_EQ(a.basic_info.family_pcf, b.basic_info.family_pcf);
  EXPECT_EQ(a.basic_info.support_kestro, b.basic_info.support_kestro);
  EXPECT_EQ(a.basic_info.family_variant, b.basic_info.family_variant);
  const auto& am = a.metadata_info;
  const auto& bm = b.metadata_info;
  EXPECT_EQ(std::vector<std::string>({am.device_name, am.creator, am.pof_string1, am.pof_string2, am.comment}),
            std::vector<std::string>({bm.device_name, bm.creator, bm.pof_string1, bm.pof_string2, bm.comment}));
  EXPECT_EQ(a.value_info.bool_values, b.value_info.bool_values);
  EXPECT_EQ(a.value_info.dword_values, b.value_info.dword_values);
  EXPECT_EQ(a.value_info.string_values, b.value_info.string_values);
  EXPECT_EQ(a.value_info.enum_values, b.value_info.enum_values);
  EXPECT_EQ(a.value_info.byte_values, b.value_info.byte_values);
  EXPECT_EQ(a.error_info.flag, b.error_info.flag);
  EXPECT_EQ(a.error_info.type, b.error_info.type);
  EXPECT_EQ(a.error_info.reason, b.error_info.reason);
  EXPECT_EQ(a.error_info.msg, b.error_info.msg);
  EXPECT_EQ(a.firmware_name_width, b.firmware_name_width);
  EXPECT_EQ(a.firmware_list, b.firmware_list);
}

TEST_F(SofRecords, CopiesThroughSerialisation) {
  const KESTRO_SOF_DEVICE_INFO source = filled_device_info();
  KESTRO_SOF_DEVICE_INFO target;
  // The stale entry must be gone after the copy, which shows that copy_device_info replaces the
  // target's values instead of merging with them.
  target.value_info.set_bool("stale", true, true);
  KESTRO_SOF_HELPER::copy_device_info(source, target);
  expect_equal(source, target);

  KESTRO_SOF_ERROR_INFO error;
  KESTRO_SOF_HELPER::copy_error_info(source.error_info, error);
  EXPECT_EQ(error.flag, 1);
  EXPECT_EQ(error.type, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_INCOMPLETE_POWER_MANAGEMENT);
  EXPECT_EQ(error.reason, "incomplete");
  EXPECT_EQ(error.msg, "VID");
}

// Every cut of the bytes, and a few changed fields, are refused and leave
// the target as constructed.
TEST_F(SofRecords, SerialiserReadersRefuseBadBytes) {
  std::vector<BYTE> device;
  HOLV_DATA_SERVER::write_kestro_device_info(filled_device_info(), device);
  const KESTRO_SOF_DEVICE_INFO fresh;
  // Every prefix that is shorter than the full encoding must be refused, and the target must be
  // left equal to a default-constructed one.
  for (size_t cut = 0; cut < device.size(); ++cut) {
    KESTRO_SOF_DEVICE_INFO target;
    ASSERT_FALSE(HOLV_DATA_SERVER::read_kestro_device_info(target, device.data(), static_cast<DWORD>(cut))) << cut;
    expect_equal(target, fresh);
  }
  std::vector<BYTE> error;
  HOLV_DATA_SERVER::write_kestro_error_info(filled_device_info().error_info, error);
  for (size_t cut = 0; cut < error.size(); ++cut) {
    KESTRO_SOF_ERROR_INFO target;
    ASSERT_FALSE(
        HOLV_DATA_SERVER::read_kestro_error_info(target, std::vector<BYTE>(error.begin(), error.begin() + cut)));
    EXPECT_TRUE(target.msg.empty() && target.reason.empty() && target.type == 0 && target.flag == 0);
  }

  auto refused = [](std::vector<BYTE> bytes) {
    KESTRO_SOF_DEVICE_INFO target;
    bool ok = HOLV_DATA_SERVER::read_kestro_device_info(target, bytes.data(), static_cast<DWORD>(bytes.size()));
    return !ok && target.basic_info.device_pcf.empty();
  };
  // The layout assumed here is a 4-byte tag, a version at offset 4, then strings of 4-byte length
  // followed by text from offset 6: 6 + (4 + 3 for "tk5") + (4 + 6 for "tuskar") gives offset 23
  // for support_kestro.
  std::vector<BYTE> other_tag = device;
  other_tag[0] = 'X';
  std::vector<BYTE> other_version = device;
  other_version[4] = 2;
  std::vector<BYTE> left_over = device;
  left_over.push_back(0);
  std::vector<BYTE> bool_two = device;
  bool_two[6 + 4 + 3 + 4 + 6] = 2;  // support_kestro after "tk5" and "tuskar"
  std::vector<BYTE> long_text = device;
  // The length bytes of "tk5" change from 03 00 00 00 to FF 00 00 FF, which reads as 0xFF0000FF
  // bytes and far exceeds the buffer.
  long_text[6] = 0xFF;  // device_pcf length beyond the bytes
  long_text[9] = 0xFF;
  for (const auto& bytes : {other_tag, other_version, left_over, bool_two, long_text}) EXPECT_TRUE(refused(bytes));
  // The bool byte really sits there: 1 reads back.
  std::vector<BYTE> bool_one = device;
  EXPECT_EQ(bool_one[6 + 4 + 3 + 4 + 6], 1);
}

TEST_F(SofRecords, BootLoaderList) {
  uint8_t first[3] = {1, 2, 3};
  uint8_t second[5] = {9, 8, 7, 6, 5};
  const std::vector<ZAV_KESTRO_BOOTLOADER> list = {{0xFFE00000, 3, first}, {0xFFE10000, 5, second}};
  std::vector<BYTE> bytes;
  HOLV_DATA_SERVER::write_kestro_bootloader(list, bytes);
  // Read little-endian: address 0xFFE00000 is written as 00 00 E0 FF, followed by a 4-byte size
  // and then the entry's bytes.
  const std::vector<BYTE> expected = {'K', 'B', 'L',  'D',  1, 0, 2, 0, 0, 0,            // tag, version, count
                                      0,   0,   0xE0, 0xFF, 3, 0, 0, 0, 1, 2, 3,         // first entry
                                      0,   0,   0xE1, 0xFF, 5, 0, 0, 0, 9, 8, 7, 6, 5};  // second entry
  EXPECT_EQ(bytes, expected);
  std::vector<ZAV_KESTRO_BOOTLOADER> read;
  ASSERT_TRUE(HOLV_DATA_SERVER::read_kestro_bootloader(read, bytes.data(), static_cast<DWORD>(bytes.size())));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].address, 0xFFE10000u);
  EXPECT_EQ(std::vector<uint8_t>(read[1].data, read[1].data + read[1].size), std::vector<uint8_t>(second, second + 5));
  // Every truncation fails, including cuts that fall inside an entry's data.
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(HOLV_DATA_SERVER::read_kestro_bootloader(read, bytes.data(), static_cast<DWORD>(cut)));
  EXPECT_EQ(read.size(), 2u);  // refused input appends nothing
  // The entries read back own arrays allocated with new[], so the test frees them itself.
  for (auto& entry : read) delete[] entry.data;
}

}  // namespace
