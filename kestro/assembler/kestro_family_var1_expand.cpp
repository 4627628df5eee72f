// Section expansion: the multicast filter texts of CNOC actions, the
// automatic comments, the IF brackets of a firmware file, feature lists and
// firmware files from the firmware zips.
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_common_firmware.h"
#include "kestro_database.h"
#include "kestro_family_traits.h"
#include "kestro_family_var1.h"
#include "kestro_info.h"
#include "rux_mem.h"
#include "zav_common.h"

namespace {

typedef std::vector<ZAV_COMMON_XML_ELEMENT*> ELEMENTS;

// Only these exact texts switch the automatic comments off.
bool skip_auto_comment(const KESTRO_CMD_ARG& args) {
  // An unset option keeps the comments. Any other text, such as "on" or "yes", also keeps them,
  // because the comparison is exact.
  if (!args.is_arg_set("skip_auto_comment")) return false;
  const std::string value = args.get_arg_value("skip_auto_comment");
  return value == "ON" || value == "1" || value == "true";
}

// The returned reference points into the element's attribute_info and is valid only while the
// element lives.
const std::string& attribute_text(const ZAV_COMMON_XML_ELEMENT* element, const std::string& name) {
  return element->attribute_info[element->get_attribute_index(name)].value;
}

// Takes every child out of `element`; the element no longer owns them.
ELEMENTS take_children(ZAV_COMMON_XML_ELEMENT* element) {
  // The list is copied before ungrouping, so the caller keeps the pointers and now owns them.
  ELEMENTS children = element->get_childs();
  element->ungroup_all_child();
  return children;
}

std::vector<std::string> split(const std::string& text, const std::string& delimiter) {
  return ZAV_COMMON::split_string(text, delimiter, false, true, 0xFFFFFFFF, {}, "", true);
}

}  // namespace

