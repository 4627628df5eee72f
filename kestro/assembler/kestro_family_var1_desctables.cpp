// The tables inside a main descriptor: the SDM pin table, the power table,
// the QSPI flash table, the slot-table entries that tie sections together,
// and the IO, HPS IO and CvP hashes those entries carry. Where a table goes
// and its offset field are the main descriptor's business
// (kestro_family_var1_maindesc.cpp).
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kestro_common.h"
#include "kestro_common_action.h"
#include "kestro_enum_map.h"
#include "kestro_family_var1.h"
#include "rux_gen.h"
#include "zav_common.h"
#include "zav_options.h"

namespace {

// Pin table: one role byte per SDM pin index.
constexpr DWORD PIN_TABLE_ENTRIES = 32;
// The options describe exactly this many SDM pins.
constexpr int SDM_PIN_COUNT = 17;

// Slot-table entry: size byte twice, shift, kind, id, hash, reserved word.
constexpr DWORD SLOT_ENTRY_SIZE = 44;
constexpr DWORD SLOT_HASH_SIZE = 32;
constexpr DWORD SLOT_ID_OFFSET = 4;
constexpr DWORD SLOT_HASH_OFFSET = 8;
static_assert(SLOT_HASH_OFFSET + SLOT_HASH_SIZE + 4 == SLOT_ENTRY_SIZE, "a reserved word closes the entry");

// The PIN_ROLE code of a role name; a table byte holds it.
DWORD pin_role_code(const std::string& role) {
  const DWORD pin_value = get_enum_from_string("PIN_ROLE", role);
  KESTRO_CHECK(pin_value < 256);
  return pin_value;
}

// The 32 bytes of a 64-digit hash text, announced to the host; a tracked
// array. `size_text` is the failed condition of a text of the wrong length;
// `kind` names the hash to the host.
BYTE* convert_hash_text(std::vector<KESTRO_MSG>* messages, const std::string& text, const char* size_text,
                        const char* kind) {
  KESTRO_CHECK_MSG(text.size() == 64, "%s", size_text);
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  add_message(messages, 0, 1, "%s hash is %s", kind, upper.c_str());
  uint32_t byte_size = 0;
  uint8_t* converted =
      ZAV_COMMON::convert_standard_hex_string_to_byte_array(upper, SLOT_HASH_SIZE, &byte_size, false, nullptr);
  const bool valid = converted != NULL && byte_size == SLOT_HASH_SIZE;
  BYTE* hash = NULL;
  if (valid) {
    hash = new BYTE[SLOT_HASH_SIZE];
    KESTRO_TRACK_ARRAY(hash);
    std::memcpy(hash, converted, SLOT_HASH_SIZE);
  }
  delete[] converted;
  KESTRO_CHECK_MSG(valid, "%s", "hash != NULL && byte_size == 32");
  return hash;
}

// The power-table option value of an attribute the description left empty.
void take_dword(ZAV_COMMON_XML_ELEMENT* table, const char* name, bool present, const char* missing, DWORD value) {
  if (!table->is_attribute_empty(name)) return;
  KESTRO_CHECK_MSG(present, "%s", missing);
  table->write_attribute_value(name, value);
}
void take_enum(ZAV_COMMON_XML_ELEMENT* table, const char* name, bool present, const char* missing,
               ZAV_COMMON_XML_ENUM value) {
  if (!table->is_attribute_empty(name)) return;
  KESTRO_CHECK_MSG(present, "%s", missing);
  table->write_attribute_enum(name, value);
}

// The power-management options, which must not switch VID off.
const PB::OPTIONS_POWER_MANAGEMENT& checked_power_management(const PB::OPTIONS& option) {
  KESTRO_CHECK_MSG(option.has_device(), "%s", "option->has_device()");
  const PB::OPTIONS_DEVICE& device = option.device();
  KESTRO_CHECK(device.has_sdm());
  const PB::OPTIONS_SDM& sdm = device.sdm();
  KESTRO_CHECK(sdm.has_power_management());
  const PB::OPTIONS_POWER_MANAGEMENT& power_management = sdm.power_management();
  KESTRO_CHECK_MSG(power_management.has_vid_mode() &&
                       power_management.vid_mode() != PB::OPTIONS_POWER_MANAGEMENT::DISABLE_ON_VID_PART,
                   "%s",
                   "power_management.has_vid_mode() && power_management.vid_mode() != "
                   "::PB::OPTIONS_POWER_MANAGEMENT_VID_MODE_DISABLE_ON_VID_PART");
  return power_management;
}

// Version, bus mode, the three delays and the bus speed.
void fill_power_bus(ZAV_COMMON_XML_VOREN_ASSEMBLER_POWER_TABLE* table,
                    const PB::OPTIONS_POWER_MANAGEMENT& power_management) {
  take_dword(table, "version", power_management.has_version(), "power_management.has_version()",
             power_management.version());
  if (table->is_attribute_empty("mode")) {
    KESTRO_CHECK(power_management.has_mode());
    const ZAV_COMMON_XML_ENUM modes[] = {ZAV_COMMON_XML_ENUM_PMBUS_MASTER, ZAV_COMMON_XML_ENUM_PMBUS_SLAVE,
                                         ZAV_COMMON_XML_ENUM_PWM_MASTER};
    KESTRO_CHECK_MSG(power_management.mode() < 3, "%s", "Unsupported Power Management Mode");
    table->write_attribute_enum("mode", modes[power_management.mode()]);
  }
  take_dword(table, "volt_stable_delay", power_management.has_voltage_stable_delay_millis(),
             "power_management.has_voltage_stable_delay_millis()", power_management.voltage_stable_delay_millis());
  take_dword(table, "fpga_release_delay", power_management.has_fpga_release_delay_millis(),
             "power_management.has_fpga_release_delay_millis()", power_management.fpga_release_delay_millis());
  take_dword(table, "initial_delay", power_management.has_initial_delay_millis(),
             "power_management.has_initial_delay_millis()", power_management.initial_delay_millis());
  if (table->is_attribute_empty("bus_speed_mode")) {
    KESTRO_CHECK(power_management.has_bus_speed_mode_khz());
    const ZAV_COMMON_XML_ENUM speeds[] = {ZAV_COMMON_XML_ENUM_100KHZ, ZAV_COMMON_XML_ENUM_400KHZ};
    KESTRO_CHECK_MSG(power_management.bus_speed_mode_khz() < 2, "%s", "Unsupported Power Management Bus Speed Mode");
    table->write_attribute_enum("bus_speed_mode", speeds[power_management.bus_speed_mode_khz()]);
  }
}

// The regulator kind of an options code; codes without a kind of their own
// are OTHER.
ZAV_COMMON_XML_ENUM slave_device_kind(uint32_t code) {
  switch (code) {
    case 0:
      return ZAV_COMMON_XML_ENUM_LTM4677;
    case 1:
      return ZAV_COMMON_XML_ENUM_ISL82XX;
    case 3:
      return ZAV_COMMON_XML_ENUM_RV5512;
    case 6:
      return ZAV_COMMON_XML_ENUM_RQ77XX;
    case 7:
      return ZAV_COMMON_XML_ENUM_RQ78XX;
    default:
      return ZAV_COMMON_XML_ENUM_OTHER;
  }
}

// The regulator: its kind, VID and the eight bus addresses.
void fill_power_regulator(ZAV_COMMON_XML_VOREN_ASSEMBLER_POWER_TABLE* table,
                          const PB::OPTIONS_POWER_MANAGEMENT& power_management) {
  if (table->is_attribute_empty("slave_device_type")) {
    KESTRO_CHECK(power_management.has_slave_device_type());
    table->write_attribute_enum("slave_device_type", slave_device_kind(power_management.slave_device_type()));
  }
  take_enum(table, "vid_enable", power_management.has_vid_enable(), "power_management.has_vid_enable()",
            power_management.vid_enable() ? ZAV_COMMON_XML_ENUM_ENABLE : ZAV_COMMON_XML_ENUM_DISABLE);
  bool addresses_checked = false;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "slave_addr" + std::to_string(i);
    if (!table->is_attribute_empty(name)) continue;
    if (!addresses_checked) {
      // The caller's refusal adds the image's name.
      refuse_bad_input("",
                       stl_sprintf("describes %d regulator addresses in its power-management options, where 8 are "
                                   "needed",
                                   power_management.slave_address_size()),
                       [&] { KESTRO_CHECK(power_management.slave_address_size() == 8); });
      addresses_checked = true;
    }
    KESTRO_CHECK_MSG(power_management.slave_address(i).has_slave_address(), "%s",
                     "power_management.slave_address(i).has_slave_address()");
    table->write_attribute_value(name, power_management.slave_address(i).slave_address());
  }
}

