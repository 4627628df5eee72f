// Small element classes for the tests, the fuzz target and the benchmark of
// the description element base: a root with three typed lists, an address
// without children, a data element serving two tags with a number text and
// a comment with free text, plus their schema.
#pragma once
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kestro_xml_element_class.h"

// TEST_XML_ADDRESS has no text value (type NONE, existence SYSTEM, null value pointer) and no
// child lists, so only its four attributes carry data. The class enum passed to the base is always
// ADDRESS, and the tag argument passes through unchanged.
class TEST_XML_ADDRESS : public KESTRO_XML_ELEMENT_CLASS {
 public:
  // The base gets the class enum and the tag separately, so one class can stand for several tags;
  // only ADDRESS is registered for this class.
  explicit TEST_XML_ADDRESS(ZAV_COMMON_XML_ENUM tag = ZAV_COMMON_XML_ENUM_ADDRESS)
      : KESTRO_XML_ELEMENT_CLASS(ZAV_COMMON_XML_ENUM_ADDRESS, tag, ZAV_XML_TYPE_NONE, ZAV_XML_EXIST_SYSTEM, "", "",
                                 nullptr) {
    // Each entry binds an attribute name to its type, existence rule, default text, allowed values
    // and the field it fills. Only "x" is required. "type" is limited to SECTOR, AIB or IO, and
    // its default lies outside that list. "linear_index" is SYSTEM, like the element itself.
    register_attributes({
        {"x", ZAV_XML_TYPE_DWORD, ZAV_XML_EXIST_REQUIRED, "0", "", &attribute.x},
        {"y", ZAV_XML_TYPE_DWORD, ZAV_XML_EXIST_OPTIONAL, "0", "", &attribute.y},
        {"type", ZAV_XML_TYPE_ENUM, ZAV_XML_EXIST_OPTIONAL, "_INVALID__", "SECTOR|AIB|IO", &attribute.type},
        {"linear_index", ZAV_XML_TYPE_DWORD, ZAV_XML_EXIST_SYSTEM, "-1", "", &attribute.linear_index},
    });
    // Every class here calls init_check last, after all of its register_* calls, so the check runs
    // with the child and attribute tables already filled.
    init_check();
  }
  // Each field is reached only through the pointer given in register_attributes, so the fields may
  // be reordered without touching the table.
  struct {
    uint32_t x;
    uint32_t y;
    ZAV_COMMON_XML_ENUM type;
    uint32_t linear_index;
  } attribute;
};

// TEST_XML_DATA serves both CRAM (the default) and ERAM; TEST_XML_CLASSES registers it for both
// tags. Its optional text is a DWORD with default "0", written through &value, and it may hold
// address children.
class TEST_XML_DATA : public KESTRO_XML_ELEMENT_CLASS {
 public:
  explicit TEST_XML_DATA(ZAV_COMMON_XML_ENUM tag = ZAV_COMMON_XML_ENUM_CRAM)
      : KESTRO_XML_ELEMENT_CLASS(ZAV_COMMON_XML_ENUM_DATA, tag, ZAV_XML_TYPE_DWORD, ZAV_XML_EXIST_OPTIONAL, "0", "",
                                 &value) {
    // COUNT_ANY sets no upper bound on the number of address children.
    register_child_lists({{ZAV_COMMON_XML_ENUM_ADDRESS, "address", KESTRO_XML_COUNT_ANY, &address}});
    register_attributes({
        {"sof_label", ZAV_XML_TYPE_LABEL, ZAV_XML_EXIST_OPTIONAL, "", "", &attribute.sof_label},
        {"enable", ZAV_XML_TYPE_BOOL, ZAV_XML_EXIST_OPTIONAL, "false", "", &attribute.enable},
    });
    init_check();
  }
  // The base fills this through the pointer given in register_child_lists.
  std::vector<TEST_XML_ADDRESS*> address;
  struct {
    std::string sof_label;
    bool enable;
  } attribute;
  // This is the target of the element's number text. An absent text falls back to the default "0".
  uint32_t value;
};

