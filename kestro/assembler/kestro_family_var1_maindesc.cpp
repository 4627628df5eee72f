// The main descriptor of a main section, filled once the section is built,
// hashed, routed and addressed: part number, JTAG and compatibility IDs,
// device, security and HPS options, its tables, the section hash, the
// description's manual overrides, the CRC and the digest in the signature
// descriptor. Every field is located by name through the generator's
// "TK_MAIN_DESCR" block description; only the CRC slot and the signature
// descriptor's layout are fixed here.
#include "kestro_family_var1_maindesc.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_common_dev.h"
#include "kestro_family_var1.h"
#include "kestro_owned.h"
#include "kestro_sof_reader.h"
#include "kestro_tables.h"
#include "zav_common.h"
#include "zav_common_ini.h"
#include "zav_dev.h"
#include "zav_holv.h"
#include "zav_options.h"
#include "zav_voren.h"

namespace {

// Every descriptor field is looked up by name within this block of the generator's layout, and
// manual overrides are accepted only for it.
constexpr char MAIN_DESCRIPTOR_BLOCK_NAME[] = "TK_MAIN_DESCR";
// The main descriptor is one 4K block; fields are addressed in bits, so a field must end by bit
// 32768.
constexpr uint64_t MAIN_DESCRIPTOR_BITS = uint64_t{_4K_SIZE_} * 8;
// An override whose name starts with this prefix gives its own bit position and width instead of
// naming a field.
constexpr char MANUAL_ADDRESS_PREFIX[] = "MANUAL_HACK_ADDR_AND_BIT.";

// Table limits: the pause points end by 1024; the slot tables by 3072, where
// the intermediate-key records of the encryption begin.
constexpr uint64_t PAUSE_POINT_TABLE_END = 1024;
constexpr uint64_t SLOT_TABLE_END = 3072;
constexpr uint64_t SLOT_TABLE_OWN_PLACE_LIMIT = 1024;
// The most any of these tables takes.
constexpr uint64_t PIN_TABLE_SIZE = 32;
constexpr uint64_t POWER_TABLE_SIZE = 42;
// The IO, HPS IO and CvP hashes a slot entry carries.
constexpr uint64_t HASH_SIZE = 32;

// The option-bit id of a field name.
DWORD option_bit_id(const std::string& name) {
  // Ids are positions in this name list, and write_option_bits reads the same list back, so an id
  // only has meaning against it.
  const std::vector<std::string>& names = KESTRO_OPTION_BIT_NAMES;
  // The search starts at 1, so entry 0 never matches; 0 comes back only after the unknown name has
  // been reported.
  for (DWORD id = 1; id < names.size(); ++id) {
    if (names[id] == name) return id;
  }
  KESTRO_ERROR("Unknown main descriptor field %s", name.c_str());
  return 0;
}

// DCIO counts with IO and HPIO for the clock fields and the pin, power and QSPI tables, but the
// security options test IO and HPIO alone.
bool is_io_kind(const std::string& section) { return section == "IO" || section == "HPIO" || section == "DCIO"; }

// The named fields of one main descriptor.
class MAIN_FIELDS {
 public:
  // The descriptor bytes and the layout block are borrowed, not owned; every write goes through
  // the assembler's write_option_bits.
  MAIN_FIELDS(KESTRO_FAMILY_VAR1& assembler, BYTE* data, VOREN_IBLOCK* block)
      : m_assembler(assembler), m_data(data), m_block(block) {}

  // A number of up to 64 bits; negative values in two's complement.
  void put(const char* name, uint64_t value) {
    // The value always goes out as eight bytes; write_option_bits copies only the field's width
    // from bit 0 of the buffer, so a narrower field keeps the low part.
    std::vector<BYTE> bytes(8);
    put_qword(bytes.data(), value);
    m_assembler.write_option_bits(m_data, bytes, m_block, option_bit_id(name));
  }
  // Bytes, zero-extended to the field.
  void put_bytes(const char* name, std::vector<BYTE> bytes) {
    // The width comes from the layout; bytes shorter than it are padded with zeros. For example, a
    // 256-bit field given 20 bytes gets 32, the last 12 zero.
    const uint64_t width = m_block->get_option_size(name, MAIN_DESCRIPTOR_BLOCK_NAME);
    if (bytes.size() * 8 < width) bytes.resize((width + 7) / 8, 0);
    m_assembler.write_option_bits(m_data, bytes, m_block, option_bit_id(name));
  }
  // The first bit of a field that places a table.
  uint64_t first_bit(const char* name) const {
    DWORD location = 0, offset = 0, width = 0;
    const bool found = m_block->get_option_location(name, MAIN_DESCRIPTOR_BLOCK_NAME, location, offset, width);
    KESTRO_CHECK_MSG(found, "Cannot locate %s in %s", name, MAIN_DESCRIPTOR_BLOCK_NAME);
    // A field's absolute first bit is its location plus its offset; a field missing from the
    // layout is an error here, unlike in write_option_bits.
    return uint64_t{location} + offset;
  }
  BYTE* data() const { return m_data; }

