// The settings singleton.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "kestro_common.h"
#include "kestro_owned.h"
#include "zav_common.h"

namespace {
MEM_INITIALIZER g_mem_initializer("KESTRO");

// Byte counts of the two overrides: set_override converts hex to exactly this many bytes, and the
// destructor wipes and frees this many.
constexpr uint32_t USER_BASE_KEY_SIZE = 64;
constexpr uint32_t USER_IV_SIZE = 16;

// Destroys the settings object when the library is unloaded.
struct SETTINGS_UNLOAD_HOOK {
  ~SETTINGS_UNLOAD_HOOK() { KESTRO_SETTING_MGR::delete_mgr(); }
} g_unload_hook;
}  // namespace

// Created lazily by get_mgr and destroyed by delete_mgr; any accessor called after delete_mgr
// builds a fresh object with default settings.
KESTRO_SETTING_MGR* KESTRO_SETTING_MGR::m_setting_mgr = nullptr;

// Defaults: assertions on, memory tracking off, no override keys stored.
KESTRO_SETTING_MGR::KESTRO_SETTING_MGR()
    : m_debug_level(0),
      m_print_level(0),
      m_unit_test(false),
      m_standalone_exe(false),
      m_test_assertion(false),
      m_info_offset(0),
      m_stdout_listener(nullptr),
      m_memory_track(false),
      m_assertion(true),
      m_user_base_key(nullptr),
      m_user_iv(nullptr) {}

KESTRO_SETTING_MGR::~KESTRO_SETTING_MGR() {
  // Runs at unload too, where nothing may escape a destructor.
  kestro_release_owned_bytes(m_user_base_key, USER_BASE_KEY_SIZE, true);
  kestro_release_owned_bytes(m_user_iv, USER_IV_SIZE, true);
}

// Every static accessor of this class reaches the object through here, so the first call of any of
// them creates it.
KESTRO_SETTING_MGR* KESTRO_SETTING_MGR::get_mgr() {
  if (m_setting_mgr == nullptr) m_setting_mgr = new KESTRO_SETTING_MGR();
  KESTRO_SETTING_MGR* mgr = m_setting_mgr;
  KESTRO_CHECK(mgr != NULL);
  return mgr;
}

// The pointer is reset so a later get_mgr rebuilds the object instead of using freed memory; a
// second call does nothing.
void KESTRO_SETTING_MGR::delete_mgr() {
  if (m_setting_mgr == nullptr) return;
  delete m_setting_mgr;
  m_setting_mgr = nullptr;
}

void KESTRO_SETTING_MGR::set_debug_level(int level) { get_mgr()->m_debug_level = level; }
bool KESTRO_SETTING_MGR::is_debug_enable(int level) { return get_mgr()->m_debug_level >= level; }
// Returns the previous level so a caller can restore it afterwards.
int KESTRO_SETTING_MGR::set_print_level(int level) {
  KESTRO_SETTING_MGR* mgr = get_mgr();
  int old = mgr->m_print_level;
  mgr->m_print_level = level;
  return old;
}
// Print needs the stored level strictly above the asked level, while debug needs it at or above:
// with both set to 2, is_debug_enable(2) is true but is_print_enabled(2) is false.
bool KESTRO_SETTING_MGR::is_print_enabled(int level) { return get_mgr()->m_print_level > level; }
void KESTRO_SETTING_MGR::set_standalone_exe(bool on) { get_mgr()->m_standalone_exe = on; }
bool KESTRO_SETTING_MGR::is_standalone_exe() { return get_mgr()->m_standalone_exe; }
void KESTRO_SETTING_MGR::set_unit_test(bool on) { get_mgr()->m_unit_test = on; }
bool KESTRO_SETTING_MGR::is_unit_test() { return get_mgr()->m_unit_test; }
void KESTRO_SETTING_MGR::set_test_assertion(bool on) { get_mgr()->m_test_assertion = on; }
bool KESTRO_SETTING_MGR::get_test_assertion() { return get_mgr()->m_test_assertion; }
void KESTRO_SETTING_MGR::set_assertion(bool on) { get_mgr()->m_assertion = on; }
bool KESTRO_SETTING_MGR::get_assertion() { return get_mgr()->m_assertion; }
void KESTRO_SETTING_MGR::set_assertion_error(const std::string& text) { get_mgr()->m_assertion_error = text; }
std::string KESTRO_SETTING_MGR::get_assertion_error() { return get_mgr()->m_assertion_error; }
void KESTRO_SETTING_MGR::set_info_offset(uint32_t offset) { get_mgr()->m_info_offset = offset; }
uint32_t KESTRO_SETTING_MGR::get_info_offset() { return get_mgr()->m_info_offset; }
void KESTRO_SETTING_MGR::set_stdout_listener(KESTRO_STDOUT_LISTENER listener) {
  get_mgr()->m_stdout_listener = listener;
}
KESTRO_STDOUT_LISTENER KESTRO_SETTING_MGR::get_stdout_listener() { return get_mgr()->m_stdout_listener; }
// The amount is added in unsigned arithmetic, so a negative amount subtracts: offset 4 with amount
// -2 gives 2.
void KESTRO_SETTING_MGR::modify_info_offset(int amount) {
  KESTRO_SETTING_MGR* mgr = get_mgr();
  mgr->m_info_offset = static_cast<uint32_t>(mgr->m_info_offset + static_cast<uint32_t>(amount));
}

namespace {
// Feature and family lists are both split with these same fixed options.
std::vector<std::string> split_list(const std::string& text, const char* delimiter) {
  return ZAV_COMMON::split_string(text, delimiter, true, false, 0xFFFFFFFF, {}, "", true);
}
}  // namespace

