// Reading and writing our design images: the container with its CRC-16
// terminator, the inner records and their bounds, and the I/O factory.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>

#include "pof_wire.pb.h"
#include "standin_device_set.h"
#include "zav_common.h"
#include "zav_pof.h"

namespace {

constexpr uint64_t KIB = 1024;
constexpr uint64_t MIB = 1024 * KIB;
constexpr uint64_t MAX_IMAGE = 1024 * MIB;  // whole file
constexpr uint64_t MIN_IMAGE = 20;          // header and terminator
constexpr uint64_t MAX_TEXT = 64 * KIB;
constexpr uint64_t MAX_HEADER_EXTENSION = MIB;
constexpr uint64_t MAX_BLOB_RECORD = 256 * MIB;  // one vsection or sector record
constexpr uint64_t MAX_SECTION = 256 * MIB;
constexpr uint32_t MAX_VSECTION_RECORDS = 4096;
constexpr uint32_t MAX_SECTOR_RECORDS = 65536;
constexpr uint32_t MAX_SECTION_TYPES = 1024;
constexpr uint32_t MAX_NAME = 64;
constexpr uint32_t MAX_COORDINATE = 65535;
constexpr uint32_t MAX_SECTION_ID = 0xFFFF;
constexpr uint32_t MAX_DESIGN_HASH = 64;
constexpr uint64_t MAX_META = 64 * MIB;            // a meta description's bytes
constexpr uint64_t MAX_META_SECTIONS = MAX_IMAGE;  // section bytes a meta may build: what one image can hold
constexpr uint64_t READ_PIECE = MIB;               // a file is read and walked in pieces of this size
constexpr uint64_t CRC_PIECE = 4 * MIB;            // the CRC-16 beside the parse tells its progress per piece
constexpr uint32_t HEADER_SIZE = 12;
constexpr uint32_t RECORD_HEADER_SIZE = 6;
constexpr uint32_t MIN_RECORD_SIZE = RECORD_HEADER_SIZE + 1;
constexpr WORD TERMINATOR = 8;

enum PTAG : WORD {
  PTAG_CREATOR = 1,
  PTAG_DEVICE_NAME = 2,
  PTAG_COMMENT = 3,
  PTAG_JTAG_USER = 19,
  PTAG_POFID = 23,
  PTAG_PROG_MODE = 52,
  PTAG_HEADER_EXTENSION = 54,
  PTAG_VSECTION = 55,
  PTAG_SECTOR = 58,
  PTAG_DESIGN_HASH = 59,
};

const BYTE CONTAINER_TYPES[4][6] = {
    {'S', 'O', 'F', 0, 0, 0}, {'S', 'O', 'F', '_', '1', 0}, {'P', 'M', 'S', 'F', 0, 0}, {'D', 'M', 'S', 'F', 0, 0}};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char buffer[512];
  std::vsnprintf(buffer, sizeof(buffer), fmt, args);
  va_end(args);
  return buffer;
}

