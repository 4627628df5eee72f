// The public interface of the library: KESTRO_MGR, a holder of static entry
// points that host programs call. Opaque handles (design-image readers, ASIC
// write-back runs) cross this boundary as pointers that belong to the caller
// until the matching release call. Every entry point follows the failure
// convention of kestro_common.h: a broken precondition is an internal error
// whose source file is "kestro_mgr".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kestro.h"

struct KESTRO_SOF_DEVICE_INFO;
struct KESTRO_TUSKAR_ARG;

class KESTRO_MGR {
 public:
  KESTRO_MGR() = delete;

  // Each concern declares its entry points in one block below, named after its
  // source file kestro_mgr_<concern>.cpp.

  // --- generate and embed (kestro_mgr_generate.cpp, kestro_mgr_embed.cpp)
  // The bitstream of an opened design image, one item per 4 KB block, built
  // by one run of the family assembler. The condition is one of "FULL",
  // "FULL|CVP_CAPABLE", "FULL|FPGA_FIRST|CVP_CAPABLE", "PERIPH",
  // "PERIPH|CVP_CAPABLE", "PR", "HPS_FIRST_HPS_PHASE", "HPS_FIRST_FPGA_PHASE"
  // or "FPGA_FIRST". `sof_reader` is a reader handle of `sof_file` (".sof" or
  // ".pmsf") for that device and family and is required. `thread_count`
  // below 1 means one worker per core; at most 64 are used. `info` (may be
  // null) receives the image's device information: when it records an error
  // nothing is built and the list is empty. `msgs` receives the run's
  // warnings. The items, and their bytes (delete[]), belong to the caller; a
  // failed call hands out none.
  static std::vector<KESTRO_DATA> create_bitstream(std::string device, std::string device_pcf, std::string family_pcf,
                                                   std::string sof_file, std::string cmf_firmware_source,
                                                   bool ignore_jtag, uint32_t jtagid, uint32_t jtagmask,
                                                   std::string if_continue_condition, KESTRO_SOF_DEVICE_INFO* info,
                                                   void* sof_reader, int thread_count, std::vector<KESTRO_MSG>& msgs);
  // A named bitstream that needs no design image, described by
  // "xml/<family_pcf>_<special_name>.xml" of the programmer folder. `msgs`
  // must be empty on entry.
  static std::vector<KESTRO_DATA> create_special_bitstream(std::string device, std::string device_pcf,
                                                           std::string family_pcf, std::string cmf_firmware_source,
                                                           uint32_t jtagid, uint32_t jtagmask, std::string special_name,
                                                           std::vector<KESTRO_MSG>& msgs,
                                                           std::string default_value_replacement);

  // Builds the bitstreams of `input_sof` and writes a copy of it carrying
  // them as `output_sof` (both ".sof" or both ".pmsf"): the full (or PR)
  // bitstream and, for a CvP-capable ".sof", the periphery one. False, with
  // a line on standard output and no file written, when the image cannot
  // carry them (unsupported device, or an error recorded in the image).
  static bool embedded_rbf_into_sof(const std::string& input_sof, const std::string& output_sof,
                                    const std::string& cmf_firmware_source, bool swizzle, bool unswizzle,
                                    uint32_t thread_count, std::vector<KESTRO_MSG>& msgs);
  // Writes a copy of `input_sof` as `output_sof` whose boot loader is read
  // from the hex file `bootloader_hex` (".hex" or ".ihex"). Returns "" on
  // success, else why nothing was written.
  static std::string embedded_bootloader_into_sof(const std::string& input_sof, const std::string& output_sof,
                                                  const std::string& bootloader_hex);

 private:
  friend class KESTRO_MGR_GENERATE_TEST_ACCESS;
  // The reader handle must be of `sof_file` and of the device and family
  // PCFs (the family PCF with "_family"); `device` is not compared.
  static void check_setup_integrity(void* sof_reader, std::string sof_file, std::string device, std::string device_pcf,
                                    std::string family_pcf);
  // The checks of create_bitstream and its argument record, everything
  // before the run.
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
  // The fields both entry points fill alike: names, debug features, JTAG id
  // and mask texts, the CMF firmware source.
  static void setup_family_arg(KESTRO_TUSKAR_ARG* argument, std::string device_pcf, std::string family_pcf,
                               bool ignore_jtag, uint32_t jtagid, uint32_t jtagmask, std::string cmf_firmware_source,
                               std::string if_continue_condition);

 public:
  // --- end of generate and embed
};
