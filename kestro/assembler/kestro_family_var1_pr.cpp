// Expansion of PR and ASIC sections: the sectors and frames to load come
// from the labelled design images themselves. Each data element without
// sectors becomes one DATA per sector group of the sectors its image fills,
// with one ACTIVE per run of non-empty frames; those sectors are collected
// into the multicast filter lists, and each PR_FIRMWARE is then loaded only
// to the sectors of the list it names.
#include <algorithm>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_common_expansion.h"
#include "kestro_database.h"
#include "kestro_enum_map.h"
#include "kestro_family_var1.h"
#include "kestro_family_var1_rebuild.h"
#include "kestro_info.h"
#include "kestro_sof_reader.h"
#include "zav_common.h"

namespace {

using family_var1_rebuild::ELEMENT_PTR;
using family_var1_rebuild::NEW_CHILDS;
using family_var1_rebuild::rebuild_childs;
using family_var1_rebuild::upper_tag_name;

typedef ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA DATA;

// The data child as its class; every data tag is built as one.
DATA* as_data(ZAV_COMMON_XML_ELEMENT* child) {
  auto* data = dynamic_cast<DATA*>(child);
  KESTRO_CHECK_MSG(data != NULL, "%s", "data != NULL");
  return data;
}

void check_not_given(const DATA* data, const char* name) {
  KESTRO_CHECK_MSG(data->is_attribute_empty(name), "data->is_attribute_empty(\"%s\")", name);
}

// The mask label picks the image whose sectors and frames are analysed; the
// data keeps its sof_label as its source.
const std::string& analysed_label(const DATA* data) {
  return data->attribute.mask_label.empty() ? data->attribute.sof_label : data->attribute.mask_label;
}

// A given pr_mode must be one the generator knows; the look-up refuses any
// other value, the not-given one included.
void check_pr_mode_value(const DATA* data) {
  get_enum_map_value("PR_MODE", ZAV_COMMON_XML::get_enum_name(data->attribute.pr_mode));
}

// ERAM takes no PR mode but NONE; left out, it is SPARSE in storage only.
void check_eram_pr_mode(DATA* data) {
  KESTRO_CHECK_MSG(
      (data->is_attribute_empty("pr_mode") && data->attribute.pr_mode == ZAV_COMMON_XML_ENUM__INVALID__) ||
          data->attribute.pr_mode == ZAV_COMMON_XML_ENUM_NONE,
      "%s",
      "(data->is_attribute_empty(\"pr_mode\") && data->attribute.pr_mode == ZAV_COMMON_XML_ENUM__INVALID__) "
      "|| data->attribute.pr_mode == ZAV_COMMON_XML_ENUM_NONE");
  if (data->is_attribute_empty("pr_mode")) data->attribute.pr_mode = ZAV_COMMON_XML_ENUM_SPARSE;
}

void check_eram_mode_none_or_sparse(const DATA* data) {
  KESTRO_CHECK_MSG(
      data->attribute.pr_mode == ZAV_COMMON_XML_ENUM_NONE || data->attribute.pr_mode == ZAV_COMMON_XML_ENUM_SPARSE,
      "%s",
      "data->attribute.pr_mode == ZAV_COMMON_XML_ENUM_NONE || data->attribute.pr_mode == ZAV_COMMON_XML_ENUM_SPARSE");
}

void check_bitline_opcode_set(const DATA* data) {
  KESTRO_CHECK_MSG(data->attribute.bitline_opcode != ZAV_COMMON_XML_ENUM__INVALID__, "%s",
                   "data->attribute.bitline_opcode != ZAV_COMMON_XML_ENUM__INVALID__");
}

void check_sof_label(const DATA* data) {
  KESTRO_CHECK_MSG(!data->attribute.sof_label.empty(), "%s", "!data->attribute.sof_label.empty()");
}

// A new DATA of the element's tag carrying its source labels; the
// interleave is copied, so it stays not given.
ELEMENT_PTR new_data_like(const DATA* data) {
  ELEMENT_PTR holder(new DATA(data->get_sub_class_type()));
  auto* created = static_cast<DATA*>(holder.get());
  created->attribute.interleave = data->attribute.interleave;
  created->write_attribute_string("sof_label", data->attribute.sof_label);
  created->write_attribute_string("second_sof_label", data->attribute.second_sof_label);
  return holder;
}

// An INFO at the position with the element's data source, put into `owner`.
ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* add_info(ZAV_COMMON_XML_ELEMENT* owner, const DATA* data, DWORD position) {
  auto* info = new ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO;
  owner->add_child(info);
  KESTRO_COMMON_EXPANSION::set_data_source(info, data->attribute.data_source);
  KESTRO_COMMON_EXPANSION::set_address(info, info->attribute.xy_address, position & 0xFFFF, position >> 16);
  return info;
}

void check_group(const std::vector<DWORD>& group) { KESTRO_CHECK_MSG(group.size() > 0, "%s", "group.size() > 0"); }

// "Auto create ..." and "Read label ..." of one element's data.
void print_auto_create(const DATA* data) {
  const bool sector_level = data->attribute.pr_mode == ZAV_COMMON_XML_ENUM_NONE;
  KESTRO_INFO::print_relative(
      0, stl_sprintf("Auto create SECTOR %s %s data", upper_tag_name(data->get_sub_class_type()).c_str(),
                     sector_level ? "PR (sector level)" : "PR"));
  KESTRO_INFO::print_relative(1, stl_sprintf("Read label %s to analyze %s(s) ...", analysed_label(data).c_str(),
                                             sector_level ? "active sector" : "frame range"));
}

// Adds the sector to the last filter list unless it is there already.
void collect_sector(std::vector<std::vector<DWORD>>& mcast_filter, DWORD position) {
  std::vector<DWORD>& list = mcast_filter.back();
  if (std::find(list.begin(), list.end(), position) == list.end()) list.push_back(position);
}

// One DATA per group of `data`'s sectors in `sof`, each INFO with one ACTIVE
// per frame range unless the mode is sector level; then a FLUSH when any
// group was made. An ASIC section names a missing record or one without
// frames on its own; a PR section refuses either in one check.
void create_pr_datas(const DATA* data, const std::vector<std::vector<DWORD>>& groups, KESTRO_SOF_READER* sof,
                     const std::string& family_pcf, bool is_pr, std::vector<std::vector<DWORD>>& mcast_filter,
                     NEW_CHILDS& out) {
  const ZAV_COMMON_XML_ENUM tag = data->get_sub_class_type();
  const std::string data_name = ZAV_COMMON_XML::get_enum_name(tag);
  const bool sector_level = data->attribute.pr_mode == ZAV_COMMON_XML_ENUM_NONE;
  for (const std::vector<DWORD>& group : groups) {
    ELEMENT_PTR holder(new_data_like(data));
    DATA* created = static_cast<DATA*>(holder.get());
    // bitline_opcode is written whenever the element sets one; the
    // attribute cannot take the not-set value as text.
    if (data->attribute.bitline_opcode != ZAV_COMMON_XML_ENUM__INVALID__) {
      created->write_attribute_enum("bitline_opcode", data->attribute.bitline_opcode);
    }
    if (tag == ZAV_COMMON_XML_ENUM_ERAM && data->attribute.pr_mode == ZAV_COMMON_XML_ENUM_SPARSE) {
      created->attribute.pr_mode = ZAV_COMMON_XML_ENUM_SPARSE;
    } else {
      created->write_attribute_enum("pr_mode", data->attribute.pr_mode);
    }
    created->write_attribute_enum("two_d_compression", data->attribute.two_d_compression);
    if (!data->is_attribute_empty("enable_s4")) created->write_attribute_enum("enable_s4", data->attribute.enable_s4);

    check_group(group);
    for (DWORD position : group) {
      ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info = add_info(created, data, position);
      const std::string sof_name = KESTRO_DATABASE::convert_cnt_data_name_to_sof_data_name(
          family_pcf, "SECTOR", data_name, &info->attribute.xy_address);
      const KESTRO_SOF_DATA* sof_data = sof->get_data(sof_name, "");
      if (is_pr) {
        KESTRO_CHECK_MSG(sof_data != NULL && sof_data->active_frames.size(), "%s",
                         "sof_data != NULL && sof_data->active_frames.size()");
      } else {
        KESTRO_CHECK_MSG(sof_data != NULL, "Cannot find %s", sof_name.c_str());
        KESTRO_CHECK_MSG(sof_data->active_frames.size(), "%s does not have active frame", sof_name.c_str());
      }
      collect_sector(mcast_filter, position);
      if (sector_level) continue;
      for (const std::pair<uint32_t, uint32_t>& range : sof_data->active_frames) {
        auto* active = new ZAV_COMMON_XML_VOREN_ASSEMBLER_ACTIVE;
        info->add_child(active);
        active->write_attribute_value("start_frame", range.first);
        active->write_attribute_value("end_frame", range.second);
      }
    }
    out.childs.push_back(holder.release());
  }
  if (!groups.empty()) out.childs.push_back(new ZAV_COMMON_XML_VOREN_ASSEMBLER_FLUSH);
}

// The write-back data of a REGSCAN element: one DATA per group, one INFO
// per sector, no frames; then a FLUSH when any group was made.
void create_regscan_datas(const DATA* data, const std::vector<std::vector<DWORD>>& groups,
                          std::vector<std::vector<DWORD>>& mcast_filter, NEW_CHILDS& out) {
  for (const std::vector<DWORD>& group : groups) {
    ELEMENT_PTR created(new_data_like(data));
    check_group(group);
    for (DWORD position : group) {
      add_info(created.get(), data, position);
      collect_sector(mcast_filter, position);
    }
    out.childs.push_back(created.release());
  }
  if (!groups.empty()) out.childs.push_back(new ZAV_COMMON_XML_VOREN_ASSEMBLER_FLUSH);
}

void check_no_palmo_firmware(const ZAV_COMMON_XML_ELEMENT* child) {
  KESTRO_CHECK_MSG(child->info.sub_class_type != ZAV_COMMON_XML_ENUM_PALMO_FIRMWARE, "%s",
                   "child->info.sub_class_type != ZAV_COMMON_XML_ENUM_PALMO_FIRMWARE");
}

void check_pr_section_start(const ZAV_COMMON_XML_ELEMENT* section,
                            const std::vector<std::vector<DWORD>>& mcast_filter) {
  KESTRO_CHECK_MSG(
      section != NULL && section->get_child_count() > 0 && mcast_filter.size() == 1 && mcast_filter.back().size() == 0,
      "%s",
      "section != NULL && section->get_child_count() > 0 && m_pr_firmware_mcast_filter.size() == 1 && "
      "m_pr_firmware_mcast_filter.back().size() == 0");
}

// The mode rule of CRAM data: a PR_MODE value; sector level (NONE) takes no
// bit-line opcode, and in an ASIC section it needs a mask label; any other
// mode needs the opcode.
void check_cram_pr_mode(const DATA* data, bool asic) {
  check_pr_mode_value(data);
  if (data->attribute.pr_mode == ZAV_COMMON_XML_ENUM_NONE) {
    check_not_given(data, "bitline_opcode");
    if (asic)
      KESTRO_CHECK_MSG(!data->is_attribute_empty("mask_label"), "%s", "!data->is_attribute_empty(\"mask_label\")");
  } else {
    check_bitline_opcode_set(data);
  }
}

// Auto-creates the DATA elements of `data` from the design image its labels
// name: a PR section refuses sectors without a record, an ASIC section
// leaves them out.
void auto_create_pr_data(KESTRO_FAMILY_VAR1& assembler, const DATA* data, bool pr_sector_group, bool mix_sector_group,
                         bool is_pr, const std::string& family_pcf, std::vector<std::vector<DWORD>>& mcast_filter,
                         NEW_CHILDS& out) {
  check_sof_label(data);
  print_auto_create(data);
  KESTRO_SOF_READER* sof =
      assembler.get_sof_reader(data->attribute.sof_label, data->attribute.mask_label, false, false);
  KESTRO_CHECK_MSG(sof != NULL, "%s", "sof != NULL");
  sof->find_data_frame_ranges();
  const std::vector<std::vector<DWORD>> groups = assembler.create_sof_sector_groups(
      data->get_sub_class_type(), sof, pr_sector_group, mix_sector_group, !is_pr, false);
  create_pr_datas(data, groups, sof, family_pcf, is_pr, mcast_filter, out);
}

}  // namespace

