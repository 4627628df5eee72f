// The hex-record reader of the tool family: ":LLAAAATT<data>CC" lines with
// checked checksums. Record types 00 (data), 01 (end), 02 (segment base) and
// 04 (linear base) are read; 03 and 05 (start addresses) and every other type
// are accepted and ignored; lines after the end record are not read.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "rux_types.h"

// One data record: `data` holds last_address - first_address + 1 bytes that
// belong at address_base + first_address. first_address is the record's own
// 16-bit offset; address_base comes from the latest base record.
struct RODIR_HEX_RECORD {
  DWORD first_address;
  DWORD last_address;
  DWORD address_base;
  const BYTE* data;  // owned by the reader
};

class RODIR_HEX_READER {
 public:
  RODIR_HEX_READER() = default;
  RODIR_HEX_READER(const RODIR_HEX_READER&) = delete;
  RODIR_HEX_READER& operator=(const RODIR_HEX_READER&) = delete;

  // Reads the whole file as the text to parse. False, with the reason in
  // get_error, when it cannot be read; the previous records are dropped
  // either way.
  bool set_file(const std::string& path);
  // Takes a copy of `size` bytes of text to parse (null only with size 0).
  void set_data(const BYTE* data, DWORD size);

  // Parses the text. True with the record list; false with no list at all
  // and the reason, which names the line, in get_error. Both flags are
  // accepted and ignored: the library calls it with (false, false).
  bool read_hex_file(bool flag0, bool flag1);

  // The data records of the last successful read in file order, or null.
  // Records with no bytes are not listed; every record ends at or below
  // 0xFFFFFFFF.
  const std::vector<RODIR_HEX_RECORD>* get_hex_records() const { return m_read ? &m_records : nullptr; }
  const std::string& get_error() const { return m_error; }

 private:
  void drop_records();

  std::unique_ptr<BYTE[]> m_text;
  DWORD m_text_size = 0;
  std::vector<BYTE> m_bytes;
  std::vector<RODIR_HEX_RECORD> m_records;
  bool m_read = false;
  std::string m_error;
};
