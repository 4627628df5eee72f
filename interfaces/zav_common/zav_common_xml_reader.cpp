// The document reader: libxml2 tree to element objects, with conditions,
// replacements and schema validation.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "rux_mem.h"
#include "rux_msg.h"
#include "zav_common.h"
#include "zav_common_xml_document.h"
#include "zav_common_xml_export.h"

namespace {

// One constructor per tag value, indexed by the tag. A null slot means no class serves that tag,
// which tag_kind reports as a document error. The table starts all null and changes only through
// set_constructor.
ZAV_COMMON_XML_CONSTRUCTOR g_constructors[ZAV_COMMON_XML_ENUM__MAX__] = {};

// Tag text to enum: the lower-case names of the table. Looked up by view,
// so that no text is made per element.
const std::unordered_map<std::string_view, ZAV_COMMON_XML_ENUM>& tag_values() {
  // The lower-case texts sit in a function-local static so that the string_views keyed in the map
  // below point into storage that lives until the process ends. If two names lower-case to the
  // same text, emplace keeps the smaller value.
  static const std::vector<std::string> tags = [] {
    std::vector<std::string> lower(ZAV_COMMON_XML_ENUM__MAX__);
    for (uint32_t i = 0; i < ZAV_COMMON_XML_ENUM__MAX__; ++i) {
      lower[i] = ZAV_COMMON_XML::get_enum_name(static_cast<ZAV_COMMON_XML_ENUM>(i));
      stl_tolower(lower[i]);
    }
    return lower;
  }();
  static const std::unordered_map<std::string_view, ZAV_COMMON_XML_ENUM> values = [] {
    std::unordered_map<std::string_view, ZAV_COMMON_XML_ENUM> map;
    for (uint32_t i = 0; i < ZAV_COMMON_XML_ENUM__MAX__; ++i) map.emplace(tags[i], static_cast<ZAV_COMMON_XML_ENUM>(i));
    return map;
  }();
  return values;
}

// ---------------------------------------------------------------------------
// Condition expressions. The language and the checks are those of the
// library's label expressions, re-stated here because this layer cannot call
// the library: the reader must accept and refuse exactly the same texts.

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }
bool is_operator(char c) { return c == '|' || c == '!' || c == '%' || c == '&' || c == '*' || c == '=' || c == '^'; }
// Only these characters may be written. '#', '!', '%' and '*' are absent, so a document cannot
// write a group placeholder or a normal-form operator itself; only normalise and
// evaluate_condition produce them.
bool is_expression_char(char c) {
  return c == '\t' || c == ' ' || c == '&' || c == '(' || c == ')' || is_alnum(c) || c == '^' || c == '_' || c == '|' ||
         c == '~';
}

// Blanks between tokens: tabs to blanks, runs to one, none at either end.
std::string squeeze_blanks(const std::string& text) {
  // Example: "\tA  &  B " becomes "A & B".
  std::string out;
  for (char c : text) {
    if (c == '\t') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The checks of a written expression; on success `expression` is its
// normal form (no blanks, "~|" "~&" "~^" as "!" "%" "*").
bool normalise(std::string& expression, std::string& error) {
  if (expression.empty()) {
    error = "empty expression";
    return false;
  }
  for (char c : expression) {
    if (!is_expression_char(c)) {
      error = stl_sprintf("character '%c' is not supported", c);
      return false;
    }
  }
  // The checks below that look at blanks run on the squeezed text, where every gap between tokens
  // is exactly one blank.
  std::string text = squeeze_blanks(expression);
  // Tells a spaced negation from a negated operator. "~ A" and "~ (" pass, while "~ |" and "~ 1"
  // are refused; "~|" has no blank and becomes '!' further down.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '~' || text[i + 1] != ' ') continue;
    char next = i + 2 < text.size() ? text[i + 2] : '\0';
    if (next != '(' && !is_letter(next)) {
      error = "'~' must be followed by '(' or a label";
      return false;
    }
  }
  // Only catches labels that touch a blank. A label that begins or ends a whole part without a
  // blank next to it is caught by check_part.
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] != ' ') continue;
    if (is_alnum(text[i - 1]) && is_alnum(text[i + 1])) {
      error = "missing operator between labels";
      return false;
    }
    if (text[i - 1] == '_' || text[i + 1] == '_' || is_digit(text[i + 1])) {
      error = "a label cannot start or end with '_' or start with a digit";
      return false;
    }
  }
  // Brackets must balance here, so the rfind in evaluate_condition always finds an opening bracket
  // before each closing one.
  long depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')' && --depth < 0) {
      error = "')' without '('";
      return false;
    }
  }
  if (depth != 0) {
    error = "'(' without ')'";
    return false;
  }
  // Example: "A ~| (B & C)" becomes "A!(B&C)". The '~' that remains is only ever a prefix
  // negation.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ') continue;
    if (c == '~' && i + 1 < text.size() && (text[i + 1] == '|' || text[i + 1] == '&' || text[i + 1] == '^')) {
      out += text[i + 1] == '|' ? '!' : text[i + 1] == '&' ? '%' : '*';
      ++i;
      continue;
    }
    out += c;
  }
  // Reached by a text of blanks only: squeeze_blanks empties it and the bracket checks pass.
  if (out.empty()) {
    error = "empty expression";
    return false;
  }
  expression = out;
  return true;
}

