// Device queries that ask the device grammar: the family PCF of a device.
#include "kestro_common_dev.h"
#include "zav_dev.h"

// Returns the family PCF that the device grammar gives for a device PCF, simplified when it
// carries the "_family" keyword. A grammar answer without the keyword goes to KESTRO_ERROR,
// lowercased.
std::string KESTRO_COMMON_DEV::get_pcf_family_pcf(std::string device_pcf, bool required) {
  KESTRO_CHECK(device_pcf.size());
  std::string family_pcf = ZAVDEV_DEVICE_GRAMMAR_MGR::get_pcf_family_pcf(device_pcf);
  if (!family_pcf.empty()) {
    bool has_suffix = false;
    std::string family = simplify_family_name(family_pcf, &has_suffix);
    if (has_suffix) return family;
    stl_tolower(family_pcf);
    KESTRO_ERROR("Family PCF \"%s\" missing keyword \"_family\"", family_pcf.c_str());
  }
  // Reached when the grammar gives no family PCF. A required look-up fails here; otherwise the
  // empty text is returned.
  KESTRO_CHECK_MSG(!required, "Fail to ZAVDEV_DEVICE_GRAMMAR_MGR::get_pcf_family_pcf() for %s", device_pcf.c_str());
  return family_pcf;
}

bool KESTRO_COMMON_DEV::device_is_tuskar_base_flow(std::string device_pcf) {
  return family_is_tuskar_base_flow(get_pcf_family_pcf(device_pcf, true));
}
