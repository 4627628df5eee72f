// The element base of the bitstream description and the document reader and
// writer of the common library.
//
// Text forms (fixed here; the schemas, the element classes and every
// description document rely on them):
//   bool      "ON" or "OFF" in documents and whenever a value is written; a
//             class default may also read "true" or "false".
//   tristate  "ON", "OFF" or "tristate" (stored 1, 0, 2).
//   dword     decimal, or "0x" hexadecimal, or "-1" for 0xFFFFFFFF; the whole
//             text (blanks around it aside) must be the number and fit in 32
//             bits; no other negative text is taken.
//   enum      the exact name of the XML enum table (its own letter case); when
//             the attribute has choices, one of them (a class default is not
//             held to the choices).
//   bytes     hexadecimal text as convert_byte_array_to_standard_hex_string
//             writes it (an even number of digits); it reads back to the same
//             bytes. An empty text is no bytes.
//   string, label  the text as it stands.
// Attribute texts keep the form they were given in, except that booleans and
// tristates are always held as "ON", "OFF" or "tristate". An attribute is
// given from the moment a document carries it or it is written, also when its
// text is empty; write_xml writes every given attribute.
//
// Reading a document (ZAV_COMMON_XML::parse_xml):
//   - libxml2 with network access off, no entity substitution, no DTD
//     loading, no XInclude and its default size limits; a document with a
//     DOCTYPE is refused. The schema is always the caller's path.
//   - A tag is the lower-case name of an XML enum value; a tag that is not
//     lower case, not in the table, or has no registered constructor is a
//     document error. Constructors are registered per tag
//     (ZAV_COMMON_XML::set_constructor).
//   - __if_continue__ and __if_skip__ hold label expressions: labels, "&",
//     "|", "^", their negations "~&", "~|", "~^", a prefix "~" and brackets;
//     no precedence, strictly left to right within a bracket level. The true
//     labels are the "|"-separated labels of the two condition texts given
//     to parse_xml, compared upper-cased. An element whose __if_continue__ is
//     given and false, or whose __if_skip__ is given and true, is dropped with
//     its subtree before it is attached. A malformed expression is a document
//     error naming the element and line. __hidden__ is kept as text.
//   - default_value_replacement holds "NAME=value" entries separated by "|":
//     an attribute or text value equal to a NAME is replaced by its value
//     before it is converted.
//   - Attributes that the system fills (presence 2) are accepted, so a
//     written ".auto.xml" reads back. Required attributes are the schema's
//     business: without validation a missing one keeps its default.
//   - After the tree is built, check_child_count runs on every element; the
//     counts are its job, not the schema's.
//   - A document error (unreadable file, malformed XML, schema violation,
//     unknown tag or attribute, a value its type refuses, a malformed
//     condition) prints each reason with file and line through the message
//     printer and gives null after everything built is freed. A count outside
//     its rule or a child its parent does not accept is a fatal error, raised
//     after the partial tree is freed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "zav_common_xml_enum.h"

// Value types of attributes and element texts. 3, 7 and 10 are valid codes
// that no class uses; they have no text form.
enum ZAV_XML_TYPE : uint8_t {
  ZAV_XML_TYPE_NONE = 0,
  ZAV_XML_TYPE_BOOL = 1,
  ZAV_XML_TYPE_TRISTATE = 2,
  ZAV_XML_TYPE_UNUSED_3 = 3,
  ZAV_XML_TYPE_DWORD = 4,
  ZAV_XML_TYPE_STRING = 5,
  ZAV_XML_TYPE_LABEL = 6,
  ZAV_XML_TYPE_UNUSED_7 = 7,
  ZAV_XML_TYPE_BYTES = 8,
  ZAV_XML_TYPE_ENUM = 9,
  ZAV_XML_TYPE_UNUSED_10 = 10,
  ZAV_XML_TYPE_INVALID = 11
};