// One bracket-free part: labels (a "#n" stands for a part already
// evaluated) joined by one-character operators.
bool check_part(const std::string& part, std::string& error) {
  // Example: "A&()" yields the group "" for the brackets.
  if (part.empty()) {
    error = "empty brackets";
    return false;
  }
  char first = part.front();
  char last = part.back();
  // A leading '~' is allowed, because it negates the first label; a trailing one is not.
  if (is_operator(first) || first == '_' || is_digit(first) || is_operator(last) || last == '_' || last == '~') {
    error = "an expression must begin and end with a label";
    return false;
  }
  // in_label is true from the first character of a label or placeholder until the next operator.
  // began_with_not holds only for the character right after a '~'.
  bool after_operator = false;
  bool in_label = false;
  bool began_with_not = false;
  for (char c : part) {
    if (is_operator(c)) {
      if (after_operator || !in_label) {
        error = "two operators in a row";
        return false;
      }
      after_operator = true;
      in_label = false;
    } else if (in_label) {
      // Example: "A(B)" normalises to "A#0", and the '#' inside label "A" is refused. "~#0"
      // passes, because the '#' directly follows the '~'. "~~A" is refused at the second '~'.
      if (c == '~' || (c == '#' && !began_with_not)) {
        error = c == '~' ? "'~' inside a label" : "missing operator between labels";
        return false;
      }
      began_with_not = false;
    } else {
      after_operator = false;
      in_label = true;
      began_with_not = c == '~';
    }
  }
  return true;
}

// '!', '%' and '*' are the normal forms of "~|" (not-or), "~&" (not-and) and "~^" (equal).
bool apply(char operation, bool left, bool right) {
  switch (operation) {
    case '|':
      return left || right;
    case '&':
      return left && right;
    case '^':
      return left != right;
    case '!':
      return !(left || right);
    case '%':
      return !(left && right);
    default:  // '*'
      return left == right;
  }
}

// Left to right, no precedence.
bool evaluate_part(const std::string& part, const std::vector<bool>& groups,
                   const std::unordered_set<std::string>& truths, bool& result, std::string& error) {
  // pending 0 marks the first operand. Example: "A|B&C" with only A true gives (A|B)&C, which is
  // false, not A|(B&C).
  size_t i = 0;
  char pending = 0;
  while (i < part.size()) {
    bool inverted = part[i] == '~';
    if (inverted) ++i;
    size_t end = i;
    while (end < part.size() && !is_operator(part[end])) ++end;
    std::string label = part.substr(i, end - i);
    bool value;
    if (label[0] == '#') {
      // Only a whole placeholder names a group: "(A)B" names nothing.
      size_t index = 0;
      bool digits = label.size() > 1;
      for (size_t k = 1; k < label.size() && digits; ++k) {
        digits = is_digit(label[k]);
        if (digits) index = index * 10 + static_cast<size_t>(label[k] - '0');
        // Once the number passes the group count, the digit scan stops, so a long digit run cannot
        // grow index without bound.
        if (index > groups.size()) digits = false;
      }
      if (!digits || index >= groups.size()) {
        error = "a bracket group must stand alone between operators";
        return false;
      }
      value = groups[index];
    } else {
      // The truth labels are upper-cased as well (add_truths), so "abc" and "ABC" are the same
      // label.
      stl_toupper(label);
      value = truths.count(label) != 0;
    }
    if (inverted) value = !value;
    result = pending == 0 ? value : apply(pending, result, value);
    if (end < part.size()) pending = part[end];
    i = end + 1;
  }
  return true;
}

