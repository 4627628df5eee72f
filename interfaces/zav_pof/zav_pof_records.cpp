// The rules of a design image's inner records, shared by its readers and
// its writer.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "zav_pof_codec.h"

namespace POF_CODEC {

namespace {

// Only lower-case ASCII letters, digits and underscore count, so "cnt_1" passes and "Cnt_1" fails;
// is_name also requires 1 to MAX_NAME characters.
bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

bool is_name(const std::string& s) {
  if (s.empty() || s.size() > MAX_NAME) return false;
  for (char c : s)
    if (!is_name_char(c)) return false;
  return true;
}

// Unlike is_name, an empty tile type passes, and any visible ASCII character except the space
// (0x21 to 0x7E) is allowed.
bool is_tile_type(const std::string& s) {
  if (s.size() > MAX_NAME) return false;
  for (char c : s)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

// The space (0x20) is allowed here, and the length limit is a fixed 255 rather than MAX_NAME.
bool is_vsection_name(const std::string& s) {
  if (s.empty() || s.size() > 255) return false;
  for (char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

}  // namespace

// Returns an empty string when the record is valid, otherwise the first problem found. seen is
// shared by all records of one META, so the (CNT name, x, y) key also catches a sector repeated in
// a later record; the key is inserted before the type checks run.
std::string check_sector_record(const POF_WIRE::SECTOR_RECORD& r,
                                std::set<std::tuple<std::string, DWORD, DWORD>>& seen) {
  if (!is_name(r.cnt_name())) return "CNT name is not 1 to 64 characters of a-z, 0-9, _";
  if (!is_tile_type(r.tile_type())) return "tile type is not 0 to 64 printable characters";
  if (r.x() > MAX_COORDINATE || r.y() > MAX_COORDINATE) return format("position x%u y%u is out of range", r.x(), r.y());
  if (!seen.insert(std::make_tuple(r.cnt_name(), r.x(), r.y())).second)
    return format("duplicate sector %s x%u y%u", r.cnt_name().c_str(), r.x(), r.y());
  if (r.types_size() < 1 || r.types_size() > static_cast<int>(MAX_SECTION_TYPES))
    return format("%d section types", r.types_size());
  // Maps each declared section type id to its declared size, for matching the sections below.
  std::map<DWORD, DWORD> sizes;
  for (const POF_WIRE::SECTION_TYPE& t : r.types()) {
    if (t.id() > MAX_SECTION_ID) return format("section type id %u is out of range", t.id());
    if (!sizes.emplace(t.id(), t.size()).second) return format("duplicate section type %u", t.id());
    if (!is_name(t.data_name())) return format("section type %u has a bad data name", t.id());
    if (t.size() < 1 || t.size() > MAX_SECTION) return format("section type %u has size %u", t.id(), t.size());
  }
  // Sections may cover only some of the declared types, each at most once, and only when the
  // record has data.
  if (!r.has_data() && r.sections_size() > 0) return "sections without data";
  if (r.sections_size() > r.types_size()) return format("%d sections for %d types", r.sections_size(), r.types_size());
  std::set<DWORD> ids;
  for (const POF_WIRE::SECTION& s : r.sections()) {
    auto type = sizes.find(s.id());
    if (type == sizes.end()) return format("section %u is not declared", s.id());
    if (!ids.insert(s.id()).second) return format("duplicate section %u", s.id());
    // A section must be exactly its type's declared size: type 2 of size 16 with a 15-byte section
    // 2 gives "section 2 has 15 bytes, its type says 16".
    if (s.data().size() != type->second)
      return format("section %u has %zu bytes, its type says %u", s.id(), s.data().size(), type->second);
  }
  return "";
}

// Only the first failure is reported, numbered from 1, so a duplicate in the third record reads
// "sector record 3: duplicate sector ...".
std::string check_meta(const POF_WIRE::META& m) {
  if (m.sectors_size() < 1 || m.sectors_size() > static_cast<int>(MAX_SECTOR_RECORDS))
    return format("%d sector records", m.sectors_size());
  std::set<std::tuple<std::string, DWORD, DWORD>> seen;
  for (int i = 0; i < m.sectors_size(); ++i) {
    const std::string detail = check_sector_record(m.sectors(i), seen);
    if (!detail.empty()) return format("sector record %d: ", i + 1) + detail;
  }
  // Only swizzler values 0 and 1 pass.
  if (m.swizzler() > 1) return format("swizzler %u", m.swizzler());
  if (m.comment().size() > MAX_TEXT) return format("comment of %zu bytes", m.comment().size());
  for (int i = 0; i < m.devices_size(); ++i) {
    if (!is_name(m.devices(i))) return format("device %d is not 1 to 64 characters of a-z, 0-9, _", i + 1);
  }
  return "";
}

std::string check_vsection_record(const POF_WIRE::VSECTION_RECORD& r) {
  if (!is_vsection_name(r.name())) return "name is not 1 to 255 printable characters";
  return "";
}

// Keeps the bytes before the first zero byte, or all of them if there is none: data "AB\0C" of
// size 4 gives "AB".
std::string text_of(const RECORD_VIEW& r) {
  const BYTE* zero = static_cast<const BYTE*>(std::memchr(r.data, 0, r.size));
  return std::string(reinterpret_cast<const char*>(r.data), zero == nullptr ? r.size : zero - r.data);
}

// seen counts each ptag across calls for one image, so a tag's second record is "repeated"
// whatever its size; tags not listed below are only counted.
std::string check_simple_record(const RECORD_VIEW& r, std::map<WORD, DWORD>& seen) {
  if (++seen[r.ptag] > 1) return "repeated";
  switch (r.ptag) {
    case PTAG_CREATOR:
    case PTAG_DEVICE_NAME:
    case PTAG_COMMENT:
      if (r.size > MAX_TEXT) return format("text of %u bytes", r.size);
      break;
    case PTAG_JTAG_USER:
    case PTAG_POFID:
    case PTAG_PROG_MODE:
      if (r.size != 4) return format("size %u, expected 4", r.size);
      break;
    case PTAG_DESIGN_HASH:
      if (r.size > MAX_DESIGN_HASH) return format("design hash of %u bytes", r.size);
      break;
    default:
      break;
  }
  return "";
}

// The records read_sof interprets; any other is an extra record.
constexpr WORD INTERPRETED_PTAGS[] = {PTAG_CREATOR, PTAG_DEVICE_NAME, PTAG_COMMENT,          PTAG_JTAG_USER,
                                      PTAG_POFID,   PTAG_PROG_MODE,   PTAG_HEADER_EXTENSION, PTAG_VSECTION,
                                      PTAG_SECTOR,  PTAG_DESIGN_HASH};

// Linear search over the ten tags in the table.
bool is_interpreted_ptag(WORD ptag) {
  return std::find(std::begin(INTERPRETED_PTAGS), std::end(INTERPRETED_PTAGS), ptag) != std::end(INTERPRETED_PTAGS);
}

// A subset of the interpreted tags: JTAG user, header extension, vsection, sector and design hash
// are excluded.
bool is_metadata_ptag(WORD ptag) {
  return ptag == PTAG_CREATOR || ptag == PTAG_DEVICE_NAME || ptag == PTAG_COMMENT || ptag == PTAG_POFID ||
         ptag == PTAG_PROG_MODE;
}

// Chains one CRC-32 over every section's data, sector by sector and, within a sector, in the order
// get_section_set yields ids, so reordering sections changes the result.
uint32_t section_crc(const POF_SECTORS& sectors) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (DWORD i = 0; i < sectors.get_sector_count(); ++i) {
    const POF_SECTOR* sector = sectors.get_sector(i);
    for (DWORD id : sector->get_section_set()) {
      const POF_SECTION* section = sector->get_section(id);
      // zlib takes 32-bit lengths; sections are at most 256 MiB.
      crc = crc32(crc, section->get_data(), section->get_size());
    }
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace POF_CODEC