// Presence: 0 the document must give it, 1 the default applies when left
// out, 2 filled by the system (documents may still carry it).
enum ZAV_XML_EXIST : uint8_t {
  ZAV_XML_EXIST_REQUIRED = 0,
  ZAV_XML_EXIST_OPTIONAL = 1,
  ZAV_XML_EXIST_SYSTEM = 2,
  ZAV_XML_EXIST_INVALID = 3
};

// Storage of a tristate.
enum ZAV_XML_BOOL : uint8_t { ZAV_XML_BOOL_FALSE = 0, ZAV_XML_BOOL_TRUE = 1, ZAV_XML_BOOL_TRISTATE = 2 };

// Storage of a bytes value. It owns its buffer (new[]), so an element frees
// it with its attribute record.
struct ZAV_XML_BYTES {
  uint32_t length = 0;
  uint8_t* buffer = nullptr;
  ZAV_XML_BYTES() = default;
  ZAV_XML_BYTES(const ZAV_XML_BYTES&) = delete;
  ZAV_XML_BYTES& operator=(const ZAV_XML_BYTES&) = delete;
  ~ZAV_XML_BYTES() { delete[] buffer; }
};

// A count rule of check_count: {{n}} exactly n, {{min, max}} min to max,
// {{min}, {max}} min to max ({{0}, {0xFFFFFFFF}}: any number).
typedef std::vector<std::vector<uint32_t>> ZAV_COMMON_XML_COUNT_SPEC;

// One attribute of an element. The constructor checks the descriptor; a
// broken one is a fatal internal error whose text is the failed condition.
// The name, default and choices texts are held once per distinct text for
// the whole process (a large document has millions of elements with the same
// few descriptors); only the value is the element's own.
class ZAV_COMMON_XML_ATTRIBUTE_INFO {
 public:
  ZAV_COMMON_XML_ATTRIBUTE_INFO(const std::string& name, const std::string& value, const std::string& default_value,
                                const std::string& choices, uint8_t type, uint8_t exist, void* ptr);
  // The same with an empty value; the texts are looked up by address first,
  // which makes the class tables' literals cheap to register.
  ZAV_COMMON_XML_ATTRIBUTE_INFO(const char* name, const char* default_value, const char* choices, uint8_t type,
                                uint8_t exist, void* ptr);

  // The one shared copy of a text; it lives until the process ends.
  static const std::string& shared_text(const std::string& text);
  static const std::string& shared_text(const char* text);

  const std::string& name;
  // The text from the document or from the system; empty until given, and
  // empty also when "" was given.
  std::string value;
  const std::string& default_value;
  // Allowed values separated by "|"; empty when the type allows any.
  const std::string& choices;
  uint8_t type;
  uint8_t exist;
  // Set once the document gives the attribute or it is written, whatever
  // its text: an attribute given as "" is given.
  bool given = false;
  // The typed field; null for the three pseudo attributes.
  void* ptr;

 private:
  friend class ZAV_COMMON_XML_ELEMENT;
  ZAV_COMMON_XML_ATTRIBUTE_INFO(const std::string& shared_name, const std::string& shared_default,
                                const std::string& shared_choices, uint8_t value_type, uint8_t value_exist, void* field,
                                bool checked);
  void check() const;
};

// The descriptors of one element, used like a vector: entries 0 to 2 are
// __if_continue__, __if_skip__ and __hidden__, then the class's attributes in
// table order. The first INLINE entries live inside the element itself, so
// that an element is one allocation; a longer list moves to the heap.
class ZAV_COMMON_XML_ATTRIBUTE_LIST {
 public:
  typedef ZAV_COMMON_XML_ATTRIBUTE_INFO value_type;
  typedef ZAV_COMMON_XML_ATTRIBUTE_INFO* iterator;
  typedef const ZAV_COMMON_XML_ATTRIBUTE_INFO* const_iterator;
  static constexpr size_t INLINE = 8;

