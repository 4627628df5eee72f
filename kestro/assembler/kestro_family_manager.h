// The one factory of family assemblers: the assembler of a device's family.
#pragma once
#include <string>

#include "kestro.h"

class KESTRO_FAMILY_VAR1;
struct KESTRO_TUSKAR_ARG;

class KESTRO_FAMILY_MANAGER {
 public:
  // The assembler of the family of `family_pcf` (or, when empty, of the
  // device's family). The record and both flags go to the base constructor
  // unchanged. The caller owns and deletes the result.
  static KESTRO_FAMILY_VAR1* create_family_assembler(std::string device_pcf, std::string family_pcf,
                                                     KESTRO_TUSKAR_ARG* argument, bool owns_argument,
                                                     bool read_device_info);
};
