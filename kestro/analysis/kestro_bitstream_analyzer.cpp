// The analyser object: construction from memory or a file, the static entry
// points that build it, read its results and drop it, and its tables.
#include "kestro_bitstream_analyzer.h"

#include <memory>

#include "kestro_common_dev.h"
#include "kestro_family_traits.h"
#include "rux_whole_file.h"
#include "zav_common.h"

namespace {
// A namespace-scope object, so it is built during static initialization with the tag "KESTRO".
MEM_INITIALIZER g_mem_initializer("KESTRO");

// Extensions a file may carry, in the order their index is tested.
const std::vector<std::string>& file_extensions() {
  // The index that match_extension_index returns counts from 1 (".dat" is 2, ".fw" is 4 below),
  // and the file constructor refuses an index of 0.
  static const std::vector<std::string> extensions = {".rbf", ".dat", ".cmf", ".fw", ".cert"};
  return extensions;
}
constexpr DWORD EXTENSION_DAT = 2;
constexpr DWORD EXTENSION_FW = 4;

// Accepts only whole blocks: with size 8192 and non-null data it passes, while 6000 or 0 fails.
void check_size(const BYTE* data, uint64_t size) {
  KESTRO_CHECK_MSG(data != NULL && size > 0 && (size % _4K_SIZE_) == 0, "%s",
                   "data != NULL && size > 0 && (size % _4K_SIZE_) == 0");
}

// A file-type byte may hold only the CMF (1), main (2) and certificate (8) bits, and must hold at
// least one: 0x3 passes, 0x4 (firmware) fails the first check, and 0 fails the second.
void check_bitstream_file_type(BYTE file_type) {
  KESTRO_CHECK((file_type & 0xFFFFFFF4) == 0);
  KESTRO_CHECK((file_type & 0xB) != 0);
}
}  // namespace

const std::map<DWORD, DWORD> KESTRO_BITSTREAM_ANALYZER::M_KESTRO_HPS_DAP_SPLIT_MODE_MAP = {{0, 18}, {1, 19}, {2, 20}};
const std::map<DWORD, DWORD> KESTRO_BITSTREAM_ANALYZER::M_KESTRO_PROG_MODE_MAP = {{8, 22}, {9, 13}, {13, 21}, {14, 20}};
const std::vector<std::string> KESTRO_BITSTREAM_ANALYZER::SUPPORT_DESCRIPTOR_FORMAT_NAMES = {"TK-SDM-Lite",
                                                                                             "TK-SDM-Full", "WL6-ES"};

// Restores the switch only if save ran, so an analyser that throws before save leaves the caller's
// setting untouched.
KESTRO_BITSTREAM_ANALYZER::STANDALONE_SWITCH::~STANDALONE_SWITCH() {
  if (m_armed) KESTRO_SETTING_MGR::set_standalone_exe(m_saved);
}

// The old value is read before quiet clears it, so the print macros stay silent during a quiet
// analysis and the destructor puts the caller's value back.
void KESTRO_BITSTREAM_ANALYZER::STANDALONE_SWITCH::save(bool quiet) {
  m_saved = KESTRO_SETTING_MGR::is_standalone_exe();
  m_armed = true;
  if (quiet) KESTRO_SETTING_MGR::set_standalone_exe(false);
}

void KESTRO_BITSTREAM_ANALYZER::check_family() {
  KESTRO_CHECK_MSG(KESTRO_COMMON_DEV::supported_family_base_flow(m_family, KESTRO_FAMILY_TRAITS::TUSKAR_BASE_FLOW),
                   "%s", "KESTRO_COMMON_DEV::supported_family_base_flow(m_family, \"tuskar\")");
}

bool KESTRO_BITSTREAM_ANALYZER::is_first_family() const {
  // The first family keeps four single-root chains; its successors use eight
  // multi-root chains.
  const KESTRO_FAMILY_TRAITS* traits = KESTRO_FAMILY_TRAITS::find(m_family);
  // A family with no traits entry is refused rather than treated as a successor family.
  KESTRO_CHECK(traits != NULL);
  return traits->root_chain_kind == KESTRO_ROOT_CHAIN_KIND::SINGLE_ROOT;
}

