// The public interface's own steps: what its sources share and its tests
// reach, kept out of the installed header kestro_mgr.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kestro_mgr.h"

class KESTRO_MGR::INTERNAL {
 public:
  INTERNAL() = delete;

  // The checks of create_bitstream and its argument record, everything
  // before the run (kestro_mgr_generate.cpp).
  static void setup_bitstream_arg(KESTRO_TUSKAR_ARG& argument, const std::string& device, const std::string& device_pcf,
                                  const std::string& family_pcf, const std::string& sof_file,
                                  const std::string& cmf_firmware_source, bool ignore_jtag, uint32_t jtagid,
                                  uint32_t jtagmask, const std::string& if_continue_condition, void* sof_reader,
                                  int thread_count);
  // The same for create_special_bitstream.
  static void setup_special_arg(KESTRO_TUSKAR_ARG& argument, const std::string& device, const std::string& device_pcf,
                                const std::string& family_pcf, const std::string& cmf_firmware_source, uint32_t jtagid,
                                uint32_t jtagmask, const std::string& special_name, const std::vector<KESTRO_MSG>& msgs,
                                const std::string& default_value_replacement);

  // The embedded-blob readers (kestro_mgr_handles.cpp), for the tests and
  // the fuzz target.
  static void embedded_rbf_from_data(const uint8_t* data, uint32_t size, std::vector<KESTRO_DATA>& items) {
    KESTRO_MGR::get_embedded_rbf_from_data(data, size, items);
  }
  static void embedded_rbf_from_vdata(const KESTRO_SOF_VDATA* vdata, std::vector<KESTRO_DATA>& items) {
    KESTRO_MGR::get_embedded_rbf_from_vdata(vdata, items);
  }
};