// The old list is always dropped first, so an empty string turns every feature off. Upper-casing
// here and in is_unit_test_feature makes matching ignore case on both sides.
void KESTRO_SETTING_MGR::set_unit_test_feature(const std::string& features) {
  KESTRO_SETTING_MGR* mgr = get_mgr();
  mgr->m_unit_test_features.clear();
  if (features.empty()) return;
  std::string upper = features;
  stl_toupper(upper);
  mgr->m_unit_test_features = split_list(upper, "|");
}

// An empty feature name fails the check; with no list stored every feature reads as off.
bool KESTRO_SETTING_MGR::is_unit_test_feature(const std::string& feature) {
  KESTRO_SETTING_MGR* mgr = get_mgr();
  std::string debug_feature = feature;
  KESTRO_CHECK(debug_feature.size());
  stl_toupper(debug_feature);
  if (mgr->m_unit_test_features.empty()) return false;
  return ZAV_COMMON::compare_strings(debug_feature, mgr->m_unit_test_features, false);
}

// Rebuilds the stored list on each call: empty input selects every supported family, otherwise
// only items that compare_strings finds in supported are kept, in input order. Example: "a,x" with
// supported {a, b} keeps {a} when x matches nothing.
std::vector<std::string> KESTRO_SETTING_MGR::get_unit_test_families(const std::string& families,
                                                                    const std::vector<std::string>& supported) {
  KESTRO_SETTING_MGR* mgr = get_mgr();
  mgr->m_unit_test_families.clear();
  const std::vector<std::string>& SUPPORTED_FAMILIES = supported;
  KESTRO_CHECK(SUPPORTED_FAMILIES.size());
  if (families.empty()) {
    mgr->m_unit_test_families = supported;
  } else {
    for (const std::string& item : split_list(families, ",")) {
      if (ZAV_COMMON::compare_strings(item, supported, false)) mgr->m_unit_test_families.push_back(item);
    }
  }
  return mgr->m_unit_test_families;
}

bool KESTRO_SETTING_MGR::is_family_support_unit_test(const std::string& family,
                                                     const std::vector<std::string>& families) {
  KESTRO_SETTING_MGR* mgr = get_mgr();
  // A nonempty families argument takes precedence over the list stored by get_unit_test_families.
  const std::vector<std::string>& list = families.empty() ? mgr->m_unit_test_families : families;
  if (list.empty()) return false;
  return ZAV_COMMON::compare_strings(family, list, false);
}

// Key material is wiped before it is released. A buffer that a bulk release
// already freed is only forgotten. A check-out that reports a misuse (a key
// stored while tracking was off) still removes, wipes and frees the key: the
// destructor swallows that report, and the old override must not stay active.
void KESTRO_SETTING_MGR::release_override(uint8_t*& buffer, uint32_t size, uint32_t line) {
  release_secret_mem_ptr(buffer, size, __FILE__, line);
}

// The old value is released before anything else, so a call that stores nothing (outside a
// standalone unit test run, or with empty hex) simply clears the override.
void KESTRO_SETTING_MGR::set_override(uint8_t*& buffer, const std::string& hex, uint32_t size, uint32_t line) {
  KESTRO_SETTING_MGR* mgr = get_mgr();
  release_override(buffer, size, line);
  if (!(mgr->m_unit_test && mgr->m_standalone_exe) || hex.empty()) return;
  // The converted bytes are copied into a fresh tracked secret array, and the temporary is wiped
  // before deletion so the key stays only in the tracked buffer.
  uint8_t* temp = ZAV_COMMON::convert_standard_hex_string_to_byte_array(hex, size, nullptr, false, nullptr);
  KESTRO_CHECK(temp != NULL);
  uint8_t* owned = new uint8_t[size]();
  KESTRO_TRACK_SECRET_ARRAY(owned, size);
  std::memcpy(owned, temp, size);
  OPENSSL_cleanse(temp, size);
  delete[] temp;
  // Assigned only after the copy, so buffer never points at the temporary.
  buffer = owned;
}

void KESTRO_SETTING_MGR::set_user_base_key(const std::string& hex) {
  set_override(get_mgr()->m_user_base_key, hex, USER_BASE_KEY_SIZE, __LINE__);
}

void KESTRO_SETTING_MGR::set_user_iv(const std::string& hex) {
  set_override(get_mgr()->m_user_iv, hex, USER_IV_SIZE, __LINE__);
}

// Overrides count only in a standalone unit test run. The copy is capped at 64 bytes: asked for
// 80, it writes 64 and leaves the rest of out as it was.
bool KESTRO_SETTING_MGR::get_user_base_key_if_any(uint8_t*& out, uint32_t size) {
  KESTRO_SETTING_MGR* mgr = get_mgr();
  if (!(mgr->m_unit_test && mgr->m_standalone_exe) || mgr->m_user_base_key == nullptr) return false;
  std::memcpy(out, mgr->m_user_base_key, size < USER_BASE_KEY_SIZE ? size : USER_BASE_KEY_SIZE);
  return true;
}

// Always copies 16 bytes, so out must have room for them.
bool KESTRO_SETTING_MGR::get_user_iv_if_any(uint8_t*& out) {
  KESTRO_SETTING_MGR* mgr = get_mgr();
  if (!(mgr->m_unit_test && mgr->m_standalone_exe) || mgr->m_user_iv == nullptr) return false;
  std::memcpy(out, mgr->m_user_iv, USER_IV_SIZE);
  return true;
}