WORD le16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
DWORD le32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
         (static_cast<DWORD>(p[3]) << 24);
}
void put16(std::vector<BYTE>& out, WORD v) {
  out.push_back(static_cast<BYTE>(v));
  out.push_back(static_cast<BYTE>(v >> 8));
}
void put32(std::vector<BYTE>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// One record of a checked container: its ptag and where its bytes are;
// null for a record the reader stepped over (KEEP).
struct RECORD_VIEW {
  WORD ptag;
  const BYTE* data;
  DWORD size;
};

// File bytes that were read for the CRC-16 alone and are not in memory, with
// their own CRC-16 register (from 0).
struct CRC_GAP {
  uint64_t offset;
  uint64_t size;
  WORD crc;
};

struct CONTAINER_VIEW {
  DWORD kind = 0;
  WORD version = 0;
  uint64_t size = 0;                 // the whole file
  WORD crc = 0;                      // the terminator's CRC-16
  std::vector<RECORD_VIEW> records;  // without the terminator
  std::vector<CRC_GAP> gaps;         // in file order
};

// The records whose bytes a reader takes; any other it steps over. Null
// takes every record.
using KEEP = bool (*)(WORD ptag);

// The CRC-16 over a file's first `size` bytes: those in `data`, and each gap
// by its own register. `progress`, when given, hears how far it has come.
WORD file_crc16(const BYTE* data, uint64_t size, const std::vector<CRC_GAP>& gaps,
                const std::function<void(uint64_t)>& progress = nullptr) {
  WORD crc = 0xFFFF;
  uint64_t done = 0;
  size_t gap = 0;
  do {
    if (gap < gaps.size() && gaps[gap].offset == done) {
      crc = ZAV_COMMON::combine_sof_crc16(crc, gaps[gap].crc, gaps[gap].size);
      done += gaps[gap++].size;
    } else {
      const uint64_t end = gap < gaps.size() ? gaps[gap].offset : size;
      const uint64_t piece = std::min(end - done, CRC_PIECE);
      // The terminator's header always follows the last gap: the last piece
      // is bytes, and it takes the final complement.
      crc = pof_crc16(data + done, piece, crc, done + piece == size);
      done += piece;
    }
    if (progress) progress(done);
  } while (done < size);
  return crc;
}

// The container check in the order of the file's bytes, so that a file can
// be checked while it is read: the header from the first 12 bytes and the
// file size, then every record header as soon as its bytes are there
// (against the file end, in 64-bit sums), and at the end the record count
// and the CRC-16. Each step gives "" or the detail text.
class CONTAINER_WALK {
 public:
  explicit CONTAINER_WALK(KEEP keep = nullptr) : m_keep(keep) {}

  // Type, version and count; `data` holds the first HEADER_SIZE bytes of a
  // file of `size` bytes (it is not read when the file is too short).
  std::string start(const BYTE* data, uint64_t size, CONTAINER_VIEW& view) {
    m_size = size;
    if (size < MIN_IMAGE) return format("file of %llu bytes is too short", static_cast<unsigned long long>(size));
    bool known = false;
    for (DWORD kind = 0; kind < 4 && !known; ++kind) {
      if (std::memcmp(data, CONTAINER_TYPES[kind], 6) == 0) {
        view.kind = kind;
        known = true;
      }
    }
    if (!known)
      return format("type %02X %02X %02X %02X %02X %02X is not SOF, SOF_1, PMSF or DMSF", data[0], data[1], data[2],
                    data[3], data[4], data[5]);
    view.version = le16(data + 6);
    m_count = le32(data + 8);
    if (m_count < 2) return format("record count %u is below 2", m_count);
    if (m_count > (size - HEADER_SIZE) / MIN_RECORD_SIZE)
      return format("record count %u does not fit %llu bytes", m_count, static_cast<unsigned long long>(size));
    // Room for the records the count promises, but no more than a real image
    // has: the count is not yet checked against the records themselves.
    view.records.reserve(std::min<DWORD>(m_count - 1, MAX_VSECTION_RECORDS));
    return "";
  }

  // The record headers that lie inside the first `available` bytes of the
  // file's `data`; the records point into `data`.
  std::string walk(const BYTE* data, uint64_t available, CONTAINER_VIEW& view) {
    while (m_offset < m_size) {
      // A header that fits the file but has not arrived yet waits for more.
      if (m_offset + RECORD_HEADER_SIZE <= m_size && m_offset + RECORD_HEADER_SIZE > available) break;
      ++m_index;
      if (m_index > m_count) return format("%u records, header says %u", m_index, m_count);
      if (m_offset + RECORD_HEADER_SIZE > m_size) return format("record %u: header passes the end", m_index);
      const WORD ptag = le16(data + m_offset);
      const DWORD length = le32(data + m_offset + 2);
      if (ptag == 0) return format("record %u: ptag 0", m_index);
      if (length == 0) return format("record %u (ptag %u): size 0", m_index, ptag);
      if (m_offset + RECORD_HEADER_SIZE + length > m_size)
        return format("record %u (ptag %u): %u bytes pass the end", m_index, ptag, length);
      const uint64_t end = m_offset + RECORD_HEADER_SIZE + length;
      if (ptag == TERMINATOR && end < m_size) return format("record %u: terminator before the end", m_index);
      if (end == m_size) {
        if (ptag != TERMINATOR) return format("last record is ptag %u, not the terminator", ptag);
        if (length != 2) return format("terminator of %u bytes", length);
      } else {
        m_last_kept = m_keep == nullptr || m_keep(ptag);
        view.records.push_back({ptag, m_last_kept ? data + m_offset + RECORD_HEADER_SIZE : nullptr, length});
      }
      m_offset = end;
    }
    return "";
  }

  // Where the next record header begins: the end of the last record walked.
  uint64_t next_header() const { return m_offset; }
  // Whether the reader takes the bytes of the last record walked (the
  // terminator's always).
  bool last_kept() const { return m_last_kept || m_offset == m_size; }

  // The whole file is in `data` and walked: the count and, unless the
  // caller checks it itself (check_crc16), the CRC-16.
  std::string finish(const BYTE* data, CONTAINER_VIEW& view, bool with_crc = true) {
    if (m_index != m_count) return format("%u records, header says %u", m_index, m_count);
    view.size = m_size;
    return with_crc ? check_crc16(data, view, file_crc16(data, m_size - 2, view.gaps)) : "";
  }

  // The file's CRC-16 (computed over all but its last 2 bytes) against the
  // terminator's.
  static std::string check_crc16(const BYTE* data, CONTAINER_VIEW& view, WORD crc) {
    const WORD stored = le16(data + view.size - 2);
    if (crc != stored) return format("CRC-16 0x%04X, file has 0x%04X", crc, stored);
    view.crc = crc;
    return "";
  }

 private:
  KEEP m_keep;
  bool m_last_kept = true;
  uint64_t m_size = 0;
  uint64_t m_offset = HEADER_SIZE;
  DWORD m_count = 0;
  DWORD m_index = 0;
};

// Checks a container that is wholly in memory. "" or the detail text.
std::string check_container(const BYTE* data, uint64_t size, CONTAINER_VIEW& view, KEEP keep) {
  CONTAINER_WALK walk(keep);
  std::string detail = walk.start(data, size, view);
  if (detail.empty()) detail = walk.walk(data, size, view);
  if (detail.empty()) detail = walk.finish(data, view);
  return detail;
}

// A file's bytes in pages of their own, so that the parse can give back the
// pages it is through with while it builds the sections they become.
class IMAGE_PAGES {
 public:
  IMAGE_PAGES() = default;
  IMAGE_PAGES(const IMAGE_PAGES&) = delete;
  IMAGE_PAGES& operator=(const IMAGE_PAGES&) = delete;
  ~IMAGE_PAGES() {
    if (m_data != nullptr) munmap(m_data, m_size);
  }

  // Room for `size` (> 0) bytes; throws std::bad_alloc without it.
  void allocate(uint64_t size) {
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    m_data = static_cast<BYTE*>(pages);
    m_size = size;
  }
  BYTE* get() const { return m_data; }

  // Gives back the whole pages inside bytes [from, to); they read as zero
  // afterwards. Only a saving: a refusal changes nothing.
  void give_back(uint64_t from, uint64_t to) {
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const uint64_t page = static_cast<uint64_t>(page_size);
    const uint64_t first = (from + page - 1) / page * page;
    const uint64_t end = std::min(to, m_size) / page * page;
    if (first < end) (void)madvise(m_data + first, end - first, MADV_DONTNEED);
  }

 private:
  BYTE* m_data = nullptr;
  uint64_t m_size = 0;
};

// The bytes of a read image: a file's in one buffer of its exact size, a
// stream of unknown size grown as it is read.
struct IMAGE_STORAGE {
  IMAGE_PAGES exact;
  std::vector<BYTE> grown;
};

// A file's CRC-16 on a thread of its own beside the records' parse, in
// pieces, so that the parse knows which bytes it has passed. Without a
// thread it is computed at once, on the caller's.
class CRC16_RUN {
 public:
  CRC16_RUN(const BYTE* data, uint64_t size, const std::vector<CRC_GAP>& gaps)
      : m_data(data), m_size(size), m_gaps(gaps) {
    try {
      m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      run();
    }
  }
  CRC16_RUN(const CRC16_RUN&) = delete;
  CRC16_RUN& operator=(const CRC16_RUN&) = delete;
  ~CRC16_RUN() {
    if (m_thread.joinable()) m_thread.join();
  }

  // Returns once the CRC-16 has passed the first `offset` bytes.
  void wait_past(uint64_t offset) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_moved.wait(lock, [&] { return m_done >= std::min(offset, m_size); });
  }

  WORD value() {
    if (m_thread.joinable()) m_thread.join();
    return m_crc;
  }

 private:
  void run() {
    m_crc = file_crc16(m_data, m_size, m_gaps, [this](uint64_t done) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = done;
      }
      m_moved.notify_all();
    });
  }

  const BYTE* m_data;
  const uint64_t m_size;
  const std::vector<CRC_GAP>& m_gaps;
  std::mutex m_mutex;
  std::condition_variable m_moved;
  uint64_t m_done = 0;
  WORD m_crc = 0;
  std::thread m_thread;  // last: it starts once the rest is set
};

// Told when the parse is through with a record's bytes.
using RECORD_DONE = std::function<void(const RECORD_VIEW&)>;

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

