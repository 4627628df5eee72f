// The die models of a run: one as the design image sees the device, one as
// its part number defines it, compared tile by tile, with the tiles that the
// description names on top.
#include <cstring>

#include "kestro_common_dev.h"
#include "kestro_family_var1.h"
#include "kestro_sof_reader.h"
#include "zav_common.h"

namespace {

// Sources tried for the design image's view: options, design-image data,
// device database (count 3 in the low nibble, sources above it).
constexpr uint32_t SOF_DIE_INFO_RETRY = 0x2103;
// Sources tried for the part number's view: device database, options,
// design-image data.
constexpr uint32_t OPN_DIE_INFO_RETRY = 0x1023;

// Data kinds whose INFO children may name a tile die.
bool is_tile_data(ZAV_COMMON_XML_ENUM tag) {
  // The same five data kinds are tested inline in parse_mcast_filter_list when it asks for
  // tile-aware sector groups.
  return tag == ZAV_COMMON_XML_ENUM_PALMO_CSR || tag == ZAV_COMMON_XML_ENUM_HIP_KLMM ||
         tag == ZAV_COMMON_XML_ENUM_EHIP_KLMM || tag == ZAV_COMMON_XML_ENUM_KLMM2 ||
         tag == ZAV_COMMON_XML_ENUM_AIBAUX_REFCLK;
}

// One-line text for a tile in the conflict warning: the name text from get_palmo_name_info (asked
// with true), a comma, then the text for the tile's mask.
std::string tile_text(const KESTRO_PALMO_DIE_INFO& die) {
  return KESTRO_COMMON_DEV::get_palmo_name_info(die, true) + ", " + KESTRO_COMMON_DEV::get_palmo_mask_info(die.mask);
}

// Allocates the family's die model, registers it with KESTRO_TRACK_OBJECT and hands it out as the
// base type. Both die models of setup_die_info come from here.
KESTRO_DIE_INFO* new_die_info() {
  KESTRO_TUSKAR_DIE_INFO* info = new KESTRO_TUSKAR_DIE_INFO();
  KESTRO_TRACK_OBJECT(info);
  return info;
}

}  // namespace

