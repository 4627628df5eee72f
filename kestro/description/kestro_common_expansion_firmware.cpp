// Firmware with its multicast filter, the IO calibration firmware and the
// per-location parameter tables.
#include "kestro_common_expansion.h"
#include "kestro_database.h"
#include "kestro_family_traits.h"
#include "kestro_info.h"

namespace {

// A FIRMWARE element; all four texts are written, also when empty.
ZAV_COMMON_XML_VOREN_ASSEMBLER_FIRMWARE* create_firmware(const std::string& source, const std::string& filepath,
                                                         const std::string& source_if_fail,
                                                         const std::string& filepath_if_fail) {
  // The caller owns the firmware element returned here.
  auto* firmware = new ZAV_COMMON_XML_VOREN_ASSEMBLER_FIRMWARE;
  firmware->write_attribute_string("source", source);
  firmware->write_attribute_string("filepath", filepath);
  firmware->write_attribute_string("source_if_fail", source_if_fail);
  firmware->write_attribute_string("filepath_if_fail", filepath_if_fail);
  return firmware;
}

}  // namespace

// The filter and its addresses are new, and the caller owns them. An empty positions list gives a
// filter with no ADDRESS children.
ZAV_COMMON_XML_VOREN_ASSEMBLER_CASTING_ACTION* KESTRO_COMMON_EXPANSION::create_mcast_filter_action(
    std::string type, std::vector<uint32_t> positions, KESTRO_DATABASE* database) {
  auto* filter = new ZAV_COMMON_XML_VOREN_ASSEMBLER_CASTING_ACTION(ZAV_COMMON_XML_ENUM_MCAST_FILTER_ACTION);
  filter->write_attribute_string("type", type);
  std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_ADDRESS*> addresses;
  for (uint32_t position : positions) {
    auto* address = new ZAV_COMMON_XML_VOREN_ASSEMBLER_ADDRESS;
    // The low 16 bits give x and the high 16 give y, the same packing used in create_datas.
    address->write_attribute_value("x", position & 0xFFFF);
    address->write_attribute_value("y", position >> 16);
    addresses.push_back(address);
    // The database completes each address's CNOC fields for this type.
    if (database != NULL) database->get_xy_address_info(true, address->attribute.xy_address, type);
  }
  // reorder_cnoc_address refuses an empty list, and without a database there are no CNOC values to
  // order, so both cases skip the reorder.
  if (database != NULL && !addresses.empty()) reorder_cnoc_address(addresses, true);
  // Children are attached only after the reorder, so they appear in the order of positions while
  // carrying values sorted by network order.
  for (auto* address : addresses) filter->add_child(address);
  return filter;
}

std::vector<ZAV_COMMON_XML_ELEMENT*> KESTRO_COMMON_EXPANSION::create_filtered_firmware(
    bool sof_known, ZAV_COMMON_XML_ENUM mode, std::vector<uint32_t> active, KESTRO_DATABASE* database, std::string type,
    std::string source, std::string filepath, std::string source_if_fail, std::string filepath_if_fail,
    std::string message) {
  // A database is required even on paths that build an empty filter.
  KESTRO_CHECK(database != NULL);
  KESTRO_CHECK(mode == ZAV_COMMON_XML_ENUM_ACTIVE_ONLY || mode == ZAV_COMMON_XML_ENUM_ACTIVE_OR_ALL ||
               mode == ZAV_COMMON_XML_ENUM_LOAD_ALL_IF_ANY_ACTIVE);
  std::vector<ZAV_COMMON_XML_ELEMENT*> elements;
  ZAV_COMMON_XML_VOREN_ASSEMBLER_CASTING_ACTION* mcast_filter_action = nullptr;
  if (sof_known) {
    if (!active.empty()) {
      // LOAD_ALL_IF_ANY_ACTIVE lifts the filter once any sector is active.
      const std::vector<uint32_t> reach =
          mode == ZAV_COMMON_XML_ENUM_LOAD_ALL_IF_ANY_ACTIVE ? std::vector<uint32_t>() : active;
      mcast_filter_action = create_mcast_filter_action(type, reach, database);
    } else if (mode == ZAV_COMMON_XML_ENUM_ACTIVE_OR_ALL) {
      KESTRO_INFO::warning("All CNTs are bypassed - Active Or all mode. Create a empty mcast filter action");
      mcast_filter_action = create_mcast_filter_action(type, {}, database);
    } else {
      // The remaining modes, ACTIVE_ONLY and LOAD_ALL_IF_ANY_ACTIVE, return no elements when
      // nothing is active.
      KESTRO_INFO::warning("All CNTs are bypassed. No firmware is created");
      return elements;
    }
    KESTRO_CHECK(mcast_filter_action != NULL);
  } else {
    // Without a design image the active sectors cannot be told.
    if (!message.empty()) KESTRO_INFO::warning(message);
    // Without a design image, the firmware goes to every sector of the type through an empty
    // filter.
    mcast_filter_action = create_mcast_filter_action(type, {}, database);
  }
  // The filter must come before the firmware so that it limits where the firmware is loaded.
  elements.push_back(mcast_filter_action);
  elements.push_back(create_firmware(source, filepath, source_if_fail, filepath_if_fail));
  return elements;
}