KESTRO_BITSTREAM_ANALYZER::KESTRO_BITSTREAM_ANALYZER(const BYTE* data, DWORD size, std::string family,
                                                     DWORD thread_count, bool analyze_as_bitstream, bool repair,
                                                     bool strict_mfest, bool quiet, bool keep_bytes)
    : m_family(std::move(family)), m_repair(repair), m_keep_bytes(keep_bytes) {
  check_family();
  // An in-memory analysis never repairs; repair is reached only through the file path.
  KESTRO_CHECK(!m_repair);
  // Saved after the family check but before any analysis, so every message the analysis prints
  // follows quiet.
  m_standalone_exe.save(quiet);
  check_size(data, size);
  if (analyze_as_bitstream)
    analyze_bitstream(data, size, thread_count);
  else
    analyze_firmware(data, size, strict_mfest);
}

// m_keep_bytes keeps its default of true, so every listed block owns a copy of its bytes.
KESTRO_BITSTREAM_ANALYZER::KESTRO_BITSTREAM_ANALYZER(std::string file, std::string family, DWORD thread_count,
                                                     bool repair, bool strict_mfest, bool quiet,
                                                     const RUX_FOLDER* folder, const std::string& name)
    : m_family(std::move(family)), m_repair(repair) {
  const DWORD extension_index = ZAV_COMMON::match_extension_index(file, file_extensions());
  KESTRO_CHECK(extension_index);
  check_family();
  m_standalone_exe.save(quiet);
  // Prints only in stand-alone mode, which save(quiet) has already cleared when quiet is set; 8192
  // bytes print as 8 KBYTE(s).
  const auto print_input = [&file](DWORD size) {
    if (!KESTRO_SETTING_MGR::is_standalone_exe()) return;
    const uint32_t offset = KESTRO_SETTING_MGR::get_info_offset();
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, offset, "Input file   : %s", file.c_str());
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, offset, "   File size : %d KBYTE(s)", int(size / 1024));
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, offset, "   File size : %d Block(s)", int(size / _4K_SIZE_));
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, offset, "%s", "");
  };
  std::unique_ptr<BYTE[]> data;
  DWORD size = 0;
  if (extension_index == EXTENSION_DAT) {
    // The text file is converted first, and only the converted size is checked.
    data.reset(ZAV_COMMON::convert_dat_to_rbf(file, size));
    check_size(data.get(), size);
    print_input(size);
  } else {
    // The size, and for a bitstream its first section's descriptor, are
    // checked before the rest of the file is read.
    std::string refusal;
    BYTE* raw = nullptr;
    // Answers false for a size of 0, one that does not fit the DWORD size, or one that is not
    // whole blocks; in those cases no refusal text is set.
    const auto check = [&](uint64_t file_size, const BYTE* head, size_t head_bytes) {
      if (file_size == 0 || file_size > 0xFFFFFFFFull || (file_size % _4K_SIZE_) != 0) return false;
      print_input(DWORD(file_size));
      // A firmware image has no section descriptor, so only bitstreams get the first-section
      // check.
      if (extension_index != EXTENSION_FW) refusal = first_section_refusal(head, head_bytes, file_size, m_repair);
      return refusal.empty();
    };
    const bool read = folder != nullptr
                          ? ZAV_COMMON::zav_open_input_bin_file_in(folder->fd(), name, raw, size, _4K_SIZE_, check)
                          : ZAV_COMMON::zav_open_input_bin_file(file, raw, size, _4K_SIZE_, check);
    // Takes ownership even when the read failed, so any buffer that was allocated is still
    // released.
    data.reset(raw);
    // A descriptor refusal is reported with its own text before the generic size check.
    KESTRO_CHECK_MSG(refusal.empty(), "%s", refusal.c_str());
    // A failed read passes null, so check_size fails even if size was set.
    check_size(read ? data.get() : nullptr, size);
  }
  if (extension_index == EXTENSION_FW)
    analyze_firmware(data.get(), size, strict_mfest);
  else
    analyze_bitstream(data.get(), size, thread_count);
}

void KESTRO_BITSTREAM_ANALYZER::get_bitstream(std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, bool keep_hash_blocks) {
  // Only one call can succeed: the list is cleared at the end, and the caller's vector must start
  // empty.
  KESTRO_CHECK_MSG(m_bitstream.list.size(), "%s", "m_bitstream.size()");
  KESTRO_CHECK(bitstream.size() == 0);
  // Each block moves on the spot, so a failure of the caller's list (out of
  // memory) leaves every buffer with exactly one owner.
  for (KESTRO_BITSTREAM_BLOCK& block : m_bitstream.list) {
    if (!keep_hash_blocks && (block.type == KESTRO_CPU_BISTREAM_UNHASHABLE_HASH_ACTION_BLOCK ||
                              block.type == KESTRO_CPU_BISTREAM_HASHABLE_HASH_ACTION_BLOCK)) {
      KESTRO_RELEASE_ARRAY(block.data);
      continue;
    }
    // The pushed block shares the buffer pointer; clearing the source pointer next makes the
    // caller's block its only owner, so clear() below frees nothing twice.
    bitstream.push_back(block);
    block.data = nullptr;
  }
  m_bitstream.list.clear();
}