// TEST_XML_COMMENT is a free-text element with no attributes and no child lists. Its whole text
// goes into value as a string, optional, empty by default.
class TEST_XML_COMMENT : public KESTRO_XML_ELEMENT_CLASS {
 public:
  explicit TEST_XML_COMMENT(ZAV_COMMON_XML_ENUM tag = ZAV_COMMON_XML_ENUM_COMMENT_ACTION)
      : KESTRO_XML_ELEMENT_CLASS(ZAV_COMMON_XML_ENUM_COMMENT_ACTION, tag, ZAV_XML_TYPE_STRING, ZAV_XML_EXIST_OPTIONAL,
                                 "", "", &value) {
    init_check();
  }
  std::string value;
};

// TEST_XML_ROOT is the top element "voren": three child lists plus attributes of six kinds
// (string, DWORD, enum, bool, tristate, bytes).
class TEST_XML_ROOT : public KESTRO_XML_ELEMENT_CLASS {
 public:
  explicit TEST_XML_ROOT(ZAV_COMMON_XML_ENUM tag = ZAV_COMMON_XML_ENUM_VOREN)
      : KESTRO_XML_ELEMENT_CLASS(ZAV_COMMON_XML_ENUM_VOREN, tag, ZAV_XML_TYPE_NONE, ZAV_XML_EXIST_SYSTEM, "", "",
                                 nullptr) {
    // The data list is keyed by the DATA class enum, while its XML tags are cram and eram.
    // ZERO_TO_TWO caps it, although the schema allows any number, so only the class refuses a
    // third data child.
    register_child_lists({
        {ZAV_COMMON_XML_ENUM_ADDRESS, "address", KESTRO_XML_COUNT_ANY, &address},
        {ZAV_COMMON_XML_ENUM_DATA, "data", KESTRO_XML_COUNT_ZERO_TO_TWO, &data},
        {ZAV_COMMON_XML_ENUM_COMMENT_ACTION, "comment_action", KESTRO_XML_COUNT_ANY, &comment_action},
    });
    // Defaults used when an attribute is absent: version "1", mode "PMBUS_MASTER" out of three
    // choices, flag "true", cnoc4 "tristate", and an empty key.
    register_attributes({
        {"name", ZAV_XML_TYPE_STRING, ZAV_XML_EXIST_OPTIONAL, "", "", &attribute.name},
        {"version", ZAV_XML_TYPE_DWORD, ZAV_XML_EXIST_OPTIONAL, "1", "", &attribute.version},
        {"mode", ZAV_XML_TYPE_ENUM, ZAV_XML_EXIST_OPTIONAL, "PMBUS_MASTER", "PMBUS_MASTER|PMBUS_SLAVE|PWM_MASTER",
         &attribute.mode},
        {"flag", ZAV_XML_TYPE_BOOL, ZAV_XML_EXIST_OPTIONAL, "true", "", &attribute.flag},
        {"cnoc4", ZAV_XML_TYPE_TRISTATE, ZAV_XML_EXIST_OPTIONAL, "tristate", "", &attribute.cnoc4},
        {"key", ZAV_XML_TYPE_BYTES, ZAV_XML_EXIST_OPTIONAL, "", "", &attribute.key},
    });
    init_check();
  }
  std::vector<TEST_XML_ADDRESS*> address;
  std::vector<TEST_XML_DATA*> data;
  std::vector<TEST_XML_COMMENT*> comment_action;
  struct {
    std::string name;
    uint32_t version;
    ZAV_COMMON_XML_ENUM mode;
    bool flag;
    ZAV_XML_BOOL cnoc4;
    ZAV_XML_BYTES key;
  } attribute;
};

// Builds the class for a given tag. The tag is passed through so that a TEST_XML_DATA knows
// whether it was made for cram or for eram.
template <class CLASS>
ZAV_COMMON_XML_ELEMENT* test_xml_construct(ZAV_COMMON_XML_ENUM tag) {
  return new CLASS(tag);
}

