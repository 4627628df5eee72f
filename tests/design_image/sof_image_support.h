// Small design images for the helper tests, made with the design-image
// stand-in's own encoder, and an options message that the option reading
// accepts.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kestro_scratch_dir.h"
#include "kestro_test_support.h"
#include "pof_wire.pb.h"
#include "zav_options.h"
#include "zav_pof.h"

// An options message with every part the option reading requires: one
// feature, scheme 0, no HPS, power management of a part without VID, 17 pins.
inline PB::OPTIONS test_options() {
  PB::OPTIONS options;
  PB::OPTIONS::FEATURE* feature = options.add_features();
  feature->set_id(0);
  feature->set_name("base");
  PB::OPTIONS::DEVICE* device = options.mutable_device();
  device->set_cvp_capable(false);
  device->set_configuration_scheme(0);
  device->set_device_init_clock_hz(0);
  PB::OPTIONS::SDM* sdm = device->mutable_sdm();
  sdm->set_seu_enable(false);
  sdm->set_seu_auto_correction_enable(false);
  sdm->mutable_power_management()->set_vid_mode(PB::OPTIONS::POWER_MANAGEMENT::NOT_VID_PART);
  for (int pin = 0; pin < 17; ++pin) sdm->add_pinmux()->set_usage("NA");
  return options;
}

inline std::vector<BYTE> message_bytes(const google::protobuf::MessageLite& message) {
  const std::string text = message.SerializeAsString();
  return std::vector<BYTE>(text.begin(), text.end());
}

// What an image holds and how its records are damaged afterwards.
struct TEST_IMAGE {
  DWORD kind = 0;  // container kind: 0 ".sof", 2 ".pmsf", 3 ".dmsf"
  std::string device_name = "TK5-SYN-A1";
  std::string creator = "Synthetic design-image builder";
  std::string comment = "Synthetic design image";
  DWORD pofid = 3;
  DWORD legacy_prog_mode = 4;
  DWORD jtag_user_code = 0x12345678;
  std::string design_hash = std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
  bool with_options = true;
  std::vector<POF_IVSECTION> vsections;
  // record damage
  bool drop_header_extension = false;
  bool drop_device_name_record = false;
  int header_sector_count_delta = 0;
  bool flip_crc = false;
};

// Two sectors: core x0 y0 with an 8-byte cram section 01..08 and hssi x0 y1
// (tile q4386a) with a 4-byte klmm2 section.
inline void compose_sectors(const TEST_IMAGE& image, POF_SECTORS& s) {
  s.set_device_name(image.device_name);
  s.set_creator(image.creator);
  s.set_comment(image.comment);
  s.set_pofid(image.pofid);
  s.set_legacy_prog_mode(image.legacy_prog_mode);
  s.set_jtag_user_code(image.jtag_user_code);
  s.set_design_hash(image.design_hash);
  s.set_swizzler_kind(1);
  DWORD core = s.add_sector("core", "f1", 0, 0, {{0, "cram", 1, 64, 8}}, true);
  BYTE* cram = s.get_sector(core)->add_section(0)->get_data();
  for (BYTE i = 0; i < 8; ++i) cram[i] = static_cast<BYTE>(i + 1);
  DWORD hssi = s.add_sector("hssi", "q4386a", 0, 1, {{7, "klmm2", 1, 32, 4}}, true);
  BYTE* klmm2 = s.get_sector(hssi)->add_section(7)->get_data();
  for (BYTE i = 0; i < 4; ++i) klmm2[i] = static_cast<BYTE>(0xE0 + i);
  if (image.with_options) s.add_vsection(POF_IVSECTION("OPTIONS", 1, 10, message_bytes(test_options())));
  for (const POF_IVSECTION& v : image.vsections) s.add_vsection(v);
}

inline std::vector<BYTE> make_image(const TEST_IMAGE& image) {
  POF_SECTORS s;
  compose_sectors(image, s);
  std::vector<POF_RECORD> records;
  std::string error;
  if (!pof_encode_records(s, records, error)) ADD_FAILURE() << error;
  std::vector<POF_RECORD> kept;
  for (POF_RECORD& record : records) {
    if (record.ptag == 54 && image.drop_header_extension) continue;
    if (record.ptag == 2 && image.drop_device_name_record) continue;
    if (record.ptag == 54 && image.header_sector_count_delta != 0) {
      POF_WIRE::HEADER_EXTENSION extension;
      EXPECT_TRUE(extension.ParseFromArray(record.data.data(), static_cast<int>(record.data.size())));
      extension.set_sector_records(extension.sector_records() + image.header_sector_count_delta);
      record.data = message_bytes(extension);
    }
    kept.push_back(record);
  }
  std::vector<BYTE> out;
  pof_encode_container(image.kind, 0, kept, out);
  if (image.flip_crc) out[out.size() - 2] ^= 0xFF;
  return out;
}

// Fresh settings per test plus a folder for image files, removed afterwards.
class SofImageTest : public KestroTest {
 protected:
  // Writes the bytes to `name` in the folder and gives the path.
  std::string write_file(const std::string& name, const std::vector<BYTE>& bytes) {
    const std::string path = folder + "/" + name;
    FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
    return path;
  }
  ScratchDir scratch{"sof_helper_"};
  const std::string folder = scratch.path();
};
