#include "kestro_xml_element_class.h"

#include <new>
#include <unordered_map>

#include "kestro_common.h"

namespace {

// The report of a refused child names the unit the element classes live in.
const char* const CLASSES_FILE = "zav_common_xml_voren_assembler_auto_export";

// The address the last class operator new handed out on this thread, until
// the constructor of that object takes it.
thread_local void* t_new_element = nullptr;

void release_tracked(ZAV_COMMON_XML_ELEMENT* element) { KESTRO_RELEASE_OBJECT(element); }

const char* tag_name(const ZAV_COMMON_XML_ELEMENT* element) {
  return M_KESTRO_XML_ENUM_NAMES[element->info.sub_class_type].c_str();
}

}  // namespace

void* KESTRO_XML_ELEMENT_CLASS::operator new(std::size_t size) {
  void* memory = ::operator new(size);
  t_new_element = memory;
  return memory;
}

void KESTRO_XML_ELEMENT_CLASS::operator delete(void* ptr) { ::operator delete(ptr); }

KESTRO_XML_ELEMENT_CLASS::KESTRO_XML_ELEMENT_CLASS(ZAV_COMMON_XML_ENUM class_type, ZAV_COMMON_XML_ENUM tag,
                                                   uint8_t value_type, uint8_t value_exist,
                                                   const std::string& value_default, const std::string& value_choices,
                                                   void* value_ptr)
    : ZAV_COMMON_XML_ELEMENT(class_type, tag, value_type, value_exist, value_default, value_choices, value_ptr),
      m_tracked(false) {
  ZAV_COMMON_XML_ELEMENT::set_release_hook(&release_tracked);
  if (t_new_element == static_cast<void*>(this)) {
    t_new_element = nullptr;
    ZAV_COMMON_XML_ELEMENT* self = this;
    KESTRO_SETTING_MGR::store_mem_ptr(typeid(ZAV_COMMON_XML_ELEMENT).name(), false, self, __FILE__, __LINE__);
    m_tracked = true;
  }
}

KESTRO_XML_ELEMENT_CLASS::~KESTRO_XML_ELEMENT_CLASS() {
  // The typed lists of the derived class are gone by now: only the base's
  // child list is read.
  for (ZAV_COMMON_XML_ELEMENT* child : take_childs()) KESTRO_RELEASE_OBJECT(child);
  if (m_tracked) KESTRO_SETTING_MGR::withdraw_mem_ptr(static_cast<ZAV_COMMON_XML_ELEMENT*>(this));
}

namespace {

// A row of a table that passed every check, with its shared texts.
struct CHECKED_ROW {
  const std::string* name;
  const std::string* default_text;
  const std::string* choices;
  uint8_t type;
  uint8_t exist;
  uint8_t storage;
  bool has_field;
};

// The last table each class registered at each position, per thread (no
// lock on the way of every element). A class registers the same rows for
// every element it builds; only the first pays for the checks and the
// shared texts.
std::vector<CHECKED_ROW>* checked_table(ZAV_COMMON_XML_ENUM class_type, size_t first) {
  thread_local std::unordered_map<uint64_t, std::vector<CHECKED_ROW>> tables;
  return &tables[(static_cast<uint64_t>(class_type) << 32) | first];
}

// The row is the checked one: same texts (compared, since a caller's
// buffer may be reused for other text), type, presence and field kind.
bool same_row(const KESTRO_XML_ATTRIBUTE& row, const CHECKED_ROW& checked) {
  return row.type == checked.type && row.exist == checked.exist && row.storage == checked.storage &&
         (row.field != nullptr) == checked.has_field && row.name != nullptr && *checked.name == row.name &&
         (row.default_text != nullptr ? *checked.default_text == row.default_text : checked.default_text->empty()) &&
         (row.choices != nullptr ? *checked.choices == row.choices : checked.choices->empty());
}

}  // namespace

void KESTRO_XML_ELEMENT_CLASS::register_attributes(std::initializer_list<KESTRO_XML_ATTRIBUTE> rows) {
  const size_t first = attribute_info.size();
  attribute_info.reserve(first + rows.size());
  std::vector<CHECKED_ROW>& checked = *checked_table(info.class_type, first);
  bool seen = checked.size() == rows.size();
  for (size_t i = 0; seen && i < rows.size(); ++i) seen = same_row(rows.begin()[i], checked[i]);
  if (seen) {
    for (size_t i = 0; i < rows.size(); ++i) {
      const CHECKED_ROW& row = checked[i];
      append_checked_attribute(*row.name, *row.default_text, *row.choices, row.type, row.exist, rows.begin()[i].field);
    }
    return;
  }
  std::vector<CHECKED_ROW> table;
  table.reserve(rows.size());
  for (const KESTRO_XML_ATTRIBUTE& row : rows) {
    // The descriptor checks itself first, so its texts win over the field
    // check below.
    attribute_info.emplace_back(row.name, row.default_text, row.choices, row.type, row.exist, row.field);
    bool fits = row.field == nullptr || row.storage == row.type ||
                (row.storage == ZAV_XML_TYPE_STRING && row.type == ZAV_XML_TYPE_LABEL);
    KESTRO_CHECK_MSG(fits, "Attribute \"%s\" of element \"%s\" has type %u, which its field cannot hold", row.name,
                     tag_name(this), static_cast<unsigned>(row.type));
    const ZAV_COMMON_XML_ATTRIBUTE_INFO& made = attribute_info.back();
    table.push_back(
        {&made.name, &made.default_value, &made.choices, row.type, row.exist, row.storage, row.field != nullptr});
  }
  // Kept only once every row has passed.
  checked.swap(table);
}

void KESTRO_XML_ELEMENT_CLASS::register_child_lists(std::initializer_list<KESTRO_XML_CHILD_LIST> lists) {
  m_child_lists.insert(m_child_lists.end(), lists.begin(), lists.end());
}

void KESTRO_XML_ELEMENT_CLASS::check_child_count() {
  for (const KESTRO_XML_CHILD_LIST& list : m_child_lists) check_count(list.child_class, *list.rule);
  ZAV_COMMON_XML_ELEMENT::check_child_count();
}

void KESTRO_XML_ELEMENT_CLASS::clear_child_groups() {
  for (const KESTRO_XML_CHILD_LIST& list : m_child_lists) list.ops->clear(list.list);
}

void KESTRO_XML_ELEMENT_CLASS::group_child(ZAV_COMMON_XML_ELEMENT* child, bool remove, bool at_back) {
  KESTRO_PLAIN_CHECK(child != NULL);
  const KESTRO_XML_CHILD_LIST* selected = nullptr;
  for (const KESTRO_XML_CHILD_LIST& list : m_child_lists) {
    if (list.child_class == child->info.class_type) {
      selected = &list;
      break;
    }
  }
  if (selected == nullptr) {
    // Tag names are short, but the text is built to any length.
    std::string text =
        stl_sprintf("Element \"%s\" does not support child element \"%s\"", tag_name(this), tag_name(child));
    MSG_INTERNAL_ERROR::report(text.c_str(), "KESTRO", CLASSES_FILE, __LINE__);
  }
  if (!remove) {
    selected->ops->add(selected->list, child, at_back);
  } else if (!selected->ops->remove(selected->list, at_back)) {
    std::string text = std::string(selected->name) + ".size()";
    MSG_INTERNAL_ERROR::report(text.c_str(), "KESTRO", CLASSES_FILE, __LINE__);
  }
  ZAV_COMMON_XML_ELEMENT::group_child(child, remove, at_back);
}
