// Two checks that report instead of failing: the integrity of a bitstream
// (its family worked out from its descriptors, then a full analysis whose
// first failure becomes the result) and the order of a typed block list.
#include <cstring>
#include <memory>

#include "kestro_analysis_print.h"
#include "kestro_bitstream_analyzer.h"
#include "kestro_block_reader.h"
#include "kestro_family_traits.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

constexpr uint64_t CMF_FORMAT_OFFSET = 0x04;
constexpr uint64_t CMF_SECTION_SIZE_OFFSET = 0x408;
constexpr uint64_t DESCRIPTOR_SIZE_OFFSET = 0x08;
constexpr uint64_t DESCRIPTOR_NAME_OFFSET = 0x0C;
constexpr uint64_t DESCRIPTOR_NAME_SIZE = 4;
constexpr uint64_t MAIN_FORMAT_OFFSET = 0x2B;
constexpr DWORD CERT_SECTION_SIZE = 2 * _4K_SIZE_;

const char* const MAIN_SECTION_NAMES[] = {"IO", "CORE", "PR", "TEST", "HPIO", "DCIO", "HPS", "ASIC"};

bool is_main_section_name(const std::string& name) {
  for (const char* main : MAIN_SECTION_NAMES)
    if (name == main) return true;
  return false;
}

// The family that produced the bitstream, from the first CMF or main
// descriptor; a failure text instead when a descriptor is not understood.
// Certificates decide nothing and are stepped over.
void find_family(const BYTE* data, DWORD size, std::string& family, std::string& result, DWORD cmf_magic,
                 DWORD descriptor_magic) {
  const KESTRO_BLOCK_READER bytes(data, size);
  // Every offset here is a whole number of blocks below the size: only a
  // certificate of exactly two blocks lets the scan go on.
  for (uint64_t offset = 0; result.empty() && family.empty() && offset < size;) {
    const int block = int(offset / _4K_SIZE_);
    const DWORD magic = bytes.dword(offset, "section magic");
    DWORD section_size = 0;
    if (magic == cmf_magic) {
      section_size = bytes.dword(offset + CMF_SECTION_SIZE_OFFSET, "CMF section size");
      const DWORD format = bytes.dword(offset + CMF_FORMAT_OFFSET, "CMF descriptor format");
      const KESTRO_FAMILY_TRAITS* writer =
          KESTRO_FAMILY_TRAITS::find_by_format(&KESTRO_FAMILY_TRAITS::cmf_formats, format);
      if (writer != nullptr)
        family = writer->name;
      else
        result = stl_sprintf("Unrecognized CMF descriptor format 0x%08X", format);
    } else if (magic == descriptor_magic) {
      section_size = bytes.dword(offset + DESCRIPTOR_SIZE_OFFSET, "section size");
      const char* text =
          reinterpret_cast<const char*>(bytes.bytes(offset + DESCRIPTOR_NAME_OFFSET, DESCRIPTOR_NAME_SIZE, "name"));
      const std::string name(text, strnlen(text, DESCRIPTOR_NAME_SIZE));
      if (is_main_section_name(name)) {
        const BYTE format = *bytes.bytes(offset + MAIN_FORMAT_OFFSET, 1, "main descriptor format");
        const KESTRO_FAMILY_TRAITS* writer =
            KESTRO_FAMILY_TRAITS::find_by_format(&KESTRO_FAMILY_TRAITS::main_formats, format);
        if (writer != nullptr)
          family = writer->name;
        else
          result = stl_sprintf("Unrecognized main section %s descriptor format 0x%02X", name.c_str(), unsigned(format));
      } else if (name == "CERT") {
        if (section_size != CERT_SECTION_SIZE)
          result = stl_sprintf("Invalid CERT section size %d Bytes at block #%d", int(section_size), block);
      } else {
        result = stl_sprintf("Unrecognized section %s at block #%d", name.c_str(), block);
      }
    } else {
      result = stl_sprintf("Unrecognized section magic number 0x%08X at block #%d", magic, block);
    }
    offset += section_size;
  }
}

// The caller's assertion switch and print level, put back however a pass
// ends. Internal errors are thrown, not released in bulk, so the caller's
// live blocks stay alive.
class PASS_SETTINGS {
 public:
  explicit PASS_SETTINGS(int print_level) : m_print_level(KESTRO_SETTING_MGR::set_print_level(print_level)) {}
  PASS_SETTINGS(const PASS_SETTINGS&) = delete;
  PASS_SETTINGS& operator=(const PASS_SETTINGS&) = delete;
  ~PASS_SETTINGS() { KESTRO_SETTING_MGR::set_print_level(m_print_level); }

 private:
  const KESTRO_ASSERTION_OFF m_errors;
  int m_print_level;
};

}  // namespace

