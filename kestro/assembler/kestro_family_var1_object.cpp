// The assembler object: argument record, construction and release, the base
// family operations, block append, bitstream condition, data-name codes, the
// device-information copy-out and the static tables.
#include <algorithm>

#include "kestro_common_dev.h"
#include "kestro_database.h"
#include "kestro_family_traits.h"
#include "kestro_family_var1.h"
#include "kestro_sof_manager.h"
#include "kestro_sof_reader.h"
#include "zav_holv.h"
#include "zav_voren.h"

// ---------------------------------------------------------------------------
// Argument record

KESTRO_TUSKAR_ARG::KESTRO_TUSKAR_ARG()
    : family(nullptr),
      if_continue_condition("FULL"),
      debug_bitstream(0),
      no_xsd(0),
      write_auto_xml(0),
      customized_xml(1),
      rif(1),
      allow_mismatch(0),
      use_opn_option_bits(1),
      thread_count(8),
      settings_overrides(nullptr),
      cmd_args(KESTRO_FIRMWARE_ARG_NAMES) {}

// Gives back the override at index, or an empty string when no override list is attached or the
// index is past its end. An empty entry and a missing one therefore look the same to the caller.
std::string KESTRO_TUSKAR_ARG::get_settings_override(uint32_t index) const {
  if (settings_overrides == nullptr || index >= settings_overrides->size()) return "";
  return (*settings_overrides)[index];
}

// ---------------------------------------------------------------------------
// Sector-group restrictions

KESTRO_SECTOR_GROUP_RESTRICTION::KESTRO_SECTOR_GROUP_RESTRICTION(uint32_t type, const std::vector<std::string>& datas,
                                                                 const std::vector<std::string>& sectors)
    : type(type), datas(datas), sectors(sectors) {
  // The type must be one of the two restriction kinds, and both lists must be non-empty. The
  // static tables build these objects on first use, so a malformed row fails at that first call.
  KESTRO_CHECK(type == KESTRO_SECTOR_GROUP_RESTRICTION_STANDALONE ||
               type == KESTRO_SECTOR_GROUP_RESTRICTION_MUST_GROUP);
  KESTRO_CHECK(datas.size());
  KESTRO_CHECK(sectors.size());
}

// ---------------------------------------------------------------------------
// Construction and release

// Normalises the record's family_pcf and lower-cases its device_pcf in
// place. With read_device_info the device layout record is read.
KESTRO_FAMILY_VAR1::KESTRO_FAMILY_VAR1(KESTRO_TUSKAR_ARG* argument, bool owns_argument, bool read_device_info)
    : m_argument(argument), m_owns_argument(owns_argument) {
  // The record must exist and name a device before anything reads it. Every later step depends on
  // device_pcf.
  KESTRO_CHECK(m_argument != NULL);
  KESTRO_CHECK_MSG(!m_argument->device_pcf.empty(), "%s", "Missing device PCF input");
  // A device the device database does not know is as unsupported as one of
  // another base flow.
  std::string device_family = KESTRO_COMMON_DEV::get_pcf_family_pcf(m_argument->device_pcf, false);
  // An empty family and a family outside the base flow are refused with the same message. The
  // message shows the device name in the caller's original case.
  KESTRO_CHECK_MSG(!device_family.empty() && KESTRO_COMMON_DEV::family_is_tuskar_base_flow(device_family),
                   "Device PCF %s is not supported", m_argument->device_pcf.c_str());
  // The caller's record takes the normal forms: later family tests compare
  // against them.
  if (!m_argument->family_pcf.empty()) {
    // An explicit family_pcf is simplified. Without one, the family is derived from the device,
    // with the flag set the other way than in the earlier lookup.
    m_argument->family_pcf = KESTRO_COMMON_DEV::simplify_family_name(m_argument->family_pcf);
  } else {
    m_argument->family_pcf = KESTRO_COMMON_DEV::get_pcf_family_pcf(m_argument->device_pcf, true);
  }
  // The traits lookup needs the normalised name, so the name must be rewritten before this find.
  m_argument->family = KESTRO_FAMILY_TRAITS::find(m_argument->family_pcf);
  KESTRO_CHECK_MSG(m_argument->family != nullptr && m_argument->family->runs_tuskar_base_flow(),
                   "Family PCF %s is not supported", m_argument->family_pcf.c_str());
  // Lower-casing comes after the checks and before the firmware context and the layout read. Both
  // of those receive the lower-case name.
  stl_tolower(m_argument->device_pcf);

  // Clearing here means the list starts empty for each generator.
  m_hex_firmware_sizes.clear();
  // The assembler names the in-zip file with the section's own hash when it
  // reads firmware; the context is held for its files map and lists.
  m_fw_files = std::unique_ptr<KESTRO_FIRMWARE_CONTEXT>(
      new KESTRO_FIRMWARE_CONTEXT(m_argument->device_pcf, m_argument->family_pcf, "SHA_256", &m_argument->cmd_args));
  // This points into the context owned by m_fw_files. It stays valid only while that context
  // lives, which is why the destructor clears it before the reset.
  m_fw_files_map = &m_fw_files->files_map();

  if (read_device_info) {
    ZAV_DEV_INFO* info = new ZAV_DEV_INFO();
    KESTRO_TRACK_OBJECT(info);
    // On a failed read the record is released before the error is raised. The tracked object is
    // not left behind.
    if (!HOLV_DATA_SERVER::read_zav_device_info(*info, m_argument->device_pcf)) {
      KESTRO_RELEASE_OBJECT(info);
      KESTRO_ERROR("Could not read the device layout of device PCF %s", m_argument->device_pcf.c_str());
    }
    m_zav_device_info = info;
  }
}