bool evaluate_condition(std::string expression, const std::unordered_set<std::string>& truths, bool& result,
                        std::string& error) {
  if (!normalise(expression, error)) return false;
  // Innermost groups first, each replaced by "#n".
  std::vector<std::string> parts;
  // The first ')' closes an innermost group, and the nearest '(' before it opens that group.
  // Example: "(A|(B&C))^D" gives part 0 "B&C", then "(A|#0)^D", part 1 "A|#0", and the remaining
  // "#1^D" as the last part.
  for (size_t close = expression.find(')'); close != std::string::npos; close = expression.find(')')) {
    size_t open = expression.rfind('(', close);
    parts.push_back(expression.substr(open + 1, close - open - 1));
    expression.replace(open, close - open + 1, "#" + std::to_string(parts.size() - 1));
  }
  parts.push_back(expression);
  // Every part is checked before any part is evaluated, so a malformed group anywhere refuses the
  // whole expression.
  for (const std::string& part : parts)
    if (!check_part(part, error)) return false;
  std::vector<bool> groups;
  // Parts are evaluated in the order they were cut, so each "#n" refers to an already computed
  // entry of groups, and the last part is the whole expression.
  for (const std::string& part : parts) {
    bool value = false;
    if (!evaluate_part(part, groups, truths, value, error)) return false;
    groups.push_back(value);
  }
  result = groups.back();
  return true;
}

// ---------------------------------------------------------------------------
// Reading

struct doc_deleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct schema_deleter {
  void operator()(xmlSchema* s) const { xmlSchemaFree(s); }
};

// Frees an element tree when the read does not hand it over.
struct element_holder {
  // Ownership leaves only through take(). Any other way out of the scope frees the subtree through
  // release.
  ZAV_COMMON_XML_ELEMENT* element = nullptr;
  ~element_holder() { ZAV_COMMON_XML_ELEMENT::release(element); }
  ZAV_COMMON_XML_ELEMENT* take() {
    ZAV_COMMON_XML_ELEMENT* out = element;
    element = nullptr;
    return out;
  }
};

// Per-document state: the truth labels, the replacements and the failure flag. Errors are reported
// and reading goes on, so one pass prints every reason; parse_xml decides by failed().
class READER {
 public:
  // Both texts feed one truth set, so a label named only in skip_condition also counts as true
  // inside __if_continue__.
  READER(const std::string& name, const std::string& continue_condition, const std::string& skip_condition)
      : m_name(name) {
    add_truths(continue_condition);
    add_truths(skip_condition);
  }

  bool set_replacements(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string bad;
    if (!ZAV_COMMON_XML::split_replacements(text, entries, &bad)) {
      report(0, "default value replacement \"" + bad + "\" is not NAME=value");
      return false;
    }
    for (auto& entry : entries) m_replacements[entry.first] = std::move(entry.second);
    return true;
  }

  // The element of `node` with its subtree; null when it is dropped by its
  // conditions or refused (then `m_failed` is set).
  ZAV_COMMON_XML_ELEMENT* build(xmlNodePtr node) {
    long line = xmlGetLineNo(node);
    const char* tag = reinterpret_cast<const char*>(node->name);
    ZAV_COMMON_XML_ENUM kind = tag_kind(tag, line);
    if (kind == ZAV_COMMON_XML_ENUM__MAX__) return nullptr;
    const std::string& element_name = ZAV_COMMON_XML::get_enum_name(kind);
    // Conditions are checked before the constructor runs, so a dropped element is never built and
    // its subtree is never visited.
    if (!keep_by_conditions(node, element_name, line)) return nullptr;

    element_holder held;
    // Not null: tag_kind has already refused any tag without a constructor.
    held.element = g_constructors[kind](kind);
    ZAV_COMMON_XML_ELEMENT* element = held.element;
    read_attributes(node, element, element_name);
    // This must run before the loop below, which frees the text nodes along with the element
    // nodes.
    read_text(node, element, element_name, line);
    // Each child node is freed as soon as it is read, so that the elements
    // reuse the document's memory instead of adding to it: the whole tree
    // and the whole document never coexist.
    xmlNodePtr next = nullptr;
    for (xmlNodePtr child = node->children; child != nullptr; child = next) {
      // Saved before the child is unlinked and freed.
      next = child->next;
      if (child->type == XML_ELEMENT_NODE) {
        element_holder built;
        built.element = build(child);
        if (built.element != nullptr) {
          // If add_child refuses the child, built still owns it and frees it. take() comes only
          // after the parent owns the child, so it is never freed twice.
          element->add_child(built.element);
          built.take();
        }
      }
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    }
    return held.take();
  }

