// The data holders, the transports and the process-wide factories of the
// design-image stand-in.
#include "zav_pof.h"

#include <algorithm>

#include "rux_wep.h"

// Only stores the fields; `size` is the byte count that `add_section` requires of taken-over bytes
// and that `POF_SECTION` allocates.
POF_SECTION_TYPE::POF_SECTION_TYPE(DWORD id, std::string data_name, DWORD row, DWORD col, DWORD size)
    : m_id(id), m_data_name(std::move(data_name)), m_row(row), m_col(col), m_size(size) {}

POF_TYPE_SECTOR::POF_TYPE_SECTOR(std::string cnt_name, std::string tile_type, DWORD x, DWORD y,
                                 const std::vector<POF_SECTION_TYPE>& types)
    : m_cnt_name(std::move(cnt_name)), m_tile_type(std::move(tile_type)), m_x(x), m_y(y), m_types(types) {
  // The id set is built once from the declared types. A repeated id becomes one entry here, while
  // `get_section_type` returns the first type with that id.
  for (const POF_SECTION_TYPE& type : m_types) m_ids.insert(type.get_section());
}

// Linear search in declaration order; the returned pointer points into `m_types` and lives as long
// as this type sector.
const POF_SECTION_TYPE* POF_TYPE_SECTOR::get_section_type(DWORD id) const {
  for (const POF_SECTION_TYPE& type : m_types) {
    if (type.get_section() == id) return &type;
  }
  return nullptr;
}

POF_SECTION* POF_SECTOR::get_section(DWORD id) {
  auto it = m_sections.find(id);
  return it == m_sections.end() ? nullptr : it->second.get();
}

const POF_SECTION* POF_SECTOR::get_section(DWORD id) const {
  auto it = m_sections.find(id);
  return it == m_sections.end() ? nullptr : it->second.get();
}

// The new section holds a reference to a type inside `m_type`, so the type sector must outlive it;
// `POF_SECTORS` keeps both sectors and type sectors behind `unique_ptr`, so the addresses stay
// fixed as the vectors grow.
POF_SECTION* POF_SECTOR::add_section(DWORD id) {
  const POF_SECTION_TYPE* type = m_type.get_section_type(id);
  if (!m_has_data || type == nullptr || m_sections.count(id) != 0) return nullptr;
  POF_SECTION* section = new POF_SECTION(*type);
  m_sections[id].reset(section);
  m_ids.insert(id);
  return section;
}

POF_SECTION* POF_SECTOR::add_section(DWORD id, std::string&& bytes) {
  const POF_SECTION_TYPE* type = m_type.get_section_type(id);
  // Every check, the size included, runs before anything is moved, so a refused call leaves the
  // caller's string intact.
  if (!m_has_data || type == nullptr || m_sections.count(id) != 0 || bytes.size() != type->get_size()) return nullptr;
  POF_SECTION* section = new POF_SECTION(*type, std::move(bytes));
  m_sections[id].reset(section);
  m_ids.insert(id);
  return section;
}

// Clears the map and the id set together, because `rotate_sections` and `get_section_set` rely on
// each listed id having a section.
void POF_SECTOR::release_sections() {
  m_sections.clear();
  m_ids.clear();
}

POF_IVSECTION::POF_IVSECTION(std::string name, DWORD type, DWORD subtype, std::vector<BYTE> data)
    : m_name(std::move(name)), m_type(type), m_subtype(subtype), m_data(std::move(data)) {}

namespace {
// Visits only sectors with data and, in each, the sections listed in its id set in ascending
// order, rewriting every byte in place with `rotate`.
template <class ROTATE>
void rotate_sections(POF_SECTORS& sectors, ROTATE rotate) {
  for (DWORD i = 0; i < sectors.get_sector_count(); ++i) {
    POF_SECTOR* sector = sectors.get_sector(i);
    if (!sector->has_data()) continue;
    for (DWORD id : sector->get_section_set()) {
      POF_SECTION* section = sector->get_section(id);
      BYTE* data = section->get_data();
      // The size is read once: byte stores may alias it, which would reload
      // it on every step and keep the loop from being vectorised.
      const DWORD size = section->get_size();
      for (DWORD k = 0; k < size; ++k) data[k] = rotate(data[k]);
    }
  }
}
}  // namespace

void POF_SWIZZLER::swizzle() {
  // One-bit left rotation: for 0x81, (0x81 << 1) | (0x81 >> 7) is 0x103, which the cast narrows to
  // 0x03.
  rotate_sections(m_owner, [](BYTE b) { return static_cast<BYTE>((b << 1) | (b >> 7)); });
}