 private:
  KESTRO_FAMILY_VAR1& m_assembler;
  BYTE* m_data;
  VOREN_IBLOCK* m_block;
};

// A table of `size` bytes from byte `position` must end inside the block:
// checked before the first byte of it is written.
void check_table_fits(const char* table, uint64_t position, uint64_t size) {
  // Callers run this before writing any byte of the table, so a table too long for the block fails
  // without touching it.
  KESTRO_CHECK_MSG(position + size <= _4K_SIZE_,
                   "%s table at byte %llu, %llu bytes, passes the end of the %u-byte main descriptor", table,
                   static_cast<unsigned long long>(position), static_cast<unsigned long long>(size), _4K_SIZE_);
}

// The byte position of a table whose field starts on a byte boundary.
uint64_t table_byte_position(const MAIN_FIELDS& fields, const char* name) {
  const uint64_t ob_index = fields.first_bit(name);
  // Tables are copied byte-wise, so a field placing a table must begin on a bit position divisible
  // by 8.
  KESTRO_CHECK_MSG(ob_index % 8 == 0, "%s", "(ob_index % 8) == 0");
  return ob_index / 8;
}

// JTAG id or mask of an argument, read as hexadecimal with or without "0x".
DWORD parse_jtag_argument(const std::string& text) {
  // "1A2B" is read as "0x1A2B", and "0x1A2B" or "0X1A2B" as given; text that is not valid hex
  // fails the check below.
  const bool has_prefix = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  bool valid_jtag = false;
  const DWORD value =
      ZAV_COMMON::convert_string_to_dword(has_prefix ? text : "0x" + text, true, &valid_jtag, nullptr, false);
  KESTRO_CHECK(valid_jtag);
  return value;
}

// The value of a firmware argument, "" when it is not set.
std::string get_firmware_argument(const KESTRO_CMD_ARG& args, const char* name) {
  // The first pair with this name wins; a missing argument and one given an empty value both come
  // back as "".
  for (const KESTRO_CMD_ARG_PAIR& pair : args.args) {
    if (pair.name == name) return pair.value;
  }
  return std::string();
}

// The shift of a PR id: 4 per zero nibble below its lowest non-zero one; a
// zero nibble above a non-zero one (within the six low ones) is refused.
BYTE pr_id_shift(DWORD id) {
  // Example: 0x340000 has four zero nibbles below its 4, so the shift is 16. 0x1200 is refused,
  // because nibble 4 is zero above the non-zero nibble 3. An id of 0 gives 24.
  BYTE shift = 0;
  bool seen_non_zero = false;
  for (int nibble = 0; nibble < 6; ++nibble) {
    const DWORD value = (id >> (nibble * 4)) & 0xF;
    if (value != 0) {
      seen_non_zero = true;
    } else {
      KESTRO_CHECK_MSG(!seen_non_zero, "%s", "Invalid PRPOF ID");
      shift = static_cast<BYTE>(shift + 4);
    }
  }
  return shift;
}

// Byte images of the two tables and their entry counts, as create_slot_tables appends to them;
// place_slot_tables checks that a non-empty table has a non-zero count.
struct SLOT_TABLES {
  std::vector<BYTE> provided;
  std::vector<BYTE> used;
  DWORD provided_number = 0;
  DWORD used_number = 0;
};

// The IO, HPS IO, CvP and PR entries of the provided and used slot tables.
void collect_slot_tables(KESTRO_FAMILY_VAR1& assembler, const PB::OPTIONS* option, const std::string& section,
                         uint64_t condition, SLOT_TABLES& slots) {
  // The IO hash goes in when the section is IO outside phase 1, CORE, or HPS with the FPGA
  // configured first.
  if ((section == "IO" && (condition & BITSTREAM_IS_PHASE1) == 0) || section == "CORE" ||
      (section == "HPS" && (condition & BITSTREAM_IS_FPGA_FIRST) != 0)) {
    // The buffer holds the returned hash as HASH_SIZE bytes; when it is null, no entry is added
    // for that section.
    KESTRO_OWNED_BUFFER hash(assembler.get_io_hash(option), HASH_SIZE);
    if (hash.get() != NULL) {
      // The IO section provides its hash; the others use it.
      if (section == "IO") {
        // IO is the only one of these that provides its own hash; CORE and HPS record it as used.
        KESTRO_FAMILY_VAR1::create_slot_tables(slots.provided_number, slots.provided, 0, 0, hash.get(), "IO");
      } else {
        KESTRO_FAMILY_VAR1::create_slot_tables(slots.used_number, slots.used, 0, 0, hash.get(), "IO");
      }
    }
  }
  // The HPS IO hash is provided by HPIO and used by HPS in the HPS phase of an HPS-first image,
  // and used by IO in the FPGA phase.
  if (((section == "HPIO" || section == "HPS") && (condition & BITSTREAM_IS_HPS_FIRST_HPS_PHASE) != 0) ||
      (section == "IO" && (condition & BITSTREAM_IS_HPS_FIRST_FPGA_PHASE) != 0)) {
    KESTRO_OWNED_BUFFER hash(assembler.get_hpio_hash(option), HASH_SIZE);
    if (hash.get() != NULL) {
      if (section == "HPIO") {
        KESTRO_FAMILY_VAR1::create_slot_tables(slots.provided_number, slots.provided, 0, 0, hash.get(), "HPIO");
      } else {
        KESTRO_FAMILY_VAR1::create_slot_tables(slots.used_number, slots.used, 0, 0, hash.get(), "HPIO");
      }
    }
  }
  // A CvP-capable condition on IO requires the image to confirm CvP support and have a CvP hash.
  // IO always provides that hash, and outside phase 1 it also uses it, which then requires phase
  // 2.
  if ((condition & BITSTREAM_IS_CVP_CAPABLE) != 0 && section == "IO") {
    bool cvp_capable = false;
    KESTRO_OWNED_BUFFER hash(assembler.get_cvp_hash(option, cvp_capable), HASH_SIZE);
    KESTRO_CHECK_SETTING(cvp_capable, KESTRO_SETTING_REFUSAL::KIND::NOT_CVP_CAPABLE, "SOF must be CvP capabled");
    KESTRO_CHECK_MSG(hash.get() != NULL, "%s", "This is CvP capabled SOF, KESTRO expects there is CvP hash");
    KESTRO_FAMILY_VAR1::create_slot_tables(slots.provided_number, slots.provided, 0, 0, hash.get(), "CVP");
    if ((condition & BITSTREAM_IS_PHASE1) == 0) {
      KESTRO_CHECK_MSG((condition & BITSTREAM_IS_PHASE2) != 0, "%s", "m_bitstream_condition & BITSTREAM_IS_PHASE2");
      KESTRO_FAMILY_VAR1::create_slot_tables(slots.used_number, slots.used, 0, 0, hash.get(), "CVP");
    }
  }
  if (section == "CORE" || section == "PR") {
    const PB::OPTIONS* pr_option = assembler.get_pr_option_data();
    const bool is_core = section == "CORE";
    // With no PR options, or with PR ids switched off, a single entry with id 0xFFFFFFFF, shift 0
    // and an all-zero hash goes in: provided by CORE and used by PR. The return skips the id loop.
    if (pr_option == NULL || (pr_option->has_enable_pr_pof_id() && !pr_option->enable_pr_pof_id())) {
      // A placeholder keeps the table's shape when no PR id is known.
      const BYTE no_hash[32] = {};
      if (is_core) {
        KESTRO_FAMILY_VAR1::create_slot_tables(slots.provided_number, slots.provided, 0, 0xFFFFFFFF, no_hash, "PR");
      } else {
        KESTRO_FAMILY_VAR1::create_slot_tables(slots.used_number, slots.used, 0, 0xFFFFFFFF, no_hash, "PR");
      }
      return;
    }
    // Each persona id must come with a 32-byte hash; a wrong size or an id that pr_id_shift
    // refuses is reported through read_options.
    for (int i = 0; i < pr_option->prpof_id_size(); ++i) {
      const PB::OPTIONS_PRPOF_ID& prpof_id = pr_option->prpof_id(i);
      const DWORD id = prpof_id.rid();
      assembler.read_options(
          stl_sprintf("gives the persona id 0x%X in its options a hash of %zu bytes, where 32 are needed", id,
                      prpof_id.hash().size()),
          [&] { KESTRO_CHECK(prpof_id.hash().size() == 32); });
      const BYTE shift = assembler.read_options(KESTRO_FAMILY_VAR1::OPTIONS_REFUSED, [&] { return pr_id_shift(id); });
      const BYTE* hash = reinterpret_cast<const BYTE*>(prpof_id.hash().data());
      // A PR section uses its first id and provides the others.
      if (!is_core && i == 0) {
        KESTRO_FAMILY_VAR1::create_slot_tables(slots.used_number, slots.used, shift, id, hash, "PR");
      } else {
        KESTRO_FAMILY_VAR1::create_slot_tables(slots.provided_number, slots.provided, shift, id, hash, "PR");
      }
    }
  }
}

// Fuse, scrambler, cancellation, anti-tamper and RSU fields.
void update_security_options(const PB::OPTIONS& option, const std::string& section, MAIN_FIELDS& fields) {
  // Every option set given here must carry device options; a missing block fails at once.
  KESTRO_CHECK_MSG(option.has_device(), "%s", "option->has_device()");
  const PB::OPTIONS_DEVICE& device = option.device();
  if (device.has_fuse()) {
    const PB::OPTIONS_FUSE& fuse = device.fuse();
    struct FUSE_FIELD {
      const char* field;
      bool present;
      int value;
    };
    // Each fuse option present in the options is passed through check_fuse_option and written to
    // its field; absent ones leave their field as it was.
    for (const FUSE_FIELD& f :
         {FUSE_FIELD{"SO_JTAG_DISABLE", fuse.has_disable_jtag(), fuse.disable_jtag()},
          FUSE_FIELD{"SO_SECURE_CLOCK", fuse.has_force_sdm_clock_to_int_osc(), fuse.force_sdm_clock_to_int_osc()},
          FUSE_FIELD{"SO_AES_KEY_UPDATE", fuse.has_force_encryption_key_update(), fuse.force_encryption_key_update()},
          FUSE_FIELD{"SO_VIRTUAL_EFUSE_DISABLE", fuse.has_disable_virtual_efuses(), fuse.disable_virtual_efuses()},
          FUSE_FIELD{"SO_SECURITY_EFUSE_CRC_ENABLE", fuse.has_lock_security_efuses(), fuse.lock_security_efuses()},
          FUSE_FIELD{"SO_HPS_FPGA_DEBUG_DISABLE", fuse.has_disable_hps_debug(), fuse.disable_hps_debug()},
          FUSE_FIELD{"SO_EFUSE_KEY_DISABLE", fuse.has_disable_encryption_key_in_efuses(),
                     fuse.disable_encryption_key_in_efuses()},
          FUSE_FIELD{"SO_BBRAM_KEY_DISABLE", fuse.has_disable_encryption_key_in_bbram(),
                     fuse.disable_encryption_key_in_bbram()}}) {
      if (f.present) {
        fields.put(f.field, static_cast<DWORD>(KESTRO_FAMILY_VAR1::check_fuse_option(f.value)));
      }
    }
  }
  if (device.has_bitstream_scrambler_ratio()) {
    const DWORD temp = device.bitstream_scrambler_ratio();
    // The caller's refusal adds the image's name.
    refuse_bad_input("",
                     stl_sprintf("gives bitstream_scrambler_ratio %u in its options, where 0, 1, 2, 4, 8, 16, 32, 64 "
                                 "or 4294967295 are taken",
                                 temp),
                     [&] {
                       // Only these ratios are taken: 0, powers of two up to 64, and all ones.
                       KESTRO_CHECK_MSG(temp == 0 || temp == 1 || temp == 2 || temp == 4 || temp == 8 || temp == 16 ||
                                            temp == 32 || temp == 64 || temp == DWORD(-1),
                                        "%s",
                                        "temp == 0 || temp == 1 || temp == 2 || temp == 4 || temp == 8 || "
                                        "temp == 16 || temp == 32 || temp == 64 || temp == DWORD(-1)");
                     });
    fields.put("SCRAMBLER_RATIO", temp);
  }
  // Cancellation and anti-tamper fields are written for IO and HPIO only; DCIO and the other
  // sections skip them even when the options carry them.
  const bool io_or_hpio = section == "IO" || section == "HPIO";
  if (io_or_hpio && device.has_permitted_owner_cancellation_id()) {
    fields.put("FUSE_CANCELLATION_PERMIT", device.permitted_owner_cancellation_id());
  }
  if (io_or_hpio && device.has_anti_tamper()) {
    const PB::OPTIONS_ANTI_TAMPER& anti_tamper = device.anti_tamper();
    if (anti_tamper.has_response()) {
      fields.put("ATO_GLOBAL_TAMPER_DETECTION_ENABLE",
                 static_cast<DWORD>(KESTRO_FAMILY_VAR1::check_anti_tamper_option(anti_tamper.response())));
    }
    struct FLAG_FIELD {
      const char* field;
      bool present;
      bool value;
    };
    for (const FLAG_FIELD& f :
         {FLAG_FIELD{"ATO_FREQ_TAMPER_DETECT_ENABLE", anti_tamper.has_enable_frequency_detection(),
                     anti_tamper.enable_frequency_detection()},
          FLAG_FIELD{"ATO_TEMP_TAMPER_DETECT_ENABLE", anti_tamper.has_enable_temperature_detection(),
                     anti_tamper.enable_temperature_detection()},
          FLAG_FIELD{"ATO_VCCL_TAMPER_DETECT_ENABLE", anti_tamper.has_enable_vccl_voltage_detection(),
                     anti_tamper.enable_vccl_voltage_detection()},
          FLAG_FIELD{"ATO_VCCL_SDM_TAMPER_DETECT_ENABLE", anti_tamper.has_enable_vccl_sdm_voltage_detection(),
                     anti_tamper.enable_vccl_sdm_voltage_detection()}}) {
      // Each flag present is written as 1 or 0; absent flags are left alone.
      if (f.present) fields.put(f.field, f.value ? 1 : 0);
    }
    if (anti_tamper.has_frequency_range_detection_in_percentage()) {
      fields.put("ATO_FREQ_DIFF_TRIGGER_THRESHOLD", anti_tamper.frequency_range_detection_in_percentage());
    }
    if (anti_tamper.has_voltage_range_detection_in_percentage()) {
      fields.put("ATO_VOLT_DIFF_TRIGGER_THRESHOLD", anti_tamper.voltage_range_detection_in_percentage());
    }
    // Temperatures are kept in eighths of a degree.
    struct TEMPERATURE_FIELD {
      const char* field;
      bool present;
      int32_t temp;
    };
    for (const TEMPERATURE_FIELD& f :
         {TEMPERATURE_FIELD{"ATO_TEMP_UPPER_BOUND_VALUE", anti_tamper.has_temperature_detection_upper_value(),
                            anti_tamper.temperature_detection_upper_value()},
          TEMPERATURE_FIELD{"ATO_TEMP_LOWER_BOUND_VALUE", anti_tamper.has_temperature_detection_lower_value(),
                            anti_tamper.temperature_detection_lower_value()}}) {
      if (!f.present) continue;
      refuse_bad_input(
          "", stl_sprintf("gives an anti-tamper temperature of %d in its options, where -128 to 127 are taken", f.temp),
          [&] { KESTRO_CHECK_MSG(f.temp >= -128 && f.temp < 128, "%s", "int(temp) >= -128 && int(temp) < 128"); });
      // Example: 25 degrees is stored as 200 and -5 as -40, in two's complement cut to the field's
      // width by put.
      fields.put(f.field, static_cast<uint64_t>(static_cast<int64_t>(f.temp) * 8));
    }
  }
  KESTRO_CHECK_MSG(device.has_sdm(), "%s", "option->device().has_sdm()");
  DWORD retry = 0;
  // Only SDM options are checked here; the retry count inside them is optional.
  if (device.sdm().has_rsu_max_retry_count()) {
    const DWORD temp = device.sdm().rsu_max_retry_count();
    refuse_bad_input("", stl_sprintf("gives rsu_max_retry_count %u in its options, where 0 to 3 are taken", temp),
                     [&] { KESTRO_CHECK_MSG(temp <= 3, "%s", "temp >= 0 && temp <= 3"); });
    // The retry count is reduced before writing: 0 and 1 give 0, 2 gives 1, 3 gives 2.
    retry = temp < 2 ? 0 : temp - 1;
  }
  // The field is always written, with 0 when the options give no count.
  fields.put("RSU_MAX_RETRY", retry);
}

// The pause-point table: the end of each pause-point block, and the end of the
// section unless the last pause point ends it. Returns the address after it.
uint64_t write_pause_point_table(MAIN_FIELDS& fields, const std::vector<DWORD>& pause_points, DWORD block_count) {
  // The table's byte address comes from its layout field; it also serves as the first free address
  // for the slot tables.
  const uint64_t vary_address = fields.first_bit("PAUSE_POINT_TABLE") / 8;
  // The table must start on a 64-bit boundary, which is stricter than the byte alignment other
  // tables need.
  KESTRO_CHECK_MSG(fields.first_bit("PAUSE_POINT_TABLE") % 64 == 0, "%s", "(vary_address % 8) == 0");
  // With no pause points, neither the table nor its offset field is written, and the slot tables
  // may start where the table would have.
  if (pause_points.empty()) {
    KESTRO_CHECK_MSG(vary_address <= PAUSE_POINT_TABLE_END, "%s", "vary_address <= 1024");
    return vary_address;
  }
  std::vector<DWORD> ends;
  // Each entry is a pause point's block index times 4096, written as a 32-bit word.
  for (DWORD point : pause_points) ends.push_back(point * _4K_SIZE_);
  // Example: points {3, 7} in a 10-block section give ends 12288, 28672 and 40960. Points {3, 10}
  // give only 12288 and 40960, since the last point already ends the section.
  if (pause_points.back() != block_count) ends.push_back(block_count * _4K_SIZE_);
  // The whole table is placed before its first word is written.
  const uint64_t end = vary_address + uint64_t{ends.size()} * 4;
  KESTRO_CHECK_MSG(end <= PAUSE_POINT_TABLE_END, "%s", "vary_address <= 1024");
  check_table_fits("Pause-point", vary_address, end - vary_address);
  fields.put("PAUSE_POINT_TABLE_OFFSET", vary_address);
  for (size_t i = 0; i < ends.size(); ++i) put_dword(fields.data() + vary_address + 4 * i, ends[i]);
  return end;
}

// Puts the slot tables at their own fields when each fits 1024 bytes, else one
// after the other from `vary_address`.
void place_slot_tables(MAIN_FIELDS& fields, const SLOT_TABLES& slots, uint64_t vary_address) {
  const uint64_t provided_size = slots.provided.size();
  const uint64_t used_size = slots.used.size();
  KESTRO_CHECK_MSG(provided_size % 4 == 0, "%s", "(provided_slot_table.size() % 4) == 0");
  KESTRO_CHECK_MSG(used_size % 4 == 0, "%s", "(used_slot_table.size() % 4) == 0");
  // The start may be at most 3072, and both tables together must fit between it and 3072 even when
  // each goes to its own field.
  KESTRO_CHECK(vary_address <= SLOT_TABLE_END);
  KESTRO_CHECK_MSG(provided_size + used_size <= SLOT_TABLE_END - vary_address,
                   "Total data size reserved for provided and used table is %d Bytes, but found %d Bytes of provided "
                   "table and %d Bytes of used table",
                   static_cast<int>(SLOT_TABLE_END - vary_address), static_cast<int>(provided_size),
                   static_cast<int>(used_size));
  const DWORD provided_slot_number = slots.provided_number;
  const DWORD used_slot_number = slots.used_number;
  // A non-empty table must have a non-zero entry count, and an empty one a count of 0.
  if (provided_size != 0) {
    KESTRO_CHECK(provided_slot_number);
  } else {
    KESTRO_CHECK(provided_slot_number == 0);
  }
  if (used_size != 0) {
    KESTRO_CHECK(used_slot_number);
  } else {
    KESTRO_CHECK(used_slot_number == 0);
  }
  struct TABLE {
    const std::vector<BYTE>& bytes;
    DWORD number;
    const char* place;
    const char* offset_field;
    const char* number_field;
  };
  const TABLE tables[] = {
      {slots.provided, provided_slot_number, "PROVIDED_SLOT_TABLE", "PROVIDED_SLOT_TABLE_OFFSET",
       "PROVIDED_SLOT_NUMBER"},
      {slots.used, used_slot_number, "USED_SLOT_TABLE", "USED_SLOT_TABLE_OFFSET", "USED_SLOT_NUMBER"}};
  // Both tables must be at most 1024 bytes for either to use its own field. Otherwise they follow
  // each other: with a start of 256, 1200 provided bytes and 400 used bytes, provided takes 256 to
  // 1456 and used takes 1456 to 1856.
  const bool own_places = provided_size <= SLOT_TABLE_OWN_PLACE_LIMIT && used_size <= SLOT_TABLE_OWN_PLACE_LIMIT;
  for (const TABLE& table : tables) {
    // An empty table gets neither offset nor count field.
    if (table.bytes.empty()) continue;
    uint64_t position = vary_address;
    if (own_places) position = table_byte_position(fields, table.place);
    // Each table is placed whole before a byte of it is written; neither may
    // reach the key records at 3072.
    const uint64_t end = position + table.bytes.size();
    KESTRO_CHECK_MSG(end <= SLOT_TABLE_END, "%s", "vary_address <= 3072");
    check_table_fits("Slot", position, table.bytes.size());
    // The offset field takes the byte position actually used, whichever way the table was placed.
    fields.put(table.offset_field, position);
    fields.put(table.number_field, table.number);
    std::memcpy(fields.data() + position, table.bytes.data(), table.bytes.size());
    // Only consecutive placement moves the start on; own-field placement leaves it unchanged.
    if (!own_places) vary_address = end;
  }
}

// JTAG id and mask of the descriptor: the arguments win over the part's.
void read_jtag_fields(const KESTRO_TUSKAR_ARG& argument, const std::string& device_name, uint32_t& jtag_id,
                      uint32_t& jtag_mask) {
  jtag_id = 0;
  jtag_mask = 0;
  const std::string jtag_id_text = get_firmware_argument(argument.cmd_args, "jtagid");
  // A jtagid argument sets the id and a full mask, and the part's JTAG data is not read at all.
  if (!jtag_id_text.empty()) {
    jtag_id = parse_jtag_argument(jtag_id_text);
    jtag_mask = 0xFFFFFFFF;
  } else {
    KESTRO_COMMON_DEV::get_part_jtag_info(device_name, argument.device_pcf, jtag_id, jtag_mask);
  }
  const std::string jtag_mask_text = get_firmware_argument(argument.cmd_args, "jtagmask");
  // A jtagmask argument replaces the mask from either source.
  if (!jtag_mask_text.empty()) jtag_mask = parse_jtag_argument(jtag_mask_text);
}

// Part number: its enumeration, else its hash.
void put_part_number(MAIN_FIELDS& fields, const std::string& device_name) {
  // 0xFFFFFFFF means the part has no enumeration, and the hash is tried instead.
  const DWORD opn_enum = ZAVDEV_MGR::get_opn_enum(device_name);
  if (opn_enum != 0xFFFFFFFF) {
    // The enumeration is stored plus one, so enumeration 0 is written as 1; the 64-bit sum keeps
    // 0xFFFFFFFE from wrapping.
    fields.put("OPN_ENUM", uint64_t{opn_enum} + 1);
    return;
  }
  const QWORD opn_hash = ZAVDEV_MGR::get_opn_hash(device_name);
  // When the part has neither an enumeration nor a hash, no part-number field is written.
  if (opn_hash != ~QWORD{0}) {
    fields.put("OPN_ENUM", opn_hash);
    // The same hash shifted right by 30 bits goes to a second field, and the revision field marks
    // that the hash form is in use.
    fields.put("OPN_ENUM0", opn_hash >> 30);
    fields.put("OPN_ENUM_REVISION", 1);
  }
}

// The design image's checksum, the section's type name and its size.
void put_section_identity(MAIN_FIELDS& fields, KESTRO_SOF_READER* sof_reader, const std::string& section,
                          size_t block_count) {
  if (sof_reader != NULL) {
    bool found = false;
    // The checksum is written only when the image's device info has a "crc" value.
    const DWORD checksum = sof_reader->get_device_info()->value_info.get_dword("crc", &found, true, 0);
    if (found) fields.put("SOF_CHECKSUM", checksum);
  }
  KESTRO_CHECK_MSG(section.size() > 0 && section.size() <= 4, "%s",
                   "m_tracker->bitstream_type_name.size() > 0 && m_tracker->bitstream_type_name.size() <= 4");
  // The type name's characters from the lowest byte: "IO" is 0x00004F49.
  std::vector<BYTE> type_bytes(4, 0);
  // Names shorter than four characters are padded with zero bytes; "CORE" fills all four.
  std::memcpy(type_bytes.data(), section.data(), section.size());
  fields.put("SECTION_TYPE", get_dword(type_bytes.data()));
  // Example: 10 blocks give 40960 bytes. The product is taken in 64 bits so that an oversized
  // section fails the check instead of wrapping.
  const uint64_t section_size = uint64_t{block_count} * _4K_SIZE_;
  KESTRO_CHECK_MSG(section_size <= 0xFFFFFFFF, "Section %s of %llu bytes is too large", section.c_str(),
                   static_cast<unsigned long long>(section_size));
  fields.put("SECTION_SIZE", section_size);
}

// The JTAG id and mask and the die's three compatible ids and masks.
void put_id_fields(MAIN_FIELDS& fields, uint32_t jtag_id, uint32_t jtag_mask, const KESTRO_DIE_INFO* die_info) {
  fields.put("JTAGID_VALUE", jtag_id);
  fields.put("JTAGID_MASK", jtag_mask);
  // The die data must hold at least 12 bytes, which is three 32-bit ids and three masks.
  KESTRO_CHECK_MSG(die_info != NULL && die_info->MAX_BYTE >= 12, "%s",
                   "m_die_info != NULL && m_die_info->MAX_BYTE >= 12");
  static const char* const COMPATIBLE_ID_FIELDS[3][2] = {{"COMPATIBLE_ID0_VALUE", "COMPATIBLE_ID0_MASK"},
                                                         {"COMPATIBLE_ID1_VALUE", "COMPATIBLE_ID1_MASK"},
                                                         {"COMPATIBLE_ID2_VALUE", "COMPATIBLE_ID2_MASK"}};
  for (int i = 0; i < 3; ++i) {
    // Entry i is the 32-bit word at byte 4*i of the die's id and mask arrays.
    fields.put(COMPATIBLE_ID_FIELDS[i][0], get_dword(die_info->compatible_id_value + 4 * i));
    fields.put(COMPATIBLE_ID_FIELDS[i][1], get_dword(die_info->compatible_id_mask + 4 * i));
  }
}

// Pin, power and QSPI tables belong to the IO kinds; every other section's
// descriptor element must not ask for them.
void place_io_tables(KESTRO_FAMILY_VAR1& assembler, MAIN_FIELDS& fields, const PB::OPTIONS* option,
                     const std::string& section, const ZAV_COMMON_XML_VOREN_ASSEMBLER_MAIN_DESCRIPTOR& element) {
  // Outside the IO kinds, the descriptor element must ask for no pin, power or QSPI table, and
  // none is written.
  if (!is_io_kind(section)) {
    KESTRO_CHECK_MSG(element.pin_table.size() == 0, "%s", "m_tracker->main_descriptor->pin_table.size() == 0");
    KESTRO_CHECK_MSG(element.power_table.size() == 0, "%s", "m_tracker->main_descriptor->power_table.size() == 0");
    KESTRO_CHECK_MSG(element.qspi_table.size() == 0, "%s", "m_tracker->main_descriptor->qspi_table.size() == 0");
    return;
  }
  // Each table's position comes from its layout field and is checked against the table's largest
  // size before the assembler fills it in place.
  const uint64_t pin_position = table_byte_position(fields, "PIN_FUNCTIONS");
  check_table_fits("Pin", pin_position, PIN_TABLE_SIZE);
  assembler.create_pin_table(option, fields.data() + pin_position);
  fields.put("PIN_TABLE_OFFSET", pin_position);

  const uint64_t power_position = table_byte_position(fields, "POWER_TABLE");
  check_table_fits("Power", power_position, POWER_TABLE_SIZE);
  assembler.create_power_table(option, fields.data() + power_position);
  fields.put("POWER_TABLE_OFFSET", power_position);

  const uint64_t qspi_position = table_byte_position(fields, "QSPI_TABLE");
  KESTRO_CHECK_MSG(qspi_position % 8 == 0, "%s", "(ob_index % 8) == 0");
  check_table_fits("QSPI", qspi_position, KESTRO_QSPI_TABLE_MAX_SIZE);
  assembler.create_qspi_table(option, fields.data() + qspi_position);
  // The QSPI table's position goes into the configuration-table offset field.
  fields.put("CONFIGURATION_TABLE_OFFSET", qspi_position);
}

// The design hash of a core or PR section's image, announced to the host.
void put_design_hash(MAIN_FIELDS& fields, KESTRO_SOF_READER* sof_reader, const std::string& section,
                     std::vector<KESTRO_MSG>* messages) {
  // Only CORE and PR sections with a design image carry a design hash.
  if ((section != "CORE" && section != "PR") || sof_reader == NULL) return;
  const std::vector<uint8_t> design_hash =
      sof_reader->get_device_info()->value_info.get_bytes("design_hash", nullptr, true);
  // An image without a design hash leaves the field alone and adds no message.
  if (design_hash.empty()) return;
  // The hash is zero-extended to the field's width before writing.
  fields.put_bytes("DESIGN_HASH", design_hash);
  const std::string text = ZAV_COMMON::convert_byte_array_to_standard_hex_string(
      design_hash.data(), static_cast<uint32_t>(design_hash.size()), false, false);
  add_message(messages, 0, 1, "Design hash is %s", text.c_str());
}

// Hash mode, test mode, device type and the tool version of the run.
void put_mode_fields(MAIN_FIELDS& fields, const VOREN_MGR_PARAM& param, ZAV_COMMON_XML_ENUM hash_mode,
                     KESTRO_SOF_READER* sof_reader, ZAV_COMMON_XML_ENUM sdm_feature) {
  // The second family forces test mode to 1 and device type to 2, whatever the parameters and SDM
  // feature say.
  const bool second_family = param.family_format == VOREN_TK_FAMILY_WIRALUNDE;
  // The hash-mode bit is 1 for SHA-384 and 0 for every other mode.
  fields.put("SECTION_MODE_FLAGS_HASH_MODE", hash_mode == ZAV_COMMON_XML_ENUM_SHA_384 ? 1 : 0);
  fields.put("SECTION_MODE_FLAGS_TEST_MODE", second_family ? 1 : param.tk_cnoc_test_mode);
  // Configured from active-serial flash unless the image's part says so.
  const bool is_as_opn =
      sof_reader != NULL && sof_reader->get_device_info()->value_info.get_bool("is_as_opn", nullptr, true, false);
  // The value passes through ZAV_COMMON_INI::get_encrypted_boolean before it is written.
  fields.put("NON_AS_DEVICE", ZAV_COMMON_INI::get_encrypted_boolean(4, !is_as_opn) ? 1 : 0);
  fields.put("SECTION_MODE_FLAGS_DEVICE_TYPE", second_family ? 2 : (sdm_feature == ZAV_COMMON_XML_ENUM_FULL ? 1 : 0));
  // Under unit tests the version is fixed at 0xFFFFFFFF, so the version and build fields do not
  // depend on the running tool.
  const DWORD tool_version = KESTRO_SETTING_MGR::is_unit_test() ? 0xFFFFFFFF : ZAV_COMMON::get_taviron_full_version();
  fields.put("TOOL_VERSION", kestro_main_descriptor_tool_version(tool_version));
  fields.put("TOOL_BUILD_NUMBER", kestro_main_descriptor_tool_build_number(tool_version));
}

// The signature descriptor behind the main descriptor takes the main
// descriptor's digest and the start offsets of the sections that follow.
void sign_main_descriptor(std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, uint32_t main_index, const BYTE* main_data,
                          const std::vector<DWORD>& start_offsets) {
  // The signature descriptor must be the block right after the main descriptor and exactly one 4K
  // block.
  const uint64_t signature_index = uint64_t{main_index} + 1;
  KESTRO_CHECK_MSG(signature_index < blocks.size(), "%s", "The signature descriptor must follow the main descriptor");
  KESTRO_BITSTREAM_BLOCK& signature = blocks[signature_index];
  KESTRO_CHECK_MSG(signature.data != NULL && signature.size == _4K_SIZE_,
                   "The signature descriptor must be one %u-byte block", _4K_SIZE_);
  // The signature descriptor is updated from the main descriptor's bytes as they stand, so the
  // caller signs only after every field and the CRC are written.
  KESTRO_COMMON::update_signature_block(main_data, signature.data, static_cast<uint32_t>(signature_index),
                                        start_offsets);
}

// The CMF image's values (0 when the run loaded none).
void put_cmf_values(MAIN_FIELDS& fields, DWORD version, DWORD datastructure_hash, DWORD build_number,
                    DWORD firmware_file_hash, const BYTE (&internal_datastructure_hash)[32]) {
  // All five values are written on every call, including zeros when no CMF image was loaded.
  fields.put("CMF_VERSION", version);
  fields.put("DATA_STRUCTURE_HASH", datastructure_hash);
  fields.put("CMF_BUILD_NUMBER", build_number);
  fields.put("FIRMWARE_FILE_HASH", firmware_file_hash);
  fields.put_bytes("INTERNAL_DATASTRUCTURE_HASH",
                   std::vector<BYTE>(std::begin(internal_datastructure_hash), std::end(internal_datastructure_hash)));
}

}  // namespace

