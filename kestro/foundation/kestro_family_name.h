// The suffix that the device libraries put after a family name. The normal
// form of a name is KESTRO_COMMON::normalize_family_name; the family it names
// is KESTRO_FAMILY_TRAITS::find.
#pragma once
#include <string>

struct KESTRO_FAMILY_NAME {
  // "_family", spelled here alone for the library and its callers (the public
  // interface includes this header); error texts that name it quote it. The
  // stand-ins of the device libraries, below the library, spell it once for
  // themselves (STANDIN_FAMILY::suffix).
  static const std::string& suffix();
  // The device libraries' spelling of a family: `family` followed by the suffix.
  static std::string pcf(const std::string& family);
};
