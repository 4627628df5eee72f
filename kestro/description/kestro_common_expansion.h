// The element builders of section expansion: each makes new description
// elements (owned by the caller until it attaches them to the document
// tree) from sector groups, the layout database and a design image's options
// message. Attributes are set through the element base's write operations,
// so every written attribute reads as given.
//
// Packed sector positions are y << 16 | x throughout; a group list is an
// ordered list of sector groups.
//
// One header; the sources are split by concern: kestro_common_expansion.cpp
// (data elements and shared helpers), _firmware.cpp (firmware and parameter
// tables), _gpo.cpp (GPO set-up, AIB and burn-in), _seu.cpp (SEU option bits).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "zav_common_xml_voren_assembler_auto_export.h"
#include "zav_options.h"

class KESTRO_DATABASE;

typedef std::vector<uint32_t> KESTRO_SECTOR_GROUP;
typedef std::vector<KESTRO_SECTOR_GROUP> KESTRO_SECTOR_GROUP_LIST;

// One output's level at a transition.
struct KESTRO_GPO_BIT_STATE {
  uint32_t bit_index = 0;  // the output's position in the sector's LSM output list
  uint8_t state = 0;       // 0 or 1
};

// One transition time of a sector's outputs; owns its bit states.
struct KESTRO_GPO_TIMESTAMP {
  KESTRO_GPO_TIMESTAMP() = default;
  KESTRO_GPO_TIMESTAMP(const KESTRO_GPO_TIMESTAMP&) = delete;
  KESTRO_GPO_TIMESTAMP& operator=(const KESTRO_GPO_TIMESTAMP&) = delete;
  ~KESTRO_GPO_TIMESTAMP();
  uint32_t cycle = 0;
  std::vector<KESTRO_GPO_BIT_STATE*> bit_states;
};

// The GPO timing of one sector; owns its transitions, kept in strictly
// increasing cycle order.
struct KESTRO_SECTOR_GPO {
  KESTRO_SECTOR_GPO() = default;
  KESTRO_SECTOR_GPO(const KESTRO_SECTOR_GPO&) = delete;
  KESTRO_SECTOR_GPO& operator=(const KESTRO_SECTOR_GPO&) = delete;
  ~KESTRO_SECTOR_GPO();
  uint32_t x = 0;  // column
  uint32_t y = 0;  // row
  std::vector<KESTRO_GPO_TIMESTAMP*> transitions;
};

class KESTRO_COMMON_EXPANSION {
 public:
  KESTRO_COMMON_EXPANSION() = delete;
  // No data members: assignments have nothing to do.
  KESTRO_COMMON_EXPANSION& operator=(const KESTRO_COMMON_EXPANSION&) { return *this; }
  KESTRO_COMMON_EXPANSION& operator=(KESTRO_COMMON_EXPANSION&&) { return *this; }

  // ---- data elements (kestro_common_expansion.cpp)

  // Writes x and y of the element and stores them into `address` too.
  static void set_address(ZAV_COMMON_XML_ELEMENT* element, ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS& address,
                          uint32_t x, uint32_t y);
  static void set_data_source(ZAV_COMMON_XML_ELEMENT* element, ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA_SOURCE source);
  // One DATA element per group (the template's tag), one INFO per position.
  static std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*> create_datas(
      KESTRO_SECTOR_GROUP_LIST list_list, const ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data);
  // Sorts the address values (not the elements) by (cnoc_y << 8) | cnoc_x,
  // stably; x and y move too only with write_xy.
  static void reorder_cnoc_address(std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_ADDRESS*>& addresses, bool write_xy);
  static uint32_t get_total_sector_count(const KESTRO_SECTOR_GROUP_LIST& list_list);

  // ---- firmware and parameter tables (kestro_common_expansion_firmware.cpp)

  // An MCAST_FILTER_ACTION with one ADDRESS per position; with a database
  // the addresses are completed and put into network order.
  static ZAV_COMMON_XML_VOREN_ASSEMBLER_CASTING_ACTION* create_mcast_filter_action(std::string type,
                                                                                   std::vector<uint32_t> positions,
                                                                                   KESTRO_DATABASE* database);
  // Nothing, or a filter followed by a FIRMWARE, by load mode and active
  // sectors.
  static std::vector<ZAV_COMMON_XML_ELEMENT*> create_filtered_firmware(
      bool sof_known, ZAV_COMMON_XML_ENUM mode, std::vector<uint32_t> active, KESTRO_DATABASE* database,
      std::string type, std::string source, std::string filepath, std::string source_if_fail,
      std::string filepath_if_fail, std::string message);
  // filter(p), FIRMWARE "IO_FW_CALCODE_<n>" per IO position, then an empty IO
  // filter.
  static std::vector<ZAV_COMMON_XML_ELEMENT*> create_iossm_firmwares(std::vector<uint32_t> firmware_list,
                                                                     std::string source_if_fail,
                                                                     std::string filepath_if_fail);
  static std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_PARAM_TABLE*> create_param_tables(
      std::vector<uint32_t> list, const ZAV_COMMON_XML_VOREN_ASSEMBLER_PARAM_TABLE* param_table,
      ZAV_COMMON_XML_ENUM type, std::string family);