std::vector<ZAV_COMMON_XML_ELEMENT*> KESTRO_COMMON_EXPANSION::create_iossm_firmwares(
    std::vector<uint32_t> firmware_list, std::string source_if_fail, std::string filepath_if_fail) {
  // For example, two IO positions give a filter, "IO_FW_CALCODE_0", a filter, "IO_FW_CALCODE_1"
  // and finally an empty filter, which is five elements.
  KESTRO_CHECK(firmware_list.size());
  std::vector<ZAV_COMMON_XML_ELEMENT*> elements;
  for (size_t n = 0; n < firmware_list.size(); ++n) {
    // One location per filter, left as x and y only.
    ZAV_COMMON_XML_VOREN_ASSEMBLER_CASTING_ACTION* mcast_filter_action =
        create_mcast_filter_action("IO", {firmware_list[n]}, nullptr);
    KESTRO_CHECK(mcast_filter_action != NULL);
    elements.push_back(mcast_filter_action);
    elements.push_back(
        create_firmware("SOF", stl_sprintf("IO_FW_CALCODE_%d", static_cast<int>(n)), source_if_fail, filepath_if_fail));
  }
  // Later actions reach every IO CNT again.
  ZAV_COMMON_XML_VOREN_ASSEMBLER_CASTING_ACTION* empty_mcast_filter_action =
      create_mcast_filter_action("IO", {}, nullptr);
  KESTRO_CHECK(empty_mcast_filter_action != NULL);
  elements.push_back(empty_mcast_filter_action);
  return elements;
}

std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_PARAM_TABLE*> KESTRO_COMMON_EXPANSION::create_param_tables(
    std::vector<uint32_t> list, const ZAV_COMMON_XML_VOREN_ASSEMBLER_PARAM_TABLE* param_table, ZAV_COMMON_XML_ENUM type,
    std::string family) {
  KESTRO_CHECK(list.size());
  KESTRO_CHECK(param_table != NULL);
  KESTRO_CHECK(type == ZAV_COMMON_XML_ENUM_IOSSM_PARAM_TABLE || type == ZAV_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE ||
               type == ZAV_COMMON_XML_ENUM_DIBSSM_PARAM_TABLE);
  // An unknown family finds no traits and is refused.
  const KESTRO_FAMILY_TRAITS* naming = KESTRO_FAMILY_TRAITS::find(family);
  KESTRO_CHECK_MSG(naming != nullptr, "%s", "ZAV_COMMON::compare_strings(family, { \"tuskar\", \"wiralunde\" })");

  std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_PARAM_TABLE*> tables;
  for (size_t n = 0; n < list.size(); ++n) {
    const uint32_t x = list[n] & 0xFFFF;
    const uint32_t y = list[n] >> 16;
    // Each table is added to the result before its attributes are written.
    auto* table = new ZAV_COMMON_XML_VOREN_ASSEMBLER_PARAM_TABLE(type);
    tables.push_back(table);
    set_address(table, table->attribute.xy_address, x, y);
    // When the template has no source, it defaults to "SOF".
    table->write_attribute_string("source",
                                  param_table->is_attribute_empty("source") ? "SOF" : param_table->attribute.source);
    std::string filepath = param_table->attribute.filepath;
    // A default path is built only when the template gives none. For example, a UIB table at x 2,
    // y 5 gets "UIB_PARAM_TABLE_SR5_SC2". IO tables use the position when the family traits ask
    // for it, and otherwise the list index n.
    if (param_table->is_attribute_empty("filepath")) {
      if (type == ZAV_COMMON_XML_ENUM_UIBSSM_PARAM_TABLE)
        filepath = stl_sprintf("UIB_PARAM_TABLE_SR%d_SC%d", static_cast<int>(y), static_cast<int>(x));
      else if (type == ZAV_COMMON_XML_ENUM_DIBSSM_PARAM_TABLE)
        filepath = stl_sprintf("DIB_PARAM_TABLE_SR%d_SC%d", static_cast<int>(y), static_cast<int>(x));
      else if (naming->io_param_tables_by_position)
        filepath = stl_sprintf("IO_PARAM_TABLE_PIO_SR%d_SC%d", static_cast<int>(y), static_cast<int>(x));
      else
        filepath = stl_sprintf("IO_PARAM_TABLE_%d", static_cast<int>(n));
    }
    table->write_attribute_string("filepath", filepath);
    // These two values are always copied from the template, whether or not it gives them.
    table->write_attribute_value("interrupt_wait_time", param_table->attribute.interrupt_wait_time);
    table->write_attribute_value("package_size", param_table->attribute.package_size);
  }
  return tables;
}
