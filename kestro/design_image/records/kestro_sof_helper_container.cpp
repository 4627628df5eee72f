// The design-image container file: a 6-byte type, a 16-bit version, a 32-bit
// record count, records {16-bit ptag, 32-bit size, bytes} and a terminator
// record (ptag 8) holding the CRC-16 of every byte before it.
#include <cstring>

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

void print_record(uint32_t indent, uint16_t ptag, uint32_t size, const uint8_t* data) {
  if (!KESTRO_SETTING_MGR::is_standalone_exe()) return;
  const std::string name = KESTRO_SOF_HELPER::get_ptag_name(ptag);
  if (ptag >= 1 && ptag <= 3) {
    const std::string text = ZAV_COMMON::get_null_termination_string(data, size);
    add_message(nullptr, 0, indent, "PTAG %s (%u BYTE) - %s", name.c_str(), size, text.c_str());
  } else {
    add_message(nullptr, 0, indent, "PTAG %s (%u BYTE)", name.c_str(), size);
  }
}

// Appends bytes to the output and carries the running CRC over them.
class CRC_WRITER {
 public:
  explicit CRC_WRITER(std::vector<uint8_t>& out) : m_out(out) {}
  void bytes(const uint8_t* data, uint32_t size) {
    m_crc = ZAV_COMMON::calculate_sof_crc16(data, size, m_crc, false, nullptr);
    m_out.insert(m_out.end(), data, data + size);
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
  // The complement of the running CRC, low byte first; not itself in the CRC.
  void finish() {
    uint8_t field[2];
    put_word(field, static_cast<uint16_t>(~m_crc));
    m_out.insert(m_out.end(), field, field + sizeof(field));
  }

 private:
  std::vector<uint8_t>& m_out;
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

void KESTRO_SOF_HELPER::read_sof_file(const std::string& file, KESTRO_SOF_CONTAINER& sof_data, bool keep_terminator) {
  const uint32_t extension_index = get_design_image_extension_index(file);
  KESTRO_CHECK_MSG(keep_terminator || extension_index != 0, "File %s should have .sof, .pmsf and .dmsf extension",
                   file.c_str());
  KESTRO_CHECK_MSG(FIO_FILE_SYSTEM::exists(file.c_str()), "File %s does not exist", file.c_str());
  add_message(nullptr, 0, 1, "Read %s ...", file.c_str());
  BYTE* data = nullptr;
  DWORD size = 0;
  ZAV_COMMON::zav_open_input_bin_file(file, data, size);
  // The file buffer is released on every path, the failing ones included.
  struct BUFFER {
    BYTE* data;
    ~BUFFER() { delete[] data; }
  } buffer{data};
  KESTRO_CHECK(data != NULL && size > 0);
  read_sof_data(file, extension_index, data, size, sof_data, keep_terminator);
}

void KESTRO_SOF_HELPER::read_sof_data(const std::string& file, uint32_t extension_index, const uint8_t* data,
                                      uint32_t size, KESTRO_SOF_CONTAINER& result, bool keep_terminator) {
  KESTRO_CHECK(data != NULL && size > 0);
  KESTRO_CHECK(result.datas.empty());
  const char* name = file.c_str();
  // Records go into a local container first, so a failure leaves the
  // caller's empty; its destructor releases what was read.
  KESTRO_SOF_CONTAINER sof_data;
  // Every size taken from the file is added in 64 bits before it is compared
  // with the file size, however large it is.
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
      std::memcpy(sof_data.type, data, TYPE_SIZE);
      check_type(file, extension_index, sof_data.type);
      has_type = true;
    } else if (!has_version) {
      count += VERSION_SIZE;
      KESTRO_CHECK_MSG(count < size, "SOF/PMSF/DMSF file %s (%u BYTE) does not have enought space to get file version",
                       name, size);
      sof_data.version = get_word(data + count - VERSION_SIZE);
      has_version = true;
    } else if (!has_count) {
      count += COUNT_SIZE;
      KESTRO_CHECK_MSG(count < size, "SOF/PMSF/DMSF file %s (%u BYTE) does not have enought space to get ptag count",
                       name, size);
      sof_data.ptag_count = get_dword(data + count - COUNT_SIZE);
      KESTRO_CHECK_MSG(sof_data.ptag_count >= 2, "SOF/PMSF/DMSF file %s must at least have two ptags", name);
      has_count = true;
    } else {
      KESTRO_CHECK_MSG(count + PTAG_SIZE < size,
                       "SOF/PMSF/DMSF file %s (%u BYTE) does not have enought space to get ptag", name, size);
      const uint16_t ptag = get_word(data + count);
      KESTRO_CHECK_MSG(ptag != 0, "SOF/PMSF/DMSF file %s contain ptag with ZERO value", name);
      count += RECORD_HEADER_SIZE;
      KESTRO_CHECK_MSG(count < size,
                       "SOF/PMSF/DMSF file %s (%u BYTE) does not have enought space to get ptag (%u) data size", name,
                       size, ptag);
      const uint32_t data_size = get_dword(data + count - 4);
      KESTRO_CHECK_MSG(data_size != 0, "SOF/PMSF/DMSF file %s ptag %u must have data", name, ptag);
      count += data_size;
      KESTRO_CHECK_MSG(count <= size,
                       "SOF/PMSF/DMSF file %s (%u BYTE) does not have enought space to get ptag (%u) data", name, size,
                       ptag);
      ++ptag_index;
      KESTRO_CHECK(ptag_index <= sof_data.ptag_count);
      KESTRO_POF_PTAG_DATA* record = new KESTRO_POF_PTAG_DATA();
      KESTRO_TRACK_OBJECT(record);
      sof_data.datas.push_back(record);
      record->ptag = ptag;
      record->data = new uint8_t[data_size];
      KESTRO_TRACK_ARRAY(record->data);
      record->size = data_size;
      std::memcpy(record->data, data + count - data_size, data_size);
      print_record(2, ptag, data_size, record->data);
      if (count < size) {
        KESTRO_CHECK_MSG(ptag != TERMINATOR_PTAG,
                         "SOF/PMSF/DMSF file %s should not find terminator ptag before file end", name);
      } else {
        KESTRO_CHECK_MSG(ptag == TERMINATOR_PTAG, "SOF/PMSF/DMSF file %s must end with terminator ptag", name);
        KESTRO_CHECK_MSG(data_size == TERMINATOR_SIZE,
                         "SOF/PMSF/DMSF file %s terminator ptag CRC data should be 2 BYTE, but found %u BYTE", name,
                         data_size);
        const uint16_t crc = ZAV_COMMON::calculate_sof_crc16(data, size - TERMINATOR_SIZE, CRC_INIT, true, nullptr);
        KESTRO_CHECK_MSG(crc == get_word(data + size - TERMINATOR_SIZE),
                         "SOF/PMSF/DMSF file %s CRC 0x%04X does not match with file CRC 0x%02X%02X", name, crc,
                         data[size - 1], data[size - 2]);
      }
    }
    KESTRO_CHECK(ptag_index <= sof_data.ptag_count);
  }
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
    KESTRO_RELEASE_OBJECT(terminator);
  }
  std::memcpy(result.type, sof_data.type, TYPE_SIZE);
  result.version = sof_data.version;
  result.ptag_count = sof_data.ptag_count;
  result.datas.swap(sof_data.datas);
}

