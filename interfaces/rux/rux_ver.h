// rux_ver: the product name and version of this build, from the constants
// the build sets (interfaces/rux/CMakeLists.txt).
#pragma once
#include <string>

// The product name, as the tool family's creator texts begin with it.
std::string ver_get_morvex_product_name();
// The version "<major>.<minor>.<update>"; with `with_build` followed by
// " Build <number> <month>/<day>/<year> <site> <edition>".
std::string ver_get_full_version(bool with_build);
