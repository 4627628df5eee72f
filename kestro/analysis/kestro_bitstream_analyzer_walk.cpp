// The section walk: recognises each section of a bitstream by its first word
// and its descriptor and hands it to the check of its kind; the descriptor
// format checks and the result record read from main descriptors.
#include <algorithm>
#include <cstring>

#include "kestro_analysis_print.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_block_reader.h"
#include "kestro_family_traits.h"
#include "rux_gen.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// The section descriptor of a CMF image sits behind its own descriptor block.
constexpr uint64_t CMF_SECTION_DESCRIPTOR_OFFSET = 0x400;
// Section descriptor fields.
constexpr uint64_t DESCRIPTOR_VERSION_OFFSET = 0x04;
constexpr uint64_t DESCRIPTOR_SIZE_OFFSET = 0x08;
constexpr uint64_t DESCRIPTOR_NAME_OFFSET = 0x0C;
constexpr uint64_t DESCRIPTOR_NAME_SIZE = 4;
constexpr uint64_t DESCRIPTOR_CMF_VERSION_OFFSET = 0x20;
constexpr uint64_t DESCRIPTOR_HASH_WORD_OFFSET = 0x28;
// Main-descriptor fields of the result record.
constexpr uint64_t SKIP_CONF_DONE_OFFSET = 0x74;
constexpr uint64_t CHECKSUM_OFFSET = 0x78;
constexpr uint64_t USERCODE_OFFSET = 0x90;
constexpr uint64_t HPS_FLAGS_OFFSET = 0x99;
constexpr uint64_t PROG_MODE_OFFSET = 0x9B;

// Indexed by bits 2-5 of the CMF descriptor's hash word; get_descriptor_info refuses any value
// above 3.
const char* const CMF_TYPE_NAMES[] = {"Unsigned", "Production", "Test", "Production Debug"};
}  // namespace

// Walks sections back to back: each descriptor's size moves index on to the next section. CMF
// images, CERT sections and all other sections each go to their own check. The walk must end
// exactly at size, with no bytes left over.
void KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(const BYTE* data, uint64_t size, DWORD thread_count) {
  uint64_t index = 0;
  while (index < size) {
    // Every section starts on a block boundary of a whole number of blocks,
    // so at least one block is left here.
    const KESTRO_BLOCK_READER section(data + index, size - index);
    const DWORD magic_num = section.dword(0, "section magic");
    DWORD version = 0, section_size = 0, cmf_version = 0;
    std::string section_type, cmf_type;
    if (magic_num == CMF_MAGIC) {
      // A CMF image keeps its section descriptor at 0x400 of its first block, and that descriptor
      // must name CMF. A plain descriptor at 0 must not name CMF.
      get_descriptor_info(section.bytes(CMF_SECTION_DESCRIPTOR_OFFSET, _4K_SIZE_ - CMF_SECTION_DESCRIPTOR_OFFSET,
                                        "CMF section descriptor"),
                          version, section_size, cmf_version, section_type, cmf_type);
      KESTRO_CHECK(gen_strcmp(section_type.c_str(), "CMF") == 0);
    } else if (magic_num == DESCRIPTOR_MAGIC) {
      get_descriptor_info(section.bytes(0, _4K_SIZE_, "section descriptor"), version, section_size, cmf_version,
                          section_type, cmf_type);
      KESTRO_CHECK(gen_strcmp(section_type.c_str(), "CMF") != 0);
    } else {
      KESTRO_ERROR("%s", "magic_num == 0x62294895 || magic_num == 0x97566593");
    }
    KESTRO_ANALYSIS_SHOWN(1, "%s", "Section");
    KESTRO_ANALYSIS_INFO(2, "Version: %d", int(version));
    KESTRO_ANALYSIS_INFO(2, "CMF version: 0x%08X", cmf_version);
    // The size is shown in KB; for example, 0x3000 bytes prints as 12.
    KESTRO_ANALYSIS_INFO(2, "Size: %d KBYTE(s)", int(section_size / 1024));
    KESTRO_ANALYSIS_SHOWN(2, "Type: %s", section_type.c_str());
    // A section that runs past the data is refused before its checker reads it.
    KESTRO_CHECK_MSG(section_size <= size - index, "%s", "index == size");
    if (magic_num == CMF_MAGIC) {
      analyze_cmf_bitstream(section.data(), section_size);
    } else if (section_type == "CERT") {
      analyze_cert_bitstream(section.data(), section_size);
    } else {
      check_main_section(section.data(), section_size, thread_count);
    }
    index += section_size;
  }
  KESTRO_CHECK(index == size);
}

