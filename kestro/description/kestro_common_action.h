// The action writers: each turns one action element of a section into one
// action piece {32-bit action code, 32-bit size in bytes including these 8
// header bytes, content} appended to the section's block vector; the block
// model later packs the pieces into 4096-byte action blocks. Pieces are
// zero-filled, so every byte a writer leaves alone reads 0. The code of a
// piece is the "ACTION" value of the element's tag name in the enum-name map,
// never a literal.
//
// One header; the sources are split by concern: kestro_common_action.cpp
// creates the pieces, each group of writers has its own
// kestro_common_action_<concern>.cpp.
#pragma once
#include <vector>

#include "kestro_bitstream_format.h"
#include "rux_types.h"
#include "zav_common_xml_export.h"
#include "zav_common_xml_voren_assembler_auto_export.h"

class KESTRO_COMMON_ACTION {
 public:
  KESTRO_COMMON_ACTION() = delete;
  // No data members: assignments have nothing to do.
  KESTRO_COMMON_ACTION& operator=(const KESTRO_COMMON_ACTION&) { return *this; }
  KESTRO_COMMON_ACTION& operator=(KESTRO_COMMON_ACTION&&) { return *this; }

 private:
  friend class KESTRO_COMMON_ACTION_TEST_ACCESS;

  // Appends one zero-filled piece of `size` bytes (at least 8, a multiple of
  // 4) with `block_type` to `blocks`, its buffer tracked and owned by the
  // vector from then on; returns the buffer, header included. A refused size
  // appends nothing.
  static BYTE* create_bitstream_action_block(
      std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, DWORD size,
      KESTRO_BISTREAM_BLOCK_TYPE block_type = KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  // The same with the code and the size written at offsets 0 and 4; returns
  // the content at offset 8.
  static BYTE* create_bitstream_action_block(
      std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, DWORD action_code, DWORD size,
      KESTRO_BISTREAM_BLOCK_TYPE block_type = KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK);
  // The action code of the element's tag: the "ACTION" value of the tag's
  // name; a tag without one is the look-up's internal error.
  static DWORD get_action_code(const ZAV_COMMON_XML_ELEMENT* action);
};
