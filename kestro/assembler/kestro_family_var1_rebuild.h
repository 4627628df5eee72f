// The child-list rebuild that the section expansions share: children are
// detached one at a time, what stands in a child's place is appended, and
// the child itself stays or is released. Elements detached or made but not
// yet handed back to the section are released on an internal error.
// Internal to the assembler's sources.
#pragma once
#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestro_common.h"
#include "zav_common_xml_export.h"

namespace family_var1_rebuild {

struct ELEMENT_RELEASE {
  void operator()(ZAV_COMMON_XML_ELEMENT* element) const { ZAV_COMMON_XML_ELEMENT::release(element); }
};
typedef std::unique_ptr<ZAV_COMMON_XML_ELEMENT, ELEMENT_RELEASE> ELEMENT_PTR;

// The new child list of a section being rebuilt; on an internal error the
// elements gathered so far go with it.
struct NEW_CHILDS {
  std::vector<ZAV_COMMON_XML_ELEMENT*> childs;
  NEW_CHILDS() = default;
  NEW_CHILDS(const NEW_CHILDS&) = delete;
  NEW_CHILDS& operator=(const NEW_CHILDS&) = delete;
  ~NEW_CHILDS() {
    for (ZAV_COMMON_XML_ELEMENT* child : childs) ZAV_COMMON_XML_ELEMENT::release(child);
  }
  template <class T>
  void append(const std::vector<T*>& elements) {
    childs.insert(childs.end(), elements.begin(), elements.end());
  }
};

// Takes the section's children one by one, hands each to `handle` (which
// appends what stands in its place and returns true to keep the child
// itself), and puts the new list in place.
inline void rebuild_childs(ZAV_COMMON_XML_ELEMENT* section, NEW_CHILDS& new_childs,
                           const std::function<bool(ZAV_COMMON_XML_ELEMENT*, NEW_CHILDS&)>& handle) {
  while (section->get_child_count() > 0) {
    ELEMENT_PTR child(section->get_element(ZAV_COMMON_XML_ENUM__INVALID__, 0));
    section->remove_child(child.get());
    if (handle(child.get(), new_childs)) new_childs.childs.push_back(child.release());
  }
  KESTRO_CHECK_MSG(section->get_child_count() == 0 && new_childs.childs.size() != 0, "%s",
                   "section->get_child_count() == 0 && new_childs.size() != 0");
  section->set_childs(new_childs.childs);
  new_childs.childs.clear();
}

// The tag's name in upper case, as messages name data kinds.
inline std::string upper_tag_name(ZAV_COMMON_XML_ENUM tag) {
  std::string name = ZAV_COMMON_XML::get_enum_name(tag);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return name;
}

}  // namespace family_var1_rebuild
