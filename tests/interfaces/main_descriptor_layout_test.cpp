// The shipped main-descriptor layout: every field where other code reads or
// writes it, the placement rules those readers rely on, and the two readers
// of the one layout (the generator's block description and the parameter
// server's option-bit list) agreeing on every position.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestro_tables.h"
#include "standin_device_set.h"
#include "zav_holv.h"
#include "zav_voren.h"

namespace {

// A field's place is a byte offset, a bit within that byte (0-7) and a width in bits.
struct FIELD_ROW {
  DWORD id;
  const char* name;
  DWORD byte;
  DWORD bit;
  DWORD width;
};

// Shipped positions never move. Each name is the option-bit name of its id.
const FIELD_ROW SHIPPED_FIELDS[] = {
    {302, "MAGIC_NUMBER", 0x000, 0, 32},
    {303, "PUBLIC_VERSION", 0x004, 0, 32},
    {304, "SECTION_SIZE", 0x008, 0, 32},
    {305, "SECTION_TYPE", 0x00C, 0, 32},
    {307, "CMF_VERSION", 0x020, 0, 32},
    {308, "DATA_STRUCTURE_HASH", 0x024, 0, 32},
    {309, "SECTION_MODE_FLAGS_HASH_MODE", 0x028, 0, 2},
    {310, "SECTION_MODE_FLAGS_TEST_MODE", 0x029, 0, 1},
    {311, "SECTION_MODE_FLAGS_DEVICE_TYPE", 0x02B, 0, 8},
    {312, "CMF_BUILD_NUMBER", 0x02C, 0, 32},
    {313, "FIRMWARE_FILE_HASH", 0x030, 0, 32},
    {314, "TOOL_VERSION", 0x034, 0, 32},
    {315, "TOOL_BUILD_NUMBER", 0x038, 0, 32},
    {393, "SECTION_HASH", 0x03C, 0, 32},
    {316, "JTAGID_VALUE", 0x040, 0, 32},
    {317, "JTAGID_MASK", 0x044, 0, 32},
    {320, "COMPATIBLE_ID0_VALUE", 0x048, 0, 32},
    {321, "COMPATIBLE_ID0_MASK", 0x04C, 0, 32},
    {322, "COMPATIBLE_ID1_VALUE", 0x050, 0, 32},
    {323, "COMPATIBLE_ID1_MASK", 0x054, 0, 32},
    {324, "COMPATIBLE_ID2_VALUE", 0x058, 0, 32},
    {325, "COMPATIBLE_ID2_MASK", 0x05C, 0, 32},
    {329, "OSC_CLK_1_FREQ", 0x060, 0, 32},
    {334, "AS_CLK", 0x064, 0, 32},
    {333, "LSM_FLAGS", 0x068, 0, 8},
    {386, "ENABLE_FAULT_INJECTION", 0x069, 0, 1},
    {387, "ENABLE_FULL_CHIP_OFFLOAD_FIRMWARE", 0x06A, 0, 1},
    {438, "NON_AS_DEVICE", 0x06B, 0, 1},
    {398, "RSU_MAX_RETRY", 0x06C, 0, 8},
    {389, "DDR_WIDTH", 0x06D, 0, 8},
    {385, "BITSTREAM_VARIABLES", 0x06E, 0, 8},
    {390, "OPN_ENUM", 0x070, 0, 30},
    {397, "OPN_ENUM_REVISION", 0x073, 6, 2},
    {392, "SKIP_CONF_DONE_CHECK", 0x074, 0, 1},
    {396, "OPN_ENUM0", 0x075, 6, 18},
    {391, "SOF_CHECKSUM", 0x078, 0, 32},
    {395, "SCRAMBLER_RATIO", 0x07C, 0, 32},
    {439, "FUSE_CANCELLATION_PERMIT", 0x080, 0, 32},
    {399, "SO_JTAG_DISABLE", 0x084, 0, 2},
    {400, "SO_SECURE_CLOCK", 0x084, 2, 2},
    {402, "SO_AES_KEY_UPDATE", 0x084, 4, 2},
    {409, "SO_VIRTUAL_EFUSE_DISABLE", 0x084, 6, 2},
    {410, "SO_SECURITY_EFUSE_CRC_ENABLE", 0x085, 0, 2},
    {412, "SO_HPS_FPGA_DEBUG_DISABLE", 0x085, 2, 2},
    {413, "SO_EFUSE_KEY_DISABLE", 0x085, 4, 2},
    {414, "SO_BBRAM_KEY_DISABLE", 0x085, 6, 2},
    {424, "ATO_GLOBAL_TAMPER_DETECTION_ENABLE", 0x088, 0, 8},
    {426, "ATO_FREQ_TAMPER_DETECT_ENABLE", 0x089, 0, 1},
    {429, "ATO_TEMP_TAMPER_DETECT_ENABLE", 0x089, 1, 1},
    {432, "ATO_VCCL_TAMPER_DETECT_ENABLE", 0x089, 2, 1},
    {431, "ATO_VCCL_SDM_TAMPER_DETECT_ENABLE", 0x089, 3, 1},
    {425, "ATO_FREQ_DIFF_TRIGGER_THRESHOLD", 0x08A, 0, 8},
    {430, "ATO_VOLT_DIFF_TRIGGER_THRESHOLD", 0x08B, 0, 8},
    {428, "ATO_TEMP_UPPER_BOUND_VALUE", 0x08C, 0, 16},
    {427, "ATO_TEMP_LOWER_BOUND_VALUE", 0x08E, 0, 16},
    {328, "USERCODE", 0x090, 0, 32},
    {332, "HPS_FLAGS", 0x099, 0, 8},
    {306, "CONFIGURATION_IMAGE_TYPE", 0x09B, 0, 8},
    {338, "CONFIGURATION_TABLE_OFFSET", 0x0A0, 0, 16},
    {339, "PIN_TABLE_OFFSET", 0x0A2, 0, 16},
    {341, "POWER_TABLE_OFFSET", 0x0A4, 0, 16},
    {340, "PAUSE_POINT_TABLE_OFFSET", 0x0A6, 0, 16},
    {342, "PROVIDED_SLOT_TABLE_OFFSET", 0x0A8, 0, 16},
    {343, "PROVIDED_SLOT_NUMBER", 0x0AA, 0, 16},
    {344, "USED_SLOT_TABLE_OFFSET", 0x0AC, 0, 16},
    {345, "USED_SLOT_NUMBER", 0x0AE, 0, 16},
    {382, "ROUTES", 0x0BC, 0, 32},
    {394, "INTERNAL_DATASTRUCTURE_HASH", 0x0F0, 0, 256},
    {349, "KEY_UPDATE_RATIO", 0x114, 0, 32},
    {353, "DESIGN_HASH", 0x120, 0, 256},
    {354, "PIN_FUNCTIONS", 0x140, 0, 256},
    {355, "POWER_TABLE", 0x160, 0, 384},
    {356, "QSPI_TABLE", 0x200, 0, 1664},
    {357, "PAUSE_POINT_TABLE", 0x330, 0, 1664},
    {358, "PROVIDED_SLOT_TABLE", 0x400, 0, 8192},
    {359, "USED_SLOT_TABLE", 0x800, 0, 8192},
    {351, "INITIALIZATION_VECTOR", 0xFC0, 0, 128},
    {352, "SECTION_KEY", 0xFD0, 0, 256},
    {350, "AES_ROOT_KEY_SELECT", 0xFF0, 0, 32},
    {360, "SECTION_CRC32", 0xFFC, 0, 32},
};

// A reserved range is its first byte and its length in bits. For example, {0xC00, 7680} covers 960
// bytes and ends at 0xFC0, where INITIALIZATION_VECTOR starts.
struct RESERVED_ROW {
  DWORD byte;
  DWORD bits;
};
// The order matters, because these rows are compared with the layout index by index.
const RESERVED_ROW SHIPPED_RESERVED[] = {{0x0C0, 384}, {0x11C, 32}, {0xC00, 7680}, {0xFF4, 32}};

// Worked in 64 bits: OPN_ENUM_REVISION at byte 0x073, bit 6, gives 115 * 8 + 6 = 926.
QWORD first_bit(const FIELD_ROW& row) { return static_cast<QWORD>(row.byte) * 8 + row.bit; }

// Linear search by name. An unknown name records a failure without stopping the test and returns a
// zero-width row, so the caller can go on.
const FIELD_ROW& shipped(const std::string& name) {
  for (const FIELD_ROW& row : SHIPPED_FIELDS) {
    if (name == row.name) return row;
  }
  static const FIELD_ROW none = {0, "", 0, 0, 0};
  ADD_FAILURE() << "no shipped field " << name;
  return none;
}

// Returns null when the device set has no tuskar family, so each caller asserts on the result.
const STANDIN_LAYOUT* shipped_layout() {
  const STANDIN_FAMILY* family = STANDIN_DEVICE_SET::get()->find_family("tuskar");
  return family == nullptr ? nullptr : family->layout;
}

}  // namespace

