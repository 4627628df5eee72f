// Writing a design image: its records, checked, in writing order, into a
// list or straight into a container.
#include <new>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pof_wire.pb.h"
#include "zav_pof.h"
#include "zav_pof_container.h"

namespace POF_CODEC {

namespace {

// Collects the records (pof_encode_records).
class RECORD_LIST : public RECORD_SINK {
 public:
  explicit RECORD_LIST(std::vector<POF_RECORD>& records) : m_records(records) {}
  void add(WORD ptag, const BYTE* data, size_t size) override {
    m_records.push_back({ptag, std::vector<BYTE>(data, data + size)});
  }
  // Pushes a zero-filled record of `size` bytes first, then serialises into it from the message's
  // cached sizes, so `size` must be the ByteSizeLong just computed for this message; true only
  // when exactly `size` bytes were written, and a size of 0 needs no serialising.
  bool add(WORD ptag, const google::protobuf::MessageLite& message, size_t size) override {
    m_records.push_back({ptag, std::vector<BYTE>(size)});
    return size == 0 ||
           message.SerializeWithCachedSizesToArray(m_records.back().data.data()) == m_records.back().data.data() + size;
  }

 private:
  std::vector<POF_RECORD>& m_records;
};

// Ptags the readers interpret; an extra record may not use them, or the
// image would read back differently.
bool is_reserved_ptag(WORD ptag) { return ptag == 0 || ptag == TERMINATOR || is_interpreted_ptag(ptag); }

void add_text(RECORD_SINK& sink, WORD ptag, const std::string& text) {
  sink.add(ptag, reinterpret_cast<const BYTE*>(text.data()), text.size());
}

// Four bytes, least significant first, as the readers' le32 takes them back: 0x01020304 becomes 04
// 03 02 01.
void add_value(RECORD_SINK& sink, WORD ptag, DWORD value) {
  BYTE bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(value >> (8 * i));
  sink.add(ptag, bytes, sizeof bytes);
}

// Texts of ptags 1, 2 and 3 are read up to their first zero byte, so they
// may not hold one; the header extension's texts may.
std::string check_text(const char* what, const std::string& text, bool record_text) {
  // The 64 KiB limit holds for all five texts, the header extension's too.
  if (text.size() > MAX_TEXT) return format("%s of %zu bytes", what, text.size());
  if (record_text && text.find('\0') != std::string::npos) return format("%s holds a zero byte", what);
  return "";
}

// One sector record from a type sector and its data sector: the section types follow the order of
// the type's section set, the payloads the order of the sector's set.
std::string encode_sector(const POF_TYPE_SECTOR& type, const POF_SECTOR& sector, RECORD_SINK& sink) {
  POF_WIRE::SECTOR_RECORD message;
  message.set_cnt_name(type.get_cnt_name());
  message.set_tile_type(type.get_tile_type());
  message.set_x(type.get_x());
  message.set_y(type.get_y());
  message.set_has_data(sector.has_data());
  // The section set must hold exactly as many ids as the type has blocks; any difference is
  // refused before anything is added to the sink.
  if (type.get_section_set().size() != type.get_n_blocks()) return "duplicate section type";
  for (DWORD id : type.get_section_set()) {
    const POF_SECTION_TYPE* t = type.get_section_type(id);
    POF_WIRE::SECTION_TYPE* m = message.add_types();
    m->set_id(id);
    m->set_data_name(t->get_data_name());
    m->set_row(t->get_row());
    m->set_col(t->get_col());
    m->set_size(t->get_size());
  }
  for (DWORD id : sector.get_section_set()) {
    const POF_SECTION* s = sector.get_section(id);
    POF_WIRE::SECTION* m = message.add_sections();
    m->set_id(id);
    m->set_data(s->get_data(), s->get_size());
  }
  // Computes and caches the size that the sink's SerializeWithCachedSizesToArray depends on, so it
  // comes after the last change to the message.
  const size_t size = message.ByteSizeLong();
  if (size > MAX_BLOB_RECORD) return "sector record over 256 MiB";
  // The reader's rules, so that everything written reads back.
  std::set<std::tuple<std::string, DWORD, DWORD>> none;
  std::string detail = check_sector_record(message, none);
  if (!detail.empty()) return detail;
  if (!sink.add(PTAG_SECTOR, message, size)) return "sector record does not serialise";
  return "";
}

}  // namespace

// The records of an image, checked, in writing order.
bool encode_image(const POF_SECTORS& s, RECORD_SINK& sink, std::string& error) {
  // Cleared first, so a successful call leaves `error` empty.
  error.clear();
  auto refuse = [&](const std::string& detail) {
    error = detail;
    return false;
  };
  if (s.get_device_name().empty()) return refuse("empty device name");
  for (const auto& text :
       {std::make_pair("creator", &s.get_creator()), std::make_pair("device name", &s.get_device_name()),
        std::make_pair("comment", &s.get_comment()), std::make_pair("text3", &s.get_text3()),
        std::make_pair("text4", &s.get_text4())}) {
    // text3 and text4 are told apart by address; they go only into the header extension, where a
    // zero byte may stand.
    const bool record_text = text.second != &s.get_text3() && text.second != &s.get_text4();
    std::string detail = check_text(text.first, *text.second, record_text);
    if (!detail.empty()) return refuse(detail);
  }
  if (s.get_design_hash().size() > MAX_DESIGN_HASH)
    return refuse(format("design hash of %zu bytes", s.get_design_hash().size()));
  // Only kinds 0 and 1 pass, the same range the reader accepts.
  if (s.get_swizzler_kind() > 1) return refuse(format("swizzler kind %u", s.get_swizzler_kind()));
  if (s.get_vsections().size() > MAX_VSECTION_RECORDS) return refuse("too many vsections");
  if (s.get_sector_count() > MAX_SECTOR_RECORDS) return refuse("too many sectors");
  if (s.get_sector_count() != s.get_type_sector_count()) return refuse("sector counts differ");

  // Creator, comment and design hash are written only when not empty; device name, JTAG user code,
  // POF id and programming mode always are, and the header extension follows these, then
  // vsections, sectors and extra records.
  if (!s.get_creator().empty()) add_text(sink, PTAG_CREATOR, s.get_creator());
  add_text(sink, PTAG_DEVICE_NAME, s.get_device_name());
  if (!s.get_comment().empty()) add_text(sink, PTAG_COMMENT, s.get_comment());
  add_value(sink, PTAG_JTAG_USER, s.get_jtag_user_code());
  add_value(sink, PTAG_POFID, s.get_pofid());
  add_value(sink, PTAG_PROG_MODE, s.get_legacy_prog_mode());
  if (!s.get_design_hash().empty()) add_text(sink, PTAG_DESIGN_HASH, s.get_design_hash());

  // The reader compares these counts with the sector and vsection records it finds, and this
  // device name with the ptag-2 text, so both must describe the records written below.
  POF_WIRE::HEADER_EXTENSION header;
  header.set_format(1);
  header.set_device_name(s.get_device_name());
  header.set_text3(s.get_text3());
  header.set_text4(s.get_text4());
  header.set_sector_records(s.get_sector_count());
  header.set_vsection_records(static_cast<DWORD>(s.get_vsections().size()));
  header.set_swizzler(s.get_swizzler_kind());
  if (!sink.add(PTAG_HEADER_EXTENSION, header, header.ByteSizeLong()))
    return refuse("header extension does not serialise");

  // Each vsection is checked by the reader's rules and its serialised size against 256 MiB before
  // it reaches the sink; the first failure stops the whole image.
  for (const POF_IVSECTION& v : s.get_vsections()) {
    POF_WIRE::VSECTION_RECORD message;
    message.set_name(v.get_name());
    message.set_type(v.get_type());
    message.set_subtype(v.get_subtype());
    message.set_data(reinterpret_cast<const char*>(v.get_data()), v.get_size());
    std::string detail = check_vsection_record(message);
    if (!detail.empty()) return refuse("vsection " + detail);
    const size_t size = message.ByteSizeLong();
    if (size > MAX_BLOB_RECORD) return refuse("vsection record over 256 MiB");
    if (!sink.add(PTAG_VSECTION, message, size)) return refuse("vsection does not serialise");
  }

  // (cnt_name, x, y) must be unique over all sectors; the first repeat refuses the image.
  std::set<std::tuple<std::string, DWORD, DWORD>> positions;
  for (DWORD i = 0; i < s.get_sector_count(); ++i) {
    const POF_TYPE_SECTOR& type = *s.get_type_sector(i);
    if (!positions.insert(std::make_tuple(type.get_cnt_name(), type.get_x(), type.get_y())).second)
      return refuse(format("duplicate sector %s x%u y%u", type.get_cnt_name().c_str(), type.get_x(), type.get_y()));
    std::string detail = encode_sector(type, *s.get_sector(i), sink);
    if (!detail.empty()) return refuse(format("sector %u: ", i) + detail);
  }

  // Extra records may not use a ptag the readers interpret, nor be empty (the container refuses
  // size 0) nor longer than the 32-bit length field holds.
  for (const POF_RECORD& extra : s.get_extra_records()) {
    if (is_reserved_ptag(extra.ptag)) return refuse(format("extra record with ptag %u", extra.ptag));
    if (extra.data.empty() || extra.data.size() > UINT32_MAX)
      return refuse(format("extra record of %zu bytes", extra.data.size()));
    sink.add(extra.ptag, extra.data.data(), extra.data.size());
  }
  return true;
}

// An estimate, not an exact size: every variable-length byte is counted plus fixed allowances for
// headers and message overhead (16 records of 16 bytes, 64 per vsection or sector, 96 per section
// type, 16 per section); the device name counts twice, as ptag 2 and in the header extension.
size_t image_size_hint(const POF_SECTORS& s) {
  size_t size = HEADER_SIZE + 16 * (RECORD_HEADER_SIZE + 16) + s.get_design_hash().size() +
                2 * s.get_device_name().size() + s.get_creator().size() + s.get_comment().size() +
                s.get_text3().size() + s.get_text4().size();
  for (const POF_IVSECTION& v : s.get_vsections()) size += RECORD_HEADER_SIZE + 64 + v.get_name().size() + v.get_size();
  for (DWORD i = 0; i < s.get_sector_count(); ++i) {
    const POF_TYPE_SECTOR& type = *s.get_type_sector(i);
    size += RECORD_HEADER_SIZE + 64 + type.get_cnt_name().size() + type.get_tile_type().size();
    for (DWORD id : type.get_section_set()) size += 96 + type.get_section_type(id)->get_data_name().size();
    const POF_SECTOR& sector = *s.get_sector(i);
    for (DWORD id : sector.get_section_set()) size += 16 + sector.get_section(id)->get_size();
  }
  for (const POF_RECORD& r : s.get_extra_records()) size += RECORD_HEADER_SIZE + r.data.size();
  return size;
}

}  // namespace POF_CODEC

