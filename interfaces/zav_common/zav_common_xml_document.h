// Reading XML from outside: one libxml2 set-up for every reader of the tool
// (description documents, the device set). Network access off, no entity
// substitution, no DTD loading, no XInclude, libxml2's default size limits
// kept, and a document with a DOCTYPE refused: none of our formats needs one,
// and an internal subset can declare entities that expand without bound.
// External resources (a schema's imports) are never fetched over a network.
#pragma once
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One reason a document or schema was refused, with its line (0 when none).
struct ZAV_COMMON_XML_ISSUE {
  long line;
  std::string message;
};

class ZAV_COMMON_XML_DOCUMENT {
 public:
  // Our descriptions and schemas are kilobytes; a file above this is
  // refused before it is read.
  static constexpr uint64_t MAX_FILE_SIZE = uint64_t{64} << 20;

  // The parser options every reader uses.
  static int parse_options();
  // The bytes of a document or schema file, its size checked before it is
  // read; false with the reason appended to `issues`.
  static bool read_file(const std::string& path, std::string& bytes, std::vector<ZAV_COMMON_XML_ISSUE>& issues);
  // Parses `size` bytes; `name` stands for the file in libxml2's records. The
  // document (xmlFreeDoc), or null with the reasons appended to `issues`.
  static xmlDocPtr read_memory(const char* data, size_t size, const std::string& name,
                               std::vector<ZAV_COMMON_XML_ISSUE>& issues);
  // A schema from a file or from text (xmlSchemaFree), or null with reasons.
  // The schema document is held to the rules of read_memory first (a
  // DOCTYPE is refused) before the schema parser reads it.
  static xmlSchemaPtr read_schema_file(const std::string& path, std::vector<ZAV_COMMON_XML_ISSUE>& issues);
  static xmlSchemaPtr read_schema_memory(const char* text, size_t size, std::vector<ZAV_COMMON_XML_ISSUE>& issues);
  // True when the document matches the schema; otherwise every violation is
  // appended to `issues`.
  static bool validate(xmlSchemaPtr schema, xmlDocPtr document, std::vector<ZAV_COMMON_XML_ISSUE>& issues);
};