  void report(long line, const std::string& reason) {
    m_failed = true;
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_ERROR, 0, "%s:%ld: %s", m_name.c_str(), line, reason.c_str());
  }

  bool failed() const { return m_failed; }

 private:
  // Example: "a | b||c" gives {"A", "B", "C"}. Empty or blank pieces are skipped, including those
  // around a leading or trailing '|'.
  void add_truths(const std::string& text) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t bar = text.find('|', start);
      std::string label = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      size_t begin = label.find_first_not_of(" \t");
      if (begin != std::string::npos) {
        label = label.substr(begin, label.find_last_not_of(" \t") - begin + 1);
        stl_toupper(label);
        m_truths.insert(label);
      }
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }

  ZAV_COMMON_XML_ENUM tag_kind(const char* tag, long line) {
    const auto& values = tag_values();
    // The exact text is looked up first. Only on a miss is the lower-cased text tried, to tell a
    // wrong letter case from an unknown tag.
    auto found = values.find(tag);
    if (found == values.end()) {
      std::string lower = tag;
      stl_tolower(lower);
      report(line, values.count(std::string_view(lower)) ? stl_sprintf("tag \"%s\" is not lower case", tag)
                                                         : stl_sprintf("unknown tag \"%s\"", tag));
      // __MAX__ lies outside the tag range and marks a refused tag for build.
      return ZAV_COMMON_XML_ENUM__MAX__;
    }
    if (g_constructors[found->second] == nullptr) {
      report(line, stl_sprintf("no element class serves tag \"%s\"", tag));
      return ZAV_COMMON_XML_ENUM__MAX__;
    }
    return found->second;
  }

  static std::string attribute_text(xmlAttrPtr attribute) {
    // The common case, one text node, without a copy through libxml2.
    xmlNodePtr only = attribute->children;
    // An attribute given as "" has no child node and reads as an empty text.
    if (only == nullptr) return std::string();
    if (only->next == nullptr && only->type == XML_TEXT_NODE && only->content != nullptr)
      return reinterpret_cast<const char*>(only->content);
    xmlChar* raw = xmlNodeListGetString(attribute->doc, attribute->children, 1);
    std::string text = raw != nullptr ? reinterpret_cast<const char*>(raw) : "";
    xmlFree(raw);
    return text;
  }

  bool keep_by_conditions(xmlNodePtr node, const std::string& element_name, long line) {
    static const char* const names[2] = {"__if_continue__", "__if_skip__"};
    // Most elements carry no condition: one look at the names first.
    bool any = false;
    // Both condition names begin with '_', so an element with no such attribute name needs no
    // lookup.
    for (xmlAttrPtr attribute = node->properties; attribute != nullptr && !any; attribute = attribute->next)
      any = attribute->name[0] == '_';
    if (!any) return true;
    bool keep = true;
    // Both conditions are evaluated even after the first drops the element, so a malformed
    // __if_skip__ is reported on an element that __if_continue__ drops.
    for (int k = 0; k < 2; ++k) {
      xmlAttrPtr attribute = xmlHasProp(node, reinterpret_cast<const xmlChar*>(names[k]));
      if (attribute == nullptr) continue;
      std::string expression = attribute_text(attribute);
      bool value = false;
      std::string error;
      if (!evaluate_condition(expression, m_truths, value, error)) {
        report(line, stl_sprintf("element \"%s\": %s=\"%s\" is malformed (%s)", element_name.c_str(), names[k],
                                 expression.c_str(), error.c_str()));
        // A malformed condition drops the element; report has set the failure, so parse_xml gives
        // null.
        return false;
      }
      if (k == 0 && !value) keep = false;
      if (k == 1 && value) keep = false;
    }
    return keep;
  }

  // Only a whole-text match is replaced. With "X=5", "X" becomes "5" while "X1" stays as it is.
  const std::string& replaced(const std::string& text) const {
    if (m_replacements.empty()) return text;
    auto found = m_replacements.find(text);
    return found == m_replacements.end() ? text : found->second;
  }

  void read_attributes(xmlNodePtr node, ZAV_COMMON_XML_ELEMENT* element, const std::string& element_name) {
    auto& attributes = element->attribute_info;
    for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
      const char* name = reinterpret_cast<const char*>(attribute->name);
      if (attribute->ns != nullptr) {
        report(xmlGetLineNo(node),
               stl_sprintf("element \"%s\": attribute \"%s\" has a namespace", element_name.c_str(), name));
        continue;
      }
      size_t index = 0;
      while (index < attributes.size() && std::strcmp(attributes[index].name.c_str(), name) != 0) ++index;
      if (index == attributes.size()) {
        report(xmlGetLineNo(node), stl_sprintf("element \"%s\" has no attribute \"%s\"", element_name.c_str(), name));
        continue;
      }
      std::string text = attribute_text(attribute);
      // The conditions are kept as written; they were evaluated already.
      if (index >= 2) text = replaced(text);
      std::string error;
      // convert_text may rewrite text, for example a boolean into "ON" or "OFF", so the converted
      // text is the one stored.
      if (!ZAV_COMMON_XML_ELEMENT::convert_text(attributes[index], text, false, error)) {
        report(xmlGetLineNo(node),
               stl_sprintf("element \"%s\", attribute \"%s\": %s", element_name.c_str(), name, error.c_str()));
        continue;
      }
      attributes[index].value = std::move(text);
      attributes[index].given = true;
    }
  }

  void read_text(xmlNodePtr node, ZAV_COMMON_XML_ELEMENT* element, const std::string& element_name, long line) {
    std::string text;
    // Only the element's own text and CDATA nodes count. Text between child elements is joined,
    // while text inside the children is theirs.
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
      if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
        if (child->content != nullptr) text += reinterpret_cast<const char*>(child->content);
      } else if (child->type == XML_ENTITY_REF_NODE) {
        report(line, stl_sprintf("element \"%s\": entity references are not expanded", element_name.c_str()));
        return;
      }
    }
    ZAV_COMMON_XML_ATTRIBUTE_INFO& value = element->get_value_info();
    if (value.type == ZAV_XML_TYPE_NONE) {
      // An element without a text value accepts layout whitespace only.
      if (text.find_first_not_of(" \t\r\n") != std::string::npos)
        report(line, stl_sprintf("element \"%s\" carries no text", element_name.c_str()));
      return;
    }
    // An absent text keeps the default and leaves the value not given.
    if (text.empty()) return;
    // Text around child elements is layout, not value.
    if (value.type != ZAV_XML_TYPE_STRING && value.type != ZAV_XML_TYPE_LABEL) {
      size_t begin = text.find_first_not_of(" \t\r\n");
      if (begin == std::string::npos) return;
      text = text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
    }
    // The replacement is applied after trimming, so "  X " matches NAME "X" for a dword but not
    // for a string.
    text = replaced(text);
    std::string error;
    if (!ZAV_COMMON_XML_ELEMENT::convert_text(value, text, false, error)) {
      report(line, stl_sprintf("element \"%s\": %s", element_name.c_str(), error.c_str()));
      return;
    }
    value.value = text;
    value.given = true;
  }

  std::string m_name;
  std::unordered_set<std::string> m_truths;
  std::unordered_map<std::string, std::string> m_replacements;
  bool m_failed = false;
};

