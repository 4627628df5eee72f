// The description element base: descriptors, text forms, children.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "rux_mem.h"
#include "rux_msg.h"
#include "zav_common.h"
#include "zav_common_xml_export.h"

namespace {

// Failures of this unit name the unit the element classes are declared in.
const char* const XML_EXPORT_FILE = "zav_common_xml_export";

// Marked noreturn, so callers rely on the report not coming back, for example get_attribute_index,
// which ends without a return. The line passed is this unit's own line.
[[noreturn]] void fail(const std::string& text, int line) {
  MSG_INTERNAL_ERROR::report(text.c_str(), "KESTRO", XML_EXPORT_FILE, line);
}
// The stringised condition becomes the report text, so a failure names the exact rule broken, e.g.
// "index < m_size".
#define XML_CHECK(cond) \
  if (!(cond)) fail(#cond, __LINE__)

// When set, release hands elements to this hook instead of deleting them; null means plain delete.
// It is process-wide, not per element.
ZAV_COMMON_XML_RELEASE g_release_hook = nullptr;

// Every element gets a descriptor for each of these names (see the constructor). check requires
// these descriptors to have no field pointer and every other descriptor to have one.
const char* const PSEUDO_NAMES[3] = {"__if_continue__", "__if_skip__", "__hidden__"};

bool is_pseudo_name(const std::string& name) {
  for (const char* pseudo : PSEUDO_NAMES)
    if (name == pseudo) return true;
  return false;
}

// Built from the X-macro list in declaration order, so names[i] is the text of the enum value i.
const std::vector<std::string>& enum_names() {
  static const std::vector<std::string> names = {
#define ZAV_COMMON_XML_ENUM_ITEM(name) #name,
#include "zav_common_xml_enum.def"
#undef ZAV_COMMON_XML_ENUM_ITEM
  };
  return names;
}

const std::unordered_map<std::string, ZAV_COMMON_XML_ENUM>& enum_values() {
  static const std::unordered_map<std::string, ZAV_COMMON_XML_ENUM> values = [] {
    std::unordered_map<std::string, ZAV_COMMON_XML_ENUM> map;
    const std::vector<std::string>& names = enum_names();
    // emplace keeps the first index if the list repeats a name, so a repeated name always maps to
    // its earliest value.
    for (size_t i = 0; i < names.size(); ++i) map.emplace(names[i], static_cast<ZAV_COMMON_XML_ENUM>(i));
    return map;
  }();
  return values;
}

// True when `name` is one of the "|"-separated choices.
bool in_choices(const std::string& choices, const std::string& name) {
  // Walks each segment between bars. `start <= size` lets an empty last segment after a trailing
  // bar be tested. Example: choices "A|B", name "B": the segment [0,1) "A" fails, start becomes 2,
  // and the segment [2,3) "B" matches.
  size_t start = 0;
  while (start <= choices.size()) {
    size_t bar = choices.find('|', start);
    size_t end = bar == std::string::npos ? choices.size() : bar;
    if (end - start == name.size() && choices.compare(start, end - start, name) == 0) return true;
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return false;
}

std::string trimmed(const std::string& text) {
  // Text that is all blanks, or empty, gives an empty string.
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// The count rule as a range; false for a shape that is none of the three.
bool count_range(const ZAV_COMMON_XML_COUNT_SPEC& spec, uint32_t& min, uint32_t& max) {
  // The three accepted shapes are {{n}} for exactly n, {{min,max}}, and {{min},{max}}. Example:
  // {{1},{0xFFFFFFFF}} gives 1 to 0xFFFFFFFF, which check_count prints as "at least 1". A range
  // with min above max is refused as well.
  if (spec.size() == 1 && spec[0].size() == 1) {
    min = max = spec[0][0];
  } else if (spec.size() == 1 && spec[0].size() == 2) {
    min = spec[0][0];
    max = spec[0][1];
  } else if (spec.size() == 2 && spec[0].size() == 1 && spec[1].size() == 1) {
    min = spec[0][0];
    max = spec[1][0];
  } else {
    return false;
  }
  return min <= max;
}

}  // namespace

// ---------------------------------------------------------------------------
// Descriptor

ZAV_COMMON_XML_ATTRIBUTE_INFO::ZAV_COMMON_XML_ATTRIBUTE_INFO(const std::string& name_text,
                                                             const std::string& value_text,
                                                             const std::string& default_text,
                                                             const std::string& choice_text, uint8_t value_type,
                                                             uint8_t value_exist, void* field)
    : ZAV_COMMON_XML_ATTRIBUTE_INFO(shared_text(name_text), shared_text(default_text), shared_text(choice_text),
                                    value_type, value_exist, field, true) {
  // The checked constructor has already run check, so only the stored text and its given flag
  // remain; empty text counts as not given.
  value = value_text;
  given = !value_text.empty();
}

ZAV_COMMON_XML_ATTRIBUTE_INFO::ZAV_COMMON_XML_ATTRIBUTE_INFO(const char* name_text, const char* default_text,
                                                             const char* choice_text, uint8_t value_type,
                                                             uint8_t value_exist, void* field)
    : ZAV_COMMON_XML_ATTRIBUTE_INFO(shared_text(name_text), shared_text(default_text), shared_text(choice_text),
                                    value_type, value_exist, field, true) {}

// The target of the other constructors. `checked` false skips check for callers that vouch for the
// descriptor themselves, such as the element's own value and pseudo names.
ZAV_COMMON_XML_ATTRIBUTE_INFO::ZAV_COMMON_XML_ATTRIBUTE_INFO(const std::string& shared_name,
                                                             const std::string& shared_default,
                                                             const std::string& shared_choices, uint8_t value_type,
                                                             uint8_t value_exist, void* field, bool checked)
    : name(shared_name),
      default_value(shared_default),
      choices(shared_choices),
      type(value_type),
      exist(value_exist),
      ptr(field) {
  if (checked) check();
}

// Each rule fails with the condition that should have held, e.g. "ptr != NULL" for an ordinary
// attribute built with no field.
void ZAV_COMMON_XML_ATTRIBUTE_INFO::check() const {
  if (name.empty()) fail("name.size()", __LINE__);
  if (type >= ZAV_XML_TYPE_INVALID) fail("type < ZAV_XML_TYPE_INVALID", __LINE__);
  if (exist >= ZAV_XML_EXIST_INVALID) fail("exist < ZAV_XML_EXIST_INVALID", __LINE__);
  if (is_pseudo_name(name)) {
    if (ptr != nullptr) fail("ptr == NULL", __LINE__);
  } else if (ptr == nullptr) {
    fail("ptr != NULL", __LINE__);
  }
}

namespace {

// The lock guards both containers, since shared_text may be called from any thread.
struct SHARED_TEXTS {
  std::mutex lock;
  // Node-based: the texts never move.
  std::unordered_set<std::string> texts;
  // Address of a caller's text to its shared copy; the text is compared on
  // every hit, since an address may be reused for other text.
  std::unordered_map<const char*, const std::string*> by_address;
};

// Allocated and never freed, so references handed out stay valid even during static destruction.
SHARED_TEXTS& shared_texts() {
  // Never destroyed: elements may outlive static destruction.
  static SHARED_TEXTS* texts = new SHARED_TEXTS();
  return *texts;
}

}  // namespace

// Interns the text: equal texts always yield the same string object, which lives for the process.
// Equal addresses therefore mean equal texts, and apply_default caches by address.
const std::string& ZAV_COMMON_XML_ATTRIBUTE_INFO::shared_text(const std::string& text) {
  SHARED_TEXTS& shared = shared_texts();
  std::lock_guard<std::mutex> hold(shared.lock);
  return *shared.texts.insert(text).first;
}

const std::string& ZAV_COMMON_XML_ATTRIBUTE_INFO::shared_text(const char* text) {
  if (text == nullptr) text = "";
  SHARED_TEXTS& shared = shared_texts();
  std::lock_guard<std::mutex> hold(shared.lock);
  // Fast path keyed by the caller's pointer. The contents are still compared, so a reused address
  // with new text misses and its entry is overwritten below.
  auto found = shared.by_address.find(text);
  if (found != shared.by_address.end() && *found->second == text) return *found->second;
  const std::string* copy = &*shared.texts.insert(std::string(text)).first;
  shared.by_address[text] = copy;
  return *copy;
}

namespace {

// The shared copy of a text that elements are built with again and again
// (a class passes the same default and choices for every element): the last
// few found are remembered per thread, so that most elements take no lock.
const std::string& recent_shared_text(const std::string& text) {
  // Empty text is answered from one static reference and never touches the cache or the lock.
  static const std::string& empty = ZAV_COMMON_XML_ATTRIBUTE_INFO::shared_text(std::string());
  if (text.empty()) return empty;
  constexpr size_t SLOTS = 8;
  // An 8-slot ring per thread: `next` cycles 0 to 7 and overwrites the oldest entry. A hit needs
  // no lock because every slot points at an interned text that never moves or dies.
  thread_local const std::string* recent[SLOTS] = {};
  thread_local size_t next = 0;
  for (const std::string* known : recent)
    if (known != nullptr && *known == text) return *known;
  const std::string& shared = ZAV_COMMON_XML_ATTRIBUTE_INFO::shared_text(text);
  recent[next] = &shared;
  next = (next + 1) % SLOTS;
  return shared;
}

}  // namespace

// ---------------------------------------------------------------------------
// Descriptor list

ZAV_COMMON_XML_ATTRIBUTE_LIST::~ZAV_COMMON_XML_ATTRIBUTE_LIST() {
  // Items are built in raw storage, so each is destroyed by hand. The heap block is freed only
  // when capacity grew past INLINE; below that the storage is inline.
  for (size_t i = 0; i < m_size; ++i) m_items[i].~ZAV_COMMON_XML_ATTRIBUTE_INFO();
  if (m_capacity > INLINE) ::operator delete(m_items);
}

// Never shrinks. Items are moved into new raw storage and the old ones destroyed. The
// static_assert guarantees that no move can throw and leave the list half moved.
void ZAV_COMMON_XML_ATTRIBUTE_LIST::reserve(size_t count) {
  if (count <= m_capacity) return;
  auto* items =
      static_cast<ZAV_COMMON_XML_ATTRIBUTE_INFO*>(::operator new(count * sizeof(ZAV_COMMON_XML_ATTRIBUTE_INFO)));
  static_assert(std::is_nothrow_move_constructible<ZAV_COMMON_XML_ATTRIBUTE_INFO>::value, "a move cannot fail halfway");
  for (size_t i = 0; i < m_size; ++i) {
    new (items + i) ZAV_COMMON_XML_ATTRIBUTE_INFO(std::move(m_items[i]));
    m_items[i].~ZAV_COMMON_XML_ATTRIBUTE_INFO();
  }
  if (m_capacity > INLINE) ::operator delete(m_items);
  m_items = items;
  m_capacity = count;
}

ZAV_COMMON_XML_ATTRIBUTE_INFO& ZAV_COMMON_XML_ATTRIBUTE_LIST::at(size_t index) {
  // A bounds check that reports instead of reading past the last item.
  XML_CHECK(index < m_size);
  return m_items[index];
}

const ZAV_COMMON_XML_ATTRIBUTE_INFO& ZAV_COMMON_XML_ATTRIBUTE_LIST::at(size_t index) const {
  XML_CHECK(index < m_size);
  return m_items[index];
}

// ---------------------------------------------------------------------------
// Text forms

bool ZAV_COMMON_XML_ELEMENT::convert_text(const ZAV_COMMON_XML_ATTRIBUTE_INFO& attribute, std::string& text,
                                          bool as_default, std::string& error) {
  // Parses `text` by the descriptor's type, writes the field only when there is one, and for bool,
  // tristate and enum rewrites `text` in canonical form. On failure `error` is set and the field
  // is left untouched. `as_default` also accepts "true"/"false" and skips the choices check.
  void* field = attribute.ptr;
  switch (attribute.type) {
    case ZAV_XML_TYPE_NONE:
      // A descriptor with no value accepts only blank text.
      if (!trimmed(text).empty()) {
        error = "carries no value";
        return false;
      }
      return true;
    case ZAV_XML_TYPE_BOOL: {
      std::string word = trimmed(text);
      bool on;
      // Example: " ON " is stored as true with the text "ON"; "true" passes only as a default.
      if (word == "ON" || (as_default && word == "true")) {
        on = true;
      } else if (word == "OFF" || (as_default && word == "false")) {
        on = false;
      } else {
        error = "\"" + text + "\" is not ON or OFF";
        return false;
      }
      if (field != nullptr) *static_cast<bool*>(field) = on;
      text = on ? "ON" : "OFF";
      return true;
    }
    case ZAV_XML_TYPE_TRISTATE: {
      std::string word = trimmed(text);
      ZAV_XML_BOOL state;
      if (word == "ON" || (as_default && word == "true")) {
        state = ZAV_XML_BOOL_TRUE;
      } else if (word == "OFF" || (as_default && word == "false")) {
        state = ZAV_XML_BOOL_FALSE;
      } else if (word == "tristate") {
        state = ZAV_XML_BOOL_TRISTATE;
      } else {
        error = "\"" + text + "\" is not ON, OFF or tristate";
        return false;
      }
      if (field != nullptr) *static_cast<ZAV_XML_BOOL*>(field) = state;
      text = state == ZAV_XML_BOOL_TRUE ? "ON" : state == ZAV_XML_BOOL_FALSE ? "OFF" : "tristate";
      return true;
    }
    case ZAV_XML_TYPE_DWORD: {
      bool valid = false;
      std::string reason;
      DWORD number = ZAV_COMMON::convert_string_to_dword(text, true, &valid, &reason, true);
      // "-1" is the one negative text: it stands for all ones.
      if (valid && text[text.find_first_not_of(" \t\r\n")] == '-' && trimmed(text) != "-1") {
        valid = false;
        reason = "negative number";
      }
      if (!valid) {
        error = "\"" + text + "\" is not a 32-bit number (" + reason + ")";
        return false;
      }
      if (field != nullptr) *static_cast<uint32_t*>(field) = number;
      return true;
    }
    case ZAV_XML_TYPE_STRING:
    case ZAV_XML_TYPE_LABEL:
      // Strings and labels are stored exactly as given, blanks included.
      if (field != nullptr) *static_cast<std::string*>(field) = text;
      return true;
    case ZAV_XML_TYPE_BYTES: {
      uint8_t* bytes = nullptr;
      uint32_t count = 0;
      // Blank text leaves a null buffer and a count of 0, so the field is cleared rather than
      // refused.
      if (!trimmed(text).empty()) {
        std::string reason;
        bytes = ZAV_COMMON::convert_standard_hex_string_to_byte_array(text, 0, &count, false, &reason);
        if (bytes == nullptr) {
          error = "\"" + text + "\" is not hexadecimal bytes (" + reason + ")";
          return false;
        }
      }
      if (field != nullptr) {
        ZAV_XML_BYTES* storage = static_cast<ZAV_XML_BYTES*>(field);
        // The field owns its buffer: the old one is freed before the new one is stored. Without a
        // field, the freshly converted bytes are freed at once.
        delete[] storage->buffer;
        storage->buffer = bytes;
        storage->length = count;
      } else {
        delete[] bytes;
      }
      return true;
    }
    case ZAV_XML_TYPE_ENUM: {
      std::string word = trimmed(text);
      ZAV_COMMON_XML_ENUM value = ZAV_COMMON_XML::get_enum_value(word);
      if (value == ZAV_COMMON_XML_ENUM__MAX__) {
        error = "\"" + text + "\" is not a known name";
        return false;
      }
      // The name must be known at all, and for a non-default it must also appear in the choices,
      // when any are set.
      if (!as_default && !attribute.choices.empty() && !in_choices(attribute.choices, word)) {
        error = "\"" + text + "\" is not one of " + attribute.choices;
        return false;
      }
      if (field != nullptr) *static_cast<ZAV_COMMON_XML_ENUM*>(field) = value;
      text = word;
      return true;
    }
    default:
      // Any type without a case here fails, so a new type must get a text form before it can be
      // written.
      error = stl_sprintf("type %u has no text form", static_cast<unsigned>(attribute.type));
      return false;
  }
}

// ---------------------------------------------------------------------------
// Element

ZAV_COMMON_XML_ELEMENT::ZAV_COMMON_XML_ELEMENT(ZAV_COMMON_XML_ENUM class_type, ZAV_COMMON_XML_ENUM tag,
                                               uint8_t value_type, uint8_t value_exist,
                                               const std::string& value_default, const std::string& value_choices,
                                               void* value_ptr)
    : info{class_type, tag},
      m_value(ZAV_COMMON_XML_ATTRIBUTE_INFO::shared_text(""), recent_shared_text(value_default),
              recent_shared_text(value_choices), value_type, value_exist, value_ptr, false) {
  // The value descriptor is built unchecked with an empty name. set_attribute_text uses that empty
  // name to tell the element's value from an attribute.
  XML_CHECK(class_type < ZAV_COMMON_XML_ENUM__MAX__ && tag < ZAV_COMMON_XML_ENUM__MAX__);
  XML_CHECK(value_type < ZAV_XML_TYPE_INVALID);
  XML_CHECK(value_exist < ZAV_XML_EXIST_INVALID);
  // A value type of NONE goes with no field and any other type needs one, so m_value.ptr shows
  // whether the element carries a value.
  XML_CHECK((value_type == ZAV_XML_TYPE_NONE) == (value_ptr == nullptr));
  // Static pointers to the interned pseudo names are built once per process; the static
  // initialisation is thread-safe.
  static const std::string* const pseudo_names[3] = {&ZAV_COMMON_XML_ATTRIBUTE_INFO::shared_text(PSEUDO_NAMES[0]),
                                                     &ZAV_COMMON_XML_ATTRIBUTE_INFO::shared_text(PSEUDO_NAMES[1]),
                                                     &ZAV_COMMON_XML_ATTRIBUTE_INFO::shared_text(PSEUDO_NAMES[2])};
  static const std::string& empty = ZAV_COMMON_XML_ATTRIBUTE_INFO::shared_text("");
  // Checked once here: they cannot be broken.
  for (const std::string* pseudo : pseudo_names)
    attribute_info.push_back(ZAV_COMMON_XML_ATTRIBUTE_INFO(*pseudo, empty, empty, ZAV_XML_TYPE_STRING,
                                                           ZAV_XML_EXIST_OPTIONAL, nullptr, false));
}

// The caller must pass texts that are already shared and a descriptor it knows is valid, because
// check is skipped.
void ZAV_COMMON_XML_ELEMENT::append_checked_attribute(const std::string& shared_name, const std::string& shared_default,
                                                      const std::string& shared_choices, uint8_t type, uint8_t exist,
                                                      void* field) {
  attribute_info.push_back(
      ZAV_COMMON_XML_ATTRIBUTE_INFO(shared_name, shared_default, shared_choices, type, exist, field, false));
}

ZAV_COMMON_XML_ELEMENT::~ZAV_COMMON_XML_ELEMENT() {
  // The list is emptied before the children are released, so a release hook that reaches this
  // parent finds no children left.
  std::vector<ZAV_COMMON_XML_ELEMENT*> childs;
  childs.swap(m_childs);
  for (ZAV_COMMON_XML_ELEMENT* child : childs) release(child);
}

void ZAV_COMMON_XML_ELEMENT::release(ZAV_COMMON_XML_ELEMENT* element) {
  // A null element is ignored.
  if (element == nullptr) return;
  if (g_release_hook != nullptr)
    g_release_hook(element);
  else
    delete element;
}

void ZAV_COMMON_XML_ELEMENT::set_release_hook(ZAV_COMMON_XML_RELEASE hook) { g_release_hook = hook; }

namespace {

// Sets the field of a descriptor to its default. Every element of a class
// takes the same defaults, so the common forms skip the text conversion:
// booleans and texts are set directly, and numbers and names are converted
// once per default text (a shared text: its address is its identity).
bool apply_default(const ZAV_COMMON_XML_ATTRIBUTE_INFO& attribute, std::string& error) {
  const std::string& text = attribute.default_value;
  switch (attribute.type) {
    case ZAV_XML_TYPE_BOOL:
    case ZAV_XML_TYPE_TRISTATE: {
      // Maps "ON"/"true" to 1, "OFF"/"false" to 0, and "tristate" (tristate type only) to 2. Any
      // other text gives -1 and falls to convert_text below, which reports it; a bool default
      // "tristate" fails that way.
      int state = text == "ON" || text == "true"                                  ? 1
                  : text == "OFF" || text == "false"                              ? 0
                  : attribute.type == ZAV_XML_TYPE_TRISTATE && text == "tristate" ? 2
                                                                                  : -1;
      if (state < 0) break;
      if (attribute.type == ZAV_XML_TYPE_BOOL)
        *static_cast<bool*>(attribute.ptr) = state == 1;
      else
        *static_cast<ZAV_XML_BOOL*>(attribute.ptr) = static_cast<ZAV_XML_BOOL>(state);
      return true;
    }
    case ZAV_XML_TYPE_STRING:
    case ZAV_XML_TYPE_LABEL:
      *static_cast<std::string*>(attribute.ptr) = text;
      return true;
    case ZAV_XML_TYPE_DWORD:
    case ZAV_XML_TYPE_ENUM: {
      // Two caches per thread, 0 for numbers and 1 for enum names, keyed by the default text's
      // address, which is valid because default texts are interned. On a miss convert_text writes
      // the field, and the number is read back from the field to be cached.
      thread_local std::unordered_map<const std::string*, uint32_t> converted[2];
      std::unordered_map<const std::string*, uint32_t>& cache = converted[attribute.type == ZAV_XML_TYPE_ENUM];
      auto found = cache.find(&text);
      if (found == cache.end()) {
        std::string copy = text;
        if (!ZAV_COMMON_XML_ELEMENT::convert_text(attribute, copy, true, error)) return false;
        uint32_t number = attribute.type == ZAV_XML_TYPE_ENUM
                              ? static_cast<uint32_t>(*static_cast<ZAV_COMMON_XML_ENUM*>(attribute.ptr))
                              : *static_cast<uint32_t*>(attribute.ptr);
        cache.emplace(&text, number);
        return true;
      }
      if (attribute.type == ZAV_XML_TYPE_ENUM)
        *static_cast<ZAV_COMMON_XML_ENUM*>(attribute.ptr) = static_cast<ZAV_COMMON_XML_ENUM>(found->second);
      else
        *static_cast<uint32_t*>(attribute.ptr) = found->second;
      return true;
    }
    default:
      break;
  }
  // Bytes, unknown types and unrecognised bool texts take the full conversion, which also sets
  // `error` on failure.
  std::string copy = text;
  return ZAV_COMMON_XML_ELEMENT::convert_text(attribute, copy, true, error);
}

}  // namespace

// Resets every descriptor to "not given" and writes each field its default. Descriptors with no
// field, such as the pseudo names, are only reset. A bad default fails with the element's name.
void ZAV_COMMON_XML_ELEMENT::init_check() {
  std::string error;
  for (ZAV_COMMON_XML_ATTRIBUTE_INFO& attribute : attribute_info) {
    attribute.value.clear();
    attribute.given = false;
    if (attribute.ptr == nullptr) continue;
    if (!apply_default(attribute, error))
      fail(stl_sprintf("Default of attribute \"%s\" of element \"%s\": %s", attribute.name.c_str(),
                       ZAV_COMMON_XML::get_enum_name(info.sub_class_type).c_str(), error.c_str()),
           __LINE__);
  }
  m_value.value.clear();
  m_value.given = false;
  if (m_value.ptr != nullptr) {
    if (!apply_default(m_value, error))
      fail(stl_sprintf("Default value of element \"%s\": %s",
                       ZAV_COMMON_XML::get_enum_name(info.sub_class_type).c_str(), error.c_str()),
           __LINE__);
  }
}

// These do nothing here; add_child, remove_child and regroup_all call them so that an element
// keeping typed child lists can keep those lists in step.
void ZAV_COMMON_XML_ELEMENT::check_child_count() {}

void ZAV_COMMON_XML_ELEMENT::clear_child_groups() {}

void ZAV_COMMON_XML_ELEMENT::group_child(ZAV_COMMON_XML_ELEMENT*, bool, bool) {}

// Counts children by class_type. Example: spec {{2}} with 3 such children fails with "expected
// exactly 2".
void ZAV_COMMON_XML_ELEMENT::check_count(ZAV_COMMON_XML_ENUM child_class, const ZAV_COMMON_XML_COUNT_SPEC& spec) {
  uint32_t min = 0;
  uint32_t max = 0;
  if (!count_range(spec, min, max))
    fail(stl_sprintf("Invalid count rule for child element \"%s\" of element \"%s\"",
                     ZAV_COMMON_XML::get_enum_name(child_class).c_str(),
                     ZAV_COMMON_XML::get_enum_name(info.sub_class_type).c_str()),
         __LINE__);
  uint32_t count = get_child_count(child_class, true);
  if (count >= min && count <= max) return;
  std::string rule = min == max          ? stl_sprintf("exactly %u", min)
                     : max == 0xFFFFFFFF ? stl_sprintf("at least %u", min)
                                         : stl_sprintf("%u to %u", min, max);
  fail(stl_sprintf("Element \"%s\" has %u child element(s) \"%s\", expected %s",
                   ZAV_COMMON_XML::get_enum_name(info.sub_class_type).c_str(), count,
                   ZAV_COMMON_XML::get_enum_name(child_class).c_str(), rule.c_str()),
       __LINE__);
}

// Moves the child pointers out and leaves m_childs empty. The children are not released, so the
// caller now owns them.
std::vector<ZAV_COMMON_XML_ELEMENT*> ZAV_COMMON_XML_ELEMENT::take_childs() {
  std::vector<ZAV_COMMON_XML_ELEMENT*> childs;
  childs.swap(m_childs);
  return childs;
}

// Rebuilds the typed lists in the order of m_childs.
void ZAV_COMMON_XML_ELEMENT::regroup_all() {
  clear_child_groups();
  for (ZAV_COMMON_XML_ELEMENT* child : m_childs) group_child(child, false, true);
}

void ZAV_COMMON_XML_ELEMENT::add_child(ZAV_COMMON_XML_ELEMENT* child, ZAV_COMMON_XML_ELEMENT* before) {
  XML_CHECK(child != nullptr && child != this);
  // With no `before` the child is appended, which also makes it the last of its class.
  if (before == nullptr) {
    // Appended: the last of its class too.
    group_child(child, false, true);
    m_childs.push_back(child);
    return;
  }
  auto at = std::find(m_childs.begin(), m_childs.end(), before);
  XML_CHECK(at != m_childs.end());
  ZAV_COMMON_XML_ENUM child_class = child->info.class_type;
  auto same_class = [child_class](const ZAV_COMMON_XML_ELEMENT* e) { return e->info.class_type == child_class; };
  // If no child of the same class sits at or after `before`, the new child ends its class and goes
  // to the back of the typed list. If none sits before it, it starts its class and goes to the
  // front. Example: A1 B1 A2 with A3 placed before B1 finds A1 before and A2 after, so the lists
  // are rebuilt.
  bool none_before = std::none_of(m_childs.begin(), at, same_class);
  bool none_after = std::none_of(at, m_childs.end(), same_class);
  if (none_after) {
    group_child(child, false, true);
    m_childs.insert(at, child);
  } else if (none_before) {
    group_child(child, false, false);
    m_childs.insert(at, child);
  } else {
    // In the middle of its class: the typed lists are rebuilt in order. The
    // first call refuses a child the class does not accept before anything
    // changes.
    group_child(child, false, true);
    m_childs.insert(at, child);
    regroup_all();
  }
}

void ZAV_COMMON_XML_ELEMENT::remove_child(ZAV_COMMON_XML_ELEMENT* child, bool release_child) {
  XML_CHECK(child != nullptr);
  auto at = std::find(m_childs.begin(), m_childs.end(), child);
  XML_CHECK(at != m_childs.end());
  ZAV_COMMON_XML_ENUM child_class = child->info.class_type;
  auto same_class = [child_class](const ZAV_COMMON_XML_ELEMENT* e) { return e->info.class_type == child_class; };
  // `first`/`last` tell whether the child is at one end of its class among the children; only then
  // can a single front or back drop keep the typed list right.
  bool first = std::none_of(m_childs.begin(), at, same_class);
  bool last = std::none_of(at + 1, m_childs.end(), same_class);
  // group_child drops the front or back entry whatever child it is given,
  // so it is asked only for a child at one end of its class's list.
  if (first) {
    group_child(child, true, false);
    m_childs.erase(at);
  } else if (last) {
    group_child(child, true, true);
    m_childs.erase(at);
  } else {
    m_childs.erase(at);
    regroup_all();
  }
  // A child that is not released is left to the caller.
  if (release_child) release(child);
}

void ZAV_COMMON_XML_ELEMENT::ungroup_all_child() {
  m_childs.clear();
  clear_child_groups();
}

void ZAV_COMMON_XML_ELEMENT::set_childs(const std::vector<ZAV_COMMON_XML_ELEMENT*>& childs) {
  // Null and self are refused before anything changes. The old children are dropped without being
  // released.
  for (const ZAV_COMMON_XML_ELEMENT* child : childs) XML_CHECK(child != nullptr && child != this);
  m_childs = childs;
  regroup_all();
}

uint32_t ZAV_COMMON_XML_ELEMENT::get_child_count(ZAV_COMMON_XML_ENUM child_class, bool by_class) const {
  // ZAV_COMMON_XML_ENUM__INVALID__ counts every child. Otherwise by_class compares class_type, and
  // without it sub_class_type.
  if (child_class == ZAV_COMMON_XML_ENUM__INVALID__) return static_cast<uint32_t>(m_childs.size());
  uint32_t count = 0;
  for (const ZAV_COMMON_XML_ELEMENT* child : m_childs) {
    ZAV_COMMON_XML_ENUM kind = by_class ? child->info.class_type : child->info.sub_class_type;
    if (kind == child_class) ++count;
  }
  return count;
}

ZAV_COMMON_XML_ELEMENT* ZAV_COMMON_XML_ELEMENT::get_element(ZAV_COMMON_XML_ENUM child_class, uint32_t index,
                                                            bool by_class) const {
  // Returns the index-th match, counting from 0, or null when there are fewer matches;
  // ZAV_COMMON_XML_ENUM__INVALID__ matches every child.
  for (ZAV_COMMON_XML_ELEMENT* child : m_childs) {
    ZAV_COMMON_XML_ENUM kind = by_class ? child->info.class_type : child->info.sub_class_type;
    if (child_class != ZAV_COMMON_XML_ENUM__INVALID__ && kind != child_class) continue;
    if (index == 0) return child;
    --index;
  }
  return nullptr;
}

ZAV_COMMON_XML_ATTRIBUTE_INFO& ZAV_COMMON_XML_ELEMENT::find_attribute(const std::string& name) {
  // get_attribute_index fails on an unknown name rather than returning, so the index is always in
  // range.
  return attribute_info[get_attribute_index(name)];
}

uint32_t ZAV_COMMON_XML_ELEMENT::get_attribute_index(const std::string& name) const {
  for (size_t i = 0; i < attribute_info.size(); ++i)
    if (attribute_info[i].name == name) return static_cast<uint32_t>(i);
  fail(stl_sprintf("Element \"%s\" has no attribute \"%s\"", ZAV_COMMON_XML::get_enum_name(info.sub_class_type).c_str(),
                   name.c_str()),
       __LINE__);
}

bool ZAV_COMMON_XML_ELEMENT::is_attribute_empty(const std::string& name) const {
  return !attribute_info[get_attribute_index(name)].given;
}

void ZAV_COMMON_XML_ELEMENT::set_attribute_text(ZAV_COMMON_XML_ATTRIBUTE_INFO& attribute, std::string text) {
  std::string error;
  // `text` is taken by value because convert_text rewrites it in canonical form. It is stored and
  // marked given only after a successful conversion.
  if (!convert_text(attribute, text, false, error)) {
    if (attribute.name.empty())
      fail(stl_sprintf("Value of element \"%s\": %s", ZAV_COMMON_XML::get_enum_name(info.sub_class_type).c_str(),
                       error.c_str()),
           __LINE__);
    fail(stl_sprintf("Attribute \"%s\" of element \"%s\": %s", attribute.name.c_str(),
                     ZAV_COMMON_XML::get_enum_name(info.sub_class_type).c_str(), error.c_str()),
         __LINE__);
  }
  attribute.value = text;
  attribute.given = true;
}

namespace {
// The text of a number written to a descriptor of the given type.
std::string number_text(const ZAV_COMMON_XML_ATTRIBUTE_INFO& attribute, uint32_t value) {
  // Bool and tristate numbers become their words; any other number stays digits, which
  // convert_text then refuses. Example: 5 written to a bool gives "5" and fails with "is not ON or
  // OFF".
  switch (attribute.type) {
    case ZAV_XML_TYPE_BOOL:
      return value == 0 ? "OFF" : value == 1 ? "ON" : std::to_string(value);
    case ZAV_XML_TYPE_TRISTATE:
      return value == 0 ? "OFF" : value == 1 ? "ON" : value == 2 ? "tristate" : std::to_string(value);
    default:
      return std::to_string(value);
  }
}
}  // namespace

void ZAV_COMMON_XML_ELEMENT::write_attribute_value(const std::string& name, uint32_t value) {
  ZAV_COMMON_XML_ATTRIBUTE_INFO& attribute = find_attribute(name);
  set_attribute_text(attribute, number_text(attribute, value));
}

void ZAV_COMMON_XML_ELEMENT::write_attribute_string(const std::string& name, const std::string& text) {
  set_attribute_text(find_attribute(name), text);
}

void ZAV_COMMON_XML_ELEMENT::write_attribute_enum(const std::string& name, ZAV_COMMON_XML_ENUM value) {
  XML_CHECK(value < ZAV_COMMON_XML_ENUM__MAX__);
  set_attribute_text(find_attribute(name), ZAV_COMMON_XML::get_enum_name(value));
}

void ZAV_COMMON_XML_ELEMENT::write_value(uint32_t value) {
  // Only an element that carries a value can be written one.
  XML_CHECK(m_value.ptr != nullptr);
  set_attribute_text(m_value, number_text(m_value, value));
}

void ZAV_COMMON_XML_ELEMENT::write_string(const std::string& text) {
  XML_CHECK(m_value.ptr != nullptr);
  set_attribute_text(m_value, text);
}

// ---------------------------------------------------------------------------
// Static helpers

bool ZAV_COMMON_XML::get_final_booloean(uint8_t tristate, bool default_value) {
  XML_CHECK(tristate <= ZAV_XML_BOOL_TRISTATE);
  // The tristate state falls back to `default_value`; otherwise only ZAV_XML_BOOL_TRUE gives true.
  return tristate == ZAV_XML_BOOL_TRISTATE ? default_value : tristate == ZAV_XML_BOOL_TRUE;
}

void ZAV_COMMON_XML::overwrite_attribute_string(ZAV_COMMON_XML_ELEMENT* element,
                                                const std::vector<std::string>& texts) {
  // `texts` runs parallel to attribute_info, pseudo names included. Empty entries are skipped, so
  // they keep their current value.
  XML_CHECK(element != nullptr && texts.size() == element->attribute_info.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].empty()) continue;
    element->set_attribute_text(element->attribute_info[i], texts[i]);
  }
}

const std::string& ZAV_COMMON_XML::get_enum_name(ZAV_COMMON_XML_ENUM value) {
  static const std::string none;
  const std::vector<std::string>& names = enum_names();
  // An out-of-range value yields an empty static name rather than indexing past the list.
  return value < ZAV_COMMON_XML_ENUM__MAX__ ? names[value] : none;
}

ZAV_COMMON_XML_ENUM ZAV_COMMON_XML::get_enum_value(const std::string& name) {
  const auto& values = enum_values();
  auto found = values.find(name);
  // A name whose index equals ZAV_COMMON_XML_ENUM__MAX__ is reported as not found, like an unknown
  // name; that value is the "not found" result convert_text tests for.
  if (found == values.end() || found->second == ZAV_COMMON_XML_ENUM__MAX__) return ZAV_COMMON_XML_ENUM__MAX__;
  return found->second;
}
