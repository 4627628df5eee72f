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
#include <string>
#include <vector>

#include "kestro_bitstream_format.h"
#include "rux_types.h"
#include "zav_common_xml_export.h"
#include "zav_common_xml_voren_assembler_auto_export.h"

class KESTRO_DATABASE;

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

  // -------------------------------------------------------------------------
  // CNoC send, casting and delay writers (kestro_common_action_cnoc.cpp).
  // `file` and `line` name the caller's place in messages only. force_west
  // puts every CNT on the WEST side; test_side resolves test sectors to
  // TEST_WEST or TEST_EAST.
 public:
  // True for the x/y form, false for the cnoc_x/cnoc_y form; both or neither
  // is an internal error.
  static bool check_address_xy(const ZAV_COMMON_XML_ELEMENT* element, const std::string& file, uint32_t line);
  static void create_cnoc_send_action(ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION* action,
                                      std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, KESTRO_DATABASE* database,
                                      ZAV_COMMON_XML_ENUM default_type, bool force_west, bool test_side);
  static void create_cnoc_delay_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_DELAY_ACTION* action,
                                       std::vector<KESTRO_BITSTREAM_BLOCK>& blocks);
  // MULTICAST_ACTION or MCAST_FILTER_ACTION; fw_type is the CNT kind of the
  // surrounding firmware (_INVALID__ for none).
  static void create_casting_action(ZAV_COMMON_XML_VOREN_ASSEMBLER_CASTING_ACTION* action,
                                    std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, KESTRO_DATABASE* database,
                                    bool force_west, bool test_side, ZAV_COMMON_XML_ENUM fw_type,
                                    const std::string& file, uint32_t line);
  // The ordered sectors of one group, from its INFO elements.
  static void create_sector_list_action(const std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_INFO*>& info,
                                        std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, KESTRO_DATABASE* database,
                                        bool force_west, bool test_side, uint32_t multiply);

 private:
  // Writes every casting piece; with `release` the addresses are released
  // and the list emptied.
  static void create_casting_action(const std::string& casting_type, std::vector<KESTRO_BITSTREAM_BLOCK>& blocks,
                                    KESTRO_DATABASE* database,
                                    std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_ADDRESS*>& addresses, bool empty_address,
                                    bool force_west, bool test_side, bool release, uint32_t multiply);
  // Mask of CNT kinds: 1 SECTOR, 2 AIB, 4 IO, 8 UIB, 16 DIB.
  static uint32_t get_casting_cnt_type_value(ZAV_COMMON_XML_ENUM fw_type, const std::string& type,
                                             const std::string& file, uint32_t line);
  static std::string get_casting_cnt_type_string(ZAV_COMMON_XML_ENUM fw_type, const std::string& type,
                                                 const std::string& file, uint32_t line);
  // New ADDRESS elements, one per sector of the first layout of the kind.
  static std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_ADDRESS*> get_cnt_casting_action_address(
      KESTRO_DATABASE* database, const std::string& cnt_name);
  // (end of the CNoC writers)
};
