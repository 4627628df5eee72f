// Looks into finished bitstreams and design images without running an
// assembly: an ".rbf" analysed into typed items, its part number, its
// integrity, a design image's report and a descriptor's hash kind. Problems
// of a file's content come back as text; a wrong name is an internal error.
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "kestro_bitstream_analyzer.h"
#include "kestro_common_dev.h"
#include "kestro_mgr.h"
#include "kestro_mgr_call.h"
#include "rux_fio.h"
#include "rux_gen.h"
#include "rux_wep.h"
#include "zav_common.h"
#include "zav_pof.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// An analysable file: whole blocks, at least two, starting with a CMF image
// or a section descriptor.
constexpr uint32_t MIN_RBF_SIZE = 2 * _4K_SIZE_;
// Hash-kind fields (bits 0 and 1; 1 means SHA-384): the main descriptor's
// word at 40, and the hash word of a CMF image's section descriptor (0x428).
constexpr uint32_t MAIN_HASH_KIND_OFFSET = 40;
constexpr uint32_t CMF_HASH_KIND_OFFSET = 0x428;
constexpr uint8_t HASH_KIND_SHA384 = 1;

// The one file rule of the ".rbf" entry points.
void check_rbf_name(const std::string& rbf_file) {
  KESTRO_CHECK_MSG(
      !rbf_file.empty() && ZAV_COMMON::match_extension(rbf_file, {".rbf"}) && FIO_FILE_SYSTEM::exists(rbf_file.c_str()),
      "RBF file %s must be exist and with extension \".rbf\"", rbf_file.c_str());
}

bool is_rbf_size(uint64_t size) { return size >= MIN_RBF_SIZE && size % _4K_SIZE_ == 0 && size <= 0xFFFFFFFFull; }

// What is wrong with an ".rbf" file of `size` bytes that starts with `head`
// (its first block), from those alone; "" when the rest is worth reading. A
// result text of the entry points, or (in `first_section`) the text of the
// analysis's check that the first section fails. A file that cannot be read
// whole is left to the reader.
std::string rbf_start_refusal(uint64_t size, const BYTE* head, size_t head_bytes, std::string& first_section) {
  if (size == 0 || size > 0xFFFFFFFFull) return std::string();
  if (!is_rbf_size(size))
    return stl_sprintf("File size must be at least 8K Bytes and multiple of 4K Byts, but found %u Bytes", DWORD(size));
  KESTRO_CHECK(head_bytes >= sizeof(uint32_t));
  const uint32_t magic = get_dword(head);
  if (magic != KESTRO_CMF_MAGIC && magic != KESTRO_DESCRIPTOR_MAGIC)
    return stl_sprintf("Magic word expects to be 0x62294895 or 0x97566593, but found 0x%08X", magic);
  first_section = KESTRO_BITSTREAM_ANALYZER::first_section_refusal(head, head_bytes, size, false);
  return std::string();
}

// The whole file, freed however the call ends. The file's size and its first
// block are checked before the rest is read: a refusal leaves the file
// unread, with the result text in `refusal`, or the first section's failed
// check in `first_section`.
struct FILE_BYTES {
  explicit FILE_BYTES(const std::string& file) {
    BYTE* raw = nullptr;
    DWORD count = 0;
    const bool read = ZAV_COMMON::zav_open_input_bin_file(
        file, raw, count, _4K_SIZE_, [&](uint64_t file_size, const BYTE* head, size_t head_bytes) {
          refusal = rbf_start_refusal(file_size, head, head_bytes, first_section);
          return refusal.empty() && first_section.empty();
        });
    if (read) size = count;
    data.reset(raw);
  }
  std::unique_ptr<BYTE[]> data;
  DWORD size = 0;
  std::string refusal;
  std::string first_section;
};