// Registers the test classes for their tags while it lives.
class TEST_XML_CLASSES {
 public:
  // Each set installs a test constructor and records the one it replaced.
  TEST_XML_CLASSES() {
    set(ZAV_COMMON_XML_ENUM_VOREN, &test_xml_construct<TEST_XML_ROOT>);
    set(ZAV_COMMON_XML_ENUM_ADDRESS, &test_xml_construct<TEST_XML_ADDRESS>);
    set(ZAV_COMMON_XML_ENUM_CRAM, &test_xml_construct<TEST_XML_DATA>);
    set(ZAV_COMMON_XML_ENUM_ERAM, &test_xml_construct<TEST_XML_DATA>);
    set(ZAV_COMMON_XML_ENUM_COMMENT_ACTION, &test_xml_construct<TEST_XML_COMMENT>);
  }
  // Restoring in reverse order means that, if a tag were set twice, the oldest constructor would
  // be the last one put back.
  ~TEST_XML_CLASSES() {
    for (auto it = m_previous.rbegin(); it != m_previous.rend(); ++it)
      ZAV_COMMON_XML::set_constructor(it->first, it->second);
  }
  // A copy would restore the same saved constructors a second time, so copying is deleted.
  TEST_XML_CLASSES(const TEST_XML_CLASSES&) = delete;
  TEST_XML_CLASSES& operator=(const TEST_XML_CLASSES&) = delete;

 private:
  // set_constructor returns the constructor that was in place before, and it is saved together
  // with its tag.
  void set(ZAV_COMMON_XML_ENUM tag, ZAV_COMMON_XML_CONSTRUCTOR constructor) {
    m_previous.emplace_back(tag, ZAV_COMMON_XML::set_constructor(tag, constructor));
  }
  std::vector<std::pair<ZAV_COMMON_XML_ENUM, ZAV_COMMON_XML_CONSTRUCTOR>> m_previous;
};

// The schema of the test classes. Every element takes the three pseudo
// attributes; children come in any order (counts are the classes' job).
inline const char* test_xml_schema_text() {
  // Every attribute is typed xs:string, so values are checked by the classes, not the schema. Only
  // "x" is required. data is mixed so that number text and address children can mix. comment takes
  // plain text only, and cram and eram share the data type.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:attributeGroup name="pseudo">
    <xs:attribute name="__if_continue__" type="xs:string"/>
    <xs:attribute name="__if_skip__" type="xs:string"/>
    <xs:attribute name="__hidden__" type="xs:string"/>
  </xs:attributeGroup>
  <xs:complexType name="address">
    <xs:attributeGroup ref="pseudo"/>
    <xs:attribute name="x" type="xs:string" use="required"/>
    <xs:attribute name="y" type="xs:string"/>
    <xs:attribute name="type" type="xs:string"/>
    <xs:attribute name="linear_index" type="xs:string"/>
  </xs:complexType>
  <xs:complexType name="data" mixed="true">
    <xs:choice minOccurs="0" maxOccurs="unbounded">
      <xs:element name="address" type="address"/>
    </xs:choice>
    <xs:attributeGroup ref="pseudo"/>
    <xs:attribute name="sof_label" type="xs:string"/>
    <xs:attribute name="enable" type="xs:string"/>
  </xs:complexType>
  <xs:complexType name="comment">
    <xs:simpleContent>
      <xs:extension base="xs:string">
        <xs:attributeGroup ref="pseudo"/>
      </xs:extension>
    </xs:simpleContent>
  </xs:complexType>
  <xs:element name="voren">
    <xs:complexType>
      <xs:choice minOccurs="0" maxOccurs="unbounded">
        <xs:element name="address" type="address"/>
        <xs:element name="cram" type="data"/>
        <xs:element name="eram" type="data"/>
        <xs:element name="comment_action" type="comment"/>
      </xs:choice>
      <xs:attributeGroup ref="pseudo"/>
      <xs:attribute name="name" type="xs:string"/>
      <xs:attribute name="version" type="xs:string"/>
      <xs:attribute name="mode" type="xs:string"/>
      <xs:attribute name="flag" type="xs:string"/>
      <xs:attribute name="cnoc4" type="xs:string"/>
      <xs:attribute name="key" type="xs:string"/>
    </xs:complexType>
  </xs:element>
</xs:schema>
)";
}

// Writes the schema to `path`; true when it was written.
inline bool write_test_xml_schema(const std::string& path) {
  // trunc drops any earlier content; binary writes the text without newline translation.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << test_xml_schema_text();
  out.close();
  // After close the stream state reports whether open, write or close failed.
  return static_cast<bool>(out);
}
