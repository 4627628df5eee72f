// The builder's images through device information, vsections, option values
// and sector data: the default images' exact values, the header-extension
// knobs, and the options of every builder image.
#include <memory>
#include <numeric>

#include "kestro_common_dev.h"
#include "kestro_sof_helper.h"
#include "sof_image_support.h"
#include "sofgen.h"
#include "standin_device_set.h"

namespace {

// Everything the reader takes from one image.
struct READ_IMAGE {
  // Filled in stages: read_device_info sets the metadata and basic information, then
  // read_design_values, read_option_values and the feature check add to value_info and error_info.
  KESTRO_SOF_DEVICE_INFO info;
  // Owns the sector container returned by read_device_info. Every later reader call takes it
  // through get(), so it must stay alive until read_sof_data has finished.
  std::unique_ptr<POF_SECTORS> sectors;
  std::vector<KESTRO_SOF_VDATA*> vdata;
  std::vector<KESTRO_SOF_DATA*> data;
  // These three stay nullptr unless read_vsections finds the matching vsection. For the default
  // TK5 image only options is set.
  PB::OPTIONS* options = nullptr;
  PB::OPTIONS* pr_options = nullptr;
  PB::HANDOFF_HPS* handoff = nullptr;

  // Hands each record and vsection object from the reader to KESTRO_RELEASE_OBJECT, so a test only
  // has to let the READ_IMAGE go out of scope. The sectors are released separately by their
  // unique_ptr.
  ~READ_IMAGE() {
    for (KESTRO_SOF_VDATA*& v : vdata) KESTRO_RELEASE_OBJECT(v);
    for (KESTRO_SOF_DATA*& d : data) KESTRO_RELEASE_OBJECT(d);
    KESTRO_RELEASE_OBJECT(options);
    KESTRO_RELEASE_OBJECT(pr_options);
    KESTRO_RELEASE_OBJECT(handoff);
  }
  // Linear search by record name that returns the first match, or nullptr when no record has that
  // name. Callers ASSERT_NE on the result before they dereference it.
  const KESTRO_SOF_DATA* find(const std::string& name) const {
    for (const KESTRO_SOF_DATA* d : data)
      if (d->name == name) return d;
    return nullptr;
  }
};

// The reader's order: device information (strict), design values,
// vsections, option values and the feature check, then the data records.
void read_image(const std::vector<BYTE>& bytes, const std::string& file, bool swizzle, READ_IMAGE& out) {
  // The in-memory transport is handed to read_device_info by address. The file name passed beside
  // it still supplies the extension the reader checks, which is why every caller passes a ".sof"
  // name.
  POF_TRANSPORT in(bytes);
  // The two 1s select strict mode for both of the reader's modes, so a corrupted or unsupported
  // image raises an error here instead of being recorded. The empty string means no PCF override.
  out.sectors.reset(KESTRO_SOF_HELPER::read_device_info(file, &in, out.info, "", 1, 1));
  KESTRO_SOF_HELPER::read_design_values(out.sectors.get(), out.info);
  KESTRO_SOF_HELPER::read_vsections(out.vdata, &out.options, &out.pr_options, &out.handoff, out.sectors.get(), false);
  // check_feature_compatibility refuses a null option pointer with "option_data != NULL", so the
  // option-value read and the feature check only run when read_vsections found options.
  if (out.options != nullptr) {
    KESTRO_SOF_HELPER::read_option_values(out.options, out.info);
    KESTRO_SOF_HELPER::check_feature_compatibility(file, out.info.basic_info.family_pcf, out.options,
                                                   out.info.error_info);
  }
  // The swizzle flag is passed through unchanged. For the default TK5 CRAM record, the first bytes
  // come back as 1,2,3,4 without swizzling and as 2,4,6,8 with it.
  KESTRO_SOF_HELPER::read_sof_data(out.data, out.sectors.get(), swizzle, false, false);
}

// Both sofgen_from_device and to_bytes return error text, where an empty string means success. The
// faults are assigned between the two calls so that they apply when the image is serialized.
std::vector<BYTE> builder_image(const std::string& device, const std::string& kind = ".sof",
                                const SOFGEN_FAULTS& faults = SOFGEN_FAULTS()) {
  SOFGEN_IMAGE image;
  EXPECT_EQ(sofgen_from_device(device, kind, SOFGEN_FILL_PATTERN, image), "");
  image.faults = faults;
  std::vector<BYTE> bytes;
  EXPECT_EQ(image.to_bytes(bytes), "");
  return bytes;
}

using SofBuilder = SofImageTest;

TEST_F(SofBuilder, DefaultTk5Image) {
  READ_IMAGE image;
  read_image(builder_image("TK5-SYN-A1"), "a.sof", false, image);
  const KESTRO_SOF_DEVICE_INFO& info = image.info;
  EXPECT_EQ(info.error_info.msg, "");
  EXPECT_EQ(info.metadata_info.device_name, "TK5-SYN-A1");
  EXPECT_EQ(info.basic_info.device_pcf, "tk5");
  EXPECT_EQ(info.value_info.dword_values.at("crc"), 0xAA435EE0u);
  EXPECT_EQ(info.value_info.dword_values.at("jtag_user_code"), 0x12345678u);
  // Expected design hash: 32 bytes counting up from 0, so hash[i] == i for i in 0..31.
  std::vector<uint8_t> hash(32);
  std::iota(hash.begin(), hash.end(), 0);
  EXPECT_EQ(info.value_info.byte_values.at("design_hash"), hash);
  EXPECT_TRUE(info.value_info.bool_values.at("is_as_opn"));
  EXPECT_EQ(info.value_info.dword_values.at("prog_mode"), 7u);
  EXPECT_EQ(info.value_info.dword_values.at("rsu_max_retry"), 1u);
  EXPECT_FALSE(info.value_info.bool_values.at("cvp_capable"));
  EXPECT_FALSE(info.value_info.bool_values.at("hps_present"));
  EXPECT_NE(image.options, nullptr);
  EXPECT_EQ(image.pr_options, nullptr);
  EXPECT_EQ(image.handoff, nullptr);
  EXPECT_TRUE(image.vdata.empty());

  EXPECT_EQ(image.data.size(), 58u);
  const KESTRO_SOF_DATA* cram = image.find("cnt_core_data_cram_x0_y0");
  ASSERT_NE(cram, nullptr);
  EXPECT_EQ(cram->tile_type, "f1");
  EXPECT_EQ(cram->col, 64u);
  EXPECT_EQ(cram->row, 8u);
  ASSERT_EQ(cram->size, 64u);
  // The fill pattern counts from 1, so the 64-byte CRAM record is expected to read 1,2,...,64.
  std::vector<uint8_t> pattern(64);
  std::iota(pattern.begin(), pattern.end(), 1);
  EXPECT_EQ(std::vector<uint8_t>(cram->data, cram->data + 64), pattern);
  const KESTRO_SOF_DATA* klmm2 = image.find("cnt_hssi_data_klmm2_x0_y1");
  ASSERT_NE(klmm2, nullptr);
  EXPECT_EQ(klmm2->tile_type, "q4386a");

  // The same builder image is read again with swizzle on, and only the CRAM record's first four
  // bytes are compared.
  READ_IMAGE swizzled;
  read_image(builder_image("TK5-SYN-A1"), "a.sof", true, swizzled);
  const KESTRO_SOF_DATA* swizzled_cram = swizzled.find("cnt_core_data_cram_x0_y0");
  ASSERT_NE(swizzled_cram, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(swizzled_cram->data, swizzled_cram->data + 4), (std::vector<uint8_t>{2, 4, 6, 8}));
}

// Each row fixes a device's record count, the total of all record sizes and the design CRC, so any
// change to the builder's output shows up here.
TEST_F(SofBuilder, DefaultImagesOfOtherDevices) {
  struct CASE {
    const char* device;
    size_t records;
    uint64_t bytes;
    uint32_t crc;
  };
  const std::vector<CASE> cases = {
      {"TK5-SYN-A1", 58, 27046, 0xAA435EE0},
      {"WL6-SYN-E1", 43, 19121, 0xAA7C0CB0},
      {"TK64-SYN-C1", 23, 10740, 0x56BC4686},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.device);
    READ_IMAGE image;
    read_image(builder_image(c.device), "a.sof", false, image);
    EXPECT_EQ(image.data.size(), c.records);
    uint64_t bytes = 0;
    // Adds up the size of every data record. For TK5 the 58 records must total 27046 bytes.
    for (const KESTRO_SOF_DATA* d : image.data) bytes += d->size;
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(image.info.value_info.dword_values.at("crc"), c.crc);
  }
}

