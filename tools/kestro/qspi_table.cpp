/*
 * Reads a QSPI table from a file or from bytes in memory, handing it to a QSPI_TABLE that releases
 * it through the library.
 */
#include "qspi_table.h"

#include "kestro_mgr.h"

namespace kestro_host {

QSPI_TABLE read_qspi_table_file(const std::string& file) { return QSPI_TABLE(KESTRO_MGR::read_qspi_table(file)); }

QSPI_TABLE read_qspi_table_bytes(const char* data, size_t size, const std::string& name) {
  return QSPI_TABLE(KESTRO_MGR::read_qspi_table(data, size, name));
}

}  // namespace kestro_host
