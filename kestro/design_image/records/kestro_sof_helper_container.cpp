// The design-image container file: a 6-byte type, a 16-bit version, a 32-bit
// record count, records {16-bit ptag, 32-bit size, bytes} and a terminator
// record (ptag 8) holding the CRC-16 of every byte before it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "kestro_common.h"
#include "kestro_sof_helper.h"
#include "rux_fio.h"
#include "rux_wep.h"
#include "zav_common.h"

namespace {

constexpr uint32_t TYPE_SIZE = 6;
constexpr uint32_t VERSION_SIZE = 2;
constexpr uint32_t COUNT_SIZE = 4;
constexpr uint32_t PTAG_SIZE = 2;
constexpr uint32_t RECORD_HEADER_SIZE = PTAG_SIZE + 4;
constexpr uint16_t TERMINATOR_PTAG = 8;
constexpr uint32_t TERMINATOR_SIZE = 2;
constexpr uint16_t CRC_INIT = 0xFFFF;
static_assert(TYPE_SIZE + VERSION_SIZE + COUNT_SIZE == 12, "records start at offset 12");

// Accepted type bytes per extension (1 ".sof", 2 ".pmsf", 3 ".dmsf").
const uint8_t SOF_TYPE[TYPE_SIZE] = {'S', 'O', 'F', 0, 0, 0};
const uint8_t SOF_1_TYPE[TYPE_SIZE] = {'S', 'O', 'F', '_', '1', 0};
const uint8_t PMSF_TYPE[TYPE_SIZE] = {'P', 'M', 'S', 'F', 0, 0};
const uint8_t DMSF_TYPE[TYPE_SIZE] = {'D', 'M', 'S', 'F', 0, 0};

std::string type_text(const uint8_t* type) {
  return std::string(reinterpret_cast<const char*>(type), strnlen(reinterpret_cast<const char*>(type), TYPE_SIZE));
}

void check_type(const std::string& file, uint32_t extension_index, const uint8_t* type) {
  const std::string text = type_text(type);
  switch (extension_index) {
    case 1:
      KESTRO_CHECK_MSG(std::memcmp(type, SOF_TYPE, TYPE_SIZE) == 0 || std::memcmp(type, SOF_1_TYPE, TYPE_SIZE) == 0,
                       "SOF file %s does not match the file type - %s", file.c_str(), text.c_str());
      break;
    case 2:
      KESTRO_CHECK_MSG(std::memcmp(type, PMSF_TYPE, TYPE_SIZE) == 0, "PMSF file %s does not match the file type - %s",
                       file.c_str(), text.c_str());
      break;
    case 3:
      KESTRO_CHECK_MSG(std::memcmp(type, DMSF_TYPE, TYPE_SIZE) == 0, "DMSF file %s does not match the file type - %s",
                       file.c_str(), text.c_str());
      break;
    default:
      break;  // a legacy programming file: any type
  }
}

// A record as it is read; one stepped over (no `data`) without its text.
void print_record(uint32_t indent, uint16_t ptag, uint32_t size, const uint8_t* data) {
  if (!KESTRO_SETTING_MGR::is_standalone_exe()) return;
  const std::string name = KESTRO_SOF_HELPER::get_ptag_name(ptag);
  if (ptag >= 1 && ptag <= 3 && data != nullptr) {
    const std::string text = ZAV_COMMON::get_null_termination_string(data, size);
    add_message(nullptr, 0, indent, "PTAG %s (%u BYTE) - %s", name.c_str(), size, text.c_str());
  } else {
    add_message(nullptr, 0, indent, "PTAG %s (%u BYTE)", name.c_str(), size);
  }
}

// Record bytes are copied and checked in pieces small enough to stay in the
// cache between the copy and the CRC.
constexpr uint32_t RECORD_PIECE = 256u << 10;
// Small fields are gathered to this size before they go to a file.
constexpr size_t STAGE_SIZE = 64u << 10;
// A read of a file failed or found other bytes than its size promised: the
// text of a file that cannot be read whole.
constexpr const char* UNREADABLE_TEXT = "data != NULL && size > 0";

// Container bytes already in memory, taken in file order.
class MEMORY_SOURCE {
 public:
  explicit MEMORY_SOURCE(const uint8_t* data) : m_data(data) {}
  void take(uint8_t* into, uint32_t size) {
    std::memcpy(into, m_data + m_at, size);
    m_at += size;
  }
  // Passes `size` bytes; their CRC-16 (running value from 0).
  uint16_t skip(uint32_t size) {
    const uint16_t crc = ZAV_COMMON::calculate_sof_crc16(m_data + m_at, size, 0, false, nullptr);
    m_at += size;
    return crc;
  }
  void check_end() const {}

