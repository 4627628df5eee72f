// The families and parts a caller names: what the library knows of each
// family's names, and the device set and parts list read for a part.
#include <string>
#include <vector>

#include "kestro_common_dev.h"
#include "kestro_family_traits.h"
#include "kestro_mgr.h"
#include "kestro_mgr_call.h"

std::vector<std::string> KESTRO_MGR::get_family_names(bool engineering_root_key) {
  const KESTRO_MGR_CALL call;
  std::vector<std::string> names;
  for (const KESTRO_FAMILY_TRAITS& traits : KESTRO_FAMILY_TRAITS::all()) {
    if (!engineering_root_key || traits.engineering_root_key) names.push_back(traits.name);
  }
  return names;
}

std::string KESTRO_MGR::get_family_name(const std::string& family) {
  const KESTRO_MGR_CALL call;
  const KESTRO_FAMILY_TRAITS* traits = KESTRO_FAMILY_TRAITS::find(family);
  return traits == nullptr ? std::string() : traits->name;
}

void KESTRO_MGR::get_device_pcfs(const std::string& name, std::string& device_pcf, std::string& family) {
  const KESTRO_MGR_CALL call;
  KESTRO_COMMON_DEV::get_device_pcfs(name, device_pcf, family);
}

std::string KESTRO_MGR::find_listed_part(const std::string& part, std::string& device_pcf, std::string& family) {
  const KESTRO_MGR_CALL call;
  return KESTRO_COMMON_DEV::find_listed_part(part, device_pcf, family);
}

std::vector<std::string> KESTRO_MGR::get_listed_parts(const std::string& device_pcf) {
  const KESTRO_MGR_CALL call;
  return KESTRO_COMMON_DEV::get_listed_parts(device_pcf);
}
