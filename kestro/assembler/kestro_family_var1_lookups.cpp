// The assembler's small questions: the option messages of the main design
// image, the fuse and anti-tamper value checks, the device clock, the pause
// points of the current section, the parameter-table kinds, and the callbacks
// that hand design-image data to the HPS download actions and sector names to
// the debug dump.
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_database.h"
#include "kestro_family_var1.h"
#include "kestro_info.h"
#include "kestro_sof_reader.h"
#include "rux_mem.h"
#include "zav_common.h"
#include "zav_options.h"

namespace {

// Missing option data is only worth a word in a stand-alone run.
void warn_no_reader(const char* what) {
  if (!KESTRO_SETTING_MGR::is_standalone_exe()) return;
  KESTRO_INFO::warning(stl_sprintf("Cannot locate RODIR SOF Reader to get the %s", what));
}

// The main reader of the assembler a data callback was handed, which must
// carry an HPS.
KESTRO_SOF_READER* check_hps_reader(KESTRO_SOF_READER* reader) {
  KESTRO_CHECK_MSG(reader != NULL, "%s", "Cannot locate RODIR SOF Reader");
  KESTRO_CHECK_MSG(reader->get_device_info()->value_info.get_bool("hps_present", nullptr, true, false), "%s",
                   "SOF does not have HPS");
  return reader;
}

}  // namespace

// The main reader's options and PR options message, or null (a warning in
// a stand-alone run when there is no main reader).
const PB::OPTIONS* KESTRO_FAMILY_VAR1::get_option_data() const {
  if (m_sof_reader == NULL) {
    warn_no_reader("option data");
    return NULL;
  }
  return m_sof_reader->get_option_data();
}

const PB::OPTIONS* KESTRO_FAMILY_VAR1::get_pr_option_data() const {
  if (m_sof_reader == NULL) {
    warn_no_reader("pr option data");
    return NULL;
  }
  return m_sof_reader->get_pr_option_data();
}

std::string KESTRO_FAMILY_VAR1::option_source() const {
  return m_sof_reader == NULL ? std::string() : m_sof_reader->get_sof_input();
}

const PB::OPTIONS_HPS* KESTRO_FAMILY_VAR1::get_hps_options() const {
  const PB::OPTIONS* option = get_option_data();
  if (option == NULL) return NULL;
  read_options(OPTIONS_REFUSED, [&] { KESTRO_CHECK(option->has_device()); });
  if (!option->device().has_hps()) return NULL;
  return &option->device().hps();
}

// A fuse or anti-tamper option value of the options, returned unchanged
// when it is one the device knows. Taken as int so that any value can be
// tested.
int KESTRO_FAMILY_VAR1::check_anti_tamper_option(int option_fuse_value) {
  KESTRO_CHECK_MSG(
      option_fuse_value >= PB::OPTIONS_ANTI_TAMPER::DISABLE && option_fuse_value <= PB::OPTIONS_ANTI_TAMPER::TYPEV,
      "%s",
      "option_fuse_value == ::PB::OPTIONS_ANTI_TAMPER::DISABLE || option_fuse_value == "
      "::PB::OPTIONS_ANTI_TAMPER::HIDDEN_DISABLE || option_fuse_value == "
      "::PB::OPTIONS_ANTI_TAMPER::TYPEII || option_fuse_value == ::PB::OPTIONS_ANTI_TAMPER::TYPEIII || "
      "option_fuse_value == ::PB::OPTIONS_ANTI_TAMPER::TYPEIV || option_fuse_value == "
      "::PB::OPTIONS_ANTI_TAMPER::TYPEV");
  return option_fuse_value;
}

int KESTRO_FAMILY_VAR1::check_fuse_option(int option_fuse_value) {
  KESTRO_CHECK_MSG(option_fuse_value >= PB::OPTIONS_FUSE::OFF && option_fuse_value <= PB::OPTIONS_FUSE::ON_CHECK, "%s",
                   "option_fuse_value == ::PB::OPTIONS_FUSE::OFF || option_fuse_value == ::PB::OPTIONS_FUSE::ON || "
                   "option_fuse_value == ::PB::OPTIONS_FUSE::ON_STICKY || option_fuse_value == "
                   "::PB::OPTIONS_FUSE::ON_CHECK");
  return option_fuse_value;
}

