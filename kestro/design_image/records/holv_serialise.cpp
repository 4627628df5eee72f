// Byte forms of the design-image records that the data server carries:
// device information ("KDVI"), error information ("KERI"), the boot-loader
// list ("KBLD"), the embedded-bitstream version ("KBVR") and the embedded
// bitstream set ("KBST", six blobs). Little-endian; a text or byte vector is a 32-bit length and
// its bytes, a list or map a 32-bit count and its items (maps in key order),
// a bool one byte 0 or 1. Each record starts with its tag and format version
// 1 and must be consumed exactly. Readers decode into a temporary and assign
// only on success, so a refused input leaves the target as it was.
#include <cstring>
#include <memory>
#include <utility>

#include "kestro_common.h"
#include "kestro_sof_helper.h"
#include "zav_holv.h"

namespace {

constexpr uint16_t FORMAT_VERSION = 1;
constexpr char DEVICE_INFO_TAG[] = "KDVI";
constexpr char ERROR_INFO_TAG[] = "KERI";
constexpr char BOOTLOADER_TAG[] = "KBLD";
constexpr char VERSION_TAG[] = "KBVR";
constexpr char BITSTREAM_TAG[] = "KBST";
constexpr size_t TAG_SIZE = 4;

class BYTE_WRITER {
 public:
  explicit BYTE_WRITER(std::vector<BYTE>& out) : m_out(out) {}
  void u8(uint8_t v) { m_out.push_back(v); }
  void u16(uint16_t v) {
    for (int i = 0; i < 2; ++i) m_out.push_back(static_cast<BYTE>(v >> (8 * i)));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) m_out.push_back(static_cast<BYTE>(v >> (8 * i)));
  }
  void flag(bool v) { u8(v ? 1 : 0); }
  // A length or count field; a record larger than 32 bits can count is a
  // fault of the caller.
  void count(size_t n) {
    KESTRO_CHECK_MSG(n <= UINT32_MAX, "Record field of %zu items is too large to serialise", n);
    u32(static_cast<uint32_t>(n));
  }
  void bytes(const BYTE* data, size_t size) {
    count(size);
    if (size > 0) m_out.insert(m_out.end(), data, data + size);
  }
  void text(const std::string& s) { bytes(reinterpret_cast<const BYTE*>(s.data()), s.size()); }
  void frame(const char* tag) {
    m_out.insert(m_out.end(), tag, tag + TAG_SIZE);
    u16(FORMAT_VERSION);
  }

 private:
  std::vector<BYTE>& m_out;
};

// A bounded cursor: every read first checks the bytes that remain; a failed
// check makes every later read fail too.
class BYTE_READER {
 public:
  BYTE_READER(const BYTE* data, size_t size) : m_data(data), m_size(data == nullptr ? 0 : size) {}
  bool ok() const { return m_ok; }
  void fail() { m_ok = false; }
  bool at_end() const { return m_ok && m_pos == m_size; }
  bool need(uint64_t n) {
    if (!m_ok || n > m_size - m_pos) m_ok = false;
    return m_ok;
  }
  uint8_t u8() { return need(1) ? m_data[m_pos++] : 0; }
  uint16_t u16() {
    if (!need(2)) return 0;
    uint16_t v = get_word(m_data + m_pos);
    m_pos += 2;
    return v;
  }
  uint32_t u32() {
    if (!need(4)) return 0;
    uint32_t v = get_dword(m_data + m_pos);
    m_pos += 4;
    return v;
  }
  bool flag() {
    uint8_t v = u8();
    if (v > 1) m_ok = false;
    return v == 1;
  }
  // A count of items, each at least one byte, that must fit what remains.
  uint32_t count() {
    uint32_t n = u32();
    need(n);
    return m_ok ? n : 0;
  }
  std::vector<BYTE> bytes() {
    uint32_t n = count();
    if (!m_ok) return {};
    std::vector<BYTE> v(m_data + m_pos, m_data + m_pos + n);
    m_pos += n;
    return v;
  }
  std::string text() {
    uint32_t n = count();
    if (!m_ok) return {};
    std::string s(reinterpret_cast<const char*>(m_data + m_pos), n);
    m_pos += n;
    return s;
  }
  bool frame(const char* tag) {
    if (!need(TAG_SIZE)) return false;
    if (std::memcmp(m_data + m_pos, tag, TAG_SIZE) != 0) m_ok = false;
    m_pos += TAG_SIZE;
    if (u16() != FORMAT_VERSION) m_ok = false;
    return m_ok;
  }
  const BYTE* take(uint32_t n) {
    if (!need(n)) return nullptr;
    const BYTE* p = m_data + m_pos;
    m_pos += n;
    return p;
  }

 private:
  const BYTE* m_data;
  size_t m_size;
  size_t m_pos = 0;
  bool m_ok = true;
};

