// The records of an assembly run: the caller's argument record, the record
// of the section being built and the run's count of sections by kind.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "zav_common_xml_voren_assembler_auto_export.h"

struct KESTRO_FAMILY_TRAITS;

// ---------------------------------------------------------------------------
// Argument record of a run

// Every caller-side choice of one run. The caller fills it; the assembler
// keeps the pointer and reads it throughout the run.
struct KESTRO_TUSKAR_ARG {
  KESTRO_TUSKAR_ARG();

  std::string device_pcf;
  std::string family_pcf;
  // The family of `family_pcf`, found once by the assembler's constructor;
  // the run asks this record instead of the name.
  const KESTRO_FAMILY_TRAITS* family;
  std::string xml;
  std::string output;
  std::string if_continue_condition;  // condition words joined by '|'
  std::string conditions;
  std::string extra_conditions;
  std::string default_value_replacement;  // "name=value|name=value"
  uint8_t debug_bitstream;
  uint8_t no_xsd;
  uint8_t write_auto_xml;
  uint8_t customized_xml;
  uint8_t rif;
  uint8_t allow_mismatch;
  uint8_t use_opn_option_bits;
  uint32_t thread_count;
  // One text per SETTINGS attribute, indexed like the attribute table; a
  // non-empty text overrides that attribute. The list carries its length:
  // an index past its end overrides nothing. Not owned.
  const std::vector<std::string>* settings_overrides;
  KESTRO_CMD_ARG cmd_args;

  // The override text at `index`, or "" when there is none.
  std::string get_settings_override(uint32_t index) const;
};

// ---------------------------------------------------------------------------
// Record of the section being built

struct KESTRO_TRACKER {
  bool found_main_descriptor = false;
  bool found_signature_descriptor = false;
  uint8_t pass_data_flags = 0;  // bit 0 CRAM met in this pass, bit 1 ERAM
  uint32_t main_descriptor_index = 0;
  std::string bitstream_type_name;  // "CMF", "IO", "CORE", "PR" ...
  ZAV_COMMON_XML_ENUM hash = ZAV_COMMON_XML_ENUM__INVALID__;
  ZAV_COMMON_XML_VOREN_ASSEMBLER_MAIN_DESCRIPTOR* main_descriptor = nullptr;
};

// ---------------------------------------------------------------------------
// Sections of each kind expanded in a run

// The first section of a run starts the counts anew; each main-section kind
// may occur once per bitstream.
struct KESTRO_SECTION_COUNTS {
  DWORD cmf = 0;
  DWORD io_main = 0;
  DWORD fpga_main = 0;
  DWORD pr_main = 0;
  DWORD asic_main = 0;
  DWORD hpio_main = 0;
  DWORD dcio_main = 0;
  DWORD hps_main = 0;
  DWORD test_main = 0;
};
