// Foundation of the library: settings, the one failure path, message
// collection, the allocation tracker, little-endian and bit helpers, shared
// constants and argument records, and the library's file streams.
#pragma once
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <new>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "kestro.h"
#include "kestro_enum_map.h"
#include "kestro_label.h"
#include "kestro_tables.h"
#include "kestro_xml_enum.h"
#include "rux_mem.h"
#include "rux_msg.h"

// Block size of bitstreams, firmware, certificates and manifests.
constexpr uint32_t _4K_SIZE_ = 4096;
constexpr uint32_t _2K_SIZE_ = 2048;
// Every 4 KB descriptor block ends in the CRC of the bytes before it.
constexpr uint32_t KESTRO_DESCRIPTOR_CRC_OFFSET = 0xFFC;
static_assert(KESTRO_DESCRIPTOR_CRC_OFFSET + 4 == _4K_SIZE_, "the CRC closes the block");

// ---------------------------------------------------------------------------
// Failure and messages

// Builds the text of an internal error and applies the settings switches:
// returns it (assertion on), throws it as std::runtime_error (assertion off)
// or ends a stand-alone process. Callers hand the returned text to
// MSG_INTERNAL_ERROR::report, which throws.
std::string assertion(const char* file, uint32_t line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Collects a message for the host and prints it in stand-alone mode. Indent
// 0xFFFFFFFF records without printing; type must be 0 or 1.
void add_message(std::vector<KESTRO_MSG>* messages, uint8_t type, uint32_t indent, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The formatted form of an internal error at this source line.
#define KESTRO_ERROR(...) \
  MSG_INTERNAL_ERROR::report(assertion(__FILE__, __LINE__, __VA_ARGS__).c_str(), "KESTRO", __FILE__, __LINE__)
// A failed condition whose text is the condition itself.
#define KESTRO_CHECK(cond)                  \
  do {                                      \
    if (!(cond)) KESTRO_ERROR("%s", #cond); \
  } while (0)
// A failed condition with its own formatted text.
#define KESTRO_CHECK_MSG(cond, ...)         \
  do {                                      \
    if (!(cond)) KESTRO_ERROR(__VA_ARGS__); \
  } while (0)
// The plain form: the condition text goes straight to the report, with no
// formatting, no tracker release and no switch consulted.
#define KESTRO_PLAIN_CHECK(cond)                                                  \
  do {                                                                            \
    if (!(cond)) MSG_INTERNAL_ERROR::report(#cond, "KESTRO", __FILE__, __LINE__); \
  } while (0)

// The refusal of outside input: an internal error raised while a reader
// took in the bytes of a file (missing, unreadable or malformed), or of a
// caller's buffer that came from one. Still an internal error, so every
// catch of one catches it; a host catches it first to tell a bad file from
// a fault of the program. `source` names the file; empty for bytes in
// memory.
class KESTRO_INPUT_REFUSAL : public RUX_INTERNAL_ERROR {
 public:
  // What of the source the text judges, where the text is a rule's own
  // words, which say neither the source nor where in it the value stands.
  enum class KIND {
    INPUT,  // the source as a whole
    // The UPDATE ratio of a description whose <settings> turn encryption on
    // (encryption_update_ratio, 128 when it is left out).
    DESCRIPTION_UPDATE_RATIO,
  };

  KESTRO_INPUT_REFUSAL(const RUX_INTERNAL_ERROR& error, std::string source, std::string reason = "")
      : RUX_INTERNAL_ERROR(error), m_source(std::move(source)), m_reason(std::move(reason)) {}
  // The same refusal, of `source`.
  KESTRO_INPUT_REFUSAL(const KESTRO_INPUT_REFUSAL& refusal, std::string source)
      : RUX_INTERNAL_ERROR(refusal), m_source(std::move(source)), m_reason(refusal.m_reason), m_kind(refusal.m_kind) {}
  // The same refusal, of `kind`.
  KESTRO_INPUT_REFUSAL(const KESTRO_INPUT_REFUSAL& refusal, KIND kind)
      : RUX_INTERNAL_ERROR(refusal), m_source(refusal.m_source), m_reason(refusal.m_reason), m_kind(kind) {}
  KESTRO_INPUT_REFUSAL(const std::string& text, std::string source, std::string reason = "")
      : RUX_INTERNAL_ERROR(text, "KESTRO", "", 0), m_source(std::move(source)), m_reason(std::move(reason)) {}
  const std::string& source() const { return m_source; }
  // What is wrong, in a user's words said of the input ("holds no ..."),
  // where the text is a bare check; empty where the text says it.
  const std::string& reason() const { return m_reason; }
  KIND kind() const { return m_kind; }

 private:
  std::string m_source;
  std::string m_reason;
  KIND m_kind = KIND::INPUT;
};

// A check that fails for a setting of the caller's run rather than for its
// input or the program: a condition that asks for what the design image's
// options do not carry, or a programmer folder without the description the
// run needs. Still an internal error with the check's text, so every catch
// of one catches it; `kind()` says which setting it is, so that a host tells
// them apart without reading the text.
class KESTRO_SETTING_REFUSAL : public RUX_INTERNAL_ERROR {
 public:
  enum class KIND {
    // A CvP condition for an image whose options do not say whether it is
    // CvP-capable.
    CVP_CAPABLE,
    // A CvP condition for an image whose options carry no CvP hash.
    CVP_HASH,
    // A CvP condition for an image whose options say it is not CvP-capable.
    NOT_CVP_CAPABLE,
    // No description in the programmer folder for the run's device, family
    // or special name.
    NO_DESCRIPTION,
  };

  KESTRO_SETTING_REFUSAL(const RUX_INTERNAL_ERROR& error, KIND kind) : RUX_INTERNAL_ERROR(error), m_kind(kind) {}
  KIND kind() const { return m_kind; }

 private:
  KIND m_kind;
};

// Raises the internal error `check` through the failure path; it leaves as
// KESTRO_SETTING_REFUSAL of `kind`.
[[noreturn]] void kestro_refuse_setting(const char* file, uint32_t line, KESTRO_SETTING_REFUSAL::KIND kind,
                                        const char* check);
// A failed condition of a setting of the run, whose text is `check`.
#define KESTRO_CHECK_SETTING(cond, kind, check)                          \
  do {                                                                   \
    if (!(cond)) kestro_refuse_setting(__FILE__, __LINE__, kind, check); \
  } while (0)

// A thread the library needed could not be started: the system lacks what
// a thread takes (memory for its stack, a thread or process limit). No fault
// of the input or of the program, and a run without workers may still go;
// still an internal error, so every catch of one catches it. Its text is
// the check of the start that failed.
class KESTRO_RESOURCE_REFUSAL : public RUX_INTERNAL_ERROR {
 public:
  explicit KESTRO_RESOURCE_REFUSAL(const RUX_INTERNAL_ERROR& error) : RUX_INTERNAL_ERROR(error) {}
};

// A call in a child process forked while a thread of its parent was inside a
// call of the library: that call, its workers and the locks it held do not
// go on in the child, so the library refuses every call there (such a child
// may only exec). No fault of the input or of the program; still an internal
// error, so every catch of one catches it.
class KESTRO_FORK_REFUSAL : public RUX_INTERNAL_ERROR {
 public:
  using RUX_INTERNAL_ERROR::RUX_INTERNAL_ERROR;
};

// Runs `read`, which reads and checks outside bytes from `source`: an
// internal error it raises (RUX_INTERNAL_ERROR, or the plain
// std::runtime_error of the exception mode) leaves it as that input's
// refusal with the same text, and with `reason` when given. A refusal
// from a nested reader keeps its own source unless it has none. Anything
// else (no memory, a system error, a thread that could not start, a call in a
// forked child that the library refuses) passes unchanged: it is no fault of
// the input.
template <class READ>
auto refuse_bad_input(const std::string& source, const std::string& reason, READ&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const KESTRO_INPUT_REFUSAL& refusal) {
    if (!refusal.source().empty() || source.empty()) throw;
    throw KESTRO_INPUT_REFUSAL(refusal, source);
  } catch (const KESTRO_RESOURCE_REFUSAL&) {
    throw;
  } catch (const KESTRO_FORK_REFUSAL&) {
    throw;
  } catch (const RUX_INTERNAL_ERROR& error) {
    throw KESTRO_INPUT_REFUSAL(error, source, reason);
  } catch (const std::runtime_error& error) {
    if (typeid(error) != typeid(std::runtime_error)) throw;
    throw KESTRO_INPUT_REFUSAL(error.what(), source, reason);
  }
}
template <class READ>
auto refuse_bad_input(const std::string& source, READ&& read) -> decltype(read()) {
  return refuse_bad_input(source, std::string(), std::forward<READ>(read));
}

// Raises the internal error `check`, a failed start of a worker thread,
// through the failure path; it leaves as KESTRO_RESOURCE_REFUSAL.
[[noreturn]] void kestro_refuse_thread_start(const char* file, uint32_t line, const char* check);

// The first failure of a run on workers, kept on the calling thread and
// raised there once every worker has ended: later failures only add noise.
class KESTRO_WORKER_FAILURE {
 public:
  // A worker's error or a failed check of the run; an empty text stands
  // for an unknown error on a worker.
  void keep(const std::string& text) {
    if (m_text.empty()) m_text = text.empty() ? "Unknown error on a worker thread" : text;
  }
  // `check`, the failed start of a worker.
  void keep_no_thread(const char* check) {
    if (!m_text.empty()) return;
    m_text = check;
    m_no_thread = true;
  }
  bool empty() const { return m_text.empty(); }
  // Raises the failure kept, if any; a worker that could not start leaves
  // as KESTRO_RESOURCE_REFUSAL.
  void raise(const char* file, uint32_t line) const;

 private:
  std::string m_text;
  bool m_no_thread = false;
};

// ---------------------------------------------------------------------------
// Settings singleton and allocation tracker

// How a tracked block ends, in two steps. The owner's release runs both at
// once. A bulk release runs `destroy` at once but keeps the storage until the
// owner's own release runs `free_storage`: while an owner may still release a
// block, its address must not name a new block, or the owner's release would
// free the newcomer.
struct KESTRO_MEM_DISPOSAL {
  // Runs what of the block's end can come before its storage goes (an
  // object's destructors); returns what `free_storage` takes.
  void* (*destroy)(void* block);
  // Ends the rest: frees the storage `destroy` returned.
  void (*free_storage)(void* storage);
};

// One tracked block. The disposal knows the block's real type and array form.
struct KESTRO_MEM_RECORD {
  std::string type_name;
  uint32_t file_index;
  uint32_t line;
  bool is_array;
  void* ptr;
  const KESTRO_MEM_DISPOSAL* disposal;
  // Bytes wiped before a bulk release frees the block (key material); 0 for
  // ordinary blocks.
  uint32_t wipe_size;
  // Order of recording, for the marks of hand_mem_ptrs_to_caller.
  uint64_t serial;
  // The block belongs to an object handed to the caller: the bulk release
  // before an internal error leaves it alone.
  bool caller_owned;
};

// Takes a line that the library would write to the process's standard
// output (KESTRO_SETTING_MGR::set_stdout_listener); true when it took it.
using KESTRO_STDOUT_LISTENER = bool (*)(const std::string& line);

class KESTRO_SETTING_MGR {
 public:
  KESTRO_SETTING_MGR(const KESTRO_SETTING_MGR&) = delete;
  KESTRO_SETTING_MGR& operator=(const KESTRO_SETTING_MGR&) = delete;

  static void delete_mgr();

  static void set_debug_level(int level);
  static bool is_debug_enable(int level);
  static int set_print_level(int level);
  static bool is_print_enabled(int level);
  static void set_standalone_exe(bool on);
  static bool is_standalone_exe();
  static void set_unit_test(bool on);
  static bool is_unit_test();
  static void set_test_assertion(bool on);
  static bool get_test_assertion();
  static void set_assertion(bool on);
  static bool get_assertion();
  static void set_assertion_error(const std::string& text);
  static std::string get_assertion_error();
  static void set_info_offset(uint32_t offset);
  static uint32_t get_info_offset();
  static void modify_info_offset(int amount);
  // The few lines the library writes to standard output itself ("CMF
  // Firmware source: ...") go to `listener` first, from the thread that
  // writes them, with no lock held; a line it takes is not written. Without
  // one (null, the default) they are written to standard output.
  static void set_stdout_listener(KESTRO_STDOUT_LISTENER listener);
  static KESTRO_STDOUT_LISTENER get_stdout_listener();

  static void set_unit_test_feature(const std::string& features);
  static bool is_unit_test_feature(const std::string& feature);
  static std::vector<std::string> get_unit_test_families(const std::string& families,
                                                         const std::vector<std::string>& supported);
  static bool is_family_support_unit_test(const std::string& family, const std::vector<std::string>& families);

  static void set_user_base_key(const std::string& hex);
  static void set_user_iv(const std::string& hex);
  static bool get_user_base_key_if_any(uint8_t*& out, uint32_t size);
  static bool get_user_iv_if_any(uint8_t*& out);

  // Tracker. store_mem_ptr records a block with the disposal of its real
  // type: an object (`is_array` false), or an array of any type as array new
  // made it.
  template <class T>
  static void store_mem_ptr(const char* type_name, bool is_array, T* ptr, const char* file, uint32_t line) {
    store_mem_record(type_name, is_array, const_cast<void*>(static_cast<const void*>(ptr)),
                     is_array ? &MEM_ARRAY<T>::disposal : &MEM_OBJECT<T>::disposal, file, line, 0);
  }
  // Records a byte array of key material: a bulk release wipes its `size`
  // bytes before freeing it, as the owner's own release does.
  static void store_secret_mem_ptr(uint8_t* ptr, uint32_t size, const char* file, uint32_t line) {
    store_mem_record(typeid(uint8_t).name(), true, ptr, &MEM_ARRAY<uint8_t>::disposal, file, line, size);
  }
  static void delete_mem_ptr(const void* ptr, bool is_array, const char* file, uint32_t line);
  static void getrid_mem_ptr_from_list(const void* ptr, const char* file, uint32_t line);
  // Removes the record of `ptr` when there is one, for an object that
  // withdraws itself as it is destroyed (it may have been released already).
  // True when a record was removed.
  static bool withdraw_mem_ptr(const void* ptr);
  // A mark of the blocks recorded from now on, for hand_mem_ptrs_to_caller.
  static uint64_t get_mem_mark();
  // Hands the blocks recorded since `mark` to the caller: the blocks of an
  // object the library returns (a reader handle), which the caller keeps and
  // releases across later calls. A later call's bulk release leaves them
  // alone; their records stay, so their release is still checked and a leak
  // is still listed at exit.
  static void hand_mem_ptrs_to_caller(uint64_t mark);
  // Releases every recorded block (at exit) or, before an internal error,
  // every block not handed to the caller.
  static void delete_all_mem_ptr(bool at_exit);
  static void set_memory_track(bool on);
  static bool get_memory_track(bool print_mgr);

  // The one release path of a tracked block: checks it out and deletes it,
  // unless an earlier bulk release already destroyed it (then only the
  // storage that release kept goes).
  template <class T>
  static void release_mem_ptr(T* ptr, bool is_array, const char* file, uint32_t line) {
    if (ptr == nullptr) return;
    const void* raw = static_cast<const void*>(ptr);
    if (free_released(raw)) return;
    delete_mem_ptr(raw, is_array, file, line);
    if (is_array)
      delete[] ptr;
    else
      delete ptr;
  }

  // The release of a key buffer registered with store_secret_mem_ptr: wipes
  // its `size` bytes and frees it, unless an earlier bulk release already did
  // (then nothing is touched). A release the tracker refuses still wipes and
  // frees the buffer. Clears the pointer.
  static void release_secret_mem_ptr(uint8_t*& ptr, uint32_t size, const char* file, uint32_t line);

  // Number of records, for tests and leak reports.
  static size_t get_mem_record_count();
  // True when a bulk release (an internal error) destroyed `ptr` and its owner
  // has not released it since: the owner must not read it any more.
  static bool was_released(const void* ptr);
  // Number of blocks a bulk release destroyed whose owners have not released
  // them yet (their storage is still kept), for tests.
  static size_t get_released_count();

 protected:
  KESTRO_SETTING_MGR();
  ~KESTRO_SETTING_MGR();
  static KESTRO_SETTING_MGR* get_mgr();

 private:
  // Objects: the destructor (virtual where the type has one), then the
  // storage of the whole object, which every tracked class takes from the
  // global operator new.
  template <class T>
  struct MEM_OBJECT {
    static void* destroy(void* p) {
      T* object = static_cast<T*>(p);
      if constexpr (std::is_trivially_destructible<T>::value) {
        return p;
      } else {
        void* storage = p;
        if constexpr (std::is_polymorphic<T>::value) storage = dynamic_cast<void*>(object);
        object->~T();
        return storage;
      }
    }
    static void free_storage(void* storage) {
      if constexpr (std::is_trivially_destructible<T>::value)
        delete static_cast<T*>(storage);
      else if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        ::operator delete(storage, std::align_val_t(alignof(T)));
      else
        ::operator delete(storage);
    }
    static constexpr KESTRO_MEM_DISPOSAL disposal = {&destroy, &free_storage};
  };
  // Arrays end whole, by the language's array delete, which alone knows how
  // many elements array new made: a bulk release leaves an array as it is,
  // its elements' destructors included, until its owner's release.
  template <class T>
  struct MEM_ARRAY {
    static void* destroy(void* p) { return p; }
    static void free_storage(void* storage) { delete[] static_cast<T*>(storage); }
    static constexpr KESTRO_MEM_DISPOSAL disposal = {&destroy, &free_storage};
  };
  static void store_mem_record(const char* type_name, bool is_array, void* ptr, const KESTRO_MEM_DISPOSAL* disposal,
                               const char* file, uint32_t line, uint32_t wipe_size);
  // Frees the storage a bulk release kept for `ptr`; false when it kept none.
  static bool free_released(const void* ptr);
  static void release_override(uint8_t*& buffer, uint32_t size, uint32_t line);
  static void set_override(uint8_t*& buffer, const std::string& hex, uint32_t size, uint32_t line);

  static KESTRO_SETTING_MGR* m_setting_mgr;

  int32_t m_debug_level;
  int32_t m_print_level;
  std::vector<std::string> m_unit_test_features;
  bool m_unit_test;
  bool m_standalone_exe;
  bool m_test_assertion;
  uint32_t m_info_offset;
  KESTRO_STDOUT_LISTENER m_stdout_listener;
  bool m_memory_track;
  bool m_assertion;
  std::string m_assertion_error;
  uint8_t* m_user_base_key;
  uint8_t* m_user_iv;
  std::vector<std::string> m_unit_test_families;
};

// Internal errors are thrown for the span of a scope, not released in bulk or
// ending a stand-alone process: for a check whose failure the caller
// survives, so that the caller's live blocks stay alive. The caller's switch
// is put back however the scope ends.
class KESTRO_ASSERTION_OFF {
 public:
  KESTRO_ASSERTION_OFF() : m_assertion(KESTRO_SETTING_MGR::get_assertion()) {
    KESTRO_SETTING_MGR::set_assertion(false);
  }
  KESTRO_ASSERTION_OFF(const KESTRO_ASSERTION_OFF&) = delete;
  KESTRO_ASSERTION_OFF& operator=(const KESTRO_ASSERTION_OFF&) = delete;
  ~KESTRO_ASSERTION_OFF() { KESTRO_SETTING_MGR::set_assertion(m_assertion); }

 private:
  bool m_assertion;
};

// Allocation helpers: array new plus the tracker record, and the release.
#define KESTRO_TRACK_ARRAY(ptr) \
  KESTRO_SETTING_MGR::store_mem_ptr(typeid(*(ptr)).name(), true, (ptr), __FILE__, __LINE__)
#define KESTRO_TRACK_SECRET_ARRAY(ptr, size) KESTRO_SETTING_MGR::store_secret_mem_ptr((ptr), (size), __FILE__, __LINE__)
#define KESTRO_RELEASE_SECRET_ARRAY(ptr, size) \
  KESTRO_SETTING_MGR::release_secret_mem_ptr((ptr), (size), __FILE__, __LINE__)
#define KESTRO_TRACK_OBJECT(ptr) \
  KESTRO_SETTING_MGR::store_mem_ptr(typeid(*(ptr)).name(), false, (ptr), __FILE__, __LINE__)
#define KESTRO_RELEASE_ARRAY(ptr)                                         \
  do {                                                                    \
    KESTRO_SETTING_MGR::release_mem_ptr((ptr), true, __FILE__, __LINE__); \
    (ptr) = nullptr;                                                      \
  } while (0)
#define KESTRO_RELEASE_OBJECT(ptr)                                         \
  do {                                                                     \
    KESTRO_SETTING_MGR::release_mem_ptr((ptr), false, __FILE__, __LINE__); \
    (ptr) = nullptr;                                                       \
  } while (0)

// ---------------------------------------------------------------------------
// Little-endian field access (any alignment; the caller guarantees the bytes)

inline uint16_t get_word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get_dword(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t get_qword(const uint8_t* p) {
  return static_cast<uint64_t>(get_dword(p)) | (static_cast<uint64_t>(get_dword(p + 4)) << 32);
}
inline void put_word(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_dword(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put_qword(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---------------------------------------------------------------------------
// Static utilities

// Names the configuration-network node at (cnoc_x, cnoc_y) for the debug
// dump; the context is the caller's own.
typedef std::string (*KESTRO_CNOC_NAME_CALLBACK)(uint16_t cnoc_x, uint16_t cnoc_y, void* context);

class KESTRO_COMMON {
 public:
  // Target and command names of an IPC header word (bits 12-15 and 0-11);
  // unknown parts give a placeholder target or an empty command.
  static void get_ipc_packet_info(uint32_t header, std::string& target, std::string& command);

  // XML enum value of a name (exact, case-sensitive); a miss is an internal error.
  static ZAV_COMMON_XML_ENUM get_string_xml_enum(std::string string);
  // CNT text ("SECTOR", "AIB", "IO", "UIB", "DIB") of a kind, or of the
  // override when it is set; file and line name the caller in the failure.
  static std::string get_sector_cnt_type_string(ZAV_COMMON_XML_ENUM type, ZAV_COMMON_XML_ENUM override_type,
                                                std::string file, uint32_t line);

  // Label lists "A|B|C" over a fixed list of at least two supported labels:
  // a mask with one bit per named label (positions 0 to 63), or the position
  // of a single label. Failures name the caller's file and line.
  static uint64_t convert_string_to_bit_index(bool case_sensitive, std::string file, uint32_t line, std::string value,
                                              std::vector<std::string> supported);
  static uint32_t convert_string_to_linear_index(bool case_sensitive, std::string file, uint32_t line,
                                                 std::string value, std::vector<std::string> supported);
  // Bracket balance of an expression; on success strips outer pairs that
  // enclose it whole. Empty text or an "ERROR: " text.
  static std::string check_bracket_level(std::string& expression);

  // The CRC a descriptor stores over its first `size` bytes: the complement of
  // the CRC-32 register (MSB first, from all ones). Writer and checker share it.
  static uint32_t get_descriptor_crc(const uint8_t* data, uint64_t size);
  // Patches a 4096-byte descriptor block (entry k: update_size[k] bytes from
  // update_data[k] to update_index[k]) and renews its CRC at 0xFFC.
  static void update_block_with_crc(uint8_t*& block, std::vector<uint32_t> update_index,
                                    std::vector<uint32_t> update_size, std::vector<uint8_t*> update_data);
  // Writes the main descriptor's SHA-384 (when given) and the entry count
  // (when any) into the signature descriptor and renews its CRC. `index` is
  // the block's place in its section, for the message only.
  static void update_signature_block(const uint8_t* main_descriptor, uint8_t* signature_block, uint32_t index,
                                     const std::vector<uint32_t>& entries);
  // SHA-256 of the bytes as hex text; the case flag goes to the hex writer.
  static std::string get_block_sha256_string(const uint8_t* data, uint32_t length, bool lower_case);

 private:
  static uint32_t find_string_to_linear_index(bool case_sensitive, std::string file, uint32_t line, std::string value,
                                              std::vector<std::string> supported);

 public:
  // Bits are numbered from the least significant bit of byte 0 (arrays) or of
  // the value.
  static void copy_bits(uint32_t value, uint32_t src_index, uint8_t* dst, uint32_t dst_index, uint32_t size);
  static void copy_bits(const uint8_t* src, uint32_t src_index, uint8_t* dst, uint32_t dst_index, uint32_t size);

  static bool is_all_zero(const uint8_t* ptr, uint32_t byte_size);
  static bool is_frame_column_all_zero(const uint8_t* data, uint32_t BYTE0, uint32_t COL_BYTE_PER_FRAME,
                                       uint32_t stride, uint32_t count, uint32_t SIZE);

  static uint32_t calculate_clock_cycle(uint32_t clock, uint32_t value, uint8_t rounding);
  static uint32_t calculate_microseconds(uint32_t clock, uint32_t cycles, uint8_t rounding);

  // A tracked array of `count` empty comments; release with
  // KESTRO_RELEASE_ARRAY.
  static std::string* create_comment_array(uint32_t count);

  // The one normal form of a family name: lower case, no trailing "_family";
  // `had_suffix` (may be null) tells whether the suffix was there.
  static std::string normalize_family_name(std::string name, bool* had_suffix = nullptr);
  // True when a piece of a path taken from settings, arguments or files stays
  // one folder or file name: no '/', '\' or "..".
  static bool is_safe_path_piece(const std::string& piece);

  // The members below are defined in kestro/bitstream/ (debug dumps, firmware-name search).

  // Debug dump of one 4096-byte block: 1024 lines of eight upper-case hex
  // digits (the little-endian word), " // " and the comments that begin in
  // the word, the title on the first line. `block_size` is 4096 (a comment
  // per byte) or 32768 (bit mode: a comment per bit). Takes over `comments`
  // (may be null) and releases it.
  static void print_debug_bitstream(FILE* output, std::string* comments, unsigned long block_size, const uint8_t* data,
                                    std::string block_info, bool bit_mode);
  // Comments of a hash block; `*comments` must be null and receives the new
  // array (the caller's, also when the block is refused). Returns the count.
  static unsigned long get_hash_block_debug_bitstream(std::string** comments, unsigned long block_size,
                                                      const uint8_t* data, unsigned long hash_byte_size);
  // Comments of an action block (4096 bytes); `hash_length` in 32-bit words.
  // Returns the new array, which the caller owns.
  static std::string* get_action_debug_bitstream(const uint8_t* data, uint32_t hash_length,
                                                 KESTRO_CNOC_NAME_CALLBACK callback, void* context, bool trace);
  // Comments of the one action whose code word is at `index`; on return
  // `index` names its last word. `block_size` is in words.
  static void get_action_debug_bitstream(std::string action_string, uint32_t& index, const uint8_t* data,
                                         std::string** comments, uint32_t block_size, uint32_t hash_length,
                                         KESTRO_CNOC_NAME_CALLBACK callback, void* context);
  // Name of the firmware that a 4096-byte firmware action block names by the
  // digest in a "NameHash:" comment (the last such comment), or "".
  static std::string search_firmware_name(const uint8_t* data, unsigned long data_size);
};

// ---------------------------------------------------------------------------
// Named string arguments

struct KESTRO_CMD_ARG_PAIR {
  std::string name;
  std::string value;
};

class KESTRO_CMD_ARG {
 public:
  explicit KESTRO_CMD_ARG(const std::vector<std::string>& arg_strings);
  std::string get_arg_value(const std::string& arg) const;
  bool is_arg_set(const std::string& arg) const;
  void set_arg(const std::string& arg, const std::string& value);

  std::vector<KESTRO_CMD_ARG_PAIR> args;
};

// The firmware option names of a run, in order.
inline const std::vector<std::string>& kestro_firmware_arg_names() {
  static const std::vector<std::string> names = {
      "firmware_id",         "firmware_version", "hex_firmware_filepath", "jtagid",           "jtagmask",
      "base_jtagid",         "base_jtagmask",    "manifest_pcf_name",     "firmware_comment", "ignore_firmware_in_sof",
      "cmf_firmware_source", "fw_no_jtagid",     "skip_auto_comment",     "indexsize_flags",  "indexsize_aregs"};
  return names;
}
#define KESTRO_FIRMWARE_ARG_NAMES (kestro_firmware_arg_names())

// ---------------------------------------------------------------------------
// File streams of the library's own files

class morvex_ifstream : public std::ifstream {
 public:
  morvex_ifstream() = default;
  // Opens the full path with mode | in; an open stream stays as it is.
  void open(const char* path, int mode, int protection);
};

class morvex_ofstream : public std::ofstream {
 public:
  morvex_ofstream() = default;
  // Opens the full path with mode | out; an open stream stays as it is.
  void open(const char* path, int mode, int protection);
};
