// The schemas of the bitstream description, generated from the kind table
// (zav_common_xml_voren_assembler_kinds()), so that the element classes and
// the schemas cannot drift apart. The shipped copies live in data/xsd/ and
// are reached through the programmer folder's "xsd/"; a test regenerates
// them and compares byte for byte.
//
// What a schema states: the tree (which tags stand under which element, as
// a repeated choice: counts of interleaved children stay with
// check_child_count), each kind's attributes with use="required" for
// presence 0, the value types in the base's text forms
// (zav_common_xml_export.h), enum choices as enumerations, and the optional
// pseudo attributes __if_continue__, __if_skip__ and __hidden__ on every
// element. The root is voren; no other element may stand alone.
#pragma once
#include <string>
#include <vector>

// One shipped schema: the family (normal form) and the mode it serves.
struct ZAV_COMMON_XML_VOREN_ASSEMBLER_SCHEMA {
  std::string family;
  // Firmware description (a fw_file document) or ".rbf" description.
  bool firmware;
  // "<family>_bitstream_asm_fw.xsd" or "<family>_bitstream_asm_rbf.xsd".
  std::string file_name;
};

// Every schema the library ships: each family in both modes.
std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_SCHEMA> zav_common_xml_voren_assembler_schemas();

// The text of one schema. All of them share one content model; the header
// comment names the family and mode.
std::string zav_common_xml_voren_assembler_schema_text(const ZAV_COMMON_XML_VOREN_ASSEMBLER_SCHEMA& schema);

// Writes every schema into `folder` (which must exist), each file whole or
// not at all; a failed write is an internal error naming the file.
void zav_common_xml_voren_assembler_write_schemas(const std::string& folder);
