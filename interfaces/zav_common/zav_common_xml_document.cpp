/*
 * Gives every XML reader of the tool one libxml2 set-up, made once per process, and one set of
 * parser options. read_file loads a file's bytes under a size cap, and read_memory parses bytes
 * and refuses any document type declaration. The two schema readers first pass the schema text
 * through read_memory, then hand it to libxml2's schema parser, and validate checks a parsed
 * document against a schema. No reader throws: each returns null or false and appends
 * line-numbered issues to the caller's vector, which the libxml2 error callbacks fill too.
 */
#include "zav_common_xml_document.h"

#include <libxml/parser.h>
#include <libxml/xmlIO.h>

#include <climits>
#include <memory>
#include <mutex>

#include "zav_common.h"

namespace {

// Strips trailing newlines and spaces, which libxml2 messages usually end with; a null text yields
// the fallback, so an issue never has an empty message from a missing record.
std::string without_trailing_blanks(const char* text, const char* fallback) {
  std::string message = text != nullptr ? text : fallback;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

// Collects every structured error of a context.
void collect_issue(void* user, xmlErrorPtr error) {
  auto* issues = static_cast<std::vector<ZAV_COMMON_XML_ISSUE>*>(user);
  if (issues == nullptr || error == nullptr) return;
  // Warnings never become issues, so a document that only draws warnings still parses or validates
  // with nothing appended.
  if (error->level == XML_ERR_WARNING) return;
  issues->push_back({static_cast<long>(error->line), without_trailing_blanks(error->message, "invalid document")});
}

// Libxml2 prints nothing of its own: errors reach the caller as issues.
void ignore_generic(void*, const char*, ...) {}

// Every public entry point calls this before touching libxml2; call_once makes the set-up run
// exactly once even when several threads start reading together.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    // Anything libxml2 would load from outside (a schema's imports, an
    // external entity) goes through the loader that refuses the network.
    xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader);
    // Unstructured messages are swallowed rather than printed, since the structured callbacks and
    // the last-error record already carry them to the caller.
    xmlSetGenericErrorFunc(nullptr, ignore_generic);
  });
}

// These deleters let unique_ptr free each libxml2 object on every return path, including the early
// failures.
struct doc_deleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct parser_ctxt_deleter {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
struct schema_parser_deleter {
  void operator()(xmlSchemaParserCtxt* c) const { xmlSchemaFreeParserCtxt(c); }
};
struct valid_ctxt_deleter {
  void operator()(xmlSchemaValidCtxt* c) const { xmlSchemaFreeValidCtxt(c); }
};

// Takes ownership of the context, so it is freed whether or not parsing succeeds; only the
// returned schema belongs to the caller. A null context means libxml2 could not open or wrap the
// schema text.
xmlSchemaPtr parse_schema(xmlSchemaParserCtxtPtr raw, std::vector<ZAV_COMMON_XML_ISSUE>& issues) {
  std::unique_ptr<xmlSchemaParserCtxt, schema_parser_deleter> ctxt(raw);
  if (!ctxt) {
    issues.push_back({0, "cannot read the schema"});
    return nullptr;
  }
  // The count before parsing shows whether the parser reported anything itself; when it fails
  // silently a generic issue is added, so a null result always brings at least one new issue.
  size_t before = issues.size();
  xmlSchemaSetParserStructuredErrors(ctxt.get(), collect_issue, &issues);
  xmlSchemaPtr schema = xmlSchemaParse(ctxt.get());
  if (schema == nullptr && issues.size() == before) issues.push_back({0, "the schema is invalid"});
  return schema;
}

// The schema parser substitutes entities and reads a DOCTYPE, so a schema
// document is first read under the rules of every other document; with no
// DOCTYPE it declares nothing the schema parser could expand.
bool is_plain_schema(const char* text, size_t size, const std::string& name,
                     std::vector<ZAV_COMMON_XML_ISSUE>& issues) {
  // The parsed document is only a check and is freed at once; any refusal reasons stay in the
  // caller's vector.
  std::unique_ptr<xmlDoc, doc_deleter> doc(ZAV_COMMON_XML_DOCUMENT::read_memory(text, size, name, issues));
  return doc != nullptr;
}

}  // namespace

int ZAV_COMMON_XML_DOCUMENT::parse_options() {
  // No XML_PARSE_NOENT (no substitution), no XML_PARSE_DTDLOAD, no
  // XML_PARSE_XINCLUDE, no XML_PARSE_HUGE. Big lines keep line numbers past
  // 65535 right.
  return XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES;
}