// The output voltage: direct-format coefficients, format, exponent, unit,
// page command and the read-back error margin.
void fill_power_vout(ZAV_COMMON_XML_VOREN_ASSEMBLER_POWER_TABLE* table,
                     const PB::OPTIONS_POWER_MANAGEMENT& power_management) {
  const bool has_direct_format = power_management.has_direct_format();
  const PB::OPTIONS_DIRECT_FORMAT& direct_format = power_management.direct_format();
  struct COEFFICIENT {
    const char* name;
    bool present;
    const char* missing;
    int32_t value;
  };
  for (const COEFFICIENT& c : {COEFFICIENT{"coefficient_m", direct_format.has_m(),
                                           "power_management.direct_format().has_m()", direct_format.m()},
                               COEFFICIENT{"coefficient_b", direct_format.has_b(),
                                           "power_management.direct_format().has_b()", direct_format.b()},
                               COEFFICIENT{"coefficient_r", direct_format.has_r(),
                                           "power_management.direct_format().has_r()", direct_format.r()}}) {
    if (!table->is_attribute_empty(c.name)) continue;
    KESTRO_CHECK_MSG(has_direct_format, "%s", "power_management.has_direct_format()");
    take_dword(table, c.name, c.present, c.missing, static_cast<DWORD>(c.value));
  }
  if (table->is_attribute_empty("vout_format")) {
    KESTRO_CHECK(power_management.has_vout_format());
    const ZAV_COMMON_XML_ENUM formats[] = {ZAV_COMMON_XML_ENUM_AUTO, ZAV_COMMON_XML_ENUM_DIRECT,
                                           ZAV_COMMON_XML_ENUM_LINEAR};
    KESTRO_CHECK_MSG(power_management.vout_format() < 3, "%s", "Unsupported Power Management VOUT Format");
    table->write_attribute_enum("vout_format", formats[power_management.vout_format()]);
  }
  take_dword(table, "linear_format", power_management.has_linear_format_n(), "power_management.has_linear_format_n()",
             static_cast<DWORD>(power_management.linear_format_n()));
  if (table->is_attribute_empty("vout_unit")) {
    KESTRO_CHECK(power_management.has_voltage_unit());
    const ZAV_COMMON_XML_ENUM units[] = {ZAV_COMMON_XML_ENUM_VOLT, ZAV_COMMON_XML_ENUM_MILIVOLT};
    KESTRO_CHECK_MSG(power_management.voltage_unit() < 2, "%s", "Unsupported Power Management VOUT Unit");
    table->write_attribute_enum("vout_unit", units[power_management.voltage_unit()]);
  }
  take_enum(table, "page_command_support", power_management.has_page_command_enable(),
            "power_management.has_page_command_enable()",
            power_management.page_command_enable() ? ZAV_COMMON_XML_ENUM_ENABLE : ZAV_COMMON_XML_ENUM_DISABLE);
  // The error margin alone may be missing.
  if (power_management.has_vout_reading_err_margin()) {
    take_dword(table, "feedback_read_error_margin", true, "", power_management.vout_reading_err_margin());
  }
}

