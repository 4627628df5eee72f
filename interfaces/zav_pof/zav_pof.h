// zav_pof: design-image parsing and writing. The data holders of one image
// (metadata, sectors with their sections, vsections, extra records, the
// swizzler and the CRC object), file and memory transports, and the I/O
// factory that reads and writes our images. No call lets an exception out; a
// failure is a false/NULL return with the factory's last-error text.
#pragma once
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "rux_types.h"

class WEP_ZIFSTREAM;
class WEP_ZOFSTREAM;
class POF_SECTORS;

// The CRC-32 of the image's section bytes as stored in the file.
class POF_CRC {
 public:
  DWORD get_value() const { return m_value; }
  void set_value(DWORD value) { m_value = value; }

 private:
  DWORD m_value = 0;
};

class POF_SECTION_TYPE {
 public:
  POF_SECTION_TYPE(DWORD id, std::string data_name, DWORD row, DWORD col, DWORD size);
  DWORD get_section() const { return m_id; }  // the section id
  const std::string& get_data_name() const { return m_data_name; }
  DWORD get_size() const { return m_size; }  // bytes
  DWORD get_row() const { return m_row; }
  DWORD get_col() const { return m_col; }

 private:
  DWORD m_id;
  std::string m_data_name;
  DWORD m_row;
  DWORD m_col;
  DWORD m_size;
};

class POF_TYPE_SECTOR {
 public:
  POF_TYPE_SECTOR(std::string cnt_name, std::string tile_type, DWORD x, DWORD y,
                  const std::vector<POF_SECTION_TYPE>& types);
  DWORD get_x() const { return m_x; }
  DWORD get_y() const { return m_y; }
  const std::string& get_cnt_name() const { return m_cnt_name; }
  const std::string& get_tile_type() const { return m_tile_type; }
  DWORD get_n_blocks() const { return static_cast<DWORD>(m_types.size()); }  // number of section types
  const std::set<DWORD>& get_section_set() const { return m_ids; }           // ascending
  const POF_SECTION_TYPE* get_section_type(DWORD id) const;                  // NULL for an id not declared

 private:
  std::string m_cnt_name;
  std::string m_tile_type;
  DWORD m_x;
  DWORD m_y;
  std::vector<POF_SECTION_TYPE> m_types;
  std::set<DWORD> m_ids;
};

class POF_SECTION {
 public:
  explicit POF_SECTION(const POF_SECTION_TYPE& type) : m_type(type), m_data(type.get_size(), '\0') {}
  // The stand-in's own: takes over bytes of exactly the type's size (a read
  // image's parsed bytes, so they are not copied a second time).
  POF_SECTION(const POF_SECTION_TYPE& type, std::string&& bytes) : m_type(type), m_data(std::move(bytes)) {}
  const POF_SECTION_TYPE& get_section_type() const { return m_type; }
  BYTE* get_data() { return reinterpret_cast<BYTE*>(&m_data[0]); }  // get_size() writable bytes
  const BYTE* get_data() const { return reinterpret_cast<const BYTE*>(m_data.data()); }
  DWORD get_size() const { return m_type.get_size(); }

 private:
  const POF_SECTION_TYPE& m_type;
  std::string m_data;  // a string, so that a parsed message's bytes can move in
};

class POF_SECTOR {
 public:
  POF_SECTOR(const POF_TYPE_SECTOR& type, bool has_data) : m_type(type), m_has_data(has_data) {}
  bool has_data() const { return m_has_data; }
  const std::set<DWORD>& get_section_set() const { return m_ids; }  // ids of the sections present
  POF_SECTION* get_section(DWORD id);                               // NULL for an id not present
  const POF_SECTION* get_section(DWORD id) const;
  // Composition: a zero-filled section; NULL without data, or when the id is
  // not declared or already present.
  POF_SECTION* add_section(DWORD id);
  // The stand-in's own: the same with the section's bytes taken over; NULL
  // also when their size is not the type's (the bytes are then untouched).
  POF_SECTION* add_section(DWORD id, std::string&& bytes);
  // The stand-in's own: drops every section, so that their bytes go back;
  // the sector keeps its shape and holds no section afterwards.
  void release_sections();

 private:
  const POF_TYPE_SECTOR& m_type;
  bool m_has_data;
  std::map<DWORD, std::unique_ptr<POF_SECTION>> m_sections;
  std::set<DWORD> m_ids;
};