bool is_name(const std::string& s) {
  if (s.empty() || s.size() > MAX_NAME) return false;
  for (char c : s)
    if (!is_name_char(c)) return false;
  return true;
}

bool is_tile_type(const std::string& s) {
  if (s.size() > MAX_NAME) return false;
  for (char c : s)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

bool is_vsection_name(const std::string& s) {
  if (s.empty() || s.size() > 255) return false;
  for (char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// A sector record's rules; `seen` holds (cnt_name, x, y) of earlier records.
std::string check_sector_record(const POF_WIRE::SECTOR_RECORD& r,
                                std::set<std::tuple<std::string, DWORD, DWORD>>& seen) {
  if (!is_name(r.cnt_name())) return "CNT name is not 1 to 64 characters of a-z, 0-9, _";
  if (!is_tile_type(r.tile_type())) return "tile type is not 0 to 64 printable characters";
  if (r.x() > MAX_COORDINATE || r.y() > MAX_COORDINATE) return format("position x%u y%u is out of range", r.x(), r.y());
  if (!seen.insert(std::make_tuple(r.cnt_name(), r.x(), r.y())).second)
    return format("duplicate sector %s x%u y%u", r.cnt_name().c_str(), r.x(), r.y());
  if (r.types_size() < 1 || r.types_size() > static_cast<int>(MAX_SECTION_TYPES))
    return format("%d section types", r.types_size());
  std::map<DWORD, DWORD> sizes;
  for (const POF_WIRE::SECTION_TYPE& t : r.types()) {
    if (t.id() > MAX_SECTION_ID) return format("section type id %u is out of range", t.id());
    if (!sizes.emplace(t.id(), t.size()).second) return format("duplicate section type %u", t.id());
    if (!is_name(t.data_name())) return format("section type %u has a bad data name", t.id());
    if (t.size() < 1 || t.size() > MAX_SECTION) return format("section type %u has size %u", t.id(), t.size());
  }
  if (!r.has_data() && r.sections_size() > 0) return "sections without data";
  if (r.sections_size() > r.types_size()) return format("%d sections for %d types", r.sections_size(), r.types_size());
  std::set<DWORD> ids;
  for (const POF_WIRE::SECTION& s : r.sections()) {
    auto type = sizes.find(s.id());
    if (type == sizes.end()) return format("section %u is not declared", s.id());
    if (!ids.insert(s.id()).second) return format("duplicate section %u", s.id());
    if (s.data().size() != type->second)
      return format("section %u has %zu bytes, its type says %u", s.id(), s.data().size(), type->second);
  }
  return "";
}

// The value rules of a meta description (strict parsing).
std::string check_meta(const POF_WIRE::META& m) {
  if (m.sectors_size() < 1 || m.sectors_size() > static_cast<int>(MAX_SECTOR_RECORDS))
    return format("%d sector records", m.sectors_size());
  std::set<std::tuple<std::string, DWORD, DWORD>> seen;
  for (int i = 0; i < m.sectors_size(); ++i) {
    const std::string detail = check_sector_record(m.sectors(i), seen);
    if (!detail.empty()) return format("sector record %d: ", i + 1) + detail;
  }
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

std::string text_of(const RECORD_VIEW& r) {
  const BYTE* zero = static_cast<const BYTE*>(std::memchr(r.data, 0, r.size));
  return std::string(reinterpret_cast<const char*>(r.data), zero == nullptr ? r.size : zero - r.data);
}

// Rules of the records that both readers take (1, 2, 3, 23, 52) and of 19
// and 59; `seen` counts each ptag.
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

bool is_interpreted_ptag(WORD ptag) {
  return std::find(std::begin(INTERPRETED_PTAGS), std::end(INTERPRETED_PTAGS), ptag) != std::end(INTERPRETED_PTAGS);
}

// The records the metadata reader takes.
bool is_metadata_ptag(WORD ptag) {
  return ptag == PTAG_CREATOR || ptag == PTAG_DEVICE_NAME || ptag == PTAG_COMMENT || ptag == PTAG_POFID ||
         ptag == PTAG_PROG_MODE;
}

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

thread_local std::string t_last_error;

// Takes the records of an image in writing order. A message arrives with
// its size already computed, so the sink serialises it where it ends up.
class RECORD_SINK {
 public:
  virtual ~RECORD_SINK() = default;
  virtual void add(WORD ptag, const BYTE* data, size_t size) = 0;
  // False when the message does not serialise.
  virtual bool add(WORD ptag, const google::protobuf::MessageLite& message, size_t size) = 0;
};

// Collects the records (pof_encode_records).
class RECORD_LIST : public RECORD_SINK {
 public:
  explicit RECORD_LIST(std::vector<POF_RECORD>& records) : m_records(records) {}
  void add(WORD ptag, const BYTE* data, size_t size) override {
    m_records.push_back({ptag, std::vector<BYTE>(data, data + size)});
  }
  bool add(WORD ptag, const google::protobuf::MessageLite& message, size_t size) override {
    m_records.push_back({ptag, std::vector<BYTE>(size)});
    return size == 0 ||
           message.SerializeWithCachedSizesToArray(m_records.back().data.data()) == m_records.back().data.data() + size;
  }

 private:
  std::vector<POF_RECORD>& m_records;
};

// Writes header, records and terminator straight into `out`, after what
// it already holds.
class CONTAINER_WRITER : public RECORD_SINK {
 public:
  CONTAINER_WRITER(std::vector<BYTE>& out, DWORD kind, WORD version) : m_out(out), m_start(out.size()) {
    m_out.insert(m_out.end(), CONTAINER_TYPES[kind], CONTAINER_TYPES[kind] + 6);
    put16(m_out, version);
    put32(m_out, 0);  // record count, set by finish()
  }
  void add(WORD ptag, const BYTE* data, size_t size) override {
    put_record_header(ptag, size);
    m_out.insert(m_out.end(), data, data + size);
  }
  bool add(WORD ptag, const google::protobuf::MessageLite& message, size_t size) override {
    put_record_header(ptag, size);
    const size_t at = m_out.size();
    m_out.resize(at + size);
    return size == 0 || message.SerializeWithCachedSizesToArray(m_out.data() + at) == m_out.data() + at + size;
  }
  // The terminator with the CRC-16 over everything from the header on.
  void finish() {
    const DWORD count = m_records + 1;
    for (int i = 0; i < 4; ++i) m_out[m_start + 8 + i] = static_cast<BYTE>(count >> (8 * i));
    put16(m_out, TERMINATOR);
    put32(m_out, 2);
    put16(m_out, pof_crc16(m_out.data() + m_start, m_out.size() - m_start, 0xFFFF, true));
  }
  size_t size() const { return m_out.size() - m_start; }

 private:
  void put_record_header(WORD ptag, size_t size) {
    ++m_records;
    put16(m_out, ptag);
    put32(m_out, static_cast<DWORD>(size));
  }
  std::vector<BYTE>& m_out;
  size_t m_start;
  DWORD m_records = 0;
};

bool encode_image(const POF_SECTORS& s, RECORD_SINK& sink, std::string& error);

// Enough room for the image of `s`, so that writing it moves no bytes.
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

}  // namespace

WORD pof_crc16(const BYTE* data, size_t count, WORD init, bool final) {
  // One CRC-16 for the whole tool family: the common library's; fed in pieces
  // below 4 GiB, each running value the next piece's start.
  WORD crc = init;
  do {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(count, 0x80000000u));
    const bool last = piece == count;
    crc = ZAV_COMMON::calculate_sof_crc16(data, piece, crc, last && final);
    if (data != nullptr) data += piece;
    count -= piece;
  } while (count > 0);
  return crc;
}

// The stand-in's I/O factory.
class POF_IO_FACTORY : public POF_IIO_FACTORY {
 public:
  POF_SECTORS* new_sectors() override { return new (std::nothrow) POF_SECTORS(); }
  POF_METADATA* new_metadata() override { return new (std::nothrow) POF_METADATA(); }
  std::string get_last_error() const override { return t_last_error; }

  bool read_sof(POF_TRANSPORT* in, POF_SECTORS* sectors) override {
    t_last_error.clear();
    if (in == nullptr || sectors == nullptr || !sectors->is_empty()) return fail("Invalid arguments", "read_sof");
    try {
      return read_sof_checked(in, sectors);
    } catch (const std::bad_alloc&) {
      sectors->clear();
      return fail("Out of memory", "read_sof");
    } catch (...) {  // boundary converter
      sectors->clear();
      return fail("Cannot read stream", "read_sof");
    }
  }

  bool read_metadata(POF_TRANSPORT* in, POF_METADATA* metadata) override {
    t_last_error.clear();
    if (in == nullptr || metadata == nullptr) return fail("Invalid arguments", "read_metadata");
    try {
      POF_METADATA result;
      if (!read_metadata_checked(in, result)) {
        *metadata = POF_METADATA();
        return false;
      }
      *metadata = result;
      return true;
    } catch (const std::bad_alloc&) {
      *metadata = POF_METADATA();
      return fail("Out of memory", "read_metadata");
    } catch (...) {  // boundary converter
      *metadata = POF_METADATA();
      return fail("Cannot read stream", "read_metadata");
    }
  }

  POF_META* parse_meta(const std::vector<BYTE>& bytes, bool strict) override {
    t_last_error.clear();
    try {
      return parse_meta_checked(bytes, strict);
    } catch (const std::bad_alloc&) {
      fail("Out of memory", "parse_meta");
      return nullptr;
    }
  }

  POF_SECTORS* build_sectors(POF_META* meta) override {
    t_last_error.clear();
    if (meta == nullptr) {
      fail("Invalid meta description (no meta)", "build_sectors");
      return nullptr;
    }
    try {
      return build_sectors_checked(*meta);
    } catch (const std::bad_alloc&) {
      fail("Out of memory", "build_sectors");
      return nullptr;
    }
  }

  bool write_sof(POF_TRANSPORT_WRITER* out, POF_SECTORS* sectors, DWORD version, DWORD flags, int kind) override {
    t_last_error.clear();
    if (out == nullptr || sectors == nullptr) return fail("Invalid arguments", "write_sof");
    if (flags != 0) return fail(format("Unsupported flags 0x%X", flags), "write_sof");
    if (kind < -1 || kind > 3) return fail(format("Unsupported kind %d", kind), "write_sof");
    // A memory output takes the image in place; a stream gets it whole from
    // one buffer, so nothing partial reaches it. A failure cuts the memory
    // output back to what it held.
    std::vector<BYTE> buffer;
    std::vector<BYTE>& bytes = out->m_memory != nullptr ? *out->m_memory : buffer;
    const size_t start = bytes.size();
    try {
      if (kind == -1) kind = kind_of_path(out->get_path());
      std::string error;
      bytes.reserve(start + image_size_hint(*sectors));
      CONTAINER_WRITER writer(bytes, static_cast<DWORD>(kind), static_cast<WORD>(version));
      if (!encode_image(*sectors, writer, error)) {
        bytes.resize(start);
        return fail("Invalid sectors (" + error + ")", "write_sof");
      }
      writer.finish();
      if (writer.size() > MAX_IMAGE) {
        const size_t size = writer.size();
        bytes.resize(start);
        return fail(format("Invalid sectors (image of %zu bytes is over 1 GiB)", size), "write_sof");
      }
      const bool written = &bytes == &buffer ? out->write(buffer.data(), buffer.size()) : true;
      if (!written) return fail("Cannot write stream", "write_sof");
      return true;
    } catch (const std::bad_alloc&) {
      bytes.resize(start);
      return fail("Out of memory", "write_sof");
    } catch (...) {  // boundary converter
      bytes.resize(start);
      return fail("Cannot write stream", "write_sof");
    }
  }

 private:
  friend class POF_PARSER_FACTORY;  // runs the same checks step by step

  static bool fail(const std::string& text, const char* op) {
    t_last_error = text + " POF_IO_FACTORY::" + op;
    standin_set_last_error(t_last_error);
    return false;
  }

  static int kind_of_path(const std::string& path) {
    auto ends_with = [&](const char* ext) {
      const size_t n = std::strlen(ext);
      return path.size() >= n && path.compare(path.size() - n, n, ext) == 0;
    };
    if (ends_with(".pmsf")) return 2;
    if (ends_with(".dmsf")) return 3;
    return 0;
  }

  // Reads the transport whole and checks the container; false with the
  // error set. Records that `keep` refuses are stepped over: read from a
  // file for the CRC-16 alone, and in the view without their bytes.
  // With `crc_left` a file read in pieces leaves its CRC-16 to the caller
  // (*crc_left is then true): it can run beside the records' parse.
  static bool load(POF_TRANSPORT* in, const char* op, IMAGE_STORAGE& storage, CONTAINER_VIEW& view,
                   bool* crc_left = nullptr, KEEP keep = nullptr) {
    if (crc_left != nullptr) *crc_left = false;
    uint64_t file_size = 0;
    if (in->get_file_size(file_size)) return load_file(in, file_size, op, storage, view, crc_left, keep);
    const BYTE* data = nullptr;
    size_t size = 0;
    if (!in->read_all(storage.grown, MAX_IMAGE + 1, data, size)) return fail("Cannot read stream", op);
    if (size > MAX_IMAGE) return fail(format("File too large (%llu bytes)", static_cast<unsigned long long>(size)), op);
    const std::string detail = check_container(data, size, view, keep);
    if (!detail.empty()) return fail("Invalid container (" + detail + ")", op);
    return true;
  }

  // A file whose size is known before reading: refused over the limit at
  // once; its header, then its first piece, checked before a buffer of the
  // file's size is taken; then record by record, each header checked
  // against the file's end before its bytes are read: the bytes of a record
  // the reader keeps straight into their place in that buffer, the bytes of
  // one it steps over through a small piece for the CRC-16 alone, so that
  // their pages are never touched. A bad file costs no more than its good
  // start, and a record stepped over no more than one piece.
  static bool load_file(POF_TRANSPORT* in, uint64_t size, const char* op, IMAGE_STORAGE& storage, CONTAINER_VIEW& view,
                        bool* crc_left, KEEP keep) {
    if (size > MAX_IMAGE) return fail(format("File too large (%llu bytes)", static_cast<unsigned long long>(size)), op);
    auto refuse = [&](const std::string& detail) { return fail("Invalid container (" + detail + ")", op); };
    const uint64_t first_size = std::min<uint64_t>(size, READ_PIECE);
    std::unique_ptr<BYTE[]> first(new BYTE[std::max<uint64_t>(first_size, HEADER_SIZE)]);
    CONTAINER_WALK probe;
    CONTAINER_VIEW probe_view;
    if (size >= MIN_IMAGE && !in->read_exact(first.get(), HEADER_SIZE)) return fail("Cannot read stream", op);
    std::string detail = probe.start(first.get(), size, probe_view);
    if (!detail.empty()) return refuse(detail);
    if (!in->read_exact(first.get() + HEADER_SIZE, first_size - HEADER_SIZE)) return fail("Cannot read stream", op);
    detail = probe.walk(first.get(), first_size, probe_view);
    if (!detail.empty()) return refuse(detail);

    storage.exact.allocate(size);
    BYTE* data = storage.exact.get();
    std::memcpy(data, first.get(), first_size);
    first.reset();
    // The same walk over the same start, now pointing into the buffer.
    CONTAINER_WALK walk(keep);
    walk.start(data, size, view);
    walk.walk(data, first_size, view);
    std::unique_ptr<BYTE[]> step;  // the piece a stepped-over record passes through
    for (uint64_t done = first_size; done < size;) {
      const uint64_t end = walk.next_header();
      if (done < end && !walk.last_kept()) {
        if (!step) step.reset(new BYTE[READ_PIECE]);
        CRC_GAP gap{done, end - done, 0};
        while (done < end) {
          const size_t piece = static_cast<size_t>(std::min<uint64_t>(end - done, READ_PIECE));
          if (!in->read_exact(step.get(), piece)) return fail("Cannot read stream", op);
          gap.crc = pof_crc16(step.get(), piece, gap.crc, false);
          done += piece;
        }
        view.gaps.push_back(gap);
        continue;
      }
      // The rest of a record kept, or the rest of the next header (as much
      // of it as the file holds).
      const uint64_t until = done < end ? end : std::min<uint64_t>(size, end + RECORD_HEADER_SIZE);
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(until - done, READ_PIECE));
      if (!in->read_exact(data + done, piece)) return fail("Cannot read stream", op);
      done += piece;
      detail = walk.walk(data, done, view);
      if (!detail.empty()) return refuse(detail);
    }
    // The file must not have grown while it was read.
    if (!in->at_end()) return fail("Cannot read stream", op);
    detail = walk.finish(data, view, crc_left == nullptr);
    if (!detail.empty()) return refuse(detail);
    if (crc_left != nullptr) *crc_left = true;
    return true;
  }

  static bool record_error(DWORD index, WORD ptag, const std::string& detail, const char* op) {
    return fail(format("Invalid record %u (ptag %u): ", index, ptag) + detail, op);
  }

  static bool read_sof_checked(POF_TRANSPORT* in, POF_SECTORS* sectors) {
    IMAGE_STORAGE storage;
    CONTAINER_VIEW view;
    bool crc_left = false;
    const KEEP keep = sectors->get_keep_extra_records() ? nullptr : is_interpreted_ptag;
    if (!load(in, "read_sof", storage, view, &crc_left, keep)) return false;
    if (!crc_left) return read_records(view, sectors);
    // The file's CRC-16 runs on a thread of its own beside the parse; a
    // file whose CRC-16 fails is refused for it as before, whatever its
    // records hold (they are dropped).
    const BYTE* data = storage.exact.get();
    CRC16_RUN crc(data, view.size - 2, view.gaps);
    // A large record's bytes are not read again once they are parsed and
    // the CRC-16 has passed them: their pages go back, so that the file and
    // the sections it became are not resident together.
    const RECORD_DONE give_back = [&](const RECORD_VIEW& r) {
      const uint64_t from = static_cast<uint64_t>(r.data - data);
      crc.wait_past(from + r.size);
      storage.exact.give_back(from, from + r.size);
    };
    const bool read = read_records(view, sectors, &give_back);
    const std::string detail = CONTAINER_WALK::check_crc16(data, view, crc.value());
    if (detail.empty()) return read;
    sectors->clear();
    return fail("Invalid container (" + detail + ")", "read_sof");
  }

  // The records of a checked container into an empty sectors object;
  // `done`, when given, hears of each sector and vsection record parsed.
  static bool read_records(const CONTAINER_VIEW& view, POF_SECTORS* sectors, const RECORD_DONE* done = nullptr) {
    sectors->set_container(view.kind, view.version);
    std::map<WORD, DWORD> seen;
    std::set<std::tuple<std::string, DWORD, DWORD>> positions;
    const RECORD_VIEW* header = nullptr;
    const RECORD_VIEW* device_name = nullptr;
    DWORD sector_records = 0;
    DWORD vsection_records = 0;
    for (DWORD i = 0; i < view.records.size(); ++i) {
      const RECORD_VIEW& r = view.records[i];
      const DWORD index = i + 1;
      std::string detail;
      switch (r.ptag) {
        case PTAG_CREATOR:
        case PTAG_DEVICE_NAME:
        case PTAG_COMMENT:
        case PTAG_JTAG_USER:
        case PTAG_POFID:
        case PTAG_PROG_MODE:
        case PTAG_DESIGN_HASH:
          detail = check_simple_record(r, seen);
          if (!detail.empty()) break;
          if (r.ptag == PTAG_CREATOR) sectors->set_creator(text_of(r));
          if (r.ptag == PTAG_COMMENT) sectors->set_comment(text_of(r));
          if (r.ptag == PTAG_DEVICE_NAME) device_name = &r;
          if (r.ptag == PTAG_JTAG_USER) sectors->set_jtag_user_code(le32(r.data));
          if (r.ptag == PTAG_POFID) sectors->set_pofid(le32(r.data));
          if (r.ptag == PTAG_PROG_MODE) sectors->set_legacy_prog_mode(le32(r.data));
          if (r.ptag == PTAG_DESIGN_HASH)
            sectors->set_design_hash(std::string(reinterpret_cast<const char*>(r.data), r.size));
          break;
        case PTAG_HEADER_EXTENSION:
          if (header != nullptr) detail = "repeated";
          header = &r;
          break;
        case PTAG_VSECTION:
          detail = read_vsection(r, ++vsection_records, sectors);
          if (detail.empty() && done != nullptr) (*done)(r);
          break;
        case PTAG_SECTOR:
          detail = read_sector(r, ++sector_records, positions, sectors);
          if (detail.empty() && done != nullptr) (*done)(r);
          break;
        default:
          // A record stepped over has no bytes here.
          if (r.data != nullptr) sectors->add_extra_record({r.ptag, std::vector<BYTE>(r.data, r.data + r.size)});
          break;
      }
      if (!detail.empty()) {
        sectors->clear();
        return record_error(index, r.ptag, detail, "read_sof");
      }
    }
    sectors->set_crc(section_crc(*sectors));
    return read_header_extension(header, device_name, sector_records, vsection_records, sectors);
  }

  static std::string read_vsection(const RECORD_VIEW& r, DWORD number, POF_SECTORS* sectors) {
    if (number > MAX_VSECTION_RECORDS) return "too many records";
    if (r.size > MAX_BLOB_RECORD) return format("record of %u bytes", r.size);
    POF_WIRE::VSECTION_RECORD message;
    if (!message.ParseFromArray(r.data, static_cast<int>(r.size))) return "does not parse";
    std::string detail = check_vsection_record(message);
    if (!detail.empty()) return detail;
    std::string* data = message.mutable_data();
    sectors->add_vsection(POF_IVSECTION(message.name(), message.type(), message.subtype(),
                                        std::vector<BYTE>(data->begin(), data->end())));
    return "";
  }

  static std::string read_sector(const RECORD_VIEW& r, DWORD number,
                                 std::set<std::tuple<std::string, DWORD, DWORD>>& positions, POF_SECTORS* sectors) {
    if (number > MAX_SECTOR_RECORDS) return "too many records";
    if (r.size > MAX_BLOB_RECORD) return format("record of %u bytes", r.size);
    POF_WIRE::SECTOR_RECORD message;
    if (!message.ParseFromArray(r.data, static_cast<int>(r.size))) return "does not parse";
    std::string detail = check_sector_record(message, positions);
    if (!detail.empty()) return detail;
    std::vector<POF_SECTION_TYPE> types;
    types.reserve(message.types_size());
    for (const POF_WIRE::SECTION_TYPE& t : message.types())
      types.emplace_back(t.id(), t.data_name(), t.row(), t.col(), t.size());
    const DWORD i = sectors->add_sector(message.cnt_name(), message.tile_type(), message.x(), message.y(), types,
                                        message.has_data());
    POF_SECTOR* sector = sectors->get_sector(i);
    // The parsed bytes move into the sections: no second copy of them.
    for (POF_WIRE::SECTION& s : *message.mutable_sections()) sector->add_section(s.id(), std::move(*s.mutable_data()));
    return "";
  }

  static bool read_header_extension(const RECORD_VIEW* header, const RECORD_VIEW* device_name, DWORD sector_records,
                                    DWORD vsection_records, POF_SECTORS* sectors) {
    POF_WIRE::HEADER_EXTENSION message;
    const bool parses = header != nullptr && header->size <= MAX_HEADER_EXTENSION &&
                        message.ParseFromArray(header->data, static_cast<int>(header->size)) && message.format() == 1 &&
                        message.device_name().size() <= MAX_TEXT && message.text3().size() <= MAX_TEXT &&
                        message.text4().size() <= MAX_TEXT;
    bool valid = false;
    if (parses) {
      sectors->set_device_name(message.device_name());
      sectors->set_text3(message.text3());
      sectors->set_text4(message.text4());
      // A device name with a zero byte could never match a ptag-2 text.
      valid = !message.device_name().empty() && message.device_name().find('\0') == std::string::npos &&
              message.swizzler() <= 1 && message.sector_records() == sector_records &&
              message.vsection_records() == vsection_records &&
              (device_name == nullptr || text_of(*device_name) == message.device_name());
      if (valid) sectors->set_swizzler_kind(message.swizzler());
    }
    if (!valid) return fail("Invalid header extension", "read_sof");
    return true;
  }

  static POF_META* parse_meta_checked(const std::vector<BYTE>& bytes, bool strict) {
    if (bytes.size() > MAX_META) {
      fail(format("File too large (%llu bytes)", static_cast<unsigned long long>(bytes.size())), "parse_meta");
      return nullptr;
    }
    POF_WIRE::META message;
    std::string detail;
    if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
      detail = "does not parse";
    else if (message.format() != 1)
      detail = format("format %u", message.format());
    else if (strict)
      detail = check_meta(message);
    if (!detail.empty()) {
      fail("Invalid meta description (" + detail + ")", "parse_meta");
      return nullptr;
    }
    std::unique_ptr<POF_META> meta(new POF_META());
    meta->m_comment = message.comment();
    meta->m_devices.assign(message.devices().begin(), message.devices().end());
    meta->m_swizzler = message.swizzler();
    meta->m_sectors.reserve(message.sectors_size());
    for (POF_WIRE::SECTOR_RECORD& r : *message.mutable_sectors()) {
      POF_META::SECTOR sector;
      sector.cnt_name = r.cnt_name();
      sector.tile_type = r.tile_type();
      sector.x = r.x();
      sector.y = r.y();
      sector.types.reserve(r.types_size());
      for (const POF_WIRE::SECTION_TYPE& t : r.types())
        sector.types.emplace_back(t.id(), t.data_name(), t.row(), t.col(), t.size());
      // The first payload of an id counts (a lenient meta may repeat one).
      for (POF_WIRE::SECTION& s : *r.mutable_sections()) sector.payloads.emplace(s.id(), std::move(*s.mutable_data()));
      meta->m_sectors.push_back(std::move(sector));
    }
    return meta.release();
  }

  static POF_SECTORS* build_sectors_checked(const POF_META& meta) {
    // A lenient meta may declare any sizes: the sections it builds must fit
    // one image, or nothing could write them.
    uint64_t total = 0;
    for (const POF_META::SECTOR& sector : meta.m_sectors) {
      for (const POF_SECTION_TYPE& type : sector.types) total += type.get_size();
      if (total > MAX_META_SECTIONS) {
        fail("Invalid meta description (sections pass 1 GiB)", "build_sectors");
        return nullptr;
      }
    }
    std::unique_ptr<POF_SECTORS> sectors(new POF_SECTORS());
    sectors->set_comment(meta.m_comment);
    sectors->set_swizzler_kind(meta.m_swizzler);
    for (const POF_META::SECTOR& record : meta.m_sectors) {
      const DWORD index =
          sectors->add_sector(record.cnt_name, record.tile_type, record.x, record.y, record.types, true);
      const POF_TYPE_SECTOR& type = *sectors->get_type_sector(index);
      POF_SECTOR& sector = *sectors->get_sector(index);
      for (DWORD id : type.get_section_set()) {
        auto payload = meta.m_keep_payload ? record.payloads.find(id) : record.payloads.end();
        if (payload == record.payloads.end()) {
          sector.add_section(id);
          continue;
        }
        if (payload->second.size() != type.get_section_type(id)->get_size()) {
          fail(format("Invalid meta description (section %u of %s x%u y%u has %zu bytes, its type says %u)", id,
                      record.cnt_name.c_str(), record.x, record.y, payload->second.size(),
                      type.get_section_type(id)->get_size()),
               "build_sectors");
          return nullptr;
        }
        sector.add_section(id, std::string(payload->second));
      }
    }
    return sectors.release();
  }

  static bool read_metadata_checked(POF_TRANSPORT* in, POF_METADATA& metadata) {
    IMAGE_STORAGE storage;
    CONTAINER_VIEW view;
    if (!load(in, "read_metadata", storage, view, nullptr, is_metadata_ptag)) return false;
    std::map<WORD, DWORD> seen;
    for (DWORD i = 0; i < view.records.size(); ++i) {
      const RECORD_VIEW& r = view.records[i];
      if (r.ptag != PTAG_CREATOR && r.ptag != PTAG_DEVICE_NAME && r.ptag != PTAG_COMMENT && r.ptag != PTAG_POFID &&
          r.ptag != PTAG_PROG_MODE)
        continue;
      const std::string detail = check_simple_record(r, seen);
      if (!detail.empty()) return record_error(i + 1, r.ptag, detail, "read_metadata");
      if (r.ptag == PTAG_CREATOR) metadata.m_creator = text_of(r);
      if (r.ptag == PTAG_DEVICE_NAME) metadata.m_device_name = text_of(r);
      if (r.ptag == PTAG_COMMENT) metadata.m_comment = text_of(r);
      if (r.ptag == PTAG_POFID) metadata.m_pofid = le32(r.data);
      if (r.ptag == PTAG_PROG_MODE) metadata.m_legacy_prog_mode = le32(r.data);
    }
    if (metadata.m_device_name.empty()) return fail("Missing device name", "read_metadata");
    return true;
  }
};

POF_IIO_FACTORY* pof_standin_io_factory() {
  static POF_IO_FACTORY factory;
  return &factory;
}

namespace {

const char* role_of(WORD ptag) {
  switch (ptag) {
    case PTAG_CREATOR:
      return "creator";
    case PTAG_DEVICE_NAME:
      return "device name";
    case PTAG_COMMENT:
      return "comment";
    case PTAG_JTAG_USER:
      return "JTAG user code";
    case PTAG_POFID:
      return "POF id";
    case PTAG_PROG_MODE:
      return "programming mode";
    case PTAG_HEADER_EXTENSION:
      return "header extension";
    case PTAG_VSECTION:
      return "vsection";
    case PTAG_SECTOR:
      return "sector";
    case PTAG_DESIGN_HASH:
      return "design hash";
    case 60:
      return "embedded version";
    case 61:
      return "embedded bitstream";
    case 62:
      return "boot loaders";
    case TERMINATOR:
      return "terminator";
    default:
      return "other";
  }
}

// A text from the file shown on one report line: bytes outside printable
// ASCII as \xNN.
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c <= 0x7E && c != '\\')
      out += static_cast<char>(c);
    else
      out += format("\\x%02X", c);
  }
  return out;
}