// Queued jobs go first, then the dump entries, then the objects they may point into. m_argument
// and the device layout are released last.
KESTRO_FAMILY_VAR1::~KESTRO_FAMILY_VAR1() {
  // Jobs still queued after a failed pass hold generator blocks: they go
  // before anything they point into.
  m_voren_thread_mgr.release_blocks();
  // The process-wide dump list outlives this object; its arrays belong to
  // this generator and must not stay behind it.
  std::vector<GOLDEN_DUMP_ENTRY>& golden = M_KESTRO_GOLDEN_DUMP_LIST();
  // The erase-remove idiom drops only the entries this generator owns. Other generators' entries
  // keep their order.
  golden.erase(std::remove_if(golden.begin(), golden.end(),
                              [this](const GOLDEN_DUMP_ENTRY& entry) { return entry.owner == this; }),
               golden.end());

  release_block_inputs();
  KESTRO_RELEASE_OBJECT(m_database);
  release_sof_manager();
  KESTRO_RELEASE_OBJECT(m_die_info);
  KESTRO_RELEASE_OBJECT(m_die_info_for_compatiable_id);
  // The borrowed map pointer is cleared before the context that owns the map is destroyed.
  m_fw_files_map = nullptr;
  m_fw_files.reset();
  delete m_generator;
  m_generator = nullptr;
  // A record the caller still owns is left alive. It keeps the normalised family and lower-cased
  // device written by the constructor.
  if (m_owns_argument) KESTRO_RELEASE_OBJECT(m_argument);
  KESTRO_RELEASE_OBJECT(m_zav_device_info);
}

// ---------------------------------------------------------------------------
// Base family operations

void KESTRO_FAMILY_VAR1::resolve_gzip_morvex_mode(bool& gzip_mode, bool, uint8_t) { gzip_mode = false; }

// The sector groups of a data type, each a list of packed positions
// (y << 16 | x). Base: an internal error.
std::vector<std::vector<DWORD>> KESTRO_FAMILY_VAR1::get_sector_groups(DWORD, bool, bool, bool, bool, DWORD,
                                                                      std::vector<DWORD>, DWORD, bool) {
  // In the base, every call raises an error. The arguments are never read.
  KESTRO_ERROR("Undefined sector group for Family %s", m_argument->family_pcf.c_str());
}

// The caller's style is returned unchanged. Zero counts as undefined and is rejected.
DWORD KESTRO_FAMILY_VAR1::get_sector_grouping_style(DWORD, bool, DWORD style, bool) {
  KESTRO_CHECK_MSG(style != 0, "Undefined sector grouping style for Family %s", m_argument->family_pcf.c_str());
  return style;
}

// In the base, no sector-count limit is enforced.
void KESTRO_FAMILY_VAR1::check_pr_sector_count(const DWORD (&)[2]) {}

