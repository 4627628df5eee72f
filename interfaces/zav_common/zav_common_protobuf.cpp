// The generic message tree: a message in protobuf text format becomes a tree
// of (name, value) nodes that overrides edit by field path, and the tree goes
// back to text format. Types come from the message descriptors, so an
// override is checked against the field it names.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/stubs/strutil.h>
#include <google/protobuf/text_format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "zav_common.h"

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Each node owns its children through raw pointers, so freeing the root frees the whole tree;
// deleting the last entry before popping it keeps the vector valid as it shrinks.
ZAV_PROTOBUF::~ZAV_PROTOBUF() {
  while (!children.empty()) {
    delete children.back();
    children.pop_back();
  }
}

namespace {

// Parse errors of the text-format parser, kept as one text.
class ERROR_COLLECTOR : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, int column, const std::string& message) override {
    if (text.empty())
      text = "line " + std::to_string(line + 1) + " column " + std::to_string(column + 1) + ": " + message;
  }
  std::string text;
};

// Adds one child for each set field, and one for each entry of a repeated field, in the order
// ListFields gives them. A message field gets an empty value and its own children through
// recursion. Any other field gets its text-format value, so strings arrive already quoted and
// escaped and print_node can write every value back unchanged.
void add_children(const Message& message, ZAV_PROTOBUF& node) {
  const Reflection* reflection = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    const int count = field->is_repeated() ? reflection->FieldSize(message, field) : 1;
    for (int i = 0; i < count; ++i) {
      // The unique_ptr frees the child if recursion or printing throws before node takes ownership
      // of it.
      std::unique_ptr<ZAV_PROTOBUF> child(new ZAV_PROTOBUF(field->name(), std::string()));
      if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        const Message& sub = field->is_repeated() ? reflection->GetRepeatedMessage(message, field, i)
                                                  : reflection->GetMessage(message, field);
        add_children(sub, *child);
      } else {
        // An index of -1 selects the singular field's value.
        google::protobuf::TextFormat::PrintFieldValueToString(message, field, field->is_repeated() ? i : -1,
                                                              &child->value);
      }
      node.children.push_back(child.release());
    }
  }
}

// Writes a child as "name: value", or, when its value is empty, as "name {" followed by its
// children two spaces deeper and a closing "}". The first error stops the walk and leaves text
// partly written; convert_zav_protobuf_to_string clears it.
void print_node(const ZAV_PROTOBUF& node, const std::string& indent, std::string& text, std::string& error) {
  for (const ZAV_PROTOBUF* child : node.children) {
    if (child == nullptr || child->name.empty()) {
      error = "a node of " + node.name + " has no name";
      return;
    }
    // An empty value marks a message node. Nodes made by an override always get a non-empty value,
    // because format_value never yields an empty text on success.
    if (child->value.empty()) {
      text += indent + child->name + " {\n";
      print_node(*child, indent + "  ", text, error);
      if (!error.empty()) return;
      text += indent + "}\n";
    } else {
      // A node with both a value and children has no text form, so it is refused instead of
      // dropping either part.
      if (!child->children.empty()) {
        error = "node " + child->name + " has both a value and fields";
        return;
      }
      text += indent + child->name + ": " + child->value + "\n";
    }
  }
}

// Strips only spaces, tabs and carriage returns; an all-blank text gives an empty one.
std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// One path step: a field name and, for a repeated field, the entry index.
struct STEP {
  std::string name;
  bool has_index = false;
  uint64_t index = 0;
};

