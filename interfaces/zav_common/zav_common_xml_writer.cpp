// The document writer: element objects to XML text, written whole.
#include <utility>
#include <vector>

#include "rux_mem.h"
#include "rux_msg.h"
#include "rux_whole_file.h"
#include "zav_common.h"
#include "zav_common_xml_export.h"

namespace {

// XML 1.0 has no form for other control characters; such a value cannot be
// written so that it reads back.
bool representable(unsigned char c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\r'; }

// The reference of a character that cannot stand as itself, or null.
const char* escape_of(char c, bool in_attribute) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return in_attribute ? "&quot;" : nullptr;
    // Line ends and tabs inside attributes would be normalised to blanks
    // on reading; a carriage return in text would become a line feed.
    case '\n':
      return in_attribute ? "&#10;" : nullptr;
    case '\t':
      return in_attribute ? "&#9;" : nullptr;
    case '\r':
      return "&#13;";
    default:
      return nullptr;
  }
}

void append_escaped(std::string& out, const std::string& text, bool in_attribute,
                    const ZAV_COMMON_XML_ELEMENT* element) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c > '>') continue;
    if (!representable(c)) {
      std::string message = stl_sprintf("Element \"%s\" holds character 0x%02X, which XML cannot carry",
                                        ZAV_COMMON_XML::get_enum_name(element->info.sub_class_type).c_str(), c);
      MSG_INTERNAL_ERROR::report(message.c_str(), "KESTRO", "zav_common_xml_export", __LINE__);
    }
    const char* escape = escape_of(text[i], in_attribute);
    if (escape == nullptr) continue;
    out.append(text, run, i - run);
    out += escape;
    run = i + 1;
  }
  out.append(text, run, std::string::npos);
}

// Tags: the lower-case names of the enum table.
const std::string& tag_text(ZAV_COMMON_XML_ENUM value) {
  static const std::vector<std::string> tags = [] {
    std::vector<std::string> names(ZAV_COMMON_XML_ENUM__MAX__);
    for (uint32_t i = 0; i < ZAV_COMMON_XML_ENUM__MAX__; ++i) {
      names[i] = ZAV_COMMON_XML::get_enum_name(static_cast<ZAV_COMMON_XML_ENUM>(i));
      stl_tolower(names[i]);
    }
    return names;
  }();
  return tags.at(value);
}

// Where the text goes: a string only, or a file that the string is passed
// on to whenever it has grown past FLUSH_BYTES (a large tree is never held
// as one text, which would only cost memory and copies).
struct SINK {
  static constexpr size_t FLUSH_BYTES = 1u << 20;
  std::string text;
  RUX_WHOLE_FILE* file = nullptr;
  void flush_if_full() {
    if (file == nullptr || text.size() < FLUSH_BYTES) return;
    file->write(text.data(), text.size());
    text.clear();
  }
};

void append_element(SINK& sink, const ZAV_COMMON_XML_ELEMENT* element, size_t depth, bool indent) {
  std::string& out = sink.text;
  const std::string& tag = tag_text(element->info.sub_class_type);
  if (indent) out.append(depth * 2, ' ');
  out += '<';
  out += tag;
  for (const ZAV_COMMON_XML_ATTRIBUTE_INFO& attribute : element->attribute_info) {
    if (!attribute.given) continue;
    out += ' ';
    out += attribute.name;
    out += "=\"";
    append_escaped(out, attribute.value, true, element);
    out += '"';
  }
  const std::string& text = element->get_value_info().value;
  const std::vector<ZAV_COMMON_XML_ELEMENT*>& childs = element->get_childs();
  if (text.empty() && childs.empty()) {
    out += "/>";
    if (indent) out += '\n';
    return;
  }
  out += '>';
  if (!text.empty()) {
    // Indenting would add blanks to the text: the children follow inline.
    append_escaped(out, text, false, element);
    for (const ZAV_COMMON_XML_ELEMENT* child : childs) append_element(sink, child, depth + 1, false);
  } else {
    if (indent) out += '\n';
    for (const ZAV_COMMON_XML_ELEMENT* child : childs) {
      append_element(sink, child, depth + 1, indent);
      sink.flush_if_full();
    }
    if (indent) out.append(depth * 2, ' ');
  }
  out += "</";
  out += tag;
  out += '>';
  if (indent) out += '\n';
}

const char* const XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

void check_root(const ZAV_COMMON_XML_ELEMENT* root) {
  if (root == nullptr) MSG_INTERNAL_ERROR::report("root != NULL", "KESTRO", "zav_common_xml_export", __LINE__);
}

}  // namespace

std::string ZAV_COMMON_XML::get_xml_text(const ZAV_COMMON_XML_ELEMENT* root) {
  check_root(root);
  SINK sink;
  sink.text = XML_DECLARATION;
  append_element(sink, root, 0, true);
  return std::move(sink.text);
}

bool ZAV_COMMON_XML::write_xml(const ZAV_COMMON_XML_ELEMENT* root, const std::string& path) {
  check_root(root);
  // Whole or not at all: a failed write or close, or an element that cannot
  // be written, leaves an earlier file as it was.
  RUX_WHOLE_FILE file;
  if (file.open(path)) {
    SINK sink;
    sink.file = &file;
    sink.text.reserve(SINK::FLUSH_BYTES * 2);
    sink.text = XML_DECLARATION;
    append_element(sink, root, 0, true);
    file.write(sink.text.data(), sink.text.size());
    if (file.commit()) return true;
  }
  ZAV_COMMON_MSG::print_msg(ZAV_COMMON_MSG_ERROR, 0, "%s:0: cannot write the file (%s)", path.c_str(),
                            rux_error_reason(file.error(), path).c_str());
  return false;
}
