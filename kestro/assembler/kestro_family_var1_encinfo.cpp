// Encryption data information: the run's list of data-block sizes that the
// encryption engine needs for key rolling, and the 4 KB record blocks inside
// a section that carry the same entries in the finished bitstream.
#include <cstring>

#include "kestro_data_info_record.h"
#include "kestro_family_var1.h"

namespace {

// An entry word: the type's one-byte code in bits 0-7, the size above it.
constexpr DWORD MAX_ENTRY_SIZE = 0xFFFFFF;
constexpr uint32_t ENTRY_SIZE_SHIFT = 8;
// Action header of the record: the COMMENT code, then the action size.
constexpr uint64_t ACTION_CODE_OFFSET = 0;
constexpr uint64_t ACTION_SIZE_OFFSET = 4;
// The name must leave room for the record number before the first entry slot
// of a record that is read back.
constexpr uint64_t MAX_NAME_END = 280;
constexpr uint64_t MAX_NAME_SIZE = 256;
static_assert(KESTRO_DATA_INFO_RECORD_SIZE == _4K_SIZE_, "a record is one block");

uint64_t round_up_to_dword(uint64_t value) { return (value + 3) / 4 * 4; }

}  // namespace

// Opens the section's 4 KB record `record_number` in
// m_encryption_data_info_pointer (a tracked array the caller wraps in a
// 0x2010C block, which then owns it); no record may be open.
void KESTRO_FAMILY_VAR1::add_encryption_data_info_name(DWORD record_number) {
  KESTRO_CHECK_MSG(m_encryption_data_info_pointer == NULL, "%s", "m_encryption_data_info_pointer == NULL");
  KESTRO_CHECK_MSG(m_encryption_data_info_index == 0, "%s", "m_encryption_data_info_index == 0");
  const std::string name = KESTRO_ENCRYPTION_DATA_INFO_NAME;
  KESTRO_CHECK_MSG(name.size() < MAX_NAME_SIZE, "%s", "name.size() < 256");
  // Every check comes before the allocation, so a refusal leaves nothing open.
  const uint64_t name_offset = ACTION_SIZE_OFFSET + 4;
  // The bounded copy: the name may fill the block behind the action header,
  // never more.
  KESTRO_CHECK_MSG(name.size() <= _4K_SIZE_ - name_offset, "%s",
                   "memcpy_s(&m_encryption_data_info_pointer[m_encryption_data_info_index], _4K_SIZE_ - 8, "
                   "name.c_str(), name.size()) == 0");
  const uint64_t number_offset = name_offset + round_up_to_dword(name.size());
  KESTRO_CHECK_MSG(number_offset > 0, "%s", "m_encryption_data_info_index > 0");
  KESTRO_CHECK_MSG((number_offset % 4) == 0, "%s", "(m_encryption_data_info_index % 4) == 0");
  KESTRO_CHECK_MSG(number_offset <= MAX_NAME_END, "%s", "m_encryption_data_info_index <= 280");
  // The engine finds the number and the entries at fixed places.
  KESTRO_CHECK(number_offset == KESTRO_DATA_INFO_RECORD_NUMBER_OFFSET);

  BYTE* record = new BYTE[_4K_SIZE_]();
  KESTRO_TRACK_ARRAY(record);
  put_dword(record + ACTION_CODE_OFFSET, get_enum_from_string("ACTION", "COMMENT_ACTION"));
  put_dword(record + ACTION_SIZE_OFFSET, _4K_SIZE_);
  std::memcpy(record + name_offset, name.data(), name.size());
  put_dword(record + number_offset, record_number);
  put_dword(record + KESTRO_DATA_INFO_RECORD_CRC_OFFSET, kestro_data_info_record_crc(record));
  m_encryption_data_info_pointer = record;
  m_encryption_data_info_index = static_cast<DWORD>(number_offset + 4);
}

// Records one entry {type, size} in the run's list and, when a record is
// open, in that record; a full record opens the next one, inserted into the
// section at m_encryption_data_info_block.
void KESTRO_FAMILY_VAR1::add_encryption_data_info(KESTRO_BISTREAM_BLOCK_TYPE type, DWORD size) {
  // The entry's own constructor refuses a type or size that is not valid.
  m_encryption_data_info.push_back(KESTRO_ENCRYPTION_DATA_INFO(type, size));
  if (m_encryption_data_info_pointer == NULL) return;

  const uint64_t index = m_encryption_data_info_index;
  KESTRO_CHECK_MSG(index > 0 && index < _4K_SIZE_, "%s",
                   "m_encryption_data_info_index > 0 && m_encryption_data_info_index < _4K_SIZE_");
  KESTRO_CHECK_MSG((index % 4) == 0, "%s", "(m_encryption_data_info_index % 4) == 0");
  // The entry must land in a slot before the CRC.
  KESTRO_CHECK(index >= KESTRO_DATA_INFO_RECORD_ENTRY_OFFSET && index <= KESTRO_DATA_INFO_RECORD_LAST_ENTRY_OFFSET);
  const auto code = M_KESTRO_ENCRYPTION_ENUM_TO_BYTE_MAP.find(type);
  KESTRO_CHECK_MSG(code != M_KESTRO_ENCRYPTION_ENUM_TO_BYTE_MAP.end(), "%s",
                   "M_KESTRO_ENCRYPTION_ENUM_TO_BYTE_MAP.find(type) != M_KESTRO_ENCRYPTION_ENUM_TO_BYTE_MAP.end()");
  KESTRO_CHECK_MSG(size <= MAX_ENTRY_SIZE, "%s", "size <= 0xFFFFFF");

  BYTE* record = m_encryption_data_info_pointer;
  put_dword(record + index, static_cast<DWORD>(code->second) | (size << ENTRY_SIZE_SHIFT));
  put_dword(record + KESTRO_DATA_INFO_RECORD_CRC_OFFSET, kestro_data_info_record_crc(record));
  m_encryption_data_info_index = static_cast<DWORD>(index + 4);
  if (index != KESTRO_DATA_INFO_RECORD_LAST_ENTRY_OFFSET) return;

  // The record is full: the next one goes into the section right behind it,
  // so the records stay in number order.
  KESTRO_CHECK(m_section_bitstream != NULL);
  KESTRO_CHECK_MSG(uint64_t{m_encryption_data_info_block} <= m_section_bitstream->size(),
                   "Record insertion index %u is past the section's %zu blocks", m_encryption_data_info_block,
                   m_section_bitstream->size());
  const DWORD number = get_dword(record + KESTRO_DATA_INFO_RECORD_NUMBER_OFFSET);
  m_encryption_data_info_pointer = NULL;
  m_encryption_data_info_index = 0;
  add_encryption_data_info_name(number + 1);
  m_section_bitstream->insert(m_section_bitstream->begin() + m_encryption_data_info_block,
                              KESTRO_BITSTREAM_BLOCK(KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK, _4K_SIZE_,
                                                     m_encryption_data_info_pointer, false, ""));
  ++m_encryption_data_info_block;
}
