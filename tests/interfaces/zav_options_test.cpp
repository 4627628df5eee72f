// The generated message classes: the minimal fixtures parse from text and
// print back unchanged, survive the wire form, and offer the accessor and
// constant names the library code is written against.
#include "zav_options.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// The smallest options a design image carries that every option reader
// accepts: one feature, the device with its scheme and clocks, the SDM with
// SEU settings, complete power management and 17 unused pins, and one tile
// sector.
const char* const kMinimalOptions = R"(device {
  cvp_capable: false
  configuration_scheme: 0
  device_init_clock_hz: 0
  active_serial_clock_hz: 100000000
  sdm {
    seu_enable: false
    seu_auto_correction_enable: false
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
sectors {
  type: 1
  x0: 0
  x1: 0
  palmo_type: "Q4370A"
  state: 1
  compatibility: 1
  is_tile: true
}
features {
  id: 0
  name: "base"
}
)";

// Only the HPS handoff bytes; the octal escapes are the four bytes 1 to 4, as checked below.
const char* const kMinimalHandoff = R"(device {
  handoff_binary: "\001\002\003\004"
}
)";

// One record of each repeated kind. The bytes values are spelled with octal escapes, the way
// TextFormat prints them, so the round trip compares equal.
const char* const kMinimalWriteback = R"(device: "TK5-SYN-A1"
register {
  id: 305
  value: true
}
m20k {
  id: 18
  value: "\000\000\000\000\377"
}
lutram {
  id: 50332177
  value: "\001\000\000\200"
}
)";

// Uses TextFormat's default layout, with two-space indentation and one field per line, which is
// the layout the fixtures are written in.
template <typename MESSAGE>
std::string print_text(const MESSAGE& message) {
  std::string text;
  EXPECT_TRUE(google::protobuf::TextFormat::PrintToString(message, &text));
  return text;
}

// Text -> message -> text and message -> wire -> message give back the same.
template <typename MESSAGE>
void expect_round_trips(const char* fixture, MESSAGE& parsed) {
  // An ASSERT in a void helper returns only from the helper; the calling test carries on but is
  // marked failed.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(fixture, &parsed));
  // The explicit zeros and falses in a fixture print back only because they are present, so text
  // equality also checks that presence survived.
  EXPECT_EQ(print_text(parsed), fixture);
  std::string wire;
  ASSERT_TRUE(parsed.SerializeToString(&wire));
  // A fresh message, so the second comparison rests on the wire bytes alone.
  MESSAGE again;
  ASSERT_TRUE(again.ParseFromString(wire));
  EXPECT_EQ(print_text(again), fixture);
}

TEST(ZavOptionsTest, MinimalOptionsParseAndPrintBack) {
  PB::OPTIONS options;
  expect_round_trips(kMinimalOptions, options);

  ASSERT_TRUE(options.has_device());
  const PB::OPTIONS_DEVICE& device = options.device();
  // cvp_capable is set to false in the fixture, so it is present, while hps, fuse and
  // bitstream_scrambler_ratio never appear.
  EXPECT_TRUE(device.has_cvp_capable());
  EXPECT_FALSE(device.has_hps());
  EXPECT_FALSE(device.has_fuse());
  EXPECT_FALSE(device.has_bitstream_scrambler_ratio());
  EXPECT_EQ(device.active_serial_clock_hz(), 100000000u);
  const PB::OPTIONS_SDM& sdm = device.sdm();
  // 17 pinmux entries and 8 slave addresses, matching the repeated blocks in kMinimalOptions.
  EXPECT_EQ(sdm.pinmux_size(), 17);
  EXPECT_FALSE(sdm.has_encryption());
  EXPECT_FALSE(sdm.has_rsu_max_retry_count());
  const PB::OPTIONS_POWER_MANAGEMENT& power = sdm.power_management();
  EXPECT_EQ(power.slave_address_size(), 8);
  EXPECT_TRUE(power.slave_address(7).has_slave_address());
  EXPECT_TRUE(power.direct_format().has_r());
  EXPECT_FALSE(power.has_vout_reading_err_margin());
  // The fixture's NOT_VID_PART is a different value from DISABLE_ON_VID_PART.
  EXPECT_NE(power.vid_mode(), PB::OPTIONS_POWER_MANAGEMENT_VID_MODE_DISABLE_ON_VID_PART);

  ASSERT_EQ(options.sectors_size(), 1);
  const PB::OPTIONS_SECTOR& sector = options.sectors(0);
  EXPECT_TRUE(sector.has_type() && sector.has_x0() && sector.has_x1());
  EXPECT_EQ(sector.palmo_type(), "Q4370A");
  EXPECT_TRUE(sector.is_tile());
  // The fixture never writes lsm, prpof_id or enable_pr_pof_id, so they stay absent or empty.
  EXPECT_FALSE(sector.has_lsm());
  EXPECT_EQ(options.features_size(), 1);
  EXPECT_EQ(options.prpof_id_size(), 0);
  EXPECT_FALSE(options.has_enable_pr_pof_id());
}

