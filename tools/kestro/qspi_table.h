// The QSPI table document of `kestro io-flash`: its root must be one
// <qspi_table>, and the table must pack into a descriptor's table area.
// Whatever is wrong with it is refused as the document's fault
// (KESTRO_INPUT_REFUSAL naming it) before any block is touched.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "kestro_mgr.h"

namespace kestro_host {

// Releases a table through the library, from a destructor: a failed release
// is dropped, as a destructor must not throw.
struct QSPI_TABLE_RELEASE {
  void operator()(ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE* table) const noexcept {
    try {
      KESTRO_MGR::delete_qspi_table(table);
    } catch (...) {  // never-throw release
    }
  }
};
typedef std::unique_ptr<ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE, QSPI_TABLE_RELEASE> QSPI_TABLE;

// The table of the document in `file`.
QSPI_TABLE read_qspi_table_file(const std::string& file);
// The table of a document of `size` bytes, named `name` in its refusals.
QSPI_TABLE read_qspi_table_bytes(const char* data, size_t size, const std::string& name);

}  // namespace kestro_host