void KESTRO_FAMILY_VAR1::write_option_bits(BYTE* main_data, const std::vector<BYTE>& value,
                                           VOREN_IBLOCK* main_desc_block, DWORD field_index) {
  KESTRO_CHECK(main_desc_block != NULL);
  KESTRO_CHECK(main_data != NULL);
  // field_index selects a name from the shared option-bit name list; the bits are then located by
  // that name.
  const std::vector<std::string>& names = KESTRO_OPTION_BIT_NAMES;
  KESTRO_CHECK_MSG(field_index < names.size(), "Option bit id %u is outside the option-bit names", field_index);
  const std::string& name = names[field_index];
  DWORD location = 0, offset = 0, width = 0;
  // A field the layout does not have is left alone.
  if (!main_desc_block->get_option_location(name, MAIN_DESCRIPTOR_BLOCK_NAME, location, offset, width)) return;
  if (width == 0) return;
  const uint64_t first = uint64_t{location} + offset;
  // The field must end within the descriptor's 32768 bits.
  KESTRO_CHECK_MSG(first + width <= MAIN_DESCRIPTOR_BITS, "%s at bit %llu, %u bits, is outside the main descriptor",
                   name.c_str(), static_cast<unsigned long long>(first), width);
  // The value must supply at least the field's width; callers pad short values with zeros to this
  // size.
  KESTRO_CHECK_MSG(uint64_t{value.size()} * 8 >= width, "%s needs %u bits, but the value has %llu", name.c_str(), width,
                   static_cast<unsigned long long>(value.size() * 8));
  // Bits go from bit 0 of the value to the field's first bit in the descriptor; bits of the value
  // past the width are ignored.
  KESTRO_COMMON::copy_bits(value.data(), 0, main_data, static_cast<uint32_t>(first), width);
}

