// One opened design image held in memory: its device information, its
// configuration data records and its option messages.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kestro_sof_helper.h"

namespace PB {
class OPTIONS;
class HANDOFF_HPS;
}  // namespace PB

class KESTRO_SOF_READER {
 public:
  // An empty reader: no names, empty device information, no records, no
  // messages.
  KESTRO_SOF_READER();
  ~KESTRO_SOF_READER();
  KESTRO_SOF_READER(const KESTRO_SOF_READER&) = delete;
  KESTRO_SOF_READER& operator=(const KESTRO_SOF_READER&) = delete;

  // Releases every data record and the messages, and empties the lists.
  void release();

  // The reader's own objects, not copies; callers also write named values.
  KESTRO_SOF_DEVICE_INFO* get_device_info();
  std::vector<KESTRO_SOF_DATA*>* get_data_list();
  // The options and PR options messages, or null; owned by the reader.
  const PB::OPTIONS* get_option_data() const;
  const PB::OPTIONS* get_pr_option_data() const;
  std::string get_sof_input() const;
  std::string get_smsf_input() const;

  // The first record named `name` and, when data_name is not empty, of that
  // data name; null when none matches.
  KESTRO_SOF_DATA* get_data(const std::string& name, const std::string& data_name);
  KESTRO_SOF_DATA* find_data(const std::string& name, const std::string& data_name);

  // Creates a record from a copy of the bytes and appends it; a record of the
  // same name and data name must not exist yet.
  void add_data(const std::string& cnt_name, const std::string& data_name, const std::string& name,
                const std::string& tile_type, uint32_t x, uint32_t y, uint32_t col, uint32_t row, uint32_t size,
                const uint8_t* bytes);
  // Appends an existing record; the reader takes ownership.
  void append_data(KESTRO_SOF_DATA* data);
  void set_device_name(const std::string& name);

  // The internal die name of the transceiver tile at column x, row y, as the
  // "hssi" records at that position give it; empty for none or "N/A".
  std::string get_palmo_die_info(uint32_t x, uint32_t y);

 private:
  // Lets tests set the messages that image reading would fill.
  friend class KESTRO_SOF_READER_TEST_ACCESS;

  std::string m_sof_input;
  std::string m_smsf_input;
  KESTRO_SOF_DEVICE_INFO m_device_info;
  std::vector<KESTRO_SOF_DATA*> m_data_list;
  PB::OPTIONS* m_option_data = nullptr;
  PB::OPTIONS* m_pr_option_data = nullptr;
  PB::HANDOFF_HPS* m_hps_handoff_data = nullptr;
};