// Fills the attributes the description left empty from the power-management
// options.
void fill_power_table_from_options(ZAV_COMMON_XML_VOREN_ASSEMBLER_POWER_TABLE* table, const PB::OPTIONS& option) {
  const PB::OPTIONS_POWER_MANAGEMENT& power_management = checked_power_management(option);
  fill_power_bus(table, power_management);
  fill_power_regulator(table, power_management);
  fill_power_vout(table, power_management);
}

}  // namespace

void KESTRO_FAMILY_VAR1::create_pin_table(const PB::OPTIONS* option, BYTE* pin_data) {
  KESTRO_CHECK(pin_data != NULL);
  // Every entry is checked before the first byte is written.
  std::vector<std::pair<DWORD, DWORD>> entries;
  if (option != NULL)
    read_options(OPTIONS_REFUSED, [&] {
      KESTRO_CHECK(option->has_device());
      const PB::OPTIONS_DEVICE& device = option->device();
      KESTRO_CHECK(device.has_sdm());
      const PB::OPTIONS_SDM& sdm = device.sdm();
      read_options(
          stl_sprintf("describes %d SDM pins in its options, where %d are needed", sdm.pinmux_size(), SDM_PIN_COUNT),
          [&] { KESTRO_CHECK_MSG(sdm.pinmux_size() == SDM_PIN_COUNT, "%s", "sdm.pinmux_size() == 17"); });
      for (int i = 0; i < SDM_PIN_COUNT; ++i) {
        const std::string& usage = sdm.pinmux(i).usage();
        if (ZAV_COMMON::compare_string(usage, "NA", false)) continue;
        // Pins of the KLST and active-serial interfaces carry their group's role.
        std::string role = usage;
        if (usage.compare(0, 4, "KLST") == 0) {
          role = "KLST";
        } else if (usage.compare(0, 3, "AS_") == 0) {
          role = "QSPI";
        }
        entries.emplace_back(static_cast<DWORD>(i), pin_role_code(role));
      }
    });
  if (m_tracker != NULL && m_tracker->main_descriptor != NULL && !m_tracker->main_descriptor->pin_table.empty()) {
    // The description wins over the options; it may name each pin once.
    BYTE pin_set[PIN_TABLE_ENTRIES / 8] = {};
    for (const ZAV_COMMON_XML_VOREN_ASSEMBLER_PIN* pin : m_tracker->main_descriptor->pin_table[0]->pin) {
      const DWORD pin_index = pin->attribute.index;
      KESTRO_CHECK(pin_index < 32);
      KESTRO_CHECK((pin_set[pin_index >> 3] & (1 << (pin_index & 7))) == 0);
      pin_set[pin_index >> 3] = static_cast<BYTE>(pin_set[pin_index >> 3] | (1 << (pin_index & 7)));
      entries.emplace_back(pin_index, pin_role_code(ZAV_COMMON_XML::get_enum_name(pin->attribute.role)));
    }
  }
  for (const auto& entry : entries) pin_data[entry.first] = static_cast<BYTE>(entry.second);
}