void write_error_fields(BYTE_WRITER& w, const KESTRO_SOF_ERROR_INFO& info) {
  w.u8(info.flag);
  w.u32(info.type);
  w.text(info.reason);
  w.text(info.msg);
}

void read_error_fields(BYTE_READER& r, KESTRO_SOF_ERROR_INFO& info) {
  info.flag = r.u8();
  info.type = static_cast<ZAV_KESTRO_GENERIC_ENUM>(r.u32());
  info.reason = r.text();
  info.msg = r.text();
}

template <class MAP, class WRITE_VALUE>
void write_map(BYTE_WRITER& w, const MAP& map, WRITE_VALUE write_value) {
  w.count(map.size());
  for (const auto& entry : map) {
    w.text(entry.first);
    write_value(entry.second);
  }
}

// Reads a map; a repeated key breaks the key order and is refused.
template <class MAP, class READ_VALUE>
void read_map(BYTE_READER& r, MAP& map, READ_VALUE read_value) {
  uint32_t n = r.count();
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    std::string key = r.text();
    auto value = read_value();
    if (r.ok() && !map.emplace(std::move(key), std::move(value)).second) r.fail();
  }
}

}  // namespace

void HOLV_DATA_SERVER::write_kestro_device_info(const KESTRO_SOF_DEVICE_INFO& info, std::vector<BYTE>& out) {
  BYTE_WRITER w(out);
  w.frame(DEVICE_INFO_TAG);
  w.text(info.basic_info.device_pcf);
  w.text(info.basic_info.family_pcf);
  w.flag(info.basic_info.support_kestro);
  w.count(info.basic_info.family_variant.size());
  for (const std::string& tag : info.basic_info.family_variant) w.text(tag);
  const KESTRO_SOF_METADATA_INFO& meta = info.metadata_info;
  for (const std::string* s : {&meta.device_name, &meta.creator, &meta.pof_string1, &meta.pof_string2, &meta.comment})
    w.text(*s);
  const KESTRO_SOF_VALUE_INFO& values = info.value_info;
  write_map(w, values.bool_values, [&](bool v) { w.flag(v); });
  write_map(w, values.dword_values, [&](uint32_t v) { w.u32(v); });
  write_map(w, values.string_values, [&](const std::string& v) { w.text(v); });
  write_map(w, values.enum_values, [&](ZAV_KESTRO_GENERIC_ENUM v) { w.u32(v); });
  write_map(w, values.byte_values, [&](const std::vector<uint8_t>& v) { w.bytes(v.data(), v.size()); });
  write_error_fields(w, info.error_info);
  w.u32(info.firmware_name_width);
  w.count(info.firmware_list.size());
  for (const auto& pair : info.firmware_list) {
    w.text(pair.first);
    w.text(pair.second);
  }
}

bool HOLV_DATA_SERVER::read_kestro_device_info(KESTRO_SOF_DEVICE_INFO& target, const BYTE* data, DWORD size) {
  BYTE_READER r(data, size);
  KESTRO_SOF_DEVICE_INFO info;
  r.frame(DEVICE_INFO_TAG);
  info.basic_info.device_pcf = r.text();
  info.basic_info.family_pcf = r.text();
  info.basic_info.support_kestro = r.flag();
  uint32_t n = r.count();
  for (uint32_t i = 0; i < n && r.ok(); ++i) info.basic_info.family_variant.push_back(r.text());
  KESTRO_SOF_METADATA_INFO& meta = info.metadata_info;
  for (std::string* s : {&meta.device_name, &meta.creator, &meta.pof_string1, &meta.pof_string2, &meta.comment})
    *s = r.text();
  KESTRO_SOF_VALUE_INFO& values = info.value_info;
  read_map(r, values.bool_values, [&] { return r.flag(); });
  read_map(r, values.dword_values, [&] { return r.u32(); });
  read_map(r, values.string_values, [&] { return r.text(); });
  read_map(r, values.enum_values, [&] { return static_cast<ZAV_KESTRO_GENERIC_ENUM>(r.u32()); });
  read_map(r, values.byte_values, [&] { return r.bytes(); });
  read_error_fields(r, info.error_info);
  info.firmware_name_width = r.u32();
  n = r.count();
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    std::string name = r.text();
    std::string value = r.text();
    info.firmware_list.emplace_back(std::move(name), std::move(value));
  }
  if (!r.at_end()) return false;
  target = std::move(info);
  return true;
}

void HOLV_DATA_SERVER::write_kestro_error_info(const KESTRO_SOF_ERROR_INFO& info, std::vector<BYTE>& out) {
  BYTE_WRITER w(out);
  w.frame(ERROR_INFO_TAG);
  write_error_fields(w, info);
}

