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
#include "kestro_bitstream_format.h"

class ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE;

class KESTRO_MGR {
 public:
  KESTRO_MGR() = delete;

  // Each concern declares its entry points in one block below, named after its
  // source file kestro_mgr_<concern>.cpp.

  // --- analysis (kestro_mgr_analysis.cpp, kestro_mgr_firmware.cpp, kestro_mgr_flash.cpp)
  // Analyses an ".rbf" file into one item per block (the item owns its
  // bytes) with the part number and family in `info`. Returns "" on success,
  // else what is wrong with the file; a missing file or a name without
  // ".rbf" is an internal error.
  static std::string analyze_bitstream(std::string rbf_file, std::vector<KESTRO_DATA>& data,
                                       KESTRO_BITSTREAM_INFO& info);
  // Empty, or the part number of an ".rbf" file followed by its family.
  static std::vector<std::string> get_rbf_opn_info(std::string rbf_file);
  // "" for a sound bitstream file, else the first failure's text.
  static std::string check_bitstream_integrity(std::string file, int mode);
  // The design-image parser's report on the image.
  static std::string check_sof_integrity(std::string sof_file);
  // "SHA_384" or "SHA_256": the hash kind of a main descriptor block, or of
  // a CMF image when `is_cmf`.
  static std::string get_bitstream_hash(const uint8_t* data, bool is_cmf);

  // One firmware file (".fw" or ".cmf") of a device out of an official
  // archive: a new[] array of `size` bytes that the caller owns, or null
  // with the archive's error text in `message`.
  static uint8_t* get_official_firmware(std::string family, std::string device_pcf, std::string filename,
                                        std::string sha, uint32_t& size, std::string& message, std::string type);

  // Patches of finished blocks in the caller's buffers; each touched 4 KB
  // block gets a fresh CRC.
  static void update_cmf_main_image_count(uint8_t* data, uint32_t image_count);
  static void update_cmf_main_image_pointers(uint8_t* data, std::vector<uint64_t> pointers,
                                             std::vector<uint64_t> rsu_pointers);
  static void update_cmf_hash_in_signature_block(uint8_t* signature_block, const uint8_t* source, bool is_block);
  static void update_io_main_descriptor_flash_info(uint8_t* main_descriptor_data, uint8_t* signature_data,
                                                   const ZAV_COMMON_XML_VOREN_ASSEMBLER_QSPI_TABLE* qspi_table);
  // --- end of analysis
};