void KESTRO_FAMILY_VAR1::update_device_options(const PB::OPTIONS* option, BYTE* main_data,
                                               VOREN_IBLOCK* main_desc_block) {
  KESTRO_CHECK(m_tracker != NULL);
  MAIN_FIELDS fields(*this, main_data, main_desc_block);
  const std::string& section = m_tracker->bitstream_type_name;
  // USERCODE is read from the design image and is 0 when the image has no JTAG user code.
  if (m_sof_reader != NULL) {
    // Every reader of a design image carries the user code; a reader made
    // without one (the write-back data's) has none, and its bitstream gets 0.
    fields.put("USERCODE", m_sof_reader->get_device_info()->value_info.get_dword("jtag_user_code", nullptr, true, 0));
  }
  // Without options the function returns here, and the full-chip offload flag below is not written
  // either.
  if (option == NULL) return;
  // Failures of the checks inside are reported as refusals of the options through read_options.
  read_options(OPTIONS_REFUSED, [&] {
    KESTRO_CHECK(option->has_device());
    const PB::OPTIONS_DEVICE& device = option->device();
    // The clock may take at most 28 bits (0xFFFFFFF); the IO kinds require it to be present.
    if (is_io_kind(section)) {
      KESTRO_CHECK(device.has_device_init_clock_hz());
      const DWORD value = device.device_init_clock_hz();
      refuse_bad_input("", stl_sprintf("gives device_init_clock_hz %u in its options, more than 268435455", value),
                       [&] { KESTRO_CHECK(value <= 0xFFFFFFF); });
      fields.put("OSC_CLK_1_FREQ", value);
    }

    // Both SEU flags must be present. Scrubbing (LSM_FLAGS 1) needs both flags true; auto
    // correction without error detection gives 0 and a message.
    KESTRO_CHECK(device.sdm().has_seu_enable() && device.sdm().has_seu_auto_correction_enable());
    const bool seu_enable = device.sdm().seu_enable();
    DWORD lsm_flags = 0;
    if (device.sdm().seu_auto_correction_enable()) {
      if (seu_enable) {
        lsm_flags = 1;
      } else {
        add_message(m_messages, 1, 0, "%s", "Internal scrubbing will not be enabled when error detection is disabled");
      }
    }
    fields.put("LSM_FLAGS", lsm_flags);

    KESTRO_CHECK(device.has_configuration_scheme());
    DWORD image_type = 0;
    // Schemes 4, 3 and 2 map to 8, 13 and 14, and 0, 1 and 5 map to 9. Any other scheme writes 0.
    switch (device.configuration_scheme()) {
      case 4:
        image_type = 8;
        break;
      case 3:
        image_type = 13;
        break;
      case 2:
        image_type = 14;
        break;
      case 0:
      case 1:
      case 5:
        image_type = 9;
        break;
      default:
        break;
    }
    fields.put("CONFIGURATION_IMAGE_TYPE", image_type);

    if (is_io_kind(section)) {
      KESTRO_CHECK(device.has_active_serial_clock_hz());
      fields.put("AS_CLK", device.active_serial_clock_hz());
    }

    // Fault injection is enabled only when it is asked for and error detection is on; a request
    // with detection off gives 0 and a message.
    DWORD fault_injection = 0;
    if (device.sdm().has_seu_fault_injection()) {
      KESTRO_CHECK(device.sdm().has_seu_enable());
      if (device.sdm().seu_fault_injection()) {
        if (seu_enable) {
          fault_injection = 1;
        } else {
          add_message(m_messages, 1, 0, "%s", "Fault injection will not be enabled when error detection is disabled");
        }
      }
    }
    fields.put("ENABLE_FAULT_INJECTION", fault_injection);
  });

  // This flag is only ever set to 1 here; it is never cleared.
  if (m_asic_state == KESTRO_BYTE_BOOLEAN_TRUE) fields.put("ENABLE_FULL_CHIP_OFFLOAD_FIRMWARE", 1);
}