TEST(ZavOptionsTest, MinimalHandoffAndWritebackParseAndPrintBack) {
  PB::HANDOFF_HPS handoff;
  expect_round_trips(kMinimalHandoff, handoff);
  ASSERT_TRUE(handoff.has_device() && handoff.device().has_handoff_binary());
  EXPECT_EQ(handoff.device().handoff_binary(), std::string("\x01\x02\x03\x04", 4));

  PB::WRITEBACK writeback;
  expect_round_trips(kMinimalWriteback, writeback);
  EXPECT_EQ(writeback.device(), "TK5-SYN-A1");
  // The field named register gets a trailing underscore in its accessors, because register is a
  // C++ keyword.
  ASSERT_EQ(writeback.register__size(), 1);
  const PB::WRITEBACK_WRITEBACK_REG& reg = writeback.register_(0);
  EXPECT_EQ(reg.id(), 305u);
  EXPECT_TRUE(reg.value());
  ASSERT_EQ(writeback.m20k_size(), 1);
  const PB::WRITEBACK_WRITEBACK_M20K& m20k = writeback.m20k(0);
  // Five bytes; the embedded zeros survive because a bytes field is held as a std::string.
  EXPECT_EQ(m20k.value().size(), 5u);
  ASSERT_EQ(writeback.lutram_size(), 1);
  const PB::WRITEBACK_WRITEBACK_LUTRAM& lutram = writeback.lutram(0);
  EXPECT_EQ(lutram.value(), std::string("\x01\x00\x00\x80", 4));
}

// Nothing is required: an empty message and a partial one parse, so the
// readers meet a missing field themselves.
TEST(ZavOptionsTest, EveryFieldIsOptional) {
  PB::OPTIONS options;
  // With no required field, an empty message already counts as initialized, and zero bytes parse
  // as an empty message.
  EXPECT_TRUE(options.IsInitialized());
  EXPECT_TRUE(options.ParseFromString(std::string()));
  // ParseFromString clears the message first, so options now holds only one sector with just a
  // palmo_type.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString("sectors { palmo_type: \"q4386a\" }", &options));
  EXPECT_FALSE(options.sectors(0).has_type());
  EXPECT_FALSE(options.has_device());

  // Range-checked values are plain integers, so an out-of-range one parses.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "device { configuration_scheme: 6 sdm { encryption_key_select: 3 } }", &options));
  // 6 and 3 are kept as given, and any range check is left to the readers.
  EXPECT_EQ(options.device().configuration_scheme(), 6u);
  EXPECT_EQ(options.device().sdm().encryption_key_select(), 3u);

  PB::WRITEBACK writeback;
  // Text parsing still refuses a field name that the message does not have.
  EXPECT_FALSE(google::protobuf::TextFormat::ParseFromString("no_such_field: 1", &writeback));
}

// The enumeration spellings the library code uses.
TEST(ZavOptionsTest, EnumerationNames) {
  // These flat constants are the names protobuf gives to enum values nested in a message type,
  // prefixed with that type's name.
  EXPECT_EQ(PB::OPTIONS_HPS_CONFIG_ORDER_HPS_BY_FPGA, 2);
  EXPECT_EQ(PB::OPTIONS_HPS_HPS_DAP_USE_HPS_PINS, 2);
  EXPECT_EQ(PB::OPTIONS_POWER_MANAGEMENT_VID_MODE_DISABLE_ON_VID_PART, 2);
  // Enums nested in OPTIONS_ANTI_TAMPER and OPTIONS_FUSE can also be reached through the message
  // class scope.
  EXPECT_EQ(::PB::OPTIONS_ANTI_TAMPER::DISABLE, 0);
  EXPECT_EQ(::PB::OPTIONS_ANTI_TAMPER::HIDDEN_DISABLE, 1);
  EXPECT_EQ(::PB::OPTIONS_ANTI_TAMPER::TYPEV, 5);
  EXPECT_EQ(::PB::OPTIONS_FUSE::OFF, 0);
  EXPECT_EQ(::PB::OPTIONS_FUSE::ON_STICKY, 2);
  EXPECT_EQ(::PB::OPTIONS_FUSE::ON_CHECK, 3);

  PB::OPTIONS options;
  // The text form names enum values by their bare names, without the type prefix.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      "device { hps { config_order: HPS_BY_FPGA hps_dap_split_mode: USE_HPS_PINS }"
      " fuse { disable_jtag: ON_CHECK } anti_tamper { response: TYPEIII temperature_detection_lower_value: -40 } }",
      &options));
  const PB::OPTIONS_DEVICE& device = options.device();
  EXPECT_EQ(device.hps().config_order(), PB::OPTIONS_HPS_CONFIG_ORDER_HPS_BY_FPGA);
  EXPECT_EQ(device.hps().hps_dap_split_mode(), PB::OPTIONS_HPS_HPS_DAP_USE_HPS_PINS);
  EXPECT_EQ(device.fuse().disable_jtag(), ::PB::OPTIONS_FUSE::ON_CHECK);
  // Setting one fuse field leaves the other fuse fields absent.
  EXPECT_FALSE(device.fuse().has_disable_hps_debug());
  EXPECT_EQ(device.anti_tamper().response(), ::PB::OPTIONS_ANTI_TAMPER::TYPEIII);
  // A negative value parses and reads back, so this field holds a signed value.
  EXPECT_EQ(device.anti_tamper().temperature_detection_lower_value(), -40);
}

}  // namespace