  ZAV_COMMON_XML_ATTRIBUTE_LIST() = default;
  ~ZAV_COMMON_XML_ATTRIBUTE_LIST();
  ZAV_COMMON_XML_ATTRIBUTE_LIST(const ZAV_COMMON_XML_ATTRIBUTE_LIST&) = delete;
  ZAV_COMMON_XML_ATTRIBUTE_LIST& operator=(const ZAV_COMMON_XML_ATTRIBUTE_LIST&) = delete;

  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  ZAV_COMMON_XML_ATTRIBUTE_INFO& operator[](size_t index) { return m_items[index]; }
  const ZAV_COMMON_XML_ATTRIBUTE_INFO& operator[](size_t index) const { return m_items[index]; }
  // An index past the end is a fatal error.
  ZAV_COMMON_XML_ATTRIBUTE_INFO& at(size_t index);
  const ZAV_COMMON_XML_ATTRIBUTE_INFO& at(size_t index) const;
  ZAV_COMMON_XML_ATTRIBUTE_INFO& front() { return m_items[0]; }
  const ZAV_COMMON_XML_ATTRIBUTE_INFO& front() const { return m_items[0]; }
  ZAV_COMMON_XML_ATTRIBUTE_INFO& back() { return m_items[m_size - 1]; }
  const ZAV_COMMON_XML_ATTRIBUTE_INFO& back() const { return m_items[m_size - 1]; }
  iterator begin() { return m_items; }
  iterator end() { return m_items + m_size; }
  const_iterator begin() const { return m_items; }
  const_iterator end() const { return m_items + m_size; }
  const_iterator cbegin() const { return m_items; }
  const_iterator cend() const { return m_items + m_size; }

  void reserve(size_t count);
  // Appends a descriptor made from the arguments; when its constructor
  // refuses it, the list is as it was.
  template <class... ARGS>
  ZAV_COMMON_XML_ATTRIBUTE_INFO& emplace_back(ARGS&&... args) {
    // Made first: the arguments may refer to an entry that a move to the
    // heap would take away.
    ZAV_COMMON_XML_ATTRIBUTE_INFO made(std::forward<ARGS>(args)...);
    if (m_size == m_capacity) reserve(m_capacity * 2);
    ZAV_COMMON_XML_ATTRIBUTE_INFO* slot = new (m_items + m_size) ZAV_COMMON_XML_ATTRIBUTE_INFO(std::move(made));
    ++m_size;
    return *slot;
  }
  void push_back(ZAV_COMMON_XML_ATTRIBUTE_INFO&& info) { emplace_back(std::move(info)); }

 private:
  ZAV_COMMON_XML_ATTRIBUTE_INFO* m_items = reinterpret_cast<ZAV_COMMON_XML_ATTRIBUTE_INFO*>(m_inline);
  size_t m_size = 0;
  size_t m_capacity = INLINE;
  alignas(ZAV_COMMON_XML_ATTRIBUTE_INFO) unsigned char m_inline[INLINE * sizeof(ZAV_COMMON_XML_ATTRIBUTE_INFO)];
};

struct ZAV_COMMON_XML_ELEMENT_INFO {
  // The kind the class stands for; the key of check_count and group_child.
  ZAV_COMMON_XML_ENUM class_type;
  // The tag the element was built for.
  ZAV_COMMON_XML_ENUM sub_class_type;
};

class ZAV_COMMON_XML_ELEMENT;
typedef void (*ZAV_COMMON_XML_RELEASE)(ZAV_COMMON_XML_ELEMENT* element);

class ZAV_COMMON_XML_ELEMENT {
 public:
  // Registers __if_continue__, __if_skip__ and __hidden__ as entries 0 to 2.
  // Elements without text pass ZAV_XML_TYPE_NONE, ZAV_XML_EXIST_SYSTEM, "",
  // "" and null.
  ZAV_COMMON_XML_ELEMENT(ZAV_COMMON_XML_ENUM class_type, ZAV_COMMON_XML_ENUM tag, uint8_t value_type,
                         uint8_t value_exist, const std::string& value_default, const std::string& value_choices,
                         void* value_ptr);
  // Deletes the children still attached (through release()).
  virtual ~ZAV_COMMON_XML_ELEMENT();
  ZAV_COMMON_XML_ELEMENT(const ZAV_COMMON_XML_ELEMENT&) = delete;
  ZAV_COMMON_XML_ELEMENT& operator=(const ZAV_COMMON_XML_ELEMENT&) = delete;