void KESTRO_FAMILY_VAR1::update_hps_options(VOREN_IBLOCK* main_desc_block, BYTE* main_data) {
  KESTRO_CHECK(main_desc_block != NULL && main_data != NULL);
  // Without an input file or HPS options, no HPS field is written.
  if (m_input_file == NULL) return;
  const PB::OPTIONS_HPS* hps = get_hps_options();
  if (hps == NULL) return;
  MAIN_FIELDS fields(*this, main_data, main_desc_block);
  read_options(OPTIONS_REFUSED, [&] {
    KESTRO_CHECK(hps->has_hps_dap_split_mode());
    DWORD flags = 0;
    // Bits 0-1: the debug access port on the SDM pins (1) or the HPS pins (2).
    if (hps->hps_dap_split_mode() == PB::OPTIONS_HPS::USE_SDM_PINS ||
        hps->hps_dap_split_mode() == PB::OPTIONS_HPS::USE_HPS_PINS) {
      flags = static_cast<DWORD>(hps->hps_dap_split_mode());
    }
    // Watchdog expiration 1 sets bit 2 and 2 sets bit 3. Debug refused without a certificate sets
    // bit 4. With SDM pins, expiration 2 and that refusal, the flags come to 1 + 8 + 16 = 25.
    if (hps->has_hps_wachdog_expiration() && hps->hps_wachdog_expiration() == 1) flags |= 1u << 2;
    if (hps->has_hps_wachdog_expiration() && hps->hps_wachdog_expiration() == 2) flags |= 1u << 3;
    if (hps->has_allow_hps_debug_wo_certificate() && !hps->allow_hps_debug_wo_certificate()) flags |= 1u << 4;
    fields.put("HPS_FLAGS", flags);

    if (hps->has_hps_ddr_mode()) {
      DWORD width = 0;
      // DDR modes 1, 2, 4, 8, 16 and 32 give widths 16, 24, 32, 40, 64 and 72; any other mode
      // writes 0. The field is written only when a mode is given.
      switch (hps->hps_ddr_mode()) {
        case 1:
          width = 16;
          break;
        case 2:
          width = 24;
          break;
        case 4:
          width = 32;
          break;
        case 8:
          width = 40;
          break;
        case 16:
          width = 64;
          break;
        case 32:
          width = 72;
          break;
        default:
          break;
      }
      fields.put("DDR_WIDTH", width);
    }

    KESTRO_CHECK(hps->has_hps_ddr_present());
    KESTRO_CHECK(hps->has_hps_present());
    KESTRO_CHECK(hps->has_config_order());
    // The IF variables DDR, HPS_PRESENT, HPS_HOLD and HPS_FIRST.
    DWORD variables = 0;
    if (hps->hps_ddr_present()) variables |= 1u << 0;
    if (hps->hps_present()) variables |= 1u << 1;
    if (hps->config_order() == PB::OPTIONS_HPS::HPS_BY_FPGA) variables |= 1u << 2;
    if (hps->config_order() == PB::OPTIONS_HPS::HPS_FIRST) variables |= 1u << 3;
    fields.put("BITSTREAM_VARIABLES", variables);
  });
}