class POF_IVSECTION {
 public:
  enum TYPE : DWORD { T_FIRMWARE = 0, T_OPTIONS = 1, T_DEBUG_FILES = 2, T_CORE_STRINGS = 3 };
  enum SUBTYPE : DWORD { FIRMWARE_CODE = 0, FIRMWARE_DATA = 1, OPTIONS_GENERIC = 10, OPTIONS_PARTIAL_RECONFIG = 11 };
  POF_IVSECTION(std::string name, DWORD type, DWORD subtype, std::vector<BYTE> data);
  const std::string& get_name() const { return m_name; }
  DWORD get_type() const { return m_type; }
  DWORD get_subtype() const { return m_subtype; }
  const BYTE* get_data() const { return m_data.empty() ? nullptr : m_data.data(); }  // NULL when the size is 0
  DWORD get_size() const { return static_cast<DWORD>(m_data.size()); }

 private:
  std::string m_name;
  DWORD m_type;
  DWORD m_subtype;
  std::vector<BYTE> m_data;
};

// Kind 1, bit rotation of every section byte of every sector with data:
// swizzle rotates left by one, unswizzle right by one.
class POF_SWIZZLER {
 public:
  explicit POF_SWIZZLER(POF_SECTORS& owner) : m_owner(owner) {}
  DWORD get_kind() const { return 1; }
  void swizzle();
  void unswizzle();

 private:
  POF_SECTORS& m_owner;
};

struct POF_RECORD {
  WORD ptag;
  std::vector<BYTE> data;
};

class POF_SECTORS {
 public:
  POF_SECTORS();
  ~POF_SECTORS();
  POF_SECTORS(const POF_SECTORS&) = delete;
  POF_SECTORS& operator=(const POF_SECTORS&) = delete;

  // metadata
  const std::string& get_device_name() const { return m_device_name; }  // from the header extension
  const std::string& get_creator() const { return m_creator; }          // ptag 1
  const std::string& get_text3() const { return m_text3; }
  const std::string& get_text4() const { return m_text4; }
  const std::string& get_comment() const { return m_comment; }          // ptag 3
  DWORD get_pofid() const { return m_pofid; }                           // ptag 23
  DWORD get_legacy_prog_mode() const { return m_legacy_prog_mode; }     // ptag 52
  DWORD get_jtag_user_code() const { return m_jtag_user_code; }         // ptag 19
  const std::string& get_design_hash() const { return m_design_hash; }  // ptag 59; "" when none
  const POF_CRC& get_crc() const { return m_crc; }
  void set_creator(const std::string& text) { m_creator = text; }
  void set_device_name(const std::string& text) { m_device_name = text; }
  void set_comment(const std::string& text) { m_comment = text; }
  // layout: type sector i and sector i describe the same sector record
  DWORD get_type_sector_count() const { return static_cast<DWORD>(m_type_sectors.size()); }
  const POF_TYPE_SECTOR* get_type_sector(DWORD i) const;  // NULL when i is out of range
  DWORD get_sector_count() const { return static_cast<DWORD>(m_sectors.size()); }
  POF_SECTOR* get_sector(DWORD i);  // NULL when i is out of range
  const POF_SECTOR* get_sector(DWORD i) const;
  const std::vector<POF_IVSECTION>& get_vsections() const { return m_vsections; }  // in file order
  POF_SWIZZLER* get_swizzler() { return m_swizzler.get(); }                        // NULL when none
  // container and extras
  DWORD get_container_kind() const { return m_container_kind; }
  WORD get_container_version() const { return m_container_version; }
  const std::vector<POF_RECORD>& get_extra_records() const { return m_extra_records; }
  // composition
  void set_text3(const std::string& text) { m_text3 = text; }
  void set_text4(const std::string& text) { m_text4 = text; }
  void set_pofid(DWORD value) { m_pofid = value; }
  void set_legacy_prog_mode(DWORD value) { m_legacy_prog_mode = value; }
  void set_jtag_user_code(DWORD value) { m_jtag_user_code = value; }
  void set_design_hash(const std::string& bytes) { m_design_hash = bytes; }
  void set_swizzler_kind(DWORD kind);
  DWORD add_sector(const std::string& cnt_name, const std::string& tile_type, DWORD x, DWORD y,
                   const std::vector<POF_SECTION_TYPE>& types, bool has_data);  // returns its index
  void add_vsection(POF_IVSECTION v) { m_vsections.push_back(std::move(v)); }
  void add_extra_record(POF_RECORD r) { m_extra_records.push_back(std::move(r)); }