void KESTRO_FAMILY_VAR1::create_power_table(const PB::OPTIONS* option, BYTE* power_data) {
  KESTRO_CHECK(power_data != NULL);
  ZAV_COMMON_XML_VOREN_ASSEMBLER_POWER_TABLE defaults;
  ZAV_COMMON_XML_VOREN_ASSEMBLER_POWER_TABLE* table = &defaults;
  if (m_tracker != NULL && m_tracker->main_descriptor != NULL && !m_tracker->main_descriptor->power_table.empty()) {
    table = m_tracker->main_descriptor->power_table[0];
  }
  // The options fill what the description leaves empty; a value too wide
  // for its field is then the image's.
  if (option != NULL) read_options(OPTIONS_REFUSED, [&] { fill_power_table_from_options(table, *option); });
  // A master with VID on and no regulator address cannot manage power; the
  // SDM skips it, so the host hears of it.
  const auto& a = table->attribute;
  bool all_unset = true;
  for (DWORD address : {a.slave_addr0, a.slave_addr1, a.slave_addr2, a.slave_addr3, a.slave_addr4, a.slave_addr5,
                        a.slave_addr6, a.slave_addr7}) {
    if (address != 0x3F) all_unset = false;
  }
  if (a.vid_enable == ZAV_COMMON_XML_ENUM_ENABLE && a.mode == ZAV_COMMON_XML_ENUM_PMBUS_MASTER && all_unset) {
    add_message(m_messages, 1, 0, "%s", "Skip Power Management");
  }
  BYTE* cursor = power_data;
  if (option == NULL) {
    KESTRO_COMMON_ACTION::get_power_table(cursor, table);
    return;
  }
  read_options(OPTIONS_REFUSED, [&] { KESTRO_COMMON_ACTION::get_power_table(cursor, table); });
}

void KESTRO_FAMILY_VAR1::create_qspi_table(const PB::OPTIONS* option, BYTE* qspi_data) {
  KESTRO_CHECK(qspi_data != NULL);
  if (m_tracker != NULL && m_tracker->main_descriptor != NULL && !m_tracker->main_descriptor->qspi_table.empty()) {
    const ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE* qspi_table = m_tracker->main_descriptor->qspi_table[0];
    KESTRO_CHECK(qspi_table != NULL);
    // Packed apart first, so that a table past its limit never reaches the
    // descriptor.
    std::vector<BYTE> packed(_4K_SIZE_, 0);
    BYTE* cursor = packed.data();
    DWORD qspi_data_size = 0;
    KESTRO_COMMON_ACTION::get_qspi_table(cursor, qspi_table, qspi_data_size);
    KESTRO_CHECK_MSG(qspi_data_size <= KESTRO_QSPI_TABLE_MAX_SIZE, "%s", "qspi_data_size <= 208");
    std::memcpy(qspi_data, packed.data(), qspi_data_size);
    return;
  }
  if (option != NULL)
    read_options(OPTIONS_REFUSED, [&] {
      KESTRO_CHECK(option->has_device());
      KESTRO_CHECK(option->device().has_configuration_scheme());
    });
}

