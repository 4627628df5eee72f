// Vsections and sector data of a design image opened into the design-image
// library's sectors object: the option, PR option and hand-off messages, the
// other vsections as vdata records, and one data record per section.
#include <algorithm>
#include <climits>

#include "kestro_common.h"
#include "kestro_database.h"
#include "kestro_owned.h"
#include "kestro_sof_helper.h"
#include "kestro_standin_extras.h"
#include "rux_cfg_ini.h"
#include "zav_options.h"
#include "zav_pof.h"

namespace {

// Tile types whose second-generation memory-mapped data ("klmm2") the
// assembler knows; the first two carry it as first-generation "klmm".
const std::vector<std::string> KLMM2_TILE_TYPES = {"q4371a", "q4371b", "q4386a", "q4394a"};
// INI key read by apply_klmm2_rule when a section's own tile type is not one of the four; its
// value must itself be one of the four, or the read is refused.
const char KLMM2_TILE_INI[] = "kestro_overwrite_palmo_name";

// Parses one option vsection into a new message. Bytes that are not a valid
// message are refused, never handed out half-parsed.
template <class MESSAGE>
void parse_option_vsection(const POF_IVSECTION& vsection, KESTRO_OWNED_OBJECT<MESSAGE>& message, const char* kind) {
  // The message is tracked before any bytes are parsed, so a refusal releases it through its
  // holder and the caller's output pointer stays null.
  message.track(new MESSAGE());
  // ParseFromArray takes an int length, so a size above INT_MAX is refused first. The &&
  // short-circuits, so the narrowing cast below never runs on such a size.
  const bool fits = vsection.get_size() <= static_cast<DWORD>(INT_MAX);
  KESTRO_CHECK_MSG(fits && message->ParseFromArray(vsection.get_data(), static_cast<int>(vsection.get_size())),
                   "Vsection %s (type %u, subtype %u) of %u bytes is not a valid %s message",
                   vsection.get_name().c_str(), vsection.get_type(), vsection.get_subtype(), vsection.get_size(), kind);
}

// The tile type and data name under which a "klmm2" section is kept: its own
// tile when that is one of the four, else the INI override; the first two
// tiles make it "klmm".
void apply_klmm2_rule(std::string& tile_type, std::string& data_name) {
  // Only data named "klmm2" is touched; every other data name and its tile type pass through
  // unchanged.
  if (data_name != "klmm2") return;
  // Example: tile "x1" with the INI value "q4386a" becomes tile "q4386a" and keeps the name
  // "klmm2". With an INI value outside the four, the read is refused.
  if (std::find(KLMM2_TILE_TYPES.begin(), KLMM2_TILE_TYPES.end(), tile_type) == KLMM2_TILE_TYPES.end()) {
    const std::string overwrite = cfg_get_value(KLMM2_TILE_INI, "");
    KESTRO_CHECK_MSG(
        std::find(KLMM2_TILE_TYPES.begin(), KLMM2_TILE_TYPES.end(), overwrite) != KLMM2_TILE_TYPES.end(),
        "Configure data klmm2 expects to have palmo type of q4371a, q4371b , q4386a or q4394a, but found \"%s\"",
        tile_type.c_str());
    add_message(nullptr, 1, 0,
                "Configure data klmm2 expects to have palmo type of q4371a, q4371b, q4386a or q4394a, but found "
                "\"%s\", use INI overwrite to be \"%s\"",
                tile_type.c_str(), overwrite.c_str());
    tile_type = overwrite;
  }
  // Example: tile "q4371b" with "klmm2" keeps its tile and becomes "klmm"; tile "q4394a" keeps
  // both. An INI override to "q4371a" lands here too.
  if (tile_type == "q4371a" || tile_type == "q4371b") {
    add_message(nullptr, 1, 0, "Hardcode klmm2 data from %s to become klmm", tile_type.c_str());
    data_name = "klmm";
  }
}

// The records of one sector with data, in ascending section id.
void read_sector_data(const POF_TYPE_SECTOR& type_sector, const POF_SECTOR& sector, bool verbose,
                      KESTRO_OWNED_OBJECT_LIST<KESTRO_SOF_DATA>& records) {
  // Every block of the type sector must have exactly one section in this sector, or no record of
  // it is made.
  const DWORD n_blocks = type_sector.get_n_blocks();
  KESTRO_CHECK_MSG(sector.get_section_set().size() == n_blocks, "%s",
                   "type_sector.get_section_set().size() == n_blocks");
  for (DWORD section_type : sector.get_section_set()) {
    const POF_SECTION* section = sector.get_section(section_type);
    KESTRO_CHECK(section != NULL);
    const POF_SECTION_TYPE& section_type_obj = section->get_section_type();
    // A section must report the same section id as the key it is stored under in the sector's set.
    KESTRO_CHECK(section_type == section_type_obj.get_section());
    std::string data_name = section_type_obj.get_data_name();
    std::string tile_type = type_sector.get_tile_type();
    // Both strings are local copies, so the rule renames only this record. The sof data name below
    // is built from the possibly renamed data name.
    apply_klmm2_rule(tile_type, data_name);
    const std::string name = KESTRO_DATABASE::make_sof_data_name(type_sector.get_cnt_name(), data_name,
                                                                 static_cast<int32_t>(type_sector.get_x()),
                                                                 static_cast<int32_t>(type_sector.get_y()));
    if (verbose) add_message(nullptr, 0, 2, "Data: %s", name.c_str());
    // Each record is tracked as soon as it is made. A refusal on a later section releases every
    // record built so far, across all sectors.
    records.track(new KESTRO_SOF_DATA(type_sector.get_cnt_name(), data_name, name, tile_type, type_sector.get_x(),
                                      type_sector.get_y(), section_type_obj.get_col(), section_type_obj.get_row(),
                                      section->get_size(), section->get_data()));
  }
}

}  // namespace