  // The stand-in's own: container kind and version of a read image, the CRC
  // object, and whether anything was filled in.
  void set_container(DWORD kind, WORD version) {
    m_container_kind = kind;
    m_container_version = version;
  }
  void set_crc(DWORD value) { m_crc.set_value(value); }
  DWORD get_swizzler_kind() const { return m_swizzler_kind; }
  bool is_empty() const;
  void clear();
  // The stand-in's own: what read_sof does with the records it does not
  // interpret. True (the default): they become extra records, byte for byte,
  // for an image that is written again. False: a reader that only looks
  // steps over them, and their bytes are read for the CRC-16 alone, never
  // kept. A setting of the object, kept by clear().
  void set_keep_extra_records(bool keep) { m_keep_extra_records = keep; }
  bool get_keep_extra_records() const { return m_keep_extra_records; }

 private:
  std::string m_device_name, m_creator, m_text3, m_text4, m_comment, m_design_hash;
  DWORD m_pofid = 0;
  DWORD m_legacy_prog_mode = 0;
  DWORD m_jtag_user_code = 0;
  POF_CRC m_crc;
  std::vector<std::unique_ptr<POF_TYPE_SECTOR>> m_type_sectors;
  std::vector<std::unique_ptr<POF_SECTOR>> m_sectors;
  std::vector<POF_IVSECTION> m_vsections;
  std::vector<POF_RECORD> m_extra_records;
  std::unique_ptr<POF_SWIZZLER> m_swizzler;
  DWORD m_swizzler_kind = 0;
  DWORD m_container_kind = 0;
  WORD m_container_version = 0;
  bool m_keep_extra_records = true;
};

// The metadata reader's result.
class POF_METADATA {
 public:
  const std::string& get_device_name() const { return m_device_name; }
  const std::string& get_creator() const { return m_creator; }
  const std::string& get_text3() const { return m_text3; }  // always "" (the legacy records carry none)
  const std::string& get_text4() const { return m_text4; }
  const std::string& get_comment() const { return m_comment; }
  DWORD get_pofid() const { return m_pofid; }
  DWORD get_legacy_prog_mode() const { return m_legacy_prog_mode; }

 private:
  friend class POF_IO_FACTORY;
  std::string m_device_name, m_creator, m_text3, m_text4, m_comment;
  DWORD m_pofid = 0;
  DWORD m_legacy_prog_mode = 0;
};

// A parsed meta description ("sof_meta.pb"): the sector layout a debug image
// of a device is built on. Made by POF_IIO_FACTORY::parse_meta.
class POF_META {
 public:
  // False (also the state of a new meta): build_sectors zero-fills every
  // section. True: it copies the payloads the meta's records carry.
  void prepare(bool keep_payload) { m_keep_payload = keep_payload; }
  const std::string& get_comment() const { return m_comment; }
  DWORD get_sector_count() const { return static_cast<DWORD>(m_sectors.size()); }
  // The stand-in's own: the device PCFs served and the swizzler kind.
  const std::vector<std::string>& get_devices() const { return m_devices; }
  DWORD get_swizzler_kind() const { return m_swizzler; }

 private:
  friend class POF_IO_FACTORY;
  struct SECTOR {
    std::string cnt_name, tile_type;
    DWORD x = 0, y = 0;
    std::vector<POF_SECTION_TYPE> types;
    std::map<DWORD, std::string> payloads;  // section id -> bytes carried by the record
  };
  std::string m_comment;
  std::vector<std::string> m_devices;
  DWORD m_swizzler = 0;
  std::vector<SECTOR> m_sectors;
  bool m_keep_payload = false;
};

// Input; never owns the stream.
class POF_TRANSPORT {
 public:
  explicit POF_TRANSPORT(WEP_ZIFSTREAM* in) : m_stream(in) {}
  explicit POF_TRANSPORT(std::vector<BYTE> bytes) : m_bytes(std::move(bytes)), m_memory(true) {}
  // The stand-in's own: the whole input, read from a stream into `storage`
  // after what it holds until it holds `limit` bytes; false on a read error.
  // A memory transport gives its own bytes.
  bool read_all(std::vector<BYTE>& storage, size_t limit, const BYTE*& data, size_t& size);
  // The stand-in's own: the size of a stream on a regular file, from the open
  // file before anything is read; false for a memory transport or a stream
  // whose size is not known up front.
  bool get_file_size(uint64_t& size) const;
  // The stand-in's own: the stream's next `size` bytes into `into`; false on
  // a read error or an early end.
  bool read_exact(BYTE* into, size_t size);
  // The stand-in's own: true when the stream has nothing left to read.
  bool at_end();