void POF_SWIZZLER::unswizzle() {
  // The inverse of `swizzle`: 0x03 gives (0x01) | (0x180), which narrows to 0x81 again, so
  // applying `swizzle` then `unswizzle` restores every byte.
  rotate_sections(m_owner, [](BYTE b) { return static_cast<BYTE>((b >> 1) | (b << 7)); });
}

POF_SECTORS::POF_SECTORS() = default;
POF_SECTORS::~POF_SECTORS() = default;

const POF_TYPE_SECTOR* POF_SECTORS::get_type_sector(DWORD i) const {
  return i < m_type_sectors.size() ? m_type_sectors[i].get() : nullptr;
}

POF_SECTOR* POF_SECTORS::get_sector(DWORD i) { return i < m_sectors.size() ? m_sectors[i].get() : nullptr; }

const POF_SECTOR* POF_SECTORS::get_sector(DWORD i) const { return i < m_sectors.size() ? m_sectors[i].get() : nullptr; }

// Any kind is recorded, but only kind 1 creates a swizzler; every other kind, 0 included, leaves
// `get_swizzler` returning null.
void POF_SECTORS::set_swizzler_kind(DWORD kind) {
  m_swizzler_kind = kind;
  if (kind == 1)
    m_swizzler.reset(new POF_SWIZZLER(*this));
  else
    m_swizzler.reset();
}

// The type sector is added first because the new sector keeps a reference to it; both vectors grow
// together, so the returned index is valid for `get_type_sector` and for `get_sector`.
DWORD POF_SECTORS::add_sector(const std::string& cnt_name, const std::string& tile_type, DWORD x, DWORD y,
                              const std::vector<POF_SECTION_TYPE>& types, bool has_data) {
  m_type_sectors.emplace_back(new POF_TYPE_SECTOR(cnt_name, tile_type, x, y, types));
  m_sectors.emplace_back(new POF_SECTOR(*m_type_sectors.back(), has_data));
  return static_cast<DWORD>(m_sectors.size() - 1);
}

bool POF_SECTORS::is_empty() const {
  // `m_keep_extra_records` is not part of this test, and `clear` leaves it unchanged.
  return m_device_name.empty() && m_creator.empty() && m_text3.empty() && m_text4.empty() && m_comment.empty() &&
         m_design_hash.empty() && m_pofid == 0 && m_legacy_prog_mode == 0 && m_jtag_user_code == 0 &&
         m_crc.get_value() == 0 && m_sectors.empty() && m_vsections.empty() && m_extra_records.empty() &&
         m_swizzler_kind == 0 && m_container_kind == 0 && m_container_version == 0;
}

void POF_SECTORS::clear() {
  m_device_name.clear();
  m_creator.clear();
  m_text3.clear();
  m_text4.clear();
  m_comment.clear();
  m_design_hash.clear();
  m_pofid = m_legacy_prog_mode = m_jtag_user_code = 0;
  m_crc.set_value(0);
  // Sectors are dropped before type sectors, because each sector and its sections refer into a
  // type sector.
  m_sectors.clear();
  m_type_sectors.clear();
  m_vsections.clear();
  m_extra_records.clear();
  set_swizzler_kind(0);
  m_container_kind = 0;
  m_container_version = 0;
}

// A memory transport ignores `storage` and `limit`. For a stream, each step reads at most 1 MiB
// and trims `storage` to what arrived. With a 1.2 MiB file and a 4 MiB limit, the first full chunk
// is followed by a 0.2 MiB short read, which ends the loop.
bool POF_TRANSPORT::read_all(std::vector<BYTE>& storage, size_t limit, const BYTE*& data, size_t& size) {
  if (m_memory) {
    data = m_bytes.data();
    size = m_bytes.size();
    return true;
  }
  if (m_stream == nullptr || !m_stream->is_open()) return false;
  constexpr size_t CHUNK = 1 << 20;
  while (storage.size() < limit) {
    const size_t old_size = storage.size();
    const size_t want = std::min(CHUNK, limit - old_size);
    storage.resize(old_size + want);
    const size_t got = m_stream->read(storage.data() + old_size, want);
    storage.resize(old_size + got);
    if (m_stream->bad()) return false;
    if (got < want) break;
  }
  data = storage.data();
  size = storage.size();
  return true;
}