void KESTRO_FAMILY_VAR1::apply_manual_option_bits(
    const std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_SBLOCK_INFO*>& sblock_infos) {
  KESTRO_CHECK(m_tracker != NULL && m_section_bitstream != NULL);
  // A section without a main descriptor ignores every override.
  if (!m_tracker->found_main_descriptor) return;
  KESTRO_CHECK(m_tracker->main_descriptor_index < m_section_bitstream->size());
  KESTRO_BITSTREAM_BLOCK& descriptor = (*m_section_bitstream)[m_tracker->main_descriptor_index];
  KESTRO_CHECK(descriptor.data != NULL && descriptor.size == _4K_SIZE_);
  BYTE* main_data = descriptor.data;
  for (const ZAV_COMMON_XML_VOREN_ASSEMBLER_SBLOCK_INFO* sblock : sblock_infos) {
    // Both the sblock and each dyn_val must name the main descriptor block; any other name is an
    // error.
    const std::string& sblock_name = sblock->attribute.block;
    KESTRO_CHECK_MSG(sblock_name == MAIN_DESCRIPTOR_BLOCK_NAME,
                     "XML element sblock_info only suppport \"TK_MAIN_DESCR\", but found \"%s\"", sblock_name.c_str());
    for (const ZAV_COMMON_XML_VOREN_ASSEMBLER_DYN_VAL* dyn_val : sblock->dyn_val) {
      const std::string& block_name = dyn_val->attribute.block;
      KESTRO_CHECK_MSG(block_name == MAIN_DESCRIPTOR_BLOCK_NAME,
                       "XML element dyn_val only suppport \"TK_MAIN_DESCR\", but found \"%s\"", block_name.c_str());
      KESTRO_CHECK(m_generator != NULL);
      VOREN_IBLOCK* block = m_generator->get_block(block_name, 0);
      KESTRO_CHECK_MSG(block != NULL, "Null block returned from voren->get_block(%s)", block_name.c_str());
      KESTRO_CHECK_MSG(block->get_size() != 0, "Incorrect block size returned from voren_block for block %s",
                       block_name.c_str());
      for (const ZAV_COMMON_XML_VOREN_ASSEMBLER_OB_VAL* ob_value : dyn_val->ob_val) {
        // Each override must carry at least three attributes, the third named "__hidden__".
        KESTRO_CHECK_MSG(ob_value->attribute_info.size() > 2 && ob_value->attribute_info[2].name == "__hidden__", "%s",
                         "(* ob_value)->attribute_info[2].name == \"__hidden__\"");
        // The hidden attribute lists the sections the override is for.
        if (match_feature_list(ob_value->attribute_info[2].value, m_tracker->bitstream_type_name) == 2) continue;
        const std::string& name = ob_value->attribute.name;
        const ZAV_XML_BYTES& hex_data = ob_value->attribute.value;
        // Example: "MANUAL_HACK_ADDR_AND_BIT.100.8" splits into the prefix, "100" and "8", and
        // copies the first 8 bits of the value to bit 100.
        if (name.compare(0, std::strlen(MANUAL_ADDRESS_PREFIX), MANUAL_ADDRESS_PREFIX) == 0) {
          std::vector<std::string> hackes;
          size_t start = 0;
          for (;;) {
            const size_t dot = name.find('.', start);
            hackes.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
          }
          // Exactly three dot-separated parts are taken: prefix, bit index and bit count.
          KESTRO_CHECK(hackes.size() == 3);
          bool index_valid = false, size_valid = false;
          const uint64_t ob_index = ZAV_COMMON::convert_string_to_dword(hackes[1], false, &index_valid, nullptr, false);
          const uint64_t ob_size = ZAV_COMMON::convert_string_to_dword(hackes[2], false, &size_valid, nullptr, false);
          KESTRO_CHECK_MSG(index_valid && size_valid, "Bit index and size of %s must be decimal numbers", name.c_str());
          // The range must end within the 32768 bits, and the value must hold at least as many
          // bits as are copied.
          KESTRO_CHECK(ob_index < (_4K_SIZE_ * 8));
          KESTRO_CHECK_MSG(ob_index + ob_size <= (_4K_SIZE_ * 8), "%s", "(ob_index + ob_size) <= (_4K_SIZE_ * 8)");
          KESTRO_CHECK_MSG(ob_size <= uint64_t{hex_data.length} * 8, "%s", "ob_size <= (hex_data.length * 8)");
          KESTRO_COMMON::copy_bits(hex_data.buffer, 0, main_data, static_cast<uint32_t>(ob_index),
                                   static_cast<uint32_t>(ob_size));
          continue;
        }
        // Any other name is a layout field, which must have a non-zero width here.
        const DWORD width = block->get_option_size(name, block_name);
        KESTRO_CHECK_MSG(width != 0, "0 from sblock:%s get_option_size of %s, %s", sblock_name.c_str(), name.c_str(),
                         block_name.c_str());
        DWORD field_index = 0;
        // The index this lookup returns is the one write_option_bits then resolves through the
        // option-bit name list.
        KESTRO_CHECK_MSG(HOLV_MANAGER::check_type_name_supported(4, name, &field_index),
                         "Cannot find HOLV OB Data type from name %s", name.c_str());
        std::vector<BYTE> value(hex_data.buffer, hex_data.buffer + hex_data.length);
        // A short value is zero-padded to the field's width in whole bytes; a longer one is passed
        // whole, and only its first width bits are copied.
        if (value.size() < (uint64_t{width} + 7) / 8) value.resize((uint64_t{width} + 7) / 8, 0);
        write_option_bits(main_data, value, block, field_index);
      }
    }
  }
}

