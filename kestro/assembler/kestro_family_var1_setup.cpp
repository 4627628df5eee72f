// The set-up steps of a run before its sections are built: the message list,
// the schema path, the element counts of the description, the SDM feature,
// the frame generator, the layout database and the section parent.
#include "kestro_common_dev.h"
#include "kestro_database.h"
#include "kestro_family_traits.h"
#include "kestro_family_var1.h"
#include "kestro_info.h"
#include "kestro_sof_manager.h"
#include "rux_gen.h"
#include "zav_common.h"
#include "zav_voren.h"

namespace {

// Position of sdm_feature in the SETTINGS attribute table (after the three
// pseudo attributes), the index of its text in settings_overrides.
constexpr uint32_t SETTINGS_SDM_FEATURE_INDEX = 18;

// The tile-grid parameter of the device parameter data.
constexpr uint32_t PALMO_GRID_SEARCH_KEY = 54;

// Devices whose SDM runs the reduced feature set when the description
// leaves the choice to the run.
constexpr const char* LITE_SDM_DEVICES[] = {"tk_miniminichip", "tk_minichip", "tk5"};

// Valid generator tile types of an occupied tile position.
constexpr uint32_t MIN_VOREN_TILE_TYPE = 1;
constexpr uint32_t MAX_VOREN_TILE_TYPE = 5;

// A bitstream element holds one to four main sections.
constexpr size_t MAX_MAIN_SECTIONS = 4;

}  // namespace

void KESTRO_FAMILY_VAR1::set_messages(std::vector<KESTRO_MSG>* messages) { m_messages = messages; }

KESTRO_TUSKAR_ARG* KESTRO_FAMILY_VAR1::get_argument() { return m_argument; }

// Frees the buffers last first, then the manager, and empties the buffer list so that a later call
// finds no freed buffer in it.
void KESTRO_FAMILY_VAR1::release_sof_manager() {
  for (auto i = m_sof_buffers.rbegin(); i != m_sof_buffers.rend(); ++i) KESTRO_RELEASE_ARRAY(*i);
  m_sof_buffers.clear();
  KESTRO_RELEASE_OBJECT(m_sof_manager);
}

// An empty path when the run sets no_xsd. Otherwise it is the common programmer directory's xsd
// folder, then the family name, then a firmware or RBF suffix chosen by is_fw.
std::string KESTRO_FAMILY_VAR1::get_schema_path(bool is_fw) {
  if (m_argument->no_xsd) return "";
  return ZAV_COMMON::zav_get_common_programmer() + "xsd/" + m_argument->family->name +
         (is_fw ? "_bitstream_asm_fw.xsd" : "_bitstream_asm_rbf.xsd");
}

// one_cnoc_mode is read only when there is exactly one SETTINGS element, and is false otherwise. A
// firmware description must have exactly one fw_file and no bitstream, block info or input file,
// and it records that fw_file's target. An RBF run must write ".rbf" and have exactly one
// bitstream and no fw_file.
void KESTRO_FAMILY_VAR1::check_element_counts(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren, bool is_fw,
                                              const std::string& output_file_extension) {
  KESTRO_CHECK(voren != NULL);
  m_one_cnoc_mode = voren->settings.size() == 1 ? voren->settings[0]->attribute.one_cnoc_mode : false;
  KESTRO_CHECK(voren->input_file.size() == 0 || voren->input_file.size() == 1);
  m_input_file = voren->input_file.empty() ? nullptr : voren->input_file[0];
  if (is_fw) {
    KESTRO_CHECK(voren->sblock_info.size() == 0 && m_input_file == NULL && voren->bitstream.size() == 0 &&
                 voren->ssblock_info.size() == 0 && voren->fw_file.size() == 1);
    m_fw_cnt_type = voren->fw_file[0]->attribute.target;
    return;
  }
  KESTRO_CHECK_MSG(output_file_extension == ".rbf", "%s", "strcmp(output_file_extension, \".rbf\") == 0");
  KESTRO_CHECK(voren->fw_file.size() == 0 && voren->bitstream.size() == 1);
}

// The order of sources matters: the element's value, then a non-empty override text, which wins. A
// null element keeps the current m_sdm_feature. The result must be AUTO, LITE or FULL.
void KESTRO_FAMILY_VAR1::resolve_sdm_feature(ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings) {
  if (settings != nullptr) m_sdm_feature = settings->attribute.sdm_feature;
  std::string override_text = m_argument->get_settings_override(SETTINGS_SDM_FEATURE_INDEX);
  if (!override_text.empty()) m_sdm_feature = KESTRO_COMMON::get_string_xml_enum(override_text);
  KESTRO_CHECK(m_sdm_feature == ZAV_COMMON_XML_ENUM_AUTO || m_sdm_feature == ZAV_COMMON_XML_ENUM_LITE ||
               m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL);
  // AUTO becomes FULL unless the device HOLV name matches one of LITE_SDM_DEVICES without regard
  // to case. For example, "TK5" resolves to LITE.
  if (m_sdm_feature != ZAV_COMMON_XML_ENUM_AUTO) return;
  m_sdm_feature = ZAV_COMMON_XML_ENUM_FULL;
  for (const char* device : LITE_SDM_DEVICES) {
    if (gen_stricmp(m_argument->device_pcf.c_str(), device) == 0) m_sdm_feature = ZAV_COMMON_XML_ENUM_LITE;
  }
}

