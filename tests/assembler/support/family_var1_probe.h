// A family assembler for the tests: every protected member is reachable, and
// each family operation runs the test's hook when one is set (else the base
// behaviour). Every call of a family operation is logged by name.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "kestro_family_var1.h"

// Each override first appends its name to slot_calls, so the log also lists calls whose hook
// replaces the base. When a hook is set, its result is the whole result and the base is never
// reached.
class FAMILY_VAR1_PROBE : public KESTRO_FAMILY_VAR1 {
 public:
  // The last two flags default to false, so a probe built from an argument alone, as the fixture's
  // new_assembler builds it, gets both of them false.
  FAMILY_VAR1_PROBE(KESTRO_TUSKAR_ARG* argument, bool owns_argument = false, bool read_device_info = false)
      : KESTRO_FAMILY_VAR1(argument, owns_argument, read_device_info) {}

  // The family class's short name, as the subclass constructors set it.
  void set_family_short_name(const std::string& name) { m_family_short_name = name; }

  // --- hooks of the family operations
  std::function<void(bool& gzip_mode, bool compression, uint8_t gzip_morvex_mode)> on_resolve_gzip_morvex_mode;
  // sector_filter arrives by value, so a hook gets its own copy, and the grouping the hook returns
  // is passed back unchanged.
  std::function<std::vector<std::vector<DWORD>>(DWORD data_type, bool one_per_sector, bool need_cnoc_flag,
                                                bool need_tile, bool test_mode, DWORD style,
                                                std::vector<DWORD> sector_filter, DWORD count, bool restricted)>
      on_get_sector_groups;
  std::function<DWORD(DWORD data_type, bool one_per_sector, DWORD style, bool restricted)> on_get_sector_grouping_style;
  // counts is a reference to exactly two DWORDs, so the hook sees the caller's array without a
  // copy.
  std::function<void(const DWORD (&counts)[2])> on_check_pr_sector_count;
  std::function<void(KESTRO_CNT_SECTOR_INFO*, ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*, VOREN_IBLOCK*,
                     ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS*, VOREN_IBLOCK_GROUP*,
                     std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator)>
      on_create_data_groups;
  // The pointer comes by reference, so a hook can swap the element the caller goes on with.
  std::function<void(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*& data_element, bool pr_flag)> on_prepare_data_element;
  // sectors is a non-const reference, so a hook can edit the list in place, and its bool return
  // becomes the result.
  std::function<bool(DWORD data_type, std::vector<DWORD>& sectors)> on_filter_sectors;

  // Names of the family operations called, in order.
  std::vector<std::string> slot_calls;

  void resolve_gzip_morvex_mode(bool& gzip_mode, bool compression, uint8_t gzip_morvex_mode) override {
    slot_calls.push_back("resolve_gzip_morvex_mode");
    // Returning a void call expression is valid C++ and ends the function here, so a set hook
    // keeps the base from running.
    if (on_resolve_gzip_morvex_mode) return on_resolve_gzip_morvex_mode(gzip_mode, compression, gzip_morvex_mode);
    // Without a hook the base's gzip_mode result reaches the caller through the same reference.
    KESTRO_FAMILY_VAR1::resolve_gzip_morvex_mode(gzip_mode, compression, gzip_morvex_mode);
  }
  std::vector<std::vector<DWORD>> get_sector_groups(DWORD data_type, bool one_per_sector, bool need_cnoc_flag,
                                                    bool need_tile, bool test_mode, DWORD style,
                                                    std::vector<DWORD> sector_filter, DWORD count,
                                                    bool restricted) override {
    slot_calls.push_back("get_sector_groups");
    // The hook is tested as a std::function, which is false only while nothing has been assigned
    // to it.
    if (on_get_sector_groups) {
      return on_get_sector_groups(data_type, one_per_sector, need_cnoc_flag, need_tile, test_mode, style, sector_filter,
                                  count, restricted);
    }
    // sector_filter is handed to the base as the probe's own copy.
    return KESTRO_FAMILY_VAR1::get_sector_groups(data_type, one_per_sector, need_cnoc_flag, need_tile, test_mode, style,
                                                 sector_filter, count, restricted);
  }
  DWORD get_sector_grouping_style(DWORD data_type, bool one_per_sector, DWORD style, bool restricted) override {
    slot_calls.push_back("get_sector_grouping_style");
    // The hook's style value goes back as the result in place of the base's.
    if (on_get_sector_grouping_style) return on_get_sector_grouping_style(data_type, one_per_sector, style, restricted);
    return KESTRO_FAMILY_VAR1::get_sector_grouping_style(data_type, one_per_sector, style, restricted);
  }
  void check_pr_sector_count(const DWORD (&counts)[2]) override {
    slot_calls.push_back("check_pr_sector_count");
    if (on_check_pr_sector_count) return on_check_pr_sector_count(counts);
    KESTRO_FAMILY_VAR1::check_pr_sector_count(counts);
  }
  // element_cursor is a copied iterator, so neither the hook nor the base moves the caller's
  // position.
  void create_data_groups(KESTRO_CNT_SECTOR_INFO* cnt_sector_info, ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA* data_element,
                          VOREN_IBLOCK* array_parameters, ZAV_COMMON_XML_VOREN_ASSEMBLER_SETTINGS* settings,
                          VOREN_IBLOCK_GROUP* block_group,
                          std::vector<ZAV_COMMON_XML_ELEMENT*>::const_iterator element_cursor) override {
    slot_calls.push_back("create_data_groups");
    // The same five pointers and the cursor reach the hook that the base would get.
    if (on_create_data_groups) {
      return on_create_data_groups(cnt_sector_info, data_element, array_parameters, settings, block_group,
                                   element_cursor);
    }
    KESTRO_FAMILY_VAR1::create_data_groups(cnt_sector_info, data_element, array_parameters, settings, block_group,
                                           element_cursor);
  }
  void prepare_data_element(ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA*& data_element, bool pr_flag) override {
    slot_calls.push_back("prepare_data_element");
    // A hook that swaps the pointer changes what the caller sees, since the reference goes
    // straight through.
    if (on_prepare_data_element) return on_prepare_data_element(data_element, pr_flag);
    KESTRO_FAMILY_VAR1::prepare_data_element(data_element, pr_flag);
  }
  bool filter_sectors(DWORD data_type, std::vector<DWORD>& sectors) override {
    slot_calls.push_back("filter_sectors");
    if (on_filter_sectors) return on_filter_sectors(data_type, sectors);
    // Without a hook, both the filtered list and the flag come from the base.
    return KESTRO_FAMILY_VAR1::filter_sectors(data_type, sectors);
  }