// The part number of the bytes and the family it belongs to; the problem as
// text when there is none or its family is not analysed here.
std::string find_part(const BYTE* data, DWORD size, std::string& opn, std::string& family) {
  opn = KESTRO_BITSTREAM_ANALYZER::get_opn_info(data, size);
  if (opn.empty()) return "Not able to find OPN information";
  std::string device_pcf;
  KESTRO_COMMON_DEV::get_device_pcfs(opn, device_pcf, family);
  if (family.empty() || !KESTRO_COMMON_DEV::family_is_tuskar_base_flow(family))
    return stl_sprintf("Family \"%s\" is not supported by bitstream analyzer", family.c_str());
  return std::string();
}

// The item type of the next block, blocks taken front to back: a CMF image
// and a certificate are one item each, a main section one item per block
// typed by its section name (read from `bytes`, the block's bytes, at its
// main descriptor) and place.
uint32_t item_type(const KESTRO_BITSTREAM_BLOCK& block, const BYTE* bytes, std::string& section_name, uint32_t& index) {
  uint32_t type = KESTRO_DATA_TYPE_DO_NOT_USE_MIN;
  if (block.type == KESTRO_CPU_BISTREAM_CMF_BLOCK) {
    KESTRO_CHECK_MSG(block.size > 2 * _4K_SIZE_, "%s", "bitstream.front().size > (2 * _4K_SIZE_)");
    type = KESTRO_DATA_TYPE_CMF;
  } else if (block.type == KESTRO_CPU_BISTREAM_CERT_BLOCK) {
    KESTRO_CHECK_MSG(block.size == 2 * _4K_SIZE_, "%s", "bitstream.front().size == (2 * _4K_SIZE_)");
    type = KESTRO_DATA_TYPE_CERT;
  } else {
    KESTRO_CHECK_MSG(block.size == _4K_SIZE_, "%s", "bitstream.front().size == _4K_SIZE_");
    if (block.type == KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) {
      const char* name = reinterpret_cast<const char*>(bytes + KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_OFFSET);
      section_name.assign(name, strnlen(name, KESTRO_MAIN_DESCRIPTOR_SECTION_NAME_SIZE));
      index = 0;
    }
    type = KESTRO_COMMON_DEV::convert_section_name_to_rodir_data_type_map(section_name, index++);
  }
  KESTRO_CHECK_MSG(type != KESTRO_DATA_TYPE_DO_NOT_USE_MIN && type < KESTRO_DATA_TYPE_DO_NOT_USE_MAX, "%s",
                   "type != KESTRO_DATA_TYPE_INVALID && type < KESTRO_DATA_TYPE_DO_NOT_USE_MAX");
  return type;
}

// Turns the analyser's blocks into the caller's items, front to back.
void hand_over_blocks(std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream, std::vector<KESTRO_DATA>& data) {
  KESTRO_CHECK(bitstream.size());
  std::string section_name;
  uint32_t index = 0;
  // Blocks leave the list as one cut at the end (a cut per block would
  // move the rest each time); a failure on the way leaves the list holding
  // only the blocks not handed over.
  data.reserve(data.size() + bitstream.size());
  size_t handed = 0;
  struct CUT {
    std::vector<KESTRO_BITSTREAM_BLOCK>& list;
    const size_t& handed;
    ~CUT() { list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(handed)); }
  } cut{bitstream, handed};
  while (handed < bitstream.size()) {
    KESTRO_BITSTREAM_BLOCK& front = bitstream[handed];
    const uint32_t type = item_type(front, front.data, section_name, index);
    // The item owns its bytes from here on: the tracker lets go of them.
    data.push_back(KESTRO_DATA{front.size, front.data, type});
    KESTRO_SETTING_MGR::withdraw_mem_ptr(front.data);
    ++handed;
  }
}

