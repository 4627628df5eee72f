// The design images of a run: the caller's reader, the design-image manager
// built from the description's input-file element with the run's swizzle
// mode, the choice of the main reader, the first design-image error (which
// ends the run without output) and the reader of a label.
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_family_var1.h"
#include "kestro_sof_helper.h"
#include "kestro_sof_manager.h"
#include "kestro_sof_reader.h"
#include "zav_common.h"
#include "zav_common_xml_voren_assembler_auto_export.h"

namespace {

// The swizzle mode that an override text names; any other text keeps ON.
ZAV_COMMON_XML_ENUM swizzle_mode_of(const std::string& text) {
  if (ZAV_COMMON::compare_string(text, "OFF", false)) return ZAV_COMMON_XML_ENUM_OFF;
  if (ZAV_COMMON::compare_string(text, "BA_ON", false)) return ZAV_COMMON_XML_ENUM_BA_ON;
  return ZAV_COMMON_XML_ENUM_ON;
}

// Takes the error of a freshly added image into the run's error record; an
// image without error becomes the main reader when the run has none yet.
void take_image_error(KESTRO_SOF_READER* sof, KESTRO_SOF_ERROR_INFO& run_error, KESTRO_SOF_READER*& main_reader) {
  KESTRO_CHECK(sof != NULL);
  KESTRO_SOF_HELPER::copy_error_info(sof->get_device_info()->error_info, run_error);
  if (main_reader == NULL && run_error.msg.empty()) main_reader = sof;
}

}  // namespace

const KESTRO_FAMILY_VAR1::DESIGN_FILE_RULE* KESTRO_FAMILY_VAR1::design_file_rule(ZAV_COMMON_XML_ENUM kind) {
  static const DESIGN_FILE_RULE SOF_FILE = {{".sof"},
                                            "!file.empty() && ZAV_COMMON::match_extension(file, {\".sof\"}) != 0"};
  static const DESIGN_FILE_RULE PMSF_FILE = {
      {".pmsf", ".dmsf"}, "!file.empty() && ZAV_COMMON::match_extension(file, {\".pmsf\", \".dmsf\"}) != 0"};
  if (kind == ZAV_COMMON_XML_ENUM_SOF_FILE) return &SOF_FILE;
  if (kind == ZAV_COMMON_XML_ENUM_PMSF_FILE) return &PMSF_FILE;
  return NULL;
}

bool KESTRO_FAMILY_VAR1::DESIGN_FILE_RULE::takes(const std::string& file) const {
  return !file.empty() && ZAV_COMMON::match_extension(file, extensions);
}

void KESTRO_FAMILY_VAR1::set_sof_reader(KESTRO_SOF_READER* sof_reader) {
  m_sof_reader = sof_reader;
  m_has_sof_reader = sof_reader != NULL;
}

void KESTRO_FAMILY_VAR1::setup_design_inputs(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren) {
  m_swizzle_sof = ZAV_COMMON_XML_ENUM_ON;
  if (m_input_file == NULL || m_sof_manager != NULL) return;
  KESTRO_CHECK(voren != NULL);
  // The host's override is indexed like the attribute list of a fresh
  // settings element; an entry past its end overrides nothing.
  const ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS fresh;
  const uint32_t index = fresh.get_attribute_index("swizzle_sof");
  const std::string override_text = m_argument->get_settings_override(index);
  if (!override_text.empty()) {
    m_swizzle_sof = swizzle_mode_of(override_text);
  } else if (!voren->settings.empty()) {
    m_swizzle_sof = voren->settings.front()->attribute.swizzle_sof;
  } else {
    m_swizzle_sof = fresh.attribute.swizzle_sof;
  }
  setup_sof_manager(m_swizzle_sof);
}

