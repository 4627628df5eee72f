// Sets an assembler up for a shipped device the way a run does before its
// sections are built, and the descriptions it needs for that.
#pragma once
#include <memory>
#include <string>

#include "kestro_family_var1.h"

struct FAMILY_VAR1_DESCRIPTION_RELEASE {
  void operator()(ZAV_COMMON_XML_ELEMENT* element) const { ZAV_COMMON_XML_ELEMENT::release(element); }
};
typedef std::unique_ptr<ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN, FAMILY_VAR1_DESCRIPTION_RELEASE> FAMILY_VAR1_DESCRIPTION;

// A description read from `text` without a schema (the element classes are
// registered first). A document the reader refuses fails the test and gives
// null.
FAMILY_VAR1_DESCRIPTION parse_family_var1_description(const std::string& text);

// The smallest bitstream description: one bitstream element with one IO
// main section; `settings` (may be empty) is put in as the settings element.
std::string minimal_bitstream_description(const std::string& settings = "");

// Element counts, SDM feature, die models, generator with the device's tiles
// and layout database, in the order of a run. `root` is a bitstream
// description.
void setup_shipped_device(KESTRO_FAMILY_VAR1& assembler, ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root,
                          VOREN_IGEN_FACTORY* factory);