const char* const CONTAINER_NAMES[4] = {"SOF", "SOF_1", "PMSF", "DMSF"};

}  // namespace

// The stand-in's report parser: the checks of read_sof, one line per step.
class POF_PARSER_FACTORY : public POF_IPARSER_FACTORY {
 public:
  POF_REPORT_PARSER* create_report_parser(std::ostream& report) override {
    return new (std::nothrow) POF_REPORT_PARSER(report);
  }

  bool parse(POF_TRANSPORT* in, POF_REPORT_PARSER* parser) override {
    if (parser == nullptr) return false;
    // The report keeps the I/O factory's last error as it was.
    const std::string saved = t_last_error;
    bool passed = false;
    try {
      passed = parse_checked(in, *parser);
    } catch (const std::bad_alloc&) {
      parser->add_line("Result: FAIL - Out of memory POF_IO_FACTORY::read_sof");
    } catch (...) {  // boundary converter
      parser->add_line("Result: FAIL - Cannot read stream POF_IO_FACTORY::read_sof");
    }
    t_last_error = saved;
    return passed;
  }

 private:
  static bool failed(POF_REPORT_PARSER& parser) {
    parser.add_line("Result: FAIL - " + t_last_error);
    return false;
  }

  static bool parse_checked(POF_TRANSPORT* in, POF_REPORT_PARSER& parser) {
    parser.add_line("Design image report");
    if (in == nullptr) {
      POF_IO_FACTORY::fail("Invalid arguments", "read_sof");
      return failed(parser);
    }
    IMAGE_STORAGE storage;
    CONTAINER_VIEW view;
    // The report names the other records but reads none of their bytes.
    if (!POF_IO_FACTORY::load(in, "read_sof", storage, view, nullptr, is_interpreted_ptag)) return failed(parser);
    const DWORD count = static_cast<DWORD>(view.records.size() + 1);
    parser.add_line(format("Container: type %s, version %u, %u records, %llu bytes", CONTAINER_NAMES[view.kind],
                           view.version, count, static_cast<unsigned long long>(view.size)));
    for (DWORD i = 0; i < view.records.size(); ++i) {
      const RECORD_VIEW& r = view.records[i];
      parser.add_line(format("Record %u: ptag %u (%s), %u bytes", i + 1, r.ptag, role_of(r.ptag), r.size));
    }
    parser.add_line(format("Record %u: ptag %u (%s), 2 bytes", count, TERMINATOR, role_of(TERMINATOR)));
    parser.add_line(format("CRC-16: 0x%04X, matches", view.crc));

    POF_SECTORS sectors;
    if (!POF_IO_FACTORY::read_records(view, &sectors)) return failed(parser);
    DWORD vsection_records = static_cast<DWORD>(sectors.get_vsections().size());
    parser.add_line(format("Header extension: device %s, %u sector records, %u vsection records, swizzler %u",
                           printable(sectors.get_device_name()).c_str(), sectors.get_sector_count(), vsection_records,
                           sectors.get_swizzler_kind()));
    uint64_t sections = 0;
    uint64_t section_bytes = 0;
    for (DWORD i = 0; i < sectors.get_sector_count(); ++i) {
      const POF_SECTOR& sector = *sectors.get_sector(i);
      for (DWORD id : sector.get_section_set()) {
        ++sections;
        section_bytes += sector.get_section(id)->get_size();
      }
    }
    parser.add_line(format("Sectors: %u, sections: %llu, section bytes: %llu, CRC-32: 0x%08X",
                           sectors.get_sector_count(), static_cast<unsigned long long>(sections),
                           static_cast<unsigned long long>(section_bytes), sectors.get_crc().get_value()));
    for (DWORD i = 0; i < vsection_records; ++i) {
      const POF_IVSECTION& v = sectors.get_vsections()[i];
      parser.add_line(format("Vsection %u: %s, type %u, subtype %u, %u bytes", i + 1, v.get_name().c_str(),
                             v.get_type(), v.get_subtype(), v.get_size()));
    }
    parser.add_line("Result: PASS");
    return true;
  }
};