TEST(MainDescriptorLayout, FieldsAreWhereTheirReadersLookForThem) {
  std::shared_ptr<const STANDIN_DEVICE_SET> set = STANDIN_DEVICE_SET::get();
  const STANDIN_LAYOUT* layout = shipped_layout();
  ASSERT_NE(layout, nullptr);
  // Both families share the one layout.
  ASSERT_NE(set->find_family("wiralunde"), nullptr);
  EXPECT_EQ(set->find_family("wiralunde")->layout, layout);
  EXPECT_EQ(layout->block, "TK_MAIN_DESCR");
  EXPECT_EQ(layout->bytes, 4096u);
  // The counts match and every shipped name is found, so the layout has these fields and no
  // others.
  ASSERT_EQ(layout->fields.size(), sizeof(SHIPPED_FIELDS) / sizeof(SHIPPED_FIELDS[0]));
  for (const FIELD_ROW& row : SHIPPED_FIELDS) {
    SCOPED_TRACE(row.name);
    const STANDIN_FIELD* field = layout->find_field(row.name);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->id, row.id);
    EXPECT_EQ(field->first_bit(), first_bit(row));
    EXPECT_EQ(field->width, row.width);
    EXPECT_NE(field->width, 0u);
  }
  ASSERT_EQ(layout->reserved.size(), sizeof(SHIPPED_RESERVED) / sizeof(SHIPPED_RESERVED[0]));
  for (size_t i = 0; i < layout->reserved.size(); ++i) {
    EXPECT_EQ(layout->reserved[i].byte, SHIPPED_RESERVED[i].byte) << i;
    EXPECT_EQ(layout->reserved[i].bits, SHIPPED_RESERVED[i].bits) << i;
  }
}

