// The identifying fields of a programming file in the tagged-record container
// format, read without opening it as a design image.
#include <string>

#include "kestro_common.h"
#include "kestro_mgr.h"
#include "kestro_mgr_call.h"
#include "kestro_sof_helper.h"

namespace {

// Records read here.
constexpr uint16_t CREATOR_ID_PTAG = 1;
constexpr uint16_t COMMENT_TEXT_PTAG = 3;
constexpr uint16_t TERMINATOR_PTAG = 8;
// The terminator's first word is the file's CRC-16.
constexpr uint32_t TERMINATOR_CRC_SIZE = 2;

// All of a record's bytes as text, trailing zero bytes included.
std::string record_text(const KESTRO_POF_PTAG_DATA& record) {
  if (record.size == 0 || record.data == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(record.data), record.size);
}

}  // namespace

void KESTRO_MGR::read_legacy_zav_file(std::string file, uint16_t* crc, std::string* creator, std::string* comment) {
  const KESTRO_MGR_CALL call;
  refuse_bad_input(file, [&] {
    // Legacy mode: any extension, and the terminator stays in the list.
    KESTRO_SOF_CONTAINER sof;
    KESTRO_SOF_HELPER::read_sof_records(file, sof, true, {CREATOR_ID_PTAG, COMMENT_TEXT_PTAG});
    for (const KESTRO_POF_PTAG_DATA* record : sof.datas) {
      if (record->ptag == TERMINATOR_PTAG && crc != nullptr) {
        KESTRO_CHECK_MSG(record->size >= TERMINATOR_CRC_SIZE && record->data != nullptr,
                         "Terminator record of %u bytes holds no CRC", record->size);
        *crc = get_word(record->data);
      } else if (record->ptag == CREATOR_ID_PTAG && creator != nullptr) {
        *creator = record_text(*record);
      } else if (record->ptag == COMMENT_TEXT_PTAG && comment != nullptr) {
        *comment = record_text(*record);
      }
    }
  });
}