 private:
  const uint8_t* m_data;
  uint64_t m_at = 0;
};

// Container bytes read from a file in file order, record contents straight
// into their arrays, so the file is copied once. Holds the whole-file rules
// of the binary-input reader: a regular file whose size fits 32 bits, opened
// without blocking, that neither shrinks nor grows while it is read.
class FILE_SOURCE {
 public:
  FILE_SOURCE(const std::string& file, uint32_t& size) {
    size = 0;
    m_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    const bool whole = m_fd >= 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                       static_cast<uint64_t>(st.st_size) <= 0xFFFFFFFFull;
    KESTRO_CHECK_MSG(whole, "%s", UNREADABLE_TEXT);
    size = static_cast<uint32_t>(st.st_size);
  }
  FILE_SOURCE(const FILE_SOURCE&) = delete;
  FILE_SOURCE& operator=(const FILE_SOURCE&) = delete;
  ~FILE_SOURCE() {
    if (m_fd >= 0) ::close(m_fd);
  }
  void take(uint8_t* into, uint32_t size) {
    const uint32_t staged = static_cast<uint32_t>(std::min<size_t>(size, m_stage_end - m_stage_at));
    if (staged) std::memcpy(into, m_stage.get() + m_stage_at, staged);
    m_stage_at += staged;
    into += staged;
    size -= staged;
    if (size == 0) return;
    // Large pieces go straight to their place; small ones through the stage.
    if (size >= STAGE_SIZE) {
      KESTRO_CHECK_MSG(read_some(into, size) == size, "%s", UNREADABLE_TEXT);
      return;
    }
    if (!m_stage) m_stage.reset(new uint8_t[STAGE_SIZE]);
    m_stage_end = read_some(m_stage.get(), STAGE_SIZE, size);
    m_stage_at = 0;
    KESTRO_CHECK_MSG(m_stage_end >= size, "%s", UNREADABLE_TEXT);
    std::memcpy(into, m_stage.get(), size);
    m_stage_at = size;
  }
  // Reads `size` bytes through the stage and keeps none of them; their
  // CRC-16 (running value from 0).
  uint16_t skip(uint32_t size) {
    uint16_t crc = 0;
    while (size > 0) {
      if (m_stage_at == m_stage_end) {
        if (!m_stage) m_stage.reset(new uint8_t[STAGE_SIZE]);
        m_stage_end = read_some(m_stage.get(), STAGE_SIZE, 1);
        m_stage_at = 0;
        KESTRO_CHECK_MSG(m_stage_end > 0, "%s", UNREADABLE_TEXT);
      }
      const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(size, m_stage_end - m_stage_at));
      crc = ZAV_COMMON::calculate_sof_crc16(m_stage.get() + m_stage_at, piece, crc, false, nullptr);
      m_stage_at += piece;
      size -= piece;
    }
    return crc;
  }
  // Nothing may follow the bytes the size promised.
  void check_end() {
    uint8_t extra = 0;
    KESTRO_CHECK_MSG(m_stage_at == m_stage_end && read_some(&extra, 1) == 0, "%s", UNREADABLE_TEXT);
  }

