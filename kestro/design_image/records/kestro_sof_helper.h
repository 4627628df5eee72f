// Records of what the library learns from a design image: the device
// information (kestro_sof_device_info.h), one configuration data block of one
// sector, one further vsection, the container file with its tagged records,
// and the version-compatibility record; and the static operations on them
// (KESTRO_SOF_HELPER).
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kestro_sof_device_info.h"

// Design-image library objects and option messages, used by pointer only.
class POF_SECTORS;
class POF_TRANSPORT;
struct ZAV_PROTOBUF;
namespace PB {
class OPTIONS;
class HANDOFF_HPS;
}  // namespace PB

// One configuration data block of one sector. Owns its bytes (a tracked array).
struct KESTRO_SOF_DATA {
  KESTRO_SOF_DATA(const std::string& cnt_name, const std::string& data_name, const std::string& name,
                  const std::string& tile_type, uint32_t x, uint32_t y, uint32_t col, uint32_t row, uint32_t size,
                  const uint8_t* data);
  // Copies names, numbers and bytes; the copy starts without frame ranges.
  KESTRO_SOF_DATA(const KESTRO_SOF_DATA& other);
  KESTRO_SOF_DATA& operator=(const KESTRO_SOF_DATA&) = delete;
  ~KESTRO_SOF_DATA();

  // Replaces the bytes with a tracked copy of `s` bytes.
  void set_data(uint32_t s, const uint8_t* d);

  std::string cnt_name;
  std::string data_name;
  std::string name;       // "cnt_%s_data_%s_x%d_y%d"
  std::string tile_type;  // sector type, or a tile die name for "hssi" sectors
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t col = 0;
  uint32_t row = 0;
  uint32_t size = 0;
  uint8_t* data = nullptr;
  std::vector<std::pair<uint32_t, uint32_t>> active_frames;  // runs of non-zero frames (first, last)
};

// One vsection that is not an option message. Owns its bytes (a tracked array).
struct KESTRO_SOF_VDATA {
  KESTRO_SOF_VDATA(const std::string& name, uint32_t type, uint32_t subtype, uint32_t size, const uint8_t* data);
  KESTRO_SOF_VDATA(const KESTRO_SOF_VDATA& other);
  KESTRO_SOF_VDATA& operator=(const KESTRO_SOF_VDATA&) = delete;
  ~KESTRO_SOF_VDATA();

  // Replaces the bytes with a tracked copy of `s` bytes.
  void set_data(uint32_t s, const uint8_t* d);

  std::string name;
  uint32_t type = 0;
  uint32_t subtype = 0;
  uint32_t size = 0;
  uint8_t* data = nullptr;
};

// One tagged record of a container file. Owns its bytes (a tracked array of
// `size` bytes).
struct KESTRO_POF_PTAG_DATA {
  KESTRO_POF_PTAG_DATA() = default;
  KESTRO_POF_PTAG_DATA(const KESTRO_POF_PTAG_DATA&) = delete;
  KESTRO_POF_PTAG_DATA& operator=(const KESTRO_POF_PTAG_DATA&) = delete;
  ~KESTRO_POF_PTAG_DATA();

  uint16_t ptag = 0;
  uint32_t size = 0;
  uint8_t* data = nullptr;
};

// A container file in memory. ptag_count is the record count of the file,
// terminator included; datas holds the records in file order (tracked
// objects), without the terminator after an ordinary read.
struct KESTRO_SOF_CONTAINER {
  KESTRO_SOF_CONTAINER() = default;
  KESTRO_SOF_CONTAINER(const KESTRO_SOF_CONTAINER&) = delete;
  KESTRO_SOF_CONTAINER& operator=(const KESTRO_SOF_CONTAINER&) = delete;
  // Releases the records, last first.
  ~KESTRO_SOF_CONTAINER();

  uint8_t type[6] = {0, 0, 0, 0, 0, 0};
  uint16_t version = 0;
  uint32_t ptag_count = 0;
  std::list<KESTRO_POF_PTAG_DATA*> datas;
};

// The CRC-16 of each record's bytes (running value from 0) as read_sof_file
// found them, so that write_sof_file carries the file's CRC over a record it
// did not change without reading its bytes again. An entry holds only while
// its record keeps the very array and size it was read with: a caller that
// gives a record other bytes erases the record's entry first, and never
// changes bytes in place.
struct KESTRO_SOF_RECORD_CRC {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint16_t crc = 0;
};
using KESTRO_SOF_RECORD_CRCS = std::map<const KESTRO_POF_PTAG_DATA*, KESTRO_SOF_RECORD_CRC>;