void KESTRO_FAMILY_VAR1::create_data_groups(KESTRO_CNT_SECTOR_INFO*, ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*,
                                            VOREN_IBLOCK*, ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS*,
                                            VOREN_IBLOCK_GROUP*, std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator) {
}

// In the base, the element pointer is left as it was.
void KESTRO_FAMILY_VAR1::prepare_data_element(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*&, bool) {}

// In the base, the sector list is kept whole and the result is always true.
bool KESTRO_FAMILY_VAR1::filter_sectors(DWORD, std::vector<DWORD>&) { return true; }

// ---------------------------------------------------------------------------
// Blocks, condition, data names, device information

void KESTRO_FAMILY_VAR1::add_bitstream(DWORD size, BYTE* data, KESTRO_BISTREAM_BLOCK_TYPE type, bool pause_point,
                                       std::string name) {
  // A section must be under construction. Blocks are appended to the current section's list.
  KESTRO_CHECK(m_section_bitstream != NULL);
  // Key, key-challenge and hash blocks are made by the encryption and
  // hashing steps, never appended while a section is built.
  if (kestro_block_type_has(type, KESTRO_BLOCK_TYPE_SET::HASH) ||
      kestro_block_type_has(type, KESTRO_BLOCK_TYPE_SET::KEY))
    KESTRO_ERROR("Invalid type %08X in add_bitstream()", static_cast<uint32_t>(type));
  // The block takes the raw pointer as given. Size and data are not checked against each other
  // here.
  m_section_bitstream->push_back(KESTRO_BITSTREAM_BLOCK(type, size, data, pause_point, name));
}

void KESTRO_FAMILY_VAR1::add_bitstream(DWORD size, KESTRO_OWNED_BUFFER&& data, KESTRO_BISTREAM_BLOCK_TYPE type,
                                       bool pause_point, std::string name) {
  // The ownership ends only once the block is appended: a refused type or a
  // failed append leaves the bytes with the owner.
  add_bitstream(size, data.get(), type, pause_point, std::move(name));
  // take() is reached only after the append returns. If the type is refused or the append fails,
  // the bytes stay with the owner, as the comment above notes.
  data.take();
}

namespace {

// Condition words of if_continue_condition, bit 0 first.
const std::vector<std::string>& bitstream_condition_labels() {
  // The position of each word is its bit, so reordering this list changes the meaning of every
  // condition string. The default "FULL" is the second word.
  static const std::vector<std::string> labels = {
      "PERIPH", "FULL", "PR", "CVP_CAPABLE", "HPS_FIRST_HPS_PHASE", "HPS_FIRST_FPGA_PHASE", "FPGA_FIRST"};
  return labels;
}

bool is_valid_bitstream_condition(uint64_t c) {
  // Only these nine exact combinations pass. Any other mix of bits fails, and so does zero.
  return c == (BITSTREAM_IS_PHASE1) || c == (BITSTREAM_IS_PHASE1 | BITSTREAM_IS_CVP_CAPABLE) ||
         c == (BITSTREAM_IS_PHASE2) || c == (BITSTREAM_IS_PHASE2 | BITSTREAM_IS_CVP_CAPABLE) ||
         c == (BITSTREAM_IS_PHASE2 | BITSTREAM_IS_FPGA_FIRST | BITSTREAM_IS_CVP_CAPABLE) || c == (BITSTREAM_IS_PR) ||
         c == (BITSTREAM_IS_HPS_FIRST_HPS_PHASE) || c == (BITSTREAM_IS_HPS_FIRST_FPGA_PHASE) ||
         c == (BITSTREAM_IS_FPGA_FIRST);
}

}  // namespace

