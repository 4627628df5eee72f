// Expansion of main and test sections by the kind of each child: data
// elements without sectors become one DATA per sector group, firmware,
// parameter-table, GPO, AIB, option-bit and burn-in requests become the
// actions they stand for, and elements that the design image switches off
// are dropped. Also the comment action that section creation appends.
#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_common_action.h"
#include "kestro_common_expansion.h"
#include "kestro_database.h"
#include "kestro_family_var1.h"
#include "kestro_family_var1_rebuild.h"
#include "kestro_info.h"
#include "kestro_sof_reader.h"
#include "zav_common.h"
#include "zav_options.h"

namespace {

using family_var1_rebuild::ELEMENT_PTR;
using family_var1_rebuild::ELEMENT_RELEASE;
using family_var1_rebuild::NEW_CHILDS;
using family_var1_rebuild::rebuild_childs;
using family_var1_rebuild::upper_tag_name;

void print_auto_create(ZAV_COMMON_XML_ENUM tag) {
  KESTRO_INFO::print_relative(0, "Auto create SECTOR " + upper_tag_name(tag) + " data");
}

// Names the four KLMM-related tags. For these and PALMO_CSR, create_sector_datas asks
// get_sector_groups for tile information and accepts an empty group list, which then creates
// nothing.
bool is_klmm_related_xml_enum(ZAV_COMMON_XML_ENUM tag) {
  return tag == ZAV_COMMON_XML_ENUM_HIP_KLMM || tag == ZAV_COMMON_XML_ENUM_EHIP_KLMM ||
         tag == ZAV_COMMON_XML_ENUM_KLMM2 || tag == ZAV_COMMON_XML_ENUM_AIBAUX_REFCLK;
}

// Data tags that a main section auto-creates (every data tag but REGSCAN).
bool is_auto_data_tag(ZAV_COMMON_XML_ENUM tag) {
  // A tag missing from this list, such as REGSCAN, falls through to the switch in
  // expand_main_child. It has no case there, so the child is kept unchanged.
  switch (tag) {
    case ZAV_COMMON_XML_ENUM_CRAM:
    case ZAV_COMMON_XML_ENUM_ERAM:
    case ZAV_COMMON_XML_ENUM_CRAM_HIPI:
    case ZAV_COMMON_XML_ENUM_BBUS:
    case ZAV_COMMON_XML_ENUM_IO_CSR:
    case ZAV_COMMON_XML_ENUM_AIB_CSR:
    case ZAV_COMMON_XML_ENUM_PALMO_CSR:
    case ZAV_COMMON_XML_ENUM_HIP_KLMM:
    case ZAV_COMMON_XML_ENUM_EHIP_KLMM:
    case ZAV_COMMON_XML_ENUM_KLMM2:
    case ZAV_COMMON_XML_ENUM_AIBAUX_REFCLK:
    case ZAV_COMMON_XML_ENUM_UIB_CSR:
    case ZAV_COMMON_XML_ENUM_UIB_BBUS:
    case ZAV_COMMON_XML_ENUM_DIB_BBUS:
    case ZAV_COMMON_XML_ENUM_ESRAM_BBUS:
      return true;
    default:
      return false;
  }
}

// Shared by main and test sections. Any PR firmware or PR CRAM-workaround child stops the run
// through KESTRO_CHECK_MSG. The test section checks TEST_BURNIN before it reaches this call.
void check_no_pr_child(const ZAV_COMMON_XML_ELEMENT* child) {
  KESTRO_CHECK_MSG(child->info.sub_class_type != ZAV_COMMON_XML_ENUM_PR_FIRMWARE &&
                       child->info.sub_class_type != ZAV_COMMON_XML_ENUM_PR_CRAM_WORKAROUND,
                   "%s",
                   "child->info.sub_class_type != ZAV_COMMON_XML_ENUM_PR_FIRMWARE && child->info.sub_class_type != "
                   "ZAV_COMMON_XML_ENUM_PR_CRAM_WORKAROUND");
}

// The feature list of an element's __hidden__ pseudo attribute.
const std::string& hidden_feature_list(const ZAV_COMMON_XML_ELEMENT* element, const char* condition) {
  // Needs at least three attributes, and the third must be named __hidden__. The caller passes
  // `condition` as the failure text. The returned reference points into the element's own
  // attribute storage, so it stays valid only while the element lives.
  KESTRO_CHECK_MSG(element->attribute_info.size() > 2 && element->attribute_info[2].name == "__hidden__", "%s",
                   condition);
  return element->attribute_info[2].value;
}

// frequency (MHz) x time (ms) x 1000 as clock cycles; the send field holds 32
// bits, so a larger count is refused rather than wrapped.
DWORD option_bits_cycles(DWORD frequency, DWORD time_ms, const char* attribute) {
  // Both operands are widened to 64 bits before multiplying, so the product itself cannot wrap.
  // Example: 250 MHz and 20 ms give 250*20*1000 = 5,000,000 cycles. 250 MHz and 20000 ms give
  // 5,000,000,000, which is above 0xFFFFFFFF and is refused.
  const uint64_t cycles = uint64_t{frequency} * time_ms * 1000u;
  KESTRO_CHECK_MSG(cycles <= 0xFFFFFFFFull,
                   "OPTION_BITS %s of %u at %u MHz is %llu clock cycles, which does not fit 32 bits", attribute,
                   time_ms, frequency, static_cast<unsigned long long>(cycles));
  return static_cast<DWORD>(cycles);
}

// What the expansion of one main section reads of the assembler besides its
// public operations.
struct MAIN_EXPANSION {
  // A reference to the assembler, so an expansion must not outlive it. expand_main_section builds
  // one per call.
  KESTRO_FAMILY_VAR1& assembler;
  KESTRO_DATABASE* database;
  // May be null. expand_gpo_setup tests it before use, and expand_palmo_firmware passes whether it
  // is set.
  KESTRO_SOF_READER* sof_reader;
  // Computed once from m_input_file != NULL. When false, GPO_SETUP expands to nothing.
  bool has_input_file;
  const KESTRO_TUSKAR_ARG* argument;
  // Forwarded only to get_sector_groups when data is auto-created. Param tables, IO SSM firmware
  // and the test section pass false instead.
  bool mix_sector_group;
};

// No PR element in a main section; data elements carry no PR mode or mask.
void check_main_child(const MAIN_EXPANSION& expansion, ZAV_COMMON_XML_ELEMENT* child) {
  // Runs for every main child before dispatch, so children that are kept unchanged are also held
  // to these rules.
  check_no_pr_child(child);
  // Non-data elements get only the PR check. is_data_element decides by a database lookup, not by
  // the tag list above.
  if (!expansion.assembler.is_data_element(child->info.sub_class_type)) return;
  KESTRO_CHECK_MSG(child->is_attribute_empty("pr_mode"), "%s", "data->is_attribute_empty(\"pr_mode\")");
  KESTRO_CHECK_MSG(child->is_attribute_empty("mask_label"), "%s", "data->is_attribute_empty(\"mask_label\")");
}

// The auto-created data element as it must be: no test network, no bit-line
// opcode, no PR mode.
ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* checked_auto_data(ZAV_COMMON_XML_ELEMENT* child) {
  // The && stops at a failed cast, so cnoc4 is never read through a null pointer. The test-section
  // BBUS path, by contrast, reads cnoc4 as a setting.
  auto* data = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*>(child);
  KESTRO_CHECK_MSG(data != NULL && data->is_attribute_empty("cnoc4"), "%s",
                   "data != NULL && data->is_attribute_empty(\"cnoc4\")");
  KESTRO_CHECK_MSG(data->attribute.bitline_opcode == ZAV_COMMON_XML_ENUM__INVALID__, "%s",
                   "data->attribute.bitline_opcode == ZAV_COMMON_XML_ENUM__INVALID__");
  KESTRO_CHECK_MSG(data->attribute.pr_mode == ZAV_COMMON_XML_ENUM__INVALID__, "%s",
                   "data->attribute.pr_mode == ZAV_COMMON_XML_ENUM__INVALID__");
  return data;
}

// True when the design image asks for the device's own HIPI start-up.
bool hipi_switched_off(const MAIN_EXPANSION& expansion) {
  // No option data counts as "not switched off", so CRAM_HIPI is then expanded as usual. When
  // options exist, the device message must be present.
  const PB::OPTIONS* option = expansion.assembler.get_option_data();
  if (option == NULL) return false;
  expansion.assembler.read_options(KESTRO_FAMILY_VAR1::OPTIONS_REFUSED,
                                   [&] { KESTRO_CHECK_MSG(option->has_device(), "%s", "option->has_device()"); });
  // Both presence and value of the flag are needed; an absent flag keeps HIPI.
  return option->device().has_enable_no_hipi_initialization_flow() &&
         option->device().enable_no_hipi_initialization_flow();
}

// The sectors a data element's `type` names into `filter`; false (with a
// warning) when it names none of the device.
bool read_data_type_filter(const MAIN_EXPANSION& expansion, ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data,
                           ZAV_COMMON_XML_ENUM tag, std::vector<DWORD>& filter) {
  // With no type, filter stays empty and the element is not dropped.
  if (data->is_attribute_empty("type")) return true;
  std::string cnt_name;
  // The lookup key joins the upper-case tag name and the type with a dot. cnt_name is filled by
  // the call but not used here.
  if (expansion.assembler.parse_mcast_filter_list(upper_tag_name(tag) + "." + data->attribute.type, filter, cnt_name)) {
    return true;
  }
  KESTRO_INFO::warning(stl_sprintf("%s data is skip because it does not match the CNT type or variant of %s",
                                   upper_tag_name(tag).c_str(), data->attribute.type.c_str()));
  // False makes expand_auto_data drop the child without putting anything in its place.
  return false;
}

// One DATA element per sector group of a data element without sectors.
void create_sector_datas(const MAIN_EXPANSION& expansion, ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data,
                         ZAV_COMMON_XML_ENUM tag, std::vector<DWORD>& filter, NEW_CHILDS& out) {
  print_auto_create(tag);
  KESTRO_FAMILY_VAR1& assembler = expansion.assembler;
  const std::string& features = hidden_feature_list(data, "data->attribute_info[2].name == \"__hidden__\"");
  bool create = true;
  // When the feature list does not match WL_IO_CSR_NOT_DETERMINED_BY_EMIF (result other than 1),
  // filter_sectors may change `filter` and can stop creation altogether. When it matches, the
  // filter from `type` is used as is.
  if (KESTRO_FAMILY_VAR1::match_feature_list(features, "WL_IO_CSR_NOT_DETERMINED_BY_EMIF") != 1) {
    create = assembler.filter_sectors(tag, filter);
  }
  if (!create) return;
  // PALMO_CSR and the KLMM-related kinds ask for tile information and may legitimately yield no
  // group.
  const bool need_tile = tag == ZAV_COMMON_XML_ENUM_PALMO_CSR || is_klmm_related_xml_enum(tag);
  const std::vector<std::vector<DWORD>> groups =
      assembler.get_sector_groups(tag, false, true, need_tile, false, 0, filter, 2, expansion.mix_sector_group);
  // BBUS must come out as exactly one group. Other kinds need at least one, unless they are
  // tile-based.
  if (tag == ZAV_COMMON_XML_ENUM_BBUS) {
    KESTRO_CHECK_MSG(groups.size() == 1, "%s", "groups.size() == 1");
  } else {
    KESTRO_CHECK_MSG(groups.size() > 0 || need_tile, "%s",
                     "groups.size() > 0 || child->info.sub_class_type == ZAV_COMMON_XML_ENUM_PALMO_CSR || "
                     "is_klmm_related_xml_enum(child->info.sub_class_type)");
  }
  // A tile-based kind with no group is dropped, and nothing is created for it.
  if (groups.empty()) return;
  std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*> datas = KESTRO_COMMON_EXPANSION::create_datas(groups, data);
  out.append(datas);
  // create_datas must give one DATA per group, for example three groups yield three elements. The
  // count is checked after they are appended.
  KESTRO_CHECK_MSG(groups.size() == datas.size(), "%s", "groups.size() == datas.size()");
}

// A data kind that a main section auto-creates: kept when it lists its
// sectors, else one DATA per sector group or dropped.
bool expand_auto_data(const MAIN_EXPANSION& expansion, ZAV_COMMON_XML_ELEMENT* child, NEW_CHILDS& out) {
  // Returns true (keep) only when the element already lists sectors and its type, if any, matches
  // the device. Otherwise it returns false, and the element is either replaced by created DATA
  // elements or dropped.
  const ZAV_COMMON_XML_ENUM tag = child->info.sub_class_type;
  ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data = checked_auto_data(child);
  // The HIPI check comes before the type filter, so a switched-off HIPI is dropped even if its
  // type would not match.
  if (tag == ZAV_COMMON_XML_ENUM_CRAM_HIPI && hipi_switched_off(expansion)) {
    KESTRO_INFO::warning("Skip HIPI because of SOF setting");
    return false;
  }
  std::vector<DWORD> filter;
  if (!read_data_type_filter(expansion, data, tag, filter)) return false;
  // An element with children keeps them; the filter was computed only to drop a non-matching type.
  if (data->get_child_count() > 0) return true;
  create_sector_datas(expansion, data, tag, filter, out);
  return false;
}

// The IO SSM firmware of every IO CSR sector of the one group.
void expand_iossm_firmware(const MAIN_EXPANSION& expansion, ZAV_COMMON_XML_ELEMENT* child, NEW_CHILDS& out) {
  // The static_cast relies on expand_main_child dispatching on the IOSSM_FIRMWARE tag.
  auto* firmware = static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_IOSSM_FIRMWARE*>(child);
  // The fail-over source and path come as a pair: both set or both empty.
  KESTRO_CHECK_MSG(firmware->is_attribute_empty("source_if_fail") == firmware->is_attribute_empty("filepath_if_fail"),
                   "%s", "source_if_fail and filepath_if_fail must be both given or both absent");
  const std::vector<std::vector<DWORD>> groups =
      expansion.assembler.get_sector_groups(ZAV_COMMON_XML_ENUM_IO_CSR, false, false, false, false, 2, {}, 2, false);
  KESTRO_CHECK_MSG(groups.size() == 1 && groups.at(0).size() > 0, "%s",
                   "groups.size() == 1 && groups.at(0).size() > 0");
  std::vector<ZAV_COMMON_XML_ELEMENT*> firmwares = KESTRO_COMMON_EXPANSION::create_iossm_firmwares(
      groups.at(0), firmware->attribute.source_if_fail, firmware->attribute.filepath_if_fail);
  out.append(firmwares);
  // create_iossm_firmwares yields two elements per sector plus one more. For example, 3 IO CSR
  // sectors give 7 elements.
  KESTRO_CHECK_MSG(((groups.at(0).size() * 2) + 1) == firmwares.size(), "%s",
                   "((groups.at(0).size() * 2) + 1) == firmwares.size()");
}

// A parameter table without an address: one per sector of its data kind.
bool expand_param_table(const MAIN_EXPANSION& expansion, ZAV_COMMON_XML_ELEMENT* child, NEW_CHILDS& out) {
  const ZAV_COMMON_XML_ENUM tag = child->info.sub_class_type;
  // The static_cast relies on the dispatch on one of the three SSM param-table tags.
  auto* param_table = static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_PARAM_TABLE*>(child);
  // A table with an address is for that one location already.
  if (!param_table->is_attribute_empty("x") || !param_table->is_attribute_empty("y") ||
      !param_table->is_attribute_empty("cnoc_x") || !param_table->is_attribute_empty("cnoc_y")) {
    return true;
  }
  KESTRO_FAMILY_VAR1& assembler = expansion.assembler;
  const std::string& features =
      hidden_feature_list(param_table, "param_table->attribute_info[2].name == \"__hidden__\"");
  // An unaddressed table must not name its own source or file, since copies are made per sector.
  KESTRO_CHECK_MSG(param_table->is_attribute_empty("source"), "%s", "param_table->is_attribute_empty(\"source\")");
  KESTRO_CHECK_MSG(param_table->is_attribute_empty("filepath"), "%s", "param_table->is_attribute_empty(\"filepath\")");
  // The data kind whose sectors receive the tables comes from the param-table map.
  // get_param_table_info fails on a tag missing there.
  const ZAV_COMMON_XML_ENUM data_type = assembler.get_param_table_info(tag).data_type;
  std::vector<DWORD> filter;
  // This is the opposite sense to create_sector_datas: here filter_sectors runs only when the
  // feature matches. A false result from it drops the table.
  if (KESTRO_FAMILY_VAR1::match_feature_list(features, "WL_IO_PARAM_TABLE_DETERMINED_BY_EMIF") == 1) {
    if (!assembler.filter_sectors(data_type, filter)) return false;
  }
  const std::vector<std::vector<DWORD>> groups =
      assembler.get_sector_groups(data_type, false, true, false, false, 2, filter, 2, false);
  KESTRO_CHECK_MSG(groups.size() == 1 && groups.at(0).size() > 0, "%s",
                   "groups.size() == 1 && groups.at(0).size() > 0");
  std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_PARAM_TABLE*> param_tables =
      KESTRO_COMMON_EXPANSION::create_param_tables(groups.at(0), param_table, tag, expansion.argument->family_pcf);
  out.append(param_tables);
  // create_param_tables must give one table per sector of the single group, for example 4 sectors
  // give 4 tables.
  KESTRO_CHECK_MSG(groups.at(0).size() == param_tables.size(), "%s", "groups.at(0).size() == param_tables.size()");
  return false;
}

// A firmware with a `type`: preceded by the multicast filter of its sectors
// when it asks for one; dropped when the type names no sector.
bool expand_firmware(const MAIN_EXPANSION& expansion, ZAV_COMMON_XML_ELEMENT* child, NEW_CHILDS& out) {
  auto* firmware = static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_FIRMWARE*>(child);
  // A firmware without `type` is kept untouched and gets no filter action.
  if (firmware->is_attribute_empty("type")) return true;
  std::vector<DWORD> mcast_filter;
  std::string cnt_name;
  // A type that names no sector must leave the filter empty; the firmware is then dropped.
  if (!expansion.assembler.parse_mcast_filter_list(firmware->attribute.type, mcast_filter, cnt_name)) {
    KESTRO_CHECK_MSG(mcast_filter.size() == 0, "%s", "mcast_filter.size() == 0");
    return false;
  }
  // The filter action is added only when sectors were found and the firmware's `filter` attribute
  // is set. It is pushed into `out` before this function returns true.
  if (mcast_filter.size() > 0 && firmware->attribute.filter) {
    ZAV_COMMON_XML_VOREN_ASSEMBLER_CASTING_ACTION* mcast_filter_action =
        KESTRO_COMMON_EXPANSION::create_mcast_filter_action(cnt_name, mcast_filter, expansion.database);
    // create_mcast_filter_action must return an action; null stops the run.
    KESTRO_CHECK_MSG(mcast_filter_action != NULL, "%s", "mcast_filter_action != NULL");
    out.childs.push_back(mcast_filter_action);
  }
  return true;
}

// The GPO sends of the design image's options; nothing (with a warning)
// without an input file, options or GPO records.
void expand_gpo_setup(const MAIN_EXPANSION& expansion, NEW_CHILDS& out) {
  if (!expansion.has_input_file) {
    KESTRO_INFO::warning("GPO_SETUP is skipped, no input file is defined");
    return;
  }
  // A null reader is treated like missing option data.
  const PB::OPTIONS* option = expansion.sof_reader != NULL ? expansion.sof_reader->get_option_data() : NULL;
  if (option == NULL) {
    KESTRO_INFO::warning("GPO_SETUP is skipped, either cannot locate RODIR SOF Reader or it does not have option data");
    return;
  }
  // The records are the tracker's until released here, on every path.
  const DWORD frequency = expansion.assembler.get_device_frequency();
  // The records come from get_gpo_setup through refuse_bad_input, which is given the design
  // image's input name and OPTIONS_REFUSED.
  const KESTRO_OWNED_OBJECT_LIST<KESTRO_SECTOR_GPO> owned(
      refuse_bad_input(expansion.sof_reader->get_sof_input(), KESTRO_FAMILY_VAR1::OPTIONS_REFUSED,
                       [&] { return KESTRO_COMMON_EXPANSION::get_gpo_setup(option, frequency); }));
  const std::vector<KESTRO_SECTOR_GPO*>& gpos = owned.list;
  if (gpos.empty()) {
    KESTRO_INFO::warning("GPO_SETUP is skipped, cannot locate any info from option data");
    return;
  }
  std::vector<ZAV_COMMON_XML_ELEMENT*> actions = KESTRO_COMMON_EXPANSION::create_gpo_cnoc_send_action(gpos);
  out.append(actions);
  // create_gpo_cnoc_send_action yields two actions besides one per record. For example, 3 GPO
  // records give 5 actions.
  KESTRO_CHECK_MSG((gpos.size() + 2) == actions.size(), "%s", "(gpos.size() + 2) == actions.size()");
}

// The AIB firmware of the active PALMO sectors.
void expand_palmo_firmware(const MAIN_EXPANSION& expansion, ZAV_COMMON_XML_ELEMENT* child, NEW_CHILDS& out) {
  auto* firmware = static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_PALMO_FIRMWARE*>(child);
  // Whether a reader exists is passed as a flag. The closing text is the message for the case
  // where it does not.
  std::vector<ZAV_COMMON_XML_ELEMENT*> firmwares = KESTRO_COMMON_EXPANSION::create_filtered_firmware(
      expansion.sof_reader != NULL, ZAV_COMMON_XML_ENUM_ACTIVE_ONLY, expansion.database->get_aib_palmo_sector_list(1),
      expansion.database, "AIB", firmware->attribute.source, firmware->attribute.filepath,
      firmware->attribute.source_if_fail, firmware->attribute.filepath_if_fail,
      "Either Input File element is not specified or SOF is not found, additional MCAST Filter action will "
      "not be inserted");
  // The database's list with argument 1 and ACTIVE_ONLY selects the PALMO sectors that get AIB
  // firmware.
  out.append(firmwares);
}

// The sends that tell the ignored PALMO sectors to drop forwarded data.
void expand_aib_ignore_palmo(const MAIN_EXPANSION& expansion, NEW_CHILDS& out) {
  const std::vector<uint32_t> ignored_list = expansion.database->get_aib_palmo_sector_list(0);
  // No ignored PALMO sector means nothing is sent and the element is dropped.
  if (ignored_list.empty()) return;
  std::vector<ZAV_COMMON_XML_ELEMENT*> actions =
      KESTRO_COMMON_EXPANSION::create_aib_ignore_palmo_fwd_data_cnoc_send_action(ignored_list);
  out.append(actions);
  // One action beyond one per sector, for example 4 ignored sectors give 5 actions.
  KESTRO_CHECK_MSG((ignored_list.size() + 1) == actions.size(), "%s", "(ignored_list.size() + 1) == actions.size()");
}

// What stands in a main section child's place; true keeps the child itself.
bool expand_main_child(const MAIN_EXPANSION& expansion, ZAV_COMMON_XML_ELEMENT* child, NEW_CHILDS& out) {
  // The checks run first, then the auto data kinds, and only then the switch. A false return means
  // the child is replaced by whatever was appended to `out`, possibly nothing.
  const ZAV_COMMON_XML_ENUM tag = child->info.sub_class_type;
  check_main_child(expansion, child);
  if (is_auto_data_tag(tag)) return expand_auto_data(expansion, child, out);
  switch (tag) {
    case ZAV_COMMON_XML_ENUM_IOSSM_FIRMWARE:
      expand_iossm_firmware(expansion, child, out);
      return false;
    case ZAV_COMMON_XML_ENUM_IOSSM_PARAM_TABLE:
    case ZAV_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE:
    case ZAV_COMMON_XML_ENUM_DIBSSM_PARAM_TABLE:
      return expand_param_table(expansion, child, out);
    case ZAV_COMMON_XML_ENUM_TEST_BURNIN:
      expansion.assembler.create_test_burnin(static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_TEST_BURNIN*>(child),
                                             out.childs);
      return false;
    case ZAV_COMMON_XML_ENUM_FIRMWARE:
      return expand_firmware(expansion, child, out);
    case ZAV_COMMON_XML_ENUM_GPO_SETUP:
      expand_gpo_setup(expansion, out);
      return false;
    case ZAV_COMMON_XML_ENUM_PALMO_FIRMWARE:
      expand_palmo_firmware(expansion, child, out);
      return false;
    case ZAV_COMMON_XML_ENUM_OPTION_BITS:
      expansion.assembler.expand_option_bits(static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_OPTION_BITS*>(child),
                                             out.childs);
      return false;
    case ZAV_COMMON_XML_ENUM_AIB_IGNORE_PALMO_FWD_DATA:
      expand_aib_ignore_palmo(expansion, out);
      return false;
    default:
      // Every other tag, REGSCAN included, stays in the section unchanged.
      return true;
  }
}

}  // namespace