bool HOLV_DATA_SERVER::read_kestro_error_info(KESTRO_SOF_ERROR_INFO& target, const std::vector<BYTE>& data) {
  BYTE_READER r(data.data(), data.size());
  KESTRO_SOF_ERROR_INFO info;
  r.frame(ERROR_INFO_TAG);
  read_error_fields(r, info);
  if (!r.at_end()) return false;
  target = std::move(info);
  return true;
}

void HOLV_DATA_SERVER::write_kestro_bootloader(const std::vector<ZAV_KESTRO_BOOTLOADER>& list, std::vector<BYTE>& out) {
  BYTE_WRITER w(out);
  w.frame(BOOTLOADER_TAG);
  w.count(list.size());
  for (const ZAV_KESTRO_BOOTLOADER& entry : list) {
    KESTRO_CHECK(entry.size == 0 || entry.data != NULL);
    w.u32(entry.address);
    w.bytes(entry.data, entry.size);
  }
}

bool HOLV_DATA_SERVER::read_kestro_bootloader(std::vector<ZAV_KESTRO_BOOTLOADER>& list, const BYTE* data, DWORD size) {
  BYTE_READER r(data, size);
  r.frame(BOOTLOADER_TAG);
  uint32_t n = r.count();
  std::vector<std::pair<uint32_t, std::pair<const BYTE*, uint32_t>>> entries;
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    uint32_t address = r.u32();
    uint32_t length = r.count();
    const BYTE* bytes = r.take(length);
    entries.push_back({address, {bytes, length}});
  }
  if (!r.at_end()) return false;
  // Only a whole list is appended.
  list.reserve(list.size() + entries.size());
  for (const auto& entry : entries) {
    ZAV_KESTRO_BOOTLOADER loader{entry.first, entry.second.second, nullptr};
    if (loader.size > 0) {
      loader.data = new BYTE[loader.size];
      std::memcpy(loader.data, entry.second.first, loader.size);
    }
    list.push_back(loader);
  }
  return true;
}

void HOLV_DATA_SERVER::write_kestro_bitstream_version(const ZAV_KESTRO_BITSTEAM_VERSION& version,
                                                      std::vector<BYTE>& out) {
  BYTE_WRITER w(out);
  w.frame(VERSION_TAG);
  w.u32(version.version);
  w.u32(version.full_version);
  w.text(version.text);
  w.count(version.list.size());
  for (DWORD value : version.list) w.u32(value);
}

bool HOLV_DATA_SERVER::read_kestro_bitstream_version(ZAV_KESTRO_BITSTEAM_VERSION& target, const BYTE* data,
                                                     DWORD size) {
  BYTE_READER r(data, size);
  ZAV_KESTRO_BITSTEAM_VERSION version;
  r.frame(VERSION_TAG);
  version.version = r.u32();
  version.full_version = r.u32();
  version.text = r.text();
  // Four bytes per value must remain before the list is made.
  const uint32_t n = r.count();
  if (r.need(uint64_t{n} * 4)) {
    version.list.reserve(n);
    for (uint32_t i = 0; i < n; ++i) version.list.push_back(r.u32());
  }
  if (!r.at_end()) return false;
  target = std::move(version);
  return true;
}

void HOLV_DATA_SERVER::write_kestro_bitstream(const ZAV_KESTRO_BITSTEAM& bitstream, std::vector<BYTE>& out) {
  BYTE_WRITER w(out);
  w.frame(BITSTREAM_TAG);
  for (const ZAV_KESTRO_BLOB& blob : bitstream.blobs) {
    KESTRO_CHECK(blob.size == 0 || blob.data != NULL);
    w.bytes(blob.data, blob.size);
  }
}

bool HOLV_DATA_SERVER::read_kestro_bitstream(ZAV_KESTRO_BITSTEAM& target, const BYTE* data, DWORD size) {
  BYTE_READER r(data, size);
  r.frame(BITSTREAM_TAG);
  // Every blob is located first; nothing is allocated for a refused input.
  const BYTE* parts[6] = {};
  uint32_t sizes[6] = {};
  for (int i = 0; i < 6; ++i) {
    sizes[i] = r.count();
    parts[i] = r.take(sizes[i]);
  }
  if (!r.at_end()) return false;
  // Copies are held until all six exist, so a failed allocation leaks none.
  std::unique_ptr<BYTE[]> copies[6];
  for (int i = 0; i < 6; ++i) {
    if (sizes[i] == 0) continue;
    copies[i].reset(new BYTE[sizes[i]]);
    std::memcpy(copies[i].get(), parts[i], sizes[i]);
  }
  for (int i = 0; i < 6; ++i) {
    target.blobs[i].size = sizes[i];
    target.blobs[i].data = copies[i].release();
  }
  return true;
}