void KESTRO_SOF_HELPER::read_vsections(std::vector<KESTRO_SOF_VDATA*>& sof_vdata, PB::OPTIONS** option_data,
                                       PB::OPTIONS** pr_option_data, PB::HANDOFF_HPS** hps_handoff,
                                       POF_SECTORS* sectors, bool verbose) {
  // All outputs must start empty, so nothing the caller already holds is overwritten or appended
  // to.
  KESTRO_CHECK(sectors != NULL);
  KESTRO_CHECK(option_data != NULL && *option_data == NULL);
  KESTRO_CHECK(pr_option_data != NULL && *pr_option_data == NULL);
  KESTRO_CHECK(hps_handoff != NULL && *hps_handoff == NULL);
  KESTRO_CHECK(sof_vdata.size() == 0);

  // Local holders keep everything until the loop ends. A refusal part way releases them, and the
  // outputs are set only after every vsection is accepted.
  KESTRO_OWNED_OBJECT<PB::OPTIONS> options;
  KESTRO_OWNED_OBJECT<PB::OPTIONS> pr_options;
  KESTRO_OWNED_OBJECT<PB::HANDOFF_HPS> handoff;
  KESTRO_OWNED_OBJECT_LIST<KESTRO_SOF_VDATA> vdata;
  const std::vector<POF_IVSECTION>& vsections = sectors->get_vsections();
  if (!vsections.empty() && verbose) add_message(nullptr, 0, 0, "%s", "VSections:");
  uint32_t count = 0;
  for (const POF_IVSECTION& vsection : vsections) {
    ++count;
    if (verbose)
      add_message(nullptr, 0, 1, "%d) %s (type %d, subtype %d and data size %d)", static_cast<int>(count),
                  vsection.get_name().c_str(), static_cast<int>(vsection.get_type()),
                  static_cast<int>(vsection.get_subtype()), static_cast<int>(vsection.get_size()));
    // Every vsection that is not of the options type becomes a vdata record, in the order the
    // sectors object lists them.
    if (vsection.get_type() != POF_IVSECTION::T_OPTIONS) {
      vdata.track(new KESTRO_SOF_VDATA(vsection.get_name(), vsection.get_type(), vsection.get_subtype(),
                                       vsection.get_size(), vsection.get_data()));
      continue;
    }
    const std::string& name = vsection.get_name();
    // Each of the three named messages may appear at most once; a second one is refused before it
    // is parsed.
    if (name == "OPTIONS") {
      KESTRO_CHECK_MSG(options.get() == NULL, "%s", "There should be one option data");
      KESTRO_CHECK(vsection.get_subtype() == POF_IVSECTION::OPTIONS_GENERIC);
      parse_option_vsection(vsection, options, "options");
    } else if (name == "HANDOFF") {
      KESTRO_CHECK_MSG(handoff.get() == NULL, "%s", "There should be one handoff data");
      KESTRO_CHECK(vsection.get_subtype() == POF_IVSECTION::OPTIONS_GENERIC);
      parse_option_vsection(vsection, handoff, "handoff");
    } else if (name == "PR_OPTIONS") {
      KESTRO_CHECK_MSG(pr_options.get() == NULL, "%s", "There should be one PR option data");
      // PR options must carry the partial-reconfig subtype, while the other two must be generic.
      KESTRO_CHECK(vsection.get_subtype() == POF_IVSECTION::SUBTYPE::OPTIONS_PARTIAL_RECONFIG);
      parse_option_vsection(vsection, pr_options, "PR options");
    } else {
      // Any other options vsection name refuses the whole read.
      KESTRO_ERROR("%s",
                   "Currently POF_IVSECTION::TYPE::T_OPTIONS only support \"OPTIONS\" and \"HANDOFF\" and "
                   "\"PR_OPTIONS\"");
    }
  }
  *option_data = options.take();
  *pr_option_data = pr_options.take();
  *hps_handoff = handoff.take();
  // The records are appended to sof_vdata, which was checked empty on entry, so it ends up holding
  // exactly these.
  vdata.hand_to(sof_vdata);
}