// Expands one child of the section parent by its kind and names the
// tracker after it. True when it is a section: [first_child, last_child)
// are then its children, and a main section other than ASIC appends its
// non-empty attributes to section_attributes. first_section starts the
// run's section counts anew.
bool KESTRO_FAMILY_VAR1::expand_section(ZAV_COMMON_XML_ELEMENT* section, ELEMENTS::const_iterator& first_child,
                                        ELEMENTS::const_iterator& last_child,
                                        std::vector<ZAV_COMMON_XML_ATTRIBUTE_INFO>& section_attributes,
                                        bool first_section, bool pr_sector_group, bool mix_sector_group) {
  KESTRO_CHECK_MSG(section != NULL, "%s", "section != NULL");
  KESTRO_CHECK(m_tracker != NULL);
  // Counts are reset only for the first section, so the once-per-bitstream checks span every
  // section of one run.
  if (first_section) m_section_counts = KESTRO_SECTION_COUNTS();
  // Entry 0 collects the sectors until a NEW_CNT_MCAST_FILTER opens the next.
  m_pr_firmware_mcast_filter.assign(1, std::vector<DWORD>());
  // Drops CNOC delay actions whose filter matches no sector, before any expansion sees them.
  filter_cnoc_delay_actions(section);

  // One main section of a kind per bitstream; TEST sections are only counted.
  struct MAIN_KIND {
    // One table row per main kind: its tag, the m_section_counts counter it bumps (a pointer to
    // member), the check text when the kind may occur only once (null for TEST), and the tracker
    // name.
    ZAV_COMMON_XML_ENUM tag;
    DWORD KESTRO_SECTION_COUNTS::*counter;
    const char* once;
    const char* name;
  };
  // The lookup below keeps the last matching row, so each tag appears once.
  static const MAIN_KIND kMainKinds[] = {
      {ZAV_COMMON_XML_ENUM_IO_MAIN_SECTION, &KESTRO_SECTION_COUNTS::io_main, "io_main_section == 0", "IO"},
      {ZAV_COMMON_XML_ENUM_FPGA_MAIN_SECTION, &KESTRO_SECTION_COUNTS::fpga_main, "fpga_main_section == 0", "CORE"},
      {ZAV_COMMON_XML_ENUM_PR_MAIN_SECTION, &KESTRO_SECTION_COUNTS::pr_main, "pr_main_section == 0", "PR"},
      {ZAV_COMMON_XML_ENUM_ASIC_MAIN_SECTION, &KESTRO_SECTION_COUNTS::asic_main, "asic_main_section == 0", "ASIC"},
      {ZAV_COMMON_XML_ENUM_HPIO_MAIN_SECTION, &KESTRO_SECTION_COUNTS::hpio_main, "hpio_main_section == 0", "HPIO"},
      {ZAV_COMMON_XML_ENUM_DCIO_MAIN_SECTION, &KESTRO_SECTION_COUNTS::dcio_main, "dcio_main_section == 0", "DCIO"},
      {ZAV_COMMON_XML_ENUM_HPS_MAIN_SECTION, &KESTRO_SECTION_COUNTS::hps_main, "hps_main_section == 0", "HPS"},
      {ZAV_COMMON_XML_ENUM_TEST_MAIN_SECTION, &KESTRO_SECTION_COUNTS::test_main, nullptr, "TEST"},
  };

  const ZAV_COMMON_XML_ENUM tag = section->info.sub_class_type;
  // A firmware file gets its name-hash comment before its IF actions are flattened into bracket
  // pairs. It is not counted.
  if (tag == ZAV_COMMON_XML_ENUM_FW_FILE) {
    m_tracker->bitstream_type_name = "FW";
    insert_name_hash_comment(section);
    expand_if_actions(section);
  } else if (tag == ZAV_COMMON_XML_ENUM_CMF_SECTION) {
    // The CMF section is loaded, not expanded.
    KESTRO_CHECK_MSG(m_section_counts.cmf == 0, "%s", "cmf_section == 0");
    m_section_counts.cmf++;
    m_tracker->bitstream_type_name = "CMF";
  } else {
    const MAIN_KIND* kind = nullptr;
    for (const MAIN_KIND& candidate : kMainKinds) {
      if (candidate.tag == tag) kind = &candidate;
    }
    // Any other tag is not a section: the result is false and first_child/last_child are left
    // unchanged.
    if (kind == nullptr) return false;
    // Example: an FPGA section bumps fpga_main, and a second FPGA section fails with
    // "fpga_main_section == 0".
    DWORD& count = m_section_counts.*(kind->counter);
    if (kind->once != nullptr) KESTRO_CHECK_MSG(count == 0, "%s", kind->once);
    count++;
    m_tracker->bitstream_type_name = kind->name;

    if (tag == ZAV_COMMON_XML_ENUM_PR_MAIN_SECTION || tag == ZAV_COMMON_XML_ENUM_ASIC_MAIN_SECTION) {
      // A family that groups PR data itself does so when asked to.
      const bool family_pr_groups = m_argument->family->groups_pr_sectors && pr_sector_group;
      // pr_flag is true unless the family groups PR sectors and the caller asked for grouping. For
      // example, groups_pr_sectors true with pr_sector_group false gives true.
      prepare_data_elements(section, !family_pr_groups);
      if (tag == ZAV_COMMON_XML_ENUM_PR_MAIN_SECTION) {
        expand_pr_section(section, pr_sector_group, mix_sector_group);
      } else {
        expand_asic_section(section, pr_sector_group, mix_sector_group);
      }
      // Runs after the PR or ASIC expansion, on the children it produced.
      expand_pr_firmware(section);
    } else {
      // Every other main section prepares its data with pr_flag false.
      prepare_data_elements(section, false);
      if (tag == ZAV_COMMON_XML_ENUM_TEST_MAIN_SECTION) {
        expand_test_section(section);
      } else {
        expand_main_section(section, mix_sector_group);
      }
    }
    // An ASIC section runs with the bitstream-wide settings only.
    if (tag != ZAV_COMMON_XML_ENUM_ASIC_MAIN_SECTION) {
      // Empty values are left out, so only the attributes the section sets reach
      // section_attributes.
      for (const ZAV_COMMON_XML_ATTRIBUTE_INFO& attribute : section->attribute_info) {
        if (!attribute.value.empty()) section_attributes.push_back(attribute);
      }
    }
  }
  // Taken after expansion, so the iterators cover the rewritten child list. They hold only until
  // the children change again.
  first_child = section->get_childs().begin();
  last_child = section->get_childs().end();
  return true;
}