  // Called last by every derived constructor: every attribute and the text
  // take their defaults, and none is given.
  void init_check();

  // Overrides check their own lists, then call the base (which checks
  // nothing more).
  virtual void check_child_count();
  // Empties the typed lists; the base has none.
  virtual void clear_child_groups();
  // Adds the child to (remove false) or drops it from (remove true) the front
  // or back of its typed list; overrides call the base last, which does
  // nothing.
  virtual void group_child(ZAV_COMMON_XML_ELEMENT* child, bool remove, bool at_back);

  // A count of children of `child_class` outside `spec` is a fatal error.
  void check_count(ZAV_COMMON_XML_ENUM child_class, const ZAV_COMMON_XML_COUNT_SPEC& spec);

  // Inserts before `before`, or appends when it is null; the element then
  // owns the child. A child its class does not accept is a fatal error and
  // leaves the element unchanged.
  void add_child(ZAV_COMMON_XML_ELEMENT* child, ZAV_COMMON_XML_ELEMENT* before = nullptr);
  // Detaches one child; with `release_child` it is also deleted.
  void remove_child(ZAV_COMMON_XML_ELEMENT* child, bool release_child = false);
  // Detaches all children and empties the typed lists; deletes nothing.
  void ungroup_all_child();
  const std::vector<ZAV_COMMON_XML_ELEMENT*>& get_childs() const { return m_childs; }
  // Replaces the child list (the old children are not deleted) and groups
  // the new ones in order.
  void set_childs(const std::vector<ZAV_COMMON_XML_ELEMENT*>& childs);
  // Children of a class (0: all); `by_class` false compares tags instead.
  uint32_t get_child_count(ZAV_COMMON_XML_ENUM child_class = ZAV_COMMON_XML_ENUM__INVALID__,
                           bool by_class = true) const;
  // The index-th such child, or null.
  ZAV_COMMON_XML_ELEMENT* get_element(ZAV_COMMON_XML_ENUM child_class = ZAV_COMMON_XML_ENUM__INVALID__,
                                      uint32_t index = 0, bool by_class = true) const;

  ZAV_COMMON_XML_ENUM get_sub_class_type() const { return info.sub_class_type; }
  // Position in attribute_info; an unknown name is a fatal error.
  uint32_t get_attribute_index(const std::string& name) const;
  // True until the attribute is given or written.
  bool is_attribute_empty(const std::string& name) const;

  // Each sets the text and the typed storage; a value the type refuses is a
  // fatal error. Booleans are written "ON"/"OFF", tristates also
  // "tristate", dwords in decimal, enums by name.
  void write_attribute_value(const std::string& name, uint32_t value);
  void write_attribute_string(const std::string& name, const std::string& text);
  void write_attribute_enum(const std::string& name, ZAV_COMMON_XML_ENUM value);
  // The element's text, likewise.
  void write_value(uint32_t value);
  void write_string(const std::string& text);
  // The descriptor of the element's text (name empty; type none for an
  // element without text); its value is the text as given.
  const ZAV_COMMON_XML_ATTRIBUTE_INFO& get_value_info() const { return m_value; }
  ZAV_COMMON_XML_ATTRIBUTE_INFO& get_value_info() { return m_value; }

  // Frees an element through the hook that the element classes install
  // (their tracked release), or with delete when none is installed.
  static void release(ZAV_COMMON_XML_ELEMENT* element);
  static void set_release_hook(ZAV_COMMON_XML_RELEASE hook);

  // Converts `text` into the descriptor's storage; false with the reason when
  // the type refuses it. `as_default` also takes "true"/"false" for booleans
  // and holds no enum to the choices. On success `text` is the text to keep.
  static bool convert_text(const ZAV_COMMON_XML_ATTRIBUTE_INFO& attribute, std::string& text, bool as_default,
                           std::string& error);