// With the header extension left out, the sectors carry no device name, yet the metadata still
// gives TK5-SYN-A1 and all 58 records are read.
TEST_F(SofBuilder, HeaderExtensionKnobs) {
  SOFGEN_FAULTS omit;
  omit.omit_header_extension = true;
  READ_IMAGE image;
  read_image(builder_image("TK5-SYN-A1", ".sof", omit), "a.sof", false, image);
  EXPECT_EQ(image.info.error_info.msg, "");
  EXPECT_EQ(image.sectors->get_device_name(), "");
  EXPECT_EQ(image.info.metadata_info.device_name, "TK5-SYN-A1");
  EXPECT_EQ(image.info.metadata_info.creator, "Synthetic design-image builder");
  EXPECT_EQ(image.data.size(), 58u);

  SOFGEN_FAULTS delta;
  // Adds one to the header extension's sector count so that it no longer agrees with the file. The
  // image is written to disk because the file-path overload of read_device_info is the one under
  // test.
  delta.header_sector_count_delta = 1;
  const std::string path = write_file("delta.sof", builder_image("TK5-SYN-A1", ".sof", delta));
  KESTRO_SOF_DEVICE_INFO lenient;
  // Mode 2 is lenient: the reader records the corruption in error_info and still returns the
  // sectors.
  std::unique_ptr<POF_SECTORS> sectors(KESTRO_SOF_HELPER::read_device_info(path, lenient, "", 2, 2));
  EXPECT_EQ(lenient.error_info.type, ZAV_KESTRO_GENERIC_ENUM_SOF_FILE_ERROR_POF_ERROR);
  EXPECT_EQ(lenient.error_info.reason, "corrupted");
  EXPECT_EQ(lenient.error_info.msg, "Invalid header extension POF_IO_FACTORY::read_sof");
  KESTRO_SOF_DEVICE_INFO strict;
  // In strict mode the same recorded message is raised as an internal error, prefixed with "File
  // <path> is corrupted - ".
  expect_internal_error([&] { KESTRO_SOF_HELPER::read_device_info(path, strict, "", 1, 1); },
                        "File " + path + " is corrupted - Invalid header extension POF_IO_FACTORY::read_sof");
}

