// The generated message classes: the minimal fixtures parse from text and
// print in the expected form, survive the wire form, and offer the accessor and
// constant names the library code is written against.
#include "zav_options.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// The smallest options that every option reader accepts, as a design image
// would be written by hand: one feature, the device with its scheme and
// clocks, the SDM with SEU settings, complete power management (8 unused
// regulator addresses) and 17 unused pins.
const char* const kMinimalOptions = R"(features { id: 0 name: "base" }
device {
  cvp_capable: false  configuration_scheme: 0
  device_init_clock_hz: 0  active_serial_clock_hz: 100000000
  sdm {
    seu_enable: true  seu_auto_correction_enable: true  seu_min_interval: 0
    power_management {
      vid_mode: NOT_VID_PART  version: 1  mode: 0
      voltage_stable_delay_millis: 10  fpga_release_delay_millis: 10  initial_delay_millis: 0
      bus_speed_mode_khz: 0  slave_device_type: 0  vid_enable: false
      slave_address { slave_address: 63 }  slave_address { slave_address: 63 }
      slave_address { slave_address: 63 }  slave_address { slave_address: 63 }
      slave_address { slave_address: 63 }  slave_address { slave_address: 63 }
      slave_address { slave_address: 63 }  slave_address { slave_address: 63 }
      direct_format { m: 0 b: 0 r: 0 }
      vout_format: 0  linear_format_n: 0  voltage_unit: 0  page_command_enable: false
    }
    pinmux { usage: "NA" }  pinmux { usage: "NA" }  pinmux { usage: "NA" }  pinmux { usage: "NA" }
    pinmux { usage: "NA" }  pinmux { usage: "NA" }  pinmux { usage: "NA" }  pinmux { usage: "NA" }
    pinmux { usage: "NA" }  pinmux { usage: "NA" }  pinmux { usage: "NA" }  pinmux { usage: "NA" }
    pinmux { usage: "NA" }  pinmux { usage: "NA" }  pinmux { usage: "NA" }  pinmux { usage: "NA" }
    pinmux { usage: "NA" }
  }
}
)";

// The same options as the printer writes them: fields in number order, one
// to a line.
const char* const kMinimalOptionsPrinted = R"(features {
  id: 0
  name: "base"
}
device {
  cvp_capable: false
  configuration_scheme: 0
  device_init_clock_hz: 0
  active_serial_clock_hz: 100000000
  sdm {
    seu_enable: true
    seu_auto_correction_enable: true
    seu_min_interval: 0
    power_management {
      vid_mode: NOT_VID_PART
      version: 1
      mode: 0
      voltage_stable_delay_millis: 10
      fpga_release_delay_millis: 10
      initial_delay_millis: 0
      bus_speed_mode_khz: 0
      slave_device_type: 0
      vid_enable: false
      slave_address {
        slave_address: 63
      }
      slave_address {
        slave_address: 63
      }
      slave_address {
        slave_address: 63
      }
      slave_address {
        slave_address: 63
      }
      slave_address {
        slave_address: 63
      }
      slave_address {
        slave_address: 63
      }
      slave_address {
        slave_address: 63
      }
      slave_address {
        slave_address: 63
      }
      direct_format {
        m: 0
        b: 0
        r: 0
      }
      vout_format: 0
      linear_format_n: 0
      voltage_unit: 0
      page_command_enable: false
    }
    pinmux {
      usage: "NA"
    }
    pinmux {
      usage: "NA"
    }
    pinmux {
      usage: "NA"
    }
    pinmux {
      usage: "NA"
    }
    pinmux {
      usage: "NA"
    }
    pinmux {
      usage: "NA"
    }
    pinmux {
      usage: "NA"
    }
    pinmux {
      usage: "NA"
    }
    pinmux {
      usage: "NA"
    }
    pinmux {
      usage: "NA"
    }
    pinmux {
      usage: "NA"
    }
    pinmux {
      usage: "NA"
    }
    pinmux {
      usage: "NA"
    }
    pinmux {
      usage: "NA"
    }
    pinmux {
      usage: "NA"
    }
    pinmux {
      usage: "NA"
    }
    pinmux {
      usage: "NA"
    }
  }
}
)";

const char* const kMinimalHandoff = R"(device {
  handoff_binary: "\001\002\003\004"
}
)";