// Keeps every child in order except CNOC delay actions whose typed filter matches no sector. Those
// are freed.
void KESTRO_FAMILY_VAR1::filter_cnoc_delay_actions(ZAV_COMMON_XML_ELEMENT* element) {
  KESTRO_CHECK(element != NULL);
  // With no children there is nothing to filter, and the non-empty check at the end is not
  // reached.
  if (element->get_child_count() == 0) return;
  ELEMENTS new_childs;
  for (ZAV_COMMON_XML_ELEMENT* child : take_children(element)) {
    if (child->info.sub_class_type == ZAV_COMMON_XML_ENUM_CNOC_DELAY_ACTION && !child->is_attribute_empty("type")) {
      std::vector<DWORD> mcast_filter;
      std::string cnt_name;
      // False means no sector of the group matched, and the filter must then be empty.
      if (!parse_mcast_filter_list(attribute_text(child, "type"), mcast_filter, cnt_name)) {
        KESTRO_CHECK(mcast_filter.size() == 0);
        ZAV_COMMON_XML_ELEMENT::release(child);
        continue;
      }
    }
    new_childs.push_back(child);
  }
  // At least one child must survive, so a section whose only children were dropped actions fails
  // here.
  KESTRO_CHECK(element->get_child_count() == 0 && new_childs.size() != 0);
  element->set_childs(new_childs);
}