using namespace POF_CODEC;

// The records are built in a local vector and swapped into `out` only on success, so on a refusal
// or on bad_alloc `out` keeps what it held.
bool pof_encode_records(const POF_SECTORS& s, std::vector<POF_RECORD>& out, std::string& error) {
  try {
    std::vector<POF_RECORD> records;
    RECORD_LIST list(records);
    if (!encode_image(s, list, error)) return false;
    out.swap(records);
    return true;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
}

// Writes the given records as they are, with no record rules; the reserve is exact: header, each
// record's 6-byte header and data, and the 8-byte terminator, so two records of 4 bytes need 12 +
// 8 + 20 = 40 bytes beyond what `out` holds.
void pof_encode_container(DWORD kind, WORD version, const std::vector<POF_RECORD>& records, std::vector<BYTE>& out) {
  if (kind > 3) return;  // no such container type; nothing is written
  size_t total = out.size() + HEADER_SIZE + RECORD_HEADER_SIZE + 2;
  for (const POF_RECORD& r : records) total += RECORD_HEADER_SIZE + r.data.size();
  out.reserve(total);
  CONTAINER_WRITER writer(out, kind, version);
  // The writer counts each record; finish() stores that count plus one for the terminator in the
  // header.
  for (const POF_RECORD& r : records) writer.add(r.ptag, r.data.data(), r.data.size());
  writer.finish();
}
