// The kind table read back from the kind tables, and the registration of
// every class with the document reader.
#include "zav_common_xml_voren_assembler_auto_export.h"

namespace {

template <class CLASS>
ZAV_COMMON_XML_ELEMENT* construct(ZAV_COMMON_XML_ENUM tag) {
  return new CLASS(tag);
}

#define KIND_TAG(TAG) ZAV_COMMON_XML_ENUM_##TAG,
#define KIND_VALUE(TYPE, EXIST, DEFAULT, CHOICES) \
  { "", ZAV_XML_TYPE_##TYPE, ZAV_XML_EXIST_##EXIST, DEFAULT, CHOICES }
#define KIND_ATTRIBUTE(NAME, TYPE, EXIST, DEFAULT, CHOICES) \
  {#NAME, ZAV_XML_TYPE_##TYPE, ZAV_XML_EXIST_##EXIST, DEFAULT, CHOICES},
#define KIND_GROUP_FIELD(GROUP, NAME, TYPE, EXIST, DEFAULT, CHOICES) KIND_ATTRIBUTE(NAME, TYPE, EXIST, DEFAULT, CHOICES)
#define KIND_GROUP(GROUP) ZAV_VOREN_GROUP_##GROUP(KIND_GROUP_FIELD)
#define KIND_LIST(CHILD, NAME, RULE) {ZAV_COMMON_XML_ENUM_##CHILD, #NAME, &KESTRO_XML_COUNT_##RULE},

#define KIND_ROW(KIND, TAGS)                                                                            \
  {ZAV_COMMON_XML_ENUM_##KIND,                                                                          \
   {TAGS},                                                                                              \
   &construct<ZAV_VOREN_CLASS(KIND)>,                                                                   \
   ZAV_VOREN_KIND_##KIND(ZAV_VOREN_SKIP, KIND_VALUE, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP),   \
   {ZAV_VOREN_KIND_##KIND(ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, KIND_ATTRIBUTE, KIND_GROUP, ZAV_VOREN_SKIP)}, \
   {ZAV_VOREN_KIND_##KIND(ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, KIND_LIST)}},
#define KIND_ONE(KIND) KIND_ROW(KIND, ZAV_COMMON_XML_ENUM_##KIND)
#define KIND_MANY(KIND) \
  KIND_ROW(KIND, ZAV_VOREN_KIND_##KIND(KIND_TAG, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP, ZAV_VOREN_SKIP))

}  // namespace

const std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND>& zav_common_xml_voren_assembler_kinds() {
  static const std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND> kinds = {ZAV_VOREN_KINDS(KIND_ONE, KIND_MANY)};
  return kinds;
}

void zav_common_xml_voren_assembler_register() {
  for (const ZAV_COMMON_XML_VOREN_ASSEMBLER_KIND& kind : zav_common_xml_voren_assembler_kinds())
    for (ZAV_COMMON_XML_ENUM tag : kind.tags) ZAV_COMMON_XML::set_constructor(tag, kind.constructor);
}
