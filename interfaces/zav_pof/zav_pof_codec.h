// What the sources of the design-image codec share: the limits, the ptags,
// the byte helpers, the record rules and the sink that takes an image's
// records in writing order.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "pof_wire.pb.h"
#include "zav_pof.h"

namespace POF_CODEC {

inline constexpr uint64_t KIB = 1024;
inline constexpr uint64_t MIB = 1024 * KIB;
inline constexpr uint64_t MAX_IMAGE = 1024 * MIB;  // whole file
inline constexpr uint64_t MIN_IMAGE = 20;          // header and terminator
inline constexpr uint64_t MAX_TEXT = 64 * KIB;
inline constexpr uint64_t MAX_HEADER_EXTENSION = MIB;
inline constexpr uint64_t MAX_BLOB_RECORD = 256 * MIB;  // one vsection or sector record
inline constexpr uint64_t MAX_SECTION = 256 * MIB;
inline constexpr uint32_t MAX_VSECTION_RECORDS = 4096;
inline constexpr uint32_t MAX_SECTOR_RECORDS = 65536;
inline constexpr uint32_t MAX_SECTION_TYPES = 1024;
inline constexpr uint32_t MAX_NAME = 64;
inline constexpr uint32_t MAX_COORDINATE = 65535;
inline constexpr uint32_t MAX_SECTION_ID = 0xFFFF;
inline constexpr uint32_t MAX_DESIGN_HASH = 64;
inline constexpr uint64_t MAX_META = 64 * MIB;            // a meta description's bytes
inline constexpr uint64_t MAX_META_SECTIONS = MAX_IMAGE;  // section bytes a meta may build: what one image can hold
inline constexpr uint64_t READ_PIECE = MIB;               // a file is read and walked in pieces of this size
inline constexpr uint64_t CRC_PIECE = 4 * MIB;            // the CRC-16 beside the parse tells its progress per piece
inline constexpr uint32_t HEADER_SIZE = 12;
inline constexpr uint32_t RECORD_HEADER_SIZE = 6;
inline constexpr uint32_t MIN_RECORD_SIZE = RECORD_HEADER_SIZE + 1;
inline constexpr WORD TERMINATOR = 8;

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

inline constexpr BYTE CONTAINER_TYPES[4][6] = {
    {'S', 'O', 'F', 0, 0, 0}, {'S', 'O', 'F', '_', '1', 0}, {'P', 'M', 'S', 'F', 0, 0}, {'D', 'M', 'S', 'F', 0, 0}};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

inline WORD le16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
inline DWORD le32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
         (static_cast<DWORD>(p[3]) << 24);
}
inline void put16(std::vector<BYTE>& out, WORD v) {
  out.push_back(static_cast<BYTE>(v));
  out.push_back(static_cast<BYTE>(v >> 8));
}
inline void put32(std::vector<BYTE>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// One record of a checked container: its ptag and where its bytes are;
// null for a record the reader stepped over (KEEP).
struct RECORD_VIEW {
  WORD ptag;
  const BYTE* data;
  DWORD size;
};

// Told when the parse is through with a record's bytes.
using RECORD_DONE = std::function<void(const RECORD_VIEW&)>;

// ---- record rules (zav_pof_records.cpp)

// A sector record's rules; `seen` holds (cnt_name, x, y) of earlier records.
std::string check_sector_record(const POF_WIRE::SECTOR_RECORD& r,
                                std::set<std::tuple<std::string, DWORD, DWORD>>& seen);
// The value rules of a meta description (strict parsing).
std::string check_meta(const POF_WIRE::META& m);
std::string check_vsection_record(const POF_WIRE::VSECTION_RECORD& r);
std::string text_of(const RECORD_VIEW& r);
// Rules of the records that both readers take (1, 2, 3, 23, 52) and of 19
// and 59; `seen` counts each ptag.
std::string check_simple_record(const RECORD_VIEW& r, std::map<WORD, DWORD>& seen);
// The records read_sof interprets; any other is an extra record.
bool is_interpreted_ptag(WORD ptag);
// The records the metadata reader takes.
bool is_metadata_ptag(WORD ptag);
uint32_t section_crc(const POF_SECTORS& sectors);

// ---- writing (zav_pof_encoder.cpp)

// Takes the records of an image in writing order. A message arrives with
// its size already computed, so the sink serialises it where it ends up.
class RECORD_SINK {
 public:
  virtual ~RECORD_SINK() = default;
  virtual void add(WORD ptag, const BYTE* data, size_t size) = 0;
  // False when the message does not serialise.
  virtual bool add(WORD ptag, const google::protobuf::MessageLite& message, size_t size) = 0;
};

bool encode_image(const POF_SECTORS& s, RECORD_SINK& sink, std::string& error);

// Enough room for the image of `s`, so that writing it moves no bytes.
size_t image_size_hint(const POF_SECTORS& s);

}  // namespace POF_CODEC
