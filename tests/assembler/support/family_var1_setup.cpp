/*
 * Test helpers that parse description text into an owning pointer that releases the element, build
 * the smallest bitstream description text, and run an assembler's four set-up steps on a parsed
 * description in a fixed order.
 */
#include "family_var1_setup.h"

#include <gtest/gtest.h>

#include "zav_common_xml_export.h"

FAMILY_VAR1_DESCRIPTION parse_family_var1_description(const std::string& text) {
  zav_common_xml_voren_assembler_register();
  ZAV_COMMON_XML_ELEMENT* root =
      ZAV_COMMON_XML::parse_xml(0, text.data(), text.size(), "description.xml", "", false, "", "", "");
  EXPECT_NE(root, nullptr) << text;
  if (root == nullptr) return nullptr;
  auto* voren = dynamic_cast<ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN*>(root);
  EXPECT_NE(voren, nullptr) << "the root is not a voren element";
  // A root of another type is released here, because the returned pointer is built from the null
  // cast result and does not own it.
  if (voren == nullptr) ZAV_COMMON_XML_ELEMENT::release(root);
  return FAMILY_VAR1_DESCRIPTION(voren);
}

std::string minimal_bitstream_description(const std::string& settings) {
  return "<voren>" + settings + "<bitstream><io_main_section/></bitstream></voren>";
}

void setup_shipped_device(KESTRO_FAMILY_VAR1& assembler, ZAV_COMMON_XML_VOREN_ASSEMBLER_VOREN* root,
                          VOREN_IGEN_FACTORY* factory) {
  assembler.check_element_counts(root, false, ".rbf");
  // An empty settings list passes null as the feature source.
  assembler.resolve_sdm_feature(root->settings.empty() ? nullptr : root->settings[0]);
  assembler.setup_die_info(root, false);
  assembler.setup_generator(factory, assembler.get_argument()->rif != 0);
}
