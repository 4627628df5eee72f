// What a bitstream says of itself beyond its digests and CRCs: the number of
// sections behind each main section, and each main section's encryption
// state, one for all of them. The analysis proves every block is the one its
// descriptors announce; it cannot see a file cut after a whole section, or a
// descriptor whose key select and AES fields disagree with the blocks behind
// it or hold values the encryption engine refuses, or actions of one section
// that disagree on whether its data is encrypted, or sections of two
// encryption states.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kestro_bitstream_analyzer.h"
#include "kestro_bitstream_encryption.h"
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
  // A main section whose block 1 is its signature descriptor (else its
  // first hash block).
  bool signature = false;
  bool key_blocks = false;  // a keys action, key challenge or key data block
  // The AES-present flags of its sector-group, set-up and HPS-download
  // actions.
  KESTRO_BITSTREAM_ENCRYPTION::SECTION_AES_FLAGS aes;
};

// The sections of the file in order, from its layout.
std::vector<SECTION> sections_of(const BYTE* data, DWORD size, const std::vector<KESTRO_BITSTREAM_BLOCK>& layout) {
  std::vector<SECTION> sections;
  std::vector<KESTRO_BITSTREAM_AES_INFO> aes_info;
  uint64_t offset = 0;
  for (const KESTRO_BITSTREAM_BLOCK& block : layout) {
    KESTRO_CHECK(block.size > 0 && block.size <= size - offset);
    if (block.type == KESTRO_CPU_BISTREAM_CMF_BLOCK || block.type == KESTRO_CPU_BISTREAM_CERT_BLOCK) {
      SECTION section;
      section.name = block.type == KESTRO_CPU_BISTREAM_CMF_BLOCK ? "CMF" : "CERT";
      section.offset = offset;
      sections.push_back(section);
    } else if (block.type == KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) {
      const KESTRO_BLOCK_READER descriptor(data + offset, block.size);
      const char* name = reinterpret_cast<const char*>(descriptor.bytes(
          KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_OFFSET, KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_SIZE, "section name"));
      SECTION section;
      section.name.assign(name, strnlen(name, KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_SIZE));
      section.offset = offset;
      section.main = true;
      sections.push_back(section);
    } else {
      KESTRO_CHECK(!sections.empty() && sections.back().main);
      SECTION& section = sections.back();
      if (block.type == KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK) section.signature = true;
      if (kestro_block_type_has(block.type, KESTRO_BLOCK_TYPE_SET::KEY)) section.key_blocks = true;
      if (block.type == KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
        // The layout's blocks hold no bytes: the action block is read in place.
        const KESTRO_BITSTREAM_BLOCK action(block.type, block.size, const_cast<BYTE*>(data + offset), false, "");
        aes_info.clear();
        KESTRO_BITSTREAM_FORMAT::analyze_aes_info(action, false, &aes_info);
        section.aes.add(aes_info);
      }
    }
    offset += block.size;
  }
  KESTRO_CHECK(offset == size);
  return sections;
}

// Each main section's count of the sections behind it against the file. A
// count of 0 is what the writer leaves in the last section, so it is not
// read as "none follows"; a section without signature descriptor has no
// count.
void check_sections_behind(const BYTE* data, DWORD size, const std::vector<SECTION>& sections) {
  for (size_t i = 0; i < sections.size(); ++i) {
    const SECTION& section = sections[i];
    if (!section.main || !section.signature) continue;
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

// The encryption engine's rules for one section, with its texts and its
// code, in its order. The section's own state is its first AES entry's flag,
// or without one its key select; it is the state of the main sections
// before it (`bitstream_state`, set by the first); every AES entry agrees
// with it, and key select 0 goes with a plain state, no UPDATE ratio, no CNOC
// value and no key block. Any other key select lies in the engine's range,
// goes with an encrypted state and key blocks, and its section's UPDATE
// ratio and CNOC value are values the engine takes.
void check_encryption_state(const BYTE* data, const SECTION& section, std::optional<bool>& bitstream_state) {
  using ENGINE = KESTRO_BITSTREAM_ENCRYPTION;
  const KESTRO_BLOCK_READER descriptor(data + section.offset, _4K_SIZE_);
  const DWORD key_select = descriptor.dword(KEY_SELECT_OFFSET, "AES root key select");
  const DWORD update_ratio = descriptor.dword(UPDATE_RATIO_OFFSET, "UPDATE ratio");
  const DWORD cnoc_scrambling = descriptor.dword(CNOC_SCRAMBLING_OFFSET, "CNOC scrambling value");
  if (key_select != 0) ENGINE::check_root_key_select(key_select);
  const bool encrypted = ENGINE::section_encrypted(section.aes, key_select);
  if (!bitstream_state)
    bitstream_state = encrypted;
  else
    ENGINE::check_status_between_sections(*bitstream_state, section.name, encrypted);
  ENGINE::check_section_alignment(section.name, section.aes, key_select);
  // A section the engine would decrypt starts with its key blocks.
  KESTRO_CHECK_MSG(key_select == 0 || section.key_blocks,
                   "Within section %s, the sector group, setup decompression and/or hps download does not align "
                   "with sector main descriptor",
                   section.name.c_str());
  ENGINE::check_section_fields(section.name, key_select, update_ratio, cnoc_scrambling, section.key_blocks);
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
  std::optional<bool> bitstream_state;
  for (const SECTION& section : sections) {
    if (section.main) check_encryption_state(data, section, bitstream_state);
  }
}
