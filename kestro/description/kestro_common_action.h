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

class KESTRO_DATABASE;
class KESTRO_CMD_ARG;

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
  // appends nothing. Every writer runs all of its checks (code look-up,
  // element, values) before it calls this, so a refused element leaves no
  // piece behind in the caller's vector.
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

  // ---- Firmware, raw and index-size actions (kestro_common_action_firmware.cpp)
 public:
  // The opening action of a firmware image: id, hash count, flags, version
  // and the 32-byte hashes (`hashes` may be null: no list). The options
  // "firmware_id" and "firmware_version" take precedence over the element.
  // Returns the id; sets `pause_point` when the FLAGS child asks for one,
  // which must be clear on entry.
  static void create_fixed_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_FIXED_ACTION* action,
                                  std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, DWORD& firmware_id, bool& pause_point,
                                  const std::vector<const BYTE*>* hashes, const KESTRO_CMD_ARG* arg);
  // A whole action given word by word; its first word chooses the block type.
  static void create_generic_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_GENERIC_ACTION* action,
                                    std::vector<KESTRO_BITSTREAM_BLOCK>& blocks);
  // Flags and areg1 to areg7 as 16-bit values; "indexsize_flags" and
  // "indexsize_aregs" take precedence over the element.
  static void create_indexsize_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_INDEXSIZE_ACTION* action,
                                      std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, const KESTRO_CMD_ARG* arg);

  // ---- Simple actions and padding blocks (kestro_common_action_simple.cpp)
  static void create_comment_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_COMMENT_ACTION* action,
                                    std::vector<KESTRO_BITSTREAM_BLOCK>& blocks);
  static void create_config_pin_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_CONFIG_PIN_ACTION* action,
                                       std::vector<KESTRO_BITSTREAM_BLOCK>& blocks);
  static void create_config_dxr_esram_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_CONFIG_DXR_ESRAM_ACTION* action,
                                             std::vector<KESTRO_BITSTREAM_BLOCK>& blocks);
  static void create_fuse_filter_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_FUSE_FILTER_ACTION* action,
                                        std::vector<KESTRO_BITSTREAM_BLOCK>& blocks);
  static void create_interrupt_wait_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_INTERRUPT_WAIT_ACTION* action,
                                           std::vector<KESTRO_BITSTREAM_BLOCK>& blocks);
  static void create_operation_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_OPERATION_ACTION* action,
                                      std::vector<KESTRO_BITSTREAM_BLOCK>& blocks);
  static void create_send_redundancy_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_SEND_REDUNDANCY_ACTION* action,
                                            std::vector<KESTRO_BITSTREAM_BLOCK>& blocks);
  static void create_test_jtag_action(const ZAV_COMMON_XML_VOREN_ASSEMBLER_TEST_JTAG_ACTION* action,
                                      std::vector<KESTRO_BITSTREAM_BLOCK>& blocks);
  // TIMING_SYNC_ACTION and CHECK_CNT_STATUS_ACTION: the header alone.
  static void create_no_child_no_attribute_action(const ZAV_COMMON_XML_ELEMENT* action,
                                                  std::vector<KESTRO_BITSTREAM_BLOCK>& blocks);
  // A block of `block_size` bytes: zeros (read as PADDING_ACTION) without a
  // comment, else a COMMENT_ACTION with the comment and zeros behind it.
  static void create_dummy_padding_block(const std::string& comment, std::vector<KESTRO_BITSTREAM_BLOCK>& blocks,
                                         DWORD block_size);

  // ---- Power and QSPI tables of the main descriptor (kestro_common_action_tables.cpp)
  // The 42-byte power table at `power_data` (zero-filled by the caller;
  // bytes 32 to 39 are left alone).
  static void get_power_table(BYTE*& power_data, const ZAV_COMMON_XML_VOREN_ASSEMBLER_POWER_TABLE* power_table);
  // The QSPI table (at most 200 bytes) at `qspi_data`, zero-filled by the
  // caller; `qspi_data` moves past it and `qspi_data_size` is its size.
  static void get_qspi_table(BYTE*& qspi_data, const ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE* qspi_table,
                             DWORD& qspi_data_size);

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
