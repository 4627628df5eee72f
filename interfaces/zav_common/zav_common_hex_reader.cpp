// The hex-record reader: parses text in place, line by line, without copying
// a line; the bytes of all data records go to one buffer of the reader.
#include "zav_common_hex_reader.h"

#include <cstring>
#include <memory>

#include "rux_mem.h"
#include "zav_common.h"

namespace {

// A record is ':' and at least five bytes: count, two address bytes, type and
// checksum.
constexpr uint64_t RECORD_OVERHEAD = 5;
constexpr uint64_t MIN_RECORD_CHARS = 1 + 2 * RECORD_OVERHEAD;
constexpr BYTE TYPE_DATA = 0x00, TYPE_END = 0x01, TYPE_SEGMENT_BASE = 0x02, TYPE_LINEAR_BASE = 0x04;
constexpr uint64_t ADDRESS_LIMIT = 0xFFFFFFFFull;

bool is_blank(BYTE c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int hex_digit(BYTE c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void RODIR_HEX_READER::drop_records() {
  m_records.clear();
  m_bytes.clear();
  m_read = false;
}

bool RODIR_HEX_READER::set_file(const std::string& path) {
  drop_records();
  m_text.clear();
  m_error.clear();
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!ZAV_COMMON::zav_open_input_bin_file(path, data, size)) {
    m_error = "cannot read " + path;
    return false;
  }
  const std::unique_ptr<BYTE[]> owner(data);
  if (size > 0) m_text.assign(data, data + size);
  return true;
}

void RODIR_HEX_READER::set_data(const BYTE* data, DWORD size) {
  drop_records();
  m_error.clear();
  m_text.clear();
  if (data != nullptr && size > 0) m_text.assign(data, data + size);
}

bool RODIR_HEX_READER::read_hex_file(bool, bool) {
  drop_records();
  m_error.clear();
  // Data bytes are at most half the text; one reservation keeps the record
  // pointers, set at the end, valid.
  m_bytes.reserve(m_text.size() / 2);
  std::vector<uint64_t> offsets;
  auto fail = [&](std::string why) {
    drop_records();
    m_error = std::move(why);
    return false;
  };

  const BYTE* const text = m_text.data();
  const uint64_t text_size = m_text.size();
  uint64_t base = 0;
  uint64_t pos = 0;
  DWORD line_number = 0;
  BYTE record[RECORD_OVERHEAD + 255];
  while (pos < text_size) {
    const void* newline = std::memchr(text + pos, '\n', static_cast<size_t>(text_size - pos));
    const uint64_t end =
        newline != nullptr ? static_cast<uint64_t>(static_cast<const BYTE*>(newline) - text) : text_size;
    uint64_t first = pos, last = end;
    pos = end + 1;
    ++line_number;
    while (first < last && is_blank(text[first])) ++first;
    while (last > first && is_blank(text[last - 1])) --last;
    if (first == last) continue;
    const BYTE* line = text + first;
    const uint64_t length = last - first;
    if (line[0] != ':' || length < MIN_RECORD_CHARS || (length - 1) % 2 != 0)
      return fail(stl_sprintf("line %u is not a hex record", line_number));
    for (uint64_t i = 1; i < length; ++i) {
      if (hex_digit(line[i]) < 0)
        return fail(stl_sprintf("line %u holds a character that is not hexadecimal", line_number));
    }
    const uint64_t pairs = (length - 1) / 2;
    const DWORD count = static_cast<DWORD>(hex_digit(line[1]) << 4 | hex_digit(line[2]));
    if (pairs != count + RECORD_OVERHEAD)
      return fail(stl_sprintf("line %u announces %u data bytes but holds %llu", line_number, count,
                              static_cast<unsigned long long>(pairs - RECORD_OVERHEAD)));
    BYTE sum = 0;
    for (uint64_t i = 0; i < pairs; ++i) {
      record[i] = static_cast<BYTE>(hex_digit(line[1 + 2 * i]) << 4 | hex_digit(line[2 + 2 * i]));
      sum = static_cast<BYTE>(sum + record[i]);
    }
    if (sum != 0) return fail(stl_sprintf("line %u has a bad checksum", line_number));
    const DWORD offset = static_cast<DWORD>(record[1]) << 8 | record[2];
    const BYTE type = record[3];
    const BYTE* data = record + 4;
    if (type == TYPE_DATA) {
      if (count == 0) continue;
      const uint64_t last_address = base + offset + count - 1;
      if (last_address > ADDRESS_LIMIT)
        return fail(stl_sprintf("line %u: data up to address 0x%llX lie beyond 32 bits", line_number,
                                static_cast<unsigned long long>(last_address)));
      offsets.push_back(m_bytes.size());
      m_bytes.insert(m_bytes.end(), data, data + count);
      m_records.push_back(RODIR_HEX_RECORD{offset, offset + count - 1, static_cast<DWORD>(base), nullptr});
    } else if (type == TYPE_END) {
      break;
    } else if (type == TYPE_SEGMENT_BASE || type == TYPE_LINEAR_BASE) {
      if (count != 2) return fail(stl_sprintf("line %u: a base-address record must hold 2 bytes", line_number));
      const uint64_t value = static_cast<uint64_t>(data[0]) << 8 | data[1];
      base = type == TYPE_SEGMENT_BASE ? value << 4 : value << 16;
    }
  }
  for (size_t i = 0; i < m_records.size(); ++i) m_records[i].data = m_bytes.data() + offsets[i];
  m_read = true;
  return true;
}
