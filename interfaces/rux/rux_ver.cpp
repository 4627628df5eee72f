// Product name and version texts from the build constants. The build date is
// a constant too, so equal sources give equal texts (and equal images).
#include "rux_ver.h"

#ifndef KESTRO_PRODUCT_NAME
#error "the build sets KESTRO_PRODUCT_NAME"
#endif

std::string ver_get_morvex_product_name() { return KESTRO_PRODUCT_NAME; }

std::string ver_get_full_version(bool with_build) {
  const std::string version = std::to_string(KESTRO_VERSION_MAJOR) + "." + std::to_string(KESTRO_VERSION_MINOR) + "." +
                              std::to_string(KESTRO_VERSION_UPDATE);
  if (!with_build) return version;
  return version + " Build " + std::to_string(KESTRO_VERSION_BUILD) + " " + KESTRO_VERSION_DATE + " " +
         KESTRO_VERSION_SITE + " " + KESTRO_VERSION_EDITION;
}