void KESTRO_FAMILY_VAR1::update_main_descriptor(
    ZAV_COMMON_XML_ENUM hash_mode, std::vector<DWORD> start_offsets,
    const std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_SBLOCK_INFO*>& sblock_infos) {
  KESTRO_CHECK(m_tracker != NULL && m_section_bitstream != NULL && m_argument != NULL);
  // A section without a main descriptor must also have no descriptor element, and nothing is
  // written.
  if (!m_tracker->found_main_descriptor) {
    KESTRO_CHECK(m_tracker->main_descriptor == NULL);
    return;
  }
  // The main descriptor must be the section's first block.
  KESTRO_CHECK(m_tracker->main_descriptor_index == 0);
  KESTRO_CHECK(m_generator != NULL && m_tracker->main_descriptor != NULL);
  VOREN_IBLOCK* main_desc_block = m_generator->get_block(MAIN_DESCRIPTOR_BLOCK_NAME, 0);
  KESTRO_CHECK(main_desc_block != NULL);
  if (KESTRO_SETTING_MGR::is_standalone_exe()) {
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, KESTRO_SETTING_MGR::get_info_offset(), "%s",
                              "Updating main descriptor");
  }
  const PB::OPTIONS* option = get_option_data();
  uint32_t jtag_id = 0, jtag_mask = 0;
  // JTAG values are resolved before any field is written, so a bad jtagid or jtagmask argument
  // fails with the descriptor untouched.
  read_jtag_fields(*m_argument, m_device_name, jtag_id, jtag_mask);
  KESTRO_CHECK(m_tracker->main_descriptor_index < m_section_bitstream->size());
  KESTRO_BITSTREAM_BLOCK& descriptor = (*m_section_bitstream)[m_tracker->main_descriptor_index];
  KESTRO_CHECK_MSG(descriptor.data != NULL && descriptor.size == _4K_SIZE_,
                   "The main descriptor must be one %u-byte block", _4K_SIZE_);
  BYTE* main_data = descriptor.data;
  MAIN_FIELDS fields(*this, main_data, main_desc_block);
  const std::string& section = m_tracker->bitstream_type_name;

  // The part number is written only when the arguments ask for it and a device is named.
  if (m_argument->use_opn_option_bits && !m_device_name.empty()) put_part_number(fields, m_device_name);
  put_section_identity(fields, m_sof_reader, section, m_section_bitstream->size());
  put_cmf_values(fields, m_cmf_version, m_cmf_datastructure_hash, m_cmf_build_number, m_cmf_firmware_file_hash,
                 m_cmf_internal_datastructure_hash);
  put_id_fields(fields, jtag_id, jtag_mask, m_die_info);
  update_device_options(option, main_data, main_desc_block);
  // The pin, power and QSPI tables are placed after the device options, at their own layout
  // fields.
  place_io_tables(*this, fields, option, section, *m_tracker->main_descriptor);
  put_design_hash(fields, m_sof_reader, section, m_messages);

  SLOT_TABLES slots;
  // The slot tables are collected here but placed later, because their start depends on where the
  // pause-point table ends.
  collect_slot_tables(*this, option, section, m_bitstream_condition, slots);
  const VOREN_MGR_PARAM* param = m_generator->get_mgr_param();
  KESTRO_CHECK(param != NULL);
  put_mode_fields(fields, *param, hash_mode, m_sof_reader, m_sdm_feature);
  // Security options are read only when options exist; their failures go through read_options like
  // the others.
  if (option != NULL) read_options(OPTIONS_REFUSED, [&] { update_security_options(*option, section, fields); });
  const uint64_t running_address =
      write_pause_point_table(fields, get_pause_points(), static_cast<DWORD>(m_section_bitstream->size()));
  // HPS options are skipped in phase 1 and written in every other phase.
  if ((m_bitstream_condition & BITSTREAM_IS_PHASE1) == 0) update_hps_options(main_desc_block, main_data);
  // The count passed is 2 when a signature descriptor follows the main descriptor, 1 otherwise.
  fields.put("SECTION_HASH", KESTRO_BITSTREAM_FORMAT::get_section_hash(*m_section_bitstream,
                                                                       m_tracker->found_signature_descriptor ? 2 : 1));
  place_slot_tables(fields, slots, running_address);

  // Manual overrides come after every computed field, so they win over any of them, and before the
  // CRC, so the CRC includes them.
  if (!sblock_infos.empty()) {
    if (KESTRO_SETTING_MGR::is_standalone_exe()) {
      ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, KESTRO_SETTING_MGR::get_info_offset(), "%s",
                                "Overwriting main descriptor ...");
    }
    apply_manual_option_bits(sblock_infos);
  }
  // The CRC is computed from the descriptor data once all other fields are final; a field written
  // after this would not be covered.
  fields.put("SECTION_CRC32", KESTRO_COMMON::get_descriptor_crc(main_data, KESTRO_DESCRIPTOR_CRC_OFFSET));
  // Signing comes last so that the digest taken from the descriptor includes the CRC.
  if (m_tracker->found_signature_descriptor) {
    sign_main_descriptor(*m_section_bitstream, m_tracker->main_descriptor_index, main_data, start_offsets);
  }
}
