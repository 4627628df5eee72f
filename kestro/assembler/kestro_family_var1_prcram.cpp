// Automatic PR CRAM workaround data: for chosen CRAM data of a PR or ASIC
// section, new CRAM data that writes zeros into fixed frame ranges of the same
// sectors in sparse PR form, followed by a FLUSH.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_common_expansion.h"
#include "kestro_family_var1.h"
#include "kestro_family_var1_rebuild.h"
#include "zav_common.h"

namespace {

typedef ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA DATA;
typedef ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO INFO;

// The label that marks generated workaround data.
const char* const AUTO_PR_WORKAROUND_LABEL = "__THIS_IS_AUTO_PR_WORKAROUND__";
// Frames up to this one are never rewritten: the first range starts above it.
const DWORD FIRST_PREVIOUS_END_FRAME = 95;

using family_var1_rebuild::ELEMENT_PTR;

// One sector; kept as its two coordinates so that no value can collide when
// packed.
struct SECTOR {
  DWORD x;
  DWORD y;
  bool operator==(const SECTOR& other) const { return x == other.x && y == other.y; }
};
typedef std::vector<SECTOR> SECTOR_GROUP;

// "|"-separated labels; empty items name nothing.
std::vector<std::string> split_labels(const std::string& text) {
  return ZAV_COMMON::split_string(text, "|", false, false, 0xFFFFFFFF, {}, "", true);
}

bool contains(const std::vector<std::string>& labels, const std::string& label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// An INFO's own label, else its DATA element's.
const std::string& info_label(const DATA* data, const INFO* info) {
  return info->attribute.sof_label.empty() ? data->attribute.sof_label : info->attribute.sof_label;
}

SECTOR info_sector(const INFO* info) {
  KESTRO_CHECK_MSG(!info->is_attribute_empty("x") && !info->is_attribute_empty("y"), "%s",
                   "!info->is_attribute_empty(\"x\") && !info->is_attribute_empty(\"y\")");
  return {info->attribute.xy_address.x, info->attribute.xy_address.y};
}

// The CRAM DATA elements of the list, in order; each must have INFO children.
std::vector<const DATA*> cram_datas(const std::vector<ZAV_COMMON_XML_ELEMENT*>& elements) {
  std::vector<const DATA*> datas;
  for (const ZAV_COMMON_XML_ELEMENT* element : elements) {
    if (element == NULL || element->info.sub_class_type != ZAV_COMMON_XML_ENUM_CRAM) continue;
    const DATA* data = dynamic_cast<const DATA*>(element);
    KESTRO_CHECK(data != NULL);
    KESTRO_CHECK_MSG(data->info.size(), "%s", "data->info.size()");
    datas.push_back(data);
  }
  return datas;
}

bool in_any_group(const std::vector<SECTOR_GROUP>& groups, const SECTOR& sector) {
  for (const SECTOR_GROUP& group : groups) {
    if (std::find(group.begin(), group.end(), sector) != group.end()) return true;
  }
  return false;
}

// One group per CRAM element, of the sectors of its included INFOs that no
// earlier group holds.
std::vector<SECTOR_GROUP> collect_groups(const std::vector<const DATA*>& datas,
                                         const std::vector<std::string>& include) {
  std::vector<SECTOR_GROUP> groups;
  for (const DATA* data : datas) {
    SECTOR_GROUP group;
    for (const INFO* info : data->info) {
      const std::string& label = info_label(data, info);
      if (label.empty() || !contains(include, label)) continue;
      const SECTOR sector = info_sector(info);
      // A sector named twice by one element is written once.
      if (in_any_group(groups, sector) || std::find(group.begin(), group.end(), sector) != group.end()) continue;
      group.push_back(sector);
    }
    if (!group.empty()) groups.push_back(group);
  }
  return groups;
}

void remove_sector(std::vector<SECTOR_GROUP>& groups, const SECTOR& sector) {
  for (SECTOR_GROUP& group : groups) {
    auto found = std::find(group.begin(), group.end(), sector);
    if (found != group.end()) {
      group.erase(found);
      return;
    }
  }
}

// Takes out the sectors of the excluded labels, or, without an exclude list,
// every sector that CRAM data outside the included labels also configures.
void remove_shared_sectors(std::vector<SECTOR_GROUP>& groups, const std::vector<const DATA*>& datas,
                           const std::vector<std::string>& include, const std::string& exclude_text) {
  const bool by_exclude = !exclude_text.empty();
  const std::vector<std::string> exclude = split_labels(exclude_text);
  for (const DATA* data : datas) {
    for (const INFO* info : data->info) {
      const std::string& label = info_label(data, info);
      const bool drop =
          by_exclude ? (!label.empty() && contains(exclude, label)) : (label.empty() || !contains(include, label));
      if (drop) remove_sector(groups, info_sector(info));
    }
  }
  groups.erase(std::remove_if(groups.begin(), groups.end(), [](const SECTOR_GROUP& group) { return group.empty(); }),
               groups.end());
}

// The frame ranges: pairs in strictly ascending order, all above frame 95.
std::vector<std::vector<uint32_t>> parse_frame_ranges(const std::string& text) {
  std::vector<std::vector<uint32_t>> frames = ZAV_COMMON::get_dword_groups(text, 2);
  KESTRO_CHECK_MSG(frames.size(), "%s", "frames.size()");
  DWORD previous_end = FIRST_PREVIOUS_END_FRAME;
  for (const std::vector<uint32_t>& frame : frames) {
    KESTRO_CHECK_MSG(frame.size() == 2, "%s", "frame.size() == 2");
    KESTRO_CHECK_MSG(frame.at(0) <= frame.at(1), "%s", "frame.at(0) <= frame.at(1)");
    KESTRO_CHECK_MSG(frame.at(0) > previous_end, "%u must be greater than %u", frame.at(0), previous_end);
    previous_end = frame.at(1);
  }
  return frames;
}

// A CRAM DATA element of zeros in `frames` of every sector of the group.
ELEMENT_PTR create_workaround_data(const SECTOR_GROUP& group, const std::vector<std::vector<uint32_t>>& frames) {
  KESTRO_CHECK_MSG(group.size(), "%s", "dwords.size()");
  ELEMENT_PTR data(new DATA(ZAV_COMMON_XML_ENUM_CRAM));
  data->write_attribute_string("sof_label", AUTO_PR_WORKAROUND_LABEL);
  data->write_attribute_enum("pr_mode", ZAV_COMMON_XML_ENUM_SPARSE);
  data->write_attribute_enum("bitline_opcode", ZAV_COMMON_XML_ENUM_LUT2_OR);
  data->write_attribute_string("two_d_compression", "OFF");
  data->write_attribute_string("enable_s4", "OFF");
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA_SOURCE zeros;
  zeros.data_pattern = ZAV_COMMON_XML_ENUM_FIX;
  for (const SECTOR& sector : group) {
    // Attached at once, so the DATA element frees it on any later failure.
    auto* info = new INFO;
    data->add_child(info);
    KESTRO_COMMON_EXPANSION::set_data_source(info, zeros);
    KESTRO_COMMON_EXPANSION::set_address(info, info->attribute.xy_address, sector.x, sector.y);
    for (const std::vector<uint32_t>& frame : frames) {
      auto* active = new ZAV_COMMON_XML_VOREN_ASSEMBLER_ACTIVE;
      info->add_child(active);
      active->write_attribute_value("start_frame", frame.at(0));
      active->write_attribute_value("end_frame", frame.at(1));
    }
  }
  return data;
}

}  // namespace

// Appends to `section_elements`, for the CRAM DATA elements in it whose
// labels the workaround includes, one CRAM DATA element per element that
// writes zeros into the workaround's frame ranges of its sectors (sparse,
// LUT2_OR), then one FLUSH; nothing at all when no sector remains. The
// list owns what is appended.
void KESTRO_FAMILY_VAR1::create_pr_cram_workaround(
    std::vector<ZAV_COMMON_XML_ELEMENT*>& section_elements,
    const ZAV_COMMON_XML_VOREN_ASSEMBLER_PR_CRAM_WORKAROUND* workaround_element) {
  KESTRO_CHECK_MSG(workaround_element != NULL, "%s", "workaround != NULL");
  KESTRO_CHECK_MSG(workaround_element->attribute.include.size(), "%s", "workaround->attribute.include.size()");
  KESTRO_CHECK_MSG(workaround_element->attribute.frames.size(), "%s", "workaround->attribute.frames.size()");
  const std::vector<std::string> include = split_labels(workaround_element->attribute.include);
  const std::vector<const DATA*> datas = cram_datas(section_elements);
  std::vector<SECTOR_GROUP> groups = collect_groups(datas, include);
  if (!groups.empty()) remove_shared_sectors(groups, datas, include, workaround_element->attribute.exclude);
  if (groups.empty()) return;

  const std::vector<std::vector<uint32_t>> frames = parse_frame_ranges(workaround_element->attribute.frames);
  // Built whole before anything is appended, so a failure leaves the list as
  // it was.
  std::vector<ELEMENT_PTR> created;
  for (const SECTOR_GROUP& group : groups) created.push_back(create_workaround_data(group, frames));
  created.emplace_back(new ZAV_COMMON_XML_VOREN_ASSEMBLER_FLUSH);
  section_elements.reserve(section_elements.size() + created.size());
  for (ELEMENT_PTR& element : created) section_elements.push_back(element.release());
}
