// The machinery every description element class is built on: one table of
// attributes and one of typed child lists, registered in the constructor;
// check_child_count, clear_child_groups and group_child driven by the child
// table; and the allocation tracker's record of the element.
//
// A class looks like this:
//
//   class ZAV_COMMON_XML_VOREN_ASSEMBLER_X : public KESTRO_XML_ELEMENT_CLASS {
//    public:
//     explicit ZAV_COMMON_XML_VOREN_ASSEMBLER_X(ZAV_COMMON_XML_ENUM tag = ZAV_COMMON_XML_ENUM_X)
//         : KESTRO_XML_ELEMENT_CLASS(ZAV_COMMON_XML_ENUM_X, tag, ZAV_XML_TYPE_NONE, ZAV_XML_EXIST_SYSTEM,
//                                    "", "", nullptr) {
//       register_child_lists({{ZAV_COMMON_XML_ENUM_Y, "y", KESTRO_XML_COUNT_ANY, &y}});
//       register_attributes({{"count", ZAV_XML_TYPE_DWORD, ZAV_XML_EXIST_OPTIONAL, "0", "", &attribute.count}});
//       init_check();
//     }
//     std::vector<ZAV_COMMON_XML_VOREN_ASSEMBLER_Y*> y;
//     struct { uint32_t count; } attribute;
//   };
//
// Tracking: an element made with new registers itself with the allocation
// tracker as it is constructed and withdraws as it is destroyed; elements on
// the stack, members and array elements are not registered, so a bulk
// release never frees them. The destructor releases the attached children
// through the tracker's release path (KESTRO_RELEASE_OBJECT) before the base
// destructor runs, so a child that a bulk release already freed is not freed
// again.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "zav_common_xml_export.h"

// Count rules of the child lists.
inline const ZAV_COMMON_XML_COUNT_SPEC KESTRO_XML_COUNT_ONE{{1}};
inline const ZAV_COMMON_XML_COUNT_SPEC KESTRO_XML_COUNT_ZERO_OR_ONE{{0, 1}};
inline const ZAV_COMMON_XML_COUNT_SPEC KESTRO_XML_COUNT_ZERO_TO_TWO{{0, 2}};
inline const ZAV_COMMON_XML_COUNT_SPEC KESTRO_XML_COUNT_ONE_TO_FOUR{{1, 4}};
inline const ZAV_COMMON_XML_COUNT_SPEC KESTRO_XML_COUNT_ANY{{0}, {0xFFFFFFFF}};

// One row of a class's attribute table. The field's C++ type says which
// value types it can hold; a row whose type does not fit its field is an
// internal error.
struct KESTRO_XML_ATTRIBUTE {
  KESTRO_XML_ATTRIBUTE(const char* name, uint8_t type, uint8_t exist, const char* default_text, const char* choices,
                       bool* field)
      : KESTRO_XML_ATTRIBUTE(name, type, exist, default_text, choices, field, ZAV_XML_TYPE_BOOL) {}
  KESTRO_XML_ATTRIBUTE(const char* name, uint8_t type, uint8_t exist, const char* default_text, const char* choices,
                       ZAV_XML_BOOL* field)
      : KESTRO_XML_ATTRIBUTE(name, type, exist, default_text, choices, field, ZAV_XML_TYPE_TRISTATE) {}
  KESTRO_XML_ATTRIBUTE(const char* name, uint8_t type, uint8_t exist, const char* default_text, const char* choices,
                       uint32_t* field)
      : KESTRO_XML_ATTRIBUTE(name, type, exist, default_text, choices, field, ZAV_XML_TYPE_DWORD) {}
  KESTRO_XML_ATTRIBUTE(const char* name, uint8_t type, uint8_t exist, const char* default_text, const char* choices,
                       ZAV_COMMON_XML_ENUM* field)
      : KESTRO_XML_ATTRIBUTE(name, type, exist, default_text, choices, field, ZAV_XML_TYPE_ENUM) {}
  KESTRO_XML_ATTRIBUTE(const char* name, uint8_t type, uint8_t exist, const char* default_text, const char* choices,
                       std::string* field)
      : KESTRO_XML_ATTRIBUTE(name, type, exist, default_text, choices, field, ZAV_XML_TYPE_STRING) {}
  KESTRO_XML_ATTRIBUTE(const char* name, uint8_t type, uint8_t exist, const char* default_text, const char* choices,
                       ZAV_XML_BYTES* field)
      : KESTRO_XML_ATTRIBUTE(name, type, exist, default_text, choices, field, ZAV_XML_TYPE_BYTES) {}
  // No field: only the pseudo attributes may be registered so (the
  // descriptor refuses any other).
  KESTRO_XML_ATTRIBUTE(const char* name, uint8_t type, uint8_t exist, const char* default_text, const char* choices,
                       std::nullptr_t)
      : KESTRO_XML_ATTRIBUTE(name, type, exist, default_text, choices, nullptr, ZAV_XML_TYPE_NONE) {}