// Rebuild the children of a PR or an ASIC section: data elements without
// sectors become one DATA per sector group of the sectors their design
// image fills, with its frame ranges, and those sectors are collected
// into the multicast filter lists.
void KESTRO_FAMILY_VAR1::expand_asic_section(ZAV_COMMON_XML_ELEMENT* section, bool pr_sector_group,
                                             bool mix_sector_group) {
  check_pr_section_start(section, m_pr_firmware_mcast_filter);
  NEW_CHILDS new_childs;
  insert_auto_comments(new_childs.childs, section);
  rebuild_childs(section, new_childs, [&](ZAV_COMMON_XML_ELEMENT* child, NEW_CHILDS& out) -> bool {
    const ZAV_COMMON_XML_ENUM tag = child->info.sub_class_type;
    check_no_palmo_firmware(child);
    switch (tag) {
      case ZAV_COMMON_XML_ENUM_REGSCAN: {
        DATA* data = as_data(child);
        for (const char* name : {"pr_mode", "enable_s4", "bitline_opcode", "two_d_compression"}) {
          check_not_given(data, name);
        }
        if (data->get_child_count() > 0) return true;
        check_sof_label(data);
        KESTRO_INFO::print_relative(0,
                                    stl_sprintf("Auto create Writeback SECTOR %s data", upper_tag_name(tag).c_str()));
        KESTRO_INFO::print_relative(1, stl_sprintf("Read label %s to analyze ...", analysed_label(data).c_str()));
        KESTRO_SOF_READER* sof = get_sof_reader(data->attribute.sof_label, data->attribute.mask_label, false, false);
        KESTRO_CHECK_MSG(sof != NULL, "%s", "sof != NULL");
        // Write-back registers may sit in sectors without frames of their own.
        const std::vector<std::vector<DWORD>> groups = create_sof_sector_groups(tag, sof, true, true, true, true);
        create_regscan_datas(data, groups, m_pr_firmware_mcast_filter, out);
        return false;
      }
      case ZAV_COMMON_XML_ENUM_CRAM:
      case ZAV_COMMON_XML_ENUM_ERAM: {
        DATA* data = as_data(child);
        if (tag == ZAV_COMMON_XML_ENUM_ERAM) {
          check_eram_pr_mode(data);
          check_not_given(data, "enable_s4");
        }
        if (data->get_child_count() > 0) return true;
        KESTRO_CHECK_MSG(!data->is_attribute_empty("two_d_compression"), "%s",
                         "!data->is_attribute_empty(\"two_d_compression\")");
        if (tag == ZAV_COMMON_XML_ENUM_ERAM) {
          check_eram_mode_none_or_sparse(data);
          check_not_given(data, "bitline_opcode");
          KESTRO_CHECK_MSG(!data->attribute.mask_label.empty(), "%s", "!data->attribute.mask_label.empty()");
        } else {
          check_cram_pr_mode(data, true);
        }
        auto_create_pr_data(*this, data, pr_sector_group, mix_sector_group, false, m_argument->family_pcf,
                            m_pr_firmware_mcast_filter, out);
        return false;
      }
      case ZAV_COMMON_XML_ENUM_OPTION_BITS:
        expand_option_bits(static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_OPTION_BITS*>(child), out.childs);
        return false;
      case ZAV_COMMON_XML_ENUM_PR_CRAM_WORKAROUND:
        // The workaround reads the CRAM data made so far.
        create_pr_cram_workaround(out.childs, static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_PR_CRAM_WORKAROUND*>(child));
        return false;
      case ZAV_COMMON_XML_ENUM_NEW_CNT_MCAST_FILTER:
        // Sectors from here on are collected apart.
        m_pr_firmware_mcast_filter.emplace_back();
        return false;
      default:
        KESTRO_CHECK_MSG(!is_data_element(tag), "Unsupported %s PR data for auto-creation",
                         upper_tag_name(tag).c_str());
        return true;
    }
  });
}