TEST(MainDescriptorLayout, NoOverlapsAndTheTablePlacesHold) {
  const STANDIN_LAYOUT* layout = shipped_layout();
  ASSERT_NE(layout, nullptr);
  // Every bit of the block belongs to at most one field or reserved range.
  std::vector<std::string> owner(static_cast<size_t>(layout->bytes) * 8);
  // An ASSERT inside this lambda returns only from the lambda, so the loops that call it go on
  // claiming the remaining fields.
  auto claim = [&](const std::string& name, QWORD first, QWORD width) {
    ASSERT_LE(first + width, owner.size()) << name;
    for (QWORD b = first; b < first + width; ++b) {
      ASSERT_TRUE(owner[b].empty()) << name << " overlaps " << owner[b] << " at bit " << b;
      owner[b] = name;
    }
  };
  for (const STANDIN_FIELD& field : layout->fields) claim(field.name, field.first_bit(), field.width);
  for (const STANDIN_RESERVED& range : layout->reserved) {
    claim("reserved " + range.what, static_cast<QWORD>(range.byte) * 8, range.bits);
  }
  std::map<QWORD, std::string> starts;
  for (const STANDIN_FIELD& field : layout->fields) {
    // A second field starting at the same bit makes emplace return false. This also catches a
    // zero-width field, which claim would let through.
    EXPECT_TRUE(starts.emplace(field.first_bit(), field.name).second) << field.name;
  }

  // Byte-aligned fields and tables, 8-byte aligned QSPI and pause-point tables.
  for (const char* name : {"SECTION_TYPE", "PIN_FUNCTIONS", "POWER_TABLE", "PROVIDED_SLOT_TABLE", "USED_SLOT_TABLE"}) {
    EXPECT_EQ(shipped(name).bit, 0u) << name;
  }
  for (const char* name : {"QSPI_TABLE", "PAUSE_POINT_TABLE"}) {
    // QSPI starts at 0x200 * 8 = 4096 and pause-point at 0x330 * 8 = 6528; both are multiples of
    // 64.
    EXPECT_EQ(first_bit(shipped(name)) % 64, 0u) << name;
  }
  // The pause-point table ends at 1024 and the slot tables at 0xC00, where
  // the intermediate-key records of the longest key ladder begin.
  EXPECT_EQ((first_bit(shipped("PAUSE_POINT_TABLE")) + shipped("PAUSE_POINT_TABLE").width) / 8, 1024u);
  EXPECT_EQ((first_bit(shipped("USED_SLOT_TABLE")) + shipped("USED_SLOT_TABLE").width) / 8, 0xC00u);
  // rfind with position 0 returns 0 only when the owner name begins with "reserved".
  EXPECT_EQ(owner[0xC00 * 8].rfind("reserved", 0), 0u);
  // The table places the descriptor dump checks carry only their own entries.
  EXPECT_EQ(starts[1024 * 8], "PROVIDED_SLOT_TABLE");
  EXPECT_EQ(starts[2048 * 8], "USED_SLOT_TABLE");
  EXPECT_EQ(starts[816 * 8], "PAUSE_POINT_TABLE");
  // No other field may begin in the remaining seven bits of each slot table's first byte.
  for (QWORD b = 1024 * 8 + 1; b < 1025 * 8; ++b) EXPECT_EQ(starts.count(b), 0u);
  for (QWORD b = 2048 * 8 + 1; b < 2049 * 8; ++b) EXPECT_EQ(starts.count(b), 0u);
  // 32-byte hashes; the scrambling word at 0x11C belongs to no field, and the
  // test-mode bit stays outside the CMF-type bits 2-5 of the hash word.
  EXPECT_EQ(shipped("INTERNAL_DATASTRUCTURE_HASH").width, 256u);
  EXPECT_EQ(shipped("DESIGN_HASH").width, 256u);
  EXPECT_EQ(owner[0x11C * 8].rfind("reserved", 0), 0u);
  // The test-mode bit sits at bit 0 of byte 0x29, right after the hash-mode byte 0x28.
  EXPECT_EQ(first_bit(shipped("SECTION_MODE_FLAGS_TEST_MODE")), 0x29u * 8);
  // Fields that take a 32-bit value are no wider.
  for (const char* name : {"SECTION_SIZE", "SECTION_TYPE", "SECTION_HASH", "JTAGID_VALUE", "USERCODE", "ROUTES",
                           "KEY_UPDATE_RATIO", "SOF_CHECKSUM", "SECTION_CRC32", "AES_ROOT_KEY_SELECT"}) {
    // Each of these fields is at most 32 bits wide.
    EXPECT_LE(shipped(name).width, 32u) << name;
  }
  // Defaults: the magic number and public version 1, nothing else.
  ASSERT_EQ(layout->defaults.size(), 2u);
  // Each default is a (byte offset, value) pair.
  EXPECT_EQ(layout->defaults[0], (std::pair<DWORD, DWORD>{0, 0x97566593}));
  EXPECT_EQ(layout->defaults[1], (std::pair<DWORD, DWORD>{4, 1}));
}

