// The part a bitstream was built for, read from the part-number field that
// every main descriptor carries, without analysing the bitstream. A
// bitstream of CMF images only may be named from its CMF's JTAG id instead.
#include <cstring>

#include "kestro_bitstream_analyzer.h"
#include "kestro_block_reader.h"
#include "kestro_common_firmware.h"
#include "kestro_family_traits.h"
#include "rux_cfg_ini.h"
#include "zav_dev.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

constexpr uint64_t CMF_SECTION_SIZE_OFFSET = 0x408;
constexpr uint64_t DESCRIPTOR_SIZE_OFFSET = 0x08;
constexpr uint64_t DESCRIPTOR_NAME_OFFSET = 0x0C;
constexpr uint64_t DESCRIPTOR_NAME_SIZE = 4;
constexpr uint64_t CMF_FORMAT_OFFSET = 0x04;
constexpr uint64_t CMF_JTAGID_OFFSET = 0x180;
constexpr uint64_t CMF_JTAGID_MASK_OFFSET = 0x184;
// Main descriptor: the 64-bit part-number field and the design checksum.
constexpr uint64_t PART_NUMBER_OFFSET = 0x70;
constexpr uint64_t CHECKSUM_OFFSET = 0x78;
constexpr uint64_t TWO_BLOCKS = 2 * _4K_SIZE_;

// Part-number field: bits 30-31 tell the kind; an index + 1 or the low 30
// bits of a 48-bit hash sit in bits 0-29, the hash's upper 18 bits in 46-63.
constexpr QWORD PART_NUMBER_LOW_BITS = 0x3FFFFFFF;
constexpr unsigned PART_NUMBER_KIND_SHIFT = 30;
constexpr unsigned PART_NUMBER_HASH_HIGH_SHIFT = 16;
constexpr QWORD PART_NUMBER_KIND_INDEX = 0;
constexpr QWORD PART_NUMBER_KIND_HASH = 1;

const char* const MAIN_SECTION_NAMES[] = {"IO", "CORE", "PR", "TEST", "HPIO", "DCIO", "HPS", "ASIC"};

bool is_main_section_name(const std::string& name) {
  for (const char* main : MAIN_SECTION_NAMES)
    if (name == main) return true;
  return false;
}

// The part a part-number field names; "" for none.
std::string part_name(QWORD value) {
  const QWORD kind = (value >> PART_NUMBER_KIND_SHIFT) & 0x3;
  if (kind == PART_NUMBER_KIND_INDEX) {
    const DWORD index = DWORD(value & PART_NUMBER_LOW_BITS);
    return index == 0 ? std::string() : ZAVDEV_MGR::get_opn(index - 1);
  }
  if (kind == PART_NUMBER_KIND_HASH)
    return ZAVDEV_MGR::get_opn_from_hash((value & PART_NUMBER_LOW_BITS) |
                                         ((value >> PART_NUMBER_HASH_HIGH_SHIFT) & ~PART_NUMBER_LOW_BITS));
  return std::string();
}

// The part of a CMF image's JTAG id, for a family its descriptor format names.
std::string cmf_part_name(const KESTRO_BLOCK_READER& cmf) {
  const DWORD format = cmf.dword(CMF_FORMAT_OFFSET, "CMF descriptor format");
  const KESTRO_FAMILY_TRAITS* family =
      KESTRO_FAMILY_TRAITS::find_by_format(&KESTRO_FAMILY_TRAITS::part_number_cmf_formats, format);
  if (family == nullptr) return std::string();
  const std::string device =
      KESTRO_COMMON_FIRMWARE::get_device(family->name, cmf.dword(CMF_JTAGID_OFFSET, "CMF JTAG id"),
                                         cmf.dword(CMF_JTAGID_MASK_OFFSET, "CMF JTAG id mask"), false, true);
  return device.empty() ? std::string() : ZAVDEV_MGR::get_part_name_from_pcf(device);
}
}  // namespace

std::string KESTRO_BITSTREAM_ANALYZER::get_opn_info(const BYTE* data, DWORD size) {
  KESTRO_CHECK_MSG(data != NULL && size >= TWO_BLOCKS && (size % _4K_SIZE_) == 0, "%s",
                   "data != NULL && size >= (2 * _4K_SIZE_) && (size % _4K_SIZE_) == 0");
  const KESTRO_BLOCK_READER bytes(data, size);
  std::string part;
  bool main_found = false;
  bool cmf_found = false;
  uint64_t cmf_offset = 0;
  QWORD first_value = 0;
  DWORD first_checksum = 0;
  // Every offset is a whole number of blocks below the size, so each
  // section has at least one block to read its descriptor fields from.
  for (uint64_t offset = 0; offset < size;) {
    const DWORD magic = bytes.dword(offset, "section magic");
    if (magic != CMF_MAGIC && magic != DESCRIPTOR_MAGIC) return std::string();
    const DWORD section_size = magic == CMF_MAGIC ? bytes.dword(offset + CMF_SECTION_SIZE_OFFSET, "CMF section size")
                                                  : bytes.dword(offset + DESCRIPTOR_SIZE_OFFSET, "section size");
    if (section_size < TWO_BLOCKS || (section_size % _4K_SIZE_) != 0 || section_size > size - offset)
      return std::string();
    if (magic == CMF_MAGIC) {
      if (!cmf_found) cmf_offset = offset;
      cmf_found = true;
    } else {
      const char* text =
          reinterpret_cast<const char*>(bytes.bytes(offset + DESCRIPTOR_NAME_OFFSET, DESCRIPTOR_NAME_SIZE, "name"));
      const std::string name(text, strnlen(text, DESCRIPTOR_NAME_SIZE));
      if (is_main_section_name(name)) {
        const QWORD value = bytes.qword(offset + PART_NUMBER_OFFSET, "part number");
        const DWORD checksum = bytes.dword(offset + CHECKSUM_OFFSET, "design checksum");
        if (!main_found) {
          part = part_name(value);
          if (part.empty()) return std::string();
          main_found = true;
          first_value = value;
          first_checksum = checksum;
        } else if (value != first_value || checksum != first_checksum) {
          return std::string();
        }
      } else if (name != "CERT") {
        return std::string();
      }
    }
    offset += section_size;
  }
  if (!main_found && cmf_found && part.empty() && cfg_is_on("KESTRO_ALLOW_CMF_IN_RBF", false))
    part = cmf_part_name(KESTRO_BLOCK_READER(data + cmf_offset, size - cmf_offset));
  return part;
}
