// The description schemas, written from the kind table.
#include "zav_common_xml_voren_assembler_schema.h"

#include <map>

#include "kestro_common.h"
#include "kestro_family_traits.h"
#include "rux_mem.h"
#include "rux_whole_file.h"
#include "zav_common_xml_voren_assembler_auto_export.h"

namespace {

typedef ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND KIND;
typedef ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND_ATTRIBUTE KIND_ATTRIBUTE;

// The text forms of the element base as schema types; xs:token drops the
// blanks around a value, as the reader does.
const char* const TEXT_FORM_TYPES =
    "  <xs:simpleType name=\"bool_text\">\n"
    "    <xs:restriction base=\"xs:token\">\n"
    "      <xs:pattern value=\"ON|OFF|true|false\"/>\n"
    "    </xs:restriction>\n"
    "  </xs:simpleType>\n"
    "  <xs:simpleType name=\"tristate_text\">\n"
    "    <xs:restriction base=\"xs:token\">\n"
    "      <xs:pattern value=\"ON|OFF|tristate\"/>\n"
    "    </xs:restriction>\n"
    "  </xs:simpleType>\n"
    "  <xs:simpleType name=\"dword_text\">\n"
    "    <xs:restriction base=\"xs:token\">\n"
    "      <xs:pattern value=\"-1|[0-9]+|0[xX][0-9A-Fa-f]+\"/>\n"
    "    </xs:restriction>\n"
    "  </xs:simpleType>\n"
    "  <xs:simpleType name=\"bytes_text\">\n"
    "    <xs:restriction base=\"xs:token\">\n"
    "      <xs:pattern value=\"([0-9A-Fa-f][0-9A-Fa-f])*\"/>\n"
    "    </xs:restriction>\n"
    "  </xs:simpleType>\n"
    "  <xs:simpleType name=\"required_text\">\n"
    "    <xs:restriction base=\"xs:string\">\n"
    "      <xs:minLength value=\"1\"/>\n"
    "    </xs:restriction>\n"
    "  </xs:simpleType>\n"
    "  <xs:attributeGroup name=\"pseudo_attributes\">\n"
    "    <xs:attribute name=\"__if_continue__\" type=\"xs:string\"/>\n"
    "    <xs:attribute name=\"__if_skip__\" type=\"xs:string\"/>\n"
    "    <xs:attribute name=\"__hidden__\" type=\"xs:string\"/>\n"
    "  </xs:attributeGroup>\n";

std::string tag_of(ZAV_COMMON_XML_ENUM value) {
  std::string tag = ZAV_COMMON_XML::get_enum_name(value);
  stl_tolower(tag);
  return tag;
}

// Names come from our own tables; anything that would need escaping in an
// attribute value, or that is no XML name, is a broken table.
const std::string& checked_name(const std::string& name) {
  bool plain = !name.empty();
  for (char c : name)
    plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
  KESTRO_CHECK_MSG(plain, "Schema name \"%s\" is not a plain name", name.c_str());
  return name;
}

std::vector<std::string> split_choices(const std::string& choices) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= choices.size()) {
    size_t bar = choices.find('|', start);
    names.push_back(checked_name(choices.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return names;
}

// An enumeration of the choices at `indent`.
std::string enumeration(const std::string& choices, const std::string& indent) {
  std::string out = indent + "<xs:restriction base=\"xs:token\">\n";
  for (const std::string& name : split_choices(choices)) out += indent + "  <xs:enumeration value=\"" + name + "\"/>\n";
  return out + indent + "</xs:restriction>\n";
}

// The named type of a value type, or empty for an enum (whose type is its
// choices) and for any enum name (choices empty: a token).
std::string named_type(const KIND_ATTRIBUTE& value) {
  switch (value.type) {
    case ZAV_XML_TYPE_BOOL:
      return "bool_text";
    case ZAV_XML_TYPE_TRISTATE:
      return "tristate_text";
    case ZAV_XML_TYPE_DWORD:
      return "dword_text";
    case ZAV_XML_TYPE_BYTES:
      return "bytes_text";
    case ZAV_XML_TYPE_STRING:
    case ZAV_XML_TYPE_LABEL:
      return "xs:string";
    case ZAV_XML_TYPE_ENUM:
      return value.choices[0] == '\0' ? "xs:token" : "";
    default:
      KESTRO_CHECK_MSG(false, "Value type %u has no text form", static_cast<unsigned>(value.type));
  }
  return "";
}

std::string attribute(const KIND_ATTRIBUTE& row) {
  std::string out = "    <xs:attribute name=\"" + checked_name(row.name) + "\"";
  std::string type = named_type(row);
  if (!type.empty()) out += " type=\"" + type + "\"";
  if (row.exist == ZAV_XML_EXIST_REQUIRED) out += " use=\"required\"";
  if (!type.empty()) return out + "/>\n";
  return out + ">\n      <xs:simpleType>\n" + enumeration(row.choices, "        ") +
         "      </xs:simpleType>\n    </xs:attribute>\n";
}

// The attributes of a kind: the pseudo attributes, then the table's.
std::string attributes(const KIND& kind) {
  std::string out = "    <xs:attributeGroup ref=\"pseudo_attributes\"/>\n";
  for (const KIND_ATTRIBUTE& row : kind.attributes) out += attribute(row);
  return out;
}

class WRITER {
 public:
  WRITER() {
    for (const KIND& kind : zav_common_xml_voren_assembler_kinds()) m_kinds[kind.class_type] = &kind;
  }

  std::string content_model() const {
    std::string out = "  <xs:element name=\"voren\" type=\"voren\"/>\n";
    for (const KIND& kind : zav_common_xml_voren_assembler_kinds()) out += kind_types(kind);
    return out;
  }

 private:
  // The complex type of a kind, named after it in lower case, and the named
  // simple type of an enum text.
  std::string kind_types(const KIND& kind) const {
    const std::string name = checked_name(tag_of(kind.class_type));
    const KIND_ATTRIBUTE& value = kind.value;
    if (value.type == ZAV_XML_TYPE_NONE) {
      std::string out = "  <xs:complexType name=\"" + name + "\">\n";
      if (!kind.child_lists.empty()) out += children(kind);
      return out + attributes(kind) + "  </xs:complexType>\n";
    }
    // A text beside child elements has no form the reader takes.
    KESTRO_CHECK_MSG(kind.child_lists.empty(), "Element kind \"%s\" has both a text and child lists", name.c_str());
    std::string out;
    std::string base = named_type(value);
    if (value.type == ZAV_XML_TYPE_ENUM && base.empty()) {
      base = name + "_text";
      out += "  <xs:simpleType name=\"" + base + "\">\n" + enumeration(value.choices, "    ") + "  </xs:simpleType>\n";
    }
    // A required text must be given: an empty string is no text.
    if (value.exist == ZAV_XML_EXIST_REQUIRED && base == "xs:string") base = "required_text";
    out += "  <xs:complexType name=\"" + name + "\">\n    <xs:simpleContent>\n      <xs:extension base=\"" + base +
           "\">\n";
    std::string rows = attributes(kind);
    // The attribute rows sit two levels deeper inside the extension.
    for (size_t start = 0; start < rows.size();) {
      size_t end = rows.find('\n', start);
      out += "    " + rows.substr(start, end + 1 - start);
      start = end + 1;
    }
    return out + "      </xs:extension>\n    </xs:simpleContent>\n  </xs:complexType>\n";
  }

  // Any number of the child tags in any order, list by list.
  std::string children(const KIND& kind) const {
    std::string out = "    <xs:choice minOccurs=\"0\" maxOccurs=\"unbounded\">\n";
    for (const auto& list : kind.child_lists) {
      auto found = m_kinds.find(list.child_class);
      KESTRO_CHECK_MSG(found != m_kinds.end(), "Child list \"%s\" names a kind without a class", list.name);
      const std::string type = tag_of(found->second->class_type);
      for (ZAV_COMMON_XML_ENUM tag : found->second->tags)
        out += "      <xs:element name=\"" + checked_name(tag_of(tag)) + "\" type=\"" + type + "\"/>\n";
    }
    return out + "    </xs:choice>\n";
  }

  std::map<ZAV_COMMON_XML_ENUM, const KIND*> m_kinds;
};

}  // namespace

std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_SCHEMA> zav_common_xml_voren_assembler_schemas() {
  std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_SCHEMA> schemas;
  for (const KESTRO_FAMILY_TRAITS& family : KESTRO_FAMILY_TRAITS::all())
    for (bool firmware : {false, true})
      schemas.push_back(
          {family.name, firmware, family.name + (firmware ? "_bitstream_asm_fw.xsd" : "_bitstream_asm_rbf.xsd")});
  return schemas;
}

std::string zav_common_xml_voren_assembler_schema_text(const ZAV_COMMON_XML_VOREN_ASSEMBLER_SCHEMA& schema) {
  static const std::string content = WRITER().content_model();
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<!-- " + std::string(schema.firmware ? "Firmware" : "Bitstream (\".rbf\")") + " description of the " +
         checked_name(schema.family) +
         " family.\n"
         "     Generated from the description element classes; do not edit.\n"
         "     Children come in any order and number here: their counts are checked\n"
         "     by the reader. -->\n";
  out += "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n";
  out += TEXT_FORM_TYPES;
  out += content;
  return out + "</xs:schema>\n";
}

void zav_common_xml_voren_assembler_write_schemas(const std::string& folder) {
  for (const ZAV_COMMON_XML_VOREN_ASSEMBLER_SCHEMA& schema : zav_common_xml_voren_assembler_schemas()) {
    std::string path = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + schema.file_name;
    std::string text = zav_common_xml_voren_assembler_schema_text(schema);
    std::string error;
    KESTRO_CHECK_MSG(rux_write_whole_file(path, text.data(), text.size(), &error), "Cannot write schema %s: %s",
                     path.c_str(), rux_error_reason(error, path).c_str());
  }
}