POF_IPARSER_FACTORY* pof_standin_parser_factory() {
  static POF_PARSER_FACTORY factory;
  return &factory;
}

namespace {

// Ptags the readers interpret; an extra record may not use them, or the
// image would read back differently.
bool is_reserved_ptag(WORD ptag) { return ptag == 0 || ptag == TERMINATOR || is_interpreted_ptag(ptag); }

void add_text(RECORD_SINK& sink, WORD ptag, const std::string& text) {
  sink.add(ptag, reinterpret_cast<const BYTE*>(text.data()), text.size());
}

void add_value(RECORD_SINK& sink, WORD ptag, DWORD value) {
  BYTE bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(value >> (8 * i));
  sink.add(ptag, bytes, sizeof bytes);
}

// Texts of ptags 1, 2 and 3 are read up to their first zero byte, so they
// may not hold one; the header extension's texts may.
std::string check_text(const char* what, const std::string& text, bool record_text) {
  if (text.size() > MAX_TEXT) return format("%s of %zu bytes", what, text.size());
  if (record_text && text.find('\0') != std::string::npos) return format("%s holds a zero byte", what);
  return "";
}

std::string encode_sector(const POF_TYPE_SECTOR& type, const POF_SECTOR& sector, RECORD_SINK& sink) {
  POF_WIRE::SECTOR_RECORD message;
  message.set_cnt_name(type.get_cnt_name());
  message.set_tile_type(type.get_tile_type());
  message.set_x(type.get_x());
  message.set_y(type.get_y());
  message.set_has_data(sector.has_data());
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
  const size_t size = message.ByteSizeLong();
  if (size > MAX_BLOB_RECORD) return "sector record over 256 MiB";
  // The reader's rules, so that everything written reads back.
  std::set<std::tuple<std::string, DWORD, DWORD>> none;
  std::string detail = check_sector_record(message, none);
  if (!detail.empty()) return detail;
  if (!sink.add(PTAG_SECTOR, message, size)) return "sector record does not serialise";
  return "";
}

// The records of an image, checked, in writing order.
bool encode_image(const POF_SECTORS& s, RECORD_SINK& sink, std::string& error) {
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
    const bool record_text = text.second != &s.get_text3() && text.second != &s.get_text4();
    std::string detail = check_text(text.first, *text.second, record_text);
    if (!detail.empty()) return refuse(detail);
  }
  if (s.get_design_hash().size() > MAX_DESIGN_HASH)
    return refuse(format("design hash of %zu bytes", s.get_design_hash().size()));
  if (s.get_swizzler_kind() > 1) return refuse(format("swizzler kind %u", s.get_swizzler_kind()));
  if (s.get_vsections().size() > MAX_VSECTION_RECORDS) return refuse("too many vsections");
  if (s.get_sector_count() > MAX_SECTOR_RECORDS) return refuse("too many sectors");
  if (s.get_sector_count() != s.get_type_sector_count()) return refuse("sector counts differ");