  // ---- GPO set-up, AIB and burn-in (kestro_common_expansion_gpo.cpp)

  // The postuser GPO timing of every sector; the records are new, tracked
  // and the caller's.
  static std::vector<KESTRO_SECTOR_GPO*> get_gpo_setup(const PB::OPTIONS* option, uint32_t frequency);
  // One send per record, then a delay and an interrupt wait.
  static std::vector<ZAV_COMMON_XML_ELEMENT*> create_gpo_cnoc_send_action(std::vector<KESTRO_SECTOR_GPO*> gpos);
  // One send per AIB position, then a delay.
  static std::vector<ZAV_COMMON_XML_ELEMENT*> create_aib_ignore_palmo_fwd_data_cnoc_send_action(
      std::vector<uint32_t> ignored_list);
  static ZAV_COMMON_XML_VOREN_ASSEMBLER_TEST_JTAG_ACTION* create_burnin_test_jtag(
      const ZAV_COMMON_XML_VOREN_ASSEMBLER_TEST_BURNIN* test_burnin, uint32_t argument0, uint32_t argument1);

  // ---- SEU option bits (kestro_common_expansion_seu.cpp)

  // The option-based SEU schedule; always true.
  static bool get_option_data(KESTRO_DATABASE* database, const PB::OPTIONS* option, uint32_t total_device_sector_count,
                              uint32_t& flags, uint32_t& repeat, uint32_t& interval, uint32_t frequency,
                              uint32_t max_seu_sectors, bool priority);
  // Round robin of the positions into ceil(n / per_group) groups.
  static void get_option_bits_group(std::vector<uint32_t> positions, uint32_t max_seu_sectors,
                                    KESTRO_SECTOR_GROUP_LIST& sectors);
  // Splits single-sector groups into regular and priority groups.
  static void get_option_bits_group(KESTRO_SECTOR_GROUP_LIST full_address,
                                    const std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_EXCEPT_ADDRESS*>& excepts,
                                    KESTRO_DATABASE* database, uint32_t max_seu_sectors, const PB::OPTIONS* option,
                                    KESTRO_SECTOR_GROUP_LIST& normal_sectors, uint32_t& regular_limit,
                                    KESTRO_SECTOR_GROUP_LIST& priority_sectors, uint32_t& priority_limit);
  // One option-bit send per sector, then a delay; the summary goes to
  // `messages`. Times are in milliseconds.
  static std::vector<ZAV_COMMON_XML_ELEMENT*> create_option_bits_cnoc_send_action(
      KESTRO_SECTOR_GROUP_LIST address, KESTRO_DATABASE* database, const PB::OPTIONS* option, bool data_absent,
      uint32_t data, bool repeat_absent, uint32_t repeat_ms, bool start_absent, uint32_t start_ms, uint32_t frequency,
      uint32_t max_seu_sectors, bool priority, std::vector<KESTRO_MSG>& messages);
  static ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION* create_option_bits_cnoc_send_action(
      uint32_t x, uint32_t y, bool unicast, uint32_t data, uint32_t repeat, uint32_t start);

 private:
  // A CNOC send of `type` to sector (x, y) with format WRINCINT; its words
  // are appended with add_ipc_data.
  static ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION* create_cnoc_send(ZAV_COMMON_XML_ENUM type, uint32_t x,
                                                                           uint32_t y, ZAV_COMMON_XML_ENUM message);
  // A command code goes in as eight-digit hex text, other words as numbers.
  static void add_ipc_data(ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_SEND_ACTION* send, uint32_t word, bool as_code);
  static ZAV_COMMON_XML_VOREN_ASSEMBLER_CNOC_DELAY_ACTION* create_cnoc_delay(uint32_t cycles);
  // frequency (MHz) × time × scale as clock cycles; a product beyond 32 bits
  // is an internal error naming `what` and the value.
  static uint32_t get_clock_cycles(uint32_t frequency, uint32_t time, uint32_t scale, const char* what);
};