// Builds m_die_info and m_die_info_for_compatiable_id once per object, and the first check refuses
// a second call. A firmware run returns before anything is allocated, so both stay null and the
// device name stays empty.
void KESTRO_FAMILY_VAR1::setup_die_info(ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* voren, bool is_fw) {
  KESTRO_CHECK(m_die_info == NULL && m_die_info_for_compatiable_id == NULL && m_device_name.empty());
  if (is_fw) return;
  KESTRO_CHECK(voren != NULL);
  // Only bitstream[0] is read below, so exactly one bitstream element is required.
  KESTRO_CHECK(voren->bitstream.size() == 1);
  // Without a design-image reader, the device name stays empty and m_intosc/m_asic_state are not
  // read. retry_to_get_die_info is still handed the null reader.
  if (m_sof_reader != nullptr) {
    m_device_name = m_sof_reader->get_device_info()->metadata_info.device_name;
    read_options(OPTIONS_REFUSED, [&] {
      KESTRO_SOF_HELPER::get_intosc_and_asic_state(m_sof_reader->get_option_data(), m_intosc, m_asic_state);
    });
  }

  m_die_info = new_die_info();
  m_die_info_for_compatiable_id = new_die_info();
  // Both models are filled from the same tile list and part name. Only the order of sources, given
  // by the two retry words, differs.
  std::vector<DWORD> palmo_info = get_palmo_info_list();
  // Only the first call's result is kept: m_die_info_source records which source gave the design
  // image's view.
  m_die_info_source = KESTRO_COMMON_DEV::retry_to_get_die_info(m_sof_reader, m_argument->device_pcf, palmo_info,
                                                               m_die_info, SOF_DIE_INFO_RETRY, "");
  KESTRO_COMMON_DEV::retry_to_get_die_info(m_sof_reader, m_argument->device_pcf, palmo_info,
                                           m_die_info_for_compatiable_id, OPN_DIE_INFO_RETRY, "");
  // Checked before the loops below, which index both models with m_die_info's bounds only.
  m_die_info->check_shape(*m_die_info_for_compatiable_id);

  // Tiles: a difference is worth a warning, the run goes on with the design
  // image's view.
  bool tiles_differ = false;
  for (uint32_t x = 0; x < m_die_info->MAX_PALMO_X; ++x) {
    for (uint32_t y = 0; y < m_die_info->MAX_PALMO_Y; ++y) {
      const KESTRO_PALMO_DIE_INFO& sof = m_die_info->palmo_die[x][y];
      const KESTRO_PALMO_DIE_INFO& opn = m_die_info_for_compatiable_id->palmo_die[x][y];
      // A tile absent from both views is skipped. With sof.mask 0 and opn.mask 5, the tile still
      // goes on to the code comparison.
      if (sof.mask == 0 && opn.mask == 0) continue;
      // A match is judged by get_code alone.
      if (sof.get_code() == opn.get_code()) continue;
      add_message(m_messages, 1, 0, "Palmo x%dy%d conflicts: SOF has %s and OPN has %s", x, y, tile_text(sof).c_str(),
                  tile_text(opn).c_str());
      tiles_differ = true;
    }
  }
  // One summary warning follows the per-tile ones, however many tiles differed.
  if (tiles_differ) {
    add_message(m_messages, 1, 0, "%s",
                "Palmo info of the OPN might be updated, and does not match with information in the SOF, you are "
                "recommended to recompile SOF");
  }
  // UIB dies must agree exactly.
  for (uint32_t x = 0; x < m_die_info->MAX_UIB_X; ++x) {
    for (uint32_t y = 0; y < m_die_info->MAX_UIB_Y; ++y) {
      // Compares the whole struct byte by byte, padding included, so any difference in a UIB die
      // fails the check.
      KESTRO_CHECK(memcmp(&m_die_info->uib_die[x][y], &m_die_info_for_compatiable_id->uib_die[x][y],
                          sizeof(KESTRO_UIB_DIE_INFO)) == 0);
    }
  }

  // Tiles named by the description override the design image's.
  std::vector<std::vector<bool>> assigned(m_die_info->MAX_PALMO_X, std::vector<bool>(m_die_info->MAX_PALMO_Y, false));
  // ASIC main sections never name tiles here.
  for (ZAV_COMMON_XML_VOREN_ASSEMBLER_MAIN_SECTION* section : voren->bitstream[0]->main_section) {
    if (section->get_sub_class_type() == ZAV_COMMON_XML_ENUM_ASIC_MAIN_SECTION) continue;
    for (ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data : section->data) {
      if (!is_tile_data(data->get_sub_class_type())) continue;
      bool tile_set = false;
      for (ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO* info : data->info) {
        // An INFO child without a palmo_type names no tile and is ignored.
        if (info->is_attribute_empty("palmo_type")) continue;
        // The address must fit the tile grid before it indexes palmo_die and assigned.
        KESTRO_CHECK(info->attribute.xy_address.x < m_die_info->MAX_PALMO_X &&
                     info->attribute.xy_address.y < m_die_info->MAX_PALMO_Y);
        KESTRO_CHECK(!info->is_attribute_empty("x") && !info->is_attribute_empty("y"));
        // A tile is named by x and y only, so cnoc_x and cnoc_y must be absent.
        KESTRO_CHECK(info->is_attribute_empty("cnoc_x") && info->is_attribute_empty("cnoc_y"));
        uint32_t type = 0, voren_type = 0, variant = 0, mask = 0;
        // Looks up the palmo_type enum name for this device. The mask it yields is not copied into
        // the tile below, so the earlier mask stays.
        KESTRO_COMMON_DEV::get_die_info(ZAV_COMMON_XML::get_enum_name(info->attribute.palmo_type), type, voren_type,
                                        variant, mask, m_device_name);
        uint32_t x = info->attribute.xy_address.x;
        uint32_t y = info->attribute.xy_address.y;
        // The first naming of a tile overwrites the design image's type, voren_type and variant,
        // and sets state and compatibility to 1.
        if (!assigned[x][y]) {
          KESTRO_PALMO_DIE_INFO& die = m_die_info->palmo_die[x][y];
          die.type = type;
          die.voren_type = voren_type;
          die.variant = variant;
          die.state = 1;
          die.compatibility = 1;
          assigned[x][y] = true;
        } else {
          // A later naming of the same tile, from any data element, must agree on type, voren_type
          // and variant.
          KESTRO_CHECK(m_die_info->palmo_die[info->attribute.xy_address.x][info->attribute.xy_address.y].type == type);
          KESTRO_CHECK(m_die_info->palmo_die[info->attribute.xy_address.x][info->attribute.xy_address.y].voren_type ==
                       voren_type);
          KESTRO_CHECK(m_die_info->palmo_die[info->attribute.xy_address.x][info->attribute.xy_address.y].variant ==
                       variant);
        }
        tile_set = true;
      }
      // Runs once per data element that set at least one tile, after all of its INFO children are
      // applied.
      if (tile_set) KESTRO_COMMON_DEV::assign_die_info(m_argument->device_pcf, *m_die_info, true);
    }
  }

  // Standalone runs print every grid position, including tiles whose mask is 0.
  if (KESTRO_SETTING_MGR::is_standalone_exe()) {
    uint32_t indent = KESTRO_SETTING_MGR::get_info_offset();
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, indent, "%s", "Final PALMO info ...");
    for (uint32_t x = 0; x < m_die_info->MAX_PALMO_X; ++x) {
      for (uint32_t y = 0; y < m_die_info->MAX_PALMO_Y; ++y) {
        const KESTRO_PALMO_DIE_INFO& die = m_die_info->palmo_die[x][y];
        ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, indent + 1, "x=%d y=%d voren_type=%d variant=%d", x, y,
                                  die.voren_type, die.variant);
      }
    }
  }
}