// Parent before children, depth first, and recursive. It runs only on a complete tree, because a
// count needs every child in place.
void check_counts(ZAV_COMMON_XML_ELEMENT* element) {
  element->check_child_count();
  for (ZAV_COMMON_XML_ELEMENT* child : element->get_childs()) check_counts(child);
}

}  // namespace

ZAV_COMMON_XML_CONSTRUCTOR ZAV_COMMON_XML::set_constructor(ZAV_COMMON_XML_ENUM tag,
                                                           ZAV_COMMON_XML_CONSTRUCTOR constructor) {
  if (tag >= ZAV_COMMON_XML_ENUM__MAX__)
    MSG_INTERNAL_ERROR::report("tag < ZAV_COMMON_XML_ENUM__MAX__", "KESTRO", "zav_common_xml_export", __LINE__);
  // The previous constructor is returned so that a caller can restore it later.
  ZAV_COMMON_XML_CONSTRUCTOR previous = g_constructors[tag];
  g_constructors[tag] = constructor;
  return previous;
}

bool ZAV_COMMON_XML::split_replacements(const std::string& text,
                                        std::vector<std::pair<std::string, std::string>>& entries, std::string* bad) {
  // Entries are cleared first. On failure they hold the entries before the bad one.
  entries.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t bar = text.find('|', start);
    if (bar == std::string::npos) bar = text.size();
    std::string entry = text.substr(start, bar - start);
    start = bar + 1;
    if (entry.empty()) continue;
    // The split is at the first '=': "B=x=y" gives ("B", "x=y"), and "A=" gives ("A", ""). "=5"
    // and "C" are bad entries.
    const size_t equal = entry.find('=');
    if (equal == std::string::npos || equal == 0) {
      if (bad != nullptr) *bad = entry;
      return false;
    }
    entries.emplace_back(entry.substr(0, equal), entry.substr(equal + 1));
  }
  return true;
}