void KESTRO_SOF_HELPER::read_sof_data(std::vector<KESTRO_SOF_DATA*>& sof_data, POF_SECTORS* sectors, bool swizzle,
                                      bool unswizzle, bool verbose, SECTIONS_AFTER_READ after) {
  KESTRO_CHECK(sectors != NULL);
  KESTRO_CHECK(sof_data.size() == 0);
  const DWORD n_sectors = sectors->get_sector_count();
  const DWORD type_n_sectors = sectors->get_type_sector_count();
  // Type sectors and sectors are read in parallel by the same index, so their counts must match
  // and be non-zero.
  KESTRO_CHECK(n_sectors > 0 && type_n_sectors == n_sectors);
  add_message(nullptr, 0, 0, "Sector count: %d", static_cast<int>(n_sectors));

  // Swizzling works on the sectors object in place, before any record copies
  // its bytes; swizzle wins when both are asked for.
  POF_SWIZZLER* swizzler = sectors->get_swizzler();
  if (swizzler != nullptr && swizzle) {
    add_message(nullptr, 0, 0, "%s", "Swizzle SOF data");
    swizzler->swizzle();
  } else if (swizzler != nullptr && unswizzle) {
    add_message(nullptr, 0, 0, "%s", "Unswizzle SOF data");
    swizzler->unswizzle();
  }

  KESTRO_OWNED_OBJECT_LIST<KESTRO_SOF_DATA> records;
  for (DWORD index = 0; index < n_sectors; ++index) {
    const POF_TYPE_SECTOR* type_sector = sectors->get_type_sector(index);
    POF_SECTOR* sector = sectors->get_sector(index);
    KESTRO_CHECK(type_sector != NULL && sector != NULL);
    // A sector without data yields no records and its sections are left in place.
    if (!sector->has_data()) continue;
    read_sector_data(*type_sector, *sector, verbose, records);
    // Sections are freed only after read_sector_data has built every record of this sector.
    if (after == SECTIONS_AFTER_READ::RELEASE) KESTRO_STANDIN_EXTRAS::release_sections(*sector);
  }
  // Records are handed out only once every sector has been read, so a refusal leaves sof_data
  // empty.
  records.hand_to(sof_data);
}