  if (!s.get_creator().empty()) add_text(sink, PTAG_CREATOR, s.get_creator());
  add_text(sink, PTAG_DEVICE_NAME, s.get_device_name());
  if (!s.get_comment().empty()) add_text(sink, PTAG_COMMENT, s.get_comment());
  add_value(sink, PTAG_JTAG_USER, s.get_jtag_user_code());
  add_value(sink, PTAG_POFID, s.get_pofid());
  add_value(sink, PTAG_PROG_MODE, s.get_legacy_prog_mode());
  if (!s.get_design_hash().empty()) add_text(sink, PTAG_DESIGN_HASH, s.get_design_hash());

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

  std::set<std::tuple<std::string, DWORD, DWORD>> positions;
  for (DWORD i = 0; i < s.get_sector_count(); ++i) {
    const POF_TYPE_SECTOR& type = *s.get_type_sector(i);
    if (!positions.insert(std::make_tuple(type.get_cnt_name(), type.get_x(), type.get_y())).second)
      return refuse(format("duplicate sector %s x%u y%u", type.get_cnt_name().c_str(), type.get_x(), type.get_y()));
    std::string detail = encode_sector(type, *s.get_sector(i), sink);
    if (!detail.empty()) return refuse(format("sector %u: ", i) + detail);
  }

  for (const POF_RECORD& extra : s.get_extra_records()) {
    if (is_reserved_ptag(extra.ptag)) return refuse(format("extra record with ptag %u", extra.ptag));
    if (extra.data.empty() || extra.data.size() > UINT32_MAX)
      return refuse(format("extra record of %zu bytes", extra.data.size()));
    sink.add(extra.ptag, extra.data.data(), extra.data.size());
  }
  return true;
}

}  // namespace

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

void pof_encode_container(DWORD kind, WORD version, const std::vector<POF_RECORD>& records, std::vector<BYTE>& out) {
  if (kind > 3) return;  // no such container type; nothing is written
  size_t total = out.size() + HEADER_SIZE + RECORD_HEADER_SIZE + 2;
  for (const POF_RECORD& r : records) total += RECORD_HEADER_SIZE + r.data.size();
  out.reserve(total);
  CONTAINER_WRITER writer(out, kind, version);
  for (const POF_RECORD& r : records) writer.add(r.ptag, r.data.data(), r.data.size());
  writer.finish();
}
