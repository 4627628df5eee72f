// The element classes of the bitstream description document, one per element
// kind, generated from the kind tables (zav_common_xml_voren_assembler_kinds.def).
//
// A class ZAV_COMMON_XML_VOREN_ASSEMBLER_<KIND> holds, in this order:
//   - one typed child list per child kind it accepts, named after the child
//     kind in lower case (`except_address`); the lists do not own their
//     elements, the base does;
//   - `attribute`: one typed field per attribute in registration order, the
//     address group as the nested record `xy_address` and the data source of
//     DATA and INFO as the nested record `data_source`;
//   - `value`: the element's text, in kinds that carry one.
// The constructor takes the tag; kinds serving the tag of their own name
// default to it. Every class is built by its tag once
// zav_common_xml_voren_assembler_register() has run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kestro_xml_element_class.h"
#include "kestro_xml_xy_address.h"
#include "zav_common_xml_export.h"
#include "zav_common_xml_voren_assembler_kinds.def"

// At least one child (HPS data of an HPS download).
inline const ZAV_COMMON_XML_COUNT_SPEC KESTRO_XML_COUNT_ONE_OR_MORE{{1}, {0xFFFFFFFF}};

// Where the data of a DATA or INFO element comes from: an increment, a fixed
// value and the pattern (DAT, FIX or RANDOM; 0 while not set).
struct ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA_SOURCE {
  uint32_t incr = 0;
  uint32_t value = 0;
  ZAV_COMMON_XML_ENUM data_pattern = ZAV_COMMON_XML_ENUM__INVALID__;
};

// ---------------------------------------------------------------------------
// The kind table, read back from the same tables: what registers the classes
// with the reader and what a schema generator reads.

struct ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND_ATTRIBUTE {
  const char* name;
  uint8_t type;
  uint8_t exist;
  const char* default_text;
  const char* choices;
};

struct ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND_CHILD_LIST {
  ZAV_COMMON_XML_ENUM child_class;
  const char* name;
  const ZAV_COMMON_XML_COUNT_SPEC* rule;
};

struct ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND {
  ZAV_COMMON_XML_ENUM class_type;
  // The tags the class serves.
  std::vector<ZAV_COMMON_XML_ENUM> tags;
  // Builds an element of the class for one of its tags.
  ZAV_COMMON_XML_CONSTRUCTOR constructor;
  // The element's text (type none for an element without text; no name).
  ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND_ATTRIBUTE value;
  // In registration order, after the three pseudo attributes.
  std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND_ATTRIBUTE> attributes;
  // In check order.
  std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND_CHILD_LIST> child_lists;
};

// Every kind, documents first, then actions, then data and tables.
const std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND>& zav_common_xml_voren_assembler_kinds();

// Registers the constructor of every kind for each tag it serves with the
// document reader (ZAV_COMMON_XML::set_constructor). Safe to call again.
void zav_common_xml_voren_assembler_register();

// ---------------------------------------------------------------------------
// Generation of the classes from the kind tables

#define ZAV_VOREN_SKIP(...)
#define ZAV_VOREN_CLASS(KIND) ZAV_COMMON_XML_VOREN_ASSEMBLER_##KIND

// Storage of each value type.
#define ZAV_VOREN_FIELD_BOOL bool
#define ZAV_VOREN_FIELD_TRISTATE ZAV_XML_BOOL
#define ZAV_VOREN_FIELD_DWORD uint32_t
#define ZAV_VOREN_FIELD_STRING std::string
#define ZAV_VOREN_FIELD_LABEL std::string
#define ZAV_VOREN_FIELD_BYTES ZAV_XML_BYTES
#define ZAV_VOREN_FIELD_ENUM ZAV_COMMON_XML_ENUM
#define ZAV_VOREN_GROUP_RECORD_xy_address ZAV_COMMON_XML_VOREN_ASSEMBLER_XY_ADDRESS
#define ZAV_VOREN_GROUP_RECORD_data_source ZAV_COMMON_XML_VOREN_ASSEMBLER_DATA_SOURCE

// Members.
#define ZAV_VOREN_LIST_MEMBER(CHILD, NAME, RULE) std::vector<ZAV_VOREN_CLASS(CHILD)*> NAME;
#define ZAV_VOREN_ATTRIBUTE_MEMBER(NAME, TYPE, EXIST, DEFAULT, CHOICES) ZAV_VOREN_FIELD_##TYPE NAME;
#define ZAV_VOREN_GROUP_MEMBER(GROUP) ZAV_VOREN_GROUP_RECORD_##GROUP GROUP;
#define ZAV_VOREN_VALUE_MEMBER(TYPE, EXIST, DEFAULT, CHOICES) ZAV_VOREN_VALUE_MEMBER_##TYPE
#define ZAV_VOREN_VALUE_MEMBER_NONE
#define ZAV_VOREN_VALUE_MEMBER_DWORD uint32_t value;
#define ZAV_VOREN_VALUE_MEMBER_STRING std::string value;
#define ZAV_VOREN_VALUE_MEMBER_ENUM ZAV_COMMON_XML_ENUM value;

#define ZAV_VOREN_LIST_MEMBERS(KIND) \
  ZAV_VOREN_KIND_##KIND(ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_LIST_MEMBER)
#define ZAV_VOREN_ATTRIBUTE_MEMBERS(KIND)                                                                   \
  ZAV_VOREN_KIND_##KIND(ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_ATTRIBUTE_MEMBER, ZAV_VOREN_GROUP_MEMBER, \
                        ZAV_VOREN_SKIP)
