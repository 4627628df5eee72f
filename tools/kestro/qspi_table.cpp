#include "qspi_table.h"

#include "kestro_bitstream_format.h"
#include "kestro_common.h"
#include "kestro_mgr.h"

namespace kestro_host {

namespace {

// The root of a parsed document as a table, packed once into a scratch
// area so that a table the descriptor could not take is refused here.
QSPI_TABLE checked_table(ZAV_COMMON_XML_ELEMENT* parsed, const std::string& name) {
  std::unique_ptr<ZAV_COMMON_XML_ELEMENT, QSPI_TABLE_RELEASE> root(parsed);
  if (!root) throw KESTRO_INPUT_REFUSAL("\"" + name + "\" is no description document", name);
  auto* table = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE*>(root.get());
  if (table == nullptr) throw KESTRO_INPUT_REFUSAL("\"" + name + "\" must hold one <qspi_table> element", name);
  root.release();
  QSPI_TABLE result(table);
  refuse_bad_input(name, [&] {
    const uint32_t size = KESTRO_MGR::get_qspi_table_size(result.get());
    KESTRO_CHECK_MSG(size <= KESTRO_QSPI_TABLE_MAX_SIZE, "%s", "qspi_data_size <= 208");
  });
  return result;
}

}  // namespace

QSPI_TABLE read_qspi_table_file(const std::string& file) {
  zav_common_xml_voren_assembler_register();
  return checked_table(
      refuse_bad_input(file, [&] { return ZAV_COMMON_XML::parse_xml(0, file, "", false, "", "", ""); }), file);
}

QSPI_TABLE read_qspi_table_bytes(const char* data, size_t size, const std::string& name) {
  zav_common_xml_voren_assembler_register();
  return checked_table(
      refuse_bad_input(name, [&] { return ZAV_COMMON_XML::parse_xml(0, data, size, name, "", false, "", "", ""); }),
      name);
}

}  // namespace kestro_host
