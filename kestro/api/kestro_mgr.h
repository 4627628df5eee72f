// The public interface of the library: KESTRO_MGR, a holder of static entry
// points that host programs call. Opaque handles (design-image readers, ASIC
// write-back runs) cross this boundary as pointers that belong to the caller
// until the matching release call. Every entry point follows the failure
// convention of kestro_common.h: a broken precondition is an internal error
// whose source file is "kestro_mgr".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kestro.h"

// Design-image records, used by pointer only.
struct KESTRO_SOF_DEVICE_INFO;
struct KESTRO_SOF_VDATA;

class KESTRO_MGR {
 public:
  KESTRO_MGR() = delete;

  // Each concern declares its entry points in one block below, named after its
  // source file kestro_mgr_<concern>.cpp.

  // --- handles (kestro_mgr_handles.cpp, kestro_mgr_legacy.cpp)
  // Opens `sof_file` as a design-image reader handle (registered with the
  // allocation tracker; the caller releases it with delete_sof_reader_ptr),
  // or reuses `sof_reader` unchanged when that is not null. With
  // `use_embedded`, an image that carries finished bitstreams gives them
  // instead: null is returned, `full_data` holds the full (or PR) items,
  // `io_data` the periphery items (or nothing), and `info` (may be null) the
  // stored device information. Both lists must be empty on entry; their items
  // belong to the caller. `msgs` receives the reader's messages.
  static void* get_sof_reader_ptr(std::string sof_file, const std::string& smsf_file, KESTRO_SOF_DEVICE_INFO* info,
                                  bool swizzle, bool unswizzle, bool use_embedded, std::vector<KESTRO_DATA>& full_data,
                                  std::vector<KESTRO_DATA>& io_data, std::vector<KESTRO_MSG>& msgs, void* sof_reader);
  // A new tracked handle holding a copy of the reader (boot loaders are not
  // copied); null for null.
  static void* duplicate_sof_reader_ptr(void* sof_reader);
  // Releases a handle; null is ignored.
  static void delete_sof_reader_ptr(void* sof_reader);
  // True when the handle was opened on exactly these image and SMSF paths;
  // false for a null handle.
  static bool is_sof_reader_file_match(void* sof_reader, std::string sof_file, std::string smsf_file);
  // The text of the image's encrypted IP core strings; empty when none.
  static std::string get_core_string(void* sof_reader);
  // A new byte array (the caller's, delete[]) with a copy of the image's
  // debug files vsection and its size; null with size 0 when none.
  static uint8_t* get_sld_data(void* sof_reader, uint32_t& size);
  // The CRC-16, creator text and comment text of a programming file in the
  // tagged-record container format, of any extension. Each output may be
  // null; one whose record the file lacks keeps what it held.
  static void read_legacy_zav_file(std::string file, uint16_t* crc, std::string* creator, std::string* comment);

 private:
  // Appends one item per record of an embedded bitstream blob (records of a
  // 16-bit type, a 32-bit size and the payload, little-endian) to the empty
  // list; the items own plain new[] arrays.
  static void get_embedded_rbf_from_data(const uint8_t* kestro_data, uint32_t kestro_data_size,
                                         std::vector<KESTRO_DATA>& data);
  static void get_embedded_rbf_from_vdata(const KESTRO_SOF_VDATA* vdata_ptr, std::vector<KESTRO_DATA>& data);
  // Lets the embedded-blob tests and the fuzz target reach the blob reader.
  friend class KESTRO_MGR_HANDLES_TEST_ACCESS;

 public:
  // --- end of handles
};
