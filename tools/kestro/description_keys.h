// The keys of a description document, which `special --replace KEY=VALUE`
// gives values: the document's reader replaces an attribute value or an
// element text that equals a KEY by its VALUE. The host reads the values
// itself so that it can name a key the description does not have, and the
// keys a run leaves open, before any work.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace kestro_host {

// Every attribute value and every element's own text that is not blank (as
// it stands and, when it differs, without its outer blanks), in document
// order, read with the tool's one XML set-up (libxml2: no DOCTYPE, no
// entities, no network). False when the document does not read: the
// library's own reader then names what is wrong with it.
bool document_values(const char* text, size_t size, std::vector<std::string>& values);

// The keys among a description's values: those written as the library's
// runs name their keys, "KESTRO_" and then capitals, digits and underscores
// (KESTRO_XML_DESIGN_FILE); sorted, each once.
std::vector<std::string> description_keys(const std::vector<std::string>& values);

}  // namespace kestro_host
