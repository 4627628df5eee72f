#include "kestro_xml_element_class.h"

#include <new>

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

void KESTRO_XML_ELEMENT_CLASS::register_attributes(std::initializer_list<KESTRO_XML_ATTRIBUTE> rows) {
  attribute_info.reserve(attribute_info.size() + rows.size());
  for (const KESTRO_XML_ATTRIBUTE& row : rows) {
    // The descriptor checks itself first, so its texts win over the field
    // check below.
    attribute_info.emplace_back(row.name, row.default_text, row.choices, row.type, row.exist, row.field);
    bool fits = row.field == nullptr || row.storage == row.type ||
                (row.storage == ZAV_XML_TYPE_STRING && row.type == ZAV_XML_TYPE_LABEL);
    KESTRO_CHECK_MSG(fits, "Attribute \"%s\" of element \"%s\" has type %u, which its field cannot hold", row.name,
                     tag_name(this), static_cast<unsigned>(row.type));
  }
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
