// Firmware blocks: an image read from a hex-record or raw file, and the
// 16-byte firmware parameter records of the two directions.
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <utility>

#include "zav_common_hex_reader.h"
#include "zav_voren_standin.h"

namespace {

// Firmware files are small; anything larger is refused before it is read.
constexpr QWORD MAX_FIRMWARE_FILE = 256ull << 20;

// One contiguous run of bytes at an absolute address; a raw ".rom" file becomes a single piece at
// address 0.
struct PIECE {
  QWORD address;
  std::vector<BYTE> data;
};

// The length test comes first, so substr never starts before the beginning of text. The comparison
// ignores case, so "BOOT.HEX" matches ".hex".
bool ends_with_nocase(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && standin_equal_nocase(text.substr(text.size() - suffix.size()), suffix);
}

// Hex-record text through the common library's reader: each data record
// becomes a piece at its base plus offset.
bool read_hex_records(const std::string& text, std::vector<PIECE>& pieces, std::string& why) {
  RODIR_HEX_READER reader;
  reader.set_data(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()));
  if (!reader.read_hex_file(false, false)) {
    why = reader.get_error();
    return false;
  }
  for (const RODIR_HEX_RECORD& record : *reader.get_hex_records()) {
    // The record's addresses are inclusive: first 0x10 and last 0x1F give 16 bytes. The base is
    // widened to QWORD before the addition, so base plus offset cannot wrap in 32 bits.
    const DWORD count = record.last_address - record.first_address + 1;
    pieces.push_back(PIECE{static_cast<QWORD>(record.address_base) + record.first_address,
                           std::vector<BYTE>(record.data, record.data + count)});
  }
  return true;
}

}  // namespace

STANDIN_VOREN_FIRMWARE_BLOCK::STANDIN_VOREN_FIRMWARE_BLOCK(std::string name, const VOREN_MGR_PARAM* record)
    : STANDIN_VOREN_BLOCK(std::move(name), {}), m_record(record) {}

// Firmware comes only through set_file, so data of any type is refused.
void STANDIN_VOREN_FIRMWARE_BLOCK::set_data(DWORD, const BYTE*, DWORD, const BYTE*) {
  refuse("a firmware block takes a file, not data");
}

// Only records the request: the file is neither checked nor read until process(). Any earlier
// image and failure are dropped.
void STANDIN_VOREN_FIRMWARE_BLOCK::set_file(DWORD data_type, const std::string& path) {
  drop_output();
  m_failure.clear();
  m_has_file = true;
  m_file_type = data_type;
  m_path = path;
}

void STANDIN_VOREN_FIRMWARE_BLOCK::drop_output() {
  m_image.clear();
  // Releases the image's memory as well as its size, so a dropped image keeps no capacity between
  // passes.
  m_image.shrink_to_fit();
  m_processed = false;
}

// Clears the output first, so a failed process() never leaves a stale image behind. The reason is
// kept for output_ready().
bool STANDIN_VOREN_FIRMWARE_BLOCK::fail(const std::string& why) {
  drop_output();
  m_failure = why;
  return refuse(why);
}