// Minimum tool version of an image kind.
struct KESTRO_SOF_COMPATIBILITY {
  std::string family;          // or "ALL"
  std::string extension;       // or "ALL"
  uint32_t major_version = 0;  // below 256
  uint32_t minor_version = 0;  // below 16
  uint32_t qx_build = 0;       // below 4096: minimum build of the first build site
  uint32_t zv_build = 0;       // below 4096: minimum build of the second build site
  std::vector<uint32_t> features;
  std::string reason;  // appended to the incompatibility message
};

// Minimum tool versions per family and image kind; searched last row first.
// Defined with the compatibility checks in kestro/design_image.
extern const std::vector<KESTRO_SOF_COMPATIBILITY> KESTRO_SOF_COMPATIBILITIES;

// Tri-state bytes of the intosc and asic states.
constexpr uint8_t KESTRO_BYTE_HAS_NOT_INITIALIZE = 0;
constexpr uint8_t KESTRO_BYTE_BOOLEAN_FALSE = 1;
constexpr uint8_t KESTRO_BYTE_BOOLEAN_TRUE = 2;

// One row of the ptag-name table.
struct KESTRO_PTAG_NAME {
  uint16_t ptag;
  const char* name;
};
// Ptag names of container records, in id order (ids 10 to 16 have no row).
extern const std::vector<KESTRO_PTAG_NAME> KESTRO_PTAG_NAME_TABLE;

// Static operations on the design-image records; no data of its own.
class KESTRO_SOF_HELPER {
 public:
  // Records the first error of an image; a later one is only printed to
  // standard output. Type 0 or 21, an empty reason or an empty message is an
  // internal error.
  static void set_sof_error(KESTRO_SOF_ERROR_INFO& info, ZAV_KESTRO_GENERIC_ENUM reason_type, const std::string& reason,
                            const char* format, ...) __attribute__((format(printf, 4, 5)));

  // Copies through the serialised form of the data server.
  static void copy_device_info(const KESTRO_SOF_DEVICE_INFO& source, KESTRO_SOF_DEVICE_INFO& target);
  static void copy_error_info(const KESTRO_SOF_ERROR_INFO& source, KESTRO_SOF_ERROR_INFO& target);

  // Reads a whole ".sof", ".pmsf" or ".dmsf" file into an empty container.
  // Without keep_terminator the extension is required, the type must match
  // it and the terminator is dropped; with it any other extension is read
  // untested and the terminator stays last. Every malformation is an
  // internal error; a failed read leaves the container empty. With
  // `record_crcs`, it is given each record's CRC (for write_sof_file).
  static void read_sof_file(const std::string& file, KESTRO_SOF_CONTAINER& sof_data, bool keep_terminator,
                            KESTRO_SOF_RECORD_CRCS* record_crcs = nullptr);
  // The same reading and checks for a caller that only looks at some
  // records: `datas` holds the records whose ptag is in `ptags` (and the
  // terminator with keep_terminator); the bytes of every other record are
  // read for the file's CRC alone and nothing is allocated for them.
  // `ptag_count` is the file's count.
  static void read_sof_records(const std::string& file, KESTRO_SOF_CONTAINER& sof_data, bool keep_terminator,
                               const std::vector<uint16_t>& ptags);
  // The same over bytes already in memory. `extension_index` is 1, 2 or 3
  // for ".sof", ".pmsf", ".dmsf" (the type is tested) or 0 (not tested);
  // `file` names the image in messages.
  static void read_sof_data(const std::string& file, uint32_t extension_index, const uint8_t* data, uint32_t size,
                            KESTRO_SOF_CONTAINER& sof_data, bool keep_terminator);

  // Writes the container and a fresh terminator to `file` whole (a failure
  // leaves an earlier file as it was). Consumes the records: datas is empty
  // afterwards. A record with its entry in `record_crcs` is not read for
  // the CRC; the entries are used up with the records.
  static void write_sof_file(const std::string& file, KESTRO_SOF_CONTAINER& sof_data,
                             KESTRO_SOF_RECORD_CRCS* record_crcs = nullptr);
  // The bytes write_sof_file writes, appended to `out`; consumes the records
  // the same way.
  static void write_sof_data(KESTRO_SOF_CONTAINER& sof_data, std::vector<uint8_t>& out);

  // 1, 2 or 3 when `file` ends in ".sof", ".pmsf" or ".dmsf" in any letter
  // case (design-image extensions are compared so on every path); 0 for none.
  static uint32_t get_design_image_extension_index(const std::string& file);

  // The name of the first table row with that id, or "UNKNOWN".
  static std::string get_ptag_name(uint16_t ptag);

  // A new generic message tree of the options (the caller owns it; not
  // tracked), or null for none and for a message whose text form does not
  // parse back (unknown fields).
  static ZAV_PROTOBUF* convert_options_to_zav_protobuf(const PB::OPTIONS* option_data);

