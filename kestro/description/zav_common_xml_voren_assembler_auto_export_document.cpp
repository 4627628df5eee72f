// Constructors and typed-list operations of the document, input and section kinds, generated from their tables.
#include "zav_common_xml_voren_assembler_auto_export.h"

ZAV_VOREN_DOCUMENT_KINDS(ZAV_VOREN_DEFINE, ZAV_VOREN_DEFINE)
ZAV_VOREN_DOCUMENT_KINDS(ZAV_VOREN_INSTANTIATE_LIST_OPS, ZAV_VOREN_INSTANTIATE_LIST_OPS)