// The items of blocks that kept no bytes, as hand_over_blocks makes them:
// each block's size and type, typed from where the block lies in the file's
// `bytes`; a failure on the way leaves the items listed before it.
void list_blocks(const BYTE* bytes, const std::vector<KESTRO_BITSTREAM_BLOCK>& bitstream,
                 std::vector<KESTRO_DATA>& items) {
  KESTRO_CHECK(bitstream.size());
  std::string section_name;
  uint32_t index = 0;
  uint64_t offset = 0;
  items.reserve(items.size() + bitstream.size());
  for (const KESTRO_BITSTREAM_BLOCK& block : bitstream) {
    items.push_back(KESTRO_DATA{block.size, nullptr, item_type(block, bytes + offset, section_name, index)});
    offset += block.size;
  }
}

// The file rule, the read and the analysis that both ".rbf" analyses share;
// `hand_over` makes the items of the blocks, with the file's bytes still
// there. Blocks keep their bytes when asked; the layout, which `verify`
// takes, also gets the checks of what the analysis cannot see. A failed
// check, the first section's before the rest is read included, is an
// internal error of the analysis, whose text the library keeps as its last.
std::string analyze_rbf(const std::string& rbf_file, KESTRO_BITSTREAM_INFO& info, bool keep_bytes,
                        const std::function<void(const BYTE*, std::vector<KESTRO_BITSTREAM_BLOCK>&)>& hand_over) {
  check_rbf_name(rbf_file);
  const FILE_BYTES file(rbf_file);
  if (!file.refusal.empty()) return file.refusal;
  const bool first_section_failed = !file.first_section.empty();
  if (!first_section_failed && (file.data == nullptr || file.size == 0)) return "Fail to read file";

  std::string opn;
  std::string family;
  std::string result = first_section_failed ? std::string() : find_part(file.data.get(), file.size, opn, family);
  // The analyser's blocks that no item has taken over yet, freed however the
  // call ends.
  KESTRO_OWNED_BLOCKS blocks;
  if (result.empty()) {
    // A failed check arrives as an exception.
    const KESTRO_ASSERTION_OFF switch_off;
    try {
      KESTRO_CHECK_MSG(!first_section_failed, "%s", file.first_section.c_str());
      if (keep_bytes) {
        DWORD hash = 0;
        KESTRO_BITSTREAM_ANALYZER::analyze_bitstream(file.data.get(), file.size, family, 1, blocks.list, info, hash,
                                                     true, true);
      } else {
        KESTRO_BITSTREAM_ANALYZER::analyze_bitstream_layout(file.data.get(), file.size, family, blocks.list, info);
        KESTRO_BITSTREAM_ANALYZER::check_bitstream_consistency(file.data.get(), file.size, blocks.list);
      }
      info.opn = opn;
      info.family = family;
    } catch (...) {  // boundary converter: any failure of the check is its result
      result = "Fail to check bitstream integrity";
    }
  }
  if (result.empty()) hand_over(file.data.get(), blocks.list);
  return result;
}

// The report stream's temporary file, closed and removed however the check
// ends.
struct REPORT_FILE {
  REPORT_FILE() : path(gen_create_temp_file_with_extension(gen_get_temp_path(), "kest", ".txt")) {
    // No file gives no path, and a stream that cannot open.
    stream.open(path.c_str(), std::ios::out, 0);
  }
  REPORT_FILE(const REPORT_FILE&) = delete;
  REPORT_FILE& operator=(const REPORT_FILE&) = delete;
  ~REPORT_FILE() {
    if (stream.is_open()) stream.close();
    if (!path.empty()) gen_remove_temp_file(path);
  }
  std::string path;
  morvex_ofstream stream;
};

// The image's input stream, registered with the tracker while it lives.
struct IMAGE_STREAM {
  explicit IMAGE_STREAM(const std::string& file) : stream(new WEP_ZIFSTREAM) {
    KESTRO_TRACK_OBJECT(stream);
    stream->open(file.c_str());
  }
  IMAGE_STREAM(const IMAGE_STREAM&) = delete;
  IMAGE_STREAM& operator=(const IMAGE_STREAM&) = delete;
  ~IMAGE_STREAM() { KESTRO_RELEASE_OBJECT(stream); }
  WEP_ZIFSTREAM* stream;
};
}  // namespace