void KESTRO_FAMILY_VAR1::setup_sof_manager(ZAV_COMMON_XML_ENUM swizzle_mode) {
  KESTRO_CHECK(m_sof_pmsf_error.msg.empty());
  KESTRO_CHECK(m_sof_manager == NULL);
  if (m_input_file == NULL) return;
  // BA_ON swizzles later, per block: the manager opens images unswizzled.
  m_sof_manager =
      new KESTRO_SOF_MANAGER(m_argument->xml, m_argument->device_pcf, swizzle_mode == ZAV_COMMON_XML_ENUM_ON);
  KESTRO_TRACK_OBJECT(m_sof_manager);

  // The images, in document order, until one records an error.
  std::string pmsf_label = KESTRO_SOF_MANAGER::PMSF_LABEL;
  bool external_reader_used = false;
  for (ZAV_COMMON_XML_ELEMENT* child : m_input_file->get_childs()) {
    if (!m_sof_pmsf_error.msg.empty()) break;
    std::string label;
    std::string file;
    if (child->info.class_type == ZAV_COMMON_XML_ENUM_SOF_FILE) {
      const auto* sof_file = static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_SOF_FILE*>(child);
      label = sof_file->attribute.label;
      file = sof_file->attribute.file;
      KESTRO_CHECK(!label.empty());
      const DESIGN_FILE_RULE* rule = design_file_rule(ZAV_COMMON_XML_ENUM_SOF_FILE);
      KESTRO_CHECK_MSG(rule->takes(file), "%s", rule->check);
    } else if (child->info.class_type == ZAV_COMMON_XML_ENUM_PMSF_FILE) {
      const auto* pmsf_file = static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_PMSF_FILE*>(child);
      label = pmsf_file->attribute.label;
      file = pmsf_file->attribute.file;
      const DESIGN_FILE_RULE* rule = design_file_rule(ZAV_COMMON_XML_ENUM_PMSF_FILE);
      KESTRO_CHECK_MSG(rule->takes(file), "%s", rule->check);
      // One PMSF image may go without a label; it takes the reserved one.
      if (label.empty()) {
        KESTRO_CHECK(!pmsf_label.empty());
        label = pmsf_label;
        pmsf_label.clear();
      }
    } else {
      continue;
    }
    // The caller's reader serves the first image of its own file name.
    KESTRO_SOF_READER* reader = NULL;
    if (m_has_sof_reader && !external_reader_used && m_sof_reader->get_sof_input() == file) {
      reader = m_sof_reader;
      external_reader_used = true;
    }
    m_sof_manager->add_sof(label, file, false, reader, "");
    if (m_has_sof_reader || m_sof_reader == NULL) {
      take_image_error(get_sof_reader(label, "", false, true), m_sof_pmsf_error, m_sof_reader);
    }
  }

  for (ZAV_COMMON_XML_VOREN_ASSEMBLER_SOF_OPERATION* operation : m_input_file->sof_operation) {
    if (!m_sof_pmsf_error.msg.empty()) break;
    m_sof_manager->add_sof(operation->attribute.label, operation->value, true, NULL, operation->attribute.output);
  }

  KESTRO_CHECK(m_input_file->writeback_file.size() == 0 || m_input_file->writeback_file.size() == 1);
  if (!m_input_file->writeback_file.empty() && m_sof_pmsf_error.msg.empty()) {
    m_sof_manager->add_writeback_sof(m_argument->device_pcf, m_input_file->writeback_file.front()->value,
                                     m_zav_device_info);
    if (m_sof_reader == NULL) {
      take_image_error(get_sof_reader(KESTRO_SOF_MANAGER::WRITEBACK_LABEL, "", false, true), m_sof_pmsf_error,
                       m_sof_reader);
    }
  }
}

// The reader of `name`, else of `label`, else the main reader; null only
// with allow_null. An image error is refused unless ignore_error.
KESTRO_SOF_READER* KESTRO_FAMILY_VAR1::get_sof_reader(const std::string& label, const std::string& name,
                                                      bool allow_null, bool ignore_error) {
  KESTRO_CHECK(m_input_file != NULL);
  std::string key = name.empty() ? label : name;
  KESTRO_SOF_READER* sof = NULL;
  if (key.empty()) {
    sof = m_sof_reader;
    key = "RODIR SOF Reader";
  } else {
    KESTRO_CHECK(m_sof_manager != NULL);
    sof = m_sof_manager->get_sof(key, allow_null);
  }
  if (sof == NULL) {
    KESTRO_CHECK_MSG(allow_null, "Cannot locate SOF file with label %s", key.c_str());
    return NULL;
  }
  if (!ignore_error) {
    const KESTRO_SOF_ERROR_INFO& error = sof->get_device_info()->error_info;
    KESTRO_CHECK_MSG(error.msg.empty(), "SOF (%s) file (%s) is %s - %s", key.c_str(), sof->get_sof_input().c_str(),
                     error.reason.c_str(), error.msg.c_str());
  }
  return sof;
}