// A hand-written ".wbftxt": one register bit of sector x 1, y 2 and one
// LUT-RAM of group 3 there.
const char* const kMinimalWriteback = R"(device: "EXAMPLEPART1"
register { id: 0x000312 value: true }
lutram { id: 0x03000012 value: "\001\000\000\200" }
)";

const char* const kMinimalWritebackPrinted = R"(device: "EXAMPLEPART1"
register {
  id: 786
  value: true
}
lutram {
  id: 50331666
  value: "\001\000\000\200"
}
)";

template <typename MESSAGE>
std::string print_text(const MESSAGE& message) {
  std::string text;
  EXPECT_TRUE(google::protobuf::TextFormat::PrintToString(message, &text));
  return text;
}

// A fixture parses and prints as expected; the printed text parses again (the
// reader copies messages through their text) and the wire form gives back the
// same message.
template <typename MESSAGE>
void expect_prints(const char* fixture, const char* printed, MESSAGE& parsed) {
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(fixture, &parsed));
  EXPECT_EQ(print_text(parsed), printed);
  MESSAGE reparsed;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(printed, &reparsed));
  EXPECT_EQ(print_text(reparsed), printed);
  std::string wire;
  ASSERT_TRUE(parsed.SerializeToString(&wire));
  MESSAGE again;
  ASSERT_TRUE(again.ParseFromString(wire));
  EXPECT_EQ(print_text(again), printed);
}

TEST(ZavOptionsTest, MinimalOptionsParseAndPrint) {
  PB::OPTIONS options;
  expect_prints(kMinimalOptions, kMinimalOptionsPrinted, options);

  ASSERT_EQ(options.features_size(), 1);
  EXPECT_TRUE(options.features(0).has_id() && options.features(0).has_name());
  ASSERT_TRUE(options.has_device());
  const PB::OPTIONS_DEVICE& device = options.device();
  EXPECT_TRUE(device.has_cvp_capable() && device.has_configuration_scheme());
  EXPECT_TRUE(device.has_device_init_clock_hz());
  EXPECT_EQ(device.active_serial_clock_hz(), 100000000u);
  EXPECT_FALSE(device.has_hps());
  EXPECT_FALSE(device.has_fuse());
  EXPECT_FALSE(device.has_bitstream_scrambler_ratio());
  const PB::OPTIONS_SDM& sdm = device.sdm();
  EXPECT_TRUE(sdm.seu_enable() && sdm.seu_auto_correction_enable() && sdm.has_seu_min_interval());
  EXPECT_EQ(sdm.pinmux_size(), 17);
  EXPECT_EQ(sdm.pinmux(16).usage(), "NA");
  EXPECT_FALSE(sdm.has_encryption());
  EXPECT_FALSE(sdm.has_rsu_max_retry_count());
  const PB::OPTIONS_POWER_MANAGEMENT& power = sdm.power_management();
  EXPECT_EQ(power.vid_mode(), PB::OPTIONS_POWER_MANAGEMENT_VID_MODE_NOT_VID_PART);
  EXPECT_EQ(power.slave_address_size(), 8);
  EXPECT_EQ(power.slave_address(7).slave_address(), 63u);
  EXPECT_TRUE(power.direct_format().has_m() && power.direct_format().has_r());
  EXPECT_TRUE(power.has_page_command_enable());
  EXPECT_FALSE(power.has_vout_reading_err_margin());
  EXPECT_EQ(options.sectors_size(), 0);
  EXPECT_EQ(options.prpof_id_size(), 0);
  EXPECT_FALSE(options.has_enable_pr_pof_id());
}

TEST(ZavOptionsTest, MinimalHandoffAndWritebackParseAndPrint) {
  PB::HANDOFF_HPS handoff;
  expect_prints(kMinimalHandoff, kMinimalHandoff, handoff);
  ASSERT_TRUE(handoff.has_device() && handoff.device().has_handoff_binary());
  EXPECT_EQ(handoff.device().handoff_binary(), std::string("\x01\x02\x03\x04", 4));

  PB::WRITEBACK writeback;
  expect_prints(kMinimalWriteback, kMinimalWritebackPrinted, writeback);
  EXPECT_EQ(writeback.device(), "EXAMPLEPART1");
  ASSERT_EQ(writeback.register__size(), 1);
  const PB::WRITEBACK_WRITEBACK_REG& reg = writeback.register_(0);
  EXPECT_EQ(reg.id(), 0x312u);
  EXPECT_TRUE(reg.value());
  EXPECT_EQ(writeback.m20k_size(), 0);
  ASSERT_EQ(writeback.lutram_size(), 1);
  const PB::WRITEBACK_WRITEBACK_LUTRAM& lutram = writeback.lutram(0);
  EXPECT_EQ(lutram.id() >> 24, 3u);
  EXPECT_EQ(lutram.value(), std::string("\x01\x00\x00\x80", 4));
}