// Looks only at the first block, before the full walk. It returns "" to let the walk go on, or the
// message the walk would fail with. The order is: magic, the CMF inner magic, size against the
// file, then CRC. A CRC mismatch is always refused for CERT and CMF; for a main descriptor it is
// let through in repair mode.
std::string KESTRO_BITSTREAM_ANALYZER::first_section_refusal(const BYTE* head, size_t head_bytes, uint64_t file_size,
                                                             bool repair) {
  // The fields below all lie in the first block: a CMF image keeps its
  // section descriptor at 0x400 and its descriptor CRC at 0x3B4.
  constexpr uint64_t CMF_CRC_OFFSET = 0x3B4;
  KESTRO_CHECK(head != NULL && head_bytes >= _4K_SIZE_);
  const DWORD magic = get_dword(head);
  if (magic != CMF_MAGIC && magic != DESCRIPTOR_MAGIC) return "magic_num == 0x62294895 || magic_num == 0x97566593";
  const bool cmf = magic == CMF_MAGIC;
  const BYTE* descriptor = cmf ? head + CMF_SECTION_DESCRIPTOR_OFFSET : head;
  if (cmf && get_dword(descriptor) != DESCRIPTOR_MAGIC) return "magic_num == 0x97566593";
  // The size field is at the same offset in both kinds of descriptor, so one read serves CMF and
  // plain sections.
  if (get_dword(descriptor + DESCRIPTOR_SIZE_OFFSET) > file_size) return "index == size";
  const uint64_t crc_offset = cmf ? CMF_CRC_OFFSET : KESTRO_DESCRIPTOR_CRC_OFFSET;
  const DWORD stored = get_dword(head + crc_offset);
  // The CRC covers every byte of the head before crc_offset.
  const DWORD crc = KESTRO_COMMON::get_descriptor_crc(head, crc_offset);
  if (crc == stored) return std::string();
  const bool cert = !cmf && std::memcmp(descriptor + DESCRIPTOR_NAME_OFFSET, "CERT", DESCRIPTOR_NAME_SIZE) == 0;
  if (cert) return stl_sprintf("CERT Descriptor Block CRC mismatch, expect 0x%08X but found 0x%08X", stored, crc);
  // Repair mode rebuilds a main descriptor whose CRC is off.
  if (!cmf && repair) return std::string();
  return stl_sprintf("Main Descriptor CRC mismatch, expect 0x%08X but found 0x%08X", stored, crc);
}

// Reads only the first 0x2C bytes. The name must be one of the ten known names. cmf_type is
// cleared first, so it is set only for a CMF descriptor and never kept from an earlier call.
void KESTRO_BITSTREAM_ANALYZER::get_descriptor_info(const BYTE* descriptor, DWORD& version, DWORD& size,
                                                    DWORD& cmf_version, std::string& name, std::string& cmf_type) {
  const KESTRO_BLOCK_READER block(descriptor, DESCRIPTOR_HASH_WORD_OFFSET + 4);
  const DWORD magic_num = block.dword(0, "descriptor magic");
  KESTRO_CHECK(magic_num == 0x97566593);
  version = block.dword(DESCRIPTOR_VERSION_OFFSET, "descriptor version");
  size = block.dword(DESCRIPTOR_SIZE_OFFSET, "section size");
  const char* text = reinterpret_cast<const char*>(block.bytes(DESCRIPTOR_NAME_OFFSET, DESCRIPTOR_NAME_SIZE, "name"));
  // A four-character name such as "CORE" fills the field with no terminator, and strnlen stops at
  // 4 bytes.
  name.assign(text, strnlen(text, DESCRIPTOR_NAME_SIZE));
  KESTRO_CHECK_MSG(ZAV_COMMON::compare_strings(
                       name, {"CMF", "IO", "CORE", "PR", "TEST", "HPIO", "HPS", "ASIC", "CERT", "DCIO"}, true),
                   "%s",
                   "ZAV_COMMON::compare_strings(name, { \"CMF\", \"IO\", \"CORE\", \"PR\", \"TEST\", \"HPIO\", "
                   "\"HPS\", \"ASIC\", \"CERT\", \"DCIO\" })");
  cmf_version = block.dword(DESCRIPTOR_CMF_VERSION_OFFSET, "CMF version");
  cmf_type.clear();
  if (name == "CMF") {
    // Bits 2-5 of the hash word; for example, a word of 0x0C gives (0x0C >> 2) & 0xF = 3, which is
    // "Production Debug".
    const DWORD type = (block.dword(DESCRIPTOR_HASH_WORD_OFFSET, "hash word") >> 2) & 0xF;
    KESTRO_CHECK_MSG(type <= 3, "Unknown CMF type %d", int(type));
    cmf_type = CMF_TYPE_NAMES[type];
  }
}