void KESTRO_FAMILY_VAR1::expand_pr_section(ZAV_COMMON_XML_ELEMENT* section, bool pr_sector_group,
                                           bool mix_sector_group) {
  check_pr_section_start(section, m_pr_firmware_mcast_filter);
  NEW_CHILDS new_childs;
  insert_auto_comments(new_childs.childs, section);
  rebuild_childs(section, new_childs, [&](ZAV_COMMON_XML_ELEMENT* child, NEW_CHILDS& out) -> bool {
    const ZAV_COMMON_XML_ENUM tag = child->info.sub_class_type;
    check_no_palmo_firmware(child);
    switch (tag) {
      case ZAV_COMMON_XML_ENUM_CRAM:
      case ZAV_COMMON_XML_ENUM_ERAM:
      case ZAV_COMMON_XML_ENUM_CRAM_HIPI: {
        DATA* data = as_data(child);
        KESTRO_CHECK_MSG(!data->is_attribute_empty("two_d_compression"), "%s",
                         "!data->is_attribute_empty(\"two_d_compression\")");
        if (tag == ZAV_COMMON_XML_ENUM_ERAM) {
          check_eram_pr_mode(data);
          check_eram_mode_none_or_sparse(data);
          check_not_given(data, "enable_s4");
          check_not_given(data, "bitline_opcode");
        } else {
          check_cram_pr_mode(data, false);
        }
        if (data->get_child_count() > 0) {
          check_not_given(data, "mask_label");
          if (data->attribute.pr_mode != ZAV_COMMON_XML_ENUM_NONE) {
            for (const ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info : data->info) {
              KESTRO_CHECK_MSG(info->active.size(), "%s", "info->active.size()");
            }
          }
          return true;
        }
        if (tag == ZAV_COMMON_XML_ENUM_ERAM) {
          KESTRO_CHECK_MSG(!data->attribute.mask_label.empty(), "%s", "!data->attribute.mask_label.empty()");
        }
        auto_create_pr_data(*this, data, pr_sector_group, mix_sector_group, true, m_argument->family_pcf,
                            m_pr_firmware_mcast_filter, out);
        return false;
      }
      case ZAV_COMMON_XML_ENUM_PR_CRAM_WORKAROUND:
        // The workaround reads the CRAM data made so far.
        create_pr_cram_workaround(out.childs, static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_PR_CRAM_WORKAROUND*>(child));
        return false;
      case ZAV_COMMON_XML_ENUM_OPTION_BITS:
        expand_option_bits(static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_OPTION_BITS*>(child), out.childs);
        return false;
      case ZAV_COMMON_XML_ENUM_NEW_CNT_MCAST_FILTER:
        m_pr_firmware_mcast_filter.emplace_back();
        return false;
      default:
        KESTRO_CHECK_MSG(!is_data_element(tag), "Unsupported %s PR data for auto-creation",
                         upper_tag_name(tag).c_str());
        return true;
    }
  });
}