std::string KESTRO_MGR::analyze_bitstream(std::string rbf_file, std::vector<KESTRO_DATA>& data,
                                          KESTRO_BITSTREAM_INFO& info) {
  const KESTRO_MGR_CALL call;
  return analyze_rbf(rbf_file, info, true, [&data](const BYTE*, std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
    hand_over_blocks(blocks, data);
  });
}

std::string KESTRO_MGR::analyze_bitstream_layout(std::string rbf_file, std::vector<KESTRO_DATA>& items,
                                                 KESTRO_BITSTREAM_INFO& info) {
  const KESTRO_MGR_CALL call;
  return analyze_rbf(rbf_file, info, false, [&items](const BYTE* bytes, std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
    list_blocks(bytes, blocks, items);
  });
}

std::vector<std::string> KESTRO_MGR::get_rbf_opn_info(std::string rbf_file) {
  const KESTRO_MGR_CALL call;
  check_rbf_name(rbf_file);
  // A file that no analysis could take has no part number: it is not read.
  const FILE_BYTES file(rbf_file);
  std::vector<std::string> result;
  if (file.data == nullptr || !is_rbf_size(file.size)) return result;
  const std::string opn = KESTRO_BITSTREAM_ANALYZER::get_opn_info(file.data.get(), file.size);
  if (opn.empty()) return result;
  std::string device_pcf;
  std::string family;
  KESTRO_COMMON_DEV::get_device_pcfs(opn, device_pcf, family);
  result.push_back(opn);
  result.push_back(family);
  return result;
}

std::string KESTRO_MGR::check_bitstream_integrity(std::string file, int mode) {
  const KESTRO_MGR_CALL call;
  return KESTRO_BITSTREAM_ANALYZER::check_bitstream_integrity(file, mode);
}

std::string KESTRO_MGR::check_sof_integrity(std::string sof_file) {
  const KESTRO_MGR_CALL call;
  REPORT_FILE temp_file;
  KESTRO_CHECK_MSG(temp_file.stream.good(), "%s", "temp_file.good()");
  POF_ITRANSPORT_FACTORY* transport_factory = pof_get_transport_factory();
  POF_IPARSER_FACTORY* parser_factory = pof_get_parser_factory();
  KESTRO_CHECK(transport_factory != NULL && parser_factory != NULL);
  const std::unique_ptr<POF_REPORT_PARSER> parser(parser_factory->create_report_parser(temp_file.stream));
  KESTRO_CHECK(parser != NULL);
  const IMAGE_STREAM is(sof_file);
  KESTRO_CHECK_MSG(is.stream != NULL, "%s", "is != NULL");
  // A stream that did not open gives no transport; the parser reports that.
  const std::unique_ptr<POF_TRANSPORT> transport(transport_factory->create_transport(is.stream));
  parser_factory->parse(transport.get(), parser.get());
  return parser->get_report();
}

std::string KESTRO_MGR::get_bitstream_hash(const uint8_t* data, bool is_cmf) {
  const KESTRO_MGR_CALL call;
  KESTRO_CHECK(data != NULL);
  const uint8_t field = data[is_cmf ? CMF_HASH_KIND_OFFSET : MAIN_HASH_KIND_OFFSET] & 0x3;
  return field == HASH_KIND_SHA384 ? "SHA_384" : "SHA_256";
}

void KESTRO_MGR::dump_file(const std::string& input_file, const std::string& output_file, const std::string& family,
                           uint32_t thread_count, bool repair, bool quiet, uint8_t dump_mode) {
  const KESTRO_MGR_CALL call;
  KESTRO_BITSTREAM_ANALYZER::analyze_file(input_file, output_file, family, thread_count, repair, quiet, dump_mode);
}
