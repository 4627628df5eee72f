// Test seams: reach what image reading would fill, and the private look-ups
// of the device queries.
#pragma once
#include <string>
#include <vector>

#include "kestro_common.h"
#include "kestro_common_dev.h"
#include "kestro_sof_reader.h"
#include "zav_options.h"

class KESTRO_SOF_READER_TEST_ACCESS {
 public:
  // Gives the reader its own tracked copy of an options message.
  static void set_option_data(KESTRO_SOF_READER& reader, const PB::OPTIONS& options) {
    KESTRO_RELEASE_OBJECT(reader.m_option_data);
    PB::OPTIONS* copy = new PB::OPTIONS(options);
    KESTRO_TRACK_OBJECT(copy);
    reader.m_option_data = copy;
  }
  // The same for the PR options message.
  static void set_pr_option_data(KESTRO_SOF_READER& reader, const PB::OPTIONS& options) {
    KESTRO_RELEASE_OBJECT(reader.m_pr_option_data);
    PB::OPTIONS* copy = new PB::OPTIONS(options);
    KESTRO_TRACK_OBJECT(copy);
    reader.m_pr_option_data = copy;
  }
};

class KESTRO_COMMON_DEV_TEST_ACCESS {
 public:
  static bool read_jtag_by_name(DEV_DEVICE_ENUM& device, const std::string& name, uint32_t& id, uint32_t& mask) {
    return KESTRO_COMMON_DEV::read_jtag_from_zav_parts(device, name, id, mask);
  }
  static bool read_jtag_by_part(const std::string& part, uint32_t& id, uint32_t& mask) {
    return KESTRO_COMMON_DEV::read_jtag_from_zav_parts(part, id, mask);
  }
  static bool from_option(const PB::OPTIONS* options, const std::string& part, KESTRO_DIE_INFO* info) {
    return KESTRO_COMMON_DEV::get_die_info_from_option(options, part, info);
  }
  static bool from_sof_data(KESTRO_SOF_READER* reader, KESTRO_DIE_INFO* info) {
    return KESTRO_COMMON_DEV::get_die_info_from_sof_data(reader, info);
  }
  static void from_pcf(KESTRO_DIE_INFO* info, const std::vector<uint32_t>& list) {
    KESTRO_COMMON_DEV::get_die_info_from_pcf(info, list);
  }
};

// The analyser's private constructors: repair of a file, handing out the
// blocks (analyze_file writes them), and the hash kind of a firmware image.
#include "kestro_bitstream_analyzer.h"

class KESTRO_BITSTREAM_ANALYZER_TEST_ACCESS {
 public:
  static void analyze_memory_with_repair(const BYTE* data, DWORD size, const std::string& family) {
    KESTRO_BITSTREAM_ANALYZER analyzer(data, size, family, 1, true, true, true, true);
  }
  // Analyses a file in repair mode and hands out every block, hash blocks
  // included.
  static void repair_file(const std::string& file, const std::string& family, DWORD thread_count,
                          std::vector<KESTRO_BITSTREAM_BLOCK>& blocks) {
    KESTRO_BITSTREAM_ANALYZER analyzer(file, family, thread_count, true, true, true);
    analyzer.get_bitstream(blocks, true);
  }
  // Checks the two blocks at `blocks` as a certificate's first block and
  // signature descriptor, with an analyser of the sound bitstream `sound`.
  static DWORD verify_signature(const std::vector<BYTE>& sound, const std::string& family, const BYTE* blocks,
                                bool check_root_key_hash) {
    KESTRO_BITSTREAM_ANALYZER analyzer(sound.data(), DWORD(sound.size()), family, 1, true, false, true, true);
    return analyzer.verify_signature("CERT", blocks, false, check_root_key_hash);
  }
  static std::string chain_permission_info(DWORD permission) {
    return KESTRO_BITSTREAM_ANALYZER::get_chain_permission_info(permission);
  }
  static DWORD firmware_hash(const BYTE* data, DWORD size) {
    KESTRO_BITSTREAM_ANALYZER analyzer(data, size, "tuskar", 1, false, false, false, true);
    return analyzer.get_hash();
  }
};

// The layout database's file-local CNT data-name table, compared with the
// design-image builder's own copy.
#include "kestro_database.h"

class KESTRO_DATABASE_TEST_ACCESS {
 public:
  static std::map<std::string, std::pair<std::string, std::string>> cnt_data_name_table() {
    return KESTRO_DATABASE::get_cnt_data_name_table();
  }
};

// The action-piece creation of the action writers.
#include "kestro_common_action.h"

class KESTRO_COMMON_ACTION_TEST_ACCESS {
 public:
  static BYTE* create(std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, DWORD size,
                      KESTRO_BISTREAM_BLOCK_TYPE type = KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
    return KESTRO_COMMON_ACTION::create_bitstream_action_block(blocks, size, type);
  }
  static BYTE* create(std::vector<KESTRO_BITSTREAM_BLOCK>& blocks, DWORD code, DWORD size,
                      KESTRO_BISTREAM_BLOCK_TYPE type = KESTRO_CPU_BISTREAM_HASHABLE_ACTION_BLOCK) {
    return KESTRO_COMMON_ACTION::create_bitstream_action_block(blocks, code, size, type);
  }
  static DWORD code(const ZAV_COMMON_XML_ELEMENT* action) { return KESTRO_COMMON_ACTION::get_action_code(action); }
  // IF conditions and HPS ranges.
  static std::vector<BYTE> condition(const std::string& text) { return KESTRO_COMMON_ACTION::get_condition(text); }
  static std::string normalise(std::string& text) {
    return KESTRO_COMMON_ACTION::get_rid_if_condition_operation_redundancy_char(text, "_");
  }
  static void range(std::vector<DWORD>& addrs, std::vector<DWORD>& sizes, DWORD addr, DWORD data_size, DWORD range_size,
                    DWORD start, DWORD end_plus_one, DWORD unit) {
    KESTRO_COMMON_ACTION::check_hps_address_range(addrs, sizes, addr, data_size, range_size, start, end_plus_one, unit);
  }
};
