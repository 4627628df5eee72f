/*
 * Parses a description's XML text and collects, in document order, every attribute value and each
 * element's own non-blank text, then filters those values down to the key names. `document_values`
 * fills the list that `description_keys` takes, which keeps only values shaped as "KESTRO_" plus
 * capitals, digits or underscores, sorted and each once.
 */
#include "description_keys.h"

#include <algorithm>
#include <string_view>

#include "zav_common_xml_document.h"

namespace kestro_host {

namespace {

constexpr std::string_view BLANKS = " \t\r\n";
constexpr std::string_view KEY_PREFIX = "KESTRO_";

// The text of a node list (an attribute's value, an element's text child).
std::string text_of(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

// An element's own text: its text and CDATA children, not its descendants'.
void add_element_values(const xmlNode* element, std::vector<std::string>& values) {
  for (const xmlAttr* attribute = element->properties; attribute != nullptr; attribute = attribute->next)
    values.push_back(text_of(reinterpret_cast<const xmlNode*>(attribute)));
  std::string own;
  for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
    // Adjacent text and CDATA pieces are joined, so text broken by a comment or child element
    // still forms one value.
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) own += text_of(child);
  }
  const size_t begin = own.find_first_not_of(BLANKS);
  if (begin == std::string::npos) return;
  values.push_back(own);
  // Example: own = "  KESTRO_A \n" gives begin 2 and last non-blank 9, so the substring of length
  // 8 is "KESTRO_A".
  const std::string trimmed = own.substr(begin, own.find_last_not_of(BLANKS) - begin + 1);
  if (trimmed != own) values.push_back(trimmed);
}

}  // namespace

bool document_values(const char* text, size_t size, std::vector<std::string>& values) {
  values.clear();
  std::vector<ZAV_COMMON_XML_ISSUE> issues;
  xmlDocPtr document = ZAV_COMMON_XML_DOCUMENT::read_memory(text, size, "description", issues);
  // A document that does not read leaves `values` empty, since it was cleared above.
  if (document == nullptr) return false;
  // Document order without recursion: the parser bounds the depth, but a
  // walk by links needs no stack at all.
  const xmlNode* node = xmlDocGetRootElement(document);
  while (node != nullptr) {
    if (node->type == XML_ELEMENT_NODE) add_element_values(node, values);
    if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
      node = node->children;
      continue;
    }
    // Climbs until some ancestor has a next sibling; reaching the document node ends the walk.
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      if (node != nullptr && node->type == XML_DOCUMENT_NODE) node = nullptr;
    }
    if (node != nullptr) node = node->next;
  }
  xmlFreeDoc(document);
  return true;
}

std::vector<std::string> description_keys(const std::vector<std::string>& values) {
  std::vector<std::string> keys;
  for (const std::string& value : values) {
    // "KESTRO_" alone is skipped, since a key needs at least one character after the prefix.
    if (value.size() <= KEY_PREFIX.size() || value.compare(0, KEY_PREFIX.size(), KEY_PREFIX) != 0) continue;
    const bool named = std::all_of(value.begin(), value.end(),
                                   [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
    if (named) keys.push_back(value);
  }
  std::sort(keys.begin(), keys.end());
  // `std::unique` removes only adjacent repeats, so the sort must come first.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

}  // namespace kestro_host