#define ZAV_VOREN_TEXT_MEMBER(KIND) \
  ZAV_VOREN_KIND_##KIND(ZAV_VOREN_SKIP, ZAV_VOREN_VALUE_MEMBER, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP)

#define ZAV_VOREN_DECLARE(KIND, DEFAULT_TAG)                             \
  class ZAV_VOREN_CLASS(KIND) : public KESTRO_XML_ELEMENT_CLASS {        \
   public:                                                               \
    explicit ZAV_VOREN_CLASS(KIND)(ZAV_COMMON_XML_ENUM tag DEFAULT_TAG); \
    ZAV_VOREN_LIST_MEMBERS(KIND)                                         \
    struct {                                                             \
      ZAV_VOREN_ATTRIBUTE_MEMBERS(KIND)                                  \
    } attribute;                                                         \
    ZAV_VOREN_TEXT_MEMBER(KIND)                                          \
  };
#define ZAV_VOREN_DECLARE_ONE(KIND) ZAV_VOREN_DECLARE(KIND, = ZAV_COMMON_XML_ENUM_##KIND)
#define ZAV_VOREN_DECLARE_MANY(KIND) ZAV_VOREN_DECLARE(KIND, )
#define ZAV_VOREN_FORWARD(KIND) class ZAV_VOREN_CLASS(KIND);

// The constructor: base with the text value, typed lists, attributes,
// defaults (the sources of the three kind groups expand it).
#define ZAV_VOREN_VALUE_ARGUMENTS(TYPE, EXIST, DEFAULT, CHOICES) \
  ZAV_XML_TYPE_##TYPE, ZAV_XML_EXIST_##EXIST, DEFAULT, CHOICES, ZAV_VOREN_VALUE_FIELD_##TYPE
#define ZAV_VOREN_VALUE_FIELD_NONE nullptr
#define ZAV_VOREN_VALUE_FIELD_DWORD &value
#define ZAV_VOREN_VALUE_FIELD_STRING &value
#define ZAV_VOREN_VALUE_FIELD_ENUM &value
#define ZAV_VOREN_LIST_ROW(CHILD, NAME, RULE) {ZAV_COMMON_XML_ENUM_##CHILD, #NAME, KESTRO_XML_COUNT_##RULE, &NAME},
#define ZAV_VOREN_ATTRIBUTE_ROW(NAME, TYPE, EXIST, DEFAULT, CHOICES) \
  {#NAME, ZAV_XML_TYPE_##TYPE, ZAV_XML_EXIST_##EXIST, DEFAULT, CHOICES, &attribute.NAME},
#define ZAV_VOREN_GROUP_FIELD_ROW(GROUP, NAME, TYPE, EXIST, DEFAULT, CHOICES) \
  {#NAME, ZAV_XML_TYPE_##TYPE, ZAV_XML_EXIST_##EXIST, DEFAULT, CHOICES, &attribute.GROUP.NAME},
#define ZAV_VOREN_GROUP_ROWS(GROUP) ZAV_VOREN_GROUP_##GROUP(ZAV_VOREN_GROUP_FIELD_ROW)

#define ZAV_VOREN_DEFINE(KIND)                                                                                        \
  ZAV_VOREN_CLASS(KIND)::ZAV_VOREN_CLASS(KIND)(ZAV_COMMON_XML_ENUM tag)                                               \
      : KESTRO_XML_ELEMENT_CLASS(ZAV_COMMON_XML_ENUM_##KIND, tag,                                                     \
                                 ZAV_VOREN_KIND_##KIND(ZAV_VOREN_SKIP, ZAV_VOREN_VALUE_ARGUMENTS, ZAV_VOREN_SKIP,     \
                                                       ZAV_VOREN_SKIP, ZAV_VOREN_SKIP)) {                             \
    register_child_lists(                                                                                             \
        {ZAV_VOREN_KIND_##KIND(ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_LIST_ROW)}); \
    register_attributes({ZAV_VOREN_KIND_##KIND(ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_ATTRIBUTE_ROW,               \
                                               ZAV_VOREN_GROUP_ROWS, ZAV_VOREN_SKIP)});                               \
    init_check();                                                                                                     \
  }

#define ZAV_VOREN_KINDS(ONE, MANY) \
  ZAV_VOREN_DOCUMENT_KINDS(ONE, MANY) ZAV_VOREN_ACTION_KINDS(ONE, MANY) ZAV_VOREN_TABLE_KINDS(ONE, MANY)

ZAV_VOREN_KINDS(ZAV_VOREN_FORWARD, ZAV_VOREN_FORWARD)
ZAV_VOREN_KINDS(ZAV_VOREN_DECLARE_ONE, ZAV_VOREN_DECLARE_MANY)

// The typed-list operations of each class are compiled once, in the source
// of its kind group, rather than in every source that builds a parent.
#define ZAV_VOREN_LIST_OPS(KIND) const KESTRO_XML_LIST_OPS* kestro_xml_list_ops<ZAV_VOREN_CLASS(KIND)>();
#define ZAV_VOREN_EXTERN_LIST_OPS(KIND) extern template ZAV_VOREN_LIST_OPS(KIND)
#define ZAV_VOREN_INSTANTIATE_LIST_OPS(KIND) template ZAV_VOREN_LIST_OPS(KIND)
ZAV_VOREN_KINDS(ZAV_VOREN_EXTERN_LIST_OPS, ZAV_VOREN_EXTERN_LIST_OPS)