// Cuts a path such as "a.b[2].c" at its dots. Each piece is a name, optionally followed by
// "[digits]". Example: "rule[3]" gives name "rule" and index 3. An empty piece, as in "a..b" or a
// trailing dot, is refused, and so are "[]" and any text after "]".
bool parse_steps(const std::string& path, std::vector<STEP>& steps, std::string& reason) {
  size_t start = 0;
  while (true) {
    const size_t dot = path.find('.', start);
    const std::string piece = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    STEP step;
    const size_t open = piece.find('[');
    step.name = piece.substr(0, open);
    if (step.name.empty()) {
      reason = "empty field name in \"" + path + "\"";
      return false;
    }
    if (open != std::string::npos) {
      const std::string digits = piece.substr(open + 1);
      // digits includes the closing "]", so the size bound allows at most ten digits, and strtoull
      // reads them without overflow.
      if (digits.size() < 2 || digits.back() != ']' || digits.find_first_not_of("0123456789") != digits.size() - 1 ||
          digits.size() > 11) {
        reason = "bad index in \"" + piece + "\"";
        return false;
      }
      step.has_index = true;
      step.index = std::strtoull(digits.c_str(), nullptr, 10);
    }
    steps.push_back(step);
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// Checks a decimal or "0x" hexadecimal integer, with an optional leading "-", against a type's
// range and writes it out in decimal. Examples: "0x1F" gives "31", "-0" gives "0", and "-5" is
// refused for unsigned types. A "+" sign or embedded spaces are not accepted.
bool parse_integer(const std::string& text, bool is_signed, uint64_t max, int64_t min, std::string& out) {
  if (text.empty()) return false;
  const bool negative = text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  // A bare "0x" is not taken as hex, so it then fails the decimal digit check on the 'x'.
  const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  const std::string body = hex ? digits.substr(2) : digits;
  if (body.empty() || body.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
    return false;
  }
  errno = 0;
  const unsigned long long magnitude = std::strtoull(body.c_str(), nullptr, hex ? 16 : 10);
  // errno was cleared just above, so ERANGE here can only mean the magnitude exceeded unsigned
  // long long.
  if (errno == ERANGE) return false;
  if (negative) {
    if (!is_signed) return false;
    // Computes the largest negative magnitude without overflow. For int32, min is -2147483648; min
    // + 1 is -2147483647, negated that is 2147483647, and adding one gives 2147483648.
    const unsigned long long limit = static_cast<unsigned long long>(-(min + 1)) + 1;
    if (magnitude > limit) return false;
    out = magnitude == 0 ? "0" : "-" + std::to_string(magnitude);
    return true;
  }
  if (magnitude > max) return false;
  out = std::to_string(magnitude);
  return true;
}

// The text form of `value` for `field`; false when the field's type refuses it.
bool format_value(const FieldDescriptor* field, const std::string& value, std::string& out) {
  // Bool, float and enum values are checked and copied unchanged; integers are rewritten in
  // decimal and strings are quoted. Message types fall to the default case.
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL:
      if (value != "true" && value != "false") return false;
      out = value;
      return true;
    case FieldDescriptor::CPPTYPE_INT32:
      return parse_integer(value, true, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), out);
    case FieldDescriptor::CPPTYPE_INT64:
      return parse_integer(value, true, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), out);
    case FieldDescriptor::CPPTYPE_UINT32:
      return parse_integer(value, false, std::numeric_limits<uint32_t>::max(), 0, out);
    case FieldDescriptor::CPPTYPE_UINT64:
      return parse_integer(value, false, std::numeric_limits<uint64_t>::max(), 0, out);
    case FieldDescriptor::CPPTYPE_FLOAT:
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      if (value.empty()) return false;
      char* end = nullptr;
      // strtod must consume the whole text and yield a finite number, so "1.5x", "inf" and "nan"
      // are refused; an accepted text is kept exactly as typed.
      const double number = std::strtod(value.c_str(), &end);
      if (end != value.c_str() + value.size() || !std::isfinite(number)) return false;
      out = value;
      return true;
    }
    case FieldDescriptor::CPPTYPE_ENUM:
      // Enum values are matched by name only; a numeric value is refused.
      if (field->enum_type()->FindValueByName(value) == nullptr) return false;
      out = value;
      return true;
    case FieldDescriptor::CPPTYPE_STRING:
      // Any text is accepted. CEscape escapes quotes, backslashes and control bytes, so the quoted
      // result stays a single text-format string.
      out = "\"" + google::protobuf::CEscape(value) + "\"";
      return true;
    default:
      return false;
  }
}

}  // namespace

// Parses text as the given type through a dynamic message, then mirrors the set fields into a new
// tree. The root is named with the type's full name, which is how overwrite_zav_protobuf finds the
// type again later. The caller owns the returned tree. On failure the result is null and error
// holds the cause.
ZAV_PROTOBUF* ZAV_COMMON::convert_string_to_zav_protobuf(const std::string& text, const Descriptor* type,
                                                         std::string& error) {
  error.clear();
  if (type == nullptr) {
    error = "no message type";
    return nullptr;
  }
  // The factory owns the prototype. message is declared after the factory so it is destroyed
  // first, because a dynamic message must not outlive its factory.
  google::protobuf::DynamicMessageFactory factory;
  const Message* prototype = factory.GetPrototype(type);
  if (prototype == nullptr) {
    error = "no message of type " + type->full_name();
    return nullptr;
  }
  std::unique_ptr<Message> message(prototype->New());
  ERROR_COLLECTOR collector;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&collector);
  if (!parser.ParseFromString(text, message.get())) {
    // Used only when the parser failed without reporting any error.
    error = collector.text.empty() ? "the text does not parse as " + type->full_name() : collector.text;
    return nullptr;
  }
  std::unique_ptr<ZAV_PROTOBUF> root(new ZAV_PROTOBUF(type->full_name(), std::string()));
  add_children(*message, *root);
  return root.release();
}