TEST(MainDescriptorLayout, GeneratorAndParameterServerReadTheSamePositions) {
  for (const char* family : {"tuskar", "wiralunde"}) {
    SCOPED_TRACE(family);
    // One device of each family drives the generator.
    const std::string device = std::string(family) == "tuskar" ? "tk5" : "wl6";
    std::unique_ptr<VOREN_IGEN_FACTORY> factory(voren_get_factory());
    std::unique_ptr<VOREN_IGENERATOR> generator(factory->create_generator());
    generator->set_family_pcf(family);
    generator->set_device_pcf(device);
    ASSERT_EQ(generator->process_pcfs(false, false), VOREN_NO_ERROR);
    VOREN_IBLOCK* descr = generator->get_block("TK_MAIN_DESCR", 0);
    ASSERT_NE(descr, nullptr);
    std::unique_ptr<HOLV_INFO> info(
        HOLV_DATA_SERVER::taviron_get_holv_info(std::string(family) + "_family", false, false, true));
    ASSERT_NE(info, nullptr);
    std::map<DWORD, DWORD> bit_of_id;
    for (const HOLV_OPTION_BIT* bit :
         *info->get_family_info()->get_block_list()->front()->get_dyn_list()->front()->get_ob_list()) {
      bit_of_id[bit->get_id()] = bit->get_bit_index() + bit->get_bit_offset();
    }
    // One option bit per shipped field.
    ASSERT_EQ(bit_of_id.size(), sizeof(SHIPPED_FIELDS) / sizeof(SHIPPED_FIELDS[0]));
    for (const FIELD_ROW& row : SHIPPED_FIELDS) {
      SCOPED_TRACE(row.name);
      DWORD location = 0, offset = 0, width = 0;
      // The generator gives a 32-bit-aligned word location plus an offset into that word. For
      // OPN_ENUM_REVISION at bit 926, that is 896 + 30.
      ASSERT_TRUE(descr->get_option_location(row.name, "TK_MAIN_DESCR", location, offset, width));
      EXPECT_EQ(location % 32, 0u);
      EXPECT_LT(offset, 32u);
      EXPECT_EQ(location + offset, first_bit(row));
      EXPECT_EQ(width, row.width);
      EXPECT_EQ(descr->get_option_size(row.name, "TK_MAIN_DESCR"), row.width);
      EXPECT_EQ(bit_of_id[row.id], first_bit(row));
      DWORD id = 0;
      // The field's name must resolve to its own id as an option bit.
      EXPECT_TRUE(HOLV_MANAGER::check_type_name_supported(HOLV_TYPE_KIND_OPTION_BIT, row.name, &id));
      EXPECT_EQ(id, row.id);
    }
  }
}

TEST(MainDescriptorLayout, FieldNamesAreTheOptionBitNames) {
  // The library finds a field by the name its option-bit table gives the id.
  const STANDIN_LAYOUT* layout = shipped_layout();
  ASSERT_NE(layout, nullptr);
  for (const STANDIN_FIELD& field : layout->fields) {
    // Bounds check before indexing the names table by id.
    ASSERT_LT(field.id, KESTRO_OPTION_BIT_NAMES.size()) << field.name;
    EXPECT_EQ(KESTRO_OPTION_BIT_NAMES[field.id], field.name);
  }
  for (const FIELD_ROW& row : SHIPPED_FIELDS) EXPECT_EQ(KESTRO_OPTION_BIT_NAMES[row.id], row.name);
}
