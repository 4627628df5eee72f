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

class ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN;

class KESTRO_MGR {
 public:
  KESTRO_MGR() = delete;

  // Each concern declares its entry points in one block below, named after its
  // source file kestro_mgr_<concern>.cpp.

  // --- writeback (kestro_mgr_writeback.cpp)
  // ASIC write-back runs. A write-back file is named by extension: ".wbf" a
  // message in wire form, ".wbftxt" one in text form, ".wbfptr" a message in
  // memory named by KESTRO_WRITEBACK_MGR::get_pointer_file_name (its owner
  // keeps it). The handle is an opaque assembler that later runs of the same
  // device reuse; it belongs to the caller until delete_asic_writeback.
  // Output goes to `returned_data` as one item of the whole bitstream (the
  // caller owns the item's array), or with no list to the ".rbf" file
  // `output_rbf`. A failed call leaves no item of its own in the list.
  static void* get_asic_writeback_and_run(const std::string& writeback_file, const std::string& output_rbf,
                                          std::vector<KESTRO_DATA>* returned_data);
  // The message as `size` bytes (text form when `is_text`); `rbf` must be
  // null and receives the bitstream, a new[] array the caller owns.
  static void* get_asic_writeback_and_run(const uint8_t* data, uint32_t size, bool is_text, uint8_t*& rbf,
                                          uint32_t& rbf_size);
  // Runs the handle again on a further message. A message of another device
  // replaces the handle (the old one is freed) with a new run.
  static void asic_writeback_partial_run(void*& writeback_mgr, const std::string& writeback_file,
                                         const std::string& output_rbf, std::vector<KESTRO_DATA>* returned_data);
  // The byte form: returns the bitstream, a new[] array the caller owns.
  static uint8_t* asic_writeback_partial_run(void*& writeback_mgr, const uint8_t* data, uint32_t size, bool is_text,
                                             uint32_t& rbf_size);
  // Frees the handle and sets it to null.
  static void delete_asic_writeback(void*& writeback_mgr);
  // The device name that the message of `writeback_file` carries.
  static std::string read_asic_writeback_device(const std::string& writeback_file);
  // The fixed description of a write-back run over the message named
  // `writeback_file`: a new tracked tree that the caller (or the run it is
  // handed to) releases.
  static ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* build_asic_writeback_xml(const std::string& writeback_file);
  // --- end of writeback
};