// "DATA.alternatives[.id...]": the matched packed sector ids (y << 16 | x)
// in group order, or in the listed order when ids are listed. True when
// any matched; an empty list with true means every sector of the group.
bool KESTRO_FAMILY_VAR1::parse_mcast_filter_list(const std::string& type, std::vector<DWORD>& mcast_filter,
                                                 std::string& cnt_name) {
  // mcast_filter must arrive empty, since results are only appended.
  KESTRO_CHECK(!type.empty() && mcast_filter.size() == 0);
  // Example: "D.tA|v3.65537" splits into the data name D, the alternatives tA|v3 and one listed
  // id, where an id of 0x10001 is x 1, y 1.
  const std::vector<std::string> parts = split(type, ".");
  KESTRO_CHECK_MSG(parts.size() >= 2, "%s should have two or more \".\" seperator", type.c_str());
  KESTRO_CHECK(m_database != NULL);
  KESTRO_CNT_SECTOR_INFO* cnt_sector_info = m_database->find_cnt_by_data_name(parts[0]);
  KESTRO_CHECK(cnt_sector_info != NULL);
  // The count's key is kept in cnt_name, which decides below whether a variant alternative can
  // match.
  cnt_name = cnt_sector_info->cnt_info->key;

  const ZAV_COMMON_XML_ENUM data_enum = ZAV_COMMON_XML::get_enum_value(parts[0]);
  const bool need_tile = data_enum == ZAV_COMMON_XML_ENUM_PALMO_CSR || data_enum == ZAV_COMMON_XML_ENUM_HIP_KLMM ||
                         data_enum == ZAV_COMMON_XML_ENUM_EHIP_KLMM || data_enum == ZAV_COMMON_XML_ENUM_KLMM2 ||
                         data_enum == ZAV_COMMON_XML_ENUM_AIBAUX_REFCLK;
  // Apart from the data kind and need_tile, the arguments are fixed; zero or one group may come
  // back.
  const std::vector<std::vector<DWORD>> lists =
      get_sector_groups(DWORD(data_enum), false, true, need_tile, false, 2, std::vector<DWORD>(), 2, false);
  KESTRO_CHECK(lists.size() == 0 || lists.size() == 1);
  // With no group nothing matches, and the result is false.
  if (lists.size() == 1) {
    const std::vector<DWORD>& list = lists[0];
    KESTRO_CHECK(list.size() > 0);
    const std::vector<std::string> alternatives = split(parts[1], "|");
    for (DWORD id : list) {
      const DWORD x = id & 0xFFFF;
      const DWORD y = id >> 16;
      KESTRO_SECTOR_INFO* sector_info = m_database->set_sector(uint16_t(x), uint16_t(y));
      KESTRO_CHECK(sector_info != NULL);
      for (const std::string& alternative : alternatives) {
        // Each alternative is a one-letter prefix and a text: t for the sector's type name, d for
        // the device part name, v for a variant number.
        const bool is_type = !alternative.empty() && alternative[0] == 't';
        const bool is_variant = !alternative.empty() && alternative[0] == 'v';
        const bool is_device = !alternative.empty() && alternative[0] == 'd';
        KESTRO_CHECK(is_type || is_variant || is_device);
        const std::string type_variant_device = alternative.substr(1);
        KESTRO_CHECK(type_variant_device.size());
        bool match = false;
        if (is_type) {
          match = ZAV_COMMON::compare_string(sector_info->sector_type_name, type_variant_device, false);
        } else if (is_device) {
          // A d alternative does not look at the sector, so it matches either every sector of the
          // group or none.
          match = ZAV_COMMON::compare_string(type_variant_device, m_argument->device_pcf, false);
        } else {
          bool valid = false;
          const DWORD variant = ZAV_COMMON::convert_string_to_dword(type_variant_device, true, &valid, NULL, false);
          KESTRO_CHECK_MSG(valid, "Invalid variant %s in %s", type_variant_device.c_str(), type.c_str());
          // Only the UIB dies carry a variant the layout knows.
          if (cnt_name == "UIB") {
            // Stays within the UIB grid before indexing. Without die info it does not match.
            match = m_die_info != NULL && x < m_die_info->MAX_UIB_X && y < m_die_info->MAX_UIB_Y &&
                    variant == m_die_info->uib_die[x][y].id;
          }
        }
        if (match) {
          mcast_filter.push_back(id);
          // The first matching alternative adds the sector, so no sector is added twice.
          break;
        }
      }
    }
    // Listed ids keep only ids that matched, in the listed order, and each must lie within the
    // count's max_x and max_y. Example: matches {0x10001, 0x20001} listed as 0x20001, 0x30001 give
    // {0x20001}.
    if (mcast_filter.size() > 0 && parts.size() > 2) {
      std::vector<DWORD> listed;
      for (size_t i = 2; i < parts.size(); i++) {
        bool valid = false;
        const DWORD xy = ZAV_COMMON::convert_string_to_dword(parts[i], true, &valid, NULL, false);
        KESTRO_CHECK_MSG(valid, "Invalid sector id %s in %s", parts[i].c_str(), type.c_str());
        KESTRO_CHECK((xy & 0xFFFF) < cnt_sector_info->max_x);
        KESTRO_CHECK(((xy >> 16) & 0xFFFF) < cnt_sector_info->max_y);
        for (DWORD matched : mcast_filter) {
          if (matched == xy) {
            listed.push_back(xy);
            break;
          }
        }
      }
      // If no listed id matched, the filter is now empty and the result is false.
      mcast_filter = listed;
    }
    // A filter that covers every sector of the group is cleared but returns true, meaning no
    // filtering is needed. For example, group {A, B} with matches {B, A} gives an empty list and
    // true.
    if (mcast_filter.size() > 0) {
      bool all = true;
      for (DWORD id : list) {
        bool found = false;
        for (DWORD matched : mcast_filter) found = found || matched == id;
        all = all && found;
      }
      if (all) {
        mcast_filter.clear();
        return true;
      }
    }
  }
  return mcast_filter.size() > 0;
}