ZAV_COMMON_XML_ELEMENT* ZAV_COMMON_XML::parse_xml(uint32_t file_kind, const std::string& xml_path,
                                                  const std::string& schema_path, bool validate,
                                                  const std::string& if_continue_condition,
                                                  const std::string& skip_condition,
                                                  const std::string& default_value_replacement) {
  std::string bytes;
  std::vector<ZAV_COMMON_XML_ISSUE> issues;
  if (!ZAV_COMMON_XML_DOCUMENT::read_file(xml_path, bytes, issues)) {
    ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_ERROR, 0, "%s:0: %s", xml_path.c_str(), issues.front().message.c_str());
    return nullptr;
  }
  return parse_xml(file_kind, bytes.data(), bytes.size(), xml_path, schema_path, validate, if_continue_condition,
                   skip_condition, default_value_replacement);
}

ZAV_COMMON_XML_ELEMENT* ZAV_COMMON_XML::parse_xml(uint32_t file_kind, const char* data, size_t size,
                                                  const std::string& name, const std::string& schema_path,
                                                  bool validate, const std::string& if_continue_condition,
                                                  const std::string& skip_condition,
                                                  const std::string& default_value_replacement) {
  // Only the bitstream description is read here.
  if (file_kind != 0) MSG_INTERNAL_ERROR::report("file_kind == 0", "KESTRO", "zav_common_xml_export", __LINE__);
  READER reader(name, if_continue_condition, skip_condition);
  // The replacement list is checked before the document is read, so a bad list refuses at once.
  if (!reader.set_replacements(default_value_replacement)) return nullptr;

  std::vector<ZAV_COMMON_XML_ISSUE> issues;
  std::unique_ptr<xmlDoc, doc_deleter> doc(ZAV_COMMON_XML_DOCUMENT::read_memory(data, size, name, issues));
  // The schema is loaded only when the document was read and validation is asked for. Without
  // validation, the read issues are still reported below.
  if (doc && validate) {
    std::vector<ZAV_COMMON_XML_ISSUE> schema_issues;
    std::unique_ptr<xmlSchema, schema_deleter> schema(
        ZAV_COMMON_XML_DOCUMENT::read_schema_file(schema_path, schema_issues));
    if (!schema) {
      for (const ZAV_COMMON_XML_ISSUE& issue : schema_issues)
        reader.report(issue.line, "schema " + schema_path + ": " + issue.message);
      // A schema that cannot be read ends the read at once, with no tree and no document checks.
      return nullptr;
    }
    ZAV_COMMON_XML_DOCUMENT::validate(schema.get(), doc.get(), issues);
  }
  // All issues are printed before deciding, so every reason appears at once.
  for (const ZAV_COMMON_XML_ISSUE& issue : issues) reader.report(issue.line, issue.message);
  if (reader.failed()) return nullptr;

  // Nodes below the root are freed during build; the root node itself goes with doc when the
  // function returns.
  xmlNodePtr root_node = xmlDocGetRootElement(doc.get());
  if (root_node == nullptr) {
    reader.report(0, "the document has no root element");
    return nullptr;
  }
  element_holder root;
  // A refused child or a count outside its rule is fatal: the partial tree
  // is freed (by the holder) before the error leaves.
  root.element = reader.build(root_node);
  // A refused tag, attribute, text or condition anywhere in the tree ends the read here. holder
  // frees what was built.
  if (reader.failed()) return nullptr;
  // Reached only with no failure, so a null root here means its own conditions dropped it.
  if (root.element == nullptr) {
    reader.report(xmlGetLineNo(root_node), "the root element is dropped by its conditions");
    return nullptr;
  }
  // Counts are checked last, on the finished tree, before ownership passes to the caller.
  check_counts(root.element);
  return root.take();
}