DWORD KESTRO_FAMILY_VAR1::get_device_frequency() const {
  KESTRO_CHECK(m_sdm_feature == ZAV_COMMON_XML_ENUM_LITE || m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL);
  KESTRO_CHECK(m_intosc <= KESTRO_BYTE_BOOLEAN_TRUE);
  // The internal oscillator lets the SDM run one step faster.
  const bool intosc = m_intosc == KESTRO_BYTE_BOOLEAN_TRUE;
  if (m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL) return intosc ? 250 : 200;
  return intosc ? 200 : 160;
}

std::vector<DWORD> KESTRO_FAMILY_VAR1::get_pause_points() const {
  KESTRO_CHECK(m_section_bitstream != NULL);
  std::vector<DWORD> points;
  const std::vector<KESTRO_BITSTREAM_BLOCK>& blocks = *m_section_bitstream;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (!blocks[i].pause_point) continue;
    // The SDM cannot pause right behind a descriptor: the flag is dropped.
    const char* descriptor = NULL;
    if (i > 0 && blocks[i - 1].type == KESTRO_CPU_BISTREAM_MAIN_DESCRIPTOR_BLOCK) descriptor = "Main";
    if (i > 0 && blocks[i - 1].type == KESTRO_CPU_BISTREAM_SIGNATURE_DESCRIPTOR_BLOCK) descriptor = "Signature";
    if (descriptor != NULL) {
      if (KESTRO_SETTING_MGR::is_standalone_exe()) {
        KESTRO_INFO::warning(
            stl_sprintf("Found PausePoint right after %s Descriptor block%s, ignore it", descriptor, ""));
      }
      continue;
    }
    points.push_back(static_cast<DWORD>(i + 1));
  }
  return points;
}

const KESTRO_FAMILY_VAR1::SSM_PARAM_TABLE_INFO& KESTRO_FAMILY_VAR1::get_param_table_info(
    ZAV_COMMON_XML_ENUM tag) const {
  const auto& table = M_KESTRO_SSM_PARAM_TABLE_MAP();
  auto it = table.find(tag);
  KESTRO_CHECK_MSG(it != table.end(), "Unknown param table %s", ZAV_COMMON_XML::get_enum_name(tag).c_str());
  return it->second;
}

// Callbacks of the HPS download actions; the context is the assembler.
// The hand-off bytes and the boot-loader list stay the main reader's.
BYTE* KESTRO_FAMILY_VAR1::get_hps_handoff_data(DWORD& size, void* voren) {
  KESTRO_CHECK(voren != NULL);
  KESTRO_SOF_READER* reader = check_hps_reader(static_cast<KESTRO_FAMILY_VAR1*>(voren)->m_sof_reader);
  uint32_t handoff_size = 0;
  const uint8_t* handoff = reader->get_hps_handoff_raw_data(handoff_size);
  KESTRO_CHECK_MSG(handoff_size > 0, "%s", "SOF does not have any handoff data size");
  KESTRO_CHECK_MSG(handoff != NULL, "%s", "SOF does not have any handoff data");
  size = handoff_size;
  // The action writer only reads the bytes; the reader keeps them.
  return const_cast<BYTE*>(handoff);
}

std::vector<ZAV_KESTRO_BOOTLOADER>* KESTRO_FAMILY_VAR1::get_bootloader_data(void* voren) {
  KESTRO_CHECK(voren != NULL);
  KESTRO_SOF_READER* reader = check_hps_reader(static_cast<KESTRO_FAMILY_VAR1*>(voren)->m_sof_reader);
  std::vector<ZAV_KESTRO_BOOTLOADER>* bootloaders = reader->get_bootloaders();
  KESTRO_CHECK_MSG(bootloaders != NULL && !bootloaders->empty(), "%s", "SOF does not have bootloader data");
  return bootloaders;
}

std::string KESTRO_FAMILY_VAR1::describe_sector(uint16_t cnoc_x, uint16_t cnoc_y, void* database) {
  KESTRO_CHECK(database != NULL);
  const KESTRO_SECTOR_INFO* sector = static_cast<KESTRO_DATABASE*>(database)->set_sector_by_cnoc(cnoc_x, cnoc_y);
  KESTRO_CHECK_MSG(sector != NULL && sector->cnoc_x == cnoc_x && sector->cnoc_y == cnoc_y,
                   "Could not find cnoc_x %d, cnoc_y %d", cnoc_x, cnoc_y);
  return stl_sprintf("y: %d, x: %d, cnoc_y: %d, cnoc_x: %d, sector: %s, type: %s", sector->y, sector->x, sector->cnoc_y,
                     sector->cnoc_x, sector->parent->cnt_info->key.c_str(), sector->sector_type_name.c_str());
}
