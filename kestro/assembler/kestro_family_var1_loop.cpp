// The section loop of a run: every child of the section parent is expanded,
// given its settings and then loaded (CMF) or generated pass by pass; each
// built section's block list and record go to the run's two section lists.
#include <exception>
#include <string>
#include <vector>

#include "kestro_bitstream_format.h"
#include "kestro_common.h"
#include "kestro_family_var1.h"
#include "kestro_family_var1_messages.h"
#include "kestro_family_var1_sections.h"
#include "kestro_info.h"
#include "zav_common.h"
#include "zav_common_xml_voren_assembler_auto_export.h"

namespace {

typedef std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator CHILD_ITERATOR;

// The record and block list of the section being built, until the section
// lists take them over; the assembler's current-section pointers name them.
// Left by an error or dropped, both are released with whatever blocks the
// list holds, and the current-section pointers no longer name them.
class SECTION_IN_PROGRESS {
 public:
  SECTION_IN_PROGRESS(KESTRO_TRACKER*& current_tracker, std::vector<KESTRO_BITSTREAM_BLOCK>*& current_blocks)
      : m_current_tracker(current_tracker),
        m_current_blocks(current_blocks),
        m_tracker(new KESTRO_TRACKER()),
        m_blocks(new std::vector<KESTRO_BITSTREAM_BLOCK>()) {
    KESTRO_TRACK_OBJECT(m_tracker);
    KESTRO_TRACK_OBJECT(m_blocks);
    m_current_tracker = m_tracker;
    m_current_blocks = m_blocks;
  }
  ~SECTION_IN_PROGRESS() { release(); }
  SECTION_IN_PROGRESS(const SECTION_IN_PROGRESS&) = delete;
  SECTION_IN_PROGRESS& operator=(const SECTION_IN_PROGRESS&) = delete;

  void hand_over(std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& sections, std::vector<KESTRO_TRACKER*>& trackers) {
    sections.push_back(m_blocks);
    trackers.push_back(m_tracker);
    m_blocks = nullptr;
    m_tracker = nullptr;
  }
  void release() {
    if (m_current_tracker == m_tracker) m_current_tracker = nullptr;
    if (m_current_blocks == m_blocks) m_current_blocks = nullptr;
    family_var1_sections::release_section(m_blocks, m_tracker);
  }

 private:
  KESTRO_TRACKER*& m_current_tracker;
  std::vector<KESTRO_BITSTREAM_BLOCK>*& m_current_blocks;
  KESTRO_TRACKER* m_tracker;
  std::vector<KESTRO_BITSTREAM_BLOCK>* m_blocks;
};

using family_var1_messages::INFO_INDENT;

}  // namespace

// Builds every child of the section parent of `root` in document order and
// appends each built section's block list and record to `sections` and
// `trackers` (entry i of both is the i-th built section; the lists own
// them). A child the expansion declines, or a CMF image that served only
// the compatibility check, is dropped.
void KESTRO_FAMILY_VAR1::create_sections(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root,
                                         std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& sections,
                                         std::vector<KESTRO_TRACKER*>& trackers, bool is_fw_file) {
  KESTRO_CHECK(root != NULL);
  ZAV_COMMON_XML_ELEMENT* element = get_section_parent(root);
  KESTRO_CHECK(element != NULL);
  if (element->get_child_count() == 0) return;

  const ZAV_COMMON_XML_VOREN_ASSEMBLER_DEVELOPER* developer = root->developer.empty() ? nullptr : root->developer[0];
  const bool pr_sector_group = developer != nullptr && developer->attribute.pr_sector_group == ZAV_XML_BOOL_TRUE;
  const bool mix_sector_group = developer != nullptr && developer->attribute.mix_sector_group == ZAV_XML_BOOL_TRUE;
  const ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* root_settings = root->settings.empty() ? nullptr : root->settings[0];

  // A copy: the expansion rewrites the children of each section, never the
  // parent's own list, but the walk must not depend on that.
  const std::vector<ZAV_COMMON_XML_ELEMENT*> children = element->get_childs();
  for (size_t index = 0; index < children.size(); ++index) {
    ZAV_COMMON_XML_ELEMENT* child = children[index];
    SECTION_IN_PROGRESS section(m_tracker, m_section_bitstream);

    std::vector<ZAV_COMMON_XML_ATTRIBUTE_INFO> attributes;
    CHILD_ITERATOR first_child;
    CHILD_ITERATOR last_child;
    if (!expand_section(child, first_child, last_child, attributes, index == 0, pr_sector_group, mix_sector_group)) {
      continue;
    }

    write_final_xml(root, false);
    ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS settings;
    apply_section_settings(&settings, root_settings, attributes, is_fw_file);

    if (m_tracker->bitstream_type_name == "CMF") {
      if (load_cmf(root)) section.hand_over(sections, trackers);
      continue;
    }

    KESTRO_INFO::print_relative(0, stl_sprintf("Create %s section", m_tracker->bitstream_type_name.c_str()));
    // Marks where this section's entries begin; the section opens its own
    // record when it needs one.
    m_encryption_data_info.push_back(KESTRO_ENCRYPTION_DATA_INFO(KESTRO_KEY_BISTREAM_NEW_SECTION_BLOCK, 0));
    m_encryption_data_info_pointer = nullptr;
    m_encryption_data_info_index = 0;
    {
      INFO_INDENT indent;
      const bool no_children = first_child == last_child;
      if (check_first_child(no_children, is_fw_file, no_children ? nullptr : *first_child)) {
        generate_section_data(is_fw_file, root, &settings, first_child, last_child);
        if (is_fw_file) {
          KESTRO_INFO::print_relative(1, "Finalize and optimize firmware");
          KESTRO_BITSTREAM_FORMAT::finalize_firmware(*m_section_bitstream, 0, DWORD(settings.attribute.hash), false);
          collapse_if_actions(child);
        }
      }
      // The section's record, if it opened one, is one of its blocks now.
      m_encryption_data_info_pointer = nullptr;
      m_encryption_data_info_index = 0;
    }
    section.hand_over(sections, trackers);
  }
}

// True when the section has children, which are then generated; a first
// child other than FIXED_ACTION (firmware) or MAIN_DESCRIPTOR (bitstream)
// only warns.
bool KESTRO_FAMILY_VAR1::check_first_child(bool no_children, bool is_fw_file, ZAV_COMMON_XML_ELEMENT* first) {
  if (no_children) return false;
  KESTRO_CHECK(first != NULL);
  const ZAV_COMMON_XML_ENUM expected =
      is_fw_file ? ZAV_COMMON_XML_ENUM_FIXED_ACTION : ZAV_COMMON_XML_ENUM_MAIN_DESCRIPTOR;
  if (first->info.sub_class_type != expected) {
    KESTRO_INFO::warning(is_fw_file ? "Firmware file (.fw) should start with FIXED action"
                                    : "In bitstream file (.rbf), main section should start with main descriptor");
  }
  return true;
}
