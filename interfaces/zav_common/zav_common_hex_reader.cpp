// The hex-record reader: parses text in place, line by line, without copying
// a line; the bytes of all data records go to one buffer of the reader.
#include "zav_common_hex_reader.h"

#include <algorithm>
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

// Value of each hexadecimal digit, 0xFF for every other byte.
struct HEX_TABLE {
  BYTE value[256];
  HEX_TABLE() {
    for (int c = 0; c < 256; ++c) value[c] = 0xFF;
    for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<BYTE>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<BYTE>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<BYTE>(c - 'A' + 10);
  }
};
const HEX_TABLE HEX;

}  // namespace

void RODIR_HEX_READER::drop_records() {
  m_records.clear();
  m_bytes.clear();
  m_read = false;
}

bool RODIR_HEX_READER::set_file(const std::string& path) {
  drop_records();
  m_text.reset();
  m_text_size = 0;
  m_error.clear();
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!ZAV_COMMON::zav_open_input_bin_file(path, data, size)) {
    m_error = "cannot read " + path;
    return false;
  }
  // The buffer read is the text: no second copy of a large file.
  m_text.reset(data);
  m_text_size = size;
  return true;
}

void RODIR_HEX_READER::set_data(const BYTE* data, DWORD size) {
  drop_records();
  m_error.clear();
  m_text.reset();
  m_text_size = 0;
  if (data == nullptr || size == 0) return;
  m_text.reset(new BYTE[size]);
  std::memcpy(m_text.get(), data, size);
  m_text_size = size;
}

bool RODIR_HEX_READER::read_hex_file(bool, bool) {
  drop_records();
  m_error.clear();
  const BYTE* const text = m_text.get();
  const uint64_t text_size = m_text_size;
  // Data bytes are at most half the text, so this one reservation is never
  // outgrown and a record's pointer into it stays valid. One record at most
  // per line.
  m_bytes.reserve(text_size / 2);
  uint64_t lines = 1;
  for (const BYTE* at = text; at != nullptr && at < text + text_size; ++lines) {
    at = static_cast<const BYTE*>(std::memchr(at, '\n', static_cast<size_t>(text + text_size - at)));
    if (at != nullptr) ++at;
  }
  // A record line holds at least 11 characters and its line end.
  m_records.reserve(static_cast<size_t>(std::min<uint64_t>(lines, text_size / (MIN_RECORD_CHARS + 1) + 1)));
  auto fail = [&](std::string why) {
    drop_records();
    m_error = std::move(why);
    return false;
  };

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
    // One pass decodes the pairs of a line that can be a record; a longer
    // line is only checked, its count cannot match.
    const uint64_t pairs = (length - 1) / 2;
    BYTE bad = 0;
    BYTE sum = 0;
    if (pairs <= sizeof(record)) {
      for (uint64_t i = 0; i < pairs; ++i) {
        const BYTE high = HEX.value[line[1 + 2 * i]], low = HEX.value[line[2 + 2 * i]];
        bad |= static_cast<BYTE>(high | low);
        record[i] = static_cast<BYTE>(high << 4 | (low & 0x0F));
        sum = static_cast<BYTE>(sum + record[i]);
      }
    } else {
      for (uint64_t i = 1; i < length; ++i) bad |= HEX.value[line[i]];
    }
    if (bad & 0xF0) return fail(stl_sprintf("line %u holds a character that is not hexadecimal", line_number));
    const DWORD count = static_cast<DWORD>(HEX.value[line[1]] << 4 | HEX.value[line[2]]);
    if (pairs != count + RECORD_OVERHEAD)
      return fail(stl_sprintf("line %u announces %u data bytes but holds %llu", line_number, count,
                              static_cast<unsigned long long>(pairs - RECORD_OVERHEAD)));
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
      const BYTE* stored = m_bytes.data() + m_bytes.size();
      m_bytes.insert(m_bytes.end(), data, data + count);
      m_records.push_back(RODIR_HEX_RECORD{offset, offset + count - 1, static_cast<DWORD>(base), stored});
    } else if (type == TYPE_END) {
      break;
    } else if (type == TYPE_SEGMENT_BASE || type == TYPE_LINEAR_BASE) {
      if (count != 2) return fail(stl_sprintf("line %u: a base-address record must hold 2 bytes", line_number));
      const uint64_t value = static_cast<uint64_t>(data[0]) << 8 | data[1];
      base = type == TYPE_SEGMENT_BASE ? value << 4 : value << 16;
    }
  }
  m_read = true;
  return true;
}
