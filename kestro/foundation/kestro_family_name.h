// The suffix that the device libraries put after a family name. The normal
// form of a name is KESTRO_COMMON::normalize_family_name; the family it names
// is KESTRO_FAMILY_TRAITS::find.
#pragma once
#include <string>

struct KESTRO_FAMILY_NAME {
  // "_family": the only place that spells it.
  static const std::string& suffix();
  // The device libraries' spelling of a family: `family` followed by the suffix.
  static std::string pcf(const std::string& family);
};