KESTRO_BITSTREAM_BLOCK KESTRO_BITSTREAM_ANALYZER::listed_block(KESTRO_BISTREAM_BLOCK_TYPE type, const BYTE* source,
                                                               DWORD size) const {
  // With keep_bytes off, a block records only its type and size, and its data stays null.
  if (m_keep_bytes) return KESTRO_BITSTREAM_BLOCK(type, source, size);
  // The copy's own checks, without the copy.
  KESTRO_CHECK_MSG(source != NULL && size > 0, "%s", "t2 != NULL && size > 0");
  return KESTRO_BITSTREAM_BLOCK(type, size, nullptr, false, std::string());
}

void KESTRO_BITSTREAM_ANALYZER::get_bitstream_info(KESTRO_BITSTREAM_INFO& info) const {
  info = m_bitstream_info;
  // The copy is marked valid; the member record itself is left unchanged.
  info.valid = true;
}

// The sum is the plain byte total modulo 2^32: bytes 0xFF, 0x02 give 0x101, and a length of 0
// gives 0.
DWORD KESTRO_BITSTREAM_ANALYZER::checksum_data(const BYTE* data, DWORD length) {
  DWORD sum = 0;
  for (DWORD i = 0; i < length; ++i) sum += data[i];
  return sum;
}

void KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(const BYTE* data, DWORD size, std::string family, DWORD thread_count,
                                                  std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream,
                                                  KESTRO_BITSTREAM_INFO& info, DWORD& hash, bool keep_hash_blocks,
                                                  bool quiet) {
  // Arguments: analyse as a bitstream, no repair, strict manifest, and keep_bytes at its default
  // of true.
  KESTRO_BITSTREAM_ANALYZER analyzer(data, size, std::move(family), thread_count, true, false, true, quiet);
  // A result holding the firmware bit, or no bit at all, is refused before any block is handed
  // out.
  check_bitstream_file_type(analyzer.get_file_type());
  analyzer.get_bitstream(bitstream, keep_hash_blocks);
  analyzer.get_bitstream_info(info);
  hash = analyzer.get_hash();
}

void KESTRO_BITSTREAM_ANALYZER::analyze_bitstream_layout(const BYTE* data, DWORD size, std::string family,
                                                         std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream,
                                                         KESTRO_BITSTREAM_INFO& info) {
  // One thread, quiet, and keep_bytes false, so the layout blocks carry no bytes and all hash
  // blocks are kept.
  KESTRO_BITSTREAM_ANALYZER analyzer(data, size, std::move(family), 1, true, false, true, true, false);
  check_bitstream_file_type(analyzer.get_file_type());
  analyzer.get_bitstream(bitstream, true);
  analyzer.get_bitstream_info(info);
}

void KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(std::string file, std::string family, DWORD thread_count,
                                                  std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, DWORD& hash,
                                                  bool keep_hash_blocks, bool quiet, BYTE* file_type,
                                                  KESTRO_CERT_INFO* cert_info) {
  // Goes through the file constructor, so the extension picks bitstream or firmware analysis; a
  // ".fw" file then fails the file-type check.
  KESTRO_BITSTREAM_ANALYZER analyzer(std::move(file), std::move(family), thread_count, false, true, quiet);
  check_bitstream_file_type(analyzer.get_file_type());
  // Read after the check, so a returned type holds only the CMF, main or certificate bits.
  if (file_type != nullptr) *file_type = analyzer.get_file_type();
  if (cert_info != nullptr) analyzer.get_cert_info(*cert_info);
  analyzer.get_bitstream(bitstream, keep_hash_blocks);
  hash = analyzer.get_hash();
}

void KESTRO_BITSTREAM_ANALYZER::analyze_cmf(const BYTE* data, DWORD size, std::string family, KESTRO_CMF_INFO& info,
                                            bool quiet) {
  KESTRO_BITSTREAM_ANALYZER analyzer(data, size, std::move(family), 1, true, false, true, quiet);
  const DWORD file_type = analyzer.get_file_type();
  // Only the CMF bit alone is accepted: a file holding both a CMF image and a main section (type
  // 3) is refused.
  KESTRO_CHECK_MSG(file_type == FILE_TYPE_CMF, "%s", "file_type == 1");
  analyzer.get_cmf_info(info);
}