// Only children whose enum name the database knows as a data name are prepared. The cast below
// rests on that lookup.
void KESTRO_FAMILY_VAR1::prepare_data_elements(ZAV_COMMON_XML_ELEMENT* section, bool pr_flag) {
  KESTRO_CHECK(section != NULL && m_database != NULL);
  for (ZAV_COMMON_XML_ELEMENT* child : section->get_childs()) {
    const std::string& name = ZAV_COMMON_XML::get_enum_name(child->info.sub_class_type);
    if (m_database->find_cnt_by_data_name(name) == NULL) continue;
    auto* data = static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*>(child);
    prepare_data_element(data, pr_flag);
  }
}

// The comment holds the SHA-256 text of the output's file name, not its contents, and is placed
// before the second child, right behind the leading fixed action.
void KESTRO_FAMILY_VAR1::insert_name_hash_comment(ZAV_COMMON_XML_ELEMENT* fw_file) {
  KESTRO_CHECK(fw_file != NULL);
  // When comments are switched off, the checks below do not run either.
  if (skip_auto_comment(m_argument->cmd_args)) return;
  KESTRO_CHECK(fw_file->get_child_count() > 0);
  KESTRO_CHECK(fw_file->get_childs().front()->info.sub_class_type == ZAV_COMMON_XML_ENUM_FIXED_ACTION);
  const std::string name = ZAV_COMMON::get_filename(m_argument->output);
  auto* comment = new ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMENT_ACTION;
  comment->write_string(stl_sprintf(
      "NameHash:%s",
      KESTRO_COMMON::get_block_sha256_string(reinterpret_cast<const uint8_t*>(name.data()), uint32_t(name.size()), true)
          .c_str()));
  const ELEMENTS& children = fw_file->get_childs();
  fw_file->add_child(comment, children.size() > 1 ? children[1] : nullptr);
}

// Flattens each IF action into an opening IF with the same condition, its former children, and an
// IF_END, then frees the original. Nested IFs and loose IF_END elements are refused.
void KESTRO_FAMILY_VAR1::expand_if_actions(ZAV_COMMON_XML_ELEMENT* fw_file) {
  KESTRO_CHECK(fw_file != NULL && fw_file->get_child_count() > 0);
  ELEMENTS new_childs;
  ELEMENTS children = take_children(fw_file);
  // Until the new list is complete the children are owned by this frame: a
  // refused child frees what has not been handed back yet.
  struct GUARD {
    ELEMENTS* new_childs;
    ELEMENTS* rest;
    size_t next;
    ~GUARD() {
      if (rest == nullptr) return;
      for (ZAV_COMMON_XML_ELEMENT* element : *new_childs) ZAV_COMMON_XML_ELEMENT::release(element);
      for (size_t i = next; i < rest->size(); i++) ZAV_COMMON_XML_ELEMENT::release((*rest)[i]);
    }
  } guard{&new_childs, &children, 0};
  for (size_t i = 0; i < children.size(); i++) {
    ZAV_COMMON_XML_ELEMENT* child = children[i];
    // Set before the checks, so a refusal frees the current child along with everything after it.
    guard.next = i;
    KESTRO_CHECK(child->info.sub_class_type != ZAV_COMMON_XML_ENUM_IF_ACTION_END);
    if (child->info.sub_class_type != ZAV_COMMON_XML_ENUM_IF_ACTION) {
      new_childs.push_back(child);
      continue;
    }
    ZAV_COMMON_XML_ELEMENT* if_action = child;
    KESTRO_CHECK(if_action != NULL && if_action->get_child_count() > 0);
    KESTRO_CHECK(!if_action->is_attribute_empty("condition"));
    for (ZAV_COMMON_XML_ELEMENT* if_child : if_action->get_childs()) {
      KESTRO_CHECK(if_child->info.sub_class_type != ZAV_COMMON_XML_ENUM_IF_ACTION &&
                   if_child->info.sub_class_type != ZAV_COMMON_XML_ENUM_IF_ACTION_END);
    }
    // The opening is pushed at once, so the guard frees it if a later step fails.
    auto* opening = new ZAV_COMMON_XML_VOREN_ASSEMBLER_IF_ACTION;
    new_childs.push_back(opening);
    opening->write_attribute_string("condition", attribute_text(if_action, "condition"));
    for (ZAV_COMMON_XML_ELEMENT* if_child : take_children(if_action)) new_childs.push_back(if_child);
    new_childs.push_back(new ZAV_COMMON_XML_VOREN_ASSEMBLER_IF_ACTION_END);
    // The original's children were moved out first, so only the element itself is freed.
    ZAV_COMMON_XML_ELEMENT::release(if_action);
  }
  // Everything now lives in new_childs; disarming the guard keeps it from freeing them.
  guard.rest = nullptr;
  KESTRO_CHECK(fw_file->get_child_count() == 0 && new_childs.size() != 0);
  fw_file->set_childs(new_childs);
}