void KESTRO_SOF_HELPER::write_sof_data(KESTRO_SOF_CONTAINER& sof_data, std::vector<uint8_t>& out) {
  KESTRO_CHECK(sof_data.datas.size());
  uint64_t total = TYPE_SIZE + VERSION_SIZE + COUNT_SIZE + RECORD_HEADER_SIZE + TERMINATOR_SIZE;
  for (const KESTRO_POF_PTAG_DATA* record : sof_data.datas) total += RECORD_HEADER_SIZE + record->size;
  out.reserve(out.size() + total);
  CRC_WRITER writer(out);
  writer.bytes(sof_data.type, TYPE_SIZE);
  writer.word(sof_data.version);
  writer.dword(sof_data.ptag_count);
  while (!sof_data.datas.empty()) {
    KESTRO_POF_PTAG_DATA* record = sof_data.datas.front();
    KESTRO_CHECK(sof_data.datas.front()->ptag != 8);
    add_message(nullptr, 0, 2, "PTAG %s (%u BYTE)", get_ptag_name(record->ptag).c_str(), record->size);
    KESTRO_CHECK(record->data != NULL && record->size != 0);
    writer.word(record->ptag);
    writer.dword(record->size);
    writer.bytes(record->data, record->size);
    sof_data.datas.pop_front();
    KESTRO_RELEASE_OBJECT(record);
  }
  add_message(nullptr, 0, 2, "PTAG %s (%d BYTE)", "TERMINATOR", 2);
  writer.word(TERMINATOR_PTAG);
  writer.dword(TERMINATOR_SIZE);
  writer.finish();
}

void KESTRO_SOF_HELPER::write_sof_file(const std::string& file, KESTRO_SOF_CONTAINER& sof_data) {
  KESTRO_CHECK(sof_data.datas.size());
  WEP_ZOFSTREAM stream;
  KESTRO_CHECK_MSG(stream.open(file.c_str()), "Fail to open file %s to write", file.c_str());
  add_message(nullptr, 0, 1, "Write %s ...", file.c_str());
  std::vector<uint8_t> bytes;
  write_sof_data(sof_data, bytes);
  // The stream completes the file only when every byte went out; otherwise
  // an earlier file stays as it was.
  const bool written = stream.write(bytes.data(), bytes.size());
  const bool closed = stream.close();
  KESTRO_CHECK_MSG(written && closed, "Fail to write file %s: %s", file.c_str(), stream.error().c_str());
}
