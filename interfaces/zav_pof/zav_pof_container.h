// The container of a design image: its walk in the order of the file's
// bytes, the pages a read file is held in, its CRC-16 beside the parse, and
// its writer.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "zav_pof_codec.h"

namespace POF_CODEC {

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
                const std::function<void(uint64_t)>& progress = nullptr);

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
std::string check_container(const BYTE* data, uint64_t size, CONTAINER_VIEW& view, KEEP keep);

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

}  // namespace POF_CODEC