// A tag is a data element when the database has a CNT whose data name equals the tag's enum name.
bool KESTRO_FAMILY_VAR1::is_data_element(ZAV_COMMON_XML_ENUM tag) {
  KESTRO_CHECK(m_database != NULL);
  return m_database->find_cnt_by_data_name(ZAV_COMMON_XML::get_enum_name(tag)) != NULL;
}

void KESTRO_FAMILY_VAR1::expand_main_section(ZAV_COMMON_XML_ELEMENT* section, bool mix_sector_group) {
  // An empty or null section is an error, not a no-op.
  KESTRO_CHECK_MSG(section != NULL && section->get_child_count() > 0, "%s",
                   "section != NULL && section->get_child_count() > 0");
  NEW_CHILDS new_childs;
  // Auto comments are put into new_childs before any child is processed.
  insert_auto_comments(new_childs.childs, section);
  // The members are copied once for the whole section, so has_input_file reflects m_input_file at
  // this call.
  const MAIN_EXPANSION expansion{*this, m_database, m_sof_reader, m_input_file != NULL, m_argument, mix_sector_group};
  rebuild_childs(section, new_childs, [&](ZAV_COMMON_XML_ELEMENT* child, NEW_CHILDS& out) {
    return expand_main_child(expansion, child, out);
  });
}