// The device condition joins device_pcf, each family variant from the SOF, DESIGN_IS_ASIC and any
// extra conditions with '|'. For example, device "abc", variant "v1", asic true and extras "x"
// give "ABC|V1|DESIGN_IS_ASIC|X".
void KESTRO_FAMILY_VAR1::build_bitstream_condition() {
  std::string condition = m_argument->device_pcf;
  KESTRO_CHECK(condition.size());
  // Without a SOF reader, only the device and the extras go in.
  if (m_sof_reader != nullptr) {
    KESTRO_SOF_DEVICE_INFO* info = m_sof_reader->get_device_info();
    for (const std::string& variant : info->basic_info.family_variant) {
      condition = stl_sprintf("%s|%s", condition.c_str(), variant.c_str());
    }
    if (info->value_info.get_bool("asic", nullptr, true, false)) condition += "|DESIGN_IS_ASIC";
  }
  if (!m_argument->extra_conditions.empty()) {
    condition = stl_sprintf("%s|%s", condition.c_str(), m_argument->extra_conditions.c_str());
  }
  // The whole string is upper-cased, including the caller's extras.
  stl_toupper(condition);

  std::string& conditions = m_argument->conditions;
  std::string& if_continue = m_argument->if_continue_condition;
  // Prior conditions, the device condition and if_continue are joined in that order, skipping
  // empty parts. For example, "A", "DEV" and "FULL" give "A|DEV|FULL". This uses if_continue
  // before the append below.
  if (!conditions.empty() && !if_continue.empty()) {
    conditions = stl_sprintf("%s|%s|%s", conditions.c_str(), condition.c_str(), if_continue.c_str());
  } else if (!conditions.empty()) {
    conditions = stl_sprintf("%s|%s", conditions.c_str(), condition.c_str());
  } else if (!if_continue.empty()) {
    conditions = stl_sprintf("%s|%s", condition.c_str(), if_continue.c_str());
  } else {
    conditions = condition;
  }

  // An empty if_continue takes the device condition, and the numeric condition becomes zero
  // without the validity check.
  if (if_continue.empty()) {
    if_continue = condition;
    m_bitstream_condition = 0;
    return;
  }
  // Parsing comes before the device words are appended, because those words are not among the
  // labels.
  m_bitstream_condition =
      KESTRO_COMMON::convert_string_to_bit_index(false, __FILE__, __LINE__, if_continue, bitstream_condition_labels());
  KESTRO_CHECK_MSG(
      is_valid_bitstream_condition(m_bitstream_condition), "%s",
      "m_bitstream_condition == (BITSTREAM_IS_PHASE1) || m_bitstream_condition == (BITSTREAM_IS_PHASE1 | "
      "BITSTREAM_IS_CVP_CAPABLE) || m_bitstream_condition == (BITSTREAM_IS_PHASE2) || m_bitstream_condition == "
      "(BITSTREAM_IS_PHASE2 | BITSTREAM_IS_CVP_CAPABLE) || m_bitstream_condition == (BITSTREAM_IS_PHASE2 | "
      "BITSTREAM_IS_FPGA_FIRST | BITSTREAM_IS_CVP_CAPABLE) || m_bitstream_condition == (BITSTREAM_IS_PR) || "
      "m_bitstream_condition == (BITSTREAM_IS_HPS_FIRST_HPS_PHASE) || m_bitstream_condition == "
      "(BITSTREAM_IS_HPS_FIRST_FPGA_PHASE) || m_bitstream_condition == (BITSTREAM_IS_FPGA_FIRST)");
  // The appended device words are not validated. Only the label part was checked above.
  if_continue = stl_sprintf("%s|%s", if_continue.c_str(), condition.c_str());
}

DWORD KESTRO_FAMILY_VAR1::convert_data_name_to_type(const std::string& name) {
  struct NameCode {
    const char* name;
    DWORD code;
  };
  // Matching is exact and case-sensitive. Several names share one code; for example, "AIB_CSR" and
  // "UIB_BBUS" both give VOREN_TK_DATA_CSR.
  static const NameCode table[] = {
      {"CRAM", VOREN_TK_DATA_CRAM},      {"CRAM_HIPI", VOREN_TK_DATA_CRAM},  {"ERAM", VOREN_TK_DATA_ERAM},
      {"IO_CSR", VOREN_TK_DATA_CSR},     {"AIB_CSR", VOREN_TK_DATA_CSR},     {"PALMO_CSR", VOREN_TK_DATA_CSR},
      {"UIB_CSR", VOREN_TK_DATA_CSR},    {"UIB_BBUS", VOREN_TK_DATA_CSR},    {"DIB_BBUS", VOREN_TK_DATA_CSR},
      {"BBUS", VOREN_TK_DATA_BBUS},      {"REGSCAN", VOREN_TK_DATA_REGSCAN}, {"HIP_KLMM", VOREN_TK_DATA_KLMM},
      {"EHIP_KLMM", VOREN_TK_DATA_KLMM}, {"KLMM2", VOREN_TK_DATA_KLMM},      {"AIBAUX_REFCLK", VOREN_TK_DATA_KLMM},
  };
  for (const NameCode& row : table) {
    if (name == row.name) return row.code;
  }
  // A name missing from the table is an error and never returns a default code.
  KESTRO_ERROR("%s", "Unsupported convert_data_name_to_type()");
}