  // --- every member, reachable
  using KESTRO_FAMILY_VAR1::m_argument;
  using KESTRO_FAMILY_VAR1::m_asic_state;
  using KESTRO_FAMILY_VAR1::m_bitstream_condition;
  using KESTRO_FAMILY_VAR1::m_cmf_build_number;
  using KESTRO_FAMILY_VAR1::m_cmf_datastructure_hash;
  using KESTRO_FAMILY_VAR1::m_cmf_firmware_file_hash;
  using KESTRO_FAMILY_VAR1::m_cmf_internal_datastructure_hash;
  using KESTRO_FAMILY_VAR1::m_cmf_version;
  using KESTRO_FAMILY_VAR1::m_cnt_name;
  using KESTRO_FAMILY_VAR1::m_cram_startup;
  using KESTRO_FAMILY_VAR1::m_data_message_suffix;
  using KESTRO_FAMILY_VAR1::m_database;
  using KESTRO_FAMILY_VAR1::m_device_name;
  using KESTRO_FAMILY_VAR1::m_die_info;
  using KESTRO_FAMILY_VAR1::m_die_info_for_compatiable_id;
  using KESTRO_FAMILY_VAR1::m_die_info_source;
  using KESTRO_FAMILY_VAR1::m_encryption_data_info;
  using KESTRO_FAMILY_VAR1::m_encryption_data_info_block;
  using KESTRO_FAMILY_VAR1::m_encryption_data_info_index;
  using KESTRO_FAMILY_VAR1::m_encryption_data_info_pointer;
  using KESTRO_FAMILY_VAR1::m_family_short_name;
  using KESTRO_FAMILY_VAR1::m_firmware_id;
  using KESTRO_FAMILY_VAR1::m_firmware_pause_point;
  using KESTRO_FAMILY_VAR1::m_fixed_action_count;
  using KESTRO_FAMILY_VAR1::m_fw_cnt_type;
  using KESTRO_FAMILY_VAR1::m_fw_files;
  using KESTRO_FAMILY_VAR1::m_fw_files_map;
  using KESTRO_FAMILY_VAR1::m_generator;
  using KESTRO_FAMILY_VAR1::m_has_sof_reader;
  using KESTRO_FAMILY_VAR1::m_hex_firmware_sizes;
  using KESTRO_FAMILY_VAR1::m_input_file;
  using KESTRO_FAMILY_VAR1::m_intosc;
  using KESTRO_FAMILY_VAR1::m_last_codebook_data_type;
  using KESTRO_FAMILY_VAR1::m_last_data_type;
  using KESTRO_FAMILY_VAR1::m_lowercase_data_name;
  using KESTRO_FAMILY_VAR1::m_messages;
  using KESTRO_FAMILY_VAR1::m_one_cnoc_mode;
  using KESTRO_FAMILY_VAR1::m_owns_argument;
  using KESTRO_FAMILY_VAR1::m_pr_firmware_mcast_filter;
  using KESTRO_FAMILY_VAR1::m_sdm_feature;
  using KESTRO_FAMILY_VAR1::m_section_bitstream;
  using KESTRO_FAMILY_VAR1::m_sector_type_name;
  using KESTRO_FAMILY_VAR1::m_sof_buffers;
  using KESTRO_FAMILY_VAR1::m_sof_device_info;
  using KESTRO_FAMILY_VAR1::m_sof_manager;
  using KESTRO_FAMILY_VAR1::m_sof_pmsf_error;
  using KESTRO_FAMILY_VAR1::m_sof_reader;
  using KESTRO_FAMILY_VAR1::m_swizzle_sof;
  using KESTRO_FAMILY_VAR1::m_tracked_arrays;
  using KESTRO_FAMILY_VAR1::m_tracker;
  using KESTRO_FAMILY_VAR1::m_uppercase_data_name;
  using KESTRO_FAMILY_VAR1::m_voren_thread_mgr;
  using KESTRO_FAMILY_VAR1::m_zav_device_info;
};
