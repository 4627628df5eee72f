// The kind table read back from the kind tables, and the registration of
// every class with the document reader.
#include "zav_common_xml_voren_assembler_auto_export.h"

namespace {

// One instantiation per class gives each kind a plain function pointer that builds that class for
// a given tag, so a class serving several tags shares one constructor.
template <class CLASS>
ZAV_COMMON_XML_ELEMENT* construct(ZAV_COMMON_XML_ENUM tag) {
  return new CLASS(tag);
}

// The rows of each kind as constant arrays, each closed by an empty row (a
// kind may have none); the table's vectors are made from them.
#define KIND_TAG(TAG) ZAV_COMMON_XML_ENUM_##TAG,
// The text row has an empty name and no trailing comma, so it expands to one initializer for a
// single value rather than an array element.
#define KIND_VALUE(TYPE, EXIST, DEFAULT, CHOICES) \
  { "", ZAV_XML_TYPE_##TYPE, ZAV_XML_EXIST_##EXIST, DEFAULT, CHOICES }
#define KIND_ATTRIBUTE(NAME, TYPE, EXIST, DEFAULT, CHOICES) \
  {#NAME, ZAV_XML_TYPE_##TYPE, ZAV_XML_EXIST_##EXIST, DEFAULT, CHOICES},
// Group fields become ordinary attribute rows; the group name is dropped, so the kind table lists
// them flat among the other attributes.
#define KIND_GROUP_FIELD(GROUP, NAME, TYPE, EXIST, DEFAULT, CHOICES) KIND_ATTRIBUTE(NAME, TYPE, EXIST, DEFAULT, CHOICES)
#define KIND_GROUP(GROUP) ZAV_VOREN_GROUP_##GROUP(KIND_GROUP_FIELD)
// The rule is stored by address, pointing at the shared count object such as
// KESTRO_XML_COUNT_ONE_OR_MORE.
#define KIND_LIST(CHILD, NAME, RULE) {ZAV_COMMON_XML_ENUM_##CHILD, #NAME, &KESTRO_XML_COUNT_##RULE},

// Each expansion of the kind's table keeps one slot and skips the others, so the same table yields
// the attribute, child-list and text rows separately; the trailing {} keeps each array non-empty.
#define KIND_ROWS(KIND)                                                                                     \
  const ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND_ATTRIBUTE attributes_##KIND[] = {                               \
      ZAV_VOREN_KIND_##KIND(ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, KIND_ATTRIBUTE, KIND_GROUP, ZAV_VOREN_SKIP){}}; \
  const ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND_CHILD_LIST lists_##KIND[] = {                                   \
      ZAV_VOREN_KIND_##KIND(ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, KIND_LIST){}};  \
  const ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND_ATTRIBUTE value_##KIND =                                        \
      ZAV_VOREN_KIND_##KIND(ZAV_VOREN_SKIP, KIND_VALUE, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP);
// A one-tag kind serves only the tag of its own name.
#define KIND_ROWS_ONE(KIND)                                                                               \
  const ZAV_COMMON_XML_ENUM tags_##KIND[] = {ZAV_COMMON_XML_ENUM_##KIND, ZAV_COMMON_XML_ENUM__INVALID__}; \
  KIND_ROWS(KIND)
// A many-tag kind takes its tags from the first slot of its table.
#define KIND_ROWS_MANY(KIND)                                                                                     \
  const ZAV_COMMON_XML_ENUM tags_##KIND[] = {ZAV_VOREN_KIND_##KIND(                                              \
      KIND_TAG, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP) ZAV_COMMON_XML_ENUM__INVALID__}; \
  KIND_ROWS(KIND)
ZAV_VOREN_KINDS(KIND_ROWS_ONE, KIND_ROWS_MANY)

// Where the rows of one kind lie; the arrays' closing rows are not counted.
struct KIND_SOURCE {
  ZAV_COMMON_XML_ENUM class_type;
  const ZAV_COMMON_XML_ENUM* tags;
  size_t tag_count;
  ZAV_COMMON_XML_CONSTRUCTOR constructor;
  const ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND_ATTRIBUTE* value;
  const ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND_ATTRIBUTE* attributes;
  size_t attribute_count;
  const ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND_CHILD_LIST* lists;
  size_t list_count;
};

// Each count subtracts the closing row: a kind with three tags has a four-entry array and a count
// of 3, and a kind with no attributes has a count of 0.
#define KIND_SOURCE_ROW(KIND)                                    \
  {ZAV_COMMON_XML_ENUM_##KIND,                                   \
   tags_##KIND,                                                  \
   sizeof(tags_##KIND) / sizeof(tags_##KIND[0]) - 1,             \
   &construct<ZAV_VOREN_CLASS(KIND)>,                            \
   &value_##KIND,                                                \
   attributes_##KIND,                                            \
   sizeof(attributes_##KIND) / sizeof(attributes_##KIND[0]) - 1, \
   lists_##KIND,                                                 \
   sizeof(lists_##KIND) / sizeof(lists_##KIND[0]) - 1},
// Rows follow ZAV_VOREN_KINDS, so the table keeps documents first, then actions, then data and
// tables.
const KIND_SOURCE KIND_SOURCES[] = {ZAV_VOREN_KINDS(KIND_SOURCE_ROW, KIND_SOURCE_ROW)};

std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND> make_kinds() {
  std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND> kinds;
  kinds.reserve(sizeof(KIND_SOURCES) / sizeof(KIND_SOURCES[0]));
  // Each row is copied into vectors that own their rows, and the text row is copied by value.
  for (const KIND_SOURCE& source : KIND_SOURCES)
    kinds.push_back({source.class_type,
                     {source.tags, source.tags + source.tag_count},
                     source.constructor,
                     *source.value,
                     {source.attributes, source.attributes + source.attribute_count},
                     {source.lists, source.lists + source.list_count}});
  return kinds;
}

}  // namespace

const std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND>& zav_common_xml_voren_assembler_kinds() {
  // Built once on the first call; every caller gets a reference to the same vector for the rest of
  // the program.
  static const std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND> kinds = make_kinds();
  return kinds;
}

void zav_common_xml_voren_assembler_register() {
  // Reading through the accessor builds the table first if nothing has asked for it yet.
  for (const ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND& kind : zav_common_xml_voren_assembler_kinds())
    for (ZAV_COMMON_XML_ENUM tag : kind.tags) ZAV_COMMON_XML::set_constructor(tag, kind.constructor);
}