  // The members below read images through the design-image library and ask
  // the device queries; they are defined in kestro/design_image
  // (kestro_sof_helper_device.cpp, _vsection.cpp, _compat.cpp, _options.cpp).

  // Device information. Opens `file` (".sof", ".pmsf" or ".dmsf"), reads it
  // into a new sectors object and fills `info` (whose error message must be
  // empty): metadata, PCFs, family support, the version check and
  // "is_as_opn". A library error is recorded as "corrupted". With error_mode
  // 1 a recorded error, and with support_mode 1 an unsupported family (when
  // no error is recorded), is an internal error; otherwise the caller owns the
  // returned sectors object, also in lenient mode with an error recorded.
  static POF_SECTORS* read_device_info(const std::string& file, KESTRO_SOF_DEVICE_INFO& info,
                                       const std::string& device_pcf_override, uint32_t error_mode,
                                       uint32_t support_mode);
  // The same over an image already in memory. `file` names the image in
  // messages and gives its extension; the transport must be one that can be
  // read again (a memory transport), since the metadata fallback reads it a
  // second time.
  static POF_SECTORS* read_device_info(const std::string& file, POF_TRANSPORT* transport, KESTRO_SOF_DEVICE_INFO& info,
                                       const std::string& device_pcf_override, uint32_t error_mode,
                                       uint32_t support_mode);
  // Metadata, PCFs, support, version check and "is_as_opn" of an opened
  // image; without a device name in the sectors object the metadata come
  // from the metadata reader over `file`.
  static void read_metadata(POF_SECTORS* sectors, KESTRO_SOF_DEVICE_INFO& info, const std::string& file,
                            const std::string& device_pcf_override);
  // Device and family PCF from the device queries, else from the hard-coded
  // table or the override.
  static void set_device_pcfs(const std::string& device_name, KESTRO_SOF_BASIC_INFO& info,
                              const std::string& device_pcf_override);
  static void apply_hardcoded_device(const std::string& device_name, KESTRO_SOF_BASIC_INFO& info,
                                     const std::string& device_pcf_override);
  // "crc", "jtag_user_code" and "design_hash" (zero-padded to 32 bytes).
  static void read_design_values(POF_SECTORS* sectors, KESTRO_SOF_DEVICE_INFO& info);

  // Vsections: the three option messages (each pointer must point to null on
  // entry) and, in image order, every other vsection as a vdata record (the
  // list must be empty). All are new tracked objects owned by the caller; a
  // refusal hands out none of them.
  static void read_vsections(std::vector<KESTRO_SOF_VDATA*>& sof_vdata, PB::OPTIONS** option_data,
                             PB::OPTIONS** pr_option_data, PB::HANDOFF_HPS** hps_handoff, POF_SECTORS* sectors,
                             bool verbose);
  // One tracked data record per section of every sector with data, after an
  // optional swizzle (which wins over unswizzle) of the sectors object in
  // place. The list must be empty; a refusal leaves it empty. With RELEASE
  // a sector's sections are dropped once the records hold their bytes (where
  // the sectors object can drop them), so that an image's bytes are not held
  // twice; the caller then needs no section of `sectors` any more.
  enum class SECTIONS_AFTER_READ { KEEP, RELEASE };
  static void read_sof_data(std::vector<KESTRO_SOF_DATA*>& sof_data, POF_SECTORS* sectors, bool swizzle, bool unswizzle,
                            bool verbose, SECTIONS_AFTER_READ after = SECTIONS_AFTER_READ::KEEP);

  // Compatibility. The last table row of the family and the file's
  // extension, or null.
  static const KESTRO_SOF_COMPATIBILITY* find_compatibility(const std::string& family, const std::string& file);
  // Records "incompatible" when the creator names a tool older than the
  // table allows; a creator of another form passes.
  static void check_version_compatibility(const std::string& creator, const std::string& file,
                                          const std::string& family, KESTRO_SOF_ERROR_INFO& info);
  static void strip_creator_prefix(std::string& creator);
  // Takes "major.minor.update" off the front of `text`; false when it is not
  // there in that form.
  static bool parse_version(std::string& text, uint32_t& major, uint32_t& minor, uint32_t& update);
  // Records "incompatible" for the first required feature the table lacks.
  static void check_feature_compatibility(const std::string& file, const std::string& family,
                                          const PB::OPTIONS* option_data, KESTRO_SOF_ERROR_INFO& info);
  // The named values of the options and the power-management error.
  static void read_option_values(const PB::OPTIONS* option_data, KESTRO_SOF_DEVICE_INFO& info);
  // Folds one image's intosc and asic states into the run's tri-state bytes;
  // images that disagree are an internal error.
  static void get_intosc_and_asic_state(const PB::OPTIONS* option_data, uint8_t& intosc, uint8_t& asic);
};