// Only TEST_BURNIN, BBUS and OPTION_BITS are expanded here; any other child is kept after the PR
// check.
void KESTRO_FAMILY_VAR1::expand_test_section(ZAV_COMMON_XML_ELEMENT* section) {
  KESTRO_CHECK_MSG(section != NULL && section->get_child_count() > 0, "%s",
                   "section != NULL && section->get_child_count() > 0");
  NEW_CHILDS new_childs;
  insert_auto_comments(new_childs.childs, section);
  rebuild_childs(section, new_childs, [&](ZAV_COMMON_XML_ELEMENT* child, NEW_CHILDS& out) -> bool {
    const ZAV_COMMON_XML_ENUM tag = child->info.sub_class_type;
    // TEST_BURNIN is handled before check_no_pr_child, and it is replaced whether or not an action
    // results.
    if (tag == ZAV_COMMON_XML_ENUM_TEST_BURNIN) {
      create_test_burnin(static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_TEST_BURNIN*>(child), out.childs);
      return false;
    }
    check_no_pr_child(child);
    if (tag == ZAV_COMMON_XML_ENUM_BBUS) {
      auto* data = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*>(child);
      KESTRO_CHECK_MSG(data != NULL, "%s", "data != NULL");
      // A BBUS that already lists sectors is kept as written.
      if (data->get_child_count() > 0) return true;
      print_auto_create(tag);
      // BBUS on the test network when cnoc4 is on or left to the settings.
      const bool test_mode = data->attribute.cnoc4 != ZAV_XML_BOOL_FALSE;
      const std::vector<std::vector<DWORD>> groups =
          get_sector_groups(tag, false, true, false, test_mode, 0, {}, 2, false);
      // The test-network BBUS must also form exactly one group, giving one DATA element.
      KESTRO_CHECK_MSG(groups.size() == 1, "%s", "groups.size() == 1");
      std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*> datas = KESTRO_COMMON_EXPANSION::create_datas(groups, data);
      out.append(datas);
      KESTRO_CHECK_MSG(groups.size() == datas.size(), "%s", "groups.size() == datas.size()");
      return false;
    }
    if (tag == ZAV_COMMON_XML_ENUM_OPTION_BITS) {
      expand_option_bits(static_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_OPTION_BITS*>(child), out.childs);
      return false;
    }
    return true;
  });
}