// Precondition: no generator exists yet. The generator gets the family and device HOLVs, then each
// occupied tile, then processes the HOLVs, and only then is the database built on it.
void KESTRO_FAMILY_VAR1::setup_generator(VOREN_IGEN_FACTORY* f, bool rif) {
  KESTRO_CHECK(f != NULL && m_generator == NULL);
  m_generator = f->create_generator();
  KESTRO_CHECK_MSG(m_generator != NULL, "%s", "f->create_generator() return NULL");
  KESTRO_CHECK(m_argument->family_pcf.size());
  KESTRO_CHECK(m_argument->device_pcf.size());
  const std::string family_holv = m_argument->family->pcf();
  if (KESTRO_SETTING_MGR::is_standalone_exe()) {
    uint32_t indent = KESTRO_SETTING_MGR::get_info_offset();
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, indent, "Processing holvs (RIF: %d) ...", rif ? 1 : 0);
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, indent + 1, "Family HOLV: %s", family_holv.c_str());
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, indent + 1, "Device HOLV: %s", m_argument->device_pcf.c_str());
  }
  m_generator->set_family_pcf(family_holv);
  m_generator->set_device_pcf(m_argument->device_pcf);
  // Without die info no tiles are added. The grid's column and row counts come from the first two
  // entries of get_palmo_info_list, and each position is checked against the die info's bounds
  // before it is read.
  if (m_die_info != nullptr) {
    std::vector<DWORD> palmo_info = get_palmo_info_list();
    DWORD count_x = palmo_info[0];
    DWORD count_y = palmo_info[1];
    for (DWORD y = 0; y < count_y; ++y) {
      for (DWORD x = 0; x < count_x; ++x) {
        KESTRO_CHECK(y < m_die_info->MAX_PALMO_Y);
        KESTRO_CHECK(x < m_die_info->MAX_PALMO_X);
        DWORD voren_type = m_die_info->palmo_die[x][y].voren_type;
        // A zero type marks an empty position and is skipped. Any other value outside 1 to 5 ends
        // the run.
        if (voren_type == 0) continue;
        KESTRO_CHECK_MSG(voren_type >= MIN_VOREN_TILE_TYPE && voren_type <= MAX_VOREN_TILE_TYPE, "%s",
                         "m_die_info->palmo_die[x][y].voren_type >= 1 && m_die_info->palmo_die[x][y].voren_type <= 5");
        // Types 1 to 5 are passed as 0 to 4. For example, type 3 is added as 2.
        m_generator->add_die_array("AIB_ARRAY", x, y, voren_type - 1);
      }
    }
  }
  KESTRO_CHECK_MSG(m_generator->process_pcfs(true, !rif, true, nullptr, 67) == VOREN_NO_ERROR, "%s",
                   "m_generator->process_pcfs(true, !rif) == VOREN_NO_ERROR");
  // create_database returns at once when a database already exists, so a database built earlier is
  // kept and not rebuilt.
  create_database(m_argument->family_pcf, m_argument->device_pcf);
}

// Requires a generator. The die info, when present, is copied into the new database's own record.
void KESTRO_FAMILY_VAR1::create_database(const std::string& family_pcf, const std::string& device_pcf) {
  if (m_database != nullptr) return;
  KESTRO_CHECK(m_generator != NULL);
  m_database = new KESTRO_DATABASE(m_generator, family_pcf, device_pcf);
  KESTRO_TRACK_OBJECT(m_database);
  KESTRO_CHECK(m_database != NULL);
  if (m_die_info != nullptr) m_database->get_tuskar_die_info().copy_from(*m_die_info);
}

// The list holds the grid's column count, its row count, then one entry per tile, looked up by the
// lowercased device name. For example, a 2 by 3 grid gives 6 tiles and must give exactly 8
// entries. An empty grid, or one with more than 6 tiles, ends the run.
std::vector<DWORD> KESTRO_FAMILY_VAR1::get_palmo_info_list() {
  std::string device = m_argument->device_pcf;
  stl_tolower(device);
  std::vector<DWORD> palmo_info = KESTRO_DATABASE::get_palmo_pcf_info(device, PALMO_GRID_SEARCH_KEY);
  KESTRO_CHECK(palmo_info.size() > 2);
  // In 64 bits: two large counts must not wrap into a small product.
  uint64_t count = static_cast<uint64_t>(palmo_info[0]) * palmo_info[1];
  KESTRO_CHECK(count > 0 && count <= 6);
  KESTRO_CHECK(DWORD(palmo_info.size()) == (2 + count));
  return palmo_info;
}

// A firmware description, which has no bitstream, is its own section parent. Otherwise the first
// bitstream is the parent and must hold one to four main sections.
ZAV_COMMON_XML_ELEMENT* KESTRO_FAMILY_VAR1::get_section_parent(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren) {
  KESTRO_CHECK(voren != NULL);
  // A firmware description: its fw_file child is the one section.
  if (voren->bitstream.empty()) return voren;
  ZAV_COMMON_XML_VOREN_ASSEMBLER_BITSTREAM* bitstream = voren->bitstream[0];
  size_t main_sections = bitstream->main_section.size();
  KESTRO_CHECK_MSG(main_sections >= 1 && main_sections <= MAX_MAIN_SECTIONS, "%s",
                   "Incorrect main section for RBF generation");
  const std::vector<ZAV_COMMON_XML_ELEMENT*>& childs = bitstream->get_childs();
  // An empty child list counts as not CMF first. Only a standalone run warns, and the bitstream is
  // returned either way.
  bool cmf_first = !childs.empty() && childs[0]->get_sub_class_type() == ZAV_COMMON_XML_ENUM_CMF_SECTION;
  if (!cmf_first && KESTRO_SETTING_MGR::is_standalone_exe()) {
    KESTRO_INFO::warning(
        "You must always define CMF section as first child of bitstream element.\nIf you do not intend to load CMF "
        "into bitstream, you can use attribute \"include_in_bitstream=OFF\"\nFor example: <cmf_section "
        "source=\"???\" filepath=\"???\" include_in_bitstream=\"OFF\"/>");
  }
  return bitstream;
}
