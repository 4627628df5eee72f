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
#include "zav_holv.h"

// IF conditions: one compiled sub-expression, "#<n>" for a bracket group or
// "#root" for the whole condition, and its prefix byte code.
struct KESTRO_IF_CONDITION {
  std::string label;
  std::vector<BYTE> code;
};

// HPS download sources of the family assembler: the hand-off bytes (owned by
// the context) with their size, and the context's boot-loader records.
typedef BYTE* (*KESTRO_HPS_HANDOFF_CALLBACK)(DWORD& size, void* context);
typedef std::vector<ZAV_KESTRO_BOOTLOADER>* (*KESTRO_HPS_BOOTLOADER_CALLBACK)(void* context);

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
  // --- IF conditions -------------------------------------------------------
 public:
  // Compiles the element's condition and appends the IF piece {code, size,
  // 16-bit action count 0, 16-bit data-block count 0, byte code padded to
  // whole words}.
  static void create_if_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_IF_ACTION* action,
                               std::vector<KESTRO_BITSTREAM_BLOCK>& blocks);
  // At IF_ACTION_END: writes into the nearest IF piece before the end of
  // `blocks` how many action pieces and 4096-byte data blocks follow it. An
  // IF piece that is closed already is refused.
  static void update_if_action(std::vector<KESTRO_BITSTREAM_BLOCK>& blocks);

 private:
  // The prefix byte code of a whole condition.
  static std::vector<BYTE> get_condition(std::string condition);
  // Checks and normalises a condition (no blanks left); the empty text on
  // success, else the first error, with the condition unchanged.
  static std::string get_rid_if_condition_operation_redundancy_char(std::string& condition,
                                                                    const std::string& extra_chars);
  // An otherwise refused character passes between two capital letters when
  // `extra_chars` holds it; '\0' stands for a missing neighbour.
  static bool is_additional_no_space_chars(char c, char previous, char next, const std::string& extra_chars);
  // Compiles one bracket-free expression under `label`; appends {label, code}
  // to `conditions` and returns the code.
  static std::vector<BYTE> get_linear_if_condition(std::vector<KESTRO_IF_CONDITION>& conditions,
                                                   const std::string& label, const std::string& equation);
  // Appends one operand; with an operation (not KESTRO_IF_NO_OPERATION) puts
  // the operator byte in front of the whole code.
  static void perform_if_condition(const std::vector<KESTRO_IF_CONDITION>& conditions, const std::string& label,
                                   bool negated, std::vector<BYTE>& code, DWORD operation);
  static void push_back_label_or_data(const std::vector<KESTRO_IF_CONDITION>& conditions, std::vector<BYTE>& code,
                                      const std::string& label, bool negated);
  static void push_back_label(std::vector<BYTE>& code, const std::string& label, bool negated);
  static constexpr DWORD KESTRO_IF_NO_OPERATION = 0xFFFFFFFF;

  // --- HPS download and boot loaders ---------------------------------------
 public:
  // Gathers the data of every HPS_DATA child into aligned OCRAM ranges,
  // compresses them and hands the compressed bytes to `hps_data` in packets
  // of `packet_size` bytes (tracked, zero-filled, the caller's); then appends
  // the piece {packet count, flags, range count, key select, ranges}.
  // Returns the compressed size.
  static DWORD create_hps_download_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_HPS_DOWNLOAD_ACTION* action,
                                          std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, std::vector<BYTE*>& hps_data,
                                          KESTRO_HPS_HANDOFF_CALLBACK get_handoff_binary_from_sof,
                                          KESTRO_HPS_BOOTLOADER_CALLBACK get_bootloader_from_sof, void* ptr,
                                          DWORD packet_size, DWORD OCRAM_START_ADDR, DWORD OCRAM_END_ADDR_PLUS_ONE);
  // Reads a boot-loader hex file into `bootloader` (empty on entry), one
  // record per data record with its own new[] array (the caller's). Returns
  // the empty text, or "Fail to read hex file <name>" with the list empty.
  static std::string get_bootloader(const std::string& file, std::vector<ZAV_KESTRO_BOOTLOADER>& bootloader,
                                    DWORD OCRAM_START_ADDR, DWORD OCRAM_END_ADDR_PLUS_ONE);

 private:
  // Checks one range and appends its address and rounded size.
  static void check_hps_address_range(std::vector<DWORD>& addrs, std::vector<DWORD>& sizes, DWORD addr, DWORD data_size,
                                      DWORD range_size, DWORD OCRAM_START_ADDR, DWORD OCRAM_END_ADDR_PLUS_ONE,
                                      DWORD UNIT_SIZE);
  // Appends min(data_size, range_size) bytes and zero fill up to range_size.
  static void push_hps_concatenate_data(std::vector<BYTE>& concatenate_data, const BYTE* data, DWORD data_size,
                                        DWORD range_size, DWORD UNIT_SIZE);
};