void KESTRO_FAMILY_VAR1::create_test_burnin(ZAV_COMMON_XML_VOREN_ASSEMBLER_TEST_BURNIN* test_burnin,
                                            std::vector<ZAV_COMMON_XML_ELEMENT*>& new_childs) {
  KESTRO_CHECK_MSG(test_burnin != NULL, "%s", "test_burnin != NULL");
  // Without a reader get_option_data gives the first warning itself.
  const PB::OPTIONS* option = get_option_data();
  if (option == NULL) {
    KESTRO_INFO::warning("Skip TEST_BURNIN because SOF option does not exist");
    return;
  }
  // Once options exist, the device message must be present, or reading is refused.
  read_options(OPTIONS_REFUSED, [&] { KESTRO_CHECK_MSG(option->has_device(), "%s", "option->has_device()"); });
  const auto& device = option->device();
  // Both the presence and the value of the mode are needed. An unset mode only warns, and the
  // element yields nothing.
  if (device.has_test_burnin_mode() && device.test_burnin_mode()) {
    read_options(OPTIONS_REFUSED, [&] {
      // Both arguments are required, but only when the mode is on.
      KESTRO_CHECK_MSG(device.has_test_burnin_argument0() && device.has_test_burnin_argument1(), "%s",
                       "device.has_test_burnin_argument0() && device.has_test_burnin_argument1()");
    });
    ZAV_COMMON_XML_VOREN_ASSEMBLER_TEST_JTAG_ACTION* action = KESTRO_COMMON_EXPANSION::create_burnin_test_jtag(
        test_burnin, device.test_burnin_argument0(), device.test_burnin_argument1());
    // create_burnin_test_jtag must return an action; null stops the run.
    KESTRO_CHECK_MSG(action != NULL, "%s", "action != NULL");
    new_childs.push_back(action);
  } else {
    KESTRO_INFO::warning("Skip TEST_BURNIN because it is not turned on in SOF option");
  }
}