bool STANDIN_VOREN_FIRMWARE_BLOCK::process(bool) {
  try {
    drop_output();
    m_failure.clear();
    if (!m_has_file) return fail("no firmware file");
    if (m_file_type != VOREN_TK_DATA_FIRMWARE) return fail(voren_text("data type %u, expected 6", m_file_type));
    // The kind is chosen by extension alone: ".hex" and ".ihex" go through the hex-record reader,
    // and ".rom" is taken as raw bytes.
    const bool hex = ends_with_nocase(m_path, ".hex") || ends_with_nocase(m_path, ".ihex");
    if (!hex && !ends_with_nocase(m_path, ".rom")) return fail("not a \".hex\", \".ihex\" or \".rom\" file: " + m_path);
    std::ifstream in(m_path, std::ios::binary);
    if (!in) return fail("cannot open " + m_path);
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    // tellg() yields -1 when the stream cannot be sized. The cap is checked before the content
    // buffer is allocated.
    if (length < 0 || static_cast<QWORD>(length) > MAX_FIRMWARE_FILE) return fail("cannot size " + m_path);
    in.seekg(0, std::ios::beg);
    std::string content(static_cast<size_t>(length), '\0');
    // An empty file skips the read. Its single piece is empty, so the result is an all-zero image
    // of tk_fw_size bytes.
    if (length > 0 && !in.read(&content[0], length)) return fail("cannot read " + m_path);

    std::vector<PIECE> pieces;
    if (hex) {
      std::string why;
      if (!read_hex_records(content, pieces, why)) return fail(m_path + ": " + why);
    } else {
      pieces.push_back(PIECE{0, std::vector<BYTE>(content.begin(), content.end())});
    }
    // Data are placed relative to the lowest address; nothing may reach past
    // the image size of the run record.
    const QWORD size = m_record->tk_fw_size;
    // lowest starts at the largest value and only non-empty pieces lower it. If every piece is
    // empty, it stays there, but the placing loop skips them all.
    QWORD lowest = ~0ull;
    for (const PIECE& piece : pieces) {
      if (!piece.data.empty() && piece.address < lowest) lowest = piece.address;
    }
    std::vector<BYTE> image(size, 0);
    for (const PIECE& piece : pieces) {
      if (piece.data.empty()) continue;
      // Pieces at 0x8000 (256 bytes) and 0x8100 (16 bytes) land at offsets 0 and 256. Gaps stay
      // zero, and a later overlapping piece overwrites an earlier one.
      const QWORD at = piece.address - lowest;
      if (at + piece.data.size() > size) {
        return fail(voren_text("data at offset %llu (%u bytes) lie beyond the firmware size %llu",
                               static_cast<unsigned long long>(at), static_cast<DWORD>(piece.data.size()),
                               static_cast<unsigned long long>(size)));
      }
      std::memcpy(image.data() + at, piece.data.data(), piece.data.size());
    }
    // The image is installed only after every piece fits, so a failure part-way leaves m_image
    // empty.
    m_image = std::move(image);
    m_processed = true;
    return true;
  } catch (const std::exception& e) {
    // Exceptions, such as a failed allocation of a large tk_fw_size image, become an ordinary
    // failure with a reason.
    return fail(std::string("process failed: ") + e.what());
  }
}

// Stays 0 until a process() call succeeds.
DWORD STANDIN_VOREN_FIRMWARE_BLOCK::get_data_size() { return m_processed ? static_cast<DWORD>(m_image.size()) : 0; }

void STANDIN_VOREN_FIRMWARE_BLOCK::copy_data(BYTE* data) {
  if (!m_processed || data == nullptr) {
    refuse(m_processed ? "no destination" : "the block is not processed");
    return;
  }
  write_output(data);
}

void STANDIN_VOREN_FIRMWARE_BLOCK::write_output(BYTE* dst) const {
  // The emptiness test keeps memcpy from receiving the data pointer of an empty vector.
  if (!m_image.empty()) std::memcpy(dst, m_image.data(), m_image.size());
}

bool STANDIN_VOREN_FIRMWARE_BLOCK::output_ready(std::string& why) const {
  if (m_processed) return true;
  // The reported reason is the recorded failure first, then "not processed" when a file is set,
  // else "no firmware file".
  why = !m_failure.empty() ? m_failure : m_has_file ? "not processed" : "no firmware file";
  return false;
}

STANDIN_VOREN_FW_PARAMS_BLOCK::STANDIN_VOREN_FW_PARAMS_BLOCK(std::string name, DWORD direction,
                                                             const VOREN_MGR_PARAM* record)
    : STANDIN_VOREN_BLOCK(std::move(name), {}), m_direction(direction), m_record(record) {}

// Always ready: only a null destination is refused, and 16 bytes are written.
void STANDIN_VOREN_FW_PARAMS_BLOCK::copy_data(BYTE* data) {
  if (data == nullptr) {
    refuse("no destination");
    return;
  }
  write_output(data);
}

// Four little-endian 32-bit words: firmware type, firmware size, direction and zero. The run
// record is read at write time, so later changes to it show in the output.
void STANDIN_VOREN_FW_PARAMS_BLOCK::write_output(BYTE* dst) const {
  voren_put_le32(dst, m_record->tk_fw_type);
  voren_put_le32(dst + 4, m_record->tk_fw_size);
  voren_put_le32(dst + 8, m_direction);
  voren_put_le32(dst + 12, 0);
}
