// Patches a host makes to finished blocks when it lays bitstreams out in
// flash: the main-image count and flash pointers of a CMF image, the digest a
// signature block holds, and the QSPI flash table of the IO section's main
// descriptor. Every check comes before the first byte moves, and every
// touched 4 KB block leaves with a fresh CRC.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kestro_common_action.h"
#include "kestro_mgr.h"
#include "kestro_mgr_call.h"
#include "zav_common.h"
#include "zav_common_xml_voren_assembler_auto_export.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// A table packed into a scratch block, `size` bytes of it; a table larger
// than a descriptor's table area is an internal error.
std::vector<uint8_t> packed_qspi_table(const ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE* qspi_table, DWORD& size) {
  std::vector<uint8_t> packed(_4K_SIZE_, 0);
  uint8_t* cursor = packed.data();
  size = 0;
  KESTRO_COMMON_ACTION::get_qspi_table(cursor, qspi_table, size);
  KESTRO_CHECK_MSG(size <= KESTRO_QSPI_TABLE_MAX_SIZE, "%s", "qspi_data_size <= 208");
  return packed;
}

// Releases a parsed document's root on the way out of a refusal.
struct ELEMENT_RELEASE {
  void operator()(ZAV_COMMON_XML_ELEMENT* element) const noexcept {
    try {
      ZAV_COMMON_XML_ELEMENT::release(element);
    } catch (...) {  // never-throw release
    }
  }
};

// The root of a parsed document `name` as a QSPI table that packs into a
// descriptor, handed to the caller with what the parse tracked from `mark`
// on: a later call's bulk release must not destroy it under the caller.
ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE* checked_qspi_table(ZAV_COMMON_XML_ELEMENT* parsed, const std::string& name,
                                                              uint64_t mark) {
  std::unique_ptr<ZAV_COMMON_XML_ELEMENT, ELEMENT_RELEASE> root(parsed);
  if (!root) throw KESTRO_INPUT_REFUSAL("\"" + name + "\" is no description document", name);
  auto* table = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE*>(root.get());
  if (table == nullptr) throw KESTRO_INPUT_REFUSAL("\"" + name + "\" must hold one <qspi_table> element", name);
  refuse_bad_input(name, [&] {
    DWORD size = 0;
    packed_qspi_table(table, size);
  });
  root.release();
  KESTRO_SETTING_MGR::hand_mem_ptrs_to_caller(mark);
  return table;
}

// The CMF image's second block holds the flash fields.
constexpr uint32_t CMF_FLASH_BLOCK_OFFSET = 0x1000;
// Field offsets inside that block (image offsets 0x1F00, 0x1F08, 0x1F30).
constexpr uint32_t CMF_IMAGE_COUNT_OFFSET = 0xF00;
constexpr uint32_t CMF_MAIN_POINTER_OFFSET = 0xF08;
constexpr uint32_t CMF_RSU_POINTER_OFFSET = 0xF30;
constexpr uint32_t CMF_POINTER_SIZE = 8;
constexpr uint32_t CMF_MAX_MAIN_IMAGES = 4;
constexpr uint32_t CMF_MAX_RSU_POINTERS = 14;
// Four main pointers end where the reserved bytes before the update pointers
// begin, and fourteen update pointers stay clear of the CRC.
static_assert(CMF_MAIN_POINTER_OFFSET + CMF_MAX_MAIN_IMAGES * CMF_POINTER_SIZE <= 0xF28, "main pointers fit");
static_assert(CMF_RSU_POINTER_OFFSET + CMF_MAX_RSU_POINTERS * CMF_POINTER_SIZE <= KESTRO_DESCRIPTOR_CRC_OFFSET,
              "update pointers fit");

// A signature block starts with the SHA-384 digest of the block it signs.
constexpr uint32_t SHA384_DIGEST_SIZE = 48;

// Patches `size` bytes at `offset` of a 4 KB block and renews its CRC.
void patch_block(uint8_t* block, uint32_t offset, uint32_t size, const uint8_t* bytes) {
  KESTRO_COMMON::update_block_with_crc(block, {offset}, {size}, {const_cast<uint8_t*>(bytes)});
}
}  // namespace

void KESTRO_MGR::update_cmf_main_image_count(uint8_t* data, uint32_t image_count) {
  const KESTRO_MGR_CALL call;
  KESTRO_CHECK(data != NULL);
  KESTRO_CHECK_MSG(image_count <= CMF_MAX_MAIN_IMAGES, "%s", "image_count <= 4");
  uint8_t* block = data + CMF_FLASH_BLOCK_OFFSET;
  // Images are added one at a time; 0 starts over.
  const uint64_t stored = get_dword(block + CMF_IMAGE_COUNT_OFFSET);
  KESTRO_CHECK_MSG(image_count == 0 || stored + 1 == image_count, "%s",
                   "(image_count == 0) || ((image_count > 0) && ((get_dword(&data[0x1F00]) + 1) == image_count))");
  uint8_t count[4];
  put_dword(count, image_count);
  patch_block(block, CMF_IMAGE_COUNT_OFFSET, sizeof(count), count);
}

