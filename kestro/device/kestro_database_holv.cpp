// Layout database: the transceiver-tile grid that the device parameter data
// records for a device.
#include <memory>

#include "kestro_database.h"
#include "zav_holv.h"

namespace {

// Parameter ids of the tile grid: the two counts and the tile codes.
constexpr DWORD PARAM_GRID_COUNT = 55;
constexpr DWORD PARAM_GRID_TYPES = 56;

}  // namespace

std::vector<uint32_t> KESTRO_DATABASE::get_palmo_pcf_info(std::string device, uint32_t search_key) {
  stl_tolower(device);
  std::vector<uint32_t> result;
  std::unique_ptr<HOLV_INFO> pcf_info(HOLV_DATA_SERVER::taviron_get_holv_info(device, false, true, true));
  KESTRO_CHECK(pcf_info != NULL);
  HOLV_DEVICE_INFO* device_info = pcf_info->get_device_info();
  KESTRO_CHECK(device_info != NULL);
  const std::vector<HOLV_PARAMETER*>* list = device_info->get_parameter_list();
  HOLV_PARAMETER* parameter = HOLV_MANAGER::search_parameter_from_list(PARAM_GRID_COUNT, list, search_key);
  if (parameter == NULL) return result;
  KESTRO_CHECK(parameter->get_length() == 2);
  KESTRO_CHECK(parameter->get_const_offset(0) == 0);
  KESTRO_CHECK(parameter->get_const_offset(1) == 1);
  KESTRO_CHECK(parameter->get_const_value(0) > 0);
  KESTRO_CHECK(parameter->get_const_value(1) > 0);
  result.push_back(parameter->get_const_value(0));
  result.push_back(parameter->get_const_value(1));
  // In 64 bits: two large counts must not wrap into a small product.
  uint64_t count = static_cast<uint64_t>(result[0]) * result[1];
  parameter = HOLV_MANAGER::search_parameter_from_list(PARAM_GRID_TYPES, list, search_key);
  KESTRO_CHECK(parameter != NULL);
  KESTRO_CHECK(parameter->get_length() == count);
  for (uint32_t i = 0; i < count; ++i) {
    KESTRO_CHECK(parameter->get_const_offset(i) == i);
    result.push_back(parameter->get_const_value(i));
  }
  return result;
}