// The inverse of expand_if_actions: children between an IF and its IF_END go back under that IF,
// and the IF_END is freed. Nesting, an empty or unclosed bracket, a stray IF_END, and an IF that
// already has children are refused.
void KESTRO_FAMILY_VAR1::collapse_if_actions(ZAV_COMMON_XML_ELEMENT* fw_file) {
  KESTRO_CHECK(fw_file != NULL && fw_file->get_child_count() > 0);
  ELEMENTS new_childs;
  ELEMENTS children = take_children(fw_file);
  ZAV_COMMON_XML_ELEMENT* if_action = NULL;
  struct GUARD {
    ELEMENTS* new_childs;
    ELEMENTS* rest;
    ZAV_COMMON_XML_ELEMENT** open;
    size_t next;
    ~GUARD() {
      if (rest == nullptr) return;
      for (ZAV_COMMON_XML_ELEMENT* element : *new_childs) ZAV_COMMON_XML_ELEMENT::release(element);
      if (*open != NULL) ZAV_COMMON_XML_ELEMENT::release(*open);
      for (size_t i = next; i < rest->size(); i++) ZAV_COMMON_XML_ELEMENT::release((*rest)[i]);
    }
  } guard{&new_childs, &children, &if_action, 0};
  for (size_t i = 0; i < children.size(); i++) {
    ZAV_COMMON_XML_ELEMENT* child = children[i];
    guard.next = i;
    if (child->info.sub_class_type == ZAV_COMMON_XML_ENUM_IF_ACTION) {
      KESTRO_CHECK(if_action == NULL);
      KESTRO_CHECK_MSG(child->get_child_count() == 0, "%s", "if_action != NULL && if_action->get_child_count() == 0");
      if_action = child;
    } else if (child->info.sub_class_type == ZAV_COMMON_XML_ENUM_IF_ACTION_END) {
      KESTRO_CHECK(if_action != NULL);
      KESTRO_CHECK(if_action->get_child_count() > 0);
      new_childs.push_back(if_action);
      if_action = NULL;
      ZAV_COMMON_XML_ELEMENT::release(child);
    } else if (if_action == NULL) {
      new_childs.push_back(child);
    } else {
      // Children inside a bracket become the open IF's children, so the guard frees them with it.
      if_action->add_child(child);
    }
  }
  // Set past the end, so if the closing check fails the guard frees only new_childs and the open
  // IF.
  guard.next = children.size();
  // A bracket left open would lose its children.
  KESTRO_CHECK(if_action == NULL);
  guard.rest = nullptr;
  KESTRO_CHECK(fw_file->get_child_count() == 0 && new_childs.size() != 0);
  fw_file->set_childs(new_childs);
}

