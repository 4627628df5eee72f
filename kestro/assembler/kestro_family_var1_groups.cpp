// Sector-group operations shared by both families: the DC thread of a
// sector, the region name of a sector type, the restriction rules of the
// device and the groups of the sectors a design image really holds.
#include "kestro_database.h"
#include "kestro_family_traits.h"
#include "kestro_family_var1.h"
#include "kestro_sof_reader.h"
#include "zav_common_xml_export.h"
#include "zav_voren.h"

namespace {

std::string data_type_name(DWORD data_type) {
  return ZAV_COMMON_XML::get_enum_name(static_cast<ZAV_COMMON_XML_ENUM>(data_type));
}

// A design-image record counts as active when one of its frame runs holds
// data.
bool has_active_frames(const KESTRO_SOF_DATA& data) { return !data.active_frames.empty(); }

}  // namespace

// The data channel thread (0 or 1) of a sector: by test direction in CNOC
// test mode (2 gives 0, 3 gives 1), else by whether cnoc_x is a west column.
DWORD KESTRO_FAMILY_VAR1::get_dc_thread(uint16_t cnoc_x, DWORD test_dir) {
  KESTRO_CHECK(m_generator != NULL);
  KESTRO_CHECK(m_database != NULL);
  // In CNOC test mode each test side has its own channel, whatever the column.
  if (m_generator->get_mgr_param()->tk_cnoc_test_mode) {
    if (test_dir == KESTRO_CNOC_TEST_WEST) return 0;
    if (test_dir == KESTRO_CNOC_TEST_EAST) return 1;
  }
  return m_database->is_west_cnoc_x(cnoc_x) ? 0 : 1;
}

std::string KESTRO_FAMILY_VAR1::get_sector_region_name(DWORD data_type, const std::vector<DWORD>& west,
                                                       const std::vector<DWORD>& east) {
  std::string name;
  if (west.empty()) return name;
  KESTRO_CHECK(m_database != NULL);
  // Both lists belong to one sector type, so either gives the name.
  DWORD current_type = east.empty() ? west[0] : east[0];
  KESTRO_CHECK(current_type != DWORD(-1));
  m_database->find_cnt_by_data_name(data_type_name(data_type));
  KESTRO_CHECK(m_database->get_cnt_sector_info() != NULL);
  KESTRO_SECTOR_INFO* info =
      m_database->set_sector(static_cast<uint16_t>(current_type & 0xFFFF), static_cast<uint16_t>(current_type >> 16));
  KESTRO_CHECK(info != NULL);
  name = info->sector_type_name;
  KESTRO_CHECK(!name.empty());
  return name;
}

const std::vector<KESTRO_SECTOR_GROUP_RESTRICTION>* KESTRO_FAMILY_VAR1::get_sector_group_restrictions() {
  const auto& table = M_KESTRO_SECTOR_GROUP_RESTRICTION_MAP();
  auto found = table.find(m_argument->device_pcf);
  if (found == table.end()) found = table.find(m_argument->family_pcf);
  return found == table.end() ? nullptr : &found->second;
}

// The sector groups of the sectors for which `reader` holds CRAM, CRAM_HIPI,
// ERAM or REGSCAN data; empty when none is kept.
std::vector<std::vector<DWORD>> KESTRO_FAMILY_VAR1::create_sof_sector_groups(DWORD data_type, KESTRO_SOF_READER* reader,
                                                                             bool pr_sector_group,
                                                                             bool mix_sector_group,
                                                                             bool allow_sof_data_not_exist,
                                                                             bool keep_inactive_sectors) {
  KESTRO_CHECK(data_type == ZAV_COMMON_XML_ENUM_CRAM || data_type == ZAV_COMMON_XML_ENUM_CRAM_HIPI ||
               data_type == ZAV_COMMON_XML_ENUM_ERAM || data_type == ZAV_COMMON_XML_ENUM_REGSCAN);
  KESTRO_CHECK(reader != NULL);
  const std::string data_name = data_type_name(data_type);

  // Every candidate sector, all in one group.
  std::vector<std::vector<DWORD>> groups =
      get_sector_groups(data_type, true, true, false, false, 2, std::vector<DWORD>(), 2, false);
  KESTRO_CHECK(groups.size() == 1 && groups.at(0).size() > 0);

  std::vector<DWORD> kept;
  std::vector<DWORD>& candidates = groups.at(0);
  while (!candidates.empty()) {
    DWORD position = candidates.back();
    candidates.pop_back();
    ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS address;
    address.x = position & 0xFFFF;
    address.y = position >> 16;
    std::string sof_name =
        KESTRO_DATABASE::convert_cnt_data_name_to_sof_data_name(m_argument->family_pcf, "SECTOR", data_name, &address);
    KESTRO_SOF_DATA* data = reader->get_data(sof_name, "");
    if (data == NULL) {
      // A sector of the device that the image leaves out: the image's fault.
      if (!allow_sof_data_not_exist) {
        refuse_bad_input(
            reader->get_sof_input(),
            stl_sprintf("holds no %s data for the device's sector X%uY%u", data_name.c_str(), address.x, address.y),
            [&] { KESTRO_CHECK(allow_sof_data_not_exist); });
      }
      continue;
    }
    if (keep_inactive_sectors || has_active_frames(*data)) kept.push_back(position);
  }
  groups.clear();
  KESTRO_CHECK(groups.size() == 0);
  if (kept.empty()) return groups;

  // Only a family that groups PR sectors itself lets the grouping choose by
  // data type.
  bool groups_pr_sectors = m_argument->family->groups_pr_sectors;
  bool one_per_sector = !(groups_pr_sectors && pr_sector_group);
  DWORD count = data_type == ZAV_COMMON_XML_ENUM_ERAM ? 1 : 2;
  return get_sector_groups(data_type, one_per_sector, true, false, false, 0, kept, count, mix_sector_group);
}
