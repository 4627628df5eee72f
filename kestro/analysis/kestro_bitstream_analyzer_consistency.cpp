// What a bitstream says of itself beyond its digests and CRCs: the number of
// sections behind each main section, and each main section's encryption
// state. The analysis proves every block is the one its descriptors
// announce; it cannot see a file cut after a whole section, or a descriptor
// whose key select and AES fields disagree with the blocks behind it.
#include <cstring>
#include <string>
#include <vector>

#include "kestro_bitstream_analyzer.h"
#include "kestro_block_reader.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// Signature descriptor: the writer's count of the sections behind its
// section (the start offsets it was given); 0 when it was given none.
constexpr uint64_t SECTIONS_BEHIND_OFFSET = 0xF00;
// Main-descriptor fields of the encryption state.
constexpr uint64_t UPDATE_RATIO_OFFSET = 0x114;
constexpr uint64_t CNOC_SCRAMBLING_OFFSET = 0x11C;
constexpr uint64_t KEY_SELECT_OFFSET = 0xFF0;

struct SECTION {
  std::string name;
  uint64_t offset = 0;
  bool main = false;
  bool key_blocks = false;  // a keys action, key challenge or key data block
};

// The sections of the file in order, from its layout.
std::vector<SECTION> sections_of(const BYTE* data, DWORD size, const std::vector<KESTRO_BITSTREAM_BLOCK>& layout) {
  std::vector<SECTION> sections;
  uint64_t offset = 0;
  for (const KESTRO_BITSTREAM_BLOCK& block : layout) {
    KESTRO_CHECK(block.size > 0 && block.size <= size - offset);
    if (block.type == KESTRO_CPU_BISTREAM_CMF_BLOCK || block.type == KESTRO_CPU_BISTREAM_CERT_BLOCK) {
      sections.push_back({block.type == KESTRO_CPU_BISTREAM_CMF_BLOCK ? "CMF" : "CERT", offset, false, false});
    } else if (block.type == KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) {
      const KESTRO_BLOCK_READER descriptor(data + offset, block.size);
      const char* name = reinterpret_cast<const char*>(descriptor.bytes(
          KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_OFFSET, KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_SIZE, "section name"));
      sections.push_back(
          {std::string(name, strnlen(name, KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_SIZE)), offset, true, false});
    } else {
      KESTRO_CHECK(!sections.empty() && sections.back().main);
      if (kestro_block_type_has(block.type, KESTRO_BLOCK_TYPE_SET::KEY)) sections.back().key_blocks = true;
    }
    offset += block.size;
  }
  KESTRO_CHECK(offset == size);
  return sections;
}

// Each main section's count of the sections behind it against the file. A
// count of 0 is what the writer leaves in the last section, so it is not
// read as "none follows".
void check_sections_behind(const BYTE* data, DWORD size, const std::vector<SECTION>& sections) {
  for (size_t i = 0; i < sections.size(); ++i) {
    const SECTION& section = sections[i];
    if (!section.main) continue;
    const KESTRO_BLOCK_READER signature(data + section.offset + _4K_SIZE_, size - section.offset - _4K_SIZE_);
    const DWORD counted = signature.dword(SECTIONS_BEHIND_OFFSET, "sections behind");
    const size_t found = sections.size() - i - 1;
    if (counted == 0 || counted == found) continue;
    std::string names;
    for (size_t j = i + 1; j < sections.size(); ++j) names += (j == i + 1 ? " (" : " ") + sections[j].name;
    if (found > 0) names += ")";
    KESTRO_ERROR(
        "Section %s at block #%u counts %u section(s) behind it in its signature descriptor, but the file "
        "holds %u after it%s%s",
        section.name.c_str(), unsigned(section.offset / _4K_SIZE_), counted, unsigned(found), names.c_str(),
        found < counted ? ": the bitstream is cut short" : "");
  }
}

// The encryption engine's rules for a section's own state, with its texts:
// a plain section (key select 0) has no UPDATE ratio, CNOC value or key
// block; an encrypted one has key blocks. The key select's value is the
// engine's to judge.
void check_encryption_state(const BYTE* data, const SECTION& section) {
  const KESTRO_BLOCK_READER descriptor(data + section.offset, _4K_SIZE_);
  const char* name = section.name.c_str();
  if (descriptor.dword(KEY_SELECT_OFFSET, "AES root key select") != 0) {
    KESTRO_CHECK_MSG(section.key_blocks,
                     "Within section %s, the sector group, setup decompression and/or hps download does not align "
                     "with sector main descriptor",
                     name);
    return;
  }
  const DWORD update_ratio = descriptor.dword(UPDATE_RATIO_OFFSET, "UPDATE ratio");
  KESTRO_CHECK_MSG(update_ratio == 0, "Bitstream is not encrypted, but there is UPDATE ratio of %d",
                   static_cast<int>(update_ratio));
  const DWORD cnoc_scrambling = descriptor.dword(CNOC_SCRAMBLING_OFFSET, "CNOC scrambling value");
  KESTRO_CHECK_MSG(cnoc_scrambling == 0, "Bitstream is not encrypted, but there is CNOC scrambling ratio of %d",
                   static_cast<int>(cnoc_scrambling));
  KESTRO_CHECK_MSG(!section.key_blocks,
                   "Within an unencrypted section %s, found either KEY or KEY challenge related block", name);
}
}  // namespace

void KESTRO_BITSTREAM_ANALYZER::check_bitstream_consistency(const BYTE* data, DWORD size,
                                                            const std::vector<KESTRO_BITSTREAM_BLOCK>& layout) {
  KESTRO_CHECK(data != NULL && size > 0);
  const std::vector<SECTION> sections = sections_of(data, size, layout);
  bool main = false;
  for (const SECTION& section : sections) main = main || section.main;
  // The writer puts a CMF image only in front of main sections.
  KESTRO_CHECK_MSG(main, "%s", "Bitstream holds no main section behind its CMF image");
  check_sections_behind(data, size, sections);
  for (const SECTION& section : sections) {
    if (section.main) check_encryption_state(data, section);
  }
}