// Fills the empty `new_childs` with the children to put in front of the
// section (its main descriptor, then the customised-description comment),
// once per run.
void KESTRO_FAMILY_VAR1::insert_auto_comments(ELEMENTS& new_childs, ZAV_COMMON_XML_ELEMENT* section) {
  // Runs at most once per run, only for a customised description, and only when not switched off.
  if (m_auto_comment_done || !m_argument->customized_xml || skip_auto_comment(m_argument->cmd_args)) return;
  KESTRO_CHECK(new_childs.size() == 0);
  KESTRO_CHECK(section != NULL && section->get_child_count() > 0);
  // The wording depends on whether the run has a design-image reader.
  const std::string string = m_has_sof_reader
                                 ? stl_sprintf("Programmer Customizd XML: %s", m_argument->xml.c_str())
                                 : stl_sprintf("Standalone EXE Customizd XML: %s", m_argument->xml.c_str());
  // The text must fit in one 4 KB block less 8 bytes.
  KESTRO_CHECK(string.size() <= (_4K_SIZE_ - 8));
  // Set before the elements move, so a later section never adds a second comment.
  m_auto_comment_done = true;
  ZAV_COMMON_XML_ELEMENT* first = section->get_childs().front();
  // A leading main descriptor is moved in front of the comment, so it stays first.
  if (first->info.sub_class_type == ZAV_COMMON_XML_ENUM_MAIN_DESCRIPTOR) {
    section->remove_child(first);
    new_childs.push_back(first);
  }
  auto* comment = new ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMENT_ACTION;
  new_childs.push_back(comment);
  comment->write_string(string);
}

// Three-way result: 0 for an empty list (no restriction), 1 when the feature is one of the
// "|"-separated names, 2 otherwise. Example: list "A|B" gives 1 for "B" and 2 for "C".
BYTE KESTRO_FAMILY_VAR1::match_feature_list(const std::string& list, const std::string& feature) {
  KESTRO_CHECK(feature.size());
  if (list.empty()) return 0;
  return ZAV_COMMON::compare_strings(feature, split(list, "|"), false) ? 1 : 2;
}

// A firmware file of the firmware zips: "<device_pcf>/<hash>/<path><suffix>"
// of the current section's hash; `source` may be replaced by the run's
// "cmf_firmware_source". The copy is tracked.
BYTE* KESTRO_FAMILY_VAR1::get_zip_firmware_file(std::string& source, const std::string& firmware_path,
                                                const std::string& suffix, DWORD& size) {
  KESTRO_CHECK(firmware_path.size() > 0);
  KESTRO_CHECK(m_tracker != NULL && m_fw_files_map != NULL);
  // The run-wide option replaces the caller's source, and the caller sees the new value.
  if (m_argument->cmd_args.is_arg_set("cmf_firmware_source")) {
    source = m_argument->cmd_args.get_arg_value("cmf_firmware_source");
    if (KESTRO_SETTING_MGR::is_standalone_exe()) {
      KESTRO_INFO::warning("Overwrite CMF/Firmware source: " + source);
    }
  }
  // Example: device_pcf P, hash name H, path fw/x and suffix .bin give "P/H/fw/x.bin".
  const std::string name =
      stl_sprintf("%s/%s/%s%s", m_argument->device_pcf.c_str(), ZAV_COMMON_XML::get_enum_name(m_tracker->hash).c_str(),
                  firmware_path.c_str(), suffix.c_str());
  // The firmware map and the device and family names go to get_zip_firmware along with the name;
  // size is passed through for it to fill.
  return KESTRO_COMMON_FIRMWARE::get_zip_firmware(*m_fw_files_map, m_argument->device_pcf, m_argument->family_pcf,
                                                  source, name, size);
}