// Applies one "path = value" text to the tree. option_name and value are filled even on failure,
// so the caller can report them.
bool ZAV_COMMON::overwrite_zav_protobuf(ZAV_PROTOBUF* tree, const std::string& override_text, std::string& reason,
                                        std::string& option_name, std::string& value) {
  reason.clear();
  const size_t equal = override_text.find('=');
  option_name = trim(override_text.substr(0, equal));
  // Both sides are trimmed. Only the first "=" splits the text, so the value may contain further
  // "=" signs.
  value = equal == std::string::npos ? std::string() : trim(override_text.substr(equal + 1));
  if (tree == nullptr) {
    reason = "no message";
    return false;
  }
  if (equal == std::string::npos) {
    reason = "no \"=\" between field and value";
    return false;
  }
  // The root name is looked up in the generated pool, so a tree whose type exists only in another
  // pool is refused here.
  const Descriptor* type = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(tree->name);
  if (type == nullptr) {
    reason = "unknown message type " + tree->name;
    return false;
  }
  std::vector<STEP> steps;
  if (!parse_steps(option_name, steps, reason)) return false;

  // Check the whole path first, so that a refused override changes nothing.
  std::string formatted;
  const Descriptor* current = type;
  ZAV_PROTOBUF* node = tree;
  std::vector<std::pair<ZAV_PROTOBUF*, std::string>> to_create;  // (parent, name) of missing nodes, outermost first
  for (size_t i = 0; i < steps.size(); ++i) {
    const STEP& step = steps[i];
    const FieldDescriptor* field = current->FindFieldByName(step.name);
    if (field == nullptr) {
      reason = "unknown field " + step.name + " of " + current->full_name();
      return false;
    }
    const bool last = i + 1 == steps.size();
    // An index is required for a repeated field and forbidden for any other field.
    if (field->is_repeated() != step.has_index) {
      reason = field->is_repeated() ? "field " + step.name + " is repeated and needs an index"
                                    : "field " + step.name + " is not repeated";
      return false;
    }
    // Every step except the last must name a message field, and the last must not. As a result,
    // one override can never set a whole message.
    if (last == (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE)) {
      reason = last ? "field " + step.name + " is a message" : "field " + step.name + " is not a message";
      return false;
    }
    if (last && !format_value(field, value, formatted)) {
      reason = "value \"" + value + "\" does not fit field " + step.name + " of type " + field->type_name();
      return false;
    }
    ZAV_PROTOBUF* found = nullptr;
    if (node != nullptr) {
      // seen counts earlier children with the same name, so index 2 picks the third such child.
      // With only two entries, seen ends at 2 and the message reports "2 entries".
      uint64_t seen = 0;
      for (ZAV_PROTOBUF* child : node->children) {
        if (child == nullptr || child->name != step.name) continue;
        if (!step.has_index || seen == step.index) {
          found = child;
          break;
        }
        ++seen;
      }
      // An index never creates an entry; only existing repeated entries can be changed.
      if (step.has_index && found == nullptr) {
        reason = "index " + std::to_string(step.index) + " of " + step.name + " is out of range (" +
                 std::to_string(seen) + " entries)";
        return false;
      }
    }
    // Reached for a missing singular field, and for every step below one that is already missing,
    // where node is null.
    if (found == nullptr) {
      if (step.has_index) {
        reason = "index " + std::to_string(step.index) + " of " + step.name + " is out of range (0 entries)";
        return false;
      }
      to_create.push_back({node, step.name});
    }
    node = found;
    // The last step names a scalar field, so current stays as it is.
    if (!last) current = field->message_type();
  }
  // Make the nodes the image lacks, then set the value.
  if (!to_create.empty()) {
    // Only the first pair holds an existing parent. Each later node is attached to the node made
    // just before it, so the null parents stored for deeper steps are never used.
    ZAV_PROTOBUF* parent = to_create.front().first;
    for (const auto& missing : to_create) {
      std::unique_ptr<ZAV_PROTOBUF> child(new ZAV_PROTOBUF(missing.second, std::string()));
      parent->children.push_back(child.get());
      parent = child.release();
    }
    node = parent;
  }
  // node is the existing or newly made leaf; any earlier value is replaced.
  node->value = formatted;
  return true;
}

// Returns an empty text on success and the error otherwise. On error text is cleared, so no
// partial output reaches the caller. indent prefixes every line, and only the root's children are
// printed, not the root itself.
std::string ZAV_COMMON::convert_zav_protobuf_to_string(const ZAV_PROTOBUF* tree, std::string& text,
                                                       const std::string& indent) {
  text.clear();
  if (tree == nullptr) return "no message";
  std::string error;
  print_node(*tree, indent, text, error);
  if (!error.empty()) text.clear();
  return error;
}