bool POF_TRANSPORT::get_file_size(uint64_t& size) const {
  // Zeroed first, so every false return leaves `size` at 0.
  size = 0;
  return !m_memory && m_stream != nullptr && m_stream->is_open() && m_stream->get_size(size);
}

bool POF_TRANSPORT::read_exact(BYTE* into, size_t size) {
  if (m_memory || m_stream == nullptr || !m_stream->is_open()) return false;
  // A zero-byte request succeeds without reading, but still only on an open stream.
  return size == 0 || (m_stream->read(into, size) == size && !m_stream->bad());
}

// This probes by reading one byte; when a byte is there, it is consumed and not put back.
bool POF_TRANSPORT::at_end() {
  if (m_memory || m_stream == nullptr || !m_stream->is_open()) return false;
  BYTE extra = 0;
  return m_stream->read(&extra, 1) == 0 && !m_stream->bad();
}

std::string POF_TRANSPORT_WRITER::get_path() const { return m_stream != nullptr ? m_stream->get_path() : ""; }

bool POF_TRANSPORT_WRITER::write(const BYTE* data, size_t size) {
  // Appending to memory has no failure path, so it always returns true.
  if (m_memory != nullptr) {
    m_memory->insert(m_memory->end(), data, data + size);
    return true;
  }
  return m_stream != nullptr && m_stream->is_open() && m_stream->write(data, size);
}

POF_ITRANSPORT_FACTORY::~POF_ITRANSPORT_FACTORY() = default;
POF_IIO_FACTORY::~POF_IIO_FACTORY() = default;
POF_IPARSER_FACTORY::~POF_IPARSER_FACTORY() = default;

void POF_REPORT_PARSER::add_line(const std::string& line) {
  m_report += line;
  m_report += '\n';
  m_stream << line << '\n';
}

namespace {

class POF_TRANSPORT_FACTORY : public POF_ITRANSPORT_FACTORY {
 public:
  // Refuses null or closed streams. The nothrow `new` turns an allocation failure into a null
  // return instead of an exception.
  POF_TRANSPORT* create_transport(WEP_ZIFSTREAM* in) override {
    if (in == nullptr || !in->is_open()) return nullptr;
    return new (std::nothrow) POF_TRANSPORT(in);
  }
  POF_TRANSPORT_WRITER* create_transport_writer(WEP_ZOFSTREAM* out) override {
    if (out == nullptr || !out->is_open()) return nullptr;
    return new (std::nothrow) POF_TRANSPORT_WRITER(out);
  }
};

// The default transport factory; a null override pointer means this one is used.
POF_TRANSPORT_FACTORY g_transport_factory;
POF_ITRANSPORT_FACTORY* g_transport_override = nullptr;
POF_IIO_FACTORY* g_io_override = nullptr;
POF_IPARSER_FACTORY* g_parser_override = nullptr;

}  // namespace

POF_IIO_FACTORY* pof_standin_io_factory();
POF_IPARSER_FACTORY* pof_standin_parser_factory();

POF_ITRANSPORT_FACTORY* pof_get_transport_factory() {
  return g_transport_override != nullptr ? g_transport_override : &g_transport_factory;
}

POF_IIO_FACTORY* pof_get_io_factory() { return g_io_override != nullptr ? g_io_override : pof_standin_io_factory(); }

// Returns the factory in effect before the call, not the raw override. So, with no override set,
// it returns `&g_transport_factory`, and passing that back later keeps the default behaviour.
POF_ITRANSPORT_FACTORY* pof_override_transport_factory(POF_ITRANSPORT_FACTORY* f) {
  POF_ITRANSPORT_FACTORY* previous = pof_get_transport_factory();
  g_transport_override = f;
  return previous;
}

POF_IIO_FACTORY* pof_override_io_factory(POF_IIO_FACTORY* f) {
  POF_IIO_FACTORY* previous = pof_get_io_factory();
  g_io_override = f;
  return previous;
}

POF_IPARSER_FACTORY* pof_get_parser_factory() {
  return g_parser_override != nullptr ? g_parser_override : pof_standin_parser_factory();
}

// Same contract as the transport override: the previous effective parser factory is returned, and
// null falls back to `pof_standin_parser_factory`.
POF_IPARSER_FACTORY* pof_override_parser_factory(POF_IPARSER_FACTORY* f) {
  POF_IPARSER_FACTORY* previous = pof_get_parser_factory();
  g_parser_override = f;
  return previous;
}
