// Write-back data: the state read back from a device (register-scan bits,
// M20K and LUTRAM contents) as one write-back message, turned into named
// per-sector bit arrays laid out like the sectors' configuration data.
//
// A message comes from a wire-form file, a ".wbftxt" text file, or memory.
// An in-memory message is named "0x<address>.wbfptr" only through a registry
// of live messages: get_pointer_file_name registers it, read_writeback finds
// it there, and a name that is not registered is refused. No address is ever
// read back from text.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "kestro.h"
#include "zav_holv.h"
#include "zav_options.h"

class KESTRO_WRITEBACK_MGR {
 public:
  // Reads the message named by `writeback_file` and builds every array. The
  // layout record may be null: the constructor then reads the device's own
  // and frees it; a record passed in is only read. A message read from a file
  // lives only during the construction.
  KESTRO_WRITEBACK_MGR(const std::string& device_pcf, const std::string& writeback_file,
                       const ZAV_DEV_INFO* device_layout);
  // Releases every array.
  ~KESTRO_WRITEBACK_MGR();
  KESTRO_WRITEBACK_MGR(const KESTRO_WRITEBACK_MGR&) = delete;
  KESTRO_WRITEBACK_MGR& operator=(const KESTRO_WRITEBACK_MGR&) = delete;

  // The part name that the message carries.
  std::string get_device() const;
  // The device's sector grid.
  uint32_t get_sector_x_count() const;
  uint32_t get_sector_y_count() const;
  // A copy of array "<name in lower case>_x<x>_y<y>", or null (size 0, the
  // other outputs untouched) when there is none. The copy is a tracked array
  // unless `untracked`; the caller frees it. `type` is the sector type index,
  // `columns` and `rows` the array's shape in bits.
  uint8_t* get_data(const std::string& name, uint32_t x, uint32_t y, uint32_t& size, uint32_t& type, uint32_t& columns,
                    uint32_t& rows, bool untracked = false) const;

  // The message named by a file or a registered ".wbfptr" name. A registered
  // message is returned itself (its owner keeps it); any other is new and
  // tracked, and the caller frees it with delete_writeback.
  static PB::WRITEBACK* read_writeback(const std::string& file);
  // A new tracked message parsed from bytes, in the text format when `text`,
  // else in the wire form. The caller frees it with delete_writeback.
  static PB::WRITEBACK* parse_writeback(uint32_t size, const uint8_t* data, bool text);
  // The pseudo file name of a message in memory; registers the message under
  // it until delete_writeback frees the message.
  static std::string get_pointer_file_name(PB::WRITEBACK* wb);
  // With a ".wbfptr" name nothing happens: the message belongs to whoever
  // made the name. Otherwise the message's registration is withdrawn, the
  // message is freed and `wb` becomes null.
  static void delete_writeback(PB::WRITEBACK*& wb, const std::string& file);

 private:
  void add_registers(const PB::WRITEBACK& wb, const ZAV_DEV_INFO& device);
  void add_m20ks(const PB::WRITEBACK& wb, const ZAV_DEV_INFO& device);
  void add_lutrams(const PB::WRITEBACK& wb, const ZAV_DEV_INFO& device);
  // The array of `name`, created as `size` zero bytes when missing.
  KESTRO_BYTE* create_data(const std::string& name, uint64_t size, uint32_t type, uint32_t rows, uint32_t columns);
  KESTRO_BYTE* find_data(const std::string& name);

  std::map<std::string, KESTRO_BYTE> m_datas;
  uint32_t m_sector_x_count = 0;
  uint32_t m_sector_y_count = 0;
  std::string m_device;
};

// A write-back message held for the span of a call: released on every way
// out through delete_writeback, which frees nothing for a caller's in-memory
// name (its owner keeps the message) and withdraws the name of any message it
// frees.
class KESTRO_WRITEBACK_HOLD {
 public:
  KESTRO_WRITEBACK_HOLD(PB::WRITEBACK* wb, std::string file) : m_wb(wb), m_file(std::move(file)) {}
  ~KESTRO_WRITEBACK_HOLD();
  KESTRO_WRITEBACK_HOLD(const KESTRO_WRITEBACK_HOLD&) = delete;
  KESTRO_WRITEBACK_HOLD& operator=(const KESTRO_WRITEBACK_HOLD&) = delete;

  PB::WRITEBACK* get() const { return m_wb; }
  // Releases the message now; a failed release reaches the caller.
  void release();

 private:
  PB::WRITEBACK* m_wb;
  std::string m_file;
};