  const char* name;
  uint8_t type;
  uint8_t exist;
  const char* default_text;
  const char* choices;
  void* field;
  // The value type the field's storage is made for.
  uint8_t storage;

 private:
  KESTRO_XML_ATTRIBUTE(const char* name_text, uint8_t value_type, uint8_t value_exist, const char* default_value,
                       const char* choice_text, void* value_field, uint8_t field_storage)
      : name(name_text),
        type(value_type),
        exist(value_exist),
        default_text(default_value),
        choices(choice_text),
        field(value_field),
        storage(field_storage) {}
};

// Adds to, drops from or empties one typed list, whatever its child class.
struct KESTRO_XML_LIST_OPS {
  void (*add)(void* list, ZAV_COMMON_XML_ELEMENT* child, bool at_back);
  // False when the list is empty.
  bool (*remove)(void* list, bool at_back);
  void (*clear)(void* list);
};

template <class CHILD>
const KESTRO_XML_LIST_OPS* kestro_xml_list_ops() {
  static const KESTRO_XML_LIST_OPS ops = {[](void* list, ZAV_COMMON_XML_ELEMENT* child, bool at_back) {
                                            std::vector<CHILD*>& typed = *static_cast<std::vector<CHILD*>*>(list);
                                            CHILD* item = static_cast<CHILD*>(child);
                                            if (at_back)
                                              typed.push_back(item);
                                            else
                                              typed.insert(typed.begin(), item);
                                          },
                                          [](void* list, bool at_back) {
                                            std::vector<CHILD*>& typed = *static_cast<std::vector<CHILD*>*>(list);
                                            if (typed.empty()) return false;
                                            if (at_back)
                                              typed.pop_back();
                                            else
                                              typed.erase(typed.begin());
                                            return true;
                                          },
                                          [](void* list) { static_cast<std::vector<CHILD*>*>(list)->clear(); }};
  return &ops;
}

// One row of a class's child table: the child class, the list's name, its
// count rule and the list itself.
struct KESTRO_XML_CHILD_LIST {
  template <class CHILD>
  KESTRO_XML_CHILD_LIST(ZAV_COMMON_XML_ENUM child_type, const char* list_name,
                        const ZAV_COMMON_XML_COUNT_SPEC& count_rule, std::vector<CHILD*>* typed_list)
      : child_class(child_type),
        name(list_name),
        rule(&count_rule),
        list(typed_list),
        ops(kestro_xml_list_ops<CHILD>()) {
    static_assert(std::is_base_of<ZAV_COMMON_XML_ELEMENT, CHILD>::value, "typed lists hold elements");
  }

  ZAV_COMMON_XML_ENUM child_class;
  const char* name;
  const ZAV_COMMON_XML_COUNT_SPEC* rule;
  void* list;
  const KESTRO_XML_LIST_OPS* ops;
};

class KESTRO_XML_ELEMENT_CLASS : public ZAV_COMMON_XML_ELEMENT {
 public:
  // Elements made with new are known here, so that only they register with
  // the tracker.
  static void* operator new(std::size_t size);
  static void operator delete(void* ptr);

  // Every typed list in table order, then the base.
  void check_child_count() override;
  void clear_child_groups() override;
  // The typed list of the child's class: add at the front or back, or drop
  // the front or back entry (not searched: the base asks for a removal only
  // when the child is at that end). A class without such a list refuses the
  // child.
  void group_child(ZAV_COMMON_XML_ELEMENT* child, bool remove, bool at_back) override;

 protected:
  KESTRO_XML_ELEMENT_CLASS(ZAV_COMMON_XML_ENUM class_type, ZAV_COMMON_XML_ENUM tag, uint8_t value_type,
                           uint8_t value_exist, const std::string& value_default, const std::string& value_choices,
                           void* value_ptr);
  ~KESTRO_XML_ELEMENT_CLASS() override;

  // Appends one descriptor per row, in row order, after the three pseudo
  // attributes.
  void register_attributes(std::initializer_list<KESTRO_XML_ATTRIBUTE> rows);
  // The typed lists, in the order check_child_count checks them.
  void register_child_lists(std::initializer_list<KESTRO_XML_CHILD_LIST> lists);

 private:
  std::vector<KESTRO_XML_CHILD_LIST> m_child_lists;
  bool m_tracked;
};