void KESTRO_FAMILY_VAR1::create_slot_tables(DWORD& slot_number, std::vector<BYTE>& table, BYTE shift, DWORD id,
                                            const BYTE* hash, const std::string& slot) {
  KESTRO_CHECK_MSG(slot == "IO" || slot == "PR" || slot == "CVP" || slot == "HPIO", "%s",
                   "slot == \"IO\" || slot == \"PR\" || slot == \"CVP\" || slot == \"HPIO\"");
  KESTRO_CHECK(hash != NULL);
  BYTE kind = 0;
  if (slot == "PR") kind = 1;
  if (slot == "CVP") kind = 2;
  if (slot == "HPIO") kind = 3;
  BYTE entry[SLOT_ENTRY_SIZE] = {};
  entry[0] = static_cast<BYTE>(SLOT_ENTRY_SIZE);
  entry[1] = static_cast<BYTE>(SLOT_ENTRY_SIZE);
  entry[2] = shift;
  entry[3] = kind;
  put_dword(entry + SLOT_ID_OFFSET, id);
  std::memcpy(entry + SLOT_HASH_OFFSET, hash, SLOT_HASH_SIZE);
  table.insert(table.end(), entry, entry + SLOT_ENTRY_SIZE);
  ++slot_number;
}

BYTE* KESTRO_FAMILY_VAR1::options_hash(const std::string& text, const char* size_text, const char* kind,
                                       const char* field) {
  return read_options(stl_sprintf("gives %s \"%s\" in its options, where 64 hexadecimal digits are needed", field,
                                  gen_shown_words(text).c_str()),
                      [&] { return convert_hash_text(m_messages, text, size_text, kind); });
}

BYTE* KESTRO_FAMILY_VAR1::get_io_hash(const PB::OPTIONS* option) {
  if (option == NULL) return NULL;
  read_options(OPTIONS_REFUSED, [&] { KESTRO_CHECK(option->has_device()); });
  if (!option->device().has_io_hash()) return NULL;
  return options_hash(option->device().io_hash(), "io_hash.size() == 64", "IO", "io_hash");
}

BYTE* KESTRO_FAMILY_VAR1::get_hpio_hash(const PB::OPTIONS* option) {
  if (option == NULL) return NULL;
  read_options(OPTIONS_REFUSED, [&] { KESTRO_CHECK(option->has_device()); });
  const PB::OPTIONS_DEVICE& device = option->device();
  // Without a hash of its own the HPS IO ring shares the IO hash.
  if (!device.has_hpio_hash() && !device.has_io_hash()) return NULL;
  const std::string& hps_io_hash = device.has_hpio_hash() ? device.hpio_hash() : device.io_hash();
  return options_hash(hps_io_hash, "hps_io_hash.size() == 64", "HPS IO",
                      device.has_hpio_hash() ? "hpio_hash" : "io_hash");
}

BYTE* KESTRO_FAMILY_VAR1::get_cvp_hash(const PB::OPTIONS* option, bool& cvp_capable) {
  cvp_capable = false;
  if (option == NULL) return NULL;
  read_options(OPTIONS_REFUSED, [&] { KESTRO_CHECK(option->has_device()); });
  const PB::OPTIONS_DEVICE& device = option->device();
  // Only a CvP condition asks for these: the image is sound, the run's
  // condition does not fit it.
  KESTRO_CHECK_SETTING(device.has_cvp_capable(), KESTRO_SETTING_REFUSAL::KIND::CVP_CAPABLE,
                       "option->device().has_cvp_capable()");
  KESTRO_CHECK_SETTING(device.has_cvp_hash(), KESTRO_SETTING_REFUSAL::KIND::CVP_HASH,
                       "option->device().has_cvp_hash()");
  cvp_capable = device.cvp_capable();
  return options_hash(device.cvp_hash(), "cvp_hash.size() == 64", "CvP", "cvp_hash");
}
