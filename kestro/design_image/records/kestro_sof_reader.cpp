#include "kestro_sof_reader.h"

#include "kestro_common.h"
#include "zav_options.h"

KESTRO_SOF_READER::KESTRO_SOF_READER() = default;

KESTRO_SOF_READER::~KESTRO_SOF_READER() { release(); }

void KESTRO_SOF_READER::release() {
  for (KESTRO_SOF_DATA*& data : m_data_list) KESTRO_RELEASE_OBJECT(data);
  m_data_list.clear();
  KESTRO_RELEASE_OBJECT(m_option_data);
  KESTRO_RELEASE_OBJECT(m_pr_option_data);
  KESTRO_RELEASE_OBJECT(m_hps_handoff_data);
}

KESTRO_SOF_DEVICE_INFO* KESTRO_SOF_READER::get_device_info() { return &m_device_info; }

std::vector<KESTRO_SOF_DATA*>* KESTRO_SOF_READER::get_data_list() { return &m_data_list; }

const PB::OPTIONS* KESTRO_SOF_READER::get_option_data() const { return m_option_data; }

const PB::OPTIONS* KESTRO_SOF_READER::get_pr_option_data() const { return m_pr_option_data; }

std::string KESTRO_SOF_READER::get_sof_input() const { return m_sof_input; }

std::string KESTRO_SOF_READER::get_smsf_input() const { return m_smsf_input; }

KESTRO_SOF_DATA* KESTRO_SOF_READER::get_data(const std::string& name, const std::string& data_name) {
  return find_data(name, data_name);
}

KESTRO_SOF_DATA* KESTRO_SOF_READER::find_data(const std::string& name, const std::string& data_name) {
  for (KESTRO_SOF_DATA* data : m_data_list) {
    if (data != nullptr && data->name == name && (data_name.empty() || data->data_name == data_name)) return data;
  }
  return nullptr;
}

void KESTRO_SOF_READER::add_data(const std::string& cnt_name, const std::string& data_name, const std::string& name,
                                 const std::string& tile_type, uint32_t x, uint32_t y, uint32_t col, uint32_t row,
                                 uint32_t size, const uint8_t* bytes) {
  KESTRO_CHECK_MSG(cnt_name.size() && data_name.size() && name.size() && size > 0 && bytes != NULL, "%s",
                   "t1.size() && t2.size() && t3.size() && t9 > 0 && t10 != NULL");
  KESTRO_CHECK_MSG(get_data(name, data_name) == NULL, "%s", "get_data(t3, t2) == NULL");
  KESTRO_SOF_DATA* data = new KESTRO_SOF_DATA(cnt_name, data_name, name, tile_type, x, y, col, row, size, bytes);
  KESTRO_TRACK_OBJECT(data);
  m_data_list.push_back(data);
}

void KESTRO_SOF_READER::append_data(KESTRO_SOF_DATA* data) {
  KESTRO_CHECK(data != NULL);
  m_data_list.push_back(data);
}

void KESTRO_SOF_READER::set_device_name(const std::string& name) { m_device_info.metadata_info.device_name = name; }

std::string KESTRO_SOF_READER::get_palmo_die_info(uint32_t x, uint32_t y) {
  std::string result;
  std::string result_data_name;
  for (const KESTRO_SOF_DATA* data : m_data_list) {
    if (data == nullptr || data->cnt_name != "hssi" || data->x != x || data->y != y) continue;
    // Every record of one tile must name the same die.
    KESTRO_CHECK_MSG(result.empty() || result == data->tile_type,
                     "KESTRO_SOF_READER::get_palmo_die_info(): %s [%s] vs %s [%s]", result.c_str(),
                     result_data_name.c_str(), data->tile_type.c_str(), data->data_name.c_str());
    result = data->tile_type;
    result_data_name = data->data_name;
  }
  if (result == "N/A") result.clear();
  return result;
}
