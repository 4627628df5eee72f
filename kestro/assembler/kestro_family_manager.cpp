// The factory of family assemblers.
#include "kestro_family_manager.h"

#include "kestro_common_dev.h"
#include "kestro_family_traits.h"
#include "kestro_tuskar.h"
#include "kestro_wiralunde.h"

// Picks the assembler class by the family's sector grouping: direction lists build a
// KESTRO_TUSKAR, CNOC chains a KESTRO_WIRALUNDE; the new object is put under the tracker before it
// is returned.
KESTRO_FAMILY_VAR1* KESTRO_FAMILY_MANAGER::create_family_assembler(std::string device_pcf, std::string family_pcf,
                                                                   KESTRO_TUSKAR_ARG* argument, bool owns_argument,
                                                                   bool read_device_info) {
  // Only the local copy takes the normal form: the base constructor
  // normalises the caller's record itself.
  if (!family_pcf.empty()) {
    family_pcf = KESTRO_COMMON_DEV::simplify_family_name(family_pcf);
  } else {
    family_pcf = KESTRO_COMMON_DEV::get_pcf_family_pcf(device_pcf, true);
  }
  // The look-up uses the normal spelling, which is why both branches above bring the name into
  // that form first; an unknown family stops here.
  const KESTRO_FAMILY_TRAITS* traits = KESTRO_FAMILY_TRAITS::find(family_pcf, KESTRO_FAMILY_SPELLING::NORMAL);
  KESTRO_CHECK_MSG(traits != nullptr, "Family PCF \"%s\" is not supported", family_pcf.c_str());

  KESTRO_FAMILY_VAR1* assembler = nullptr;
  // A grouping without a case leaves the pointer null, so the check below refuses it instead of
  // returning null.
  switch (traits->sector_grouping) {
    case KESTRO_SECTOR_GROUPING::DIRECTION_LISTS:
      assembler = new KESTRO_TUSKAR(argument, owns_argument, read_device_info);
      break;
    case KESTRO_SECTOR_GROUPING::CNOC_CHAINS:
      assembler = new KESTRO_WIRALUNDE(argument, owns_argument, read_device_info);
      break;
  }
  KESTRO_CHECK_MSG(assembler != nullptr, "Fail to create family assembler for family PCF %s", family_pcf.c_str());
  KESTRO_TRACK_OBJECT(assembler);
  return assembler;
}
