// The one release of a run's sections, whoever holds them when the run ends
// or fails: the section loop, the run's lists, the output step and the
// encryption pass. Internal to the assembler's sources.
#pragma once
#include <vector>

#include "kestro_family_var1.h"

namespace family_var1_sections {

// Frees one section: its blocks' data last first, then the block list and the
// record; either pointer may be null and both come back null. A list that an
// internal error's bulk release has freed already is not read.
void release_section(std::vector<KESTRO_BITSTREAM_BLOCK>*& blocks, KESTRO_TRACKER*& tracker);

// Frees every section of the two lists, last first, and empties them; the
// lists may differ in length (the encryption pass holds no records).
void release_sections(std::vector<std::vector<KESTRO_BITSTREAM_BLOCK>*>& bitstreams,
                      std::vector<KESTRO_TRACKER*>& trackers);

}  // namespace family_var1_sections