 private:
  // Reads until `want` bytes (at least `need` of them) arrived or the file
  // ended; a read error is an internal error.
  size_t read_some(uint8_t* into, size_t want, size_t need = SIZE_MAX) {
    if (need > want) need = want;
    size_t got = 0;
    while (got < need) {
      const ssize_t n = ::read(m_fd, into + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      KESTRO_CHECK_MSG(n >= 0, "%s", UNREADABLE_TEXT);
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  }

  int m_fd = -1;
  std::unique_ptr<uint8_t[]> m_stage;
  size_t m_stage_at = 0;
  size_t m_stage_end = 0;
};

// Record contents in pieces, each copied and then added to the record's CRC
// (running value from 0) while it is still in the cache.
template <class SOURCE>
uint16_t take_record(SOURCE& source, uint8_t* into, uint32_t size) {
  uint16_t crc = 0;
  for (uint32_t done = 0; done < size;) {
    const uint32_t piece = std::min(size - done, RECORD_PIECE);
    source.take(into + done, piece);
    crc = ZAV_COMMON::calculate_sof_crc16(into + done, piece, crc, false, nullptr);
    done += piece;
  }
  return crc;
}

// Container bytes to a byte vector or a file stream, with the running CRC
// over them.
class CONTAINER_SINK {
 public:
  explicit CONTAINER_SINK(std::vector<uint8_t>& out) : m_out(&out) {}
  explicit CONTAINER_SINK(WEP_ZOFSTREAM& stream) : m_stream(&stream) {}
  void bytes(const uint8_t* data, uint32_t size) {
    m_crc = ZAV_COMMON::calculate_sof_crc16(data, size, m_crc, false, nullptr);
    put(data, size);
  }
  // Bytes whose own CRC (from 0) is known: carried without reading them.
  void bytes_with_crc(const uint8_t* data, uint32_t size, uint16_t crc) {
    m_crc = ZAV_COMMON::combine_sof_crc16(m_crc, crc, size);
    put(data, size);
  }
  void word(uint16_t value) {
    uint8_t field[2];
    put_word(field, value);
    bytes(field, sizeof(field));
  }
  void dword(uint32_t value) {
    uint8_t field[4];
    put_dword(field, value);
    bytes(field, sizeof(field));
  }
  // The complement of the running CRC, low byte first; not itself in the
  // CRC. Sends what is still gathered; false when a file write failed.
  bool finish() {
    uint8_t field[2];
    put_word(field, static_cast<uint16_t>(~m_crc));
    put(field, sizeof(field));
    flush();
    return m_written;
  }

 private:
  void put(const uint8_t* data, size_t size) {
    if (m_out) {
      m_out->insert(m_out->end(), data, data + size);
      return;
    }
    if (m_stage.size() + size > STAGE_SIZE) flush();
    if (size >= STAGE_SIZE) {
      m_written = m_stream->write(data, size) && m_written;
      return;
    }
    m_stage.insert(m_stage.end(), data, data + size);
  }
  void flush() {
    if (m_stream && !m_stage.empty()) m_written = m_stream->write(m_stage.data(), m_stage.size()) && m_written;
    m_stage.clear();
  }

  std::vector<uint8_t>* m_out = nullptr;
  WEP_ZOFSTREAM* m_stream = nullptr;
  std::vector<uint8_t> m_stage;
  bool m_written = true;
  uint16_t m_crc = CRC_INIT;
};

}  // namespace

uint32_t KESTRO_SOF_HELPER::get_design_image_extension_index(const std::string& file) {
  const std::string extension = ZAV_COMMON::get_extension(file);
  const char* const extensions[] = {".sof", ".pmsf", ".dmsf"};
  for (uint32_t i = 0; i < 3; ++i) {
    if (ZAV_COMMON::compare_string(extension, extensions[i], false)) return i + 1;
  }
  return 0;
}

namespace {

// The container parse over bytes in file order. Every size from the file is
// added in 64 bits and compared with the file size before anything is read
// or allocated. The file CRC runs along: field bytes directly, each record
// by its own CRC combined in, so the bytes are read once. With `kept`, only
// records of those ptags (and the terminator) are taken; the bytes of any
// other are read for the CRC alone and nothing is allocated for them.
template <class SOURCE>
void parse_container(const std::string& file, uint32_t extension_index, SOURCE& source, uint32_t size,
                     KESTRO_SOF_CONTAINER& result, bool keep_terminator, KESTRO_SOF_RECORD_CRCS* record_crcs,
                     const std::vector<uint16_t>* kept = nullptr) {
  KESTRO_CHECK(result.datas.empty());
  const char* name = file.c_str();
  // Records go into a local container first, so a failure leaves the
  // caller's empty; its destructor releases what was read.
  KESTRO_SOF_CONTAINER sof_data;
  KESTRO_SOF_RECORD_CRCS crcs;
  uint16_t running = CRC_INIT;
  auto take_field = [&](uint8_t* into, uint32_t field_size) {
    source.take(into, field_size);
    running = ZAV_COMMON::calculate_sof_crc16(into, field_size, running, false, nullptr);
  };
  uint8_t field[4];
  uint64_t count = 0;
  bool has_type = false;
  bool has_version = false;
  bool has_count = false;
  uint32_t ptag_index = 0;
  while (count < size) {
    if (!has_type) {
      count += TYPE_SIZE;
      KESTRO_CHECK_MSG(count < size, "SOF/PMSF/DMSF file %s (%u BYTE) does not have enought space to get file type",
                       name, size);
      take_field(sof_data.type, TYPE_SIZE);
      check_type(file, extension_index, sof_data.type);
      has_type = true;
    } else if (!has_version) {
      count += VERSION_SIZE;
      KESTRO_CHECK_MSG(count < size, "SOF/PMSF/DMSF file %s (%u BYTE) does not have enought space to get file version",
                       name, size);
      take_field(field, VERSION_SIZE);
      sof_data.version = get_word(field);
      has_version = true;
    } else if (!has_count) {
      count += COUNT_SIZE;
      KESTRO_CHECK_MSG(count < size, "SOF/PMSF/DMSF file %s (%u BYTE) does not have enought space to get ptag count",
                       name, size);
      take_field(field, COUNT_SIZE);
      sof_data.ptag_count = get_dword(field);
      KESTRO_CHECK_MSG(sof_data.ptag_count >= 2, "SOF/PMSF/DMSF file %s must at least have two ptags", name);
      has_count = true;
    } else {
      KESTRO_CHECK_MSG(count + PTAG_SIZE < size,
                       "SOF/PMSF/DMSF file %s (%u BYTE) does not have enought space to get ptag", name, size);
      take_field(field, PTAG_SIZE);
      const uint16_t ptag = get_word(field);
      KESTRO_CHECK_MSG(ptag != 0, "SOF/PMSF/DMSF file %s contain ptag with ZERO value", name);
      count += RECORD_HEADER_SIZE;
      KESTRO_CHECK_MSG(count < size,
                       "SOF/PMSF/DMSF file %s (%u BYTE) does not have enought space to get ptag (%u) data size", name,
                       size, ptag);
      take_field(field, 4);
      const uint32_t data_size = get_dword(field);
      KESTRO_CHECK_MSG(data_size != 0, "SOF/PMSF/DMSF file %s ptag %u must have data", name, ptag);
      count += data_size;
      KESTRO_CHECK_MSG(count <= size,
                       "SOF/PMSF/DMSF file %s (%u BYTE) does not have enought space to get ptag (%u) data", name, size,
                       ptag);
      ++ptag_index;
      KESTRO_CHECK(ptag_index <= sof_data.ptag_count);
      if (kept != nullptr && ptag != TERMINATOR_PTAG && std::find(kept->begin(), kept->end(), ptag) == kept->end()) {
        // Stepped over: a terminator is never among these, so the file
        // goes on behind it.
        running = ZAV_COMMON::combine_sof_crc16(running, source.skip(data_size), data_size);
        print_record(2, ptag, data_size, nullptr);
        KESTRO_CHECK_MSG(count < size, "SOF/PMSF/DMSF file %s must end with terminator ptag", name);
        continue;
      }
      KESTRO_POF_PTAG_DATA* record = new KESTRO_POF_PTAG_DATA();
      KESTRO_TRACK_OBJECT(record);
      sof_data.datas.push_back(record);
      record->ptag = ptag;
      record->data = new uint8_t[data_size];
      KESTRO_TRACK_ARRAY(record->data);
      record->size = data_size;
      // The file CRC covers every byte before the terminator's contents.
      const uint16_t before_contents = running;
      const uint16_t record_crc = take_record(source, record->data, data_size);
      running = ZAV_COMMON::combine_sof_crc16(running, record_crc, data_size);
      crcs[record] = {record->data, data_size, record_crc};
      print_record(2, ptag, data_size, record->data);
      if (count < size) {
        KESTRO_CHECK_MSG(ptag != TERMINATOR_PTAG,
                         "SOF/PMSF/DMSF file %s should not find terminator ptag before file end", name);
      } else {
        KESTRO_CHECK_MSG(ptag == TERMINATOR_PTAG, "SOF/PMSF/DMSF file %s must end with terminator ptag", name);
        KESTRO_CHECK_MSG(data_size == TERMINATOR_SIZE,
                         "SOF/PMSF/DMSF file %s terminator ptag CRC data should be 2 BYTE, but found %u BYTE", name,
                         data_size);
        const uint16_t crc = static_cast<uint16_t>(~before_contents);
        KESTRO_CHECK_MSG(crc == get_word(record->data),
                         "SOF/PMSF/DMSF file %s CRC 0x%04X does not match with file CRC 0x%02X%02X", name, crc,
                         record->data[1], record->data[0]);
      }
    }
    KESTRO_CHECK(ptag_index <= sof_data.ptag_count);
  }
  source.check_end();
  KESTRO_CHECK_MSG(count == size, "SOF/PMSF/DMSF file %s cannot match the data size (%llu) with file size (%u)", name,
                   static_cast<unsigned long long>(count), size);
  KESTRO_CHECK_MSG(has_type, "SOF/PMSF/DMSF file %s fail to get file type", name);
  KESTRO_CHECK_MSG(has_version, "SOF/PMSF/DMSF file %s fail to get file version", name);
  KESTRO_CHECK_MSG(has_count, "SOF/PMSF/DMSF file %s fail to get ptag count", name);
  KESTRO_CHECK_MSG(ptag_index == sof_data.ptag_count,
                   "SOF/PMSF/DMSF file %s cannot match the read ptag (%u) with file ptag count (%u)", name, ptag_index,
                   sof_data.ptag_count);
  if (!keep_terminator) {
    KESTRO_CHECK(sof_data.datas.back()->ptag == 8);
    KESTRO_POF_PTAG_DATA* terminator = sof_data.datas.back();
    sof_data.datas.pop_back();
    crcs.erase(terminator);
    KESTRO_RELEASE_OBJECT(terminator);
  }
  std::memcpy(result.type, sof_data.type, TYPE_SIZE);
  result.version = sof_data.version;
  result.ptag_count = sof_data.ptag_count;
  result.datas.swap(sof_data.datas);
  if (record_crcs) record_crcs->swap(crcs);
}

// The container and a fresh terminator; consumes the records. A record
// whose entry in `record_crcs` still matches its array and size is carried
// into the CRC by that entry.
void write_container(KESTRO_SOF_CONTAINER& sof_data, CONTAINER_SINK& sink, KESTRO_SOF_RECORD_CRCS* record_crcs) {
  sink.bytes(sof_data.type, TYPE_SIZE);
  sink.word(sof_data.version);
  sink.dword(sof_data.ptag_count);
  while (!sof_data.datas.empty()) {
    KESTRO_POF_PTAG_DATA* record = sof_data.datas.front();
    KESTRO_CHECK(sof_data.datas.front()->ptag != 8);
    add_message(nullptr, 0, 2, "PTAG %s (%u BYTE)", KESTRO_SOF_HELPER::get_ptag_name(record->ptag).c_str(),
                record->size);
    KESTRO_CHECK_MSG(record->data != NULL && record->size != 0, "%s", "data != NULL && size != 0");
    sink.word(record->ptag);
    sink.dword(record->size);
    const auto known = record_crcs ? record_crcs->find(record) : KESTRO_SOF_RECORD_CRCS::iterator();
    if (record_crcs && known != record_crcs->end() && known->second.data == record->data &&
        known->second.size == record->size) {
      sink.bytes_with_crc(record->data, record->size, known->second.crc);
    } else {
      sink.bytes(record->data, record->size);
    }
    // The record goes now; its address may come back for another one.
    if (record_crcs) record_crcs->erase(record);
    sof_data.datas.pop_front();
    KESTRO_RELEASE_OBJECT(record);
  }
  add_message(nullptr, 0, 2, "PTAG %s (%d BYTE)", "TERMINATOR", 2);
  sink.word(TERMINATOR_PTAG);
  sink.dword(TERMINATOR_SIZE);
  if (record_crcs) record_crcs->clear();
}

}  // namespace

namespace {

// A container file read whole or, with `kept`, for those records only.
void read_container_file(const std::string& file, KESTRO_SOF_CONTAINER& sof_data, bool keep_terminator,
                         KESTRO_SOF_RECORD_CRCS* record_crcs, const std::vector<uint16_t>* kept) {
  const uint32_t extension_index = KESTRO_SOF_HELPER::get_design_image_extension_index(file);
  KESTRO_CHECK_MSG(keep_terminator || extension_index != 0, "File %s should have .sof, .pmsf and .dmsf extension",
                   file.c_str());
  KESTRO_CHECK_MSG(FIO_FILE_SYSTEM::exists(file.c_str()), "File %s does not exist", file.c_str());
  add_message(nullptr, 0, 1, "Read %s ...", file.c_str());
  uint32_t size = 0;
  FILE_SOURCE source(file, size);
  parse_container(file, extension_index, source, size, sof_data, keep_terminator, record_crcs, kept);
}

}  // namespace

void KESTRO_SOF_HELPER::read_sof_file(const std::string& file, KESTRO_SOF_CONTAINER& sof_data, bool keep_terminator,
                                      KESTRO_SOF_RECORD_CRCS* record_crcs) {
  read_container_file(file, sof_data, keep_terminator, record_crcs, nullptr);
}

void KESTRO_SOF_HELPER::read_sof_records(const std::string& file, KESTRO_SOF_CONTAINER& sof_data, bool keep_terminator,
                                         const std::vector<uint16_t>& ptags) {
  read_container_file(file, sof_data, keep_terminator, nullptr, &ptags);
}

void KESTRO_SOF_HELPER::read_sof_data(const std::string& file, uint32_t extension_index, const uint8_t* data,
                                      uint32_t size, KESTRO_SOF_CONTAINER& result, bool keep_terminator) {
  KESTRO_CHECK(data != NULL && size > 0);
  MEMORY_SOURCE source(data);
  parse_container(file, extension_index, source, size, result, keep_terminator, nullptr);
}

void KESTRO_SOF_HELPER::write_sof_data(KESTRO_SOF_CONTAINER& sof_data, std::vector<uint8_t>& out) {
  KESTRO_CHECK(sof_data.datas.size());
  uint64_t total = TYPE_SIZE + VERSION_SIZE + COUNT_SIZE + RECORD_HEADER_SIZE + TERMINATOR_SIZE;
  for (const KESTRO_POF_PTAG_DATA* record : sof_data.datas) total += RECORD_HEADER_SIZE + record->size;
  out.reserve(out.size() + total);
  CONTAINER_SINK sink(out);
  write_container(sof_data, sink, nullptr);
  sink.finish();
}

void KESTRO_SOF_HELPER::write_sof_file(const std::string& file, KESTRO_SOF_CONTAINER& sof_data,
                                       KESTRO_SOF_RECORD_CRCS* record_crcs) {
  KESTRO_CHECK(sof_data.datas.size());
  // The writer makes the missing folders of the file, as for every output.
  // A file that cannot be made or written (a full disk, no inode left, a
  // read-only file system, a file-size limit) is refused as that file with
  // the system's reason, not as a fault of the program.
  WEP_ZOFSTREAM stream;
  if (!stream.open(file.c_str(), RUX_MISSING_FOLDERS::MAKE))
    refuse_bad_input(file, [&] {
      KESTRO_ERROR("Fail to open file %s to write: %s", file.c_str(), rux_error_reason(stream.error(), file).c_str());
    });
  add_message(nullptr, 0, 1, "Write %s ...", file.c_str());
  // The records go out as they are written, straight from their arrays. The
  // stream completes the file only when every byte went out; otherwise an
  // earlier file stays as it was.
  CONTAINER_SINK sink(stream);
  write_container(sof_data, sink, record_crcs);
  const bool written = sink.finish();
  const bool closed = stream.close();
  if (!(written && closed))
    refuse_bad_input(file, [&] {
      KESTRO_ERROR("Fail to write file %s: %s", file.c_str(), rux_error_reason(stream.error(), file).c_str());
    });
}