void KESTRO_FAMILY_VAR1::copy_sof_device_info(KESTRO_SOF_DEVICE_INFO*& out) {
  // out must point at a caller-supplied record, which is filled in place.
  KESTRO_CHECK(out != NULL);
  if (m_sof_reader != nullptr) {
    const KESTRO_SOF_DEVICE_INFO* info = m_sof_reader->get_device_info();
    KESTRO_SOF_HELPER::copy_device_info(*info, *out);
    // An error carried by the SOF reader wins. The stored PMSF error is then skipped.
    if (!info->error_info.msg.empty()) {
      KESTRO_SOF_HELPER::copy_error_info(info->error_info, out->error_info);
      return;
    }
  }
  // Reached with no reader, or with a reader that had no error. The PMSF error is copied only when
  // it has a message.
  if (!m_sof_pmsf_error.msg.empty()) KESTRO_SOF_HELPER::copy_error_info(m_sof_pmsf_error, out->error_info);
}

// ---------------------------------------------------------------------------
// Static tables

const std::map<std::string, std::vector<KESTRO_SECTOR_GROUP_RESTRICTION>>&
KESTRO_FAMILY_VAR1::M_KESTRO_SECTOR_GROUP_RESTRICTION_MAP() {
  // Both restrictions for "tk5" share this one data list. "ir" sectors must group, and "pr"
  // sectors stand alone.
  static const std::vector<std::string> datas = {"CRAM", "ERAM", "BBUS", "CRAM_HIPI", "REGSCAN"};
  static const std::map<std::string, std::vector<KESTRO_SECTOR_GROUP_RESTRICTION>> table = {
      {"tk5",
       {KESTRO_SECTOR_GROUP_RESTRICTION(KESTRO_SECTOR_GROUP_RESTRICTION_MUST_GROUP, datas, {"ir"}),
        KESTRO_SECTOR_GROUP_RESTRICTION(KESTRO_SECTOR_GROUP_RESTRICTION_STANDALONE, datas, {"pr"})}}};
  return table;
}

// Each SSM parameter-table enum maps to its label, its owning block enum and its register-space
// enum. For example, DIB pairs with DIB_BBUS rather than a CSR.
const std::map<ZAV_COMMON_XML_ENUM, KESTRO_FAMILY_VAR1::SSM_PARAM_TABLE_INFO>&
KESTRO_FAMILY_VAR1::M_KESTRO_SSM_PARAM_TABLE_MAP() {
  static const std::map<ZAV_COMMON_XML_ENUM, SSM_PARAM_TABLE_INFO> table = {
      {ZAV_COMMON_XML_ENUM_IOSSM_PARAM_TABLE, {"IO", ZAV_COMMON_XML_ENUM_IO, ZAV_COMMON_XML_ENUM_IO_CSR}},
      {ZAV_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE, {"UIB", ZAV_COMMON_XML_ENUM_UIB, ZAV_COMMON_XML_ENUM_UIB_CSR}},
      {ZAV_COMMON_XML_ENUM_DIBSSM_PARAM_TABLE, {"DIB", ZAV_COMMON_XML_ENUM_DIB, ZAV_COMMON_XML_ENUM_DIB_BBUS}}};
  return table;
}

// This list is mutable and lives for the whole process. Entries carry their owner so each
// generator's destructor can remove its own.
std::vector<KESTRO_FAMILY_VAR1::GOLDEN_DUMP_ENTRY>& KESTRO_FAMILY_VAR1::M_KESTRO_GOLDEN_DUMP_LIST() {
  static std::vector<GOLDEN_DUMP_ENTRY> list;
  return list;
}

const std::vector<std::vector<std::string>>& KESTRO_FAMILY_VAR1::PR_CNT_GROUPS() {
  // One group holding the two names "apls" and "afs".
  static const std::vector<std::vector<std::string>> groups = {{"apls", "afs"}};
  return groups;
}