std::string KESTRO_BITSTREAM_ANALYZER::check_bitstream_integrity(std::string file, int /*unused*/) {
  // The size and the first section's magic word give the answers of the
  // checks below before the rest of the file is read.
  std::string refusal;
  const auto look = [&](uint64_t file_size, const BYTE* head, size_t head_bytes) {
    if (file_size == 0 || file_size > 0xFFFFFFFFull) return true;  // the reader refuses these itself
    if ((file_size % _4K_SIZE_) != 0) {
      refusal = stl_sprintf("File size is %d Bytes, which is not multiple of 4 KBytes", int(DWORD(file_size)));
    } else {
      KESTRO_CHECK(head_bytes >= sizeof(DWORD));
      const DWORD magic = get_dword(head);
      if (magic != CMF_MAGIC && magic != DESCRIPTOR_MAGIC)
        refusal = stl_sprintf("Unrecognized section magic number 0x%08X at block #%d", magic, 0);
    }
    return refusal.empty();
  };
  BYTE* raw = nullptr;
  DWORD size = 0;
  const bool read = ZAV_COMMON::zav_open_input_bin_file(file, raw, size, sizeof(DWORD), look);
  const std::unique_ptr<BYTE[]> data(raw);
  if (!refusal.empty()) return refusal;
  if (!read || data == nullptr || size == 0) return stl_sprintf("Fail to read %s or the file is empty", file.c_str());
  return check_bitstream_integrity(data.get(), size);
}

std::string KESTRO_BITSTREAM_ANALYZER::check_bitstream_integrity(const BYTE* data, DWORD size) {
  if (data == nullptr || size == 0) return "Fail to read bitstream data or the data is empty";
  if ((size % _4K_SIZE_) != 0)
    return stl_sprintf("File size is %d Bytes, which is not multiple of 4 KBytes", int(size));
  std::string result;
  std::string family;
  find_family(data, size, family, result, CMF_MAGIC, DESCRIPTOR_MAGIC);
  if (!result.empty()) return result;
  // Certificates alone are read as the first family's.
  if (family.empty()) family = KESTRO_FAMILY_TRAITS::all().front().name;

  // A silent pass, then a reporting one that prints the analyser's shown
  // lines; the analysis runs quiet either way.
  for (int pass = 0; pass < 2 && result.empty(); ++pass) {
    PASS_SETTINGS settings(pass);
    if (pass == 1) {
      KESTRO_ANALYSIS_SHOWN(1, "%s", "Integrity status: OK");
    }
    try {
      KESTRO_OWNED_BLOCKS blocks;  // the blocks of one pass
      KESTRO_BITSTREAM_INFO info;
      DWORD hash = 0;
      analyze_bitstream(data, size, family, 1, blocks.list, info, hash, true, true);
    } catch (const std::exception& error) {
      result = error.what();
    } catch (...) {  // boundary converter: any failure of the check is its result
      result = "Fail to check bitstream integrity";
    }
  }
  return result;
}

BYTE KESTRO_BITSTREAM_ANALYZER::check_bitstream_sequence(const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream) {
  BYTE bitstream_sequence = 0;
  bool is_section_main_descriptor = false;
  bool is_section_signature_descriptor = false;
  for (const KESTRO_BITSTREAM_BLOCK& block : bitstream) {
    KESTRO_CHECK_MSG(block.size >= _4K_SIZE_ && (block.size % _4K_SIZE_) == 0, "%s",
                     "block.size >= _4K_SIZE_ && (block.size % _4K_SIZE_) == 0");
    if (block.type == KESTRO_CPU_BISTREAM_CERT_BLOCK) {
      KESTRO_CHECK_MSG(block.size == CERT_SECTION_SIZE, "%s", "block.size == (2 * _4K_SIZE_)");
      KESTRO_CHECK_MSG(bitstream_sequence == 0, "%s", "bitstream_sequence == 0");
      bitstream_sequence |= FILE_TYPE_CERT;
    } else if (block.type == KESTRO_CPU_BISTREAM_CMF_BLOCK) {
      KESTRO_CHECK_MSG(block.size > CERT_SECTION_SIZE, "%s", "block.size > (2 * _4K_SIZE_)");
      KESTRO_CHECK_MSG((bitstream_sequence & FILE_TYPE_CMF) == 0, "%s", "(bitstream_sequence & 1) == 0");
      KESTRO_CHECK_MSG((bitstream_sequence & FILE_TYPE_MAIN) == 0, "%s", "(bitstream_sequence & 2) == 0");
      bitstream_sequence |= FILE_TYPE_CMF;
    } else {
      // Each main section: main descriptor, signature descriptor, then its
      // data blocks.
      KESTRO_CHECK_MSG(block.size == _4K_SIZE_, "%s", "block.size == _4K_SIZE_");
      bitstream_sequence |= FILE_TYPE_MAIN;
      if (block.type == KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) {
        KESTRO_CHECK_MSG(is_section_main_descriptor == is_section_signature_descriptor, "%s",
                         "is_section_main_descriptor == is_section_signature_descriptor");
        is_section_main_descriptor = true;
        is_section_signature_descriptor = false;
      } else if (block.type == KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK) {
        KESTRO_CHECK_MSG(is_section_main_descriptor && !is_section_signature_descriptor, "%s",
                         "is_section_main_descriptor && !is_section_signature_descriptor");
        is_section_signature_descriptor = true;
      } else {
        KESTRO_CHECK_MSG(is_section_main_descriptor && is_section_signature_descriptor, "%s",
                         "is_section_main_descriptor && is_section_signature_descriptor");
      }
    }
  }
  return bitstream_sequence;
}