TEST_F(SofBuilder, EveryBuilderImagesOptionsPass) {
  std::vector<std::string> names;
  const auto set = STANDIN_DEVICE_SET::get();
  for (const STANDIN_DEVICE& device : set->devices()) names.push_back(device.pcf);
  for (const STANDIN_PART& part : set->parts()) names.push_back(part.name);
  for (const std::string& name : names) {
    for (const char* kind : {".sof", ".pmsf", ".dmsf"}) {
      SCOPED_TRACE(name + kind);
      SOFGEN_IMAGE image;
      ASSERT_EQ(sofgen_from_device(name, kind, SOFGEN_FILL_ZERO, image), "");
      ASSERT_TRUE(image.options.has_value());
      std::string device_pcf, family_pcf;
      // The family PCF for the feature check comes from the device query, because no device
      // information is read in this test.
      KESTRO_COMMON_DEV::get_device_pcfs(name, device_pcf, family_pcf);
      KESTRO_SOF_DEVICE_INFO info;
      KESTRO_SOF_HELPER::read_option_values(&*image.options, info);
      KESTRO_SOF_HELPER::check_feature_compatibility(std::string("a") + kind, family_pcf, &*image.options,
                                                     info.error_info);
      EXPECT_EQ(info.error_info.msg, "");
      // Fresh uninitialized bytes are created for each image, so each image's states are checked
      // on their own rather than against the previous image of the loop.
      uint8_t intosc = KESTRO_BYTE_HAS_NOT_INITIALIZE, asic = KESTRO_BYTE_HAS_NOT_INITIALIZE;
      KESTRO_SOF_HELPER::get_intosc_and_asic_state(&*image.options, intosc, asic);
    }
  }
}

}  // namespace