 private:
  WEP_ZIFSTREAM* m_stream = nullptr;
  std::vector<BYTE> m_bytes;
  bool m_memory = false;
};

// Output; never owns the stream.
class POF_TRANSPORT_WRITER {
 public:
  explicit POF_TRANSPORT_WRITER(WEP_ZOFSTREAM* out) : m_stream(out) {}
  explicit POF_TRANSPORT_WRITER(std::vector<BYTE>* out) : m_memory(out) {}  // appends to *out
  std::string get_path() const;                                             // the stream's path; "" for memory
  // The stand-in's own: false when the bytes could not be written.
  bool write(const BYTE* data, size_t size);

 private:
  friend class POF_IO_FACTORY;  // writes a memory output in place
  WEP_ZOFSTREAM* m_stream = nullptr;
  std::vector<BYTE>* m_memory = nullptr;
};

class POF_ITRANSPORT_FACTORY {
 public:
  virtual ~POF_ITRANSPORT_FACTORY();
  virtual POF_TRANSPORT* create_transport(WEP_ZIFSTREAM* in) = 0;  // NULL for a NULL or closed stream
  virtual POF_TRANSPORT_WRITER* create_transport_writer(WEP_ZOFSTREAM* out) = 0;
};

class POF_IIO_FACTORY {
 public:
  virtual ~POF_IIO_FACTORY();
  virtual POF_SECTORS* new_sectors() = 0;                                     // empty; caller deletes
  virtual bool read_sof(POF_TRANSPORT* in, POF_SECTORS* sectors) = 0;         // all of an image
  virtual POF_METADATA* new_metadata() = 0;                                   // empty; caller deletes
  virtual bool read_metadata(POF_TRANSPORT* in, POF_METADATA* metadata) = 0;  // the legacy metadata records
  virtual std::string get_last_error() const = 0;
  // A meta description in wire form; NULL on failure. `strict` applies every
  // value rule, else only the wire form and the format are checked. Caller
  // deletes.
  virtual POF_META* parse_meta(const std::vector<BYTE>& bytes, bool strict) = 0;
  // A new sectors object with one sector per meta record, every declared
  // section present; NULL on failure. Caller deletes.
  virtual POF_SECTORS* build_sectors(POF_META* meta) = 0;
  virtual bool write_sof(POF_TRANSPORT_WRITER* out, POF_SECTORS* sectors, DWORD version = 0, DWORD flags = 0,
                         int kind = -1) = 0;
};

// The report parser's result: one line per checking step, each ended by
// "\n"; every line also goes to the stream given at construction.
class POF_REPORT_PARSER {
 public:
  explicit POF_REPORT_PARSER(std::ostream& report) : m_stream(report) {}
  const std::string& get_report() const { return m_report; }
  // The stand-in's own: appends one line.
  void add_line(const std::string& line);

 private:
  std::ostream& m_stream;
  std::string m_report;
};

class POF_IPARSER_FACTORY {
 public:
  virtual ~POF_IPARSER_FACTORY();
  virtual POF_REPORT_PARSER* create_report_parser(std::ostream& report) = 0;  // caller deletes
  // Runs the checks of read_sof and reports each step; true for "Result: PASS".
  virtual bool parse(POF_TRANSPORT* in, POF_REPORT_PARSER* parser) = 0;
};

POF_ITRANSPORT_FACTORY* pof_get_transport_factory();  // process-wide; never NULL; never deleted
POF_IIO_FACTORY* pof_get_io_factory();                // the stand-in's class is POF_IO_FACTORY
POF_IPARSER_FACTORY* pof_get_parser_factory();

// Test seams: return the previous factory; NULL restores the stand-in's.
POF_ITRANSPORT_FACTORY* pof_override_transport_factory(POF_ITRANSPORT_FACTORY* f);
POF_IIO_FACTORY* pof_override_io_factory(POF_IIO_FACTORY* f);
POF_IPARSER_FACTORY* pof_override_parser_factory(POF_IPARSER_FACTORY* f);

// Extras of the stand-in (builder, tests; the library does not call them).
// The design-image CRC-16: the same results as the common library's.
WORD pof_crc16(const BYTE* data, size_t count, WORD init, bool final);
// The records of an image in writing order, without the terminator.
bool pof_encode_records(const POF_SECTORS& s, std::vector<POF_RECORD>& out, std::string& error);
// Header, records and terminator, appended to `out`.
void pof_encode_container(DWORD kind, WORD version, const std::vector<POF_RECORD>& records, std::vector<BYTE>& out);