void KESTRO_MGR::update_cmf_main_image_pointers(uint8_t* data, std::vector<uint64_t> pointers,
                                                std::vector<uint64_t> rsu_pointers) {
  const KESTRO_MGR_CALL call;
  KESTRO_CHECK(data != NULL);
  KESTRO_CHECK_MSG(pointers.size() <= CMF_MAX_MAIN_IMAGES, "%s", "pointers.size() >= 0 && pointers.size() <= 4");
  KESTRO_CHECK_MSG(rsu_pointers.size() <= CMF_MAX_RSU_POINTERS, "%s",
                   "rsu_pointers.size() >= 0 && rsu_pointers.size() <= 14");
  KESTRO_CHECK(pointers.size() > 0 || rsu_pointers.size() > 0);
  // Slots the caller does not give keep what they hold.
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> sizes;
  std::vector<uint8_t*> values;
  std::vector<uint8_t> bytes(CMF_POINTER_SIZE * (pointers.size() + rsu_pointers.size()));
  uint8_t* next = bytes.data();
  auto add = [&](uint32_t first, const std::vector<uint64_t>& list) {
    for (size_t i = 0; i < list.size(); ++i, next += CMF_POINTER_SIZE) {
      put_qword(next, list[i]);
      offsets.push_back(first + uint32_t(i) * CMF_POINTER_SIZE);
      sizes.push_back(CMF_POINTER_SIZE);
      values.push_back(next);
    }
  };
  add(CMF_MAIN_POINTER_OFFSET, pointers);
  add(CMF_RSU_POINTER_OFFSET, rsu_pointers);
  uint8_t* block = data + CMF_FLASH_BLOCK_OFFSET;
  KESTRO_COMMON::update_block_with_crc(block, offsets, sizes, values);
}

void KESTRO_MGR::update_cmf_hash_in_signature_block(uint8_t* signature_block, const uint8_t* source, bool is_block) {
  const KESTRO_MGR_CALL call;
  KESTRO_CHECK(signature_block != NULL && source != NULL);
  if (!is_block) {
    patch_block(signature_block, 0, SHA384_DIGEST_SIZE, source);
    return;
  }
  uint8_t* digest = ZAV_COMMON::get_block_sha384(source, _4K_SIZE_);
  KESTRO_CHECK(digest != NULL);
  // The digest is freed on the failure path too.
  std::vector<uint8_t> copy(digest, digest + SHA384_DIGEST_SIZE);
  delete[] digest;
  patch_block(signature_block, 0, SHA384_DIGEST_SIZE, copy.data());
}

void KESTRO_MGR::update_io_main_descriptor_flash_info(uint8_t* main_descriptor_data, uint8_t* signature_data,
                                                      const ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE* qspi_table) {
  const KESTRO_MGR_CALL call;
  KESTRO_CHECK(main_descriptor_data != NULL && signature_data != NULL);
  KESTRO_CHECK(qspi_table != NULL);
  const uint8_t* d = main_descriptor_data;
  KESTRO_CHECK_MSG(get_dword(d) == KESTRO_DESCRIPTOR_MAGIC, "%s",
                   "main_descriptor_data[0] == 0x93 && main_descriptor_data[1] == 0x65 && main_descriptor_data[2] == "
                   "0x56 && main_descriptor_data[3] == 0x97");
  KESTRO_CHECK_MSG(std::memcmp(d + KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_OFFSET, "IO\0\0", 4) == 0, "%s",
                   "main_descriptor_data[12] == 0x49 && main_descriptor_data[13] == 0x4F && main_descriptor_data[14] "
                   "== 0 && main_descriptor_data[15] == 0");
  // The whole table area must lie before the CRC, whatever size the table
  // turns out to have.
  const uint32_t table_offset = get_word(d + KESTRO_MAIN_DESCRIPTOR_QSPI_TABLE_FIELD);
  KESTRO_CHECK_MSG(uint64_t{table_offset} + KESTRO_QSPI_TABLE_MAX_SIZE <= KESTRO_DESCRIPTOR_CRC_OFFSET,
                   "QSPI table offset 0x%04X leaves no room for %u bytes before the CRC at 0x%03X", table_offset,
                   KESTRO_QSPI_TABLE_MAX_SIZE, KESTRO_DESCRIPTOR_CRC_OFFSET);
  // Packed apart first, so that a table past its limit never reaches the
  // descriptor.
  DWORD qspi_data_size = 0;
  const std::vector<uint8_t> packed = packed_qspi_table(qspi_table, qspi_data_size);
  patch_block(main_descriptor_data, table_offset, qspi_data_size, packed.data());
  KESTRO_COMMON::update_signature_block(main_descriptor_data, signature_data, 0, {});
}

ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE* KESTRO_MGR::read_qspi_table(const std::string& file) {
  const KESTRO_MGR_CALL call;
  zav_common_xml_voren_assembler_register();
  const uint64_t mark = KESTRO_SETTING_MGR::get_mem_mark();
  return checked_qspi_table(
      refuse_bad_input(file, [&] { return ZAV_COMMON_XML::parse_xml(0, file, "", false, "", "", ""); }), file, mark);
}

ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE* KESTRO_MGR::read_qspi_table(const char* data, size_t size,
                                                                       const std::string& name) {
  const KESTRO_MGR_CALL call;
  zav_common_xml_voren_assembler_register();
  const uint64_t mark = KESTRO_SETTING_MGR::get_mem_mark();
  return checked_qspi_table(
      refuse_bad_input(name, [&] { return ZAV_COMMON_XML::parse_xml(0, data, size, name, "", false, "", "", ""); }),
      name, mark);
}

void KESTRO_MGR::delete_qspi_table(ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE* qspi_table) {
  const KESTRO_MGR_CALL call;
  ZAV_COMMON_XML_ELEMENT::release(qspi_table);
}