void KESTRO_FAMILY_VAR1::expand_pr_firmware(ZAV_COMMON_XML_ELEMENT* section) {
  KESTRO_CHECK_MSG(section != NULL && section->get_child_count() > 0, "%s",
                   "section != NULL && section->get_child_count() > 0");
  // The section expansion has put the automatic comments in already.
  NEW_CHILDS new_childs;
  rebuild_childs(section, new_childs, [&](ZAV_COMMON_XML_ELEMENT* child, NEW_CHILDS& out) -> bool {
    if (child->info.sub_class_type != ZAV_COMMON_XML_ENUM_PR_FIRMWARE) return true;
    auto* pr_firmware = static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_PR_FIRMWARE*>(child);
    const auto& attribute = pr_firmware->attribute;
    KESTRO_CHECK_MSG(attribute.mcast_filter_index < DWORD(m_pr_firmware_mcast_filter.size()), "%s",
                     "pr_firmware->attribute.mcast_filter_index < DWORD(m_pr_firmware_mcast_filter.size())");
    out.append(KESTRO_COMMON_EXPANSION::create_filtered_firmware(
        true, attribute.mode, m_pr_firmware_mcast_filter[attribute.mcast_filter_index], m_database, "SECTOR",
        attribute.source, attribute.filepath, attribute.source_if_fail, attribute.filepath_if_fail, ""));
    return false;
  });
}