void KESTRO_FAMILY_VAR1::expand_option_bits(ZAV_COMMON_XML_VOREN_ASSEMBLER_OPTION_BITS* option_bits,
                                            std::vector<ZAV_COMMON_XML_ELEMENT*>& new_childs) {
  KESTRO_CHECK_MSG(option_bits != NULL, "%s", "option_bits != NULL");
  // This repeats the check in get_device_frequency, so an unknown SDM feature fails before any
  // grouping work.
  KESTRO_CHECK_MSG(m_sdm_feature == ZAV_COMMON_XML_ENUM_LITE || m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL, "%s",
                   "m_sdm_feature == ZAV_COMMON_XML_ENUM_LITE || m_sdm_feature == ZAV_COMMON_XML_ENUM_FULL");
  const DWORD frequency = get_device_frequency();
  const auto& attribute = option_bits->attribute;

  // No address of either form means the bits go to every CRAM sector, not to one.
  if (option_bits->is_attribute_empty("x") && option_bits->is_attribute_empty("y") &&
      option_bits->is_attribute_empty("cnoc_x") && option_bits->is_attribute_empty("cnoc_y")) {
    // Every CRAM sector, in regular and priority groups.
    const std::vector<std::vector<DWORD>> groups =
        get_sector_groups(ZAV_COMMON_XML_ENUM_CRAM, false, false, false, false, 1, {}, 2, false);
    KESTRO_CHECK_MSG(groups.size() > 0, "%s", "groups.size() > 0");
    const PB::OPTIONS* option = get_option_data();
    KESTRO_SECTOR_GROUP_LIST regular_groups;
    KESTRO_SECTOR_GROUP_LIST priority_groups;
    uint32_t regular_limit = 0;
    uint32_t priority_limit = 0;
    // get_option_bits_group splits the groups into regular and priority lists with their limits.
    // It takes max_sectors, except_address and the option message, and runs under read_options
    // with OPTIONS_REFUSED.
    read_options(OPTIONS_REFUSED, [&] {
      KESTRO_COMMON_EXPANSION::get_option_bits_group(groups, option_bits->except_address, m_database,
                                                     attribute.max_sectors, option, regular_groups, regular_limit,
                                                     priority_groups, priority_limit);
    });
    std::vector<KESTRO_MSG> scratch_messages;
    // Messages go to the assembler's list when one is set. Otherwise they go to a local vector
    // that is discarded on return.
    std::vector<KESTRO_MSG>& messages = m_messages != NULL ? *m_messages : scratch_messages;
    const bool data_absent = option_bits->is_attribute_empty("data");
    // Priority sends are appended before regular ones. For priority groups, both timing flags are
    // passed as true regardless of the element. Regular groups pass whether each timing attribute
    // is actually empty.
    if (!priority_groups.empty()) {
      const std::vector<ZAV_COMMON_XML_ELEMENT*> sends = KESTRO_COMMON_EXPANSION::create_option_bits_cnoc_send_action(
          priority_groups, m_database, option, data_absent, attribute.data, true, attribute.seu_schedule_repeat_time,
          true, attribute.seu_start_or_interval_time, frequency, priority_limit, true, messages);
      new_childs.insert(new_childs.end(), sends.begin(), sends.end());
    }
    if (!regular_groups.empty()) {
      const std::vector<ZAV_COMMON_XML_ELEMENT*> sends = KESTRO_COMMON_EXPANSION::create_option_bits_cnoc_send_action(
          regular_groups, m_database, option, data_absent, attribute.data,
          option_bits->is_attribute_empty("seu_schedule_repeat_time"), attribute.seu_schedule_repeat_time,
          option_bits->is_attribute_empty("seu_start_or_interval_time"), attribute.seu_start_or_interval_time,
          frequency, regular_limit, false, messages);
      new_childs.insert(new_childs.end(), sends.begin(), sends.end());
    }
    return;
  }

  // One send to the one addressed sector.
  const bool use_xy = KESTRO_COMMON_ACTION::check_address_xy(option_bits, __FILE__, __LINE__);
  // A local copy, so get_xy_address_info fills it in without touching the element's attribute.
  ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS address = attribute.xy_address;
  m_database->get_xy_address_info(use_xy, address, "SECTOR");
  // Both times are turned into 32-bit cycle counts at the device frequency. For example, 160 MHz
  // and 10 ms give 1,600,000.
  const DWORD repeat = option_bits_cycles(frequency, attribute.seu_schedule_repeat_time, "seu_schedule_repeat_time");
  const DWORD start = option_bits_cycles(frequency, attribute.seu_start_or_interval_time, "seu_start_or_interval_time");
  ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION* option_bit =
      KESTRO_COMMON_EXPANSION::create_option_bits_cnoc_send_action(
          address.x, address.y, attribute.cast == ZAV_COMMON_XML_ENUM_UNICAST, attribute.data, repeat, start);
  KESTRO_CHECK_MSG(option_bit != NULL, "%s", "option_bit != NULL");
  new_childs.push_back(option_bit);
}

void KESTRO_FAMILY_VAR1::add_comment_action(const std::string& comment) {
  // The text fills one 4 KB block less the 8-byte action header.
  KESTRO_CHECK_MSG(!comment.empty() && comment.size() <= (_4K_SIZE_ - 8), "%s",
                   "!comment.empty() && comment.size() <= (_4K_SIZE_ - 8)");
  KESTRO_CHECK(m_section_bitstream != NULL);
  // The progress line is printed only in a stand-alone run.
  if (KESTRO_SETTING_MGR::is_standalone_exe()) {
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_INFO, KESTRO_SETTING_MGR::get_info_offset() + 1, "%s",
                              "Action COMMENT_ACTION");
  }
  // ELEMENT_RELEASE frees the action when this function returns, so the action lives only as long
  // as create_comment_action is writing it to the section bitstream.
  std::unique_ptr<ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMENT_ACTION, ELEMENT_RELEASE> action(
      new ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMENT_ACTION);
  action->write_string(comment);
  KESTRO_COMMON_ACTION::create_comment_action(action.get(), *m_section_bitstream);
}