xmlDocPtr ZAV_COMMON_XML_DOCUMENT::read_memory(const char* data, size_t size, const std::string& name,
                                               std::vector<ZAV_COMMON_XML_ISSUE>& issues) {
  init_once();
  // The libxml2 reader takes an int length, so a size above INT_MAX is refused before the cast
  // below could wrap it.
  if (size > static_cast<size_t>(INT_MAX)) {
    issues.push_back({0, "the document is larger than 2 GiB"});
    return nullptr;
  }
  std::unique_ptr<xmlParserCtxt, parser_ctxt_deleter> ctxt(xmlNewParserCtxt());
  if (!ctxt) {
    issues.push_back({0, "out of memory"});
    return nullptr;
  }
  // With size 0 a non-null empty buffer is passed instead of `data`, which may be null; the parse
  // then fails as an empty document and is reported through the last error.
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt.get(), size == 0 ? "" : data, static_cast<int>(size), name.c_str(), nullptr,
                                    parse_options());
  if (doc == nullptr) {
    xmlErrorPtr last = xmlCtxtGetLastError(ctxt.get());
    issues.push_back({last ? static_cast<long>(last->line) : 0,
                      without_trailing_blanks(last ? last->message : nullptr, "not well-formed XML")});
    return nullptr;
  }
  if (doc->intSubset != nullptr || doc->extSubset != nullptr) {
    long line =
        doc->intSubset != nullptr ? static_cast<long>(xmlGetLineNo(reinterpret_cast<xmlNodePtr>(doc->intSubset))) : 1;
    issues.push_back({line > 0 ? line : 1, "a document type declaration is not allowed"});
    // Freed here because the caller receives null and never sees this document.
    xmlFreeDoc(doc);
    return nullptr;
  }
  return doc;
}

bool ZAV_COMMON_XML_DOCUMENT::read_file(const std::string& path, std::string& bytes,
                                        std::vector<ZAV_COMMON_XML_ISSUE>& issues) {
  bool too_large = false;
  BYTE* data = nullptr;
  DWORD size = 0;
  // The callback sees the file's size before its contents; returning false stops the read, so a
  // file over MAX_FILE_SIZE is never loaded.
  const bool read =
      ZAV_COMMON::zav_open_input_bin_file(path, data, size, 0, [&](uint64_t file_size, const BYTE*, size_t) {
        too_large = file_size > MAX_FILE_SIZE;
        return !too_large;
      });
  // Takes the buffer on every path, including failure, so it is released with delete[] whatever
  // happens next.
  const std::unique_ptr<BYTE[]> owned(data);
  // Checked before `read`: the callback's refusal also makes the read fail, and the size reason is
  // the more precise one.
  if (too_large) {
    issues.push_back({0, "the file is larger than 64 MiB"});
    return false;
  }
  if (!read) {
    issues.push_back({0, "cannot read the file"});
    return false;
  }
  bytes.assign(reinterpret_cast<const char*>(data), size);
  return true;
}

// The bytes are read only to hold the schema to read_memory's rules, so a DOCTYPE is refused
// before the schema parser sees the file.
xmlSchemaPtr ZAV_COMMON_XML_DOCUMENT::read_schema_file(const std::string& path,
                                                       std::vector<ZAV_COMMON_XML_ISSUE>& issues) {
  init_once();
  std::string bytes;
  if (!read_file(path, bytes, issues) || !is_plain_schema(bytes.data(), bytes.size(), path, issues)) return nullptr;
  // The schema parser reads the file by its path, so that what it includes
  // is found beside it.
  return parse_schema(xmlSchemaNewParserCtxt(path.c_str()), issues);
}

xmlSchemaPtr ZAV_COMMON_XML_DOCUMENT::read_schema_memory(const char* text, size_t size,
                                                         std::vector<ZAV_COMMON_XML_ISSUE>& issues) {
  init_once();
  if (size > static_cast<size_t>(INT_MAX)) {
    issues.push_back({0, "the schema is larger than 2 GiB"});
    return nullptr;
  }
  // "schema" names the text in the records, since a schema held in memory has no path.
  if (!is_plain_schema(text, size, "schema", issues)) return nullptr;
  return parse_schema(xmlSchemaNewMemParserCtxt(text, static_cast<int>(size)), issues);
}

bool ZAV_COMMON_XML_DOCUMENT::validate(xmlSchemaPtr schema, xmlDocPtr document,
                                       std::vector<ZAV_COMMON_XML_ISSUE>& issues) {
  init_once();
  // The validation context is freed on every return; the schema and the document stay the
  // caller's.
  std::unique_ptr<xmlSchemaValidCtxt, valid_ctxt_deleter> valid(xmlSchemaNewValidCtxt(schema));
  if (!valid) {
    issues.push_back({0, "out of memory"});
    return false;
  }
  size_t before = issues.size();
  xmlSchemaSetValidStructuredErrors(valid.get(), collect_issue, &issues);
  // Only a result of 0 counts as a match; any other result is a failure, and a generic issue is
  // added when no violation reached collect_issue.
  if (xmlSchemaValidateDoc(valid.get(), document) == 0) return true;
  if (issues.size() == before) issues.push_back({0, "the document does not match the schema"});
  return false;
}
