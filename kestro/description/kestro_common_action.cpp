// Creation of action pieces.
#include "kestro_common_action.h"

#include "kestro_common.h"

BYTE* KESTRO_COMMON_ACTION::create_bitstream_action_block(std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, DWORD size,
                                                          KESTRO_BISTREAM_BLOCK_TYPE block_type) {
  // The check runs before allocation, so a refused size appends nothing; the minimum of 8 leaves
  // room for the code and size words the other overload writes.
  KESTRO_CHECK(size >= 8 && (size % 4) == 0);
  BYTE* buffer = new BYTE[size]();
  KESTRO_TRACK_ARRAY(buffer);
  blocks.emplace_back(block_type, size, buffer, false, "");
  return buffer;
}

BYTE* KESTRO_COMMON_ACTION::create_bitstream_action_block(std::vector<KESTRO_BITSTREAM_BLOCK>& blocks,
                                                          DWORD action_code, DWORD size,
                                                          KESTRO_BISTREAM_BLOCK_TYPE block_type) {
  // Goes through the checked overload, so the same size rules hold here.
  BYTE* buffer = create_bitstream_action_block(blocks, size, block_type);
  put_dword(buffer, action_code);
  put_dword(buffer + 4, size);
  // For example, a 24-byte piece gives the caller 16 content bytes starting at buffer + 8.
  return buffer + 8;
}

DWORD KESTRO_COMMON_ACTION::get_action_code(const ZAV_COMMON_XML_ELEMENT* action) {
  KESTRO_CHECK(action != NULL);
  return get_xml_enum_map_value("ACTION", action->info.sub_class_type, false);
}