  ZAV_COMMON_XML_ELEMENT_INFO info;
  ZAV_COMMON_XML_ATTRIBUTE_LIST attribute_info;

 protected:
  // Appends a descriptor whose texts are shared texts (shared_text) and whose
  // row has passed the descriptor checks before: the element classes
  // register the rows of a table they have seen once without checking them
  // again.
  void append_checked_attribute(const std::string& shared_name, const std::string& shared_default,
                                const std::string& shared_choices, uint8_t type, uint8_t exist, void* field);
  // Regroups every child in document order (after an insert or detach that
  // is not at either end of its class's list).
  void regroup_all();
  // Hands the child list over without touching the typed lists (for a
  // destructor, when the derived lists are gone).
  std::vector<ZAV_COMMON_XML_ELEMENT*> take_childs();

 private:
  friend class ZAV_COMMON_XML;
  ZAV_COMMON_XML_ATTRIBUTE_INFO& find_attribute(const std::string& name);
  void set_attribute_text(ZAV_COMMON_XML_ATTRIBUTE_INFO& attribute, std::string text);

  std::vector<ZAV_COMMON_XML_ELEMENT*> m_childs;
  // The text value's descriptor (name "", not checked).
  ZAV_COMMON_XML_ATTRIBUTE_INFO m_value;
};

// Constructor of the class serving a tag; the tag is passed on.
typedef ZAV_COMMON_XML_ELEMENT* (*ZAV_COMMON_XML_CONSTRUCTOR)(ZAV_COMMON_XML_ENUM tag);

class ZAV_COMMON_XML {
 public:
  // Reads a description document (file kind 0) into element objects; the
  // root, or null on a document error. The caller owns the tree.
  static ZAV_COMMON_XML_ELEMENT* parse_xml(uint32_t file_kind, const std::string& xml_path,
                                           const std::string& schema_path, bool validate,
                                           const std::string& if_continue_condition, const std::string& skip_condition,
                                           const std::string& default_value_replacement);
  // The same over bytes in memory; `name` stands for the file in messages.
  static ZAV_COMMON_XML_ELEMENT* parse_xml(uint32_t file_kind, const char* data, size_t size, const std::string& name,
                                           const std::string& schema_path, bool validate,
                                           const std::string& if_continue_condition, const std::string& skip_condition,
                                           const std::string& default_value_replacement);

  // The entries of a default-value replacement list ("NAME=value" between
  // "|"), in order, as parse_xml takes them (empty entries are skipped);
  // false, with the first entry that is no NAME=value in `bad`, when one is
  // not.
  static bool split_replacements(const std::string& text, std::vector<std::pair<std::string, std::string>>& entries,
                                 std::string* bad);

  // Writes the tree as XML: every given attribute (an empty one as
  // name=""), every non-empty text, two blanks of indent per level. The file
  // is written whole or not at all; false (with the reason printed) when it
  // could not be.
  static bool write_xml(const ZAV_COMMON_XML_ELEMENT* root, const std::string& path);
  // The text that write_xml writes.
  static std::string get_xml_text(const ZAV_COMMON_XML_ELEMENT* root);

  // 2 gives the default, 0 false, 1 true.
  static bool get_final_booloean(uint8_t tristate, bool default_value);
  // One text per attribute_info entry; each non-empty text replaces that
  // attribute's value.
  static void overwrite_attribute_string(ZAV_COMMON_XML_ELEMENT* element, const std::vector<std::string>& texts);

  // Registers the constructor of a tag's class; returns the one it replaces
  // (null when none). Null unregisters.
  static ZAV_COMMON_XML_CONSTRUCTOR set_constructor(ZAV_COMMON_XML_ENUM tag, ZAV_COMMON_XML_CONSTRUCTOR constructor);

  // Names of the XML enum table: the name of a value (_MAX__ and beyond give
  // ""), and the value of an exact name (_MAX__ for none).
  static const std::string& get_enum_name(ZAV_COMMON_XML_ENUM value);
  static ZAV_COMMON_XML_ENUM get_enum_value(const std::string& name);
};