// Nothing is required: an empty message and a partial one parse, so the
// readers meet a missing field themselves.
TEST(ZavOptionsTest, EveryFieldIsOptional) {
  PB::OPTIONS options;
  EXPECT_TRUE(options.IsInitialized());
  EXPECT_TRUE(options.ParseFromString(std::string()));
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString("sectors { palmo_type: \"q4386a\" }", &options));
  EXPECT_FALSE(options.sectors(0).has_type());
  EXPECT_FALSE(options.has_device());

  // Range-checked values are plain integers, so an out-of-range one parses.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "device { configuration_scheme: 6 sdm { encryption_key_select: 3 } }", &options));
  EXPECT_EQ(options.device().configuration_scheme(), 6u);
  EXPECT_EQ(options.device().sdm().encryption_key_select(), 3u);

  PB::WRITEBACK writeback;
  EXPECT_FALSE(google::protobuf::TextFormat::ParseFromString("no_such_field: 1", &writeback));
}

// The enumeration spellings the library code uses, and the signed fields.
TEST(ZavOptionsTest, EnumerationNames) {
  EXPECT_EQ(PB::OPTIONS_HPS_CONFIG_ORDER_HPS_BY_FPGA, 2);
  EXPECT_EQ(PB::OPTIONS_HPS_HPS_DAP_USE_HPS_PINS, 2);
  EXPECT_EQ(PB::OPTIONS_POWER_MANAGEMENT_VID_MODE_DISABLE_ON_VID_PART, 2);
  EXPECT_EQ(::PB::OPTIONS_ANTI_TAMPER::DISABLE, 0);
  EXPECT_EQ(::PB::OPTIONS_ANTI_TAMPER::HIDDEN_DISABLE, 1);
  EXPECT_EQ(::PB::OPTIONS_ANTI_TAMPER::TYPEV, 5);
  EXPECT_EQ(::PB::OPTIONS_FUSE::OFF, 0);
  EXPECT_EQ(::PB::OPTIONS_FUSE::ON_STICKY, 2);
  EXPECT_EQ(::PB::OPTIONS_FUSE::ON_CHECK, 3);
  EXPECT_EQ(PB::OPTIONS_FUSE_STATE_ON, 1);
  EXPECT_EQ(PB::OPTIONS_ANTI_TAMPER_RESPONSE_TYPEIV, 4);

  PB::OPTIONS options;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "device { hps { config_order: HPS_BY_FPGA hps_dap_split_mode: USE_HPS_PINS }"
      " fuse { disable_jtag: ON_CHECK } anti_tamper { response: TYPEIII temperature_detection_lower_value: -40 }"
      " sdm { power_management { linear_format_n: -13 direct_format { m: -1 b: -2 r: -3 } } } }",
      &options));
  const PB::OPTIONS_DEVICE& device = options.device();
  EXPECT_EQ(device.hps().config_order(), PB::OPTIONS_HPS_CONFIG_ORDER_HPS_BY_FPGA);
  EXPECT_EQ(device.hps().hps_dap_split_mode(), PB::OPTIONS_HPS_HPS_DAP_USE_HPS_PINS);
  const PB::OPTIONS_FUSE_STATE jtag = device.fuse().disable_jtag();
  EXPECT_EQ(jtag, ::PB::OPTIONS_FUSE::ON_CHECK);
  EXPECT_FALSE(device.fuse().has_disable_hps_debug());
  EXPECT_EQ(device.anti_tamper().response(), ::PB::OPTIONS_ANTI_TAMPER::TYPEIII);
  EXPECT_EQ(device.anti_tamper().temperature_detection_lower_value(), -40);
  // Exponents and coefficients are signed.
  const PB::OPTIONS_POWER_MANAGEMENT& power = device.sdm().power_management();
  EXPECT_EQ(power.linear_format_n(), -13);
  EXPECT_EQ(power.direct_format().m() + power.direct_format().b() + power.direct_format().r(), -6);
}

}  // namespace
