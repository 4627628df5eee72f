// The builder's own copies of the two tables it derives images from: the
// design-image words of each generator data kind, and the tile die
// catalogue. They are kept apart from the library's tables on purpose, so
// that a fault in either shows as a difference in the comparison test
// instead of being copied into every image.
#pragma once
#include <string>
#include <vector>

#include "rux_types.h"

// One generator CNT kind + data kind (upper case, as in the device set) and
// the CNT word, data word and fixed section id an image stores it under.
struct SOFGEN_DATA_NAME {
  std::string cnt_kind;
  std::string data_kind;
  std::string cnt;
  std::string data;
  DWORD id;
};
const std::vector<SOFGEN_DATA_NAME>& sofgen_data_name_table();

// A family that stores a kind under other words.
struct SOFGEN_DATA_NAME_VARIANT {
  std::string family;  // normal form
  std::string cnt_kind;
  std::string data_kind;
  std::string cnt;
  std::string data;
};
const std::vector<SOFGEN_DATA_NAME_VARIANT>& sofgen_data_name_variants();

// One tile die kind: upper-case key, the device set's die type and the
// generator's tile type.
struct SOFGEN_DIE {
  std::string key;
  DWORD die_type;
  DWORD voren_type;
};
const std::vector<SOFGEN_DIE>& sofgen_die_catalogue();

// The die kind of a device's tile code (0..4); null for any other code.
const SOFGEN_DIE* sofgen_die_of_tile_code(DWORD code);
// The die kind of a device-set die type; null for none (45) or an unlisted one.
const SOFGEN_DIE* sofgen_die_of_type(DWORD die_type);