// The code is matched by position: CMF and main tables line up with
// SUPPORT_DESCRIPTOR_FORMAT_NAMES, so CMF 16 and main 1 both give name index 1. The first call
// sets m_descriptor_format and later calls must give the same name, so every section of a
// bitstream must use the same format position. The family must also allow the raw code.
void KESTRO_BITSTREAM_ANALYZER::check_descriptor_format(DWORD code, bool cmf) {
  static const std::vector<DWORD> CMF_FORMATS = {0, 16, 32};
  static const std::vector<DWORD> MAIN_FORMATS = {0, 1, 2};
  const std::vector<DWORD>& support_formats = cmf ? CMF_FORMATS : MAIN_FORMATS;
  KESTRO_CHECK(support_formats.size() == SUPPORT_DESCRIPTOR_FORMAT_NAMES.size());
  size_t index = 0;
  while (index < support_formats.size() && support_formats[index] != code) ++index;
  if (index == support_formats.size()) {
    // CMF codes are printed as eight hex digits and main codes as two.
    if (cmf) KESTRO_ERROR("Descriptor format 0x%08X is not supported", code);
    KESTRO_ERROR("Descriptor format 0x%02X is not supported", code);
  }
  KESTRO_CHECK(index < SUPPORT_DESCRIPTOR_FORMAT_NAMES.size());
  const std::string& name = SUPPORT_DESCRIPTOR_FORMAT_NAMES[index];
  KESTRO_CHECK(name.size());
  KESTRO_CHECK_MSG(m_descriptor_format.empty() || m_descriptor_format == name,
                   "Inconsistent descriptor format, was %s but found %s", m_descriptor_format.c_str(), name.c_str());
  m_descriptor_format = name;
  const KESTRO_FAMILY_TRAITS* traits = KESTRO_FAMILY_TRAITS::find(m_family);
  KESTRO_CHECK(traits != NULL);
  const std::vector<uint32_t>& family_formats = cmf ? traits->cmf_formats : traits->main_formats;
  const bool allowed = std::find(family_formats.begin(), family_formats.end(), code) != family_formats.end();
  if (!allowed) {
    if (cmf) KESTRO_ERROR("Family %s has invalid CMF version of 0x%08X (%s)", m_family.c_str(), code, name.c_str());
    KESTRO_ERROR("Family %s has invalid CMF version of 0x%02X (%s)", m_family.c_str(), code, name.c_str());
  }
  KESTRO_ANALYSIS_INFO(4, "Descriptor format: %s", name.c_str());
}

// The first call fills m_bitstream_info and marks it valid; each later main descriptor must match
// all five values. A programming-mode byte not in the map becomes 0xFFFFFFFF, and a split value
// not in its map becomes 0.
void KESTRO_BITSTREAM_ANALYZER::retrieve_bitstream_info(const BYTE* main_descriptor) {
  const KESTRO_BLOCK_READER block(main_descriptor, _4K_SIZE_);
  const DWORD usercode = block.dword(USERCODE_OFFSET, "user code");
  const DWORD checksum = block.dword(CHECKSUM_OFFSET, "design checksum");
  const auto prog = M_KESTRO_PROG_MODE_MAP.find(*block.bytes(PROG_MODE_OFFSET, 1, "programming mode"));
  const DWORD prog_mode = prog == M_KESTRO_PROG_MODE_MAP.end() ? 0xFFFFFFFF : prog->second;
  // Only the low two bits of the byte at 0x99 select the split mode.
  const auto split = M_KESTRO_HPS_DAP_SPLIT_MODE_MAP.find(*block.bytes(HPS_FLAGS_OFFSET, 1, "HPS flags") & 0x3);
  const DWORD hps_dap_split_mode = split == M_KESTRO_HPS_DAP_SPLIT_MODE_MAP.end() ? 0 : split->second;
  // Only bit 0 of the word at 0x74 is read.
  const bool skip_conf_done_check = (block.dword(SKIP_CONF_DONE_OFFSET, "conf-done flag") & 1) != 0;
  if (!m_bitstream_info.valid) {
    m_bitstream_info.usercode = usercode;
    m_bitstream_info.checksum = checksum;
    m_bitstream_info.prog_mode = prog_mode;
    m_bitstream_info.hps_dap_split_mode = hps_dap_split_mode;
    m_bitstream_info.skip_conf_done_check = skip_conf_done_check;
    m_bitstream_info.valid = true;
    return;
  }
  KESTRO_CHECK(m_bitstream_info.usercode == usercode);
  KESTRO_CHECK(m_bitstream_info.checksum == checksum);
  KESTRO_CHECK(m_bitstream_info.prog_mode == prog_mode);
  KESTRO_CHECK(m_bitstream_info.hps_dap_split_mode == hps_dap_split_mode);
  KESTRO_CHECK(m_bitstream_info.skip_conf_done_check == skip_conf_done_check);
}
